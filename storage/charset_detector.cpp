#include "storage/charset_detector.h"

#include <uchardet/uchardet.h>

#include <strings.h>
#include <cstring>
#include <limits>

namespace {

// Per-byte scores for bytes 0x80-0xFF, sixteen to a row; -1 marks a byte taken
// as impossible in that encoding. Bytes 0x00-0x7E score 0 everywhere; 0x7F
// scores -1 in Latin-1 and 0 in the others.
constexpr std::int8_t kLatin1High[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x80
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x90
    0,  2,  0,  0,  0,  0,  0,  0,  0,  1,  0,  1,  0,  0,  0,  0,   // 0xA0
    0,  2,  0,  0,  0,  0,  0,  0,  0,  0,  5,  1,  0,  1,  0,  2,   // 0xB0
    1,  1,  1,  2,  5,  2,  2,  1,  2,  3,  1,  1,  1,  1,  1,  1,   // 0xC0
    0,  3,  2,  3,  1,  5,  5,  0,  3,  1,  2,  1,  5,  1,  1,  5,   // 0xD0
    2,  3,  1,  1,  5,  3,  3,  1,  2,  3,  1,  1,  1,  1,  1,  1,   // 0xE0
    0,  2,  1,  3,  1,  1,  5,  0,  3,  1,  3,  1,  5,  1,  0,  0,   // 0xF0
};

constexpr std::int8_t kCp1252High[128] = {
    1, -1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, -1, 0, -1,  // 0x80
    1, 1,  1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 1, -1, 1, 0,   // 0x90
    0, 1,  5, 5, 5, 5, 5, 5, 0, 1, 3, 1, 1, 1,  1, 1,   // 0xA0
    1, 1,  1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1,  0, 2,   // 0xB0
    1, 1,  1, 2, 5, 2, 2, 1, 2, 3, 1, 1, 1, 1,  1, 1,   // 0xC0
    0, 3,  2, 3, 1, 5, 5, 1, 3, 1, 2, 1, 5, 1,  1, 5,   // 0xD0
    2, 3,  1, 1, 5, 3, 3, 1, 2, 3, 1, 1, 1, 1,  1, 1,   // 0xE0
    0, 2,  1, 3, 1, 1, 5, 1, 3, 1, 3, 1, 5, 1,  1, 0,   // 0xF0
};

constexpr std::int8_t kCp850High[128] = {
    1,  5,  3,  1,  5,  1,  1, 1, 1,  1,  2,  1,  1,  1,  5,  1,   // 0x80
    1,  2,  2,  1,  5,  1,  1, 1, 1,  5,  5,  1,  0,  0,  0,  0,   // 0x90
    3,  1,  1,  1,  3,  3,  0, 0, 3,  1,  1,  1,  1,  1,  1,  1,   // 0xA0
    -1, -1, -1, -1, -1, 1,  1, 1, 0,  -1, -1, -1, -1, 0,  0,  -1,  // 0xB0
    -1, -1, -1, -1, -1, -1, 1, 1, -1, -1, -1, -1, -1, -1, -1, 0,   // 0xC0
    0,  0,  1,  1,  1,  0,  0, 0, 0,  -1, -1, -1, -1, -1, -1, -1,  // 0xD0
    0,  0,  0,  0,  0,  0,  0, 0, 0,  0,  0,  0,  0,  0,  0,  0,   // 0xE0
    0,  1,  1,  1,  0,  0,  0, 0, 0,  0,  0,  0,  0,  0,  0,  0,   // 0xF0
};

// Scores stay far below the 32-bit limit even for absurdly long input.
constexpr std::int64_t kScoreCeiling = std::numeric_limits<std::int32_t>::max() / 2;

std::int32_t scoreWith(const std::int8_t* high, bool delImpossible, const char* text,
                       std::size_t length) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x7F) continue;
    if (byte == 0x7F) {
      if (delImpossible) return -1;
      continue;
    }
    const int score = high[byte - 0x80];
    if (score < 0) return -1;
    sum += score;
  }
  return static_cast<std::int32_t>(sum > kScoreCeiling ? kScoreCeiling : sum);
}

void addScore(std::int32_t& total, std::int32_t score) {
  if (total < 0) return;
  if (score < 0) {
    total = -1;
    return;
  }
  const std::int64_t sum = static_cast<std::int64_t>(total) + score;
  total = static_cast<std::int32_t>(sum > kScoreCeiling ? kScoreCeiling : sum);
}

// uchardet's charset names and the interpreter's encodings they stand for.
// These are the answers the detector gives; other charsets that uchardet
// knows count as no report. uchardet names simplified Chinese GB18030, whose
// two-byte part the interpreter reads as gb2312.
struct CharsetName {
  const char* uchardet;
  const char* tcl;
};
constexpr CharsetName kCharsetNames[] = {
    {"ASCII", "ascii"},
    {"UTF-8", "utf-8"},
    {"ISO-8859-1", "iso8859-1"},
    {"WINDOWS-1252", "cp1252"},
    {"WINDOWS-1251", "cp1251"},
    {"WINDOWS-1255", "cp1255"},
    {"IBM866", "cp866"},
    {"CP866", "cp866"},
    {"MAC-CYRILLIC", "macCyrillic"},
    {"X-MAC-CYRILLIC", "macCyrillic"},
    {"KOI8-R", "koi8-r"},
    {"ISO-8859-2", "iso8859-2"},
    {"ISO-8859-5", "iso8859-5"},
    {"ISO-8859-7", "iso8859-7"},
    {"ISO-8859-8", "iso8859-8"},
    {"ISO-8859-8-I", "iso8859-8"},
    {"ISO-2022-KR", "iso2022-kr"},
    {"EUC-JP", "euc-jp"},
    {"EUC-KR", "euc-kr"},
    {"GB2312", "gb2312"},
    {"GB18030", "gb2312"},
    {"SHIFT_JIS", "shiftjis"},
    {"BIG5", "big5"},
};

