// The watchdog's dialog on Linux. Tk may be used only from the interpreter's
// thread, which is the one that is stuck, so the watchdog thread starts this
// program once more in a dialog mode (an environment marker that main checks
// before anything else; never a command-line argument): the child shows a
// topmost Tk window titled "Vorq" with the message and the three buttons
// and ends with the button as its exit code.
#pragma once

#include <stop_token>

#include "desktop/watchdog.h"

// Watchdog thread: shows the dialog and answers the button. The child is
// polled every 250 ms and ended, as a wait, when the interpreter revives
// (heartbeat younger than 1.5 s) or the program ends. Without a display, or
// when the child cannot be started, answers wait after one line on standard
// error.
WatchdogAnswer askWatchdogDialog(const WatchdogDialogTexts& texts, std::stop_token& stop);

// Called first thing by main: in the dialog mode, runs the dialog and ends
// the process with the answer (never returns); otherwise does nothing.
void runWatchdogDialogIfAsked(const char* argv0);

// The text cut to at most `characters` UTF-8 characters, at a whole one.
std::string cutToCharacters(const std::string& text, std::size_t characters);
