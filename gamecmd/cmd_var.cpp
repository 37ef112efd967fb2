// ko_var: creates, enters, leaves, lists, reorders, deletes and promotes the
// variations of the move at the current location (the move that would be
// played next).
#include "gamecmd/cmd_var.h"

#include <cstring>

#include "core/game.h"
#include "core/string_helpers.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"

namespace {

using VarMinorHandler = int (*)(Tcl_Interp* interp, int argc, const char* argv[]);

Game& currentGame() { return *currentSlot->game; }

int varCount(Tcl_Interp* interp, int, const char*[]) {
  const MoveNode* node = currentGame().currentNode;
  return resultFromUnsigned(interp, node->IsMove() ? node->variationCount : 0);
}

int varNumber(Tcl_Interp* interp, int, const char*[]) {
  return resultFromUnsigned(interp, currentGame().GetVariationNumber());
}

int varLevel(Tcl_Interp* interp, int, const char*[]) {
  return resultFromUnsigned(interp, currentGame().depth);
}

// A new, empty variation, entered: an alternative to the move at the
// location (to the last played move at the end of a line), or a sibling of
// the current variation at its start.
int varCreate(Tcl_Interp*, int, const char*[]) {
  Game& game = currentGame();
  if (game.LastPlayedNode()->IsLineStart()) {
    if (game.AtLineEnd()) return TCL_OK;
    game.LeaveVariation();
  }
  game.StepForward();
  game.OpenVariation();
  currentSlot->altered = 1;
  return TCL_OK;
}

int varExit(Tcl_Interp*, int, const char*[]) {
  currentGame().LeaveVariation();
  return TCL_OK;
}

// The variation-number argument N of the commands that take one: the
// usage text without exactly one argument, "No such variation!" for N not
// below the variation count.
bool variationArgument(Tcl_Interp* interp, int argc, const char* argv[], const char* usage,
                       std::uint32_t* n) {
  if (argc != 3) {
    usageError(interp, usage);
    return false;
  }
  *n = parseUnsigned(argv[2]);
  const MoveNode* node = currentGame().currentNode;
  if (!node->IsMove() || *n >= node->variationCount) {
    textResult(interp, "No such variation!");
    return false;
  }
  return true;
}

// The commands that change the variations of the move at the location.
int editVariation(Tcl_Interp* interp, int argc, const char* argv[], const char* usage,
                  ErrorCode (Game::*edit)(std::uint32_t)) {
  std::uint32_t n = 0;
  if (!variationArgument(interp, argc, argv, usage, &n)) return TCL_ERROR;
  (currentGame().*edit)(n);
  currentSlot->altered = 1;
  return TCL_OK;
}

int varDelete(Tcl_Interp* interp, int argc, const char* argv[]) {
  return editVariation(interp, argc, argv, "Usage: ko_var delete <number>", &Game::UnlinkVariation);
}
int varDeleteFree(Tcl_Interp* interp, int argc, const char* argv[]) {
  return editVariation(interp, argc, argv, "Usage: ko_var deletefree <number>",
                       &Game::DeleteVariation);
}
int varFirst(Tcl_Interp* interp, int argc, const char* argv[]) {
  return editVariation(interp, argc, argv, "Usage: ko_var first <number>",
                       &Game::MoveVariationFirst);
}
int varPromote(Tcl_Interp* interp, int argc, const char* argv[]) {
  return editVariation(interp, argc, argv, "Usage: ko_var promote <number>",
                       &Game::PromoteVariation);
}

// enter N (and moveInto N): the location is after the variation's first move.
int varEnter(Tcl_Interp* interp, int argc, const char* argv[]) {
  std::uint32_t n = 0;
  if (!variationArgument(interp, argc, argv, "Usage: ko_var enter <number>", &n)) return TCL_ERROR;
  Game& game = currentGame();
  game.EnterVariation(n);
  game.StepForward();
  return TCL_OK;
}

// list [UCI]: the first move of each variation, as SAN or coordinates.
int varList(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool uci = argc > 2 && std::strcmp(argv[2], "UCI") == 0;
  Game& game = currentGame();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  const std::uint32_t count = game.currentNode->IsMove() ? game.currentNode->variationCount : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    char text[kSanSize] = {};
    if (game.EnterVariation(i) == OK) {
      if (uci)
        game.GetNextMoveCoord(text);
      else
        game.GetNextMoveSan(text);
      game.LeaveVariation();
    }
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(text, -1));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

struct VarMinor {
  const char* name;
  VarMinorHandler handler;
  unsigned flags;
};

constexpr VarMinor kMinors[] = {
    {"count", varCount, 0},   {"number", varNumber, 0},         {"create", varCreate, 0},
    {"delete", varDelete, 0}, {"deletefree", varDeleteFree, 0}, {"enter", varEnter, 0},
    {"exit", varExit, 0},     {"first", varFirst, 0},           {"level", varLevel, 0},
    {"list", varList, 0},     {"moveInto", varEnter, 0},        {"promote", varPromote, 0},
};

constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int cmdVar(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_var", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