bool holdsHighByte(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  return false;
}

bool holdsC1Byte(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80 && byte <= 0x9F) return true;
  }
  return false;
}

}  // namespace

const char* tclEncodingOfUchardetName(const char* charset) {
  if (charset == nullptr || *charset == '\0') return nullptr;
  for (const CharsetName& entry : kCharsetNames)
    if (strcasecmp(entry.uchardet, charset) == 0) return entry.tcl;
  return nullptr;
}

std::int32_t scoreLatin1(const char* text, std::size_t length) {
  return scoreWith(kLatin1High, true, text, length);
}
std::int32_t scoreCp1252(const char* text, std::size_t length) {
  return scoreWith(kCp1252High, false, text, length);
}
std::int32_t scoreCp850(const char* text, std::size_t length) {
  return scoreWith(kCp850High, false, text, length);
}

CharsetDetector::CharsetDetector() : detector_(uchardet_new()) {}

CharsetDetector::~CharsetDetector() {
  if (detector_ != nullptr) uchardet_delete(detector_);
}

void CharsetDetector::SetChoice(std::string_view encodingName) {
  choiceName.assign(encodingName);
  choiceKind = encodingKindOf(encodingName);
}

void CharsetDetector::Restart() {
  // uchardet's reset rebuilds its probers; skip it when it saw nothing.
  if (dependencyFed_ && detector_ != nullptr) uchardet_reset(detector_);
  dependencyFed_ = false;
  highByteSeen = 0;
  latin1Score = cp850Score = cp1252Score = 0;
  allHighTextsUtf8 = true;
  c1ByteSeen = false;
  SetChoice("ascii");
}

void CharsetDetector::Feed(const char* text, std::size_t length) {
  if (text == nullptr || length == 0) return;
  if (holdsHighByte(text, length)) {
    highByteSeen = -1;
    // A valid UTF-8 text is converted as UTF-8 whatever the unit is decided
    // to be, so it has no say in which legacy encoding the others are in.
    if (isValidUtf8(std::string_view(text, length))) return;
    allHighTextsUtf8 = false;
    if (holdsC1Byte(text, length)) c1ByteSeen = true;
    if (useDependency && detector_ != nullptr) {
      uchardet_handle_data(detector_, text, length);
      dependencyFed_ = true;
    }
  }
  addScore(latin1Score, scoreLatin1(text, length));
  addScore(cp850Score, scoreCp850(text, length));
  addScore(cp1252Score, scoreCp1252(text, length));
}

void CharsetDetector::Report(std::string_view encodingName) {
  if (latin1Chosen || cp1252Chosen || cp850Chosen) return;
  SetChoice(encodingName);
}

bool CharsetDetector::ReportPlausible(std::string_view encodingName) const {
  if (encodingName.starts_with("iso8859-")) return !c1ByteSeen;
  if (encodingName == "cp1252") return cp1252Score != -1;
  return true;
}

void CharsetDetector::Finish() {
  if (dependencyFed_ && detector_ != nullptr) {
    uchardet_data_end(detector_);
    const char* name = tclEncodingOfUchardetName(uchardet_get_charset(detector_));
    if (name != nullptr && ReportPlausible(name)) Report(name);
  }
  // Valid UTF-8 is UTF-8, even in a source already settled on a legacy
  // encoding: the chance that legacy text forms valid multi-byte sequences
  // throughout is negligible.
  if (highByteSeen != 0 && allHighTextsUtf8) {
    SetChoice("utf-8");
    return;
  }
  if (choiceKind == ENCODING_Ascii && highByteSeen == 0) return;
  if (choiceKind == ENCODING_Ascii || choiceKind == ENCODING_Latin1) {
    if (latin1Score == -1 || latin1Score < cp850Score || latin1Score < cp1252Score) {
      ChooseLegacyEncoding();
    } else {
      SetChoice("iso8859-1");
      latin1Chosen = true;
    }
  }
}

void CharsetDetector::ChooseLegacyEncoding() {
  const std::int32_t c = cp1252Score;
  const std::int32_t d = cp850Score;
  if (d < c) {
    SetChoice("cp1252");
    cp1252Chosen = true;
  } else if (d >= 0) {
    if (c >= 0 && cp1252Chosen) {
      SetChoice("cp1252");
    } else if (latin1Score == -1 || !latin1Chosen) {
      SetChoice("cp850");
      cp850Chosen = true;
    } else {
      SetChoice("iso8859-1");
    }
  }
  // Both impossible: the choice stays.
}
