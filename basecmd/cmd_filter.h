// ko_filter: the scripts' access to a slot's filters: counting and walking
// them, changing them (reset, negate, remove, by text, by time-control
// class), saving and restoring the database filter, result statistics of the
// selected games, and copying them into another database.
#pragma once

#include <tcl.h>

#include <cstdint>

// The script command.
int cmdFilter(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// The decimal-separator character of the score in `ko_filter stats`,
// filterDecimalSeparator, lives in slots/app_globals.h.

struct BaseSlot;
// After the slot's games were renumbered (new game p was old game
// order[p], n games): the saved selections of `snapshot` and `cadence`
// follow their games.
void filterPermuteSavedSelections(BaseSlot* slot, const std::uint32_t* order, std::uint32_t n);
