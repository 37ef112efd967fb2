// The game text writer (PGN, HTML, colour mark-up). Expected texts are
// written out by hand from the writer's rules.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dynamic_string.h"
#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/text_buffer.h"
#include "game_line_builder.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_lines::play;

using game_lines::buildOperaGame;

// Each test runs on a new fixture object, so a game built in one test never reaches the next.
// Within a test the game persists across write() calls, and several tests use this to compare
// formats or options on one game.
struct WriterTest : ::testing::Test {
  Game g;
  TextBuffer tb;
  void SetUp() override {
    // Room for 1 << 22 = 4194304 characters, so that the ordinary games here fit whole; the nested
    // variation test relies on this bound being reached.
    tb.Allocate(1 << 22);
    // So wide that no expected text here wraps. Tests about line breaks set their own width after
    // this, before they call write().
    tb.wrapWidth = 99999;
  }
  // Fields not set here keep the defaults of WriterSettings. Language 0 leaves the English piece
  // letters.
  WriterSettings settings(TextFormat format, std::uint32_t options, std::int32_t language = 0) {
    WriterSettings s;
    s.format = format;
    s.options = options;
    s.language = language;
    return s;
  }
  // Clearing first makes the result the text of this call alone. It is returned as a std::string,
  // so it stays valid when the next call clears the buffer.
  std::string write(TextFormat format, std::uint32_t options, std::int32_t language = 0) {
    tb.Clear();
    g.WritePgnFull(tb, settings(format, options, language));
    return tb.Text();
  }
};

const char* kOperaHeader =
    "[Event \"Paris\"]\n"
    "[Site \"Paris FRA\"]\n"
    "[Date \"1858.??.??\"]\n"
    "[Round \"?\"]\n"
    "[White \"Morphy, Paul\"]\n"
    "[Black \"Duke Karl / Count Isouard\"]\n"
    "[Result \"1-0\"]\n"
    "[ECO \"C41\"]\n"
    "[Annotator \"vorq tests\"]\n"
    "\n";

TEST_F(WriterTest, OperaGameAsPgn) {
  buildOperaGame(g);
  g.GoToPly(7);  // the location is kept
  // A Black move gets its own number when a comment or variation stands between it and the White
  // move: "{Morphy sacrifices} 10...cxb5", and "4...Nf6" after the inner variation closes. A NAG
  // alone does not cause this.
  const std::string expected =
      std::string(kOperaHeader) +
      "{The opera game} \n"
      "1.e4 e5 2.Nf3 d6 3.d4 Bg4 $6 {a weak move} (3...exd4 4.Nxd4 (4.Bc4 Nc6 ) 4...Nf6 ) 4.dxe5 "
      "Bxf3 "
      "5.Qxf3 dxe5 6.Bc4 Nf6 7.Qb3 Qe7 8.Nc3 c6 9.Bg5 b5 $2 10.Nxb5 $1 {Morphy sacrifices} "
      "10...cxb5 "
      "11.Bxb5+ Nbd7 12.O-O-O Rd8 $13 13.Rxd7 Rxd7 14.Rd1 Qe6 15.Bxd7+ Nxd7 (15...Qxd7 16.Qb8+ Qd8 "
      "17.Qxd8# ) 16.Qb8+ Nxb8 17.Rd8# {Mate} 1-0\n";
  // 7 switches on the optional tags, the comments with the NAGs, and the variations. Most tests
  // start from it and add single bits.
  EXPECT_EQ(write(TextFormat::Plain, 7), expected);
  EXPECT_EQ(g.currentPly, 7u);
  EXPECT_EQ(g.depth, 0u);
  // currentNode holds the move about to be played: after seven plies (4.dxe5) it is the eighth,
  // 4...Bxf3. Comparing it as well as the ply shows that the writer came back to the same node.
  EXPECT_STREQ(g.currentNode->san, "Bxf3");
}

TEST_F(WriterTest, OperaGameWithSymbolsAndSpaces) {
  buildOperaGame(g);
  // With symbols, move judgements join the move without a blank ($6 gives "Bg4?!", $2 gives
  // "b5?"), while the position sign for $13 stands apart as " ~".
  const std::string expected = std::string(kOperaHeader) +
                               "{The opera game} \n"
                               "1. e4 e5 2. Nf3 d6 3. d4 Bg4?! {a weak move} (3... exd4 4. Nxd4 "
                               "(4. Bc4 Nc6 ) 4... Nf6 ) 4. dxe5 "
                               "Bxf3 5. Qxf3 dxe5 6. Bc4 Nf6 7. Qb3 Qe7 8. Nc3 c6 9. Bg5 b5? 10. "
                               "Nxb5! {Morphy sacrifices} 10... "
                               "cxb5 11. Bxb5+ Nbd7 12. O-O-O Rd8 ~ 13. Rxd7 Rxd7 14. Rd1 Qe6 15. "
                               "Bxd7+ Nxd7 (15... Qxd7 16. "
                               "Qb8+ Qd8 17. Qxd8# ) 16. Qb8+ Nxb8 17. Rd8# {Mate} 1-0\n";
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_Symbols | WRITE_SpaceAfterNumber), expected);
}

