// vqbiblio's main mode: decides whether the books of a database are up to
// date, can be extended by an addition book or must be rebuilt, builds them
// and then the positions file.
#pragma once

#include <cstdio>
#include <string>

#include "tools/bookbuilder/book_fatal.h"

struct BookOptions {
  long depth = 40;
  long threshold = 0;
  long bestGames = 10;
  bool ifStale = false;
  bool noPositions = false;
  bool positionsOnly = false;
  long cadence = 0;
  std::string base;  // the database path without ".ki4"
};

// Depth 2-200 (a negative value read as unsigned gives 200), best games
// 0-200.
unsigned clampBookDepth(long depth);
unsigned clampBestGames(long bestGames);

// Runs the main mode with checked options; prints its lines on `out`.
// False with the fatal line to print.
bool runBookMain(const BookOptions& options, std::FILE* out, BookFatal* fatal);
