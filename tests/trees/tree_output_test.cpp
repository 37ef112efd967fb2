// The tree answer of hand-made trees: the decimal separator, move texts cut
// to six characters, the ranking pieces of the best games.
#include "trees/tree_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "slots/app_globals.h"
#include "tests/support/tcl_fixture.h"
#include "trees/tree_best.h"

namespace {

// Builds small trees by hand and checks the text written for them, as a Tcl list and as plain
// lines. The separate rank tests feed fixed dates and flags to the scoring functions, so neither
// needs a database.
class TreeAnswer : public TclTest {
 protected:
  // The separator is a global, so it is put back even after a failed assertion; otherwise later
  // tests would print commas.
  void TearDown() override {
    filterDecimalSeparator = '.';
    TclTest::TearDown();
  }
  // The arguments run white, draws, black, but the slots are 1 white, 2 black, 3 draws. Slot 0,
  // games without a result, stays zero and is not in the sum.
  static TreeNode Node(const char* san, std::uint32_t white, std::uint32_t draws,
                       std::uint32_t black) {
    TreeNode node{};
    node.move.from = 12;
    node.move.to = 28;
    std::snprintf(node.san, sizeof node.san, "%s", san);
    node.results[1] = white;
    node.results[2] = black;
    node.results[3] = draws;
    node.games = white + draws + black;
    return node;
  }
};

TEST_F(TreeAnswer, DecimalCommaAndMovesCutToSixCharacters) {
  Position position;
  position.SetStandardStart();
  TreeResult tree{};
  tree.nodes[0] = Node("exd8=Q+", 2, 0, 1);
  tree.nodes[1] = Node("Nf3", 0, 0, 0);
  // A game without a result is added by hand, so games must be raised with it.
  tree.nodes[1].results[0] = 1;
  tree.nodes[1].games = 1;
  tree.count = 2;
  tree.total = 4;
  finishTree(tree, position, TreeSort::Frequency);
  filterDecimalSeparator = ',';
  TreeSearchOptions options;
  options.list = true;
  options.shortDisplay = true;
  writeTreeAnswer(interp_, tree, position, options);
  // Two wins in 3 games give 66,6, cut and not rounded; the game without a result scores half,
  // 50,0.
  EXPECT_EQ(Result(),
            "{ 1 exd8=Q      3  75,0  66,6   0% {}   } { 2 Nf3         1  25,0  50,0   0% {}   } "
            "{   0%}");
  EXPECT_STREQ(tree.nodes[0].san, "exd8=Q");  // the tree keeps the cut text

  options.list = false;
  writeTreeAnswer(interp_, tree, position, options);
  const std::string text = Result();
  EXPECT_NE(text.find("\n 1: exd8=Q      3: 75,0%   66,6%   0%"), std::string::npos) << text;
  // The total scores 2 wins plus one half over 4 games: 2.5 / 4 = 62,5%.
  EXPECT_NE(text.find("TOTAL:          4:100,0%   62,5%   0%"), std::string::npos) << text;
}

// Recency is (120 - months ago) squared over 72 in whole numbers: one month gives 14161 / 72 =
// 196.
TEST(TreeBestRank, RecencyByMonthsBeforeNow) {
  const YearMonth now{2026, 7};
  struct Case {
    PackedDate date;
    std::int32_t recency;
  } cases[] = {
      {makeDate(2026, 7, 1), 120 * 120 / 72},  // this month: 200
      {makeDate(2026, 8, 1), 200},             // later this year
      {makeDate(2027, 1, 1), 0},               // after this year
      {makeDate(2025, 7, 1), 108 * 108 / 72},  // a year ago: 162
      {makeDate(2026, 0, 0), 119 * 119 / 72},  // no month: June
      {makeDate(2016, 7, 1), 0},               // ten years ago
      {makeDate(1990, 1, 1), 0},
      {makeDate(0, 5, 1), 0},  // no year
  };
  for (const Case& c : cases) EXPECT_EQ(gameRecency(c.date, now), c.recency) << c.date;
}

// Bit 1 costs 150 and bit 2 costs 300, but together they cost the lower 150. Bit 3 or 4 adds 200
// on top, so bits 2 and 4 give 500.
TEST(TreeBestRank, OnlinePenaltyByCustomFlags) {
  struct Case {
    unsigned flags;  // custom flags 1-6 as bits 0-5
    std::int32_t penalty;
  } cases[] = {
      {0, 0},
      {1u << 1, 150},
      {1u << 2, 300},
      {(1u << 1) | (1u << 2), 150},
      {1u << 3, 200},
      {1u << 4, 200},
      {(1u << 1) | (1u << 3), 350},
      {(1u << 2) | (1u << 4), 500},
      {1u << 0, 0},
      {1u << 5, 0},
  };
  for (const Case& c : cases) {
    IndexEntry entry;
    entry.Init();
    for (unsigned n = 0; n < 6; ++n)
      if (c.flags & (1u << n)) entry.SetFlag(kFlagCustom1 + n, true);
    EXPECT_EQ(onlinePenalty(entry), c.penalty) << c.flags;
  }
}

}  // namespace
