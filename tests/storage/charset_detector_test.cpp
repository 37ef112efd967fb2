// Charset detection: the three Western score tables, the decisions between
// them with their sticky flags, and the use of uchardet's reports.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "storage/charset_detector.h"

namespace {

// A detector that decides by its scores alone.
struct ScoresOnly : CharsetDetector {
  // Keeps uchardet out, so the results depend only on the byte scores, the UTF-8 check and the
  // sticky flags.
  ScoresOnly() { useDependency = false; }
  // Runs one whole round, as for one game. The sticky flags outlive Restart, so calling this again
  // on the same detector acts as the next game of the same source.
  std::string Decide(std::initializer_list<std::string> texts) {
    Restart();
    for (const std::string& text : texts) Feed(text);
    Finish();
    return choiceName;
  }
};

// A score is the sum over the bytes, and -1 means the encoding is impossible: one such byte
// outweighs the others. Thus 81 94 gives cp850 5 + 5 = 10 but Latin-1 -1. Plain letters add
// nothing.
TEST(CharsetScores, SpotValuesOfTheTables) {
  struct Case {
    const char* text;
    int latin1, cp1252, cp850;
  } cases[] = {
      {"", 0, 0, 0},
      {"plain text", 0, 0, 0},
      {"\x7F", -1, 0, 0},
      {"\xE9", 3, 3, 0},
      {"\x80", -1, 1, 1},
      {"\x81", -1, -1, 5},
      {"\x82", -1, 1, 3},
      {"\xA2", 0, 5, 1},
      {"\xB3", 0, 1, -1},
      {"\xBA", 5, 1, -1},
      {"\xCF", 1, 1, 0},
      {"\xDF", 5, 5, -1},
      {"\xF1", 2, 2, 1},
      {"\xFF", 0, 0, 0},
      {"M\xFCller, J\xF6rg", 10, 10, 0},
      {"\x81\x94", -1, -1, 10},
  };
  for (const Case& c : cases) {
    // The length runs to the first zero byte, so a text in this table cannot contain one.
    const std::size_t n = std::char_traits<char>::length(c.text);
    EXPECT_EQ(scoreLatin1(c.text, n), c.latin1) << c.text;
    EXPECT_EQ(scoreCp1252(c.text, n), c.cp1252) << c.text;
    EXPECT_EQ(scoreCp850(c.text, n), c.cp850) << c.text;
  }
}

TEST(CharsetDecision, ByScores) {
  struct Case {
    std::initializer_list<std::string> texts;
    const char* choice;
  } cases[] = {
      {{"Fischer", "Spassky"}, "ascii"},
      {{"Ren\xE9"}, "iso8859-1"},       // Latin-1 3, cp1252 3, cp850 0
      {{"Ren\xE9", "\x80"}, "cp1252"},  // 0x80 rules Latin-1 out
      {{"\x82"}, "cp850"},              // Latin-1 -1, cp1252 1, cp850 3
      {{"\x82\xB3"}, "cp1252"},         // box drawing rules cp850 out
      {{"\x81\xB3"}, "ascii"},          // impossible everywhere
      {{"M\x81ller", "G\x94teborg"}, "cp850"},
      {{"Ren\xC3\xA9", "\xD0\x9A"}, "utf-8"},  // valid UTF-8 throughout
  };
  for (const Case& c : cases) {
    // A new detector for each row, since a flag set by one row would sway the next.
    ScoresOnly detector;
    EXPECT_EQ(detector.Decide(c.texts), c.choice) << *c.texts.begin();
  }
}

// Sets scores and flags by hand to test the choice alone. The best score wins, and a tie between
// Latin-1 and cp850 goes to cp850 unless the source was settled before: 3, 2, 3 gives Latin-1 with
// its flag set and cp850 without.
TEST(CharsetDecision, ChooseLegacyEncoding) {
  struct Case {
    int latin1, cp1252, cp850;
    bool latin1Chosen, cp1252Chosen;
    const char* choice;
    bool cp850ChosenAfter;
  } cases[] = {
      {-1, 4, 1, false, false, "cp1252", false},
      {-1, 1, 3, false, false, "cp850", true},
      {-1, 2, 2, false, true, "cp1252", false},    // the source was cp1252 before
      {3, 2, 3, true, false, "iso8859-1", false},  // ... or Latin-1
      {3, 2, 3, false, false, "cp850", true},
      {-1, -1, -1, false, false, "ascii", false},  // nothing possible: unchanged
  };
  for (const Case& c : cases) {
    ScoresOnly d;
    d.latin1Score = c.latin1;
    d.cp1252Score = c.cp1252;
    d.cp850Score = c.cp850;
    d.latin1Chosen = c.latin1Chosen;
    d.cp1252Chosen = c.cp1252Chosen;
    d.ChooseLegacyEncoding();
    EXPECT_EQ(d.choiceName, c.choice) << c.latin1 << " " << c.cp1252 << " " << c.cp850;
    EXPECT_EQ(d.cp850Chosen, c.cp850ChosenAfter);
    // The kind must follow the name, also when nothing was possible and the name stayed as it was.
    EXPECT_EQ(d.choiceKind, encodingKindOf(d.choiceName));
  }
}

TEST(CharsetDecision, StickyChoicesOutliveRestartsAndSilenceReports) {
  ScoresOnly d;
  // 0xE9 and 0x80 together give cp1252 3 + 1 = 4 and cp850 0 + 1 = 1, while 0x80 makes Latin-1
  // impossible.
  EXPECT_EQ(d.Decide({"Ren\xE9", "\x80"}), "cp1252");
  ASSERT_TRUE(d.cp1252Chosen);
  // Restart clears the scores and the choice but keeps what was learned about the source.
  d.Restart();
  EXPECT_TRUE(d.cp1252Chosen);
  EXPECT_EQ(d.choiceName, "ascii");
  EXPECT_EQ(d.latin1Score, 0);
  // Ignored because cp1252Chosen is set; the fresh detector below takes the same report.
  d.Report("koi8-r");
  EXPECT_EQ(d.choiceName, "ascii");
  // cp850 scores higher, but the source was cp1252 before.
  EXPECT_EQ(d.Decide({"\x82"}), "cp1252");

  ScoresOnly fresh;
  fresh.Report("koi8-r");
  EXPECT_EQ(fresh.choiceName, "koi8-r");
  EXPECT_EQ(fresh.choiceKind, ENCODING_Other);
}

// UTF-8 is judged over all texts of a round, before the legacy scores and flags. A lone E9 at the
// end of a text is not valid UTF-8, so one such text sends the round back to the scores.
TEST(CharsetDecision, ValidUtf8WinsAfterTheSourceSettledOnALegacyEncoding) {
  ScoresOnly d;
  EXPECT_EQ(d.Decide({"Ren\xE9"}), "iso8859-1");
  ASSERT_TRUE(d.latin1Chosen);
  // By the scores alone C3 A9 would read as Latin-1 "Ã©".
  EXPECT_EQ(d.Decide({"Ren\xC3\xA9", "plain"}), "utf-8");
  // One legacy text in the game makes it a legacy game again.
  EXPECT_EQ(d.Decide({"Ren\xC3\xA9", "Ren\xE9"}), "iso8859-1");
}

TEST(CharsetDecision, ReportsTheBytesRuleOutAreNotTaken) {
  ScoresOnly d;
  // No Finish is needed: ReportPlausible judges by the bytes fed so far.
  d.Feed("M\x81ller");  // cp850; a C1 control code in any ISO 8859 encoding
  EXPECT_FALSE(d.ReportPlausible("iso8859-2"));
  EXPECT_FALSE(d.ReportPlausible("cp1252"));  // 0x81 is undefined there
  EXPECT_TRUE(d.ReportPlausible("cp866"));
  // Without this the 0x81 fed above would still count against both encodings.
  d.Restart();
  d.Feed("G\xF6teborg");
  EXPECT_TRUE(d.ReportPlausible("iso8859-2"));
  EXPECT_TRUE(d.ReportPlausible("cp1252"));
}

TEST(CharsetDependency, UchardetNamesMapToLoadableTclEncodings) {
  // Tcl has to be initialised before its encodings can be looked up.
  Tcl_FindExecutable(nullptr);
  struct Case {
    const char* uchardet;
    const char* tcl;  // null: no report
  } cases[] = {
      {"ASCII", "ascii"},          {"UTF-8", "utf-8"},
      {"ISO-8859-1", "iso8859-1"}, {"WINDOWS-1252", "cp1252"},
      {"WINDOWS-1251", "cp1251"},  {"WINDOWS-1255", "cp1255"},
      {"IBM866", "cp866"},         {"MAC-CYRILLIC", "macCyrillic"},
      {"KOI8-R", "koi8-r"},        {"ISO-8859-2", "iso8859-2"},
      {"ISO-8859-5", "iso8859-5"}, {"ISO-8859-7", "iso8859-7"},
      {"ISO-8859-8", "iso8859-8"}, {"ISO-2022-KR", "iso2022-kr"},
      {"EUC-JP", "euc-jp"},        {"EUC-KR", "euc-kr"},
      {"GB18030", "gb2312"},       {"SHIFT_JIS", "shiftjis"},
      {"shift_jis", "shiftjis"},   {"BIG5", "big5"},
      {"UTF-16", nullptr},         {"ISO-8859-15", nullptr},
      {"EUC-TW", nullptr},         {"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char* name = tclEncodingOfUchardetName(c.uchardet);
    if (c.tcl == nullptr) {
      EXPECT_EQ(name, nullptr) << (c.uchardet ? c.uchardet : "(null)");
      continue;
    }
    // Must stop here on null: Tcl_GetEncoding takes a null name as the system encoding, and the
    // lookup below would then succeed for no reason.
    ASSERT_NE(name, nullptr) << c.uchardet;
    EXPECT_STREQ(name, c.tcl);
    Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, name);
    EXPECT_NE(encoding, nullptr) << name;
    // Tcl_GetEncoding hands out a counted reference, which is given back here.
    if (encoding) Tcl_FreeEncoding(encoding);
  }
}

TEST(CharsetDependency, UchardetDecidesMultiByteAndCyrillicText) {
  // A hex escape takes in every hex digit after it, so the Shift-JIS literals are broken before
  // the letters D and B. Joined, \x8D and D would read as one number too large for a char.
  struct Case {
    std::initializer_list<std::string> texts;
    const char* choice;
  } cases[] = {
      {{"Fischer", "Spassky"}, "ascii"},
      {{"\xEB\xC1\xD2\xD0\xCF\xD7, \xE1\xCE\xC1\xD4\xCF\xCC\xC9\xCA",
        "\xF3\xC9\xCC\xD8\xCE\xD9\xCA \xC8\xCF\xC4, \xC2\xC5\xCC\xD9\xC5 "
        "\xD7\xD9\xC9\xC7\xD2\xD9\xD7\xC1\xC0\xD4."},
       "koi8-r"},
      {{"\x89H\x90\xB6, \x91P\x8E\xA1",
        "\x94\x92\x82\xCC\x8D"
        "D\x8E\xE8\x81"
        "B\x8D\x95\x82\xCD\x93\x8A\x97\xB9\x82\xB5\x82\xBD\x81"
        "B"},
       "shiftjis"},
      {{"Ren\xC3\xA9 M\xC3\xBCller"}, "utf-8"},
  };
  for (const Case& c : cases) {
    // Unlike ScoresOnly, this leaves useDependency at its default. The score tables know only
    // three Western encodings, so koi8-r and shiftjis have to come from uchardet.
    CharsetDetector d;
    d.Restart();
    for (const std::string& text : c.texts) d.Feed(text);
    // The choice is read only after Finish has closed the round.
    d.Finish();
    EXPECT_EQ(d.choiceName, c.choice);
  }
}

}  // namespace
