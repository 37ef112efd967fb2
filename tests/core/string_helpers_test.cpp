// Tables of cases for the string and number helpers.
#include "core/string_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1, so that the table need not fix the size of a
// difference: -7 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(FindUniqueWord, Table) {
  const char* sorts[] = {"sort", "sortup", "sortdown", nullptr};
  // The exact name comes after an entry it is a prefix of, so a search that stopped at the first
  // prefix match would answer 0 instead of 1.
  const char* later[] = {"sortup", "sort", nullptr};
  const char* one[] = {"only", nullptr};
  const char* none[] = {nullptr};
  struct Case {
    const char* word;
    // The lists end with a null pointer; there is no count. The answer is an index into the list,
    // or -1 when nothing matches or several prefixes do.
    const char* const* list;
    bool exactOnly;
    int expected;
  } cases[] = {
      {"sort", sorts, false, 0},  // exact beats the prefixes
      {"sortd", sorts, false, 2},
      {"sortu", sorts, false, 1},
      {"so", sorts, false, -1},    // three candidates
      {"sortd", sorts, true, -1},  // exact names only
      {"sortup", sorts, true, 1},
      {"sort", later, false, 1},     // an exact name wins even when later
      {"sorted", sorts, false, -1},  // longer than every entry
      {"x", sorts, false, -1},
      {"", sorts, false, -1},  // empty word: prefix of all three
      {"", one, false, 0},     // ... and of the only entry
      {"", one, true, -1},
      {"onl", one, false, 0},
      {nullptr, sorts, false, -1},
      {"sort", nullptr, false, -1},
      {"sort", none, false, -1},
  };
  for (const Case& c : cases) {
    // Streaming a null char pointer is undefined, so the null word is printed as a placeholder.
    EXPECT_EQ(findUniqueWord(c.word, c.list, c.exactOnly), c.expected)
        << (c.word ? c.word : "(null)") << " exact=" << c.exactOnly;
  }
}

TEST(BooleanWords, Table) {
  // The whole text need not be a known word: "truex" gives 1, and "10" gives 1 where "01" gives 0.
  // Text that is not recognised counts as false, as "xyz" does.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"o", 0},  {"", 0},      {"On", 1},   {"y", 1},   {"YES", 1}, {"10", 1},
      {"n", 0},  {"false", 0}, {"F", 0},    {"t", 1},   {"oui", 1}, {"si", 1},
      {"ja", 1}, {"truex", 1}, {"offx", 0}, {"xyz", 0}, {"0", 0},   {"01", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBooleanWord(c.text), c.expected) << c.text;

  // Four answers: 1 for yes, 2 for no, 3 for both, and 0 for text that is none of these. Here a
  // "no" can be told from unknown text, which parseBooleanWord answers alike with 0.
  struct YesNo {
    const char* text;
    int expected;
  } yesNo[] = {
      {"1", 1},    {"Yes", 1}, {"true", 1}, {"oui", 1},   {"si", 1}, {"ja", 1},
      {"O", 1},    {"0", 2},   {"no", 2},   {"False", 2}, {"N", 2},  {"2", 3},
      {"both", 3}, {"B", 3},   {"", 0},     {"x", 0},     {"?", 0},
  };
  for (const YesNo& c : yesNo) EXPECT_EQ(parseYesNoBoth(c.text), c.expected) << c.text;
}

TEST(Comparisons, SignTable) {
  // Round compares digits as numbers on both sides of the first dot, so "2" sorts before "10" and
  // "1.2" before "1.10". From a second dot on it is text again, which puts "1.2.3" after "1.2.10".
  enum Fn { Compare, CaseCompare, Round };
  struct Case {
    Fn fn;
    const char* a;
    const char* b;
    int expectedSign;
  } cases[] = {
      {Compare, "abc", "abc", 0},     {Compare, "ab", "abc", -1},  // a proper prefix sorts first
      {Compare, "\xc3\xa9", "a", -1},                              // UTF-8 bytes order before ASCII
      {Compare, "B", "a", -1},        {CaseCompare, "abc", "ABC", 0},
      {CaseCompare, "a", "B", 1},  // difference of the bytes as stored
      {CaseCompare, "ab", "ABC", -1}, {CaseCompare, "\xc3", "a", -1},
      {Round, "2", "10", -1},         {Round, "3.1", "3.1", 0},
      {Round, "1.2", "1.10", -1},     {Round, "?", "1", -1},
      {Round, "1.2.3", "1.2.10", 1},  // only the first '.' is numeric
      {Round, "10", "9", 1},          {Round, "1a", "1b", -1},
      {Round, "1.5", "1.x", 1},  // 5 against 0 after the dot
  };
  for (const Case& c : cases) {
    // The order of the tests here must cover each Fn value, since the last branch takes whatever
    // is left over.
    const int r = c.fn == Compare       ? strCompare(c.a, c.b)
                  : c.fn == CaseCompare ? strCaseCompare(c.a, c.b)
                                        : compareRoundStrings(c.a, c.b);
    EXPECT_EQ(sign(r), c.expectedSign) << c.fn << " " << c.a << " / " << c.b;
  }
  // Case is ignored only when deciding whether two letters are equal. The value returned is the
  // difference of the stored bytes, 97 - 66 = 31, so "a" sorts after "B" here.
  EXPECT_EQ(strCaseCompare("a", "B"), 'a' - 'B');
}

