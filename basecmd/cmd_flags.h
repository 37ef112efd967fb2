// ko_flags: the index flags of one game of the current database, as letters
// (custom flags by the first letter of their names) or in words.
//
//   ko_flags <gameNumber> ?verbose?
#pragma once

#include <tcl.h>

int cmdFlags(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
