/*
 * Draws the progress of a long command on a Tk canvas and carries stop requests back to it. All of
 * it works on the one progressBar state: progressTakeArmed claims the bar and starts the clock,
 * the reports end in progressUpdate, and progressStopRequested reads the cancel flag. The
 * callbacks and progressBandUpdate only rescale their counts before handing them on. Only the
 * suppression flag is per thread, so it must be set on the thread it is meant for.
 */
#include "slots/progress_bar.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "slots/command_layer.h"
#include "slots/watchdog_state.h"

ProgressBarState progressBar;

namespace {
thread_local std::uint8_t noProgressFlag = 0;
}  // namespace

void setNoProgress(bool suppressed) { noProgressFlag = suppressed ? 1 : 0; }

bool noProgress() { return noProgressFlag != 0; }

ProgressClock progressClockNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ProgressClock clock;
  clock.seconds = std::int32_t(now.tv_sec);
  clock.milliseconds = std::uint32_t(now.tv_nsec / 1000000);
  return clock;
}

std::int64_t progressCentiseconds(const ProgressClock& from, const ProgressClock& to) {
  // Both parts are signed 64-bit, so a smaller millisecond part borrows correctly: from 5.900 to
  // 7.100 is 200 + (-800) / 10 = 120.
  return (std::int64_t(to.seconds) - from.seconds) * 100 +
         (std::int64_t(to.milliseconds) - std::int64_t(from.milliseconds)) / 10;
}

void progressBarReset() {
  progressBar.armed = 0;
  progressBar.cancel = 0;
  progressBar.canvas.clear();
  progressBar.barTag.clear();
  progressBar.timeTag.clear();
}

namespace {

// A double truncated to a whole number that any later arithmetic can hold
// (a width times a done count far beyond the total stays finite and defined).
long long truncated(double value) {
  // Well below the largest 64-bit value, so that the + 1 added to the result for the coordinates
  // cannot overflow.
  constexpr double limit = 4.0e18;
  if (!(value == value)) return 0;  // NaN
  if (value > limit) return (long long)limit;
  if (value < -limit) return -(long long)limit;
  return (long long)value;
}

Tcl_Obj* integerObj(long long value) { return Tcl_NewWideIntObj(Tcl_WideInt(value)); }

// Evaluates one script call given as words; the words are list elements, so
// canvas and tag names with blanks or brackets reach the command unchanged.
void evalWords(Tcl_Interp* interp, int count, Tcl_Obj* const words[]) {
  // New Tcl objects start with a reference count of zero; holding one reference across the call
  // keeps the words alive during it and frees them afterwards.
  for (int i = 0; i < count; ++i) Tcl_IncrRefCount(words[i]);
  Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL);
  for (int i = 0; i < count; ++i) Tcl_DecrRefCount(words[i]);
}

Tcl_Obj* textObj(const std::string& text) {
  return Tcl_NewStringObj(text.data(), int(text.size()));
}

}  // namespace