TEST_F(WriterTest, OperaGameAsColourMarkup) {
  buildOperaGame(g);
  // The number in m_ is an item count, not a ply. Item 1 is the start position, so 1.e4 is 2, and
  // opening a variation uses up a number too: Bg4 is 7, the opening bracket 8, 3...exd4 9. Closing
  // one uses none: Nc6 is 13 and 4...Nf6 is 14. A comment bears the number of the move it follows,
  // as in c_7, or 1 at the start.
  const std::string expected =
      "<tag>[Event \"Paris\"]<br>[Site \"Paris FRA\"]<br>[Date \"1858.??.??\"]<br>[Round \"?\"]<br>"
      "[White \"Morphy, Paul\"]<br>[Black \"Duke Karl / Count Isouard\"]<br>[Result \"1-0\"]<br>"
      "[ECO \"C41\"]<br>[Annotator \"vorq tests\"]<br></tag><br>"
      "<c_1>The opera game</c> \n\n"
      "<m_2>1.e4</m> <m_3>e5</m> <m_4>2.Nf3</m> <m_5>d6</m> <m_6>3.d4</m> <m_7>Bg4</m><nag> "
      "$6</nag> "
      "<c_7>a weak move</c> <var><blue>(<m_9>3...exd4</m> <m_10>4.Nxd4</m> <blue>(<m_12>4.Bc4</m> "
      "<m_13>Nc6</m> )</blue> <m_14>4...Nf6</m> )</blue> </var><m_15>4.dxe5</m> <m_16>Bxf3</m> "
      "<m_17>5.Qxf3</m> <m_18>dxe5</m> <m_19>6.Bc4</m> <m_20>Nf6</m> <m_21>7.Qb3</m> <m_22>Qe7</m> "
      "<m_23>8.Nc3</m> <m_24>c6</m> <m_25>9.Bg5</m> <m_26>b5</m><nag> $2</nag> "
      "<m_27>10.Nxb5</m><nag> $1</nag> <c_27>Morphy sacrifices</c> <m_28>10...cxb5</m> "
      "<m_29>11.Bxb5+</m> <m_30>Nbd7</m> <m_31>12.O-O-O</m> <m_32>Rd8</m><nag> $13</nag> "
      "<m_33>13.Rxd7</m> <m_34>Rxd7</m> <m_35>14.Rd1</m> <m_36>Qe6</m> <m_37>15.Bxd7+</m> "
      "<m_38>Nxd7</m> <var><blue>(<m_40>15...Qxd7</m> <m_41>16.Qb8+</m> <m_42>Qd8</m> "
      "<m_43>17.Qxd8#</m> )</blue> </var><m_44>16.Qb8+</m> <m_45>Nxb8</m> <m_46>17.Rd8#</m> "
      "<c_46>Mate</c> <tag>1-0</tag>\n";
  EXPECT_EQ(write(TextFormat::Colour, 7), expected);
}

TEST_F(WriterTest, OperaGameAsHtmlWithShortHeader) {
  buildOperaGame(g);
  // Bold marks the main line, so it is closed before a comment or variation and opened again after
  // it. The short header shows the date as far as it is known, here the year alone, and leaves out
  // the unknown round and the Annotator tag.
  const std::string expected =
      "<p><b>\n"
      "<center>Morphy, Paul &nbsp;&nbsp; -- &nbsp;&nbsp; Duke Karl / Count Isouard<br><br>\n"
      "Paris&nbsp;&nbsp; Paris FRA &nbsp; &nbsp; 1858 &nbsp; &nbsp; 1-0 &nbsp; &nbsp; C41<br>\n"
      "</center></b></p>\n"
      "<br>\n"
      "<p><b>{The opera game} \n"
      "1.e4 e5 2.Nf3 d6 3.d4 Bg4 $6 </b>{a weak move}<b> </b>(3...exd4 4.Nxd4 (4.Bc4 Nc6 ) 4...Nf6 "
      ")<b> "
      "4.dxe5 Bxf3 5.Qxf3 dxe5 6.Bc4 Nf6 7.Qb3 Qe7 8.Nc3 c6 9.Bg5 b5 $2 10.Nxb5 $1 </b>{Morphy "
      "sacrifices}<b> 10...cxb5 11.Bxb5+ Nbd7 12.O-O-O Rd8 $13 13.Rxd7 Rxd7 14.Rd1 Qe6 15.Bxd7+ "
      "Nxd7 "
      "</b>(15...Qxd7 16.Qb8+ Qd8 17.Qxd8# )<b> 16.Qb8+ Nxb8 17.Rd8# </b>{Mate}<b> </b>"
      "<b>1-0</b><hr></p>\n";
  EXPECT_EQ(write(TextFormat::Html, 7 | WRITE_ShortHeader), expected);
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// pgn-extract, an independent PGN reader, reads what the writer writes with
// its layout options: every move of every variation legal, no complaint,
// and the same main line.
TEST_F(WriterTest, PgnExtractReadsTheOutput) {
  const char* tool = "/usr/games/pgn-extract";
  // X_OK asks whether this process may execute the file, so a tool that is present but not
  // executable counts as missing.
  if (access(tool, X_OK) != 0) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
  buildOperaGame(g);
  // A '}' typed inside a comment must not end it: the rest would be moves.
  g.GoToPly(6);
  // Ply 6 is 3...Bg4, and the new text replaces its comment from the builder. Since the writer
  // turns '}' into ')', the trailing "Nf3" stays inside the comment.
  g.SetComment("a weak move} Nf3");
  std::string uci;
  g.GoToPly(0);
  // Collects the main line in coordinate form to compare with the tool's output. The coordinates
  // belong to the move ahead, so they must be read before StepForward passes it.
  while (!g.AtLineEnd()) {
    char coord[8];
    g.GetNextMoveCoord(coord);
    uci += std::string(coord) + " ";
    g.StepForward();
  }
  const ScratchDir dir("vorq-pgn");
  const std::string base = dir.Path();
  // These layouts change spacing, line breaks or comment text but not the moves, so one expected
  // move list serves them all.
  const std::uint32_t layouts[] = {7, 7 | WRITE_SpaceAfterNumber,
                                   7 | WRITE_IndentComments | WRITE_IndentVariations,
                                   7 | WRITE_OneLine, 7 | WRITE_NoMarkCodes | WRITE_StripBraces};
  for (std::uint32_t options : layouts) {
    // Narrow enough to make the long game wrap, so that the reader meets real line breaks, except
    // where the layout is one line.
    tb.wrapWidth = 80;
    const std::string text = write(TextFormat::Plain, options);
    { std::ofstream(base + "/in.pgn", std::ios::binary) << text; }
    // The output stream above is a temporary that closes the file at the end of its statement, so
    // the text is complete on disk before the tool starts. -s silences the progress report and
    // -Wuci asks for coordinate moves.
    const std::string command = std::string(tool) + " -s -Wuci -o " + base + "/out.txt " + base +
                                "/in.pgn 2>" + base + "/err.txt";
    // Stops the test here on failure, because the two files checked next mean nothing if the tool
    // did not run to its end.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The shell creates err.txt through the redirection even when nothing is written to it, so an
    // empty text here means no complaint.
    EXPECT_EQ(readFile(base + "/err.txt"), "") << std::hex << options << "\n" << text;
    // uci already ends in a blank, so adding the result gives the complete tail of the game: a
    // move missing or added anywhere in the main line breaks the match.
    EXPECT_NE(readFile(base + "/out.txt").find(uci + "1-0"), std::string::npos)
        << std::hex << options;
  }
}

TEST_F(WriterTest, LinesWrapAtTheBufferWidth) {
  play(g, "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7 Re1 b5 Bb3 d6 c3 O-O");
  // At width 30 the first line of moves ends at "4.", 29 characters long; " Ba4" would make it 33.
  tb.wrapWidth = 30;
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_ShortHeader),
            "?   --   ?\n"
            "?  ????  *\n"
            "\n"
            // The move number is a word of its own, so a line may break after it.
            "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.\n"
            "Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.\n"
            "Bb3 d6 8.c3 O-O *\n");
}

