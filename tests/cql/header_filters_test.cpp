// The game header filters over games written for the purpose: among the
// parameters (a game that fails one is not walked) and among the filters,
// with absent fields, case, colours, ratings, years, results and UTF-8 names.
#include <gtest/gtest.h>

#include <string>

#include "cql_support.h"

using namespace cqltest;

namespace {

// Full tags with a 150-point rating gap, so a range can accept one player and reject the other.
// White's 2750 lies in 2700 to 2900 and Black's 2600 does not: "elo 2700 2900" matches through
// White, while "elo black 2700 2900" fails.
const char* const kRated =
    "[Event \"Norway Chess\"]\n[Site \"Stavanger\"]\n[Date \"2019.06.04\"]\n"
    "[White \"Carlsen, Magnus\"]\n[Black \"Caruana, Fabiano\"]\n[Result \"1-0\"]\n"
    "[WhiteElo \"2750\"]\n[BlackElo \"2600\"]\n\n1. e4 e5 1-0";
// Unknown White, Event and Site, no date; Black the stronger.
const char* const kUnknown =
    "[Event \"?\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[White \"?\"]\n[Black \"Anand\"]\n"
    "[Result \"0-1\"]\n[WhiteElo \"2500\"]\n[BlackElo \"2750\"]\n\n1. d4 d5 0-1";
// Has no rating, site or date tags. A missing rating counts as 0, which is why "elo 0 0" matches
// this game and "elo 1 3000" does not.
const char* const kUtf8 =
    "[Event \"Bled\"]\n[White \"Ljubojevi\xc4\x87, Ljubomir\"]\n[Black \"Tal\"]\n"
    "[Result \"1/2-1/2\"]\n\n1. c4 c5 1/2-1/2";

// Rows hold game, query, expected answer and first matching ply, with -1 for no match. In the
// parameter rows "initial" accepts the starting position, so the header test alone decides the
// answer. In the body a header filter is combined with position filters: with "btm" the first
// match moves to ply 1. An unknown date counts as year 0, so kUnknown passes "year 0 2010" and
// fails "year 1 2010". Parameters given together must all hold.
const QueryCase kCases[] = {
    {kRated, "cql(player \"Carl\") initial", CQL_Match, 0},
    {kRated, "cql(player \"carl\") initial", CQL_NoMatch, -1},
    {kRated, "cql(player white \"Caru\") initial", CQL_NoMatch, -1},
    {kRated, "cql(player black \"Caru\") initial", CQL_Match, 0},
    {kRated, "cql() player \"Fabiano\" btm", CQL_Match, 1},
    {kUnknown, "cql(player \"?\") initial", CQL_NoMatch, -1},
    {kRated, "cql(event \"Norway\") initial", CQL_Match, 0},
    {kUnknown, "cql(event \"?\") initial", CQL_NoMatch, -1},
    {kRated, "cql() site \"vanger\"", CQL_Match, 0},
    {kUnknown, "cql(site \"?\") initial", CQL_NoMatch, -1},
    {kRated, "cql(elo black 2700 2900) initial", CQL_NoMatch, -1},
    {kRated, "cql(elo 2700 2900) initial", CQL_Match, 0},
    {kRated, "cql(elo white 2750) initial", CQL_Match, 0},
    {kUnknown, "cql(elo 2700 2900) initial", CQL_Match, 0},
    {kUtf8, "cql(elo 0 0) initial", CQL_Match, 0},
    {kUtf8, "cql(elo 1 3000) initial", CQL_NoMatch, -1},
    {kRated, "cql() sort \"e\" elo 2700 2900", CQL_Match, 0},
    {kRated, "cql(year 2019 2019) initial", CQL_Match, 0},
    {kRated, "cql(year 2000 2010) initial", CQL_NoMatch, -1},
    {kUnknown, "cql(year 0 2010) initial", CQL_Match, 0},
    {kUnknown, "cql(year 1 2010) initial", CQL_NoMatch, -1},
    {kRated, "cql(result 1-0) initial", CQL_Match, 0},
    {kUnknown, "cql(result 1-0) initial", CQL_NoMatch, -1},
    {kUnknown, "cql() result 0-1 btm", CQL_Match, 1},
    {kUtf8, "cql(result 1/2-1/2) initial", CQL_Match, 0},
    {kUtf8, "cql(player white \"Ljubojevi\xc4\x87\") initial", CQL_Match, 0},
    {kUtf8, "cql(player \"Ljubojevic\") initial", CQL_NoMatch, -1},
    {kRated, "cql(player \"Carl\" result 1-0 elo 2600 2600) initial", CQL_Match, 0},
    {kRated, "cql(player \"Carl\" result 0-1) initial", CQL_NoMatch, -1},
    {kRated, "cql() player \"Carl\" or result 0-1", CQL_Match, 0},
    {kRated, "cql() not player \"Anand\"", CQL_Match, 0},
};

TEST(CqlHeaderFilters, AnswerAsWritten) { expectAnswersAsWritten(kCases); }

TEST(CqlHeaderFilters, ErrorsAsWritten) {
  // A colour is optional and is consumed before the argument is looked for, so "player white"
  // fails for want of a string and "elo white" for want of a range.
  struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"cql(result 2-0) check", "CQL error: expecting 1-0 or 0-1 or 1/2-1/2 following :result"},
      {"cql(result \"1-0\") check", "CQL error: expecting 1-0 or 0-1 or 1/2-1/2 following :result"},
      {"cql() result", "CQL error: expecting 1-0 or 0-1 or 1/2-1/2 following :result"},
      {"cql(player Carl) check", "CQL error: 'player' must be followed by a quoted string"},
      {"cql(player white) check", "CQL error: 'player' must be followed by a quoted string"},
      {"cql(elo white) check",
       "CQL error: 'elo' must be followed by an optional color and a range"},
      {"cql() year", "CQL error: 'year' must be followed by a range"},
      {"cql(site 3) check", "CQL error: 'site' must be followed by a quoted string"},
      {"cql(event) check", "CQL error: 'event' must be followed by a quoted string"},
      {"cql(year 2010 2000) check", "CQL error: Invalid range: max smaller than min"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // No game is passed because these queries have to stop at parsing.
    const RunAnswer a = runQuery(c.query, nullptr);
    EXPECT_FALSE(a.parsed);
    EXPECT_EQ(a.error, c.error);
    // Whatever the parser had built before the error must be gone when runQuery returns.
    EXPECT_EQ(a.liveObjects, 0u);
  }
}

}  // namespace
