#include "slots/progress_bar.h"

#include <string>

#include "basecmd/cmd_progress_bar.h"
#include "slots/command_layer.h"
#include "slots/watchdog_state.h"
#include "tests/support/tcl_fixture.h"

namespace {

class ProgressBar : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    progressBarReset();
    progressBar.drawNext = 1;
    progressBar.lastDrawSet = false;
    progressBar.elapsedOnly = 0;
    watchdogStopPolled = 0;
    watchdogStopRequest = 0;
    // A canvas stand-in whose name and tags hold blanks and brackets:
    // each call must reach it as separate, unchanged words.
    ASSERT_EQ(Eval("set calls {}; proc {.c [exit]} args { lappend ::calls $args }"), TCL_OK);
    registerCommand(interp_, "ko_progressBar", cmdProgressBar);
  }
  void Arm(const std::string& timeTag = "") {
    std::string script = "ko_progressBar {.c [exit]} {bar $x} 200 10";
    if (!timeTag.empty()) script += " {" + timeTag + "}";
    ASSERT_EQ(Eval(script), TCL_OK) << Result();
  }
  std::string Calls() {
    Eval("set calls");
    std::string calls = Result();
    Eval("set calls {}");
    return calls;
  }
};

TEST_F(ProgressBar, CommandArmsAndCancels) {
  Arm("time [t]");
  EXPECT_EQ(progressBar.armed, 1);
  EXPECT_EQ(progressBar.cancel, 0);
  EXPECT_EQ(progressBar.canvas, ".c [exit]");
  EXPECT_EQ(progressBar.barTag, "bar $x");
  EXPECT_EQ(progressBar.timeTag, "time [t]");
  EXPECT_EQ(progressBar.width, 200);
  EXPECT_EQ(progressBar.height, 10);

  ASSERT_EQ(Eval("ko_progressBar"), TCL_OK);
  EXPECT_EQ(Result(), "");
  EXPECT_EQ(progressBar.armed, 0);
  EXPECT_EQ(progressBar.cancel, 1);

  // Re-arming without a time tag clears the old one; non-numbers read as 0.
  ASSERT_EQ(Eval("ko_progressBar .c bar wide 99999999999"), TCL_OK);
  EXPECT_EQ(progressBar.timeTag, "");
  EXPECT_EQ(progressBar.width, 0);
  EXPECT_EQ(progressBar.height, INT32_MAX);
  EXPECT_EQ(progressBar.cancel, 0);

  for (const char* bad :
       {"ko_progressBar .c", "ko_progressBar .c bar 1", "ko_progressBar .c bar 1 2 t extra"}) {
    EXPECT_EQ(Eval(bad), TCL_ERROR) << bad;
    EXPECT_EQ(Result(), "Usage: ko_progressBar [canvas tagName width height]");
  }
}

TEST_F(ProgressBar, OrdinaryReportsDrawTheBar) {
  Arm();
  const struct {
    std::uint32_t done, total;
    const char* call;
  } cases[] = {
      {50, 100, "{coords {bar $x} 0 0 101 11}"},
      {0, 100, "{coords {bar $x} 0 0 1 11}"},  // done 0: a bar of width 1
      {0, 0, "{coords {bar $x} 0 0 201 11}"},  // total 0: the full bar
      {1, 3, "{coords {bar $x} 0 0 67 11}"},   // 66.67 truncated
      {100, 100, "{coords {bar $x} 0 0 201 11}"},
  };
  for (const auto& c : cases) {
    progressUpdate(interp_, c.done, c.total, false);
    EXPECT_EQ(Calls(), c.call) << c.done << "/" << c.total;
  }
}

TEST_F(ProgressBar, TimeTextShowsElapsedAndEstimate) {
  Arm("time [t]");
  progressBar.operationStart = progressClockNow();
  progressBar.operationStart.seconds -= 65;
  progressUpdate(interp_, 1, 2, false);
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 101 11} {itemconfigure {time [t]} -text {1:05 / 2:10}}");

  // done 0: the estimate is the elapsed time.
  progressUpdate(interp_, 0, 2, false);
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 1 11} {itemconfigure {time [t]} -text {1:05 / 1:05}}");

  // While a database opens: elapsed time only.
  progressBar.elapsedOnly = 1;
  progressUpdate(interp_, 1, 2, false);
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 101 11} {itemconfigure {time [t]} -text 1:05}");
}

