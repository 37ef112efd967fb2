// A block allocator for many small strings that are freed together (a game's
// comments and tags, a spelling file's names). Strings are cut from the end
// of the newest shared block, so the string taken last can grow in place
// (comment concatenation) or be given back. A string longer than a block gets
// a block of its own. Clear frees everything at once.
#pragma once

#include <cstdint>
#include <vector>

class StringPool {
 public:
  explicit StringPool(std::uint32_t blockSize = 8000) : blockSize_(blockSize ? blockSize : 1) {}
  ~StringPool() { Clear(); }
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  char* Duplicate(const char* text);
  // first, then separator (when not NUL), then second. Answers first itself
  // when first is the latest string and it could grow in place.
  char* Concat(const char* first, const char* second, char separator);
  void Clear();

  std::uint32_t BlockSize() const { return blockSize_; }
  void SetBlockSize(std::uint32_t size) { blockSize_ = size ? size : 1; }  // for new blocks
  std::uint32_t SharedBlockCount() const { return static_cast<std::uint32_t>(shared_.size()); }
  std::uint32_t OwnBlockCount() const { return static_cast<std::uint32_t>(own_.size()); }
  std::uint32_t NewestBlockFree() const { return shared_.empty() ? 0 : shared_.back().free; }
  const char* Latest() const { return latest_; }

 private:
  struct Block {
    char* bytes;
    std::uint32_t size;
    std::uint32_t free;
  };
  char* TakeShared(std::uint32_t size);  // from the newest block, or a new one

  std::uint32_t blockSize_;
  std::vector<Block> shared_;  // the newest last
  std::vector<char*> own_;
  char* latest_ = nullptr;
  std::uint32_t latestSize_ = 0;
};
