#include "core/string_pool.h"

#include <cstring>

namespace {
std::uint32_t sizeOf(const char* text) { return static_cast<std::uint32_t>(std::strlen(text) + 1); }
}  // namespace

char* StringPool::TakeShared(std::uint32_t size) {
  if (shared_.empty() || shared_.back().free < size) {
    shared_.push_back(Block{new char[blockSize_], blockSize_, blockSize_});
  }
  Block& block = shared_.back();
  char* at = block.bytes + (block.size - block.free);
  block.free -= size;
  return at;
}

char* StringPool::Duplicate(const char* text) {
  const std::uint32_t size = sizeOf(text);
  if (size > blockSize_) {
    char* own = new char[size];
    std::memcpy(own, text, size);
    own_.push_back(own);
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
    char* own = new char[size];
    fill(own);
    own_.push_back(own);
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
  for (Block& block : shared_) delete[] block.bytes;
  for (char* own : own_) delete[] own;
  shared_.clear();
  own_.clear();
  latest_ = nullptr;
  latestSize_ = 0;
}