TEST(CopyHelpers, FixedWidthAndFriends) {
  char out[32];
  // A negative width copies the whole source, and zero gives an empty string. Otherwise the text
  // is cut or padded to the width: "Kasparo" at 9 gets two dots. The answer is the length written,
  // without the terminator.
  struct Case {
    const char* src;
    int width;
    const char* expected;
    int answer;
  } cases[] = {
      {"Kasparo", 3, "Kas", 3},
      {"Kasparo", 9, "Kasparo..", 9},
      {"Kasparo", -1, "Kasparo", 7},
      {"Kasparo", 0, "", 0},
      {"", 2, "..", 2},
  };
  for (const Case& c : cases) {
    // Fills the buffer with a visible character, so that a missing terminator shows up as trailing
    // X's instead of being hidden by an old zero byte.
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(strCopyFixedWidth(out, c.src, c.width, '.'), c.answer);
    EXPECT_STREQ(out, c.expected);
  }

  EXPECT_EQ(strCopy(out, "abc"), 0);
  EXPECT_STREQ(out, "abc");
  char* end = strAppend(out, "de");
  EXPECT_STREQ(out, "abcde");
  // The pointer returned is that of the new terminator, so a further append can start there
  // without scanning the text again.
  EXPECT_EQ(end, out + 5);
  EXPECT_EQ(*end, '\0');
  strCopyExclude(out, "a-b_c", "-_");
  EXPECT_STREQ(out, "abc");
  strCopyExclude(out, "a-b", "");
  EXPECT_STREQ(out, "a-b");

  EXPECT_EQ(commonPrefixLength("abcd", "abxy"), 2);
  EXPECT_EQ(commonPrefixLength("", "abc"), 0);
  EXPECT_EQ(commonPrefixLength("abc", "abc"), 3);

  // Even an empty string gets an array of its own, which the caller releases with delete[].
  char* dup = strDuplicate("");
  EXPECT_STREQ(dup, "");
  delete[] dup;
}

TEST(SearchAndCut, Table) {
  // Searching for the null character finds nothing, unlike strchr and strrchr, which would return
  // the address of the terminator.
  EXPECT_EQ(strFirstChar("abc", '\0'), nullptr);
  EXPECT_EQ(strLastChar("abc", '\0'), nullptr);
  const char* s = "a.b.c";
  EXPECT_EQ(strFirstChar(s, '.'), s + 1);
  EXPECT_EQ(strLastChar(s, '.'), s + 3);
  EXPECT_EQ(strFirstChar(s, 'x'), nullptr);
  // The std::string on the right makes this compare the text; two plain char pointers would be
  // compared by address.
  EXPECT_EQ(strSkipChars("  -x", " -"), std::string("x"));
  EXPECT_STREQ(strSkipChars("abc", ""), "abc");
  EXPECT_STREQ(strSkipChars("", " "), "");

  char t[32];
  std::strcpy(t, "name.pgn.gz");
  // The answer is the number of characters removed, separator included: ".gz" is 3. Without the
  // separator it is 0 and the text stays as it was.
  EXPECT_EQ(strCutAtLastChar(t, '.'), 3);
  EXPECT_STREQ(t, "name.pgn");
  EXPECT_EQ(strCutAtLastChar(t, '/'), 0);
  EXPECT_STREQ(t, "name.pgn");

  std::strcpy(t, "value;; ;");
  // Any mix of the listed characters is cut from the end, so ";; ;" goes as a whole and counts 4.
  EXPECT_EQ(strTrimRightChars(t, "; "), 4);
  EXPECT_STREQ(t, "value");
  std::strcpy(t, ";;;");
  EXPECT_EQ(strTrimRightChars(t, ";"), 3);
  EXPECT_STREQ(t, "");

  std::strcpy(t, "a-b--c-");
  strRemoveChar(t, '-');
  EXPECT_STREQ(t, "abc");
}

