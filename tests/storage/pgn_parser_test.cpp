// The PGN parser: the tokenizer, the tolerance of the move text, tags,
// errors and their log texts, sources (texts, disk, memory and gzip
// streams, byte-order marks, line ends), encodings and hostile input.
#include <gtest/gtest.h>
#include <iconv.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/game_writer.h"
#include "core/position.h"
#include "core/text_buffer.h"
#include "storage/pgn_parser.h"
#include "tests/storage/pgn_extract_oracle.h"
#include "tests/storage/pgn_test_support.h"

namespace {

using pgn_test::GameFacts;
using pgn_test::parseText;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Tokens of a move text, as "kind:text" words.
std::string tokensOf(const char* text) {
  PgnParser parser;
  parser.InitText(text);
  parser.state = PGNSTATE_InMoves;
  char buf[256];
  std::string out;
  for (int i = 0; i < 100; ++i) {
    const int kind = parser.NextToken(buf, sizeof buf);
    if (kind == PGN_End) break;
    if (!out.empty()) out += ' ';
    out.append(std::to_string(kind)).append(":").append(buf);
    if (kind == PGN_Tag) break;
  }
  return out;
}

TEST(PgnTokenizer, Kinds) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"1. e4 e5 2.Nf3 12...Nc6", "3:1 5:e4 5:e5 3:2 7:Nf3 3:12 7:Nc6"},
      {"e4!? Nf3?? !! $14 +- = ~ N R",
       "5:e4 52:!? 7:Nf3 52:?? 52:!! 51:$14 52:+- 52:= 52:~ 52:N 52:R"},
      {"O-O O-O-O 0-0 0-0-0 o-o OO OOO 000", "8:O-O 9:O-O-O 8:0-0 9:0-0-0 8:o-o 8:OO 9:OOO 3:000"},
      {"-- null Z0", "10:-- 10:null 10:Z0"},
      {"1-0 0-1 1/2-1/2 1/2 * 0:1 1:0", "41:1-0 42:0-1 43:1/2-1/2 43:1/2 44:* 42:0:1 41:1:0"},
      {"Qxf7+ Qxf7# Kh1++", "7:Qf7 53:+ 7:Qf7 54:# 7:Kh1 53:++"},
      {"e8=Q e8Q exd8q bxa1b exd8=N+", "6:e8=Q 6:e8=Q 6:ed8=Q 6:ba1=B 6:ed8=N 53:+"},
      {"exd6ep exd6 e.p. e5xd6", "5:ed6 5:ed6 4:e.p. 5:e5d6"},
      {"Pe4 P", "5:e4 1:P"},
      {"Ng1-f3 e2-e4 Nb1:c3 R1a3", "7:Ng1f3 5:e2e4 7:Nb1c3 7:R1a3"},
      {"( ) } [Event", "57:( 58:) 59:} 20:"},
      {"; a line comment\ne4", "56:; a line comment 5:e4"},
      {"e4) e5! Nf3?!", "5:e4 58:) 5:e5 52:! 7:Nf3 52:?!"},
      // A comment, a variation or a NAG right after a move or a check sign.
      {"e4{ Bb5+( Nf3$1 d4}", "5:e4 55:{ 7:Bb5 53:+ 57:( 7:Nf3 51:$1 5:d4 59:}"},
      {"Bxe7, Nd5. xyz", "1:Be7, 1:Nd5. 1:xyz"},
      {"\xA0"
       "e4\xA0"
       "e5",
       "5:e4 5:e5"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokensOf(c.text), c.tokens) << c.text;
}

constexpr const char* kTags =
    "[Event \"Ev\"]\n[Site \"Si\"]\n[Date \"1999.07.14\"]\n[Round \"3\"]\n[White \"Wh\"]\n"
    "[Black \"Bl\"]\n[Result \"1-0\"]\n\n";

// One game that uses the tolerance of the move text: numbers in several
// forms, glyphs, NAGs, brace and line comments, nested variations, check
// signs, castling written with zeros.
TEST(PgnParseGame, ToleratesTheUsualMoveTextForms) {
  const std::string text = std::string(kTags) +
                           "1. e4! {good} e5 2.Nf3 (2. f4 exf4 (2... d5 3. exd5) 3. Nf3) 2... Nc6 "
                           "$1 3.Bb5 a6 ; a remark\n"
                           "4. Ba4 Nf6 5. 0-0 Be7 6. Re1+? b5 7. Bb3 d6 8. c3 O-O 1-0\n";
  std::string log;
  std::vector<GameFacts> games = parseText(text, &log);
  ASSERT_EQ(games.size(), 1u);
  const GameFacts& g = games[0];
  EXPECT_EQ(g.code, OK);
  EXPECT_EQ(log, "");
  EXPECT_EQ(joined(g.san), "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7 Re1 b5 Bb3 d6 c3 O-O");
  EXPECT_EQ(g.result, 1);
  EXPECT_EQ(g.plyCount, 16u);
  EXPECT_EQ(g.comments, std::vector<std::string>{"good"});

  Game game;
  PgnParser parser;
  parser.InitText(text.c_str());
  ASSERT_EQ(parser.ParseGame(&game), OK);
  MoveNode* e4 = game.firstNode->next;
  EXPECT_EQ(e4->nagCount, 1);
  EXPECT_EQ(e4->nags[0], 1);
  MoveNode* nf3 = e4->next->next;
  ASSERT_EQ(nf3->variationCount, 1u);
  MoveNode* f4 = nf3->nextVariation->next;
  MoveNode* exf4 = f4->next;
  ASSERT_EQ(exf4->variationCount, 1u);  // 2... d5 instead of 2... exf4
  EXPECT_EQ(exf4->next->move.to, 21);   // 3. Nf3 after the inner variation
  EXPECT_EQ(nf3->next->nags[0], 1);     // Nc6 $1
  MoveNode* re1 = e4;
  for (int i = 1; i < 11; ++i) re1 = re1->next;
  EXPECT_EQ(re1->nags[0], 2);  // Re1+?
}

