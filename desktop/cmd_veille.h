// ko_veille: starts and configures the watchdog.
#pragma once

#include <tcl.h>

int cmdVeille(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
