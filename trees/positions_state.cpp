/*
 * Tells whether a base's positions file still matches its games, and rewrites the file's block
 * table when only the hashes need renewing. Both entry points open the file through
 * PositionsReader and compare its block count with the one the base's game count calls for. They
 * then need all index entries in memory, since the block hashes are computed from the index.
 */
#include "trees/positions_state.h"

#include <cstring>
#include <vector>

#include "core/utf8_file.h"
#include "slots/book_stamps.h"
#include "storage/little_endian.h"
#include "storage/positions_file.h"

namespace {

std::string positionsPath(const BaseSlot* slot) { return slot->baseName + kPositionsSuffix; }

bool loadEntries(BaseSlot* slot) {
  // The entries are loaded only once; a base that has them costs nothing here.
  return slot->index->entriesLoaded || slot->index->LoadAllEntries() == OK;
}

// The game count of the header of a file that PositionsReader accepted.
bool readPositionsGames(const std::string& path, std::uint32_t* games) {
  FILE* file = openUtf8File(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t header[kPositionsHeaderSize];
  const bool good = fileReadBytes(file, header, sizeof header) == OK;
  fileClose(file);
  if (good) *games = loadLittleEndian32(header + 8);
  return good;
}

}  // namespace

BookState positionsFileState(BaseSlot* slot) {
  if (slot->memoryOnly) return BOOK_Absent;
  renameOldBookFiles(slot->baseName);
  PositionsReader reader;
  if (!reader.Open(positionsPath(slot))) return BOOK_Absent;
  const std::uint32_t games = slot->numGames;
  // The cheap count comparison comes first, so a base that has grown by whole blocks is answered
  // without loading the index.
  if (reader.Blocks() != positionsBlockCount(games)) return BOOK_Partiel;
  if (reader.Blocks() > 0 && !loadEntries(slot)) return BOOK_Partiel;
  for (std::uint32_t b = 0; b < reader.Blocks(); ++b)
    if (!reader.BlockFits(*slot->index, games, b)) return BOOK_Partiel;
  return BOOK_Ok;
}

RestampResult restampPositionsFile(BaseSlot* slot, std::string* path) {
  *path = positionsPath(slot);
  PositionsReader reader;
  std::uint32_t fileGames = 0;
  if (!reader.Open(*path) || !readPositionsGames(*path, &fileGames))
    return RestampResult::NotStamped;
  const std::uint32_t games = slot->numGames;
  if (fileGames != games || reader.Blocks() != positionsBlockCount(games))
    return RestampResult::NotStamped;
  // An empty base has no table to write and counts as stamped.
  if (reader.Blocks() == 0) return RestampResult::Stamped;
  if (!loadEntries(slot)) return RestampResult::WriteFailed;
  // The whole table is built in memory and written in one piece, so nothing in the file changes
  // until every hash is known.
  std::vector<std::uint8_t> table(std::size_t(reader.Blocks()) * kPositionsTableEntrySize, 0);
  for (std::uint32_t b = 0; b < reader.Blocks(); ++b) {
    std::uint8_t* p = table.data() + std::size_t(b) * kPositionsTableEntrySize;
    const std::uint64_t first = std::uint64_t(b) * kPositionsBlockGames;
    // Only the last block can be short: with blocks of B games and 2B + 5 games, block 2 starts at
    // 2B and holds 5.
    const std::uint64_t left = games - first;
    storeLittleEndian64(p, positionsBlockHash(*slot->index, games, b));
    storeLittleEndian32(p + 8, static_cast<std::uint32_t>(
                                   left < kPositionsBlockGames ? left : kPositionsBlockGames));
  }
  // The reader holds the file open for reading; the write opens it anew.
  return writeFileAt(path->c_str(), kPositionsHeaderSize, table.data(), table.size())
             ? RestampResult::Stamped
             : RestampResult::WriteFailed;
}
