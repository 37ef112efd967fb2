// The native window commands: ko_redessin, ko_cacher, ko_centrer and
// ko_associations (one source file each; the platform layer is
// desktop/native_window.h).
#pragma once

#include <tcl.h>

int cmdRedessin(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
int cmdCacher(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
int cmdCentrer(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
int cmdAssociations(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
