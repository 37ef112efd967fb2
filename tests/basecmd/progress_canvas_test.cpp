// The progress bar on a real Tk canvas; needs a display (run under Xvfb by
// the CTest entry host.display, skipped elsewhere).
#include <cstdlib>
#include <string>

#include "basecmd/cmd_progress_bar.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/tcl_fixture.h"

namespace {

class ProgressOnDisplay : public TclTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr)
      SKIP_OR_FAIL_IN_CI("no display (the CTest entry host.display runs it under Xvfb)");
    TclTest::SetUp();
    ASSERT_EQ(Tcl_Init(interp_), TCL_OK) << Result();
    ASSERT_EQ(Eval("package require Tk"), TCL_OK) << Result();
    registerCommand(interp_, "ko_progressBar", cmdProgressBar);
    progressBarReset();
    progressBar.drawNext = 1;
    progressBar.elapsedOnly = 0;
  }
  void TearDown() override {
    if (interp_ != nullptr) TclTest::TearDown();
  }
};

TEST_F(ProgressOnDisplay, RedrawsTheBarAndTheTimeItem) {
  // A canvas whose item tag holds brackets and a dollar sign: the redraw
  // passes it as one word, so nothing in it is substituted.
  ASSERT_EQ(Eval("canvas .pb -width 300 -height 40; pack .pb;"
                 ".pb create rectangle 0 0 0 0 -tags {{bar[1]$x}};"
                 ".pb create text 10 30 -tags {{time [t]}}"),
            TCL_OK)
      << Result();
  ASSERT_EQ(Eval("ko_progressBar .pb {bar[1]$x} 200 20 {time [t]}"), TCL_OK) << Result();
  progressBar.operationStart = progressClockNow();
  progressBar.operationStart.seconds -= 125;

  progressUpdate(interp_, 3, 4, false);
  ASSERT_EQ(Eval(".pb coords {bar[1]$x}"), TCL_OK);
  EXPECT_EQ(Result(), "0.0 0.0 151.0 21.0");
  ASSERT_EQ(Eval(".pb itemcget {time [t]} -text"), TCL_OK);
  EXPECT_EQ(Result(), "2:05 / 2:46");

  progressUpdate(interp_, 1, 1, false);
  ASSERT_EQ(Eval(".pb coords {bar[1]$x}"), TCL_OK);
  EXPECT_EQ(Result(), "0.0 0.0 201.0 21.0");
}

}  // namespace
