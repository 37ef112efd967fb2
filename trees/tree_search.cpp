/*
 * Answers a tree search by trying the sources in order of cost: the book files when -nvq allows,
 * then the slot's two tree caches, then a scan of the games. Each source leaves its moves in the
 * slot's tree result, which is then scored, sorted and written as the command's answer. A cache
 * hit or a scan also marks the games that reach the position in the slot's tree filter. That
 * filter and result belong to the slot, and progress reports run script events in mid-scan, so a
 * token tells an outer search that a newer one has taken them over.
 */
#include "trees/tree_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/game.h"
#include "core/game_search.h"
#include "core/material_signature.h"
#include "core/pawn_home.h"
#include "core/record_buffer.h"
#include "core/string_helpers.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "storage/stored_lines.h"
#include "trees/book_road.h"
#include "trees/tree_output.h"

namespace {

// One token per tree search under way.
std::set<std::uint64_t> runningTreeSearches;

constexpr const char* kSearchUsage =
    "Usage: ko_tree search [-hideMoves <0|1>] [-sort alpha|eco|frequency|score] [-time <0|1>] "
    "[-epd <0|1>] [-list <0|1>] [-fastmode <0|1>] [-adjust <0|1>] [-short <0|1>] "
    "[-base <baseNumber>] [-minelo <elo>] [-since <year>] [-flag <1-6>] [-noflag <1-6>]";

// The option words in the order in which a prefix selects them.
enum Option {
  OPT_Sort,
  OPT_HideMoves,
  OPT_ShortDisplay,
  OPT_Base,
  OPT_Time,
  OPT_Epd,
  OPT_List,
  OPT_Adjust,
  OPT_FastMode,
  OPT_MinElo,
  OPT_Since,
  OPT_Flag,
  OPT_NoFlag,
  OPT_Nvq,
  OPT_Cancel,
};
// Parallel to Option: a word's index here is its enum value, so both lists must change together.
// The first match wins, so "-s" means -sort although -shortDisplay and -since also begin that way.
constexpr const char* kOptionWords[] = {
    "-sort",     "-hideMoves", "-shortDisplay", "-base", "-time",   "-epd", "-list",   "-adjust",
    "-fastmode", "-minelo",    "-since",        "-flag", "-noflag", "-nvq", "-cancel",
};
// Same order as TreeSort, because the index found here is cast straight to it: "score" is index 3,
// TreeSort::Score.
constexpr const char* kSortWords[] = {"alpha", "eco", "frequency", "score", nullptr};

// With a progress bar, games 0, 5000, 10000 and so on are progress points, but a report follows
// only when at least kProgressMinMs have passed since the last one.
constexpr std::uint32_t kProgressEvery = 5000;
constexpr std::uint32_t kProgressMinMs = 40;
constexpr std::uint32_t kStopCheckEvery = 4096;  // without a progress bar

// Numbers are not reused, so an outer search cannot mistake the token of an inner one for its own.
std::uint64_t nextTreeToken = 1;

// Values outside 1 to 6 become 0, which switches the filter off: "3" gives 3, "9" gives 0.
unsigned customFlagOption(const char* word) {
  const std::int32_t n = static_cast<std::int32_t>(parseUnsigned(word));
  return n >= 1 && n <= 6 ? static_cast<unsigned>(n) : 0;
}

// The filter value of a game that reaches the position after ply half-moves. One is added because
// 0 means "not reached": ply 0 gives 1, ply 254 gives 255, and longer games stay at 255.
std::uint8_t plyByte(unsigned ply) { return static_cast<std::uint8_t>(std::min(ply + 1, 255u)); }

// Compares the 64 squares only, not the side to move.
bool isStandardStartBoard(const Position& p) {
  Position start;
  start.SetStandardStart();
  return std::memcmp(p.board, start.board, 64) == 0;
}

// The token of one search, in runningTreeSearches while the search runs.
class TreeSearchToken {
 public:
  TreeSearchToken() : token_(nextTreeToken++) {
    // The searches under way share this slot's tree and buffers with the new
    // one: they end "canceled" at their next check.
    runningTreeSearches.clear();
    runningTreeSearches.insert(token_);
  }
  // When a newer search or -cancel has already removed the token, the erase finds nothing and does
  // no harm.
  ~TreeSearchToken() { runningTreeSearches.erase(token_); }
  // A copy's destructor would erase the token while the original search still runs, and that
  // search would then end as canceled.
  TreeSearchToken(const TreeSearchToken&) = delete;
  TreeSearchToken& operator=(const TreeSearchToken&) = delete;
  bool Running() const { return runningTreeSearches.count(token_) != 0; }

