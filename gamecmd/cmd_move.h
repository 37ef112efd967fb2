// ko_move: adds moves to the current game of the current slot and moves its
// location.
#pragma once

#include <tcl.h>

int cmdMove(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
