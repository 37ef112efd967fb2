// Rating formulas against values worked out by hand from the FIDE table.
#include <gtest/gtest.h>

#include "storage/rating_formulas.h"

namespace {

TEST(RatingFormulas, PerformanceRating) {
  struct {
    uint32_t average, percentage;
    int32_t expected;
  } cases[] = {
      {2400, 100, 3200}, {2400, 101, 3200}, {2400, 75, 2593}, {2400, 50, 2400}, {2400, 0, 1600},
      {2400, 49, 2393},  {2400, 25, 2207},  {1500, 99, 2177}, {0, 0, -800},
  };
  for (const auto& c : cases)
    EXPECT_EQ(performanceRating(c.average, c.percentage), c.expected)
        << c.average << " " << c.percentage;
}

TEST(RatingFormulas, RatingChange) {
  struct {
    uint32_t own, average, percentage, games;
    int32_t expected;
  } cases[] = {
      // Expected 64 (difference 100 lies between 95 and 102): 9 x 11 / 10.
      {2500, 2400, 75, 9, 10},
      {2400, 2500, 25, 9, -10},
      // Halves go away from zero: 1 x 5 / 10 and 1 x -5 / 10.
      {2400, 2400, 55, 1, 1},
      {2400, 2400, 45, 1, -1},
      {2400, 2400, 50, 10, 0},
      // 3 x 4 / 10 = 1.2 and 3 x -4 / 10 = -1.2.
      {2400, 2400, 54, 3, 1},
      {2400, 2400, 46, 3, -1},
      // A difference beyond the table expects 100 or 0.
      {2900, 2000, 100, 10, 0},
      {2000, 2900, 0, 10, 0},
      {2000, 2900, 100, 10, 100},
      {2400, 2400, 100, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ratingChange(c.own, c.average, c.percentage, c.games), c.expected)
        << c.own << " " << c.average << " " << c.percentage << " " << c.games;
}

TEST(RatingFormulas, TournamentCategory) {
  struct {
    uint32_t average, expected;
  } cases[] = {{0, 0}, {2250, 0}, {2251, 1}, {2275, 1}, {2276, 2}, {2750, 20}, {2751, 21}};
  for (const auto& c : cases) EXPECT_EQ(tournamentCategory(c.average), c.expected) << c.average;
}

}  // namespace