 private:
  std::uint64_t token_;
};

enum class ScanEnd { Complete, Interrupted, Canceled, ReadError, TooManyMoves };

struct ScanResult {
  ScanEnd end = ScanEnd::Complete;
  std::uint32_t game = 0;  // the game that could not be read
};

// The node of the move, added at the end when new; null when 60 are in use.
TreeNode* nodeOfMove(TreeResult& tree, const ChessMove& move, const Position& target) {
  for (std::uint32_t i = 0; i < tree.count; ++i) {
    const ChessMove& m = tree.nodes[i].move;
    // The promotion piece is part of the key, so promoting to a queen and to a knight on the same
    // square are two moves.
    if (m.from == move.from && m.to == move.to && m.promotion == move.promotion)
      return &tree.nodes[i];
  }
  if (tree.count >= kTreeMaxMoves) return nullptr;
  TreeNode& node = tree.nodes[tree.count++];
  // A new scan resets only tree.count, so this element may still hold the counts of an earlier
  // tree; countGame adds to them and needs zeros.
  std::memset(static_cast<void*>(&node), 0, sizeof node);
  node.move = move;
  // A from square of 64 or more means that no move follows: the game stops at this position.
  if (move.from >= 64) {
    std::snprintf(node.san, sizeof node.san, "[end]");
  } else {
    // WriteSan gets copies of the board and the move, so the target stays unchanged for the rest
    // of the scan.
    Position board;
    board.CopyFrom(target);
    ChessMove m = move;
    char san[16] = {};
    board.WriteSan(m, san, 2);
    std::snprintf(node.san, sizeof node.san, "%s", san);
  }
  return &node;
}

// Adds one game to its move and to the total, so the total stays the sum of all nodes' games.
// Ratings are kept by side to move, and a rating of 0 is left out: with White to move, 2400
// against 0 adds 2400 to the mover's sum and leaves the opponent's sum and count alone.
void countGame(TreeNode& node, TreeResult& tree, const IndexEntry& entry, bool whiteMoves) {
  ++node.games;
  ++node.results[entry.GetResult() & 3];
  const unsigned white = entry.GetWhiteRating();
  const unsigned black = entry.GetBlackRating();
  const unsigned mover = whiteMoves ? white : black;
  const unsigned opponent = whiteMoves ? black : white;
  if (mover != 0) {
    ++node.moverRated;
    node.moverEloSum += mover;
  }
  if (opponent != 0) {
    ++node.opponentRated;
    node.opponentEloSum += opponent;
  }
  const PackedDate date = entry.GetDate();
  // Games without a year stay out of datedGames and yearSum, so an average year does not sink
  // because of them.
  if (dateYear(date) != 0) {
    ++node.datedGames;
    node.yearSum += dateYear(date);
  }
  node.latestDate = std::max(node.latestDate, date & 0xFFFFFu);
  ++tree.total;
}

struct ScanContext {
  Tcl_Interp* interp;
  BaseSlot* slot;
  const Position& target;
  const TreeSearchOptions& options;
  std::uint16_t ply;  // of the current game: the saved tree filter's tag
  bool fastMode;      // fast mode on the road without filters
  bool armed;
  const TreeSearchToken& token;
};

// A progress point's checks; Complete to go on.
ScanEnd checkStop(ScanContext& c, std::uint32_t g, ProgressClock& lastReport, bool first,
                  const Filter* treeFilter) {
  // Events run only inside progressUpdate, so the token and the slot are checked right after it.
  // With an early return no events have run, and nothing can have changed since the last check.
  if (c.armed) {
    if (!first) {
      // Hundredths of a second times 10 give milliseconds: 3 hundredths are 30 ms and too soon, 4
      // are 40 ms and allow a report.
      if (progressCentiseconds(lastReport, progressClockNow()) * 10 < kProgressMinMs)
        return ScanEnd::Complete;
    }
    progressUpdate(c.interp, g, c.slot->numGames, false);
    lastReport = progressClockNow();
    if (progressStopRequested()) return ScanEnd::Interrupted;
    if (!c.token.Running()) return ScanEnd::Canceled;
    // A command run by the events replaced the slot's filters or games: the
    // scan cannot go on with what it holds.
    if (c.slot->treeFilter() != treeFilter || !c.slot->inUse ||
        treeFilter->count < c.slot->numGames)
      return ScanEnd::Canceled;
    return ScanEnd::Complete;
  }
  // Without a bar this function runs no events, so a stop request is the only thing to look for.
  if (progressStopRequested()) return ScanEnd::Interrupted;
  return ScanEnd::Complete;
}

// Fills the slot's tree and tree filter game by game. Tests on the index entry come first, because
// reading and replaying a record costs far more. Any end other than Complete leaves the tree and
// filter partly filled, so the caller must not store them.
ScanResult scanGames(ScanContext& c) {
  ScanResult result;
  BaseSlot* slot = c.slot;
  const TreeSearchOptions& o = c.options;
  const Position& target = c.target;
  TreeResult& tree = slot->treeResult;
  tree.count = 0;
  tree.total = 0;
  Filter* treeFilter = slot->treeFilter();
  // The saved filter belongs to a later point of the game. With a filter saved at ply 6 and a
  // search at ply 4, games that left the line in between would be wrongly skipped in fast mode.
  if (c.ply < treeFilter->savedTag) treeFilter->savedFlag = 0;
  const MaterialSignature material = materialFromCounts(target.material);
  const PawnHomeMask homePawns = target.HomePawnMask();
  const bool standardBoard = isStandardStartBoard(target);
  const bool whiteMoves = target.sideToMove == WHITE;
  treeFilter->Fill(0);

  // Indexed by stored line number: positive is the filter value of the position in that line,
  // negative means the line rules the position out, and 0 leaves the question to the game's own
  // record.
  int lineResults[256] = {};
  ChessMove lineMoves[256] = {};
  if (o.storedLines) matchStoredLines(lineResults, lineMoves, target);

  if (!slot->index->entriesLoaded && slot->index->LoadAllEntries() != OK) {
    result.end = ScanEnd::ReadError;
    return result;
  }
  // The search's own game and buffer: commands run by the progress events
  // may use the host's scratch game and the slot's buffer.
  Game game;
  RecordBuffer record;
  ProgressClock lastReport = progressClockNow();
  const std::uint32_t n = slot->numGames;
  for (std::uint32_t g = 0; g < n; ++g) {
    // Decided before any game is skipped, so long runs of filtered games still report progress and
    // notice a stop.
    const bool progressPoint =
        c.armed ? (g == 0 || g % kProgressEvery == 0) : (g % kStopCheckEvery == 0 && g > 0);
    if (progressPoint) {
      const ScanEnd stop = checkStop(c, g, lastReport, g == 0, treeFilter);
      if (stop != ScanEnd::Complete) {
        result.end = stop;
        return result;
      }
    }
    // Fast mode passes over games that missed the saved position, without touching their index
    // entries.
    if (c.fastMode && treeFilter->savedFlag && treeFilter->saved[g] == 0) continue;
    const IndexEntry* entryPointer = slot->index->GetEntry(g);
    if (entryPointer == nullptr) continue;
    const IndexEntry& entry = *entryPointer;
    if (entry.GetLength() == 0) continue;
    if (o.minElo != 0 && (entry.GetWhiteRating() < o.minElo || entry.GetBlackRating() < o.minElo))
      continue;
    if (o.since != 0 && entry.GetYear() < o.since) continue;
    if (o.flag != 0 && !entry.GetFlag(kFlagCustom1 + o.flag - 1)) continue;
    if (o.noFlag != 0 && entry.GetFlag(kFlagCustom1 + o.noFlag - 1)) continue;
    if (!standardBoard && entry.GetPlyCount() == 0) continue;

    std::uint8_t value = 0;
    ChessMove move{};
    const unsigned line = o.storedLines ? entry.GetStoredLine() : 0;
    // A settled line supplies both the ply value and the next move, so the game's record is not
    // read at all.
    if (line != 0 && line <= storedLineCount && lineResults[line] != 0) {
      if (lineResults[line] < 0) continue;
      value = static_cast<std::uint8_t>(std::min(lineResults[line], 255));
      move = lineMoves[line];
    } else {
      // The list of pawns leaving home describes play from the standard start, so games with
      // another start skip this test. So does a target with all pawns at home.
      if (!entry.GetFlag(kFlagNonStandardStart) && homePawns != kAllPawnsHome) {
        PawnHomeList list;
        list.count = static_cast<std::uint8_t>(entry.GetPawnHomeCount());
        std::memcpy(list.nibbles, entry.pawnHomeList, sizeof list.nibbles);
        if (!pawnHomeCanMatch(homePawns, list)) continue;
      }
      if (material != kStartMaterialSignature &&
          !materialCanBecome(material, entry.GetMaterial(), entry.GetFlag(kFlagPromotions),
                             entry.GetFlag(kFlagUnderPromotions)))
        continue;
      if (slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) {
        result.end = ScanEnd::ReadError;
        result.game = g;
        return result;
      }
      // Success also sets the move played next and leaves the game at the position found, which is
      // where currentPly comes from.
      if (!game.FindPosition(target, &record, &move, FINDPOS_Exact, nullptr)) continue;
      value = plyByte(game.currentPly);
    }
    treeFilter->Set(g, value);
    TreeNode* node = nodeOfMove(tree, move, target);
    // The scan gives up at the first move that no longer fits, since a tree without it would have
    // wrong totals.
    if (node == nullptr) {
      result.end = ScanEnd::TooManyMoves;
      return result;
    }
    countGame(*node, tree, entry, whiteMoves);
  }
  return result;
}

// The cadence of the books that may answer a tree of these options (0 all
// games, 1-3 the classical, rapid and blitz books), or -1 when only a scan
// can: the rating and year filters and every custom flag other than -flag
// 1-3 and -noflag 5 select games that no book counts apart.
int bookCadence(const TreeSearchOptions& o) {
  // Examples: -flag 2 with -noflag 5 gives 2, -noflag 5 alone gives 0, and -flag 4 or any -since
  // year gives -1.
  if (!o.HasFilters()) return 0;
  if (o.minElo != 0 || o.since != 0) return -1;
  if (o.noFlag != 0 && o.noFlag != 5) return -1;
  if (o.flag >= 1 && o.flag <= 3) return static_cast<int>(o.flag);
  if (o.flag == 0) return 0;  // -noflag 5 alone
  return -1;
}

// A cached tree of the position whose filter fits the base, restored into
// the slot; false when neither cache has one.
bool restoreFromCache(BaseSlot* slot, const Position& target) {
  // The main cache is asked first. An entry that does not fit or cannot be unpacked only moves the
  // search on to the recent cache.
  for (TreeCache* cache : {slot->treeCache.get(), slot->recentTreeCache.get()}) {
    if (cache == nullptr) continue;
    const std::int32_t i = cache->IndexOf(target);
    if (i < 0) continue;
    TreeCacheEntry& entry = cache->entries[i];
    // The filter has one value per game, so a tree cached for 1000 games is useless once the base
    // has 1001.
    if (!entry.filter || entry.filter->count != slot->numGames) continue;
    // The filter is unpacked before the tree is copied, so a failure leaves the slot's tree result
    // as it was.
    if (entry.filter->UncompressTo(*slot->treeFilter()) != OK) continue;
    cache->cursor = static_cast<std::uint32_t>(i);
    slot->treeResult = entry.tree;
    return true;
  }
  return false;
}

}  // namespace