// One short game written with single option bits (short header, so that
// only the moves differ).
TEST_F(WriterTest, OptionBits) {
  // A bracket follows the move it replaces: (c5 Nf3) stands after e5 and is an alternative to it.
  // The line holds a start comment, a move comment, NAGs and a variation, so each option has
  // something to change.
  play(g, "{start} e4 $1 {good} e5 (c5 $2 Nf3) Nf3 $13");
  const std::string header = "?   --   ?\n?  ????  *\n\n";
  // Dropping one part also changes the numbering of the moves around it. Without comments the NAGs
  // go too, and e5 directly follows e4, so it is written without "1...". In columns, a comment or
  // variation ends the row, and Black's move then starts a new row with "..." in White's cell.
  struct {
    std::uint32_t options;
    const char* moves;
  } cases[] = {
      {7, "{start} \n1.e4 $1 {good} 1...e5 (1...c5 $2 2.Nf3 ) 2.Nf3 $13 *\n"},
      {7 | WRITE_Symbols, "{start} \n1.e4! {good} 1...e5 (1...c5? 2.Nf3 ) 2.Nf3 ~ *\n"},
      {WRITE_Tags | WRITE_Comments, "{start} \n1.e4 $1 {good} 1...e5 2.Nf3 $13 *\n"},
      {WRITE_Tags | WRITE_Variations, "1.e4 e5 (1...c5 2.Nf3 ) 2.Nf3 *\n"},
      {7 | WRITE_SpaceAfterNumber,
       "{start} \n1. e4 $1 {good} 1... e5 (1... c5 $2 2. Nf3 ) 2. Nf3 $13 *\n"},
      {7 | WRITE_IndentComments,
       "{start} \n1.e4 $1 \n    {good}\n1...e5 (1...c5 $2 2.Nf3 ) 2.Nf3 $13 *\n"},
      {7 | WRITE_IndentVariations,
       "{start} \n1.e4 $1 {good} 1...e5 \n    (1...c5 $2 2.Nf3 )\n2.Nf3 $13 *\n"},
      {7 | WRITE_Column,
       "{start} \n\t   1.\te4 $1       \n    {good}\n\t   1.\t...        \te5          \n"
       "    (1...c5 $2 2.Nf3 )\n\t   2.\tNf3 $13     \n*\n"},
      // One-line PGN drops the indenting bits.
      {7 | WRITE_Column | WRITE_OneLine,
       "{start} 1.e4 $1 {good} 1...e5 (1...c5 $2 2.Nf3 ) 2.Nf3 $13 *\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write(TextFormat::Plain, c.options | WRITE_ShortHeader), header + c.moves)
        << std::hex << c.options;
}

TEST_F(WriterTest, CommentOptions) {
  play(g, "e4 e5 Nf3");
  // A comment belongs to the move that led to the current place, so ply 1 gives it to e4 and ply 2
  // to e5.
  g.GoToPly(1);
  g.SetComment("[%clk 0:05:12] good move[%eval 0.3]");
  g.GoToPly(2);
  g.SetComment("line1\nline2 {x}");
  const std::string header = "?   --   ?\n?  ????  *\n\n";
  // A closing brace in the text becomes ')' in every case, since it would end the comment; the
  // opening brace becomes '(' just with WRITE_StripBraces. WRITE_NoMarkCodes removes all bracketed
  // codes, WRITE_NoClocks the clock but not the eval. A kept clock loses its zero hour and leading
  // zero: 0:05:12 becomes 5:12.
  struct {
    std::uint32_t options;
    const char* moves;
  } cases[] = {
      {7, "1.e4 {[%clk 0:05:12] good move[%eval 0.3]} 1...e5 {line1\nline2 {x)} 2.Nf3 *\n"},
      {7 | WRITE_NoMarkCodes, "1.e4 {good move} 1...e5 {line1\nline2 {x)} 2.Nf3 *\n"},
      {7 | WRITE_NoMarkCodes | WRITE_KeepClocks,
       "1.e4 {5:12 good move} 1...e5 {line1\nline2 {x)} 2.Nf3 *\n"},
      {7 | WRITE_NoClocks, "1.e4 {good move[%eval 0.3]} 1...e5 {line1\nline2 {x)} 2.Nf3 *\n"},
      {7 | WRITE_StripBraces,
       "1.e4 {[%clk 0:05:12] good move[%eval 0.3]} 1...e5 {line1\nline2 (x)} 2.Nf3 *\n"},
      {7 | WRITE_OneLine,
       "1.e4 {[%clk 0:05:12] good move[%eval 0.3]} 1...e5 {line1 line2 {x)} 2.Nf3 *\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write(TextFormat::Plain, c.options | WRITE_ShortHeader), header + c.moves)
        << std::hex << c.options;

  // A comment that is only a clock stays in line and gives no move number,
  // even with indented comments; one that is empty after clean-up vanishes.
  g.GoToPly(1);
  // A nonzero hour is kept in full, unlike the zero hour above. The elapsed time set on the next
  // move is not a clock that WRITE_KeepClocks retains, so that comment ends up empty.
  g.SetComment("[%clk 1:00:00]");
  g.GoToPly(2);
  g.SetComment("[%emt 0:00:03]");
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_ShortHeader | WRITE_NoMarkCodes | WRITE_KeepClocks |
                                         WRITE_IndentComments),
            header + "1.e4 {1:00:00} e5 2.Nf3 *\n");
}

TEST_F(WriterTest, NullMovesConvertedToAComment) {
  play(g, "e4 -- d4");
  // The null move itself is dropped and the rest of the line goes into braces, as standard PGN has
  // no null move. It still counts as Black's turn, so d4 is numbered 2.
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_ShortHeader | WRITE_ConvertNullMoves),
            "?   --   ?\n?  ????  *\n\n1.e4 { 2.d4 } *\n");
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_ShortHeader),
            "?   --   ?\n?  ????  *\n\n1.e4 -- 2.d4 *\n");
  // Colour mark-up writes it as a move.
  EXPECT_EQ(write(TextFormat::Colour, 7 | WRITE_ShortHeader),
            "<tag>?   --   ?<br>?  ????  *<br></tag><br><m_2>1.e4</m> <m_3>--</m> <m_4>2.d4</m> "
            "<tag>*</tag>\n");
}

