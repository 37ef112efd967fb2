// ko_progressBar: arms the progress bar of slots/progress_bar.h for the
// next long command, or asks the running one to stop.
#pragma once

#include <tcl.h>

int cmdProgressBar(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
