// Similar games on planted near-copies of one game (tags changed, moves cut,
// a piece elsewhere), with scores worked out by hand, and the score rules.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "search/cmd_search.h"
#include "search/similar_games.h"
#include "tests/support/slot_fixture.h"

namespace {

unsigned thisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<unsigned>(local.tm_year + 1900);
}

std::string pgnGame(const std::string& white, const std::string& black, const std::string& date,
                    const std::string& ratings, const std::string& moves,
                    const std::string& result) {
  return "[Event \"Planted\"]\n[Site \"?\"]\n[Date \"" + date + "\"]\n[Round \"1\"]\n[White \"" +
         white + "\"]\n[Black \"" + black + "\"]\n[Result \"" + result + "\"]\n" + ratings + "\n" +
         moves + " " + result + "\n\n";
}

TEST(SimilarityScore, HandWorkedValues) {
  struct Case {
    std::uint32_t pawns;
    double pieces;
    std::uint32_t rating;
    unsigned year;
    double score;
  } cases[] = {
      {0, 0.0, 2700, 2026, -4.0},  // this year
      {0, 0.0, 2700, 2016, -3.8},  // ten years old: 20 points lower
      {0, 0.0, 2700, 1900, -3.0},  // age lowers by 100 at most
      {0, 0.0, 0, 0, 3.0},         // no rating counts as 2000, no year no age
      {2, 1.5, 2300, 2026, 5.5},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(similarityScore(c.pawns, c.pieces, c.rating, c.year, 2026), c.score)
        << c.rating << " " << c.year;
  }
}

TEST(SimilarityOrder, PawnClassFirstThenScoreThenRating) {
  SimilarGame exact, two, three, strong;
  exact.pawnDifferences = 0, exact.score = 9;
  two.pawnDifferences = 2, two.score = -9;
  three.pawnDifferences = 3, three.score = -20;
  strong = two, strong.averageRating = 2800;
  EXPECT_TRUE(compareSimilarGames(exact, two));
  EXPECT_TRUE(compareSimilarGames(two, three));
  EXPECT_TRUE(compareSimilarGames(strong, two));
  EXPECT_FALSE(compareSimilarGames(two, strong));
}

class SimilarGames : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
  }
};

TEST_F(SimilarGames, PlantedNearCopies) {
  const std::string year = std::to_string(thisYear());
  const std::string line = "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6";
  const std::string games =
      pgnGame("Original", "Player", year + ".01.02", "[WhiteElo \"2700\"]\n[BlackElo \"2700\"]",
              line, "1-0") +
      pgnGame("Renamed", "Unrated", "1950.05.05", "", line, "1/2-1/2") +
      pgnGame("Cut", "Short", year + ".01.02", "", "1. e4 e5 2. Nf3 Nc6", "*") +
      pgnGame("Bishop", "Elsewhere", year + ".01.02", "[WhiteElo \"2300\"]\n[BlackElo \"2300\"]",
              "1. e4 e5 2. Nf3 Nc6 3. Bc4 a6 4. O-O", "0-1") +
      pgnGame("Other", "Opening", year + ".01.02", "", "1. d4 d5 2. c4 e6", "1-0");
  ASSERT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "data", games}), TCL_OK) << Result();
  ASSERT_EQ(currentSlot->numGames, 5u);
  const char* target = "r1bqkbnr/1ppp1ppp/p1n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4";
  ASSERT_EQ(currentSlot->game->currentPosition->ReadFen(target), OK);

  // Original: exact, 2700 this year: -4.0. Bishop: same pawns, the bishop on
  // c4 instead of b5 (1 + 1), 2300: 2.0. Renamed: exact, unrated and over
  // 50 years old (2000 - 100): 4.0. Cut never reaches the pawns of a6,
  // but has as many pawns per file (X: F) and the same material (M); the
  // target has one white and one black pawn on each file, so the start
  // position of every game matches it with F.
  struct Case {
    const char* kind;
    const char* max;
    const char* minElo;
    const char* expected;
  } cases[] = {
      {"P", "10", "0",
       "3 1 1 1 {"
       " {1 6 0.0 Original 2700 Player 2700 1-0 YEAR Planted {FEN} Ba4 0}"
       " {4 6 2.0 Bishop 2300 Elsewhere 2300 0-1 YEAR Planted "
       "{r1bqkbnr/1ppp1ppp/p1n5/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4} O-O 0}"
       " {2 6 0.0 Renamed 0 Unrated 0 =-= 1950 Planted {FEN} Ba4 0} }"},
      {"X", "1", "0",
       "5 2 1 1 { {1 6 0.0 Original 2700 Player 2700 1-0 YEAR Planted {FEN} Ba4 0} }"},
      {"M", "0", "0", "5 2 1 1 { }"},
      {"P", "5", "2500",
       "1 1 0 0 { {1 6 0.0 Original 2700 Player 2700 1-0 YEAR Planted {FEN} Ba4 0} }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.max + " " + c.minElo);
    ASSERT_EQ(Call({"ko_search", "similaire", "1", c.kind, c.max, c.minElo}), TCL_OK) << Result();
    std::string expected = c.expected;
    for (std::string::size_type at; (at = expected.find("YEAR")) != std::string::npos;)
      expected.replace(at, 4, year);
    for (std::string::size_type at; (at = expected.find("FEN")) != std::string::npos;)
      expected.replace(at, 3, target);
    // The fifth number is the elapsed time in milliseconds.
    std::string answer = Result();
    const auto fourth =
        answer.find(' ', answer.find(' ', answer.find(' ', answer.find(' ') + 1) + 1) + 1);
    const auto fifth = answer.find(' ', fourth + 1);
    answer.erase(fourth, fifth - fourth);
    EXPECT_EQ(answer, expected);
  }

  for (const char* base : {"10", "0", "2"}) {
    EXPECT_EQ(Call({"ko_search", "similaire", base, "P", "10", "0"}), TCL_ERROR);
    EXPECT_EQ(Result(), "ko_search similaire: no such database");
  }
  EXPECT_EQ(Call({"ko_search", "similaire", "1", "P", "10"}), TCL_ERROR);
  EXPECT_EQ(Result(), "Usage: ko_search similaire <base> <P|F|M> <max> <minAvgElo>");
}

}  // namespace
