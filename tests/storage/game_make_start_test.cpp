// Making a game's current position its start: everything after the location
// is kept (moves, variations, comments, NAGs, tags), the text goes through a
// buffer that grows, and the game only changes when the reading succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/game_writer.h"
#include "core/position.h"
#include "storage/pgn_parser.h"
#include "tests/storage/pgn_test_support.h"

namespace {

using pgn_test::GameFacts;

// Every test parses this one game, and the literals below depend on its layout: 40 main-line
// plies, {ply ten} on 5... d6 (ply 10), $6 on 6... a6 (ply 12), the nested variations replacing
// 7... O-O (ply 14) and {a rook lift} on 12... Rxe6 (ply 24). Adding or removing a move or comment
// shifts the expected counts and indexes.
constexpr const char* kGame =
    "[Event \"Candidates\"]\n[Site \"Madrid\"]\n[Date \"2022.06.17\"]\n[Round \"1\"]\n"
    "[White \"Nepomniachtchi, Ian\"]\n[Black \"Ding, Liren\"]\n[Result \"1-0\"]\n"
    "[WhiteElo \"2766\"]\n[BlackUSCF \"2806\"]\n[ECO \"C54\"]\n[EventDate \"2022.06.16\"]\n"
    "[KordFlags \"DWA\"]\n[Annotator \"Someone\"]\n\n"
    "{Opening words} 1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. c3 Nf6 5. d3 d6 {ply ten} 6. O-O a6 $6 "
    "7. a4 O-O (7... h6 {short} 8. h3 (8. Re1 g5) 8... O-O) 8. h3 h6 9. Re1 Re8 10. Nbd2 Be6 "
    "11. b4 Ba7 12. Bxe6 Rxe6 $1 {a rook lift} 13. Bb2 Qe8 14. Qb3 Nd7 15. Nf1 Nf8 "
    "16. Ng3 Ng6 17. Nf5 Nf4 18. d4 exd4 19. cxd4 Qd7 20. d5 Ree8 1-0\n";

// Fills the caller's game and returns a snapshot to compare with later. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value, so a failed parse is reported
// but the test runs on.
GameFacts parsedFacts(Game& game, const char* text) {
  PgnParser parser;
  parser.InitText(text);
  EXPECT_EQ(parser.ParseGame(&game), OK);
  EXPECT_STREQ(parser.ErrorText(), "");
  return pgn_test::factsOf(game);
}

// Compares only what a new start must not touch; moves, comments and start FEN are left to each
// test because they may rightly change.
void expectSameTags(const GameFacts& a, const GameFacts& b) {
  EXPECT_EQ(a.event, b.event);
  EXPECT_EQ(a.site, b.site);
  EXPECT_EQ(a.white, b.white);
  EXPECT_EQ(a.black, b.black);
  EXPECT_EQ(a.round, b.round);
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(a.eventDate, b.eventDate);
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.eco, b.eco);
  EXPECT_EQ(a.whiteElo, b.whiteElo);
  EXPECT_EQ(a.blackElo, b.blackElo);
  EXPECT_EQ(a.whiteType, b.whiteType);
  EXPECT_EQ(a.blackType, b.blackType);
  EXPECT_EQ(a.extraTags, b.extraTags);
}

TEST(MakeCurrentPositionStart, KeepsEverythingAfterTheLocation) {
  Game game;
  const GameFacts before = parsedFacts(game, kGame);
  ASSERT_EQ(before.plyCount, 40u);
  game.GoToPly(10);
  const std::string startFen = pgn_test::fenOf(*game.currentPosition);

  ASSERT_EQ(gameMakeCurrentPositionStart(&game), OK);
  EXPECT_EQ(game.currentPly, 0);
  EXPECT_EQ(game.nonStandardStart, 1);
  const GameFacts after = pgn_test::factsOf(game);
  EXPECT_EQ(after.plyCount, 30u);
  EXPECT_EQ(after.startFen, startFen);
  // Index 10 of the old list is ply 11, 6. O-O, so 40 - 10 = 30 moves remain. {ply ten} belongs to
  // the move before the cut and goes with it.
  EXPECT_EQ(after.san, std::vector<std::string>(before.san.begin() + 10, before.san.end()));
  EXPECT_EQ(after.finalFen, before.finalFen);
  expectSameTags(before, after);
  EXPECT_STREQ(game.flagLetters, "DWA");
  // The opening comment and the comments, variations and NAGs after ply 10.
  EXPECT_EQ(after.comments, (std::vector<std::string>{"Opening words", "a rook lift", "short"}));
  // firstNode is a marker before the first move, so one next gives 6. O-O and two give 6... a6.
  MoveNode* a6 = game.firstNode->next->next;
  EXPECT_EQ(a6->nags[0], 6);
  MoveNode* castles = a6->next->next;
  ASSERT_EQ(castles->variationCount, 1u);
  // A variation hangs on the move it replaces and begins with its own marker: nextVariation is the
  // marker, then 7... h6, then 8. h3, which carries the inner 8. Re1 line.
  MoveNode* h3 = castles->nextVariation->next->next;
  EXPECT_EQ(h3->variationCount, 1u);
}

