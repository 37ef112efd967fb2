// Text encodings: everything in memory and in databases is UTF-8; imported PGN
// may be in another encoding and exported PGN may be asked for in another one.
//
// EncodingConverter is one named encoding with the interpreter's encoding
// handles behind it, fetched once and kept until the converter is destroyed.
// TextCodec bundles a converter on the system encoding, one for export, one for
// import and a CharsetDetector, and converts texts into and out of UTF-8: with
// the program's own tables for cp1252 (which carries chess symbols) and cp850,
// ASCII stand-ins for characters that the export encoding lacks, and repairs
// of invalid UTF-8.
//
// The encoding calls need Tcl's encoding files: every program (and the test
// programs) calls Tcl_FindExecutable before the first converter is made.
// Converters and codecs are used on the interpreter's thread only.
//
// Encoding kinds, from the name by exact, case-sensitive comparison:
//   0 "ascii"  1 "iso8859-1"  2 "cp1252"  3 "cp850"  4 "utf-8"  5 any other
// An encoding that the interpreter cannot load is logged once per converter
// and stood in for by the built-in cp1252 table.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error_codes.h"

class CharsetDetector;
class TextBuffer;

using EncodingKind = std::uint8_t;
constexpr EncodingKind ENCODING_Ascii = 0;
constexpr EncodingKind ENCODING_Latin1 = 1;
constexpr EncodingKind ENCODING_Cp1252 = 2;
constexpr EncodingKind ENCODING_Cp850 = 3;
constexpr EncodingKind ENCODING_Utf8 = 4;
constexpr EncodingKind ENCODING_Other = 5;

// The kind of an encoding name (table above).
EncodingKind encodingKindOf(std::string_view name);

// U+FFFD in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Receives a warning of the encoding layer: message and detail, as the PGN
// parser's error log takes them. Without one the line goes to standard error.
using EncodingLogFunction = void (*)(void* user, const char* message, const char* detail);

// Logged (with the encoding name as detail) when the interpreter cannot load
// an encoding.
inline constexpr const char* kEncodingMissingMessage =
    "Warning: encoding not available, using the built-in cp1252 table: ";

struct EncodingConverter {
  std::string name = "ascii";
  EncodingKind kind = ENCODING_Ascii;
  Tcl_Encoding handle = nullptr;  // that of name, after GetEncoding
  Tcl_Encoding cached[5] = {};    // kinds 0-4, each fetched once
  bool cachedFetched[5] = {};
  std::map<std::string, Tcl_Encoding, std::less<>> named;  // kind 5; null: not loadable
  EncodingLogFunction logFunction = nullptr;
  void* logUser = nullptr;

  EncodingConverter() = default;
  EncodingConverter(const EncodingConverter&) = delete;
  EncodingConverter& operator=(const EncodingConverter&) = delete;
  ~EncodingConverter() { Destroy(); }

  // On the system encoding (Tcl_GetEncodingNameFromEnvironment), handle fetched.
  void Init();
  // On a given name, handle fetched.
  void InitNamed(std::string_view encodingName);
  // The system encoding's name, kind and handle (what Init does).
  void SelectSystemEncoding();
  // Sets name and kind without fetching; answers the kind.
  EncodingKind SetName(std::string_view encodingName);
  // Makes handle that of the name, fetching it the first time. Answers false
  // (after one log line for that name) when the interpreter cannot load it;
  // conversions then use the built-in cp1252 table.
  bool GetEncoding();
  // True when the current name could not be loaded.
  bool UsesFallback() const { return handle == nullptr && kind != ENCODING_Utf8; }
  // Frees every handle fetched; the converter is back to "ascii".
  void Destroy();
};

struct TextCodec {
  EncodingConverter systemConverter;  // no conversion uses it
  EncodingConverter exportConverter;
  EncodingConverter importConverter;
  CharsetDetector* detector = nullptr;  // owned

  TextCodec() = default;
  TextCodec(const TextCodec&) = delete;
  TextCodec& operator=(const TextCodec&) = delete;
  ~TextCodec() { Destroy(); }

  // Three converters on the system encoding and a new detector.
  void Init();
  // The same with the export converter on the named encoding ("utf-8" or
  // "iso8859-1" for the PGN export).
  void InitForExport(std::string_view exportEncoding);
  // The detector, then the three converters.
  void Destroy();
  // Routes the "encoding not available" warning (default: standard error).
  void SetLog(EncodingLogFunction function, void* user);

  // The import converter takes the detector's choice and fetches its handle.
  void UseDetectedEncoding();

  // Converts text from the import encoding into out (replaced). Bad bytes
  // become the replacement text, once per run. A text that holds bytes of 0x80
  // or above and is valid UTF-8 is taken as UTF-8 whatever the import encoding
  // (mixed files are common). Answers 1 when the conversion was clean.
  int ConvertToUtf8(std::string_view text, std::string& out, std::string_view replacement);

  // Converts a stored text in place to the export encoding; a text that is
  // not valid UTF-8 is held to be in a legacy encoding and decided by the
  // detector and the scores. Answers 1 when nothing had to be guessed or
  // replaced.
  int ConvertFromUtf8(std::string& text);

  // ConvertFromUtf8 over a text buffer's contents, written back with
  // TextBuffer::ReplaceContent; a converted text longer than the buffer's
  // capacity grows the buffer. Answers OK or the buffer's error.
  ErrorCode ConvertTextBuffer(TextBuffer* buffer);

  // Valid UTF-8 to the export encoding, in place: a character the encoding
  // lacks becomes its asciiFallback text or "?", an invalid sequence "?" (its
  // continuation bytes skipped), an incomplete one at the end "?" (and the end).
  // Answers 1 when nothing was replaced.
  int Utf8ToExport(std::string& text);
};

// --- Text utilities --------------------------------------------------------

// No byte of 0x80 or above.
bool isAsciiText(std::string_view text);
// Strict UTF-8 (RFC 3629): no overlong form, surrogate or code point above
// U+10FFFF.
bool isValidUtf8(std::string_view text);
// The code point of a sequence of the given length (1-4), taken as written
// (no validity test).
std::uint32_t utf8DecodeSequence(const unsigned char* sequence, int length);
// Appends the UTF-8 form of a code point (at most U+10FFFF).
void appendUtf8CodePoint(std::string& out, std::uint32_t codePoint);
// The ASCII stand-in for a code point, or null when it has none.
const char* asciiFallback(std::uint32_t codePoint);
// Copies ASCII bytes and whole sequences; for a lead byte C2 or C3 whose next
// byte is a stray non-continuation byte followed by a continuation byte, the
// stray byte is dropped. Answers whether the copy is valid UTF-8.
bool copyRepairedUtf8(std::string_view text, std::string& out);
// Repairs in place: keeps ASCII and valid sequences and writes the replacement
// for every malformed one (overlong forms, surrogates, U+FFFE and U+FFFF, code
// points above U+10FFFF, lead bytes of five or more bytes, lead bytes without
// their continuation bytes, stray continuation bytes). Answers the number of
// replacements.
unsigned replaceInvalidUtf8(std::string& text, std::string_view replacement = kUtf8Replacement);
// replaceInvalidUtf8, then every sequence a strict check still rejects becomes
// the replacement. The result is valid UTF-8. Answers the number of replacements.
unsigned sanitizeUtf8(std::string& text, std::string_view replacement = kUtf8Replacement);
// The program's own import tables; out is replaced.
void cp1252ToUtf8(std::string_view text, std::string& out);
void cp850ToUtf8(std::string_view text, std::string& out);
