// Material and pattern search: games whose main line passes through
// positions with given material (per piece, minor pieces, difference),
// bishop colours and piece patterns (a piece that must or must not stand on
// a square, file or rank), for some consecutive plies within a range of
// moves or at the end of the game, optionally with colours reversed. A walk
// over the index drops the games that cannot match; the candidates left are
// tested in the worker pool when they are many.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <vector>

#include "core/game_search.h"
#include "search/scan_pool.h"
#include "search/search_frame.h"
#include "slots/base_slot.h"

// Count tables of Game::MatchMaterial: piece codes 2-6 and 10-14, 16 White's
// and 17 Black's minor pieces.
constexpr unsigned kMaterialTableSize = 18;

// One set of conditions (the normal set, or the colour-reversed one).
struct MaterialSet {
  std::uint8_t minCounts[kMaterialTableSize] = {};
  std::uint8_t maxCounts[kMaterialTableSize] = {};
  std::vector<PiecePattern> patterns;  // linked by Link()
  // Home squares (8-15, 48-55) whose pawn must have left at some point.
  std::vector<int> pawnHomes;
  const PiecePattern* Link();
};

struct MaterialSearchRequest {
  MaterialSet normal;
  MaterialSet reversed;
  bool flip = false;
  int firstPly = -1;
  int lastPly = 1998;
  int length = 1;
  unsigned firstMove = 0;  // games of fewer plies from the standard start are dropped
  bool excludeSameBishops = false;
  bool excludeOppositeBishops = false;
  int diffMin = -40;
  int diffMax = 40;
  bool matchEndOnly = false;
  FilterOp op = FilterOp::Reset;
  bool indexTests = true;  // switched off only to check they never change an answer
};

// Reads the option pairs argv[first ...] into a completed request; TCL_ERROR
// with the error text.
int parseMaterialOptions(Tcl_Interp* interp, int argc, const char* argv[], int first,
                         MaterialSearchRequest* request);

struct MaterialSearchOutcome {
  bool stopped = false;
  std::uint32_t tested = 0;
  std::uint32_t candidates = 0;
  ScanOutcome scan;
};

constexpr std::uint32_t kMaterialWalkInterval = 1000;
constexpr std::uint32_t kMaterialPoolMinimum = 3000;
constexpr std::uint32_t kMaterialProgressInterval = 2000;

MaterialSearchOutcome runMaterialSearch(SearchFrame& frame, BaseSlot* slot,
                                        MaterialSearchRequest& request, const ScanHost& host);

// ko_search material -option value ...
int searchMaterial(Tcl_Interp* interp, int argc, const char* argv[]);
