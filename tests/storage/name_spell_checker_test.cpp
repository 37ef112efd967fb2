// Spelling files and the name spelling checker.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <random>
#include <string>

#include "core/packed_date.h"
#include "storage/name_spell_checker.h"

namespace {

// Fixture for tests that need spelling text in a real file. Each text goes to a file of its own,
// and TearDown removes them all after the test, whether or not its checks held.
class SpellFile : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& p : paths_) std::remove(p.c_str());
  }
  // Writes a spelling file and answers its path.
  std::string Write(const std::string& text) {
    // The process id keeps test processes that run side by side apart, and the number of files
    // written so far keeps those of one test apart: the first ends in _0.ksp, the second in
    // _1.ksp. This relies on each path being added to paths_ before the next call.
    std::string path = ::testing::TempDir() + "spell_" + std::to_string(getpid()) + "_" +
                       std::to_string(paths_.size()) + ".ksp";
    // Binary mode and a write by size put the text on disk byte for byte, so the cases with "\r\n"
    // line ends or a NUL inside a line reach the reader unchanged.
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    paths_.push_back(path);
    return path;
  }
  // The path is a temporary string that lives until the call returns, so the pointer from c_str()
  // is valid for the whole read.
  ErrorCode Read(NameSpellChecker& c, const std::string& text, bool orderCheck = false) {
    return c.ReadSpellingFile(Write(text).c_str(), orderCheck);
  }
  // Serves both as the list of files to remove and as the counter for the next file name.
  std::vector<std::string> paths_;
};

// Text shared by most tests. A line with '@' opens a section, in upper or lower case, and its
// quoted part lists characters ignored in lookups. A plain line is a correct name with a comment
// after '#', '=' gives an alternative for the name above, and %Bio, %Elo and %Render add to that
// name. The expected counts, list orders and ratings below depend on these lines and their order.
const char* kPlayers =
    "# Spelling file written for these tests\n"
    "> a note line\n"
    "@PLAYER \"-,\"\n"
    "Aronian, Levon          # gm ARM [13300474] 1982.10.06\n"
    "= Aronjan, Levon\n"
    "%Bio Born in Yerevan.\n"
    "%Bio Olympiad winner.\n"
    "%Elo 1999:2500,2550 2005:2700,2710,2720,2730\n"
    "Carlsen, Magnus         # gm NOR [1503014] 1990.11.30\n"
    "=Karlsen, Magnus\n"
    "%Render Magnus Carlsen\n"
    "%Elo 2015:2700,2710,?,2725 2005:,2400\n"
    "Carlsen, Magnus Jr      # cm NOR\n"
    "Jean-Pierre, Dupont     # fm FRA [42] 1920.01.02 - 1990.03.04\n"
    "Tal, Mikhail            # gm LAT [4100000] 1936.11.09 -- 1992.06.28\n"
    "%Prefix \"Mac \" \"Mc\"\n"
    "%Prefix \"Mac \" \"Mac\"\n"
    "%Suffix \" jr\" \" Jr.\"\n"
    "%Infix \" van \" \" van der \"\n"
    "@EVENT\n"
    "Tata Steel              # an event\n"
    "%Bio This line belongs to the events.\n"
    "%Prefix \"Tata\" \"TATA\"\n"
    "@site\n"
    "Wijk aan Zee\n";

