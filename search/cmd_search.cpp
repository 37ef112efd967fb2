// ko_search <sub-command> ...: the searches over the current database and the
// display of their results.
//
//   ko_search board <filterOp> <searchType> <searchInVars> <flip> [<base>]
//       games that reach the current game's current position; answers the
//       search answer line ("%d / %d  (%d.%02d s)"), writes the database filter
//   ko_search cql <filterOp> <stripSwitch> <silentSwitch> <syntax>
//       games that match a query of the query language; answers the search
//       answer line, or the engine's error text (status 0 both); writes the
//       database filter and, unless silent, saves the games given "MATCH"
//       comments
//   ko_search header [-option value ...]
//       games whose index entry (and, for some options, record) passes the
//       given tests; answers the search answer line, writes the database
//       filter
//   ko_search results <from> <count> <plies>
//       a page of the current filter's games, one list of 11 items each
//   ko_search resultstats
//       "games whiteWins draws blackWins averageRating" of the current filter
//   ko_search similaire <base> <P|F|M> <max> <minAvgElo>
//       "found whiteWins draws blackWins milliseconds { {13 items}... }" of the
//       games of base with a position like the current one; no filter changes
//
// Every sub-command needs an open current database. After every sub-command
// but board and similaire, a current filter that is a separate object becomes
// a copy of the database filter. A search holds the busy guard of the base it
// searches, and a search is refused while another one runs (one started from
// inside the progress events of another).
#include "search/cmd_search.h"

#include <cstdio>
#include <string>

#include "core/game.h"
#include "core/game_search.h"
#include "core/string_helpers.h"
#include "search/accel_command.h"
#include "search/board_search.h"
#include "search/cql_search.h"
#include "search/header_search.h"
#include "search/material_search.h"
#include "search/move_search.h"
#include "search/partial_search.h"
#include "search/result_list.h"
#include "search/search_frame.h"
#include "search/similar_games.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/spell_loaders.h"
#include "storage/name_base.h"

namespace {

constexpr const char* kBoardUsage =
    "Usage: ko_search board <filterOp> <searchType> <searchInVars> <flip> [<base>]";
constexpr const char* kCqlUsage =
    "Usage: ko_search cql <filterOp> <stripSwitch> <silentSwitch> <syntax>";
constexpr const char* kResultsUsage = "Usage: ko_search results <from> <count> <plies>";
constexpr const char* kSimilarUsage = "Usage: ko_search similaire <base> <P|F|M> <max> <minAvgElo>";

int searchBoard(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 6 || argc > 7) return usageError(interp, kBoardUsage);
  unsigned mode = 0;
  switch (argv[3][0]) {
    case 'E': mode = FINDPOS_Exact; break;
    case 'P': mode = FINDPOS_Pawns; break;
    case 'F': mode = FINDPOS_PawnFiles; break;
    case 'M': mode = FINDPOS_Material; break;
    default: return usageError(interp, kBoardUsage);
  }
  BaseSlot* searched = currentSlot;
  if (argc == 7) {
    searched = slotFromDatabaseArgument(interp, argv[6]);
    if (searched == nullptr) return TCL_ERROR;
    if (!searched->inUse) return notOpenError(interp);
  }
  if (searchRunning() || slotIsBusy(searched)) return refuseBusySlot(interp);
  RunningSearch running;
  SlotBusyGuard busy(searched);

  // The target is the current base's position, also when another is searched;
  // a copy, since nested commands may move the game while the search runs.
  Position target;
  target.CopyFrom(*currentSlot->game->currentPosition);
  BoardSearchRequest request;
  request.target = &target;
  request.mode = mode;
  request.searchInVars = parseBooleanWord(argv[4]);
  request.flip = parseBooleanWord(argv[5]);
  request.op = filterOpOfWord(argv[2]);

  SearchFrame frame(interp);
  const BoardSearchOutcome outcome = runBoardSearch(frame, searched, request);
  if (outcome.error != OK) {
    return errorResult(interp, "Error reading game file.");
  }
  const std::string line =
      frame.AnswerLine(outcome.stopped, searched->databaseFilter()->selected, outcome.tested);
  copyDatabaseFilter(searched);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
  return TCL_OK;
}

int searchCql(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 6) return usageError(interp, kCqlUsage);
  BaseSlot* slot = currentSlot;
  if (searchRunning() || slotIsBusy(slot)) return refuseBusySlot(interp);
  RunningSearch running;
  SlotBusyGuard busy(slot);
  CqlSearchRequest request;
  request.op = filterOpOfWord(argv[2]);
  request.silent = slot->IsReadOnly() || argv[4][0] != '1';
  request.strip = argv[3][0] == '1';
  request.query = argv[5];
  SearchFrame frame(interp);
  return runCqlSearch(interp, frame, slot, request);
}

int searchHeader(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (searchRunning() || slotIsBusy(slot)) return refuseBusySlot(interp);
  RunningSearch running;
  SlotBusyGuard busy(slot);
  joinSpellLoaders();
  HeaderSearchRequest request;
  if (parseHeaderSearch(interp, argc, argv, request) != TCL_OK) return TCL_ERROR;
  SearchFrame frame(interp);
  const HeaderSearchOutcome outcome = runHeaderSearch(frame, slot, request);
  const std::string line =
      frame.AnswerLine(outcome.stopped, slot->databaseFilter()->selected, outcome.tested);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
  return TCL_OK;
}

