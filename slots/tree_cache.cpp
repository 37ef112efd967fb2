#include "slots/tree_cache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/big_endian.h"
#include "core/packed_date.h"
#include "core/sha256.h"
#include "core/utf8_file.h"
#include "slots/base_slot.h"

namespace {

void clearEntry(TreeCacheEntry& entry) {
  std::memset(entry.board, 0, sizeof entry.board);
  entry.side = 0;
  std::memset(static_cast<void*>(&entry.tree), 0, sizeof entry.tree);
  entry.filter.reset();
}

}  // namespace

void TreeCache::Init() {
  capacity = 0;
  entries.reset();
  used = 0;
  policy = kTreeCacheKeepHighest;
  cursor = 0;
  lowestTotal = 0;
  lowestIndex = 0;
}

void TreeCache::Destroy() {
  entries.reset();  // the entries' filters go with them
  capacity = 0;
  used = 0;
  cursor = 0;
}

void TreeCache::SetSize(std::uint32_t n) {
  Destroy();
  if (n > 0) {
    entries.reset(new TreeCacheEntry[n]);
    for (std::uint32_t i = 0; i < n; ++i) clearEntry(entries[i]);
  }
  capacity = n;
}

void TreeCache::Clear() {
  for (std::uint32_t i = 0; i < used && i < capacity; ++i) entries[i].filter.reset();
  used = 0;
  cursor = 0;
}

void TreeCache::Resize(std::uint32_t n) {
  if (n < capacity) {
    SetSize(n);
    return;
  }
  if (n == capacity) return;
  std::unique_ptr<TreeCacheEntry[]> grown(new TreeCacheEntry[n]);
  for (std::uint32_t i = 0; i < capacity; ++i) grown[i] = std::move(entries[i]);
  for (std::uint32_t i = capacity; i < n; ++i) clearEntry(grown[i]);
  entries = std::move(grown);
  capacity = n;
}

std::int32_t TreeCache::IndexOf(const Position& position) const {
  return IndexOf(position.sideToMove, position.board);
}