TEST_F(SpellFile, SectionsNamesAndComments) {
  NameSpellChecker c;
  // Type 0 takes the player section. Its five plain lines are the correct names and its two '='
  // lines the variants; the names under @EVENT and @site are not counted.
  c.nameType = 0;
  ASSERT_EQ(Read(c, kPlayers), OK);
  EXPECT_EQ(c.correctCount, 5u);
  EXPECT_EQ(c.variantCount, 2u);
  EXPECT_EQ(c.ignoredChars, "-,");
  EXPECT_TRUE(c.hasRatings);

  EXPECT_STREQ(c.GetCorrectName("Aronjan, Levon"), "Aronian, Levon");
  EXPECT_STREQ(c.GetCorrectName("Aronian Levon"), "Aronian, Levon");  // ',' is ignored
  // Both characters in "-," are dropped from the key, so "Karlsen Magnus" equals the key of the
  // alternative "Karlsen, Magnus".
  EXPECT_STREQ(c.GetComment("Karlsen Magnus"),
               "gm NOR [1503014] 1990.11.30");  // an alternative shares it
  EXPECT_STREQ(c.GetCommentExact("Carlsen, Magnus"), "gm NOR [1503014] 1990.11.30");
  EXPECT_EQ(c.GetCommentExact("Carlsen Magnus"), nullptr);   // exact spelling only
  EXPECT_EQ(c.GetCommentExact("Karlsen, Magnus"), nullptr);  // alternatives are not in the table
  // A prefix: the first candidate in file order wins, an exact key wins at once.
  EXPECT_STREQ(c.GetCorrectName("Carlsen, Mag"), "Carlsen, Magnus");
  EXPECT_STREQ(c.GetCorrectName("Carlsen, Magnus Jr"), "Carlsen, Magnus Jr");
  // "Carlsen Magnus" is also the beginning of the key "Carlsen Magnus Jr", but the equal key takes
  // precedence over the longer one.
  EXPECT_STREQ(c.GetCorrectName("Carlsen Magnus"), "Carlsen, Magnus");
  EXPECT_EQ(c.GetCorrectName("Nobody"), nullptr);
  EXPECT_EQ(c.GetCorrectName("Tata Steel"), nullptr);  // another type's section
  // With '-' ignored, the hyphen may stand elsewhere or nowhere.
  EXPECT_STREQ(c.GetCorrectName("JeanPierre, Dupont"), "Jean-Pierre, Dupont");
  // Both spellings reduce to "JeanPierre Dupont" once '-' and ',' are dropped, so the lookup is an
  // exact match.
  EXPECT_STREQ(c.GetCorrectName("Je-an-Pierre Dupont"), "Jean-Pierre, Dupont");
  EXPECT_EQ(c.GetCorrectName("Jean-PierreDupont"), nullptr);  // the blank is not ignored
  EXPECT_STREQ(c.GetCorrectName("Jea-nPierre Dupont"), "Jean-Pierre, Dupont");

  const SpellEntry* carlsen = c.FindEntry("Carlsen, Magnus");
  ASSERT_NE(carlsen, nullptr);
  EXPECT_STREQ(carlsen->render, "Magnus Carlsen");

  const char* names[8];
  // The answer is the number of names put into the array, limited by the last argument: two names
  // match here, but with room for one the answer below is 1.
  EXPECT_EQ(c.GetCorrectNames("Carlsen", names, 8), 2u);
  EXPECT_STREQ(names[0], "Carlsen, Magnus Jr");  // list order: the later line first
  EXPECT_STREQ(names[1], "Carlsen, Magnus");
  EXPECT_EQ(c.GetCorrectNames("Carlsen", names, 1), 1u);
  EXPECT_EQ(c.GetCorrectNames("Carlsen, Magnus", names, 8), 1u);  // exact match alone
  EXPECT_STREQ(names[0], "Carlsen, Magnus");
  // "Aron" begins both "Aronian Levon" and its alternative "Aronjan Levon". Both lead to the same
  // correct name, which is listed once.
  EXPECT_EQ(c.GetCorrectNames("Aron", names, 8), 1u);  // the alternative's equal name is skipped
  EXPECT_STREQ(names[0], "Aronian, Levon");
  EXPECT_EQ(c.GetCorrectNames("Zz", names, 8), 0u);
}

