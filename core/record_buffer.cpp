/*
 * Appends bytes at length_ and reads them back at readPosition_, two cursors over one block, so a
 * record can be written, rewound and decoded without copying. Allocate or ResetForWrite opens the
 * buffer for writing, and Rewind moves only the read cursor back. WrapBytes points the same read
 * path at a caller's bytes, which must outlive the reads; the owned block and its capacity stay in
 * place for the next ResetForWrite.
 */
#include "core/record_buffer.h"

#include <cstring>

RecordBuffer::~RecordBuffer() { delete[] ownedBlock_; }

void RecordBuffer::Init() {
  delete[] ownedBlock_;
  ownedBlock_ = nullptr;
  externalBlock_ = nullptr;
  start_ = nullptr;
  readPosition_ = length_ = capacity_ = 0;
  error_ = OK;
}

void RecordBuffer::Allocate(std::uint32_t n) {
  delete[] ownedBlock_;
  // A request for 0 bytes still gets a one-byte block, so ownedBlock_ is a real pointer, while
  // capacity_ stays 0 and PutByte refuses.
  ownedBlock_ = new std::uint8_t[n ? n : 1];
  capacity_ = n;
  externalBlock_ = nullptr;
  start_ = ownedBlock_;
  readPosition_ = length_ = 0;
}

void RecordBuffer::ResetForWrite() {
  start_ = ownedBlock_;
  externalBlock_ = nullptr;
  readPosition_ = length_ = 0;
  error_ = OK;
}

void RecordBuffer::Rewind() {
  readPosition_ = 0;
  error_ = OK;
}

void RecordBuffer::WrapBytes(const std::uint8_t* bytes, std::uint32_t n) {
  externalBlock_ = bytes;
  start_ = bytes;
  length_ = n;
  readPosition_ = 0;
  error_ = OK;
}

std::uint8_t RecordBuffer::GetByte() {
  if (readPosition_ >= length_) {
    SetError(ERROR_BufferRead);
    return 0;
  }
  return start_[readPosition_++];
}

void RecordBuffer::PutByte(std::uint8_t byte) {
  if (externalBlock_ != nullptr || length_ >= capacity_) {
    SetError(ERROR_BufferFull);
    return;
  }
  ownedBlock_[length_++] = byte;
}

void RecordBuffer::GetBytes(void* out, std::uint32_t n) {
  // Any earlier error stops this read too, and out keeps its old contents; GetByte and Skip do not
  // look at error_ first.
  if (error_ != OK) return;
  if (n > BytesLeft()) {
    SetError(ERROR_BufferRead);
    return;
  }
  if (n) std::memcpy(out, start_ + readPosition_, n);
  readPosition_ += n;
}

ErrorCode RecordBuffer::PutBytes(const void* bytes, std::uint32_t n) {
  // The sum is taken in 64 bits because 32 bits could wrap: length_ 16 plus n 0xFFFFFFF8 would
  // come to 8 and pass.
  if (externalBlock_ != nullptr || static_cast<std::uint64_t>(length_) + n > capacity_) {
    SetError(ERROR_BufferFull);
    return ERROR_BufferFull;
  }
  if (n) std::memcpy(ownedBlock_ + length_, bytes, n);
  length_ += n;
  return OK;
}

ErrorCode RecordBuffer::Skip(std::uint32_t n) {
  if (n > BytesLeft()) {
    SetError(ERROR_BufferRead);
    return ERROR_BufferRead;
  }
  readPosition_ += n;
  return OK;
}

std::uint32_t RecordBuffer::GetCString(const char** out) {
  const std::uint32_t left = BytesLeft();
  const std::uint8_t* here = start_ ? start_ + readPosition_ : nullptr;
  const void* nul = left ? std::memchr(here, 0, left) : nullptr;
  if (nul == nullptr) {
    // No NUL before the end: never hand out a string that runs past it.
    *out = "";
    readPosition_ = length_;
    SetError(ERROR_BufferRead);
    return 0;
  }
  // With "Ab" at the cursor, nul - here is 2 and size is 3, so the next read starts just after the
  // NUL.
  const auto size = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - here) + 1;
  *out = reinterpret_cast<const char*>(here);
  readPosition_ += size;
  return size;
}

ErrorCode RecordBuffer::PutCString(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  if (externalBlock_ != nullptr) {
    SetError(ERROR_BufferFull);
    return ERROR_BufferFull;
  }
  const std::uint32_t room = capacity_ - length_;
  if (size > room) {
    // The cut text gets no NUL: with room for 3, "abcd" leaves "abc" and a full buffer.
    std::memcpy(ownedBlock_ + length_, text, room);
    length_ = capacity_;
    SetError(ERROR_BufferFull);
    return ERROR_BufferFull;
  }
  std::memcpy(ownedBlock_ + length_, text, size);
  length_ += static_cast<std::uint32_t>(size);
  return OK;
}

void RecordBuffer::CopyOut(void* destination) const {
  if (length_) std::memcpy(destination, start_, length_);
}
