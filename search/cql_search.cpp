#include "search/cql_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/game.h"
#include "core/game_record.h"
#include "core/record_buffer.h"
#include "cql/cql_run.h"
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

}  // namespace

int runCqlSearch(Tcl_Interp* interp, SearchFrame& frame, BaseSlot* slot,
                 const CqlSearchRequest& request) {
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
  Filter& filter = *slot->databaseFilter;
  const std::uint32_t tested = gamesToTest(slot, op);

  // The search's own game and buffer: the slot's buffer encodes the games
  // that are saved, and the slot's game and the host's scratch game belong
  // to other commands.
  Game game;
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
  std::uint32_t i = 0;
  for (; i < n; ++i) {
    if (i % kCqlSearchProgressInterval == 0 && i > 0 && frame.Stop(i, n)) break;
    const std::uint8_t old = filter.Get(i);
    if (op == FilterOp::And ? old == 0 : old != 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    if (entry.GetLength() == 0) {
      filter.Set(i, 0);
      continue;
    }
    record.ResetForWrite();
    if (slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) {
      failure = "Error reading game file.";
      break;
    }
    int answer = CQL_NeedsGame;
    if (positionsOnly) {
      // Straight from the record: no tree is built, no tag is read.
      game.gameNumber = i + 1;
      answer = cqlMatchRecord(run, game, record.Data(), record.Length());
      if (answer == CQL_BadRecord) {
        failure = "Error reading game file.";
        break;
      }
      // A game that matches gets its MATCH comments on the decoded game;
      // one that does not, and has no comment to strip, is left as it is.
      if (!request.silent && answer == CQL_Match) answer = CQL_NeedsGame;
      game.altered = 0;
    }
    if (answer == CQL_NeedsGame) {
      // Tags as well as comments, so that a saved game keeps its extra tags.
      if (game.DecodeRecord(record, DECODE_All) != OK) {
        failure = "Error reading game file.";
        break;
      }
      gameLoadStandardTags(game, entry, *slot->nameBase);
      game.altered = 0;
      game.gameNumber = i + 1;
      if (!request.silent && request.strip && stripMatchComments(game)) game.altered = 1;
      answer = cqlMatchGame(run, game);
    }
    printEngineOutput(run);
    if (answer == CQL_Interrupted) {
      // Taken as a stop at this game: it keeps its byte, as the later ones do.
      progressStopRequested();
      interrupted = true;
      break;
    }
    if (answer == CQL_Failed) {
      // The failing game and every later one keep the bytes they had: the
      // game did not match, and an OR search's selection must survive.
      std::printf("CQL longjump() while matching gamenumber %u\n", i + 1);
      std::fflush(stdout);
      engineMessage = run.ErrorMessage();
      engineFailed = true;
      break;
    }
    filter.Set(i, answer == CQL_Match ? plyByte(run.FirstMatchPly()) : 0);
    if (game.altered && !request.silent) {
      if (saveGameToSlot(interp, &game, i + 1, slot) != 0) {
        status = TCL_ERROR;
        break;
      }
      changedGames = true;
    }
  }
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
