#include "slots/watchdog_state.h"

#include <tcl.h>

std::atomic<std::int64_t> watchdogHeartbeat{0};
std::atomic<std::uint8_t> watchdogStopRequest{0};
std::atomic<std::uint8_t> watchdogStopPolled{0};

std::int64_t watchdogNowMs() {
  Tcl_Time now;
  Tcl_GetTime(&now);
  return std::int64_t(now.sec) * 1000 + now.usec / 1000;
}

void watchdogRefreshHeartbeat() { watchdogHeartbeat.store(watchdogNowMs()); }
