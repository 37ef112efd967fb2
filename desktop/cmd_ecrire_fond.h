// ko_ecrire_fond: file writes served by the background writer.
#pragma once

#include <tcl.h>

int cmdEcrireFond(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
