// Board search: the games of a database that reach a position exactly, with
// the same pawns, the same pawns per file or the same material, optionally
// colour-reversed and inside variations. Cheap tests on the index entry
// (can the final material come from the target's, do the pawn departures
// pass through the target's pawns at home) decide most games before any
// record is read.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "core/error_codes.h"
#include "core/position.h"
#include "search/search_frame.h"
#include "slots/base_slot.h"

struct BoardSearchRequest {
  const Position* target = nullptr;
  unsigned mode = 0;  // FINDPOS_Exact ... FINDPOS_Material
  bool searchInVars = false;
  bool flip = false;
  FilterOp op = FilterOp::Reset;
  // The index-entry tests; switched off only to check that they never
  // exclude a game that matches.
  bool indexTests = true;
};

struct BoardSearchOutcome {
  ErrorCode error = OK;  // ERROR_* of a record that could not be read
  bool stopped = false;
  std::uint32_t tested = 0;       // the answer line's count of games tested
  std::uint32_t recordsRead = 0;  // records read from the game file
};

// Progress and stop checks every this many games walked.
constexpr std::uint32_t kBoardSearchProgressInterval = 5000;

// Runs the search over the slot's games, writing its database filter.
BoardSearchOutcome runBoardSearch(SearchFrame& frame, BaseSlot* slot,
                                  const BoardSearchRequest& request);
