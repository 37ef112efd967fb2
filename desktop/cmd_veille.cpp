// ko_veille: the watchdog of the interpreter thread.
//
//   ko_veille demarrer seconds title stop quit wait ?helper?
//       threshold (at least 3 s) and the dialog's message and button texts;
//       the first call starts the watchdog
//   ko_veille journal path       file of the journal lines ("" for none)
//   ko_veille bases directory    directory of the marker files of the
//                                databases written ("" for none)
//   ko_veille pause / reprise    suspend and resume judging
//   ko_veille test seconds       keeps the interpreter busy; answers "fini",
//                                or "interrompu" when stopped
// The minor command is compared exactly; other forms answer the usage text.
#include "desktop/cmd_veille.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "desktop/watchdog.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/watchdog_state.h"

namespace {

constexpr const char* kUsage = "Usage: ko_veille demarrer|pause|reprise|test ...";

int emptyResult(Tcl_Interp* interp) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int veilleTest(Tcl_Interp* interp, const char* secondsText) {
  const std::int64_t start = watchdogNowMs();
  const std::int64_t seconds = std::strtoll(secondsText, nullptr, 10);
  progressBar.cancel = 0;
  for (;;) {
    if (watchdogNowMs() >= start + seconds * 1000) {
      return textResult(interp, "fini");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (watchdogTakeStop()) {
      return textResult(interp, "interrompu");
    }
    if (progressBar.cancel != 0) {
      progressBar.cancel = 0;
      return textResult(interp, "interrompu");
    }
  }
}

}  // namespace

int cmdVeille(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) return usageError(interp, kUsage);
  const char* minor = argv[1];
  if (std::strcmp(minor, "demarrer") == 0) {
    if (argc < 7)
      return usageError(interp, "Usage: ko_veille demarrer seconds title stop quit wait ?helper?");
    watchdogStart(interp, std::atoi(argv[2]), {argv[3], argv[4], argv[5], argv[6]});
    return emptyResult(interp);
  }
  if (std::strcmp(minor, "journal") == 0 && argc >= 3) {
    watchdogSetJournal(argv[2]);
    return emptyResult(interp);
  }
  if (std::strcmp(minor, "bases") == 0 && argc >= 3) {
    watchdogSetBasesDirectory(argv[2]);
    return emptyResult(interp);
  }
  if (std::strcmp(minor, "pause") == 0) {
    watchdogPause();
    return emptyResult(interp);
  }
  if (std::strcmp(minor, "reprise") == 0) {
    watchdogResume();
    return emptyResult(interp);
  }
  if (std::strcmp(minor, "test") == 0 && argc >= 3) return veilleTest(interp, argv[2]);
  return usageError(interp, kUsage);
}
