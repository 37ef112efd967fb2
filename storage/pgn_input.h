// PgnInput is the character input of the PGN reader: one source (a
// FileStream, input that comes in blocks, or a NUL-ended text), a stack of
// characters given back, and the count of lines and characters consumed.
//
// A stream is read ahead in blocks of 64 KB (a memory stream byte by byte):
// while it is read, its position is ahead of what was consumed
// (charsConsumed counts that). Every block, and the text, ends in a NUL
// byte, so that the readers built on this input can scan runs of plain
// characters in place (Ahead, Consume) without an end test of their own.
//
// The input logs through the reader built on it: a gzip file that is damaged
// or cut short is named once a source, where the reading meets its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/file_stream.h"

constexpr std::uint32_t kPgnPushBackSize = 16;

class PgnInput {
 public:
  // ---- data ---------------------------------------------------------------------
  FileStream* source = nullptr;      // null when reading a text or blocks
  const char* textStart = nullptr;   // text source only
  const char* textCursor = nullptr;  // next character of the text
  std::uint32_t lineNumber = 0;      // line ends ("\n", "\r\n", lone '\r') consumed so far
  int endChar = 0;                   // -1 stream, 0 text
  std::uint64_t charsConsumed = 0;   // read minus pushed back (import progress; files over 4 GB)
  std::uint32_t pushBackCount = 0;
  int pushBack[kPgnPushBackSize] = {};

  // Input that comes in blocks, read as a stream is (a NUL byte is a
  // character): next(&data, &length) gives the next block, which stays valid
  // until the next call and has a NUL byte after its end, or answers false at
  // the end of the input.
  using BlockSource = std::function<bool(const std::uint8_t** data, std::uint32_t* length)>;

  // Blocks cut from a gzip file that is damaged or cut short end where zlib
  // failed: named in the log as a file source's failure is, at the end of
  // the blocks (nullptr: they end as the file does). Set after the source;
  // a new source keeps it.
  void SetCompressedFailure(const FileStream::GzipFailure* failure) {
    blockFailure_ = failure;
    compressedDamageLogged_ = false;
  }
  // Whether the reading has met the end of a stream or block input (a
  // look at it counts): what was read since may differ from a reading of
  // the same text with more after it.
  bool ReachedEnd() const { return reachedEnd_; }

  // ---- characters (public for the tests) -----------------------------------------
  // Every reader takes its characters here: first the push-back stack, then
  // the text or the stream. Line ends are "\n", "\r\n" and a lone '\r': a
  // '\r' counts a line, and a '\n' one unless it follows a '\r'. A character
  // given back takes the line it counted with it and brings it again when it
  // is read again.
  int GetChar() {
    if (pushBackCount > 0) return PopPushedBack();
    int c;
    if (TextInput()) {
      c = static_cast<unsigned char>(*textCursor);
      if (c != 0) ++textCursor;
    } else if (streamPos_ < streamEnd_) {
      c = streamData_[streamPos_++];
    } else {
      c = RefillStream();
    }
    lastLineDelta_ = 0;
    if (c != endChar) {
      ++charsConsumed;
      if (c == '\r' || (c == '\n' && previousChar_ != '\r')) lastLineDelta_ = 1;
      lineNumber += lastLineDelta_;
    }
    previousChar_ = c;
    return c;
  }
  // Gives a character back (dropped when the stack of 16 is full).
  void UngetChar(int c) {
    if (pushBackCount >= kPgnPushBackSize) return;
    // Only the character read last can be a line end given back.
    const std::uint8_t lines = (c == '\n' || c == '\r') ? lastLineDelta_ : 0;
    pushBackLines_[pushBackCount] = lines;
    pushBack[pushBackCount++] = c;
    lineNumber -= lines;
    lastLineDelta_ = 0;
    if (c != endChar) --charsConsumed;
  }
  // End of input without consuming (streams: the stream's own test).
  bool AtEnd();
  // One line into buf (at most size-1 characters, NUL-ended); "\r\n" and a lone
  // '\r' end a line too. Answers false when the line did not fit: the rest,
  // from the first character that did not fit, is left for the next read.
  bool ReadLine(char* buf, std::uint32_t size);
  // The rest of the line, its line end included.
  void SkipRestOfLine();
  // Streams: 1 after consuming EF BB BF, else 0 with every byte given back.
  int SkipByteOrderMark();

