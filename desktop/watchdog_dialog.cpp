/*
 * Runs both halves of the dialog in one program. The parent half copies the environment, adds the
 * marker and the shortened texts, starts the running executable again and polls the child until it
 * exits or the question no longer matters. The child half reads those variables into a new Tcl
 * interpreter, runs the Tk script until an answer is set and exits with it. The halves share
 * nothing but the environment variables and the exit code, so a change of names or codes has to be
 * made on both sides.
 */
#include "desktop/watchdog_dialog.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "slots/watchdog_state.h"

extern char** environ;

namespace {

// The marker of the dialog mode and the texts handed to the child.
constexpr const char* kDialogMarker = "VORQ_INTERNAL_WATCHDOG_DIALOG";
// The parent drops inherited variables by the common 23-byte prefix, so a new variable for the
// child needs this prefix too.
constexpr const char* kMessageVariable = "VORQ_INTERNAL_WATCHDOG_MESSAGE";
constexpr const char* kStopVariable = "VORQ_INTERNAL_WATCHDOG_STOP";
constexpr const char* kQuitVariable = "VORQ_INTERNAL_WATCHDOG_QUIT";
constexpr const char* kWaitVariable = "VORQ_INTERNAL_WATCHDOG_WAIT";
// Exit code of a child that found no display.
constexpr int kNoDisplay = 3;
// Counted in characters, not bytes: 200 UTF-8 characters can take up to 800 bytes.
constexpr std::size_t kMaxCharacters = 200;

// The dialog itself; the texts come in as variables, never as script text.
constexpr const char* kDialogScript = R"tcl(
wm withdraw .
wm title . Vorq
wm resizable . 0 0
label .icon -bitmap warning
label .message -textvariable ::vorqDialog(message) -justify left -wraplength 480
frame .buttons
button .buttons.stop -textvariable ::vorqDialog(stop) -command {set ::vorqDialog(answer) 0}
button .buttons.quit -textvariable ::vorqDialog(quit) -command {set ::vorqDialog(answer) 1}
button .buttons.wait -textvariable ::vorqDialog(wait) -command {set ::vorqDialog(answer) 2}
pack .buttons.stop .buttons.quit .buttons.wait -side left -padx 5
grid .icon .message -padx 10 -pady 10
grid .buttons -columnspan 2 -pady {0 10}
bind . <Return> {catch {[focus] invoke}}
wm protocol . WM_DELETE_WINDOW {set ::vorqDialog(answer) 2}
wm attributes . -topmost 1
wm deiconify .
raise .
focus -force .buttons.stop
set ::vorqDialog(raises) 0
# Brought to the front again while another window has the focus, at most
# 20 times.
proc ::vorqDialogRaise {} {
    if {$::vorqDialog(raises) < 20 && [focus -displayof .] eq ""} {
        incr ::vorqDialog(raises)
        wm attributes . -topmost 1
        raise .
        catch {focus -force .buttons.stop}
    }
    after 250 ::vorqDialogRaise
}
after 250 ::vorqDialogRaise
# The test hook: after VORQ_VEILLE_CLIC milliseconds, the button texts into
# the file VORQ_VEILLE_TRACE names, then a press of the stop button.
proc ::vorqDialogClick {} {
    if {$::vorqDialog(trace) ne ""} {
        set f [open $::vorqDialog(trace) w]
        fconfigure $f -encoding utf-8 -translation lf
        foreach b {stop quit wait} { puts $f [.buttons.$b cget -text] }
        close $f
    }
    .buttons.stop invoke
}
if {$::vorqDialog(click) ne ""} {
    after [expr {max(0, $::vorqDialog(click))}] ::vorqDialogClick
}
vwait ::vorqDialog(answer)
)tcl";

// An unset variable and an empty one look the same to the callers. The result points into the
// environment and is not a copy.
const char* environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void noDisplayLine() {
  std::fputs("VEILLE: no display for the dialog; waiting\n", stderr);
  std::fflush(stderr);
}

}  // namespace

// Bytes of the form 10xxxxxx continue a character, so just first bytes are counted. With "aéb" and
// a limit of 2, the count is 2 when b is reached and the text is cut before it, after 3 bytes.
std::string cutToCharacters(const std::string& text, std::size_t characters) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && count++ == characters)
      return text.substr(0, i);
  }
  return text;
}

