// ko_filter: dispatch and the minor commands.
#include "basecmd/cmd_filter.h"

#include "basecmd/cmd_base.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/save_game.h"
#include "storage/index_entry.h"

namespace {

using FilterHandler = int (*)(Tcl_Interp*, int, const char*[]);

// A number argument as the run-time library's atoi reads it, kept in range.
long number(const char* text) {
  // Text with no leading number gives 0, and "12abc" gives 12. The clamp makes the cast keep the
  // value where long has 32 bits.
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<long>(std::clamp<long long>(v, -2147483647LL, 2147483647LL));
}
// A game number or position: 0 for anything not positive.
std::uint32_t positive(const char* text) {
  const long v = number(text);
  return v > 0 ? std::uint32_t(v) : 0;
}

// Requires an open slot with both filters present. The number of games may still be 0. gameCount
// reads the current filter, so this test has to pass first.
bool hasGames(const BaseSlot* slot) {
  return slot->inUse && slot->currentFilter() != nullptr && slot->databaseFilter() != nullptr;
}
std::uint32_t gameCount(const BaseSlot* slot) {
  return std::min(slot->numGames, slot->currentFilter()->count);
}
// The current filter follows a change of the database filter.
void currentFollows(BaseSlot* slot) {
  if (slot->currentFilter() != slot->databaseFilter()) copyDatabaseFilter(slot);
}

// ---------------------------------------------------------------- counting and walking

int filterCount(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  return resultFromUnsigned(interp, hasGames(slot) ? slot->currentFilter()->selected : 0);
}

int filterFirst(Tcl_Interp* interp, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  const Filter& f = *slot->currentFilter();
  for (std::uint32_t i = 0; i < gameCount(slot); ++i)
    if (f.Get(i) != 0) return resultFromUnsigned(interp, i + 1);
  return resultFromUnsigned(interp, 0);
}

int filterLast(Tcl_Interp* interp, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  const Filter& f = *slot->currentFilter();
  // i is the 1-based game number and i - 1 its index, so the unsigned counter stops at 0 without
  // wrapping.
  for (std::uint32_t i = gameCount(slot); i > 0; --i)
    if (f.Get(i - 1) != 0) return resultFromUnsigned(interp, i);
  return resultFromUnsigned(interp, 0);
}

// Turns a position among the selected games into a game number. With games 2, 5 and 7 selected,
// position 2 gives 5, and position 0 or 4 gives 0.
int filterIndex(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (argc < 3 || !hasGames(slot)) return resultFromUnsigned(interp, 0);
  const std::uint32_t position = positive(argv[2]);
  if (position == 0 || position > slot->currentFilter()->selected)
    return resultFromUnsigned(interp, 0);
  const auto index = slot->currentFilter()->IndexOfNth(position);
  return resultFromUnsigned(interp, index ? *index + 1 : 0);
}

// The reverse of filterIndex: counts the selected games up to and including the given one. With
// games 2, 5 and 7 selected, game 5 gives 2, and so does the unselected game 6.
int filterLocate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_filter locate <gameNumber>");
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  // A number past the last game counts the whole filter.
  const std::uint32_t g = std::min(positive(argv[2]), gameCount(slot));
  return resultFromUnsigned(interp, g == 0 ? 0 : slot->currentFilter()->CountSelectedIn(g));
}

// The 1-based game an optional argument names, or the slot's current game
// (0 when there is none).
std::uint32_t givenOrCurrentGame(const BaseSlot* slot, int argc, const char* argv[]) {
  if (argc > 2) return positive(argv[2]);
  return slot->currentGameNumber == kNoGameNumber ? 0 : slot->currentGameNumber + 1;
}