TEST(PgnParseGame, LineEndsAndByteOrderMarkReadTheSame) {
  const std::string lf = std::string(kTags) + "1. e4 {a\nb} e5 2. Nf3 1-0\n";
  auto withLineEnds = [](const std::string& s, const char* end) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string(end) : std::string(1, c);
    return out;
  };
  const std::string variants[] = {lf, withLineEnds(lf, "\r\n"), withLineEnds(lf, "\r"),
                                  "\xEF\xBB\xBF" + lf};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string path = pgn_test::writeTempFile("pgn_lineends.pgn", variants[i]);
    FileStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), FMODE_Read), OK);
    PgnParser parser;
    parser.SetSource(&stream);
    std::vector<GameFacts> games = pgn_test::parseAll(parser);
    ASSERT_EQ(games.size(), 1u) << i;
    EXPECT_EQ(games[0].event, "Ev") << i;
    EXPECT_EQ(joined(games[0].san), "e4 e5 Nf3") << i;
    EXPECT_EQ(games[0].comments, std::vector<std::string>{"a b"}) << i;
    EXPECT_EQ(parser.lineNumber, 10u) << i;
    EXPECT_EQ(parser.ErrorText(), std::string()) << i;
    std::remove(path.c_str());
  }
}

// A disk file is read in blocks of 64 KB: moves, move numbers, signs and
// line ends cut at a block's end read as they do from one text, wherever
// the cut falls.
TEST(PgnParseGame, TokensCutAtTheEndOfABlockReadAsInOneText) {
  const std::string game = std::string(kTags) +
                           "1. e4 e5 2. Nf3 Nc6 3.Bb5 a6 4. Ba4 Nf6\r\n5. O-O Be7 6. Re1 b5 "
                           "7. Bb3 d6 8. c3 O-O 9. h3 Nb8 10. d4 Nbd7 11. c4+ exd4! 12. Nxd4 "
                           "{x} Bb7 13. Nc3 1-0\n";
  const std::size_t tags = std::strlen(kTags);
  PgnParser reference;
  reference.InitText("");
  const std::string once = "\n" + game;
  reference.SetSourceText(once.c_str());
  const std::vector<GameFacts> expected = pgn_test::parseAll(reference);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_EQ(expected[0].san.size(), 25u);
  for (std::size_t cut = 0; cut + tags < game.size(); ++cut) {
    // Blank lines before the game put the block's end `cut` bytes into its moves.
    const std::string text = std::string(65536 - tags - cut, '\n') + game;
    const std::string path = pgn_test::writeTempFile("pgn_blocks.pgn", text);
    FileStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), FMODE_Read), OK);
    PgnParser parser;
    parser.SetSource(&stream);
    const std::vector<GameFacts> games = pgn_test::parseAll(parser);
    ASSERT_EQ(games.size(), 1u) << cut;
    EXPECT_EQ(games[0].san, expected[0].san) << cut;
    EXPECT_EQ(games[0].comments, expected[0].comments) << cut;
    EXPECT_EQ(games[0].log, expected[0].log) << cut;
    EXPECT_EQ(parser.lineNumber, reference.lineNumber + (65536 - tags - cut) - 1) << cut;
    EXPECT_EQ(parser.charsConsumed, text.size()) << cut;
    std::remove(path.c_str());
  }
}

TEST(PgnParseGame, GzipAndMemoryStreams) {
  const std::string text = std::string(kTags) + "1. d4 d5 1-0\n\n" + kTags + "1. c4 1-0\n";
  const std::string gzPath = ::testing::TempDir() + "pgn_stream.pgn.gz";
  gzFile gz = gzopen(gzPath.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);

  FileStream gzStream;
  ASSERT_EQ(gzStream.Open(gzPath.c_str(), FMODE_Read), OK);
  PgnParser parser;
  parser.SetSource(&gzStream);
  std::vector<GameFacts> games = pgn_test::parseAll(parser);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(joined(games[1].san), "c4");
  EXPECT_EQ(parser.charsConsumed, text.size());
  std::remove(gzPath.c_str());

  // A memory stream reads up to its capacity; the parser stops at its data.
  FileStream memory;
  ASSERT_EQ(memory.WriteBytes(text.data(), static_cast<std::uint32_t>(text.size())), OK);
  ASSERT_EQ(memory.Seek(0), OK);
  parser.SetSource(&memory);
  games = pgn_test::parseAll(parser);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(parser.ErrorText(), std::string());
}

