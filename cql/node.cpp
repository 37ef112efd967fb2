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
  r.Print("<%s %d %d>", "Range", range->min, range->max);
}

void Node::Print(RunState& r) const { r.Print("<%s>", Name()); }

bool Node::IsCountable() const { return dynamic_cast<const Countable*>(this) != nullptr; }

void Node::TransformInPlace(RunState& r, const Transform& t) {
  for (Node* child : Children()) {
    uassert(child, "null child transform");
    child->TransformInPlace(r, t);
  }
  TransformSelf(r, t);
}

Node* Node::TransformedClone(RunState& r, const Transform& t) const {
  Node* copy = Clone(r);
  copy->TransformInPlace(r, t);
  return copy;
}

void Node::Expand(RunState& r) {
  for (Node* child : Children()) {
    uassert(child, "null child expand");
    child->Expand(r);
  }
}

void Node::SetVariations(RunState& r, bool v) {
  const std::vector<Node*> kids = Children();
  for (Node* child : kids) {
    if (child == nullptr) {
      r.Print("Internal error in node: %s\n", Name());
      r.Print("Got a null child among nchildren of: %lu\n",
              static_cast<unsigned long>(kids.size()));
      r.Print("bad node is: ");
      Print(r);
      uassert(false, "unexpected null child in setVariations");
    }
    if (auto* flags = dynamic_cast<VariationFlags*>(child)) {
      uassert(!flags->variationsSet, "unexpected set variation");
      flags->SetVariationsFlag(v);
    }
    child->SetVariations(r, v);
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
    const std::vector<Node*> kids = n->Children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return result;
}

bool Node::AnyVacuous() const {
  for (Node* n : subtreeNodes(const_cast<Node*>(this)))
    if (n->IsVacuous()) return true;
  return false;
}

void Node::CollectVariables(std::vector<Variable*>& list) const {
  for (Node* n : subtreeNodes(const_cast<Node*>(this))) {
    if (auto* assign = dynamic_cast<AssignNode*>(n)) {
      uassert(assign->variable, "unexpected null variable in an assignnode");
      addUnique<Variable*>(list, assign->variable);
    } else if (auto* lca = dynamic_cast<EchoLcaSpec*>(n); lca != nullptr && lca->variable) {
      addUnique<Variable*>(list, lca->variable);
    }
  }
}

void VariationFlags::SetVariationsFlag(bool v) {
  uassert(!variationsSet, "attempt to set variations on flag that was already set");
  variations = v;
  variationsSet = true;
}

bool VariationFlags::VariationsValue() const {
  uassert(variationsSet, "variations flags are not yet set on this node");
  return variations;
}

void VariationFlags::PrintVariations(RunState& r) const {
  if (variationsSet && variations) r.Print(" variations ");
}

KeywordNode::KeywordNode(const char* keyword) : keyword(keyword) {
  const char* word = keyword != nullptr && keyword[0] == ':' ? keyword + 1 : keyword;
  uassert(word != nullptr && word[0] != '\0' && isReservedWord(word), "KeywordNode: internal");
}

void KeywordNode::Print(RunState& r) const { r.Print("%s: %s>", Name(), keyword); }

bool CommentBase::Match(RunState& r) {
  const std::string text = CommentText(r);
  uassert(text.size() < 200, "bad comment");
  appendCqlComment(r, text.c_str());
  return true;
}

void cqlErrorNullClone() { cqlError("Clonevec: unexpected null argument"); }

void cloneVerify(RunState& r, const Node* s, const Node* t) {
  uassert(s, "cloneverify s");
  uassert(t, "cloneverify t");
  const std::vector<Node*> a = s->Children(), b = t->Children();
  uassert(a.size() == b.size(), "bad child count");
  for (std::size_t i = 0; i < a.size(); ++i) {
    uassert(a[i] != nullptr && b[i] != nullptr, "internal cloneverify");
    uassert(std::strcmp(a[i]->Name(), b[i]->Name()) == 0, "bad classes");
    if (a[i] == b[i]) {
      r.Print("Unexpected identical children after cloning. \n");
      r.Print("Source child: \n");
      a[i]->Print(r);
      r.Print("\nTarget child: \n");
      a[i]->Print(r);
      r.Print("\n");
      uassert(false, "cloneverify child identical");
    }
    cloneVerify(r, a[i], b[i]);
  }
}

Node* finishClone(RunState& r, const Node* source, Node* copy) {
  copy->Deepify(r);
  cloneVerify(r, source, copy);
  return copy;
}

void expandSilent(Node* node) {
  for (Node* n : subtreeNodes(node)) {
    if (auto* flags = dynamic_cast<CommentFlags*>(n)) flags->silent = true;
    for (Node* child : n->Children()) uassert(child, "null child expand silent");
  }
}

void notSilentRecursive(Node* node) {
  for (Node* n : subtreeNodes(node)) {
    for (Node* child : n->Children()) uassert(child, "null child notsilentrecursive");
    if (std::strcmp(n->Name(), "NotNode") == 0) expandSilent(n);
  }
}

void markDeleted(Node* node) {
  uassert(!node->deleted, "internal delete");
  node->deleted = true;
}

void indentMore(RunState& r) { ++r.indentLevel; }
void indentLess(RunState& r) { --r.indentLevel; }

}  // namespace cql
