// Decides in which encoding a unit of imported or stored text (one game's tag
// values and comments, or one text to export) is written.
//
// It combines uchardet, which recognises UTF-8 and many multi-byte and
// single-byte encodings, with three score tables of its own for the legacy
// Western encodings Latin-1 ("iso8859-1"), cp1252 and cp850. Each score is the
// sum of the per-byte scores of the text fed since the last restart, or -1
// once a byte impossible in that encoding was fed. The choice is an encoding
// name of the interpreter (text_codec.h gives the kinds).
//
// The sticky flags remember which legacy encoding the scores chose for the
// source; they outlive restarts, and once one is set uchardet's reports are
// ignored, so one odd game cannot flip a whole file to another encoding.
//
// Valid UTF-8 is UTF-8: a unit whose high-byte texts are all valid UTF-8 is
// decided as "utf-8" whatever the source was settled on before (real
// collections mix UTF-8 games into legacy files), and valid UTF-8 texts in a
// legacy unit neither reach uchardet nor count in the scores, since
// TextCodec::ConvertToUtf8 keeps them as they are.
//
// A report that the unit's bytes rule out is not taken: an ISO 8859 encoding
// for text holding bytes 0x80-0x9F (control codes there, never text), or
// cp1252 for text holding a byte that cp1252 leaves undefined. uchardet names
// such encodings for many short cp850 texts, which would turn into control
// characters or U+FFFD; the score tables decide those instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/text_codec.h"

struct uchardet;

class CharsetDetector {
 public:
  // The choice: an encoding name and its kind.
  std::string choiceName = "ascii";
  EncodingKind choiceKind = ENCODING_Ascii;
  // -1 once a fed text held a byte of 0x80 or above, else 0.
  std::int32_t highByteSeen = 0;
  std::int32_t latin1Score = 0;
  std::int32_t cp850Score = 0;
  std::int32_t cp1252Score = 0;
  // Sticky: set by the score decisions, never cleared while the detector lives.
  bool latin1Chosen = false;
  bool cp1252Chosen = false;
  bool cp850Chosen = false;
  // Every fed text that held a high byte was valid UTF-8.
  bool allHighTextsUtf8 = true;
  // A fed legacy text held a byte of 0x80-0x9F.
  bool c1ByteSeen = false;
  // When false, uchardet is not consulted (the scores alone decide).
  bool useDependency = true;

  CharsetDetector();
  CharsetDetector(const CharsetDetector&) = delete;
  CharsetDetector& operator=(const CharsetDetector&) = delete;
  ~CharsetDetector();

  // Clears uchardet, the scores and highByteSeen; choice "ascii". The sticky
  // flags stay.
  void Restart();
  // A text with a byte of 0x80 or above goes to uchardet once; then each score
  // that is not -1 adds the text's score. A valid UTF-8 text only marks the
  // high byte.
  void Feed(const char* text, std::size_t length);
  void Feed(std::string_view text) { Feed(text.data(), text.size()); }
  // Ends uchardet's data (which may report) and decides.
  void Finish();
  // The decision between cp1252, cp850 and Latin-1 by the scores.
  void ChooseLegacyEncoding();
  // uchardet's answer, already mapped to an interpreter encoding name:
  // ignored once a sticky flag is set, else it becomes the choice.
  void Report(std::string_view encodingName);
  // Whether the unit fed since the restart can be in that encoding at all.
  bool ReportPlausible(std::string_view encodingName) const;

 private:
  void SetChoice(std::string_view encodingName);

  uchardet* detector_ = nullptr;
  bool dependencyFed_ = false;
};

// The interpreter's name for one of uchardet's charset names (compared
// without regard to case), or null when the interpreter has no such encoding.
const char* tclEncodingOfUchardetName(const char* charset);

// The score of a text in one encoding: the sum of its bytes' scores, or -1 as
// soon as one byte is impossible there.
std::int32_t scoreLatin1(const char* text, std::size_t length);
std::int32_t scoreCp1252(const char* text, std::size_t length);
std::int32_t scoreCp850(const char* text, std::size_t length);
