// ko_tree move random: three draws of the run-time library's generator pick
// a line in proportion to its games.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "slots/base_slot.h"
#include "tests/support/slot_fixture.h"
#include "trees/cmd_tree.h"

namespace {

class TreeMove : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_tree", cmdTree);
    TreeResult& tree = clipbaseSlot->treeResult;
    tree = TreeResult{};
    const char* sans[] = {"e4", "d4", "[end]", "c4"};
    const std::uint32_t games[] = {7, 2, 1, 0};
    for (int i = 0; i < 4; ++i) {
      std::snprintf(tree.nodes[i].san, sizeof tree.nodes[i].san, "%s", sans[i]);
      tree.nodes[i].games = games[i];
      tree.total += games[i];
    }
    tree.count = 4;
  }
};

TEST_F(TreeMove, RandomLinesFollowTheDrawsInOrder) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::srand(seed);
    const std::uint32_t r1 = std::uint32_t(std::rand());
    const std::uint32_t r2 = std::uint32_t(std::rand());
    const std::uint32_t r3 = std::uint32_t(std::rand());
    const std::uint32_t x = ((r2 << 16) ^ (r3 >> 16) ^ r1) % 10;
    // The first line whose running sum of games reaches x.
    const char* expected = x <= 7 ? "e4" : "d4";
    std::srand(seed);
    ASSERT_EQ(Call({"ko_tree", "move", "9", "random"}), TCL_OK);
    EXPECT_EQ(Result(), expected) << seed;
  }
  std::srand(1);
  ASSERT_EQ(Call({"ko_tree", "move", "9", "ra"}), TCL_OK);
  ASSERT_EQ(Call({"ko_tree", "move", "9", "3"}), TCL_OK);
  EXPECT_EQ(Result(), "");  // the end line
  ASSERT_EQ(Call({"ko_tree", "move", "9", "2"}), TCL_OK);
  EXPECT_EQ(Result(), "d4");
  ASSERT_EQ(Call({"ko_tree", "move", "9", "rows"}), TCL_OK);  // not a prefix of random
  EXPECT_EQ(Result(), "");
}

}  // namespace
