// The progress bar of long commands. The scripts draw a bar item on a canvas
// and arm it with `ko_progressBar canvas tag width height ?timeTag?`; a long
// command takes the armed bar when it starts and reports through
// progressUpdate, which redraws the bar, shows the times, refreshes the
// watchdog's heartbeat and lets the interpreter process events, so that a
// Cancel button can run `ko_progressBar` without arguments.
//
// The reporting convention of a long command:
//   const bool armed = progressTakeArmed();          // at the start
//   ... every so many units:
//   if (armed) progressUpdate(interp, done, total, false);
//   if (progressStopRequested()) { if (armed) progressFinish(interp); stop; }
//   ... at the normal end:
//   if (armed) progressFinish(interp);
// The stop check is made without a bar too: nothing then shows a sign of
// life, and the watchdog's stop is the only way to end the command.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

// Wall-clock time with millisecond resolution.
struct ProgressClock {
  std::int32_t seconds = 0;
  std::uint32_t milliseconds = 0;
};

ProgressClock progressClockNow();
// Centiseconds from a to b: seconds difference × 100 + milliseconds difference / 10.
std::int64_t progressCentiseconds(const ProgressClock& from, const ProgressClock& to);

struct ProgressBarState {
  std::uint8_t armed = 0;   // set up by the scripts; one set-up serves one long command
  std::uint8_t cancel = 0;  // the running operation is to stop
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string canvas;   // canvas widget path (its command)
  std::string barTag;   // tag or id of the bar item
  std::string timeTag;  // text item showing the times; empty for none
  ProgressClock operationStart = progressClockNow();
  ProgressClock lastDraw;
  bool lastDrawSet = false;  // lastDraw is set by the first light report of the run
  std::uint8_t drawNext = 1;
  std::uint8_t elapsedOnly = 0;  // while a database opens: elapsed time only
  // A sub-range of the bar, in percent, for the slot recomputations; they
  // report only while bandInterp is set.
  std::uint32_t bandStart = 0;
  std::uint32_t bandEnd = 0;
  Tcl_Interp* bandInterp = nullptr;
};

extern ProgressBarState progressBar;

// The per-thread noProgress flag: set in a thread whose slot recomputations
// must not report (the pre-reader).
void setNoProgress(bool suppressed);
bool noProgress();

// Back to the start-up state (armed 0, cancel 0, empty strings). Start-up
// calls it once.
void progressBarReset();

// Redraws the bar for done out of total. A light report (done < total) draws
// at most every 0.2 s and then runs only idle callbacks; an ordinary report
// always draws and runs all pending events. Script errors are ignored and the
// interpreter's result is left as the caller had it.
void progressUpdate(Tcl_Interp* interp, std::uint32_t done, std::uint32_t total, bool light);

// Progress callbacks of the storage layer (user data is the interpreter).
// An ordinary report of done out of total (index sort and rewrite).
void indexProgressCallback(void* interp, std::uint64_t done, std::uint64_t total);
// A light report of done × 40 / total out of 100 (loading all index entries
// while a database opens fills the first 40 percent of the bar).
void openLoadProgressCallback(void* interp, std::uint64_t done, std::uint64_t total);

// A report of a slot recomputation at i out of n: the value bandStart +
// (bandEnd - bandStart) × i / n out of 100, as a light report, when a band
// interpreter is set and this thread does not suppress progress.
void progressBandUpdate(std::uint64_t i, std::uint64_t n);

// Start of a long command: answers the armed flag and clears cancel; when it
// was armed, disarms the bar and restarts the operation's clock. Marks the
// running command as one with progress points (markRunningCommandProgressPoints).
bool progressTakeArmed();
// A progress point's stop check: a pending watchdog stop (taken as
// watchdogTakeStop does) becomes a cancel request; answers whether cancel is
// set. Long commands make it at every progress point, with or without a bar.
bool progressStopRequested();
// Completion: an ordinary report of 1 out of 1.
void progressFinish(Tcl_Interp* interp);
