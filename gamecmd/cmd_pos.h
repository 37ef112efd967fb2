// ko_pos: questions about the current position of the current game of the
// current slot (board, FEN, legal moves, completion of typed moves, checks,
// diagrams, tablebase probes, the engine's front ends) and the comment and
// NAGs of the move that led to it.
#pragma once

#include <tcl.h>

int cmdPos(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
