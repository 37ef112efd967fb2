// The echo filter (relation) over small games written for the purpose: the
// specifications and their edge cases, the numbering and order of the
// SOURCE, TARGET, LCA, [s,t] and path comments, the longest common run and
// its ties, null moves on a branch, the parse errors, and long games that
// end through the comment bound and the step limit.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "cql/echo_filter.h"
#include "cql_support.h"
#include "tests/support/test_files.h"

using namespace cqltest;

namespace {

const char* const kTwoPositions = "1.e4 *";
const char* const kThreePositions = "1.e4 e5 *";
const char* const kKnights = "1.Nf3 Nf6 2.Ng1 Ng8 *";
const char* const kChecks = "1. e4 f5 2. Qh5+ g6 3. Qxg6+ hxg6 *";
const char* const kVariations = "1.e4 e5 2.Nf3 (2.Bc4 Nf6 3.d3) 2...Nc6 3.Bb5 *";
const char* const kKnightsMirrored = "1.Nc3 (1.Nf3) *";
// The main line and the variation reach the same position by the two moves
// pairs in the other order: two common runs of length 2.
const char* const kTransposed = "1.Nf3 (1.Nc3 Nc6 2.Nf3 Nf6) 1...Nf6 2.Nc3 Nc6 *";
const char* const kOpening = "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 *";

// The knights going out and back, n times.
std::string knightsGame(int times) {
  std::string pgn;
  for (int i = 0; i < times; ++i) {
    const int n = 2 * i + 1;
    pgn += std::to_string(n) + ".Nf3 Nf6 " + std::to_string(n + 1) + ".Ng1 Ng8 ";
  }
  return pgn + "*";
}

const QueryCase kCases[] = {
    // Side to move: another position with the same side to move.
    {kTwoPositions, "cql() relation (tomove match)", CQL_NoMatch, -1, nullptr},
    {kThreePositions, "cql() relation (tomove match)", CQL_Match, 0,
     "{MATCH SOURCE 1 [1] TARGET 2 [2]}  1.e4 e5 {MATCH SOURCE 2 [2] TARGET 1 [1]} *"},
    {kThreePositions, "cql() Pe4 pe7 relation (tomove match)", CQL_NoMatch, -1, nullptr},
    {kThreePositions, "cql() Pe4 pe7 relation (tomove mismatch)", CQL_Match, 1, nullptr},
    {kThreePositions, "cql() silent relation (tomove match)", CQL_Match, 0,
     "{MATCH}  1.e4 e5 {MATCH} *"},
    // Ancestors, descendants, neighbours.
    {kThreePositions, "cql() initial relation (ancestor)", CQL_NoMatch, -1, nullptr},
    {kThreePositions, "cql() Pe4 pe5 relation (ancestor)", CQL_Match, 2, nullptr},
    {kThreePositions, "cql() Pe4 pe5 relation (descendant)", CQL_NoMatch, -1, nullptr},
    {kThreePositions, "cql() initial relation (descendant)", CQL_Match, 0,
     "{MATCH SOURCE 1 [1 2] LCA [1,1] [1,2]}  1.e4 {TARGET 1 [1]} 1...e5 {TARGET 2 [1]} *"},
    {kTwoPositions, "cql() initial relation (lcasum 1 1)", CQL_Match, 0, nullptr},
    {kTwoPositions, "cql() Pe4 relation (lcasum 1 1)", CQL_Match, 1, nullptr},
    {kThreePositions, "cql() initial relation (lcamax 2 2)", CQL_Match, 0, nullptr},
    {kThreePositions, "cql() initial relation (lcatarget 1 1)", CQL_Match, 0, nullptr},
    {kThreePositions, "cql() initial relation (lcasource 1 2)", CQL_NoMatch, -1, nullptr},
    // Squares: the whole board equal, directly and under a mirror.
    {kKnights, "cql() relation (match 64)", CQL_Match, 0,
     "{MATCH SOURCE 1 [1] TARGET 2 [2]}  1.Nf3 Nf6 2.Ng1 Ng8 {MATCH SOURCE 2 [2] TARGET 1 [1]} *"},
    {kKnights, "cql() relation (mismatch 0 0)", CQL_Match, 0, nullptr},
    {kKnights, "cql() Nf3 relation (match 64)", CQL_NoMatch, -1, nullptr},
    {kKnights, "cql() Nf3 relation (match 63)", CQL_NoMatch, -1, nullptr},
    {kKnights, "cql() Nf3 relation (sourcesquares [a-h1-2] match 16)", CQL_Match, 1, nullptr},
    {kKnightsMirrored, "cql(variations) relation (sourcesquares N mismatch 0)", CQL_NoMatch, -1,
     nullptr},
    {kKnightsMirrored, "cql(variations) relation echoflipvertical (sourcesquares N mismatch 0)",
     CQL_Match, 1,
     "1.Nc3 {MATCH SOURCE 1 [1] TARGET 2 [2]} (1.Nf3 {MATCH SOURCE 2 [2] TARGET 1 [1] } ) *"},
    {kKnightsMirrored, "cql(variations) relation echoflip (sourcesquares N mismatch 0)", CQL_Match,
     1, nullptr},
    // The filters hold at the target; the source is never its own target.
    {kChecks, "cql() wtm relation check (tomove match)", CQL_NoMatch, -1, nullptr},
    {kChecks, "cql() btm relation check (tomove match)", CQL_Match, 1, nullptr},
    {kChecks, "cql() check relation check (tomove match)", CQL_Match, 3, nullptr},
    {kTwoPositions, "cql() initial relation initial (lcasum 0 100)", CQL_NoMatch, -1, nullptr},
    // Variations: targets inside them from the main line, and back.
    {kVariations, "cql(variations) mainline relation variation (lcasum 1 1)", CQL_Match, 2,
     nullptr},
    {kVariations, "cql() mainline relation variation (lcasum 1 1)", CQL_NoMatch, -1, nullptr},
    {kVariations, "cql(variations) variation relation mainline (lcasum 1 1)", CQL_Match, 1,
     nullptr},
    // Pair numbering: S has the targets T1 and T2, the later S2 has T2.
    {kOpening, "cql() btm not Bb5 relation wtm not nc6 (lcasum 1 1)", CQL_Match, 1,
     "{TARGET 1 [1] LCA [1,1]}  1.e4 {MATCH SOURCE 1 [1 2] LCA [1,2]} 1...e5 {TARGET 2 [1 2] LCA "
     "[2,2]} 2.Nf3 { MATCH SOURCE 2 [2]} 2...Nc6 3.Bb5 a6 *"},
    // The longest common run: of two runs of length 2, the one ending first
    // on the source branch (1.Nf3 Nf6) wins.
    {kTransposed,
     "cql(variations) mainline Nc3 Nf3 nc6 nf6 relation variation Nf3 nf6 "
     "(lcasubstring 2 100)",
     CQL_Match, 4,
     "{LCA [1,1]}  1.Nf3 {SOURCEPATH: 1} (1.Nc3 Nc6 2.Nf3 {TARGETPATH: 1} 2...Nf6 {TARGET 1 [1]} ) "
     "1...Nf6 2.Nc3 Nc6 {MATCH SOURCE 1 [1]} *"},
    {kTransposed,
     "cql(variations) mainline Nc3 Nf3 nc6 nf6 relation variation Nf3 nf6 "
     "(lcasubstring 3 100)",
     CQL_NoMatch, -1, nullptr},
    // A run of 3: path comments 1 and 2 on both branches.
    {"1.e4 (1.d4 d5 2.Nf3 Nc6) 1...e5 2.d4 d5 3.Nf3 Nf6 *",
     "cql(variations) mainline Pd4 Pe4 nf6 relation variation Nf3 nc6 (lcasubstring 1 100)",
     CQL_Match, 6,
     "{LCA [1,1]}  1.e4 (1.d4 {TARGETPATH: 1} 1...d5 {TARGETPATH: 2} 2.Nf3 Nc6 {TARGET 1 [1]} )  "
     "1...e5 2.d4 {SOURCEPATH: 1} 2...d5 {SOURCEPATH: 2} 3.Nf3 Nf6 {MATCH SOURCE 1  [1]} *"},
    // A run of 1 writes no path comment.
    {kKnightsMirrored, "cql(variations) Nc3 relation (lcasubstring 1 1)", CQL_NoMatch, -1, nullptr},
    {"1.e4 (1.d4 e5 2.e4) 1...e5 2.d4 *",
     "cql(variations) mainline Pd4 Pe4 relation variation Pd4 Pe4 (lcasubstring 1 1)", CQL_Match, 3,
     "{LCA [1,1]}  1.e4 (1.d4 e5 2.e4 {TARGET 1 [1]} ) 1...e5 2.d4 {MATCH SOURCE 1 [1]} *"},
    // A null move on both branches has a code of its own and matches.
    {"1.e4 (1.d4 -- 2.e4) 1...-- 2.d4 *",
     "cql(variations) mainline Pd4 Pe4 relation variation Pd4 Pe4 (lcasubstring 1 100)", CQL_Match,
     3, nullptr},
    // Sort variables of the distance specifications are filled.
    {kThreePositions, "cql() relation (sort \"d\" lcasum 1 2)", CQL_Match, 0, nullptr},
};

TEST(CqlEcho, AnswersAsWritten) { expectAnswersAsWritten(kCases); }

TEST(CqlEcho, LongestCommonRunAndItsTies) {
  struct Case {
    std::vector<std::int32_t> a, b;
    std::int32_t length, startA, startB;
  } const cases[] = {
      {{}, {1}, 0, -1, -1},
      {{1, 2, 3}, {4, 5}, 0, 0, 0},
      {{1, 2, 3, 4}, {3, 4, 1, 2}, 2, 0, 2},  // ends first in a
      {{5, 1, 5}, {1, 5}, 2, 1, 0},
      {{7, 7}, {7, 7}, 2, 0, 0},
      {{1, 9, 1}, {1, 1}, 1, 0, 0},  // ends first in a, then in b
      {{2, 1, 2, 3}, {9, 1, 2, 3, 1}, 3, 1, 1},
  };
  for (const Case& c : cases) {
    const cql::CommonRun run = cql::longestCommonSubstring(c.a, c.b);
    EXPECT_EQ(run.length, c.length);
    if (c.length > 0) {
      EXPECT_EQ(run.startA, c.startA);
      EXPECT_EQ(run.startB, c.startB);
    }
  }
}

struct ErrorCase {
  const char* pgn;  // null: the parse must fail
  const char* query;
  const char* error;
};

const ErrorCase kErrors[] = {
    {nullptr, "cql() relation",
     "CQL error: Syntax error parsing 'relation'. Expected a relation clause enclosed in "
     "parens, or an echo transform and its clause, following the filters after the relation "
     "keyword\n"},
    {nullptr, "cql() relation (check)",
     "CQL error: Syntax error parsing 'relation'. Expected a relation clause enclosed in "
     "parens, or an echo transform and its clause, following the filters after the relation "
     "keyword\n"},
    {nullptr, "cql() relation ()", "CQL error: Invalid empty 'relation' clause"},
    {nullptr, "cql() relation (lcasubstring 0 5)",
     "CQL error: LongestSubstring requires a positive minimum length"},
    {nullptr, "cql() relation (lcasubstring)",
     "CQL error: Expected range following 'lcasubstring'"},
    {nullptr, "cql() relation (lcasubstring 2 check)",
     "CQL error: expected ')' following range after 'lcasubstring'"},
    {nullptr, "cql() relation (lcamax)",
     "CQL error: missing range in range specifier following 'lcamax'"},
    {nullptr, "cql() relation (sort lcatarget 1 2 3)",
     "CQL error: illegal specifier constituent, expecting ')'"},
    {nullptr, "cql() relation (tomove)",
     "CQL error: 'tomove' in relation must be followed by either 'match' or 'mismatch'"},
    {nullptr, "cql() relation (tomove match",
     "CQL error: missing ')' after '(tomove match' or '(tomove mismatch'"},
    {nullptr, "cql() relation (descendant check)",
     "CQL error: expecting ')' following 'descendant' keyword in a relation clause"},
    {nullptr, "cql() relation (ancestor",
     "CQL error: expecting ')' following 'ancestor' keyword in a relation clause"},
    {nullptr, "cql() relation (sourcesquares)",
     "CQL error: missing set specifier after 'sourcesquares'"},
    {nullptr, "cql() relation (targetsquares)",
     "CQL error: missing set specifier after 'targetsquares'"},
    {nullptr, "cql() relation (match)", "CQL error: missing range following 'match' in relation"},
    {nullptr, "cql() relation (mismatch check)",
     "CQL error: missing range following 'mismatch' in relation"},
    {nullptr, "cql() relation (match 3 tomove)",
     "CQL error: Expected ')' or relation specifier constituent: illegal relation specifier"},
    {nullptr, "cql() relation echoflip check",
     "CQL error: an echo transform must be followed by a relation clause: expecting '('"},
    // Parsed, refused when evaluated.
    {kThreePositions, "cql() relation echoshift (tomove match)",
     "CQL error: \nAn echo transform can only operate on echo square specifiers, not on "
     "specifiers of type: EchoSideToMoveSpec"},
    {kThreePositions, "cql() relation echoflip echoflip (match 64)",
     "CQL error: \nAn echo transform can only operate on echo square specifiers, not on "
     "specifiers of type: EchoTransformSpec"},
    {kThreePositions, "cql() relation echorotate45 (match 64)",
     "CQL error: An attempt to transform a particular square by 45 degrees was made. The "
     "rotate45 filter cannot be used on individual squares"},
};

TEST(CqlEcho, ErrorsAsWritten) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.query);
    GamePtr game = c.pgn != nullptr ? gameFromPgn(c.pgn) : nullptr;
    const RunAnswer a = runQuery(c.query, game.get());
    EXPECT_EQ(a.parsed, c.pgn != nullptr);
    if (c.pgn != nullptr) {
      EXPECT_EQ(a.match, CQL_Failed);
    }
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.liveObjects, 0u);
    EXPECT_EQ(a.boundVariables, 0);
  }
}

