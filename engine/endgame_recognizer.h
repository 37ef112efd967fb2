// Rule-based knowledge of a few small endgames, asked by the built-in engine
// about every position with six pieces or fewer before it searches it.
//
// The answer packs a score and a kind into one integer: score * 16 + kind,
// the kind in the low four bits. Scores are centipawns from the side to
// move's view; the score is recovered with an arithmetic shift right by four
// (so -520 with kind 3 is -8317 and decodes to -520 again).
//
// | kind | meaning                                          |
// |------|--------------------------------------------------|
// | 0    | no recognition (the whole answer is 0)           |
// | 1    | exact score (the rules give only the draw, 0)    |
// | 2    | lower bound: the side to move scores at least it |
// | 3    | upper bound: the side to move scores at most it  |
#pragma once

#include <cstdint>

class Position;

namespace EndgameRecognizer {

constexpr std::int32_t kUnknown = 0;
constexpr std::int32_t kDraw = 1;

constexpr std::int32_t kKindExact = 1;
constexpr std::int32_t kKindLower = 2;
constexpr std::int32_t kKindUpper = 3;

constexpr std::int32_t makeResult(std::int32_t score, std::int32_t kind) {
  return score * 16 + kind;
}
constexpr std::int32_t resultKind(std::int32_t result) { return result & 15; }
constexpr std::int32_t resultScore(std::int32_t result) { return result >> 4; }

// Reads the position only (nothing is written, not even the null square);
// no allocation and no move generation.
std::int32_t Recognize(const Position& pos);

}  // namespace EndgameRecognizer
