// The tablebase report of a position for the scripts: ko_game info shows it
// in mode 1 or 2, ko_pos probe report asks for mode 3 and ko_pos probe
// optimal for mode 4.
//
// | mode | verdict in brackets | moves keeping the result | full report | optimal moves |
// |------|---------------------|--------------------------|-------------|---------------|
// | 1    | yes                 | no                       | no          | no            |
// | 2    | yes                 | yes                      | no          | no            |
// | 3    | no                  | no                       | yes         | no            |
// | 4    | no                  | no                       | no          | yes           |
//
// The probes go through the tablebase interface (engine/tablebase.h), which
// in this build finds nothing: modes 1, 2 and 4 never answer, and the full
// report lists every legal move as of unknown result.
#pragma once

#include <tcl.h>

struct DynamicString;
class Position;

// The report of the position: appends to text and answers whether the
// caller should show it. unknownMovesText heads the list of moves whose
// result is not known. The position is left as it was.
bool tablebaseReportOf(const Position& pos, unsigned mode, const char* unknownMovesText,
                       DynamicString& text);

// The same for the current position of the current game of the current
// slot, with the heading from the script's translations (key "UnknownMoves").
bool tablebaseReport(Tcl_Interp* interp, unsigned mode, DynamicString& text);