int filterNext(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  const std::uint32_t n = gameCount(slot);
  const std::uint32_t after = std::min(givenOrCurrentGame(slot, argc, argv), n);
  const Filter& f = *slot->currentFilter();
  // A 1-based game number is also the 0-based index of the game after it: from game 4 the walk
  // starts at index 4, which is game 5. With no current game it starts at 0 and covers the whole
  // filter.
  for (std::uint32_t i = after; i < n; ++i)
    if (f.Get(i) != 0) return resultFromUnsigned(interp, i + 1);
  return resultFromUnsigned(interp, 0);
}

int filterPrevious(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  const std::uint32_t n = gameCount(slot);
  // A number above the count is capped at it: the search starts at the last
  // game, never past the filter.
  const std::uint32_t before = std::min(givenOrCurrentGame(slot, argc, argv), n + 1);
  const Filter& f = *slot->currentFilter();
  // The game before g has index g - 2 and number g - 1. With 10 games and the argument 50, g
  // starts at 11 and game 10 is tested first. A start of 0 or 1 gives 0.
  for (std::uint32_t g = before; g > 1; --g)
    if (f.Get(g - 2) != 0) return signedResult(interp, g - 1);
  return resultFromUnsigned(interp, 0);
}

// ---------------------------------------------------------------- changing

int filterNegate(Tcl_Interp* interp, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return TCL_OK;
  Filter& f = *slot->databaseFilter();
  // Selected values become 0 and the others 1, so negating twice brings back the selection but not
  // values above 1.
  for (std::uint32_t i = 0; i < f.count; ++i) f.Set(i, f.Get(i) == 0 ? 1 : 0);
  currentFollows(slot);
  (void)interp;
  return TCL_OK;
}

// Deselects a range of 1-based games, both ends included, in the database filter. A lone number
// removes that one game, and a range that ends before it starts removes none.
int filterRemove(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 4) return usageError(interp, "Usage: ko_filter remove <from> [<to>]");
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return TCL_OK;
  std::uint32_t from = positive(argv[2]);
  std::uint32_t to = argc == 4 ? positive(argv[3]) : from;
  if (from == 0) from = 1;
  Filter& database = *slot->databaseFilter();
  to = std::min(to, std::min(slot->numGames, database.count));
  for (std::uint32_t g = from; g <= to; ++g) database.Set(g - 1, 0);
  Filter* current = slot->currentFilter();
  // The current filter is not replaced by a copy here: it loses the games whose database value is
  // 0 and keeps its other values, so a narrower current selection survives.
  if (current != &database) {
    const std::uint32_t n = std::min(current->count, database.count);
    for (std::uint32_t i = 0; i < n; ++i)
      if (database.Get(i) == 0) current->Set(i, 0);
  }
  return TCL_OK;
}

int filterReset(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  if (hasGames(slot)) slot->FillFilters(1);
  return TCL_OK;
}

int filterEnd(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  if (!hasGames(slot)) return TCL_OK;
  Filter& f = *slot->currentFilter();
  for (std::uint32_t i = 0; i < f.count; ++i)
    if (f.Get(i) != 0) f.Set(i, 255);
  return TCL_OK;
}

int filterClear(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  if (slot->inUse) resetFilters(slot, slot->numGames);
  return TCL_OK;
}

// value and ply: the filter value of one game.
int filterValueOf(Tcl_Interp* interp, int argc, const char* argv[], bool ply) {
  if (argc > 4) return errorResult(interp, "Usage : ko_filter_value [game [base]]");
  BaseSlot* slot = currentSlot;
  if (argc == 4) {
    const std::int32_t base = parseDatabaseNumber(argv[3]);
    slot = base >= 1 && base <= kSlotCount ? slotArray + (base - 1) : nullptr;
  }
  if (slot == nullptr || !hasGames(slot))
    return errorResult(interp, "ko_filter_value: Illegal base");
  const std::uint32_t g = givenOrCurrentGame(slot, argc, argv);
  if (g == 0 || g > gameCount(slot))
    return errorResult(interp, "ko_filter_value: game out of range");
  std::uint8_t value = slot->currentFilter()->Get(g - 1);
  const Filter* tree = slot->treeFilter();
  // For `ply` a nonzero tree filter value replaces that of the current filter. Where the tree
  // filter is missing, too short or 0 for this game, the current filter's value stands.
  if (ply && tree != nullptr && g <= tree->count && tree->Get(g - 1) != 0) value = tree->Get(g - 1);
  return resultFromUnsigned(interp, value);
}
int filterValue(Tcl_Interp* interp, int argc, const char* argv[]) {
  return filterValueOf(interp, argc, argv, false);
}
int filterPly(Tcl_Interp* interp, int argc, const char* argv[]) {
  return filterValueOf(interp, argc, argv, true);
}