// In-place text transforms: input, expected output.
TEST(InPlaceTransforms, Table) {
  // Clock removes clock commands, All removes every bracketed command, and KeepClock moves the
  // clock to the front as plain text. KeepClock also shortens a zero hour: "0:05:12" becomes
  // "5:12" and "0:00:03.5" becomes "0:03.5", while "1:05:12" stays whole.
  enum Fn { Clock, All, KeepClock, Braces, Markup, Collapse, Date };
  struct Case {
    Fn fn;
    const char* in;
    const char* out;
  } cases[] = {
      {Clock, "[%clk 1:02:03] good [%emt 0:00:05]  ", "good"},
      {Clock, "x [%clk 1:00", "x [%clk 1:00"},    // no ']' after it: stays
      {Clock, "[%eval 0.3] x", "[%eval 0.3] x"},  // not a clock command
      {All, "a [%eval 0.3]\n b", "a b"},
      {All, "[%cal Ra1a8][%csl Ge4] text", "text"},
      {All, "[%x [y] z", "[%x [y] z"},          // '[' before the ']'
      {All, "x [%cal Ra1a8", "x [%cal Ra1a8"},  // no ']' at all
      {KeepClock, "[%clk 0:05:12] good move [%eval 0.3]", "5:12 good move"},
      {KeepClock, "[%clk 0:05:12]", "5:12"},
      {KeepClock, "[%clk 1:05:12] x", "1:05:12 x"},
      {KeepClock, "[%clk   0:00:03.5 ] fast", "0:03.5 fast"},
      {KeepClock, "[%clk 0:]", "0:"},  // "0:" kept: only 2 characters
      {KeepClock, "  no clock [%eval 1]  ", "no clock"},
      {KeepClock, "[%clk 1:00", "[%clk 1:00"},  // no ']': no clock
      {Braces, "{a} }{", "(a) )("},
      {Markup, "<b>x</b> y", "x y"},
      {Markup, "a <unclosed", "a "},
      {Collapse, "  a \t b\n\nc  ", "a b c"},
      {Collapse, " \t\n ", ""},
      {Date, "2023.??.??", "2023"},
      {Date, "2023.05.??", "2023.05"},
      {Date, "????.??.??", "????"},
      {Date, "2023.??.05", "2023.??.05"},  // a known day keeps it whole
      {Date, "2023", "2023"},
  };
  for (const Case& c : cases) {
    // The transforms write into their argument, so each case works on a fresh copy. An input added
    // to the table must fit in 128 bytes with its terminator.
    char text[128];
    std::strcpy(text, c.in);
    switch (c.fn) {
      case Clock: stripClockAnnotations(text); break;
      case All: stripAllAnnotations(text); break;
      case KeepClock: keepClockOnly(text, sizeof text); break;
      case Braces: replaceBracesWithParens(text); break;
      case Markup: stripMarkupTags(text); break;
      // This one also returns a value, the length of the collapsed text, which must agree with the
      // expected output.
      case Collapse: EXPECT_EQ(strCollapseSpace(text), static_cast<int>(std::strlen(c.out))); break;
      case Date: dateTextTrimUnknown(text); break;
    }
    EXPECT_STREQ(text, c.out) << c.fn << ": " << c.in;
  }
}

TEST(InPlaceTransforms, KeepClockOnlyNeverWritesBeyondItsStorage) {
  // "[%clk 1:00:00 [" keeps its '[' after stripping, so the clock in front
  // would make the text longer than the input.
  const std::string input = "[%clk 1:00:00 [x] abc";
  // Exactly the 21 characters and a terminator, 22 bytes. The clock and a space in front would
  // need 8 more, so the call has to notice the limit it is given and leave the text unchanged.
  std::vector<char> exact(input.begin(), input.end());
  exact.push_back('\0');
  keepClockOnly(exact.data(), exact.size());  // no room: the clock is left out
  EXPECT_STREQ(exact.data(), "[%clk 1:00:00 [x] abc");

  // With kClockTextRoom bytes on top of the input there is space for the clock in front. The size
  // passed is that of the whole storage, not of the text.
  std::vector<char> roomy(input.size() + kClockTextRoom, '\0');
  // The extra byte copies the terminator along with the text.
  std::memcpy(roomy.data(), input.c_str(), input.size() + 1);
  keepClockOnly(roomy.data(), roomy.size());
  EXPECT_STREQ(roomy.data(), "1:00:00 [%clk 1:00:00 [x] abc");
}

