// What the benchmarks that run the database commands in an interpreter of
// their own share: the PGN file they read (their first argument, else the
// masters file of ../shared/corpus) and a new database holding it.
#pragma once

#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "basecmd/cmd_base.h"
#include "core/game.h"
#include "core/position.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"

namespace bench {

// The PGN file of the run, or empty after a message when it is missing.
inline std::string corpusArgument(int argc, char** argv, const char* program) {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  const std::string pgn =
      argc > 1 ? argv[1]
               : (std::filesystem::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" /
                  "masters.pgn.gz")
                     .string();
  if (std::filesystem::exists(pgn)) return pgn;
  std::fprintf(stderr, "%s: no file %s (set VORQ_SHARED_DIR)\n", program, pgn.c_str());
  return "";
}

// An interpreter with the slots, the scratch position and game the commands
// share, and ko_base.
inline Tcl_Interp* interpreterWithSlots(const char* argv0) {
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  initSlots(interp);
  if (scratchPosition == nullptr) {
    scratchPosition = new Position;
    scratchPosition->Init();
  }
  if (scratchGame == nullptr) scratchGame = new Game;
  registerCommand(interp, "ko_base", cmdBase);
  return interp;
}

// interpreterWithSlots, the file imported into a new database at `base`;
// null after a message when the import fails.
inline Tcl_Interp* interpreterWithBase(const char* argv0, const std::string& base,
                                       const std::string& pgn, const char* program) {
  Tcl_Interp* interp = interpreterWithSlots(argv0);
  const std::string create = "ko_base create " + base;
  const std::string import = "ko_base import file " + pgn;
  if (Tcl_Eval(interp, create.c_str()) != TCL_OK || Tcl_Eval(interp, import.c_str()) != TCL_OK) {
    std::fprintf(stderr, "%s: import failed: %s\n", program, Tcl_GetStringResult(interp));
    return nullptr;
  }
  return interp;
}

}  // namespace bench
