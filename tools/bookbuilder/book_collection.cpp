#include "tools/bookbuilder/book_collection.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "core/chess_move.h"
#include "core/file_stream.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/scan_threads.h"
#include "core/utf8_file.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/time_control.h"

namespace {

constexpr std::uint32_t kBlockEntries = 65536;
constexpr std::uint32_t kRecordBufferSize = 256000;
constexpr std::size_t kCountClaim = 256;  // taken games a lane claims at a time
constexpr std::size_t kRatingsLineSize = 1024;
constexpr const char* kRatingsSuffix = ".vqc";  // written by vqclassement

// Grow before an insertion would pass 70 % load.
constexpr bool mustGrow(std::size_t capacity, std::size_t used) {
  return 7 * capacity < 10 * (used + 1);
}

bool hasCustomFlag(const IndexEntry& entry, unsigned flag) {
  return entry.GetFlag(kFlagCustom1 + flag - 1);
}

}  // namespace

namespace {

// The key table's share of one square's content (0 for an empty square).
std::uint64_t squareKey(unsigned square, std::uint8_t code) {
  const bool keyed = (code >= 1 && code <= 6) || (code >= 9 && code <= 14);
  return keyed ? positionKeyTable()[16 * square + code] : 0;
}

// Moves the key of the board `before` to the board `after`, looking only at
// the squares that the move can change: its from, to and capture squares,
// and the whole back rank for a king that moved two files (castling).
std::uint64_t updateKey(std::uint64_t key, std::uint8_t* before, const std::uint8_t* after,
                        const ChessMove& move) {
  const auto square = [&](unsigned s) {
    if (s >= 64 || before[s] == after[s]) return;
    key ^= squareKey(s, before[s]) ^ squareKey(s, after[s]);
    before[s] = after[s];  // a square named twice changes the key once
  };
  square(move.from);
  square(move.to);
  square(move.captureSquare);
  const unsigned fromFile = move.from % 8, toFile = move.to % 8;
  if ((move.piece == WK || move.piece == BK) &&
      (fromFile > toFile ? fromFile - toFile : toFile - fromFile) >= 2) {
    const unsigned rank = move.from / 8 * 8;
    for (unsigned f = 0; f < 8; ++f) square(rank + f);
  }
  return key ^ positionKeyTable()[kPositionKeyBlackToMove];
}

}  // namespace

bool walkGamePositions(Game& game, RecordBuffer& record, unsigned depth, WalkResult* result) {
  result->clear();
  game.buildTree = 0;
  // The key is computed whole once and then moved along with each move:
  // recomputing it over 64 squares per ply was most of a build's time.
  std::uint64_t key = positionKey(*game.currentPosition);
  std::uint8_t board[64];
  for (unsigned ply = 0; ply < depth; ++ply) {
    const Position& before = *game.currentPosition;
    const std::uint8_t side = before.sideToMove == BLACK ? 1 : 0;
    std::memcpy(board, before.board, sizeof board);
    ChessMove move;
    if (game.DecodeNextMainMove(record, &move) != OK || move.IsNullMove()) break;
    if (std::find(result->keys.begin(), result->keys.end(), key) == result->keys.end()) {
      result->keys.push_back(key);
      result->moves.push_back(bookMoveCode(move.from, move.to, move.promotion));
      result->sides.push_back(side);
    }
    key = updateKey(key, board, game.currentPosition->board, move);
  }
  return true;
}

std::unique_ptr<std::uint16_t[], PositionCountSketch::Free> PositionCountSketch::zeroedCounters(
    std::size_t count) {
  const std::size_t bytes = count * sizeof(std::uint16_t);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)madvise(p, bytes, MADV_HUGEPAGE);  // small pages where it fails
  return {static_cast<std::uint16_t*>(p), PositionCountSketch::Free{bytes}};
}

PositionCountSketch::PositionCountSketch(unsigned bits)
    : mask_((std::uint64_t{1} << bits) - 1),
      a_(zeroedCounters(std::size_t{1} << bits)),
      b_(zeroedCounters(std::size_t{1} << bits)) {}

void PositionCountSketch::Free::operator()(std::uint16_t* p) const { munmap(p, bytes); }

void PositionCountSketch::add(std::uint64_t key) {
  std::uint16_t& a = a_[key & mask_];
  std::uint16_t& b = b_[splitmix64Finaliser(key + splitmix64Increment) & mask_];
  if (a != 0xFFFF) ++a;
  if (b != 0xFFFF) ++b;
}

void PositionCountSketch::addFromAnyThread(std::uint64_t key) {
  for (std::uint16_t* counter :
       {&a_[key & mask_], &b_[splitmix64Finaliser(key + splitmix64Increment) & mask_]}) {
    std::atomic_ref<std::uint16_t> shared(*counter);
    std::uint16_t seen = shared.load(std::memory_order_relaxed);
    while (seen != 0xFFFF &&
           !shared.compare_exchange_weak(seen, static_cast<std::uint16_t>(seen + 1),
                                         std::memory_order_relaxed)) {
    }
  }
}