// ---------------------------------------------------------------- frequency and stats

// The rating sum of the frequency count: one missing rating counts as the
// other capped at 2200.
unsigned ratingSum(unsigned white, unsigned black) {
  // A lone 2500 gives 2500 + 2200 = 4700, a lone 2000 gives 4000, and two missing ratings give 0.
  if (white == 0) return black + std::min(black, 2200u);
  if (black == 0) return white + std::min(white, 2200u);
  return white + black;
}

// Appends two list elements: the matching games that are selected in the current filter, then all
// matching games. Games without an index entry are skipped, and a slot without filters yields 0
// and 0.
int filterFrequency(Tcl_Interp* interp, int argc, const char* argv[]) {
  static constexpr const char* kUsage =
      "Usage: ko_filter freq date|elo|move <startDate|minElo|lowerhalfMove> "
      "[<endDate|maxElo|higherhalfMove>][GuessElo]";
  static const char* const kKinds[] = {"date", "elo", "move", nullptr};
  if (argc < 4 || argc > 6) return usageError(interp, kUsage);
  const int kind = findUniqueWord(argv[2], kKinds);
  if (kind < 0) return usageError(interp, kUsage);
  BaseSlot* slot = currentSlot;
  std::uint32_t total = 0, selected = 0;
  if (hasGames(slot)) {
    const GameIndex& index = *slot->index;
    const Filter& f = *slot->currentFilter();
    const bool sumRule = argc < 6 || number(argv[5]) != 0;
    std::uint32_t from = 0, to = 0;
    if (kind == 0) {
      from = dateFromText(argv[3]);
      to = argc > 4 ? dateFromText(argv[4]) : makeDate(2047, 12, 31);
    } else if (kind == 1) {
      const long lo = number(argv[3]);
      const long hi = argc > 4 ? number(argv[4]) : -1;
      if (sumRule) {
        // Bounds are doubled to compare with a sum of two ratings. The range 2200 to 2399 becomes
        // 4400 to 4799, both included, so an average of 2399.5 still matches. A missing or
        // negative upper bound becomes 8001.
        from = std::uint32_t(std::max(0L, 2 * lo));
        to = hi < 0 ? 8001 : std::uint32_t(std::max(0L, 2 * hi + 1));
      } else {
        from = std::uint32_t(std::max(0L, lo));
        to = std::uint32_t(std::max(0L, hi));
      }
    } else {
      from = std::uint32_t(std::max(0L, number(argv[3])));
      // Both ends are included, so with no upper bound the range is two ply counts wide: 40 alone
      // matches 40 and 41.
      to = argc > 4 ? std::uint32_t(std::max(0L, number(argv[4]))) : from + 1;
    }
    const std::uint32_t n = gameCount(slot);
    for (std::uint32_t i = 0; i < n; ++i) {
      const IndexEntry* e = index.GetEntry(i);
      if (e == nullptr) continue;
      bool match;
      if (kind == 0) {
        match = from <= e->GetDate() && e->GetDate() <= to;
      } else if (kind == 2) {
        match = from <= e->GetPlyCount() && e->GetPlyCount() <= to;
      } else if (sumRule) {
        const unsigned v = ratingSum(e->GetWhiteRating(), e->GetBlackRating());
        match = from <= v && v <= to;
      } else {
        // The lower of the two ratings decides, and the upper bound is excluded here, unlike in
        // the other comparisons. An unrated player counts as 0.
        const unsigned v = std::min(e->GetWhiteRating(), e->GetBlackRating());
        match = from <= v && v < to;
      }
      if (!match) continue;
      ++total;
      if (f.Get(i) != 0) ++selected;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%u", selected);
  Tcl_AppendElement(interp, text);
  std::snprintf(text, sizeof text, "%u", total);
  Tcl_AppendElement(interp, text);
  return TCL_OK;
}

int filterStats(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc > 5) return usageError(interp, "Usage: ko_filter stats [all | elo <xx> | year <xx>]");
  enum { All, Elo, Year } mode = All;
  if (argc > 2 && argv[2][0] == 'e') mode = Elo;
  if (argc > 2 && argv[2][0] == 'y') mode = Year;
  long min = 0, max = 0;
  if (mode != All) {
    if (argc < 4) return errorResult(interp, "Incorrect number of parameters.");
    min = number(argv[3]);
    if (argc > 4) max = number(argv[4]);
  }
  bool higher = false;
  // Adding 10000 to the upper bound is a switch: 12400 means below 2400, tested on the higher of
  // the two ratings instead of the lower.
  if (max > 10000) {
    max -= 10000;
    higher = true;
  }
  std::uint32_t results[4] = {};
  std::uint32_t counted = 0;
  BaseSlot* slot = currentSlot;
  if (hasGames(slot)) {
    const Filter& f = *slot->currentFilter();
    const std::uint32_t n = gameCount(slot);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (f.Get(i) == 0) continue;
      const IndexEntry* e = slot->index->GetEntry(i);
      if (e == nullptr) continue;
      bool counts = true;
      if (mode == Elo) {
        const long w = e->GetWhiteRating(), b = e->GetBlackRating();
        // An upper bound of 0, given or omitted, leaves the range open, and both players must then
        // reach min. Otherwise one rating decides, with min included and max excluded.
        if (max == 0) {
          counts = w >= min && b >= min;
        } else {
          const long r = higher ? std::max(w, b) : std::min(w, b);
          counts = min <= r && r < max;
        }
      } else if (mode == Year) {
        const long year = e->GetYear();
        counts = max == 0 ? year >= min : min <= year && year < max;
      }
      if (!counts) continue;
      ++counted;
      ++results[e->GetResult() & 3];
    }
  }
  // The score is in tenths of a percent, with codes 0 and 3 worth half of code 1. Three games of
  // code 1, one of code 3 and one of code 2 give (6 + 1) * 500 / 5 = 700, printed as 70 and 0
  // around the separator.
  const std::uint32_t score =
      counted == 0 ? 0
                   : std::uint32_t((2ULL * results[1] + results[3] + results[0]) * 500 / counted);
  char text[96];
  std::snprintf(text, sizeof text, "%7u %7u %7u %7u   %3u%c%u%%", counted, results[1], results[3],
                results[2], score / 10, filterDecimalSeparator, score % 10);
  Tcl_AppendResult(interp, text, nullptr);
  return TCL_OK;
}

