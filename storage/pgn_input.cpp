// The character input of the PGN reader: sources, blocks, lines and the
// byte-order mark. See storage/pgn_input.h.
#include "storage/pgn_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------
// Sources

void PgnInput::ResetInput() {
  source = nullptr;
  textStart = textCursor = nullptr;
  lineNumber = 0;
  endChar = 0;
  charsConsumed = 0;
  pushBackCount = 0;
  streamPos_ = streamEnd_ = 0;
  streamData_ = nullptr;
  nextBlock_ = nullptr;
  reachedEnd_ = false;
  previousChar_ = -2;
  lastLineDelta_ = 0;
  compressedDamageLogged_ = false;
}

void PgnInput::StartText(const char* text) {
  ResetInput();
  textStart = textCursor = text ? text : "";
  endChar = 0;
}

void PgnInput::StartStream(FileStream* stream) {
  ResetInput();
  source = stream;
  endChar = -1;
}

void PgnInput::StartBlocks(BlockSource next) {
  ResetInput();
  endChar = -1;
  nextBlock_ = std::move(next);
}

// ---------------------------------------------------------------------------
// Blocks

bool PgnInput::NextBlock() {
  streamPos_ = streamEnd_ = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  while (nextBlock_ && nextBlock_(&data, &length)) {
    if (length == 0) continue;
    streamData_ = data;
    streamEnd_ = length;
    return true;
  }
  nextBlock_ = nullptr;
  reachedEnd_ = true;
  return false;
}

int PgnInput::RefillStream() {
  if (nextBlock_) {
    if (!NextBlock()) {
      NoteCompressedDamage();
      return -1;
    }
    streamPos_ = 1;
    return streamData_[0];
  }
  streamPos_ = streamEnd_ = 0;
  if (source == nullptr) {
    reachedEnd_ = true;
    return -1;
  }
  // A memory stream reads up to its capacity while its data ends earlier,
  // and it is cheap byte by byte; disk and gzip files are read in blocks.
  if (source->Kind() == StreamKind::Memory) return source->AtEnd() ? -1 : source->ReadByte();
  // One byte more for the NUL that ends the block for the scans of runs.
  if (!streamBuffer_) streamBuffer_.reset(new std::uint8_t[kStreamBlockSize + 1]);
  std::uint32_t got = 0;
  source->ReadBytes(streamBuffer_.get(), kStreamBlockSize, &got);
  if (got == 0) {
    reachedEnd_ = true;
    // The end of what could be read: where a damaged gzip file is named,
    // so that the log places it after the last game read from it.
    NoteCompressedDamage();
    return -1;
  }
  streamBuffer_[got] = 0;
  streamData_ = streamBuffer_.get();
  streamEnd_ = got;
  streamPos_ = 1;
  return streamData_[0];
}

void PgnInput::NoteCompressedDamage() {
  const FileStream::GzipFailure* failure = blockFailure_ != nullptr ? blockFailure_
                                           : source != nullptr      ? source->GzipFailed()
                                                                    : nullptr;
  if (failure == nullptr || compressedDamageLogged_) return;
  compressedDamageLogged_ = true;
  char text[200];
  std::snprintf(text, sizeof text, "Error: the compressed file is %s (%s) at byte %llu of the file",
                failure->cutShort ? "cut short" : "damaged", failure->reason.c_str(),
                static_cast<unsigned long long>(failure->fileOffset));
  LogSourceDamage(text);
}

bool PgnInput::AtEnd() {
  if (pushBackCount > 0) return pushBack[pushBackCount - 1] == endChar;
  if (streamPos_ < streamEnd_) return false;
  if (nextBlock_) return !NextBlock();
  if (source != nullptr) return source->AtEnd();
  if (endChar != 0) {
    reachedEnd_ = true;
    return true;
  }
  return textCursor == nullptr || *textCursor == '\0';
}

// ---------------------------------------------------------------------------
// Lines

bool PgnInput::ReadLine(char* buf, std::uint32_t size) {
  std::uint32_t len = 0;
  for (;;) {
    // The plain characters of the line straight from the input, in runs up
    // to the line end or the end of the text.
    if (pushBackCount == 0 && len + 1 < size) {
      const unsigned char* p = Ahead();
      std::size_t n;
      if (TextInput()) {
        n = std::strcspn(textCursor, "\r\n");
      } else {
        const std::size_t avail = AheadLength();
        n = 0;
        while (n < avail && p[n] != '\r' && p[n] != '\n') ++n;
      }
      n = std::min<std::size_t>(n, size - 1 - len);
      if (n > 0) {
        std::memcpy(buf + len, p, n);
        len += static_cast<std::uint32_t>(n);
        Consume(n);
      }
    }
    const int c = GetChar();
    if (c == endChar || c == '\n') break;
    if (c == '\r') {
      const int d = GetChar();
      if (d != '\n') UngetChar(d);
      break;
    }
    if (len + 1 >= size) {
      UngetChar(c);
      buf[len] = '\0';
      return false;
    }
    buf[len++] = static_cast<char>(c);
  }
  if (size > 0) buf[len] = '\0';
  return true;
}

void PgnInput::SkipRestOfLine() {
  for (;;) {
    const int c = GetChar();
    if (c == endChar || c == '\n') return;
    if (c == '\r') {
      const int d = GetChar();
      if (d != '\n') UngetChar(d);
      return;
    }
  }
}

int PgnInput::SkipByteOrderMark() {
  static constexpr int kBom[3] = {0xEF, 0xBB, 0xBF};
  int read[3];
  int n = 0;
  while (n < 3) {
    const int c = GetChar();
    read[n++] = c;
    if (c != kBom[n - 1]) break;
  }
  if (n == 3 && read[2] == kBom[2]) return 1;
  for (int i = n - 1; i >= 0; --i) UngetChar(read[i]);
  return 0;
}
