/*
 * Turns boards and departure lists into 16-bit home-pawn masks and tests whether a game passes
 * through a wanted mask. Appending builds a list; the other list functions replay or compare it
 * from the front. Both mask sources number the bits alike, so their results can be compared.
 */
#include "core/pawn_home.h"

namespace {
constexpr std::uint8_t kWhitePawn = 6;
constexpr std::uint8_t kBlackPawn = 14;
}  // namespace

PawnHomeMask homePawnMaskOfBoard(const std::uint8_t board[64]) {
  PawnHomeMask mask = 0;
  for (int file = 0; file < 8; ++file) {
    // File 0 tests a2 (square 8) for bit 15 and a7 (square 48) for bit 7.
    if (board[8 + file] == kWhitePawn) mask |= static_cast<PawnHomeMask>(1u << (15 - file));
    if (board[48 + file] == kBlackPawn) mask |= static_cast<PawnHomeMask>(1u << (7 - file));
  }
  return mask;
}

bool pawnHomeListAppend(PawnHomeList& list, unsigned bit) {
  unsigned n = pawnHomeListSize(list);
  if (n >= kPawnHomeListMax) return false;
  std::uint8_t& byte = list.nibbles[n / 2];
  // Entry n = 3 goes to the low half of byte 1; the other half is kept.
  if (n % 2 == 0)
    byte = static_cast<std::uint8_t>(((bit & 0x0F) << 4) | (byte & 0x0F));
  else
    byte = static_cast<std::uint8_t>((byte & 0xF0) | (bit & 0x0F));
  list.count = static_cast<std::uint8_t>(n + 1);
  return true;
}

// Clears one bit per departure until the mask equals the target. With e2 (bit 11) leaving first,
// 0xF7FF matches, while 0xFFFE fails at once because it still needs e2.
bool pawnHomeCanMatch(PawnHomeMask target, const PawnHomeList& list) {
  if (target == kAllPawnsHome) return true;
  unsigned mask = kAllPawnsHome;
  unsigned n = pawnHomeListSize(list);
  for (unsigned i = 0; i < n; ++i) {
    mask &= ~(1u << pawnHomeListAt(list, i));
    if (mask == target) return true;
    // A pawn the target still has at home has left: it never comes back.
    if ((mask & target) != target) return false;
  }
  return false;
}

bool pawnHomePrefixEqual(const PawnHomeList& a, const PawnHomeList& b) {
  unsigned na = pawnHomeListSize(a), nb = pawnHomeListSize(b);
  unsigned n = na < nb ? na : nb;
  for (unsigned i = 0; i < n; ++i)
    if (pawnHomeListAt(a, i) != pawnHomeListAt(b, i)) return false;
  return true;
}

PawnHomeMask pawnHomeMask(const PawnHomeList& list) {
  unsigned mask = kAllPawnsHome;
  unsigned n = pawnHomeListSize(list);
  for (unsigned i = 0; i < n; ++i) mask &= ~(1u << pawnHomeListAt(list, i));
  return static_cast<PawnHomeMask>(mask);
}
