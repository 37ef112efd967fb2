// The last steps of a tree search: finishing the tree (each move's score and
// ECO code, the order of the moves) and writing the answer, as one text for
// the tree window or as a list with one element per move and one for the
// totals.
#pragma once

#include <tcl.h>

#include "core/position.h"
#include "slots/tree_result.h"
#include "trees/tree_search.h"

// Fills each node's score (White's, in tenths of a percent; a game without
// result counts half a point, like a draw) and ECO code (of the position
// after the move, from the classification book), then orders the nodes.
void finishTree(TreeResult& tree, const Position& position, TreeSort sort);

// Sets the command's answer from the tree of the position (Tcl_SetObjResult).
// Move texts longer than 6 characters are cut in the tree as well.
void writeTreeAnswer(Tcl_Interp* interp, TreeResult& tree, const Position& position,
                     const TreeSearchOptions& options);
