#include "search/cql_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/record_buffer.h"
#include "core/scan_threads.h"
#include "cql/cql_run.h"
#include "search/scan_pool.h"
#include "slots/progress_bar.h"
#include "slots/save_game.h"
#include "slots/watchdog_state.h"
#include "storage/filter.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/game_standard_tags.h"
#include "storage/name_base.h"

namespace {

constexpr const char* kMatchWord = "MATCH";

std::uint8_t plyByte(int ply) { return static_cast<std::uint8_t>(std::min(ply + 1, 255)); }

// The engine's diagnostic lines belong on standard output, where the
// program's other diagnostics go.
void printEngineOutput(CqlRun& run) {
  const std::string out = run.TakeOutput();
  if (!out.empty()) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
}

// Removes the "MATCH" comments of earlier searches along the main line: a
// comment that begins with the word goes, any other is cut where the word
// begins. Answers whether a comment changed.
bool stripMatchComments(Game& game) {
  bool changed = false;
  game.GoToPly(0);
  for (;;) {
    const char* comment = game.LastPlayedNode()->comment;
    if (comment != nullptr) {
      if (const char* at = std::strstr(comment, kMatchWord)) {
        if (at == comment) {
          game.SetComment(nullptr);
        } else {
          const std::string kept(comment, at);
          game.SetComment(kept.c_str());
        }
        changed = true;
      }
    }
    if (game.StepForward() != OK) break;
  }
  game.GoToPly(0);
  return changed;
}

// After games were saved: the game file's last block, the index header and
// the name file, so that the database on disk holds the saved games whichever
// way the search ends. Answers the first failure's message, or null.
const char* writeChangedBase(BaseSlot* slot) {
  GameFile& games = *slot->gameFile;
  if (games.stream && games.cache.dirty && games.FlushBlock(games.cache) != OK)
    return "Error writing game file.";
  if (slot->index->WriteHeader() != OK) return "Error writing index file.";
  if (!slot->memoryOnly) {
    if (slot->nameBase->WriteFile() != OK) return "Error writing name file.";
    slot->namesDirty = 0;
  }
  return nullptr;
}

void setResult(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
}

// What matching one game gave, in the order the walk must apply it.
struct CqlItem {
  // CQL_Match, CQL_NoMatch, CQL_Failed or CQL_Interrupted; kNotComputed
  // for an item that a worker left (a read it could not make, a run that
  // failed earlier) and that the interpreter's thread computes itself.
  int answer = kNotComputed;
  bool unreadable = false;  // "Error reading game file."
  std::uint8_t byte = 0;    // the filter byte of a match
  std::string output;       // the engine's diagnostic lines of this game
  std::string error;        // the engine's message of a failure
  // The game to save (a MATCH comment added or an old one stripped).
  std::unique_ptr<Game> changed;

  static constexpr int kNotComputed = -100;
};

// Matches game i (with a record) with the run, reading through the reader
// given. The game is the thread's own; when the match changed it and the
// search saves, it moves into the item and a fresh one takes its place.
void matchGame(CqlRun& run, GameFile& reader, RecordBuffer& record, std::unique_ptr<Game>& game,
               const BaseSlot& slot, std::uint32_t i, const CqlSearchRequest& request,
               bool positionsOnly, CqlItem& item) {
  const IndexEntry& entry = *slot.index->GetEntry(i);
  record.ResetForWrite();
  if (reader.ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) {
    item.unreadable = true;
    return;
  }
  int answer = CQL_NeedsGame;
  if (positionsOnly) {
    // Straight from the record: no tree is built, no tag is read.
    game->gameNumber = i + 1;
    answer = cqlMatchRecord(run, *game, record.Data(), record.Length());
    if (answer == CQL_BadRecord) {
      item.unreadable = true;
      return;
    }
    // A game that matches gets its MATCH comments on the decoded game;
    // one that does not, and has no comment to strip, is left as it is.
    if (!request.silent && answer == CQL_Match) answer = CQL_NeedsGame;
    game->altered = 0;
  }
  if (answer == CQL_NeedsGame) {
    // Tags as well as comments, so that a saved game keeps its extra tags.
    if (game->DecodeRecord(record, DECODE_All) != OK) {
      item.unreadable = true;
      return;
    }
    gameLoadStandardTags(*game, entry, *slot.nameBase);
    game->altered = 0;
    game->gameNumber = i + 1;
    if (!request.silent && request.strip && stripMatchComments(*game)) game->altered = 1;
    answer = cqlMatchGame(run, *game);
  }
  item.answer = answer;
  item.output = run.TakeOutput();
  if (answer == CQL_Failed) item.error = run.ErrorMessage();
  if (answer == CQL_Match) item.byte = plyByte(run.FirstMatchPly());
  if (game->altered && !request.silent && answer != CQL_Failed && answer != CQL_Interrupted) {
    item.changed = std::move(game);
    game = std::make_unique<Game>();
  }
}

// A run of the query on one of the pool's lanes, with its own reader of the
// game file, buffer and game, kept from one stretch of games to the next.
struct CqlLane {
  CqlRun run;
  GameFile reader;
  RecordBuffer record;
  std::unique_ptr<Game> game = std::make_unique<Game>();
  bool ready = false;
  bool usable = false;  // parsed and opened; false after a failed match too

