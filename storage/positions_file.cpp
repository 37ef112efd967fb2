/*
 * Computes the hashes that tie blocks of games to the index entries they were made from, and reads
 * a positions file block by block. Open checks the header and loads the table of block hashes and
 * game counts; BlockFits then tells whether a block still matches the index, and ReadPlane fetches
 * its data. ReadPlane does not check the fit itself, so callers ask BlockFits first.
 */
#include "storage/positions_file.h"

#include <algorithm>
#include <cstring>

#include "core/utf8_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/little_endian.h"

namespace {

// The game number goes into the term because the terms are merely added up: without it, two games
// trading places would leave the sum unchanged.
std::uint64_t gameTerm(std::uint64_t game, const IndexEntry& entry) {
  return splitmix64Finaliser((game + 1) * splitmix64Increment +
                             (std::uint64_t(entry.GetOffset()) << 32) + entry.GetLength());
}

}  // namespace

// Computed in 64 bits so that a high block number cannot wrap. A block past the last game gets the
// hash of zero games.
std::uint64_t positionsBlockHash(const GameIndex& index, std::uint32_t games, std::uint32_t block) {
  const std::uint64_t first = std::uint64_t(block) * kPositionsBlockGames;
  const std::uint64_t end = std::min<std::uint64_t>(games, first + kPositionsBlockGames);
  if (end <= first) return positionsBlockHashOfShares(0, 0);
  return positionsBlockHashOfShares(end - first,
                                    positionsHashShare(index, static_cast<std::uint32_t>(first),
                                                       static_cast<std::uint32_t>(end)));
}

// The terms are summed with wrapping, so the order does not matter and a range can be split: the
// shares of [0, 100) and [100, 250) add up to that of [0, 250).
std::uint64_t positionsHashShare(const GameIndex& index, std::uint32_t first, std::uint32_t end) {
  std::uint64_t share = 0;
  for (std::uint32_t g = first; g < end; ++g) share += gameTerm(g, *index.GetEntry(g));
  return share;
}

// Gives the same value as positionsBlockHash when the entries are exactly one block's games and
// firstGame is the number of its first.
std::uint64_t positionsBlockHashOfEntries(const IndexEntry* entries, std::uint32_t count,
                                          std::uint32_t firstGame) {
  std::uint64_t shares = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    shares += gameTerm(std::uint64_t(firstGame) + i, entries[i]);
  return positionsBlockHashOfShares(count, shares);
}

PositionsReader::~PositionsReader() { fileClose(file_); }

bool PositionsReader::Open(const std::string& path) {
  file_ = openUtf8File(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  std::uint8_t header[kPositionsHeaderSize];
  bool good = fileReadBytes(file_, header, sizeof header) == OK &&
              std::memcmp(header, kPositionsMagic, sizeof kPositionsMagic) == 0 &&
              loadLittleEndian32(header + 4) == kPositionsVersion &&
              loadLittleEndian32(header + 16) == kPositionsBlockGames;
  const std::uint32_t blocks = good ? loadLittleEndian32(header + 12) : 0;
  // A block count that no file of this size can hold is no positions file.
  FileInfo info;
  // Must come before the table is allocated, since the block count is still an unchecked number
  // from the file.
  good = good && statUtf8File(path.c_str(), &info) && info.size == positionsFileSize(blocks);
  if (good && blocks > 0) {
    std::vector<std::uint8_t> bytes(std::size_t(blocks) * kPositionsTableEntrySize);
    good = fileReadBytes(file_, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == OK;
    for (std::uint32_t i = 0; good && i < blocks; ++i) {
      // Each table entry starts with the 64-bit hash, followed at byte 8 by the 32-bit game count.
      const std::uint8_t* p = bytes.data() + std::size_t(i) * kPositionsTableEntrySize;
      table_.push_back({loadLittleEndian64(p), loadLittleEndian32(p + 8)});
    }
  }
  if (!good) {
    fileClose(file_);
    // The destructor closes file_ as well, so it must not keep the closed handle; null also makes
    // ReadPlane refuse.
    file_ = nullptr;
    table_.clear();
  }
  return good;
}

bool PositionsReader::BlockFits(const GameIndex& index, std::uint32_t games,
                                std::uint32_t block) const {
  return BlockFits(games, block, positionsBlockHash(index, games, block));
}

bool PositionsReader::BlockFits(std::uint32_t games, std::uint32_t block,
                                std::uint64_t hash) const {
  if (block >= table_.size()) return false;
  const std::uint64_t first = std::uint64_t(block) * kPositionsBlockGames;
  // Also keeps the subtraction below from wrapping.
  if (first >= games) return false;
  const std::uint64_t count = std::min<std::uint64_t>(kPositionsBlockGames, games - first);
  // The last block may be partly filled, so its count has to match too: after games are added it
  // no longer fits, while full blocks before it still do if their entries are unchanged.
  return table_[block].games == count && table_[block].hash == hash;
}

// Fills out with kPositionsPlaneBytes bytes, which the caller must provide. Seeking and reading
// are two steps on one shared file position, so a reader must not be used by two threads at once.
bool PositionsReader::ReadPlane(std::uint32_t block, std::uint32_t plane, std::uint8_t* out) {
  if (file_ == nullptr || block >= table_.size() || plane >= kPositionsPlanes) return false;
  const std::uint64_t offset =
      positionsBlockOffset(Blocks(), block) + std::uint64_t(plane) * kPositionsPlaneBytes;
  if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return fileReadBytes(file_, out, kPositionsPlaneBytes) == OK;
}
