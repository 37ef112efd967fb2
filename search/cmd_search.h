// ko_search: the searches over an open database and the display of their
// results (the filter's game list and its result statistics).
#pragma once

#include <tcl.h>

int cmdSearch(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
