// ko_game: the commands on the current game of the current slot and on its
// stored games (load, save, new, the undo history, tags, flags, the start
// position, the game list and the game browser).
#pragma once

#include <tcl.h>

int cmdGame(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
