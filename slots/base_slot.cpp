/*
 * Keeps the table of database slots and the operations on a whole slot: start-up, lookup, filters,
 * writing files and emptying the clipbase. Statistics and name frequencies are gathered in lanes:
 * a lane counts runs of index entries into arrays of its own, the lanes are merged into the first,
 * and only then do the slot and the name nodes get the totals. RecomputeStatistics and
 * recomputeNameFrequencies walk the entries themselves, while EntryGatherer lets its caller feed
 * both counts run by run. initSlots must come before code that uses slotArray, currentSlot or
 * clipbaseSlot, which are null until then.
 */
#include "slots/base_slot.h"

#include <cstdio>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/eco_code.h"
#include "core/string_helpers.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/rating_cache.h"
#include "slots/spell_loaders.h"
#include "storage/name_spell_checker.h"

BaseSlot* slotArray = nullptr;
std::int32_t currentSlotIndex = 0;
BaseSlot* currentSlot = nullptr;
BaseSlot* clipbaseSlot = nullptr;

namespace {

// Progress of a slot pass at game (or name) i out of n.
void passProgress(std::uint32_t i, std::uint32_t n) {
  // True at i = 0 as well, so a pass reports its start.
  if (i % kSlotProgressInterval == 0) progressBandUpdate(i, n);
}

// The ECO table's cells of a code: none when it names no opening.
struct EcoCells {
  // How many of the cells hold a value, from level 1 on: 0, 3 or 4.
  unsigned levels = 0;
  unsigned cells[4] = {0, 0, 0, 0};
};

EcoCells ecoCellsOf(EcoCode code) {
  EcoCells out;
  char text[kEcoTextSize];
  ecoToString(code, text, true);
  if (std::strlen(text) < 3) return out;
  // Unsigned on purpose: a character below 'A' or '0' wraps to a huge number, so the single
  // upper-bound check below catches both ends.
  const unsigned letter = unsigned(text[0] - 'A');
  const unsigned digit1 = unsigned(text[1] - '0');
  const unsigned digit2 = unsigned(text[2] - '0');
  // A code beyond E99z4 would name a sixth letter; it is not an opening.
  if (letter >= 5 || digit1 > 9 || digit2 > 9) return out;
  // Worked through for B12c: letter 1, level2 = 11, level3 = 112, which gives cells 1, 5 + 11 =
  // 16, 55 + 112 = 167 and 555 + 112 x 26 + 2 = 3469. A plain B12 stops after the first three.
  const unsigned level2 = letter * 10 + digit1;
  const unsigned level3 = level2 * 10 + digit2;
  out.cells[0] = kEcoLevel1Start + letter;
  out.cells[1] = kEcoLevel2Start + level2;
  out.cells[2] = kEcoLevel3Start + level3;
  out.levels = 3;
  if (text[3] >= 'a' && text[3] <= 'z') {
    out.cells[3] = kEcoLevel4Start + level3 * 26 + unsigned(text[3] - 'a');
    out.levels = 4;
  }
  return out;
}

// The result must be 0 to 3, as it picks an array column unchecked; gatherStatistics tests it
// before calling. One game adds to a cell on each level it has, so the levels must not be summed
// together.
void countEco(SlotStatistics& stats, const EcoCells& eco, unsigned result) {
  if (eco.levels == 0) return;
  ++stats.ecoGames;
  ++stats.ecoResults[result];
  for (unsigned l = 0; l < eco.levels; ++l) {
    ++stats.ecoTable[eco.cells[l]][kEcoCellGames];
    ++stats.ecoTable[eco.cells[l]][kEcoCellGames + 1 + result];
  }
}

// The cells of each code met so far: a base has a few thousand codes, and
// the text of a code is built once, not for every game.
class EcoCellCache {
 public:
  // The returned reference holds only until the next call, because a new code may make cells_ grow
  // and move. The lookup table has room for 65,536 codes and is made on the first call, so an
  // unused cache costs nothing.
  const EcoCells& Of(EcoCode code) {
    if (slotOf_.empty()) slotOf_.assign(std::size_t(1) << 16, -1);
    std::int32_t& slot = slotOf_[code];
    if (slot < 0) {
      // The index is taken before the push, so it is that of the element about to be added.
      slot = std::int32_t(cells_.size());
      cells_.push_back(ecoCellsOf(code));
    }
    return cells_[std::size_t(slot)];
  }

