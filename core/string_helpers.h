// String and number helpers over NUL-ended byte strings (UTF-8 text handled
// byte by byte). Every subsystem uses them: command handlers pick their
// sub-commands with findUniqueWord, the game writers clean comments, the
// readers turn words into numbers, results and squares.
//
// Conventions shared by all of them:
// - They never fail and allocate nothing, except strDuplicate and
//   strSplitInPlace (both with new[]; the caller frees with delete[]) and the
//   formatted-text helpers, which grow a std::string.
// - Functions that change a text do it in place, in the text's own storage.
// - White space is blank, tab, line feed, vertical tab, form feed and carriage
//   return; a "blank" is the space character alone.
// - Case-blind means both characters are folded to ASCII lower case first.
// - Characters compare as signed bytes, so UTF-8 bytes (0x80 and up) order
//   before all ASCII characters.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Word lookup -----------------------------------------------------------

// Index of word in the null-ended list: an exact entry wins at once; else,
// unless exactOnly, the only entry of which word is a proper prefix. -1 when
// nothing (or more than one prefix candidate) matches, or word/list is null.
int findUniqueWord(const char* word, const char* const* list, bool exactOnly = false);

// Whether text matches (case-blind, the shorter a prefix of the longer) one
// of "true" "yes" "on" "1" "ja" "si" "oui" and none of "false" "no" "off" "0".
bool parseBooleanWord(const char* text);

// First character only: 1 yes, 2 no, 3 both, 0 anything else (empty too).
int parseYesNoBoth(const char* text);

// ---- Formatted text --------------------------------------------------------

// printf into a std::string, whatever the length of the text.
void appendPrintf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendVPrintf(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
std::string stringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Copying, appending, comparing ---------------------------------------

int strCopy(char* dst, const char* src);  // answers 0
void strCopyExclude(char* dst, const char* src, const char* set);
char* strAppend(char* dst, const char* src);  // -> the new NUL
int strCompare(const char* a, const char* b);
int strCaseCompare(const char* a, const char* b);
int compareRoundStrings(const char* a, const char* b);
char* strDuplicate(const char* s);  // delete[] it
int commonPrefixLength(const char* a, const char* b);
// width < 0: copies all of src, answers its length; else exactly width
// characters (cut, or filled with fill), then a NUL; answers width.
int strCopyFixedWidth(char* dst, const char* src, int width, char fill);

// ---- Searching and cutting -------------------------------------------------

// Like strchr/strrchr, except that searching for NUL answers null.
const char* strFirstChar(const char* s, char c);
char* strFirstChar(char* s, char c);
const char* strLastChar(const char* s, char c);
char* strLastChar(char* s, char c);
void strRemoveChar(char* s, char c);
const char* strSkipChars(const char* s, const char* set);
char* strSkipChars(char* s, const char* set);
int strTrimRightChars(char* s, const char* set);  // answers bytes cut
int strCutAtLastChar(char* s, char c);            // answers bytes cut
void dateTextTrimUnknown(char* dateText);         // YYYY.??.?? -> YYYY

// ---- Comment clean-up ------------------------------------------------------

void stripClockAnnotations(char* comment);  // drops [%clk ...] and [%emt ...]
void stripAllAnnotations(char* comment);    // drops every [%...] command
// Drops every [%...] command but puts the clock value (from [%clk ...]) in
// front. The result can be longer than the input (clock text and a blank);
// capacity is the size of comment's storage: the clock is only put in front
// when the result fits, so nothing beyond capacity is ever written.
void keepClockOnly(char* comment, std::size_t capacity);
// Storage that always suffices for keepClockOnly: strlen(comment) + this.
constexpr std::size_t kClockTextRoom = 33;
void replaceBracesWithParens(char* s);
void stripMarkupTags(char* s);  // drops every <...> tag

// ---- White space -------------------------------------------------------------

const char* strSkipSpace(const char* s);
char* strSkipSpace(char* s);
const char* strNextWord(const char* s);
char* strNextWord(char* s);
int strCollapseSpace(char* s);  // answers the new length
bool strIsBlank(const char* s);
bool isUnknownValue(const char* s);  // "", "-", "?"
// Each sep becomes a NUL; answers a new[] array of the parts ended by a null
// pointer (n separators give n + 1 parts). delete[] the array, not the parts.
char** strSplitInPlace(char* s, char sep);

// ---- Prefixes and substrings ---------------------------------------------

bool stringIsPrefix(const char* a, const char* b);  // a is a prefix of b
bool stringIsPrefixNoCase(const char* a, const char* b);
bool stringIsPrefixLoose(const char* a, const char* b);  // case-blind, blanks skipped
bool isLettersOneCapital(const char* s);
bool strContains(const char* a, const char* b);  // b occurs in a
bool strContainsNoCase(const char* a, const char* b);
int strFindIndex(const char* a, const char* b);
bool strContainsLoose(const char* a, const char* b);

// ---- Numbers, results, squares ---------------------------------------------

bool textHasSignedNumber(const char* s);  // a digit right after '+' or '-'
// The number that starts at the first sign followed by a digit; cuts s after
// its last character that is not blank, tab, CR, LF or ')'. 0.0 when none.
double textSignedNumberValue(char* s);
std::int32_t parseSigned(const char* s);     // saturating
std::uint32_t parseUnsigned(const char* s);  // '-' negates modulo 2^32
void parseSignedList(const char* s, std::int32_t* out, int n);
void parseUnsignedList(const char* s, std::uint32_t* out, int n);

// Result codes.
constexpr int RESULT_None = 0;
constexpr int RESULT_White = 1;
constexpr int RESULT_Black = 2;
constexpr int RESULT_Draw = 3;
int parseResultString(const char* s);

// The letters of square names: files 'a' to 'h', ranks '1' to '8'.
constexpr bool isFileLetter(int c) { return c >= 'a' && c <= 'h'; }
constexpr bool isRankDigit(int c) { return c >= '1' && c <= '8'; }

// 0 (a1) to 63 (h8); 65 (no square) for anything else.
int parseSquareName(const char* s);
