// Whole runs of the engine over small games written for the purpose: a PGN
// game, a query, and what the run must answer (match, first matching ply and
// the game's move text afterwards with the comments the run wrote), or the
// exact error and diagnostic lines. After every run nothing of it is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cql_support.h"

using namespace cqltest;

namespace {

// Ply 0 is the starting position and ply n the one after n half-moves. Here Qh5 stands on the
// board from ply 5, Nf6 is ply 6, and the mate is ply 7.
const char* const kScholar = "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0";
// The variation replaces White's second move, so it branches from ply 2, the position after 1...
// e5. Bc4 occurs in the variation alone, which lets a query on it tell whether variations are
// walked.
const char* const kVariations = "1. e4 e5 2. Nf3 (2. Bc4 Nf6 3. d3) 2... Nc6 3. Bb5 *";
// The capture is made from ply 4 and reaches ply 5. The pawn lands on d6 but the captured one
// stood on d5, the square that "enpassantsquare" expects.
const char* const kEnPassant = "1. e4 Nf6 2. e5 d5 3. exd6 exd6 *";
// White promotes to a knight at ply 1 and Black to a queen at ply 2, so queries can separate the
// two by piece and by side to move.
const char* const kPromotions =
    "[FEN \"8/P6k/8/8/8/8/6Kp/8 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. a8=N h1=Q+ 2. Kxh1 *";
// The queen's move to f7 at ply 5 takes g8, g7 and h7 from the king on h8 without giving check.
// The same game can thus answer yes to "stalemate" and no to "check".
const char* const kStalemate =
    "[FEN \"7k/8/6K1/8/8/8/8/5Q2 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. Kh6 Kg8 2. Kg6 Kh8 3. Qf7 *";
// Holds exactly two checks, at plies 3 and 5. The later bishop moves give none because the pawn on
// d7 shields the king. A match count of 2 to 3 therefore succeeds and one of 3 to 5 fails.
const char* const kChecks = "1. e4 f5 2. Qh5+ g6 3. Qxg6+ hxg6 4. Bb5 c6 5. Bxc6 dxc6 *";
// The comment after 2. Nf3 already contains MATCH, so a match there must leave it as it is and not
// add a second one.
const char* const kCommented = "1. e4 {good} e5 2. Nf3 {fine, MATCH} Nc6 *";
// The null move is Black's first. It answers to "move null" and also to "move to e8", as a king
// move that ends on its own square.
const char* const kNullMove = "1. e4 -- 2. d4 d5 *";

// Rows hold game, query, answer, first matching ply and, where given, the move text after the run.
// A move filter looks at the move about to be played, so "move enpassant" matches at ply 4; with
// "previous" it looks at the move just made and matches at ply 5. Move numbers map to plies the
// same way: "movenumber 3" first holds at ply 4, with White to play the third move. In "Ba-c3-5"
// the files a to c and ranks 3 to 5 form a block, which the bishop enters on c4 at ply 3.
const QueryCase kCases[] = {
    // Position filters at their first positions.
    {kScholar, "cql() mate", CQL_Match, 7, "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {MATCH} 1-0"},
    {kScholar, "cql() check", CQL_Match, 7, nullptr},
    {kScholar, "cql() initial", CQL_Match, 0, "{MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kScholar, "cql() btm", CQL_Match, 1, nullptr},
    {kScholar, "cql() terminal", CQL_Match, 7, nullptr},
    {kScholar, "cql() stalemate", CQL_NoMatch, -1, nullptr},
    {kStalemate, "cql() stalemate", CQL_Match, 5, nullptr},
    {kStalemate, "cql() check", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() movenumber 3", CQL_Match, 4, nullptr},
    {kScholar, "cql() wtm movenumber 2 3", CQL_Match, 2, nullptr},
    // Piece designators.
    {kScholar, "cql() Qh5", CQL_Match, 5, nullptr},
    {kScholar, "cql() Qh5 nf6", CQL_Match, 6, "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 {MATCH} 4.Qxf7# 1-0"},
    {kScholar, "cql() _e2", CQL_Match, 1, nullptr},
    {kScholar, "cql() [RN][f2,f3]", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() [BN][c4,c6]", CQL_Match, 3, nullptr},
    {kScholar, "cql() Ba-c3-5", CQL_Match, 3, nullptr},
    {kScholar, "cql() a1", CQL_Match, 0, nullptr},
    {kScholar, "cql() _a1", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() Q[f7]", CQL_Match, 7, nullptr},
    {kScholar, "cql() U[e4,e5] p[e5]", CQL_Match, 2, nullptr},
    {kScholar, "cql() :check", CQL_Match, 7, nullptr},
    // Variations: off, the main line only; on, every position once. A first
    // match in a variation reports ply 1.
    {kVariations, "cql() Bc4", CQL_NoMatch, -1, nullptr},
    {kVariations, "cql(variations) Bc4", CQL_Match, 1,
     "1.e4 e5 2.Nf3 (2.Bc4 {MATCH} 2...Nf6 {MATCH} 3.d3 {MATCH} ) 2...Nc6 3.Bb5 *"},
    {kVariations, "cql(variations) beginvariation", CQL_Match, 1,
     "1.e4 e5 2.Nf3 (2.Bc4 {MATCH} 2...Nf6 3.d3 ) 2...Nc6 3.Bb5 *"},
    {kVariations, "cql(variations) terminal", CQL_Match, 5,
     "1.e4 e5 2.Nf3 (2.Bc4 Nf6 3.d3 {MATCH} ) 2...Nc6 3.Bb5 {MATCH} *"},
    {kVariations, "cql(variations) mainline terminal", CQL_Match, 5, nullptr},
    {kVariations, "cql(variations) move secondary", CQL_Match, 2,
     "1.e4 e5 {MATCH} 2.Nf3 (2.Bc4 Nf6 3.d3 ) 2...Nc6 3.Bb5 *"},
    {kVariations, "cql(variations) move previous secondary", CQL_Match, 1,
     "1.e4 e5 2.Nf3 (2.Bc4 {MATCH} 2...Nf6 3.d3 ) 2...Nc6 3.Bb5 *"},
    {kVariations, "cql(variations) move previous primary to c4", CQL_NoMatch, -1, nullptr},
    {kVariations, "cql(variations) variation move to d3", CQL_Match, 1, nullptr},
    // Move filters.
    {kEnPassant, "cql() move enpassant", CQL_Match, 4, nullptr},
    {kEnPassant, "cql() move enpassantsquare d5", CQL_Match, 4, nullptr},
    {kEnPassant, "cql() move enpassantsquare d6", CQL_NoMatch, -1, nullptr},
    {kEnPassant, "cql() move previous from e5 to d6", CQL_Match, 5, nullptr},
    {kEnPassant, "cql() move from P to [d6,e6,f6]", CQL_Match, 4, nullptr},
    {kPromotions, "cql() move promote [RN]", CQL_Match, 0, nullptr},
    {kPromotions, "cql() btm move promote [RN]", CQL_NoMatch, -1, nullptr},
    {kPromotions, "cql() move promote q", CQL_Match, 1, nullptr},
    {kPromotions, "cql() move previous promote N", CQL_Match, 1, nullptr},
    {kNullMove, "cql() move null", CQL_Match, 1, nullptr},
    {kNullMove, "cql() btm move to e8", CQL_Match, 1, nullptr},
    {kScholar, "cql() move null", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() move to f7 from Q", CQL_Match, 6, nullptr},
    {kScholar, "cql() move", CQL_Match, 0, nullptr},
    // The match count and the game number.
    {kChecks, "cql() check", CQL_Match, 3, nullptr},
    {kChecks, "cql(matchcount 2 3) check", CQL_Match, 3, nullptr},
    {kChecks, "cql(matchcount 3 5) check", CQL_NoMatch, -1, nullptr},
    {kChecks, "cql(sort matchcount 1 9) check", CQL_Match, 3, nullptr},
    {kScholar, "cql(gamenumber 2 5) mate", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql(gamenumber 1) mate", CQL_Match, 7, nullptr},
    // Comments: silence, an existing "MATCH", the comment filters.
    {kScholar, "cql(silent) mate", CQL_Match, 7, "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kCommented, "cql() Nf3", CQL_Match, 3,
     "1.e4 {good} 1...e5 2.Nf3 {fine, MATCH} 2...Nc6 {MATCH} *"},
    {kCommented, "cql() hascomment \"good\"", CQL_Match, 1,
     "1.e4 {good MATCH} 1...e5 2.Nf3 {fine, MATCH} 2...Nc6 *"},
    {kCommented, "cql() hascomment \"bad\"", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial comment \"start\"", CQL_Match, 0,
     "{start MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kScholar, "cql() mate comment Q", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {[f7] MATCH} 1-0"},
    {kScholar, "cql() mate comment Rd4", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {[] MATCH} 1-0"},
    // Piece identities and sort.
    {kScholar, "cql() piece $q in Q check", CQL_Match, 7, nullptr},
    {kScholar, "cql() piece $b in B { K$b }", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() piece $b in B { B$b origin $b }", CQL_Match, 0, nullptr},
    {kScholar, "cql() sort \"n\" movenumber 4", CQL_Match, 6, nullptr},
    {kScholar, "cql() { check mate }", CQL_Match, 7, nullptr},
    {kScholar, "cql() . mate", CQL_Match, 7, nullptr},
};

// The table is passed whole, so a new case needs only a new row.
TEST(CqlRunCases, AnswerAsWritten) { expectAnswersAsWritten(kCases); }

// One query that is parsed without a game, and what the parse must report.
struct ErrorCase {
  const char* query;
  // Compared for equality, odd spacing included. Null means that the query must parse.
  const char* error;
  const char* output;  // a line the run's diagnostics must hold; null: not compared
};

// Parser errors come first, then those of the lexer. The two large integers test different
// failures: 2147483648 is one more than a signed 32-bit integer can hold, while 4294967297 is 2^32
// + 1 and would become a harmless-looking 1 if it were cut to 32 bits. The pair {2 3} and {3 2}
// shows that the order of a range is checked before the lack of a filter is reported. A row that
// must parse sits among the failures to mark the border of the rule on identities used as squares.
const ErrorCase kErrors[] = {
    {"cql()", "CQL error: Expected one or more filters following the cql header, got none",
     "\n**SYNTAX ERROR** Expected one or more filters following the cql header, got none\n"
     "unexpected end of file\n"},
    {"cql(variations variations) check",
     "CQL error: Only one :variations keyword allowed in a CQL node", nullptr},
    {"cql(matchcount 5 2) check", "CQL error: Invalid range: max smaller than min", nullptr},
    {"cql() check )",
     "CQL error: Extra text following the filters after the cql header, or unknown "
     "syntax error",
     "Unable to parse the following token: ')' at {Line 1, Character 13}\n"},
    {"cql() check or", "CQL error: expecting a filter following 'or'", nullptr},
    {"cql() { }", "CQL error: syntax error following a '{' : expected a filter", nullptr},
    {"check", "CQL error: Expected 'cql' word to start the query's cql header but got: ", nullptr},
    {"cql check", "CQL error: Expected left paren following the 'cql' keyword", nullptr},
    {"cql(check", "CQL error: Syntax error while parsing the cql header. Expected right paren.",
     nullptr},
    {"cql() move from K to e1 null",
     "CQL error: cannot use null with 'from', 'to', 'promote', or 'enpassant'", nullptr},
    {"cql() move enpassant promote Q",
     "CQL error: cannot have a move that is both an en passant capture and a promotion", nullptr},
    {"cql() move promote Qe8",
     "CQL error: The promoted piece must be just a piece or set of pieces without square "
     "designators, e.g. 'promote R' or 'promote [RN]' ",
     nullptr},
    {"cql() move from", "CQL error: missing set specifier in move from", nullptr},
    {"cql() any",
     "CQL error: The 'any' keyword has been replaced by the '.' character since version 5.2. Use "
     "'_' instead of '.' to denote an empty square",
     nullptr},
    {"cql() piece $p in A",
     "CQL error: expected a nonzero number of filters following 'in set' "
     "in piece filter",
     nullptr},
    {"cql() piece $p A",
     "CQL error: Expecting 'in', followed by a set, after 'piece' or 'piece' "
     "range",
     nullptr},
    {"cql() origin", "CQL error: expected a piece id following 'origin'", nullptr},
    {"cql() hascomment check", "CQL error: Expected a quoted string following 'hascomment'",
     nullptr},
    {"cql() movenumber", "CQL error: :movenumber expected range but got: ", nullptr},
    {"cql() comment",
     "CQL error: 'comment' must be followed by either a quoted string or a set "
     "filter",
     nullptr},
    {"cql() sort \"x\"",
     "CQL error: 'sort' must be followed by optional 'max' or 'min'; then by an optional quoted "
     "string; and last by countable filter. The countable filter is missing",
     nullptr},
    {"cql() sort \"x\" check",
     "CQL error: 'sort' must be followed by optional 'max' or 'min'; then by an optional quoted "
     "string; and last by countable filter. The final filter is not a countable filter",
     nullptr},
    {"cql() sort max \"x\" movenumber 1 sort min \"x\" movenumber 2",
     "CQL error: sort field max/min inconsistency", nullptr},
    {"cql() silent check",
     "CQL error: silent keyword must be followed by one of: relation, next, next*, previous, "
     "previous*",
     nullptr},
    {"cql() piece $x in A check $x", nullptr, nullptr},  // a square use of an identity: fine
    {"cql() piece $x in A check square $x in A check",
     "CQL error: cannot make square variable from tag variable$x", nullptr},
    {"cql(pgn) check", "CQL error: Missing filename in the :pgn parameter", nullptr},
    {"cql() {2 3}", "CQL error: Expected one or more filters following the cql header, got none",
     nullptr},
    {"cql() {3 2}", "CQL error: Invalid range: max smaller than min", nullptr},
    // The lexer.
    {"cql() [.]",
     "CQL error: A lexer error involving a token with a '.' in it was observed. The '.' means "
     "'any' since version 5.2. Use '_' to denote an empty square: [.]",
     nullptr},
    {"cql() check;x", "CQL error: Lexer: Unknown or not understood sequence of characters: check;x",
     nullptr},
    {"cql() c-a1", "CQL error: Unexpected filerange-a1", nullptr},
    {"cql() a3-1", "CQL error: Unexpected rankrange-1", nullptr},
    {"cql() hascomment \"never closed", "CQL error: Unterminated quoted string: \"never closed",
     nullptr},
    {"cql() hascomment \"two\nlines\"", "CQL error: Unexpected newline inside quoted string",
     nullptr},
    {"cql() movenumber 4294967297", "CQL error: Integer out of range: 4294967297", nullptr},
    {"cql() movenumber 2147483648", "CQL error: Integer out of range: 2147483648", nullptr},
    {"cql() caf\xc3\xa9", "CQL error: Lexer: a byte of 0x80 or above outside a quoted string",
     nullptr},
    {"cql() \xc3\xa9", "CQL error: Lexer: a byte of 0x80 or above outside a quoted string",
     nullptr},
    {"cql() $abcdefghijabcdefghijabcdefghijabcdefghijabc", "CQL error: matchalphanums", "error\n"},
};

TEST(CqlRunCases, ErrorsAsWritten) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.query);
    // Without a game the run ends after parsing, so a parsed query has no match to check here.
    const RunAnswer a = runQuery(c.query, nullptr);
    if (c.error == nullptr) {
      EXPECT_TRUE(a.parsed) << a.error;
    } else {
      EXPECT_FALSE(a.parsed);
      EXPECT_EQ(a.error, c.error);
    }
    // Searched for as a part of the output, since the diagnostics hold other lines too, such as
    // the cleanup line expected below.
    if (c.output != nullptr) {
      EXPECT_NE(a.output.find(c.output), std::string::npos) << a.output;
    }
    // Expected for failed and successful parses alike: an error must not bypass the cleanup.
    EXPECT_NE(a.output.find("deleteableCleanup: deleted "), std::string::npos);
    EXPECT_EQ(a.liveObjects, 0u);
    // A parse can fail after a piece or square variable was declared, as in "piece $p in A" with
    // no filter after it. The binding must not outlive the run.
    EXPECT_EQ(a.boundVariables, 0);
    // Nested parsing that is left early by an error must still bring the indentation of the
    // diagnostics back to zero.
    EXPECT_EQ(a.indentLevel, 0);
  }
}

TEST(CqlRunCases, LexerLimits) {
  // 99 characters with the quotation marks are a token; 100 are not.
  const std::string q97(97, 'x');
  // 97 letters and two quotation marks make 99 characters, the longest token accepted.
  EXPECT_TRUE(runQuery(("cql() hascomment \"" + q97 + "\"").c_str(), nullptr).parsed);
  const std::string q98(98, 'x');
  // One letter more makes 100 characters and crosses the limit.
  EXPECT_EQ(runQuery(("cql() hascomment \"" + q98 + "\"").c_str(), nullptr).error,
            "CQL error: Max token size too large");
  // A long unquoted word reports a different error from an overlong quoted string, so the two
  // limits are tested apart.
  EXPECT_EQ(runQuery(("cql() " + std::string(502, 'x')).c_str(), nullptr).error,
            "CQL error: token too long: readstring");
  // UTF-8 inside a quoted string is text.
  EXPECT_TRUE(runQuery("cql() hascomment \"Gy\xc3\xb6rgy\"", nullptr).parsed);
  // A comment runs to the end of the line; next* is next and a star.
  EXPECT_TRUE(runQuery("cql() ; no filter here\n check", nullptr).parsed);
  EXPECT_TRUE(runQuery("cql() next* check", nullptr).parsed);
  // Too deep nesting is a syntax error, not a crash.
  const std::string deep = "cql() " + std::string(5000, '{') + "check" + std::string(5000, '}');
  // The braces are balanced, 5000 on either side of a valid filter, so depth is the only thing
  // that can be rejected.
  const RunAnswer a = runQuery(deep.c_str(), nullptr);
  EXPECT_EQ(a.error, "CQL error: Filters are nested too deeply");
  // Giving up deep inside the nesting must still free what the outer levels had built.
  EXPECT_EQ(a.liveObjects, 0u);
}

// The query asks for mine.txt, yet the diagnostics must name fileOutNull.pgn, the file the run was
// set up with.
TEST(CqlRunCases, OutputParameterNamesTheRunsFile) {
  const RunAnswer a = runQuery("cql(output mine.txt) check", nullptr);
  EXPECT_TRUE(a.parsed);
  EXPECT_NE(a.output.find("Using command line argument for filename: fileOutNull.pgn\n"),
            std::string::npos);
}

// These queries are well formed and fail only once a position is evaluated. An unbound $x, for
// example, passes the parser and is noticed when the king's square is looked up during the match.
TEST(CqlRunCases, MatchingErrorsStopTheGame) {
  struct {
    const char* query;
    const char* error;
  } cases[] = {
      {"cql() extension", "CQL error: getLegalMoves is not implemented"},
      {"cql() initial extension", "CQL error: getLegalMoves is not implemented"},
      {"cql() K$x", "CQL error: Unexpected unbound variable: may be undeclared: $x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A new game for every row, because a run may write comments into the game it is given.
    GamePtr game = gameFromPgn(kScholar);
    const RunAnswer a = runQuery(c.query, game.get());
    // Stops here if the parse failed, since the match result below would then say nothing about
    // matching errors.
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.match, CQL_Failed);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.liveObjects, 0u);
    // An error in the middle of a match must release bindings just as a normal end does.
    EXPECT_EQ(a.boundVariables, 0);
  }
}

}  // namespace

namespace {

// One run object used for run after run, failing ones among them: each run
// starts from nothing (no bound variable, no root, a new "matchcount"), and
// the leak checker of the sanitizer build sees every object freed.
TEST(CqlRunCases, RunAfterRunStartsAfresh) {
  // One game serves all the rounds. The MATCH comments that runs leave in it do not affect the
  // answers, which rest on pieces and mate.
  GamePtr game = gameFromPgn("1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0");
  ASSERT_NE(game, nullptr);
  const char* const queries[] = {
      "cql() piece $p in Q check",  // matches
      "cql() K$p",                  // $p as a square variable now: unbound, fails while matching
      "cql() piece $p in [",        // fails while parsing
      "cql(matchcount 1 1) mate",   // matches: "matchcount" counts from 0 again
  };
  // In the order of the queries above. The second and third both give CQL_Failed, one while
  // matching and the other while parsing.
  const int answers[] = {CQL_Match, CQL_Failed, CQL_Failed, CQL_Match};
  CqlRun run;
  for (int i = 0; i < 1000; ++i) {
    // Cycles through the four queries, 250 times each, so every query follows a failed or a
    // finished run of another kind. The order matters: $p is a piece identity in the first query
    // and a square variable in the second, which would clash if the first binding survived.
    const int k = i % 4;
    SCOPED_TRACE(queries[k]);
    // Stands for a failed parse, in which case cqlMatchGame is not called at all. A count carried
    // over from an earlier round would make the last query fail, since its range of 1 to 1 allows
    // a single match.
    int answer = CQL_Failed;
    if (cqlParseBuffer(run, queries[k])) answer = cqlMatchGame(run, *game);
    EXPECT_EQ(answer, answers[k]) << run.ErrorMessage();
    // Needed after failed runs as well. The counters are read after it because they describe what
    // cleanup left behind.
    cqlCleanup(run);
    EXPECT_EQ(run.LiveObjects(), 0u);
    EXPECT_EQ(run.BoundVariables(), 0);
    // The diagnostics are taken and dropped; this test judges answers and leftovers only.
    run.TakeOutput();
    // Ends at the first bad round, so that one fault is not reported again in the hundreds of
    // rounds that follow.
    if (HasFailure()) break;
  }
}

}  // namespace

namespace {

// The walk keeps its own stack: a game as long as the longest record holds
// (about 65,000 plies) is walked, piece identities and all, without deep
// recursion.
TEST(CqlRunCases, TheLongestGameIsWalked) {
  // Both knights go out and come back, so the position repeats after every four plies and the game
  // can be made as long as needed with legal moves. Round 0 writes "1. Nf3 Nf6 2. Ng1 Ng8".
  std::string pgn;
  constexpr int kRounds = 16000;  // four plies each
  for (int i = 0; i < kRounds; ++i)
    pgn += std::to_string(2 * i + 1) + ". Nf3 Nf6 " + std::to_string(2 * i + 2) + ". Ng1 Ng8 ";
  // Move 32001, a pawn move found nowhere else in the game. A match on Pe4 therefore proves that
  // the walk reached the last ply.
  pgn += std::to_string(2 * kRounds + 1) + ". e4 *";
  GamePtr game = gameFromPgn(pgn);
  ASSERT_NE(game, nullptr);
  // 4 * 16000 + 1 = 64001 plies. Without this check a game cut short by the PGN reader would make
  // the test pass too easily.
  ASSERT_EQ(game->plyCount, 4 * kRounds + 1);
  // The first query can match only at the end. The second tracks knight identities through all the
  // moves, though no knight reaches e4. The third combines the last position with a look back at
  // the move that led to it.
  for (const char* q :
       {"cql() Pe4", "cql() piece $n in N { Ne4 }", "cql() terminal move previous"}) {
    SCOPED_TRACE(q);
    const RunAnswer a = runQuery(q, game.get());
    // An empty error shows that the walk finished; whether the query matched is left open here.
    EXPECT_EQ(a.error, "");
  }
  // The exact ply also shows that the count stays right over the whole length.
  EXPECT_EQ(runQuery("cql() Pe4", game.get()).firstPly, 4 * kRounds + 1);
}

TEST(CqlRunCases, StepLimitAndInterrupt) {
  // The 12 is the game number that the error message below must quote.
  GamePtr game = gameFromPgn("1. e4 e5 2. Bc4 Nc6 3. Qh5 Nf6 4. Qxf7# 1-0", 12);
  {
    CqlRun run;
    // Mate comes at ply 7, so a budget of 5 runs out before the walk can find it.
    run.SetStepLimit(5);
    ASSERT_TRUE(cqlParseBuffer(run, "cql() mate"));
    EXPECT_EQ(cqlMatchGame(run, *game), CQL_Failed);
    EXPECT_EQ(run.ErrorMessage(),
              "CQL error: game 12 needs more than 5 moves of matching (the step limit of a game)");
    // The budget is per game: a larger one lets the next game through.
    run.SetStepLimit(100);
    // The same parsed query is used again without a cleanup in between. It matches because the
    // steps spent on the failed attempt are not charged to this one.
    EXPECT_EQ(cqlMatchGame(run, *game), CQL_Match);
    cqlCleanup(run);
  }
  {
    CqlRun run;
    int polls = 0;
    // Asks for a stop at the second poll and counts the polls on the way.
    run.SetInterruptCheck([&] { return ++polls == 2; });
    ASSERT_TRUE(cqlParseBuffer(run, "cql() mate"));
    // The first poll returns false, so this game is matched to its end.
    EXPECT_EQ(cqlMatchGame(run, *game), CQL_Match);
    // The second poll returns true and the run answers CQL_Interrupted, not the CQL_Failed of an
    // error.
    EXPECT_EQ(cqlMatchGame(run, *game), CQL_Interrupted);
    // Two games and two polls: a game this short is polled once.
    EXPECT_EQ(polls, 2);
    cqlCleanup(run);
    // An interrupted run has to be cleaned up like any other and must leave no object behind.
    EXPECT_EQ(run.LiveObjects(), 0u);
  }
}

}  // namespace
