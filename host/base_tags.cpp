// ko_base tag and tournaments.
#include "host/base_info.h"

#include "host/cmd_base.h"

// Both handlers here pass their arguments to baseNotAvailable and return its result unchanged.
int baseTag(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
int baseTournaments(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