 private:
  std::vector<std::int32_t> slotOf_;
  std::vector<EcoCells> cells_;
};

// The players' peak ratings and first and last dates, gathered by id in
// arrays of their own (a player's node is a cache line of its own, and a
// large base visits them in no order) and given to the nodes at the end.
struct PlayerNotes {
  explicit PlayerNotes(std::uint32_t players)
      : peak(players, 0), first(players, 0), last(players, 0) {}
  // An id outside the name base's player count, as a damaged entry may hold, is ignored instead of
  // written past the arrays.
  void Rating(std::uint32_t id, unsigned rating) {
    if (id < peak.size() && rating > peak[id]) peak[id] = std::uint16_t(rating);
  }
  void Date(std::uint32_t id, PackedDate date) {
    if (id >= first.size()) return;
    // A first date of 0 means none seen yet; without that test no real date could ever be smaller
    // and replace it.
    if (first[id] == 0 || first[id] > date) first[id] = date;
    if (last[id] < date) last[id] = date;
  }
  // What raising each node game after game would have left.
  void Give(NameBase& names) const {
    for (std::uint32_t id = 0; id < peak.size(); ++id) {
      // Players with nothing gathered are passed over before their node is fetched, which spares
      // the cache miss.
      if (peak[id] == 0 && first[id] == 0 && last[id] == 0) continue;
      NameNode* node = names.GetNode(kNamePlayer, id);
      if (node == nullptr) continue;
      if (peak[id] > node->peakRating) node->peakRating = peak[id];
      if (first[id] != 0 && (node->firstDate == 0 || node->firstDate > first[id]))
        node->firstDate = first[id];
      if (node->lastDate < last[id]) node->lastDate = last[id];
    }
  }
  std::vector<std::uint16_t> peak;
  std::vector<PackedDate> first, last;
};

// Compares device and inode, so two spellings or links of one file count as the same. A path that
// cannot be examined matches nothing.
bool sameFile(const struct stat& a, const char* path) {
  struct stat other {};
  return ::stat(path, &other) == 0 && other.st_dev == a.st_dev && other.st_ino == a.st_ino;
}

// Adds to the interpreter's result instead of replacing it. The closing null ends Tcl's variable
// argument list.
int appendError(Tcl_Interp* interp, const char* message) {
  Tcl_AppendResult(interp, message, nullptr);
  return TCL_ERROR;
}

}  // namespace

BaseSlot::~BaseSlot() {
  // The games pushed under the current game are held only through its stack links.
  for (Game* below = game ? game->stackedGame : nullptr; below != nullptr;) {
    // The link is read before the delete, which frees the object that holds it.
    Game* next = below->stackedGame;
    delete below;
    below = next;
  }
}

// ---------------------------------------------------------------- statistics

namespace {

// What one lane of the statistics pass gathers over its runs of games.
struct StatisticsLane {
  explicit StatisticsLane(std::uint32_t players) : notes(players) {
    std::memset(static_cast<void*>(&stats), 0, sizeof stats);
  }
  SlotStatistics stats;
  PlayerNotes notes;
  EcoCellCache eco;
  bool anyDate = false;  // minDate and maxDate hold a date
};

// Adds games first to end - 1 to the lane. It writes to nothing but the lane, so several lanes can
// work on separate runs at once. Repeated calls with one lane add up.
void gatherStatistics(const GameIndex& index, std::uint32_t first, std::uint32_t end,
                      StatisticsLane& lane) {
  // Bits from kFlagCount up are masked off, since the position of each set bit becomes an index
  // into flagCounts. The 32 case stands apart because shifting a 32-bit value by 32 is undefined.
  constexpr std::uint32_t flagMask =
      kFlagCount >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << kFlagCount) - 1;
  SlotStatistics& stats = lane.stats;
  for (std::uint32_t i = first; i < end; ++i) {
    const IndexEntry* entry = index.GetEntry(i);
    // A result code beyond 3 (a damaged entry) is not counted by result.
    const unsigned result = entry->GetResult();
    const bool knownResult = result < 4;
    if (knownResult) ++stats.resultCounts[result];

    const unsigned ratings[2] = {entry->GetWhiteRating(), entry->GetBlackRating()};
    const std::uint32_t players[2] = {entry->GetWhite(), entry->GetBlack()};
    for (int side = 0; side < 2; ++side) {
      const unsigned rating = ratings[side];
      if (rating == 0) continue;
      ++stats.ratingCount;
      stats.ratingSum += rating;
      // Zero stands for no rating seen yet, so the first non-zero rating replaces it.
      if (stats.minRating == 0 || stats.minRating > rating) stats.minRating = rating;
      if (rating > stats.maxRating) stats.maxRating = rating;
      lane.notes.Rating(players[side], rating);
    }

    // The first game's date opens the range whatever it is; after it only
    // dates with a year count.
    const PackedDate date = entry->GetDate();
    const unsigned year = dateYear(date);
    // Here i is the game's number in the whole base, not within the run, so only the lane that is
    // given game 0 accepts a date without a year.
    if (i == 0 || year != 0) {
      if (!lane.anyDate) {
        stats.minDate = stats.maxDate = date;
        lane.anyDate = true;
      } else {
        if (date < stats.minDate) stats.minDate = date;
        if (date > stats.maxDate) stats.maxDate = date;
      }
    }
    if (year != 0) {
      ++stats.datedGames;
      stats.yearSum += year;
      lane.notes.Date(players[0], date);
      lane.notes.Date(players[1], date);
    }

    // The flags set, lowest first.
    std::uint32_t flags = entry->GetFlags() & flagMask;
    // Each turn clears the lowest set bit: binary 1010 counts flag 1, becomes 1000, counts flag 3
    // and ends at 0. The loop therefore runs once per flag set.
    while (flags != 0) {
      ++stats.flagCounts[std::countr_zero(flags)];
      flags &= flags - 1;
    }

    if (knownResult) countEco(stats, lane.eco.Of(entry->GetEcoCode()), result);
  }
}