void PositionCountSketch::prefetch(std::uint64_t key) const {
  __builtin_prefetch(&a_[key & mask_]);
  __builtin_prefetch(&b_[splitmix64Finaliser(key + splitmix64Increment) & mask_]);
}

unsigned PositionCountSketch::count(std::uint64_t key) const {
  return std::min(a_[key & mask_], b_[splitmix64Finaliser(key + splitmix64Increment) & mask_]);
}

MoveRowTable::MoveRowTable(std::size_t capacity) : rows_(capacity) {}

std::size_t MoveRowTable::slotOf(std::uint64_t key, std::uint32_t moveCode) const {
  const std::size_t mask = rows_.size() - 1;
  std::size_t slot =
      splitmix64Finaliser(((moveCode * splitmix64Increment) ^ key) + splitmix64Increment) & mask;
  while (rows_[slot].moveCode != 0 && (rows_[slot].key != key || rows_[slot].moveCode != moveCode))
    slot = (slot + 1) & mask;
  return slot;
}

void MoveRowTable::grow() {
  std::vector<MoveRow> old(rows_.size() * 2);
  old.swap(rows_);
  for (const MoveRow& r : old)
    if (r.moveCode != 0) rows_[slotOf(r.key, r.moveCode)] = r;
}

MoveRow& MoveRowTable::row(std::uint64_t key, std::uint32_t moveCode) {
  std::size_t slot = slotOf(key, moveCode);
  if (rows_[slot].moveCode != 0) return rows_[slot];
  if (mustGrow(rows_.size(), used_)) {
    grow();
    slot = slotOf(key, moveCode);
  }
  MoveRow& r = rows_[slot];
  r.key = key;
  r.moveCode = moveCode;
  r.record = BookMoveRecord{};
  r.record.from = static_cast<std::uint8_t>(moveCode);
  r.record.to = static_cast<std::uint8_t>(moveCode >> 8);
  r.record.promotion = static_cast<std::uint8_t>(moveCode >> 16);
  ++used_;
  return r;
}

void MoveRowTable::release() {
  std::vector<MoveRow>().swap(rows_);
  used_ = 0;
}

PositionTable::PositionTable(unsigned bestGames, std::size_t capacity)
    : n_(bestGames), keys_(capacity), counts_(capacity), groups_(capacity) {}

