// ko_report: builds and queries the opening and the player report.
#pragma once

#include <tcl.h>

int cmdReport(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
