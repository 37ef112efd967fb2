// Merging another game into a game's tree, aligning different starts, and
// labelling the point where the other game leaves the tree.
#include <gtest/gtest.h>

#include <string>

#include "core/game.h"
#include "core/position.h"
#include "game_line_builder.h"

using game_lines::findMove;
using game_lines::OwnedGame;
using game_lines::play;

namespace {

constexpr const char* kAfterD4D5 = "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 0 2";

// The tree as text: SAN moves, $NAGs, {comments}, (variations), the opening
// comment of a line first. The location is left at the start.
std::string dumpLine(Game& g) {
  std::string out;
  auto add = [&out](const std::string& s) {
    if (!out.empty()) out += ' ';
    out += s;
  };
  const MoveNode* start = g.LastPlayedNode();
  if (start->IsLineStart() && start->comment != nullptr && start->comment[0] != '\0')
    add(std::string("{") + start->comment + "}");
  while (g.currentNode->IsMove()) {
    MoveNode* n = g.currentNode;
    char san[16];
    g.GetNextMoveSan(san);
    add(san);
    for (unsigned i = 0; i < n->nagCount; ++i)
      add(std::string("$").append(std::to_string(n->nags[i])));
    if (n->comment != nullptr && n->comment[0] != '\0') add(std::string("{") + n->comment + "}");
    for (std::uint32_t v = 0; v < n->variationCount; ++v) {
      EXPECT_EQ(g.EnterVariation(v), OK);
      add(std::string("(").append(dumpLine(g)).append(")"));
      EXPECT_EQ(g.LeaveVariation(), OK);
    }
    g.StepForward();
  }
  return out;
}

std::string dump(Game& g) {
  g.GoToStart();
  std::string s = dumpLine(g);
  g.GoToStart();
  return s;
}

}  // namespace

TEST(FindMergePoint, MergesTreesAsDescribed) {
  struct Case {
    const char* what;
    const char* game;
    const char* other;
    std::uint32_t added;
    const char* result;
  } cases[] = {
      {"identical copy: only missing annotations", "1.e4 {mine} e5 2.Nf3",
       "{intro} 1.e4 {theirs} e5 $1 $13 {good} 2.Nf3 $1", 0,
       "{intro} e4 {mine} e5 $1 $13 {good} Nf3 $1"},
      {"NAGs are not repeated", "1.e4 $1 e5", "1.e4 $1 $2 e5", 0, "e4 $1 $2 e5"},
      {"a new variation", "1.e4 c5", "1.e4 e5 2.Nf3", 2, "e4 c5 (e5 Nf3)"},
      {"a longer line", "1.e4 e5", "1.e4 e5 2.Nf3 Nc6", 2, "e4 e5 Nf3 Nc6"},
      {"into an empty game", "", "1.d4 d5 (1...Nf6 2.c4) 2.c4", 5, "d4 d5 (Nf6 c4) c4"},
      {"variations of the other game, with their opening comments", "1.e4 e5 2.Nf3 Nc6",
       "1.e4 e5 ({Open} 1...c5 2.Nf3) 2.Nf3", 2, "e4 e5 ({Open} c5 Nf3) Nf3 Nc6"},
      {"an existing variation gets the opening comment", "1.e4 e5 (1...c5) 2.Nf3",
       "1.e4 e5 ({Open} 1...c5 2.Nf3) 2.Nf3", 1, "e4 e5 ({Open} c5 Nf3) Nf3"},
      {"a variation of the game that matches the other's main line", "1.e4 e5 (1...c5 2.Nf3) 2.Nf3",
       "1.e4 c5 2.Nf3 d6 {Najdorf}", 1, "e4 e5 (c5 Nf3 d6 {Najdorf}) Nf3"},
      {"a null move is skipped with what follows", "1.e4", "1.e4 -- 2.d4", 0, "e4"},
      {"a null move in a variation", "1.e4 e5", "1.e4 e5 (1...-- 2.d4) (1...c5)", 1, "e4 e5 (c5)"},
  };
  for (const Case& c : cases) {
    OwnedGame game(c.game), other(c.other);
    const std::string otherBefore = dump(other.g);
    const MergeResult merged = game->FindMergePoint(other.g);
    EXPECT_EQ(merged.code, OK) << c.what;
    EXPECT_EQ(merged.added, c.added) << c.what;
    EXPECT_EQ(merged.point.otherPly, 0u) << c.what;
    EXPECT_EQ(merged.point.thisPly, 0u) << c.what;
    EXPECT_EQ(dump(game.g), c.result) << c.what;
    EXPECT_TRUE(game->CheckTree()) << c.what;
    EXPECT_EQ(dump(other.g), otherBefore) << c.what;
    EXPECT_EQ(game->currentPly, 0);
    EXPECT_EQ(game->currentNode, game->firstNode->next);
  }
}