  ~CqlLane() {
    if (ready) {
      cqlCleanup(run);
      (void)reader.Close();
    }
  }
  // Made ready on the lane's own thread at its first stretch.
  void Prepare(const BaseSlot& slot, const CqlSearchRequest& request) {
    if (ready) return;
    ready = true;
    run.SetSilent(request.silent);
    run.SetInterruptCheck([] { return watchdogStopPolled.load() != 0; });
    const bool parsed = cqlParseBuffer(run, request.query);
    (void)run.TakeOutput();  // the interpreter's own run printed these
    reader.spanReads = true;
    record.Allocate(kSlotRecordBufferSize);
    usable = parsed && reader.Open(slot.baseName.c_str(), kFileModeReadOnly) == OK;
  }
};

// The games ahead of the walk are matched on the lanes this many at a claim.
constexpr std::uint32_t kCqlClaim = 8;
// The walk lists the games to test at most this many progress intervals
// ahead of the game it stands at (fewer when games are saved, since each
// changed game is held until it is); the lanes match the listed games while
// the walk applies the answers behind them.
constexpr std::uint32_t kCqlAheadIntervals = 64;
constexpr std::uint32_t kCqlSavingAheadIntervals = 8;
// The pool is tried for bases of at least this many games.
constexpr std::uint32_t kCqlPoolMinimum = 3000;
// A thread waiting for games listed or matched looks again after this long
// whatever it was told (a safeguard; every change wakes who waits for it).
constexpr auto kCqlWaitLimit = std::chrono::milliseconds(40);

// The pooled matching of the games to test, ahead of the walk: the walk (the
// interpreter's thread) lists the games to test in order, the lanes claim
// the listed ones a few at a time and fill their items, and the walk takes
// each item in order when it reaches its game, matching games itself while
// the item it needs is not done yet. The items are a ring of as many as can
// be listed ahead; a slot is used again only after the walk has taken it.
// Saving a game changes the index, the names and the game file that the
// lanes read: the walk pauses the lanes first, once every game listed is
// matched, and lets them go on when it needs an item not done yet.
class CqlPool {
 public:
  CqlPool(const BaseSlot& slot, const CqlSearchRequest& request, bool positionsOnly,
          ScanThreads& threads, unsigned lanes, std::uint32_t aheadGames)
      : slot_(slot),
        request_(request),
        positionsOnly_(positionsOnly),
        threads_(threads),
        lanes_(lanes),
        capacity_(std::min(aheadGames, slot.numGames)),
        games_(std::make_unique<std::uint32_t[]>(capacity_)),
        items_(std::make_unique<CqlItem[]>(capacity_)),
        ready_(std::make_unique<std::atomic<std::uint8_t>[]>(capacity_)) {
    for (unsigned k = 0; k < lanes_; ++k) laneState_.push_back(std::make_unique<CqlLane>());
    // The lanes' readers must see every record written so far.
    if (!slot.memoryOnly) (void)slot.gameFile->FlushBlock(slot.gameFile->cache);
    if (lanes_ > 1)
      helpers_ =
          threads_.Start(threads_.Ensure(lanes_ - 1), [this](unsigned lane) { Serve(lane); });
  }
  CqlPool(const CqlPool&) = delete;
  CqlPool& operator=(const CqlPool&) = delete;
  ~CqlPool() {
    ending_.store(1);
    paused_.store(0);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      listedCv_.notify_all();
    }
    if (helpers_ > 0) threads_.Wait();
  }