bool treeFileUsable(const BaseSlot* slot) {
  return slot->inUse && !slot->memoryOnly && !slot->orderDiffersFromFiles && slot->treeCache;
}

int parseTreeSearchOptions(Tcl_Interp* interp, int argc, const char* argv[], TreeSearchOptions& o,
                           bool* cancel) {
  *cancel = false;
  // Options come as word and value pairs, so an odd number of words after "search" is an error.
  if ((argc - 2) % 2 != 0) return usageError(interp, kSearchUsage);
  for (int i = 2; i + 1 < argc; i += 2) {
    const char* word = argv[i];
    const char* value = argv[i + 1];
    int option = -1;
    for (int k = 0; k <= OPT_Cancel; ++k) {
      if (stringIsPrefix(word, kOptionWords[k])) {
        option = k;
        break;
      }
    }
    switch (option) {
      case OPT_Sort: {
        const int sort = findUniqueWord(value, kSortWords);
        if (sort < 0) return usageError(interp, kSearchUsage);
        o.sort = static_cast<TreeSort>(sort);
        break;
      }
      case OPT_HideMoves: o.hideMoves = parseBooleanWord(value); break;
      case OPT_ShortDisplay: o.shortDisplay = parseBooleanWord(value); break;
      case OPT_Base: {
        const std::int32_t n = parseSigned(value);
        // Base numbers count from 1, slots from 0. A number out of range gives null, which means
        // the current slot.
        o.base = n >= 1 && n <= kSlotCount ? &slotArray[n - 1] : nullptr;
        break;
      }
      // Accepted with its value, but without effect on the search.
      case OPT_Time: break;
      case OPT_Epd: o.epd = parseBooleanWord(value); break;
      case OPT_List: o.list = parseBooleanWord(value); break;
      case OPT_Adjust: o.adjust = parseBooleanWord(value); break;
      case OPT_FastMode: o.fastMode = parseBooleanWord(value); break;
      case OPT_MinElo: o.minElo = parseUnsigned(value); break;
      case OPT_Since: o.since = parseUnsigned(value); break;
      case OPT_Flag: o.flag = customFlagOption(value); break;
      case OPT_NoFlag: o.noFlag = customFlagOption(value); break;
      case OPT_Nvq: o.nvq = parseBooleanWord(value); break;
      case OPT_Cancel:
        // Running searches are not stopped here; they find their token gone at their next check.
        // Options before this word are already stored, later ones are not looked at.
        runningTreeSearches.clear();
        *cancel = true;
        return TCL_OK;
      default: return usageError(interp, kSearchUsage);
    }
  }
  return TCL_OK;
}