TEST(FindMergePoint, AlignsDifferentStarts) {
  // The other game starts after 1.d4 d5, which this game's main line passes.
  OwnedGame game("1.d4 d5 2.Nf3 Nf6"), later("2.c4 e6", kAfterD4D5);
  const MergeResult merged = game->FindMergePoint(later.g);
  ASSERT_EQ(merged.code, OK);
  EXPECT_EQ(merged.added, 2u);
  EXPECT_EQ(merged.point.otherPly, 0u);
  EXPECT_EQ(merged.point.thisPly, 2u);
  EXPECT_EQ(dump(game.g), "d4 d5 Nf3 (c4 e6) Nf6");

  // This game starts there and the other passes through it.
  OwnedGame fromFen("2.Nf3", kAfterD4D5), full("1.d4 d5 2.c4 e6 3.Nc3");
  const MergeResult fromStart = fromFen->FindMergePoint(full.g);
  ASSERT_EQ(fromStart.code, OK);
  EXPECT_EQ(fromStart.added, 3u);
  EXPECT_EQ(fromStart.point.otherPly, 2u);
  EXPECT_EQ(fromStart.point.thisPly, 0u);
  EXPECT_EQ(dump(fromFen.g), "Nf3 (c4 e6 Nc3)");

  // Each merge keeps its own alignment: labelling the first after the
  // second was found still walks from the first one's plies.
  game->MergeGame(later.g, "QGD", merged.point);
  EXPECT_EQ(dump(game.g), "d4 d5 Nf3 (c4 e6 {QGD}) Nf6");
  fromFen->MergeGame(full.g, "QGD", fromStart.point);
  EXPECT_EQ(dump(fromFen.g), "Nf3 (c4 e6 Nc3 {QGD})");

  // A start that occurs in neither main line.
  OwnedGame elsewhere("1.e4 e5"), other("2.c4", kAfterD4D5);
  const std::string before = dump(elsewhere.g);
  const MergeResult refused = elsewhere->FindMergePoint(other.g);
  EXPECT_EQ(refused.code, ERROR_InvalidFEN);
  EXPECT_EQ(refused.added, 0u);
  EXPECT_EQ(dump(elsewhere.g), before);
  EXPECT_EQ(elsewhere->currentNode, elsewhere->firstNode->next);
  EXPECT_EQ(other->currentNode, other->firstNode->next);
}

TEST(MergeGame, LabelsWhereTheOtherGameLeaves) {
  OwnedGame game("1.e4 c5"), other("1.e4 e5");
  const MergeResult merged = game->FindMergePoint(other.g);
  ASSERT_EQ(merged.code, OK);
  game->MergeGame(other.g, "Tal-Botvinnik 1960", merged.point);
  EXPECT_EQ(dump(game.g), "e4 c5 (e5 {Tal-Botvinnik 1960})");
  game->MergeGame(other.g, "Tal-Botvinnik 1960", merged.point);
  EXPECT_EQ(dump(game.g), "e4 c5 (e5 {Tal-Botvinnik 1960})");
  game->MergeGame(other.g, "Fischer", merged.point);
  EXPECT_EQ(dump(game.g), "e4 c5 (e5 {Tal-Botvinnik 1960 Fischer})");
  EXPECT_EQ(game->currentNode, game->firstNode->next);

  // The walk stops where the other game's line is no longer in the tree.
  OwnedGame shorter("1.e4 e5 2.Nf3"), longer("1.e4 e5 2.Nc3");
  shorter->MergeGame(longer.g, "X", MergePoint{});  // aligned at ply 0 on both
  EXPECT_EQ(dump(shorter.g), "e4 e5 {X} Nf3");
  // Nothing reached: no label.
  OwnedGame d4("1.d4");
  d4->MergeGame(longer.g, "Y", MergePoint{});
  EXPECT_EQ(dump(d4.g), "d4");
}

TEST(FindMergePoint, VariationsNestedThousandsDeep) {
  // Every level: a knight move, a variation of it with another knight move,
  // in which play goes on (White Nf3 (Nh3), Black Nf6 (Nh6), Nf4 (Ng1),
  // Nf5 (Ng8)); 1.e4 e5 at the deepest point.
  constexpr int kLevels = 20000;
  OwnedGame deep;
  const char* words[4][2] = {{"Nf3", "Nh3"}, {"Nf6", "Nh6"}, {"Nf4", "Ng1"}, {"Nf5", "Ng8"}};
  ChessMove moves[4][2];
  for (int i = 0; i < kLevels; ++i) {
    const int k = i % 4;
    if (i < 4) {
      for (int j = 0; j < 2; ++j) {
        ASSERT_TRUE(findMove(*deep->currentPosition, words[k][j], moves[k][j]));
      }
    }
    deep->AppendMove(moves[k][0], nullptr);
    ASSERT_EQ(deep->OpenVariation(), OK);
    deep->AppendMove(moves[k][1], nullptr);
  }
  play(deep.g, "e4 e5");
  Position deepest;
  deepest.Init();
  deepest.CopyFrom(*deep->currentPosition);

  OwnedGame game;
  MergeResult merged = game->FindMergePoint(deep.g);
  ASSERT_EQ(merged.code, OK);
  EXPECT_EQ(merged.added, 2u * kLevels + 2);
  EXPECT_TRUE(game->CheckTree());
  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(deepest, 0), 1);  // the deepest line arrived whole
  merged = game->FindMergePoint(deep.g);
  ASSERT_EQ(merged.code, OK);
  EXPECT_EQ(merged.added, 0u);
  game->MergeGame(deep.g, "main", merged.point);
  EXPECT_STREQ(game->firstNode->next->comment, "main");  // the other's main line is one move
}
