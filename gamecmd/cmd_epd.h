// ko_epd: up to four EPD files held in memory, the texts stored for the
// current game's position, walking through a file's positions, and writing
// the file back.
#pragma once

#include <tcl.h>

int cmdEpd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
