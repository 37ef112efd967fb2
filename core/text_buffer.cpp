/*
 * Appends text at length_ while column_ and atLineStart_ tell the writers where to break lines.
 * PrintString cuts its text into words for PrintWord and turns the gaps into PrintSpace or
 * NewLine; PutTranslated then writes each byte of a word once the translated size is known to fit.
 * Allocate must come before printing, as the print methods answer ERROR_BufferFull without a
 * block. column_ counts source bytes and length_ written bytes, so translation does not shift the
 * wrapping.
 */
#include "core/text_buffer.h"

#include <cstring>

#include "core/utf8_file.h"

TextBuffer::~TextBuffer() { Free(); }

void TextBuffer::Init() {
  delete[] buffer_;
  buffer_ = nullptr;
  column_ = indent = 0;
  wrapWidth = 80;
  atLineStart_ = true;
  lineCount_ = length_ = capacity_ = 0;
  newlineAsSpace = true;
  noTranslation = false;
  translationInUse_ = false;
  word_.clear();
}

void TextBuffer::Allocate(std::uint32_t capacity) {
  delete[] buffer_;
  buffer_ = new char[static_cast<std::size_t>(capacity) + 1];
  buffer_[0] = '\0';
  capacity_ = capacity;
  column_ = length_ = lineCount_ = 0;
  atLineStart_ = true;
}

void TextBuffer::Free() {
  delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

// Keeps the block, indent, wrapWidth and noTranslation, but sets newlineAsSpace back to true, so a
// caller that wants real line breaks must switch it off again.
void TextBuffer::Clear() {
  length_ = column_ = lineCount_ = 0;
  Terminate();
  atLineStart_ = true;
  newlineAsSpace = true;
  translationInUse_ = false;
}

void TextBuffer::SetTranslation(std::uint8_t byte, const char* text) {
  // Init and Clear only lower the flag, so the tables are wiped here at the next use; old entries
  // would otherwise come back.
  if (!translationInUse_) {
    hasTranslation_.fill(false);
    for (std::string& t : translation_) t.clear();
    translationInUse_ = true;
  }
  hasTranslation_[byte] = true;
  translation_[byte] = text;
}

const std::string* TextBuffer::TranslationOf(std::uint8_t byte) const {
  if (!translationInUse_ || noTranslation || !hasTranslation_[byte]) return nullptr;
  return &translation_[byte];
}

std::uint32_t TextBuffer::TranslatedLength(const char* text, std::uint32_t n) const {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string* t = TranslationOf(static_cast<std::uint8_t>(text[i]));
    total += t ? t->size() : 1;
  }
  return total > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(total);
}

void TextBuffer::PutTranslated(std::uint8_t byte) {
  if (const std::string* t = TranslationOf(byte)) {
    std::memcpy(buffer_ + length_, t->data(), t->size());
    length_ += static_cast<std::uint32_t>(t->size());
  } else {
    buffer_[length_++] = static_cast<char>(byte);
  }
}

ErrorCode TextBuffer::NewLine() {
  if (buffer_ == nullptr || length_ >= capacity_) return ERROR_BufferFull;
  buffer_[length_++] = '\n';
  ++lineCount_;
  // Stays true through the indent below, so a line holding only its indent still counts as empty
  // for FreshLine and PrintWord.
  atLineStart_ = true;
  column_ = 0;
  ErrorCode result = OK;
  for (std::uint32_t i = 0; i < indent; ++i) {
    if (length_ >= capacity_) {
      result = ERROR_BufferFull;
      break;
    }
    buffer_[length_++] = ' ';
    ++column_;
  }
  Terminate();
  return result;
}

ErrorCode TextBuffer::FreshLine() {
  if (!atLineStart_) return NewLine();
  // Only the missing indent is added: at column 2 with indent raised to 4, two blanks.
  while (column_ < indent) {
    if (buffer_ == nullptr || length_ >= capacity_) return ERROR_BufferFull;
    buffer_[length_++] = ' ';
    ++column_;
    Terminate();
  }
  return OK;
}