TEST(PgnParseGame, CastlingSpellingsNullMovesAndIllegalCastling) {
  const char* both = "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1";
  struct Case {
    const char* fen;
    const char* moves;
    const char* san;
  } cases[] = {
      {both, "1. O-O O-O-O", "O-O O-O-O"},
      {both, "1. 0-0-0 0-0", "O-O-O O-O"},
      {both, "1. OO ooo", "O-O O-O-O"},
      // Only long castling is possible for White: "O-O" plays it.
      {"r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w Qkq - 0 1", "1. O-O", "O-O-O"},
      {both, "1. -- e6 2. null Ke7 3. Z0", "-- e6 -- Ke7 --"},
  };
  for (const Case& c : cases) {
    const std::string text =
        std::string("[Event \"E\"]\n[FEN \"") + c.fen + "\"]\n\n" + c.moves + " *\n";
    std::string log;
    std::vector<GameFacts> games = parseText(text, &log);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(joined(games[0].san), c.san) << c.moves;
    EXPECT_EQ(log, "") << c.moves;
  }
  // Castling without the right is played, with a warning.
  std::string log;
  std::vector<GameFacts> games = parseText(
      "[Event \"E\"]\n[White \"W\"]\n[Black \"B\"]\n[Date \"2001.??.??\"]\n"
      "[FEN \"4k3/8/8/8/8/8/8/4K2R w - - 0 1\"]\n\n1. O-O *\n",
      &log);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(joined(games[0].san), "O-O");
  EXPECT_EQ(log, "(game 1, line 6) Warning: illegal castling (O-O) in game W - B, 2001\n");
}

TEST(PgnParseGame, ErrorsAndTheirLogTexts) {
  struct Case {
    const char* moves;  // after the tags of kTags (White "Wh", Black "Bl", 1999)
    ErrorCode code;
    const char* san;
    const char* log;
  } cases[] = {
      // An illegal move drops the rest of the main line, logged once.
      {"1. e4 e5 2. Ke3 Nc6 3. Nf3 1-0", OK, "e4 e5",
       "(game 1, line 8) Error reading move in game Wh - Bl, 1999: Ke3\n"},
      // In a variation it drops the rest of that variation only.
      {"1. e4 (1. d4 Ke3 2. c4 (2. Nf3)) e5 2. Nf3 1-0", OK, "e4 e5 Nf3",
       "(game 1, line 8) Error reading move in game Wh - Bl, 1999: Ke3\n"},
      {"1. e4 e5 } 2. Nf3 } 1-0", OK, "e4 e5 Nf3",
       "(game 1, line 8) Warning: \"}\" seen outside a comment in game Wh - Bl, 1999: \n"},
      {"1. e4 ) e5 1-0", OK, "e4 e5", ""},
      {"1. e4 e5 0-1", OK, "e4 e5", "(game 1, line 8) Result did not match the header result\n"},
      {"1. e4 e5 xyz 1-0", OK, "e4 e5", "(game 1, line 8) Error: Unexpected symbol: xyz\n"},
      {"1. e4 e5 +/x 1-0", OK, "e4 e5",
       "(game 1, line 8) Warning: Invalid annotation symbol: +/x\n"},
      {"( e4 ) 1-0", ERROR_GameSyntax, "", "(game 1, line 8) Error: Unable to add variation\n"},
      {"1. e4 e5", ERROR_GameSyntax, "e4 e5",
       "(game 1, line 9) End of input reached in game (result missing ?)\n"},
      // (The two texts of this entry are the log's own, written together.)
      {"1. e4 {open", ERROR_GameSyntax, "e4",
       "(game 1, line 9) Error: Open Comment at end of inputstarted on line 8\n\n"
       "(game 1, line 9) End of input reached in game (result missing ?)\n"},
  };
  for (const Case& c : cases) {
    std::string log;
    std::vector<GameFacts> games = parseText(std::string(kTags) + c.moves + "\n", &log);
    ASSERT_EQ(games.size(), 1u) << c.moves;
    EXPECT_EQ(games[0].code, c.code) << c.moves;
    EXPECT_EQ(joined(games[0].san), c.san) << c.moves;
    EXPECT_EQ(log, c.log) << c.moves;
  }
  // The bad move is also noted in the game, at the move before it.
  std::vector<GameFacts> games = parseText(std::string(kTags) + "1. e4 e5 2. Ke3 1-0\n");
  EXPECT_EQ(games[0].comments, std::vector<std::string>{"Error reading move: Ke3"});
}

TEST(PgnParseGame, GamesEndAndTheNextOneIsRead) {
  // A '[' inside the move text ends the game (400) and starts the next one.
  std::string log;
  std::vector<GameFacts> games = parseText(
      "[Event \"a\"]\n\n1. e4 e5\n[Event \"b\"]\n\n1. d4 *\n\n[Event \"c\"]\n[Site \"s\"]\n", &log);
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].code, ERROR_GameSyntax);
  EXPECT_EQ(joined(games[0].san), "e4 e5");
  EXPECT_EQ(games[1].code, OK);
  EXPECT_EQ(games[1].event, "b");
  EXPECT_EQ(games[2].code, ERROR_GameSyntax);  // tags, then the end of the input
  EXPECT_EQ(games[2].site, "s");
  EXPECT_EQ(log,
            "(game 1, line 3) PGN header '[' seen inside game (result missing ?)\n"
            "(game 3, line 9) Warning: End of input in PGN header tags section\n");

  // With options 2 and 3 off, missing results are no errors.
  PgnParser parser;
  parser.InitText("[Event \"a\"]\n\n1. e4 e5\n\n[Event \"b\"]\n");
  parser.reportMissingResult = 0;
  Game game;
  EXPECT_EQ(parser.ParseGame(&game), ERROR_GameSyntax);  // '[' inside the move text
  EXPECT_EQ(parser.ParseGame(&game), OK);
  EXPECT_STREQ(game.GetEvent(), "b");
  EXPECT_EQ(parser.ParseGame(&game), ERROR_NotFound);
  EXPECT_STREQ(game.GetEvent(), "b");  // untouched by the failed call

  // Text without any tag is no game.
  EXPECT_TRUE(parseText("1. e4 e5 *\n").empty());
}

