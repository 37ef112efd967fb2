// What the files of ko_game share: the minor-command handler type, the
// handlers that live outside cmd_game.cpp, and the small answers.
#pragma once

#include <tcl.h>

#include <cstdint>

struct BaseSlot;

// A minor command: argv[0] is "ko_game", argv[1] the minor command's name.
using GameMinorHandler = int (*)(Tcl_Interp* interp, int argc, const char* argv[]);

// The "ErrReadOnly" answer (TCL_ERROR); errors and the "ErrNotOpen" answer
// are the command layer's errorResult and notOpenError.
int gameReadOnly(Tcl_Interp* interp);

// cmd_game_tags.cpp
int gameTags(Tcl_Interp* interp, int argc, const char* argv[]);
int gameFlag(Tcl_Interp* interp, int argc, const char* argv[]);
int gameStartBoard(Tcl_Interp* interp, int argc, const char* argv[]);
int gameStartPos(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_crosstable.cpp
int gameCrosstable(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_info.cpp
int gameInfo(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_list.cpp
int gameList(Tcl_Interp* interp, int argc, const char* argv[]);
int gameSummary(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_views.cpp
int gamePgn(Tcl_Interp* interp, int argc, const char* argv[]);
int gameMoves(Tcl_Interp* interp, int argc, const char* argv[]);
int gameFirstMoves(Tcl_Interp* interp, int argc, const char* argv[]);
int gameBoards(Tcl_Interp* interp, int argc, const char* argv[]);
int gameFens(Tcl_Interp* interp, int argc, const char* argv[]);
int gameEdges(Tcl_Interp* interp, int argc, const char* argv[]);
int gameScores(Tcl_Interp* interp, int argc, const char* argv[]);
int gameValues(Tcl_Interp* interp, int argc, const char* argv[]);
int gameStrip(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_import.cpp
int gameImport(Tcl_Interp* interp, int argc, const char* argv[]);
int gameFusion(Tcl_Interp* interp, int argc, const char* argv[]);
int gameMerge(Tcl_Interp* interp, int argc, const char* argv[]);
int gameNovelty(Tcl_Interp* interp, int argc, const char* argv[]);
int gameFind(Tcl_Interp* interp, int argc, const char* argv[]);
// cmd_game_park.cpp
int gamePark(Tcl_Interp* interp, int argc, const char* argv[]);
int gamePush(Tcl_Interp* interp, int argc, const char* argv[]);
int gamePop(Tcl_Interp* interp, int argc, const char* argv[]);
