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

struct BaseSlot;

int cmdCompact(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// ko_compact games on the slot as on a machine of that many processors (the
// command gives the process's own): with at least three, on a base of at
// least 3000 games, the records are decoded on the worker pool's threads and
// appended in game order, so that the new files are the serial run's.
int compactGamesOn(Tcl_Interp* interp, BaseSlot* slot, unsigned processors);
