// The node framework of a parsed query: `Node` and the filter layers
// (`MFilter` matched at a position, `SetBase` yielding a square set,
// `GameFilter` testing the header, `CommentBase` writing a comment), the
// second bases `Countable`, `VariationFlags` and `CommentFlags`, `Range`,
// and the tree-wide protocols: cloning with its check, handing down the
// variations flag, silencing, expansion, collecting the sort variables,
// listing a subtree and the diagnostic print.
//
// Nodes are engine objects owned by the run's registry; a node refers to its
// children by plain pointers and never frees them. Copies made by `clone`
// are registered too and go with the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cql/registry.h"
#include "cql/squares.h"

namespace cql {

class RunState;
class Transform;
class Variable;

class Range : public Deleteable {
 public:
  explicit Range(std::int32_t v) : min(v), max(v) {}
  Range(std::int32_t min, std::int32_t max);
  bool contains(std::int32_t v) const { return min <= v && v <= max; }
  std::int32_t min;
  std::int32_t max;
};
void printRange(RunState& r, const Range* range);

class Node : public Deleteable {
 public:
  virtual void print(RunState& r) const;
  virtual const char* name() const = 0;
  virtual std::vector<Node*> children() const { return {}; }
  // Replaces each child by its clone.
  virtual void deepify(RunState&) {}
  virtual Node* clone(RunState& r) const = 0;
  virtual void expand(RunState& r);
  virtual bool isVacuous() const { return false; }
  // What a board transform changes in the node's own data (squares, pieces,
  // colours, results, directions); most nodes hold none.
  virtual void transformSelf(RunState&, const Transform&) {}
  // The children, then the node itself.
  virtual void transform_in_place(RunState& r, const Transform& t);
  // A clone, transformed; the source is untouched.
  Node* transformedClone(RunState& r, const Transform& t) const;
  virtual bool isSet() const { return false; }
  virtual bool isCountable() const;
  void setVariations(RunState& r, bool v);
  bool anyVacuous() const;
  void collectVariables(std::vector<Variable*>& list) const;

  bool deleted = false;
  bool topLevel = false;
};

class MFilter : public Node {
 public:
  // Whether the filter holds at the game's current position; a filter that
  // moves the game brings it back before it answers.
  virtual bool match(RunState& r) = 0;
};

class SetBase : public MFilter {
 public:
  virtual SquareMask getSquares(RunState& r) = 0;
  bool match(RunState& r) override { return getSquares(r) != 0; }
  bool isSet() const override { return true; }
};

class GameFilter : public MFilter {
 public:
  virtual bool matchHeader(RunState& r) = 0;
  bool match(RunState& r) override { return matchHeader(r); }
};

class CommentBase : public MFilter {
 public:
  virtual std::string commentText(RunState& r) = 0;
  bool match(RunState& r) override;
};

class SimpleNode : public MFilter {};

class Countable {
 public:
  virtual ~Countable() = default;
  // Matches at the position and, when it does, stores its number in value.
  virtual bool match_count(RunState& r, std::int32_t& value) = 0;
};

class VariationFlags {
 public:
  virtual ~VariationFlags() = default;
  void setVariationsFlag(bool v);
  bool variationsValue() const;
  void printVariations(RunState& r) const;
  bool variationsSet = false;
  bool variations = false;
};

class CommentFlags {
 public:
  virtual ~CommentFlags() = default;
  bool silent = false;
};

// Parameter nodes that stand for a keyword.
class Childless : public Node {};

class KeywordNode : public Childless {
 public:
  explicit KeywordNode(const char* keyword);
  void print(RunState& r) const override;
  const char* keyword;
};

// Checks a fresh copy: same number of children, same classes, no child
// shared with the source.
void cloneverify(RunState& r, const Node* source, const Node* copy);
Node* finishClone(RunState& r, const Node* source, Node* copy);
[[noreturn]] void cqlErrorNullClone();
template <class T>
void cloneChild(RunState& r, T*& child) {
  if (child != nullptr) child = static_cast<T*>(child->clone(r));
}
template <class T>
void Clonevec(RunState& r, std::vector<T*>& list) {
  for (T*& p : list) {
    if (p == nullptr) cqlErrorNullClone();
    p = static_cast<T*>(p->clone(r));
  }
}
// The node, then every node below it, depth first, each before its children.
std::vector<Node*> subtreeNodes(Node* node);
void expandSilent(Node* node);
void notSilentRecursive(Node* node);
void markDeleted(Node* node);
template <class T>
void addUnique(std::vector<T>& list, T element) {
  for (const T& e : list)
    if (e == element) return;
  list.push_back(element);
}
void indentMore(RunState& r);
void indentLess(RunState& r);

}  // namespace cql

// In a class body: the name and the clone of a node class (the clone is
// defined in the class's .cpp file with CQL_DEFINE_CLONE).
#define CQL_NODE_COMMON(Class)                         \
  const char* name() const override { return #Class; } \
  ::cql::Node* clone(::cql::RunState& r) const override;
#define CQL_DEFINE_CLONE(Class)                               \
  ::cql::Node* Class::clone(::cql::RunState& r) const {       \
    return ::cql::finishClone(r, this, r.make<Class>(*this)); \
  }
