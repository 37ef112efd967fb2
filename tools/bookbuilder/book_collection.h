// The collection of a book build: it turns the games of a database into the
// content of its book files (storage/book_file.h). A large base holds
// hundreds of millions of position visits, so a first pass estimates how
// often each position occurs with a counting sketch, and the second pass
// counts exactly only the positions that can reach the threshold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/book_file.h"
#include "storage/name_base.h"
#include "tools/bookbuilder/book_fatal.h"
#include "tools/bookbuilder/book_writer.h"

class GameFile;
class GameIndex;
class RecordBuffer;
struct Game;
struct IndexEntry;

// The recorded plies of one game, in ply order: a position reached again
// within the depth is recorded only at its first visit.
struct WalkResult {
  std::vector<std::uint64_t> keys;
  std::vector<std::uint32_t> moves;  // move codes
  std::vector<std::uint8_t> sides;   // 0 White to move, 1 Black
  void clear() {
    keys.clear();
    moves.clear();
    sides.clear();
  }
};

// A move code is never 0, which marks an empty row.
constexpr std::uint32_t bookMoveCode(unsigned from, unsigned to, unsigned promotion) {
  return promotion << 16 | to << 8 | from | 1u << 24;
}

// Walks at most depth plies of the main line of a game whose start board is
// decoded; stops at the end, at bad data or at a null move.
bool walkGamePositions(Game& game, RecordBuffer& record, unsigned depth, WalkResult* result);

// Two arrays of 16-bit saturating counters indexed by two hashes of the key;
// the smaller of a key's two counters can only overestimate its count.
class PositionCountSketch {
 public:
  explicit PositionCountSketch(unsigned bits);
  void add(std::uint64_t key);
  // The same, while other threads add too.
  void addFromAnyThread(std::uint64_t key);
  unsigned count(std::uint64_t key) const;
  // Asks for a key's two counters ahead of add or count: they lie far apart
  // in a large table, and a game's keys can be fetched together.
  void prefetch(std::uint64_t key) const;

 private:
  // Zeroed memory mapped for the table alone, in large pages where the
  // system gives them: the counters are read and written at random, and
  // with small pages most of the time went to the faults of their first
  // touches and to missed page translations.
  struct Free {
    std::size_t bytes = 0;
    void operator()(std::uint16_t* p) const;
  };
  static std::unique_ptr<std::uint16_t[], Free> zeroedCounters(std::size_t count);
  std::uint64_t mask_;
  std::unique_ptr<std::uint16_t[], Free> a_;
  std::unique_ptr<std::uint16_t[], Free> b_;
};

struct MoveRow {
  std::uint64_t key = 0;
  std::uint32_t moveCode = 0;  // 0: empty row
  BookMoveRecord record;
};

// The (position, move) rows of one book, open addressing, doubled before
// it passes 70 % load.
class MoveRowTable {
 public:
  static constexpr std::size_t kFirstCapacity = std::size_t{1} << 20;
  // capacity: the first number of slots, a power of two.
  explicit MoveRowTable(std::size_t capacity = kFirstCapacity);
  // The row of (key, move code), made with zero counters when new.
  MoveRow& row(std::uint64_t key, std::uint32_t moveCode);
  std::size_t size() const { return used_; }
  const std::vector<MoveRow>& rows() const { return rows_; }
  void release();

 private:
  std::size_t slotOf(std::uint64_t key, std::uint32_t moveCode) const;
  void grow();

  std::vector<MoveRow> rows_;
  std::size_t used_ = 0;
};

// For every position, the ranks of at most N best games (N the best-games
// count), open addressing from key to a group of N ranks.
class PositionTable {
 public:
  static constexpr std::size_t kFirstCapacity = std::size_t{1} << 18;
  // capacity: the first number of slots, a power of two.
  explicit PositionTable(unsigned bestGames, std::size_t capacity = kFirstCapacity);
  void add(std::uint64_t key, std::uint64_t rank);
  // The ranks kept for a key, in no order; empty when it has none.
  std::vector<std::uint64_t> ranks(std::uint64_t key) const;
  void release();

