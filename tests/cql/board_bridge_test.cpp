// The board bridge: piece identities through castling, en passant,
// promotion and null moves; the children of a position and the way back;
// the comment limits; the position cache of piece designators over a game
// object that is reused for the next game.
#include <gtest/gtest.h>

#include <string>

#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql_support.h"

using namespace cqltest;
using namespace cql;

namespace {

constexpr int sq(const char* name) { return (name[1] - '1') * 8 + (name[0] - 'a'); }

// A run state standing at the start of the game, with the identity board on.
struct Walk {
  explicit Walk(Game& g) {
    r.game = &g;
    g.GoToPly(0);
    r.markBoard = std::make_unique<MarkBoard>();
    r.markBoard->start(r);
  }
  void forward(int plies) {
    for (int i = 0; i < plies; ++i) gameForward(r, 0);
  }
  RunState r;
};

TEST(CqlBoardBridge, IdentitiesFollowThePieces) {
  struct {
    const char* pgn;
    int plies;
    int identity;
    int square;  // 65: off the board
  } cases[] = {
      // a1 is 0, h1 7, a2 8, a7 16, a8 24, h8 31.
      {"1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O *", 7, 7, sq("f1")},
      {"1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O *", 7, 4, sq("g1")},
      {"1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. O-O-O *", 9, 0, sq("d1")},
      {"1. d4 d5 2. Nc3 Nc6 3. Bf4 Bf5 4. Qd2 Qd7 5. O-O-O O-O-O *", 10, 24, sq("d8")},
      {"1. e4 Nf6 2. e5 d5 3. exd6 *", 5, 19, 65},
      {"1. e4 Nf6 2. e5 d5 3. exd6 *", 5, 12, sq("d6")},
      {"1. e4 d5 2. exd5 Qxd5 *", 4, 12, 65},
      {"1. e4 d5 2. exd5 Qxd5 *", 4, 27, sq("d5")},
      {"1. e4 -- 2. d4 *", 3, 28, sq("e8")},
      {"1. e4 -- 2. d4 *", 3, 11, sq("d4")},
      // Set up: g2 is 0, h2 1, a7 2, h7 3; the promoted piece keeps its identity.
      {"[FEN \"8/P6k/8/8/8/8/6Kp/8 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. a8=N h1=Q+ 2. Kxh1 *", 1, 2,
       sq("a8")},
      {"[FEN \"8/P6k/8/8/8/8/6Kp/8 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. a8=N h1=Q+ 2. Kxh1 *", 3, 1,
       65},
      {"[FEN \"8/P6k/8/8/8/8/6Kp/8 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. a8=N h1=Q+ 2. Kxh1 *", 3, 0,
       sq("h1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pgn) + " identity " + std::to_string(c.identity));
    GamePtr g = gameFromPgn(c.pgn);
    ASSERT_NE(g, nullptr);
    Walk w(*g);
    w.forward(c.plies);
    EXPECT_EQ(w.r.markBoard->getsquare(c.identity), c.square);
    // Back to the start, every identity is where it began.
    gameToPly(w.r, 0);
    EXPECT_EQ(g->currentPly, 0);
    EXPECT_TRUE(w.r.markBoard->stack.empty());
  }
}

TEST(CqlBoardBridge, ChildrenComeInVariationOrder) {
  GamePtr g = gameFromPgn("1. e4 (1. d4 d5) (1. c4) (1. Nf3 Nf6) e5 2. Nf3 *");
  ASSERT_NE(g, nullptr);
  RunState r;
  r.game = g.get();
  g->GoToPly(0);
  EXPECT_EQ(numChildren(*g, false), 1);
  ASSERT_EQ(numChildren(*g, true), 4);
  const std::uint8_t to[] = {
      static_cast<std::uint8_t>(sq("e4")), static_cast<std::uint8_t>(sq("d4")),
      static_cast<std::uint8_t>(sq("c4")), static_cast<std::uint8_t>(sq("f3"))};
  MoveNode* start = positionId(*g);
  for (int i = 0; i < 4; ++i) {
    gameForward(r, i);
    EXPECT_EQ(g->currentNode->prev->move.to, to[i]);
    EXPECT_EQ(g->depth, i == 0 ? 0u : 1u);
    gameBackup(r);
    EXPECT_EQ(positionId(*g), start);
    EXPECT_EQ(g->depth, 0u);
  }
  const std::vector<MoveNode*> moves = get_moves(r, true);
  ASSERT_EQ(moves.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(moves[i]->move.to, to[i]);
  // The last position of the game has no children.
  gameToPly(r, 0);
  g->GoToPly(3);
  EXPECT_EQ(numChildren(*g, true), 0);
  try {
    gameToChild(r, start, true);
    ADD_FAILURE() << "no error";
  } catch (const CqlFailure& f) {
    EXPECT_EQ(f.message, "CQL error: No children in gameToChild");
  }
  // A position found by its identity, variations included.
  gameToPly(r, 0);
  gameForward(r, 3);
  MoveNode* deep = positionId(*g);
  gameToPly(r, 0);
  EXPECT_TRUE(gametoid(r, deep, true));
  EXPECT_EQ(positionId(*g), deep);
}

std::string failureOf(RunState& r, const char* text) {
  try {
    appendCqlComment(r, text);
  } catch (const CqlFailure& f) {
    return f.message;
  }
  return "";
}

TEST(CqlBoardBridge, CommentLimits) {
  GamePtr g = gameFromPgn("1. e4 e5 2. Nf3 *", 7);
  RunState r;
  r.game = g.get();
  g->GoToPly(1);
  g->SetComment(std::string(480, 'a').c_str());
  appendCqlComment(r, std::string(30, 'b').c_str());  // 511 bytes merged: dropped with a note
  g->GoToPly(2);
  g->SetComment(std::string(480, 'a').c_str());
  appendCqlComment(r, std::string(30, 'b').c_str());  // the same game: no second note
  EXPECT_EQ(r.out, "\nNote: Truncating long comment in game: 7\n");
  EXPECT_EQ(std::string(g->currentNode->prev->comment), std::string(480, 'a'));
  EXPECT_EQ(g->altered, 0);
  g->GoToPly(3);
  g->SetComment(std::string(501, 'c').c_str());
  r.out.clear();
  appendCqlComment(r, "MATCH");
  appendCqlComment(r, "MATCH");
  EXPECT_EQ(r.out,
            "\nIgnoring too long comment in game: 7\n\nIgnoring too long comment in game: 7\n");
  g->GoToPly(0);
  appendCqlComment(r, "MATCH");
  appendCqlComment(r, "MATCH");
  EXPECT_STREQ(g->currentNode->prev->comment, "MATCH");
  EXPECT_EQ(g->altered, 1);
  EXPECT_EQ(failureOf(r, std::string(2000, 'x').c_str()), "assertion failure");
}

// The scratch game of a search is cleared and refilled for every game, so a
// position of the next game can sit at the same node address as one of the
// game before.
TEST(CqlBoardBridge, DesignatorCacheKnowsTheGame) {
  GamePtr g = gameFromPgn("1. e4 e5 *", 1);
  ASSERT_NE(g, nullptr);
  MoveNode* firstStart = g->firstNode->next;
  CqlRun run;
  ASSERT_TRUE(cqlParseBuffer(run, "cql() initial Qd1"));
  EXPECT_EQ(cqlMatchGame(run, *g), CQL_Match);
  PgnParser parser;
  parser.InitText(
      "[Event \"x\"]\n[SetUp \"1\"]\n[FEN \"4k3/8/8/8/8/8/8/4K3 w - - 0 1\"]\n\n1. Kd1 *\n");
  ASSERT_EQ(parser.ParseGame(g.get()), OK);
  g->gameNumber = 1;  // the same number: only the run's game count tells them apart
  ASSERT_EQ(g->firstNode->next, firstStart) << "the second game no longer reuses the nodes";
  EXPECT_EQ(cqlMatchGame(run, *g), CQL_NoMatch);
  cqlCleanup(run);
}

}  // namespace