std::size_t PositionTable::find(std::uint64_t key) const {
  const std::size_t mask = keys_.size() - 1;
  std::size_t slot = splitmix64Finaliser(key + splitmix64Increment) & mask;
  while (counts_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

void PositionTable::grow() {
  std::vector<std::uint64_t> keys(keys_.size() * 2);
  std::vector<std::uint16_t> counts(keys.size());
  std::vector<std::uint32_t> groups(keys.size());
  keys.swap(keys_);
  counts.swap(counts_);
  groups.swap(groups_);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (counts[i] == 0) continue;
    const std::size_t slot = find(keys[i]);
    keys_[slot] = keys[i];
    counts_[slot] = counts[i];
    groups_[slot] = groups[i];
  }
}

void PositionTable::add(std::uint64_t key, std::uint64_t rank) {
  if (n_ == 0) return;
  std::size_t slot = find(key);
  if (counts_[slot] == 0) {
    if (mustGrow(keys_.size(), used_)) {
      grow();
      slot = find(key);
    }
    keys_[slot] = key;
    counts_[slot] = 1;
    groups_[slot] = static_cast<std::uint32_t>(ranks_.size() / n_);
    ranks_.resize(ranks_.size() + n_);
    ranks_[std::size_t(groups_[slot]) * n_] = rank;
    ++used_;
    return;
  }
  std::uint64_t* group = ranks_.data() + std::size_t(groups_[slot]) * n_;
  const unsigned count = counts_[slot];
  const auto lowestFirst = std::greater<>();  // a min-heap: the smallest kept rank on top
  if (count < n_) {
    group[count] = rank;
    counts_[slot] = static_cast<std::uint16_t>(count + 1);
    if (count + 1 == n_) std::make_heap(group, group + n_, lowestFirst);
  } else if (rank > group[0]) {
    std::pop_heap(group, group + n_, lowestFirst);
    group[n_ - 1] = rank;
    std::push_heap(group, group + n_, lowestFirst);
  }
}

std::vector<std::uint64_t> PositionTable::ranks(std::uint64_t key) const {
  if (n_ == 0) return {};
  const std::size_t slot = find(key);
  if (counts_[slot] == 0) return {};
  const std::uint64_t* group = ranks_.data() + std::size_t(groups_[slot]) * n_;
  return std::vector<std::uint64_t>(group, group + counts_[slot]);
}

void PositionTable::release() {
  std::vector<std::uint64_t>().swap(keys_);
  std::vector<std::uint16_t>().swap(counts_);
  std::vector<std::uint32_t>().swap(groups_);
  std::vector<std::uint64_t>().swap(ranks_);
  used_ = 0;
}

bool BookRatings::load(const std::string& basePath, GameIndex& index, std::uint32_t firstGame,
                       bool online) {
  ratings_.clear();
  online_ = online;
  std::FILE* file = openUtf8File((basePath + kRatingsSuffix).c_str(), "rb");
  if (file == nullptr) return false;
  ownNames_ = std::make_unique<NameBase>();
  ownNames_->fileName = basePath;
  if (ownNames_->ReadFile(kNameFileSuffix) != OK) {
    fileClose(file);
    ownNames_.reset();
    return false;
  }
  names_ = ownNames_.get();
  // The players of games without an Elo on their side.
  std::vector<bool> marked;
  std::vector<IndexEntry> block(kBlockEntries);
  const std::uint32_t n = index.header.numGames;
  for (std::uint32_t start = firstGame; start < n; start += kBlockEntries) {
    const std::uint32_t count = std::min(kBlockEntries, n - start);
    if (index.ReadEntries(block.data(), start, count) != OK) break;
    for (std::uint32_t i = 0; i < count; ++i) {
      const IndexEntry& e = block[i];
      for (const auto& [elo, id] : {std::pair{e.GetWhiteRating(), e.GetWhite()},
                                    std::pair{e.GetBlackRating(), e.GetBlack()}}) {
        if (elo != 0) continue;
        if (id >= marked.size()) marked.resize(id + 1);
        marked[id] = true;
      }
    }
  }
  std::unordered_map<std::string, std::uint32_t> ids;
  for (std::uint32_t id = 0; id < marked.size(); ++id)
    if (marked[id]) ids.emplace(names_->GetName(kNamePlayer, id), id);
  readLines(file, ids);
  fileClose(file);
  return loaded();
}

void BookRatings::readLines(std::FILE* file,
                            const std::unordered_map<std::string, std::uint32_t>& ids) {
  char line[kRatingsLineSize];
  bool partOfLongLine = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const std::size_t length = std::strlen(line);
    const bool complete = length > 0 && line[length - 1] == '\n';
    // A line longer than the buffer is skipped whole, never read as two.
    const bool skip = partOfLongLine || (!complete && !std::feof(file));
    partOfLongLine = !complete && !std::feof(file);
    if (skip) continue;
    char* tab = std::strchr(line, '\t');
    if (tab == nullptr) continue;
    *tab = '\0';
    const auto found = ids.find(line);
    if (found == ids.end()) continue;
    long values[13] = {};
    int count = 0;
    char* p = tab + 1;
    while (count < 13) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) break;
      values[count++] = v;
      p = end;
    }
    if (count < 2 || values[0] < 1) continue;
    RatingYear r;
    r.year = static_cast<unsigned>(values[0]);
    r.classical = static_cast<int>(values[1]);
    r.rapid = count >= 7 ? static_cast<int>(values[6]) : 0;
    r.blitz = count >= 11 ? static_cast<int>(values[10]) : 0;
    ratings_[found->second].push_back(r);
  }
}

int BookRatings::playerRatingForGame(const IndexEntry& entry, std::uint32_t playerId) const {
  if (ratings_.empty()) return 0;
  const auto found = ratings_.find(playerId);
  if (found == ratings_.end()) return 0;
  const char* event = names_ != nullptr ? names_->GetName(kNameEvent, entry.GetEvent()) : nullptr;
  const int cls = classifyEvent(event, online_, hasCustomFlag(entry, 2), hasCustomFlag(entry, 3),
                                hasCustomFlag(entry, 4), hasCustomFlag(entry, 5));
  if (cls == kEventExcluded) return 0;
  const unsigned year = entry.GetYear();
  if (year == 0) return 0;
  const std::vector<RatingYear>& list = found->second;
  const auto ofClass = [](const RatingYear& r, int c) {
    return c == kEventRapid ? r.rapid : c == kEventBlitz ? r.blitz : r.classical;
  };
  if (cls == kEventRapid || cls == kEventBlitz) {
    for (const RatingYear& r : list) {
      if (r.year != year) continue;
      if (ofClass(r, cls) > 0) return ofClass(r, cls);
      if (r.classical > 0) return r.classical;
      break;
    }
  }
  for (const int c : {cls, int(kEventClassical)}) {
    const RatingYear* nearest = nullptr;
    unsigned distance = 0;
    for (const RatingYear& r : list) {
      if (ofClass(r, c) <= 0) continue;
      const unsigned d = r.year > year ? r.year - year : year - r.year;
      if (nearest == nullptr || d < distance) {
        nearest = &r;
        distance = d;
      }
    }
    if (nearest != nullptr && distance <= 5) return ofClass(*nearest, c);
  }
  return 0;
}

RankClock rankClockNow() {
  RankClock clock;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local) != nullptr) {
    clock.year = static_cast<unsigned>(local.tm_year + 1900);
    clock.month = static_cast<unsigned>(local.tm_mon + 1);
  }
  return clock;
}

