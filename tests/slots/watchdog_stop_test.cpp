// Where a watchdog stop goes once it reaches the interpreter thread: a long
// command (one that takes the progress bar) takes it at a progress point; a
// stop taken by a command run from a long command's progress events reaches
// the long command too; a long command that returns answers for a stop that
// came after its last progress point; a command without progress points
// leaves the stop to the asynchronous handler, which fails it.
#include <gtest/gtest.h>

#include <string>

#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/watchdog_state.h"
#include "tests/support/tcl_fixture.h"

namespace {

class WatchdogStop : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    Clear();
    registerCommand(interp_, "long", longCommand);
    registerCommand(interp_, "late", lateStopCommand);
    registerCommand(interp_, "plain", plainCommand);
    registerCommand(interp_, "take", takeCommand);
  }
  void TearDown() override {
    Clear();
    TclTest::TearDown();
  }
  static void Clear() {
    watchdogStopRequest.store(0);
    watchdogStopPolled.store(0);
    progressBar.cancel = 0;
  }
  // What the watchdog thread does on a stop decision.
  static void Stop() {
    watchdogStopRequest.store(1);
    watchdogStopPolled.store(1);
  }
  // long ?script?: a long command without a bar; the script stands for what
  // its progress events run. One progress point after it.
  static int longCommand(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    (void)progressTakeArmed();
    std::string inner;
    if (argc > 1) {
      Tcl_Eval(interp, argv[1]);
      inner = Tcl_GetStringResult(interp);
    }
    const char* answer = progressStopRequested() ? "stopped" : "done";
    Tcl_SetObjResult(interp, Tcl_NewStringObj((answer + (" " + inner)).c_str(), -1));
    return TCL_OK;
  }
  // late: a long command the stop reaches after its last progress point.
  static int lateStopCommand(ClientData, Tcl_Interp* interp, int, const char*[]) {
    (void)progressTakeArmed();
    (void)progressStopRequested();
    Stop();
    Tcl_SetResult(interp, const_cast<char*>("done"), TCL_STATIC);
    return TCL_OK;
  }
  // take: a stop point of a command that is not a long one (as the test
  // command of ko_veille has).
  static int takeCommand(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Tcl_SetResult(interp, const_cast<char*>(watchdogTakeStop() ? "taken" : "none"), TCL_STATIC);
    return TCL_OK;
  }
  // plain: a command without progress points, during which the stop comes.
  static int plainCommand(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Stop();
    Tcl_SetResult(interp, const_cast<char*>("plain"), TCL_STATIC);
    return TCL_OK;
  }
};

TEST_F(WatchdogStop, AStopTakenInsideReachesTheLongCommandBeneath) {
  // The nested command ends on the stop, and the long one beneath stops too.
  ASSERT_EQ(Eval("long {plain; take}"), TCL_OK);
  EXPECT_EQ(Result(), "stopped taken");
  EXPECT_EQ(watchdogStopRequest.load(), 0);
  EXPECT_EQ(watchdogStopPolled.load(), 0);
  // Back at the outermost level, nothing is left for the next command.
  ASSERT_EQ(Eval("long"), TCL_OK);
  EXPECT_EQ(Result(), "done ");
}

TEST_F(WatchdogStop, ALongCommandAnswersForAStopAfterItsLastPoint) {
  ASSERT_EQ(Eval("late"), TCL_OK);
  EXPECT_EQ(Result(), "done");
  EXPECT_EQ(watchdogStopRequest.load(), 0);
  EXPECT_EQ(watchdogStopPolled.load(), 0);
  // Nested, the long command beneath still sees the stop.
  ASSERT_EQ(Eval("long late"), TCL_OK);
  EXPECT_EQ(Result(), "stopped done");
  EXPECT_EQ(watchdogStopPolled.load(), 0);
}

TEST_F(WatchdogStop, ACommandWithoutProgressPointsLeavesTheStopToTheHandler) {
  ASSERT_EQ(Eval("plain"), TCL_OK);
  EXPECT_EQ(watchdogStopRequest.load(), 1);
  EXPECT_EQ(watchdogStopPolled.load(), 1);
}

}  // namespace