// The lanes' statistics in one: sums, and the extremes of them all.
void mergeStatistics(StatisticsLane& into, const StatisticsLane& from) {
  SlotStatistics& a = into.stats;
  const SlotStatistics& b = from.stats;
  for (unsigned f = 0; f < kFlagCount; ++f) a.flagCounts[f] += b.flagCounts[f];
  // The flag decides here, not a zero date: when game 0 has no date, zero can be a genuine
  // minimum.
  if (from.anyDate) {
    if (!into.anyDate) {
      a.minDate = b.minDate;
      a.maxDate = b.maxDate;
      into.anyDate = true;
    } else {
      a.minDate = std::min(a.minDate, b.minDate);
      a.maxDate = std::max(a.maxDate, b.maxDate);
    }
  }
  a.datedGames += b.datedGames;
  a.yearSum += b.yearSum;
  for (unsigned r = 0; r < 4; ++r) a.resultCounts[r] += b.resultCounts[r];
  a.ratingCount += b.ratingCount;
  a.ratingSum += b.ratingSum;
  if (b.minRating != 0 && (a.minRating == 0 || b.minRating < a.minRating))
    a.minRating = b.minRating;
  a.maxRating = std::max(a.maxRating, b.maxRating);
  a.ecoGames += b.ecoGames;
  for (unsigned r = 0; r < 4; ++r) a.ecoResults[r] += b.ecoResults[r];
  for (unsigned c = 0; c < kEcoCells; ++c)
    for (unsigned k = 0; k < 5; ++k) a.ecoTable[c][k] += b.ecoTable[c][k];
  PlayerNotes& n = into.notes;
  const PlayerNotes& m = from.notes;
  // Both lanes must have been made with the same player count, because the size of one is used to
  // index the other.
  for (std::size_t id = 0; id < n.peak.size(); ++id) {
    n.peak[id] = std::max(n.peak[id], m.peak[id]);
    if (m.first[id] != 0 && (n.first[id] == 0 || n.first[id] > m.first[id]))
      n.first[id] = m.first[id];
    n.last[id] = std::max(n.last[id], m.last[id]);
  }
}

// Reports a pass's progress from the calling thread: rounds of the
// progress interval, each shared out among the lanes.
template <typename Task>
void passInRounds(std::uint32_t games, std::uint32_t total, unsigned lanes, Task task) {
  // Without a band to report to, the pass is a single round of all games. When reporting, 300,000
  // games become rounds of 131,072, 131,072 and 37,856, with the band updated before each. The
  // task is then called several times for a lane and must add to what it has.
  const bool reporting = progressBar.bandInterp != nullptr && !noProgress();
  const std::uint32_t round = reporting ? kSlotProgressInterval : games;
  // Stepping by the smaller of round and remainder lands exactly on games and cannot overflow past
  // it.
  for (std::uint32_t from = 0; from < games; from += std::min(round, games - from)) {
    passProgress(from, total);
    const std::uint32_t to = from + std::min(round, games - from);
    if (lanes <= 1) {
      task(0, from, to);
      continue;
    }
    runEntryPass(to - from, lanes, [&](unsigned lane, std::uint32_t a, std::uint32_t b) {
      // The shared pass numbers its entries from 0 within the round, so the round's start is added
      // back.
      task(lane, from + a, from + b);
    });
  }
}

