// Partial-position search: games whose main line reaches, for some
// consecutive plies, a position holding given pieces on given squares, given
// empty squares and one piece of each of up to six groups of squares, within
// ranges of material, optionally mirrored and with colours reversed. The
// positions file (storage/positions_file.h) rules out whole blocks of games
// from its bit planes, the pawn counts of the index entries many more; the
// candidates left go to the worker pool when they are very many.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <vector>

#include "core/game_search.h"
#include "search/scan_pool.h"
#include "search/search_frame.h"
#include "slots/base_slot.h"

// A pattern with nothing asked: every count 0 to 16, units and minor pieces
// 0 to 1000, difference -1000 to 1000.
PositionPattern openPositionPattern();
// The pattern mirrored left-right (file f becomes 7 - f) and/or with colours
// reversed (ranks mirrored, piece colours and every per-colour range
// exchanged, the difference range negated).
PositionPattern transformPositionPattern(const PositionPattern& pattern, bool mirror, bool reverse);

struct PartialSearchRequest {
  PositionPattern pattern = openPositionPattern();
  bool mirror = false;
  bool flip = false;
  int length = 1;
  FilterOp op = FilterOp::Reset;
  bool usePositionsFile = true;
};

// Reads the option pairs of argv[2 ...]; TCL_ERROR with the error text.
int parsePartialOptions(Tcl_Interp* interp, int argc, const char* argv[],
                        PartialSearchRequest* request);

struct PartialSearchOutcome {
  bool stopped = false;
  std::uint32_t tested = 0;
  std::uint32_t read = 0;  // candidates whose records were read
  bool positionsFileServed = false;
  ScanOutcome scan;
};

constexpr std::uint32_t kPartialPoolMinimum = 20000;
constexpr std::uint32_t kPartialProgressInterval = 1000;

PartialSearchOutcome runPartialSearch(SearchFrame& frame, BaseSlot* slot,
                                      const PartialSearchRequest& request, const ScanHost& host);

// ko_search partial -option value ...
int searchPartial(Tcl_Interp* interp, int argc, const char* argv[]);
