#include "tools/bookbuilder/positions_build.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/scan_threads.h"
#include "core/utf8_file.h"
#include "storage/accel_file.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/little_endian.h"
#include "storage/positions_file.h"

namespace {

constexpr std::uint32_t kRecordBufferSize = 256000;
constexpr std::uint32_t kProgressGames = 16384;

// The masks of one game: a bit per square for each of the 12 piece kinds,
// and the 81 (white pawns, black pawns) pairs.
struct GameMasks {
  std::uint64_t pieces[kPositionsPieceKinds];
  std::uint64_t pawnPairs[2];  // bit 9 w + b of the 81

  void Clear() { std::memset(this, 0, sizeof *this); }
  void SetAll() {
    std::memset(pieces, 0xFF, sizeof pieces);
    pawnPairs[0] = ~std::uint64_t(0);
    pawnPairs[1] = (std::uint64_t(1) << (kPositionsPawnPlanes - 64)) - 1;
  }
  void Add(const Position& pos) {
    for (unsigned colour = 0; colour < 2; ++colour) {
      for (std::uint32_t i = 0; i < pos.pieceCount[colour] && i < 16; ++i) {
        const unsigned square = pos.pieceList[colour][i];
        if (square >= 64) continue;
        const unsigned code = pos.board[square];
        if (code == 0 || code == EMPTY || code > BP || code == 8) continue;
        pieces[positionsPiecePlane(code, square) / 64] |= std::uint64_t(1) << square;
      }
    }
    const unsigned w = pos.material[WP], b = pos.material[BP];
    if (w <= 8 && b <= 8) {
      const unsigned bit = 9 * w + b;
      pawnPairs[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
  }
};

// Whether the game of `entry` could be read and its start decoded; the
// masks then hold every position of its main line up to its end or to the
// first move that does not decode.
bool collectGame(GameFile& games, RecordBuffer& buffer, Game& game, const IndexEntry& entry,
                 GameMasks* masks) {
  masks->Clear();
  if (entry.GetLength() == 0) return false;
  buffer.ResetForWrite();
  // A record past the end of the game file (a base that vorq is writing)
  // does not read: the game counts as unusable, like a failed read.
  if (games.ReadRecord(buffer, entry.GetOffset(), entry.GetLength()) != OK) return false;
  game.Clear();
  game.buildTree = 0;
  if (game.DecodeStartBoard(buffer) != OK) return false;
  masks->Add(*game.currentPosition);
  while (game.DecodeNextMainMove(buffer, nullptr) == OK) masks->Add(*game.currentPosition);
  return true;
}

void setGameBits(const GameMasks& masks, std::uint32_t j, std::uint8_t* block) {
  const std::uint32_t byte = j / 8;
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (j % 8));
  for (std::uint32_t k = 0; k < kPositionsPieceKinds; ++k) {
    for (std::uint64_t m = masks.pieces[k]; m != 0; m &= m - 1) {
      const std::uint32_t plane = 64 * k + static_cast<std::uint32_t>(__builtin_ctzll(m));
      block[std::size_t(plane) * kPositionsPlaneBytes + byte] |= bit;
    }
  }
  for (std::uint32_t half = 0; half < 2; ++half) {
    for (std::uint64_t m = masks.pawnPairs[half]; m != 0; m &= m - 1) {
      const std::uint32_t plane =
          kPositionsFirstPawnPlane + 64 * half + static_cast<std::uint32_t>(__builtin_ctzll(m));
      block[std::size_t(plane) * kPositionsPlaneBytes + byte] |= bit;
    }
  }
}

// The old file, when its header, its table and its size are those of a
// positions file; otherwise (missing, another version, cut short) nothing
// is taken from it and every block is built again.
struct OldFile {
  std::FILE* file = nullptr;
  std::uint32_t games = 0;
  std::vector<PositionsBlockEntry> table;

