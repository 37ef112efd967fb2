/*
 * Evaluates chess position filters, largely through 64-bit masks with one bit per square. A node
 * asks its children for their masks through getSquares, combines or measures them, and match turns
 * the outcome into yes or no. Nodes that count leave their number in a field during match, and
 * match_count runs match first and then hands that field out, so such a field means something only
 * straight after an evaluation. The two quantifying nodes talk to their inner filters through a
 * shared square variable, which they bind before each test and release afterwards. Constructors
 * reject missing children, so the evaluation code dereferences them without checking.
 */
#include "cql/set_filters.h"

#include <utility>

#include "core/piece_codes.h"
#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql/variables.h"

namespace cql {

namespace {

// The sliding code in AttackNode::match passes the length 4 for this table and the next by hand,
// so a changed table needs those calls changed too.
constexpr Direction kOrthogonal[] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};
constexpr Direction kDiagonal[] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
constexpr Direction kKnightSteps[] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                      {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};

// Works on file and rank separately so that a step cannot wrap round the board edge: from square 7
// (file 7, rank 0), dx = 1 would give 8, the first square of the next rank, but file 8 is
// rejected. The sums are ints because a step may go negative.
std::uint8_t offset(std::uint8_t sq, int dx, int dy) {
  const int file = sq % 8 + dx, rank = sq / 8 + dy;
  if (file < 0 || file > 7 || rank < 0 || rank > 7) return kNoSquare;
  return static_cast<std::uint8_t>(rank * 8 + file);
}

void printLine(RunState& r) {
  r.print("\n");
  r.printIndent();
}

template <class F>
void forEachSquare(SquareMask m, F&& f) {
  // Clears the lowest set bit each round, so squares come in ascending order: mask 20 (binary
  // 10100) gives 2, then 4. The zero test must precede __builtin_ctzll, whose result is undefined
  // for 0. The callback cannot end the loop; a return inside it only moves on to the next square.
  for (; m != 0; m &= m - 1) f(static_cast<std::uint8_t>(__builtin_ctzll(m)));
}

// Narrows parsed nodes to filters, keeping their order. Null is tested before the cast because
// dynamic_cast also yields null for a wrong kind, and the two cases carry different messages.
std::vector<MFilter*> mfilters(const std::vector<Node*>& nodes, const char* nullMessage,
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
  r.print(" %lu filters: ", static_cast<unsigned long>(filters.size()));
  indentMore(r);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    printLine(r);
    r.print("<%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(filters.size()));
    filters[i]->print(r);
  }
  indentLess(r);
}

// Stops at the first filter that fails, so later ones are not evaluated then. An empty list counts
// as a match.
bool allMatch(RunState& r, const std::vector<MFilter*>& filters) {
  for (MFilter* f : filters)
    if (!f->match(r)) return false;
  return true;
}

}  // namespace

// The remainder by 8 drops the colour, so both sides' pieces share a case. The bishop test only
// asks that both components are nonzero; it relies on the caller passing single-step directions
// and would accept (1, 2) as well.
bool slidesAlong(Direction d, unsigned pieceCode) {
  switch (pieceCode % 8) {
    case ROOK: return d.dx == 0 || d.dy == 0;
    case BISHOP: return d.dx != 0 && d.dy != 0;
    case QUEEN: return true;
    default: return false;
  }
}

CQL_DEFINE_CLONE(AnyNode)

// ---- or, not, on -----------------------------------------------------------

OrNode::OrNode(MFilter* left, MFilter* right) : left(left), right(right) {
  uassert(left != nullptr && right != nullptr, "internal OrNode, null args to constructor");
}

CQL_DEFINE_CLONE(OrNode)

void OrNode::deepify(RunState& r) {
  cloneChild(r, left);
  cloneChild(r, right);
}

void OrNode::print(RunState& r) const {
  r.print("<%s", name());
  indentMore(r);
  printLine(r);
  r.print("clause1: ");
  left->print(r);
  r.print("clause1: ");
  printLine(r);
  right->print(r);
  indentLess(r);
  r.print(" %s>", name());
}

// The right side is not evaluated when the left one matches, whereas getSquares evaluates both.
bool OrNode::match(RunState& r) { return left->match(r) || right->match(r); }

