// Encoding a game's record while filling its index entry: dates, result,
// ECO, ratings, flags, the count codes of NAGs, comments and variations,
// final material with the stored opening line, the ply count and the
// pawn-home list. The encoding itself is Game::EncodeRecord and
// Game::EncodeMoves (core/game.h); these add the entry, a storage type.
#pragma once

#include "core/error_codes.h"

struct Game;
struct IndexEntry;
class RecordBuffer;

// Game::EncodeRecord, then the entry filled as encodeMovesWithEntry does.
ErrorCode encodeRecordWithEntry(Game& game, RecordBuffer& buffer, IndexEntry* entry);
// Game::EncodeMoves with a summary, turned into the entry's fields unless the
// first three sections overflowed (the entry is then left as it was). A null
// entry encodes as Game::EncodeMoves(buffer) does.
ErrorCode encodeMovesWithEntry(Game& game, RecordBuffer& buffer, IndexEntry* entry);
