// ko_base check, stats, ecoStats, piecetrack and sort.
#include "host/base_info.h"

#include "host/cmd_base.h"

// Hands its arguments on unchanged and returns what baseNotAvailable returns. The four handlers
// below do the same, so none of them reads a database.
int baseCheck(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
int baseStats(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
int baseEcoStats(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
int basePiecetrack(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
int baseSort(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
