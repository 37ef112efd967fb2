// ko_book: PolyGlot opening books in four numbered slots: the book moves of
// the current position with their shares, the legal moves that lead into the
// book, and new weights or moves for the last position looked up.
#pragma once

#include <tcl.h>

int cmdBook(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
