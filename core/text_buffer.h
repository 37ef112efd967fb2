// The fixed-capacity buffer in which game texts (PGN, HTML, LaTeX, colour
// mark-up) and exports are written: words wrap at a column, each line break
// is followed by an indent, and each byte can be translated into a text
// (for escaping). The block has capacity + 1 bytes and the text is always
// NUL-ended; nothing is ever written beyond it: an operation whose text does
// not fit answers ERROR_BufferFull.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/error_codes.h"

class TextBuffer {
 public:
  TextBuffer() { Init(); }
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void Init();                            // no block; wrap 80, at line start
  void Allocate(std::uint32_t capacity);  // new empty block; indent, wrap stay
  void Free();
  void Clear();  // empty; translation off
  void SetTranslation(std::uint8_t byte, const char* text);

  ErrorCode NewLine();
  ErrorCode FreshLine();
  ErrorCode PrintLine(const char* text);
  ErrorCode PrintWord(const char* word);
  ErrorCode PrintSpace();
  ErrorCode PrintChar(char c);
  ErrorCode PrintString(const char* text);
  ErrorCode PrintInt(int number, const char* suffix);
  ErrorCode ReplaceContent(const char* bytes, std::uint32_t n);
  ErrorCode DumpToFile(FILE* file) const;  // through the file layer: 0 or 102

  // Settings that callers change directly.
  std::uint32_t indent = 0;      // blanks written after each line break
  std::uint32_t wrapWidth = 80;  // 99999 for no wrapping
  bool newlineAsSpace = true;    // PrintString writes a newline as a blank
  bool noTranslation = false;    // set around text that must stay as it is

  const char* Text() const { return buffer_ ? buffer_ : ""; }
  std::uint32_t Length() const { return length_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t Column() const { return column_; }
  std::uint32_t LineCount() const { return lineCount_; }
  bool AtLineStart() const { return atLineStart_; }

 private:
  std::uint32_t TranslatedLength(const char* text, std::uint32_t n) const;
  void PutTranslated(std::uint8_t byte);  // caller checked the room
  const std::string* TranslationOf(std::uint8_t byte) const;
  void Terminate() {
    if (buffer_) buffer_[length_] = '\0';
  }

  std::uint32_t column_ = 0;  // source characters on this line, indent included
  bool atLineStart_ = true;
  std::uint32_t lineCount_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
  char* buffer_ = nullptr;
  std::string word_;  // scratch for PrintString
  bool translationInUse_ = false;
  std::array<bool, 256> hasTranslation_{};
  std::array<std::string, 256> translation_;
};
