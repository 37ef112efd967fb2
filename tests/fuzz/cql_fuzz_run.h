// One fuzzed query against one game, as both query fuzzers run it: parsed,
// matched twice (the second match must start from a clean state), cleaned
// up; a failed parse must say why and nothing may outlive the run.
#pragma once

#include <cstdint>

#include "core/game.h"
#include "cql/cql_run.h"
#include "fuzz_support.h"

inline void fuzzQueryOnGame(const char* query, Game& game, std::uint32_t stepLimit) {
  CqlRun run;
  run.SetStepLimit(stepLimit);
  if (cqlParseBuffer(run, query)) {
    cqlMatchGame(run, game);
    cqlMatchGame(run, game);
  } else if (run.ErrorMessage().empty()) {
    fuzz::fail("a failed parse without a message");
  }
  cqlCleanup(run);
  if (run.LiveObjects() != 0 || run.BoundVariables() != 0 || run.IndentLevel() != 0)
    fuzz::fail("a run left state behind");
}