std::uint32_t gameRecency(const IndexEntry& entry, const RankClock& clock) {
  const unsigned y = dateYear(entry.GetDate());
  unsigned m = dateMonth(entry.GetDate());
  if (m == 0 || m > 12) m = 6;
  if (y == 0 || y > clock.year) return 0;
  const long d = long(12 * clock.year + clock.month) - long(12 * y + m);
  if (d < 0) return 200;
  const long left = 120 - std::min(d, 120L);
  return static_cast<std::uint32_t>(left * left / 72);
}

std::uint32_t onlinePenalty(const IndexEntry& entry) {
  std::uint32_t penalty = 0;
  if (hasCustomFlag(entry, 2))
    penalty = 75;
  else if (hasCustomFlag(entry, 3))
    penalty = 150;
  if (hasCustomFlag(entry, 4) || hasCustomFlag(entry, 5)) penalty += 100;
  return 2 * penalty;
}

std::uint64_t gameRank(const IndexEntry& entry, std::uint32_t gameNumber,
                       const BookRatings& ratings, const RankClock& clock, bool online) {
  unsigned white = entry.GetWhiteRating();
  unsigned black = entry.GetBlackRating();
  if (white == 0)
    white =
        static_cast<unsigned>(std::max(0, ratings.playerRatingForGame(entry, entry.GetWhite())));
  if (black == 0)
    black =
        static_cast<unsigned>(std::max(0, ratings.playerRatingForGame(entry, entry.GetBlack())));
  std::uint64_t score = ((white + black) & ~1u) + gameRecency(entry, clock) + 1800;
  if (online) score -= onlinePenalty(entry);
  return score << 32 | static_cast<std::uint32_t>(~gameNumber);
}

std::vector<const MoveRow*> collectBookEntries(const MoveRowTable& table) {
  std::vector<const MoveRow*> out;
  out.reserve(table.size());
  for (const MoveRow& r : table.rows())
    if (r.moveCode != 0) out.push_back(&r);
  std::sort(out.begin(), out.end(), [](const MoveRow* a, const MoveRow* b) {
    if (a->key != b->key) return a->key < b->key;
    if (a->record.games != b->record.games) return a->record.games > b->record.games;
    return a->moveCode < b->moveCode;
  });
  return out;
}

namespace {

// One taken game of a block as a pass sees it: its recorded plies, either
// held by the walk cache (move codes with the side to move in their top bit)
// or walked in this pass.
struct TakenGame {
  static constexpr std::uint32_t kBlackToMove = 1u << 31;
  const IndexEntry* entry = nullptr;
  std::uint32_t number = 0;
  std::uint32_t plies = 0;
  const std::uint64_t* keys = nullptr;
  const std::uint32_t* codes = nullptr;  // from the cache, else null
  const WalkResult* walk = nullptr;      // walked in this pass, else null
  std::uint64_t rank = 0;                // the second pass's
  bool online = false;                   // the second pass's: counted for the online book
  std::uint32_t move(std::size_t i) const {
    return codes != nullptr ? codes[i] & ~kBlackToMove : walk->moves[i];
  }
  std::uint8_t side(std::size_t i) const {
    return codes != nullptr ? (codes[i] & kBlackToMove) != 0 : walk->sides[i];
  }
};

// The walks of the first pass, kept for the second so that the games it
// covers are read and decoded once: one count per taken game, then the keys
// and the move codes with the side to move in their top bit. It stops
// growing at its budget; the games past it are decoded again. Its room is
// taken whole at the start and left unfilled, so that the pages are only
// filled as the walks are copied in, on whichever thread copies them.
class WalkCache {
 public:
  explicit WalkCache(std::size_t budgetBytes)
      : budget_(budgetBytes),
        room_(budgetBytes / 12),
        keys_(new std::uint64_t[room_]),
        codes_(new std::uint32_t[room_]) {}

  // Makes room, in game order, for the walks of the taken games that the
  // budget still holds, and answers how many of them it holds; the place of
  // each comes in at, for copy.
  std::size_t reserve(const std::vector<TakenGame>& taken, std::vector<std::size_t>* at) {
    at->clear();
    for (const TakenGame& g : taken) {
      if (full_ || (used_ + g.plies) * 12 + counts_.size() > budget_) {
        full_ = true;
        break;
      }
      counts_.push_back(static_cast<std::uint8_t>(g.plies));
      at->push_back(used_);
      used_ += g.plies;
    }
    return at->size();
  }
  // Copies a walk to the place that reserve gave it; walks of different
  // places may be copied on different threads at once.
  void copy(std::size_t at, const WalkResult& w) {
    std::copy(w.keys.begin(), w.keys.end(), keys_.get() + at);
    for (std::size_t i = 0; i < w.keys.size(); ++i)
      codes_[at + i] = w.moves[i] | (w.sides[i] != 0 ? TakenGame::kBlackToMove : 0);
  }
  // The games the cache holds.
  std::size_t held() const { return counts_.size(); }
  // Points the next taken game at its plies in the cache: false when it is
  // past the cache.
  bool next(TakenGame* g) {
    if (game_ >= counts_.size()) return false;
    g->plies = counts_[game_];
    g->keys = keys_.get() + at_;
    g->codes = codes_.get() + at_;
    at_ += counts_[game_];
    ++game_;
    return true;
  }
  void release() {
    keys_.reset();
    codes_.reset();
    std::vector<std::uint8_t>().swap(counts_);
  }

