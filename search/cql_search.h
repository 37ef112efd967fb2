// Query-language search: one query of the query engine (cql/) matched against
// the games that the filter operation selects. A game's filter byte becomes
// its first matching ply plus one (255 at most), or 0. Unless the search is
// silent, the "MATCH" comments that the engine writes are kept by saving the
// changed games back into the database, after old ones were removed when
// asked.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "search/scan_pool.h"
#include "search/search_frame.h"
#include "slots/base_slot.h"

struct CqlSearchRequest {
  FilterOp op = FilterOp::Reset;
  bool strip = false;  // remove earlier "MATCH" comments first (only when not silent)
  bool silent = true;  // no comment is written, no game saved
  const char* query = "";
};

// Progress and stop checks every this many games walked.
constexpr std::uint32_t kCqlSearchProgressInterval = 1000;

// Runs the search over the slot's games and sets the interpreter's result:
// the answer line, or the engine's error text (status 0 both); a read,
// save or file-write failure answers its message with status 1.
// On a base on disk of at least 3000 games and a machine of at least three
// processors, the games are matched ahead on the worker pool's threads, each
// with a run of its own; the walk applies their answers in game order on the
// interpreter's thread, so that the answer, the filter, the saved games and
// the engine's lines are the serial walk's.
int runCqlSearch(Tcl_Interp* interp, SearchFrame& frame, BaseSlot* slot,
                 const CqlSearchRequest& request);
// The same with an injected host (its processor count; tests).
int runCqlSearch(Tcl_Interp* interp, SearchFrame& frame, BaseSlot* slot,
                 const CqlSearchRequest& request, const ScanHost& host);
