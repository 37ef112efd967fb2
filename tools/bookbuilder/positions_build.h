// vqbiblio's build of the positions file (base + ".vqp", format in
// storage/positions_file.h): the bit planes of every block of games whose
// index entries changed since the last run, the other blocks copied from
// the old file, the whole written to a temporary file of this process and
// moved over the old one in one rename.
#pragma once

#include <cstdio>
#include <string>

#include "tools/bookbuilder/book_fatal.h"

class GameFile;
class GameIndex;

// Builds or refreshes the positions file of the base (the path without
// ".ki4") from its open index and game file; prints "PROGRES 3 %u %u" and
// "NVP OK %u %ld" or "NVP A_JOUR %u" on `out`. Answers false with *fatal
// filled on an error that ends the program; the old file then stays as it
// was. With at least three processors (0: the process's own) the games of a
// block are read and played on worker threads, each with its own reader,
// and their bits set in game order: the same bytes.
bool buildPositionsFile(GameIndex& index, GameFile& games, const std::string& base, std::FILE* out,
                        BookFatal* fatal, unsigned processors = 0);
