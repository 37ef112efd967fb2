// ko_base check, stats, ecoStats, piecetrack and sort.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basecmd/base_info.h"
#include "basecmd/cmd_base.h"
#include "basecmd/cmd_filter.h"
#include "core/chess_move.h"
#include "core/file_stream.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/book_stamps.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "storage/index_entry.h"

namespace {

constexpr std::uint32_t kCheckProgressEvery = 5000;
constexpr std::uint32_t kTrackProgressEvery = 1000;
constexpr std::uint32_t kSortProgressEvery = 5000;
constexpr std::uint32_t kRewriteProgressEvery = 20000;
constexpr unsigned kDecodeTagsAndComments = 3;

void appendUnsigned(Tcl_Interp* interp, std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  Tcl_AppendElement(interp, text);
}

}  // namespace

// ---------------------------------------------------------------- check

int baseCheck(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_base check <bool:all_games>");
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  const bool armed = progressTakeArmed();
  SlotBusyGuard busy(slot);
  const bool filterOnly = argv[2][0] == 'f';
  std::string problems;
  char line[80];
  const std::uint32_t n = slot->numGames;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i % kCheckProgressEvery == 0) {
      if (armed) progressUpdate(interp, i, n, false);
      if (progressStopRequested()) break;
    }
    // The filter may have fewer games than the index after a failed write.
    if (filterOnly && (i >= slot->currentFilter()->count || slot->currentFilter()->Get(i) == 0))
      continue;
    const IndexEntry* entry = slot->index->GetEntry(i);
    const char* problem = nullptr;
    if (entry == nullptr || entry->GetLength() == 0) {
      problem = "Unable to fetch index entry.";
    } else if (slot->gameFile->ReadRecord(*slot->recordBuffer, entry->GetOffset(),
                                          entry->GetLength()) != OK) {
      problem = "Unable to read game buffer.";
    } else if (scratchGame->DecodeRecord(*slot->recordBuffer, kDecodeTagsAndComments) != OK) {
      problem = "Unable to decode game.";
    }
    if (problem != nullptr) {
      std::snprintf(line, sizeof line, "Game %d: %s\n", int(i + 1), problem);
      problems += line;
    }
  }
  if (armed) progressFinish(interp);
  Tcl_ResetResult(interp);
  if (problems.empty()) return TCL_OK;
  Tcl_AppendElement(interp, problems.c_str());
  return TCL_ERROR;
}

// ---------------------------------------------------------------- stats and ecoStats

int baseStats(Tcl_Interp* interp, int argc, const char* argv[]) {
  static const char* const kWords[] = {"flags", "dates", "ratings", "results", nullptr};
  const char* word = argc >= 3 ? argv[2] : nullptr;
  const bool flagWord = word != nullptr && std::strncmp(word, "flag:", 5) == 0;
  const int which = word != nullptr && !flagWord ? findUniqueWord(word, kWords) : -1;
  if (!flagWord && which < 0) return minorCommandError(interp, "ko_base stats", kWords);
  const BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 3);
  if (slot == nullptr) return TCL_ERROR;
  const SlotStatistics& s = slot->statistics;
  Tcl_ResetResult(interp);
  if (flagWord) {
    appendUnsigned(interp, s.flagCounts[flagBitOfLetter(word[5])]);
    return TCL_OK;
  }
  switch (which) {
    case 0:
      for (unsigned bit : {kFlagDeleted, kFlagDeleted + 1, kFlagDeleted + 2})
        appendUnsigned(interp, s.flagCounts[bit]);
      break;
    case 1:
      appendUnsigned(interp, dateYear(s.minDate));
      appendUnsigned(interp, dateYear(s.maxDate));
      appendUnsigned(interp, s.datedGames == 0 ? 0 : s.yearSum / s.datedGames);
      break;
    case 2:
      appendUnsigned(interp, s.minRating);
      appendUnsigned(interp, s.maxRating);
      appendUnsigned(interp, s.ratingCount == 0 ? 0 : s.ratingSum / s.ratingCount);
      break;
    default:
      for (unsigned result : {1, 3, 2, 0}) appendUnsigned(interp, s.resultCounts[result]);
      break;
  }
  return TCL_OK;
}