// ---------------------------------------------------------------- text

// Whether one of the game's White, Black, event, date and site contains the text.
bool namesContain(const BaseSlot* slot, const IndexEntry& e, const char* text, bool noCase) {
  const NameBase& names = *slot->nameBase;
  auto has = [&](const char* s) {
    return noCase ? strContainsNoCase(s, text) : strContains(s, text);
  };
  char date[kDateTextSize];
  return has(names.GetName(kNamePlayer, e.GetWhite())) ||
         has(names.GetName(kNamePlayer, e.GetBlack())) ||
         has(names.GetName(kNameEvent, e.GetEvent())) || has(dateToText(e.GetDate(), date)) ||
         has(names.GetName(kNameSite, e.GetSite()));
}

// Narrows the database filter to the games that contain the text and returns how many it removed.
// Deselected games are not examined and survivors keep their values, so repeated calls narrow
// further. A game without an index entry is removed.
int filterTextFilter(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_filter textfilter <case_bool> <searchText>");
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  const bool noCase = number(argv[2]) != 0;
  Filter& f = *slot->databaseFilter();
  const std::uint32_t n = std::min(slot->numGames, f.count);
  std::uint32_t removed = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (f.Get(i) == 0) continue;
    const IndexEntry* e = slot->index->GetEntry(i);
    if (e != nullptr && namesContain(slot, *e, argv[3], noCase)) continue;
    f.Set(i, 0);
    ++removed;
  }
  currentFollows(slot);
  return resultFromUnsigned(interp, removed);
}

