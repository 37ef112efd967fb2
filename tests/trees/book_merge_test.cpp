// Merging a further book's answer into the answer so far: the same move adds
// up, a new one is appended while fewer than 60 stand, best games are
// appended while fewer than 200 stand.
#include <gtest/gtest.h>

#include <memory>

#include "trees/book_road.h"

namespace {

BookMoveRecord record(std::uint8_t from, std::uint8_t to, std::uint8_t promotion,
                      std::uint32_t games) {
  BookMoveRecord r;
  r.from = from;
  r.to = to;
  r.promotion = promotion;
  r.games = games;
  r.results[1] = games;
  r.moverElos = games;
  r.moverEloSum = 2000ull * games;
  r.opponentElos = 1;
  r.opponentEloSum = 1900;
  r.years = games;
  r.yearSum = 2000ull * games;
  r.latestDate = games;
  return r;
}

TEST(MergeBookAnswer, SameMovesAddUpNewOnesAppendWhileThereIsRoom) {
  auto a = std::make_unique<BookAnswer>();
  auto b = std::make_unique<BookAnswer>();
  a->moves[a->moveCount++] = record(12, 28, 7, 5);
  a->moves[a->moveCount++] = record(52, 60, 2, 1);  // a promotion to a queen
  b->moves[b->moveCount++] = record(52, 60, 5, 4);  // ... and to a knight: another move
  b->moves[b->moveCount++] = record(12, 28, 7, 3);
  for (std::uint32_t i = 0; i < 150; ++i) a->refs[a->refCount++] = i;
  for (std::uint32_t i = 0; i < 80; ++i) b->refs[b->refCount++] = 1000 + i;
  mergeBookAnswer(*a, *b);
  ASSERT_EQ(a->moveCount, 3u);
  const BookMoveRecord& e4 = a->moves[0];
  EXPECT_EQ(e4.games, 8u);
  EXPECT_EQ(e4.results[1], 8u);
  EXPECT_EQ(e4.moverElos, 8u);
  EXPECT_EQ(e4.moverEloSum, 16000u);
  EXPECT_EQ(e4.opponentElos, 2u);
  EXPECT_EQ(e4.opponentEloSum, 3800u);
  EXPECT_EQ(e4.years, 8u);
  EXPECT_EQ(e4.yearSum, 16000u);
  EXPECT_EQ(e4.latestDate, 5u);  // the greater date, not a sum
  EXPECT_EQ(a->moves[1].games, 1u);
  EXPECT_EQ(a->moves[2].promotion, 5u);
  ASSERT_EQ(a->refCount, 200u);
  EXPECT_EQ(a->refs[149], 149u);
  EXPECT_EQ(a->refs[150], 1000u);
  EXPECT_EQ(a->refs[199], 1049u);
}

TEST(MergeBookAnswer, AFullAnswerDropsNewMovesButStillAddsKnownOnes) {
  auto a = std::make_unique<BookAnswer>();
  auto b = std::make_unique<BookAnswer>();
  for (std::uint8_t i = 0; i < 60; ++i) a->moves[a->moveCount++] = record(i, 63, 7, 1);
  b->moves[b->moveCount++] = record(0, 62, 7, 9);
  b->moves[b->moveCount++] = record(59, 63, 7, 9);
  mergeBookAnswer(*a, *b);
  EXPECT_EQ(a->moveCount, 60u);
  EXPECT_EQ(a->moves[59].games, 10u);
  EXPECT_EQ(a->refCount, 0u);
}

}  // namespace