namespace {

// The cell of the ECO statistics that a prefix names ("", "B", "B1", "B12",
// "B12x"; a fifth character is not looked at), or null for another text.
const std::uint32_t* ecoCell(const SlotStatistics& s, const char* prefix,
                             std::uint32_t allGames[5]) {
  const std::size_t length = std::strlen(prefix);
  if (length == 0) {
    allGames[0] = s.ecoGames;
    for (int r = 0; r < 4; ++r) allGames[1 + r] = s.ecoResults[r];
    return allGames;
  }
  if (length > 5) return nullptr;
  if (prefix[0] < 'A' || prefix[0] > 'E') return nullptr;
  unsigned cell = unsigned(prefix[0] - 'A');
  if (length == 1) return s.ecoTable[kEcoLevel1Start + cell];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(prefix[1])) return nullptr;
  cell = cell * 10 + unsigned(prefix[1] - '0');
  if (length == 2) return s.ecoTable[kEcoLevel2Start + cell];
  if (!digit(prefix[2])) return nullptr;
  cell = cell * 10 + unsigned(prefix[2] - '0');
  if (length == 3) return s.ecoTable[kEcoLevel3Start + cell];
  if (prefix[3] < 'a' || prefix[3] > 'z') return nullptr;
  return s.ecoTable[kEcoLevel4Start + cell * 26 + unsigned(prefix[3] - 'a')];
}

}  // namespace

int baseEcoStats(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_base ecoStats <ECO-prefix>");
  std::uint32_t allGames[5];
  const std::uint32_t* cell = ecoCell(currentSlot->statistics, argv[2], allGames);
  if (cell == nullptr) return errorResult(interp, "Invalid ECO prefix");
  const std::uint32_t games = cell[kEcoCellGames];
  const std::uint32_t none = cell[1], white = cell[2], black = cell[3], draws = cell[4];
  Tcl_ResetResult(interp);
  for (std::uint32_t v : {games, white, draws, black, none}) appendUnsigned(interp, v);
  char score[32];
  if (games == 0) {
    std::snprintf(score, sizeof score, "0.0");
  } else {
    // Games without a result count as draws.
    const std::uint64_t s = (2 * std::uint64_t(white) + draws + none) * 500 / games;
    std::snprintf(score, sizeof score, "%u.%u", unsigned(s / 10), unsigned(s % 10));
  }
  Tcl_AppendElement(interp, score);
  return TCL_OK;
}

// ---------------------------------------------------------------- piecetrack

namespace {

constexpr int kSquareA1 = 0, kSquareC1 = 2, kSquareD1 = 3, kSquareE1 = 4, kSquareF1 = 5,
              kSquareG1 = 6, kSquareH1 = 7;
constexpr int kRank8 = 56;

int answerCounts(Tcl_Interp* interp, const std::uint32_t (&counts)[64], bool halve) {
  Tcl_ResetResult(interp);
  for (std::uint32_t c : counts) appendUnsigned(interp, halve ? c / 2 : c);
  return TCL_OK;
}

// A castling king move as the move of the marked rook beside it: the rook's
// origin and destination, or false when the move is no castling of a marked
// rook.
bool castlingRookMove(const ChessMove& move, const bool (&marked)[64], int* from, int* to) {
  if ((move.piece & 7) != KING) return false;
  for (int rank : {0, kRank8}) {
    if (move.from != kSquareE1 + rank) continue;
    if (move.to == kSquareG1 + rank && marked[kSquareH1 + rank]) {
      *from = kSquareH1 + rank;
      *to = kSquareF1 + rank;
      return true;
    }
    if (move.to == kSquareC1 + rank && marked[kSquareA1 + rank]) {
      *from = kSquareA1 + rank;
      *to = kSquareD1 + rank;
      return true;
    }
  }
  return false;
}

}  // namespace