TEST_F(ProgressBar, LightReportsDrawAtMostEveryFifthOfASecond) {
  Arm();
  progressUpdate(interp_, 10, 100, true);  // the first light report always draws
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 21 11}");
  progressUpdate(interp_, 20, 100, true);  // too soon: nothing at all
  EXPECT_EQ(Calls(), "");
  const std::int64_t heartbeat = watchdogHeartbeat.load();
  progressBar.lastDraw.seconds -= 1;  // as if a second had passed
  progressUpdate(interp_, 30, 100, true);
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 61 11}");
  EXPECT_GE(watchdogHeartbeat.load(), heartbeat);
  // A light report of completion is not throttled.
  progressUpdate(interp_, 100, 100, true);
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 201 11}");
}

TEST_F(ProgressBar, ReportsKeepTheCallersResultAndIgnoreScriptErrors) {
  ASSERT_EQ(Eval("ko_progressBar .gone bar 100 10 time"), TCL_OK);
  Tcl_SetResult(interp_, const_cast<char*>("partial answer"), TCL_STATIC);
  watchdogHeartbeat = 0;
  progressUpdate(interp_, 5, 10, false);  // .gone does not exist
  EXPECT_EQ(Result(), "partial answer");
  EXPECT_GT(watchdogHeartbeat.load(), 0);
}

TEST_F(ProgressBar, EventsRunDuringAnOrdinaryReport) {
  // A Cancel button pressed while the command runs: its event calls
  // ko_progressBar, and the command sees the request at its next check.
  Arm();
  ASSERT_TRUE(progressTakeArmed());
  EXPECT_EQ(progressBar.armed, 0);
  ASSERT_EQ(Eval("after 0 ko_progressBar"), TCL_OK);
  EXPECT_FALSE(progressStopRequested());
  progressUpdate(interp_, 1, 10, false);
  EXPECT_TRUE(progressStopRequested());
}

TEST_F(ProgressBar, ReportingConvention) {
  // Not armed: a long command makes no reports.
  progressBar.cancel = 1;
  EXPECT_FALSE(progressTakeArmed());
  EXPECT_EQ(progressBar.cancel, 0);  // a pending request is cleared at the start

  Arm();
  progressBar.operationStart.seconds = 0;
  EXPECT_TRUE(progressTakeArmed());
  EXPECT_NE(progressBar.operationStart.seconds, 0);
  EXPECT_FALSE(progressTakeArmed());  // one set-up serves one command

  // A watchdog stop becomes a cancel request and is consumed.
  watchdogStopPolled = 1;
  watchdogStopRequest = 1;
  EXPECT_TRUE(progressStopRequested());
  EXPECT_EQ(watchdogStopPolled.load(), 0);
  EXPECT_EQ(watchdogStopRequest.load(), 0);
  EXPECT_EQ(progressBar.cancel, 1);
}

TEST_F(ProgressBar, CallbackAdapters) {
  Arm();
  indexProgressCallback(interp_, 25, 100);
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 51 11}");
  openLoadProgressCallback(interp_, 500, 1000);  // 20 out of 100
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 41 11}");
  progressBar.drawNext = 1;
  openLoadProgressCallback(interp_, 1, 0);  // total 0: done × 40
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 81 11}");
}

TEST_F(ProgressBar, BandReports) {
  Arm();
  progressBar.bandStart = 40;
  progressBar.bandEnd = 65;
  progressBar.bandInterp = nullptr;
  progressBandUpdate(50, 100);  // no band interpreter: no report
  EXPECT_EQ(Calls(), "");
  progressBar.bandInterp = interp_;
  setNoProgress(true);
  progressBandUpdate(50, 100);  // this thread suppresses progress
  EXPECT_EQ(Calls(), "");
  setNoProgress(false);
  progressBandUpdate(50, 100);  // 40 + 25 × 0.5 = 52 out of 100
  EXPECT_EQ(Calls(), "{coords {bar $x} 0 0 105 11}");
  progressBar.bandInterp = nullptr;
}

}  // namespace
