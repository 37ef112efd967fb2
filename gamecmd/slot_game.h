// What the game commands do to a slot's current game and its stored games,
// apart from the script interface: reading a stored game, the ply a loaded
// game opens at, the undo history, and moving a game to another place of
// the index.
#pragma once

#include <cstdint>

#include "core/error_codes.h"

struct BaseSlot;
struct Game;

// Why a stored game could not be read into memory.
enum class StoredGameRead { Ok, ReadFailed, DecodeFailed };

// Reads stored game n (0-based, below the slot's game count) into the game:
// its record into the slot's record buffer, decoded with the DECODE_* flags,
// and its standard tags from the index entry and the name base. The index
// entries are loaded first when they are not.
StoredGameRead readStoredGame(BaseSlot& slot, std::uint32_t n, Game& game, unsigned decodeFlags);

// The ply at which stored game n (0-based) opens when loaded: the current
// filter's value less one, or, when that value is 1 or below, the tree
// filter's value less one (a position search or a tree marks the matching
// ply that way); 0 when neither says more.
std::uint16_t openingPly(const BaseSlot& slot, std::uint32_t n);

// The undo history of the slot's game. A snapshot is a copy of the game
// decoded from its record, standing at the same location.
void makeUndoPoint(BaseSlot& slot);
// Exchanges the current game with the snapshot that an undo (a redo)
// reaches and recomputes the altered flag; false when there is none. The
// push stack below the current game moves with it to the new current game.
bool undoGame(BaseSlot& slot);
bool redoGame(BaseSlot& slot);

// Moves game `source` to place `destination` (both 1-based, different, within
// the games), shifting the games between them by one place; the current
// filter's values move with the games. The index is rewritten whole through
// a ".tmp" file, so a failed write leaves the old order on disk and in
// memory. Answers 0 or the index's error; the tree caches and the ".ktc"
// file, which describe the old numbering, are dropped whenever the games
// moved: on success, and when the new file is in place but reopening it
// (ERROR_FileOpen, the index then without a stream) or closing the
// replaced file (ERROR_FileWrite) failed.
ErrorCode reorderGame(BaseSlot& slot, std::uint32_t source, std::uint32_t destination);
