// ko_eco: the ECO classification book, the current game's code, opening
// lists by code prefix or by text, and the translations of opening names.
#pragma once

#include <tcl.h>

#include <memory>

#include "core/dynamic_string.h"
#include "slots/app_globals.h"
#include "storage/position_book.h"

class Game;

// The classification book, ecoBook, lives in slots/app_globals.h.

int cmdEco(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// ko_eco base as on a machine of that many processors (the command gives
// the process's own): with at least three, on a base on disk of at least
// 3000 games, the games are classified on the worker pool's threads, with
// the serial walk's codes, entries written and answer.
int ecoBaseOn(Tcl_Interp* interp, int argc, const char* argv[], unsigned processors);

// The ECO code of the game's main line (with ply, the ply that reaches it)
// appended to the result; nothing without a book. The game's location is kept.
int currentGameEco(Tcl_Interp* interp, Game* game, int argc, const char* argv[]);

// The text with the substitutions of the user's language ("language") applied.
void translateEcoName(Tcl_Interp* interp, const char* text, DynamicString* out);
