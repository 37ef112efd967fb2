// Move search: the games whose main line holds a sequence of moves given as
// SAN-like motifs with wildcards, optionally after the position where the
// previous search matched and with a material condition after the sequence.
// The search accelerator file drops, before any record is read, the games
// whose move signature lacks a move or a move pair of the sequence; the rest
// go to the worker pool (or run serially).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/game_search.h"
#include "search/scan_pool.h"
#include "search/search_frame.h"
#include "slots/base_slot.h"

// Reads one move text into a motif; false when it cannot be read.
bool parseMoveText(const char* text, vorqMotifT* motif);

struct MoveSearchRequest {
  std::vector<vorqMotifT> motifs;
  int mode = MOTIF_Consecutive;
  int plyLimit = 0;  // 0: none
  bool white = true;
  bool black = true;
  bool afterPosition = false;
  std::optional<PositionPattern> material;
  FilterOp op = FilterOp::Reset;
  bool useAccelerator = true;
};

struct MoveSearchOutcome {
  bool stopped = false;
  std::uint32_t tested = 0;
  // Candidates left after the accelerator's prefilter; -1 when it did not run.
  std::int64_t accelLeft = -1;
  ScanOutcome scan;
};

constexpr std::uint32_t kMoveSearchPoolMinimum = 3000;
constexpr std::uint32_t kMoveSearchProgressInterval = 2000;

MoveSearchOutcome runMoveSearch(SearchFrame& frame, BaseSlot* slot,
                                const MoveSearchRequest& request, const ScanHost& host);

// ko_search moves <filterOp> <moves> <checkTest> <sideToMove> ?mode?
//     ?maxMoves? ?afterPosition? ?material?
int searchMoves(Tcl_Interp* interp, int argc, const char* argv[]);
