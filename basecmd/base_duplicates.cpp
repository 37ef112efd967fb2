// ko_base duplicates: finds pairs of games of the current database that are
// one game entered twice, marks one of each pair deleted (unless it carries
// annotations the criteria protect), links the partners and can copy
// ratings to the kept game.
//
// Only games whose two players give the same bucket are compared: the
// player keys are folded from the names' first four characters (or are the
// name ids), and the bucket is their sum modulo 32768, computed in unsigned
// arithmetic so that no name makes it negative.
//
// The moves are the per-game work: the buckets are taken in batches, and
// before the pairs of a batch are tested, the main lines of the games that
// some pair of the batch could need (the pairs that pass every test but the
// moves) are decoded once each, on worker threads with readers of their
// own. The pairs are then tested, and the games deleted, on the
// interpreter's thread in the order of the serial scan, with its progress
// and stop checks: the answers, links and filter are the serial run's.
//
// A deletion (and the ratings it gives the kept game) is made in memory at
// once; the changed entries reach the index file together, in game order,
// at a stop, at the end, and every five seconds in between, so that a stop
// leaves every game decided so far marked in the file, and a crash loses
// at most the last seconds' decisions. A large base deletes millions of
// games: one write of an entry each was most of the work.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "basecmd/base_maintenance.h"
#include "core/chess_move.h"
#include "core/eco_code.h"
#include "core/pawn_home.h"
#include "core/scan_threads.h"
#include "core/string_helpers.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "storage/game_file.h"

