// The set filters: the filters that combine, count or weigh the square sets
// of the current position, test attacks and rays, and quantify over squares.
// `.` (every square), `or`, `not`, `on`, `between`, the vector filter
// (a direction parameter with a set), `countsquares`, `power`,
// `powerdifference`, `square`, `square all`, `attack` and `ray`.
//
// The working fields (counts, attack tables, targets) are overwritten by
// every evaluation; they belong to the node, which belongs to one run.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cql/node.h"
#include "cql/piece_loc.h"

namespace cql {

class SquareVariable;

class AnyNode : public SetBase {
 public:
  CQL_NODE_COMMON(AnyNode)
  SquareMask getSquares(RunState&) override { return kAllSquares; }
  bool match(RunState&) override { return true; }
};

// a or b: as a filter, a matches or else b does; as a set (both sides sets),
// the union.
class OrNode : public SetBase {
 public:
  OrNode(MFilter* left, MFilter* right);
  CQL_NODE_COMMON(OrNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {left, right}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool isSet() const override;
  SquareMask getSquares(RunState& r) override;
  MFilter* left;
  MFilter* right;
};

// not f: as a filter, f does not match; as a set, every square outside f's.
class NotNode : public SetBase {
 public:
  explicit NotNode(Node* filter);
  CQL_NODE_COMMON(NotNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {filter}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool isSet() const override;
  SquareMask getSquares(RunState& r) override;
  MFilter* filter;
};

// a on b: the squares of both.
class OnNode : public SetBase {
 public:
  OnNode(Node* left, Node* right);
  CQL_NODE_COMMON(OnNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {left, right}; }
  void deepify(RunState& r) override;
  SquareMask getSquares(RunState& r) override;
  SetBase* left;
  SetBase* right;
};

// between (a b): the squares strictly between a square of a and one of b on
// a shared line, whatever stands on them.
class BetweenNode : public SetBase {
 public:
  BetweenNode(SetBase* source, SetBase* target);
  CQL_NODE_COMMON(BetweenNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {source, target}; }
  void deepify(RunState& r) override;
  SquareMask getSquares(RunState& r) override;
  SetBase* source;
  SetBase* target;
};

// up 1 2 K and the like: pure geometry, pieces in between do not block.
class VectorNode : public SetBase {
 public:
  VectorNode(const DirectionParameter& parameter, SetBase* set);
  CQL_NODE_COMMON(VectorNode)
  void transformSelf(RunState& r, const Transform& t) override;
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {set}; }
  void deepify(RunState& r) override;
  SquareMask getSquares(RunState& r) override;
  DirectionParameter parameter;
  SetBase* set;
  std::array<SquareMask, 64> table{};
  bool tableReady = false;
};

class CountSquaresNode : public MFilter, public Countable {
 public:
  CountSquaresNode(SetBase* set, const Range* range);
  CQL_NODE_COMMON(CountSquaresNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {set}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  std::int32_t count = 0;
  const Range* range;
  SetBase* set;
};

// The sum of the piece values on the set's squares (Q 9, R 5, B 3, N 3,
// P 1, K 0), both colours alike.
class PowerNode : public MFilter, public Countable {
 public:
  PowerNode(SetBase* set, const Range* range);
  CQL_NODE_COMMON(PowerNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {set}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  SetBase* set;
  const Range* range;
  std::int32_t power = -1000;
};

class PowerDifferenceNode : public MFilter, public Countable {
 public:
  PowerDifferenceNode(RunState& r, SetBase* first, SetBase* second, const Range* range);
  CQL_NODE_COMMON(PowerDifferenceNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {first, second}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  PowerNode* first;
  PowerNode* second;
  const Range* range;
  std::int32_t difference = -1000;
};

// square $x in set filters: the squares of the set (every square without
// one) at which, with $x bound to them, every filter matches.
class ExistsNode : public SetBase {
 public:
  ExistsNode(SquareVariable* variable, SetBase* set, std::vector<Node*> filters);
  CQL_NODE_COMMON(ExistsNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  SquareMask getSquares(RunState& r) override;
  SquareVariable* variable;
  std::vector<MFilter*> filters;
  SetBase* set;
};

// square all $x [in set] filters: every filter matches at every square.
class ForallNode : public MFilter {
 public:
  ForallNode(SquareVariable* variable, SetBase* set, std::vector<Node*> filters);
  CQL_NODE_COMMON(ForallNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  SquareVariable* variable;
  SetBase* set;
  std::vector<MFilter*> filters;
};

// attack [range] (attackers attacked): pairs of an attacking piece and an
// attacked square, ignoring pins, checks and the side to move. Without a
// range a set (the attacked squares reached), with one a count.
class AttackNode : public SetBase, public Countable {
 public:
  AttackNode(SetBase* attackers, SetBase* attacked, const Range* range);
  CQL_NODE_COMMON(AttackNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {attackers, attacked}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool isSet() const override { return range == nullptr; }
  bool isCountable() const override { return range != nullptr; }
  SquareMask getSquares(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  std::int32_t count = 0;
  std::array<std::int32_t, 64> attacks{};
  SetBase* attackers;
  SetBase* attacked;
  const Range* range;
};

// ray [range] [directions] (s1 s2 ...): lines from a square of s1 meeting a
// square of each later set in order, with only empty squares between.
class RayNode : public SetBase, public Countable {
 public:
  RayNode(std::vector<Direction> directions, std::vector<SetBase*> designators, bool isAttack,
          const Range* range);
  CQL_NODE_COMMON(RayNode)
  void transformSelf(RunState& r, const Transform& t) override;
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool isSet() const override { return range == nullptr; }
  bool isCountable() const override { return range != nullptr; }
  SquareMask getSquares(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  std::int32_t count = 0;
  SquareMask targets = 0;
  std::vector<SetBase*> designators;
  std::vector<SquareMask> designatorSquares;
  std::vector<Direction> directions;
  bool isAttack;
  const Range* range;

 private:
  bool rayFrom(RunState& r, std::uint8_t square, Direction d);
};

// Whether a piece of this code slides along the direction: a rook
// orthogonally, a bishop diagonally, a queen both.
bool slidesAlong(Direction d, unsigned pieceCode);

}  // namespace cql
