/*
 * Formats, compares, edits and parses NUL-ended text, with rules for round names, dates, results,
 * squares and the bracketed commands in game comments. Most editing functions work in place: a
 * write pointer trails the read pointer over the same buffer, so the text can only shrink. The
 * caller supplies the room where text is copied, appended or padded. Case folding and digit tests
 * cover ASCII only and ignore the locale. Number parsers answer zero when they find no digits, and
 * the integer ones clamp large values.
 */
#include "core/string_helpers.h"
#include "core/white_space.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Plain char is unsigned on some platforms. The cast makes bytes from 0x80 up negative everywhere
// (0xE9 becomes -23), so the sort order is the same on each.
int signedByte(char c) { return static_cast<signed char>(c); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// strchr also finds the terminator, so without the first test a NUL would belong to every set and
// strSkipChars would run past the end of its text.
bool inSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The decimal number at s (digits only); 0 when none. Saturates far beyond
// anything a round name holds.
long long leadingNumber(const char* s) {
  long long value = 0;
  for (; isDigit(*s); ++s) {
    // Once value reaches 10^12 further digits are walked over but not added, so it stays below
    // 10^13 and cannot overflow.
    if (value < 1000000000000LL) value = value * 10 + (*s - '0');
  }
  return value;
}

// A plain cast could flip the sign of a large difference: 3000000000 must answer 2147483647, not a
// negative number.
int clampDifference(long long d) {
  if (d > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (d < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(d);
}

// Removes [%...] commands from comment. When clockOnly, only "[%clk " and
// "[%emt " commands go, and a command needs a ']' anywhere after it; else
// every "[%" command goes, and its ']' must come before the next '['.
// After a removed command, the blanks (clockOnly) or all white space follow.
void stripCommands(char* comment, bool clockOnly) {
  // out never passes in, so the text is rewritten in its own buffer. With clockOnly, "a [%clk
  // 0:10:00] b" becomes "a b": the blank before the command is kept and the one after it is
  // skipped.
  char* out = comment;
  const char* in = comment;
  while (*in) {
    if (in[0] == '[' && in[1] == '%') {
      const char* close = nullptr;
      if (clockOnly) {
        if (std::strncmp(in, "[%clk ", 6) == 0 || std::strncmp(in, "[%emt ", 6) == 0) {
          close = std::strchr(in + 6, ']');
        }
      } else {
        for (const char* p = in + 2; *p; ++p) {
          if (*p == ']') {
            close = p;
            break;
          }
          if (*p == '[') break;
        }
      }
      if (close) {
        in = close + 1;
        if (clockOnly) {
          while (*in == ' ') ++in;
        } else {
          while (isWhiteSpace(*in)) ++in;
        }
        continue;
      }
    }
    *out++ = *in++;
  }
  *out = '\0';
}

void trimBlanks(char* s) {
  std::size_t len = std::strlen(s);
  while (len > 0 && s[len - 1] == ' ') --len;
  s[len] = '\0';
  std::size_t lead = 0;
  while (s[lead] == ' ') ++lead;
  // The count of len - lead + 1 takes the NUL along.
  if (lead) std::memmove(s, s + lead, len - lead + 1);
}

// Case-blind: the shorter of a and b is a prefix of the longer.
bool shorterIsPrefix(const char* a, const char* b) {
  // The test works in both directions: "y" matches "yes", and so does "yessir". Empty text would
  // match everything, so callers must rule it out first.
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return true;
}

// Walks a and b for stringIsPrefixLoose starting at b; true when a (blanks
// skipped) is a case-blind prefix of b (blanks skipped).
bool loosePrefixAt(const char* a, const char* b) {
  std::size_t len = std::strlen(a);
  if (len > 0 && a[len - 1] == ' ') return false;  // a prefix ending in blanks matches nothing
  // Blanks inside either text are skipped as well, so "e4 e5" is a prefix of "e4e5 Nf3".
  for (;;) {
    while (*a == ' ') ++a;
    if (*a == '\0') return true;
    while (*b == ' ') ++b;
    if (*b == '\0' || lower(*a) != lower(*b)) return false;
    ++a;
    ++b;
  }
}

}  // namespace

void appendVPrintf(std::string& out, const char* format, va_list args) {
  char small[512];
  va_list again;
  // The first vsnprintf uses up args, so a second pass over the same arguments needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  if (n > 0) {
    const auto length = static_cast<std::size_t>(n);
    if (length < sizeof small) {
      out.append(small, length);
    } else {
      const std::size_t at = out.size();
      // vsnprintf answers the full length even when the text was cut. For 600 characters the
      // string grows by 601, giving the NUL a place during the second pass, and is then cut back
      // by one.
      out.resize(at + length + 1);
      std::vsnprintf(out.data() + at, length + 1, format, again);
      out.resize(at + length);
    }
  }
  va_end(again);
}

void appendPrintf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendVPrintf(out, format, args);
  va_end(args);
}

