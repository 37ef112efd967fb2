#pragma once
// For tests that need something of the machine beyond the build: an oracle
// program (pgn-extract, iconv), a locale, the shared corpus. On a developer's
// machine without it the test is skipped; where the environment variable CI is
// set (CI runs with CI=true) it fails instead, so that a missing install step
// in scripts/setup shows rather than the test silently testing nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

inline bool runningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false" &&
         std::string_view(ci) != "0";
}

// Returns from the test: a skip, or a failure under CI.
#define SKIP_OR_FAIL_IN_CI(message)                                 \
  do {                                                              \
    if (runningInCi()) {                                            \
      FAIL() << message << " (CI must have it: see scripts/setup)"; \
    } else {                                                        \
      GTEST_SKIP() << message;                                      \
    }                                                               \
  } while (0)