  // Lists the games to test from the last one listed up to `end` (not
  // included): those the filter selects for the operation, with a record.
  // Stops early when the ring is full. The walk only.
  void ListUpTo(std::uint32_t end, const Filter& filter, FilterOp op) {
    std::uint32_t listed = listed_.load(std::memory_order_relaxed);
    std::uint32_t g = listedGames_;
    for (; g < end && listed - taken_ < capacity_; ++g) {
      const std::uint8_t value = filter.Get(g);
      if (op == FilterOp::And ? value == 0 : value != 0) continue;
      if (slot_.index->GetEntry(g)->GetLength() == 0) continue;
      games_[listed % capacity_] = g;
      ++listed;
      // Published a claim at a time, so that the lanes start early.
      if (listed % kCqlClaim == 0) Publish(listed);
    }
    listedGames_ = g;
    Publish(listed);
  }
  std::uint32_t ListedGames() const { return listedGames_; }

  // Returns when no lane reads the base or matches a game, and keeps them
  // from doing so until the walk needs an item not done yet. Every game
  // listed is matched first, the walk matching with the lanes, so that the
  // walk applies many items for each pause. The walk only.
  void Pause() {
    if (paused_.load() != 0) return;
    std::uint32_t first = 0, end = 0;
    while (Claim(&first, &end)) {
      laneState_[0]->Prepare(slot_, request_);
      MatchClaim(*laneState_[0], first, end);
    }
    paused_.store(1);
    std::unique_lock<std::mutex> lock(mutex_);
    walkWaiting_.store(1);
    while (active_.load() != 0) readyCv_.wait_for(lock, kCqlWaitLimit);
    walkWaiting_.store(0);
  }

  // The item of game i when it was listed, done; null when it was not (the
  // walk then matches it itself). Items of earlier games that the walk
  // passed by (their filter byte changed meanwhile) are let go. The walk
  // only; the item stays valid until the next call.
  CqlItem* Take(std::uint32_t i) {
    const std::uint32_t listed = listed_.load(std::memory_order_relaxed);
    for (;;) {
      if (held_) Release();
      if (taken_ == listed) return nullptr;
      const std::uint32_t slot = taken_ % capacity_;
      if (games_[slot] > i) return nullptr;
      AwaitReady(slot);
      held_ = true;
      if (games_[slot] == i) return &items_[slot];
    }
  }

 private:
  void Publish(std::uint32_t listed) {
    listed_.store(listed);
    WakeLanes();
  }
  // Wakes the lanes waiting for games listed; held paused, they are woken
  // when the walk lets them go on.
  void WakeLanes() {
    if (paused_.load() == 0 && waitingLanes_.load() > 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      listedCv_.notify_all();
    }
  }
  void Resume() {
    paused_.store(0);
    WakeLanes();
  }

  // A lane is active while it reads or matches: answers false, not active,
  // while the walk holds the lanes paused.
  bool Enter() {
    active_.fetch_add(1);
    if (paused_.load() == 0) return true;
    Leave();
    return false;
  }
  void Leave() {
    if (active_.fetch_sub(1) == 1 && walkWaiting_.load() != 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      readyCv_.notify_one();
    }
  }

  // The walk lets go of the item it took last: the slot is free for a game
  // listed later.
  void Release() {
    const std::uint32_t slot = taken_ % capacity_;
    items_[slot] = CqlItem{};
    ready_[slot].store(0, std::memory_order_relaxed);
    ++taken_;
    held_ = false;
  }

  // Claims up to kCqlClaim listed games not claimed yet: answers the first
  // item, or false when every listed game is claimed.
  bool Claim(std::uint32_t* first, std::uint32_t* end) {
    std::uint32_t from = next_.load();
    for (;;) {
      const std::uint32_t listed = listed_.load();
      if (from >= listed) return false;
      const std::uint32_t to = std::min(listed, from + kCqlClaim);
      if (next_.compare_exchange_weak(from, to)) {
        *first = from;
        *end = to;
        return true;
      }
    }
  }

  // Fills the items first .. end - 1 with the lane (those it cannot match
  // are left to the walk) and marks them done.
  void MatchClaim(CqlLane& l, std::uint32_t first, std::uint32_t end) {
    if (l.usable) {
      // The claim's records lie together unless it wraps round the ring.
      const std::uint32_t from = first % capacity_;
      if (from + (end - first) <= capacity_)
        announceRecordSpan(slot_, l.reader, games_.get(), from, from + (end - first));
    }
    for (std::uint32_t k = first; k < end; ++k) {
      const std::uint32_t slot = k % capacity_;
      CqlItem& item = items_[slot];
      if (l.usable) {
        matchGame(l.run, l.reader, l.record, l.game, slot_, games_[slot], request_, positionsOnly_,
                  item);
        if (item.unreadable) {
          // Read again by the interpreter's thread through the slot's own
          // reader, which answers the error when it is one.
          item = CqlItem{};
        } else if (item.answer == CQL_Failed) {
          // The walk ends at this game; the lane's run matches no more.
          l.usable = false;
        }
      }
      ready_[slot].store(1);
    }
    if (walkWaiting_.load() != 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      readyCv_.notify_one();
    }
  }