std::string stringPrintf(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  appendVPrintf(out, format, args);
  va_end(args);
  return out;
}

// Accepts a full word or an abbreviation that fits one entry, in a list ended by a null pointer.
// Against "save", "search", "set", the word "sa" answers 0, while "se" fits two entries and
// answers -1. An exact match wins at once, even when longer entries begin with it.
int findUniqueWord(const char* word, const char* const* list, bool exactOnly) {
  if (word == nullptr || list == nullptr || list[0] == nullptr) return -1;
  const std::size_t wordLength = std::strlen(word);
  int candidates = 0;
  int lastCandidate = -1;
  for (int i = 0; list[i] != nullptr; ++i) {
    if (std::strcmp(list[i], word) == 0) return i;
    if (std::strncmp(list[i], word, wordLength) == 0 && list[i][wordLength] != '\0') {
      ++candidates;
      lastCandidate = i;
    }
  }
  return (candidates == 1 && !exactOnly) ? lastCandidate : -1;
}

bool parseBooleanWord(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  static constexpr const char* kTrue[] = {"true", "yes", "on", "1", "ja", "si", "oui"};
  static constexpr const char* kFalse[] = {"false", "no", "off", "0"};
  bool matchesTrue = false;
  for (const char* w : kTrue) matchesTrue = matchesTrue || shorterIsPrefix(text, w);
  for (const char* w : kFalse) {
    // The false words have the last say: "o" is a prefix of "on" and also of "off", so it answers
    // false.
    if (shorterIsPrefix(text, w)) return false;
  }
  return matchesTrue;
}

// Only the first character decides: 1 stands for yes, 2 for no, 3 for both, and 0 for null, empty
// or unrecognised text.
int parseYesNoBoth(const char* text) {
  if (text == nullptr) return 0;
  switch (text[0]) {
    case '1':
    case 'Y':
    case 'y':
    case 'T':
    case 't':
    case 'O':
    case 'o':
    case 'S':
    case 's':
    case 'J':
    case 'j': return 1;
    case '0':
    case 'N':
    case 'n':
    case 'F':
    case 'f': return 2;
    case '2':
    case 'B':
    case 'b': return 3;
    default: return 0;
  }
}

int strCopy(char* dst, const char* src) {
  // memmove lets the two ranges overlap, so a caller may pass a later part of dst as src to drop
  // the text before it.
  std::memmove(dst, src, std::strlen(src) + 1);
  return 0;
}

void strCopyExclude(char* dst, const char* src, const char* set) {
  for (; *src; ++src) {
    if (!inSet(*src, set)) *dst++ = *src;
  }
  *dst = '\0';
}

char* strAppend(char* dst, const char* src) {
  char* end = dst + std::strlen(dst);
  // src is measured before anything moves, so dst may be appended to itself. The answer points at
  // the new NUL, where a further append can start without walking the text again.
  const std::size_t n = std::strlen(src);
  std::memmove(end, src, n + 1);
  return end + n;
}

int strCompare(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return signedByte(*a) - signedByte(*b);
}

int strCaseCompare(const char* a, const char* b) {
  for (; *a && lower(*a) == lower(*b); ++a, ++b) {
  }
  if (lower(*a) == lower(*b)) return 0;  // both at the NUL
  return signedByte(*a) - signedByte(*b);
}