TEST_F(SpellFile, BiographyStaysInItsSection) {
  NameSpellChecker players;
  players.nameType = 0;
  ASSERT_EQ(Read(players, kPlayers), OK);
  // The answer points to the list of lines, or is null for a name without any. The check for the
  // alternative compares pointers, so it requires the very same list and not just equal text.
  const auto* bio = players.GetBio("Aronian, Levon");
  ASSERT_NE(bio, nullptr);
  ASSERT_EQ(bio->size(), 2u);
  EXPECT_STREQ((*bio)[0], "Born in Yerevan.");
  EXPECT_STREQ((*bio)[1], "Olympiad winner.");
  EXPECT_EQ(players.GetBio("Aronjan Levon"),
            bio);  // an exact alternative: its correct name's lines
  EXPECT_EQ(players.GetBio("Carlsen, Magnus"), nullptr);

  NameSpellChecker events;
  events.nameType = 1;
  ASSERT_EQ(Read(events, kPlayers), OK);
  // The same text read for type 1 yields only "Tata Steel". The @EVENT line has no quoted part, so
  // the ignored characters of the player section must not carry over.
  EXPECT_EQ(events.correctCount, 1u);
  EXPECT_EQ(events.ignoredChars, "");
  ASSERT_NE(events.GetBio("Tata Steel"), nullptr);
  EXPECT_STREQ((*events.GetBio("Tata Steel"))[0], "This line belongs to the events.");
  EXPECT_STREQ(events.GetComment("Tata"), "an event");
  std::uint32_t len = 0;
  EXPECT_STREQ(events.CorrectPrefix("Tata Steel", &len), "TATA");
  EXPECT_EQ(players.CorrectPrefix("Tata Steel", &len), nullptr);  // rules only in their own section

  NameSpellChecker rounds;
  rounds.nameType = 3;
  ASSERT_EQ(Read(rounds, kPlayers), OK);  // no section of its type: empty and 0
  EXPECT_EQ(rounds.correctCount, 0u);
  EXPECT_EQ(rounds.GetCorrectName("W"), nullptr);
}

