// ko_centrer <window id> ?read?
//   without a second word: centres the window's frame on the work area of
//   the monitor under the pointer, size unchanged; answers "x y width height".
//   with one (any word): answers "left top width height dpi D work L T R B",
//   the frame in root coordinates, Tk's dots per inch and the work area of
//   the window's own monitor.
// An id that is not one of this program's windows answers empty.
#include <cstdio>

#include "desktop/cmd_window.h"
#include "desktop/native_window.h"
#include "slots/command_layer.h"

int cmdCentrer(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2 && argc != 3) return usageError(interp, "Usage: ko_centrer <window id> ?read?");
  Tcl_ResetResult(interp);
  Tk_Window toplevel = findProgramToplevel(interp, parseWindowId(argv[1]));
  if (toplevel == nullptr) return TCL_OK;
  const std::optional<WindowRect> rect = frameRect(interp, toplevel);
  if (!rect) return TCL_OK;
  char answer[200];
  if (argc == 3) {
    const WorkArea work = workAreaOfWindow(toplevel, *rect);
    std::snprintf(answer, sizeof answer, "%ld %ld %ld %ld dpi %u work %ld %ld %ld %ld", rect->left,
                  rect->top, rect->width, rect->height, windowDpi(interp, toplevel), work.left,
                  work.top, work.right, work.bottom);
  } else {
    const std::optional<WorkArea> work = workAreaUnderPointer(toplevel, *rect);
    if (!work) return TCL_OK;
    const long x = work->left + (work->right - work->left - rect->width) / 2;
    const long y = work->top + (work->bottom - work->top - rect->height) / 2;
    if (!moveFrame(interp, toplevel, x, y)) return TCL_OK;
    std::snprintf(answer, sizeof answer, "%ld %ld %ld %ld", x, y, rect->width, rect->height);
  }
  Tcl_SetResult(interp, answer, TCL_VOLATILE);
  return TCL_OK;
}