 private:
  std::size_t budget_;
  std::size_t room_;  // keys and codes at most
  std::unique_ptr<std::uint64_t[]> keys_;
  std::unique_ptr<std::uint32_t[]> codes_;
  std::vector<std::uint8_t> counts_;  // at most 200 recorded plies a game
  std::size_t used_ = 0;
  std::size_t game_ = 0;
  std::size_t at_ = 0;
  bool full_ = false;
};

// A thread's own reader of the game file, record buffer and game, for the
// walks of the taken games that the pool shares out.
struct WalkLane {
  GameFile reader;
  RecordBuffer record;
  std::unique_ptr<Game> game = std::make_unique<Game>();
  bool ready = false;
  bool usable = false;
  ~WalkLane() {
    if (usable) (void)reader.Close();
  }
};

// The walk of one game (empty when it cannot be read or decoded); false
// when its record cannot be read through this reader.
bool walkOneGame(GameFile& games, RecordBuffer& record, Game& game, const IndexEntry& entry,
                 unsigned depth, WalkResult* walk) {
  walk->clear();
  if (entry.GetLength() == 0) return true;
  if (games.ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) return false;
  game.Clear();
  if (game.DecodeStartBoard(record) == OK) walkGamePositions(game, record, depth, walk);
  return true;
}

// The lanes of a build: when the base is large enough and the machine has at
// least three processors, the games of a block that must be walked are
// walked ahead on them, each lane with its own reader, and the second pass
// counts on them; otherwise the calling thread alone does both.
class WalkPool {
 public:
  WalkPool(const CollectionSettings& s)
      : s_(s),
        lanes_(s.games - s.firstGame >= kWalkPoolMinimumGames && processorsOf(s) >= 3
                   ? std::min(processorsOf(s) - 1, 16u) + 1
                   : 1) {
    if (lanes_ > 1) kept_.emplace();
    for (unsigned k = 0; k < lanes_; ++k) state_.push_back(std::make_unique<WalkLane>());
  }
  bool Pooled() const { return lanes_ > 1; }
  unsigned Lanes() const { return lanes_; }
  // Runs task(lane) on every lane; some may not run when a thread could not
  // be started, so a task claims its share of the work.
  void RunOnLanes(const std::function<void(unsigned lane)>& task) {
    if (lanes_ > 1)
      runOnLanes(kept_->Set(), lanes_, task);
    else
      task(0);
  }
  // Runs f(lane, k) for every share k < shares on the lanes, each share
  // once: a lane whose thread could not be started takes none.
  void Share(std::size_t shares, const std::function<void(unsigned, std::size_t)>& f) {
    std::atomic<std::size_t> next{0};
    RunOnLanes([&](unsigned lane) {
      for (std::size_t k; (k = next.fetch_add(1)) < shares;) f(lane, k);
    });
  }
  // Walks block[items[k]] into walks[k]; done[k] is 0 for a game a lane
  // could not read (the pass walks it itself).
  void Run(const std::vector<IndexEntry>& block, const std::vector<std::uint32_t>& items,
           std::vector<WalkResult>& walks, std::vector<std::uint8_t>& done) {
    const auto count = static_cast<std::uint32_t>(items.size());
    std::atomic<std::uint32_t> next{0};
    RunOnLanes([&](unsigned lane) {
      WalkLane& l = *state_[lane];
      if (!l.ready) {
        l.ready = true;
        l.record.Allocate(kRecordBufferSize);
        l.usable = l.reader.Open(s_.basePath.c_str(), FMODE_Read) == OK;
      }
      if (!l.usable) return;
      for (;;) {
        const std::uint32_t first = next.fetch_add(kWalkClaim);
        if (first >= count) break;
        const std::uint32_t end = std::min(count, first + kWalkClaim);
        for (std::uint32_t k = first; k < end; ++k)
          done[k] = walkOneGame(l.reader, l.record, *l.game, block[items[k]], s_.depth, &walks[k])
                        ? 1
                        : 0;
      }
    });
  }

