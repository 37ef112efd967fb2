// The positions file of a database (base name + ".vqp"), written by
// vqbiblio: for every game, which piece stood on which square somewhere in
// its main line and which pairs of pawn counts occurred, as bit planes over
// blocks of 262,144 games. The partial-position search reads it to rule out
// whole blocks of games before any record is read.
//
// All numbers little-endian. B = (n + 262,143) / 262,144 blocks.
//
// | offset                           | size       | field                           |
// |----------------------------------|------------|---------------------------------|
// | 0                                | 4          | magic "NVP1"                    |
// | 4                                | 4          | version, 2                      |
// | 8                                | 4          | games n                         |
// | 12                               | 4          | blocks B                        |
// | 16                               | 4          | games per block, 262,144        |
// | 20                               | 44         | zero                            |
// | 64 + 16 × i                      | 8          | block i's hash                  |
// | 72 + 16 × i                      | 4          | games in block i                |
// | 76 + 16 × i                      | 4          | zero                            |
// | 64 + 16 × B + 27,820,032 × i     | 27,820,032 | block i: 849 planes of 32,768 bytes |
//
// Plane 64 × k + s: a piece of kind k (0-5 White's king ... pawn, 6-11
// Black's) stood on square s; plane 768 + 9 × w + b: some position had w
// white and b black pawns. Game j of a block is bit j % 8 of byte j / 8 of
// each plane. A game without a usable record has every bit set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/splitmix64.h"

class GameIndex;

constexpr const char* kPositionsSuffix = ".vqp";
constexpr char kPositionsMagic[4] = {'N', 'V', 'P', '1'};
constexpr std::uint32_t kPositionsVersion = 2;
constexpr std::uint32_t kPositionsHeaderSize = 64;
constexpr std::uint32_t kPositionsTableEntrySize = 16;
constexpr std::uint32_t kPositionsBlockGames = 262144;
constexpr std::uint32_t kPositionsPlaneBytes = kPositionsBlockGames / 8;  // 32,768
constexpr std::uint32_t kPositionsPieceKinds = 12;
constexpr std::uint32_t kPositionsPawnPlanes = 81;
constexpr std::uint32_t kPositionsFirstPawnPlane = 64 * kPositionsPieceKinds;                // 768
constexpr std::uint32_t kPositionsPlanes = kPositionsFirstPawnPlane + kPositionsPawnPlanes;  // 849
constexpr std::uint64_t kPositionsBlockBytes =
    std::uint64_t(kPositionsPlanes) * kPositionsPlaneBytes;  // 27,820,032
static_assert(kPositionsBlockBytes == 27820032);
// The block hash's seed; vqbiblio and vorq share it.
constexpr std::uint64_t kPositionsHashSeed = 0x564F52514E565031ull;

constexpr std::uint32_t positionsBlockCount(std::uint32_t games) {
  return static_cast<std::uint32_t>((std::uint64_t(games) + kPositionsBlockGames - 1) /
                                    kPositionsBlockGames);
}
constexpr std::uint64_t positionsBlockOffset(std::uint32_t blocks, std::uint32_t block) {
  return kPositionsHeaderSize + std::uint64_t(kPositionsTableEntrySize) * blocks +
         kPositionsBlockBytes * block;
}
constexpr std::uint64_t positionsFileSize(std::uint32_t blocks) {
  return positionsBlockOffset(blocks, blocks);
}
// The plane of a piece (piece code 1-6 White, 9-14 Black) on a square.
constexpr std::uint32_t positionsPiecePlane(unsigned pieceCode, unsigned square) {
  return 64 * (pieceCode <= 6 ? pieceCode - 1 : pieceCode - 3) + square;
}
constexpr std::uint32_t positionsPawnPlane(unsigned whitePawns, unsigned blackPawns) {
  return kPositionsFirstPawnPlane + 9 * whitePawns + blackPawns;
}

// The hash of block `block` of the index: it changes when games are added
// to or removed from the block, or when a game's record moved or changed
// length. The index's entries must be loaded.
std::uint64_t positionsBlockHash(const GameIndex& index, std::uint32_t games, std::uint32_t block);
// The same hash in shares: the share of games [first, end) is the sum of
// their terms, and a block's hash is made of its game count and the sum of
// its games' shares, however they were cut.
std::uint64_t positionsHashShare(const GameIndex& index, std::uint32_t first, std::uint32_t end);
constexpr std::uint64_t positionsBlockHashOfShares(std::uint64_t count, std::uint64_t shares) {
  return (count ^ kPositionsHashSeed) + shares;
}

struct PositionsBlockEntry {
  std::uint64_t hash = 0;
  std::uint32_t games = 0;
};

struct IndexEntry;
// The same hash over `count` entries read from the index, the first being
// game `firstGame` (the builder reads the index a block at a time).
std::uint64_t positionsBlockHashOfEntries(const IndexEntry* entries, std::uint32_t count,
                                          std::uint32_t firstGame);

// Reads the planes of a positions file. Open() answers false for a file
// that cannot be opened, whose header or block table does not read whole,
// or of another magic, version or block size.
class PositionsReader {
 public:
  PositionsReader() = default;
  ~PositionsReader();
  PositionsReader(const PositionsReader&) = delete;
  PositionsReader& operator=(const PositionsReader&) = delete;

  bool Open(const std::string& path);
  std::uint32_t Blocks() const { return static_cast<std::uint32_t>(table_.size()); }
  const PositionsBlockEntry& Entry(std::uint32_t block) const { return table_[block]; }
  // Whether block i still describes the base: its game count and its hash
  // over the base's current index entries equal the table's.
  bool BlockFits(const GameIndex& index, std::uint32_t games, std::uint32_t block) const;
  // The same, given the block's hash over the current entries.
  bool BlockFits(std::uint32_t games, std::uint32_t block, std::uint64_t hash) const;
  // Reads one plane of a block (32,768 bytes); false on a seek or short read.
  bool ReadPlane(std::uint32_t block, std::uint32_t plane, std::uint8_t* out);

 private:
  std::FILE* file_ = nullptr;
  std::vector<PositionsBlockEntry> table_;
};
