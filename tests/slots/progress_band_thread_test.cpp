// A slot recomputation on a thread that must not report (the pre-reader
// loading a database into a spare slot) calls progressBandUpdate like the
// interpreter thread's does. It must not read the progress bar at all: the
// interpreter thread changes the bar meanwhile. The ThreadSanitizer tree
// (CTest label "thread") fails this test on any data race.
#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>
#include <thread>

#include "slots/progress_bar.h"

namespace {

TEST(ProgressBandOnAnotherThread, ANoProgressThreadLeavesTheBarAlone) {
  // Never called through: the worker must return before it would use it.
  auto* const notAnInterpreter = reinterpret_cast<Tcl_Interp*>(&progressBar);
  std::atomic<bool> started{false};
  std::jthread worker([&](std::stop_token stop) {
    setNoProgress(true);
    started.store(true);
    for (std::uint64_t i = 0; !stop.stop_requested(); ++i) progressBandUpdate(i % 100, 100);
  });
  while (!started.load()) std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) {
    progressBar.bandInterp = (i % 2) != 0 ? notAnInterpreter : nullptr;
    progressBar.bandStart = static_cast<std::uint32_t>(i % 40);
    progressBar.bandEnd = 100;
  }
  worker.request_stop();
  worker.join();
  progressBar.bandInterp = nullptr;
  EXPECT_FALSE(noProgress());  // the flag is the worker's own
}

}  // namespace