 private:
  static constexpr std::uint32_t kWalkPoolMinimumGames = 3000;
  static constexpr std::uint32_t kWalkClaim = 64;
  static unsigned processorsOf(const CollectionSettings& s) {
    return s.processors != 0 ? s.processors : processorsOfThisProcess();
  }
  const CollectionSettings& s_;
  const unsigned lanes_;
  std::optional<KeptScanThreads> kept_;
  std::vector<std::unique_ptr<WalkLane>> state_;
};

// One pass over the taken games, block by block: the block's taken games
// in game order (a game that cannot be read or decoded has no plies) go to
// visit(list), then its progress line is printed. The first pass fills the
// cache, the second takes what it holds.
template <typename Visit>
bool walkTakenGames(const CollectionSettings& s, GameIndex& index, GameFile& games, int pass,
                    WalkCache* cache, WalkPool& pool, std::FILE* out, BookFatal* fatal,
                    Visit visit) {
  std::vector<IndexEntry> block(kBlockEntries);
  RecordBuffer record;
  record.Allocate(kRecordBufferSize);
  auto game = std::make_unique<Game>();
  std::vector<std::uint32_t> items;   // the block's games walked in this pass
  std::vector<std::uint32_t> walkOf;  // of each taken game: its walk, or ~0 when cached
  std::vector<WalkResult> walks;
  std::vector<std::uint8_t> done;
  std::vector<TakenGame> taken;
  std::vector<std::size_t> places;  // in the cache, of the taken games it holds
  for (std::uint32_t start = s.firstGame; start < s.games;) {
    const std::uint32_t count = std::min(kBlockEntries, s.games - start);
    if (index.ReadEntries(block.data(), start, count) != OK) {
      *fatal = BookFatal{"reading the index", ""};
      return false;
    }
    items.clear();
    walkOf.clear();
    taken.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      if (s.cadence != 0 && !hasCustomFlag(block[i], s.cadence)) continue;
      TakenGame g;
      g.entry = &block[i];
      g.number = start + i;
      if (pass == 2 && cache != nullptr && cache->next(&g)) {
        walkOf.push_back(~0u);
      } else {
        walkOf.push_back(static_cast<std::uint32_t>(items.size()));
        items.push_back(i);
      }
      taken.push_back(g);
    }
    if (walks.size() < items.size()) walks.resize(items.size());
    done.assign(items.size(), 0);
    if (pool.Pooled()) pool.Run(block, items, walks, done);
    for (std::size_t k = 0; k < items.size(); ++k)
      if (done[k] == 0) walkOneGame(games, record, *game, block[items[k]], s.depth, &walks[k]);
    for (std::size_t t = 0; t < taken.size(); ++t) {
      if (walkOf[t] == ~0u) continue;
      const WalkResult& w = walks[walkOf[t]];
      taken[t].walk = &w;
      taken[t].keys = w.keys.data();
      taken[t].plies = static_cast<std::uint32_t>(w.keys.size());
    }
    if (pass == 1 && cache != nullptr) {
      const std::size_t held = cache->reserve(taken, &places);
      pool.Share((held + kCountClaim - 1) / kCountClaim, [&](unsigned, std::size_t k) {
        const std::size_t end = std::min(held, (k + 1) * kCountClaim);
        for (std::size_t t = k * kCountClaim; t < end; ++t) cache->copy(places[t], *taken[t].walk);
      });
    }
    visit(taken);
    start += count;
    std::fprintf(out, "PROGRES %d %u %u\n", pass, start, s.games);
    std::fflush(out);
  }
  return true;
}

void countMove(BookMoveRecord& r, const IndexEntry& entry, std::uint8_t side) {
  ++r.games;
  const unsigned result = entry.GetResult();
  if (result <= 3) ++r.results[result];
  const unsigned whiteElo = entry.GetWhiteRating();
  const unsigned blackElo = entry.GetBlackRating();
  const unsigned mover = side == 0 ? whiteElo : blackElo;
  const unsigned opponent = side == 0 ? blackElo : whiteElo;
  if (mover != 0) {
    ++r.moverElos;
    r.moverEloSum += mover;
  }
  if (opponent != 0) {
    ++r.opponentElos;
    r.opponentEloSum += opponent;
  }
  const unsigned year = entry.GetYear();
  if (year != 0) {
    ++r.years;
    r.yearSum += year;
  }
  r.latestDate = std::max<std::uint32_t>(r.latestDate, entry.GetDate());
}

// The counts of the second pass for one range of keys. The ranges cut the
// key space by its top bits in ascending order, so that a range's keys all
// come before the next range's; whatever the number of ranges, a key's rows
// and ranks are the same (the counts add up, the best games are the same
// whatever the order of the games), and so are the books.
struct KeyRange {
  KeyRange(unsigned ranges, const CollectionSettings& s)
      : mainRows(capacity(MoveRowTable::kFirstCapacity, ranges)),
        mainPositions(s.bestGames, capacity(PositionTable::kFirstCapacity, ranges)) {
    if (s.online) {
      onlineRows = std::make_unique<MoveRowTable>(capacity(MoveRowTable::kFirstCapacity, ranges));
      onlinePositions = std::make_unique<PositionTable>(
          s.bestGames, capacity(PositionTable::kFirstCapacity, ranges));
    }
  }
  static std::size_t capacity(std::size_t whole, unsigned ranges) {
    return std::max<std::size_t>(std::bit_floor(whole / ranges), 1024);
  }
  MoveRowTable mainRows;
  PositionTable mainPositions;
  std::unique_ptr<MoveRowTable> onlineRows;
  std::unique_ptr<PositionTable> onlinePositions;
};

// The range of a key among `ranges`: ascending with the key.
unsigned rangeOfKey(std::uint64_t key, unsigned ranges) {
  return static_cast<unsigned>(((key >> 32) * ranges) >> 32);
}