WatchdogAnswer askWatchdogDialog(const WatchdogDialogTexts& texts, std::stop_token& stop) {
  if (*environmentText("DISPLAY") == '\0') {
    noDisplayLine();
    return WATCHDOG_Wait;
  }
  // These strings own the bytes that the environment array points to, so they must stay unchanged
  // until the spawn is done.
  std::vector<std::string> added = {
      std::string(kDialogMarker) + "=1",
      std::string(kMessageVariable) + "=" + cutToCharacters(texts.message, kMaxCharacters),
      std::string(kStopVariable) + "=" + cutToCharacters(texts.stop, kMaxCharacters),
      std::string(kQuitVariable) + "=" + cutToCharacters(texts.quit, kMaxCharacters),
      std::string(kWaitVariable) + "=" + cutToCharacters(texts.wait, kMaxCharacters)};
  // Inherited entries with the prefix are left out, or the child could find two values under one
  // name. The null pointer ends the array.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "VORQ_INTERNAL_WATCHDOG_", 23) != 0) environment.push_back(*entry);
  for (std::string& entry : added) environment.push_back(entry.data());
  environment.push_back(nullptr);
  char program[] = "vorq";
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  // A failure comes back as a non-zero result. Through /proc/self/exe the same binary starts
  // whatever path it was called by.
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()) != 0) {
    noDisplayLine();
    return WATCHDOG_Wait;
  }
  // Nothing notifies this condition variable. It is there because its wait takes the stop token,
  // so a stop request cuts the pause short.
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs. A negative result means there is no child to
    // wait for and ends the loop as a wait.
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || done < 0) {
      // A child killed by a signal counts as wait, and so does an exit code other than 0 or 1.
      const int code = done == child && WIFEXITED(status) ? WEXITSTATUS(status) : WATCHDOG_Wait;
      if (code == kNoDisplay) noDisplayLine();
      return code == WATCHDOG_Stop || code == WATCHDOG_Quit ? WatchdogAnswer(code) : WATCHDOG_Wait;
    }
    // Tested after the child's exit, so a button already pressed wins over a heartbeat that has
    // just come back.
    if (watchdogNowMs() - watchdogHeartbeat.load() < 1500 || stop.stop_requested()) {
      kill(child, SIGTERM);
      // The blocking call collects the ended child, which would otherwise stay behind as a zombie.
      waitpid(child, &status, 0);
      return WATCHDOG_Wait;
    }
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
  }
}

void runWatchdogDialogIfAsked(const char* argv0) {
  if (*environmentText(kDialogMarker) == '\0') return;
  Tcl_FindExecutable(argv0);
  Tcl_Interp* interp = Tcl_CreateInterp();
  // A failure of either library gives the same exit code, which makes the parent print its line
  // and wait.
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) std::_Exit(kNoDisplay);
  const struct {
    const char* element;
    const char* value;
  } values[] = {{"message", environmentText(kMessageVariable)},
                {"stop", environmentText(kStopVariable)},
                {"quit", environmentText(kQuitVariable)},
                {"wait", environmentText(kWaitVariable)},
                {"trace", environmentText("VORQ_VEILLE_TRACE")},
                {"click", environmentText("VORQ_VEILLE_CLIC")}};
  // Set before the script runs, since it reads the trace and click elements directly and would
  // fail if they were missing.
  for (const auto& value : values)
    Tcl_SetVar2(interp, "vorqDialog", value.element, value.value, TCL_GLOBAL_ONLY);
  // A click delay that is not a number counts as 0.
  const char* click = environmentText("VORQ_VEILLE_CLIC");
  // An unset variable leaves the element empty, which the script takes as no click at all.
  // Otherwise the script gets a plain number: "12ab" becomes 12.
  if (*click != '\0') {
    const std::string number = std::to_string(std::atol(click));
    Tcl_SetVar2(interp, "vorqDialog", "click", number.c_str(), TCL_GLOBAL_ONLY);
  }
  // Stays at wait when the script fails or leaves no answer.
  int answer = WATCHDOG_Wait;
  if (Tcl_EvalEx(interp, kDialogScript, -1, TCL_EVAL_GLOBAL) == TCL_OK) {
    const char* chosen = Tcl_GetVar2(interp, "vorqDialog", "answer", TCL_GLOBAL_ONLY);
    if (chosen != nullptr) answer = std::atoi(chosen);
  }
  // At once: the answer is the exit code, which nothing at exit may change.
  std::_Exit(answer);
}