// Searches the current filter without changing it. The start and the answer are positions among
// the selected games, not game numbers. The start game itself is not examined, and 0 means not
// found.
int filterTextFind(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5)
    return usageError(interp, "Usage: ko_filter textfind <case_bool> <startGame> <searchText>");
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return resultFromUnsigned(interp, 0);
  const bool noCase = number(argv[2]) != 0;
  Filter& f = *slot->currentFilter();
  std::uint32_t position = positive(argv[3]);
  // A start beyond the selected games finds nothing.
  if (position > f.selected) return resultFromUnsigned(interp, 0);
  std::uint32_t start;  // 0-based game where the walk begins
  if (position == 0) {
    start = 1;  // after game 1
    // The walk skips game 1, yet a selected game 1 must be counted, or each later position would
    // be one too low.
    position = f.count > 0 && f.Get(0) != 0 ? 1 : 0;
  } else {
    const auto at = f.IndexOfNth(position);
    if (!at) return resultFromUnsigned(interp, 0);
    // With games 2, 5 and 7 selected, start 1 is the game at index 1, the walk begins at index 2,
    // and a hit in game 5 returns position 2.
    start = *at + 1;
  }
  const std::uint32_t n = gameCount(slot);
  for (std::uint32_t i = start; i < n; ++i) {
    if (f.Get(i) == 0) continue;
    ++position;
    const IndexEntry* e = slot->index->GetEntry(i);
    if (e != nullptr && namesContain(slot, *e, argv[4], noCase))
      return resultFromUnsigned(interp, position);
  }
  return resultFromUnsigned(interp, 0);
}

// ---------------------------------------------------------------- cadence, snapshot, restore

std::vector<std::uint8_t> filterBytes(const Filter& f) {
  return std::vector<std::uint8_t>(f.values.get(), f.values.get() + f.count);
}
// Values go in through Set rather than into the raw array: callers read f.selected straight
// afterwards, so the count has to follow.
void setFilterBytes(Filter& f, const std::vector<std::uint8_t>& bytes) {
  const std::uint32_t n = std::min<std::uint32_t>(f.count, std::uint32_t(bytes.size()));
  for (std::uint32_t i = 0; i < n; ++i) f.Set(i, bytes[i]);
}