TEST_F(WriterTest, FullHeaderTags) {
  // Black is to move at move 30, so the first move must come out as "30...Kd7" and White's reply
  // as "31.e4". The moves below are played from this position, hence the ASSERT.
  ASSERT_EQ(g.SetStartFen("4k3/8/8/8/8/8/4P3/4K3 b - - 0 30"), OK);
  play(g, "Kd7 e4");
  g.whiteElo = 2500;
  g.blackElo = 2400;
  // The rating type chooses the tag name: type 5 writes BlackDWZ, while White, left at the
  // default, gets WhiteElo.
  g.blackRatingType = 5;
  g.eco = ecoFromString("B12c3");
  g.eventDate = makeDate(2023, 5, 0);
  std::strcpy(g.flagLetters, "W");
  // These names clash with tags the writer makes from the game's own fields. The value "1" shows
  // where a written tag came from: a line with "1" is the extra tag, any other is the writer's
  // own.
  for (const char* t : {"WhiteElo", "BlackElo", "FEN", "SetUp", "KordFlags"}) g.AddExtraTag(t, "1");
  const std::string standard =
      "[Event \"?\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"?\"]\n[Black "
      "\"?\"]\n"
      "[Result \"*\"]\n";
  const std::string fenTag = "[FEN \"4k3/8/8/8/8/8/4P3/4K3 b - - 0 30\"]\n";
  // The extra WhiteElo, FEN and KordFlags give way to the game's own values, so no name appears
  // twice. The extra BlackElo survives because the game's own rating went out as BlackDWZ. The FEN
  // tag comes last, after the extra tags.
  EXPECT_EQ(
      write(TextFormat::Plain, 7 | WRITE_KordFlags),
      standard +
          "[WhiteElo \"2500\"]\n[BlackDWZ \"2400\"]\n[ECO \"B12c3\"]\n[EventDate \"2023.05.??\"]\n"
          "[KordFlags \"W\"]\n[BlackElo \"1\"]\n[SetUp \"1\"]\n" +
          fenTag + "\n30...Kd7 31.e4 *\n");
  // Without the optional tags the FEN tag stays; without 0x200 an extra
  // KordFlags tag is an ordinary tag.
  EXPECT_EQ(write(TextFormat::Plain, 6), standard + fenTag + "\n30...Kd7 31.e4 *\n");
  EXPECT_EQ(
      write(TextFormat::Plain, 7),
      standard +
          "[WhiteElo \"2500\"]\n[BlackDWZ \"2400\"]\n[ECO \"B12c3\"]\n[EventDate \"2023.05.??\"]\n"
          "[BlackElo \"1\"]\n[SetUp \"1\"]\n[KordFlags \"1\"]\n" +
          fenTag + "\n30...Kd7 31.e4 *\n");
  // The short header puts both ratings in brackets without naming their type, and gives the start
  // position on a line of its own.
  EXPECT_EQ(
      write(TextFormat::Plain, 7 | WRITE_ShortHeader),
      "?  (2500)   --   ?  (2400)\n?  ????  *  B12c3\nPosition: 4k3/8/8/8/8/8/4P3/4K3 b - - 0 30\n"
      "\n30...Kd7 31.e4 *\n");
}

