// ko_redessin <window id> 0|1: suspends or resumes the redrawing of a
// window. X11 has no such switch (Tk redraws from its idle handlers, which
// the scripts' rebuild holds off anyway), so the command checks its
// arguments and the window and does nothing. Empty result.
#include "desktop/cmd_window.h"
#include "desktop/native_window.h"
#include "slots/command_layer.h"

int cmdRedessin(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_redessin <window id> 0|1");
  findProgramToplevel(interp, parseWindowId(argv[1]));
  Tcl_ResetResult(interp);
  return TCL_OK;
}