int compareRoundStrings(const char* a, const char* b) {
  const long long na = leadingNumber(a);
  const long long nb = leadingNumber(b);
  if (na != nb) return clampDifference(na - nb);
  const char* dotA = std::strchr(a, '.');
  const char* dotB = std::strchr(b, '.');
  // Sub-numbers count only after the same leading text. "3.10" against "3.9" compares 10 with 9
  // and sorts later, where a plain comparison would put it first.
  if (dotA && dotB && dotA - a == dotB - b && std::strncmp(a, b, dotA - a) == 0) {
    const long long sa = leadingNumber(dotA + 1);
    const long long sb = leadingNumber(dotB + 1);
    if (sa != sb) return clampDifference(sa - sb);
  }
  // Decides what the numbers leave open: "3" has no dot and sorts before "3.1", because its NUL is
  // below '.'.
  return strCompare(a, b);
}

char* strDuplicate(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  // The copy belongs to the caller, who frees it with delete[].
  char* copy = new char[n];
  std::memcpy(copy, s, n);
  return copy;
}

int commonPrefixLength(const char* a, const char* b) {
  int n = 0;
  while (a[n] && a[n] == b[n]) ++n;
  return n;
}

int strCopyFixedWidth(char* dst, const char* src, int width, char fill) {
  // A negative width means no fixed width: the whole text is copied and its length answered.
  if (width < 0) {
    const std::size_t n = std::strlen(src);
    std::memmove(dst, src, n + 1);
    return static_cast<int>(n);
  }
  int i = 0;
  // dst needs width + 1 bytes. With width 5 and fill '.', "abc" becomes "abc.." and "abcdef"
  // becomes "abcde".
  for (; i < width && src[i]; ++i) dst[i] = src[i];
  for (; i < width; ++i) dst[i] = fill;
  dst[width] = '\0';
  return width;
}

// For a NUL, strchr would answer the terminator's address; these four answer null, so
// strCutAtLastChar then cuts nothing.
const char* strFirstChar(const char* s, char c) { return c ? std::strchr(s, c) : nullptr; }
char* strFirstChar(char* s, char c) { return c ? std::strchr(s, c) : nullptr; }
const char* strLastChar(const char* s, char c) { return c ? std::strrchr(s, c) : nullptr; }
char* strLastChar(char* s, char c) { return c ? std::strrchr(s, c) : nullptr; }

void strRemoveChar(char* s, char c) {
  char* out = s;
  for (; *s; ++s) {
    if (*s != c) *out++ = *s;
  }
  *out = '\0';
}

const char* strSkipChars(const char* s, const char* set) {
  while (inSet(*s, set)) ++s;
  return s;
}
char* strSkipChars(char* s, const char* set) {
  while (inSet(*s, set)) ++s;
  return s;
}

int strTrimRightChars(char* s, const char* set) {
  std::size_t len = std::strlen(s);
  int cut = 0;
  while (len > 0 && inSet(s[len - 1], set)) {
    --len;
    ++cut;
  }
  s[len] = '\0';
  return cut;
}

int strCutAtLastChar(char* s, char c) {
  char* last = strLastChar(s, c);
  if (last == nullptr) return 0;
  // Measured before the cut, since last is empty afterwards. "game.pgn" cut at '.' leaves "game"
  // and answers 4.
  const int removed = static_cast<int>(std::strlen(last));
  *last = '\0';
  return removed;
}

void dateTextTrimUnknown(char* d) {
  // Each test reads only characters before which no NUL was met.
  auto has = [d](int from, int count) {
    for (int i = 0; i < from + count; ++i) {
      if (d[i] == '\0') return false;
    }
    return true;
  };
  if (!has(8, 2) || d[8] != '?' || d[9] != '?') return;
  d[7] = '\0';
  if (d[5] == '?' && d[6] == '?') d[4] = '\0';
}

void stripClockAnnotations(char* comment) {
  stripCommands(comment, true);
  // A command at the end of the comment leaves the blank that stood before it, which is dropped
  // here.
  std::size_t len = std::strlen(comment);
  while (len > 0 && comment[len - 1] == ' ') --len;
  comment[len] = '\0';
}

void stripAllAnnotations(char* comment) { stripCommands(comment, false); }

