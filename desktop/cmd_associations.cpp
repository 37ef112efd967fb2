// ko_associations: tells the desktop that file associations changed. Linux
// desktops watch their association files themselves, so there is nothing
// to send; arguments are ignored and the result is empty.
#include "desktop/cmd_window.h"

int cmdAssociations(ClientData, Tcl_Interp* interp, int, const char*[]) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}