std::int32_t TreeCache::IndexOf(std::uint8_t side, const std::uint8_t* board) const {
  for (std::uint32_t i = 0; i < used; ++i) {
    const TreeCacheEntry& entry = entries[i];
    if (entry.side == side && std::memcmp(entry.board, board, sizeof entry.board) == 0)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

TreeCacheEntry* TreeCache::Lookup(const Position& position) {
  const std::int32_t i = IndexOf(position);
  return i < 0 ? nullptr : &entries[i];
}

void TreeCache::Store(std::uint32_t i, const Position& position, const TreeResult& tree,
                      const Filter& filter) {
  TreeCacheEntry& entry = entries[i];
  entry.tree = tree;
  auto packed = std::make_unique<CompressedFilter>();
  packed->CompressFrom(filter);
  entry.filter = std::move(packed);
  entry.side = position.sideToMove;
  std::memcpy(entry.board, position.board, sizeof entry.board);
}

bool TreeCache::Add(const Position& position, const TreeResult& tree, const Filter& filter) {
  if (capacity == 0) return false;
  if (const std::int32_t held = IndexOf(position); held >= 0) {
    cursor = static_cast<std::uint32_t>(held);
    return true;
  }
  if (used < capacity) {
    Store(used, position, tree, filter);
    if (used == 0 || tree.total < lowestTotal) {
      lowestTotal = tree.total;
      lowestIndex = used;
    }
    ++used;
    return true;
  }
  if (policy == kTreeCacheRoundRobin) {
    cursor = (cursor + 1) % capacity;
    Store(cursor, position, tree, filter);
    return true;
  }
  if (policy == kTreeCacheKeepHighest && tree.total < lowestTotal) return false;
  // A file may have stated a lowest index the entries no longer bear out.
  if (lowestIndex >= capacity) lowestIndex = 0;
  Store(lowestIndex, position, tree, filter);
  lowestTotal = tree.total;
  for (std::uint32_t i = 0; i < capacity; ++i) {
    if (entries[i].tree.total < lowestTotal) {
      lowestTotal = entries[i].tree.total;
      lowestIndex = i;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The tree cache file: basePath + ".ktc", every number big-endian.
//
// | field        | size | value                                   |
// |--------------|------|-----------------------------------------|
// | magic        | 4    | "ktcM"                                  |
// | version      | 2    | 0x01 0x90 (400); skipped when read      |
// | capacity     | 4    | the cache's capacity                    |
// | used         | 4    | entries in use                          |
// | lowest total | 4    | lowestTotal                             |
// | lowest index | 4    | lowestIndex                             |
// | entries      |      | `used` entries                          |
//
// Each entry: side (1), board (64), the tree's count (4) and total (4),
// `count` nodes of 75 bytes, then the packed filter in its file form
// (CompressedFilter::WriteFile: games, selected, packed length, bytes).
//
// Each node:
// | offset | size | field                                                |
// |--------|------|------------------------------------------------------|
// | 0      | 13   | the move as writeChessMove writes it                 |
// | 13     | 8    | san as stored                                        |
// | 21     | 16   | results of codes 0 to 3                              |
// | 37     | 4    | games                                                |
// | 41     | 4    | score                                                |
// | 45     | 2    | eco                                                  |
// | 47     | 4    | moverRated                                           |
// | 51     | 4    | moverEloSum, low 32 bits                             |
// | 55     | 4    | opponentRated                                        |
// | 59     | 4    | opponentEloSum, low 32 bits                          |
// | 63     | 4    | datedGames, low 32 bits                              |
// | 67     | 4    | yearSum, low 32 bits                                 |
// | 71     | 4    | latestDate                                           |
// After the entries, 32 bytes: the SHA-256 digest of every byte before it.
// The file is this program's alone; the digest catches the damage that no
// value check can (a flipped bit of a date or of a rating sum), and a file
// without it, or with any other bytes after it, is refused and built anew.
//
// The policy and the cursor are not kept: a loaded cache keeps its policy
// and starts with the cursor at 0.

namespace {

constexpr char kTreeFileMagic[4] = {'k', 't', 'c', 'M'};
constexpr std::uint16_t kTreeFileVersion = 400;
constexpr std::size_t kTreeFileHeaderSize = 22;
constexpr std::size_t kTreeEntryHeadSize = 73;  // side, board, count, total
constexpr std::size_t kTreeNodeSize = 75;
constexpr std::size_t kTreeFileDigestSize = 32;
constexpr std::size_t kFilterFormHeadSize = 12;  // games, selected, packed length
// The largest rating and year the index holds: the bounds of the sums.
constexpr std::uint64_t kTreeMaxRating = 0x0FFF;
constexpr std::uint64_t kTreeMaxYear = kDateYearMask;
constexpr std::uint32_t kTreeEndFromSquare = 65;  // the node of the games that end there

// The digest's 32 bytes, its eight words big-endian.
void digestBytes(Sha256& hash, std::uint8_t out[kTreeFileDigestSize]) {
  const std::array<std::uint32_t, 8> words = hash.Final();
  for (int i = 0; i < 8; ++i) storeBigEndian32(out + 4 * i, words[i]);
}

bool validPieceCode(std::uint8_t code) {
  return (code >= WK && code <= EMPTY) || (code >= BK && code <= BP);
}

// Whether an entry read from the file is one the tree search could have
// stored: a position with one king a side, moves of the side to move from
// its own pieces onto squares it does not hold, and counts, ratings, years
// and scores that add up. Each failed rule makes the file corrupt.
bool plausibleEntry(const TreeCacheEntry& entry) {
  if (entry.side > 1) return false;  // neither White nor Black to move
  int kings[2] = {0, 0};
  for (const std::uint8_t code : entry.board) {
    if (!validPieceCode(code)) return false;  // no such piece
    if (code == WK) ++kings[0];
    if (code == BK) ++kings[1];
  }
  if (kings[0] != 1 || kings[1] != 1) return false;  // not a position of the game
  const TreeResult& tree = entry.tree;
  std::uint64_t total = 0;
  for (std::uint32_t n = 0; n < tree.count; ++n) {
    const TreeNode& node = tree.nodes[n];
    const ChessMove& m = node.move;
    if (node.san[0] == '\0') return false;  // a move without its text
    for (const char* c = node.san; *c != '\0'; ++c)
      if (*c <= ' ' || *c > '~') return false;  // not a move's text
    if (m.from == kTreeEndFromSquare) {
      if (std::strcmp(node.san, "[end]") != 0) return false;  // the end node has its own text
    } else {
      if (m.from >= 64 || m.to >= 64) return false;  // off the board
      if (!m.IsNullMove()) {
        const std::uint8_t mover = entry.board[m.from];
        const std::uint8_t target = entry.board[m.to];
        if (mover == EMPTY || pieceColour(mover) != entry.side)
          return false;  // not a piece of the mover
        if (target != EMPTY && pieceColour(target) == entry.side)
          return false;  // onto its own piece
      }
    }
    std::uint64_t results = 0;
    for (const std::uint32_t r : node.results) results += r;
    if (results != node.games) return false;  // results that do not add up to the games
    if (node.score > 1000) return false;      // a score beyond 100%
    if (node.moverRated > node.games || node.opponentRated > node.games ||
        node.datedGames > node.games)
      return false;  // more rated or dated games than games
    if (node.moverEloSum > node.moverRated * kTreeMaxRating ||
        node.opponentEloSum > node.opponentRated * kTreeMaxRating)
      return false;  // an average rating beyond any rating
    if (node.yearSum > node.datedGames * kTreeMaxYear || node.yearSum < node.datedGames)
      return false;                                // an average year beyond any year
    if (node.latestDate > 0xFFFFFu) return false;  // not a packed date
    total += node.games;
  }
  if (total != tree.total) return false;                     // the nodes' games are not the total
  return entry.filter && tree.total <= entry.filter->count;  // more games than the base held
}

std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

void encodeNode(const TreeNode& node, std::uint8_t* p) {
  encodeChessMove(node.move, p);
  std::memcpy(p + 13, node.san, kTreeSanSize);
  for (int r = 0; r < 4; ++r) storeBigEndian32(p + 21 + 4 * r, node.results[r]);
  storeBigEndian32(p + 37, node.games);
  storeBigEndian32(p + 41, node.score);
  storeBigEndian16(p + 45, node.eco);
  storeBigEndian32(p + 47, node.moverRated);
  storeBigEndian32(p + 51, low32(node.moverEloSum));
  storeBigEndian32(p + 55, node.opponentRated);
  storeBigEndian32(p + 59, low32(node.opponentEloSum));
  storeBigEndian32(p + 63, low32(node.datedGames));
  storeBigEndian32(p + 67, low32(node.yearSum));
  storeBigEndian32(p + 71, node.latestDate);
}

void decodeNode(const std::uint8_t* p, TreeNode& node) {
  std::memset(static_cast<void*>(&node), 0, sizeof node);
  decodeChessMove(p, node.move);
  std::memcpy(node.san, p + 13, kTreeSanSize);
  node.san[kTreeSanSize - 1] = '\0';  // the text is NUL-ended whatever the file holds
  for (int r = 0; r < 4; ++r) node.results[r] = loadBigEndian32(p + 21 + 4 * r);
  node.games = loadBigEndian32(p + 37);
  node.score = loadBigEndian32(p + 41);
  node.eco = static_cast<std::uint16_t>(loadBigEndian16(p + 45));
  node.moverRated = loadBigEndian32(p + 47);
  node.moverEloSum = loadBigEndian32(p + 51);
  node.opponentRated = loadBigEndian32(p + 55);
  node.opponentEloSum = loadBigEndian32(p + 59);
  node.datedGames = loadBigEndian32(p + 63);
  node.yearSum = loadBigEndian32(p + 67);
  node.latestDate = loadBigEndian32(p + 71);
}

bool readExactly(std::FILE* file, std::uint8_t* out, std::size_t n) {
  return std::fread(out, 1, n, file) == n;
}

}  // namespace

ErrorCode TreeCache::WriteFile(const char* basePath) const {
  std::string path;
  if (!joinPath(basePath, kTreeCacheFileSuffix, &path)) return ERROR_FileOpen;
  return writeFileAtomically(path.c_str(), [this](std::FILE* file) -> ErrorCode {
    std::uint8_t head[kTreeFileHeaderSize];
    std::memcpy(head, kTreeFileMagic, 4);
    storeBigEndian16(head + 4, kTreeFileVersion);
    storeBigEndian32(head + 6, capacity);
    storeBigEndian32(head + 10, used);
    storeBigEndian32(head + 14, lowestTotal);
    storeBigEndian32(head + 18, lowestIndex);
    Sha256 hash;
    auto put = [&](const std::uint8_t* p, std::size_t n) {
      hash.Update(p, n);
      return fileWriteBlock(file, p, n);
    };
    if (ErrorCode e = put(head, sizeof head); e != OK) return e;
    std::uint8_t bytes[kTreeEntryHeadSize + kTreeMaxMoves * kTreeNodeSize];
    for (std::uint32_t i = 0; i < used; ++i) {
      const TreeCacheEntry& entry = entries[i];
      const TreeResult& tree = entry.tree;
      const std::uint32_t count = std::min(tree.count, kTreeMaxMoves);
      bytes[0] = entry.side;
      std::memcpy(bytes + 1, entry.board, 64);
      storeBigEndian32(bytes + 65, count);
      storeBigEndian32(bytes + 69, tree.total);
      for (std::uint32_t n = 0; n < count; ++n)
        encodeNode(tree.nodes[n], bytes + kTreeEntryHeadSize + n * kTreeNodeSize);
      if (ErrorCode e = put(bytes, kTreeEntryHeadSize + count * kTreeNodeSize); e != OK) return e;
      CompressedFilter empty;
      const CompressedFilter& packed = entry.filter ? *entry.filter : empty;
      if (ErrorCode e = packed.WriteFile(file); e != OK) return e;
      // The digest covers the filter's file form as WriteFile lays it out.
      std::uint8_t form[kFilterFormHeadSize];
      storeBigEndian32(form, packed.count);
      storeBigEndian32(form + 4, packed.selected);
      storeBigEndian32(form + 8, packed.PackedLength());
      hash.Update(form, sizeof form);
      if (!packed.bytes.empty()) hash.Update(packed.bytes.data(), packed.bytes.size());
    }
    std::uint8_t digest[kTreeFileDigestSize];
    digestBytes(hash, digest);
    return fileWriteBlock(file, digest, sizeof digest);
  });
}

ErrorCode TreeCache::ReadFile(const char* basePath) {
  if (used != 0) return OK;
  std::string path;
  if (!joinPath(basePath, kTreeCacheFileSuffix, &path)) return ERROR_FileOpen;
  std::FILE* file = openUtf8File(path.c_str(), "rb");
  if (file == nullptr) return ERROR_FileOpen;
  // Read into a cache of its own, so that a file refused halfway leaves this
  // one as it was.
  TreeCache loaded;
  const ErrorCode code = [&]() -> ErrorCode {
    // First the digest over the whole file, so that no value of a damaged
    // file is ever taken; then the values themselves.
    std::uint8_t piece[65536];
    std::uint64_t size = 0;
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) size += got;
    if (std::ferror(file)) return ERROR_FileRead;
    if (size < kTreeFileHeaderSize + kTreeFileDigestSize) return ERROR_Corrupt;  // short
    const std::uint64_t body = size - kTreeFileDigestSize;
    if (std::fseek(file, 0, SEEK_SET) != 0) return ERROR_FileSeek;
    Sha256 hash;
    for (std::uint64_t left = body; left > 0;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof piece));
      if (!readExactly(file, piece, want)) return ERROR_Corrupt;  // changed under us
      hash.Update(piece, want);
      left -= want;
    }
    std::uint8_t stored[kTreeFileDigestSize];
    std::uint8_t computed[kTreeFileDigestSize];
    if (!readExactly(file, stored, sizeof stored)) return ERROR_Corrupt;
    digestBytes(hash, computed);
    if (std::memcmp(stored, computed, sizeof stored) != 0)
      return ERROR_Corrupt;  // damaged, or no digest
    if (std::fseek(file, 0, SEEK_SET) != 0) return ERROR_FileSeek;

    std::uint8_t head[kTreeFileHeaderSize];
    if (!readExactly(file, head, 4) || std::memcmp(head, kTreeFileMagic, 4) != 0)
      return ERROR_Corrupt;  // not a tree cache file
    if (!readExactly(file, head + 4, kTreeFileHeaderSize - 4)) return ERROR_Corrupt;  // short
    const std::uint32_t fileCapacity = loadBigEndian32(head + 6);
    const std::uint32_t fileUsed = loadBigEndian32(head + 10);
    const std::uint32_t fileLowestTotal = loadBigEndian32(head + 14);
    const std::uint32_t fileLowestIndex = loadBigEndian32(head + 18);
    if (fileCapacity > kTreeCacheFileMaxCapacity) return ERROR_Corrupt;  // beyond any cache
    if (fileUsed > fileCapacity) return ERROR_Corrupt;                   // more entries than room
    if (fileUsed != 0 && fileLowestIndex >= fileUsed) return ERROR_Corrupt;  // names no entry
    loaded.policy = policy;
    loaded.SetSize(fileCapacity);
    loaded.lowestTotal = fileLowestTotal;
    loaded.lowestIndex = fileLowestIndex;
    std::uint8_t bytes[kTreeEntryHeadSize + kTreeMaxMoves * kTreeNodeSize];
    for (std::uint32_t i = 0; i < fileUsed; ++i) {
      TreeCacheEntry& entry = loaded.entries[i];
      if (!readExactly(file, bytes, kTreeEntryHeadSize)) return ERROR_Corrupt;  // short
      entry.side = bytes[0];
      std::memcpy(entry.board, bytes + 1, 64);
      const std::uint32_t count = loadBigEndian32(bytes + 65);
      if (count > kTreeMaxMoves) return ERROR_Corrupt;  // more moves than a tree holds
      entry.tree.count = count;
      entry.tree.total = loadBigEndian32(bytes + 69);
      if (!readExactly(file, bytes, count * kTreeNodeSize)) return ERROR_Corrupt;  // short
      for (std::uint32_t n = 0; n < count; ++n)
        decodeNode(bytes + n * kTreeNodeSize, entry.tree.nodes[n]);
      auto packed = std::make_unique<CompressedFilter>();
      if (packed->ReadFile(file, Filter::kMaxCount) != OK) return ERROR_Corrupt;
      entry.filter = std::move(packed);
      if (!plausibleEntry(entry)) return ERROR_Corrupt;
      if (loaded.IndexOf(entry.side, entry.board) >= 0) return ERROR_Corrupt;  // a key held twice
      loaded.used = i + 1;
    }
    const long end = std::ftell(file);
    if (end < 0 || static_cast<std::uint64_t>(end) != body)
      return ERROR_Corrupt;  // bytes after the entries
    return OK;
  }();
  std::fclose(file);
  if (code != OK) return code;
  *this = std::move(loaded);
  return OK;
}

// ---------------------------------------------------------------- a slot's caches

void prepareTreeCaches(BaseSlot* slot) {
  if (!slot->treeCache) {
    slot->treeCache = std::make_unique<TreeCache>();
    slot->treeCache->SetSize(kTreeCacheSize);
    slot->recentTreeCache = std::make_unique<TreeCache>();
    slot->recentTreeCache->SetSize(kRecentTreeCacheSize);
    slot->recentTreeCache->policy = kTreeCacheRoundRobin;
  }
  slot->orderDiffersFromFiles = 0;
  clearTreeCaches(slot);
}

void clearTreeCaches(BaseSlot* slot) {
  if (slot->treeCache) slot->treeCache->Clear();
  if (slot->recentTreeCache) slot->recentTreeCache->Clear();
}

void discardTrees(BaseSlot* slot) {
  clearTreeCaches(slot);
  if (slot->inUse && !slot->memoryOnly) removeFileExt(slot->baseName.c_str(), kTreeCacheFileSuffix);
}
