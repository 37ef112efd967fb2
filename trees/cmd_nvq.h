/*
 * Declares the handler of a Tcl command, in Tcl's string-argument form.
 */
#pragma once

#include <tcl.h>

int cmdNvq(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
