// Pawn-home codes: which pawns still stand on their start squares, so that a
// position search can reject a game early (a pawn that left home never comes
// back).
//
// Home-pawn mask (16 bits): bit 15 is the white pawn on a2 down to bit 8 for
// h2; bit 7 is the black pawn on a7 down to bit 0 for h7.
//
// Pawn-home list (as the index entry stores it): a count byte n (at most 16)
// and 8 bytes holding n four-bit bit numbers (0-15), two per byte with the
// first in the high half, naming the start-square pawns in the order in which
// they left their squares during the game.
#pragma once

#include <cstdint>

using PawnHomeMask = std::uint16_t;

constexpr PawnHomeMask kAllPawnsHome = 0xFFFF;
constexpr unsigned kPawnHomeListMax = 16;

struct PawnHomeList {
  std::uint8_t count = 0;        // entries in use; a stored count above 16 reads as 16
  std::uint8_t nibbles[8] = {};  // entry i: high half of byte i/2 when i is even, else low half
};

// Bit of the home-pawn mask for the start square of a pawn: squares 8-15
// (a2-h2) and 48-55 (a7-h7); 0xFF for any other square.
constexpr std::uint8_t pawnHomeBitOfSquare(int square) {
  if (square >= 8 && square <= 15) return static_cast<std::uint8_t>(15 - (square - 8));
  if (square >= 48 && square <= 55) return static_cast<std::uint8_t>(7 - (square - 48));
  return 0xFF;
}

// The home-pawn mask of a board of 64 piece codes (6 white pawn, 14 black pawn,
// squares a1 = 0 ... h8 = 63); `Position::HomePawnMask` answers this for a
// position's board.
PawnHomeMask homePawnMaskOfBoard(const std::uint8_t board[64]);

// Number of usable entries: the count, bounded by what the 8 bytes hold.
constexpr unsigned pawnHomeListSize(const PawnHomeList& list) {
  return list.count > kPawnHomeListMax ? kPawnHomeListMax : list.count;
}

// Entry i (0-based, below pawnHomeListSize).
constexpr unsigned pawnHomeListAt(const PawnHomeList& list, unsigned i) {
  std::uint8_t byte = list.nibbles[i / 2];
  return (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

// Appends a bit number (0-15); answers false (nothing changed) when the list
// already holds 16 entries.
bool pawnHomeListAppend(PawnHomeList& list, unsigned bit);

// True when the game's pawn departures pass through exactly the target mask.
bool pawnHomeCanMatch(PawnHomeMask target, const PawnHomeList& list);

// True when the two lists agree on their common length.
bool pawnHomePrefixEqual(const PawnHomeList& a, const PawnHomeList& b);

// 0xFFFF minus the bit of every listed pawn.
PawnHomeMask pawnHomeMask(const PawnHomeList& list);
