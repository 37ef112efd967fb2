/*
 * Brings a new interpreter up in order: Tcl and Tk first, as a failure there returns before any
 * command or slot is set up, then commands, slots, scratch objects and desktop additions.
 */
#include "app/app_init.h"

#include <tk.h>

#include <cstdlib>
#include <ctime>

#include "app/command_table.h"
#include "desktop/selection_command.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/progress_bar.h"

namespace {

// Drag and drop comes from the tkdnd package, a loadable library; a missing
// or broken package only leaves drag and drop out.
void initDragAndDrop(Tcl_Interp* interp) {
  // Saving the state keeps a failed "package require" from leaving its error message as the
  // interpreter's result.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  Tcl_Obj* words[] = {Tcl_NewStringObj("package", -1), Tcl_NewStringObj("require", -1),
                      Tcl_NewStringObj("tkdnd", -1)};
  // New objects start with no references; Tcl_EvalObjv needs each word held during the call, and
  // the later decrement releases them.
  for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
  Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
  for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
  Tcl_RestoreInterpState(interp, saved);
}

}  // namespace

int appInit(Tcl_Interp* interp) {
  if (Tcl_Init(interp) == TCL_ERROR) return TCL_ERROR;
  if (Tk_Init(interp) == TCL_ERROR) return TCL_ERROR;

  for (const CommandTableEntry& command : kCommandTable)
    registerCommand(interp, command.name, command.handler);

  initSlots(interp);
  Tcl_CreateExitHandler(writeAllSlotFilesAtExit, nullptr);
  progressBarReset();

  scratchPosition = new Position;
  scratchPosition->Init();
  scratchGame = new Game;

  std::srand(unsigned(std::time(nullptr)));
  initDragAndDrop(interp);
  installSelectionCommand(interp);
  return TCL_OK;
}
