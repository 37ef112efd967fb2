/*
 * Answers each call through the shared baseNotAvailable, without touching a database.
 */
#include "host/base_maintenance.h"
#include "host/cmd_base.h"

int baseDuplicates(Tcl_Interp* interp, int argc, const char* argv[]) {
  return baseNotAvailable(interp, argc, argv);
}
