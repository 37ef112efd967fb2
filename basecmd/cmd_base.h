// ko_base: the script command for whole databases.
//
//   ko_base <minor command> ?arguments?
//
// The minor commands, in the order of the table (an unknown or missing one
// answers the list): autoload check close count create current description
// duplicates ecoStats export filename import inUse isReadOnly numGames open
// piecetrack slot sort stats switch tag tournaments type upgrade fixCorrupted
// sortup sortdown prepa fusion.
//
// Adding a minor command: write its handler (BaseMinorHandler) in a file of
// its own, declare it below and add its row to the table kMinors in
// cmd_base.cpp (name, handler, flags). A handler gets the command's
// whole argument vector (argv[0] "ko_base", argv[1] the minor command) and checks its own argument
// count. A long command takes the current slot when it starts, holds a SlotBusyGuard on it
// (slots/base_slot.h) while it runs, and leaves through writeSlotFiles on every way out once
// it changed the slot.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "slots/base_slot.h"

// Raised for the duration of every `ko_base open`. While it is above 0, a
// command run from the open's progress reports may not close, create, open or
// switch databases.
extern std::int32_t openDepth;

using BaseMinorHandler = int (*)(Tcl_Interp* interp, int argc, const char* argv[]);

// The script command.
int cmdBase(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// Creates an empty database named `name` in the empty slot: its three files,
// or only memory when memoryOnly (then it starts read-only, described by the
// "ErrReadOnly" message). Answers 0, or 1 with the message as the result
// ("Error creating index file.", "Error creating name file.", "Error
// creating game file."); a failure leaves the slot empty with no file open
// and removes the files it made.
int createBaseInSlot(Tcl_Interp* interp, const char* name, BaseSlot* slot, bool memoryOnly);

// After a failed write: the slot's memory returns to what its files hold
// (the committed entries, names and counts; filters of all games, tree
// caches cleared), so that every later answer agrees with the files. A
// database whose files can no longer be read is closed instead (without
// writing), and the answer is the text saying so; otherwise null. Memory
// databases are left as they are.
const char* reloadSlotFromFiles(Tcl_Interp* interp, BaseSlot* slot);

// Gives the slot up after its files could not be read again: everything in
// memory is dropped, without writing anything, as a close would, and the
// slot is left empty.
void abandonSlot(Tcl_Interp* interp, BaseSlot* slot);