 private:
  std::size_t find(std::uint64_t key) const;
  void grow();

  unsigned n_;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint16_t> counts_;  // 0: empty slot
  std::vector<std::uint32_t> groups_;  // group of a slot in ranks_
  std::vector<std::uint64_t> ranks_;   // N per used slot, a min-heap once full
  std::size_t used_ = 0;
};

// The players' ratings of the ratings file, for ranking games whose index
// entry has no Elo.
struct RatingYear {
  unsigned year = 0;
  int classical = 0;
  int rapid = 0;
  int blitz = 0;
};

class BookRatings {
 public:
  // Loads base + ".vqc" for the players without an Elo in games from
  // firstGame on. Nothing is loaded (and nothing fails) when the file or the
  // names cannot be read.
  bool load(const std::string& basePath, GameIndex& index, std::uint32_t firstGame, bool online);
  // Reads the ratings lines from a file for the marked names; lines longer
  // than 1023 bytes are skipped whole.
  void readLines(std::FILE* file, const std::unordered_map<std::string, std::uint32_t>& ids);
  bool loaded() const { return !ratings_.empty(); }
  // A rating for one player of a game, or 0.
  int playerRatingForGame(const IndexEntry& entry, std::uint32_t playerId) const;

  // For tests: the event names come from outside.
  void setNamesForTest(const NameBase* names, bool online) {
    names_ = names;
    online_ = online;
  }

 private:
  std::unordered_map<std::uint32_t, std::vector<RatingYear>> ratings_;
  const NameBase* names_ = nullptr;
  std::unique_ptr<NameBase> ownNames_;
  bool online_ = false;
};

// Settings of the ranking that come from the run: the current year and
// month (local time) and whether the base is an online base.
struct RankClock {
  unsigned year = 2026;
  unsigned month = 1;
};
RankClock rankClockNow();
std::uint32_t gameRecency(const IndexEntry& entry, const RankClock& clock);
std::uint32_t onlinePenalty(const IndexEntry& entry);
std::uint64_t gameRank(const IndexEntry& entry, std::uint32_t gameNumber,
                       const BookRatings& ratings, const RankClock& clock, bool online);

// The non-empty rows sorted by key (unsigned, ascending), then most played
// first; rows of one key with equal counts in ascending move code, so that a
// build is the same whatever order the games came in.
std::vector<const MoveRow*> collectBookEntries(const MoveRowTable& table);

// What one collection run needs.
struct CollectionSettings {
  std::string basePath;         // the database path without ".ki4"
  std::uint32_t games = 0;      // n, games of the base
  std::uint32_t firstGame = 0;  // 0, or the main book's games for addition books
  unsigned depth = 40;
  unsigned threshold = 5;
  unsigned bestGames = 10;
  unsigned cadence = 0;  // 0, or the class flag 1-3 that the games must carry
  bool additions = false;
  bool online = false;
  RankClock clock;
  // Sizes that a run takes from the base; tests make them small to reach
  // the paths that only a large base takes. 0: the sketch's bits by the
  // number of games.
  unsigned sketchBits = 0;
  std::size_t walkCacheBytes = std::size_t{384} << 20;
  // The processors the walks may use (0: the process's own); with at least
  // three and 3000 games, the games are read and walked on worker threads,
  // and the second pass counts on them too, each thread the positions of its
  // own range of keys; the books are the same bytes.
  unsigned processors = 0;
};

struct CollectionOutput {
  std::uint64_t entries = 0;  // of all books written
  std::uint64_t moveRecords = 0;
};

// Runs both passes and writes the books (main, and online for an online
// base) through BookWriter. Prints the "PROGRES 1" and "PROGRES 2" lines.
bool collectAndWriteBooks(const CollectionSettings& settings, GameIndex& index, GameFile& games,
                          const std::string& mainPath, const std::string& onlinePath,
                          const BookHeaderValues& mainHeader, const BookHeaderValues& onlineHeader,
                          std::FILE* out, CollectionOutput* output, BookFatal* fatal);