void keepClockOnly(char* comment, std::size_t capacity) {
  char clock[32] = "";
  // The clock is copied aside first, because stripAllAnnotations erases its command from this same
  // buffer.
  if (const char* cmd = std::strstr(comment, "[%clk ")) {
    const char* p = cmd + 6;
    while (*p == ' ') ++p;
    if (const char* close = std::strchr(p, ']')) {
      // Drops a zero hour and then a leading zero of the next field: "0:05:30" becomes "05:30" and
      // then "5:30", while "1:05:30" stays whole.
      if (p[0] == '0' && p[1] == ':' && close - p > 2) p += 2;
      if (p[0] == '0' && isDigit(p[1]) && p[2] == ':') p += 1;
      std::size_t n = 0;
      while (p + n < close && p[n] != ' ' && n < sizeof clock - 1) ++n;
      std::memcpy(clock, p, n);
      clock[n] = '\0';
    }
  }
  stripAllAnnotations(comment);
  trimBlanks(comment);
  const std::size_t clockLength = std::strlen(clock);
  if (clockLength == 0) return;
  const std::size_t len = std::strlen(comment);
  if (len == 0) {
    if (clockLength + 1 <= capacity) std::memcpy(comment, clock, clockLength + 1);
    return;
  }
  // The 2 covers the blank and the NUL: "5:30" and "good" need 4 + 4 + 2 = 10 bytes.
  if (len + clockLength + 2 > capacity) return;  // no room: the clock is left out
  // The text moves right before the clock is written, or the clock would overwrite its beginning.
  std::memmove(comment + clockLength + 1, comment, len + 1);
  std::memcpy(comment, clock, clockLength);
  comment[clockLength] = ' ';
}

void replaceBracesWithParens(char* s) {
  for (; *s; ++s) {
    if (*s == '{')
      *s = '(';
    else if (*s == '}')
      *s = ')';
  }
}

void stripMarkupTags(char* s) {
  char* out = s;
  while (*s) {
    if (*s == '<') {
      const char* close = std::strchr(s, '>');
      if (close == nullptr) break;  // an unclosed tag takes the rest
      s = const_cast<char*>(close) + 1;
      continue;
    }
    *out++ = *s++;
  }
  *out = '\0';
}

const char* strSkipSpace(const char* s) {
  while (isWhiteSpace(*s)) ++s;
  return s;
}
char* strSkipSpace(char* s) {
  while (isWhiteSpace(*s)) ++s;
  return s;
}

// At the last word this answers the address of the NUL and stays there on further calls, which
// lets the list parsers ask for more words than the text has.
const char* strNextWord(const char* s) {
  s = strSkipSpace(s);
  while (*s && !isWhiteSpace(*s)) ++s;
  return strSkipSpace(s);
}
char* strNextWord(char* s) { return const_cast<char*>(strNextWord(static_cast<const char*>(s))); }

