// The games selected by a slot's current filter, for the scripts' display of
// search results: a page of them with the moves after the matching position,
// and the result statistics of all of them.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "slots/base_slot.h"

// A list of one 11-item list per selected game, `count` at most, from the
// `from`-th selected game on (1-based; 0 counts as 1), with up to `plies`
// moves from the move that led to the matching position (0 counts as 1).
Tcl_Obj* filterGameList(BaseSlot* slot, std::uint32_t from, std::uint32_t count,
                        std::uint32_t plies);

struct ResultStats {
  std::uint32_t games = 0;
  std::uint32_t whiteWins = 0;
  std::uint32_t draws = 0;
  std::uint32_t blackWins = 0;
  std::uint32_t averageRating = 0;  // nearest integer, halves up; 0 without ratings
};
ResultStats filterResultStats(const BaseSlot* slot);

// "*", "1-0", "0-1", "=-=" for result codes 0 to 3.
const char* resultText(unsigned code);