TEST(PgnParseGame, GamesOfTagsAloneStayApart) {
  // Broadcast files hold games without move text: each is a game of its own;
  // an empty line inside one game's tags does not split it.
  std::string log;
  std::vector<GameFacts> games = parseText(
      "[Round \"1\"]\n[White \"a\"]\n[Result \"1-0\"]\n\n[Round \"2\"]\n[White \"b\"]\n\n"
      "[Event \"E\"]\n[White \"c\"]\n\n[Annotator \"x\"]\n\n1. e4 *\n",
      &log);
  ASSERT_EQ(games.size(), 3u);
  EXPECT_EQ(games[0].white, "a");
  EXPECT_EQ(games[0].round, "1");
  EXPECT_EQ(games[0].result, 1);
  EXPECT_EQ(games[1].white, "b");
  EXPECT_EQ(games[2].white, "c");
  ASSERT_NE(games[2].Extra("Annotator"), nullptr);
  EXPECT_EQ(joined(games[2].san), "e4");
  EXPECT_EQ(games[0].code, ERROR_GameSyntax);
  EXPECT_NE(log.find(kPgnTagsWithoutMoves), std::string::npos);
}

TEST(PgnParseGame, PreGameTextBecomesTheOpeningComment) {
  const char* text = "\n\nAn introduction\nin two lines\n[Event \"E\"]\n\n1. e4 *\n";
  std::vector<GameFacts> games = parseText(text);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].comments, std::vector<std::string>{"An introduction\nin two lines"});

  PgnParser parser;
  parser.InitText(text);
  parser.keepPreGameText = 0;
  games = pgn_test::parseAll(parser);
  EXPECT_TRUE(games[0].comments.empty());
}

TEST(PgnParseGame, ByteOrderMarks) {
  // In the middle of a text (files joined end to end) a mark before the
  // first tag of a game is skipped, so that game keeps its Event tag.
  std::vector<GameFacts> games =
      parseText(std::string(kTags) + "1. e4 *\n\n\xEF\xBB\xBF[Event \"second\"]\n\n1. d4 *\n");
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[1].event, "second");

  // At the start of a stream it means UTF-8: no detection, no conversion.
  const std::string latin = "[Event \"Caf\xE9\"]\n\n1. e4 *\n";
  for (bool bom : {false, true}) {
    const std::string path =
        pgn_test::writeTempFile("pgn_bom.pgn", (bom ? "\xEF\xBB\xBF" : "") + latin);
    FileStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), FMODE_Read), OK);
    PgnParser parser;
    parser.SetSource(&stream);
    EXPECT_EQ(parser.codec == nullptr, bom);
    games = pgn_test::parseAll(parser);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].event, bom ? "Caf\xE9" : "Caf\xC3\xA9");
    std::remove(path.c_str());
  }
}

// ---------------------------------------------------------------------------
// Tags