 protected:
  PgnInput() = default;
  ~PgnInput() = default;
  PgnInput(const PgnInput&) = delete;
  PgnInput& operator=(const PgnInput&) = delete;

  // Where the reading logs (the reader's error log): a message with its
  // detail, and the damage of a compressed source, which is told even when
  // the log is full since it says why the games around it are wrong or
  // missing.
  virtual void LogError(const char* message, const char* detail) = 0;
  virtual void LogSourceDamage(const char* text) = 0;

  // A new source, read from its start: lines, characters, push-back and the
  // end seen are reset. (The compressed failure of blocks is set after.)
  void StartText(const char* text);
  void StartStream(FileStream* stream);
  void StartBlocks(BlockSource next);
  // No source: what the Start calls reset, and the source forgotten.
  void ResetInput();

  bool TextInput() const { return endChar == 0; }
  // The character read last (-2 before the first).
  int PreviousChar() const { return previousChar_; }
  // The characters ahead that lie in memory, for scans that take runs of
  // plain characters at once, while nothing is given back: the rest of the
  // text (AheadLength unbounded: its NUL ends it) or of the stream's block
  // (AheadLength bytes, then a NUL; a NUL byte may also be a character
  // inside the block). The stream's next block is read by GetChar.
  const unsigned char* Ahead() const {
    if (TextInput()) return reinterpret_cast<const unsigned char*>(textCursor);
    return streamData_ != nullptr ? streamData_ + streamPos_ : nullptr;
  }
  std::size_t AheadLength() const {
    return TextInput() ? ~std::size_t{0} : std::size_t{streamEnd_ - streamPos_};
  }
  // Consumes n > 0 characters of what Ahead showed, as n GetChar calls would;
  // the caller has counted their lines in lineNumber, and says whether the
  // last of them counted one (so that giving it back takes the line back).
  void Consume(std::size_t n, std::uint8_t lastLineDelta = 0) {
    const unsigned char* last;
    if (TextInput()) {
      textCursor += n;
      last = reinterpret_cast<const unsigned char*>(textCursor) - 1;
    } else {
      streamPos_ += static_cast<std::uint32_t>(n);
      last = streamData_ + streamPos_ - 1;
    }
    charsConsumed += n;
    previousChar_ = *last;
    lastLineDelta_ = lastLineDelta;
  }

 private:
  int PopPushedBack() {
    const int c = pushBack[--pushBackCount];
    lastLineDelta_ = pushBackLines_[pushBackCount];
    lineNumber += lastLineDelta_;
    if (c != endChar) ++charsConsumed;
    previousChar_ = c;
    return c;
  }
  int RefillStream();  // the next block of the stream; its first byte or -1
  bool NextBlock();    // the next block of a block source; false at the end
  // Once a source: a gzip file that is damaged or cut short is named as
  // such in the log, with the byte where zlib found it.
  void NoteCompressedDamage();

  static constexpr std::uint32_t kStreamBlockSize = 65536;
  std::unique_ptr<std::uint8_t[]> streamBuffer_;  // read-ahead of the stream
  const std::uint8_t* streamData_ = nullptr;      // the block read: streamBuffer_ or a source's
  BlockSource nextBlock_;
  std::uint32_t streamPos_ = 0;
  std::uint32_t streamEnd_ = 0;
  std::uint8_t pushBackLines_[kPgnPushBackSize] = {};  // line ends counted by each pushed character
  int previousChar_ = -2;                              // the character read last
  std::uint8_t lastLineDelta_ = 0;                     // whether it counted a line end
  bool reachedEnd_ = false;
  bool compressedDamageLogged_ = false;
  const FileStream::GzipFailure* blockFailure_ = nullptr;
};
