// ko_tree best: the best games of a base's tree, one game-list line each.
// Without a sort word beginning with 'B' these are the latest games of the
// tree; with it, the games ranked by their players' ratings (estimated from
// the ratings file where the index has none), by how recent they are and,
// for a database of online games, by their time control.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "core/packed_date.h"
#include "storage/index_entry.h"

// The local clock's year and month (2026 and 1 when it cannot be read).
struct YearMonth {
  int year;
  int month;
};
YearMonth currentYearMonth();

// The bonus of a recent game: 0 for no year or a year after now; 200 for a
// date later this year than now; else (120 - months ago, at least 0)² / 72,
// an unknown month counting as June.
std::int32_t gameRecency(PackedDate date, YearMonth now);

// The penalty of a game of an online base by its custom flags 2-5.
std::int32_t onlinePenalty(const IndexEntry& entry);

int treeBest(Tcl_Interp* interp, int argc, const char* argv[]);
