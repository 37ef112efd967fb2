// ko_progressBar: arms the progress bar for the next long command, or, with
// no argument, asks the running one to stop.
//
//   ko_progressBar                                  cancel (and disarm)
//   ko_progressBar canvas tagName width height ?timeTag?   arm
// Empty result; another argument count answers the usage text.
#include "basecmd/cmd_progress_bar.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "slots/command_layer.h"
#include "slots/progress_bar.h"

namespace {

// A decimal number as the run-time library reads it; text that is not a
// number reads as 0, and out-of-range values saturate instead of overflowing.
std::int32_t decimalOrZero(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return std::int32_t(value);
}

}  // namespace

int cmdProgressBar(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc == 1) {
    progressBar.armed = 0;
    progressBar.cancel = 1;
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (argc != 5 && argc != 6)
    return usageError(interp, "Usage: ko_progressBar [canvas tagName width height]");
  progressBar.armed = 1;
  progressBar.cancel = 0;
  progressBar.canvas = argv[1];
  progressBar.barTag = argv[2];
  progressBar.width = decimalOrZero(argv[3]);
  progressBar.height = decimalOrZero(argv[4]);
  progressBar.timeTag = argc == 6 ? argv[5] : "";
  Tcl_ResetResult(interp);
  return TCL_OK;
}