  ~OldFile() { Close(); }
  void Close() {
    if (file != nullptr) (void)fileClose(file);
    file = nullptr;
  }
  void Open(const std::string& path) {
    file = openUtf8File(path.c_str(), "rb");
    if (file == nullptr) return;
    std::uint8_t header[kPositionsHeaderSize];
    FileInfo info;
    if (fileReadBytes(file, header, sizeof header) != OK ||
        std::memcmp(header, kPositionsMagic, sizeof kPositionsMagic) != 0 ||
        loadLittleEndian32(header + 4) != kPositionsVersion ||
        loadLittleEndian32(header + 16) != kPositionsBlockGames) {
      Close();
      return;
    }
    games = loadLittleEndian32(header + 8);
    const std::uint32_t blocks = loadLittleEndian32(header + 12);
    // A file of another length than its block count gives cannot be copied
    // from: rebuild it rather than fail half-way.
    if (!statUtf8File(path.c_str(), &info) || info.size != positionsFileSize(blocks) ||
        games > std::uint64_t(blocks) * kPositionsBlockGames) {
      Close();
      return;
    }
    std::vector<std::uint8_t> bytes(std::size_t(blocks) * kPositionsTableEntrySize);
    if (blocks > 0 &&
        fileReadBytes(file, bytes.data(), static_cast<std::uint32_t>(bytes.size())) != OK)
      return;  // the table is left empty: every block counts as changed
    for (std::uint32_t i = 0; i < blocks; ++i) {
      const std::uint8_t* p = bytes.data() + std::size_t(i) * kPositionsTableEntrySize;
      table.push_back({loadLittleEndian64(p), loadLittleEndian32(p + 8)});
    }
  }
};

// A worker thread's own reader of the game file, record buffer and game.
struct MaskLane {
  GameFile reader;
  RecordBuffer buffer;
  std::unique_ptr<Game> game = std::make_unique<Game>();
  GameMasks masks;
  bool ready = false;
  bool usable = false;
  ~MaskLane() {
    if (usable) (void)reader.Close();
  }
};
// The pool serves bases of at least this many games, this many a claim. A
// lane sets the bits of the games it claims: a claim of a multiple of 512
// games covers whole cache lines of every plane, which no other lane writes.
constexpr std::uint32_t kPoolMinimumGames = 3000;
constexpr std::uint32_t kClaim = 512;
static_assert(kClaim % 512 == 0);

bool fail(BookFatal* fatal, const char* text, const std::string& path) {
  *fatal = BookFatal{text, path};
  return false;
}

}  // namespace

bool buildPositionsFile(GameIndex& index, GameFile& games, const std::string& base, std::FILE* out,
                        BookFatal* fatal, unsigned processors) {
  const std::time_t start = std::time(nullptr);
  const std::string finalPath = base + kPositionsSuffix;
  const std::string temporary =
      finalPath + "." + std::to_string(static_cast<long>(getpid())) + kTempSuffix;
  // What builds killed before their end left behind goes first.
  (void)removeDeadTemporaries(finalPath);
  const std::uint32_t n = index.NumGames();
  const std::uint32_t blocks = positionsBlockCount(n);

  OldFile old;
  old.Open(finalPath);
  const std::uint32_t oldBlocks = static_cast<std::uint32_t>(old.table.size());

  std::vector<IndexEntry> entries(std::min<std::uint32_t>(n, kPositionsBlockGames));
  std::vector<PositionsBlockEntry> table(blocks);
  std::vector<bool> changed(blocks);
  std::uint32_t changedCount = 0;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t first = i * kPositionsBlockGames;
    const std::uint32_t count = std::min(kPositionsBlockGames, n - first);
    if (index.ReadEntries(entries.data(), first, count) != OK)
      return fail(fatal, "reading the index", "");
    table[i] = {positionsBlockHashOfEntries(entries.data(), count, first), count};
    changed[i] =
        !(i < oldBlocks && old.table[i].games == count && old.table[i].hash == table[i].hash);
    changedCount += changed[i];
  }
  if (changedCount == 0 && old.file != nullptr && oldBlocks == blocks && old.games == n) {
    old.Close();
    std::fprintf(out, "NVP A_JOUR %u\n", n);
    std::fflush(out);
    return true;
  }

  std::FILE* file = openUtf8File(temporary.c_str(), "wb");
  if (file == nullptr) return fail(fatal, "writing ", temporary);
  auto abandon = [&](const char* text, const std::string& path) {
    (void)fileClose(file);
    (void)removeUtf8File(temporary.c_str());
    return fail(fatal, text, path);
  };
  std::uint8_t header[kPositionsHeaderSize] = {};
  std::memcpy(header, kPositionsMagic, sizeof kPositionsMagic);
  storeLittleEndian32(header + 4, kPositionsVersion);
  storeLittleEndian32(header + 8, n);
  storeLittleEndian32(header + 12, blocks);
  storeLittleEndian32(header + 16, kPositionsBlockGames);
  if (fileWriteBlock(file, header, sizeof header) != OK) return abandon("writing ", temporary);
  if (blocks > 0) {
    std::vector<std::uint8_t> bytes(std::size_t(blocks) * kPositionsTableEntrySize, 0);
    for (std::uint32_t i = 0; i < blocks; ++i) {
      std::uint8_t* p = bytes.data() + std::size_t(i) * kPositionsTableEntrySize;
      storeLittleEndian64(p, table[i].hash);
      storeLittleEndian32(p + 8, table[i].games);
    }
    if (fileWriteBlock(file, bytes.data(), bytes.size()) != OK)
      return abandon("writing ", temporary);
  }

