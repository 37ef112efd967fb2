// ko_clipbase: the clipbase, the memory database of slot 9, as a place to
// put the current game and take it back.
//
//   ko_clipbase copy    the current game becomes a new game of the clipbase,
//                       its current game, at the same move
//   ko_clipbase paste   the current slot's game becomes an unsaved copy of
//                       the clipbase's game, at the same move
//   ko_clipbase clear   the clipbase is emptied
//
// None answers a text on success.
#pragma once

#include <tcl.h>

// The script command.
int cmdClipbase(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
