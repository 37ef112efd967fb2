// ko_compact: shrinks the current database.
//
//   ko_compact games         drops deleted games and dead records
//   ko_compact names         drops names that no game uses, renumbering the ids
//   ko_compact stats games|games_setfilter|names   what the two would save
//
// Both rewrites write a complete new generation of the files beside the
// database and move it in (storage/rewrite_recovery.h), so that a crash,
// a full disk or a kill at any moment leaves a database that opens with
// every game it held.
#pragma once

#include <tcl.h>

int cmdCompact(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
