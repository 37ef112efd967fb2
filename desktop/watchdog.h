// The watchdog: a thread that notices when the interpreter thread has shown
// no sign of life (the heartbeat of slots/watchdog_state.h) for a set
// number of seconds, journals the freeze, lets the scripts know through an
// asynchronous handler, and asks the user (a dialog in a child process, or
// the answer given in advance by VORQ_VEILLE_AUTO) whether to stop the
// calculation, quit or wait. Started and configured by ko_veille.
#pragma once

#include <tcl.h>

#include <atomic>
#include <cstdint>
#include <string>

// The dialog's texts: the message and the labels of the stop, quit and wait
// buttons.
struct WatchdogDialogTexts {
  std::string message;
  std::string stop;
  std::string quit;
  std::string wait;
};

// The answers of the dialog, which are also the exit codes of its process.
enum WatchdogAnswer : int { WATCHDOG_Stop = 0, WATCHDOG_Quit = 1, WATCHDOG_Wait = 2 };

// ko_veille demarrer: threshold (at least 3 s), texts, the interpreter;
// the first call makes the asynchronous handler, the heartbeat timer and the
// thread. Interpreter thread only.
void watchdogStart(Tcl_Interp* interp, int thresholdSeconds, const WatchdogDialogTexts& texts);
void watchdogSetJournal(const std::string& path);
// Sets the marker directory; the index write hook is set while it is not
// empty.
void watchdogSetBasesDirectory(const std::string& directory);
void watchdogPause();
void watchdogResume();
int watchdogThreshold();

// The index write hook: the marker file of the database (once), when a
// marker directory is set.
void recordModifiedBase(const char* baseFileName);
// A database closed cleanly: its marker file goes.
void forgetModifiedBase(const char* baseFileName);
// The marker's path: directory + "/%016llx.txt" with the FNV-1a hash of the
// name's bytes from 0x14650fb0739d0383.
std::string modifiedBaseMarkerPath(const std::string& directory, const char* baseFileName);
std::uint64_t modifiedBaseHash(const char* baseFileName);

// One journal line, "%Y-%m-%d %H:%M:%S <text>\n" in local time, appended to
// the journal file when one is set.
void journalAppend(const std::string& text);

// The freeze text: "Vorq froze: no answer for N s, in [text] [text]...", at
// most eight running-command texts, or ", in Vorq's scripts" at depth 0.
std::string freezeText(std::int64_t silentMilliseconds);
