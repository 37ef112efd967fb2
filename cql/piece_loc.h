// The piece designator filter (Ra1, [RN]e4, _d5, K$k ...): the squares of
// the designated squares that hold one of the designated pieces, narrowed to
// the squares its variables name.
#pragma once

#include <cstdint>
#include <vector>

#include "cql/node.h"

namespace cql {

class PieceDesignatorToken;
class Variable;

class PieceLoc : public SetBase {
 public:
  PieceLoc(RunState& r, const PieceDesignatorToken& token);
  CQL_NODE_COMMON(PieceLoc)
  void print(RunState& r) const override;
  bool isVacuous() const override { return squares == 0; }
  void transformSelf(RunState& r, const Transform& t) override;
  SquareMask getSquares(RunState& r) override;
  // Only pieces: no variables and every square (what `promote` accepts).
  bool piecesOnly() const { return pieces != 0 && variables.empty() && squares == kAllSquares; }
  bool hasPiece(unsigned code) const { return code < 64 && (pieces >> code) & 1; }

  std::uint64_t pieces = 0;  // bit c: piece code c designated
  SquareMask squares = 0;
  std::vector<Variable*> variables;
};

// The direction parameter of the vector filter: directions and a range of
// steps (-7 to 7).
class DirectionParameter {
 public:
  DirectionParameter(std::vector<Direction> directions, const Range* range);
  SquareMask squaresFrom(std::uint8_t square) const;
  void print(RunState& r) const;

  std::vector<Direction> directions;
  const Range* range;
};

}  // namespace cql
