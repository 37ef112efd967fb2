// Two runs on two threads at once answer as they do one after the other:
// every piece of a run's state is its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cql_support.h"

using namespace cqltest;

namespace {

const char* const kGames[] = {
    "1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0",
    "1. e4 e5 2. Nf3 (2. Bc4 Nf6 3. d3) 2... Nc6 3. Bb5 *",
    "1. e4 Nf6 2. e5 d5 3. exd6 exd6 *",
    "1. e4 f5 2. Qh5+ g6 3. Qxg6+ hxg6 4. Bb5 c6 5. Bxc6 dxc6 *",
};
const char* const kQueries[] = {
    "cql() check",      "cql(variations) Bc4",       "cql() piece $p in P { move enpassant }",
    "cql() move to f7", "cql(matchcount 2 9) check", "cql() sort \"m\" movenumber 3 9",
    "cql() K$x",        "cql() not check",
};

// Fresh games for `rounds` rounds of every query over every game. The PGN
// parser converts text through Tcl's encodings, which belong to one thread, so
// games are read before the runs start; the runs themselves touch no Tcl.
std::vector<GamePtr> freshGames(int rounds) {
  std::vector<GamePtr> games;
  for (int i = 0; i < rounds * static_cast<int>(std::size(kQueries)); ++i)
    for (const char* pgn : kGames) games.push_back(gameFromPgn(pgn));
  return games;
}

// Every query over every game, as one line per answer with the move text.
std::string answers(std::vector<GamePtr> games) {
  std::string out;
  std::size_t next = 0;
  while (next < games.size())
    for (const char* q : kQueries)
      for (std::size_t i = 0; i < std::size(kGames); ++i) {
        Game& g = *games[next++];
        const RunAnswer a = runQuery(q, &g);
        out += std::to_string(a.match) + " " + std::to_string(a.firstPly) + " " + a.error + " " +
               moveText(g) + "\n";
      }
  return out;
}

TEST(CqlThreads, TwoRunsAnswerAsInTurn) {
  const std::string inTurn = answers(freshGames(1));
  std::vector<GamePtr> forFirst = freshGames(20), forSecond = freshGames(20);
  std::string first, second;
  {
    std::jthread a([&] { first = answers(std::move(forFirst)); });
    std::jthread b([&] { second = answers(std::move(forSecond)); });
  }
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += inTurn;
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

}  // namespace
