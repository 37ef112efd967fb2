/*
 * Declares cmdTree, which hands each ko_tree call to its sub-command's handler.
 */
#pragma once

#include <tcl.h>

int cmdTree(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
