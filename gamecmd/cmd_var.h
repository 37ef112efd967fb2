// ko_var: the variations of the move at the current game's location.
#pragma once

#include <tcl.h>

int cmdVar(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
