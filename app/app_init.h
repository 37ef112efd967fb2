// The initialisation procedure that Tk calls once the interpreter exists.
#pragma once

#include <tcl.h>

// Initialises Tcl and Tk, registers the 31 commands, builds the database
// slots, the progress-bar state, the scratch position and game, seeds the
// random generator, loads drag and drop and installs the replacement
// `selection`. TCL_ERROR when Tcl or Tk fails to initialise.
int appInit(Tcl_Interp* interp);