void progressUpdate(Tcl_Interp* interp, std::uint32_t done, std::uint32_t total, bool light) {
  ProgressBarState& bar = progressBar;
  const ProgressClock now = progressClockNow();
  double x;
  if (light && done < total) {
    if (!bar.lastDrawSet) {
      bar.lastDraw = now;
      bar.lastDrawSet = true;
    }
    // Under 20 centiseconds since the last light draw the report is dropped, heartbeat included.
    // drawNext starts at 1, so the very first report is drawn although lastDraw was set to this
    // moment just above.
    if (bar.drawNext == 0 && progressCentiseconds(bar.lastDraw, now) < 20) return;
    bar.drawNext = 0;
    bar.lastDraw = now;
    watchdogRefreshHeartbeat();
    x = double(bar.width) * done / total;
  } else {
    watchdogRefreshHeartbeat();
    // A light report with done >= total also comes here, so the full bar is never held back by the
    // time limit.
    x = total == 0 ? double(bar.width) : double(bar.width) * done / total;
  }

  // The caller's result (a partial answer, an error message) must survive
  // the redraw and the events it processes.
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);

  Tcl_Obj* coords[] = {textObj(bar.canvas),
                       Tcl_NewStringObj("coords", -1),
                       textObj(bar.barTag),
                       Tcl_NewIntObj(0),
                       Tcl_NewIntObj(0),
                       integerObj(truncated(x) + 1),
                       integerObj(std::int64_t(bar.height) + 1)};
  evalWords(interp, 7, coords);

  if (!bar.timeTag.empty()) {
    const std::int64_t elapsed = progressCentiseconds(bar.operationStart, now);
    // Scales the elapsed time to the whole: 3000 centiseconds at 25 of 100 give 12000, shown as
    // "0:30 / 2:00". With nothing done yet the elapsed time stands in, which avoids dividing by
    // zero.
    const long long estimate = done == 0 ? elapsed : truncated(double(elapsed) * total / done);
    char text[96];
    if (bar.elapsedOnly)
      std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(elapsed / 100 / 60),
                    (long long)(elapsed / 100 % 60));
    else
      std::snprintf(text, sizeof text, "%lld:%02lld / %lld:%02lld", (long long)(elapsed / 100 / 60),
                    (long long)(elapsed / 100 % 60), estimate / 100 / 60, estimate / 100 % 60);
    Tcl_Obj* configure[] = {textObj(bar.canvas), Tcl_NewStringObj("itemconfigure", -1),
                            textObj(bar.timeTag), Tcl_NewStringObj("-text", -1),
                            Tcl_NewStringObj(text, -1)};
    evalWords(interp, 5, configure);
  }

  if (light) {
    Tcl_Obj* update[] = {Tcl_NewStringObj("update", -1), Tcl_NewStringObj("idletasks", -1)};
    evalWords(interp, 2, update);
  } else {
    // A plain update also runs pending input events, so scripts can change the bar's state, cancel
    // included, before this returns.
    Tcl_Obj* update[] = {Tcl_NewStringObj("update", -1)};
    evalWords(interp, 1, update);
  }

  // The saved state must be given back exactly once, so no path may return between the save and
  // this call.
  Tcl_RestoreInterpState(interp, saved);
}

void indexProgressCallback(void* interp, std::uint64_t done, std::uint64_t total) {
  progressUpdate(static_cast<Tcl_Interp*>(interp), std::uint32_t(done), std::uint32_t(total),
                 false);
}

void openLoadProgressCallback(void* interp, std::uint64_t done, std::uint64_t total) {
  // The scale ends at 40 of 100: 500 of 1000 entries report 20.
  const double p = total == 0 ? double(done) * 40 : double(done) * 40 / double(total);
  progressUpdate(static_cast<Tcl_Interp*>(interp), std::uint32_t(truncated(p)), 100, true);
}

void progressBandUpdate(std::uint64_t i, std::uint64_t n) {
  // The flag first: a thread that must not report (the pre-reader) never
  // touches the bar, which belongs to the interpreter thread.
  if (noProgress()) return;
  if (progressBar.bandInterp == nullptr || n == 0) return;
  const std::uint64_t start = progressBar.bandStart;
  const std::uint64_t end = progressBar.bandEnd;
  // The values are unsigned, so a falling band is subtracted the other way round: 40 to 100 at 1
  // of 4 gives 55, 80 to 20 gives 65.
  const std::uint64_t value =
      end >= start ? start + (end - start) * i / n : start - (start - end) * i / n;
  progressUpdate(progressBar.bandInterp, std::uint32_t(value), 100, true);
}

bool progressTakeArmed() {
  markRunningCommandProgressPoints();
  const bool armed = progressBar.armed != 0;
  // Cleared even when no bar is armed, so a request left from an earlier command cannot stop this
  // one.
  progressBar.cancel = 0;
  if (armed) {
    progressBar.armed = 0;
    progressBar.operationStart = progressClockNow();
  }
  return armed;
}

bool progressStopRequested() {
  // The stop is copied into cancel, so later checks in the same command still see it after it has
  // been taken.
  if (watchdogTakeStop()) progressBar.cancel = 1;
  return progressBar.cancel != 0;
}

// Not being light, this is drawn at once at full width, and the estimate equals the elapsed time.
void progressFinish(Tcl_Interp* interp) { progressUpdate(interp, 1, 1, false); }
