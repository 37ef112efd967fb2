// How the scripts last asked for a game to be written. `ko_game pgn` sets
// the settings of the game it writes and `ko_move pgn` writes the current
// game again with the same settings, so that the item numbers it walks to
// are those of the text the scripts show. Each slot's current game has its
// settings, the scratch game (a stored game written by number) its own.
#pragma once

#include "core/game_writer.h"

struct BaseSlot;

// The settings of the slot's current game (7, PGN until `ko_game pgn`
// changes them); they stay with the slot when its game is replaced.
WriterSettings& slotWriterSettings(const BaseSlot* slot);
// The settings of the scratch game.
WriterSettings& scratchWriterSettings();
