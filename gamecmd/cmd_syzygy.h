// ko_syzygy: Syzygy tablebase probing through Fathom.
//   ko_syzygy init <paths>     initialise with the path list (':' joins
//                              directories); answers the largest piece count
//   ko_syzygy largest          the largest piece count, 0 when none
//   ko_syzygy probe <fen>      {verdict dtz bestMove {{move verdict dtz} ...}},
//                              "mate", "stalemate", or empty when the tables
//                              cannot answer; "Invalid FEN" (error) for a
//                              malformed board field
// The sub-command is spelled exactly; anything else answers the usage text.
#pragma once

#include <tcl.h>

int cmdSyzygy(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
