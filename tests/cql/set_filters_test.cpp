// The set filters over small games written for the purpose: `.`, `or`,
// `not`, `on`, `between`, the vector filter, `countsquares`, `power`,
// `powerdifference`, `square`, `square all`, `attack` and `ray`, each with
// its match and first matching ply (and comment text where a set is
// written), and their syntax errors.
#include <gtest/gtest.h>

#include <string>

#include "cql_support.h"

using namespace cqltest;

namespace {

const char* const kScholar = "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0";
const char* const kCastles = "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O Nf6 *";
// A white queen between a white rook and the black king on the e-file.
const char* const kFile =
    "[FEN \"4k3/8/8/8/8/8/4Q3/4R2K b - - 0 1\"]\n[SetUp \"1\"]\n\n1... Kd8 2. Kg2 *";
// A bishop met by a rook along the a-file and another along the eighth rank.
const char* const kTwoRays =
    "[FEN \"B6R/8/8/8/8/2k5/8/R3K3 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. Kf2 Kc2 *";
// The white king on the eighth rank.
const char* const kKingUp = "[FEN \"4K3/8/8/8/8/8/8/k7 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. Kd7 *";
// A black knight between the queen and the black king on a diagonal.
const char* const kKnightRay =
    "[FEN \"7k/6n1/8/8/8/8/1Q6/K7 w - - 0 1\"]\n[SetUp \"1\"]\n\n1. Ka2 Kh7 *";

const QueryCase kCases[] = {
    // not: a filter that no white piece makes true; a set of 48 squares.
    {kScholar, "cql() not A", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() countsquares 48 48 not A", CQL_Match, 0, nullptr},
    {kScholar, "cql() countsquares 47 47 not A", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() not not mate", CQL_Match, 7, nullptr},
    {kScholar, "cql() not btm", CQL_Match, 0, nullptr},
    // or: a filter (the right side only when the left fails) and a union.
    {kScholar, "cql() mate or initial", CQL_Match, 0,
     "{MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {MATCH} 1-0"},
    {kScholar, "cql() countsquares 4 4 K or Q or R", CQL_Match, 0, nullptr},
    {kScholar, "cql() countsquares 2 2 Qd1 or Pe4", CQL_Match, 1, nullptr},
    {kScholar, "cql() mate comment {Q or k}", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {[f7,e8] MATCH} 1-0"},
    // on: the squares of both.
    {kCastles, "cql() K on g1", CQL_Match, 7, nullptr},
    {kCastles, "cql() Pe2 on up 1 K", CQL_Match, 0, nullptr},
    {kCastles, "cql() btm K on Ke1 or Kg1", CQL_Match, 1, nullptr},
    // between: geometry, whatever stands on the squares.
    {kScholar, "cql() countsquares 6 6 between (Ra1 Rh1)", CQL_Match, 0, nullptr},
    {kScholar, "cql() mate comment between (Q k)", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {[] MATCH} 1-0"},
    // The vector filter.
    {kKingUp, "cql() initial up 1 K", CQL_NoMatch, -1, nullptr},
    {kKingUp, "cql() up 1 K", CQL_Match, 1, nullptr},
    {kKingUp, "cql() initial comment down 1 K", CQL_Match, 0, "{[e7] MATCH}  1.Kd7 *"},
    {kKingUp, "cql() initial comment horizontal 1 2 K", CQL_Match, 0,
     "{[c8,d8,f8,g8] MATCH}  1.Kd7 *"},
    {kKingUp, "cql() initial comment diagonal -1 0 K", CQL_Match, 0, "{[d7,f7,e8] MATCH}  1.Kd7 *"},
    // power and powerdifference.
    {kScholar, "cql() power 39 39 A", CQL_Match, 0, nullptr},
    {kScholar, "cql() powerdifference 0 0 (A a)", CQL_Match, 0, nullptr},
    {kScholar, "cql() powerdifference 1 1 (A a)", CQL_Match, 7, nullptr},
    {kScholar, "cql() power 0 0 K", CQL_Match, 0, nullptr},
    {kScholar, "cql() sort \"p\" power 0 100 a", CQL_Match, 0, nullptr},
    // attack: pairs of attacker and attacked square.
    {kScholar, "cql() attack (A k)", CQL_Match, 7, nullptr},
    {kScholar, "cql() attack 1 1 (A k)", CQL_Match, 7, nullptr},
    {kScholar, "cql() attack 2 8 (A k)", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() attack (R a)", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() initial attack 4 4 (P _[d3,e3])", CQL_Match, 0, nullptr},
    {kScholar, "cql() mate comment attack (q A)", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {[] MATCH} 1-0"},
    {kScholar, "cql() initial comment attack (N .)", CQL_Match, 0,
     "{[d2,e2,a3,c3,f3,h3] MATCH}  1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# 1-0"},
    {kFile, "cql() initial attack 1 1 (A k)", CQL_Match, 0, nullptr},
    {kFile, "cql() initial attack 2 9 (A k)", CQL_NoMatch, -1, nullptr},
    {kFile, "cql() initial sort \"a\" attack 2 40 (A .)", CQL_Match, 0, nullptr},
    // ray: only empty squares between the designators met in order.
    {kFile, "cql() initial ray (Q k)", CQL_Match, 0, nullptr},
    {kFile, "cql() initial ray (R k)", CQL_NoMatch, -1, nullptr},
    {kFile, "cql() initial ray (R Q k)", CQL_Match, 0, nullptr},
    {kFile, "cql() initial ray horizontal (Q k)", CQL_NoMatch, -1, nullptr},
    {kFile, "cql() ray attack (N k)", CQL_NoMatch, -1, nullptr},
    {kKnightRay, "cql() initial ray (Q n k)", CQL_Match, 0, nullptr},
    {kKnightRay, "cql() initial ray (Q k)", CQL_NoMatch, -1, nullptr},
    {kKnightRay, "cql() initial comment ray (Q n)", CQL_Match, 0, "{[g7] MATCH}  1.Ka2 Kh7 *"},
    {kTwoRays, "cql() initial ray 2 2 (R B)", CQL_Match, 0, nullptr},
    {kTwoRays, "cql() initial ray 1 1 (R B)", CQL_NoMatch, -1, nullptr},
    {kTwoRays, "cql() initial ray 1 1 vertical (R B)", CQL_Match, 0, nullptr},
    {kTwoRays, "cql() initial ray 2 2 attack (R B)", CQL_Match, 0, nullptr},
    // square and square all.
    {kScholar, "cql() square all $s in [a1,b1] K$s", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() square all $s in K Ke1", CQL_Match, 0, nullptr},
    {kScholar, "cql() square all $s in _a1 check", CQL_Match, 0, nullptr},
    {kScholar, "cql() btm square all $s in P _$s", CQL_NoMatch, -1, nullptr},
    {kScholar, "cql() mate comment square $s in A attack ($s k)", CQL_Match, 7,
     "1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7# {[f7] MATCH} 1-0"},
    {kScholar, "cql() square 2 2 $s in A attack ($s pf7)", CQL_Match, 5, nullptr},
    {kScholar, "cql() square 1 1 $s in A attack ($s pf7)", CQL_Match, 3, nullptr},
    {kScholar, "cql() piece 2 2 $p in N .", CQL_Match, 0, nullptr},
    {kScholar, "cql() piece 3 3 $p in N .", CQL_NoMatch, -1, nullptr},
    // The identity of check and an attack on the king of the side to move.
    {kScholar, "cql() btm attack (A k)", CQL_Match, 7, nullptr},
};

TEST(CqlSetFilters, AnswerAsWritten) { expectAnswersAsWritten(kCases); }

struct ErrorCase {
  const char* query;
  const char* error;
};

const ErrorCase kErrors[] = {
    {"cql() check or", "CQL error: expecting a filter following 'or'"},
    {"cql() check on K", "CQL error: left argument to 'on' is not a set filter"},
    {"cql() K on check", "CQL error: right argument to 'on' is not a set filter"},
    {"cql() not", "CQL error: Missing or illegal argument after :not"},
    {"cql() countsquares K", "CQL error: The 'countsquares' keyword must be followed by a range"},
    {"cql() countsquares 1 check",
     "CQL error: Expected a set filter following 'countsquares range'"},
    {"cql() countsquares 1 1 attack 1 1 (Q k)",
     "CQL error: Expected a set filter following 'countsquares range'"},
    {"cql() between K k",
     "CQL error: arguments to 'between' should be enclosed in parens: missing '('"},
    {"cql() between (K)", "CQL error: Expected a target set following 'between' and the source"},
    {"cql() between (K k",
     "CQL error: arguments to 'between' should be enclosed in parens: missing ')'"},
    {"cql() up 1 check", "CQL error: expecting a set specifier following the direction parameter"},
    {"cql() up 1 9 K", "CQL error: dp invalid range"},
    {"cql() power K", "CQL error: Expected a range following 'power' "},
    {"cql() power 3 check", "CQL error: Expected a set following 'power' and the range"},
    {"cql() powerdifference 0 0 A a",
     "CQL error: Expected '(' following 'powerdifference' and range"},
    {"cql() powerdifference 0 0 (A)",
     "CQL error: Expected another set following 'powerdifference range < set1 '"},
    {"cql() attack Q k",
     "CQL error: 'attack' expects left paren before the attacker and attacked sets"},
    {"cql() attack (check)", "CQL error: missing set filter following 'attack' after the '('"},
    {"cql() attack (Q)",
     "CQL error: Two set specifiers must follow :attack but only one was found"},
    {"cql() attack (Q k",
     "CQL error: 'attack' expects right paren following the attacker and attacked sets"},
    {"cql() sort attack (Q k)",
     "CQL error: 'sort' must be followed by optional 'max' or 'min'; then by an optional quoted "
     "string; and last by countable filter. The final filter is not a countable filter"},
    {"cql() ray left left (Q k)", "CQL error: Duplicate directions in a ray"},
    {"cql() ray (Q)", "CQL error: Must have at least two arguments to a ray"},
    {"cql() ray (Q check)", "CQL error: All parameters to ray must be sets"},
    {"cql() ray Q k", "CQL error: Expecting '(' character after list of directions in the ray"},
    {"cql() square $s in A",
     "CQL error: expected a nonzero number of nodes to test in square filter"},
    {"cql() square K", "CQL error: Expecting a square variable after the 'square' keyword"},
    {"cql() square $s A",
     "CQL error: Missing 'in' following the variable name in 'square' expression"},
    {"cql() square $s in check",
     "CQL error: Expecting a set expression following the 'in' keyword in 'square' expression"},
    {"cql() square all K", "CQL error: Expecting a square variable after the 'forall' keyword"},
};

TEST(CqlSetFilters, ErrorsAsWritten) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.query);
    const RunAnswer a = runQuery(c.query, nullptr);
    EXPECT_FALSE(a.parsed);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.liveObjects, 0u);
    EXPECT_EQ(a.boundVariables, 0);
  }
}

}  // namespace
