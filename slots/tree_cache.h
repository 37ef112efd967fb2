// TreeCache: computed trees of one database, so that a position asked again
// is answered without a scan. Each entry holds the position (board and side
// to move), its tree and the packed tree filter of the games that reach it.
// Every database slot owns two caches: the main one of 1000 entries, which
// keeps the trees with the most games (policy 0), and one of 100 entries
// that replaces in rotation (policy 1). Whenever the set, the order or the
// content of a database's games changes, both are emptied and the tree
// cache file is deleted (discardTrees).
#pragma once

#include <cstdint>
#include <memory>

#include "core/error_codes.h"
#include "core/position.h"
#include "slots/tree_result.h"
#include "storage/filter.h"

constexpr std::uint32_t kTreeCacheSize = 1000;
constexpr std::uint32_t kRecentTreeCacheSize = 100;
constexpr std::uint32_t kTreeCacheKeepHighest = 0;  // replace the entry of the lowest total
constexpr std::uint32_t kTreeCacheRoundRobin = 1;   // replace in rotation
// The largest capacity a tree cache file may state; larger ones are corrupt.
constexpr std::uint32_t kTreeCacheFileMaxCapacity = 100000;
constexpr const char* kTreeCacheFileSuffix = ".ktc";

struct TreeCacheEntry {
  std::uint8_t board[64];  // piece code of each square, a1 first
  std::uint8_t side;       // side to move, 0 White, 1 Black
  TreeResult tree;
  std::unique_ptr<CompressedFilter> filter;  // present for every entry in use
};

class TreeCache {
 public:
  std::uint32_t capacity = 0;
  std::unique_ptr<TreeCacheEntry[]> entries;  // capacity entries; the first `used` in use
  std::uint32_t used = 0;
  std::uint32_t policy = kTreeCacheKeepHighest;
  std::uint32_t cursor = 0;       // last hit or last entry replaced in rotation
  std::uint32_t lowestTotal = 0;  // smallest total among the entries in use
  std::uint32_t lowestIndex = 0;  // an entry that has it

  // No entries: capacity 0, used 0, policy 0, cursor and lowest fields 0.
  void Init();
  // Drops every entry and allocates n fresh ones (cleared tree, no filter);
  // used 0, cursor 0. An allocation failure ends the process.
  void SetSize(std::uint32_t n);
  // Frees the filter of every entry in use; used 0, cursor 0. Capacity,
  // policy and the lowest-total fields stay.
  void Clear();
  // Frees the entries: capacity 0, used 0, cursor 0.
  void Destroy();
  // A smaller n empties the cache (SetSize); otherwise the capacity grows to
  // n and every entry keeps its place.
  void Resize(std::uint32_t n);

  // The entry in use whose side and 64 squares are the position's, or null;
  // IndexOf answers its index, or -1.
  TreeCacheEntry* Lookup(const Position& position);
  std::int32_t IndexOf(const Position& position) const;
  // The same for a key of side to move and 64 squares.
  std::int32_t IndexOf(std::uint8_t side, const std::uint8_t* board) const;
  // Entry i gets a copy of the tree, the packed filter and the position's key.
  void Store(std::uint32_t i, const Position& position, const TreeResult& tree,
             const Filter& filter);
  // Puts a tree into the cache unless the policy refuses it; answers whether
  // the position's tree is in the cache afterwards. A position already held
  // keeps its first tree (the cursor moves to it). A capacity of 0 stores
  // nothing.
  bool Add(const Position& position, const TreeResult& tree, const Filter& filter);

  // The tree cache file, basePath + ".ktc" (format in tree_cache.cpp),
  // written through basePath + ".ktc.tmp" and ended by a digest of its bytes: 0, or the file
  // layer's code of the first failure (ERROR_FileOpen when it cannot be created).
  ErrorCode WriteFile(const char* basePath) const;
  // Fills an empty cache from the file: 0 (also when the cache held trees
  // and nothing was read), ERROR_FileOpen when there is no file,
  // ERROR_Corrupt for another magic, a short file or numbers beyond what the
  // cache and the file can hold, a digest that does not match (a damaged
  // file, or one without it) or values that no tree of the games could hold;
  // after a failure the cache is empty.
  ErrorCode ReadFile(const char* basePath);
};

struct BaseSlot;

// Makes the slot's two tree caches when it has none (1000 entries, policy 0;
// 100 entries, round robin), empties both and clears orderDiffersFromFiles.
void prepareTreeCaches(BaseSlot* slot);
// Empties both tree caches of the slot (when they exist).
void clearTreeCaches(BaseSlot* slot);
// The slot's games changed (added, replaced, moved, renamed or re-rated): no
// tree held for them still holds. Empties both caches and, for an open
// database on disk, deletes its tree cache file (base name + ".ktc"; a
// missing file is no error). A slot that a failure closed meanwhile has no
// base name of its own left, so nothing is deleted for it.
void discardTrees(BaseSlot* slot);