TEST(WhiteSpace, WordsAndPredicates) {
  EXPECT_STREQ(strSkipSpace(" \t\r\n\v\fx"), "x");
  // Skips leading blanks, then one word, then the blanks after it. When no second word follows,
  // the result is the empty end of the text, not null.
  EXPECT_STREQ(strNextWord("ab  cd ef"), "cd ef");
  EXPECT_STREQ(strNextWord("abc"), "");
  EXPECT_STREQ(strNextWord("  ab\tcd"), "cd");

  // Unknown accepts only the empty text or a single "-" or "?". Signed needs a digit directly
  // after the sign, so "- 3" and "a-b" fail. Letters allows a capital only in first place and
  // rejects blanks and non-ASCII bytes.
  enum Fn { Blank, Unknown, Signed, Letters };
  struct Case {
    Fn fn;
    const char* s;
    bool expected;
  } cases[] = {
      {Blank, "", true},           {Blank, " \t\n", true},       {Blank, " x ", false},
      {Unknown, "", true},         {Unknown, "-", true},         {Unknown, "?", true},
      {Unknown, "--", false},      {Unknown, "??", false},       {Unknown, "a", false},
      {Signed, "+1.25", true},     {Signed, "eval -3", true},    {Signed, "a-b", false},
      {Signed, "- 3", false},      {Signed, "5", false},         {Signed, "+", false},
      {Letters, "", true},         {Letters, "Carlsen", true},   {Letters, "carlsen", true},
      {Letters, "CarlSen", false}, {Letters, "carl sen", false}, {Letters, "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    const bool r = c.fn == Blank     ? strIsBlank(c.s)
                   : c.fn == Unknown ? isUnknownValue(c.s)
                   : c.fn == Signed  ? textHasSignedNumber(c.s)
                                     : isLettersOneCapital(c.s);
    EXPECT_EQ(r, c.expected) << c.fn << " '" << c.s << "'";
  }
}

TEST(SplitInPlace, PartsIncludingEmptyOnes) {
  struct Case {
    const char* in;
    std::vector<std::string> parts;
  } cases[] = {
      {"a,,b", {"a", "", "b"}},
      {"", {""}},
      {"abc", {"abc"}},
      {",", {"", ""}},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    char** parts = strSplitInPlace(text.data(), ',');
    std::vector<std::string> got;
    // The array ends with a null pointer. There is one part more than there are separators, so
    // "a,,b" gives three and the empty text still gives one.
    for (char** p = parts; *p; ++p) got.emplace_back(*p);
    // Only the array is freed, not the single parts; got already holds copies of them.
    delete[] parts;
    EXPECT_EQ(got, c.parts) << c.in;
  }
}

TEST(PrefixAndSubstring, Table) {
  // The arguments change roles: in the Prefix cases a is the prefix and b the longer text, in the
  // Contains cases a is the text searched and b what is looked for.
  enum Fn { Prefix, PrefixNoCase, PrefixLoose, Contains, ContainsNoCase, ContainsLoose };
  struct Case {
    Fn fn;
    const char* a;
    const char* b;
    bool expected;
  } cases[] = {
      {Prefix, "", "abc", true},
      {Prefix, "ab", "abc", true},
      {Prefix, "abc", "ab", false},
      {Prefix, "Ab", "abc", false},
      {PrefixNoCase, "AB", "abc", true},
      {PrefixNoCase, "abcd", "ABC", false},
      {PrefixLoose, "a b", "AB c", true},
      {PrefixLoose, "van der", "Vander Berg", true},
      {PrefixLoose, "ab ", "abc", false},  // a prefix that ends in blanks matches nothing
      {PrefixLoose, "abd", "ab c", false},
      {PrefixLoose, "", "x", true},
      {Contains, "", "", false},
      {Contains, "abc", "", true},
      {Contains, "abc", "bc", true},
      {Contains, "abc", "cb", false},
      {ContainsNoCase, "Hello", "LL", true},
      {ContainsNoCase, "", "", false},
      {ContainsNoCase, "abc", "", true},
      {ContainsNoCase, "abc", "abcd", false},
      {ContainsLoose, "The Big Match", "bigm", true},
      {ContainsLoose, "", "a", false},
      {ContainsLoose, "abc", "x", false},
  };
  for (const Case& c : cases) {
    bool r = false;
    switch (c.fn) {
      case Prefix: r = stringIsPrefix(c.a, c.b); break;
      case PrefixNoCase: r = stringIsPrefixNoCase(c.a, c.b); break;
      case PrefixLoose: r = stringIsPrefixLoose(c.a, c.b); break;
      case Contains: r = strContains(c.a, c.b); break;
      case ContainsNoCase: r = strContainsNoCase(c.a, c.b); break;
      case ContainsLoose: r = strContainsLoose(c.a, c.b); break;
    }
    EXPECT_EQ(r, c.expected) << c.fn << " '" << c.a << "' '" << c.b << "'";
  }
  // An empty text contains nothing, not even the empty string, whereas a text with characters has
  // the empty string at index 0. The Contains cases above follow the same rule.
  EXPECT_EQ(strFindIndex("", ""), -1);
  EXPECT_EQ(strFindIndex("abc", ""), 0);
  EXPECT_EQ(strFindIndex("abcbc", "bc"), 1);
  EXPECT_EQ(strFindIndex("abc", "x"), -1);
}

TEST(Numbers, Table) {
  // Leading blanks are skipped and reading stops at the first character that is no digit. Values
  // out of range stop at INT_MAX or INT_MIN instead of wrapping, and text without a number gives
  // 0.
  struct Signed {
    const char* s;
    std::int32_t expected;
  } signedCases[] = {
      {"  -42x", -42},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"-2147483648", INT_MIN},
      {"2147483647", INT_MAX},
      {"- 5", 0},
  };
  for (const Signed& c : signedCases) EXPECT_EQ(parseSigned(c.s), c.expected) << c.s;

  // Two inputs reach 4294967295 in different ways: "-1" wraps around, while "5000000000" is too
  // large and is held at the maximum.
  struct Unsigned {
    const char* s;
    std::uint32_t expected;
  } unsignedCases[] = {
      {"-1", 4294967295u}, {"4294967295", 4294967295u}, {"5000000000", 4294967295u}, {" 12", 12u},
      {"x", 0u},
  };
  for (const Unsigned& c : unsignedCases) EXPECT_EQ(parseUnsigned(c.s), c.expected) << c.s;

  // The 9s show that entries without a number in the text are set to 0, not left as they were.
  std::int32_t sl[4] = {9, 9, 9, 9};
  parseSignedList(" 1 -2\t3", sl, 4);
  EXPECT_EQ(std::vector<std::int32_t>(sl, sl + 4), (std::vector<std::int32_t>{1, -2, 3, 0}));
  std::uint32_t ul[3] = {9, 9, 9};
  parseUnsignedList("7 8", ul, 3);
  EXPECT_EQ(std::vector<std::uint32_t>(ul, ul + 3), (std::vector<std::uint32_t>{7, 8, 0}));

  // The call returns the signed number and also shortens the text, dropping blanks, line ends and
  // closing parentheses from its end: "x+3 ) " is left as "x+3".
  struct Value {
    const char* s;
    double expected;
    const char* cut;
  } values[] = {
      {"(+1.25)", 1.25, "(+1.25"},
      {"eval -0.5 \n", -0.5, "eval -0.5"},
      {"none", 0.0, "none"},
      {"x+3 ) ", 3.0, "x+3"},
  };
  for (const Value& v : values) {
    std::string text = v.s;
    EXPECT_DOUBLE_EQ(textSignedNumberValue(text.data()), v.expected) << v.s;
    // Reads through c_str because the cut only writes a terminator into the characters; the size
    // of the std::string does not change.
    EXPECT_STREQ(text.c_str(), v.cut) << v.s;
  }
}

