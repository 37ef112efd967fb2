// ko_game: the dispatcher, and the minor commands that carry the current
// game between the database files and memory (load, save, new, number,
// altered, setaltered, the undo history, truncate, truncatefree, reorder).
#include "gamecmd/cmd_game.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/game.h"
#include "core/game_record.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "gamecmd/cmd_eco.h"
#include "gamecmd/game_location.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/slot_game.h"
#include "slots/base_slot.h"
#include "slots/book_stamps.h"
#include "slots/command_layer.h"
#include "slots/save_game.h"
#include "storage/pgn_parser.h"

// Defined outside the unnamed namespace, so other source files can link to it. gameSave and
// gameReorder return it before they change the base.
int gameReadOnly(Tcl_Interp* interp) {
  return errorResult(interp, trMessage(interp, "ErrReadOnly"));
}

namespace {

// The script variable trialMode switches the undo history off while the
// user tries moves out.
bool trialMode(Tcl_Interp* interp) {
  // An unset variable counts as off, and the first character alone decides. TCL_GLOBAL_ONLY keeps
  // a procedure's local variable of the same name from being read.
  const char* value = Tcl_GetVar(interp, "trialMode", TCL_GLOBAL_ONLY);
  return value != nullptr && value[0] == '1';
}

// The format must hold exactly one conversion, for an unsigned value; text beyond 95 characters is
// cut off.
int formattedError(Tcl_Interp* interp, const char* format, std::uint32_t n) {
  char text[96];
  std::snprintf(text, sizeof text, format, n);
  return errorResult(interp, text);
}

// ---------------------------------------------------------------- small ones

int gameAltered(Tcl_Interp* interp, int, const char*[]) {
  return resultFromUnsigned(interp, currentSlot->altered ? 1 : 0);
}

int gameSetAltered(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_game setaltered [0|1]");
  // A non-zero number sets the flag, so 2 has the same effect as 1.
  currentSlot->altered = parseUnsigned(argv[2]) != 0;
  return TCL_OK;
}

int gameNumber(Tcl_Interp* interp, int, const char*[]) {
  // Slots count games from 0 and scripts from 1, so the game stored at index 4 is reported as 5.
  return resultFromUnsigned(interp, currentSlot->currentGameNumber + 1);
}

// Drops the current game and its undo history without looking at altered, so a script that cares
// about unsaved changes must ask for the flag first. The flag ends at 0 because an empty new game
// has nothing to save.
int gameNew(Tcl_Interp*, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  slot->ClearUndoHistory();
  slot->game->Clear();
  slot->currentGameNumber = kNoGameNumber;
  slot->altered = 0;
  return TCL_OK;
}

// truncate [-start]: drops the moves after the location, or with -start
// those before it (the location becomes the start position).
int gameTruncate(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  // An argument that does not match -start is ignored, and the moves after the location are
  // dropped.
  if (argc > 2 && stringIsPrefix(argv[2], "-start")) {
    // A failure returns before altered is set, so the flag keeps its former value.
    if (gameMakeCurrentPositionStart(slot->game.get()) != OK)
      return errorResult(interp, "Error making the current position the start.");
  } else {
    slot->game->Truncate();
  }
  slot->altered = 1;
  return TCL_OK;
}

int gameTruncateFree(Tcl_Interp*, int, const char*[]) {
  currentSlot->game->TruncateAndFree();
  currentSlot->altered = 1;
  return TCL_OK;
}

// ---------------------------------------------------------------- load

// Replaces the slot's game by the loaded one, which takes over the push
// stack below the current game.
void installGame(BaseSlot* slot, std::unique_ptr<Game> loaded) {
  // The stack links must be copied before the assignment below, which destroys the old game;
  // without them the pushed games could no longer be reached from the slot.
  loaded->stackedGame = slot->game->stackedGame;
  loaded->stackedAltered = slot->game->stackedAltered;
  slot->game = std::move(loaded);
}

int gameLoad(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (argc != 3) return usageError(interp, "Usage: ko_game load <gameNumber>");
  slot->ClearUndoHistory();
  slot->recordBuffer->ResetForWrite();
  std::uint32_t n = parseUnsigned(argv[2]);
  // An argument starting with 'a' lets the base's header choose. An autoLoad of 1 gives an empty
  // game, 0 gives game 1, and other values give autoLoad - 1, limited to the last game: 6 means
  // game 5, or game 3 in a base of three.
  if (argv[2][0] == 'a') {
    const std::uint32_t autoLoad = slot->index->header.autoLoad;
    if (autoLoad == 1) {
      slot->game->Clear();
      slot->currentGameNumber = kNoGameNumber;
      slot->altered = 0;
      return TCL_OK;
    }
    n = autoLoad == 0 ? 1 : autoLoad - 1;
    if (n > slot->numGames) n = slot->numGames;
  }
  // This also catches automatic loading from an empty base, where the limit above has brought n
  // down to 0.
  if (n == 0 || n > slot->numGames) return errorResult(interp, "Invalid game number.");
  // Decoded into a game of its own, so that a corrupt record leaves the
  // current game as it was.
  auto loaded = std::make_unique<Game>();
  switch (readStoredGame(*slot, n - 1, *loaded, DECODE_All)) {
    case StoredGameRead::ReadFailed:
      return formattedError(interp, "Game %u appears to be corrupt.", n);
    case StoredGameRead::DecodeFailed: return formattedError(interp, "Error decoding game %u.", n);
    case StoredGameRead::Ok: break;
  }
  // Script number n is index n - 1. The ply is set while the game is still separate, so the slot
  // receives it already at its opening position.
  loaded->GoToPly(openingPly(*slot, n - 1));
  installGame(slot, std::move(loaded));
  slot->currentGameNumber = n - 1;
  slot->altered = 0;
  return TCL_OK;
}

// ---------------------------------------------------------------- save

int gameSave(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (argc != 3) return usageError(interp, "Usage: ko_game save <gameNumber>");
  if (!slot->inUse) return notOpenError(interp);
  // The refusals come before the shared record buffer is reset, so a refused save leaves the
  // buffer alone.
  if (slot->IsReadOnly()) return gameReadOnly(interp);
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  slot->recordBuffer->ResetForWrite();
  const std::uint32_t n = parseUnsigned(argv[2]);
  // Zero passes this test on purpose, as it asks for an appended game.
  if (n > slot->numGames) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "Invalid game number; there are only %u games in this database.", slot->numGames);
    return errorResult(interp, text);
  }
  Game& game = *slot->game;
  // Taken before saving so that both the failed and the successful path can put the user back at
  // the same move.
  const GameLocation location = captureLocation(game);
  // Clears earlier text, because the TCL_ERROR below hands the script whatever the result holds by
  // then.
  Tcl_ResetResult(interp);
  if (saveGameToSlot(interp, &game, n, slot) != 0) {
    restoreLocation(game, location);
    return TCL_ERROR;
  }
  // The outcome is kept and tested after the location is restored, so a failed flush does not cost
  // the user his place in the game.
  const ErrorCode flushed = slot->gameFile->FlushBlock(slot->gameFile->cache);
  restoreLocation(game, location);
  if (flushed != OK) return errorResult(interp, "Error writing game file.");
  // The names before the header that counts an appended game using them.
  if (!slot->memoryOnly) {
    if (slot->nameBase->WriteFile() != OK) return errorResult(interp, "Error writing name file.");
    // Cleared after a successful write, so a failed one leaves the names marked as unsaved.
    slot->namesDirty = 0;
  }
  if (slot->index->WriteHeader() != OK) return errorResult(interp, "Error writing index file.");
  // numGames already counts the appended game here: a base of 10 games now has 11, and the current
  // game becomes index 10.
  if (n == 0) slot->currentGameNumber = slot->numGames - 1;
  // Reached after the writes have succeeded; an earlier error return leaves the flag as it was, so
  // an altered game still counts as unsaved.
  slot->altered = 0;
  // The loaded entries, the statistics and the trees describe the base before the save, so they
  // are reloaded, recomputed or discarded.
  slot->index->LoadAllEntries();
  slot->RecomputeStatistics();
  discardTrees(slot);
  return TCL_OK;
}

