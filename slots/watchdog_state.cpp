/*
 * Holds the heartbeat and two stop flags as atomics: a successful poll clears the request, and a
 * command's return may clear what is left.
 */
#include "slots/watchdog_state.h"

#include <tcl.h>

#include "slots/command_layer.h"

std::atomic<std::int64_t> watchdogHeartbeat{0};
std::atomic<std::uint8_t> watchdogStopRequest{0};
std::atomic<std::uint8_t> watchdogStopPolled{0};

std::int64_t watchdogNowMs() {
  Tcl_Time now;
  Tcl_GetTime(&now);
  // Widening before the multiplication keeps a 32-bit sec from overflowing; 5 s and 250000 µs give
  // 5250.
  return std::int64_t(now.sec) * 1000 + now.usec / 1000;
}

void watchdogRefreshHeartbeat() { watchdogHeartbeat.store(watchdogNowMs()); }

bool watchdogTakeStop() {
  if (watchdogStopPolled.load() == 0) return false;
  watchdogStopRequest.store(0);
  // Depth 1 is the command that polls; deeper, long commands lie beneath it.
  if (runningCommandDepth.load() <= 1) watchdogStopPolled.store(0);
  return true;
}

void watchdogCommandReturned(bool outermost, bool tookProgressPoints) {
  if (tookProgressPoints) watchdogStopRequest.store(0);
  // A request not yet consumed keeps the polled flag as it is, even at the outermost level.
  if (outermost && watchdogStopRequest.load() == 0) watchdogStopPolled.store(0);
}