// The lanes in one, given to the slot and its players.
void giveStatistics(BaseSlot& slot, const std::vector<StatisticsLane*>& lanes) {
  for (std::size_t l = 1; l < lanes.size(); ++l) mergeStatistics(*lanes[0], *lanes[l]);
  std::memcpy(static_cast<void*>(&slot.statistics), &lanes[0]->stats, sizeof slot.statistics);
  lanes[0]->notes.Give(*slot.nameBase);
}

}  // namespace

void BaseSlot::RecomputeStatistics() {
  // Cleared before the early returns, so an empty slot or a failed load shows zeros and not the
  // numbers of earlier games.
  std::memset(static_cast<void*>(&statistics), 0, sizeof statistics);
  if (numGames == 0 || !index) return;
  if (!index->entriesLoaded && index->LoadAllEntries() != OK) return;
  NameBase& names = *nameBase;
  // The smaller count keeps the pass within the index should the two numbers differ.
  const std::uint32_t games = std::min(numGames, index->NumGames());
  const unsigned lanes = entryPassLanes(games);
  std::vector<std::unique_ptr<StatisticsLane>> gathered;
  for (unsigned l = 0; l < lanes; ++l)
    gathered.push_back(std::make_unique<StatisticsLane>(names.count[kNamePlayer]));
  const GameIndex& entries = *index;
  passInRounds(games, numGames, lanes, [&](unsigned lane, std::uint32_t first, std::uint32_t end) {
    gatherStatistics(entries, first, end, *gathered[lane]);
  });
  std::vector<StatisticsLane*> all;
  for (auto& lane : gathered) all.push_back(lane.get());
  giveStatistics(*this, all);
}

namespace {

// What one lane of the frequency pass counts, by type and id: the count and
// the place (game and field) of the last step.
struct FrequencyLane {
  std::vector<std::uint32_t> counts[kNameTypes];
  std::vector<std::uint64_t> lastStep[kNameTypes];
};

// Counts the names of n entries, the first of them game `first`.
void countEntries(const IndexEntry* entries, std::uint32_t first, std::uint32_t n,
                  FrequencyLane& lane) {
  constexpr std::uint32_t kTypes[5] = {kNamePlayer, kNamePlayer, kNameEvent, kNameSite, kNameRound};
  for (std::uint32_t k = 0; k < n; ++k) {
    const IndexEntry& entry = entries[k];
    const std::uint32_t ids[5] = {entry.GetWhite(), entry.GetBlack(), entry.GetEvent(),
                                  entry.GetSite(), entry.GetRound()};
    // Numbers the five name fields of all games in one sequence: Black of game 2 is step 2 x 5 + 1
    // = 11. It is 64 bits wide because five times a 32-bit game number may not fit in 32.
    const std::uint64_t step = std::uint64_t(first + k) * 5;
    for (int j = 0; j < 5; ++j) {
      const std::uint32_t type = kTypes[j];
      // An id the name base does not know is left out, as it would index past the arrays.
      if (ids[j] >= lane.counts[type].size()) continue;
      ++lane.counts[type][ids[j]];
      lane.lastStep[type][ids[j]] = step + std::uint64_t(j);
    }
  }
}

// Loaded entries lie in blocks of 1024, each block's entries contiguous.
void countNames(const GameIndex& index, std::uint32_t first, std::uint32_t end,
                FrequencyLane& lane) {
  // Cuts the range at block borders, since countEntries walks a plain pointer that must not leave
  // its block. Games 1000 to 2999 are taken as runs of 24, 1024 and 952. The entries must already
  // be loaded.
  for (std::uint32_t g = first; g < end;) {
    const std::uint32_t n = std::min(end - g, kIndexEntriesPerBlock - g % kIndexEntriesPerBlock);
    countEntries(index.GetEntry(g), g, n, lane);
    g += n;
  }
}

}  // namespace

