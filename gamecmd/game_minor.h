// What the files of ko_game share: the minor-command handler type, the
// handlers that live outside cmd_game.cpp, and the small answers.
#pragma once

#include <tcl.h>

#include <cstdint>

struct BaseSlot;

// A minor command: argv[0] is "ko_game", argv[1] the minor command's name.
using GameMinorHandler = int (*)(Tcl_Interp* interp, int argc, const char* argv[]);

// Sets the result to the text (copied) and answers TCL_ERROR.
int gameError(Tcl_Interp* interp, const char* message);
// The "ErrNotOpen" and "ErrReadOnly" answers (TCL_ERROR).
int gameNotOpen(Tcl_Interp* interp);
int gameReadOnly(Tcl_Interp* interp);

// cmd_game_tags.cpp
int gameTags(Tcl_Interp* interp, int argc, const char* argv[]);
int gameFlag(Tcl_Interp* interp, int argc, const char* argv[]);
int gameStartBoard(Tcl_Interp* interp, int argc, const char* argv[]);
int gameStartPos(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_list.cpp
int gameList(Tcl_Interp* interp, int argc, const char* argv[]);
int gameSummary(Tcl_Interp* interp, int argc, const char* argv[]);