TEST(ResultsAndSquares, Table) {
  // A draw is "=" or the full "1/2-1/2"; the fragment "1/" is still taken as a win for White.
  // Other text, such as "2-0", gives RESULT_None.
  struct Result {
    const char* s;
    int expected;
  } results[] = {
      {"1-0", RESULT_White}, {"0-1", RESULT_Black}, {"1/2-1/2", RESULT_Draw}, {"*", RESULT_None},
      {"=", RESULT_Draw},    {"", RESULT_None},     {"1/", RESULT_White},     {"2-0", RESULT_None},
  };
  for (const Result& r : results) EXPECT_EQ(parseResultString(r.s), r.expected) << r.s;

  // Squares count from a1 along the ranks, rank * 8 + file with both from zero: e4 is 3 * 8 + 4 =
  // 28. Anything invalid gives 65, capital letters included. Characters after the second are
  // ignored, so "e45" is e4.
  struct Square {
    const char* s;
    int expected;
  } squares[] = {
      {"e4", 28}, {"a1", 0},  {"h8", 63}, {"h1", 7}, {"a8", 56}, {"i1", 65},
      {"a9", 65}, {"a0", 65}, {"E4", 65}, {"e", 65}, {"", 65},   {"e45", 28},
  };
  for (const Square& q : squares) EXPECT_EQ(parseSquareName(q.s), q.expected) << q.s;
}

}  // namespace