// Narrows the database filter to one time-control class. cadenceBase holds the selection before
// narrowing and cadenceProduced what the last call left, so going from class 1 to class 2 filters
// the original games again, not those of class 1. Class 0 puts the base back. The answer is the
// number selected, or -1 when no game of the base has a class.
int filterCadence(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_filter cadence <0-4>");
  const unsigned timeClass = unsigned(number(argv[2]));
  if (timeClass > 4) return errorResult(interp, "Time control: 0 to 4");
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return signedResult(interp, 0);
  Filter& f = *slot->databaseFilter();
  std::vector<std::uint8_t> present = filterBytes(f);
  std::vector<std::uint8_t>& base = slot->cadenceBase;
  std::vector<std::uint8_t>& produced = slot->cadenceProduced;
  // While the filter still equals what the last call produced, the stored base stays in force.
  // Other content means a first call or a change made elsewhere, and the present selection becomes
  // the new base.
  if (produced != present) base = present;
  // Puts the base back and empties both vectors, so the next call starts from whatever the filter
  // then holds. A negative answer is passed through; otherwise the restored count is returned.
  auto restoreBase = [&](std::int64_t answer) {
    setFilterBytes(f, base);
    base.clear();
    produced.clear();
    currentFollows(slot);
    return signedResult(interp, answer < 0 ? answer : std::int64_t(f.selected));
  };
  if (timeClass == 0) return restoreBase(0);
  const std::uint32_t n = std::min<std::uint32_t>(slot->numGames, std::uint32_t(base.size()));
  // Looks for a classified game before anything is cleared; without this, a base that has none
  // would end up as an empty filter.
  bool anyClass = false;
  for (std::uint32_t i = 0; i < n && !anyClass; ++i) {
    if (base[i] == 0) continue;
    const IndexEntry* e = slot->index->GetEntry(i);
    // Classes 1 to 4 are the entry flags 16 to 19.
    for (unsigned c = 1; c <= 4 && e != nullptr; ++c) anyClass = anyClass || e->GetFlag(15 + c);
  }
  if (slot->numGames == 0 || !anyClass) return restoreBase(-1);
  // Writes from the base, not from the filter itself, so a game dropped for an earlier class
  // returns with its old value. Indexes from n on are set to 0.
  for (std::uint32_t i = 0; i < f.count; ++i) {
    const IndexEntry* e = i < n ? slot->index->GetEntry(i) : nullptr;
    const bool keep = e != nullptr && base[i] != 0 && e->GetFlag(15 + timeClass);
    f.Set(i, keep ? base[i] : 0);
  }
  produced = filterBytes(f);
  currentFollows(slot);
  return signedResult(interp, f.selected);
}

int filterSnapshot(Tcl_Interp* interp, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return signedResult(interp, 0);
  slot->filterSnapshot = filterBytes(*slot->databaseFilter());
  return signedResult(interp, slot->databaseFilter()->selected);
}

int filterRestore(Tcl_Interp* interp, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  if (!hasGames(slot)) return signedResult(interp, 0);
  Filter& f = *slot->databaseFilter();
  const std::vector<std::uint8_t>& saved = slot->filterSnapshot;
  // A snapshot fits when it has one byte for each game now in the slot. After games were added, or
  // when a slot with games has no snapshot, the lengths differ and every game is selected instead.
  if (saved.size() == slot->numGames && f.count == slot->numGames)
    setFilterBytes(f, saved);
  else
    f.Fill(1);
  currentFollows(slot);
  return signedResult(interp, f.selected);
}

}  // namespace

// Moves the three saved vectors by one mapping. Because cadenceProduced moves too, a filter
// renumbered in the same way still equals it, and the next cadence call keeps its base. order must
// hold n indexes, each below n.
void filterPermuteSavedSelections(BaseSlot* slot, const std::uint32_t* order, std::uint32_t n) {
  auto permute = [&](std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != n) return;  // another database's selection: never applied here
    std::vector<std::uint8_t> moved(n);
    // Reads by old number and writes by new: with order {2, 0, 1} the bytes a, b, c become c, a,
    // b. In place, bytes still to be read would be overwritten.
    for (std::uint32_t p = 0; p < n; ++p) moved[p] = bytes[order[p]];
    bytes = std::move(moved);
  };
  permute(slot->filterSnapshot);
  permute(slot->cadenceBase);
  permute(slot->cadenceProduced);
}

