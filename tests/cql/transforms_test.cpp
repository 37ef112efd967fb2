// The transform filters over small positions written for the purpose: the
// copies each keyword makes (counted with ranges), what a transform changes
// in designators, colours, results, names, rays and vectors, the limits on
// copies and the errors.
#include <gtest/gtest.h>

#include <string>

#include "cql_support.h"

using namespace cqltest;

namespace {

const char* const kScholar = "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0";
// Builds a game that starts from the given position. The result goes into both the tag and the end
// of the moves so the two agree, and the SetUp tag accompanies FEN as the PGN standard asks.
std::string fenGame(const char* fen, const char* moves, const char* result = "*") {
  return std::string("[FEN \"") + fen + "\"]\n[SetUp \"1\"]\n[Result \"" + result + "\"]\n\n" +
         moves + " " + result;
}
// These strings are built at start-up in the order they are declared, so they must stay above
// kCases, which reads them during its own set-up.
const std::string kKingB1 = fenGame("4k3/8/8/8/8/8/8/1K6 w - - 0 1", "1. Kc1");
// Unlike b1, a1 lies on the long diagonal, so the reflection that swaps files and ranks leaves it
// in place and adds one to the flip count.
const std::string kKingA1 = fenGame("4k3/8/8/8/8/8/8/K7 w - - 0 1", "1. Kb1");
// A king away from the edges lets shift be tested: Ka1 moved four files right and three ranks up
// is Ke4, and no other shift gives it.
const std::string kKingE4 = fenGame("4k3/8/8/8/4K3/8/8/8 w - - 0 1", "1. Kd4");
const std::string kKingH1 = fenGame("4k3/8/8/8/8/8/8/7K w - - 0 1", "1. Kg1");
const std::string kKingA8 = fenGame("K7/8/8/8/8/8/8/4k3 w - - 0 1", "1. Kb8");
// Black is to move because the queen on b2 already checks the king on h8 along the diagonal.
const std::string kDiagonal = fenGame("7k/8/8/8/8/8/1Q6/K7 b - - 0 1", "1... Kg8");
const std::string kBlackWins =
    "[White \"Carlsen\"]\n[Black \"Anand\"]\n[Result \"0-1\"]\n\n1. f3 e5 2. g4 Qh4# 0-1";

// Ranges count the copies that hold. Flip makes eight images and counts the original once more, so
// K gives 9; Kb1 is met by its own image and the extra one, giving 2, and Ka1 by the transposed
// image too, giving 3. Shift moves by -7 to 7 both ways, so K gives 15 x 15 = 225, while Ra1 with
// Rh1 stays on the board only unshifted.
const QueryCase kCases[] = {
    // The fixtures start where they say (a FEN the reader refused would
    // leave the standard start and make every case below vacuous).
    {kKingB1, "cql() initial Kb1 ke8", CQL_Match, 0, nullptr},
    {kKingA1, "cql() initial Ka1", CQL_Match, 0, nullptr},
    {kKingE4, "cql() initial Ke4", CQL_Match, 0, nullptr},
    {kKingH1, "cql() initial Kh1", CQL_Match, 0, nullptr},
    {kKingA8, "cql() initial Ka8", CQL_Match, 0, nullptr},
    {kDiagonal, "cql() initial Qb2 kh8", CQL_Match, 0, nullptr},
    // flip counts the untransformed filter twice; a1 is also fixed by the transposition.
    {kKingB1, "cql() initial flip 2 2 Kb1", CQL_Match, 0, nullptr},
    {kKingB1, "cql() initial flip 3 3 Kb1", CQL_NoMatch, -1, nullptr},
    {kKingA1, "cql() initial flip 3 3 Ka1", CQL_Match, 0, nullptr},
    {kScholar, "cql() initial flip 9 9 K", CQL_Match, 0, nullptr},
    {kScholar, "cql() initial rotate90 4 4 K", CQL_Match, 0, nullptr},
    // shift: a designator with a square survives where its square stays on
    // the board; one without squares survives every shift.
    {kKingE4, "cql() initial shift 1 1 Ka1", CQL_Match, 0, nullptr},
    {kKingE4, "cql() initial shift 2 64 Ka1", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial shift 225 225 K", CQL_Match, 0, nullptr},
    {kScholar, "cql() initial shiftvertical 15 15 K", CQL_Match, 0, nullptr},
    {kKingE4, "cql() initial shifthorizontal 1 1 Ka4", CQL_Match, 0, nullptr},
    {kKingE4, "cql() initial shiftvertical 1 1 Ka4", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial flip shift K", CQL_Match, 0, nullptr},
    {kScholar, "cql() initial shift 1 1 {Ra1 Rh1}", CQL_Match, 0, nullptr},
    // Mirrors.
    {kKingH1, "cql() initial flipvertical Ka1", CQL_Match, 0, nullptr},
    {kKingA8, "cql() initial fliphorizontal Ka1", CQL_Match, 0, nullptr},
    {kKingA8, "cql() initial flipvertical Ka1", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial comment flipvertical Ke1", CQL_Match, 0,
     "{[e1] MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kScholar, "cql() initial comment flipvertical Kd1", CQL_Match, 0,
     "{[e1] MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    // Colours: side to move, pieces, results, names, directions.
    {kScholar, "cql() btm flipcolor wtm", CQL_Match, 1, nullptr},
    {kScholar, "cql() mate flipcolor {btm qf2}", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() flipcolor {btm Qf7}", CQL_Match, 7, nullptr},
    {kScholar, "cql() flipcolor {wtm qf2}", CQL_Match, 7, nullptr},
    {kScholar, "cql() initial comment flipcolor up 1 K", CQL_Match, 0,
     "{[e2,e7] MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kBlackWins, "cql() initial result 1-0", CQL_NoMatch, -1, nullptr},
    {kBlackWins, "cql() initial flipcolor result 1-0", CQL_Match, 0, nullptr},
    {kBlackWins, "cql() initial flipcolor 1 1 result 0-1", CQL_Match, 0, nullptr},
    {kBlackWins, "cql() initial flipcolor player black \"Carl\"", CQL_Match, 0, nullptr},
    {kBlackWins, "cql() initial flipcolor 2 2 elo white 0 0", CQL_Match, 0, nullptr},
    {kDiagonal, "cql() initial ray horizontal (Q k)", CQL_NoMatch, -1, nullptr},
    {kDiagonal, "cql() initial rotate45 ray horizontal (Q k)", CQL_Match, 0, nullptr},
    {kDiagonal, "cql() initial rotate90 ray vertical (Q k)", CQL_NoMatch, -1, nullptr},
    {kDiagonal, "cql() initial flip ray up (Q k)", CQL_NoMatch, -1, nullptr},
    {kDiagonal, "cql() initial rotate45 2 2 ray up (Q k)", CQL_NoMatch, -1, nullptr},
    {kDiagonal, "cql() initial rotate45 1 1 ray up (Q k)", CQL_Match, 0, nullptr},
    // A transform used as a set: the union of its copies' squares.
    {kScholar, "cql() initial countsquares 4 4 flip Ke1", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial countsquares 1 1 flip Ke1", CQL_Match, 0, nullptr},
};

// The colour rows rest on everything turning together: {wtm qf2} becomes {btm Qf7}, true at the
// mate, while {btm qf2} becomes {wtm Qf7}, false there. In the ray rows, a turn of 45 degrees can
// carry a horizontal line onto the diagonal, but quarter turns and mirrors cannot.
TEST(CqlTransforms, AnswerAsWritten) { expectAnswersAsWritten(kCases); }

TEST(CqlTransforms, ErrorsAsWritten) {
  // One plain shift makes 225 copies, two nested make 50625 and three over 11 million, which
  // passes the limit of 100000; ranges on the shifts do not lower that. A range also turns a
  // transform from a set into a number, so comment refuses flip 1 9 K, and sort refuses flip K
  // without one.
  struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"cql() flip", "CQL error: After a flip keyword, expecting a filter"},
      {"cql() shift", "CQL error: After a shift keyword expecting a filter"},
      {"cql() rotate45 Qd4", "CQL error: rotate45 cannot be applied to a particular square"},
      {"cql() shift shift shift K",
       "CQL error: the transform filters of this query make more than 100000 transformed copies"},
      {"cql() shift 1 9 shift 1 9 shift 1 9 K",
       "CQL error: the transform filters of this query make more than 100000 transformed copies"},
      {"cql() comment flip 1 9 K",
       "CQL error: 'comment' must be followed by either a quoted string or a set filter"},
      {"cql() sort flip K",
       "CQL error: 'sort' must be followed by optional 'max' or 'min'; then by an optional quoted "
       "string; and last by countable filter. The final filter is not a countable filter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const RunAnswer a = runQuery(c.query, nullptr);
    EXPECT_FALSE(a.parsed);
    EXPECT_EQ(a.error, c.error);
    // Copies already made when the limit or another error stops the parse must be released too.
    EXPECT_EQ(a.liveObjects, 0u);
  }
  // With a range the transform is countable, so sort takes it, unlike the last query of the table.
  EXPECT_TRUE(runQuery("cql() sort flip 1 9 K", nullptr).parsed);
  // Two nested shifts stay under the copy limit, so this marks its accepted side.
  EXPECT_TRUE(runQuery("cql() shift shift K", nullptr).parsed);
}

}  // namespace