// With only one side a set, the node still works as a plain filter through match, but getSquares
// refuses it.
bool OrNode::isSet() const { return left->isSet() && right->isSet(); }

SquareMask OrNode::getSquares(RunState& r) {
  uassert(isSet(), "attempt to get squares from an Or node that is not a Set Filter");
  auto* a = dynamic_cast<SetBase*>(left);
  auto* b = dynamic_cast<SetBase*>(right);
  uassert(a != nullptr && b != nullptr, "OrNode internal: expected sets here");
  uassert(a->isSet() && b->isSet(), "OrNode internal: expected actual sets");
  return a->getSquares(r) | b->getSquares(r);
}

// The cast gives null both for a missing argument and for a node that is not an MFilter, so one
// check covers the two. The parameter hides the member, hence this->filter.
NotNode::NotNode(Node* filter) : filter(dynamic_cast<MFilter*>(filter)) {
  uassert(this->filter, "Missing or illegal argument after :not");
}

CQL_DEFINE_CLONE(NotNode)

void NotNode::deepify(RunState& r) { cloneChild(r, filter); }

void NotNode::print(RunState& r) const {
  printLine(r);
  r.print("<not ");
  filter->print(r);
  r.print(" not>");
}

// Negates the inner filter's match; it does not ask whether the complement has squares. Around an
// attack filter without a range that reaches one square, match is false although getSquares
// returns the other 63.
bool NotNode::match(RunState& r) { return !filter->match(r); }

bool NotNode::isSet() const { return filter->isSet(); }

// The complement runs over all 64 bits, so it takes in empty squares as well as occupied ones.
SquareMask NotNode::getSquares(RunState& r) {
  auto* set = dynamic_cast<SetBase*>(filter);
  uassert(set, "NotNode: attempt to use a non-set as a set");
  uassert(set->isSet(), "NotNode: attempt to use a non-set-filter in this instance as set filter");
  return ~set->getSquares(r);
}

OnNode::OnNode(Node* left, Node* right)
    : left(dynamic_cast<SetBase*>(left)), right(dynamic_cast<SetBase*>(right)) {
  // The null tests on the cast members come first, so isSet is called only on pointers known to be
  // non-null.
  uassert(this->left != nullptr && this->right != nullptr && left->isSet() && right->isSet(),
          "OnNode constructor: invalid args");
}

CQL_DEFINE_CLONE(OnNode)

void OnNode::deepify(RunState& r) {
  cloneChild(r, left);
  cloneChild(r, right);
}

void OnNode::print(RunState& r) const {
  r.print("<%s", name());
  indentMore(r);
  printLine(r);
  r.print("clause1: ");
  left->print(r);
  r.print("clause1: ");
  printLine(r);
  right->print(r);
  indentLess(r);
  r.print(" %s>", name());
}

SquareMask OnNode::getSquares(RunState& r) {
  const SquareMask a = left->getSquares(r);
  const SquareMask b = right->getSquares(r);
  return a & b;
}

// ---- between and the vector filter -----------------------------------------

BetweenNode::BetweenNode(SetBase* source, SetBase* target) : source(source), target(target) {
  cqlAssert(source != nullptr && target != nullptr);
}

CQL_DEFINE_CLONE(BetweenNode)

void BetweenNode::deepify(RunState& r) {
  cloneChild(r, source);
  cloneChild(r, target);
}

void BetweenNode::print(RunState& r) const {
  r.print("<%s ", name());
  indentMore(r);
  printLine(r);
  r.print("source: ");
  source->print(r);
  printLine(r);
  r.print("target: ");
  target->print(r);
  indentLess(r);
  r.print("> ");
}