int runTreeSearch(Tcl_Interp* interp, const TreeSearchOptions& o) {
  currentSlot->recordBuffer->ResetForWrite();
  BaseSlot* slot = o.base != nullptr ? o.base : currentSlot;
  if (!slot->inUse) {
    return textResult(interp, trMessage(interp, "ErrNotOpen"));
  }
  // Taken only once the base is known to be open, so a request for a closed base does not cancel
  // the searches under way.
  TreeSearchToken token;
  SlotBusyGuard busy(slot);
  // The position searched: a copy, since commands run by the progress
  // events may move the game.
  Position target;
  // The position comes from the current slot's game even when -base names another slot to search.
  target.CopyFrom(*currentSlot->game->currentPosition);
  const std::uint16_t ply = currentSlot->game->currentPly;

  // The scan and the caches write one filter value per game, so a missing filter or one of another
  // size is replaced first.
  if (slot->treeFilter() == nullptr || slot->treeFilter()->count != slot->numGames) {
    if (slot->treeFilter() == nullptr) setDatabaseFilter(slot, slot->currentFilter()->Clone());
    setTreeFilter(slot, std::make_unique<Filter>(slot->numGames));
  }
  const bool armed = progressTakeArmed();
  const ProgressClock start = progressClockNow();
  // A failed read is not reported: the position is then simply looked up in what the caches
  // already hold, or scanned.
  if (treeFileUsable(slot)) (void)slot->treeCache->ReadFile(slot->baseName.c_str());

  TreeSourceState& source = slot->treeSource;
  source.bookServed = 0;
  source.baseServed = 0;
  const bool filters = o.HasFilters();
  const int cadence = bookCadence(o);
  // The books are asked last, after the cheap conditions. -adjust rules them out because it needs
  // the tree filter, which the books do not compute.
  const bool bookRoad = o.nvq && !o.adjust && cadence >= 0 &&
                        answerTreeFromBooks(slot, target, static_cast<unsigned>(cadence), o.noFlag);
  bool hit = false;
  // Only trees of unfiltered searches are cached, so a filtered search must not take one.
  if (!filters && !bookRoad) hit = restoreFromCache(slot, target);
  Filter* treeFilter = slot->treeFilter();
  bool store = false;
  if (bookRoad) {
    // The books gave the tree: the tree filter is not computed.
  } else if (hit) {
    if (ply < treeFilter->savedTag) treeFilter->savedFlag = 0;
    // Makes this position's games the starting set for a later fast search at the same or a later
    // ply.
    treeFilter->SaveCopy(ply);
    ++source.baseTreeCount;
    source.baseServed = 1;
  } else {
    const bool fastMode = o.fastMode && !filters;
    ScanContext context{interp, slot, target, o, ply, fastMode, armed, token};
    const ScanResult scan = scanGames(context);
    switch (scan.end) {
      case ScanEnd::Complete: break;
      case ScanEnd::Interrupted:
      case ScanEnd::Canceled: {
        // A canceled search returns without touching the slot again, because the tree there may
        // already belong to the newer search.
        if (armed) progressFinish(interp);
        const char* text = scan.end == ScanEnd::Interrupted ? "interrupted" : "canceled";
        return textResult(interp, text);
      }
      case ScanEnd::ReadError: {
        if (armed) progressFinish(interp);
        char text[80];
        std::snprintf(text, sizeof text, "Tree search: error reading game %u.", scan.game + 1);
        // The text is a local array, so Tcl must make its own copy.
        Tcl_SetResult(interp, text, TCL_VOLATILE);
        return TCL_ERROR;
      }
      case ScanEnd::TooManyMoves:
        if (armed) progressFinish(interp);
        return errorResult(interp, "Too many moves.");
    }
    // Filtered and fast scans may leave out games that reach the position, and a cached copy would
    // later pass for the full tree.
    store = !filters && !fastMode;
    if (filters) {
      // Clears the mark so that the next fast search considers all games again.
      treeFilter->savedFlag = 0;
      source.baseServed = 0;
    }
  }
  if (!bookRoad && o.adjust && slot->currentFilter() != slot->databaseFilter())
    slot->ApplyTreeFilter();
  // Done on cache hits too, since the cached tree may have been sorted in another order. It comes
  // before storing, so cached trees carry their scores and ECO codes.
  finishTree(slot->treeResult, target, o.sort);
  if (store) {
    if (slot->treeCache) slot->treeCache->Add(target, slot->treeResult, *treeFilter);
    if (slot->recentTreeCache) slot->recentTreeCache->Add(target, slot->treeResult, *treeFilter);
    treeFilter->SaveCopy(ply);
    ++source.baseTreeCount;
    source.baseServed = 1;
  }
  if (armed) progressUpdate(interp, 1, 1, true);
  // Set after the last progress report, because scripts run by its events could overwrite the
  // interpreter's result.
  writeTreeAnswer(interp, slot->treeResult, target, o);
  const ProgressClock end = progressClockNow();
  // Signed 64-bit arithmetic lets the millisecond part go negative: from 10 s 900 ms to 12 s 100
  // ms is 2000 - 800 = 1200 ms.
  slot->lastTreeTime = static_cast<std::uint32_t>(
      (static_cast<std::int64_t>(end.seconds) - start.seconds) * 1000 +
      (static_cast<std::int64_t>(end.milliseconds) - start.milliseconds));
  return TCL_OK;
}