namespace {

// Sizes the arrays by the name counts of this moment. giveFrequencies later reads up to the counts
// it finds then, so no names may be added in between.
void prepareFrequencyLane(const NameBase& names, FrequencyLane& lane) {
  for (std::uint32_t type = 0; type < kNameTypes; ++type) {
    lane.counts[type].assign(names.count[type], 0);
    lane.lastStep[type].assign(names.count[type], 0);
  }
}

// The lanes in one (counts add up, and the last step is the latest), given
// to the nodes.
void giveFrequencies(NameBase& names, const std::vector<FrequencyLane*>& lanes) {
  FrequencyLane& all = *lanes[0];
  for (std::size_t l = 1; l < lanes.size(); ++l) {
    for (std::uint32_t type = 0; type < kNameTypes; ++type) {
      for (std::uint32_t id = 0; id < names.count[type]; ++id) {
        all.counts[type][id] += lanes[l]->counts[type][id];
        all.lastStep[type][id] = std::max(all.lastStep[type][id], lanes[l]->lastStep[type][id]);
      }
    }
  }
  for (std::uint32_t type = 0; type < kNameTypes; ++type) {
    NameNode* most = nullptr;
    std::uint32_t top = 0;
    std::uint64_t when = 0;
    for (std::uint32_t id = 0; id < names.count[type]; ++id) {
      NameNode* node = names.GetNode(type, id);
      if (node == nullptr) continue;
      const std::uint32_t count = all.counts[type][id];
      node->frequency = count;
      // Equal counts go to the name whose last step came first: with two names at 7 games and last
      // steps 52 and 40, the one at 40 wins. The count > 0 test keeps names without games from
      // tying with the initial top of 0.
      if (count > top || (count == top && count > 0 && all.lastStep[type][id] < when)) {
        top = count;
        when = all.lastStep[type][id];
        most = node;
      }
    }
    // A count that only equals the stored maximum leaves the earlier most frequent name in place.
    if (top > names.maxFrequency[type]) {
      names.maxFrequency[type] = top;
      names.mostFrequent[type] = most;
    }
  }
}

}  // namespace

void recomputeNameFrequencies(NameBase& names, GameIndex& index) {
  // Counted by id in arrays of their own, then given to the nodes: a node is
  // a cache line of its own, and a large base visits them in no order. With
  // each count goes the place (game and field) of its last step: the name
  // that first reached a count is, among those that end with that count,
  // the one whose last step came first.
  const std::uint32_t games = index.NumGames();
  // Entries not loaded are read a block at a time on this thread; the
  // counts up to a block that cannot be read stand.
  const unsigned lanes = index.entriesLoaded ? entryPassLanes(games) : 1;
  std::vector<FrequencyLane> gathered(lanes);
  for (FrequencyLane& lane : gathered) prepareFrequencyLane(names, lane);
  if (index.entriesLoaded) {
    const GameIndex& entries = index;
    passInRounds(games, games, lanes, [&](unsigned lane, std::uint32_t first, std::uint32_t end) {
      countNames(entries, first, end, gathered[lane]);
    });
  } else {
    IndexEntry read[kIndexEntriesPerBlock];
    for (std::uint32_t first = 0; first < games; first += kIndexEntriesPerBlock) {
      const std::uint32_t n = std::min(kIndexEntriesPerBlock, games - first);
      if (index.ReadEntries(read, first, n) != OK) break;
      // The interval test still works when stepping by blocks, as 131,072 is exactly 128 blocks of
      // 1024.
      passProgress(first, games);
      countEntries(read, first, n, gathered[0]);
    }
  }
  std::vector<FrequencyLane*> all;
  for (FrequencyLane& lane : gathered) all.push_back(&lane);
  giveFrequencies(names, all);
}

struct EntryGatherer::Lane {
  explicit Lane(const NameBase& names) : statistics(names.count[kNamePlayer]) {
    prepareFrequencyLane(names, frequencies);
  }
  StatisticsLane statistics;
  FrequencyLane frequencies;
};

EntryGatherer::EntryGatherer(const NameBase& names, unsigned lanes) {
  // At least one lane is made even when 0 is asked for, because the giving functions use lane 0
  // without checking.
  for (unsigned l = 0; l < std::max(lanes, 1u); ++l)
    lanes_.push_back(std::make_unique<Lane>(names));
}

EntryGatherer::~EntryGatherer() = default;

// A lane adds up over all its calls, and each game should be gathered once. The counters have no
// lock, so two threads must not use the same lane at the same time. The entries of the run must be
// loaded.
void EntryGatherer::Gather(const GameIndex& index, unsigned lane, std::uint32_t first,
                           std::uint32_t end) {
  countNames(index, first, end, lanes_[lane]->frequencies);
  gatherStatistics(index, first, end, lanes_[lane]->statistics);
}

// Merges into lane 0, so it is meant for one call after the last Gather; a second call would add
// the other lanes again.
void EntryGatherer::GiveFrequencies(NameBase& names) {
  std::vector<FrequencyLane*> all;
  for (auto& lane : lanes_) all.push_back(&lane->frequencies);
  giveFrequencies(names, all);
}

// Replaces the slot's statistics outright, but only raises the players' peak ratings and widens
// their date ranges. Like GiveFrequencies it merges in place, so call it once.
void EntryGatherer::GiveStatistics(BaseSlot& slot) {
  std::vector<StatisticsLane*> all;
  for (auto& lane : lanes_) all.push_back(&lane->statistics);
  giveStatistics(slot, all);
}

