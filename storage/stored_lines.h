// The stored opening lines: a fixed, numbered table of 254 common opening
// move texts. Every index entry records the number of the longest line its
// game begins with (IndexEntry::GetStoredLine), so the table, its order and
// its numbering belong to the index file format: a line's number never
// changes and the table is never reordered or extended.
//
// Two forms of the lines exist. The move squares (origin and destination of
// every move) are worked out once before main and are constant afterwards;
// the record encoder reads them on any thread (storedLineOfGame). The parsed
// games, which the opening tree and the game list use, are built on first use
// and kept until freeStoredLines; the functions that touch them take a lock,
// and the games they hand out belong to the interpreter's thread.
#pragma once

#include <cstdint>

class Position;
struct ChessMove;
struct Game;

constexpr unsigned storedLineCount = 254;
// The most plies of any stored line.
constexpr unsigned kStoredLineMaxPlies = 21;

// The move text of line 1-254 ("1.e4 e5 2.Nf3"); "" for 0 and above 254.
const char* storedLineText(unsigned number);

// Parses every line once with the PGN parser. A line that does not parse
// ends the program ("Fatal error reading stored line %u: %s\n" on the
// standard error stream, status 1): the table is part of the program.
void loadStoredLines();

// The parsed game of line 1-254, loading the lines when needed; null for
// other numbers. Valid until freeStoredLines.
Game* storedLineGame(unsigned number);

// For each line n from 254 down to 1, where the position occurs along it
// (exact match, Game::FindPosition): results[n] = its ply + 1 and moves[n]
// the line's move from there; 0 when it is the line's last position or does
// not occur; -1 when the line passes the point after which it can no longer
// occur (material or a home pawn lost). results needs 256 entries (0 and 255
// are set to 0), moves 255 (moves[n] gets from and to 65 where no move is
// given).
void matchStoredLines(int* results, ChessMove* moves, const Position& pos);

// Frees the parsed games; the next use parses them again.
void freeStoredLines();

// The number (1-254) of the longest stored line whose every move the game's
// main line begins with, moves compared by origin and destination squares;
// of equally long lines the lower number; 0 for none or a game that does not
// start from the standard position. Reads only constant data.
unsigned storedLineOfGame(const Game& game);

// The move squares of line 1-254 as worked out before main: the number of
// plies, and from[i] / to[i] for each; 0 plies for other numbers.
unsigned storedLineSquares(unsigned number, const std::uint8_t** from, const std::uint8_t** to);
