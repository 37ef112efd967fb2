// ko_move: moves by squares, SAN or UCI text, and navigation by moves, plies,
// line ends and items of the written game.
#include "gamecmd/cmd_move.h"

#include <cstring>
#include <string>

#include "core/game.h"
#include "core/game_writer.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "gamecmd/game_writer_settings.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/pgn_parser.h"

namespace {

using MoveMinorHandler = int (*)(Tcl_Interp* interp, int argc, const char* argv[]);

constexpr const char* kAddError = "Error adding move.";
// The move reader's token buffer: a longer word is refused, never overrun.
constexpr std::uint32_t kSanTokenBuffer = 1000;

Game& currentGame() { return *currentSlot->game; }

// Finds the legal move of a coordinate text (origin and destination in
// either order) and adds it after the location.
bool appendCoordMove(Game& game, const char* text) {
  ChessMove move{};
  if (game.currentPosition->ParseCoordMove(move, text, true) != OK) return false;
  game.AppendMove(move, nullptr);
  return true;
}

// add <from> <to> <promotion>: squares 0-63, promotion a piece code; the
// scripts say none with 0 or 7, and both are read so here.
int moveAdd(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, "Usage: ko_move add <sq> <sq> <promo>");
  const std::uint32_t from = parseUnsigned(argv[2]);
  const std::uint32_t to = parseUnsigned(argv[3]);
  const std::uint32_t promotion = parseUnsigned(argv[4]);
  if (from >= 64 || to >= 64) return errorResult(interp, kAddError);
  char text[6] = {
      char('a' + from % 8), char('1' + from / 8), char('a' + to % 8), char('1' + to / 8), 0, 0};
  if (promotion != 0 && promotion != EMPTY) text[4] = pieceLetters[promotion % 8];
  if (!appendCoordMove(currentGame(), text)) return errorResult(interp, kAddError);
  currentSlot->altered = 1;
  return TCL_OK;
}

int moveAddSan(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return TCL_OK;
  PgnParser parser;
  char buffer[kSanTokenBuffer];
  for (int i = 2; i < argc; ++i) {
    parser.SetSourceText(argv[i]);
    parser.reportMissingResult = 0;
    parser.reportResultMismatch = 0;
    const std::uint32_t errorsBefore = parser.errorCount;
    const ErrorCode code = parser.ParseMoveText(currentSlot->game.get(), buffer, sizeof buffer);
    if (code != OK || parser.errorCount != errorsBefore) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Error reading move(s): ", argv[i], nullptr);
      return TCL_ERROR;
    }
    currentSlot->altered = 1;
  }
  return TCL_OK;
}

// addUCI "e2e4 e7e5 Ng1f3 e7e8q": answers the SAN of each added move, each
// followed by a blank.
int moveAddUci(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return TCL_OK;
  Game& game = currentGame();
  std::string answer;
  int code = TCL_OK;
  for (const char* p = argv[2]; *p != '\0';) {
    if (std::strchr("BKNQR", *p) != nullptr) ++p;
    if (std::strlen(p) < 4) {
      code = TCL_ERROR;
      break;
    }
    char text[6] = {p[0], p[1], p[2], p[3], 0, 0};
    p += 4;
    if (*p != '\0' && *p != ' ') text[4] = *p++;
    if (*p == ' ') ++p;
    if (!appendCoordMove(game, text)) {
      code = TCL_ERROR;
      break;
    }
    currentSlot->altered = 1;
    char san[kSanSize];
    game.GetPrevMoveSan(san);
    answer += san;
    answer += ' ';
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.data(), int(answer.size())));
  return code;
}

// back and forward [count]: answer the number of moves taken.
int stepMoves(Tcl_Interp* interp, int argc, const char* argv[], ErrorCode (Game::*step)()) {
  const std::int32_t count = argc > 2 ? std::int32_t(parseUnsigned(argv[2])) : 1;
  if (count <= 0) return resultFromUnsigned(interp, 0);
  Game& game = currentGame();
  std::uint32_t done = 0;
  while (done < std::uint32_t(count) && (game.*step)() == OK) ++done;
  return resultFromUnsigned(interp, done);
}

int moveBack(Tcl_Interp* interp, int argc, const char* argv[]) {
  return stepMoves(interp, argc, argv, &Game::StepBack);
}
int moveForward(Tcl_Interp* interp, int argc, const char* argv[]) {
  return stepMoves(interp, argc, argv, &Game::StepForward);
}

int moveEnd(Tcl_Interp*, int, const char*[]) {
  Game& game = currentGame();
  game.GoToPly(0);
  while (game.StepForward() == OK) {
  }
  return TCL_OK;
}

int moveEndVar(Tcl_Interp*, int, const char*[]) {
  while (currentGame().StepForward() == OK) {
  }
  return TCL_OK;
}

int moveStartVar(Tcl_Interp*, int, const char*[]) {
  while (currentGame().StepBack() == OK) {
  }
  return TCL_OK;
}

// pgn <item>: to the move that carries that item number of the written game.
int movePgn(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_move pgn <offset>");
  TextBuffer& text = *currentSlot->textBuffer;
  text.Clear();
  text.wrapWidth = 99999;
  // The settings of the text the scripts show, so that the item numbers agree.
  WriterSettings settings = slotWriterSettings(currentSlot);
  settings.language = languageIndex.load();
  currentGame().WritePgnLimited(text, settings, parseUnsigned(argv[2]));
  return TCL_OK;
}

int movePly(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_move ply <plynumber>");
  currentGame().GoToPly(std::uint16_t(parseUnsigned(argv[2])));
  return TCL_OK;
}

int moveStart(Tcl_Interp*, int, const char*[]) {
  currentGame().GoToPly(0);
  return TCL_OK;
}

struct MoveMinor {
  const char* name;
  MoveMinorHandler handler;
  unsigned flags;
};

constexpr MoveMinor kMinors[] = {
    {"add", moveAdd, 0},           {"addSan", moveAddSan, 0},   {"addUCI", moveAddUci, 0},
    {"back", moveBack, 0},         {"end", moveEnd, 0},         {"endVar", moveEndVar, 0},
    {"startVar", moveStartVar, 0}, {"forward", moveForward, 0}, {"pgn", movePgn, 0},
    {"ply", movePly, 0},           {"start", moveStart, 0},
};

constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int cmdMove(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_move", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