// Names, tag values and comments come from files anyone can send: in the
// mark-up formats they can never open or close a tag.
TEST_F(WriterTest, UntrustedTextIsEscapedEverywhere) {
  g.SetWhite("<run ::evil>");
  g.SetBlack("A & B <x>");
  g.SetEvent("Cup > all");
  g.SetRound("<1>");
  g.SetSite("S");
  // The tag name holds angle brackets as well as the value, because names are escaped by the same
  // rule.
  g.AddExtraTag("Bad<tag>", "v>w");
  play(g, "e4 {<b>& x}");
  // Colour mark-up has its own escapes, <lt> and <gt>, and leaves '&' alone. HTML below must
  // escape '&' too, as it begins an entity there.
  EXPECT_EQ(write(TextFormat::Colour, 7),
            "<tag>[Event \"Cup <gt> all\"]<br>[Site \"S\"]<br>[Date \"????.??.??\"]<br>[Round "
            "\"<lt>1<gt>\"]<br>"
            "[White \"<lt>run ::evil<gt>\"]<br>[Black \"A & B <lt>x<gt>\"]<br>[Result \"*\"]<br>"
            "[Bad<lt>tag<gt> \"v<gt>w\"]<br></tag><br><m_2>1.e4</m> <c_2><lt>b<gt>& x</c> "
            "<tag>*</tag>\n");
  EXPECT_EQ(write(TextFormat::Colour, 7 | WRITE_ShortHeader),
            "<tag><lt>run ::evil<gt>   --   A & B <lt>x<gt><br>Cup <gt> all  (Round <lt>1<gt>)  S  "
            "????  *<br>"
            "</tag><br><m_2>1.e4</m> <c_2><lt>b<gt>& x</c> <tag>*</tag>\n");
  EXPECT_EQ(write(TextFormat::Html, 7 | WRITE_ShortHeader),
            "<p><b>\n<center>&lt;run ::evil&gt; &nbsp;&nbsp; -- &nbsp;&nbsp; A &amp; B "
            "&lt;x&gt;<br><br>\n"
            "Cup &gt; all&nbsp;&nbsp;(Round&nbsp;&lt;1&gt;)&nbsp;&nbsp; S &nbsp; &nbsp; ???? "
            "&nbsp; &nbsp; *<br>\n"
            "</center></b></p>\n<br>\n"
            "<p><b>1.e4 </b>{&lt;b&gt;&amp; x}<b> </b><b>*</b><hr></p>\n");
  // Plain PGN keeps the text as it is.
  EXPECT_NE(write(TextFormat::Plain, 7).find("[White \"<run ::evil>\"]"), std::string::npos);
}

TEST_F(WriterTest, ItemNumbersAndLimits) {
  play(g, "e4 e5 (c5 Nf3) Nf3");
  EXPECT_EQ(write(TextFormat::Colour, 7 | WRITE_ShortHeader),
            "<tag>?   --   ?<br>?  ????  *<br></tag><br>"
            "<m_2>1.e4</m> <m_3>e5</m> <var><blue>(<m_5>1...c5</m> <m_6>2.Nf3</m> )</blue> </var>"
            "<m_7>2.Nf3</m> <tag>*</tag>\n");
  // Items are 1 start, 2 e4, 3 e5, 4 opening of the variation, 5 c5, 6 its Nf3, 7 the main Nf3.
  // Limit 4 therefore stops inside the variation before c5 (ply 1, depth 1), and limit 7 is back
  // on the main line at depth 0. A limit beyond the last item, such as 99, leaves the game at the
  // end of the main line.
  struct {
    std::uint32_t limit;
    std::uint16_t ply;
    std::uint32_t depth;
  } stops[] = {{1, 0, 0}, {2, 1, 0}, {3, 2, 0}, {4, 1, 1},
               {5, 2, 1}, {6, 3, 1}, {7, 3, 0}, {99, 3, 0}};
  for (const auto& s : stops) {
    // Unlike WritePgnFull, the limited call moves the game to where it stopped, so each case is
    // started from the same place.
    g.GoToPly(0);
    tb.Clear();
    g.WritePgnLimited(tb, WriterSettings{}, s.limit);
    EXPECT_EQ(g.currentPly, s.ply) << s.limit;
    EXPECT_EQ(g.depth, s.depth) << s.limit;
    EXPECT_NE(std::string(tb.Text()).find("*"), std::string::npos);  // the result is written anyway
  }
  // The item number of the location's last move leads back to it.
  g.GoToPly(1);
  // The variation hangs on the move after e4, so the game must stand at ply 1 to enter it. One
  // step forward then plays c5, which is item 5.
  ASSERT_EQ(g.EnterVariation(0), OK);
  ASSERT_EQ(g.StepForward(), OK);
  tb.Clear();
  const WriterPlace place = g.WritePgnFull(tb, WriterSettings{});
  EXPECT_EQ(place.currentMoveNumber, 5u);
  EXPECT_EQ(place.nextMoveNumber, 6u);
  EXPECT_EQ(g.depth, 1u);
  // Comparing the node itself is stricter than ply and depth, which other places in the game could
  // share.
  MoveNode* here = g.currentNode;
  g.GoToPly(0);
  tb.Clear();
  g.WritePgnLimited(tb, WriterSettings{}, 5);
  EXPECT_EQ(g.currentNode, here);
}