TEST(MakeCurrentPositionStart, FromInsideAVariationTheMainLineContinues) {
  Game game;
  const GameFacts before = parsedFacts(game, kGame);
  game.GoToPly(13);                       // before 7... O-O
  ASSERT_EQ(game.EnterVariation(0), OK);  // 7... h6
  ASSERT_EQ(game.StepForward(), OK);
  ASSERT_EQ(gameMakeCurrentPositionStart(&game), OK);
  const GameFacts after = pgn_test::factsOf(game);
  // The location was after 7... h6, yet the new start is the branch point at ply 13, and the first
  // move kept is the main line's 7... O-O.
  EXPECT_EQ(after.san, std::vector<std::string>(before.san.begin() + 13, before.san.end()));
  ASSERT_EQ(game.firstNode->next->variationCount, 1u);  // 7... h6 is still there
}

TEST(MakeCurrentPositionStart, ALongGameGrowsTheTextBuffer) {
  // A comment longer than the first text buffer (1,280,000 bytes).
  const std::string big(2000000, 'x');
  Game game;
  parsedFacts(game, kGame);
  game.GoToPly(30);
  game.SetComment(big.c_str());
  game.GoToPly(20);
  ASSERT_EQ(gameMakeCurrentPositionStart(&game), OK);
  const GameFacts after = pgn_test::factsOf(game);
  // Cutting at ply 20 drops {short}, whose variation hangs on ply 14. The opening comment, the
  // rook lift at ply 24 and the big one at ply 30 remain, which puts the big one at index 2.
  EXPECT_EQ(after.plyCount, 20u);
  ASSERT_EQ(after.comments.size(), 3u);
  EXPECT_EQ(after.comments[2], big);
}

TEST(MakeCurrentPositionStart, AFailedReadingLeavesTheGameAsItWas) {
  Game game;
  parsedFacts(game, kGame);
  // A move that no PGN reading can give back: a rook jumping over pawns.
  game.GoToPly(40);
  ChessMove bad{};
  bad.piece = BR;
  bad.from = 56;  // a8
  bad.to = 8;     // a2
  bad.captured = WP;
  bad.promotion = EMPTY;
  bad.captureSquare = 8;
  game.AppendMove(bad, nullptr);
  // Taken after the append, so the comparison below also proves that the unreadable move itself is
  // still in the game.
  const GameFacts before = pgn_test::factsOf(game);
  game.GoToPly(10);
  const std::string fenBefore = pgn_test::fenOf(*game.currentPosition);

  EXPECT_NE(gameMakeCurrentPositionStart(&game), OK);
  EXPECT_EQ(game.currentPly, 10);
  EXPECT_EQ(pgn_test::fenOf(*game.currentPosition), fenBefore);
  const GameFacts after = pgn_test::factsOf(game);
  EXPECT_EQ(after.san, before.san);
  EXPECT_EQ(after.comments, before.comments);
  // Empty means the game still has no start FEN of its own; a successful call sets one even for
  // the standard position, as the last test shows.
  EXPECT_EQ(after.startFen, "");
  expectSameTags(before, after);
}

TEST(MakeCurrentPositionStart, BracesPiecesLanguageAndPushStackAreSafe) {
  Game game;
  parsedFacts(game, kGame);
  game.GoToPly(12);
  game.SetComment("a } b { c");  // typed by a user: braces inside a comment
  game.GoToPly(4);
  Game below;
  game.stackedGame = &below;
  game.stackedAltered = 1;
  languageIndex.store(3);  // a writer that read it would write local piece letters

  ASSERT_EQ(gameMakeCurrentPositionStart(&game), OK);
  EXPECT_EQ(languageIndex.load(), 3);
  // The index is global to the process, so it goes back to 0 before the facts are taken and other
  // tests run.
  languageIndex.store(0);
  const GameFacts after = pgn_test::factsOf(game);
  EXPECT_EQ(after.plyCount, 36u);
  // A closing brace would end a PGN comment early, so braces come back as parentheses.
  EXPECT_NE(std::find(after.comments.begin(), after.comments.end(), "a ) b ( c"),
            after.comments.end());
  EXPECT_EQ(game.stackedGame, &below);
  EXPECT_EQ(game.stackedAltered, 1);
  // below is declared after game and so is destroyed first; clearing the pointer keeps game's
  // destructor from seeing a dead object.
  game.stackedGame = nullptr;
}

TEST(MakeCurrentPositionStart, AtTheStartAndAtTheEnd) {
  Game game;
  const GameFacts before = parsedFacts(game, kGame);
  game.GoToPly(0);
  ASSERT_EQ(gameMakeCurrentPositionStart(&game), OK);
  GameFacts after = pgn_test::factsOf(game);
  EXPECT_EQ(after.san, before.san);
  EXPECT_EQ(after.comments, before.comments);
  EXPECT_EQ(after.startFen, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");

  // The second call works on a game that already starts from a FEN. With no moves left, the result
  // must come from the tag.
  game.GoToPly(40);
  ASSERT_EQ(gameMakeCurrentPositionStart(&game), OK);
  after = pgn_test::factsOf(game);
  EXPECT_EQ(after.plyCount, 0u);
  EXPECT_EQ(after.startFen, before.finalFen);
  EXPECT_EQ(after.result, 1);
}

}  // namespace
