// PolyGlot opening books (the published .bin format): the position key and
// the move encoding over our own Position, and the entries of a book file.
//
// A book is a sequence of 16-byte entries sorted by key (unsigned,
// ascending), the entries of one position consecutive; all numbers
// big-endian:
//
//   offset  size  field
//   0       8     key    PolyGlot Zobrist key of the position
//   8       2     move   bits 0-2 target file, 3-5 target rank, 6-8 origin file,
//                        9-11 origin rank, 12-14 promotion (0 none, 1 N, 2 B,
//                        3 R, 4 Q); castling as the king taking its own rook
//   10      2     weight
//   12      2     learn count
//   14      2     learn sum
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/chess_move.h"
#include "core/error_codes.h"

class Position;

constexpr std::uint32_t kPolyglotEntrySize = 16;

struct PolyglotEntry {
  std::uint64_t key = 0;
  std::uint16_t move = 0;
  std::uint16_t weight = 0;
  std::uint16_t learnCount = 0;
  std::uint16_t learnSum = 0;
};

// The PolyGlot key of the position (pieces, castling rights, an en-passant
// file when a pawn of the side to move can take there, White to move).
std::uint64_t polyglotKey(const Position& pos);

// The legal move of the position that a book move stands for; false when
// none is (an illegal or corrupt entry).
bool polyglotLegalMove(Position& pos, std::uint16_t bookMove, ChessMove* out);

// The book encoding of a move of the position (castling as king takes rook).
std::uint16_t polyglotMoveOf(const Position& pos, const ChessMove& move);

// Entries by number: OK, or ERROR_FileRead / ERROR_FileWrite.
ErrorCode readPolyglotEntry(std::FILE* file, std::uint32_t index, PolyglotEntry* entry);
ErrorCode writePolyglotEntry(std::FILE* file, std::uint32_t index, const PolyglotEntry& entry);
void packPolyglotEntry(const PolyglotEntry& entry, std::uint8_t out[kPolyglotEntrySize]);

// The first entry of the key by binary search over `count` entries, or
// `count` when the book has none; ERROR_FileRead on a read failure.
ErrorCode findPolyglotPosition(std::FILE* file, std::uint32_t count, std::uint64_t key,
                               std::uint32_t* index);
