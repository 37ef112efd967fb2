// The GUI program's side of a database's positions file (".vqp", written by
// vqbiblio): whether it still describes the database, and the re-stamp of
// its block hashes after the database's records moved without changing.
#pragma once

#include <string>

#include "slots/base_slot.h"
#include "trees/book_road.h"

// BOOK_Absent (no file, or not a readable positions file; a memory-only
// base), BOOK_Partiel (its blocks do not all fit the base's games) or
// BOOK_Ok. Older ".nvp" files are first moved to the new name.
BookState positionsFileState(BaseSlot* slot);

enum class RestampResult { NotStamped, Stamped, WriteFailed };
// Recomputes every block hash of the positions file over the base's games
// and writes the table back, when the file is a readable positions file of
// the base's game count; *path gets the file's path.
RestampResult restampPositionsFile(BaseSlot* slot, std::string* path);