namespace {

constexpr std::uint32_t kBuckets = 32768;
constexpr std::uint32_t kBucketsPerReport = 256;
// Comparisons between two stop checks inside one bucket: a database whose
// players are all "?" puts every game into one bucket.
constexpr std::uint32_t kComparisonsPerCheck = 1u << 16;
constexpr unsigned kMovesCompared = 120;
constexpr unsigned kShortGamePlies = 10;
// A batch ends at a report's bucket once it needs this many main lines
// (at most 120 moves of 4 bytes each: a few tens of megabytes).
constexpr std::size_t kLinesPerBatch = 65536;
// Fewer lines than this are decoded on the interpreter's thread.
constexpr std::size_t kLinesForWorkers = 64;
constexpr unsigned kMaxWorkers = 16;
// Changed entries are written at least this often.
// (On a large base each time rewrites most of the index file.)
constexpr auto kWriteEvery = std::chrono::seconds(5);

enum Option {
  OPT_Players,
  OPT_Colors,
  OPT_Event,
  OPT_Site,
  OPT_Round,
  OPT_Year,
  OPT_Month,
  OPT_Day,
  OPT_Result,
  OPT_Eco,
  OPT_Moves,
  OPT_SkipShort,
  OPT_Comments,
  OPT_Variations,
  OPT_SetFilter,
  OPT_UseFilter,
  OPT_CopyRatings,
  OPT_Delete,
  OPT_Count
};

const char* const kOptionNames[] = {
    "-players",   "-colors",    "-event",       "-site",   "-round",     "-year",     "-month",
    "-day",       "-result",    "-eco",         "-moves",  "-skipshort", "-comments", "-variations",
    "-setfilter", "-usefilter", "-copyratings", "-delete", nullptr};
constexpr bool kDefaults[OPT_Count] = {false, true, true,  true, true, true,  true,  false, false,
                                       false, true, false, true, true, false, false, false, false};

enum class DeleteRule { Shorter, Older, Newer };

struct Criteria {
  bool on[OPT_Count];
  DeleteRule rule = DeleteRule::Shorter;
};

// The records of a bucket lie together, from the highest game number down,
// so that the scan of a bucket's pairs reads them in a row; an index entry
// is looked at only for the pairs whose players agree.
struct Candidate {
  std::uint32_t game;
  std::uint32_t whiteKey;
  std::uint32_t blackKey;
  bool deleted;  // its game flagged D by this call
};

struct Buckets {
  std::vector<Candidate> records;
  std::vector<std::uint32_t> start;  // bucket b: records [start[b], start[b + 1])
};

// For each record of bucket b, the next one of the bucket with the same
// players (as the criteria compare them), or the bucket's end: only those
// pairs can be duplicates. next[q] is record q's, for q from the bucket's
// first record (next[0]) to its last.
void linkSamePlayers(const Buckets& buckets, std::uint32_t b, bool colours, std::uint32_t* next) {
  const std::uint32_t first = buckets.start[b], end = buckets.start[b + 1];
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
  keys.reserve(end - first);
  for (std::uint32_t i = first; i < end; ++i) {
    const Candidate& r = buckets.records[i];
    const std::uint32_t low = colours ? r.whiteKey : std::min(r.whiteKey, r.blackKey);
    const std::uint32_t high = colours ? r.blackKey : std::max(r.whiteKey, r.blackKey);
    keys.emplace_back(std::uint64_t(low) << 32 | high, i);
  }
  std::sort(keys.begin(), keys.end());
  std::fill(next, next + (end - first), end);
  for (std::size_t k = 0; k + 1 < keys.size(); ++k)
    if (keys[k].first == keys[k + 1].first) next[keys[k].second - first] = keys[k + 1].second;
}

// The test of the players, on the records alone.
bool samePlayers(const Candidate& a, const Candidate& b, bool colours) {
  return (a.whiteKey == b.whiteKey && a.blackKey == b.blackKey) ||
         (!colours && a.whiteKey == b.blackKey && a.blackKey == b.whiteKey);
}

std::uint32_t playerNameKey(const NameBase& names, std::uint32_t id, bool byId) {
  if (byId) return id;
  const char* name = id < names.count[kNamePlayer] ? names.GetName(kNamePlayer, id) : "";
  std::uint32_t key = 0;
  for (int i = 0; i < 4 && name[i] != '\0'; ++i)
    key = key * 128 + std::uint32_t(std::int32_t(static_cast<signed char>(name[i])));
  return key;
}

// The start of a game's main line, as the pair tests need it: its first
// moves (at most kMovesCompared) and how its decoding ended. The moves lie
// in the line itself: the lines are kept from batch to batch, and memory
// taken for every line of every batch was handed out and cleared by the
// kernel again each time.
struct MainLine {
  bool computed = false;
  bool readable = false;  // the record read and its start decoded
  bool failed = false;    // a move could not be decoded before the limit
  std::uint8_t count = 0;
  std::uint32_t moves[kMovesCompared];  // from | to << 8 | promotion << 16
};
static_assert(kMovesCompared <= 255);

// Decodes up to kMovesCompared main-line moves of the entry's game.
void decodeMainLine(GameFile& file, RecordBuffer& record, Game& game, const IndexEntry& entry,
                    MainLine* line) {
  line->computed = true;
  line->readable = false;
  line->failed = false;
  line->count = 0;
  record.ResetForWrite();
  if (file.ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) return;
  game.Clear();
  game.buildTree = 0;
  line->readable = game.DecodeStartBoard(record) == OK;
  while (line->readable && line->count < kMovesCompared) {
    ChessMove move;
    const ErrorCode code = game.DecodeNextMainMove(record, &move);
    if (code == ERROR_EndOfMoveList) break;
    if (code != OK) {
      line->failed = true;
      break;
    }
    line->moves[line->count++] = std::uint32_t(move.from) | std::uint32_t(move.to) << 8 |
                                 std::uint32_t(move.promotion) << 16;
  }
  game.buildTree = 1;
}

// The main lines of the games of one batch, by game number.
class MainLines {
 public:
  explicit MainLines(BaseSlot* slot) : slot_(slot) {}
  void Clear() {
    for (std::uint32_t g : games_) lineOf_[g] = -1;
    games_.clear();
  }
  void Want(std::uint32_t game) {
    if (lineOf_.empty()) lineOf_.assign(slot_->numGames, -1);
    if (lineOf_[game] >= 0) return;
    lineOf_[game] = std::int32_t(games_.size());
    games_.push_back(game);
  }
  std::size_t Wanted() const { return games_.size(); }
  // The owner of every worker's reader (its mapping read by them all).
  void SetMappingOwner(const GameFile* owner) { mappingOwner_ = owner; }
  // Decodes every wanted line, on `workers` threads when there are enough.
  void Decode(unsigned workers);
  // The line of a game, decoded now on this thread when it was not wanted.
  const MainLine& Of(std::uint32_t game) {
    if (lineOf_.empty() || lineOf_[game] < 0) {
      Want(game);
      ReadyLines(games_.size() - 1);
    }
    MainLine& line = lines_[std::size_t(lineOf_[game])];
    if (!line.computed)
      decodeMainLine(*slot_->gameFile, *slot_->recordBuffer, *scratchGame,
                     *slot_->index->GetEntry(game), &line);
    return line;
  }