TEST(PgnTags, StandardTagsAndRatings) {
  struct Case {
    const char* tags;
    const char* white;
    unsigned whiteElo;
    int whiteType;
    const char* extra;  // name of an extra tag expected, or ""
    const char* log;
  } cases[] = {
      {"[White \"Smith,John (2450)\"]", "Smith, John", 2450, 0, "", ""},
      {"[White \"  Smith ,  John  \"]", "Smith , John", 0, 0, "", ""},
      {"[White \"Kasparov (4100)\"]", "Kasparov", 4000, 0, "",
       "(game 1, line 1) Warning: rating too large: Kasparov (4100)\n"},
      {"[White \"van Wely, Loek\"]", "Van Wely, Loek", 0, 0, "", ""},
      {"[White \"van der Sterren, P\"]", "Van der Sterren, P", 0, 0, "", ""},
      {"[White \"Van Den Doel, E\"]", "Van den Doel, E", 0, 0, "", ""},
      {"[White \"Abcdef (2500)\"]\n[WhiteElo \"2600\"]", "Abcdef", 2500, 0, "WhiteElo", ""},
      {"[WhiteUSCF \"1800\"]\n[WhiteElo \"2000\"]", "?", 1800, 4, "WhiteElo", ""},
      {"[WhiteDWZ \"5000\"]", "?", 4000, 5, "",
       "(game 1, line 1) Warning: rating too large: 5000\n"},
      {"[White \"\"]", "?", 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string log;
    std::vector<GameFacts> games = parseText(std::string(c.tags) + "\n\n*\n", &log);
    ASSERT_EQ(games.size(), 1u) << c.tags;
    EXPECT_EQ(games[0].white, c.white) << c.tags;
    EXPECT_EQ(games[0].whiteElo, c.whiteElo) << c.tags;
    EXPECT_EQ(games[0].whiteType, c.whiteType) << c.tags;
    if (c.extra[0]) {
      EXPECT_NE(games[0].Extra(c.extra), nullptr) << c.tags;
    } else {
      EXPECT_TRUE(games[0].extraTags.empty()) << c.tags;
    }
    EXPECT_EQ(log, c.log) << c.tags;
  }
}

TEST(PgnTags, ValuesByName) {
  std::string log;
  std::vector<GameFacts> games = parseText(
      "[Event \"Open\"]\n[Date \"2023.05.??\"]\n[EventDate \"2023.13.01\"]\n[ECO \"B12c3\"]\n"
      "[Result \"1/2-1/2\"]\n[KordFlags \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"]\n[ Opening   \"Caro-Kann\" "
      "] junk\n"
      "[Round \"\"]\n\n1/2-1/2\n",
      &log);
  ASSERT_EQ(games.size(), 1u);
  const GameFacts& g = games[0];
  EXPECT_EQ(g.date, (2023u << 9) | (5u << 5));
  EXPECT_EQ(g.eventDate, 2023u << 9);  // a month above 12 leaves the year alone
  EXPECT_EQ(g.eco, 14687);
  EXPECT_EQ(g.result, 3);
  EXPECT_EQ(g.round, "?");  // an empty round is not taken
  ASSERT_NE(g.Extra("Opening"), nullptr);
  EXPECT_EQ(*g.Extra("Opening"), "Caro-Kann");
  EXPECT_EQ(log, "");

  Game game;
  PgnParser parser;
  parser.InitText("[KordFlags \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"]\n\n*\n");
  ASSERT_EQ(parser.ParseGame(&game), OK);
  EXPECT_STREQ(game.flagLetters, "ABCDEFGHIJKLMNOPQRSTU");  // 21 letters kept
}

// Tag names are told apart byte for byte: a name that differs from a known
// one only inside, or in case, is an extra tag and sets nothing else.
TEST(PgnTags, NamesCloseToAKnownOneAreExtraTags) {
  for (const char* name : {"WhiteXCCF", "BlackXSCF", "Exent", "event", "WHITE", "Whiteelo", "EC0",
                           "FE", "WhiteElo2", "KordFlag"}) {
    std::string log;
    std::vector<GameFacts> games = parseText("[" + std::string(name) + " \"2400\"]\n\n*\n", &log);
    ASSERT_EQ(games.size(), 1u) << name;
    const GameFacts& g = games[0];
    ASSERT_NE(g.Extra(name), nullptr) << name;
    EXPECT_EQ(*g.Extra(name), "2400") << name;
    EXPECT_EQ(g.extraTags.size(), 1u) << name;
    EXPECT_EQ(g.event + g.site + g.white + g.black + g.round, "?????") << name;
    EXPECT_EQ(g.whiteElo + g.blackElo + g.eco + g.date, 0u) << name;
    EXPECT_EQ(log, "") << name;
  }
}

// PGN escapes '"' and '\' inside a tag value as \" and \\: the value runs to
// the first quote that is not escaped, and what the writer escapes reads
// back as it was.
TEST(PgnTags, EscapedQuotesAndBackslashes) {
  std::string log;
  std::vector<GameFacts> games = parseText(
      "[White \"A\\\\B \\\"Q\\\"\"]\n[Black \"plain \\x\"]\n[Annotator \"\\\"\"]\n"
      "[Event \"ends in \\\\\"]\n\n1. e4 *\n",
      &log);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].white, "A\\B \"Q\"");
  EXPECT_EQ(games[0].black, "plain \\x");  // another backslash stays as written
  ASSERT_NE(games[0].Extra("Annotator"), nullptr);
  EXPECT_EQ(*games[0].Extra("Annotator"), "\"");
  EXPECT_EQ(games[0].event, "ends in \\");
  EXPECT_EQ(joined(games[0].san), "e4");
  EXPECT_EQ(log, "");

  const char* values[] = {"A\\B \"Q\"", "\"", "\\", "\\\\\"\"", "x\\\"y", "[\"]"};
  for (const char* value : values) {
    Game game;
    game.SetWhite(value);
    ASSERT_EQ(game.AddExtraTag("Annotator", value), OK);
    TextBuffer tb;
    tb.Allocate(1 << 16);
    game.WritePgnFull(tb, WriterSettings{});
    std::vector<GameFacts> back = parseText(tb.Text(), &log);
    ASSERT_EQ(back.size(), 1u) << tb.Text();
    EXPECT_EQ(back[0].white, value) << tb.Text();
    ASSERT_NE(back[0].Extra("Annotator"), nullptr);
    EXPECT_EQ(*back[0].Extra("Annotator"), value) << tb.Text();
    EXPECT_EQ(log, "");
  }
}

// A FEN the import cannot read (here chess960 castling letters) leaves the
// game at the standard start; its SetUp tag, kept as an extra tag, is then
// not written, since readers refuse SetUp without FEN.
TEST(PgnTags, SetUpIsNotWrittenWithoutItsFen) {
  Game game;
  PgnParser parser;
  parser.InitText(
      "[Event \"FRC\"]\n[SetUp \"1\"]\n[FEN \"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/"
      "BQ1BNRKR w HFhf - 2 9\"]\n[Variant \"fischerandom\"]\n\n1. g3 *\n\n"
      "[Event \"FRC\"]\n[SetUp \"1\"]\n[FEN \"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w GDgd - "
      "0 1\"]\n"
      "\n1. e4 *\n");
  TextBuffer tb;
  tb.Allocate(1 << 16);
  for (int i = 0; i < 2; ++i) {
    parser.ParseGame(&game);
    tb.Clear();
    game.WritePgnFull(tb, WriterSettings{});
    const std::string text = tb.Text();
    EXPECT_EQ(text.find("[SetUp ") == std::string::npos, text.find("[FEN ") == std::string::npos)
        << text;
  }
}

