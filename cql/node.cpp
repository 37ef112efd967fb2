/*
 * Implements what the nodes of a query tree share: copying, transforming, flag passing, variable
 * collection and printing. Each of these reaches the tree through children(), so a node class that
 * leaves a child out of that list hides the whole branch from them. A clone starts as a
 * member-wise copy that still points at the source's children; deepify replaces these and
 * cloneverify compares the two trees. Flags found on second bases such as VariationFlags are
 * reached by dynamic_cast from Node.
 */
#include "cql/node.h"

#include <cstring>

#include "cql/board_bridge.h"
#include "cql/echo_filter.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql/tokens.h"
#include "cql/variables.h"

namespace cql {

Range::Range(std::int32_t min, std::int32_t max) : min(min), max(max) {
  uassert(max >= min, "Invalid range: max smaller than min");
}

void printRange(RunState& r, const Range* range) {
  cqlAssert(range);
  r.print("<%s %d %d>", "Range", range->min, range->max);
}

void Node::print(RunState& r) const { r.print("<%s>", name()); }

// Countable is not derived from Node, so this is a cast across to a second base, decided by the
// object's real class.
bool Node::isCountable() const { return dynamic_cast<const Countable*>(this) != nullptr; }

void Node::transform_in_place(RunState& r, const Transform& t) {
  for (Node* child : children()) {
    uassert(child, "null child transform");
    child->transform_in_place(r, t);
  }
  transformSelf(r, t);
}

Node* Node::transformedClone(RunState& r, const Transform& t) const {
  Node* copy = clone(r);
  // Transforming works in place, so it has to be done on the copy; on this node it would change
  // the source query.
  copy->transform_in_place(r, t);
  return copy;
}

void Node::expand(RunState& r) {
  for (Node* child : children()) {
    uassert(child, "null child expand");
    child->expand(r);
  }
}

void Node::setVariations(RunState& r, bool v) {
  const std::vector<Node*> kids = children();
  for (Node* child : kids) {
    if (child == nullptr) {
      r.print("Internal error in node: %s\n", name());
      r.print("Got a null child among nchildren of: %lu\n",
              static_cast<unsigned long>(kids.size()));
      r.print("bad node is: ");
      print(r);
      uassert(false, "unexpected null child in setVariations");
    }
    if (auto* flags = dynamic_cast<VariationFlags*>(child)) {
      // The flag may be set once per node. A child reachable by two paths would be visited twice
      // and throw here. The node on which the walk starts is not flagged itself, just those below
      // it.
      uassert(!flags->variationsSet, "unexpected set variation");
      flags->setVariationsFlag(v);
    }
    child->setVariations(r, v);
  }
}

std::vector<Node*> subtreeNodes(Node* node) {
  // An explicit stack: a query nested as deep as the parser allows is walked
  // without deep recursion.
  std::vector<Node*> result, stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    result.push_back(n);
    const std::vector<Node*> kids = n->children();
    // Pushed in reverse so that the first child is popped first: for children a, b the stack gets
    // b, then a, and a's whole branch is listed before b.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return result;
}

bool Node::anyVacuous() const {
  for (Node* n : subtreeNodes(const_cast<Node*>(this)))
    if (n->isVacuous()) return true;
  return false;
}

void Node::collectVariables(std::vector<Variable*>& list) const {
  for (Node* n : subtreeNodes(const_cast<Node*>(this))) {
    if (auto* assign = dynamic_cast<AssignNode*>(n)) {
      uassert(assign->variable, "unexpected null variable in an assignnode");
      // Several assignments may name one variable; it is listed once, at its first place in tree
      // order.
      addUnique<Variable*>(list, assign->variable);
    } else if (auto* lca = dynamic_cast<EchoLcaSpec*>(n); lca != nullptr && lca->variable) {
      addUnique<Variable*>(list, lca->variable);
    }
  }
}

void VariationFlags::setVariationsFlag(bool v) {
  uassert(!variationsSet, "attempt to set variations on flag that was already set");
  variations = v;
  variationsSet = true;
}

bool VariationFlags::variationsValue() const {
  uassert(variationsSet, "variations flags are not yet set on this node");
  return variations;
}

void VariationFlags::printVariations(RunState& r) const {
  if (variationsSet && variations) r.print(" variations ");
}

KeywordNode::KeywordNode(const char* keyword) : keyword(keyword) {
  // A leading colon is skipped for the check alone: ":pgn" is looked up as "pgn", while the member
  // keeps the colon.
  const char* word = keyword != nullptr && keyword[0] == ':' ? keyword + 1 : keyword;
  uassert(word != nullptr && word[0] != '\0' && isReservedWord(word), "KeywordNode: internal");
}

void KeywordNode::print(RunState& r) const { r.print("%s: %s>", name(), keyword); }

bool CommentBase::match(RunState& r) {
  const std::string text = commentText(r);
  // Texts of 200 bytes or more throw; 199 is the longest accepted.
  uassert(text.size() < 200, "bad comment");
  appendCqlComment(r, text.c_str());
  return true;
}

void cqlErrorNullClone() { cqlError("Clonevec: unexpected null argument"); }

void cloneverify(RunState& r, const Node* s, const Node* t) {
  uassert(s, "cloneverify s");
  uassert(t, "cloneverify t");
  const std::vector<Node*> a = s->children(), b = t->children();
  uassert(a.size() == b.size(), "bad child count");
  for (std::size_t i = 0; i < a.size(); ++i) {
    uassert(a[i] != nullptr && b[i] != nullptr, "internal cloneverify");
    uassert(std::strcmp(a[i]->name(), b[i]->name()) == 0, "bad classes");
    // A shared child would be changed in both trees by a later transform of the copy, so a class
    // whose deepify forgets a child is caught here.
    if (a[i] == b[i]) {
      r.print("Unexpected identical children after cloning. \n");
      r.print("Source child: \n");
      a[i]->print(r);
      r.print("\nTarget child: \n");
      a[i]->print(r);
      r.print("\n");
      uassert(false, "cloneverify child identical");
    }
    cloneverify(r, a[i], b[i]);
  }
}

Node* finishClone(RunState& r, const Node* source, Node* copy) {
  // Before this call the copy still shares its children with the source, which cloneverify would
  // reject.
  copy->deepify(r);
  cloneverify(r, source, copy);
  return copy;
}

void expandSilent(Node* node) {
  for (Node* n : subtreeNodes(node)) {
    if (auto* flags = dynamic_cast<CommentFlags*>(n)) flags->silent = true;
    // subtreeNodes passes over null children, so a null has to be looked for here to be reported.
    for (Node* child : n->children()) uassert(child, "null child expand silent");
  }
}

void notSilentRecursive(Node* node) {
  for (Node* n : subtreeNodes(node)) {
    for (Node* child : n->children()) uassert(child, "null child notsilentrecursive");
    // The class is recognised by its name() text; renaming NotNode would stop this silencing
    // without a compile error.
    if (std::strcmp(n->name(), "NotNode") == 0) expandSilent(n);
  }
}

void markDeleted(Node* node) {
  uassert(!node->deleted, "internal delete");
  node->deleted = true;
}

void indentMore(RunState& r) { ++r.indentLevel; }
void indentLess(RunState& r) { --r.indentLevel; }

}  // namespace cql