  // A lane's thread: claims and matches listed games until the pool ends.
  void Serve(unsigned lane) {
    CqlLane& l = *laneState_[lane];
    while (ending_.load() == 0 && (!l.ready || l.usable)) {
      if (Enter()) {
        l.Prepare(slot_, request_);
        std::uint32_t first = 0, end = 0;
        const bool claimed = l.usable && Claim(&first, &end);
        if (claimed) MatchClaim(l, first, end);
        Leave();
        if (claimed || !l.usable) continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      waitingLanes_.fetch_add(1);
      listedCv_.wait_for(lock, kCqlWaitLimit, [this] {
        return ending_.load() != 0 || (paused_.load() == 0 && next_.load() < listed_.load());
      });
      waitingLanes_.fetch_sub(1);
    }
  }

  // Returns when the item in the slot is done: the walk matches listed
  // games itself while there are unclaimed ones, and waits for the lanes
  // otherwise.
  void AwaitReady(std::uint32_t slot) {
    CqlLane& own = *laneState_[0];
    if (ready_[slot].load() == 0 && paused_.load() != 0) Resume();
    while (ready_[slot].load() == 0) {
      std::uint32_t first = 0, end = 0;
      if (Claim(&first, &end)) {
        own.Prepare(slot_, request_);
        MatchClaim(own, first, end);
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      walkWaiting_.store(1);
      readyCv_.wait_for(lock, kCqlWaitLimit, [this, slot] { return ready_[slot].load() != 0; });
      walkWaiting_.store(0);
    }
  }

  const BaseSlot& slot_;
  const CqlSearchRequest& request_;
  const bool positionsOnly_;
  ScanThreads& threads_;
  const unsigned lanes_;
  const std::uint32_t capacity_;                     // items in the ring
  std::vector<std::unique_ptr<CqlLane>> laneState_;  // lane 0: the walk's
  unsigned helpers_ = 0;
  // The ring: listed game k (counted from the start of the walk) is in slot
  // k % capacity_.
  std::unique_ptr<std::uint32_t[]> games_;
  std::unique_ptr<CqlItem[]> items_;
  std::unique_ptr<std::atomic<std::uint8_t>[]> ready_;
  // The walk's own: the first game not looked at for listing, the items
  // taken, and whether the last one taken is still held.
  std::uint32_t listedGames_ = 0;
  std::uint32_t taken_ = 0;
  bool held_ = false;
  // Shared: games listed, the first unclaimed, and who waits.
  std::atomic<std::uint32_t> listed_{0};
  std::atomic<std::uint32_t> next_{0};
  std::atomic<std::uint32_t> waitingLanes_{0};
  std::atomic<std::uint8_t> walkWaiting_{0};
  std::atomic<std::uint8_t> ending_{0};
  std::atomic<std::uint8_t> paused_{0};
  std::atomic<std::uint32_t> active_{0};  // lanes reading or matching
  std::mutex mutex_;
  std::condition_variable listedCv_;  // lanes wait for games listed
  std::condition_variable readyCv_;   // the walk waits for an item done
};

}  // namespace

int runCqlSearch(Tcl_Interp* interp, SearchFrame& frame, BaseSlot* slot,
                 const CqlSearchRequest& request) {
  return runCqlSearch(interp, frame, slot, request, interpreterScanHost(interp));
}

int runCqlSearch(Tcl_Interp* interp, SearchFrame& frame, BaseSlot* slot,
                 const CqlSearchRequest& request, const ScanHost& host) {
  CqlRun run;
  run.SetSilent(request.silent);
  // Inside a game only the watchdog is looked at: running the interpreter's
  // events there would let scripts change what the engine walks.
  run.SetInterruptCheck([] { return watchdogStopPolled.load() != 0; });

  const bool parsed = cqlParseBuffer(run, request.query);
  printEngineOutput(run);
  if (!parsed) {
    std::string message = run.ErrorMessage();
    cqlCleanup(run);
    printEngineOutput(run);
    if (message.empty()) message = "Error reported back from CQL engine";
    frame.Finish();
    setResult(interp, message);
    return TCL_OK;
  }

  const FilterOp op = applyFilterOp(slot, request.op);
  Filter& filter = *slot->databaseFilter();
  const std::uint32_t tested = gamesToTest(slot, op);

  // The serial walk's own game and buffer: the slot's buffer encodes the
  // games that are saved, and the slot's game and the host's scratch game
  // belong to other commands.
  auto game = std::make_unique<Game>();
  RecordBuffer record;
  bool changedGames = false;
  bool engineFailed = false;
  bool interrupted = false;
  std::string engineMessage;
  const char* failure = nullptr;  // a status-1 answer appended to the result
  int status = TCL_OK;
  Tcl_ResetResult(interp);

  // A query that looks only at the main line's positions one by one is
  // matched on the positions read from each record, without the game.
  const bool positionsOnly = cqlPositionsOnly(run);

  const std::uint32_t n = slot->numGames;
  // On a base on disk with enough games and processors, the games are
  // matched ahead on the pool's lanes, each lane with a run of its own,
  // while the walk below, which stays the serial one, takes each game's
  // answer from them in turn, so that the filter, the saved games and the
  // engine's lines come out as the serial walk gives them.
  const unsigned lanes = walkThreads(host);
  const std::uint32_t aheadGames =
      (request.silent ? kCqlAheadIntervals : kCqlSavingAheadIntervals) * kCqlSearchProgressInterval;
  std::optional<KeptScanThreads> kept;
  std::optional<CqlPool> pool;
  if (!slot->memoryOnly && n >= kCqlPoolMinimum && lanes > 1) {
    kept.emplace();
    pool.emplace(*slot, request, positionsOnly, kept->Set(), lanes + 1, aheadGames);
  }

  std::uint32_t i = 0;
  for (; i < n; ++i) {
    if (i % kCqlSearchProgressInterval == 0 && i > 0 && frame.Stop(i, n)) break;
    // The games ahead are listed as the filter holds them now (the walk
    // changes only the byte of the game it stands at); a game whose byte
    // changes meanwhile is matched here again.
    if (pool && (i % kCqlSearchProgressInterval == 0 || i >= pool->ListedGames()))
      pool->ListUpTo(
          static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::uint64_t(i) + aheadGames)),
          filter, op);
    const std::uint8_t old = filter.Get(i);
    if (op == FilterOp::And ? old == 0 : old != 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    if (entry.GetLength() == 0) {
      filter.Set(i, 0);
      continue;
    }
    CqlItem serial;
    CqlItem* item = pool ? pool->Take(i) : nullptr;
    if (item == nullptr) item = &serial;
    if (item->answer == CqlItem::kNotComputed) {
      *item = CqlItem{};
      matchGame(run, *slot->gameFile, record, game, *slot, i, request, positionsOnly, *item);
    }
    if (item->unreadable) {
      failure = "Error reading game file.";
      break;
    }
    if (!item->output.empty()) {
      std::fwrite(item->output.data(), 1, item->output.size(), stdout);
      std::fflush(stdout);
    }
    if (item->answer == CQL_Interrupted) {
      // Taken as a stop at this game: it keeps its byte, as the later ones do.
      progressStopRequested();
      interrupted = true;
      break;
    }
    if (item->answer == CQL_Failed) {
      // The failing game and every later one keep the bytes they had: the
      // game did not match, and an OR search's selection must survive.
      std::printf("CQL longjump() while matching gamenumber %u\n", i + 1);
      std::fflush(stdout);
      engineMessage = item->error;
      engineFailed = true;
      break;
    }
    filter.Set(i, item->answer == CQL_Match ? item->byte : 0);
    if (item->changed) {
      if (pool) pool->Pause();
      const std::unique_ptr<Game> changed = std::move(item->changed);
      if (saveGameToSlot(interp, changed.get(), i + 1, slot) != 0) {
        status = TCL_ERROR;
        break;
      }
      changedGames = true;
    }
  }
  pool.reset();
  kept.reset();
  cqlCleanup(run);
  printEngineOutput(run);

  if (failure != nullptr) {
    Tcl_AppendResult(interp, failure, nullptr);
    status = TCL_ERROR;
  }
  if (changedGames) {
    if (const char* error = writeChangedBase(slot)) {
      if (status == TCL_OK) Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, status == TCL_OK ? "" : "\n", error, nullptr);
      status = TCL_ERROR;
    }
  }
  frame.Finish();
  if (status != TCL_OK) return status;
  if (engineFailed) {
    setResult(interp, engineMessage.empty() ? std::string("Error reported back from CQL engine")
                                            : engineMessage);
    return TCL_OK;
  }
  setResult(interp, frame.AnswerLine(i < n || interrupted, filter.selected, tested));
  return TCL_OK;
}
