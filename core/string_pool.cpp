/*
 * Copies and joins strings that live until Clear, which ends every pointer handed out. Duplicate
 * and Concat choose by size: up to blockSize_ bytes, NUL included, a string is cut from the newest
 * shared block; a longer one gets its own block. latest_ and ownLatest_ track the two kinds apart,
 * so making one kind does not stop the other's newest string from growing. TakeShared and TakeOwn
 * use the spares left by Clear before they call new.
 */
#include "core/string_pool.h"

#include <cstring>

namespace {
std::uint32_t sizeOf(const char* text) { return static_cast<std::uint32_t>(std::strlen(text) + 1); }
constexpr std::size_t kSpareSharedBlocks = 8;
}  // namespace

StringPool::~StringPool() {
  Clear();
  for (char* block : spareShared_) delete[] block;
  delete[] spareOwn_;
}

char* StringPool::TakeOwn(std::uint32_t size, std::uint32_t capacity) {
  if (capacity < size) capacity = size;
  char* own;
  if (spareOwn_ != nullptr && spareOwnCapacity_ >= size) {
    own = spareOwn_;
    // The real size is recorded, not the one asked for: a kept block of 30000 bytes taken for a
    // 9000-byte string leaves room to grow.
    capacity = spareOwnCapacity_;
    spareOwn_ = nullptr;
    spareOwnCapacity_ = 0;
  } else {
    own = new char[capacity];
  }
  own_.push_back(own);
  ownCapacity_.push_back(capacity);
  ownLatest_ = own;
  ownLatestCapacity_ = capacity;
  return own;
}

char* StringPool::TakeShared(std::uint32_t size) {
  if (shared_.empty() || shared_.back().free < size) {
    char* bytes;
    // SetBlockSize may have changed the size since the spares were kept, and a smaller block might
    // not hold the string.
    if (!spareShared_.empty() && blockSpareSize_ == blockSize_) {
      bytes = spareShared_.back();
      spareShared_.pop_back();
    } else {
      bytes = new char[blockSize_];
    }
    shared_.push_back(Block{bytes, blockSize_, blockSize_});
  }
  Block& block = shared_.back();
  char* at = block.bytes + (block.size - block.free);
  block.free -= size;
  return at;
}

char* StringPool::Duplicate(const char* text) {
  const std::uint32_t size = sizeOf(text);
  if (size > blockSize_) {
    char* own = TakeOwn(size, size);
    std::memcpy(own, text, size);
    return own;
  }
  char* copy = TakeShared(size);
  std::memcpy(copy, text, size);
  latest_ = copy;
  latestSize_ = size;
  return copy;
}

char* StringPool::Concat(const char* first, const char* second, char separator) {
  const std::uint32_t lenA = sizeOf(first) - 1;
  const std::uint32_t lenB = sizeOf(second) - 1;
  const std::uint32_t extra = lenB + (separator != '\0' ? 1 : 0);
  const std::uint32_t size = lenA + extra + 1;
  const bool firstIsLatest = latest_ != nullptr && first == latest_;

  // The old NUL is overwritten, so only extra bytes are needed: "e4" (3 bytes) with ' ' and "good"
  // takes 5 more, 8 in all.
  if (firstIsLatest && shared_.back().free >= extra) {
    // Grow in place: latest_ is the last string of the newest block. second
    // may overlap the bytes written here (it may even be first), so it moves.
    char* grown = latest_;
    char* tail = grown + lenA;
    if (separator != '\0') {
      std::memmove(tail + 1, second, lenB);
      *tail = separator;
    } else {
      std::memmove(tail, second, lenB);
    }
    grown[size - 1] = '\0';
    shared_.back().free -= extra;
    latestSize_ = size;
    return grown;
  }

  auto fill = [&](char* out) {
    std::memmove(out + lenA + (separator != '\0' ? 1 : 0), second, lenB);
    std::memmove(out, first, lenA);
    if (separator != '\0') out[lenA] = separator;
    out[size - 1] = '\0';
  };

  if (size > blockSize_) {
    char* own;
    if (first == ownLatest_ && size <= ownLatestCapacity_) {
      // Grows in place; second may be first, whose bytes stay where they are.
      own = ownLatest_;
      char* tail = own + lenA;
      if (separator != '\0') *tail++ = separator;
      std::memmove(tail, second, lenB);
      own[size - 1] = '\0';
      return own;
    }
    // A block with room to double (the old one stays: first may be held).
    own = TakeOwn(size, first == ownLatest_ ? 2 * size : size);
    fill(own);
    // fill has copied first, so its bytes at the end of the shared block can be reused; the caller
    // must go on with the answer, not with first. latest_ becomes null because the start of the
    // string before it is not recorded.
    if (firstIsLatest) {
      shared_.back().free += latestSize_;  // first's bytes go back to the block
      latest_ = nullptr;
      latestSize_ = 0;
    }
    return own;
  }

  char* out = TakeShared(size);
  fill(out);
  latest_ = out;
  latestSize_ = size;
  return out;
}

void StringPool::Clear() {
  if (blockSpareSize_ != blockSize_) {
    for (char* block : spareShared_) delete[] block;
    spareShared_.clear();
    blockSpareSize_ = blockSize_;
  }
  for (Block& block : shared_) {
    if (spareShared_.size() < kSpareSharedBlocks && block.size == blockSize_)
      spareShared_.push_back(block.bytes);
    else
      delete[] block.bytes;
  }
  for (std::size_t i = 0; i < own_.size(); ++i) {
    // The spare competes too: with 20000 bytes kept and own blocks of 9000 and 30000, the 9000 is
    // freed and the 30000 replaces the 20000.
    if (ownCapacity_[i] > spareOwnCapacity_) {
      delete[] spareOwn_;
      spareOwn_ = own_[i];
      spareOwnCapacity_ = ownCapacity_[i];
    } else {
      delete[] own_[i];
    }
  }
  shared_.clear();
  own_.clear();
  ownCapacity_.clear();
  ownLatest_ = nullptr;
  ownLatestCapacity_ = 0;
  latest_ = nullptr;
  latestSize_ = 0;
}
