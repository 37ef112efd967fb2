// Rating arithmetic from the FIDE table of percentage scores.
#include "storage/rating_formulas.h"

#include <array>
#include <cstdlib>

namespace {

// Rating difference for a percentage score of 50 + index (the FIDE table).
constexpr std::array<int32_t, 51> kDifferenceOfScore = {
    0,   7,   14,  21,  29,  36,  43,  50,  57,  65,  72,  80,  87,  95,  102, 110, 117,
    125, 133, 141, 149, 158, 166, 175, 184, 193, 202, 211, 220, 230, 240, 251, 262, 273,
    284, 296, 309, 322, 336, 351, 366, 383, 401, 422, 444, 470, 501, 538, 589, 677, 800};

}  // namespace

int32_t performanceRating(uint32_t averageOpponentRating, uint32_t percentage) {
  const auto average = static_cast<int32_t>(averageOpponentRating);
  if (percentage > 100) return average + kDifferenceOfScore[50];
  if (percentage >= 50) return average + kDifferenceOfScore[percentage - 50];
  return average - kDifferenceOfScore[50 - percentage];
}

int32_t ratingChange(uint32_t ownRating, uint32_t averageOpponentRating, uint32_t percentage,
                     uint32_t games) {
  const auto own = static_cast<int32_t>(ownRating);
  const auto average = static_cast<int32_t>(averageOpponentRating);
  const int32_t difference = std::abs(own - average);
  int32_t step = 50;
  for (int32_t i = 0; i < 50; ++i) {
    if (kDifferenceOfScore[i] >= difference) {
      step = i;
      break;
    }
  }
  const int32_t expected = own > average ? 50 + step : 50 - step;
  const int64_t scaled =
      static_cast<int64_t>(games) * (static_cast<int64_t>(percentage) - expected);
  // Adding 5 before dividing toward zero rounds a positive change half up;
  // subtracting 5 rounds a negative (or zero) one half down.
  const int64_t rounded =
      (scaled + (static_cast<int64_t>(percentage) > expected ? 10 : 0) - 5) / 10;
  return static_cast<int32_t>(rounded);
}

uint32_t tournamentCategory(uint32_t averageRating) {
  if (averageRating <= 2250) return 0;
  return (averageRating - 2251) / 25 + 1;
}