TEST_F(SpellFile, ReplacementRules) {
  NameSpellChecker c;
  // nameType is left as constructed here, and the player section is the one read.
  ASSERT_EQ(Read(c, kPlayers), OK);
  std::uint32_t len = 0, start = 0;
  // Two rules with the same text: the one further down the file wins.
  EXPECT_STREQ(c.CorrectPrefix("Mac Donald", &len), "Mac");
  // The length covers the text to replace, with its blank: dropping the 4 characters of "Mac " and
  // putting "Mac" in front of the rest gives "MacDonald".
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(c.CorrectPrefix("MacDonald", &len), nullptr);
  EXPECT_STREQ(c.CorrectSuffix("Smith jr", &start), " Jr.");
  // For a suffix the answer is where it begins: "Smith" fills 0 to 4, so " jr" starts at 5. "jr"
  // alone lacks the blank the rule asks for.
  EXPECT_EQ(start, 5u);
  EXPECT_EQ(c.CorrectSuffix("jr", &start), nullptr);
  EXPECT_STREQ(c.CorrectInfix("Jan van Dijk", &start, &len), " van der ");
  // "Jan" fills 0 to 2, so " van " starts at 3 and is 5 characters long with both blanks.
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(c.CorrectInfix("Vandijk", &start, &len), nullptr);

  // A rule needs one of the three affix words, two complete quoted texts and a first text that is
  // not empty. The lines go straight to AddAffixRule, without a file.
  struct {
    const char* line;
    bool added;
  } cases[] = {
      {"%Prefix \"a\" \"b\"", true},
      {"%Suffix \"a\" \"\"", true},  // an empty replacement removes
                                     // the text
      {"%Infix \"\" \"b\"", false},  // nothing to find
      {"%Prefix \"a\" \"b", false},  // a quote missing
      {"%Prefix \"a\"", false},
      {"%Prefix a b", false},
      {"%Elo \"a\" \"b\"", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(c.AddAffixRule(tc.line), tc.added) << tc.line;
}

TEST_F(SpellFile, RatingPeriods) {
  // Slot of each month 0-12, by era.
  struct {
    std::uint32_t year;
    // The character at index m is the slot of month m, with 0 for a date without month. In 2004,
    // for example, April is index 4 and has slot 1, October is index 10 and has slot 3.
    const char* slots;  // months 0..12
    std::uint32_t lists;
  } eras[] = {
      {1985, "0000000111111", 2}, {2004, "0000111222333", 4}, {2009, "0000111223344", 5},
      {2010, "0001122334455", 6}, {2012, "0001122345678", 9}, {2020, "0", 12},
  };
  for (const auto& era : eras) {
    EXPECT_EQ(eloListsPerYear(era.year), era.lists);
    // The loop ends with the string, so for 2020 it checks month 0 alone. Slots 10 and 11 have no
    // single digit, which is why the monthly years get their own loop below.
    for (std::uint32_t m = 0; era.slots[m] != '\0'; ++m)
      EXPECT_EQ(eloSlotOfMonth(era.year, m), static_cast<std::uint32_t>(era.slots[m] - '0'))
          << era.year << "/" << m;
  }
  for (std::uint32_t m = 1; m <= 12; ++m) EXPECT_EQ(eloSlotOfMonth(2020, m), m - 1);
  EXPECT_EQ(eloSlotOfMonth(2020, 15), 0u);  // a month above 12 counts as January
  EXPECT_EQ(eloSlotOfMonth(1990, 14), 0u);
  EXPECT_GE(currentYear(), 2024u);
  // The history reserves 12 slots for each year from 1970 on, however many lists the year had:
  // with 2024 as the current year that is 12 * 55 = 660.
  EXPECT_EQ(eloHistorySlotCount(), 12 * (currentYear() - 1969));
}

TEST_F(SpellFile, RatingsOnDates) {
  NameSpellChecker c;
  ASSERT_EQ(Read(c, kPlayers), OK);
  struct {
    const char* name;
    PackedDate date;
    // In this table strict changes the answer for one date only: 2005 without a month, where slot
    // 0 is empty. Strict gives 0, otherwise the 2400 of slot 1 is taken.
    bool strict;
    std::uint16_t elo;
  } cases[] = {
      // 2015: 2700, 2710, ?, 2725 fill January to April.
      {"Carlsen, Magnus", makeDate(2015, 1, 10), false, 2700},
      {"Carlsen, Magnus", makeDate(2015, 2, 10), false, 2710},
      {"Carlsen, Magnus", makeDate(2015, 3, 10), false, 2700},  // slot 2 empty, month given: slot 0
      {"Carlsen, Magnus", makeDate(2015, 3, 10), true, 2700},
      {"Carlsen, Magnus", makeDate(2015, 4, 1), false, 2725},
      {"Carlsen, Magnus", makeDate(2015, 9, 1), false, 2700},
      // 2005 holds only slot 1 (2400): no month, slot 0 empty.
      {"Carlsen, Magnus", makeDate(2005, 0, 0), true, 0},
      {"Carlsen, Magnus", makeDate(2005, 0, 0), false, 2400},
      {"Carlsen, Magnus", makeDate(2005, 5, 0), false, 2400},
      {"Carlsen, Magnus", makeDate(2005, 1, 0), false, 0},  // month given, slot 0 empty
      // 2005 of Aronian: a date without month answers slot 0.
      {"Aronian, Levon", makeDate(2005, 0, 0), true, 2700},
      {"Aronian, Levon", makeDate(2005, 12, 0), true, 2730},
      {"Aronian, Levon", makeDate(1999, 6, 0), false, 2500},
      {"Aronian, Levon", makeDate(1999, 7, 0), false, 2550},
      {"Aronian, Levon", makeDate(1969, 7, 0), false, 0},
      {"Aronian, Levon", makeDate(2001, 7, 0), false, 0},
      {"Aronjan, Levon", makeDate(1999, 7, 0), false, 0},  // the correct name only
      {"Tal, Mikhail", makeDate(1999, 7, 0), false, 0},    // no history
      {"Nobody", makeDate(1999, 7, 0), false, 0},
  };
  for (const auto& tc : cases) {
    char text[kDateTextSize];
    EXPECT_EQ(c.GetEloOnDate(tc.name, tc.date, tc.strict), tc.elo)
        << tc.name << " " << dateToText(tc.date, text) << " strict " << tc.strict;
  }
  // A date after the current year lies beyond the last slot of the history and answers 0.
  EXPECT_EQ(c.GetEloOnDate("Carlsen, Magnus", makeDate(currentYear() + 1, 1, 1), false), 0);

  // The decimals are the slot divided by the lists of that year: slot 1 is .50 in 1999 with two
  // lists and .25 in 2005 with four. Unlike GetEloOnDate, this lookup also accepts an alternative.
  EXPECT_EQ(c.FormatEloHistory("Aronjan Levon", 0, 0),
            "1999.00 2500 1999.50 2550 2005.00 2700 2005.25 2710 2005.50 2720 2005.75 2730 ");
  // The year 2000 drops both values of 1999, and the minimum of 2715 drops 2700 and 2710.
  EXPECT_EQ(c.FormatEloHistory("Aronian, Levon", 2000, 2715), "2005.50 2720 2005.75 2730 ");
  // 2015 has twelve lists, so slot 1 prints as .08 and slot 3 as .25. The '?' leaves slot 2 out,
  // and 2005 lies before the first year asked for.
  EXPECT_EQ(c.FormatEloHistory("Carlsen, Magnus", 2010, 0),
            "2015.00 2700 2015.08 2710 2015.25 2725 ");
  EXPECT_EQ(c.FormatEloHistory("Tal", 0, 0), "");
  EXPECT_EQ(c.FormatEloHistory("Nobody", 0, 0), "");
}

TEST_F(SpellFile, AlternativeWithTheSameKeyKeepsTheHistory) {
  // The alternative differs only by an ignored character, so its key equals
  // the correct name's key and it stands first in the list.
  NameSpellChecker c;
  // The %Elo line follows the alternative, yet its rating must go to the correct name. Both
  // lookups below have to reach it, one by the shared key and one by the exact name.
  ASSERT_EQ(Read(c, "@player \",\"\nSmith, John\n=Smith John\n%Elo 2020:2500\n"), OK);
  EXPECT_EQ(c.FormatEloHistory("Smith John", 2020, 0), "2020.00 2500 ");
  EXPECT_EQ(c.GetEloOnDate("Smith, John", makeDate(2020, 1, 1), true), 2500);
}

TEST(PlayerComment, Fields) {
  struct {
    const char* comment;
    const char* title;
    const char* country;
    std::uint32_t id;
    PackedDate birth, death;
  } cases[] = {
      {"gm NOR [1503014] 1990.11.30", "gm", "NOR", 1503014, makeDate(1990, 11, 30), 0},
      {"wgm GER [42] 1970.??.??", "wgm", "GER", 42, makeDate(1970, 0, 0), 0},
      {"fm FRA [42] 1920.01.02 - 1990.03.04", "fm", "FRA", 42, makeDate(1920, 1, 2),
       makeDate(1990, 3, 4)},
      {"gm LAT [4100000] 1936.11.09 -- 1992.06.28", "gm", "LAT", 4100000, makeDate(1936, 11, 9),
       makeDate(1992, 6, 28)},
      {"hgm xxRUS", "hgm", "RUS", 0, 0, 0},
      {"- US", "", "", 0, 0, 0},
      {"cim", "cim", "", 0, 0, 0},
      {"", "", "", 0, 0, 0},
      {"im ENG [99999999999999]", "im", "ENG", 0xFFFFFFFFu, 0, 0},
  };
  for (const auto& tc : cases) {
    // The title is a C string and is compared by its text; EXPECT_EQ on two such pointers would
    // compare addresses.
    EXPECT_STREQ(titleOfComment(tc.comment), tc.title) << tc.comment;
    EXPECT_EQ(countryOfComment(tc.comment), tc.country) << tc.comment;
    EXPECT_EQ(idNumberOfComment(tc.comment), tc.id) << tc.comment;
    EXPECT_EQ(birthDateOfComment(tc.comment), tc.birth) << tc.comment;
    EXPECT_EQ(deathDateOfComment(tc.comment), tc.death) << tc.comment;
  }
  EXPECT_STREQ(titleOfComment(nullptr), "");
  EXPECT_EQ(countryOfComment(nullptr), "");
}

TEST_F(SpellFile, OrderCheckWarns) {
  NameSpellChecker c;
  // "Alpha" comes after "Beta", and "Delta" after "Gamma". The second pair spans a repeated
  // section line, so the check carries on from one player section to the next. The warnings leave
  // the answer at OK.
  const std::string path = Write("@player\nBeta\nAlpha\nGamma\n@player\nDelta\n");
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(c.ReadSpellingFile(path.c_str(), true), OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\"Alpha\" is out of place.\n\"Delta\" is out of place.\n");
  NameSpellChecker quiet;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(quiet.ReadSpellingFile(path.c_str(), false), OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  NameSpellChecker events;
  events.nameType = 1;  // only players are checked
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(events.ReadSpellingFile(Write("@event\nB\nA\n").c_str(), true), OK);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(SpellFile, ErrorsAndAddingFiles) {
  NameSpellChecker c;
  // The directory does not exist, so the open fails.
  EXPECT_EQ(c.ReadSpellingFile((::testing::TempDir() + "no_such_dir/none.ksp").c_str(), false),
            ERROR_FileOpen);
  EXPECT_EQ(Read(c, "@player \"-\nSmith\n"), ERROR_Corrupt);  // opening quote without a closing one
  EXPECT_EQ(c.correctCount, 0u);
  // The same checker is used after the failed read, and its count starts from 0.
  EXPECT_EQ(Read(c, "@event \"-\n@player\nSmith\n"), OK);  // not its own section: no matter
  EXPECT_EQ(c.correctCount, 1u);
  EXPECT_EQ(Read(c, "@player\nJones\n"), OK);  // adds to what the checker holds
  EXPECT_EQ(c.correctCount, 2u);
  // "Smith" came from the read before the last, so adding a file keeps the earlier names
  // searchable.
  EXPECT_STREQ(c.GetCorrectName("Smi"), "Smith");

  NameSpellChecker bad;
  bad.nameType = 7;
  // A type without a section of its own is refused once a section line comes up; text without such
  // a line still reads as OK.
  EXPECT_EQ(Read(bad, "Before\n@player\nSmith\n"), ERROR_Corrupt);
  EXPECT_EQ(Read(bad, "no section line at all\n"), OK);

  c.Clear();
  EXPECT_EQ(c.correctCount, 0u);
  EXPECT_EQ(c.GetCorrectName("Smith"), nullptr);
  // After Clear the checker can be filled again, and the count of 0 shows that nothing was left
  // behind.
  EXPECT_EQ(Read(c, "@player\nSmith\n"), OK);
  EXPECT_STREQ(c.GetCorrectName("Smith"), "Smith");
}

TEST_F(SpellFile, HostileFilesNeverCrash) {
  std::string longName(1500, 'x');
  // The NUL is added as a single character, because a string literal turned into a std::string
  // would end at it.
  std::string nul = std::string("@player\nAb") + '\0' + "cd # comment\nEf\n";
  // The rating checks below pick the garbage lines by their index, cases[7], so a new case belongs
  // at the end.
  const std::string cases[] = {
      "",
      "@",
      "@player",
      "=Orphan before any name\n%Elo 2015:2700\n%Bio orphan\n%Render "
      "orphan\n@player\n=orphan\n%Elo 2015:1\n",
      "@player\n" + longName + "\n",
      "@player\n" + std::string(5000, '%') + "\n",
      nul,
      "@player\nA\n%Elo\n%Elo \n%Elo :::\n%Elo 2015:\n%Elo 2015\n%Elo 99999:2700\n%Elo "
      "1969:2700\n%Elo 9999:2700\n"
      "%Elo 2015:27000,2a00,,,?,2700,2701,2702,2703,2704,2705,2706,2707,2708,2709,2710\n%Elo "
      "2015:2700,,\n",
      "@player \"\"\n\"\n=\n= \n%\n%Prefix \"\" \"\"\n%Infix \"\n#\n##\n> \n",
      "@player\r\nWindows Name\r\n=Other\r\n",
      "@player\n\xff\xfe\x80 Bytes # \xc3\xa9\n=\xff\n",
  };
  for (const auto& text : cases) {
    NameSpellChecker c;
    ErrorCode err = Read(c, text);
    // Either answer is fine here. What matters is that the read returns and that the lookups after
    // it run on whatever was kept, even after a failure.
    EXPECT_TRUE(err == OK || err == ERROR_Corrupt);
    c.GetCorrectName("A");
    c.GetCorrectName("");
    c.GetEloOnDate("A", makeDate(2015, 3, 0), false);
    c.FormatEloHistory("A", 0, 0);
  }
  // A line longer than 1023 characters reads as several lines.
  NameSpellChecker c;
  ASSERT_EQ(Read(c, "@player\n" + longName + "\n"), OK);
  // The 1500 characters split into 1023 and 477, which makes two names. The lookup with 1023
  // characters matches the first piece exactly.
  EXPECT_EQ(c.correctCount, 2u);
  EXPECT_STREQ(c.GetCorrectName(std::string(1023, 'x').c_str()), std::string(1023, 'x').c_str());
  // A NUL byte ends the text of its line.
  NameSpellChecker n;
  ASSERT_EQ(Read(n, nul), OK);
  EXPECT_STREQ(n.GetCorrectName("Ab"), "Ab");
  EXPECT_STREQ(n.GetCorrectName("Ef"), "Ef");
  // Rating garbage: only the well-formed values count.
  NameSpellChecker e;
  ASSERT_EQ(Read(e, cases[7]), OK);
  // Values that are malformed or empty still use up their slot: 27000, 2a00, two blanks and '?'
  // take slots 0 to 4, 2700 takes slot 5 and 2701 slot 6, which is July.
  EXPECT_EQ(e.GetEloOnDate("A", makeDate(2015, 7, 0), true), 2701);  // slot 6 of the long group
  EXPECT_EQ(e.GetEloOnDate("A", makeDate(2015, 12, 0), true),
            2706);  // its twelfth value; the rest dropped
  // A later group for the same year fills in its own values and leaves the others: 2700 lands in
  // slot 0 while July and December keep theirs.
  EXPECT_EQ(e.GetEloOnDate("A", makeDate(2015, 1, 0), true), 2700);  // slot 0 of the last group

  // Random bytes, and random mixes of valid lines.
  std::mt19937 rng(5);
  const char* pieces[] = {"@player \"-\"\n",
                          "@event\n",
                          "Name",
                          "=",
                          "%Elo 2015:2700,?\n",
                          "%Bio x\n",
                          "%Prefix \"a\" \"b\"\n",
                          "#",
                          "\"",
                          "\n",
                          " ",
                          "-",
                          "\r\n",
                          "%Render  r\n"};
  // Even rounds use raw bytes, odd rounds glue together valid and broken line pieces to get deeper
  // into the parser. The fixed seed repeats the same texts on every run, so a failure can be
  // reproduced.
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int len = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < len; ++i) {
      if (round % 2 == 0)
        text.push_back(static_cast<char>(rng()));
      else
        text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    NameSpellChecker r;
    ::testing::internal::CaptureStdout();  // the order check may warn about the noise
    // The text is passed with its size and without a file, so NUL bytes among the random ones are
    // part of the input.
    ErrorCode err = r.ReadSpellingText(text.data(), text.size(), true);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(err == OK || err == ERROR_Corrupt);
    const char* out[4];
    // The limit must match the size of out, as up to that many names are written.
    r.GetCorrectNames("N", out, 4);
    r.GetBio("Name");
    r.FormatEloHistory("Name", 2000, 0);
  }
}

}  // namespace