 private:
  // Lines [from, games_.size()) made ready for the wanted games: not yet
  // computed, the memory of earlier batches' lines used again.
  void ReadyLines(std::size_t from) {
    if (lines_.size() < games_.size()) lines_.resize(games_.size());
    for (std::size_t i = from; i < games_.size(); ++i) lines_[i].computed = false;
  }

  BaseSlot* slot_;
  const GameFile* mappingOwner_ = nullptr;
  std::vector<std::int32_t> lineOf_;  // index into lines_, or -1
  std::vector<std::uint32_t> games_;
  // Never shrinks, and grows without moving the lines handed out: line i
  // is the wanted game i's.
  std::deque<MainLine> lines_;
  struct Worker {
    GameFile reader;
    RecordBuffer record;
    Game game;
    bool open = false;
  };
  std::vector<std::unique_ptr<Worker>> workers_;
};

void MainLines::Decode(unsigned workers) {
  ReadyLines(0);
  if (workers == 0 || games_.size() < kLinesForWorkers) return;  // decoded when asked for
  // Each worker keeps its reader, record and game from batch to batch: a
  // reader opened anew would fault in again every page of the file it maps.
  while (workers_.size() < workers) {
    auto worker = std::make_unique<Worker>();
    worker->record.Allocate(kSlotRecordBufferSize);
    worker->open = worker->reader.Open(slot_->baseName.c_str(), kFileModeReadOnly) == OK;
    // One mapping for all: each mapping of its own faults in every page of
    // the file that its worker reads.
    if (worker->open && mappingOwner_ != nullptr) worker->reader.ShareMapping(*mappingOwner_);
    workers_.push_back(std::move(worker));
  }
  std::atomic<std::size_t> next{0};
  const GameIndex& index = *slot_->index;
  auto work = [&](Worker& worker) {
    // A line left undecoded (no reader) is decoded on the interpreter's
    // thread when a pair asks for it.
    if (!worker.open) return;
    for (;;) {
      const std::size_t i = next.fetch_add(16);
      if (i >= games_.size()) break;
      for (std::size_t k = i; k < std::min(games_.size(), i + 16); ++k)
        decodeMainLine(worker.reader, worker.record, worker.game, *index.GetEntry(games_[k]),
                       &lines_[k]);
    }
  };
  // The process's kept threads: threads started anew for every batch would
  // each have their stack and their allocator's memory handed out and
  // cleared by the kernel again.
  KeptScanThreads kept;
  runOnLanes(kept.Set(), workers, [&](unsigned lane) { work(*workers_[lane]); });
}

// Whether the main line of the game with fewer plies, up to 120 moves, is
// the start of the other's: from-square, to-square and promotion.
bool sameMainLineStart(MainLines& lines, const IndexEntry& a, std::uint32_t gameA,
                       const IndexEntry& b, std::uint32_t gameB) {
  const bool aShorter = a.GetPlyCount() <= b.GetPlyCount();
  const MainLine& shorter = lines.Of(aShorter ? gameA : gameB);
  if (!shorter.readable || shorter.failed) return false;
  const MainLine& longer = lines.Of(aShorter ? gameB : gameA);
  const std::size_t n = shorter.count;
  // The longer game must give as many moves: it must not end or fail first.
  if (!longer.readable || longer.count < n) return false;
  return std::equal(shorter.moves, shorter.moves + n, longer.moves);
}

PawnHomeList pawnHomeOf(const IndexEntry& entry) {
  PawnHomeList list;
  list.count = std::uint8_t(entry.GetPawnHomeCount());
  std::memcpy(list.nibbles, entry.pawnHomeList, sizeof list.nibbles);
  return list;
}

enum class PairTest { Different, Same, SameIfMoves };

// Every test of a pair but the moves themselves.
PairTest testPair(BaseSlot* slot, const IndexEntry& a, const IndexEntry& b, const Candidate& qa,
                  const Candidate& qb, const Criteria& c) {
  if (a.GetDeleted() || b.GetDeleted()) return PairTest::Different;
  const bool sameColours = qa.whiteKey == qb.whiteKey && qa.blackKey == qb.blackKey;
  const bool swapped = qa.whiteKey == qb.blackKey && qa.blackKey == qb.whiteKey;
  if (!(sameColours || (!c.on[OPT_Colors] && swapped))) return PairTest::Different;
  const PackedDate da = a.GetDate(), db = b.GetDate();
  if (c.on[OPT_Event] && a.GetEvent() != b.GetEvent()) return PairTest::Different;
  if (c.on[OPT_Site] && a.GetSite() != b.GetSite()) return PairTest::Different;
  if (c.on[OPT_Round] && a.GetRound() != b.GetRound()) return PairTest::Different;
  if (c.on[OPT_Year] && ((da >> 9) & 0x7FF) != ((db >> 9) & 0x7FF)) return PairTest::Different;
  if (c.on[OPT_Month] && ((da >> 5) & 0xF) != ((db >> 5) & 0xF)) return PairTest::Different;
  if (c.on[OPT_Day] && (da & 0x1F) != (db & 0x1F)) return PairTest::Different;
  if (c.on[OPT_Result] && a.GetResult() != b.GetResult()) return PairTest::Different;
  if (c.on[OPT_Eco]) {
    char ea[kEcoTextSize + 4] = {}, eb[kEcoTextSize + 4] = {};
    ecoToString(a.GetEcoCode(), ea, false);
    ecoToString(b.GetEcoCode(), eb, false);
    if (std::strncmp(ea, eb, 3) != 0) return PairTest::Different;
  }
  if (a.GetPlyCount() <= 2 || b.GetPlyCount() <= 2) {
    const NameBase& names = *slot->nameBase;
    const bool unknown = std::strcmp(names.GetName(kNamePlayer, a.GetWhite()), "?") == 0 ||
                         std::strcmp(names.GetName(kNameEvent, a.GetEvent()), "?") == 0;
    const bool sameOccasion =
        a.GetYear() == b.GetYear() && a.GetSite() == b.GetSite() && a.GetRound() == b.GetRound();
    if (!unknown && sameOccasion) return PairTest::Same;
  }
  if (!c.on[OPT_Moves]) return PairTest::Same;
  if (!pawnHomePrefixEqual(pawnHomeOf(a), pawnHomeOf(b))) return PairTest::Different;
  return PairTest::SameIfMoves;
}

// The games of the buckets [first, end) whose moves a pair may need: every
// game that shares its players with another of its bucket (the workers
// decode a few lines that no pair asks for, rather than the interpreter's
// thread testing every pair twice). The links of each record go to
// nextOfRecord[record], for the scan of the pairs.
void wantLines(const Buckets& buckets, std::uint32_t first, std::uint32_t end, bool colours,
               MainLines* lines, std::vector<std::uint32_t>* nextOfRecord) {
  for (std::uint32_t b = first; b < end; ++b) {
    const std::uint32_t start = buckets.start[b], bucketEnd = buckets.start[b + 1];
    std::uint32_t* next = nextOfRecord->data() + start;
    linkSamePlayers(buckets, b, colours, next);
    for (std::uint32_t q = start; q < bucketEnd; ++q) {
      const std::uint32_t l = next[q - start];
      if (l >= bucketEnd) continue;
      lines->Want(buckets.records[q].game);
      lines->Want(buckets.records[l].game);
    }
  }
}

// Worker threads for the lines: one per processor this process may run on,
// but one left to the interpreter's thread; none on a memory-only base.
unsigned lineWorkers(const BaseSlot* slot) {
  if (slot->memoryOnly || slot->gameFile->cache.dirty) return 0;
  unsigned processors = duplicatesProcessors;
  if (processors == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    processors = sched_getaffinity(0, sizeof set, &set) == 0 ? unsigned(CPU_COUNT(&set)) : 1;
  }
  return processors >= 2 ? std::min(processors - 1, kMaxWorkers) : 0;
}

// The entries changed in memory that the file does not hold yet, each with
// what the file holds.
class PendingEntries {
 public:
  // At most `changes` entries change (room for them is taken once: grown
  // step by step, the list was copied and its memory handed out anew).
  PendingEntries(GameIndex& index, std::uint32_t games, std::size_t changes)
      : index_(index), marked_(games, 0) {
    changed_.reserve(changes);
  }
  void Change(std::uint32_t game, const IndexEntry& entry) {
    IndexEntry* slot = index_.GetEntry(game);
    if (marked_[game] == 0) {
      marked_[game] = 1;
      changed_.emplace_back(game, *slot);
    }
    *slot = entry;
  }
  // Writes them; when that fails, the entries that may not have reached the
  // file take back what it holds, and their games go to *putBack.
  ErrorCode Write(std::vector<std::uint32_t>* putBack) {
    lastWrite_ = std::chrono::steady_clock::now();
    if (changed_.empty()) return OK;
    // The games in order from the marks: a sort of the list itself (millions
    // of entries on a large base) took longer than a look at every game.
    games_.clear();
    for (std::uint32_t g = 0; g < marked_.size(); ++g)
      if (marked_[g] != 0) games_.push_back(g);
    std::size_t written = 0;
    const ErrorCode err = index_.WriteLoadedEntries(games_, &written);
    if (err != OK) {
      // The games from games_[written] on may not have reached the file.
      const std::uint32_t firstUnwritten =
          written < games_.size() ? games_[written] : std::numeric_limits<std::uint32_t>::max();
      for (const auto& c : changed_) {
        if (c.first < firstUnwritten) continue;
        *index_.GetEntry(c.first) = c.second;
        putBack->push_back(c.first);
      }
    }
    for (const auto& c : changed_) marked_[c.first] = 0;
    changed_.clear();
    return err;
  }
  bool Due() const { return std::chrono::steady_clock::now() - lastWrite_ >= kWriteEvery; }