// A source with more targets than its text can list: the list stops short
// and the run goes on (the comment layer then declines the long text).
TEST(CqlEcho, ManyPartnersStayWithinTheCommentBound) {
  GamePtr game = gameFromPgn(knightsGame(300));
  ASSERT_NE(game, nullptr);
  const RunAnswer a = runQuery("cql() initial relation (tomove match)", game.get());
  ASSERT_TRUE(a.parsed) << a.error;
  EXPECT_EQ(a.match, CQL_Match) << a.error;
  EXPECT_NE(a.output.find("Truncating long comment"), std::string::npos);
  EXPECT_EQ(a.liveObjects, 0u);
}

// Every position against every other: a long game ends through the step
// limit with the engine's error, and the next game is matched afresh.
TEST(CqlEcho, LongGameEndsThroughTheStepLimit) {
  GamePtr longGame = gameFromPgn(knightsGame(300));
  GamePtr shortGame = gameFromPgn(kThreePositions, 2);
  ASSERT_NE(longGame, nullptr);
  CqlRun run;
  run.SetStepLimit(1'000'000);
  ASSERT_TRUE(cqlParseBuffer(run, "cql() relation (tomove match)"));
  EXPECT_EQ(cqlMatchGame(run, *longGame), CQL_Failed);
  EXPECT_EQ(run.ErrorMessage(),
            "CQL error: game 1 needs more than 1000000 moves of matching (the step limit of a "
            "game)");
  EXPECT_EQ(cqlMatchGame(run, *shortGame), CQL_Match) << run.ErrorMessage();
  EXPECT_EQ(moveText(*shortGame),
            "{MATCH SOURCE 1 [1] TARGET 2 [2]}  1.e4 e5 {MATCH SOURCE 2 [2] TARGET 1 [1]} *");
  cqlCleanup(run);
  EXPECT_EQ(run.LiveObjects(), 0u);
}

