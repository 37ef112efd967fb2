#include "storage/text_codec.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "core/text_buffer.h"

#include "storage/charset_detector.h"

namespace {

// --- Import tables ---------------------------------------------------------

// cp1252 bytes 0x80-0xFF: the published Windows code page, with the chess
// symbols of the program's own files in place of some characters. 0 stands
// for the byte itself taken as a code point; 1 marks the two bytes that
// become three characters (kCp1252Triples).
constexpr std::uint32_t kCp1252Import[128] = {
    0x20AC, 0xFFFD, 0x2192, 0x2191, 0x21C6, 0x25B3, 0x25EF, 0x2299,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0x21BB, 0x21D4, 0x21D7, 0x2295, 0x229E, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x25A1, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x0023, 0x0178,
    0x02A0, 0,      0x2654, 0x2655, 0x2658, 0x2657, 0x2656, 0x2659,  // 0xA0
    0,      1,      0x230A, 0x27EA, 0x22A5, 0x25EB, 0x25E8, 0x259E,
    1,      0,      0x2A72, 0x2A71, 0,      0x2213, 0,      0,  // 0xB0
    0,      0x2313, 0x230B, 0x27EB, 0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,  // 0xC0
    0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0x2715,  // 0xD0
    0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,  // 0xE0
    0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0x221E,  // 0xF0
    0,      0,      0,      0,      0,      0,      0x26A8, 0,
};
// "=/~~" and "~~/=" (the infinity sign between): unclear-position signs.
constexpr std::string_view kCp1252TripleA9 = "=/\xE2\x88\x9E";
constexpr std::string_view kCp1252TripleB0 = "\xE2\x88\x9E/=";

// cp850 bytes 0x80-0xFF: the published IBM code page 850, except 0xF0, which
// the program's files use for U+2261.
constexpr std::uint16_t kCp850Import[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x2261, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The published Windows code page 1252 at bytes 0x80-0x9F (0: undefined);
// 0xA0-0xFF are Latin-1. Used to write cp1252 when the interpreter cannot
// load an export encoding.
constexpr std::uint16_t kCp1252Standard80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// --- ASCII stand-ins, sorted by code point -----------------------------------

struct Fallback {
  // The search key; it must rise strictly from entry to entry.
  std::uint32_t codePoint;
  // A string literal, so the pointer asciiFallback hands out stays valid for the whole run.
  const char* text;
};
constexpr Fallback kFallbacks[] = {
    {0x00A2, "K"},   {0x00A3, "Q"},   {0x00A4, "N"},    {0x00A5, "B"},   {0x00A6, "R"},
    {0x00A7, "P"},   {0x00AB, "<<"},  {0x00B1, "+/-"},  {0x00BB, ">>"},  {0x0152, "OE"},
    {0x0153, "oe"},  {0x0160, "S"},   {0x0161, "s"},    {0x0178, "Y"},   {0x017D, "Z"},
    {0x017E, "z"},   {0x0192, "f"},   {0x01C1, "&c"},   {0x02C6, "^"},   {0x02DC, "~"},
    {0x2002, " "},   {0x2003, " "},   {0x2004, " "},    {0x2005, " "},   {0x2006, " "},
    {0x2007, " "},   {0x2008, " "},   {0x2009, " "},    {0x2010, "-"},   {0x2011, "-"},
    {0x2012, "--"},  {0x2013, "-"},   {0x2014, "--"},   {0x2015, "-"},   {0x2017, "_"},
    {0x2018, "'"},   {0x2019, "'"},   {0x201A, "'"},    {0x201B, "'"},   {0x201C, "\""},
    {0x201D, "\""},  {0x201E, "\""},  {0x201F, "\""},   {0x2020, "+"},   {0x2021, "++"},
    {0x2022, "-"},   {0x2026, "..."}, {0x2030, "o/oo"}, {0x2039, "<"},   {0x203A, ">"},
    {0x203C, "!!"},  {0x2047, "??"},  {0x2048, "?!"},   {0x2049, "!?"},  {0x20AC, "Euro"},
    {0x20E4, "/\\"}, {0x2122, "TM"},  {0x2139, "(i)"},  {0x2190, "<-"},  {0x2191, "|^"},
    {0x2192, "->"},  {0x2193, "|v"},  {0x21B9, "=&"},   {0x21BB, "@"},   {0x21C6, "<=>"},
    {0x21D1, "||^"}, {0x21D4, "<->"}, {0x21D7, "/^"},   {0x2206, "/\\"}, {0x2212, "-"},
    {0x2213, "-/+"}, {0x221E, "~~"},  {0x2228, "\\/"},  {0x223C, "~"},   {0x2261, "="},
    {0x2264, "<="},  {0x226A, "<<"},  {0x226B, ">>"},   {0x227B, ">"},   {0x2295, "(+)"},
    {0x2299, "(.)"}, {0x229E, "[+]"}, {0x22A5, "_|_"},  {0x22B6, "^="},  {0x22C1, "\\/"},
    {0x22D8, "<<<"}, {0x22D9, ">>>"}, {0x230A, "|_"},   {0x230B, "_|"},  {0x2313, ">="},
    {0x259E, "^="},  {0x25A0, "[]"},  {0x25A1, "[]"},   {0x25B3, "/\\"}, {0x25CF, "(*)"},
    {0x25DD, "()"},  {0x25E8, "^_"},  {0x25EB, "^^"},   {0x25EF, "()"},  {0x2605, "*"},
    {0x2654, "K"},   {0x2655, "Q"},   {0x2656, "R"},    {0x2657, "B"},   {0x2658, "N"},
    {0x2659, "P"},   {0x265A, "k"},   {0x265B, "q"},    {0x265C, "r"},   {0x265D, "b"},
    {0x265E, "n"},   {0x265F, "p"},   {0x26A8, "o^"},   {0x26AE, "o.o"}, {0x26AF, "o/o"},
    {0x270E, "**"},  {0x2715, "><"},  {0x27E9, ">"},    {0x27EA, "<<"},  {0x27EB, ">>"},
    {0x27FA, "<->"}, {0x2A71, "=/+"}, {0x2A72, "+/="},  {0x2B12, "#"},   {0x2B13, "#"},
    {0x3007, "()"},  {0x300A, "<<"},  {0x300B, ">>"},   {0xFFFD, "?"},
};

constexpr bool fallbacksSorted() {
  for (std::size_t i = 1; i < std::size(kFallbacks); ++i)
    if (kFallbacks[i - 1].codePoint >= kFallbacks[i].codePoint) return false;
  return true;
}
// Checked at compile time: a misplaced entry stops the build instead of making the binary search
// in asciiFallback miss characters.
static_assert(fallbacksSorted(), "the fallback table is searched by halves");

// --- UTF-8 sequences -------------------------------------------------------

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the strictly valid sequence at text[i] (1-4), or 0 when the
// bytes there are not one.
int validSequenceLength(const unsigned char* text, std::size_t length, std::size_t i) {
  // The caller must ensure i < length; this byte is read without a test.
  const unsigned char b = text[i];
  if (b < 0x80) return 1;
  const std::size_t left = length - i;
  // C0 and C1 are left out because they could only spell code points below 0x80, which have a
  // one-byte form. The length is tested first, so a lead byte at the very end reads nothing beyond
  // it.
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && isContinuation(text[i + 1]) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !isContinuation(text[i + 1]) || !isContinuation(text[i + 2])) return 0;
    // E0 9F BF would spell U+07FF, which fits in two bytes; the first valid second byte is A0, for
    // U+0800.
    if (b == 0xE0 && text[i + 1] < 0xA0) return 0;   // overlong
    // ED A0 80 would spell U+D800, the first surrogate.
    if (b == 0xED && text[i + 1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  // F5 and above are left out because even their lowest value lies beyond U+10FFFF.
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !isContinuation(text[i + 1]) || !isContinuation(text[i + 2]) ||
        !isContinuation(text[i + 3]))
      return 0;
    // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
    if (b == 0xF0 && text[i + 1] < 0x90) return 0;   // overlong
    // F4 90 80 80 would spell U+110000, one past the last code point.
    if (b == 0xF4 && text[i + 1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // What is left is a stray continuation byte, C0, C1, or F5 and above.
  return 0;
}

// The number of bytes a lead byte announces: 2-4, or 0 for a byte that
// starts no sequence of at most four bytes.
int announcedLength(unsigned char b) {
  // Deliberately looser than validSequenceLength: C0, C1 and F5-F7 count as lead bytes too, so the
  // repair can drop a malformed sequence as a whole. C0 80 thus gives one replacement, not two.
  if (b >= 0xC0 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF7) return 4;
  return 0;
}

// The continuation bytes that follow text[i], at most max of them.
std::size_t continuationRun(const unsigned char* text, std::size_t length, std::size_t i,
                            std::size_t max) {
  // The byte at i is not counted. For E2 82 41 with i at E2 the answer is 1, as 41 ends the run.
  std::size_t n = 0;
  while (n < max && i + 1 + n < length && isContinuation(text[i + 1 + n])) ++n;
  return n;
}

// Unsigned bytes are needed because plain char may be signed, and tests such as b >= 0x80 would
// then fail. The pointer lives only as long as the storage behind the view.
const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Only for bytes from 0x80 up; a smaller one would come out as an overlong form. E9 becomes C3 A9.
void appendLatin1Byte(std::string& out, unsigned char byte) {
  out += static_cast<char>(0xC0 | (byte >> 6));
  out += static_cast<char>(0x80 | (byte & 0x3F));
}

// --- Logging ---------------------------------------------------------------

void logMissingEncoding(const EncodingConverter& converter, const std::string& name) {
  // The name is passed as a pointer into the converter's string, so a log function that keeps it
  // must copy it.
  if (converter.logFunction != nullptr) {
    converter.logFunction(converter.logUser, kEncodingMissingMessage, name.c_str());
  } else {
    std::fprintf(stderr, "%s%s\n", kEncodingMissingMessage, name.c_str());
  }
}

// --- Conversions through the interpreter -----------------------------------

constexpr std::size_t kChunk = 1u << 20;  // keeps lengths far from INT_MAX
// START and END together treat the input as a whole text; the loops below clear START when they
// carry on from an earlier piece. STOPONERROR makes Tcl stop at what it cannot convert, so that
// the replacement is chosen here and not by Tcl.
constexpr int kConvertFlags = TCL_ENCODING_START | TCL_ENCODING_END | TCL_ENCODING_STOPONERROR;

// Appends one piece of the interpreter's UTF-8 output. Its output can hold
// C0 80 for a NUL byte; whatever is not strictly valid is repaired so that no
// overlong form can turn into a NUL, a quote or a brace later on. When even
// the repair is not valid the raw input is taken and sanitized instead.
void appendConverted(std::string& out, const char* converted, int convertedLength,
                     const char* source, int sourceLength, std::string_view replacement,
                     bool& clean) {
  std::string_view piece(converted, static_cast<std::size_t>(convertedLength));
  // The usual case: valid output is added without a second copy.
  if (isValidUtf8(piece)) {
    out.append(piece);
    return;
  }
  // The flag is only ever lowered here, so one bad piece marks the whole text.
  clean = false;
  std::string repaired(piece);
  replaceInvalidUtf8(repaired, replacement);
  // This can only happen when the replacement text is itself malformed; sanitizeUtf8 has a second
  // pass for that case.
  if (!isValidUtf8(repaired)) {
    repaired.assign(source, static_cast<std::size_t>(sourceLength));
    sanitizeUtf8(repaired, replacement);
  }
  out += repaired;
}

// Legacy text through Tcl_ExternalToUtf. Answers 1 when clean.
int externalToUtf8(Tcl_Encoding encoding, std::string_view text, std::string& out,
                   std::string_view replacement) {
  // Each turn converts at most kChunk bytes from pos, adds what Tcl wrote and moves on by what Tcl
  // read. Whatever the result, a turn either advances pos, enlarges the output area or leaves the
  // loop, so it cannot spin. The output is added to out, which is not cleared here.
  bool clean = true;
  bool inBadRun = false;
  int flags = kConvertFlags;
  // Carries the encoding's state from one piece to the next, for encodings that switch character
  // sets with escape sequences.
  Tcl_EncodingState state = nullptr;
  std::vector<char> area;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t piece = std::min(text.size() - pos, kChunk);
    const bool last = pos + piece == text.size();
    // END is held back until the last piece, so that the encoding does not close its state in the
    // middle of the text.
    const int pieceFlags = last ? flags : (flags & ~TCL_ENCODING_END);
    // Four output bytes for each input byte plus some spare. For a full chunk that is 4194320
    // bytes, well within the int that Tcl takes.
    if (area.size() < 4 * piece + 16) area.resize(4 * piece + 16);
    int read = 0, wrote = 0, chars = 0;
    const int result = Tcl_ExternalToUtf(nullptr, encoding, text.data() + pos,
                                         static_cast<int>(piece), pieceFlags, &state, area.data(),
                                         static_cast<int>(area.size()), &read, &wrote, &chars);
    // Both counts are used as lengths and offsets below, so they are kept within the piece and the
    // area.
    read = std::clamp(read, 0, static_cast<int>(piece));
    wrote = std::clamp(wrote, 0, static_cast<int>(area.size()));
    // This comes before the result is looked at: when Tcl stops at a bad byte, the good text
    // before it has already been converted and must not be lost.
    appendConverted(out, area.data(), wrote, text.data() + pos, read, replacement, clean);
    // Progress ends a run of bad bytes. Two bad bytes, an A and another bad byte give replacement,
    // A, replacement.
    if (read > 0) inBadRun = false;
    pos += static_cast<std::size_t>(read);
    // A success that reads nothing with text still left is not accepted here; it falls to the last
    // branch, which steps over a byte.
    if (result == TCL_OK && (last || read > 0)) {
      if (last) break;
      flags &= ~TCL_ENCODING_START;
    } else if (result == TCL_CONVERT_NOSPACE) {
      // If something was read, the rest gets the whole area next time. If nothing was, the area
      // itself is too small and has to grow.
      if (read == 0) area.resize(area.size() * 2);
      flags &= ~TCL_ENCODING_START;
    } else if (result == TCL_CONVERT_MULTIBYTE && (last || read > 0)) {
      if (!last) {  // a character cut by the piece boundary: the next piece has it
        flags &= ~TCL_ENCODING_START;
        continue;
      }
      // The text ends inside a character: the remaining bytes become one replacement together.
      out.append(replacement);
      return 0;
    } else {
      // A byte the encoding cannot convert, or a syntax error: one
      // replacement per run of bad bytes, then on after the byte.
      clean = false;
      if (!inBadRun) out.append(replacement);
      inBadRun = true;
      ++pos;
      // Conversion starts afresh after the bad byte, so START is set again.
      flags = kConvertFlags;
    }
  }
  return clean ? 1 : 0;
}

// Valid UTF-8 of BMP characters to an external encoding through
// Tcl_UtfToExternal; characters it lacks become their ASCII stand-ins.
bool utf8SpanToExternal(Tcl_Encoding encoding, std::string_view span, std::string& out) {
  // Same loop as in externalToUtf8, but each piece ends on a whole character, so END can stay set
  // throughout.
  bool clean = true;
  int flags = kConvertFlags;
  Tcl_EncodingState state = nullptr;
  std::vector<char> area;
  std::size_t pos = 0;
  const unsigned char* bytes = bytesOf(span);
  while (pos < span.size()) {
    // The shortening below takes at most three steps and only applies to a full chunk, so the
    // piece never shrinks to nothing.
    std::size_t piece = std::min(span.size() - pos, kChunk);
    // Never cut a character: the span is valid UTF-8.
    while (pos + piece < span.size() && isContinuation(bytes[pos + piece])) --piece;
    if (area.size() < 4 * piece + 16) area.resize(4 * piece + 16);
    int read = 0, wrote = 0, chars = 0;
    const int result = Tcl_UtfToExternal(nullptr, encoding, span.data() + pos,
                                         static_cast<int>(piece), flags, &state, area.data(),
                                         static_cast<int>(area.size()), &read, &wrote, &chars);
    read = std::clamp(read, 0, static_cast<int>(piece));
    wrote = std::clamp(wrote, 0, static_cast<int>(area.size()));
    out.append(area.data(), static_cast<std::size_t>(wrote));
    pos += static_cast<std::size_t>(read);
    if (result == TCL_OK && (pos >= span.size() || read > 0)) {
      if (pos >= span.size()) break;
      flags &= ~TCL_ENCODING_START;
    } else if (result == TCL_CONVERT_NOSPACE) {
      if (read == 0) area.resize(area.size() * 2);
      flags &= ~TCL_ENCODING_START;
    } else {
      // The character at pos is not in the encoding (or, never expected for
      // valid input, not understood): its stand-in, then on after it.
      clean = false;
      // An error reported after the last byte leaves no character to replace, and reading at pos
      // would run past the span.
      if (pos >= span.size()) break;
      int length = validSequenceLength(bytes, span.size(), pos);
      if (length == 0) length = 1;
      const char* standIn = asciiFallback(utf8DecodeSequence(bytes + pos, length));
      out += standIn != nullptr ? standIn : "?";
      pos += static_cast<std::size_t>(length);
      flags = kConvertFlags;
    }
  }
  return clean;
}

// Valid UTF-8 to the standard cp1252, for an export encoding that the
// interpreter cannot load.
bool utf8SpanToCp1252(std::string_view span, std::string& out) {
  bool clean = true;
  const unsigned char* bytes = bytesOf(span);
  for (std::size_t pos = 0; pos < span.size();) {
    int length = validSequenceLength(bytes, span.size(), pos);
    // A length of at least 1 keeps the loop moving.
    if (length == 0) length = 1;
    const std::uint32_t cp = utf8DecodeSequence(bytes + pos, length);
    pos += static_cast<std::size_t>(length);
    // In these two ranges the cp1252 byte equals the code point.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    int byte = -1;
    // The position in the table gives the byte: U+2013 stands at index 22, so it becomes 0x96. The
    // zeros of undefined bytes cannot match, because cp is at least 0x80 here.
    for (int i = 0; i < 32; ++i)
      if (kCp1252Standard80[i] == cp) byte = 0x80 + i;
    if (byte >= 0) {
      out += static_cast<char>(byte);
      continue;
    }
    clean = false;
    // U+2192, for example, has no cp1252 byte and becomes "->".
    const char* standIn = asciiFallback(cp);
    out += standIn != nullptr ? standIn : "?";
  }
  return clean;
}

// Both bounds are inclusive, and an empty text gives false.
bool holdsByteBetween(std::string_view text, unsigned char low, unsigned char high) {
  for (unsigned char b : text)
    if (b >= low && b <= high) return true;
  return false;
}

}  // namespace

// --- Names and kinds ---------------------------------------------------------

EncodingKind encodingKindOf(std::string_view name) {
  // The comparison is exact and case-sensitive. Another spelling, such as "UTF-8", counts as
  // ENCODING_Other and so takes the path through the interpreter.
  if (name == "ascii") return ENCODING_Ascii;
  if (name == "iso8859-1") return ENCODING_Latin1;
  if (name == "cp1252") return ENCODING_Cp1252;
  if (name == "cp850") return ENCODING_Cp850;
  if (name == "utf-8") return ENCODING_Utf8;
  return ENCODING_Other;
}

// --- EncodingConverter -------------------------------------------------------

void EncodingConverter::Init() { SelectSystemEncoding(); }

void EncodingConverter::SelectSystemEncoding() {
  Tcl_DString buffer;
  Tcl_DStringInit(&buffer);
  const char* system = Tcl_GetEncodingNameFromEnvironment(&buffer);
  // SetName copies the name, which may lie in the buffer, so this has to come before the buffer is
  // freed. UTF-8 is the choice when the environment gives no name.
  SetName(system != nullptr ? system : "utf-8");
  Tcl_DStringFree(&buffer);
  GetEncoding();
}

// Fetching at once means a missing encoding is logged here and not at the first conversion.
void EncodingConverter::InitNamed(std::string_view encodingName) {
  SetName(encodingName);
  GetEncoding();
}

// The handle still belongs to the previous name until GetEncoding is called.
EncodingKind EncodingConverter::SetName(std::string_view encodingName) {
  name.assign(encodingName);
  kind = encodingKindOf(name);
  return kind;
}

// The known kinds are cached in an array indexed by kind, all others in a map by name. The handle
// is borrowed from these caches, so switching back and forth between encodings costs no new fetch
// and frees nothing.
bool EncodingConverter::GetEncoding() {
  if (kind < ENCODING_Other) {
    if (!cachedFetched[kind]) {
      // Set even if the fetch fails, so that a missing encoding is looked up and logged once, not
      // at each conversion.
      cachedFetched[kind] = true;
      cached[kind] = Tcl_GetEncoding(nullptr, name.c_str());
      if (cached[kind] == nullptr) logMissingEncoding(*this, name);
    }
    handle = cached[kind];
  } else {
    auto it = named.find(name);
    if (it == named.end()) {
      Tcl_Encoding fetched = Tcl_GetEncoding(nullptr, name.c_str());
      if (fetched == nullptr) logMissingEncoding(*this, name);
      // A null result is stored too, for the same reason.
      it = named.emplace(name, fetched).first;
    }
    handle = it->second;
  }
  return handle != nullptr;
}

// Frees what the caches own and leaves the converter ready for another SetName and GetEncoding.
void EncodingConverter::Destroy() {
  // The five slots are the kinds below ENCODING_Other; a new kind with a slot of its own needs
  // this bound changed too.
  for (int i = 0; i < 5; ++i) {
    if (cached[i] != nullptr) Tcl_FreeEncoding(cached[i]);
    cached[i] = nullptr;
    cachedFetched[i] = false;
  }
  for (auto& [key, encoding] : named)
    if (encoding != nullptr) Tcl_FreeEncoding(encoding);
  named.clear();
  // It pointed to one of the encodings just freed.
  handle = nullptr;
  name = "ascii";
  kind = ENCODING_Ascii;
}

// --- TextCodec ---------------------------------------------------------------

void TextCodec::Init() {
  // All three converters start with the system encoding; the import one is redirected later, when
  // an encoding has been detected.
  systemConverter.Init();
  exportConverter.Init();
  importConverter.Init();
  // Init can be called again: the old detector is dropped first, and deleting null does nothing.
  delete detector;
  detector = new CharsetDetector();
}

void TextCodec::InitForExport(std::string_view exportEncoding) {
  systemConverter.Init();
  // The only difference from Init: the export encoding is given by name instead of taken from the
  // system.
  exportConverter.InitNamed(exportEncoding);
  importConverter.Init();
  delete detector;
  detector = new CharsetDetector();
}

void TextCodec::Destroy() {
  delete detector;
  // Null lets ConvertFromUtf8 make a new detector on demand and keeps a second Destroy harmless to
  // it.
  detector = nullptr;
  importConverter.Destroy();
  exportConverter.Destroy();
  systemConverter.Destroy();
}

// Init already fetches encodings, so the function has to be set before it if names missing at that
// point are to reach it and not stderr.
void TextCodec::SetLog(EncodingLogFunction function, void* user) {
  for (EncodingConverter* c : {&systemConverter, &exportConverter, &importConverter}) {
    c->logFunction = function;
    c->logUser = user;
  }
}

// Relies on the detector having been run on the text; without a detector the import encoding stays
// as it is.
void TextCodec::UseDetectedEncoding() {
  if (detector == nullptr) return;
  importConverter.SetName(detector->choiceName);
  importConverter.GetEncoding();
}

int TextCodec::ConvertToUtf8(std::string_view text, std::string& out,
                             std::string_view replacement) {
  // Since out is emptied first, text must not be a view into it.
  out.clear();
  // Valid UTF-8 with non-ASCII characters is kept whatever the import encoding says, as legacy
  // text rarely forms it by chance. Pure ASCII goes on to the converter, because encodings such as
  // ISO-2022-JP write their characters with ASCII bytes.
  if (!isAsciiText(text) && isValidUtf8(text)) {
    out.assign(text);
    return 1;
  }
  switch (importConverter.kind) {
    // The tables have an answer for every byte, so these two cases count as clean even when a byte
    // maps to U+FFFD.
    case ENCODING_Cp1252: cp1252ToUtf8(text, out); return 1;
    case ENCODING_Cp850: cp850ToUtf8(text, out); return 1;
    case ENCODING_Utf8:
      out.assign(text);
      if (isValidUtf8(out)) return 1;
      sanitizeUtf8(out, replacement);
      return 0;
    default: break;
  }
  // Without a handle the cp1252 table gives readable text for many files, but the answer is 0
  // because it is not the encoding asked for.
  if (importConverter.handle == nullptr) {
    cp1252ToUtf8(text, out);  // logged when the handle was fetched
    return 0;
  }
  int clean = externalToUtf8(importConverter.handle, text, out, replacement);
  // externalToUtf8 adds the replacement as given, so a malformed one is caught here.
  if (!isValidUtf8(out)) {
    sanitizeUtf8(out, replacement);
    clean = 0;
  }
  return clean;
}

// Works on text in place and answers 1 only if every character had its own form in the export
// encoding.
int TextCodec::Utf8ToExport(std::string& text) {
  // Nothing is touched here, not even malformed bytes; callers repair those themselves.
  if (exportConverter.kind == ENCODING_Utf8) return 1;
  std::string out;
  out.reserve(text.size());
  bool clean = true;
  const unsigned char* bytes = bytesOf(text);
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    // The longest run of valid characters of the basic plane goes through
    // the interpreter in one call.
    std::size_t end = pos;
    // Stops at a malformed byte (length 0) or a four-byte character; both are dealt with below,
    // one at a time.
    for (int length; end < n && (length = validSequenceLength(bytes, n, end)) != 0 && length < 4;)
      end += static_cast<std::size_t>(length);
    if (end > pos) {
      const std::string_view span(text.data() + pos, end - pos);
      const bool spanClean = exportConverter.handle != nullptr
                                 ? utf8SpanToExternal(exportConverter.handle, span, out)
                                 : utf8SpanToCp1252(span, out);
      // Without a handle the result counts as unclean even if each character fitted, since cp1252
      // stood in for the named encoding.
      clean = clean && spanClean && exportConverter.handle != nullptr;
      pos = end;
      continue;
    }
    clean = false;
    if (validSequenceLength(bytes, n, pos) == 4) {
      // Beyond the basic plane: no legacy encoding of the interpreter has it.
      const char* standIn = asciiFallback(utf8DecodeSequence(bytes + pos, 4));
      out += standIn != nullptr ? standIn : "?";
      pos += 4;
      continue;
    }
    const int announced = announcedLength(bytes[pos]);
    const std::size_t run = continuationRun(bytes, n, pos, n);
    // The bad byte and all continuation bytes after it give a single question mark.
    out += '?';
    if (announced > 0 && pos + 1 + run == n && run + 1 < static_cast<std::size_t>(announced))
      break;  // incomplete sequence at the end
    pos += 1 + run;
  }
  text.swap(out);
  return clean ? 1 : 0;
}

// Answers 1 for ASCII or valid UTF-8 that exports without loss. Any text that has to be guessed at
// gives 0, even when the guess goes well.
int TextCodec::ConvertFromUtf8(std::string& text) {
  const bool toUtf8 = exportConverter.kind == ENCODING_Utf8;
  // The question mark is ASCII, so it passes through the export step unchanged.
  const std::string_view replacement = toUtf8 ? kUtf8Replacement : std::string_view("?");
  if (isAsciiText(text)) return 1;
  if (isValidUtf8(text)) return toUtf8 ? 1 : Utf8ToExport(text);

  // Valid UTF-8 now: to the export encoding.
  auto finishUtf8 = [&] {
    if (toUtf8)
      sanitizeUtf8(text, replacement);
    else
      Utf8ToExport(text);
  };
  // From a legacy encoding through the import converter.
  auto convertFrom = [&](std::string_view encoding) {
    // The name comes before the handle and the handle before the conversion. The import converter
    // keeps this encoding after the call.
    importConverter.SetName(encoding);
    importConverter.GetEncoding();
    std::string converted;
    ConvertToUtf8(text, converted, replacement);
    if (!isValidUtf8(converted)) sanitizeUtf8(converted, replacement);
    // finishUtf8 works on text, so the decoded form has to be moved there first.
    text.swap(converted);
    finishUtf8();
  };
  auto fromLatin1 = [&] {
    // If the export encoding is Latin-1 as well, the bytes are already what is wanted.
    if (exportConverter.kind != ENCODING_Latin1) convertFrom("iso8859-1");
  };

  if (detector == nullptr) detector = new CharsetDetector();
  // Restart drops what was learnt from the previous text, and the choice is read only after
  // Finish.
  detector->Restart();
  detector->Feed(text);
  detector->Finish();
  const std::string chosen = detector->choiceName;
  const EncodingKind chosenKind = detector->choiceKind;

  // Any other choice is taken as it is; ASCII and Latin-1 are weak answers for text with high
  // bytes and are examined further.
  if (chosenKind != ENCODING_Ascii && chosenKind != ENCODING_Latin1) {
    // The bytes are already in the target encoding. Only UTF-8 needs work, since this point is
    // reached with malformed text.
    if (chosen == exportConverter.name) {
      if (toUtf8) sanitizeUtf8(text, replacement);
    } else {
      convertFrom(chosen);
    }
    return 0;
  }
  // Bytes 0x80-0x9F are control characters in Latin-1 but printable in cp850 and mostly so in
  // cp1252. Without them Latin-1 is believed; with them the scores decide.
  if (chosenKind == ENCODING_Latin1 && !holdsByteBetween(text, 0x7F, 0x9F)) {
    fromLatin1();
    return 0;
  }

  const auto* data = text.data();
  const std::int32_t latin1 = scoreLatin1(data, text.size());
  const std::int32_t cp1252 = scoreCp1252(data, text.size());
  const std::int32_t cp850 = scoreCp850(data, text.size());
  // Latin-1 wins ties, but a score of -1 rules it out.
  if (latin1 != -1 && latin1 >= cp1252 && latin1 >= cp850) {
    fromLatin1();
  } else if (cp850 < cp1252 || cp850 != -1) {
    std::string converted;
    // With Latin-1 ruled out, scores of 40 for cp1252 and 10 for cp850 choose cp1252, while 10 and
    // 10 choose cp850. If both are -1 the branch is not entered at all.
    if (cp850 < cp1252)
      cp1252ToUtf8(text, converted);
    else
      cp850ToUtf8(text, converted);
    text.swap(converted);
    finishUtf8();
  } else if (chosenKind == ENCODING_Latin1) {
    std::string copy;
    // No single-byte encoding fits, so the text may be UTF-8 with stray bytes inside its
    // characters. The repair is used only if it makes the whole text valid.
    if (copyRepairedUtf8(text, copy)) {
      text.swap(copy);
      finishUtf8();
    } else {
      fromLatin1();
    }
  } else if (exportConverter.kind != ENCODING_Ascii) {
    // Reached when the detector saw ASCII and no score helped. With an ASCII export the text is
    // left as it is.
    convertFrom("ascii");
  }
  return 0;
}

ErrorCode TextCodec::ConvertTextBuffer(TextBuffer* buffer) {
  if (buffer == nullptr || isAsciiText(std::string_view(buffer->Text(), buffer->Length())))
    return OK;
  // Works on a copy, so the buffer keeps its old content if the result turns out too long.
  std::string text(buffer->Text(), buffer->Length());
  ConvertFromUtf8(text);
  // The limit keeps the 32-bit sums below in range: length + 1 fits, and so does twice a capacity
  // that is no greater than length.
  if (text.size() >= UINT32_MAX / 2) return ERROR_BufferFull;
  const auto length = static_cast<std::uint32_t>(text.size());
  // A capacity equal to the length is too small; one byte more is asked for.
  if (length >= buffer->Capacity()) {
    // Stand-ins such as "Euro" for the euro sign can make the text longer
    // than the buffer; grow it rather than write the text unconverted.
    buffer->Allocate(std::max(buffer->Capacity() * 2, length + 1));
  }
  return buffer->ReplaceContent(text.data(), length);
}

// --- Text utilities ------------------------------------------------------------

bool isAsciiText(std::string_view text) {
  // An empty text counts as ASCII, and so do NUL and the other control bytes.
  for (unsigned char b : text)
    if (b >= 0x80) return false;
  return true;
}

// Accepts empty text, NUL bytes and the noncharacters U+FFFE and U+FFFF; only the form of the
// sequences is tested.
bool isValidUtf8(std::string_view text) {
  const unsigned char* bytes = bytesOf(text);
  for (std::size_t i = 0; i < text.size();) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    const int length = validSequenceLength(bytes, text.size(), i);
    if (length == 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// Checks nothing: s must hold length bytes that validSequenceLength has accepted. E2 82 AC gives
// 0x2000 + 0x80 + 0x2C = 0x20AC.
std::uint32_t utf8DecodeSequence(const unsigned char* s, int length) {
  switch (length) {
    case 1: return s[0];
    case 2: return (static_cast<std::uint32_t>(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    case 3:
      return (static_cast<std::uint32_t>(s[0] & 0x0F) << 12) |
             (static_cast<std::uint32_t>(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    case 4:
      return (static_cast<std::uint32_t>(s[0] & 0x07) << 18) |
             (static_cast<std::uint32_t>(s[1] & 0x3F) << 12) |
             (static_cast<std::uint32_t>(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    default: return 0xFFFD;
  }
}

// The reverse of utf8DecodeSequence; U+2192 becomes E2 86 92. What has no valid form is written as
// a replacement, so the output stays valid.
void appendUtf8CodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Surrogates have no UTF-8 form of their own.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out.append(kUtf8Replacement);
  }
}

const char* asciiFallback(std::uint32_t codePoint) {
  const auto* end = std::end(kFallbacks);
  const auto* it =
      std::lower_bound(std::begin(kFallbacks), end, codePoint,
                       [](const Fallback& f, std::uint32_t cp) { return f.codePoint < cp; });
  return it != end && it->codePoint == codePoint ? it->text : nullptr;
}

// Mends one kind of damage and leaves the rest to the final check. On false, out holds a partly
// mended text that is not to be used.
bool copyRepairedUtf8(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const unsigned char* bytes = bytesOf(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // A foreign byte has slipped between a lead byte and its continuation byte; it is dropped. C3
    // 20 A9 becomes C3 A9.
    if ((b == 0xC2 || b == 0xC3) && i + 2 < n && !isContinuation(bytes[i + 1]) &&
        isContinuation(bytes[i + 2])) {
      out += static_cast<char>(b);
      out += static_cast<char>(bytes[i + 2]);
      i += 3;
      continue;
    }
    const int announced = announcedLength(b);
    const std::size_t length =
        announced > 0 ? std::min<std::size_t>(static_cast<std::size_t>(announced), n - i)
                      : 1 + continuationRun(bytes, n, i, n);
    out.append(text.substr(i, length));
    i += length;
  }
  return isValidUtf8(out);
}

// Answers the number of replacements made. The result is valid UTF-8 provided the replacement is.
unsigned replaceInvalidUtf8(std::string& text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  unsigned replaced = 0;
  const unsigned char* bytes = bytesOf(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = bytes[i];
    const int valid = validSequenceLength(bytes, n, i);
    // The validity test comes first and guarantees that the two following bytes exist.
    if (valid == 3 && b == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE) {
      // The noncharacters U+FFFE and U+FFFF.
      out.append(replacement);
      ++replaced;
      i += 3;
      continue;
    }
    if (valid > 0) {
      out.append(text, i, static_cast<std::size_t>(valid));
      i += static_cast<std::size_t>(valid);
      continue;
    }
    // Malformed: overlong forms, surrogates, beyond U+10FFFF, a lead byte of
    // five or more bytes, a lead byte without all its continuation bytes, or a
    // stray continuation byte. Each becomes one replacement, with the
    // continuation bytes that belong to it. An overlong form never becomes
    // the ASCII character it spells: C0 80 would cut the text, C0 A2 and
    // C1 BD would end a tag value or a comment early.
    const int announced = announcedLength(b);
    std::size_t skip = 1;
    if (announced > 0)
      skip += continuationRun(bytes, n, i, static_cast<std::size_t>(announced - 1));
    else if (b >= 0xF8)
      skip += continuationRun(bytes, n, i, n);
    out.append(replacement);
    ++replaced;
    i += skip;
  }
  text.swap(out);
  return replaced;
}

// Unlike replaceInvalidUtf8 it does not depend on a valid replacement text. The count covers both
// passes.
unsigned sanitizeUtf8(std::string& text, std::string_view replacement) {
  unsigned replaced = replaceInvalidUtf8(text, replacement);
  if (isValidUtf8(text)) return replaced;
  // Only reached with a replacement text that is itself not valid UTF-8.
  std::string out;
  const unsigned char* bytes = bytesOf(text);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const int valid = validSequenceLength(bytes, n, i);
    if (valid > 0) {
      out.append(text, i, static_cast<std::size_t>(valid));
      i += static_cast<std::size_t>(valid);
      continue;
    }
    out.append(kUtf8Replacement);
    ++replaced;
    i += 1 + continuationRun(bytes, n, i, 3);
  }
  text.swap(out);
  return replaced;
}

// Uses the program's own table, not the standard code page, so going back through utf8SpanToCp1252
// need not give the same bytes: 0x82 is read as U+2192 and would be written as "->".
void cp1252ToUtf8(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + text.size() / 4);
  for (unsigned char b : text) {
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const std::uint32_t cp = kCp1252Import[b - 0x80];
    // E9 has 0 in the table and becomes C3 A9; A9 has 1 and becomes a text of five bytes.
    if (cp == 0)
      appendLatin1Byte(out, b);
    else if (cp == 1)
      out.append(b == 0xA9 ? kCp1252TripleA9 : kCp1252TripleB0);
    else
      appendUtf8CodePoint(out, cp);
  }
}

// Every high byte has a real code point in this table, so no special values are tested: 0x82 gives
// U+00E9, written as C3 A9.
void cp850ToUtf8(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() + text.size() / 4);
  for (unsigned char b : text) {
    if (b < 0x80)
      out += static_cast<char>(b);
    else
      appendUtf8CodePoint(out, kCp850Import[b - 0x80]);
  }
}
