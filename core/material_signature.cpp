/*
 * Packs piece counts into one integer and compares two such integers to tell whether one can still
 * turn into the other. Both functions use the header's field layout, so packing and unpacking
 * agree on the shifts. Counts are capped before they are shifted, so no field spills into its
 * neighbour.
 */
#include "core/material_signature.h"

#include "core/piece_codes.h"

namespace {

constexpr MaterialSignature saturate(unsigned count, MaterialSignature limit) {
  return count > limit ? limit : count;
}

}  // namespace

MaterialSignature materialFromCounts(const std::uint8_t material[16]) {
  using namespace material_sig;
  auto piece = [&](int code, unsigned shift) {
    return saturate(material[code], kPieceMask) << shift;
  };
  auto pawns = [&](int code, unsigned shift) {
    return saturate(material[code], kPawnMask) << shift;
  };
  return piece(WQ, kWhiteQueenShift) | piece(WR, kWhiteRookShift) | piece(WB, kWhiteBishopShift) |
         piece(WN, kWhiteKnightShift) | pawns(WP, kWhitePawnShift) | piece(BQ, kBlackQueenShift) |
         piece(BR, kBlackRookShift) | piece(BB, kBlackBishopShift) | piece(BN, kBlackKnightShift) |
         pawns(BP, kBlackPawnShift);
}

bool materialCanBecome(MaterialSignature cur, MaterialSignature tgt, bool promotions,
                       bool underPromotions) {
  using namespace material_sig;
  // Pawns can only disappear.
  if (whitePawns(cur) < whitePawns(tgt) || blackPawns(cur) < blackPawns(tgt)) return false;
  // An under-promotion can make any piece appear.
  if (underPromotions) return true;
  // Without an under-promotion these pieces can only be lost: one white rook now against two in
  // the target answers false, even when `promotions` is set.
  if (whiteRooks(cur) < whiteRooks(tgt) || whiteBishops(cur) < whiteBishops(tgt) ||
      whiteKnights(cur) < whiteKnights(tgt) || blackRooks(cur) < blackRooks(tgt) ||
      blackBishops(cur) < blackBishops(tgt) || blackKnights(cur) < blackKnights(tgt))
    return false;
  // A queen promotion can make queens appear.
  if (promotions) return true;
  return whiteQueens(cur) >= whiteQueens(tgt) && blackQueens(cur) >= blackQueens(tgt);
}
