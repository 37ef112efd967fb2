// ko_prepa: the memory-only preparation index.
#pragma once

#include <tcl.h>

int cmdPrepa(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
