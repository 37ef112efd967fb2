// ko_name: the names of the current database and the spelling data.
#pragma once

#include <tcl.h>

int cmdName(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