TEST_F(WriterTest, PieceLettersFigurinesAndLanguages) {
  play(g, "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O");
  // The language comes with the settings; the process-wide one is not read.
  languageIndex = 5;
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_ShortHeader, 3),
            "?   --   ?\n?  ????  *\n\n1.e4 e5 2.Sf3 Sc6 3.Lb5 a6 4.La4 Sf6 5.O-O *\n");
  EXPECT_EQ(write(TextFormat::Plain, 7 | WRITE_ShortHeader),
            "?   --   ?\n?  ????  *\n\n1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O *\n");
  // The variable outlives this test, so it is put back before other tests run.
  languageIndex = 0;
  // Figurines replace the piece letters alone, and both sides use the same set: Black's Nc6 has
  // the same knight sign as White's Nf3.
  EXPECT_EQ(
      write(TextFormat::Colour, 7 | WRITE_ShortHeader | WRITE_Unicode),
      "<tag>?   --   ?<br>?  ????  *<br></tag><br><m_2>1.e4</m> <m_3>e5</m> <m_4>2.\u2658f3</m> "
      "<m_5>\u2658c6</m> <m_6>3.\u2657b5</m> <m_7>a6</m> <m_8>4.\u2657a4</m> <m_9>\u2658f6</m> "
      "<m_10>5.O-O</m> <tag>*</tag>\n");

  // Promotion pieces are translated like moving ones (e8=N gives e8=P in language 5), while
  // squares, captures and check signs stay. The index -1 leaves the text unchanged.
  struct {
    int language;
    const char* san;
    const char* local;
  } cases[] = {{0, "Nxe5+", "Nxe5+"}, {1, "Qxd8#", "Dxd8#"}, {2, "Bb5", "Ab5"},
               {5, "e8=N", "e8=P"},   {10, "Rd1", "[d1"},    {11, "Kf1", "Sf1"},
               {12, "Bc4", "Bc4"},    {13, "Nf3", "Nf3"},    {-1, "Nf3", "Nf3"}};
  for (const auto& c : cases) {
    // The translation rewrites the text in place, so each case needs a writable copy of the
    // literal.
    char san[16];
    std::strcpy(san, c.san);
    translateSanPieces(san, c.language);
    EXPECT_STREQ(san, c.local) << c.language;
  }
  EXPECT_EQ(translatePieceLetter('P', 7), 'G');
  // A character that is no piece letter is handed back unchanged, whatever the language.
  EXPECT_EQ(translatePieceLetter('x', 7), 'x');
  EXPECT_EQ(translatePieceLetter('N', 0), 'N');
}

TEST_F(WriterTest, NagTexts) {
  // Without symbols a NAG is "$n", with the dollar escaped for LaTeX. With symbols, a number that
  // has no sign falls back to "$n" in plain text, as 100 does, but gives an empty text in LaTeX,
  // as 11 does. NAG 0 is empty.
  struct {
    std::uint8_t nag;
    TextFormat format;
    bool symbols;
    const char* text;
  } cases[] = {
      {0, TextFormat::Plain, true, ""},
      {1, TextFormat::Plain, false, "$1"},
      {1, TextFormat::Latex, false, "\\$1"},
      {1, TextFormat::Plain, true, "!"},
      {13, TextFormat::Colour, true, "~"},
      {14, TextFormat::Plain, true, "+="},
      {8, TextFormat::Plain, true, "\u25A1"},
      {100, TextFormat::Plain, true, "$100"},
      {240, TextFormat::Plain, true, "$240"},
      {201, TextFormat::Html, true, "<i>(D)</i>"},
      {201, TextFormat::Plain, true, "D"},
      {201, TextFormat::Latex, true, ""},
      {213, TextFormat::Plain, true, "$213"},
      {215, TextFormat::Plain, true, "\u230B"},
      {12, TextFormat::Latex, true, "{$\\leftrightarrows$}"},
      {48, TextFormat::Latex, true, "{$\\boxplus$}"},
      {8, TextFormat::Latex, true, " \\xskakcomment{\\onlymove}"},
      {136, TextFormat::Latex, true, " \\xskakcomment{\\timelimit}"},
      {210, TextFormat::Latex, true, " \\xskakcomment{\\chesssee}"},
      {11, TextFormat::Latex, true, ""},
  };
  for (const auto& c : cases) {
    // The caller provides the space for the text. The longest one in this table has 26 characters
    // plus the terminator.
    char out[48];
    // The casts matter for the message: a std::uint8_t would be printed as a character, not as a
    // number.
    EXPECT_STREQ(nagToText(c.nag, c.format, c.symbols, out), c.text)
        << int(c.nag) << " " << int(c.format);
  }

  // Different spellings may share a number ("=+" and "=/+" are both 15), and case matters: "ZZ" is
  // 22, "zz" is 23. Trailing characters are tolerated for some signs ("+/-x" is 16) but not for
  // others ("!x" is 0). Numbers work with or without the dollar up to 255; "$256" does not fit a
  // NAG and gives 0.
  struct {
    const char* text;
    std::uint8_t nag;
  } words[] = {
      {"!", 1},     {"!!", 3},    {"!?", 5},     {"?", 2},      {"??", 4},      {"?!", 6},
      {"=", 10},    {"=+", 15},   {"=/+", 15},   {"=/&", 44},   {"~", 13},      {"~x", 13},
      {"~=", 44},   {"+=", 14},   {"+/=", 14},   {"+/-", 16},   {"+-", 18},     {"+--", 20},
      {"+>", 40},   {"-/+", 17},  {"-+", 19},    {"--+", 21},   {"--", 210},    {"->", 41},
      {"/", 150},   {"/\\", 140}, {"(_)", 142},  {"<", 60},     {"<<", 62},     {"<<<", 64},
      {"<+>", 130}, {"<->", 131}, {"<++>", 132}, {"<-->", 133}, {"<+++>", 134}, {"<--->", 135},
      {"<=>", 149}, {">", 54},    {">>", 56},    {">>>", 58},   {"[]", 8},      {"[+]", 48},
      {"[++]", 50}, {"BB", 151},  {"Bb", 153},   {"D", 201},    {"N", 146},     {"R", 144},
      {"RR", 145},  {"ZZ", 22},   {"zz", 23},    {"x", 147},    {"xyz", 147},   {"_|_", 148},
      {"_|", 215},  {"o-o", 192}, {"oo", 193},   {"o^", 212},   {"||", 190},    {"|_", 214},
      {"$13", 13},  {"13", 13},   {"$255", 255}, {"$256", 0},   {"+/-x", 16},   {"!x", 0},
      {"", 0},      {"Q", 0},     {"$", 0}};
  for (const auto& w : words) EXPECT_EQ(nagFromText(w.text), w.nag) << w.text;
}

