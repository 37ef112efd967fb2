// The tree search against an independent count: a short Python script over
// pgn-extract's --fencomments output finds, for each game, the first ply
// whose position (board and side to move) is the one searched and the move
// played there. Both read the same games: pgn-extract's output is what is
// imported. Every node's games, results and latest date, and every game's
// tree filter value, must agree; and again with the stored-line shortcut
// switched off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "core/packed_date.h"
#include "slots/base_slot.h"
#include "slots/progress_bar.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/slot_fixture.h"
#include "tests/support/test_files.h"
#include "trees/cmd_tree.h"
#include "trees/tree_search.h"

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr const char* kOracle = VORQ_SOURCE_DIR "/tests/trees/tree_oracle.py";

struct Expected {
  std::uint32_t games = 0;
  std::uint32_t results[4] = {};
  std::uint32_t latestDate = 0;
};

struct OracleAnswer {
  std::map<std::string, Expected> nodes;  // by SAN
  std::vector<std::uint8_t> filter;       // per game: ply + 1 (at most 255), 0 not reached
};

OracleAnswer askOracle(const std::string& pgn, const std::string& position) {
  OracleAnswer answer;
  std::istringstream in(
      commandOutput("python3 " + std::string(kOracle) + " " + pgn + " '" + position + "'"));
  int ply;
  std::string move;
  unsigned result, year, month, day;
  while (in >> ply >> move >> result >> year >> month >> day) {
    if (ply < 0) {
      answer.filter.push_back(0);
      continue;
    }
    answer.filter.push_back(static_cast<std::uint8_t>(std::min(ply + 1, 255)));
    Expected& node = answer.nodes[move];
    ++node.games;
    ++node.results[result & 3];
    node.latestDate = std::max(node.latestDate, makeDate(year, month, day));
  }
  return answer;
}

class TreeOracle : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_tree", cmdTree);
    progressBarReset();
  }

  // Imports the first `games` games of masters (0: all of it) through
  // pgn-extract; false when an oracle or the corpus is missing.
  void Import(int games) {
    const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(corpus.c_str(), R_OK) != 0) SKIP_OR_FAIL_IN_CI("no corpus at " << corpus);
    if (access(kPgnExtract, X_OK) != 0) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
    if (commandOutput("python3 -c 'print(1)'") != "1\n") SKIP_OR_FAIL_IN_CI("python3 is missing");
    sample_ = Path("sample.pgn");
    const std::string stop = games > 0 ? " --stopafter " + std::to_string(games) : "";
    commandOutput("zcat " + corpus + " | " + kPgnExtract + " -s --fencomments --nofauxep" + stop +
                  " -o " + sample_);
    ASSERT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
    ASSERT_EQ(Call({"ko_base", "import", "file", sample_}), TCL_OK) << Result();
    if (games > 0) {
      ASSERT_EQ(currentSlot->numGames, static_cast<std::uint32_t>(games));
    }
  }

  void Compare(const std::string& fen, bool storedLines) {
    SCOPED_TRACE(fen + (storedLines ? "" : ", without stored lines"));
    ASSERT_EQ(currentSlot->game->currentPosition->ReadFen(fen.c_str()), OK);
    auto known = oracle_.find(fen);
    if (known == oracle_.end()) known = oracle_.emplace(fen, askOracle(sample_, fen)).first;
    const OracleAnswer& expected = known->second;
    ASSERT_EQ(expected.filter.size(), currentSlot->numGames);
    clearTreeCaches(currentSlot);
    TreeSearchOptions options;
    options.list = true;
    options.storedLines = storedLines;
    ASSERT_EQ(runTreeSearch(interp_, options), TCL_OK) << Result();
    const TreeResult& tree = currentSlot->treeResult;
    std::map<std::string, Expected> got;
    for (std::uint32_t i = 0; i < tree.count; ++i) {
      const TreeNode& node = tree.nodes[i];
      Expected& e = got[node.san];
      e.games = node.games;
      std::copy(node.results, node.results + 4, e.results);
      e.latestDate = node.latestDate;
    }
    ASSERT_EQ(got.size(), expected.nodes.size());
    for (const auto& [san, e] : expected.nodes) {
      SCOPED_TRACE(san);
      // The tree keeps at most 6 characters of a move (the answer cut them).
      const auto found = got.find(san.substr(0, 6));
      ASSERT_NE(found, got.end());
      EXPECT_EQ(found->second.games, e.games);
      for (int r = 0; r < 4; ++r) EXPECT_EQ(found->second.results[r], e.results[r]) << r;
      EXPECT_EQ(found->second.latestDate, e.latestDate);
    }
    const Filter& filter = *currentSlot->treeFilter();
    std::uint32_t differ = 0;
    for (std::uint32_t g = 0; g < currentSlot->numGames; ++g)
      if (filter.Get(g) != expected.filter[g] && differ++ < 5)
        ADD_FAILURE() << "game " << g + 1 << ": " << int(filter.Get(g)) << " against "
                      << int(expected.filter[g]);
    EXPECT_EQ(differ, 0u);
  }

  void CompareAll() {
    const char* positions[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
        "rnbqkbnr/pp2pppp/3p4/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3",
        "rnbqkb1r/pppp1ppp/4pn2/8/2PP4/8/PP2PPPP/RNBQKBNR w KQkq - 0 3",
    };
    for (bool storedLines : {true, false})
      for (const char* fen : positions) Compare(fen, storedLines);
  }

  std::string sample_;
  std::map<std::string, OracleAnswer> oracle_;  // by position
};

TEST_F(TreeOracle, NodesAndTreeFilterAgreeWithPgnExtract) {
  Import(20000);
  if (IsSkipped() || HasFatalFailure()) return;
  CompareAll();
}

TEST_F(TreeOracle, DISABLED_WholeMastersFile) {
  Import(0);
  if (IsSkipped() || HasFatalFailure()) return;
  CompareAll();
}

}  // namespace
