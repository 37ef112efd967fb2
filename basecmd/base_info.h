// The minor commands of ko_base that read a whole database (check, stats,
// ecoStats, piecetrack), sort it, work on the extra tags of its games, and
// list its tournaments. Each is a BaseMinorHandler (basecmd/cmd_base.h) on the
// current slot (`stats` may name another).
//
//   ko_base check <bool:all_games>          "" (code 0), or the problem lines (code 1)
//   ko_base stats flags|dates|ratings|results|flag:<letter> ?base?
//   ko_base ecoStats <ECO-prefix>           games, 1-0, draws, 0-1, none, White's score
//   ko_base piecetrack ?-g|-t? <minMoves> <maxMoves> <square ...>   64 counts
//   ko_base sort <criteria> ?script?        rewrites the index in the new order
//   ko_base tag list | find|strip <tag> filter|all | add <tag> <value> filter|all
//   ko_base tournaments ?-option value ...? a list of tournaments of 13 elements
#pragma once

#include <tcl.h>

int baseCheck(Tcl_Interp* interp, int argc, const char* argv[]);
int baseStats(Tcl_Interp* interp, int argc, const char* argv[]);
int baseEcoStats(Tcl_Interp* interp, int argc, const char* argv[]);
int basePiecetrack(Tcl_Interp* interp, int argc, const char* argv[]);
int baseSort(Tcl_Interp* interp, int argc, const char* argv[]);
int baseTag(Tcl_Interp* interp, int argc, const char* argv[]);
int baseTournaments(Tcl_Interp* interp, int argc, const char* argv[]);
