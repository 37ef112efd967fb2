// The per-game work of a long command over a base's games (classification,
// compaction, the report's collection), shared out among the threads the
// process keeps, ahead of the command's own walk: the walk still goes through
// the games in order on the interpreter's thread and does there whatever
// must happen in order (entries written, records appended, figures added),
// taking each game's result from the lanes. Each lane has its own read-only
// reader of the game file, record buffer and game; lane 0 is the calling
// thread. A lane whose reader cannot be opened computes nothing, and the
// caller computes what no lane did itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/game.h"
#include "core/record_buffer.h"
#include "core/scan_threads.h"
#include "slots/base_slot.h"
#include "storage/game_file.h"

// A base needs at least this many games for its work to be shared out.
constexpr std::uint32_t kGamePoolMinimumGames = 3000;
// At most this many threads besides the calling one.
constexpr unsigned kGamePoolMaxHelpers = 16;

// The lanes a command over `games` games of the slot uses on a machine of
// `processors` processors: 1 (serial) for a memory-only base, fewer than
// kGamePoolMinimumGames games or fewer than three processors; else the
// calling thread and min(processors - 1, 16) threads.
unsigned gamePoolLanes(const BaseSlot& slot, std::uint32_t games, unsigned processors);

// Announces to a reader opened with spanReads where the records of games
// games[first .. end) lie in the block of the first record: a claim's
// records are then read together, and only they.
void announceRecordSpan(const BaseSlot& slot, GameFile& reader, const std::uint32_t* games,
                        std::uint32_t first, std::uint32_t end);

struct GameLane {
  GameFile reader;
  RecordBuffer record;
  Game game;
  bool ready = false;
  bool usable = false;
  ~GameLane();
  // Reads the record of game g (0-based) into `record`: false when it
  // cannot be read (the caller computes that game itself).
  bool Read(const BaseSlot& slot, std::uint32_t g);
};

class GamePool {
 public:
  // No thread is taken for one lane.
  GamePool(const BaseSlot& slot, unsigned lanes);
  GamePool(const GamePool&) = delete;
  GamePool& operator=(const GamePool&) = delete;

  unsigned Lanes() const { return lanes_; }
  // Calls work(lane, k) for every k in [0, count) whose game is games[k]
  // (increasing), `claim` items at a time, on every usable lane; returns
  // when all are done.
  void Run(const std::uint32_t* games, std::uint32_t count, std::uint32_t claim,
           const std::function<void(GameLane& lane, std::uint32_t k)>& work);

 private:
  const BaseSlot& slot_;
  unsigned lanes_;
  std::optional<KeptScanThreads> kept_;
  std::vector<std::unique_ptr<GameLane>> state_;
};