// One book's part of a prepared range: for each position, the end of its
// move records (copies, most played first) and of its ranks; a position
// that the book lacks has none.
struct PreparedBook {
  std::vector<BookMoveRecord> moves;
  std::vector<std::uint64_t> ranks;
  std::vector<std::uint32_t> moveEnd;
  std::vector<std::uint32_t> rankEnd;
};

// The positions of one range that the books take, in key order.
struct PreparedRange {
  std::vector<std::uint64_t> keys;
  PreparedBook main;
  PreparedBook online;
};

// The end of the rows of one key in a sorted list from `at`, adding their
// games to *games.
std::size_t endOfKey(const std::vector<const MoveRow*>& list, std::size_t at, std::uint64_t key,
                     std::uint64_t* games) {
  for (; at < list.size() && list[at]->key == key; ++at) *games += list[at]->record.games;
  return at;
}

void addToBook(PreparedBook* book, const std::vector<const MoveRow*>& list, std::size_t first,
               std::size_t end, const PositionTable* positions, std::uint64_t key) {
  for (std::size_t k = first; k < end; ++k) book->moves.push_back(list[k]->record);
  if (end > first) {
    const std::vector<std::uint64_t> ranks = positions->ranks(key);
    book->ranks.insert(book->ranks.end(), ranks.begin(), ranks.end());
  }
  book->moveEnd.push_back(static_cast<std::uint32_t>(book->moves.size()));
  book->rankEnd.push_back(static_cast<std::uint32_t>(book->ranks.size()));
}

// Sorts a range's rows and keeps the positions whose games in both books
// reach the threshold (0: every position).
void prepareRange(const KeyRange& range, bool online, unsigned threshold, PreparedRange* out) {
  const std::vector<const MoveRow*> mainList = collectBookEntries(range.mainRows);
  const std::vector<const MoveRow*> onlineList =
      online ? collectBookEntries(*range.onlineRows) : std::vector<const MoveRow*>{};
  for (std::size_t m = 0, o = 0; m < mainList.size() || o < onlineList.size();) {
    std::uint64_t key = 0;
    if (m < mainList.size() && o < onlineList.size())
      key = std::min(mainList[m]->key, onlineList[o]->key);
    else
      key = m < mainList.size() ? mainList[m]->key : onlineList[o]->key;
    std::uint64_t total = 0;
    const std::size_t mainEnd = endOfKey(mainList, m, key, &total);
    const std::size_t onlineEnd = endOfKey(onlineList, o, key, &total);
    if (total >= threshold) {
      out->keys.push_back(key);
      addToBook(&out->main, mainList, m, mainEnd, &range.mainPositions, key);
      if (online)
        addToBook(&out->online, onlineList, o, onlineEnd, range.onlinePositions.get(), key);
    }
    m = mainEnd;
    o = onlineEnd;
  }
}

}  // namespace