void fillPlayerElo(NameBase& names) {
  // Must come before the checker is looked up, as a load still running in the background could be
  // supplying it.
  joinSpellLoaders();
  const NameSpellChecker* players = spellCheckers[kNamePlayer].get();
  const std::uint32_t count = names.count[kNamePlayer];
  if (players == nullptr || count == 0) return;
  for (std::uint32_t id = 0; id < count; ++id) {
    passProgress(id, count);
    NameNode* node = names.GetNode(kNamePlayer, id);
    // Ratings found in the games are kept. The frequency test means the names must have been
    // counted before this runs, or every player with frequency 0 is skipped.
    if (node == nullptr || node->peakRating != 0 || node->frequency == 0) continue;
    if (isLettersOneCapital(node->name)) continue;  // a single word
    if (const char* comment = players->GetCommentExact(node->name))
      node->peakRating = std::uint16_t(idNumberOfComment(comment));
  }
}

// ---------------------------------------------------------------- lifecycle

void setCurrentSlot(int index) {
  // The index is not checked and must be 0 to 8. Both globals change together here, which keeps
  // them naming the same slot.
  currentSlotIndex = index;
  currentSlot = slotArray + index;
}

BaseSlot::BaseSlot()
    : index(std::make_unique<GameIndex>()),
      nameBase(std::make_unique<NameBase>()),
      game(std::make_unique<Game>()),
      gameFile(std::make_unique<GameFile>()),
      recordBuffer(std::make_unique<RecordBuffer>()),
      textBuffer(std::make_unique<TextBuffer>()) {
  recordBuffer->Allocate(kSlotRecordBufferSize);
  textBuffer->Allocate(kSlotTextBufferSize);
}

void initSlots(Tcl_Interp* interp) {
  // Harmless on the first call, when the pointer is null. On a later call every pointer kept to a
  // slot, or to an object it owns, becomes invalid.
  delete[] slotArray;
  slotArray = new BaseSlot[kSlotCount];
  for (int i = 0; i < kSlotCount; ++i) {
    setCurrentSlot(i);
    currentSlot->index->SetDescription(trMessage(interp, "ErrNotOpen"));
  }
  clipbaseSlot = slotArray + kClipbaseIndex;
  clipbaseSlot->gameFile->CreateInMemory();
  clipbaseSlot->index->CreateInMemory();
  clipbaseSlot->index->header.baseType = kClipbaseBaseType;
  clipbaseSlot->index->SetDescription(kClipbaseDescription);
  clipbaseSlot->inUse = 1;
  clipbaseSlot->memoryOnly = 1;
  prepareTreeCaches(clipbaseSlot);
  setCurrentSlot(0);
}

int firstFreeSlot() {
  for (int i = 0; i < kSlotCount; ++i)
    if (slotArray[i].inUse == 0) return i;
  return -1;
}

BaseSlot* slotFromDatabaseArgument(Tcl_Interp* interp, const char* text) {
  const std::int32_t number = parseDatabaseNumber(text);
  if (number < 1 || number > kSlotCount) {
    textResult(interp, kInvalidDatabaseNumber);
    return nullptr;
  }
  return slotArray + (number - 1);
}

BaseSlot* optionalSlotArgument(Tcl_Interp* interp, int argc, const char* argv[], int position) {
  if (argc > position) return slotFromDatabaseArgument(interp, argv[position]);
  return currentSlot;
}

// The slot must be an element of slotArray, since a pointer difference has meaning only within one
// array. Element 8, the clipbase, gives 9.
int slotNumber(const BaseSlot* slot) { return int(slot - slotArray) + 1; }

std::string slotKeyOfBaseName(const char* baseName) { return std::string(baseName) + kIndexSuffix; }

std::string slotKeyOfFileName(const char* fileName) {
  const std::size_t length = std::strlen(fileName);
  // The length is compared first so that a name shorter than the suffix is not read from before
  // its start. "games" becomes "games.ki4", while "games.ki4" stays as it is.
  const std::size_t suffix = std::strlen(kIndexSuffix);
  if (length >= suffix && std::strcmp(fileName + length - suffix, kIndexSuffix) == 0)
    return fileName;
  return slotKeyOfBaseName(fileName);
}

int findSlotByFileName(const char* key) {
  // The exact comparison comes first and touches no file, so it also finds memory-only databases
  // and costs no system call.
  for (int i = 0; i < kFileSlotCount; ++i)
    if (slotArray[i].inUse && slotArray[i].indexFileName == key) return i;
  // The same file under another spelling: a relative path, "..", a doubled
  // slash, a link. A memory-only database owns no file, whatever its name.
  struct stat target {};
  if (::stat(key, &target) != 0) return -1;
  for (int i = 0; i < kFileSlotCount; ++i) {
    const BaseSlot& slot = slotArray[i];
    if (slot.inUse && !slot.memoryOnly && sameFile(target, slot.indexFileName.c_str())) return i;
  }
  return -1;
}