// ---------------------------------------------------------------- undo history

int gameUndoPoint(Tcl_Interp* interp, int, const char*[]) {
  // In trial mode the request is skipped silently, so scripts may ask for undo points without
  // checking the mode, whereas undo and redo answer with an error.
  if (!trialMode(interp)) makeUndoPoint(*currentSlot);
  return TCL_OK;
}

int gameUndo(Tcl_Interp* interp, int, const char*[]) {
  if (trialMode(interp)) return errorResult(interp, "'undo' disabled in trial mode");
  // Having nothing to undo is not an error: the answer is 0, while a successful undo sets no
  // answer here. gameRedo follows the same rule.
  if (!undoGame(*currentSlot)) return resultFromUnsigned(interp, 0);
  return TCL_OK;
}

int gameRedo(Tcl_Interp* interp, int, const char*[]) {
  if (trialMode(interp)) return errorResult(interp, "'redo' disabled in trial mode");
  if (!redoGame(*currentSlot)) return resultFromUnsigned(interp, 0);
  return TCL_OK;
}

// ---------------------------------------------------------------- reorder

// A game number read as "%u" that names one of the slot's games.
bool scanGameNumber(const char* text, std::uint32_t games, std::uint32_t* out) {
  unsigned n = 0;
  // Accepts 1 up to games and leaves the output untouched on failure. Reading stops at the first
  // non-digit, so "12x" counts as 12, while text without a leading number is refused.
  if (std::sscanf(text, "%u", &n) != 1 || n == 0 || n > games) return false;
  *out = n;
  return true;
}

