#include "cql/set_filters.h"

#include <utility>

#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql/variables.h"

namespace cql {

namespace {

constexpr unsigned kKing = 1, kQueen = 2, kRook = 3, kBishop = 4, kKnight = 5, kPawn = 6;
constexpr unsigned kEmpty = 7;
constexpr unsigned kBlackBit = 8;

constexpr Direction kOrthogonal[] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
constexpr Direction kDiagonal[] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
constexpr Direction kKnightSteps[] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                      {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

std::uint8_t offset(std::uint8_t sq, int dx, int dy) {
  const int file = sq % 8 + dx, rank = sq / 8 + dy;
  if (file < 0 || file > 7 || rank < 0 || rank > 7) return kNoSquare;
  return static_cast<std::uint8_t>(rank * 8 + file);
}

void printLine(RunState& r) {
  r.Print("\n");
  r.PrintIndent();
}

template <class F>
void forEachSquare(SquareMask m, F&& f) {
  for (; m != 0; m &= m - 1) f(static_cast<std::uint8_t>(__builtin_ctzll(m)));
}

std::vector<MFilter*> asMFilters(const std::vector<Node*>& nodes, const char* nullMessage,
                                 const char* kindMessage) {
  std::vector<MFilter*> out;
  for (Node* n : nodes) {
    uassert(n, nullMessage);
    auto* f = dynamic_cast<MFilter*>(n);
    uassert(f, kindMessage);
    out.push_back(f);
  }
  return out;
}

void printFilters(RunState& r, const std::vector<MFilter*>& filters) {
  r.Print(" %lu filters: ", static_cast<unsigned long>(filters.size()));
  indentMore(r);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    printLine(r);
    r.Print("<%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(filters.size()));
    filters[i]->Print(r);
  }
  indentLess(r);
}

bool allMatch(RunState& r, const std::vector<MFilter*>& filters) {
  for (MFilter* f : filters)
    if (!f->Match(r)) return false;
  return true;
}

}  // namespace

bool slidesAlong(Direction d, unsigned pieceCode) {
  switch (pieceCode % 8) {
    case kRook: return d.dx == 0 || d.dy == 0;
    case kBishop: return d.dx != 0 && d.dy != 0;
    case kQueen: return true;
    default: return false;
  }
}

CQL_DEFINE_CLONE(AnyNode)

// ---- or, not, on -----------------------------------------------------------

OrNode::OrNode(MFilter* left, MFilter* right) : left(left), right(right) {
  uassert(left != nullptr && right != nullptr, "internal OrNode, null args to constructor");
}

CQL_DEFINE_CLONE(OrNode)

void OrNode::Deepify(RunState& r) {
  cloneChild(r, left);
  cloneChild(r, right);
}

void OrNode::Print(RunState& r) const {
  r.Print("<%s", Name());
  indentMore(r);
  printLine(r);
  r.Print("clause1: ");
  left->Print(r);
  r.Print("clause1: ");
  printLine(r);
  right->Print(r);
  indentLess(r);
  r.Print(" %s>", Name());
}

bool OrNode::Match(RunState& r) { return left->Match(r) || right->Match(r); }

bool OrNode::IsSet() const { return left->IsSet() && right->IsSet(); }

SquareMask OrNode::GetSquares(RunState& r) {
  uassert(IsSet(), "attempt to get squares from an Or node that is not a Set Filter");
  auto* a = dynamic_cast<SetBase*>(left);
  auto* b = dynamic_cast<SetBase*>(right);
  uassert(a != nullptr && b != nullptr, "OrNode internal: expected sets here");
  uassert(a->IsSet() && b->IsSet(), "OrNode internal: expected actual sets");
  return a->GetSquares(r) | b->GetSquares(r);
}

NotNode::NotNode(Node* filter) : filter(dynamic_cast<MFilter*>(filter)) {
  uassert(this->filter, "Missing or illegal argument after :not");
}

CQL_DEFINE_CLONE(NotNode)

void NotNode::Deepify(RunState& r) { cloneChild(r, filter); }

void NotNode::Print(RunState& r) const {
  printLine(r);
  r.Print("<not ");
  filter->Print(r);
  r.Print(" not>");
}

bool NotNode::Match(RunState& r) { return !filter->Match(r); }

bool NotNode::IsSet() const { return filter->IsSet(); }

SquareMask NotNode::GetSquares(RunState& r) {
  auto* set = dynamic_cast<SetBase*>(filter);
  uassert(set, "NotNode: attempt to use a non-set as a set");
  uassert(set->IsSet(), "NotNode: attempt to use a non-set-filter in this instance as set filter");
  return ~set->GetSquares(r);
}

OnNode::OnNode(Node* left, Node* right)
    : left(dynamic_cast<SetBase*>(left)), right(dynamic_cast<SetBase*>(right)) {
  uassert(this->left != nullptr && this->right != nullptr && left->IsSet() && right->IsSet(),
          "OnNode constructor: invalid args");
}

CQL_DEFINE_CLONE(OnNode)

void OnNode::Deepify(RunState& r) {
  cloneChild(r, left);
  cloneChild(r, right);
}

void OnNode::Print(RunState& r) const {
  r.Print("<%s", Name());
  indentMore(r);
  printLine(r);
  r.Print("clause1: ");
  left->Print(r);
  r.Print("clause1: ");
  printLine(r);
  right->Print(r);
  indentLess(r);
  r.Print(" %s>", Name());
}

SquareMask OnNode::GetSquares(RunState& r) {
  const SquareMask a = left->GetSquares(r);
  const SquareMask b = right->GetSquares(r);
  return a & b;
}

// ---- between and the vector filter -----------------------------------------

BetweenNode::BetweenNode(SetBase* source, SetBase* target) : source(source), target(target) {
  cqlAssert(source != nullptr && target != nullptr);
}

CQL_DEFINE_CLONE(BetweenNode)

void BetweenNode::Deepify(RunState& r) {
  cloneChild(r, source);
  cloneChild(r, target);
}

void BetweenNode::Print(RunState& r) const {
  r.Print("<%s ", Name());
  indentMore(r);
  printLine(r);
  r.Print("source: ");
  source->Print(r);
  printLine(r);
  r.Print("target: ");
  target->Print(r);
  indentLess(r);
  r.Print("> ");
}

SquareMask BetweenNode::GetSquares(RunState& r) {
  const SquareMask a = source->GetSquares(r);
  const SquareMask b = target->GetSquares(r);
  SquareMask result = 0;
  forEachSquare(a, [&](std::uint8_t s) {
    forEachSquare(b, [&](std::uint8_t t) { result |= squaresBetween(s, t); });
  });
  return result;
}

VectorNode::VectorNode(const DirectionParameter& parameter, SetBase* set)
    : parameter(parameter), set(set) {
  cqlAssert(set);
}

CQL_DEFINE_CLONE(VectorNode)

void VectorNode::Deepify(RunState& r) { cloneChild(r, set); }

void VectorNode::Print(RunState& r) const {
  r.Print("<%s Parameter: ", Name());
  parameter.Print(r);
  indentMore(r);
  printLine(r);
  r.Print("source: ");
  set->Print(r);
  indentLess(r);
  printLine(r);
  r.Print(" %s>", Name());
}

SquareMask VectorNode::GetSquares(RunState& r) {
  if (!tableReady) {
    for (std::uint8_t q = 0; q < 64; ++q) table[q] = parameter.SquaresFrom(q);
    tableReady = true;
  }
  SquareMask result = 0;
  forEachSquare(set->GetSquares(r), [&](std::uint8_t q) { result |= table[q]; });
  return result;
}

// ---- counting and weighing -------------------------------------------------

CountSquaresNode::CountSquaresNode(SetBase* set, const Range* range) : range(range), set(set) {
  cqlAssert(set != nullptr && range != nullptr);
}

CQL_DEFINE_CLONE(CountSquaresNode)

void CountSquaresNode::Deepify(RunState& r) { cloneChild(r, set); }

void CountSquaresNode::Print(RunState& r) const {
  r.Print("<%s ", Name());
  printRange(r, range);
  set->Print(r);
  r.Print(">");
}

bool CountSquaresNode::Match(RunState& r) {
  count = squareCount(set->GetSquares(r));
  return range->Contains(count);
}

bool CountSquaresNode::MatchCount(RunState& r, std::int32_t& value) {
  if (!Match(r)) return false;
  value = count;
  return true;
}

PowerNode::PowerNode(SetBase* set, const Range* range) : set(set), range(range) {
  cqlAssert(set != nullptr && range != nullptr);
}

CQL_DEFINE_CLONE(PowerNode)

void PowerNode::Deepify(RunState& r) { cloneChild(r, set); }

void PowerNode::Print(RunState& r) const {
  printLine(r);
  r.Print("<%s Set: ", Name());
  set->Print(r);
  r.Print(" Range:");
  printRange(r, range);
  r.Print(" >");
}

bool PowerNode::Match(RunState& r) {
  static constexpr std::int32_t kValue[8] = {0, 0, 9, 5, 3, 3, 1, 0};
  std::int32_t sum = 0;
  forEachSquare(set->GetSquares(r), [&](std::uint8_t q) {
    const std::uint8_t code = pieceAtSquare(r, q);
    uassert(code == kEmpty || validPieceCode(code), "piecevalue");
    sum += kValue[code % 8];
  });
  power = sum;
  return range->Contains(power);
}

bool PowerNode::MatchCount(RunState& r, std::int32_t& value) {
  if (!Match(r)) return false;
  value = power;
  return true;
}

PowerDifferenceNode::PowerDifferenceNode(RunState& r, SetBase* first, SetBase* second,
                                         const Range* range)
    : first(r.Make<PowerNode>(first, r.Make<Range>(0, 1000))),
      second(r.Make<PowerNode>(second, r.Make<Range>(0, 1000))),
      range(range) {
  cqlAssert(range);
}

CQL_DEFINE_CLONE(PowerDifferenceNode)

void PowerDifferenceNode::Deepify(RunState& r) {
  cloneChild(r, first);
  cloneChild(r, second);
}

void PowerDifferenceNode::Print(RunState& r) const {
  printLine(r);
  r.Print("<%s Range: ", Name());
  printRange(r, range);
  printLine(r);
  r.Print("Power: ");
  first->Print(r);
  printLine(r);
  r.Print("Power: ");
  second->Print(r);
  r.Print(" >");
}

bool PowerDifferenceNode::Match(RunState& r) {
  first->Match(r);
  second->Match(r);
  difference = first->power - second->power;
  return range->Contains(difference);
}

bool PowerDifferenceNode::MatchCount(RunState& r, std::int32_t& value) {
  if (!Match(r)) return false;
  value = difference;
  return true;
}

// ---- square and square all -------------------------------------------------

ExistsNode::ExistsNode(SquareVariable* variable, SetBase* set, std::vector<Node*> filters)
    : variable(variable), set(set) {
  uassert(variable != nullptr && !variable->bound, "existsnode, internal");
  uassert(!filters.empty(), "Expected nonzero number of nodes");
  this->filters = asMFilters(filters, "internal existsnode", "ExistsNode: unexpected non-mfilter");
}

CQL_DEFINE_CLONE(ExistsNode)

std::vector<Node*> ExistsNode::Children() const {
  std::vector<Node*> kids(filters.begin(), filters.end());
  if (set != nullptr) kids.push_back(set);
  return kids;
}

void ExistsNode::Deepify(RunState& r) {
  cloneVec(r, filters);
  cloneChild(r, set);
}

void ExistsNode::Print(RunState& r) const {
  r.Print("<%s : variable: ", Name());
  variable->Print(r);
  if (set != nullptr) {
    indentMore(r);
    printLine(r);
    r.Print("target: ");
    set->Print(r);
    indentLess(r);
  }
  printFilters(r, filters);
  r.Print(" %s> ", Name());
}

SquareMask ExistsNode::GetSquares(RunState& r) {
  const SquareMask s = set != nullptr ? set->GetSquares(r) : kAllSquares;
  SquareMask result = 0;
  forEachSquare(s, [&](std::uint8_t q) {
    uassert(!variable->bound, "ExistsNode: Attempting to match a square but am bound");
    variable->BindSquare(q);
    const bool all = allMatch(r, filters);
    variable->Unbind();
    if (all) result |= squareBit(q);
  });
  return result;
}

ForallNode::ForallNode(SquareVariable* variable, SetBase* set, std::vector<Node*> filters)
    : variable(variable), set(set) {
  uassert(variable != nullptr && !variable->bound, "existsnode, internal");
  this->filters = asMFilters(filters, "internal existsnode", "AllsNode: unexpected non-mfilter");
}

CQL_DEFINE_CLONE(ForallNode)

std::vector<Node*> ForallNode::Children() const {
  std::vector<Node*> kids;
  if (set != nullptr) kids.push_back(set);
  kids.insert(kids.end(), filters.begin(), filters.end());
  return kids;
}

void ForallNode::Deepify(RunState& r) {
  cloneChild(r, set);
  cloneVec(r, filters);
}

void ForallNode::Print(RunState& r) const {
  r.Print("<%s : variable: ", Name());
  variable->Print(r);
  if (set != nullptr) {
    r.Print(" : ");
    set->Print(r);
  }
  printFilters(r, filters);
  r.Print(" %s> ", Name());
}

bool ForallNode::Match(RunState& r) {
  cqlAssert(!variable->bound);
  const SquareMask s = set != nullptr ? set->GetSquares(r) : kAllSquares;
  for (SquareMask rest = s; rest != 0; rest &= rest - 1) {
    if (variable->bound) variable->Unbind();
    variable->BindSquare(static_cast<std::uint8_t>(__builtin_ctzll(rest)));
    if (!allMatch(r, filters)) {
      variable->Unbind();
      return false;
    }
  }
  if (variable->bound) variable->Unbind();
  return true;
}

// ---- attack ----------------------------------------------------------------

AttackNode::AttackNode(SetBase* attackers, SetBase* attacked, const Range* range)
    : attackers(attackers), attacked(attacked), range(range) {
  uassert(attackers != nullptr && attacked != nullptr,
          "Two set specifiers must follow :attack but only one was found");
}

CQL_DEFINE_CLONE(AttackNode)

void AttackNode::Deepify(RunState& r) {
  cloneChild(r, attackers);
  cloneChild(r, attacked);
}

void AttackNode::Print(RunState& r) const {
  r.Print("<%s ", Name());
  attackers->Print(r);
  r.Print(" ");
  attacked->Print(r);
  if (range != nullptr) printRange(r, range);
  r.Print("> ");
}

bool AttackNode::Match(RunState& r) {
  attacks.fill(0);
  const SquareMask a = attackers->GetSquares(r);
  const SquareMask t = attacked->GetSquares(r);
  auto hit = [&](std::uint8_t s) {
    if (s < 64) ++attacks[s];
  };
  auto slide = [&](std::uint8_t from, const Direction* dirs, int n) {
    for (int i = 0; i < n; ++i) {
      for (std::uint8_t s = offset(from, dirs[i].dx, dirs[i].dy); s < 64;
           s = offset(s, dirs[i].dx, dirs[i].dy)) {
        ++attacks[s];
        if (pieceAtSquare(r, s) != kEmpty) break;
      }
    }
  };
  forEachSquare(a, [&](std::uint8_t q) {
    const std::uint8_t code = pieceAtSquare(r, q);
    if (code == kEmpty) return;
    uassert(validPieceCode(code), "attacknode bad switch");
    switch (code % 8) {
      case kKing:
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            if (dx != 0 || dy != 0) hit(offset(q, dx, dy));
        break;
      case kKnight:
        for (const Direction& d : kKnightSteps) hit(offset(q, d.dx, d.dy));
        break;
      case kPawn: {
        const int up = (code & kBlackBit) != 0 ? -1 : 1;
        hit(offset(q, -1, up));
        hit(offset(q, 1, up));
        break;
      }
      case kRook: slide(q, kOrthogonal, 4); break;
      case kBishop: slide(q, kDiagonal, 4); break;
      case kQueen:
        slide(q, kOrthogonal, 4);
        slide(q, kDiagonal, 4);
        break;
      default: uassert(false, "attacknode bad switch");
    }
  });
  count = 0;
  forEachSquare(t, [&](std::uint8_t s) { count += attacks[s]; });
  return range == nullptr ? count > 0 : range->Contains(count);
}

SquareMask AttackNode::GetSquares(RunState& r) {
  uassert(range == nullptr, "Attack filter has a range, but is used as a square set");
  if (!Match(r)) return 0;
  SquareMask result = 0;
  forEachSquare(attacked->GetSquares(r), [&](std::uint8_t s) {
    if (attacks[s] > 0) result |= squareBit(s);
  });
  return result;
}

bool AttackNode::MatchCount(RunState& r, std::int32_t& value) {
  uassert(IsCountable() && !IsSet(), "Attempt to count an attack filter without a range");
  if (!Match(r)) return false;
  value = count;
  return true;
}

// ---- ray -------------------------------------------------------------------

RayNode::RayNode(std::vector<Direction> directions, std::vector<SetBase*> designators,
                 bool isAttack, const Range* range)
    : designators(std::move(designators)),
      directions(std::move(directions)),
      isAttack(isAttack),
      range(range) {
  cqlAssert(!this->directions.empty() && this->designators.size() >= 2);
  if (isAttack) uassert(this->directions.size() == 8, "raynode constructor internal");
  for (SetBase* d : this->designators) cqlAssert(d);
}

CQL_DEFINE_CLONE(RayNode)

std::vector<Node*> RayNode::Children() const {
  return std::vector<Node*>(designators.begin(), designators.end());
}

void RayNode::Deepify(RunState& r) { cloneVec(r, designators); }

void RayNode::Print(RunState& r) const {
  printLine(r);
  r.Print("<%s ", Name());
  if (isAttack) r.Print(" isAttack ");
  if (range != nullptr) {
    r.Print(" Range: ");
    printRange(r, range);
  }
  for (const Direction& d : directions) r.Print(" <%d,%d>", d.dx, d.dy);
  r.Print("\n");
  indentMore(r);
  for (std::size_t i = 0; i < designators.size(); ++i) {
    r.PrintIndent();
    r.Print("Ray designator %d of %d: ", static_cast<int>(i), static_cast<int>(designators.size()));
    designators[i]->Print(r);
    r.Print("\n");
  }
  indentLess(r);
  r.PrintIndent();
  r.Print(" %s>", Name());
}

bool RayNode::RayFrom(RunState& r, std::uint8_t square, Direction d) {
  const std::size_t n = designatorSquares.size();
  uassert(n >= 2, "internal match_starting");
  std::size_t k = 1;
  for (std::uint8_t s = stepSquare(d, square, 1); s < 64; s = stepSquare(d, s, 1)) {
    uassert(k < n, "RayNode::match_starting: internal error");
    if ((designatorSquares[k] & squareBit(s)) != 0) {
      ++k;
      if (k == n) {
        targets |= squareBit(s);
        return true;
      }
      uassert(k < n, "match_starting, internal");
    } else if (pieceAtSquare(r, s) != kEmpty) {
      return false;
    }
  }
  return false;
}

bool RayNode::Match(RunState& r) {
  targets = 0;
  cqlAssert(designators.size() >= 2);
  designatorSquares.resize(designators.size());
  cqlAssert(designatorSquares.size() == designators.size());
  for (std::size_t i = 0; i < designators.size(); ++i)
    designatorSquares[i] = designators[i]->GetSquares(r);
  std::int32_t n = 0;
  bool tooMany = false;
  forEachSquare(designatorSquares[0], [&](std::uint8_t q) {
    if (tooMany) return;
    for (const Direction& d : directions) {
      if (isAttack && !slidesAlong(d, pieceAtSquare(r, q))) continue;
      if (!RayFrom(r, q, d)) continue;
      ++n;
      if (range != nullptr && n > range->max) {
        tooMany = true;
        return;
      }
    }
  });
  if (tooMany) return false;
  if (range == nullptr) return targets != 0;
  count = n;
  return range->Contains(n);
}

SquareMask RayNode::GetSquares(RunState& r) {
  uassert(range == nullptr, "A ray can only be used as a set filter when it does not have a range");
  Match(r);
  return targets;
}

bool RayNode::MatchCount(RunState& r, std::int32_t& value) {
  uassert(range != nullptr, "No range: must include a range when counting rays");
  if (!Match(r)) return false;
  value = count;
  return true;
}

}  // namespace cql
