// The opening tree of one position: for every move that the games of a
// database play from the current position of the current game, how many
// games played it, with which results, ratings, years and last date. The
// tree comes from the database's tree caches when they hold the position,
// else from a scan of its games; it is kept in the slot (treeResult), the
// games that reach the position are marked in the slot's tree filter, and
// complete scans without filters are added to both caches. With -nvq the
// database's book files may answer first (trees/book_road.h).
//
// Searches run on the interpreter's thread. Their progress reports run the
// scripts' events, so a script can start another tree search inside one:
// the inner one runs, and every search under way before it then ends
// "canceled" at its next check, since all of them share the slot's tree
// result and tree filter. `ko_tree search -cancel` ends them the same way.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <set>
#include <vector>

#include "slots/base_slot.h"

// Sort orders of the moves, as -sort lists them.
enum class TreeSort : unsigned { Alpha = 0, Eco = 1, Frequency = 2, Score = 3 };

struct TreeSearchOptions {
  TreeSort sort = TreeSort::Frequency;
  bool hideMoves = false;
  bool shortDisplay = false;
  BaseSlot* base = nullptr;  // null: the current slot
  bool epd = true;
  bool list = false;
  bool adjust = false;
  bool fastMode = false;
  std::uint32_t minElo = 0;  // 0: off
  std::uint32_t since = 0;   // 0: off
  unsigned flag = 0;         // custom flag 1-6 that must be set; 0 off
  unsigned noFlag = 0;       // custom flag 1-6 that must be clear; 0 off
  bool nvq = false;          // the book road may serve
  // Tests switch the stored-line shortcut off to check that it never
  // changes a tree.
  bool storedLines = true;

  bool HasFilters() const { return minElo != 0 || since != 0 || flag != 0 || noFlag != 0; }
};

// Parses the words after "search" (argv[2] onward) into options: TCL_OK,
// or TCL_ERROR with the usage text. *cancel becomes true when -cancel was
// reached (every search under way is then told to stop, and nothing else
// was read).
int parseTreeSearchOptions(Tcl_Interp* interp, int argc, const char* argv[],
                           TreeSearchOptions& options, bool* cancel);

// Runs a search and sets the command's answer (the tree, "interrupted",
// "canceled", the not-open text, or an error text with TCL_ERROR).
int runTreeSearch(Tcl_Interp* interp, const TreeSearchOptions& options);

// The cache file may be read into the slot's main cache: a file database
// whose games stand in memory in the order of its files.
bool treeFileUsable(const BaseSlot* slot);
