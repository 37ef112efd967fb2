// One chess move with its undo information, and the fixed-size lists that
// move generation and move text fill. Everything here is plain data: lists
// live in caller-owned storage and nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/error_codes.h"
#include "core/piece_codes.h"

// A move as the generator produces it and as every game-tree node stores it.
//
// | byte  | field              | meaning                                            |
// |-------|--------------------|----------------------------------------------------|
// | 0     | pieceIndex         | list index of the moving piece                     |
// | 1     | piece              | piece code of the moving piece                     |
// | 2     | from               | from square                                        |
// | 3     | to                 | to square                                          |
// | 4     | capturedIndex      | list index of the captured piece                   |
// | 5     | captured           | piece code taken (7 when none)                     |
// | 6     | promotion          | type promoted to (2-5), EMPTY (7) none             |
// | 7     | captureSquare      | square of the taken piece (differs for en passant) |
// | 8     | savedCastling      | castling flags before the move                     |
// | 9     | savedEpSquare      | en-passant square before the move                  |
// | 10-11 | savedHalfMoveClock | half-move clock before the move                    |
// | 12-15 | score              | ordering score (engine, list sorting)              |
//
// The null move has the side's king as piece and from == to == its square.
struct ChessMove {
  std::uint8_t pieceIndex;
  std::uint8_t piece;
  std::uint8_t from;
  std::uint8_t to;
  std::uint8_t capturedIndex;
  std::uint8_t captured;
  std::uint8_t promotion;
  std::uint8_t captureSquare;
  std::uint8_t savedCastling;
  std::uint8_t savedEpSquare;
  std::uint16_t savedHalfMoveClock;
  std::int32_t score;

  bool IsNullMove() const { return from == to && from < 64; }
  // The move promotes a pawn, to a queen, rook, bishop or knight. A move that
  // does not promote holds EMPTY; the board plays no other value as a
  // promotion either.
  constexpr bool IsPromotion() const { return promotion >= QUEEN && promotion <= KNIGHT; }
};
static_assert(sizeof(ChessMove) == 16, "ChessMove is stored as 16 bytes");
static_assert(offsetof(ChessMove, savedHalfMoveClock) == 10);
static_assert(offsetof(ChessMove, score) == 12);

// Up to 256 moves. Legal chess positions have at most 218 moves; set-up
// positions with many promoted pieces could have more, and those beyond the
// capacity are dropped rather than written past the end.
struct MoveList {
  static constexpr std::uint32_t kCapacity = 256;

  std::uint32_t count = 0;
  ChessMove moves[kCapacity];

  void Clear() { count = 0; }
  // Appends unless full; answers false when the move was dropped.
  bool Add(const ChessMove& m) {
    if (count >= kCapacity) return false;
    moves[count++] = m;
    return true;
  }
  ChessMove& operator[](std::size_t i) { return moves[i]; }
  const ChessMove& operator[](std::size_t i) const { return moves[i]; }
  ChessMove* begin() { return moves; }
  ChessMove* end() { return moves + count; }
  const ChessMove* begin() const { return moves; }
  const ChessMove* end() const { return moves + count; }

  // Entry n goes to index 0; entries 0..n-1 move up by one.
  void MoveToFront(std::uint32_t n);
  // Entries n and 0 change places.
  void SwapWithFirst(std::uint32_t n);
  // Index of the first entry with the same from, to and promotion, else -1.
  int Find(const ChessMove& m) const;
  // Keeps, in order, the entries whose from or to is the square; new count.
  std::uint32_t KeepSquare(std::uint8_t square);
  // The highest score among entries n..count-1 changes places with entry n
  // (the first of equal scores wins).
  void SelectBest(std::uint32_t n);
  // Descending scores, by repeated SelectBest.
  void SortByScore();
};

// A count and square numbers, filled by the attack and piece-square queries.
struct SquareList {
  static constexpr std::uint32_t kCapacity = 64;

  std::uint32_t count = 0;
  std::uint8_t squares[kCapacity];

  void Clear() { count = 0; }
  void Add(std::uint8_t sq) {
    if (count < kCapacity) squares[count++] = sq;
  }
};

// The texts of all legal moves of a position, in legal-move-list order.
struct MoveTextList {
  static constexpr std::uint32_t kCapacity = 256;
  static constexpr std::size_t kTextSize = 10;

  std::uint8_t valid = 0;
  std::uint16_t count = 0;
  char texts[kCapacity][kTextSize];
};

// The 13-byte move record of the tree cache file: bytes 0-6 of the move, a
// zero byte, captureSquare, savedCastling, savedEpSquare, then
// savedHalfMoveClock big-endian. The score is not stored.
constexpr std::size_t kChessMoveRecordSize = 13;

// The record of the move in out[0..12].
void encodeChessMove(const ChessMove& m, std::uint8_t* out);
// Bytes 0-11 of the move from the record at in (score untouched).
void decodeChessMove(const std::uint8_t* in, ChessMove& m);
// 0, or ERROR_FileWrite when any byte cannot be written.
ErrorCode writeChessMove(std::FILE* fp, const ChessMove& m);
// Reads bytes 0-11 of the move (score untouched). 0, or ERROR_FileRead on a
// short read (the move is then left unchanged).
ErrorCode readChessMove(std::FILE* fp, ChessMove& m);