ErrorCode TextBuffer::PrintLine(const char* text) {
  if (buffer_ == nullptr) return ERROR_BufferFull;
  for (const char* p = text; *p; ++p) {
    const std::string* t = TranslationOf(static_cast<std::uint8_t>(*p));
    const std::uint32_t n = t ? static_cast<std::uint32_t>(t->size()) : 1;
    // Checked byte by byte, so on overflow the part that fitted stays; PrintWord writes a whole
    // word or none of it.
    if (static_cast<std::uint64_t>(length_) + n > capacity_) {
      Terminate();
      return ERROR_BufferFull;
    }
    PutTranslated(static_cast<std::uint8_t>(*p));
    ++column_;
    atLineStart_ = false;
  }
  Terminate();
  return NewLine();
}

// With wrapWidth 80 and column_ 75, a 4-byte word stays on the line (79) and a 5-byte word moves
// to the next (80).
ErrorCode TextBuffer::PrintWord(const char* word) {
  const auto n = static_cast<std::uint32_t>(std::strlen(word));
  if (n == 0) return buffer_ != nullptr ? OK : ERROR_BufferFull;
  // A word longer than the width stays on the line it starts: breaking
  // before it would leave an empty line.
  if (static_cast<std::uint64_t>(column_) + n >= wrapWidth && !atLineStart_) NewLine();
  // The result of NewLine can be ignored: if it failed, there is no block or length_ has reached
  // capacity_, and the checks here answer the error.
  if (buffer_ == nullptr) return ERROR_BufferFull;
  const std::uint32_t added = TranslatedLength(word, n);
  if (static_cast<std::uint64_t>(length_) + added >= capacity_) return ERROR_BufferFull;
  for (std::uint32_t i = 0; i < n; ++i) PutTranslated(static_cast<std::uint8_t>(word[i]));
  column_ += n;
  atLineStart_ = false;
  Terminate();
  return OK;
}

ErrorCode TextBuffer::PrintSpace() {
  if (buffer_ == nullptr || static_cast<std::uint64_t>(length_) + 1 >= capacity_)
    return ERROR_BufferFull;
  // With wrapWidth 80 the last blank goes in at column_ 78; at 79 a line break takes its place.
  if (static_cast<std::uint64_t>(column_) + 1 < wrapWidth) {
    buffer_[length_++] = ' ';
    ++column_;
    atLineStart_ = false;
    Terminate();
    return OK;
  }
  return NewLine();
}

ErrorCode TextBuffer::PrintChar(char c) {
  if (static_cast<std::uint64_t>(column_) + 1 >= wrapWidth) NewLine();
  if (buffer_ == nullptr) return ERROR_BufferFull;
  const std::uint32_t added = TranslatedLength(&c, 1);
  if (static_cast<std::uint64_t>(length_) + added > capacity_) return ERROR_BufferFull;
  PutTranslated(static_cast<std::uint8_t>(c));
  ++column_;
  atLineStart_ = false;
  Terminate();
  return OK;
}

ErrorCode TextBuffer::PrintString(const char* text) {
  const char* p = text;
  for (;;) {
    const char* end = p;
    while (*end && *end != ' ' && *end != '\n') ++end;
    // Two blanks in a row give an empty word, which PrintWord accepts without writing, so each
    // blank still reaches PrintSpace.
    word_.assign(p, end);
    if (ErrorCode e = PrintWord(word_.c_str()); e != OK) return e;
    if (*end == '\0') return OK;
    ErrorCode e = (*end == '\n' && !newlineAsSpace) ? NewLine() : PrintSpace();
    if (e != OK) return e;
    p = end + 1;
  }
}

// Number and suffix form one word, so no line break can fall between 12 and ".".
ErrorCode TextBuffer::PrintInt(int number, const char* suffix) {
  const std::string text = std::to_string(number) + suffix;  // "%d%s"
  return PrintWord(text.c_str());
}

// Bytes go in untranslated and may come from this buffer, as memmove allows overlap; lineCount_
// and atLineStart_ keep their values.
ErrorCode TextBuffer::ReplaceContent(const char* bytes, std::uint32_t n) {
  if (buffer_ == nullptr || n >= capacity_) return ERROR_BufferFull;
  std::memmove(buffer_, bytes, n);
  // The write position follows the new length, so later writes stay inside
  // the text (the column is left as it was).
  length_ = n;
  Terminate();
  return OK;
}

ErrorCode TextBuffer::DumpToFile(FILE* file) const {
  // Also covers a missing block, whose length_ is 0.
  if (length_ == 0) return OK;
  return fileWriteBlock(file, buffer_, length_);
}