int basePiecetrack(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage =
      "Usage: ko_base piecetrack [-g|-t] <minMoves> <maxMoves> <startSquare ...>";
  const bool armed = progressTakeArmed();
  if (argc < 5) return usageError(interp, usage);
  int arg = 2;
  bool timeMode = false;
  if (argv[arg][0] == '-') {
    if (argv[arg][1] == 'g' && stringIsPrefix(argv[arg], "-games"))
      timeMode = false;
    else if (argv[arg][1] == 't' && stringIsPrefix(argv[arg], "-time"))
      timeMode = true;
    else
      return usageError(interp, usage);
    ++arg;
  }
  std::uint32_t counts[64] = {};
  const std::uint32_t minMoves = parseUnsigned(argv[arg]);
  const std::uint32_t maxMoves = arg + 1 < argc ? parseUnsigned(argv[arg + 1]) : 0;
  if (arg + 2 >= argc) return answerCounts(interp, counts, false);
  bool startSet[64] = {};
  unsigned startCount = 0;
  for (int i = arg + 2; i < argc; ++i) {
    const int square = parseSquareName(argv[i]);
    if (square < 0 || square > 63) return usageError(interp, usage);
    if (!startSet[square]) ++startCount;
    startSet[square] = true;
  }
  BaseSlot* slot = currentSlot;
  if (!slot->inUse || slot->numGames == 0 || slot->currentFilter()->selected == 0)
    return answerCounts(interp, counts, false);
  SlotBusyGuard busy(slot);

  const std::uint64_t startPly = std::max<std::uint64_t>(2, 2 * std::uint64_t(minMoves));
  const std::uint64_t endPly = std::max<std::uint64_t>(startPly, 2 * std::uint64_t(maxMoves));
  Game& game = *scratchGame;
  const Filter& filter = *slot->currentFilter();
  const std::uint32_t n = std::min(slot->numGames, filter.count);
  std::uint32_t scanned = 0;
  const std::uint8_t savedBuildTree = game.buildTree;
  game.buildTree = 0;  // only the board is followed
  for (std::uint32_t g = 0; g < n; ++g) {
    if (filter.Get(g) == 0) continue;
    if (scanned % kTrackProgressEvery == 0) {
      if (progressStopRequested()) break;
      if (armed) progressUpdate(interp, scanned, filter.selected, false);
    }
    ++scanned;
    const IndexEntry* entry = slot->index->GetEntry(g);
    if (entry == nullptr || entry->GetFlag(kFlagNonStandardStart) || entry->GetLength() == 0 ||
        entry->GetPlyCount() + 1 < startPly)
      continue;
    if (slot->gameFile->ReadRecord(*slot->recordBuffer, entry->GetOffset(), entry->GetLength()) !=
        OK)
      continue;
    game.Clear();
    if (game.DecodeStartBoard(*slot->recordBuffer) != OK) continue;
    bool marked[64];
    std::memcpy(marked, startSet, sizeof marked);
    unsigned alive = startCount;
    bool visited[64] = {};
    ChessMove move;
    for (std::uint64_t ply = 1; ply <= endPly; ++ply) {
      if (game.DecodeNextMainMove(*slot->recordBuffer, &move) != OK) break;
      int from = move.from, to = move.to;
      castlingRookMove(move, marked, &from, &to);
      if (to < 64 && marked[to]) {
        // A marked piece is captured: its mark goes; the capturer's stays
        // where it stood when it was marked too.
        marked[to] = false;
        if (--alive == 0) break;
      } else if (from < 64 && to < 64 && marked[from]) {
        marked[from] = false;
        marked[to] = true;
        if (!timeMode && ply + 1 >= startPly && !visited[to]) {
          ++counts[to];
          visited[to] = true;
        }
      }
      if (timeMode && ply + 1 >= startPly)
        for (int sq = 0; sq < 64; ++sq) counts[sq] += marked[sq] ? 1 : 0;
    }
  }
  game.buildTree = savedBuildTree;
  game.Clear();
  if (armed) progressFinish(interp);
  return answerCounts(interp, counts, timeMode);
}

// ---------------------------------------------------------------- sort

