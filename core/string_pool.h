// A block allocator for many small strings that are freed together (a game's
// comments and tags, a spelling file's names). Strings are cut from the end
// of the newest shared block, so the string taken last can grow in place
// (comment concatenation) or be given back. A string longer than a block gets
// a block of its own, with room to grow: a comment built from many pieces
// doubles its block when it fills up rather than being copied whole for
// every piece. Clear frees everything at once but the largest own block and
// a few shared ones, kept for the next strings: a pool cleared for every game
// of an import would otherwise give a long comment's memory back to the
// system and fault it in again for the next game.
#pragma once

#include <cstdint>
#include <vector>

class StringPool {
 public:
  explicit StringPool(std::uint32_t blockSize = 8000) : blockSize_(blockSize ? blockSize : 1) {}
  ~StringPool();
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
  // A block of its own of at least `size` bytes (its capacity into
  // ownLatestCapacity_), the kept one when it is large enough.
  char* TakeOwn(std::uint32_t size, std::uint32_t capacity);

  std::uint32_t blockSize_;
  std::vector<Block> shared_;  // the newest last
  std::vector<char*> own_;
  char* latest_ = nullptr;
  std::uint32_t latestSize_ = 0;
  char* ownLatest_ = nullptr;  // the newest own block's string, which can grow in place
  std::uint32_t ownLatestCapacity_ = 0;
  std::vector<char*> spareShared_;  // blocks of blockSpareSize_ bytes kept by Clear
  std::uint32_t blockSpareSize_ = 0;
  char* spareOwn_ = nullptr;  // the largest own block kept by Clear
  std::uint32_t spareOwnCapacity_ = 0;
  std::vector<std::uint32_t> ownCapacity_;  // of each own block
};