namespace {

// ---------------------------------------------------------------- copy

BaseSlot* slotOfNumber(const char* text) {
  const std::int32_t n = parseDatabaseNumber(text);
  return n >= 1 && n <= kSlotCount ? slotArray + (n - 1) : nullptr;
}

// After the first appended game, every way out makes the target's files and
// memory agree: its game file, index header and names written, entries and
// statistics current, tree caches (memory and file) dropped.
int finishCopy(Tcl_Interp* interp, BaseSlot* target, int code, SaveBatch& batch) {
  const char* error = nullptr;
  GameFile& games = *target->gameFile;
  // The records, then the names, then the entries and the header that
  // count the games using them: a crash at any moment must not leave games
  // whose record or names the files lack.
  const std::string before = Tcl_GetStringResult(interp);
  // The first failure skips the remaining steps, so the header is not written after records, names
  // or entries failed, and namesDirty is cleared when the whole chain succeeded.
  if (games.stream && games.cache.dirty && games.fileMode != FMODE_Read &&
      games.FlushBlock(games.cache) != OK)
    error = "Error writing game file.";
  else if (!target->memoryOnly && target->nameBase->WriteFile() != OK)
    error = "Error writing name file.";
  else if (flushSaveBatch(interp, batch) != 0) {
    textResult(interp, before.c_str());
    error = "Error writing index file.";
  } else if (target->index->WriteHeader() != OK)
    error = "Error writing index file.";
  else
    target->namesDirty = 0;
  // Entries still pending after a failed step must not be written later, since their records or
  // names may be lacking.
  batch.pendingCount = 0;
  if (error == nullptr && !target->index->entriesLoaded && target->index->LoadAllEntries() != OK)
    error = "Error reading index file.";
  if (error != nullptr) {
    // After a successful copy the write error stands alone; after a failed one it is appended to
    // the message of the first failure.
    if (code == TCL_OK) Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, error, nullptr);
    code = TCL_ERROR;
    // Memory returns to what the files hold, so that the target counts no
    // game they lack and closing it has nothing left to write.
    if (const char* lost = reloadSlotFromFiles(interp, target))
      Tcl_AppendResult(interp, "\n", lost, nullptr);
  }
  if (target->inUse) target->RecomputeStatistics();
  discardTrees(target);
  return code;
}