  std::vector<std::uint8_t> block(blocks > 0 ? kPositionsBlockBytes : 0);
  RecordBuffer buffer;
  buffer.Allocate(kRecordBufferSize);
  auto game = std::make_unique<Game>();
  GameMasks masks;
  if (processors == 0) processors = processorsOfThisProcess();
  const unsigned lanes =
      n >= kPoolMinimumGames && processors >= 3 ? std::min(processors - 1, 16u) + 1 : 1;
  std::optional<KeptScanThreads> kept;
  std::vector<std::unique_ptr<MaskLane>> laneState;
  std::vector<std::uint8_t> collected;  // 1: set on a lane; 0: collect here
  if (lanes > 1) {
    kept.emplace();
    for (unsigned k = 0; k < lanes; ++k) laneState.push_back(std::make_unique<MaskLane>());
  }
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::uint32_t first = i * kPositionsBlockGames;
    const std::uint32_t count = table[i].games;
    if (changed[i]) {
      std::memset(block.data(), 0, block.size());
      if (index.ReadEntries(entries.data(), first, count) != OK)
        return abandon("reading the index", "");
      if (lanes > 1) {
        // The block's games are played on the lanes, which set their bits;
        // a game a lane's reader cannot read is collected below.
        collected.assign(count, 0);
        std::atomic<std::uint32_t> next{0};
        runOnLanes(kept->Set(), lanes, [&](unsigned lane) {
          MaskLane& l = *laneState[lane];
          if (!l.ready) {
            l.ready = true;
            l.buffer.Allocate(kRecordBufferSize);
            l.usable = l.reader.Open(base.c_str(), FMODE_Read) == OK;
          }
          if (!l.usable) return;
          for (std::uint32_t at = next.fetch_add(kClaim); at < count; at = next.fetch_add(kClaim))
            for (std::uint32_t j = at; j < std::min(count, at + kClaim); ++j) {
              collected[j] = collectGame(l.reader, l.buffer, *l.game, entries[j], &l.masks);
              if (collected[j] != 0) setGameBits(l.masks, j, block.data());
            }
        });
      }
      for (std::uint32_t j = 0; j < count; ++j) {
        if (lanes == 1 || collected[j] == 0) {
          // Without a usable record every plane keeps the game as a candidate.
          if (!collectGame(games, buffer, *game, entries[j], &masks)) masks.SetAll();
          setGameBits(masks, j, block.data());
        }
        if ((j + 1) % kProgressGames == 0) {
          std::fprintf(out, "PROGRES 3 %u %u\n", first + j + 1, n);
          std::fflush(out);
        }
      }
    } else if (::fseeko(old.file, static_cast<off_t>(positionsBlockOffset(oldBlocks, i)),
                        SEEK_SET) != 0 ||
               fileReadBytes(old.file, block.data(), static_cast<std::uint32_t>(block.size())) !=
                   OK) {
      return abandon("reading ", finalPath);
    }
    if (fileWriteBlock(file, block.data(), block.size()) != OK)
      return abandon("writing ", temporary);
    std::fprintf(out, "PROGRES 3 %u %u\n", first + count, n);
    std::fflush(out);
  }
  old.Close();
  const bool flushed = fileSync(file) == OK;
  if (fileClose(file) != OK || !flushed) {
    (void)removeUtf8File(temporary.c_str());
    return fail(fatal, "writing ", temporary);
  }
  // One rename over the old file: a reader sees the old file or the new
  // one, never none.
  if (replaceUtf8File(temporary.c_str(), finalPath.c_str()) != OK) {
    (void)removeUtf8File(temporary.c_str());
    return fail(fatal, "replacing ", finalPath);
  }
  std::fprintf(out, "NVP OK %u %ld\n", changedCount, static_cast<long>(std::time(nullptr) - start));
  std::fflush(out);
  return true;
}
