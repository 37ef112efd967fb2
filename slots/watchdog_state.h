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
