// The watchdog thread against a frozen interpreter thread: detection after
// the threshold, the journal line quoting the running command, the stop
// answered in advance reaching the stuck command through the polled flag,
// and the freeze reported to the scripts at the next safe point. Runs in the
// ThreadSanitizer tree too (CTest label "thread"), in a process of its own:
// the watchdog, once started, stays.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/cmd_veille.h"
#include "desktop/watchdog.h"
#include "slots/command_layer.h"
#include "slots/watchdog_state.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"
#include "tests/support/test_files.h"

namespace {

using WatchdogThreadFreeze = TclTest;

// "YYYY-MM-DD HH:MM:SS " (local time).
bool isTimeStamp(const std::string& text) {
  const std::string form = "dddd-dd-dd dd:dd:dd ";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != form[i]) return false;
  return true;
}

std::string contents(const std::string& path) {
  std::string text;
  readFile(path, text);
  return text;
}

// stuck: keeps the interpreter thread busy without a sign of life until the
// watchdog's stop flag is polled set (or 30 s pass).
int stuckHandler(ClientData, Tcl_Interp* interp, int, const char*[]) {
  const auto start = std::chrono::steady_clock::now();
  const auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  while (watchdogStopPolled.load() == 0 && waited() < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  watchdogStopPolled.store(0);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(waited()));
  return TCL_OK;
}

TEST_F(WatchdogThreadFreeze, DetectsJournalsAndStops) {
  ScratchDir dir;
  const std::string journal = dir.File("journal");
  setenv("VORQ_VEILLE_AUTO", "arreter", 1);  // before the thread exists
  registerCommand(interp_, "ko_veille", cmdVeille);
  registerCommand(interp_, "stuck", stuckHandler);
  ASSERT_EQ(Eval("namespace eval ::moderne::rapport {}; set gel 0;"
                 "proc ::moderne::rapport::gel {} { incr ::gel }"),
            TCL_OK);
  ASSERT_EQ(Eval("ko_veille journal {" + journal + "}"), TCL_OK);
  ASSERT_EQ(Eval("ko_veille demarrer 1 message stop quit wait"), TCL_OK) << Result();
  EXPECT_EQ(watchdogThreshold(), 3);

  // The stuck command sees the polled flag and returns; at the safe point
  // after it the asynchronous handler reports the freeze to the scripts and,
  // the stop request being still set, fails the script with the stop text.
  EXPECT_EQ(Eval("stuck first"), TCL_ERROR);
  EXPECT_EQ(Result(), "Vorq: calculation stopped");
  EXPECT_EQ(watchdogStopRequest.load(), 0);
  EXPECT_EQ(watchdogStopPolled.load(), 0);
  ASSERT_EQ(Eval("set gel"), TCL_OK);
  EXPECT_EQ(Result(), "1");

  // Signs of life again: the revival line follows.
  for (int i = 0; i < 40 && contents(journal).find("answering") == std::string::npos; ++i) {
    watchdogRefreshHeartbeat();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  watchdogPause();
  const std::string text = contents(journal);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << text;
  for (std::string& line : lines) {
    EXPECT_TRUE(isTimeStamp(line.substr(0, 20))) << line;
    line.erase(0, 20);
  }
  // The thread looks every 0.5 s: a threshold of 3 s reads 3 or 4.
  EXPECT_TRUE(lines[0] == "Vorq froze: no answer for 3 s, in [stuck first]" ||
              lines[0] == "Vorq froze: no answer for 4 s, in [stuck first]")
      << lines[0];
  EXPECT_EQ(lines[1].rfind("Vorq froze: answering again after ", 0), 0u) << lines[1];
}

}  // namespace