bool collectAndWriteBooks(const CollectionSettings& s, GameIndex& index, GameFile& games,
                          const std::string& mainPath, const std::string& onlinePath,
                          const BookHeaderValues& mainHeader, const BookHeaderValues& onlineHeader,
                          std::FILE* out, CollectionOutput* output, BookFatal* fatal) {
  const unsigned bits = s.sketchBits != 0   ? s.sketchBits
                        : s.additions       ? 4
                        : s.games > 4000000 ? 27
                                            : 25;
  auto sketch = std::make_unique<PositionCountSketch>(bits);
  WalkCache cache(s.walkCacheBytes);
  WalkPool pool(s);
  const unsigned lanes = pool.Lanes();
  if (!s.additions) {
    // The sketch's counters saturate, so the order of the additions does
    // not matter, and with lanes they are made from any thread.
    const bool walked = walkTakenGames(
        s, index, games, 1, &cache, pool, out, fatal, [&](const std::vector<TakenGame>& taken) {
          const auto add = [&](const TakenGame& g, bool shared) {
            for (std::uint32_t i = 0; i < g.plies; ++i) sketch->prefetch(g.keys[i]);
            for (std::uint32_t i = 0; i < g.plies; ++i)
              shared ? sketch->addFromAnyThread(g.keys[i]) : sketch->add(g.keys[i]);
          };
          if (lanes == 1) {
            for (const TakenGame& g : taken) add(g, false);
            return;
          }
          pool.Share((taken.size() + kCountClaim - 1) / kCountClaim, [&](unsigned, std::size_t k) {
            const std::size_t end = std::min(taken.size(), (k + 1) * kCountClaim);
            for (std::size_t t = k * kCountClaim; t < end; ++t) add(taken[t], true);
          });
        });
    if (!walked) return false;
  }

  BookRatings ratings;
  ratings.load(s.basePath, index, s.firstGame, s.online);

  // The second pass counts in one range of keys a lane. On lanes, each
  // block goes in two steps: the lanes take shares of its games, rank them
  // and sort the plies that reach the threshold into bins by range; then
  // each lane counts the bins of a range.
  const unsigned rangeCount = lanes;
  std::vector<std::unique_ptr<KeyRange>> ranges;
  for (unsigned r = 0; r < rangeCount; ++r)
    ranges.push_back(std::make_unique<KeyRange>(rangeCount, s));
  struct Counted {
    std::uint64_t key;
    std::uint32_t code;  // the move code, the side to move in the top bit
    std::uint32_t game;  // in the block's taken games
  };
  std::vector<std::vector<std::vector<Counted>>> bins(
      lanes, std::vector<std::vector<Counted>>(rangeCount));
  const auto count = [&](KeyRange& range, const TakenGame& g, std::uint64_t key, std::uint32_t move,
                         std::uint8_t side) {
    MoveRowTable& rows = g.online ? *range.onlineRows : range.mainRows;
    PositionTable& positions = g.online ? *range.onlinePositions : range.mainPositions;
    countMove(rows.row(key, move).record, *g.entry, side);
    positions.add(key, g.rank);
  };
  const auto rankAndBin = [&](std::vector<TakenGame>& taken, std::size_t t,
                              std::vector<std::vector<Counted>>* laneBins) {
    TakenGame& g = taken[t];
    g.rank = gameRank(*g.entry, g.number, ratings, s.clock, s.online);
    g.online = s.online && hasCustomFlag(*g.entry, 5);
    if (!s.additions)
      for (std::uint32_t i = 0; i < g.plies; ++i) sketch->prefetch(g.keys[i]);
    for (std::uint32_t i = 0; i < g.plies; ++i) {
      const std::uint64_t key = g.keys[i];
      if (!s.additions && sketch->count(key) < s.threshold) continue;
      if (laneBins == nullptr) {
        count(*ranges[0], g, key, g.move(i), g.side(i));
        continue;
      }
      (*laneBins)[rangeOfKey(key, rangeCount)].push_back(
          {key, g.move(i) | (g.side(i) != 0 ? TakenGame::kBlackToMove : 0),
           static_cast<std::uint32_t>(t)});
    }
  };
  const bool walked = walkTakenGames(
      s, index, games, 2, s.additions ? nullptr : &cache, pool, out, fatal,
      [&](std::vector<TakenGame>& taken) {
        if (lanes == 1) {
          for (std::size_t t = 0; t < taken.size(); ++t) rankAndBin(taken, t, nullptr);
          return;
        }
        pool.Share((taken.size() + kCountClaim - 1) / kCountClaim,
                   [&](unsigned lane, std::size_t k) {
                     const std::size_t end = std::min(taken.size(), (k + 1) * kCountClaim);
                     for (std::size_t t = k * kCountClaim; t < end; ++t)
                       rankAndBin(taken, t, &bins[lane]);
                   });
        pool.Share(rangeCount, [&](unsigned, std::size_t r) {
          for (auto& laneBins : bins) {
            for (const Counted& c : laneBins[r])
              count(*ranges[r], taken[c.game], c.key, c.code & ~TakenGame::kBlackToMove,
                    (c.code & TakenGame::kBlackToMove) != 0 ? 1 : 0);
            laneBins[r].clear();
          }
        });
      });
  if (!walked) return false;
  sketch.reset();
  cache.release();
  bins.clear();

  // Each range's positions that the books take, prepared on the lanes; then
  // the ranges one after the other are the positions in key order.
  std::vector<PreparedRange> prepared(rangeCount);
  pool.Share(rangeCount, [&](unsigned, std::size_t r) {
    prepareRange(*ranges[r], s.online, s.additions ? 0 : s.threshold, &prepared[r]);
    ranges[r].reset();
  });
  BookWriter mainWriter;
  BookWriter onlineWriter;
  if (!mainWriter.open(mainPath, fatal)) return false;
  if (s.online && !onlineWriter.open(onlinePath, fatal)) return false;
  std::vector<const BookMoveRecord*> moves;
  const auto write = [&](BookWriter& writer, const PreparedBook& book, std::uint64_t key,
                         std::size_t i) {
    const std::uint32_t firstMove = i == 0 ? 0 : book.moveEnd[i - 1];
    if (book.moveEnd[i] == firstMove) return true;
    moves.clear();
    for (std::uint32_t k = firstMove; k < book.moveEnd[i]; ++k) moves.push_back(&book.moves[k]);
    const std::uint32_t firstRank = i == 0 ? 0 : book.rankEnd[i - 1];
    return writer.addPosition(key, moves.data(), moves.size(),
                              std::vector<std::uint64_t>(book.ranks.begin() + firstRank,
                                                         book.ranks.begin() + book.rankEnd[i]),
                              fatal);
  };
  for (const PreparedRange& range : prepared)
    for (std::size_t i = 0; i < range.keys.size(); ++i)
      if (!write(mainWriter, range.main, range.keys[i], i) ||
          (s.online && !write(onlineWriter, range.online, range.keys[i], i)))
        return false;
  if (!mainWriter.finish(mainHeader, fatal)) return false;
  if (s.online && !onlineWriter.finish(onlineHeader, fatal)) return false;
  output->entries = mainWriter.entries() + (s.online ? onlineWriter.entries() : 0);
  output->moveRecords = mainWriter.moveRecords() + (s.online ? onlineWriter.moveRecords() : 0);
  return true;
}
