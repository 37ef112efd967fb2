// Shared pieces of the query-engine tests: a game read from PGN text, its
// move text with comments and variations as the PGN writer gives it, and
// one whole run (parse, match, cleanup) with what it answered.
#pragma once

#include <gtest/gtest.h>

#include <tcl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/game.h"
#include "core/game_writer.h"
#include "core/text_buffer.h"
#include "cql/cql_run.h"
#include "storage/pgn_parser.h"

namespace cqltest {

// The PGN parser that reads the fixtures converts text encodings through the
// Tcl library (no interpreter); the engine itself needs no Tcl.
inline const bool kTclReady = (Tcl_FindExecutable(nullptr), true);

using GamePtr = std::unique_ptr<Game>;

inline GamePtr gameFromPgn(const std::string& pgn, unsigned number = 1) {
  auto g = std::make_unique<Game>();
  PgnParser parser;
  // The parser reads a game from its tag section on.
  const std::string text =
      (pgn.empty() || pgn[0] != '[' ? "[Event \"test\"]\n\n" : "") + pgn + "\n";
  parser.InitText(text.c_str());
  if (parser.ParseGame(g.get()) != OK) return nullptr;
  g->gameNumber = number;
  return g;
}

// The move text of the game (no header), comments and variations included,
// on one line.
inline std::string moveText(Game& g) {
  TextBuffer tb;
  tb.Allocate(1 << 20);
  WriterSettings settings;
  settings.options = WRITE_Comments | WRITE_Variations;
  g.WritePgnFull(tb, settings);
  std::string text = tb.Text();
  const std::size_t body = text.find("\n\n");
  text = body == std::string::npos ? text : text.substr(body + 2);
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct RunAnswer {
  bool parsed = false;
  int match = CQL_NoMatch;
  int firstPly = -1;
  std::string error;
  std::string output;
  // After the cleanup: what is left of the run.
  std::size_t liveObjects = 0;
  int boundVariables = 0;
  int indentLevel = 0;
};

inline RunAnswer runQuery(const char* query, Game* game) {
  CqlRun run;
  RunAnswer a;
  a.parsed = cqlParseBuffer(run, query);
  if (!a.parsed) {
    a.error = run.ErrorMessage();
  } else if (game != nullptr) {
    a.match = cqlMatchGame(run, *game);
    if (a.match == CQL_Match) a.firstPly = run.FirstMatchPly();
    if (a.match == CQL_Failed) a.error = run.ErrorMessage();
  }
  cqlCleanup(run);
  a.output = run.TakeOutput();
  a.liveObjects = run.LiveObjects();
  a.boundVariables = run.BoundVariables();
  a.indentLevel = run.IndentLevel();
  return a;
}

// One query on one game and what it must answer.
struct QueryCase {
  std::string pgn;
  const char* query;
  int match;
  int firstPly;                // when matched
  const char* text = nullptr;  // the move text after the run; null: not compared
};

// Runs each case on a game of its own: the answer, the first matching ply,
// the move text, the altered flag exactly when the text changed, and a run
// that leaves no object, bound variable or indentation behind.
template <std::size_t N>
void expectAnswersAsWritten(const QueryCase (&cases)[N]) {
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " on " + c.pgn);
    GamePtr game = gameFromPgn(c.pgn);
    ASSERT_NE(game, nullptr);
    const RunAnswer a = runQuery(c.query, game.get());
    ASSERT_TRUE(a.parsed) << a.error;
    EXPECT_EQ(a.match, c.match) << a.error;
    if (c.match == CQL_Match) {
      EXPECT_EQ(a.firstPly, c.firstPly);
    }
    if (c.text != nullptr) {
      EXPECT_EQ(moveText(*game), c.text);
    }
    EXPECT_EQ(game->altered != 0, moveText(*game) != moveText(*gameFromPgn(c.pgn)));
    EXPECT_EQ(a.liveObjects, 0u);
    EXPECT_EQ(a.boundVariables, 0);
    EXPECT_EQ(a.indentLevel, 0);
  }
}

// The games of a PGN text, numbered from 1.
inline std::vector<GamePtr> gamesFromPgn(const std::string& text) {
  std::vector<GamePtr> games;
  PgnParser parser;
  parser.InitText(text.c_str());
  for (;;) {
    auto game = std::make_unique<Game>();
    const ErrorCode e = parser.ParseGame(game.get());
    if (e == ERROR_NotFound) break;
    if (e != OK) continue;
    game->gameNumber = static_cast<unsigned>(games.size()) + 1;
    games.push_back(std::move(game));
  }
  return games;
}

// What two queries that must agree gave over the same games, one run each.
struct Agreement {
  std::size_t games = 0, matched = 0, failed = 0;
};

// Runs both queries over their own copies of the games, one run for all
// games, and expects the same answer, first ply, error and move text at
// every game.
inline Agreement expectSameAnswers(const std::string& pgn, const std::string& first,
                                   const std::string& second, std::uint64_t stepLimit) {
  SCOPED_TRACE(first + " against " + second);
  Agreement agreement;
  std::vector<GamePtr> a = gamesFromPgn(pgn), b = gamesFromPgn(pgn);
  CqlRun runA, runB;
  runA.SetStepLimit(stepLimit);
  runB.SetStepLimit(stepLimit);
  EXPECT_TRUE(cqlParseBuffer(runA, first.c_str())) << runA.ErrorMessage();
  EXPECT_TRUE(cqlParseBuffer(runB, second.c_str())) << runB.ErrorMessage();
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    SCOPED_TRACE("game " + std::to_string(i + 1));
    const int ma = cqlMatchGame(runA, *a[i]);
    const int mb = cqlMatchGame(runB, *b[i]);
    EXPECT_EQ(ma, mb) << runA.ErrorMessage() << " / " << runB.ErrorMessage();
    if (ma == CQL_Match && mb == CQL_Match) {
      EXPECT_EQ(runA.FirstMatchPly(), runB.FirstMatchPly());
      ++agreement.matched;
    }
    if (ma == CQL_Failed) ++agreement.failed;
    EXPECT_EQ(runA.ErrorMessage(), runB.ErrorMessage());
    EXPECT_EQ(moveText(*a[i]), moveText(*b[i]));
    ++agreement.games;
  }
  cqlCleanup(runA);
  cqlCleanup(runB);
  EXPECT_EQ(runA.LiveObjects(), 0u);
  EXPECT_EQ(runB.LiveObjects(), 0u);
  return agreement;
}

// Each pair of queries (a fast path and the walk it stands for) agrees at a
// step limit high enough for every game and at one low enough that some
// runs fail; over all pairs, enough games are read and matched to compare.
inline void expectPairsAgree(const std::string& pgn,
                             const std::vector<std::pair<std::string, std::string>>& pairs,
                             std::uint64_t wholeLimit, std::uint64_t failingLimit) {
  std::size_t games = 0, matched = 0, failed = 0;
  for (const auto& [fast, walked] : pairs) {
    const Agreement all = expectSameAnswers(pgn, fast, walked, wholeLimit);
    games += all.games;
    matched += all.matched;
    failed += expectSameAnswers(pgn, fast, walked, failingLimit).failed;
  }
  EXPECT_GT(games, 20u * pairs.size());
  EXPECT_GT(matched, games / 4);
  EXPECT_GT(failed, 0u);
}

}  // namespace cqltest