int slotOwningFile(const char* path) {
  struct stat target {};
  const bool exists = ::stat(path, &target) == 0;
  for (int i = 0; i < kFileSlotCount; ++i) {
    const BaseSlot& slot = slotArray[i];
    if (!slot.inUse || slot.memoryOnly) continue;
    for (const char* suffix : {kIndexSuffix, kNameFileSuffix, kGameFileSuffix}) {
      const std::string file = slot.baseName + suffix;
      // The name is compared even when the path does not exist, so a slot's file is still
      // recognised while it is missing from disk.
      if (file == path || (exists && sameFile(target, file.c_str()))) return i;
    }
  }
  return -1;
}

void closeCurrentSlot(int previous) {
  BaseSlot* slot = currentSlot;
  slot->index->Close();
  slot->index->Reset();
  slot->nameBase->Clear();
  slot->gameFile->Close();
  // Nothing is written for the names here, so a caller that wants unwritten names kept must run
  // writeSlotFiles before this.
  slot->namesDirty = 0;
  // The file lookups skip slots not in use, so the indexFileName left behind is not matched.
  slot->inUse = 0;
  slot->currentGameNumber = kNoGameNumber;
  slot->numGames = 0;
  slot->baseName = kEmptyBaseName;
  setCurrentSlot(previous);
}

// ---------------------------------------------------------------- filters

void resetFilters(BaseSlot* slot, std::uint32_t n) {
  // With the combined filter gone, currentFilter() falls back to the database filter. Filter
  // pointers fetched before this call are no longer valid.
  slot->combinedFilter_.reset();
  slot->treeFilter_.reset();
  slot->databaseFilter_ = std::make_unique<Filter>(n);
}

void setDatabaseFilter(BaseSlot* slot, std::unique_ptr<Filter> filter) {
  // While both roles share one object, the old filter moves over and remains what the scripts see.
  // If a separate current filter already exists, it is kept and the assignment below frees the old
  // database filter. Either way the two are separate afterwards, and the current one does not yet
  // reflect the new filter.
  if (!slot->combinedFilter_) slot->combinedFilter_ = std::move(slot->databaseFilter_);
  slot->databaseFilter_ = std::move(filter);
}

void setTreeFilter(BaseSlot* slot, std::unique_ptr<Filter> filter) {
  // The current filter is not recomputed here; that takes ApplyTreeFilter or AddTreeMatches.
  slot->treeFilter_ = std::move(filter);
}

void joinFilters(BaseSlot* slot) {
  // The move leaves combinedFilter_ null, which is what makes both accessors return the same
  // object again.
  if (slot->combinedFilter_) slot->databaseFilter_ = std::move(slot->combinedFilter_);
}

void copyDatabaseFilter(BaseSlot* slot) {
  Filter* current = slot->currentFilter();
  const Filter* database = slot->databaseFilter();
  if (current == database || current == nullptr || database == nullptr) return;
  // The shortest length bounds the loop, so filters made for different game counts are not
  // overrun.
  const std::uint32_t n = std::min({slot->numGames, current->count, database->count});
  for (std::uint32_t i = 0; i < n; ++i) current->Set(i, database->Get(i));
}

void BaseSlot::ApplyTreeFilter() {
  Filter* current = currentFilter();
  const Filter* database = databaseFilter_.get();
  const Filter* tree = treeFilter_.get();
  if (tree == nullptr || current == nullptr || database == nullptr) return;
  const std::uint32_t n = std::min({numGames, current->count, database->count, tree->count});
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t value = tree->Get(i);
    // Database 1 with tree 5 gives 5; database 0 with tree 5 gives 0. If the current filter is the
    // database filter itself, this overwrites the search result, which ApplyTreeFilterIfSeparate
    // avoids.
    current->Set(i, database->Get(i) != 0 && value != 0 ? value : 0);
  }
}

void BaseSlot::ApplyTreeFilterIfSeparate() {
  if (combinedFilter_) ApplyTreeFilter();
}

void BaseSlot::AddTreeMatches() {
  if (!combinedFilter_ || numGames == 0 || !treeFilter_) return;
  Filter& current = *combinedFilter_;
  const Filter& database = *databaseFilter_;
  const Filter& tree = *treeFilter_;
  const std::uint32_t n = std::min({numGames, current.count, database.count, tree.count});
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t value = tree.Get(i);
    // Unlike ApplyTreeFilter this never clears a game: one standing at 1 with a tree value of 0
    // keeps its 1.
    if (database.Get(i) != 0 && value != 0) current.Set(i, value);
  }
}

