// The book road against the scan road: vqbiblio builds the books of the
// first masters games, and for every position of the first 10 plies of a
// sample of games that the books hold, the tree they answer must be the
// scan's over all games (moves, results, counts and sums; the scan's node of
// games that end at the position has no place in a book). Then games are
// added, vqbiblio writes an additions book, and the merged answer must again
// be the scan's over all the games.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "core/game.h"
#include "core/record_buffer.h"
#include "slots/base_slot.h"
#include "slots/progress_bar.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/slot_fixture.h"
#include "tests/support/test_files.h"
#include "trees/book_road.h"
#include "trees/tree_search.h"

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr unsigned kPlies = 10;
constexpr std::uint32_t kSampleGames = 150;

// Everything a node says but its score and ECO code, which finishing the
// tree derives from these.
struct NodeCounts {
  std::uint32_t results[4];
  std::uint32_t games, moverRated, opponentRated, latestDate;
  std::uint64_t moverEloSum, opponentEloSum, datedGames, yearSum;
  bool operator==(const NodeCounts&) const = default;
};
std::map<std::string, NodeCounts> countsOf(const TreeResult& tree) {
  std::map<std::string, NodeCounts> out;
  for (std::uint32_t i = 0; i < tree.count; ++i) {
    const TreeNode& n = tree.nodes[i];
    if (n.move.from >= 64) continue;
    out[n.san] = {{n.results[0], n.results[1], n.results[2], n.results[3]},
                  n.games,
                  n.moverRated,
                  n.opponentRated,
                  n.latestDate,
                  n.moverEloSum,
                  n.opponentEloSum,
                  n.datedGames,
                  n.yearSum};
  }
  return out;
}

class BookRoad : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    progressBarReset();
  }

  // The first `games` games of masters as PGN files of `first` and of the
  // rest; false when the corpus or pgn-extract is missing.
  void Samples(std::uint32_t games, std::uint32_t first) {
    const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(corpus.c_str(), R_OK) != 0) SKIP_OR_FAIL_IN_CI("no corpus at " << corpus);
    if (access(kPgnExtract, X_OK) != 0) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
    const std::string all = Path("all.pgn");
    commandOutput("zcat " + corpus + " | " + kPgnExtract + " -s --stopafter " +
                  std::to_string(games) + " -o " + all);
    // Games start at their "[Event " line.
    FILE* in = std::fopen(all.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    FILE* out[2] = {std::fopen(Path("first.pgn").c_str(), "wb"),
                    std::fopen(Path("rest.pgn").c_str(), "wb")};
    char line[65536];
    std::uint32_t seen = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
      if (std::strncmp(line, "[Event ", 7) == 0) ++seen;
      std::fputs(line, out[seen > first ? 1 : 0]);
    }
    std::fclose(in);
    std::fclose(out[0]);
    std::fclose(out[1]);
    ASSERT_EQ(seen, games);
  }

  std::string BuildBooks(const std::string& base, const std::string& options) {
    EXPECT_EQ(Call({"ko_base", "close", "1"}), TCL_OK) << Result();
    const std::string out = commandOutput(std::string(VQBIBLIO) + " --seuil 5 --sans-positions " +
                                          options + base + " 2>&1");
    EXPECT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
    return "\n" + out;
  }

  // The positions of the first plies of the first games, once each.
  std::vector<Position> SamplePositions() {
    std::vector<Position> positions;
    std::set<std::string> seen;
    Game game;
    game.buildTree = 0;
    RecordBuffer record;
    for (std::uint32_t g = 0; g < kSampleGames; ++g) {
      const IndexEntry* e = currentSlot->index->GetEntry(g);
      if (e == nullptr ||
          currentSlot->gameFile->ReadRecord(record, e->GetOffset(), e->GetLength()) != OK)
        continue;
      game.Clear();
      if (game.DecodeStartBoard(record) != OK) continue;
      for (unsigned ply = 0; ply <= kPlies; ++ply) {
        char fen[128];
        game.currentPosition->WriteFen(fen, 1);
        if (seen.insert(fen).second) {
          positions.emplace_back();
          positions.back().CopyFrom(*game.currentPosition);
        }
        if (game.DecodeNextMainMove(record, nullptr) != OK) break;
      }
    }
    return positions;
  }

  // Compares the two roads at every sample position; answers how many
  // positions the books served.
  unsigned CompareRoads() {
    unsigned served = 0;
    for (const Position& p : SamplePositions()) {
      currentSlot->game->currentPosition->CopyFrom(p);
      TreeSearchOptions options;
      options.list = true;
      options.nvq = true;
      EXPECT_EQ(runTreeSearch(interp_, options), TCL_OK) << Result();
      if (slotArray[0].treeSource.bookServed == 0) continue;
      ++served;
      const auto fromBooks = countsOf(currentSlot->treeResult);
      clearTreeCaches(currentSlot);
      options.nvq = false;
      EXPECT_EQ(runTreeSearch(interp_, options), TCL_OK) << Result();
      char fen[128];
      p.WriteFen(fen, 2);
      EXPECT_TRUE(fromBooks == countsOf(currentSlot->treeResult)) << fen;
    }
    return served;
  }
};

TEST_F(BookRoad, AnswersWhatTheScanAnswersAdditionsMerged) {
  Samples(12000, 10000);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string base = Path("base");
  ASSERT_EQ(Call({"ko_base", "create", base}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "file", Path("first.pgn")}), TCL_OK) << Result();
  ASSERT_EQ(currentSlot->numGames, 10000u);
  const std::string built = BuildBooks(base, "");
  ASSERT_NE(built.find("\nOK "), std::string::npos) << built;
  ASSERT_TRUE(currentSlot->index->entriesLoaded || currentSlot->index->LoadAllEntries() == OK);
  BookFileHeader header;
  bool additions = false;
  ASSERT_EQ(checkBookHeader(currentSlot, &header, &additions, 0), BOOK_Ok);
  EXPECT_GT(CompareRoads(), 100u);

  ASSERT_EQ(Call({"ko_base", "import", "file", Path("rest.pgn")}), TCL_OK) << Result();
  ASSERT_EQ(currentSlot->numGames, 12000u);
  const std::string added = BuildBooks(base, "--si-perime ");
  ASSERT_NE(added.find("\nAJOUTS "), std::string::npos) << added;
  ASSERT_EQ(checkBookHeader(currentSlot, &header, &additions, 0), BOOK_Ok);
  EXPECT_TRUE(additions);
  EXPECT_GT(CompareRoads(), 100u);
}

}  // namespace