int gameReorder(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (argc != 4) return usageError(interp, "Usage: ko_game reorder GameNum GameDest.");
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) return gameReadOnly(interp);
  // The move is refused unless the index entries are loaded.
  if (!slot->index->entriesLoaded) return errorResult(interp, "NOT in memory");
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  std::uint32_t source = 0, destination = 0;
  if (!scanGameNumber(argv[2], slot->numGames, &source))
    return errorResult(interp, "Game Reorder: invalid game number.");
  if (!scanGameNumber(argv[3], slot->numGames, &destination))
    return errorResult(interp, "Game Reorder: invalid destination.");
  if (source == destination)
    return errorResult(interp, "Game Reorder: game and destination are the same.");
  // Both numbers are passed on counted from 1, as the script gave them. The result is tested after
  // the renumbering below has been dealt with, not before.
  const ErrorCode moved = reorderGame(*slot, source, destination);
  // Even a move that failed half-way has renumbered games.
  if (!slot->memoryOnly) forgetRenumberedGames(slot->baseName);
  if (moved != OK) return errorResult(interp, "Game Reorder: error writing index file.");
  return TCL_OK;
}

// eco [ply]: the current game's ECO code, or the ply that reaches it.
int gameEco(Tcl_Interp* interp, int argc, const char* argv[]) {
  // Skips the command and subcommand words, so currentGameEco sees the optional ply as its
  // argv[0], with a count of 0 when there is none.
  return currentGameEco(interp, currentSlot->game.get(), argc - 2, argv + 2);
}

// ---------------------------------------------------------------- the table

struct GameMinor {
  const char* name;
  GameMinorHandler handler;
};

// In the order the scripts see in the answer to an unknown minor command.
constexpr GameMinor kMinors[] = {
    {"altered", gameAltered},
    {"setaltered", gameSetAltered},
    {"crosstable", gameCrosstable},
    {"eco", gameEco},
    {"find", gameFind},
    {"firstMoves", gameFirstMoves},
    {"flag", gameFlag},
    {"import", gameImport},
    {"info", gameInfo},
    {"load", gameLoad},
    {"list", gameList},
    {"merge", gameMerge},
    {"moves", gameMoves},
    {"new", gameNew},
    {"novelty", gameNovelty},
    {"number", gameNumber},
    {"pgn", gamePgn},
    {"pop", gamePop},
    {"push", gamePush},
    {"reorder", gameReorder},
    {"save", gameSave},
    {"scores", gameScores},
    {"values", gameValues},
    {"startBoard", gameStartBoard},
    {"startPos", gameStartPos},
    {"strip", gameStrip},
    {"summary", gameSummary},
    {"tags", gameTags},
    {"truncate", gameTruncate},
    {"truncatefree", gameTruncateFree},
    {"undo", gameUndo},
    {"undoPoint", gameUndoPoint},
    {"redo", gameRedo},
    {"boards", gameBoards},
    {"edges", gameEdges},
    {"fens", gameFens},
    {"park", gamePark},
    {"fusion", gameFusion},
};

// Taken from the table in row order, so that an index found among the names can be used on kMinors
// directly.
constexpr auto kMinorNames = rowNames(kMinors);
// Stops the build when a row is added or dropped without changing this number.
static_assert(std::size(kMinors) == 38);

}  // namespace

int cmdGame(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_game", kMinorNames.data());
  // A negative index means that no row was chosen, and the command fails before a handler runs.
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