 private:
  GameIndex& index_;
  std::vector<std::uint8_t> marked_;
  std::vector<std::pair<std::uint32_t, IndexEntry>> changed_;
  std::vector<std::uint32_t> games_;  // of changed_, for the write
  std::chrono::steady_clock::time_point lastWrite_ = std::chrono::steady_clock::now();
};

}  // namespace

unsigned duplicatesProcessors = 0;

int baseDuplicates(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  auto finish = [&](int code) {
    if (armed) progressFinish(interp);
    return code;
  };
  if ((argc - 2) % 2 != 0)
    return finish(usageError(interp, "Usage: ko_base duplicates [-option value ...]"));
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return finish(notOpenError(interp));
  if (slot->IsReadOnly()) return finish(errorResult(interp, trMessage(interp, "ErrReadOnly")));
  if (slotIsBusy(slot)) return finish(refuseBusySlot(interp));

  Criteria c;
  std::memcpy(c.on, kDefaults, sizeof c.on);
  for (int i = 2; i < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kOptionNames);
    if (option < 0) return finish(minorCommandError(interp, "ko_base duplicates", kOptionNames));
    if (option != OPT_Delete) {
      c.on[option] = parseBooleanWord(argv[i + 1]);
      continue;
    }
    const char* value = argv[i + 1];
    if (value[0] != '\0' && stringIsPrefixNoCase(value, "shorter"))
      c.rule = DeleteRule::Shorter;
    else if (value[0] != '\0' && stringIsPrefixNoCase(value, "older"))
      c.rule = DeleteRule::Older;
    else if (value[0] != '\0' && stringIsPrefixNoCase(value, "newer"))
      c.rule = DeleteRule::Newer;
    else
      return finish(errorResult(interp, "Invalid option."));
  }
  SlotBusyGuard busy(slot);
  const std::uint32_t games = slot->numGames;
  // Made anew: the number of games may have changed since the last search.
  slot->duplicateLinks.reset(new std::int32_t[games > 0 ? games : 1]);
  std::fill(slot->duplicateLinks.get(), slot->duplicateLinks.get() + games, 0);

  GameIndex& index = *slot->index;
  const NameBase& names = *slot->nameBase;
  Buckets buckets;
  {
    std::vector<Candidate> taking;
    std::vector<std::uint32_t> count(kBuckets + 1, 0);
    for (std::uint32_t g = 0; g < games; ++g) {
      const IndexEntry* e = index.GetEntry(g);
      if (e == nullptr || e->GetDeleted()) continue;
      if (c.on[OPT_SkipShort] && e->GetPlyCount() < kShortGamePlies) continue;
      if (c.on[OPT_UseFilter] &&
          (g >= slot->currentFilter()->count || slot->currentFilter()->Get(g) == 0))
        continue;
      Candidate r{g, playerNameKey(names, e->GetWhite(), c.on[OPT_Players]),
                  playerNameKey(names, e->GetBlack(), c.on[OPT_Players]), false};
      ++count[(r.whiteKey + r.blackKey) % kBuckets];
      taking.push_back(r);
    }
    buckets.start.assign(kBuckets + 1, 0);
    for (std::uint32_t b = 0; b < kBuckets; ++b) buckets.start[b + 1] = buckets.start[b] + count[b];
    std::vector<std::uint32_t> fill(buckets.start.begin(), buckets.start.end() - 1);
    buckets.records.resize(taking.size());
    for (std::size_t i = taking.size(); i-- > 0;) {
      const Candidate& r = taking[i];
      buckets.records[fill[(r.whiteKey + r.blackKey) % kBuckets]++] = r;
    }
  }
  std::vector<Candidate>& records = buckets.records;
  if (c.on[OPT_SetFilter]) slot->databaseFilter()->Fill(0);
  if (armed) {
    progressBar.operationStart = progressClockNow();
    progressUpdate(interp, 0, 1, false);
  }

  std::uint32_t deleted = 0;
  std::uint32_t comparisons = 0;
  bool stopped = false;
  const char* writeError = nullptr;
  // A game changes as the dropped or the kept game of a pair: it is one of
  // the records.
  PendingEntries pending(index, games, records.size());
  // Writes the changed entries; a game whose deletion did not reach the
  // file is neither deleted nor in the filter.
  auto writePending = [&] {
    std::vector<std::uint32_t> putBack;
    if (pending.Write(&putBack) == OK) return true;
    if (c.on[OPT_SetFilter])
      for (std::uint32_t g : putBack)
        if (g < slot->databaseFilter()->count) slot->databaseFilter()->Set(g, 0);
    if (writeError == nullptr) writeError = "Error writing index file.";
    return false;
  };
  MainLines lines(slot);
  lines.SetMappingOwner(slot->gameFile.get());
  std::vector<std::uint32_t> bucketLinks;  // on one thread, the bucket's links
  const unsigned workers = c.on[OPT_Moves] ? lineWorkers(slot) : 0;
  // With workers, each batch's links of same players, made when its lines
  // are chosen, for every record.
  std::vector<std::uint32_t> nextOfRecord(workers > 0 ? records.size() : 0);
  std::uint32_t batchEnd = 0;
  for (std::uint32_t b = 0; b < kBuckets && !stopped && writeError == nullptr; ++b) {
    if (b == batchEnd) {
      // The next batch: whole reports' worth of buckets, until it holds
      // enough lines (on one thread, a report's worth, its lines decoded
      // when a pair first asks for them).
      lines.Clear();
      batchEnd = b;
      do {
        if (workers > 0)
          wantLines(buckets, batchEnd, batchEnd + kBucketsPerReport, c.on[OPT_Colors], &lines,
                    &nextOfRecord);
        batchEnd += kBucketsPerReport;
      } while (workers > 0 && batchEnd < kBuckets && lines.Wanted() < kLinesPerBatch);
      lines.Decode(workers);
    }
    if (b % kBucketsPerReport == 0) {
      if (pending.Due() && !writePending()) break;
      if (progressStopRequested()) break;
      if (armed) progressUpdate(interp, b, kBuckets, false);
    }
    // Counts a comparison; false when the check it brings asks for a stop
    // (or the changed entries due then could not be written).
    auto compared = [&] {
      if (++comparisons % kComparisonsPerCheck != 0) return true;
      if (pending.Due() && !writePending()) return false;
      if (armed) progressUpdate(interp, b, kBuckets, false);
      if (!progressStopRequested()) return true;
      stopped = true;
      return false;
    };
    // Counts comparisons that test nothing, with the checks they bring;
    // false at a stop.
    auto skip = [&](std::uint32_t left) {
      while (left > 0) {
        const std::uint32_t toCheck = kComparisonsPerCheck - comparisons % kComparisonsPerCheck - 1;
        const std::uint32_t step = std::min(left, toCheck);
        comparisons += step;
        left -= step;
        if (left > 0) {
          if (!compared()) return false;
          --left;
        }
      }
      return true;
    };
    // Each record is compared with every later one of its bucket, and the
    // comparisons counted so; only those with the same players are tested
    // (no other pair is a duplicate), and none of a deleted game's.
    const std::uint32_t start = buckets.start[b], end = buckets.start[b + 1];
    const std::uint32_t* samePlayersNext = nextOfRecord.data() + start;
    if (workers == 0) {
      bucketLinks.resize(end - start);
      linkSamePlayers(buckets, b, c.on[OPT_Colors], bucketLinks.data());
      samePlayersNext = bucketLinks.data();
    }
    for (std::uint32_t q = start; q < end && !stopped && writeError == nullptr; ++q) {
      if (records[q].deleted) {
        skip(end - q - 1);
        continue;
      }
      std::uint32_t counted = q;  // the comparisons of q counted up to this record
      for (std::uint32_t l = samePlayersNext[q - start]; l < end; l = samePlayersNext[l - start]) {
        if (!skip(l - counted - 1)) break;
        counted = l;
        if (!compared()) break;
        const Candidate& cq = records[q];
        const Candidate& cl = records[l];
        if (cl.deleted || !samePlayers(cq, cl, c.on[OPT_Colors])) continue;
        const IndexEntry& eq = *index.GetEntry(cq.game);
        const IndexEntry& el = *index.GetEntry(cl.game);
        const PairTest test = testPair(slot, eq, el, cq, cl, c);
        if (test == PairTest::Different ||
            (test == PairTest::SameIfMoves && !sameMainLineStart(lines, eq, cq.game, el, cl.game)))
          continue;
        slot->duplicateLinks[cq.game] = std::int32_t(cl.game + 1);
        slot->duplicateLinks[cl.game] = std::int32_t(cq.game + 1);
        // cq has the higher game number.
        bool dropFirst = true;
        if (c.rule == DeleteRule::Older)
          dropFirst = false;
        else if (c.rule == DeleteRule::Shorter)
          dropFirst = eq.GetPlyCount() < el.GetPlyCount();
        const std::uint32_t dropGame = dropFirst ? cq.game : cl.game;
        const std::uint32_t keepGame = dropFirst ? cl.game : cq.game;
        IndexEntry drop = *index.GetEntry(dropGame);
        IndexEntry keep = *index.GetEntry(keepGame);
        if ((c.on[OPT_Comments] && drop.GetCommentCode() != 0) ||
            (c.on[OPT_Variations] && drop.GetVariationCode() != 0))
          continue;
        drop.SetDeleted(true);
        bool keepChanged = false;
        if (c.on[OPT_CopyRatings]) {
          if (keep.GetWhiteRating() == 0 && drop.GetWhiteRating() != 0) {
            keep.SetWhiteRatingWord(drop.GetWhiteRatingWord());
            keepChanged = true;
          }
          if (keep.GetBlackRating() == 0 && drop.GetBlackRating() != 0) {
            keep.SetBlackRatingWord(drop.GetBlackRatingWord());
            keepChanged = true;
          }
        }
        pending.Change(dropGame, drop);
        if (keepChanged) pending.Change(keepGame, keep);
        if (c.on[OPT_SetFilter] && dropGame < slot->databaseFilter()->count)
          slot->databaseFilter()->Set(dropGame, 1);
        ++deleted;
        records[dropFirst ? q : l].deleted = true;
        if (dropGame == cq.game) break;  // q is out of the scan
      }
      if (!stopped && writeError == nullptr && !records[q].deleted) skip(end - counted - 1);
    }
  }
  writePending();
  if (c.on[OPT_SetFilter]) copyDatabaseFilter(slot);
  if (index.WriteHeader() != OK && writeError == nullptr) writeError = "Error writing index file.";
  slot->RecomputeStatistics();
  if (writeError != nullptr) return finish(errorResult(interp, writeError));
  finish(TCL_OK);
  return resultFromUnsigned(interp, deleted);
}