int baseSort(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  if (argc != 3 && argc != 4) return usageError(interp, "Usage: ko_base sort <criteria> [script]");
  BaseSlot* slot = currentSlot;
  GameIndex& index = *slot->index;
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  if (index.ParseSortCriteria(argv[2]) != OK)
    return errorResult(interp, "Invalid sorting criteria.");
  if (!slot->inUse) return notOpenError(interp);
  const std::uint32_t n = slot->numGames;
  if (n <= 1) return TCL_OK;
  SlotBusyGuard busy(slot);

  if (!index.entriesLoaded && index.LoadAllEntries() != OK)
    return errorResult(interp, "Sort Failed.");
  const ErrorCode sorted =
      armed ? index.Sort(*slot->nameBase, kSortProgressEvery, indexProgressCallback, interp)
            : index.Sort(*slot->nameBase);
  if (sorted != OK) return errorResult(interp, "Sort Failed.");
  // The rewrite uses up the index's order array.
  const std::vector<std::uint32_t> order(index.GetSortOrder(), index.GetSortOrder() + n);

  // A database the user made read-only (whatever its files allow) is sorted
  // in memory only; its index stops writing altogether, since entries
  // written later at their new numbers would mix two orders in the file.
  if (slot->IsReadOnly() && index.fileMode != FMODE_Read) index.SetReadOnly();
  ErrorCode written;
  if (argc == 4 && armed) {
    Tcl_Obj* script = Tcl_NewStringObj(argv[3], -1);
    Tcl_IncrRefCount(script);
    Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(script);
    Tcl_ResetResult(interp);
    progressBar.operationStart = progressClockNow();
    progressUpdate(interp, 0, 1, false);
    written = index.WriteInOrder(kRewriteProgressEvery, indexProgressCallback, interp);
    progressUpdate(interp, 1, 1, false);
  } else {
    written = index.WriteInOrder();
  }
  // When the new file could not be written, the old file and the entries
  // keep the old order, and the order array stays: nothing else moves. Once
  // the sorted file is in place the entries follow it and use up the order
  // array, also when reopening it failed (ERROR_FileOpen, the stream gone)
  // or closing the replaced file did; then the rest follows too.
  const bool moved = written == OK || !index.sortOrder;
  if (!moved) {
    index.sortOrder.reset();
    return errorResult(interp, "Error writing index file.");
  }
  const bool reopenFailed = written == ERROR_FileOpen && !index.stream && !slot->memoryOnly;
  // The filters, the duplicate links and the saved selections follow their games.
  std::uint32_t newCurrent = kNoGameNumber;
  std::vector<std::uint32_t> newNumber(n);
  for (std::uint32_t p = 0; p < n; ++p) {
    newNumber[order[p]] = p;
    if (order[p] == slot->currentGameNumber) newCurrent = p;
  }
  Filter& current = *slot->currentFilter();
  std::vector<std::uint8_t> values(std::min(n, current.count));
  for (std::uint32_t p = 0; p < values.size(); ++p)
    values[p] = order[p] < current.count ? current.Get(order[p]) : 0;
  for (std::uint32_t p = 0; p < values.size(); ++p) current.Set(p, values[p]);
  if (slot->databaseFilter() != slot->currentFilter()) {
    // The tree's games were found under the old numbers: it selects every
    // game again, and the database filter becomes what the scripts saw.
    Filter& database = *slot->databaseFilter();
    for (std::uint32_t p = 0; p < values.size() && p < database.count; ++p)
      database.Set(p, values[p]);
    setTreeFilter(slot, std::make_unique<Filter>(n));
  }
  if (slot->duplicateLinks != nullptr) {
    std::unique_ptr<std::int32_t[]> links(new std::int32_t[n]);
    // A link names the game it duplicates (1-based), 0 none.
    for (std::uint32_t p = 0; p < n; ++p) {
      const std::int32_t old = slot->duplicateLinks[order[p]];
      links[p] = old > 0 && std::uint32_t(old) <= n ? std::int32_t(newNumber[old - 1] + 1) : old;
    }
    slot->duplicateLinks = std::move(links);
  }
  filterPermuteSavedSelections(slot, order.data(), n);

  if (!slot->memoryOnly && index.fileMode == FMODE_Read) {
    // Sorted in memory only: the files stay, and so does the tree cache file
    // that describes them, which the tree search no longer reads or writes.
    clearTreeCaches(slot);
    slot->orderDiffersFromFiles = 1;
  } else {
    discardTrees(slot);
    if (!slot->memoryOnly) forgetRenumberedGames(slot->baseName);
  }
  slot->currentGameNumber = newCurrent;
  if (reopenFailed) return errorResult(interp, "The sorted index file could not be opened again.");
  if (written != OK) return errorResult(interp, "Error writing index file.");
  return TCL_OK;
}
