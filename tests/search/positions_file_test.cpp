// The positions file as the partial search reads it, written byte by byte
// from the layout. A file that tells the truth changes no result; a
// block whose bits deny a game rules it out without reading it; a file of
// another size, or whose block no longer fits the base, is not used.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "search/cmd_search.h"
#include "tests/support/positions_file_bytes.h"
#include "tests/support/slot_fixture.h"

namespace {

std::string game(const char* white, const char* moves) {
  return std::string(
             "[Event \"T\"]\n[Site \"?\"]\n[Date \"2020.01.01\"]\n[Round \"1\"]\n[White \"") +
         white + "\"]\n[Black \"B\"]\n[Result \"*\"]\n\n" + moves + " *\n\n";
}

class PositionsFile : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
    ASSERT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
    const std::string games = game("A", "1. e4 e5 2. Nf3 Nc6") + game("C", "1. d4 d5 2. c4 e6") +
                              game("E", "1. e4 c5 2. Nf3 d6") + game("G", "1. Nf3 Nf6 2. g3 g6");
    ASSERT_EQ(Call({"ko_base", "import", "data", games}), TCL_OK) << Result();
    ASSERT_EQ(currentSlot->numGames, 4u);
  }
  // A one-block file for the base's games with every plane all ones, then
  // `cleared` bits of plane `plane` set to 0.
  std::string File(std::uint32_t plane = 0, std::vector<std::uint32_t> cleared = {}) {
    return positionsFileBytes(*currentSlot->index, currentSlot->numGames, plane, cleared);
  }
  std::string Search(const std::string& query) {
    EXPECT_EQ(Tcl_Eval(interp_, ("ko_search partial " + query).c_str()), TCL_OK) << Result();
    std::string answer = Result();
    return answer.substr(answer.find(')') + 1);  // without the counts' time
  }
  std::string Selected() const { return std::to_string(currentSlot->databaseFilter()->selected); }
};

TEST_F(PositionsFile, PlanesDecideBlocksThatStillFitTheBase) {
  const std::string query = "-pieces {{N f3}}";  // games A, E, G
  const std::string vqp = Path("base.vqp");
  EXPECT_EQ(Search(query), "");
  EXPECT_EQ(Selected(), "3");

  // The truth (every bit set): the same games, every candidate read.
  writeWholeFile(vqp, File());
  EXPECT_EQ(Search(query), "  [read 4, threads 0, nvp]");
  EXPECT_EQ(Selected(), "3");
  // Plane 64 x 4 + 21 (white knight, f3) denies games 0 and 3: they are
  // ruled out unread. Another plane's bits change nothing.
  writeWholeFile(vqp, File(64 * 4 + 21, {0, 3}));
  EXPECT_EQ(Search(query), "  [read 2, threads 0, nvp]");
  EXPECT_EQ(Selected(), "1");
  writeWholeFile(vqp, File(64 * 4 + 22, {0, 3}));
  EXPECT_EQ(Search(query), "  [read 4, threads 0, nvp]");
  EXPECT_EQ(Selected(), "3");
  // Pawn-pair planes: no position had 8 white and 8 black pawns in games
  // 1 and 2 (a lie the search believes for a query on pawn counts).
  writeWholeFile(vqp, File(768 + 9 * 8 + 8, {1, 2}));
  EXPECT_EQ(Search("-wp {8 8} -bp {8 8}"), "  [read 2, threads 0, nvp]");

  // A query with neither piece planes nor groups does not use the file.
  EXPECT_EQ(Search("-empty {e4}"), "");
  // A file one byte short, or of another version, is not used.
  std::string cut = File(64 * 4 + 21, {0, 3});
  cut.pop_back();
  writeWholeFile(vqp, cut);
  EXPECT_EQ(Search(query), "");
  EXPECT_EQ(Selected(), "3");
  std::string other = File(64 * 4 + 21, {0, 3});
  other[4] = 3;  // the version, 3 instead of 2
  writeWholeFile(vqp, other);
  EXPECT_EQ(Search(query), "");

  // After an append the block's count and hash no longer fit: searched
  // game by game, the file does not serve.
  writeWholeFile(vqp, File(64 * 4 + 21, {0, 3}));
  ASSERT_EQ(Call({"ko_base", "import", "data", game("I", "1. Nf3 d5")}), TCL_OK) << Result();
  EXPECT_EQ(Search(query), "");
  EXPECT_EQ(Selected(), "4");
}

}  // namespace