// Unites the squares between every pair from the two masks, so the work grows with the product of
// their sizes, up to 64 * 64 pairs.
SquareMask BetweenNode::getSquares(RunState& r) {
  const SquareMask a = source->getSquares(r);
  const SquareMask b = target->getSquares(r);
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

void VectorNode::deepify(RunState& r) { cloneChild(r, set); }

void VectorNode::print(RunState& r) const {
  r.print("<%s Parameter: ", name());
  parameter.print(r);
  indentMore(r);
  printLine(r);
  r.print("source: ");
  set->print(r);
  indentLess(r);
  printLine(r);
  r.print(" %s>", name());
}

SquareMask VectorNode::getSquares(RunState& r) {
  // The table holds the reachable squares for each start square and is built on first use. It
  // depends on parameter alone, so code that changes parameter after that must also clear
  // tableReady, or the old geometry stays in force.
  if (!tableReady) {
    for (std::uint8_t q = 0; q < 64; ++q) table[q] = parameter.squaresFrom(q);
    tableReady = true;
  }
  SquareMask result = 0;
  forEachSquare(set->getSquares(r), [&](std::uint8_t q) { result |= table[q]; });
  return result;
}

// ---- counting and weighing -------------------------------------------------

CountSquaresNode::CountSquaresNode(SetBase* set, const Range* range) : range(range), set(set) {
  cqlAssert(set != nullptr && range != nullptr);
}

CQL_DEFINE_CLONE(CountSquaresNode)

void CountSquaresNode::deepify(RunState& r) { cloneChild(r, set); }

void CountSquaresNode::print(RunState& r) const {
  r.print("<%s ", name());
  printRange(r, range);
  set->print(r);
  r.print(">");
}

bool CountSquaresNode::match(RunState& r) {
  // Stored before the range test, so the field holds the latest number even when the filter fails.
  count = squareCount(set->getSquares(r));
  return range->contains(count);
}

bool CountSquaresNode::match_count(RunState& r, std::int32_t& value) {
  if (!match(r)) return false;
  value = count;
  return true;
}

PowerNode::PowerNode(SetBase* set, const Range* range) : set(set), range(range) {
  cqlAssert(set != nullptr && range != nullptr);
}

CQL_DEFINE_CLONE(PowerNode)

void PowerNode::deepify(RunState& r) { cloneChild(r, set); }

void PowerNode::print(RunState& r) const {
  printLine(r);
  r.print("<%s Set: ", name());
  set->print(r);
  r.print(" Range:");
  printRange(r, range);
  r.print(" >");
}

bool PowerNode::match(RunState& r) {
  // Indexed by the piece code modulo 8, which makes both colours weigh the same. The order must
  // follow the piece numbering in core/piece_codes.h.
  static constexpr std::int32_t kValue[8] = {0, 0, 9, 5, 3, 3, 1, 0};
  std::int32_t sum = 0;
  forEachSquare(set->getSquares(r), [&](std::uint8_t q) {
    const std::uint8_t code = piece_at_square(r, q);
    // Empty squares are allowed here because the set may be arbitrary squares, not just occupied
    // ones.
    uassert(code == EMPTY || validPieceCode(code), "piecevalue");
    sum += kValue[code % 8];
  });
  power = sum;
  return range->contains(power);
}

bool PowerNode::match_count(RunState& r, std::int32_t& value) {
  if (!match(r)) return false;
  value = power;
  return true;
}

// Each set is wrapped in a PowerNode, which needs a range of its own. The widest possible sum is
// 64 * 9 = 576, so the range 0 to 1000 never rejects one.
PowerDifferenceNode::PowerDifferenceNode(RunState& r, SetBase* first, SetBase* second,
                                         const Range* range)
    : first(r.make<PowerNode>(first, r.make<Range>(0, 1000))),
      second(r.make<PowerNode>(second, r.make<Range>(0, 1000))),
      range(range) {
  cqlAssert(range);
}

CQL_DEFINE_CLONE(PowerDifferenceNode)

void PowerDifferenceNode::deepify(RunState& r) {
  cloneChild(r, first);
  cloneChild(r, second);
}

void PowerDifferenceNode::print(RunState& r) const {
  printLine(r);
  r.print("<%s Range: ", name());
  printRange(r, range);
  printLine(r);
  r.print("Power: ");
  first->print(r);
  printLine(r);
  r.print("Power: ");
  second->print(r);
  r.print(" >");
}

// The results of the two inner matches are ignored; they are called to refresh power in each node,
// which must happen before the subtraction. The difference is signed: a queen against rook and
// bishop gives 9 - 8 = 1, and the same sets swapped give -1.
bool PowerDifferenceNode::match(RunState& r) {
  first->match(r);
  second->match(r);
  difference = first->power - second->power;
  return range->contains(difference);
}

bool PowerDifferenceNode::match_count(RunState& r, std::int32_t& value) {
  if (!match(r)) return false;
  value = difference;
  return true;
}

// ---- square and square all -------------------------------------------------

ExistsNode::ExistsNode(SquareVariable* variable, SetBase* set, std::vector<Node*> filters)
    : variable(variable), set(set) {
  // The variable must be free at construction, since getSquares binds it itself.
  uassert(variable != nullptr && !variable->bound, "existsnode, internal");
  uassert(!filters.empty(), "Expected nonzero number of nodes");
  this->filters = mfilters(filters, "internal existsnode", "ExistsNode: unexpected non-mfilter");
}

CQL_DEFINE_CLONE(ExistsNode)

std::vector<Node*> ExistsNode::children() const {
  std::vector<Node*> kids(filters.begin(), filters.end());
  if (set != nullptr) kids.push_back(set);
  return kids;
}

void ExistsNode::deepify(RunState& r) {
  Clonevec(r, filters);
  cloneChild(r, set);
}

void ExistsNode::print(RunState& r) const {
  r.print("<%s : variable: ", name());
  variable->print(r);
  if (set != nullptr) {
    indentMore(r);
    printLine(r);
    r.print("target: ");
    set->print(r);
    indentLess(r);
  }
  printFilters(r, filters);
  r.print(" %s> ", name());
}

SquareMask ExistsNode::getSquares(RunState& r) {
  // The set is evaluated before the variable is bound, so it cannot depend on the square being
  // tried.
  const SquareMask s = set != nullptr ? set->getSquares(r) : kAllSquares;
  SquareMask result = 0;
  forEachSquare(s, [&](std::uint8_t q) {
    uassert(!variable->bound, "ExistsNode: Attempting to match a square but am bound");
    variable->bindSquare(q);
    const bool all = allMatch(r, filters);
    // Released whether or not the filters matched; otherwise the check at the top of the next
    // square would fail. The result is saved first because the filters need the binding while they
    // run.
    variable->unbind();
    if (all) result |= squareBit(q);
  });
  return result;
}

// Unlike ExistsNode, an empty filter list is accepted here, and match then succeeds at every
// square.
ForallNode::ForallNode(SquareVariable* variable, SetBase* set, std::vector<Node*> filters)
    : variable(variable), set(set) {
  uassert(variable != nullptr && !variable->bound, "existsnode, internal");
  this->filters = mfilters(filters, "internal existsnode", "AllsNode: unexpected non-mfilter");
}

CQL_DEFINE_CLONE(ForallNode)

std::vector<Node*> ForallNode::children() const {
  std::vector<Node*> kids;
  if (set != nullptr) kids.push_back(set);
  kids.insert(kids.end(), filters.begin(), filters.end());
  return kids;
}

void ForallNode::deepify(RunState& r) {
  cloneChild(r, set);
  Clonevec(r, filters);
}

void ForallNode::print(RunState& r) const {
  r.print("<%s : variable: ", name());
  variable->print(r);
  if (set != nullptr) {
    r.print(" : ");
    set->print(r);
  }
  printFilters(r, filters);
  r.print(" %s> ", name());
}

// Tries the squares in ascending order and gives up at the first one where a filter fails. An
// empty set matches, as there is no square to fail at. The loop is written out rather than using
// forEachSquare so that return leaves the method itself.
bool ForallNode::match(RunState& r) {
  cqlAssert(!variable->bound);
  const SquareMask s = set != nullptr ? set->getSquares(r) : kAllSquares;
  for (SquareMask rest = s; rest != 0; rest &= rest - 1) {
    // The binding from the previous square is still in place here after a success, and has to go
    // before the next one is made.
    if (variable->bound) variable->unbind();
    variable->bindSquare(static_cast<std::uint8_t>(__builtin_ctzll(rest)));
    if (!allMatch(r, filters)) {
      variable->unbind();
      return false;
    }
  }
  if (variable->bound) variable->unbind();
  return true;
}

// ---- attack ----------------------------------------------------------------

AttackNode::AttackNode(SetBase* attackers, SetBase* attacked, const Range* range)
    : attackers(attackers), attacked(attacked), range(range) {
  uassert(attackers != nullptr && attacked != nullptr,
          "Two set specifiers must follow :attack but only one was found");
}

CQL_DEFINE_CLONE(AttackNode)

void AttackNode::deepify(RunState& r) {
  cloneChild(r, attackers);
  cloneChild(r, attacked);
}

void AttackNode::print(RunState& r) const {
  r.print("<%s ", name());
  attackers->print(r);
  r.print(" ");
  attacked->print(r);
  if (range != nullptr) printRange(r, range);
  r.print("> ");
}

// Tallies in attacks how many of the chosen pieces hit each square of the board, then sums the
// entries of the attacked set. The sum therefore counts pairs: two rooks that both reach one
// attacked square give 2, as does one rook reaching two. Without a range, one pair is enough.
bool AttackNode::match(RunState& r) {
  attacks.fill(0);
  const SquareMask a = attackers->getSquares(r);
  const SquareMask t = attacked->getSquares(r);
  auto hit = [&](std::uint8_t s) {
    // Steps that leave the board arrive as kNoSquare and must not index the 64-entry table.
    if (s < 64) ++attacks[s];
  };
  auto slide = [&](std::uint8_t from, const Direction* dirs, int n) {
    for (int i = 0; i < n; ++i) {
      for (std::uint8_t s = offset(from, dirs[i].dx, dirs[i].dy); s < 64;
           s = offset(s, dirs[i].dx, dirs[i].dy)) {
        ++attacks[s];
        // The blocking square is counted before the slide stops, whichever colour stands on it, so
        // a piece also attacks its own side's first blocker.
        if (piece_at_square(r, s) != EMPTY) break;
      }
    }
  };
  forEachSquare(a, [&](std::uint8_t q) {
    const std::uint8_t code = piece_at_square(r, q);
    // A set may contain empty squares; they attack nothing and would fail the piece check below.
    if (code == EMPTY) return;
    uassert(validPieceCode(code), "attacknode bad switch");
    switch (code % 8) {
      case KING:
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            if (dx != 0 || dy != 0) hit(offset(q, dx, dy));
        break;
      case KNIGHT:
        for (const Direction& d : kKnightSteps) hit(offset(q, d.dx, d.dy));
        break;
      case PAWN: {
        // Black pawns attack towards lower ranks, the others towards higher ones. Only the two
        // diagonal steps count, whether or not anything stands there.
        const int up = pieceColour(code) == BLACK ? -1 : 1;
        hit(offset(q, -1, up));
        hit(offset(q, 1, up));
        break;
      }
      case ROOK: slide(q, kOrthogonal, 4); break;
      case BISHOP: slide(q, kDiagonal, 4); break;
      case QUEEN:
        slide(q, kOrthogonal, 4);
        slide(q, kDiagonal, 4);
        break;
      default: uassert(false, "attacknode bad switch");
    }
  });
  count = 0;
  forEachSquare(t, [&](std::uint8_t s) { count += attacks[s]; });
  return range == nullptr ? count > 0 : range->contains(count);
}

SquareMask AttackNode::getSquares(RunState& r) {
  uassert(range == nullptr, "Attack filter has a range, but is used as a square set");
  // The call fills attacks, which the loop below reads, so it cannot be dropped in favour of a
  // cheaper test.
  if (!match(r)) return 0;
  SquareMask result = 0;
  forEachSquare(attacked->getSquares(r), [&](std::uint8_t s) {
    if (attacks[s] > 0) result |= squareBit(s);
  });
  return result;
}

bool AttackNode::match_count(RunState& r, std::int32_t& value) {
  // Both conditions come down to range being non-null.
  uassert(isCountable() && !isSet(), "Attempt to count an attack filter without a range");
  if (!match(r)) return false;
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
  // The parameters have been moved from by now, so the checks must read the members through
  // this->.
  cqlAssert(!this->directions.empty() && this->designators.size() >= 2);
  if (isAttack) uassert(this->directions.size() == 8, "raynode constructor internal");
  for (SetBase* d : this->designators) cqlAssert(d);
}

CQL_DEFINE_CLONE(RayNode)

std::vector<Node*> RayNode::children() const {
  return std::vector<Node*>(designators.begin(), designators.end());
}

void RayNode::deepify(RunState& r) { Clonevec(r, designators); }

void RayNode::print(RunState& r) const {
  printLine(r);
  r.print("<%s ", name());
  if (isAttack) r.print(" isAttack ");
  if (range != nullptr) {
    r.print(" Range: ");
    printRange(r, range);
  }
  for (const Direction& d : directions) r.print(" <%d,%d>", d.dx, d.dy);
  r.print("\n");
  indentMore(r);
  for (std::size_t i = 0; i < designators.size(); ++i) {
    r.printIndent();
    r.print("Ray designator %d of %d: ", static_cast<int>(i), static_cast<int>(designators.size()));
    designators[i]->print(r);
    r.print("\n");
  }
  indentLess(r);
  r.printIndent();
  r.print(" %s>", name());
}

// Walks from the start square looking for one set after another, and relies on match having filled
// designatorSquares. With later sets {a3} and {a6} and a start on a1 going up, a2 is passed if
// empty, a3 advances k to 2, a4 and a5 must be empty, and a6 completes the ray and enters targets.
bool RayNode::rayFrom(RunState& r, std::uint8_t square, Direction d) {
  const std::size_t n = designatorSquares.size();
  uassert(n >= 2, "internal match_starting");
  // The start square already stands for set 0, so the search begins with set 1.
  std::size_t k = 1;
  for (std::uint8_t s = stepSquare(d, square, 1); s < 64; s = stepSquare(d, s, 1)) {
    uassert(k < n, "RayNode::match_starting: internal error");
    // Membership is tested before occupancy, so a piece on a wanted square does not block the ray.
    // Each square serves one set only, and the first fitting square is taken without trying later
    // ones.
    if ((designatorSquares[k] & squareBit(s)) != 0) {
      ++k;
      if (k == n) {
        targets |= squareBit(s);
        return true;
      }
      uassert(k < n, "match_starting, internal");
    } else if (piece_at_square(r, s) != EMPTY) {
      return false;
    }
  }
  return false;
}

bool RayNode::match(RunState& r) {
  targets = 0;
  cqlAssert(designators.size() >= 2);
  designatorSquares.resize(designators.size());
  cqlAssert(designatorSquares.size() == designators.size());
  // All masks are computed before any ray is traced, since rayFrom may consult every one of them
  // for each start square.
  for (std::size_t i = 0; i < designators.size(); ++i)
    designatorSquares[i] = designators[i]->getSquares(r);
  std::int32_t n = 0;
  bool tooMany = false;
  forEachSquare(designatorSquares[0], [&](std::uint8_t q) {
    if (tooMany) return;
    for (const Direction& d : directions) {
      // In attack mode a ray counts only if the piece on the start square slides that way, so
      // kings, knights and pawns start none.
      if (isAttack && !slidesAlong(d, piece_at_square(r, q))) continue;
      if (!rayFrom(r, q, d)) continue;
      // Counts rays, not end squares: two rays that meet on one square add 2 here but set a single
      // bit in targets.
      ++n;
      // Once the maximum is passed the answer is settled: with a maximum of 2, the third ray sets
      // the flag and the remaining start squares return at once. count then keeps its earlier
      // value and targets is incomplete.
      if (range != nullptr && n > range->max) {
        tooMany = true;
        return;
      }
    }
  });
  if (tooMany) return false;
  if (range == nullptr) return targets != 0;
  count = n;
  return range->contains(n);
}

SquareMask RayNode::getSquares(RunState& r) {
  uassert(range == nullptr, "A ray can only be used as a set filter when it does not have a range");
  // The return value is not needed, because targets is zero when no ray was found. Without a range
  // the search is never cut short, so the mask is complete.
  match(r);
  return targets;
}

bool RayNode::match_count(RunState& r, std::int32_t& value) {
  uassert(range != nullptr, "No range: must include a range when counting rays");
  if (!match(r)) return false;
  value = count;
  return true;
}

}  // namespace cql