int searchResults(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, kResultsUsage);
  Tcl_SetObjResult(interp, filterGameList(currentSlot, parseUnsigned(argv[2]),
                                          parseUnsigned(argv[3]), parseUnsigned(argv[4])));
  return TCL_OK;
}

int searchResultStats(Tcl_Interp* interp, int, const char*[]) {
  const ResultStats s = filterResultStats(currentSlot);
  char text[80];
  std::snprintf(text, sizeof text, "%u %u %u %u %u", s.games, s.whiteWins, s.draws, s.blackWins,
                s.averageRating);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_OK;
}

int searchSimilar(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 6) return usageError(interp, kSimilarUsage);
  const std::int32_t base = parseSigned(argv[2]);
  if (base < 1 || base > kSlotCount || !slotArray[base - 1].inUse) {
    return errorResult(interp, "ko_search similaire: no such database");
  }
  BaseSlot* slot = &slotArray[base - 1];
  const unsigned mode = argv[3][0] == 'P'   ? FINDPOS_Pawns
                        : argv[3][0] == 'M' ? FINDPOS_Material
                                            : FINDPOS_PawnFiles;
  Position target;
  target.CopyFrom(*currentSlot->game->currentPosition);
  const ProgressClock start = progressClockNow();
  const SimilarSearchResult found = findSimilarGames(slot, target, mode, parseUnsigned(argv[4]),
                                                     parseUnsigned(argv[5]), currentLocalYear());
  const ProgressClock end = progressClockNow();
  const long long ms = (static_cast<long long>(end.seconds) - start.seconds) * 1000 +
                       (static_cast<long long>(end.milliseconds) - start.milliseconds);

  char head[96];
  std::snprintf(head, sizeof head, "%u %u %u %u %d", found.found, found.whiteWins, found.draws,
                found.blackWins, static_cast<int>(ms));
  std::string answer = head;
  answer += " {";
  const NameBase& names = *slot->nameBase;
  for (const SimilarGame& g : found.best) {
    const IndexEntry& entry = *slot->index->GetEntry(g.game);
    char difference[32];
    std::snprintf(difference, sizeof difference, "%.1f", g.pieceDifference);
    Tcl_Obj* items[13] = {
        Tcl_NewWideIntObj(g.game + 1),
        Tcl_NewWideIntObj(g.bestPly),
        Tcl_NewStringObj(difference, -1),
        Tcl_NewStringObj(names.GetName(kNamePlayer, entry.GetWhite()), -1),
        Tcl_NewIntObj(static_cast<int>(entry.GetWhiteRating())),
        Tcl_NewStringObj(names.GetName(kNamePlayer, entry.GetBlack()), -1),
        Tcl_NewIntObj(static_cast<int>(entry.GetBlackRating())),
        Tcl_NewStringObj(resultText(entry.GetResult()), -1),
        Tcl_NewIntObj(static_cast<int>(entry.GetYear())),
        Tcl_NewStringObj(names.GetName(kNameEvent, entry.GetEvent()), -1),
        Tcl_NewStringObj(g.fen.c_str(), -1),
        Tcl_NewStringObj(g.nextMove.c_str(), -1),
        Tcl_NewWideIntObj(g.pawnDifferences),
    };
    Tcl_Obj* list = Tcl_NewListObj(13, items);
    Tcl_IncrRefCount(list);
    answer += " {";
    answer += Tcl_GetString(list);
    answer += "}";
    Tcl_DecrRefCount(list);
  }
  answer += " }";
  Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.data(), static_cast<int>(answer.size())));
  return TCL_OK;
}

struct SearchRow {
  const char* name;
  int (*handler)(Tcl_Interp*, int, const char*[]);
  bool copiesFilter;  // the database filter is copied into the current one after it
};

// In this order: the order is part of the command's interface.
constexpr SearchRow kSearchRows[] = {
    {"board", searchBoard, false},
    {"moves", searchMoves, true},
    {"cql", searchCql, true},
    {"header", searchHeader, true},
    {"material", searchMaterial, true},
    {"partial", searchPartial, true},
    {"accel", searchAccel, true},
    {"results", searchResults, true},
    {"resultstats", searchResultStats, true},
    {"similaire", searchSimilar, false},
};
constexpr auto kSearchNames = rowNames(kSearchRows);

}  // namespace

int cmdSearch(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) {
    if (!currentSlot->inUse) return notOpenError(interp);
    return minorCommandError(interp, "ko_search", kSearchNames.data());
  }
  const int index = findUniqueWord(argv[1], kSearchNames.data());
  if (!currentSlot->inUse) return notOpenError(interp);
  if (index < 0) return minorCommandError(interp, "ko_search", kSearchNames.data());
  const SearchRow& row = kSearchRows[index];
  const int status = row.handler(interp, argc, argv);
  if (row.copiesFilter) copyDatabaseFilter(currentSlot);
  return status;
}
