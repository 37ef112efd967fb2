// The game model: node store, navigation and its error codes, editing of
// moves, variations, comments, NAGs, start positions and tags.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "core/game.h"
#include "core/material_signature.h"
#include "core/position.h"
#include "core/string_pool.h"
#include "game_line_builder.h"

namespace {

using game_lines::play;

// Format 3 writes all six FEN fields, counters included, so comparing two such texts also catches
// a wrong castling field, half-move clock or move number.
std::string fen(const Position& pos) {
  char out[128];
  pos.WriteFen(out, 3);
  return out;
}

// Answers the empty string when no move follows the location, which lets a test check for a line's
// end without a separate error code.
std::string nextSan(Game& g) {
  char out[kSanSize];
  g.GetNextMoveSan(out);
  return out;
}

std::string prevSan(Game& g) {
  char out[kSanSize];
  g.GetPrevMoveSan(out);
  return out;
}

const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Each test gets a fresh game. TearDown walks its tree after the test body, so a test that damages
// or moves away `g` has to leave a whole tree in it before it ends.
struct GameModelTest : ::testing::Test {
  Game g;
  void TearDown() override { EXPECT_TRUE(g.CheckTree()); }
  // The SAN texts of the variations of the move at the location (first moves).
  std::string variationFirstMoves() {
    std::string out;
    // Entering and leaving has to bring back the same node, because the loop condition reads
    // currentNode again on each pass. The texts are joined with a trailing space, as in "d4 c4 Nf3
    // ".
    for (std::uint32_t i = 0; i < g.currentNode->variationCount; ++i) {
      EXPECT_EQ(g.EnterVariation(i), OK);
      out += nextSan(g) + " ";
      EXPECT_EQ(g.LeaveVariation(), OK);
    }
    return out;
  }
};

TEST_F(GameModelTest, EmptyGameNavigationAnswersItsCodesAndStaysPut) {
  // With nothing saved, RestoreLocation answers 1 instead of moving.
  EXPECT_EQ(g.RestoreLocation(), 1u);
  EXPECT_EQ(g.StepForward(), ERROR_EndOfMoveList);
  EXPECT_EQ(g.StepBack(), ERROR_StartOfMoveList);
  EXPECT_EQ(g.LeaveVariation(), ERROR_NoVariation);
  EXPECT_EQ(g.EnterVariation(0), ERROR_EndOfMoveList);
  // A ply past the end is cut to the last one, which is 0 in an empty game.
  g.GoToPly(5);
  EXPECT_EQ(g.currentPly, 0u);
  EXPECT_EQ(nextSan(g), "");
  EXPECT_EQ(prevSan(g), "");
  EXPECT_EQ(g.finalMaterial, kStandardStartMaterial);
  EXPECT_EQ(fen(*g.currentPosition), kStartFen);
  EXPECT_STREQ(g.GetWhite(), "?");
  EXPECT_EQ(WriterSettings{}.options, 7u);
  g.Clear();
  EXPECT_EQ(g.RestoreLocation(), 1u);
}

TEST_F(GameModelTest, VariationsAreEnteredLeftAndNumbered) {
  // A parenthesised line replaces the move just before it, so all three variations hang on the e4
  // node. That is the current node at ply 0, and their numbers run from 0 to 2.
  play(g, "e4 (d4 d5 c4) (c4 e5) (Nf3) e5 Nf3");
  EXPECT_EQ(g.plyCount, 3u);
  g.GoToPly(0);
  EXPECT_EQ(g.currentNode->variationCount, 3u);
  EXPECT_EQ(g.EnterVariation(3), ERROR_NoVariation);
  EXPECT_EQ(g.depth, 0u);

  // Entering puts the location before the variation's first move, still at ply 0. Two steps then
  // reach ply 2, after d4 d5.
  ASSERT_EQ(g.EnterVariation(0), OK);
  EXPECT_EQ(g.depth, 1u);
  EXPECT_EQ(nextSan(g), "d4");
  ASSERT_EQ(g.StepForward(), OK);
  ASSERT_EQ(g.StepForward(), OK);
  EXPECT_EQ(g.currentPly, 2u);
  EXPECT_EQ(prevSan(g), "d5");
  EXPECT_EQ(g.GetVariationNumber(), 0u);
  // Leaving from the middle of a variation returns to the point before the move it replaces, with
  // board and ply put back, and not to the point after that move.
  ASSERT_EQ(g.LeaveVariation(), OK);
  EXPECT_EQ(g.currentPly, 0u);
  EXPECT_EQ(g.depth, 0u);
  EXPECT_EQ(nextSan(g), "e4");
  EXPECT_EQ(fen(*g.currentPosition), kStartFen);

  // Variation 2 holds the single move Nf3, so the second step forward fails and must not disturb
  // the variation number.
  ASSERT_EQ(g.EnterVariation(2), OK);
  EXPECT_EQ(g.GetVariationNumber(), 2u);
  ASSERT_EQ(g.StepForward(), OK);
  EXPECT_EQ(g.StepForward(), ERROR_EndOfMoveList);
  EXPECT_EQ(g.GetVariationNumber(), 2u);
  ASSERT_EQ(g.StepBack(), OK);
  EXPECT_EQ(g.StepBack(), ERROR_StartOfMoveList);  // does not leave the variation
  EXPECT_EQ(g.depth, 1u);
  ASSERT_EQ(g.LeaveVariation(), OK);
  // The main line also answers 0, the same as a first variation; depth is what tells the two
  // apart.
  EXPECT_EQ(g.GetVariationNumber(), 0u);
  EXPECT_EQ(variationFirstMoves(), "d4 c4 Nf3 ");

  g.GoToPly(99);
  EXPECT_EQ(g.currentPly, 3u);
  EXPECT_TRUE(g.AtLineEnd());
  EXPECT_EQ(g.EnterVariation(0), ERROR_EndOfMoveList);
}

TEST_F(GameModelTest, MoveTextsOfTheLocation) {
  play(g, "e4 e5 Nf3 Nc6 Bb5 a6 Bxc6 dxc6 O-O");
  // Six plies have been played here, so a6 is the previous move and Bxc6 the next. The coordinate
  // form gives just the two squares, without a piece letter or capture sign.
  g.GoToPly(6);
  char out[16];
  g.GetNextMoveCoord(out);
  EXPECT_STREQ(out, "b5c6");
  g.GetPrevMoveCoord(out);
  EXPECT_STREQ(out, "a7a6");
  EXPECT_EQ(prevSan(g), "a6");
  EXPECT_EQ(nextSan(g), "Bxc6");
  EXPECT_EQ(g.currentPly, 6u);               // computing the previous SAN leaves the location
  EXPECT_STREQ(g.currentNode->san, "Bxc6");  // kept once computed
  g.GoToPly(9);
  EXPECT_EQ(prevSan(g), "O-O");
}

TEST_F(GameModelTest, SavedLocationSurvivesWalksAndCanBeRestoredTwice) {
  play(g, "d4 d5 c4 (Nf3 Nf6) e6 Nc3");
  // The saved place is inside the variation that replaces c4: ply 3 after Nf3, at depth 1.
  g.GoToPly(2);
  ASSERT_EQ(g.EnterVariation(0), OK);
  ASSERT_EQ(g.StepForward(), OK);
  const std::string here = fen(*g.currentPosition);
  // The node pointer is compared as well as the position, since the same position could be reached
  // on another node.
  MoveNode* node = g.currentNode;
  g.SaveLocation();
  g.GoToPly(5);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(g.RestoreLocation(), OK);
    EXPECT_EQ(g.currentNode, node);
    EXPECT_EQ(g.currentPly, 3u);
    EXPECT_EQ(g.depth, 1u);
    EXPECT_EQ(fen(*g.currentPosition), here);
    // Moves away again, so that the second restore has real work to do and shows that the first
    // did not use up the saved location.
    g.GoToPly(0);
  }
}