TEST_F(WriterTest, FormatWords) {
  constexpr TextFormat kPlain = TextFormat::Plain, kHtml = TextFormat::Html,
                       kLatex = TextFormat::Latex, kColour = TextFormat::Colour;
  // An enum class has a fixed underlying type, so it can hold this value that matches no
  // enumerator; any write to the variable then shows.
  constexpr TextFormat kUnset = static_cast<TextFormat>(9);  // left by a word that names none
  // A word matches in either case when it is the start of a format name, so "pg" is enough for
  // PGN, and the empty word gives plain text. "colour" fails because the name known is "color",
  // and "HTMLx" because it runs past its name.
  struct {
    const char* word;
    int ok;
    TextFormat format;
  } cases[] = {{"", 1, kPlain},    {"P", 1, kPlain},      {"plain", 1, kPlain},
               {"pg", 1, kPlain},  {"PGN", 1, kPlain},    {"h", 1, kHtml},
               {"Html", 1, kHtml}, {"L", 1, kLatex},      {"latex", 1, kLatex},
               {"c", 1, kColour},  {"COLOR", 1, kColour}, {"colour", 0, kUnset},
               {"x", 0, kUnset},   {"HTMLx", 0, kUnset}};
  for (const auto& c : cases) {
    TextFormat format = kUnset;
    EXPECT_EQ(gameFormatFromWord(c.word, &format), c.ok) << c.word;
    EXPECT_EQ(format, c.format) << c.word;
  }
  // A word that names no format leaves the format as it was.
  WriterSettings s;
  EXPECT_EQ(gameFormatFromWord("lat", &s.format), 1);
  EXPECT_EQ(s.format, TextFormat::Latex);
  EXPECT_EQ(gameFormatFromWord("pdf", &s.format), 0);
  EXPECT_EQ(s.format, TextFormat::Latex);
}

TEST_F(WriterTest, MoveTextOfTheMainLine) {
  buildOperaGame(g);
  g.GoToPly(10);
  // ply is the number of moves already played, so 4 starts with the fifth, 3.d4, and 5 starts on
  // Black's turn with "3...". The count is cut at the end of the game: from ply 32 one move is
  // left of the five asked for. A leading blank is written even when no move follows, and
  // comments, NAGs and variations are left out.
  struct {
    std::uint16_t ply;
    std::uint32_t count;
    const char* text;
  } cases[] = {{4, 3, " 3.d4 Bg4 4.dxe5"},
               {5, 2, " 3...Bg4 4.dxe5"},
               {4, 0, " "},
               {32, 5, " 17.Rd8+"},  // SAN not yet kept: computed with "+" for checks only
               {33, 3, " "}};
  for (const auto& c : cases) {
    DynamicString s;
    s.Init(0);
    g.AppendMoveText(s, c.ply, c.count);
    EXPECT_STREQ(s.Text(), c.text) << c.ply;
  }
  // Texts from ply 4 to 33 were produced meanwhile, yet the location set before the loop is
  // unchanged.
  EXPECT_EQ(g.currentPly, 10u);
}

// An empty line ends a game in PGN, so the moves part (after the blank line
// that closes the header) never holds one, whatever fills a line.
TEST_F(WriterTest, NoEmptyLineInsideTheMoves) {
  // With its braces this comment takes 74 characters, and the blank after it makes 75, exactly the
  // width set below. There a wrap and the line break after a start comment could both fall in one
  // place and leave an empty line.
  const std::string x72(72, 'x');
  // 20 + 90 = 110 characters without a blank, more than the width of 75, so no break point lets it
  // fit.
  const std::string url = "https://example.org/" + std::string(90, 'u');
  struct {
    const char* name;
    std::string moves;
    std::string comment;  // set on the second move when not empty
    std::uint32_t options;
  } cases[] = {
      {"a start comment that fills the line", "{" + x72 + "} e4 e5", "", 7},
      {"a comment-only game", "{" + x72 + "}", "", 7},
      {"a comment with an empty line", "e4 e5", "first part\n\n \nsecond part", 7},
      {"a word longer than the line", "e4 e5", url + " " + url, 7},
      {"columns", "{start} e4 e5 (c5 Nf3) Nf3 {knight} Nc6 (d6) Bb5", "", 7 | WRITE_Column},
      {"columns, a comment before variations", "e4 {first} (d4 d5) e5 Nf3 {knight} (Bc4)", "",
       7 | WRITE_Column},
  };
  for (const auto& c : cases) {
    // One game serves all the cases, so moves and tags of the previous case have to go first.
    g.Clear();
    g.SetEvent("Event");  // seven tags
    play(g, c.moves.c_str());
    if (!c.comment.empty()) {
      g.GoToPly(2);
      g.SetComment(c.comment.c_str());
    }
    tb.wrapWidth = 75;
    const std::string text = write(TextFormat::Plain, c.options);
    // A line of blanks and tabs is empty to PGN readers too.
    std::istringstream lines(text.substr(text.find("\n\n") + 2));
    int n = 0;
    // The search above for the first blank line found the end of the header, so reading starts
    // with the moves. getline yields no extra line after the final newline, which would otherwise
    // count as an empty one.
    for (std::string line; std::getline(lines, line); ++n)
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos)
          << c.name << ", line " << n << ":\n"
          << text;
    EXPECT_EQ(text.back(), '\n');
  }
  // The line break after a start comment that leaves room stays as it was.
  g.Clear();
  play(g, "{short} e4");
  EXPECT_NE(write(TextFormat::Plain, 7).find("\n\n{short} \n1.e4 *\n"), std::string::npos);
}