// Appends the selected or listed games of one database to another. The arguments are checked
// first; then the target's filters are enlarged, the records are copied one by one with their
// entries held in a batch, and finishCopy writes what remains.
int filterCopy(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4 && argc != 5)
    return usageError(interp, "Usage: ko_filter copy <fromBase> <toBase> [items]");
  // Taken before the first check, so that each refusal can end the progress display; fail and the
  // busy case both do so.
  const bool armed = progressTakeArmed();
  auto fail = [&](const char* message) {
    if (armed) progressFinish(interp);
    return errorResult(interp, message);
  };
  BaseSlot* source = slotOfNumber(argv[2]);
  BaseSlot* target = slotOfNumber(argv[3]);
  if (source == nullptr) return fail("Invalid source base number.");
  if (target == nullptr) return fail("Invalid target base number.");
  if (!source->inUse) return fail("The source database is not open.");
  if (!target->inUse) return fail("The target database is not open.");
  if (target->IsReadOnly()) return fail("The target database is read-only.");
  if (source == target) return fail("The source and target databases are the same.");
  if (slotIsBusy(source) || slotIsBusy(target)) {
    if (armed) progressFinish(interp);
    return refuseBusySlot(interp);
  }

  // The games to copy, 0-based, all checked before the first is copied.
  std::vector<std::uint32_t> games;
  if (argc == 5) {
    int count = 0;
    const char** items = nullptr;
    if (Tcl_SplitList(interp, argv[4], &count, &items) != TCL_OK)
      return fail("Error parsing filter list.");
    if (count == 0) {
      Tcl_Free(reinterpret_cast<char*>(items));
      return fail("Zero args when parsing filter list.");
    }
    for (int i = 0; i < count; ++i) {
      const long g = number(items[i]);
      // g < 1 is tested before the cast, so a negative number cannot pass as a large unsigned one.
      // A game listed twice is copied twice.
      if (g < 1 || std::uint32_t(g) > source->numGames) {
        char text[96];
        std::snprintf(text, sizeof text, "Invalid game number in list: %s", items[i]);
        Tcl_Free(reinterpret_cast<char*>(items));
        return fail(text);
      }
      games.push_back(std::uint32_t(g - 1));
    }
    Tcl_Free(reinterpret_cast<char*>(items));
  } else {
    const Filter& f = *source->currentFilter();
    const std::uint32_t n = std::min(source->numGames, f.count);
    games.reserve(f.selected);
    for (std::uint32_t i = 0; i < n; ++i)
      if (f.Get(i) != 0) games.push_back(i);
  }

  // Both slots stay marked until the function returns, because a progress report can run script
  // commands in the middle of the copy.
  SlotBusyGuard sourceGuard(source);
  SlotBusyGuard targetGuard(target);
  const std::uint32_t room = target->numGames + std::uint32_t(games.size());
  target->currentFilter()->EnsureCapacity(room);
  if (target->databaseFilter() != target->currentFilter())
    target->databaseFilter()->EnsureCapacity(room);
  if (target->treeFilter() != nullptr) target->treeFilter()->EnsureCapacity(room);

  int code = TCL_OK;
  std::uint32_t done = 0;
  // The entries wait in the batch until the records they point to are
  // written (a block at a time); the batch is written before every progress
  // report, since commands run from it see the index as it is on disk.
  SaveBatch batch;
  for (const std::uint32_t g : games) {
    const IndexEntry* entry = source->index->GetEntry(g);
    RecordBuffer& record = *source->recordBuffer;
    record.ResetForWrite();
    if (entry == nullptr ||
        source->gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK) {
      textResult(interp, "Error reading game file.");
      code = TCL_ERROR;
      break;
    }
    const IndexEntry copy = *entry;
    if (copyGameRecord(interp, source, record, copy, target, &batch) != 0) {
      code = TCL_ERROR;
      break;
    }
    ++done;
    // Progress and stopping apply to a copy of the whole selection, at every thousandth game; a
    // copy of listed games runs through.
    if (argc == 4 && done % 1000 == 0) {
      if (armed) {
        if (flushSaveBatch(interp, batch) != 0) {
          code = TCL_ERROR;
          break;
        }
        progressUpdate(interp, done, std::uint32_t(games.size()), false);
      }
      // A stop leaves code at TCL_OK: the games copied so far stay in the target, and finishCopy
      // completes them.
      if (progressStopRequested()) break;
    }
  }
  if (armed) progressFinish(interp);
  // An error before the first appended game returns with its own message; every later way out goes
  // through finishCopy.
  if (done == 0 && code != TCL_OK) return code;
  if (code == TCL_OK) Tcl_ResetResult(interp);
  return finishCopy(interp, target, code, batch);
}

// ---------------------------------------------------------------- dispatch

struct FilterRow {
  const char* name;
  FilterHandler handler;
};
constexpr FilterRow kRows[] = {
    {"copy", filterCopy},
    {"count", filterCount},
    {"first", filterFirst},
    {"frequency", filterFrequency},
    {"index", filterIndex},
    {"last", filterLast},
    {"locate", filterLocate},
    {"negate", filterNegate},
    {"next", filterNext},
    {"previous", filterPrevious},
    {"remove", filterRemove},
    {"reset", filterReset},
    {"end", filterEnd},
    {"size", filterCount},
    {"stats", filterStats},
    {"textfind", filterTextFind},
    {"textfilter", filterTextFilter},
    {"value", filterValue},
    {"ply", filterPly},
    {"clear", filterClear},
    {"cadence", filterCadence},
    {"snapshot", filterSnapshot},
    {"restore", filterRestore},
};
// Derived from kRows, so the index found for a name is also the index of its handler, and a new
// command needs just a row.
constexpr auto kNames = rowNames(kRows);

}  // namespace

int cmdFilter(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int minor = findMinorCommand(interp, argc, argv, "ko_filter", kNames.data());
  if (minor < 0) return TCL_ERROR;
  return kRows[minor].handler(interp, argc, argv);
}