int strCollapseSpace(char* s) {
  char* out = s;
  const char* in = strSkipSpace(s);
  while (*in) {
    if (isWhiteSpace(*in)) {
      in = strSkipSpace(in);
      // The blank is written only when another word follows, so " a \t b " becomes "a b" with
      // length 3.
      if (*in) *out++ = ' ';
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<int>(out - s);
}

bool strIsBlank(const char* s) { return *strSkipSpace(s) == '\0'; }

bool isUnknownValue(const char* s) {
  return s[0] == '\0' || ((s[0] == '-' || s[0] == '?') && s[1] == '\0');
}

char** strSplitInPlace(char* s, char sep) {
  std::size_t parts = 1;
  for (const char* p = s; *p; ++p) parts += (*p == sep);
  // One more slot than parts holds the closing null pointer. "a,,b" gives "a", "", "b" and null,
  // and empty text gives one empty part. The caller frees the array alone with delete[]; its
  // entries point into s, which must outlive them.
  char** result = new char*[parts + 1];
  std::size_t k = 0;
  result[k++] = s;
  for (char* p = s; *p; ++p) {
    if (*p == sep) {
      *p = '\0';
      result[k++] = p + 1;
    }
  }
  result[k] = nullptr;
  return result;
}

bool stringIsPrefix(const char* a, const char* b) {
  for (; *a; ++a, ++b) {
    // When b is the shorter, its NUL differs from *a, so the walk stops there.
    if (*a != *b) return false;
  }
  return true;
}

bool stringIsPrefixNoCase(const char* a, const char* b) {
  for (; *a; ++a, ++b) {
    if (*b == '\0' || lower(*a) != lower(*b)) return false;
  }
  return true;
}

bool stringIsPrefixLoose(const char* a, const char* b) { return loosePrefixAt(a, b); }

bool isLettersOneCapital(const char* s) {
  int capitals = 0;
  for (; *s; ++s) {
    if (*s >= 'A' && *s <= 'Z')
      ++capitals;
    else if (!(*s >= 'a' && *s <= 'z'))
      return false;
  }
  return capitals <= 1;
}

bool strContains(const char* a, const char* b) {
  // Empty text contains nothing here, not even an empty b, which strstr would find.
  if (*a == '\0') return false;
  return std::strstr(a, b) != nullptr;
}

bool strContainsNoCase(const char* a, const char* b) {
  if (*a == '\0') return false;
  for (; *a; ++a) {
    if (stringIsPrefixNoCase(b, a)) return true;
  }
  return *b == '\0';
}

int strFindIndex(const char* a, const char* b) {
  if (*a == '\0') return -1;
  const char* found = std::strstr(a, b);
  return found ? static_cast<int>(found - a) : -1;
}

bool strContainsLoose(const char* a, const char* b) {
  if (*a == '\0') return false;
  for (; *a; ++a) {
    if (loosePrefixAt(b, a)) return true;
  }
  return false;
}

bool textHasSignedNumber(const char* s) {
  for (const char* p = s; *p; ++p) {
    if ((*p == '+' || *p == '-') && isDigit(p[1])) return true;
  }
  return false;
}

double textSignedNumberValue(char* s) {
  char* sign = nullptr;
  for (char* p = s; *p; ++p) {
    if ((*p == '+' || *p == '-') && isDigit(p[1])) {
      sign = p;
      break;
    }
  }
  if (sign == nullptr) return 0.0;
  std::size_t len = std::strlen(s);
  // This edits the caller's text: "(+0.35)" becomes "(+0.35" and answers 0.35. The digit after the
  // sign stops the trimming, so the end cannot fall before the number's start.
  while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t' || s[len - 1] == '\r' ||
                     s[len - 1] == '\n' || s[len - 1] == ')')) {
    --len;
  }
  s[len] = '\0';
  // from_chars is locale-free (strtod would follow LC_NUMERIC) but takes no '+'.
  double value = 0.0;
  std::from_chars(sign + 1, s + len, value);
  return *sign == '-' ? -value : value;
}

std::int32_t parseSigned(const char* s) {
  s = strSkipSpace(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  long long value = 0;
  for (; isDigit(*s); ++s) {
    value = value * 10 + (*s - '0');
    // Capping after each digit keeps any number of digits from overflowing. The cap is 2^31
    // because -2147483648 fits the result; the positive side is lowered to 2147483647 below.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max())
    value = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t parseUnsigned(const char* s) {
  s = strSkipSpace(s);
  bool negative = false;
  if (*s == '+' || *s == '-') negative = (*s++ == '-');
  unsigned long long value = 0;
  for (; isDigit(*s); ++s) {
    value = value * 10 + static_cast<unsigned>(*s - '0');
    if (value > 0xFFFFFFFFULL) value = 0xFFFFFFFFULL;
  }
  std::uint32_t result = static_cast<std::uint32_t>(value);
  // A minus sign wraps modulo 2^32, so "-1" answers 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

void parseSignedList(const char* s, std::int32_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    s = strSkipSpace(s);
    // Once the text has run out this answers 0, so all n places are filled: "5 7" with n 3 gives
    // 5, 7, 0.
    out[i] = parseSigned(s);
    s = strNextWord(s);
  }
}

void parseUnsignedList(const char* s, std::uint32_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    s = strSkipSpace(s);
    out[i] = parseUnsigned(s);
    s = strNextWord(s);
  }
}

int parseResultString(const char* s) {
  switch (s[0]) {
    // "1/2-1/2" is a draw, and any other text starting with '1', such as "1-0", is a win for
    // White. s[2] is read only after a '/', so a lone "1" is not read past its NUL.
    case '1': return (s[1] == '/' && s[2] == '2') ? RESULT_Draw : RESULT_White;
    case '=': return RESULT_Draw;
    case '0': return RESULT_Black;
    default: return RESULT_None;
  }
}

int parseSquareName(const char* s) {
  if (isFileLetter(s[0]) && isRankDigit(s[1])) {
    // Files count up from a and ranks by eights: "a1" gives 0, "e4" gives 4 + 8 * 3 = 28 and "h8"
    // gives 63. The 65 answered for other text lies outside that range.
    return (s[0] - 'a') + 8 * (s[1] - '1');
  }
  return 65;
}