TEST_F(GameModelTest, FindFenPlyComparesBoardAndSideOnly) {
  play(g, "e4 e5 Nf3 Nc6");
  char text[256];
  g.GoToPly(4);
  writeBoardSideFen(*g.currentPosition, text);
  EXPECT_STREQ(text, "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w");
  g.GoToPly(0);
  // The search walks the main line and stops at the match, leaving the location there. The next
  // search starts from ply 4 and still finds ply 1, so it begins at the game's start and not at
  // the location.
  EXPECT_EQ(g.FindFenPly(text), 4);
  EXPECT_EQ(g.currentPly, 4u);
  // After 1.e4 the en-passant and castling fields do not matter.
  EXPECT_EQ(g.FindFenPly("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b"), 1);
  // A miss answers -1 and leaves the location at the end of the main line, where the walk ran out.
  EXPECT_EQ(g.FindFenPly("8/8/8/8/8/8/8/K6k w"), -1);
  EXPECT_EQ(g.currentPly, 4u);
  EXPECT_TRUE(g.AtLineEnd());
}

TEST_F(GameModelTest, LongGamesTakeMoreChunksAndClearKeepsTheFirst) {
  // Four knight moves bring back the starting board, so the same text can be played again and
  // again: 30 * 4 = 120 plies.
  for (int i = 0; i < 30; ++i) play(g, "Nf3 Nf6 Ng1 Ng8");
  EXPECT_EQ(g.plyCount, 120u);
  EXPECT_EQ(g.chunks.size(), 2u);
  MoveChunk* oldest = g.chunks.front().get();
  g.GoToPly(120);
  // No pawn move or capture resets the half-move clock, so it reads 120, and the move number is 1
  // + 120 / 2 = 61.
  EXPECT_EQ(fen(*g.currentPosition), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 120 61");
  g.Clear();
  ASSERT_EQ(g.chunks.size(), 1u);
  EXPECT_EQ(g.chunks.front().get(), oldest);
  EXPECT_EQ(g.plyCount, 0u);
}

// A game owns its nodes, texts, positions and comments: it cannot be copied
// (a copy would free them twice), and a move hands them over whole.
static_assert(!std::is_copy_constructible_v<Game> && !std::is_copy_assignable_v<Game>);
static_assert(std::is_nothrow_move_constructible_v<Game> &&
              std::is_nothrow_move_assignable_v<Game>);

TEST_F(GameModelTest, MovingAGameHandsOverItsTreeTagsAndComments) {
  for (int i = 0; i < 30; ++i) play(g, "Nf3 Nf6 Ng1 Ng8");  // two chunks
  g.GoToPly(3);
  g.SetComment("kept");
  g.SetWhite("Morphy, Paul");
  ASSERT_EQ(g.AddExtraTag("Annotator", "vorq tests"), OK);
  // Kept to show that the move passes on the nodes themselves: their addresses stay valid, and so
  // does the location.
  MoveNode* const location = g.currentNode;

  Game moved(std::move(g));
  EXPECT_TRUE(moved.CheckTree());
  EXPECT_EQ(moved.currentNode, location);
  EXPECT_EQ(moved.currentPly, 3u);
  EXPECT_EQ(moved.plyCount, 120u);
  EXPECT_STREQ(moved.LastPlayedNode()->comment, "kept");
  EXPECT_STREQ(moved.GetWhite(), "Morphy, Paul");
  EXPECT_STREQ(moved.FindExtraTag("Annotator"), "vorq tests");
  EXPECT_TRUE(g.chunks.empty());  // the source holds nothing any more
  // Without a position the source cannot be navigated until another game is assigned to it.
  EXPECT_EQ(g.currentPosition, nullptr);

  // Assigning over a game frees what it held (the sanitizer build would
  // report a leak or a double free); the moved-from game takes a new one.
  Game other;
  play(other, "e4 e5");
  other.SetComment("replaced");
  other = std::move(moved);
  EXPECT_TRUE(other.CheckTree());
  EXPECT_EQ(other.plyCount, 120u);
  // Gives `g` a tree again after it was moved from. TearDown checks `g`, so this is needed beyond
  // the assertions below.
  g = Game();
  play(g, "d4");
  EXPECT_EQ(g.plyCount, 1u);
  // std::swap move-constructs once and move-assigns twice, so both operations run on games that
  // hold a tree, and the assignments also write into moved-from ones.
  std::swap(g, other);
  EXPECT_EQ(g.plyCount, 120u);
  EXPECT_EQ(other.plyCount, 1u);
}

TEST_F(GameModelTest, AppendMoveInsideTheMainLineDropsTheRest) {
  play(g, "e4 e5 Nf3 Nc6 Bb5");
  g.GoToPly(2);
  // Appending at ply 2 replaces Nf3 and all that follows it, which leaves e4 e5 Bc4: three plies.
  play(g, "Bc4");
  EXPECT_EQ(g.plyCount, 3u);
  EXPECT_TRUE(g.AtLineEnd());
  g.GoToPly(99);
  EXPECT_EQ(g.currentPly, 3u);
  EXPECT_EQ(prevSan(g), "Bc4");
  // Inside a variation the main line's count stays.
  g.GoToPly(2);
  // The line replaces e5, the move just played, and its own moves do not change plyCount, which
  // counts the main line.
  play(g, "(c5 Nf3)");
  EXPECT_EQ(g.plyCount, 3u);
}

TEST_F(GameModelTest, OpeningVariations) {
  play(g, "e4 e5");
  g.GoToPly(0);
  // A variation is opened for the move before the location, and at ply 0 there is none.
  EXPECT_EQ(g.OpenVariation(), ERROR_StartOfMoveList);
  g.GoToPly(2);
  // Closing a variation returns to the point after e5, so the next one replaces e5 too. New
  // variations go to the end of the list, which keeps them in the order played.
  for (const char* v : {"(c5)", "(e6)", "(c6)"}) play(g, v);
  g.GoToPly(1);
  EXPECT_EQ(variationFirstMoves(), "c5 e6 c6 ");
  EXPECT_EQ(g.currentNode->variationCount, 3u);
}

TEST_F(GameModelTest, ReorderingUnlinkingAndDeletingVariations) {
  play(g, "e4 (d4) (c4) (Nf3) e5");
  g.GoToPly(0);
  EXPECT_EQ(g.MoveVariationFirst(3), ERROR_NoVariation);
  // Moving variation 0 to the front succeeds and changes nothing.
  ASSERT_EQ(g.MoveVariationFirst(0), OK);
  EXPECT_EQ(variationFirstMoves(), "d4 c4 Nf3 ");
  // The others keep their relative order and shift up by one number, so d4 is now variation 1 and
  // c4 variation 2.
  ASSERT_EQ(g.MoveVariationFirst(2), OK);
  EXPECT_EQ(variationFirstMoves(), "Nf3 d4 c4 ");

  EXPECT_EQ(g.UnlinkVariation(3), ERROR_NoVariation);
  ASSERT_EQ(g.UnlinkVariation(1), OK);
  EXPECT_EQ(variationFirstMoves(), "Nf3 c4 ");

  // A deleted variation's nodes are reused first.
  MoveNode* c4Start = g.currentNode->nextVariation->nextVariation;
  // A one-move variation takes three nodes: start marker, move and end marker. The pointers must
  // be collected before the deletion.
  std::set<MoveNode*> freed = {c4Start, c4Start->next, c4Start->next->next};
  ASSERT_EQ(g.DeleteVariation(1), OK);
  EXPECT_EQ(g.DeleteVariation(1), ERROR_NoVariation);
  EXPECT_EQ(variationFirstMoves(), "Nf3 ");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(freed.count(g.NewNode())) << i;
}

TEST_F(GameModelTest, PromotingAVariation) {
  play(g, "e4 (d4 d5) (c4 {English} e5) e5 Nf3");
  g.GoToPly(0);
  ASSERT_EQ(g.EnterVariation(1), OK);
  // This comment lands on the variation's start marker, while "English" belongs to the move c4.
  // Promotion has to bring both together on c4, the marker's text in parentheses and first.
  g.SetComment("the start");  // a comment before the variation's first move
  ASSERT_EQ(g.LeaveVariation(), OK);
  EXPECT_EQ(g.PromoteVariation(3), ERROR_NoVariation);
  ASSERT_EQ(g.PromoteVariation(1), OK);
  // The new main line is c4 e5, so the count falls from 3 to 2.
  EXPECT_EQ(g.plyCount, 2u);
  EXPECT_EQ(g.currentPly, 0u);
  EXPECT_EQ(nextSan(g), "c4");
  EXPECT_STREQ(g.currentNode->comment, "(the start) English");
  // The replaced line takes number 0, and the promoted one is no longer in the list.
  EXPECT_EQ(variationFirstMoves(), "e4 d4 ");
  g.GoToPly(2);
  EXPECT_EQ(prevSan(g), "e5");
  EXPECT_EQ(fen(*g.currentPosition),
            "rnbqkbnr/pppp1ppp/8/4p3/2P5/8/PP1PPPPP/RNBQKBNR w KQkq - 0 2");
  // The old main line is variation 0, whole.
  g.GoToPly(0);
  ASSERT_EQ(g.EnterVariation(0), OK);
  g.StepForward();
  g.StepForward();
  EXPECT_EQ(prevSan(g), "e5");
  EXPECT_EQ(nextSan(g), "Nf3");
  // The current node is Nf3; three steps back pass e5 and e4 and reach the start marker that the
  // old main line needs as a variation.
  EXPECT_EQ(g.currentNode->prev->prev->prev->marker, NODE_LineStart);
}

TEST_F(GameModelTest, PromotingInAGameFromAPositionRecountsTheMainLine) {
  ASSERT_EQ(g.SetStartFen("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"), OK);
  play(g, "Kd2 (b8=N) Kd7");
  EXPECT_EQ(g.plyCount, 2u);
  EXPECT_EQ(g.hasPromotions, 0u);  // a promotion inside a variation does not count
  g.GoToPly(0);
  ASSERT_EQ(g.PromoteVariation(0), OK);
  // The promoted line has a single move, so the ply count, promotion flags and final material must
  // all be worked out again from it.
  EXPECT_EQ(g.plyCount, 1u);
  EXPECT_EQ(g.hasPromotions, 1u);
  EXPECT_EQ(g.hasUnderPromotions, 1u);
  EXPECT_EQ(g.finalMaterial, 1u << 16);  // one white knight
}

TEST_F(GameModelTest, TruncatingEndsTheGameAtTheLocation) {
  play(g, "e4 e5 Nf3 (Nc3 Nf6) Nc6 Bb5");
  g.GoToPly(2);
  g.Truncate();
  EXPECT_EQ(g.plyCount, 2u);
  EXPECT_EQ(g.finalMaterial, kStandardStartMaterial);
  EXPECT_TRUE(g.AtLineEnd());
  g.GoToPly(9);
  // Ply 2 is now the end, because Nf3 went together with its variation.
  EXPECT_EQ(g.currentPly, 2u);

  // TearDown does not see this second game, so its tree is checked by hand below.
  Game h;
  play(h, "e4 e5 Nf3 (Nc3 (d4 exd4) Nf6) Nc6 Bb5");
  h.GoToPly(2);
  h.TruncateAndFree();
  EXPECT_TRUE(h.CheckTree());
  // Nc6, Bb5 and the end marker, and both variations' four nodes each.
  int freed = 0;
  for (MoveNode* n = h.freeNodes; n != nullptr; n = n->next) ++freed;
  // From Nf3 on there were 4 main-line nodes and 2 * 4 variation nodes, 12 in all. One stays in
  // use to end the shortened line, which leaves 11.
  EXPECT_EQ(freed, 11);
  EXPECT_EQ(h.plyCount, 2u);
}

TEST_F(GameModelTest, CommentsAndNags) {
  play(g, "e4");
  g.AppendComment("a");
  g.AppendComment("b");
  EXPECT_STREQ(g.LastPlayedNode()->comment, "a b");
  // The text already ends in a space, so appending must not add another.
  g.SetComment("a ");
  g.AppendComment("b");
  EXPECT_STREQ(g.LastPlayedNode()->comment, "a b");
  g.AppendComment(nullptr);
  EXPECT_STREQ(g.LastPlayedNode()->comment, "a b");
  // Null removes the comment altogether, leaving a null pointer and not an empty text.
  g.SetComment(nullptr);
  EXPECT_EQ(g.LastPlayedNode()->comment, nullptr);

  MoveNode* n = g.LastPlayedNode();
  EXPECT_FALSE(n->AddNag(0));
  // A move holds seven NAGs; the eighth is refused, and the last array slot stays 0.
  for (std::uint8_t v = 1; v <= 8; ++v) EXPECT_EQ(n->AddNag(v), v <= 7) << int(v);
  EXPECT_EQ(n->nagCount, 7u);
  EXPECT_EQ(n->nags[7], 0u);

  // Merging: the comment only into an empty one, missing NAGs while room remains.
  play(g, "e5");
  // This node is not linked into the tree; it just carries annotations, with its text taken from
  // the game's own comment pool.
  MoveNode* giving = g.NewNode();
  giving->comment = g.comments->Duplicate("given");
  giving->AddNag(1);
  giving->AddNag(14);
  MoveNode* receiving = g.LastPlayedNode();
  receiving->AddNag(14);
  // NAG 14 is on both nodes and is not doubled; 1 is added behind it, so the list becomes 14, 1.
  g.MergeAnnotations(receiving, giving);
  EXPECT_STREQ(receiving->comment, "given");
  EXPECT_EQ(receiving->nagCount, 2u);
  EXPECT_EQ(receiving->nags[1], 1u);
  giving->comment = g.comments->Duplicate("other");
  g.MergeAnnotations(receiving, giving);
  EXPECT_STREQ(receiving->comment, "given");
  // NAG 1 is already there and 14 finds no room, so the full list stays as it was.
  g.MergeAnnotations(n, giving);  // n already holds 7
  EXPECT_EQ(n->nagCount, 7u);

  // Before the first move the comment belongs to the start marker.
  g.GoToPly(0);
  g.SetComment("before");
  EXPECT_STREQ(g.firstNode->comment, "before");
}

TEST_F(GameModelTest, StartPositions) {
  play(g, "e4");
  g.SetComment("kept?");
  // Black has no king, so the position is refused, and the game with its move e4 must stay
  // untouched.
  EXPECT_EQ(g.SetStartFen("8/8/8/8/8/8/8/K7 w - - 0 1"), ERROR_InvalidFEN);
  EXPECT_EQ(g.plyCount, 1u);
  EXPECT_EQ(g.nonStandardStart, 0u);
  ASSERT_EQ(g.SetStartFen("4k3/8/8/8/8/8/4P3/4K3 b - - 0 30"), OK);
  EXPECT_EQ(g.plyCount, 0u);
  EXPECT_EQ(g.nonStandardStart, 1u);
  // A single white pawn counts as 1 << 12 in the material signature.
  EXPECT_EQ(g.finalMaterial, 1u << 12);
  // Black is to move in this position, so Kd7 is ply 0 and White's e4 is ply 1.
  play(g, "Kd7 e4");
  g.GoToPly(0);
  EXPECT_EQ(fen(*g.currentPosition), "4k3/8/8/8/8/8/4P3/4K3 b - - 0 30");
  g.GoToPly(2);
  EXPECT_EQ(g.currentPly, 2u);
  g.Clear();
  EXPECT_EQ(g.nonStandardStart, 0u);
  EXPECT_EQ(fen(*g.currentPosition), kStartFen);
}

TEST_F(GameModelTest, StandardTags) {
  EXPECT_STREQ(g.GetEvent(), "?");
  g.SetEvent("Paris");
  g.SetWhite("Morphy, Paul");
  g.whiteElo = 2690;
  g.blackElo = 1;
  g.blackRatingType = 3;
  g.result = 1;
  std::strcpy(g.flagLetters, "WB");
  // (2690 + 1) / 2 is 1345.5, and the half is dropped.
  EXPECT_EQ(g.GetAverageElo(), 1345u);
  Game h;
  h.CopyStandardTags(g);
  EXPECT_STREQ(h.GetEvent(), "Paris");
  EXPECT_STREQ(h.GetWhite(), "Morphy, Paul");
  EXPECT_STREQ(h.GetBlack(), "?");
  EXPECT_EQ(h.blackRatingType, 3u);
  EXPECT_STREQ(h.flagLetters, "WB");
  h.ClearStandardTags();
  EXPECT_STREQ(h.GetEvent(), "?");
  EXPECT_EQ(h.whiteElo, 0u);
  EXPECT_STREQ(h.flagLetters, "");

  struct {
    const char* word;
    unsigned type;
  } words[] = {{"Elo", 0}, {"Rating", 1}, {"Rapid", 2}, {"ICCF", 3}, {"USCF", 4},
               {"DWZ", 5}, {"ECF", 6},    {"elo", 0},   {"FIDE", 0}, {"", 0}};
  // Words that are not known, and the empty word, fall back to type 0, the same answer as for
  // "Elo".
  for (const auto& w : words) EXPECT_EQ(ratingTypeFromWord(w.word), w.type) << w.word;
}

TEST_F(GameModelTest, ExtraTagsAreBoundedAndCut) {
  ASSERT_EQ(g.AddExtraTag("Annotator", "A"), OK);
  ASSERT_EQ(g.AddExtraTag("annotator", "a"), OK);
  // The name matches the first tag exactly, so its value is replaced. Names that differ in case
  // are separate tags, hence two tags after three calls.
  ASSERT_EQ(g.AddExtraTag("Annotator", "B"), OK);
  EXPECT_EQ(g.extraTagCount, 2u);
  EXPECT_STREQ(g.FindExtraTag("Annotator"), "B");
  EXPECT_STREQ(g.FindExtraTag("annotator"), "a");
  EXPECT_EQ(g.FindExtraTag("ANNOTATOR"), nullptr);
  EXPECT_EQ(g.RemoveExtraTag("ANNOTATOR"), 0);
  EXPECT_EQ(g.RemoveExtraTag("Annotator"), 1);
  EXPECT_EQ(g.extraTagCount, 1u);
  // The remaining tag moved up to index 0, leaving no gap.
  EXPECT_STREQ(g.extraTags[0].name.c_str(), "annotator");

  // T1 to T39 join the one tag left, which fills the table at 40.
  for (int i = 1; i < 40; ++i)
    ASSERT_EQ(g.AddExtraTag(std::string("T").append(std::to_string(i)).c_str(), "v"), OK);
  EXPECT_EQ(g.extraTagCount, 40u);
  EXPECT_EQ(g.AddExtraTag("One too many", "x"), ERROR_Full);
  EXPECT_EQ(g.extraTagCount, 40u);
  EXPECT_EQ(g.FindExtraTag("One too many"), nullptr);
  EXPECT_EQ(g.AddExtraTag("T39", "replaced"), OK);  // replacing needs no room
  EXPECT_STREQ(g.FindExtraTag("T39"), "replaced");
  g.ClearExtraTags();
  EXPECT_EQ(g.extraTagCount, 0u);

  // Cuts fall on a character boundary: "é" is two bytes.
  const std::string name = std::string(239, 'n') + "\xC3\xA9" + "tail";
  // The value limit is 255 bytes: 254 + 2 = 256 is one too many, so the whole character goes. The
  // name above, with its limit of 240, loses its two-byte character the same way and ends at 239.
  const std::string value = std::string(254, 'v') + "\xC3\xA9";
  ASSERT_EQ(g.AddExtraTag(name.c_str(), value.c_str()), OK);
  EXPECT_EQ(std::string(g.extraTags[0].name), std::string(239, 'n'));
  EXPECT_EQ(std::string(g.extraTags[0].value), std::string(254, 'v'));
  const std::string exact = std::string(238, 'm') + "\xC3\xA9";  // 240 bytes, whole
  ASSERT_EQ(g.AddExtraTag(exact.c_str(), std::string(300, 'w').c_str()), OK);
  EXPECT_EQ(std::string(g.extraTags[1].name), exact);
  EXPECT_EQ(std::strlen(g.extraTags[1].value.c_str()), 255u);
  // The same long name again is the same tag.
  ASSERT_EQ(g.AddExtraTag(name.c_str(), "again"), OK);
  // The name is cut before it is looked up; comparing the uncut name would have added a third tag.
  EXPECT_EQ(g.extraTagCount, 2u);
  EXPECT_STREQ(g.extraTags[0].value.c_str(), "again");
}

TEST_F(GameModelTest, TreeCheckFindsBrokenTrees) {
  play(g, "e4 (d4 d5) e5 Nf3");
  g.GoToPly(0);
  MoveNode* e4 = g.currentNode;
  ASSERT_TRUE(g.CheckTree());
  // The count now says two variations while the chain holds one. Each kind of damage in this test
  // is undone before the next, so that a failed check has a single cause.
  ++e4->variationCount;
  EXPECT_FALSE(g.CheckTree());
  --e4->variationCount;
  MoveNode* e5 = e4->next;
  // The back link now leads to the variation's start marker instead of e4, so next and prev
  // disagree.
  e5->prev = e4->nextVariation;
  EXPECT_FALSE(g.CheckTree());
  e5->prev = e4;
  e5->next->next->next = e5;  // a cycle after the end
  EXPECT_FALSE(g.CheckTree());
  e5->next->next->next = nullptr;
  // A variation's start marker must name the move it replaces as its parent, here e4.
  e4->nextVariation->parent = e5;
  EXPECT_FALSE(g.CheckTree());
  // Put back for the check in TearDown.
  e4->nextVariation->parent = e4;
}

TEST_F(GameModelTest, PawnHomeListOfTheMainLine) {
  play(g, "e4 (d4) e5 d4 exd4 Qxd4 Nc6");
  std::uint8_t list[9] = {};
  g.GoToPly(1);
  // The starting location does not matter: the walk covers the whole main line and leaves the
  // location at its end. The variation d4 adds nothing, and exd4 moves a pawn that had already
  // left home.
  EXPECT_EQ(g.ComputePawnHomeList(list), 3u);
  // e2 (bit 11), e7 (bit 3), d2 (bit 12).
  EXPECT_EQ(list[0], 3u);
  // Byte 0 is the count; the entries follow as four-bit values, high half first: 11 and 3 give
  // 0xB3, then 12 with an unused low half gives 0xC0.
  EXPECT_EQ(list[1], 0xB3u);
  EXPECT_EQ(list[2], 0xC0u);
  EXPECT_EQ(g.plyCount, 6u);
  EXPECT_EQ(g.currentPly, 6u);
  EXPECT_TRUE(g.AtLineEnd());
  // One white pawn (1 << 12) and one black pawn (1) were captured on d4.
  EXPECT_EQ(g.finalMaterial, kStandardStartMaterial - (1u << 12) - 1u);
}

// Nesting far beyond any real game: every walk is iterative.
TEST_F(GameModelTest, TenThousandNestedVariations) {
  constexpr int kDepth = 10000;
  const char* moves[2] = {"Nf3", "Nc3"};
  play(g, "Nf3");
  for (int i = 1; i <= kDepth; ++i) {
    // Each variation replaces the first move of the line around it, so the nesting grows while the
    // ply stays at 1. The moves alternate, so a variation differs from the move it replaces.
    ASSERT_EQ(g.OpenVariation(), OK);
    play(g, moves[i % 2]);
  }
  EXPECT_EQ(g.depth, static_cast<std::uint32_t>(kDepth));
  g.SaveLocation();
  // Leaving goes out one level at a time, and the location is then before the replaced move in the
  // enclosing line, ready for the next call.
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(g.LeaveVariation(), OK);
  EXPECT_EQ(g.LeaveVariation(), ERROR_NoVariation);
  EXPECT_EQ(g.currentPly, 0u);
  ASSERT_EQ(g.RestoreLocation(), OK);
  EXPECT_EQ(g.depth, static_cast<std::uint32_t>(kDepth));
  g.GoToPly(0);
  for (int i = 0; i < kDepth; ++i) ASSERT_EQ(g.EnterVariation(0), OK);
  // The innermost variation is number 10000, which is even, so its move is Nf3.
  EXPECT_EQ(nextSan(g), "Nf3");
  g.GoToPly(0);
  g.TruncateAndFree();
  int freed = 0;
  for (MoveNode* n = g.freeNodes; n != nullptr; n = n->next) ++freed;
  EXPECT_EQ(freed, 3 * kDepth + 1);  // every variation's three nodes and the main end marker
}

}  // namespace