// SetUp announces a FEN tag: without a start position to write (the FEN
// could not be read on import), the SetUp tag is left out.
TEST_F(WriterTest, SetUpOnlyWithFen) {
  ASSERT_EQ(g.AddExtraTag("SetUp", "1"), OK);
  ASSERT_EQ(g.AddExtraTag("Variant", "chess960"), OK);
  std::string text = write(TextFormat::Plain, 7);
  EXPECT_EQ(text.find("[SetUp"), std::string::npos) << text;
  EXPECT_NE(text.find("[Variant \"chess960\"]\n"), std::string::npos);

  // The SetUp tag is not added a second time: it stayed stored in the game, and the writer leaves
  // it out or writes it depending on whether there is a start position.
  const char* fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1";
  ASSERT_EQ(g.SetStartFen(fen), OK);
  text = write(TextFormat::Plain, 7);
  EXPECT_NE(
      text.find(
          "[SetUp \"1\"]\n[Variant \"chess960\"]\n[FEN \"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1\"]\n"),
      std::string::npos)
      << text;
}

// PGN escapes '"' and '\' inside tag values; the other formats show values
// with their own escapes only.
TEST_F(WriterTest, TagValuesAreEscaped) {
  // The literals are escaped once for C++: the name is A\B "Q", and PGN must show it with every
  // backslash and quote doubled or escaped again.
  g.SetWhite("A\\B \"Q\"");
  g.SetEvent("\"quoted\"");
  // A backslash at the end of a value is the hard case: written singly, it would escape the
  // closing quote and the tag would not end.
  ASSERT_EQ(g.AddExtraTag("Annotator", "C:\\games\\"), OK);
  const std::string text = write(TextFormat::Plain, 7);
  EXPECT_NE(text.find("[White \"A\\\\B \\\"Q\\\"\"]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Event \"\\\"quoted\\\"\"]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Annotator \"C:\\\\games\\\\\"]\n"), std::string::npos) << text;
  EXPECT_NE(write(TextFormat::Colour, 7).find("[White \"A\\B \"Q\"\"]"), std::string::npos);
}

// <b> and </b> alternate in every HTML mode: never two opened at once, never
// a closing one without an opening one, and none left open.
TEST_F(WriterTest, HtmlBoldStaysBalanced) {
  // Puts the places where bold changes next to each other: a comment right before a variation, a
  // variation inside another, a NAG followed by a comment, and a variation directly after a move.
  play(g,
       "{start} e4 {king pawn} e5 (c5 {Sicilian} Nf3 (Nc3) d6) Nf3 $1 {knight} Nc6 (d6 d4) Bb5 "
       "a6");
  const std::uint32_t modes[] = {
      7,
      7 | WRITE_IndentComments,
      7 | WRITE_IndentVariations,
      7 | WRITE_IndentComments | WRITE_IndentVariations,
      7 | WRITE_Column,
      7 | WRITE_Column | WRITE_Symbols,
      7 | WRITE_ShortHeader | WRITE_Column,
  };
  for (std::uint32_t options : modes) {
    const std::string text = write(TextFormat::Html, options);
    int open = 0;
    bool ok = true;
    // Finds both tags by their common ending "b>" and tells them apart by what stands before it.
    // The checks on at keep the look back from running past the start of the text.
    for (std::size_t at = text.find("b>"); at != std::string::npos; at = text.find("b>", at + 2)) {
      if (at >= 1 && text[at - 1] == '<')
        open += 1;
      else if (at >= 2 && text.compare(at - 2, 2, "</") == 0)
        open -= 1;
      else
        continue;
      // Checked after each tag, since the final count alone would miss wrong nesting:
      // "<b><b></b></b>" ends at 0 but passes through 2.
      ok = ok && (open == 0 || open == 1);
    }
    EXPECT_TRUE(ok && open == 0) << std::hex << options << "\n" << text;
  }
}

TEST_F(WriterTest, TenThousandNestedVariationsAreWritten) {
  constexpr int kDepth = 10000;
  const char* moves[2] = {"Nf3", "Nc3"};
  play(g, "Nf3");
  // Each level opens an alternative to the move just played and steps into it. The knight moves
  // alternate so that a move always differs from the one it replaces: Nf3, then Nc3 at level 1,
  // Nf3 at level 2.
  for (int i = 1; i <= kDepth; ++i) {
    ASSERT_EQ(g.OpenVariation(), OK);
    play(g, moves[i % 2]);
  }
  for (TextFormat format :
       {TextFormat::Plain, TextFormat::Html, TextFormat::Colour, TextFormat::Latex}) {
    const std::string text = write(format, 7);
    std::size_t opened = 0;
    // One bracket opens each variation, so the count shows that no level was dropped or cut off.
    for (char c : text) opened += c == '(';
    if (format != TextFormat::Latex) {
      EXPECT_EQ(opened, static_cast<std::size_t>(kDepth)) << int(format);
    }
    EXPECT_EQ(g.depth, static_cast<std::uint32_t>(kDepth));  // the location is restored
    // Indented variations grow the indent per level until the buffer is
    // full; the text then simply ends.
    write(format, 7 | WRITE_IndentVariations);
    // Even at four blanks a level, the indents would add up to about 200 million characters, far
    // beyond the buffer, so the writer has to stop at the capacity.
    EXPECT_LE(tb.Length(), tb.Capacity());
  }
  // The variation limit reached deep inside leaves the game there.
  tb.Clear();
  // The main move is item 2, and each level adds two items, its opening and its move. Level k
  // opens at item 2k + 1, so this limit, 20001, is the opening of the deepest variation, before
  // its move.
  g.WritePgnLimited(tb, settings(TextFormat::Plain, 7), 2 * kDepth + 1);
  EXPECT_EQ(g.depth, static_cast<std::uint32_t>(kDepth));
}

}  // namespace
