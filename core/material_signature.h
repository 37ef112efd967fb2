// Material signature: both sides' material packed into 24 bits, so that a
// search can reject a game whose final material can no longer reach a target.
//
//   bits 22-23  white queens   (saturating at 3)
//   bits 20-21  white rooks    (saturating at 3)
//   bits 18-19  white bishops  (saturating at 3)
//   bits 16-17  white knights  (saturating at 3)
//   bits 12-15  white pawns
//   bits 10-11  black queens   (saturating at 3)
//   bits  8-9   black rooks    (saturating at 3)
//   bits  6-7   black bishops  (saturating at 3)
//   bits  4-5   black knights  (saturating at 3)
//   bits  0-3   black pawns
//
// The standard initial position has 0x6A86A8.
#pragma once

#include <cstdint>

using MaterialSignature = std::uint32_t;

namespace material_sig {
constexpr unsigned kWhiteQueenShift = 22;
constexpr unsigned kWhiteRookShift = 20;
constexpr unsigned kWhiteBishopShift = 18;
constexpr unsigned kWhiteKnightShift = 16;
constexpr unsigned kWhitePawnShift = 12;
constexpr unsigned kBlackQueenShift = 10;
constexpr unsigned kBlackRookShift = 8;
constexpr unsigned kBlackBishopShift = 6;
constexpr unsigned kBlackKnightShift = 4;
constexpr unsigned kBlackPawnShift = 0;
constexpr MaterialSignature kPieceMask = 0x3;  // two-bit piece fields
constexpr MaterialSignature kPawnMask = 0xF;   // four-bit pawn fields

constexpr MaterialSignature field(MaterialSignature sig, unsigned shift, MaterialSignature mask) {
  return (sig >> shift) & mask;
}
constexpr MaterialSignature whiteQueens(MaterialSignature s) {
  return field(s, kWhiteQueenShift, kPieceMask);
}
constexpr MaterialSignature whiteRooks(MaterialSignature s) {
  return field(s, kWhiteRookShift, kPieceMask);
}
constexpr MaterialSignature whiteBishops(MaterialSignature s) {
  return field(s, kWhiteBishopShift, kPieceMask);
}
constexpr MaterialSignature whiteKnights(MaterialSignature s) {
  return field(s, kWhiteKnightShift, kPieceMask);
}
constexpr MaterialSignature whitePawns(MaterialSignature s) {
  return field(s, kWhitePawnShift, kPawnMask);
}
constexpr MaterialSignature blackQueens(MaterialSignature s) {
  return field(s, kBlackQueenShift, kPieceMask);
}
constexpr MaterialSignature blackRooks(MaterialSignature s) {
  return field(s, kBlackRookShift, kPieceMask);
}
constexpr MaterialSignature blackBishops(MaterialSignature s) {
  return field(s, kBlackBishopShift, kPieceMask);
}
constexpr MaterialSignature blackKnights(MaterialSignature s) {
  return field(s, kBlackKnightShift, kPieceMask);
}
constexpr MaterialSignature blackPawns(MaterialSignature s) {
  return field(s, kBlackPawnShift, kPawnMask);
}
}  // namespace material_sig

constexpr MaterialSignature kStartMaterialSignature = 0x6A86A8;

// The signature of a position's `material` counts (16 bytes indexed by piece
// code: 1-6 White king..pawn, 9-14 Black king..pawn). Piece fields saturate at
// 3; pawn counts above 15 (impossible in a legal position) saturate at 15.
MaterialSignature materialFromCounts(const std::uint8_t material[16]);

// True when play from the current material can still lead to the target
// material. `promotions` and `underPromotions` are a game record's flags
// (promotions occurred; under-promotions occurred).
bool materialCanBecome(MaterialSignature current, MaterialSignature target, bool promotions,
                       bool underPromotions);
