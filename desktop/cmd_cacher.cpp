// ko_cacher <window id> 0|1|?: cloaks a window so that it can be prepared
// unseen, or asks whether it is cloaked. X11 has no compositor cloaking, so
// this behaves as where the desktop's cloaking library is missing: setting
// does nothing (empty result), "?" answers "0".
#include "desktop/cmd_window.h"
#include "desktop/native_window.h"
#include "slots/command_layer.h"

int cmdCacher(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_cacher <window id> 0|1");
  Tcl_ResetResult(interp);
  if (findProgramToplevel(interp, parseWindowId(argv[1])) == nullptr) return TCL_OK;
  if (argv[2][0] == '?') return textResult(interp, "0");
  return TCL_OK;
}