// Two games with the same number: the records of the first never reach the
// second.
TEST(CqlEcho, RecordsBelongToOneGame) {
  GamePtr first = gameFromPgn(kThreePositions, 7);
  GamePtr second = gameFromPgn(kTwoPositions, 7);
  CqlRun run;
  ASSERT_TRUE(cqlParseBuffer(run, "cql() relation (tomove match) or initial"));
  EXPECT_EQ(cqlMatchGame(run, *first), CQL_Match);
  EXPECT_EQ(cqlMatchGame(run, *second), CQL_Match) << run.ErrorMessage();
  EXPECT_EQ(moveText(*second), "{MATCH}  1.e4 *");
  cqlCleanup(run);
}

// An echo without filters and without square clauses reads each game's
// targets once and answers later sources from them; the filter `.` (always
// true) makes the same echo walk the game for every source. Both must give
// the same answers, plies, comments and errors, over real games with
// variations, several games to a run, and a step limit that some reach.
TEST(CqlEcho, TargetsReadOnceAnswerAsTheWalk) {
  const std::string shared = VORQ_SHARED_DIR "/corpus/";
  std::string text = gzipPrefix(shared + "annotated.pgn.gz", 16u << 10);
  text += gzipPrefix(shared + "masters.pgn.gz", 32u << 10);
  for (const char* pgn :
       {kVariations, kTransposed, kKnightsMirrored, "1.e4 (1.d4 -- 2.e4) 1...-- 2.d4 *",
        "1.e4 (1.d4 d5 2.Nf3 Nc6) 1...e5 2.d4 d5 3.Nf3 Nf6 *"})
    text += std::string("\n[Event \"fixture\"]\n\n") + pgn + "\n";
  struct Pair {
    const char* head;
    const char* clauses;
  } const pairs[] = {
      {"cql(variations)", "(tomove match)"},
      {"cql()", "(tomove mismatch)"},
      {"cql(variations)", "(lcasubstring 1 100)"},
      {"cql(variations)", "(lcasubstring 2 100) (sort \"d\" lcasum 2 30)"},
      {"cql(variations)", "(tomove match) (sort min lcamax 1 4) (lcasubstring 1 3)"},
      {"cql()", "(lcasubstring 3 100)"},
      {"cql(variations)", "(descendant) (lcatarget 1 2)"},
      {"cql(variations)", "(ancestor) (tomove mismatch)"},
      {"cql(variations) silent", "(lcatarget 2 5)"},
  };
  std::vector<std::pair<std::string, std::string>> queries;
  for (const Pair& p : pairs)
    queries.emplace_back(std::string(p.head) + " relation " + p.clauses,
                         std::string(p.head) + " relation . " + p.clauses);
  expectPairsAgree(text, queries, 2'000'000, 200'000);
}

}  // namespace
