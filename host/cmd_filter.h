// ko_filter: the scripts' access to a slot's filters: counting and walking
// them, changing them (reset, negate, remove, by text, by time-control
// class), saving and restoring the database filter, result statistics of the
// selected games, and copying them into another database.
#pragma once

#include <tcl.h>

// The script command.
int cmdFilter(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// The decimal-separator character of the score in `ko_filter stats`,
// filterDecimalSeparator, lives in host/slots/app_globals.h.
