// The bounded byte buffer in which game records are encoded and decoded. It
// either owns a block (encoding, or a copied record) or reads an external
// byte range in place (a record inside the game-data file's cached block).
//
// Bounds are never overrun: a write that does not fit sets ERROR_BufferFull and writes
// nothing (PutCString writes what fits); a read past the end sets ERROR_BufferRead and
// yields zero bytes. The first error is kept; callers look at Error() once at
// the end of a record. An external range is read-only: writes into it are
// refused with ERROR_BufferFull.
#pragma once

#include <cstdint>

#include "core/error_codes.h"

class RecordBuffer {
 public:
  RecordBuffer() = default;
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  void Init();                                                 // frees any owned block; all zero
  void Allocate(std::uint32_t n);                              // owns a new block of n bytes
  void ResetForWrite();                                        // empty, at the owned block
  void Rewind();                                               // read back what was written
  void WrapBytes(const std::uint8_t* bytes, std::uint32_t n);  // read in place

  std::uint8_t GetByte();                                  // 0 and 602 past the end
  void PutByte(std::uint8_t byte);                         // 601 when full
  void GetBytes(void* out, std::uint32_t n);               // 602 (nothing copied) when short
  ErrorCode PutBytes(const void* bytes, std::uint32_t n);  // 601 when it does not fit
  ErrorCode Skip(std::uint32_t n);                         // 602 when fewer bytes remain
  // *out points at the NUL-ended string at the cursor (inside the buffer);
  // moves past its NUL and answers its length + 1. The NUL is looked for only
  // in the bytes left: without one, *out is "", the cursor goes to the end,
  // the error becomes ERROR_BufferRead and the answer is 0.
  std::uint32_t GetCString(const char** out);
  ErrorCode PutCString(const char* text);  // text and NUL; 601 drops the rest
  void CopyOut(void* destination) const;   // the length bytes from start

  ErrorCode Error() const { return error_; }
  std::uint32_t Length() const { return length_; }
  std::uint32_t Capacity() const { return capacity_; }
  std::uint32_t ReadPosition() const { return readPosition_; }
  std::uint32_t BytesLeft() const { return length_ - readPosition_; }
  const std::uint8_t* Data() const { return start_; }  // first byte
  bool IsExternal() const { return externalBlock_ != nullptr; }

 private:
  void SetError(ErrorCode code) {
    if (error_ == OK) error_ = code;
  }

  // Reads go at start_ + readPosition_, writes at start_ + length_.
  std::uint32_t readPosition_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
  const std::uint8_t* start_ = nullptr;
  std::uint8_t* ownedBlock_ = nullptr;
  const std::uint8_t* externalBlock_ = nullptr;
  ErrorCode error_ = OK;
};
