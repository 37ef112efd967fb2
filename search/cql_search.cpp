#include "search/cql_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The games of a stretch are matched on the lanes this many at a claim.
constexpr std::uint32_t kCqlClaim = 8;
// A stretch holds a whole number of progress intervals, as many as take
// about this long to match, so that the walk's progress points and the
// events they run are not kept waiting much longer than in the serial walk.
constexpr auto kCqlStretchTarget = std::chrono::milliseconds(60);
// At most this many intervals in a stretch (fewer when games are saved,
// since each changed game is held until it is).
constexpr std::uint32_t kCqlMaxStretchIntervals = 64;
constexpr std::uint32_t kCqlMaxSavingStretchIntervals = 8;
// The pool is tried for bases of at least this many games.
constexpr std::uint32_t kCqlPoolMinimum = 3000;

// The pooled matching of the games to test, a stretch at a time: the lanes
// fill the stretch's items; the walk then applies them in game order.
class CqlPool {
 public:
  CqlPool(const BaseSlot& slot, const CqlSearchRequest& request, bool positionsOnly,
          ScanThreads& threads, unsigned lanes)
      : slot_(slot),
        request_(request),
        positionsOnly_(positionsOnly),
        threads_(threads),
        lanes_(lanes) {
    for (unsigned k = 0; k < lanes_; ++k) laneState_.push_back(std::make_unique<CqlLane>());
    // The lanes' readers must see every record written so far.
    if (!slot.memoryOnly) (void)slot.gameFile->FlushBlock(slot.gameFile->cache);
  }

  // Matches the games of `games` (in order, each with a record); item k
  // belongs to games[k].
  void Fill(const std::vector<std::uint32_t>& games, std::vector<CqlItem>& items) {
    items.clear();
    items.resize(games.size());
    std::atomic<std::uint32_t> next{0};
    const auto count = static_cast<std::uint32_t>(games.size());
    auto take = [&](unsigned lane) {
      CqlLane& l = *laneState_[lane];
      l.Prepare(slot_, request_);
      if (!l.usable) return;
      for (;;) {
        const std::uint32_t first = next.fetch_add(kCqlClaim);
        if (first >= count) break;
        const std::uint32_t end = std::min(count, first + kCqlClaim);
        announceRecordSpan(slot_, l.reader, games.data(), first, end);
        for (std::uint32_t k = first; k < end && l.usable; ++k) {
          CqlItem& item = items[k];
          matchGame(l.run, l.reader, l.record, l.game, slot_, games[k], request_, positionsOnly_,
                    item);
          if (item.unreadable) {
            // Read again by the interpreter's thread through the slot's
            // own reader, which answers the error when it is one.
            item = CqlItem{};
          } else if (item.answer == CQL_Failed) {
            // The walk ends at this game; the lane's run matches no more.
            l.usable = false;
          }
        }
      }
    };
    const unsigned helpers = lanes_ > 1 ? threads_.Start(threads_.Ensure(lanes_ - 1), take) : 0;
    take(0);
    if (helpers > 0) threads_.Wait();
  }

 private:
  const BaseSlot& slot_;
  const CqlSearchRequest& request_;
  const bool positionsOnly_;
  ScanThreads& threads_;
  const unsigned lanes_;
  std::vector<std::unique_ptr<CqlLane>> laneState_;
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
  // matched ahead on the pool's lanes, a stretch at a time, each lane with
  // a run of its own; the walk below stays the serial one and takes each
  // game's answer from them, so that the filter, the saved games and the
  // engine's lines come out as the serial walk gives them.
  const unsigned lanes = walkThreads(host);
  std::optional<KeptScanThreads> kept;
  std::optional<CqlPool> pool;
  if (!slot->memoryOnly && n >= kCqlPoolMinimum && lanes > 1) {
    kept.emplace();
    pool.emplace(*slot, request, positionsOnly, kept->Set(), lanes + 1);
  }
  std::vector<std::uint32_t> stretchGames;
  std::vector<CqlItem> items;
  std::uint32_t stretchEnd = 0;  // the games before it have items when pooled
  std::size_t nextItem = 0;
  std::uint32_t intervals = 1;
  const std::uint32_t maxIntervals =
      request.silent ? kCqlMaxStretchIntervals : kCqlMaxSavingStretchIntervals;

  std::uint32_t i = 0;
  for (; i < n; ++i) {
    if (i % kCqlSearchProgressInterval == 0 && i > 0 && frame.Stop(i, n)) break;
    if (pool && i == stretchEnd) {
      // The next stretch: its games to test as the filter holds them now
      // (the walk changes only the byte of the game it stands at).
      stretchEnd = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(n, std::uint64_t(i) + intervals * kCqlSearchProgressInterval));
      stretchGames.clear();
      for (std::uint32_t g = i; g < stretchEnd; ++g) {
        const std::uint8_t value = filter.Get(g);
        if (op == FilterOp::And ? value == 0 : value != 0) continue;
        if (slot->index->GetEntry(g)->GetLength() == 0) continue;
        stretchGames.push_back(g);
      }
      const auto begun = std::chrono::steady_clock::now();
      pool->Fill(stretchGames, items);
      nextItem = 0;
      if (std::chrono::steady_clock::now() - begun < kCqlStretchTarget / 2 &&
          intervals < maxIntervals)
        intervals *= 2;
    }
    const std::uint8_t old = filter.Get(i);
    if (op == FilterOp::And ? old == 0 : old != 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    if (entry.GetLength() == 0) {
      filter.Set(i, 0);
      continue;
    }
    CqlItem serial;
    CqlItem* item = &serial;
    if (pool && nextItem < stretchGames.size() && stretchGames[nextItem] == i)
      item = &items[nextItem++];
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
