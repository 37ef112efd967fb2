/*
 * Keeps the query's variables in the run's table and implements how each kind is bound, read and
 * cleared. squareVariable, tagVariable and numericVariable find a variable by name or create it,
 * and all kinds share one set of names. The table owns the variables through unique pointers, so
 * the raw pointers handed out stay valid while it grows. Square and tag variables must be bound
 * before they are read and unbound before they are bound again, whereas numeric ones are
 * overwritten freely and cleared by reset. AssignNode feeds numeric variables from a countable
 * filter.
 */
#include "cql/variables.h"

#include <cstdio>

#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"

namespace cql {

void SquareVariable::print(RunState& r) const {
  r.print("<%s %s used: %d ", kindName(), name.c_str(), used ? 1 : 0);
  if (bound)
    r.print("square: %s", squareName(square).c_str());
  else
    r.print("unbound");
  r.print(">");
}

bool SquareVariable::getSquare(RunState&, std::uint8_t& sq) {
  // Records that the value was read since the last bindSquare, which clears the mark.
  used = true;
  uassert(bound, "internal, getsquare");
  cqlAssert(square < 64);
  sq = square;
  return true;
}

void SquareVariable::bindSquare(std::uint8_t s) {
  uassert(!bound, "attempt to bind variable already bound: ", name.c_str());
  uassert(s < 64, "internal bad square argument to bindSquare");
  square = s;
  used = false;
  bound = true;
}

// Leaves the old square and the used mark in place, so square means something only while bound is
// true.
void SquareVariable::unbind() {
  uassert(bound, "attempt to unbind unbound variable: ", name.c_str());
  bound = false;
}

void TagVariable::print(RunState& r) const {
  r.print("<%s %s ", kindName(), name.c_str());
  if (bound)
    r.print("tag: %d", id);
  else
    r.print("unbound");
  r.print(">");
}

// Remembers the piece by its identity, 0 to 31, and its square at this moment as the origin. bound
// is set last, so a piece that cannot be found leaves the variable unbound.
void TagVariable::bindId(RunState& r, std::int32_t identity) {
  cqlAssert(identity >= 0 && identity < 32);
  uassert(!bound, "attempt to bind ID when it is already bound");
  id = identity;
  origin = markBoardSquareOf(r, identity);
  uassert(origin < 64, "TagVariable: binding failure: cannot find origin");
  bound = true;
}

// Looks the piece up on the mark board at each call, so the answer follows the piece as it moves.
// A result of 64 or more means it is not on the board; then sq is left alone and false is
// returned.
bool TagVariable::getSquare(RunState& r, std::uint8_t& sq) {
  uassert(r.markBoard != nullptr, "internal tags not turned on");
  uassert(bound, "internal tag get");
  cqlAssert(id >= 0 && id < 32);
  const int at = markBoardSquareOf(r, id);
  if (at >= 64) return false;
  sq = static_cast<std::uint8_t>(at);
  return true;
}

// Gives the square held at binding time, even if the piece has moved since; getSquare gives the
// present one.
std::uint8_t TagVariable::getOrigin() const {
  uassert(bound, "TagVariable: getOrigin: not bound");
  uassert(origin < 64, "TagVariable: bad origin");
  return static_cast<std::uint8_t>(origin);
}

void TagVariable::unbind() {
  uassert(bound, "attempt to unbind unbound variable: ", name.c_str());
  bound = false;
}

void NumericVariable::print(RunState& r) const {
  r.print("<%s %s %d %d %d>", kindName(), name.c_str(), current, best, isMax ? 1 : 0);
}

bool NumericVariable::getSquare(RunState&, std::uint8_t&) {
  uassert(false, "Cannot get the square of numeric variable", name.c_str());
  return false;
}

// current takes the latest value, while best keeps the extreme one. For a maximum, binding 3 and
// then 1 leaves current at 1 and best at 3. The limit is checked only on the side where reset()
// starts best, since a value beyond it could never replace that start.
void NumericVariable::bindNumeric(std::int32_t v) {
  current = v;
  if (isMax) {
    uassert(v >= -kNumericLimit, "bindNumeric low v");
    if (v > best) best = v;
  } else {
    uassert(v <= kNumericLimit, "bindNumeric high v");
    if (v < best) best = v;
  }
}

// Adds to current, not to best, so the count goes on from the last bound value. Straight after
// reset() a maximum stands at -100000, and one increment makes it -99999.
void NumericVariable::increment() {
  uassert(isMax, "increment min");
  ++current;
  if (current > best) best = current;
  uassert(current >= -kNumericLimit, "bindNumeric low v");
}

Variable* findVariable(RunState& r, const char* name) {
  // A null name is accepted only while the table is empty; otherwise it is an error.
  if (name == nullptr) {
    uassert(r.variables.empty(), "bad arg to variable eq");
    return nullptr;
  }
  for (const auto& v : r.variables)
    if (v->name == name) return v.get();
  return nullptr;
}

template <class T, class... Args>
static T* addVariable(RunState& r, Args&&... args) {
  auto v = std::make_unique<T>(std::forward<Args>(args)...);
  // The pointer is taken before the move, which leaves v empty.
  T* raw = v.get();
  r.variables.push_back(std::move(v));
  return raw;
}

NumericVariable* newNumericVariable(RunState& r, const char* name, bool isMax) {
  uassert(name, "invalid null variable name");
  // Refusing a name already in the table, whatever its kind, keeps names unique, so findVariable
  // can stop at its first hit.
  uassert(findVariable(r, name) == nullptr, "internal variable");
  return addVariable<NumericVariable>(r, name, isMax);
}

NumericVariable* numericVariable(RunState& r, const char* name, bool isMax) {
  Variable* v = findVariable(r, name);
  if (v == nullptr) return newNumericVariable(r, name, isMax);
  auto* numeric = dynamic_cast<NumericVariable*>(v);
  uassert(numeric, "expected a numeric variable but got already declared variable: ", name);
  // One variable cannot track both a maximum and a minimum, so a second use of the name must ask
  // for the same orientation.
  if (numeric->isMax != isMax) {
    std::fprintf(stderr,
                 "\nERROR: Attempt to locate field %s with a different max/min orientation than "
                 "existing field\n",
                 name);
    uassert(false, "sort field max/min inconsistency");
  }
  return numeric;
}

SquareVariable* newSquareVariable(RunState& r, const char* name) {
  uassert(name, "invalid null variable name");
  uassert(findVariable(r, name) == nullptr, "internal variable");
  return addVariable<SquareVariable>(r, name);
}

SquareVariable* squareVariable(RunState& r, const char* name) {
  Variable* v = findVariable(r, name);
  if (v == nullptr) return newSquareVariable(r, name);
  // The lookup ignores the kind, so a name already taken by a tag or numeric variable fails this
  // cast and ends in the error.
  auto* sq = dynamic_cast<SquareVariable*>(v);
  uassert(sq, "cannot make square variable from tag variable", name);
  return sq;
}

TagVariable* newTagVariable(RunState& r, const char* name) {
  uassert(name, "invalid null var name in tag create");
  uassert(findVariable(r, name) == nullptr, "internal variable tag");
  // Lets unbindAllTags return at once in a run without tag variables.
  r.hasTagVariables = true;
  return addVariable<TagVariable>(r, name);
}

TagVariable* tagVariable(RunState& r, const char* name) {
  Variable* v = findVariable(r, name);
  if (v == nullptr) return newTagVariable(r, name);
  auto* tag = dynamic_cast<TagVariable*>(v);
  uassert(tag, "expected ID but got already declared square variable: ", name);
  return tag;
}

void resetNumericVariables(RunState& r) {
  for (const auto& v : r.variables)
    if (auto* n = dynamic_cast<NumericVariable*>(v.get())) n->reset();
}

void unbindAllTags(RunState& r) {
  if (!r.hasTagVariables) return;
  // The test of bound is needed because unbind() treats an unbound variable as an error.
  for (const auto& v : r.variables)
    if (auto* t = dynamic_cast<TagVariable*>(v.get()); t != nullptr && t->bound) t->unbind();
}

NumericVariable* matchcountVariable(RunState& r) {
  NumericVariable* v = numericVariable(r, "matchcount", true);
  uassert(v->isMax, "matchcountvar");
  return v;
}

// Numeric variables add nothing through bindNumeric, which leaves bound untouched.
int boundVariableCount(const RunState& r) {
  int n = 0;
  for (const auto& v : r.variables)
    if (v->bound) ++n;
  return n;
}

AssignNode::AssignNode(NumericVariable* variable, Node* countableNode)
    : variable(variable), countableNode(countableNode) {
  cqlAssert(variable != nullptr && countableNode != nullptr);
  // countable and countableNode are two views of one object, one for counting and one for cloning
  // and printing.
  countable = dynamic_cast<Countable*>(countableNode);
  uassert(countable, "unexpected non-countable argument to assignnode");
  // The type alone is not enough: a TransformNode is a Countable by type, but can be counted only
  // if it has a range.
  uassert(countableNode->isCountable(), "argument to assign node is not an actual countable node");
}

CQL_DEFINE_CLONE(AssignNode)

void AssignNode::deepify(RunState& r) {
  // The cast is repeated on the clone, or else the copy would go on counting with the original
  // node. The variable stays shared, so original and copy feed the same best value.
  countableNode = countableNode->clone(r);
  countable = dynamic_cast<Countable*>(countableNode);
}

void AssignNode::print(RunState& r) const {
  r.print("<%s variable: ", name());
  variable->print(r);
  r.print("\n");
  indentMore(r);
  r.printIndent();
  r.print("Node: ");
  countableNode->print(r);
  indentLess(r);
  r.print(" %s>", name());
}

bool AssignNode::match(RunState& r) {
  std::int32_t value = -1000;
  const bool matched = countable->match_count(r, value);
  // Binds only on a match, so the starting value of -1000 does not reach the variable when the
  // filter fails.
  if (matched) variable->bindNumeric(value);
  return matched;
}

}  // namespace cql