TEST(PgnTags, MalformedTagsAndBadFen) {
  std::string log;
  std::vector<GameFacts> games = parseText(
      "[Event \"E\"]\n[Site \"no closing quote]\n[Annotator]\n[FEN \"8/8/8/8 w\"]\n\n1. e4 *\n",
      &log);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].site, "?");
  EXPECT_EQ(joined(games[0].san), "e4");  // after a bad FEN the standard start stays
  EXPECT_EQ(games[0].comments, std::vector<std::string>{"Error Invalid FEN: 8/8/8/8 w"});
  EXPECT_EQ(log,
            "(game 1, line 2) Error reading tag: [Site \"no closing quote]\n"
            "(game 1, line 3) Error reading tag: [Annotator]\n"
            "(game 1, line 4) Error Invalid FEN: 8/8/8/8 w\n");
}

// The side not to move in check cannot be a position of a game: reported
// like any bad FEN, never taken quietly as the standard start.
TEST(PgnTags, FenWithTheWaitingSideInCheck) {
  std::string log;
  std::vector<GameFacts> games =
      parseText("[SetUp \"1\"]\n[FEN \"4r1k1/8/8/8/8/8/3P4/4K3 b - - 0 1\"]\n\n1. d4 *\n", &log);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].comments,
            std::vector<std::string>{"Error Invalid FEN: 4r1k1/8/8/8/8/8/3P4/4K3 b - - 0 1"});
  EXPECT_EQ(log, "(game 1, line 2) Error Invalid FEN: 4r1k1/8/8/8/8/8/3P4/4K3 b - - 0 1\n");
}

TEST(PgnTags, IgnoredTags) {
  PgnParser parser;
  parser.InitText("[Event \"E\"]\n[Annotator \"x\"]\n[Source \"y\"]\n\n*\n");
  parser.AddIgnoredTag("Annotator");
  parser.AddIgnoredTag("");
  EXPECT_EQ(parser.ignoredTagCount, 1u);
  EXPECT_TRUE(parser.IsIgnoredTag("Annotator"));
  EXPECT_FALSE(parser.IsIgnoredTag("annotator"));
  std::vector<GameFacts> games = pgn_test::parseAll(parser);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].Extra("Annotator"), nullptr);
  EXPECT_NE(games[0].Extra("Source"), nullptr);
}

// ---------------------------------------------------------------------------
// Encodings

