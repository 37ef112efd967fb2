// The part of the watchdog's state that the rest of the program touches: the
// heartbeat that progress reports refresh and the stop flags that long
// commands poll at their progress points. The watchdog thread reads and
// writes them too, so all are atomic.
#pragma once

#include <atomic>
#include <cstdint>

// Wall-clock time in milliseconds of the last sign of life of the
// interpreter thread.
extern std::atomic<std::int64_t> watchdogHeartbeat;
// Set together by a stop decision of the watchdog; stopPolled is the one long
// commands look at, stopRequest the one the asynchronous handler consumes.
extern std::atomic<std::uint8_t> watchdogStopRequest;
extern std::atomic<std::uint8_t> watchdogStopPolled;

// The interpreter's clock in milliseconds (seconds × 1000 + microseconds / 1000).
std::int64_t watchdogNowMs();

// heartbeat = now.
void watchdogRefreshHeartbeat();

// A stop is meant for every command running when it comes: the innermost
// one and, when that one runs from a long command's progress events, the
// long commands beneath it. stopRequest is the failure still owed to the
// running script; stopPolled the stop still owed to the running commands'
// progress points, kept until the interpreter is back at the outermost level.

// A stop point of a running command (interpreter thread): answers whether
// the watchdog asked for a stop. The command now answers for the stop
// itself, so the failure is no longer owed; the polled flag stays while
// commands run beneath this one, so each stops at its next progress point.
bool watchdogTakeStop();

// A command returned (interpreter thread). One that took the progress bar
// answered for a stop that came after its last progress point, by its
// completion or its interruption, so no failure is owed for it. Back at the
// outermost level, a stop no command is left to see is dropped.
void watchdogCommandReturned(bool outermost, bool tookProgressPoints);
