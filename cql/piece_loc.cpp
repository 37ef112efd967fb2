/*
 * Turns a parsed piece designator into two bit masks, one of piece codes and one of squares, so
 * that matching is mostly bit arithmetic on the current position. The variables stay as pointers,
 * because their squares are known only at match time: getSquares reads them first, narrows the
 * fixed squares by them and then tests what stands there. DirectionParameter expands one start
 * square into the mask of squares that its directions and steps reach.
 */
#include "cql/piece_loc.h"

#include "core/game.h"
#include "core/position.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql/tokens.h"
#include "cql/variables.h"

namespace cql {

namespace {
constexpr int kSquaresLookedAt = 4;
}  // namespace

PieceLoc::PieceLoc(RunState& r, const PieceDesignatorToken& token) {
  cqlAssert(!token.pieces.empty() && !token.squares.empty());
  for (const PieceToken* p : token.pieces) pieces |= pieceCodesOfCharacter(p->piece);
  // Squares are numbered rank by rank: rank index 3 and file index 4 give bit 3 * 8 + 4 = 28.
  // Overlapping ranges set the same bit again, which changes nothing.
  for (const SquareToken* s : token.squares)
    for (int f = s->firstFile; f <= s->lastFile; ++f)
      for (int k = s->firstRank; k <= s->lastRank; ++k)
        squares |= squareBit(static_cast<unsigned>(k * 8 + f));
  // A name not yet known creates its square variable here; a known one is shared, so getSquares
  // sees a value bound elsewhere.
  for (const VariableToken* v : token.variables) {
    uassert(!v->text.empty(), "internal name pieceloc");
    Variable* var = findVariable(r, v->text.c_str());
    if (var == nullptr) var = newSquareVariable(r, v->text.c_str());
    uassert(var, "internal pieceloc var");
    variables.push_back(var);
  }
}

CQL_DEFINE_CLONE(PieceLoc)

void PieceLoc::print(RunState& r) const {
  int codes = 0;
  for (unsigned c = 0; c < 16; ++c)
    if (hasPiece(c)) ++codes;
  if (codes > 1) r.print("[");
  for (unsigned c = 0; c < 16; ++c)
    if (hasPiece(c)) r.print("%c", pieceCodeLetter(c));
  if (codes > 1) r.print("]");
  r.print("%s", squareMaskText(squares).c_str());
  for (const Variable* v : variables) v->print(r);
}

SquareMask PieceLoc::getSquares(RunState& r) {
  SquareMask a = kAllSquares;
  // Two variables on different squares leave no bit in a, and a variable that yields no square
  // ends the search at once.
  for (Variable* v : variables) {
    uassert(v->bound, "Unexpected unbound variable: may be undeclared: ", v->name.c_str());
    std::uint8_t sq = 0;
    if (!v->getSquare(r, sq)) return 0;
    cqlAssert(sq < 64);
    a &= squareBit(sq);
  }
  a &= squares;
  if (a == 0) return 0;
  // A few squares are looked at one by one; more are taken from the
  // position's squares by piece code, which all designators share.
  SquareMask beyond = a;  // what is left of a after kSquaresLookedAt squares
  // Each round clears the lowest bit: 4 squares end at zero and take the board loop, 5 leave one
  // bit and take the masks.
  for (int k = 0; k < kSquaresLookedAt && beyond != 0; ++k) beyond &= beyond - 1;
  if (beyond == 0) {
    const std::uint8_t* board = r.game->currentPosition->board;
    SquareMask set = 0;
    for (SquareMask rest = a; rest != 0; rest &= rest - 1) {
      const unsigned q = static_cast<unsigned>(__builtin_ctzll(rest));
      if ((pieces >> board[q]) & 1) set |= squareBit(q);
    }
    return set;
  }
  const std::uint64_t* byCode = r.piecesByCode();
  SquareMask set = 0;
  for (std::uint64_t codes = pieces & 0xFFFF; codes != 0; codes &= codes - 1)
    set |= byCode[__builtin_ctzll(codes)];
  return a & set;
}

DirectionParameter::DirectionParameter(std::vector<Direction> directions, const Range* range)
    : directions(std::move(directions)), range(range) {
  uassert(range != nullptr && range->min >= -7 && range->max <= 7, "dp invalid range");
}

SquareMask DirectionParameter::squaresFrom(std::uint8_t square) const {
  SquareMask m = 0;
  // A range with min above max reaches nothing, and squares reached twice count once.
  for (const Direction& d : directions)
    for (int k = range->min; k <= range->max; ++k) {
      const std::uint8_t s = stepSquare(d, square, k);
      if (s < 64) m |= squareBit(s);
    }
  return m;
}

void DirectionParameter::print(RunState& r) const {
  r.print("<%s", "DirectionParameter");
  for (const Direction& d : directions) r.print(" <%d,%d>", d.dx, d.dy);
  printRange(r, range);
  r.print(">");
}

}  // namespace cql
