// Colours, piece types and piece codes: the one set of them that boards,
// moves, records and every command share.
//
// A piece code holds the colour in bit 3 (0 White, 1 Black) and the type in
// bits 0-2 (1 king, 2 queen, 3 rook, 4 bishop, 5 knight, 6 pawn); 7 is an
// empty square, and also the promotion field of a move that does not promote.
#pragma once

#include <cstdint>

constexpr std::uint8_t WHITE = 0;
constexpr std::uint8_t BLACK = 1;

constexpr std::uint8_t KING = 1;
constexpr std::uint8_t QUEEN = 2;
constexpr std::uint8_t ROOK = 3;
constexpr std::uint8_t BISHOP = 4;
constexpr std::uint8_t KNIGHT = 5;
constexpr std::uint8_t PAWN = 6;
constexpr std::uint8_t EMPTY = 7;       // an empty square; also "no promotion"
constexpr std::uint8_t ALL_PIECES = 7;  // piece-type filter of the generator

constexpr std::uint8_t WK = 1, WQ = 2, WR = 3, WB = 4, WN = 5, WP = 6;
constexpr std::uint8_t BK = 9, BQ = 10, BR = 11, BB = 12, BN = 13, BP = 14;

// The piece code of a FEN or board-text letter ("KQRBNP" white, "kqrbnp"
// black), 0 when the letter names no piece.
constexpr std::uint8_t pieceOfLetter(char c) {
  switch (c) {
    case 'K': return WK;
    case 'Q': return WQ;
    case 'R': return WR;
    case 'B': return WB;
    case 'N': return WN;
    case 'P': return WP;
    case 'k': return BK;
    case 'q': return BQ;
    case 'r': return BR;
    case 'b': return BB;
    case 'n': return BN;
    case 'p': return BP;
    default: return 0;
  }
}

// Letters of the piece codes 0..17 ("x" for 0 and 8, "." for empty).
inline constexpr char pieceLetters[] = "xKQRBNP.xkqrbnpxMm";

constexpr std::uint8_t pieceType(std::uint8_t code) { return code & 7; }
constexpr std::uint8_t pieceColour(std::uint8_t code) { return code >> 3; }
constexpr std::uint8_t makePiece(std::uint8_t colour, std::uint8_t type) {
  return static_cast<std::uint8_t>((colour << 3) | type);
}
// True for the twelve real piece codes (1-6, 9-14).
constexpr bool isPieceCode(unsigned code) {
  return code < 16 && (code & 7) != 0 && (code & 7) != 7;
}