void BaseSlot::FillFilters(std::uint8_t value) {
  if (!inUse) return;
  databaseFilter_->Fill(value);
  // Needed only for a separate object; the tree filter keeps its values.
  if (combinedFilter_) combinedFilter_->Fill(value);
}

void BaseSlot::ClearUndoHistory() {
  // The positions are reset along with the games, since an index left over would point at an empty
  // undo entry.
  undoCursor = -1;
  undoTop = -1;
  savedUndoIndex = -1;
  savedAltered = 0;
  for (std::unique_ptr<Game>& undo : undoGames) {
    if (undo) undo->Clear();
    undo.reset();
  }
}

// ---------------------------------------------------------------- files

const char* writeSlotFilesQuietly(BaseSlot* slot) {
  GameFile& games = *slot->gameFile;
  // Each failure returns at once, so the header is not written after game data or names that
  // failed. A read-only or closed file is passed over without an error.
  if (games.stream && games.cache.dirty && games.fileMode != kFileModeReadOnly &&
      games.FlushBlock(games.cache) != OK)
    return "Error writing game file.";
  // Names before the header: a header that counts games whose names are not
  // on disk yet would make the database fail to open after a crash.
  if (slot->namesDirty) {
    // A memory-only slot has no name file, so its flag is simply cleared. For a file database the
    // flag survives a failed write, and the next call tries again.
    if (!slot->memoryOnly && slot->nameBase->WriteFile() != OK) return "Error writing name file.";
    slot->namesDirty = 0;
  }
  GameIndex& index = *slot->index;
  if (index.stream && index.headerDirty && index.fileMode != kFileModeReadOnly &&
      index.WriteHeader() != OK)
    return "Error writing index file.";
  return nullptr;
}

int writeSlotFiles(Tcl_Interp* interp, BaseSlot* slot) {
  const char* error = writeSlotFilesQuietly(slot);
  return error == nullptr ? TCL_OK : appendError(interp, error);
}

void writeAllSlotFilesAtExit(ClientData) {
  for (int i = 0; i < kSlotCount; ++i) {
    BaseSlot* slot = &slotArray[i];
    if (!slot->inUse || slot->memoryOnly) continue;
    // One slot's failure is printed and the loop goes on, so the remaining databases still get
    // written.
    if (const char* error = writeSlotFilesQuietly(slot))
      std::fprintf(stderr, "vorq: %s: %s\n", slot->baseName.c_str(), error);
  }
}

int clearClipbase(Tcl_Interp* interp) {
  BaseSlot* clip = clipbaseSlot;
  if (!clip->inUse) {
    return errorResult(interp, "The clipbase is not open.");
  }
  clip->ClearUndoHistory();
  clip->game->Clear();
  clip->nameBase->Clear();
  clip->gameFile->Close();
  clip->gameFile->CreateInMemory();
  clip->index->Close();
  clip->index->CreateInMemory();  // the description stays
  clip->index->header.baseType = kClipbaseBaseType;
  clip->fileMode = kFileModeReadWrite;
  clip->numGames = 0;
  // The filter length has to follow numGames, which is now 0.
  resetFilters(clip, 0);
  clip->duplicateLinks.reset();
  clip->namesDirty = 0;
  clip->inUse = 1;
  clip->currentGameNumber = kNoGameNumber;
  // Cached trees describe the games just removed and would otherwise be offered for the new
  // contents.
  clearTreeCaches(clip);
  // Relies on numGames being 0 already: the call then only zeroes the numbers and returns.
  clip->RecomputeStatistics();
  return TCL_OK;
}

int refuseBusySlot(Tcl_Interp* interp) { return errorResult(interp, kBusySlotMessage); }

std::uint16_t estimatePlayerElo(const BaseSlot* slot, const char* playerName, PackedDate date,
                                const char* eventName, const IndexEntry* entry) {
  if (slot == nullptr) return 0;
  RatingBase base;
  base.inUse = slot->inUse != 0;
  base.memoryOnly = slot->memoryOnly != 0;
  // Borrowed pointers: this one and flagName below stay valid only as long as the slot's name and
  // this function's frame.
  base.basePath = slot->baseName.c_str();
  // One byte longer than the header field and zero-filled, so the copy ends in a null even when
  // the name fills the whole field.
  char flagName[kCustomFlagNameSize + 1] = {};
  std::memcpy(flagName, slot->index->header.customFlagNames[4], kCustomFlagNameSize);
  base.fifthFlagName = flagName;
  return estimatePlayerElo(base, playerName, date, eventName, entry);
}
