// Crosstables printed from results added by hand, compared with texts worked
// out by hand from the table layouts.
#include "gamecmd/crosstable.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/name_spell_checker.h"

namespace {

// One date shared by the tests where the day plays no part. The knockout test puts both of its
// rounds on it, so there only the round number can separate the games.
constexpr PackedDate kDay1 = makeDate(2020, 3, 1);

// Player() takes the place in order of adding, counted from 0, while AddResult() takes the ids
// given to AddPlayer(): id 1 is Player(0) here.
TEST(Crosstable, OpponentRatingCountsAtMost350Away) {
  Crosstable table;
  ASSERT_EQ(table.AddPlayer(1, "Low", 2000), OK);
  ASSERT_EQ(table.AddPlayer(2, "High", 2500), OK);
  ASSERT_EQ(table.AddPlayer(3, "Unrated", 0), OK);
  // After the game number come the two player ids, the result, the round and the date. Result 1 is
  // a win for the first id, 2 a win for the second and 3 a draw.
  ASSERT_EQ(table.AddResult(1, 1, 2, 1, 1, kDay1), OK);
  ASSERT_EQ(table.AddResult(2, 3, 2, 2, 2, kDay1), OK);
  EXPECT_EQ(table.Player(0).opponentRatingSum, 2350u);  // 2500 counts as 2000 + 350
  EXPECT_EQ(table.Player(1).opponentRatingSum, 2150u);  // 2000 counts as 2500 - 350
  EXPECT_EQ(table.Player(2).opponentRatingSum, 2500u);  // an unrated player takes it whole
  EXPECT_EQ(table.Player(1).ratedGames, 1u);            // the unrated opponent does not count
  // Scores are kept in half points, so one win over a rated opponent is 2.
  EXPECT_EQ(table.Player(0).ratedScore, 2u);
  // The unrated player is left out of the mean: (2000 + 2500) / 2 = 2250, not 4500 / 3.
  EXPECT_EQ(table.AverageRating(), 2250u);
  // Unknown players and a player against himself.
  EXPECT_EQ(table.AddResult(3, 1, 9, 1, 1, kDay1), ERROR_NotFound);
  EXPECT_EQ(table.AddResult(3, 1, 1, 1, 1, kDay1), ERROR_Corrupt);
}

TEST(Crosstable, PlayerLimitAndHigherRatingKept) {
  Crosstable table;
  for (std::uint32_t i = 0; i < kCrosstableMaxPlayers; ++i)
    ASSERT_EQ(table.AddPlayer(i, "P", 0), OK);
  // The id must be one the loop has not used, or the call would find a known player and return OK.
  // This holds while the limit is at most 5000.
  EXPECT_EQ(table.AddPlayer(5000, "One more", 0), ERROR_Full);
  // A known id is accepted even when the table is full, because it takes no new place. Its rating
  // goes from 0 to 2100 here, and the lower 2000 that follows changes nothing.
  EXPECT_EQ(table.AddPlayer(7, "P", 2100), OK);
  EXPECT_EQ(table.AddPlayer(7, "P", 2000), OK);
  EXPECT_EQ(table.Player(7).rating, 2100u);
}

// The layout follows from the numbers of players and games, not from who met whom. The 13 players
// with 78 games have the count of a round robin, 13 x 12 / 2, yet the loop only pairs neighbours,
// each pair six times.
TEST(Crosstable, AutoLayout) {
  struct {
    std::uint32_t players, games;
    CrosstableLayout expected;
  } cases[] = {
      {12, 6, CrosstableLayout::AllPlayAll},   // below 13 always
      {31, 465, CrosstableLayout::Swiss},      // above 30 always
      {13, 78, CrosstableLayout::AllPlayAll},  // a single round robin
      {13, 64, CrosstableLayout::Swiss},       // 64 / 13 below 5
      {20, 94, CrosstableLayout::Swiss},       // 94 below 20 x 19 / 4 = 95
  };
  for (const auto& c : cases) {
    Crosstable table;
    for (std::uint32_t i = 0; i < c.players; ++i) table.AddPlayer(i, "P", 0);
    // Neighbours in the ring play each other, so with two or more players nobody is paired with
    // himself, which AddResult() would refuse. For 13 players, game 12 pairs id 12 with id 0.
    for (std::uint32_t g = 0; g < c.games; ++g)
      table.AddResult(g + 1, g % c.players, (g + 1) % c.players, 3, 0, kDay1);
    EXPECT_EQ(table.ChooseMode(), c.expected) << c.players << " " << c.games;
  }
}

// A two-player match with ratings and the title, age and country columns from
// spelling data written here; one name has two-byte characters.
TEST(Crosstable, MatchWithSpellingColumns) {
  // Declared before the table that is given its address, so it is destroyed after it.
  NameSpellChecker spelling;
  const std::string file =
      "@PLAYER \",\"\n"
      "Smith, John    # gm USA [1] 1990.05.10\n"
      "M\xC3\xBCller, J\xC3\xB6rg   # im GER [2] 1985.01.01\n";
  ASSERT_EQ(spelling.ReadSpellingText(file.data(), file.size(), false), OK);
  Crosstable table(&spelling);
  const char* muller = "M\xC3\xBCller, J\xC3\xB6rg";
  table.AddPlayer(1, "Smith, John", 2600);
  table.AddPlayer(2, muller, 2500);
  table.AddResult(1, 1, 2, 1, 1, makeDate(2020, 3, 1));
  table.AddResult(2, 2, 1, 3, 2, makeDate(2020, 3, 2));
  table.AddResult(3, 1, 2, 2, 3, makeDate(2020, 3, 3));
  std::string text;
  table.Print(text, CrosstableLayout::AllPlayAll, 300, 0);
  const std::string rule(62, '-');
  // Names are padded by characters, not bytes: the second name has 12 characters in 14 bytes and
  // gets one space, the first has 11 and gets two. Smith is 29 because his birthday in May comes
  // after the games in March. His 1.5 points compare with about 1.92 expected against a player 100
  // points lower, and a factor of 10 turns that into -4. The literals are split after \xBD because
  // a following digit would be read as part of the hex escape.
  const std::string expected = "                 Rtng  Ti Age Nat    Score     123   Perf Chg\n" +
                               rule + "\n" +
                               " 1: Smith, John  2600  gm  29 USA   1.5 /  3   1\xC2\xBD"
                               "0   2500  -4  (+1 -1 =1)\n"
                               " 2: " +
                               std::string(muller) +
                               " 2500  im  35 GER   1.5 /  3   0\xC2\xBD"
                               "1   2600  +4  (+1 -1 =1)\n" +
                               rule + "\n" + "3 games: +1 -1 =1\n";
  EXPECT_EQ(text, expected);
}

// The same match in HTML and LaTeX.
TEST(Crosstable, MatchInHtmlAndLatex) {
  const char* muller = "M\xC3\xBCller, J\xC3\xB6rg";
  // Builds the whole match anew for each format, so that nothing from one printing can reach the
  // next.
  auto text = [&](TextFormat format) {
    NameSpellChecker spelling;
    const std::string file =
        "@PLAYER \",\"\n"
        "Smith, John    # gm USA [1] 1990.05.10\n"
        "M\xC3\xBCller, J\xC3\xB6rg   # im GER [2] 1985.01.01\n";
    // EXPECT, not ASSERT: a failed ASSERT returns without a value, which does not compile in a
    // lambda that returns a string.
    EXPECT_EQ(spelling.ReadSpellingText(file.data(), file.size(), false), OK);
    Crosstable table(&spelling);
    table.options.format = format;
    table.AddPlayer(1, "Smith, John", 2600);
    table.AddPlayer(2, muller, 2500);
    table.AddResult(1, 1, 2, 1, 1, makeDate(2020, 3, 1));
    table.AddResult(2, 2, 1, 3, 2, makeDate(2020, 3, 2));
    table.AddResult(3, 1, 2, 2, 3, makeDate(2020, 3, 3));
    std::string out;
    table.Print(out, CrosstableLayout::AllPlayAll, 300, 0);
    return out;
  };
  // The cells hold the same values and padding as in plain text, but table tags replace the dashed
  // rules. The line with the totals stays outside the table.
  const std::string html =
      "\n<p><table border=1 cellspacing=0 cellpadding=4>\n"
      "<tr><th></th> <th>Player</th> <th> Rtng</th><th>  Ti</th><th> Age</th><th> Nat</th>"
      "   <th> Score </th>    <th>123</th>   <th>Perf Chg</th><th>+/-/=</th></tr>\n"
      "<tr><td align=right> 1: </td><td>Smith, John  </td><td align=right>2600 </td>"
      "<td> gm </td><td> 29 </td><td>USA </td><td align=right>  1.5 /  3  </td>"
      " <td>1\xC2\xBD"
      "0</td>   <td align=right>2500  -4</td><td>  (+1 -1 =1)</td></tr>\n"
      "<tr><td align=right> 2: </td><td>" +
      std::string(muller) +
      " </td><td align=right>2500 </td>"
      "<td> im </td><td> 35 </td><td>GER </td><td align=right>  1.5 /  3  </td>"
      " <td>0\xC2\xBD"
      "1</td>   <td align=right>2600  +4</td><td>  (+1 -1 =1)</td></tr>\n"
      "</table></p>\n"
      "3 games: +1 -1 =1\n";
  EXPECT_EQ(text(TextFormat::Html), html);
  // The column specification has 13 columns and each player row fills them, the last one with an
  // empty cell. Score and number of games are separate cells, and the slash between them comes
  // from @{/} in the specification, not from the row.
  const std::string latex =
      "\\begin{longtable}{rlcrrlr@{/}rcrrlr}\n"
      "\\toprule\n"
      "  & \\bfseries Player & \\bfseries  Rtng &\\bfseries   Ti &\\bfseries  Age &"
      "\\bfseries  Nat & \\multicolumn{2}{c}{\\bfseries Score} &  \\ttfamily 123 &"
      "   \\bfseries Perf & \\bfseries Chg & \\\\\n"
      " 1:  &Smith, John   &2600  & gm  & 29  &USA  &  1.5  &  3   & 1\xC2\xBD"
      "0 &"
      "   2500 &  -4 &  (+1 -1 =1) & \\\\\n"
      " 2:  &" +
      std::string(muller) +
      "  &2500  & im  & 35  &GER  &  1.5  &  3   & 0\xC2\xBD"
      "1 &"
      "   2600 &  +4 &  (+1 -1 =1) & \\\\\n"
      "\\bottomrule\n"
      "\\end{longtable}\n"
      "3 games: +1 -1 =1\n";
  EXPECT_EQ(text(TextFormat::Latex), latex);
}

TEST(Crosstable, Knockout) {
  Crosstable table;
  table.AddPlayer(1, "Ann", 0);
  table.AddPlayer(2, "Bob", 0);
  table.AddPlayer(3, "Cid", 0);
  table.AddPlayer(4, "Dan", 0);
  // Games 1 and 2 are one pairing with the ids in opposite order, and must end up on a single line
  // seen from Ann: a win and a draw, "1=", 1.5 out of 2.
  table.AddResult(1, 1, 2, 1, 1, kDay1);
  table.AddResult(2, 2, 1, 3, 1, kDay1);
  table.AddResult(3, 3, 4, 2, 1, kDay1);
  table.AddResult(4, 1, 4, 1, 2, kDay1);
  std::string text;
  table.Print(text, CrosstableLayout::Knockout, 0, 0);
  const std::string rule(25, '-');
  // The player on the left need not be the winner: Cid stands before Dan with a 0. Result marks
  // are padded to two places, the longest pairing, in round 2 as well. The totals count from the
  // first id of each game: games 1 and 4 are wins, game 3 a loss, game 2 a draw.
  const std::string expected =
      "           Score    \n"
      "1:\n" +
      rule + "\n" +
      "Ann  1=   1.5 /  2   Bob \n"
      "Cid  0    0.0 /  1   Dan \n" +
      rule + "\n" + "2:\n" + rule + "\n" + "Ann  1    1.0 /  1   Dan \n" + rule + "\n" +
      "4 games: +2 -1 =1\n";
  EXPECT_EQ(text, expected);
}

// Names reach each format through its escaping: no tag, entity or command
// can be opened by a player's name.
TEST(Crosstable, NamesAreEscaped) {
  // Both texts are needed: the first shows that the escaped name was written, the second that the
  // raw one does not also appear somewhere else in the output. The colour format escapes only the
  // angle brackets and leaves the ampersand as it is.
  struct {
    TextFormat format;
    const char* present;
    const char* absent;
  } cases[] = {
      {TextFormat::Html, "&lt;b&gt;&amp;Co", "<b>&Co"},
      {TextFormat::Colour, "<pi <lt>b<gt>&Co>", "<b>"},
      {TextFormat::Latex, "\\textbackslash{}x\\_y\\%", "\\x_y%"},
  };
  for (const auto& c : cases) {
    Crosstable table;
    table.options.format = c.format;
    table.AddPlayer(1, c.format == TextFormat::Latex ? "\\x_y%" : "<b>&Co", 0);
    table.AddPlayer(2, "Other", 0);
    table.AddResult(1, 1, 2, 1, 1, kDay1);
    std::string text;
    table.Print(text, CrosstableLayout::Swiss, 0, 1);
    EXPECT_NE(text.find(c.present), std::string::npos) << text;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
  }
}

}  // namespace
