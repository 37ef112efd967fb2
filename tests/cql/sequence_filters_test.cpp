// The sequence filters over small games written for the purpose: next,
// previous, next2, previous2 with their constituents, tie rules, counts,
// comments and the nest ban; next* and previous*; the limits that keep
// patterns and long games from running away; the syntax errors.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "cql_support.h"
#include "tests/support/test_files.h"

using namespace cqltest;

namespace {

// Expected plies in the table count half-moves from 0 at the starting position: here 3 is 2.Bc4, 5
// is 3.Qh5 and 7 is the mate. Adding a move shifts the figures of every row that uses this game.
const char* const kScholar = "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0";
// White gives check twice only, at plies 3 and 5, so the repeat ranges and depths of the starred
// searches can be counted by hand.
const char* const kChecks = "1. e4 f5 2. Qh5+ g6 3. Qxg6+ hxg6 4. Bb5 c6 5. Bxc6 dxc6 *";
// The pawn reaches d3 only inside the side line, so a pattern ending in Pd3 matches only when
// variations are searched.
const char* const kVariations = "1. e4 e5 2. Nf3 (2. Bc4 Nf6 3. d3) 2... Nc6 3. Bb5 *";
// Knights out and back: positions repeat, the nest ban shows.
const char* const kKnights = "1. Nf3 Nf6 2. Ng1 Ng8 3. Nf3 Nf6 4. Ng1 Ng8 *";

// Each row gives the game, the query, the match result, the first matching ply (-1 for none) and
// the annotated moves; a null text states no expected comments. In the comments NEXT n numbers the
// constituent, while the position figure numbers the step. With .{2 4} Bc4 from the start, the dot
// could stop after plies 0 to 2, but it takes 0 to 3 and Bc4 is met at ply 4: five positions, as
// the longer match wins. A count applies to that longest length: next 3 (Pe4*) fails at ply 1,
// where seven positions fit, and first matches at ply 5.
const QueryCase kCases[] = {
    {kScholar, "cql() next (Qh5 nf6)", CQL_Match, 5,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 {NEXT 1 (position 1 of 2) MATCH} 3...Nf6 {NEXT 2  (position 2 of 2) "
     "NEXT 1 (position 1 of 2) MATCH} 4.Qxf7# {NEXT 2 (position 2  of 2)} 1-0"},
    {kScholar, "cql() previous (Qh5 Bc4)", CQL_Match, 5,
     "1.e4 e5 2.Bc4 Nc6 {PREVIOUS 2 (position 2 of 2)} 3.Qh5 {PREVIOUS 1 (position 1  of 2) MATCH "
     "PREVIOUS 2 (position 2 of 2)} 3...Nf6 {PREVIOUS 1 (position 1 of 2) MATCH} 4.Qxf7# 1-0"},
    {kScholar, "cql() next ((Bc4 nc6) Qh5)", CQL_Match, 3,
     "1.e4 e5 2.Bc4 {NEXT 1 (position 1 of 3) MATCH} 2...Nc6 {NEXT 1 (position 2 of  3) NEXT 1 "
     "(position 1 of 3) MATCH} 3.Qh5 {NEXT 2 (position 3 of 3) NEXT 1  (position 2 of 3)} 3...Nf6 "
     "{NEXT 2 (position 3 of 3)} 4.Qxf7# 1-0"},
    {kScholar, "cql() next 3 (Pe4*)", CQL_Match, 5,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 {NEXT 1 (position 1 of 3) MATCH} 3...Nf6 {NEXT 1  (position 2 of 3)} "
     "4.Qxf7# {NEXT 1 (position 3 of 3)} 1-0"},
    {kScholar, "cql() initial next (Qh5*)", CQL_Match, 0,
     "{MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kScholar, "cql() initial next 1 100 (Qh5*)", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() next2 (Bc4 Qh5)", CQL_Match, 3,
     "1.e4 e5 2.Bc4 {NEXT 1 (position 1 of 2) MATCH} 2...Nc6 {NEXT 1 (position 1 of  2) MATCH} "
     "3.Qh5 {NEXT 2 (position 2 of 2)} 3...Nf6 {NEXT 2 (position 2 of 2)}  4.Qxf7# 1-0"},
    {kScholar, "cql() mate next (. .)", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() mate next (. .?)", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {NEXT 1 (position 1 of 1) MATCH} 1-0"},
    {kScholar, "cql() initial previous (. .)", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial previous (. .*)", CQL_Match, 0,
     "{PREVIOUS 1 (position 1 of 1) MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kVariations, "cql(variations) next (pe5 [NB][f3,c4])", CQL_Match, 2,
     "1.e4 e5 {NEXT 1 (position 1 of 2) MATCH} 2.Nf3 {NEXT 2 (position 2 of 2) NEXT 1 (position 1 "
     "of 2) MATCH} (2.Bc4 {NEXT 1 (position 1 of 2) MATCH} 2...Nf6 {NEXT  2 (position 2 of 2) NEXT "
     "1 (position 1 of 2) MATCH} 3.d3 {NEXT 2 (position 2 of 2)} ) 2...Nc6 {NEXT 2 (position 2 of "
     "2) NEXT 1 (position 1 of 2) MATCH} 3.Bb5 { NEXT 2 (position 2 of 2)} *"},
    {kVariations, "cql(variations) initial next (. . . . . Pd3)", CQL_Match, 0,
     "{NEXT 1 (position 1 of 6) MATCH}  1.e4 {NEXT 2 (position 2 of 6)} 1...e5 {NEXT 3 (position 3 "
     "of 6)} 2.Nf3 (2.Bc4  {NEXT 4 (position 4 of 6)} 2...Nf6 {NEXT 5 (position 5 of 6)} 3.d3 "
     "{NEXT 6  (position 6 of 6)} ) 2...Nc6 3.Bb5 *"},
    {kVariations, "cql() initial next (. . . . . Pd3)", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial next (.{2 4} Bc4)", CQL_Match, 0,
     "{NEXT 1 (position 1 of 5) MATCH}  1.e4 {NEXT 1 (position 2 of 5)} 1...e5 {NEXT 1 (position 3 "
     "of 5)} 2.Bc4 {NEXT 1 (position 4 of 5)} 2...Nc6 {NEXT 2 (position 5 of 5)} 3.Qh5 Nf6 4.Qxf7# "
     "1-0"},
    {kScholar, "cql() initial next (Pe4? Pe2)", CQL_Match, 0,
     "{NEXT 2 (position 1 of 1) MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kScholar, "cql() next (move to c4 Bc4)", CQL_Match, 2,
     "1.e4 e5 {NEXT 1 (position 1 of 2) MATCH} 2.Bc4 {NEXT 2 (position 2 of 2)} 2... Nc6 3.Qh5 Nf6 "
     "4.Qxf7# 1-0"},
    {kKnights, "cql() next nestban (Nf3 nf6)", CQL_Match, 1,
     "1.Nf3 {NEXT 1 (position 1 of 2) MATCH} 1...Nf6 {NEXT 2 (position 2 of 2)} 2.Ng1 Ng8 3.Nf3 "
     "{NEXT 1 (position 1 of 2) MATCH} 3...Nf6 {NEXT 2 (position 2 of 2)}  4.Ng1 Ng8 *"},
    {kKnights, "cql() silent next nestban (Nf3 nf6)", CQL_Match, 1,
     "1.Nf3 {MATCH} 1...Nf6 {MATCH} 2.Ng1 Ng8 3.Nf3 {MATCH} 3...Nf6 {MATCH} 4.Ng1 Ng8 *"},
    {kScholar, "cql() next* mate", CQL_Match, 0,
     "{MATCH}  1.e4 {MATCH} 1...e5 {MATCH} 2.Bc4 {MATCH} 2...Nc6 {MATCH} 3.Qh5 {MATCH} 3...Nf6 "
     "{MATCH} 4.Qxf7# {next* 1 of 1 MATCH} 1-0"},
    {kChecks, "cql() initial next* 2 2 depth 5 check", CQL_Match, 0,
     "{MATCH}  1.e4 f5 2.Qh5+ {next* 1 of 2} 2...g6 3.Qxg6+ {next* 2 of 2} 3...hxg6 4.Bb5 c6  "
     "5.Bxc6 dxc6 *"},
    {kChecks, "cql() initial next* 2 2 depth 4 check", CQL_NoMatch, -1, nullptr},
    {kChecks, "cql() previous* depth 0 check", CQL_Match, 3,
     "1.e4 f5 2.Qh5+ {previous* 1 of 1 MATCH} 2...g6 3.Qxg6+ {previous* 1 of 1 MATCH} 3...hxg6 "
     "4.Bb5 c6 5.Bxc6 dxc6 *"},
    {kChecks, "cql() sort \"c\" previous* 1 9 check", CQL_Match, 3,
     "1.e4 f5 2.Qh5+ {previous* 1 of 1 MATCH previous* 2 of 2} 2...g6 {MATCH} 3.Qxg6+ {previous* 1 "
     "of 2 MATCH} 3...hxg6 {MATCH} 4.Bb5 {MATCH} 4...c6 {MATCH} 5.Bxc6 { MATCH} 5...dxc6 {MATCH} "
     "*"},
    {kScholar, "cql() next ((Qh5?)*)", CQL_Match, 0,
     "{MATCH}  1.e4 {MATCH} 1...e5 {MATCH} 2.Bc4 {MATCH} 2...Nc6 {MATCH} 3.Qh5 {NEXT 1  (position "
     "1 of 2) MATCH} 3...Nf6 {NEXT 1 (position 2 of 2) NEXT 1 (position 1  of 1) MATCH} 4.Qxf7# "
     "{MATCH} 1-0"},
    {kScholar, "cql() initial next (Pe4{0 2000000000})", CQL_Match, 0,
     "{MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kScholar, "cql() next (Pe4+) next (Pe4 Pe4*)", CQL_Match, 1, nullptr},
};

// The knight rows show the nest ban at work. Nf3 then nf6 fits from ply 1 and also from ply 2,
// since the black knight is still on f6 at ply 3. The first match uses ply 2, so no match may
// start there; the silent form leaves no such ban, and ply 2 is marked as well. In the same table,
// next* from the start with depth 5 reaches the second check at ply 5, and with depth 4 falls one
// short of the two it needs.
TEST(CqlSequenceFilters, AnswerAsWritten) { expectAnswersAsWritten(kCases); }

// Each rejected query must give its exact message, then a few near neighbours must be accepted, so
// that a stricter parser fails here as surely as a looser one.
TEST(CqlSequenceFilters, ErrorsAsWritten) {
  // Messages are compared whole, down to the trailing space in the one for previous*, so a change
  // of wording in the parser has to be repeated here.
  struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"cql() previous nestban (check)",
       "CQL error: the 'nestban' keyword can only be used with 'next'"},
      {"cql() next ()", "CQL error: unexpected null length sequence in next/previous"},
      {"cql() next (check", "CQL error: malformed expression inside next/previous: expected ')'"},
      {"cql() next check", "CQL error: invalid or missing argument list in next/previous"},
      {"cql() next (check {-1 2})",
       "CQL error: Invalid range to repeat expression: min must be nonnegative and smaller than "
       "max"},
      {"cql() next* depth -1 check",
       "CQL error: the 'depth' keyword must be followed by a single nonnegative integer"},
      {"cql() next* depth 1 2 check",
       "CQL error: the 'depth' keyword must be followed by a single nonnegative integer"},
      {"cql() next*", "CQL error: expecting a valid filter following 'next*'"},
      {"cql() previous*", "CQL error: expecting a valid filter following 'previous*' "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // No game is passed, so the error has to come from reading the query rather than from matching
    // it.
    const RunAnswer a = runQuery(c.query, nullptr);
    EXPECT_FALSE(a.parsed);
    EXPECT_EQ(a.error, c.error);
    // A query can fail after some of its filters are built: next (check has read its filter before
    // the parenthesis turns out to be absent. Such half-built parts must be gone by the time the
    // answer returns.
    EXPECT_EQ(a.liveObjects, 0u);
  }
  // Accepted forms.
  for (const char* q :
       {"cql() next (check {0 2} mate)", "cql() next (check{3})", "cql() next (check {2 3})",
        "cql() next* 3 depth 2 check", "cql() sort next* 1 5 check", "cql() sort next (check*)"}) {
    SCOPED_TRACE(q);
    // These fix the looser side of the syntax: a repeat range may touch its filter or stand apart
    // from it, and one number may replace the pair.
    EXPECT_TRUE(runQuery(q, nullptr).parsed);
  }
  // This query is given a game, unlike those above, and only the error text is checked, so the
  // test does not settle at which stage the complaint is raised.
  GamePtr game = gameFromPgn(kScholar);
  EXPECT_EQ(runQuery("cql() sort next* check", game.get()).error,
            "CQL error: If next* is sorted, it requires an explicit range: missing range");
}

// The nest ban holds within a game and starts empty in the next one.
TEST(CqlSequenceFilters, NestBanStartsAfreshInEachGame) {
  // The run is handled directly here because a single parsed query must pass over two games, which
  // is what would let a ban leak from one to the other.
  CqlRun run;
  // With the ban, the pattern matches at plies 1 and 5, exactly the two that matchcount asks for.
  // Without it, plies 2 and 6 would match too and make four.
  ASSERT_TRUE(cqlParseBuffer(run, "cql(matchcount 2 2) next nestban (Nf3 nf6)"));
  for (int i = 0; i < 2; ++i) {
    // Both games come from the same moves, so a ban kept from the first would fall on the very
    // positions the second needs and leave it short of two matches.
    GamePtr game = gameFromPgn(kKnights, static_cast<unsigned>(i + 1));
    EXPECT_EQ(cqlMatchGame(run, *game), CQL_Match) << run.ErrorMessage();
  }
  cqlCleanup(run);
}

// Long games and runaway patterns end with an error, never a crash or a
// frozen search: a match longer than 9999 positions (or deeper than the
// stack allows), and a pattern whose choices multiply at every position,
// stopped by the step limit.
TEST(CqlSequenceFilters, LimitsEndLongSearches) {
  std::string pgn;
  // Each round adds four half-moves that return to the starting position, so 3000 rounds give
  // 12000 half-moves and 12001 positions, well past the 9999 limit. Move numbers run 1 and 2, then
  // 3 and 4, and so on.
  for (int i = 0; i < 3000; ++i)
    pgn += std::to_string(2 * i + 1) + ". Nf3 Nf6 " + std::to_string(2 * i + 2) + ". Ng1 Ng8 ";
  pgn += "*";
  GamePtr game = gameFromPgn(pgn);
  // The test stops here on a failed read, because a null game would turn the queries below into
  // runs without a game.
  ASSERT_NE(game, nullptr);
  // Starting from the first position, the star tries to take in the whole game, so the match grows
  // until a limit ends it.
  RunAnswer a = runQuery("cql() initial next (.*)", game.get());
  // Reaching a limit must be reported as a failure, not as a plain absence of a match.
  EXPECT_EQ(a.match, CQL_Failed);
  // Which limit comes first depends on the stack the build's frames need.
  EXPECT_TRUE(a.error == "CQL error: Too long seqret" ||
              a.error ==
                  "CQL error: the sequence search goes too deep for the stack (a longer match "
                  "than it can hold)")
      << a.error;
  // The same long game still answers when the match is short: nothing precedes the start, so
  // previous covers one position, and next needs just four. The limit is on the match, not on the
  // game.
  a = runQuery("cql() initial previous (.*) next (. . . .)", game.get());
  EXPECT_EQ(a.match, CQL_Match) << a.error;

  GamePtr scholar = gameFromPgn(kScholar);
  CqlRun run;
  // The limit is lowered so that the runaway search ends quickly.
  run.SetStepLimit(100000);
  // Any position can be taken by any of the six optional dots, in any round of the three stars, so
  // the ways to split even eight positions multiply. The game does end in mate, yet the answer
  // expected is a failure.
  ASSERT_TRUE(cqlParseBuffer(run, "cql() next ((.? .?)* (.? .?)* (.? .?)* mate)"));
  EXPECT_EQ(cqlMatchGame(run, *scholar), CQL_Failed);
  EXPECT_NE(run.ErrorMessage().find("(the step limit of a game)"), std::string::npos)
      << run.ErrorMessage();
  cqlCleanup(run);
}

// A next* whose filter answers from the position alone reads each game's
// positions once and searches them without playing moves; the same filter
// with `.` beside it plays them for every search. Both must give the same
// answers, plies, comments and errors, step limit included.
TEST(CqlSequenceFilters, StarSearchOverPositionsReadOnceAnswersAsTheWalk) {
  const std::string shared = VORQ_SHARED_DIR "/corpus/";
  std::string text = gzipPrefix(shared + "annotated.pgn.gz", 64u << 10);
  text += gzipPrefix(shared + "masters.pgn.gz", 64u << 10);
  // The fixtures guarantee some checks, a mate and a side line whatever the corpus text holds.
  // Each gets an Event tag after a line break, so that it starts as a game of its own.
  for (const char* pgn : {kChecks, kVariations, kScholar})
    text += std::string("\n[Event \"fixture\"]\n\n") + pgn + "\n";
  // The parts are kept separate so that both forms of a query share the same head and search and
  // can differ only in the filter.
  struct Pair {
    const char* head;
    const char* search;
    const char* filter;
  } const pairs[] = {
      {"cql()", "next* 3 9 depth 8", "check"},
      {"cql(variations)", "next* 2 5 depth 3", "check"},
      {"cql(variations)", "next*", "mate"},
      {"cql()", "next* depth 4", "btm"},
      {"cql(variations)", "next* 1 100", "stalemate"},
      {"cql(variations)", "next* 0 2 depth 1", "wtm"},
      {"cql(variations)", "not next* 1 3 depth 6", "check"},
  };
  std::vector<std::pair<std::string, std::string>> queries;
  // The first pair becomes next* 3 9 depth 8 check and next* 3 9 depth 8 {check .}. The dot holds
  // in every position, so it changes how the search is done but not what it should find.
  for (const Pair& p : pairs)
    queries.emplace_back(std::string(p.head) + " " + p.search + " " + p.filter,
                         std::string(p.head) + " " + p.search + " {" + p.filter + " .}");
  expectPairsAgree(text, queries, 20'000'000, 3'000);
}

}  // namespace