std::string iconvFromUtf8(const std::string& s, const char* to) {
  iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(s.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(s.data());
  std::size_t inLeft = s.size(), outLeft = out.size();
  char* o = out.data();
  const std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return {};
  out.resize(out.size() - outLeft);
  return out;
}

struct TextGame {
  std::string white, black, event, comment;
};

std::string pgnOf(const std::vector<TextGame>& games) {
  std::string out;
  for (const TextGame& g : games)
    out += "[Event \"" + g.event + "\"]\n[White \"" + g.white + "\"]\n[Black \"" + g.black +
           "\"]\n\n1. e4 {" + g.comment + "} e5 *\n\n";
  return out;
}

const std::vector<TextGame> kWestern = {
    {"Müller, Jörg", "Åström, Søren", "Göteborg Open", "Très belle partie, déjà vue à Nîmes."},
    {"Fernández García, Iñaki", "Gonçalves, João", "Olimpíada, São Paulo",
     "Über alles: ein schöner Zug!"},
};
const std::vector<TextGame> kCp1252Only = {
    {"Šahovski, Œuvre", "Müller, Jürgen", "Prämie 20€ – für Weiß",
     "Ein schöner Zug — wirklich – ja ‰."},
};
const std::vector<TextGame> kCyrillic = {
    {"Карпов, Анатолий", "Каспаров, Гарри", "Чемпионат СССР, Москва",
     "Сильный ход, белые выигрывают. Чёрные сдались после долгого раздумья."},
    {"Таль, Михаил", "Ботвинник, Михаил", "Матч на первенство мира",
     "Жертва ферзя! Чёрные не могли защититься от всех угроз."},
};
const std::vector<TextGame> kJapanese = {
    {"羽生, 善治", "谷川, 浩司", "チェス・オリンピアード、東京", "白の好手。黒は投了した。"},
    {"佐藤, 康光", "森内, 俊之", "名人戦、大阪", "黒の悪手で白が勝勢になった。"},
};

TEST(PgnEncodings, TheSameGamesInSixEncodingsImportAsTheSameUtf8) {
  struct Case {
    const char* encoding;  // iconv's name
    const std::vector<TextGame>* games;
  } cases[] = {
      {"UTF-8", &kWestern},     {"ISO-8859-1", &kWestern}, {"CP1252", &kWestern},
      {"CP1252", &kCp1252Only}, {"CP850", &kWestern},      {"UTF-8", &kCyrillic},
      {"KOI8-R", &kCyrillic},   {"UTF-8", &kJapanese},     {"SHIFT_JIS", &kJapanese},
  };
  for (const Case& c : cases) {
    const std::string utf8 = pgnOf(*c.games);
    const std::string bytes = iconvFromUtf8(utf8, c.encoding);
    ASSERT_FALSE(bytes.empty()) << c.encoding;
    if (std::strcmp(c.encoding, "UTF-8") != 0) {
      ASSERT_NE(bytes, utf8) << c.encoding;
    }
    // Through a disk stream, as the database import reads.
    const std::string path = pgn_test::writeTempFile("pgn_encoding.pgn", bytes);
    FileStream stream;
    ASSERT_EQ(stream.Open(path.c_str(), FMODE_Read), OK);
    PgnParser parser;
    parser.SetSource(&stream);
    std::vector<GameFacts> games = pgn_test::parseAll(parser);
    ASSERT_EQ(games.size(), c.games->size()) << c.encoding;
    for (std::size_t i = 0; i < games.size(); ++i) {
      const TextGame& want = (*c.games)[i];
      EXPECT_EQ(games[i].white, want.white) << c.encoding << " game " << i;
      EXPECT_EQ(games[i].black, want.black) << c.encoding << " game " << i;
      EXPECT_EQ(games[i].event, want.event) << c.encoding << " game " << i;
      EXPECT_EQ(games[i].comments, std::vector<std::string>{want.comment})
          << c.encoding << " game " << i;
    }
    std::remove(path.c_str());
  }
}

TEST(PgnEncodings, Utf8GamesInALegacyFileStayUtf8) {
  // The first games settle the source on Latin-1; the UTF-8 games after
  // them are still taken as UTF-8.
  const std::string latin = iconvFromUtf8(pgnOf(kWestern), "ISO-8859-1");
  const std::string text = latin + pgnOf({kWestern[1]}) + pgnOf({kCyrillic[0]}) + latin;
  std::vector<GameFacts> games = parseText(text);
  ASSERT_EQ(games.size(), 6u);
  EXPECT_EQ(games[0].white, kWestern[0].white);
  EXPECT_EQ(games[2].white, kWestern[1].white);
  EXPECT_EQ(games[2].comments[0], kWestern[1].comment);
  EXPECT_EQ(games[3].white, kCyrillic[0].white);
  EXPECT_EQ(games[5].event, kWestern[1].event);
}

TEST(PgnEncodings, ExtraTagValuesAreConverted) {
  std::vector<GameFacts> games = parseText(iconvFromUtf8(
      "[Event \"x\"]\n[Annotator \"Hübner\"]\n[Ort \"Zürich\"]\n\n*\n", "ISO-8859-1"));
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(*games[0].Extra("Annotator"), "Hübner");
  EXPECT_EQ(*games[0].Extra("Ort"), "Zürich");
}

// ---------------------------------------------------------------------------
// Hostile input: nothing is written past a buffer, everything cut is logged.

TEST(PgnHostile, LongWordsTokensAndLinesAreCutAndLogged) {
  const std::string longWord(70000, 'x');
  struct Case {
    std::string text;
    const char* logged;
  } cases[] = {
      {std::string(kTags) + "1. e4 " + longWord + " e5 1-0\n", kPgnTokenTooLong},
      {std::string(kTags) + "1. e4 " + std::string(70000, '!') + " e5 1-0\n", kPgnTokenTooLong},
      {std::string(kTags) + "1. e4 ;" + longWord + "\ne5 1-0\n", kPgnTokenTooLong},
      {std::string(kTags) + "1. e4 {" + longWord + "} e5 1-0\n",
       "Warning: comment too long, truncated: "},
      {"[Event \"" + std::string(300, 'e') + "\"]\n[Site \"s\"]\n\n1. e4 e5 *\n",
       kPgnTagValueTooLong},
      {"[" + std::string(300, 'N') + " \"v\"]\n[Site \"s\"]\n\n1. e4 e5 *\n", kPgnTagValueTooLong},
      {"[Event \"E\"]\n[Annotator \"" + longWord + "\"]\n[Site \"s\"]\n\n1. e4 e5 *\n",
       kPgnLineTooLong},
  };
  for (const Case& c : cases) {
    std::string log;
    std::vector<GameFacts> games = parseText(c.text, &log);
    ASSERT_EQ(games.size(), 1u) << log.substr(0, 200);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(joined(games[0].san), "e4 e5") << log.substr(0, 200);
  }
  // The cut values are kept.
  std::vector<GameFacts> games = parseText(cases[4].text);
  EXPECT_EQ(games[0].event, std::string(255, 'e'));
  EXPECT_EQ(games[0].site, "s");
  games = parseText(cases[6].text);
  EXPECT_EQ(games[0].site, "s");  // the tag after the overlong line is read
}

TEST(PgnHostile, SmallCallerBuffersAreNeverOverrun) {
  // The move-entry and stored-line callers hand in small buffers.
  for (std::uint32_t size : {2u, 3u, 16u, 256u}) {
    Game game;
    PgnParser parser;
    const std::string text = "1. e4 {" + std::string(1000, 'c') + "} e5 Nf3" +
                             std::string(500, '1') + " ;" + std::string(300, 'l') + "\n2. Nf3 *";
    parser.InitText(text.c_str());
    parser.reportMissingResult = 0;
    std::vector<char> buf(size + 1, '#');  // one guard byte behind the buffer
    parser.ParseMoveText(&game, buf.data(), size);
    EXPECT_EQ(buf[size], '#') << size;
    if (size >= 16) {
      EXPECT_GE(game.plyCount, 2u) << size;
    }
  }
}

TEST(PgnHostile, OverlongUtf8NeverBecomesAQuoteOrABrace) {
  // C0 A2 is '"' and C1 BD is '}' written in two bytes; C0 80 is NUL.
  std::vector<GameFacts> games =
      parseText("[Event \"A\xC0\xA2 B\"]\n[White \"x\xC0\x80y\"]\n\n1. e4 {p\xC1\xBDq} *\n");
  ASSERT_EQ(games.size(), 1u);
  for (const std::string* s : {&games[0].event, &games[0].white, &games[0].comments.at(0)}) {
    EXPECT_TRUE(pgn_oracle::isValidUtf8(*s)) << *s;
    EXPECT_EQ(s->find('"'), std::string::npos) << *s;
    EXPECT_EQ(s->find('}'), std::string::npos) << *s;
  }
  EXPECT_EQ(games[0].white.size(), std::strlen(games[0].white.c_str()));
  EXPECT_EQ(joined(games[0].san), "e4");
}

TEST(PgnHostile, TheErrorLogIsCapped) {
  std::string text = std::string(kTags);
  for (int i = 0; i < 60000; ++i) text += "xyzzy" + std::string(30, 'w') + " ";
  text += "1-0\n";
  PgnParser parser;
  parser.InitText(text.c_str());
  Game game;
  EXPECT_EQ(parser.ParseGame(&game), OK);
  EXPECT_EQ(parser.errorCount, 60000u);
  const std::string log = parser.ErrorText();
  EXPECT_LE(log.size(), kMaxErrorTextLength + 200);
  EXPECT_NE(log.find(kPgnLogFull), std::string::npos);
  EXPECT_EQ(log.find(kPgnLogFull), log.rfind(kPgnLogFull));  // said once
}

TEST(PgnHostile, DeepNestingAndNulBytes) {
  // Variations nested 20,000 deep, with a Latin-1 comment at the bottom so
  // that the conversion walks the whole tree.
  std::string text = "[Event \"E\"]\n\n1. e4 e5 ";
  for (int i = 0; i < 20000; ++i) text += "( e5 ";
  text += "{caf\xE9} ";
  for (int i = 0; i < 20000; ++i) text += ") ";
  text += "2. Nf3 *\n";
  std::string log;
  std::vector<GameFacts> games = parseText(text, &log);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(joined(games[0].san), "e4 e5 Nf3");
  EXPECT_EQ(games[0].comments, std::vector<std::string>{"caf\xC3\xA9"});
  EXPECT_EQ(log, "");

  // NUL bytes in a stream are characters, not the end.
  const std::string withNul = std::string("[Event \"E\"]\n\n1. e4 \0 e5 *\n", 24);
  const std::string path = pgn_test::writeTempFile("pgn_nul.pgn", withNul);
  FileStream stream;
  ASSERT_EQ(stream.Open(path.c_str(), FMODE_Read), OK);
  PgnParser parser;
  parser.SetSource(&stream);
  games = pgn_test::parseAll(parser);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(joined(games[0].san), "e4 e5");
  std::remove(path.c_str());
}

TEST(PgnParser, SourcesRestartButTheLogStays) {
  PgnParser parser;
  parser.InitText("[Event \"a\"]\n\n1. e4 xyz *\n");
  Game game;
  parser.ParseGame(&game);
  EXPECT_EQ(parser.errorCount, 1u);
  parser.keepPreGameText = 0;
  parser.AddIgnoredTag("Site");
  parser.SetSourceText("[Event \"b\"]\n\n1. d4 *\n");
  EXPECT_EQ(parser.errorCount, 0u);
  EXPECT_EQ(parser.gameNumber, 0u);
  EXPECT_EQ(parser.keepPreGameText, 1);
  EXPECT_EQ(parser.ignoredTagCount, 0u);
  EXPECT_EQ(parser.ParseGame(&game), OK);
  EXPECT_STREQ(game.GetEvent(), "b");
  EXPECT_EQ(std::string(parser.ErrorText()), "(game 1, line 2) Error: Unexpected symbol: xyz\n");
}

TEST(PgnParser, ParseMovesAddsAtTheLocation) {
  Game game;
  PgnParser parser;
  parser.InitText("1. e4 e5 2. Nf3");
  parser.reportMissingResult = 0;
  parser.reportResultMismatch = 0;
  EXPECT_EQ(parser.ParseMoves(&game), OK);
  EXPECT_EQ(game.plyCount, 3u);
  game.GoToPly(1);
  parser.SetSourceText("1... c5 2. Nf3 d6");
  parser.reportMissingResult = 0;
  char buf[1000];
  EXPECT_EQ(parser.ParseMoveText(&game, buf, sizeof buf), OK);
  EXPECT_EQ(pgn_test::factsOf(game).san, (std::vector<std::string>{"e4", "c5", "Nf3", "d6"}));
}

TEST(PgnNames, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Smith,John", "Smith, John"},
      {"Smith,   John  \t", "Smith, John"},
      {"a,b,c", "a, b, c"},
      {"Smith,", "Smith,"},
      {"van Wely", "Van Wely"},
      {"van Der Berg", "Van der Berg"},
      {"Van De Berg", "Van de Berg"},
      {"Vanderbilt", "Vanderbilt"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    normalizePlayerName(buf, sizeof buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // A blank after every comma could outgrow the storage: it is cut there.
  char small[8] = "a,b,c,d";
  normalizePlayerName(small, sizeof small);
  EXPECT_STREQ(small, "a, b, c");
}

}  // namespace
