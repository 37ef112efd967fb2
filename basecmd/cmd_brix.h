// ko_brix (free memory, SHA-256 of a file, tag table of a range of games)
// and the two string tests strIsPrefix and strPrefixLen.
#pragma once

#include <tcl.h>

int cmdBrix(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
int cmdStrIsPrefix(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
int cmdStrPrefixLen(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// Available physical memory in MB (bytes >> 20), or -1 when it cannot be read.
long long availableMemoryMegabytes();
