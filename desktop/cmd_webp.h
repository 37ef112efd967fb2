// ko_webp: decodes a WebP image file into a Tk photo image.
#pragma once

#include <tcl.h>

int cmdWebp(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
