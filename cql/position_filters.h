// The filters that test the current position by a simple property (check,
// mate, side to move, place in the game tree), the conjunction of filters,
// the move filters (`move` and `move previous`), `movenumber`, the comment
// filters, and the nodes that carry the query's parameters to the root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cql/node.h"

// Declared outside the namespace because the type is global; inside it, the name would mean a
// different type.
struct MoveNode;

namespace cql {

class PieceLoc;

// For filters without operands or state of their own: the classes differ only in match, which the
// source file defines one by one.
#define CQL_SIMPLE_NODE(Class)        \
  class Class : public SimpleNode {   \
   public:                            \
    CQL_NODE_COMMON(Class)            \
    bool match(RunState& r) override; \
  };
CQL_SIMPLE_NODE(CheckNode)
CQL_SIMPLE_NODE(MateNode)
CQL_SIMPLE_NODE(StalemateNode)
CQL_SIMPLE_NODE(InitialNode)
CQL_SIMPLE_NODE(TerminalNode)
CQL_SIMPLE_NODE(InMainlineNode)
CQL_SIMPLE_NODE(InVariationNode)
CQL_SIMPLE_NODE(BeginVariationNode)
#undef CQL_SIMPLE_NODE

class ColorNode : public MFilter {
 public:
  explicit ColorNode(std::uint8_t color) : color(color) {}
  CQL_NODE_COMMON(ColorNode)
  void transformSelf(RunState& r, const Transform& t) override;
  void print(RunState& r) const override;
  bool match(RunState& r) override;
  // The side to move that matches: 0 for White, 1 for Black.
  std::uint8_t color;
};

class PositionNode : public MFilter {
 public:
  explicit PositionNode(std::vector<Node*> filters);
  CQL_NODE_COMMON(PositionNode)
  void print(RunState& r) const override;
  // The children and deepify both work from this one list, so a filter added to it is visited and
  // copied without further code.
  std::vector<Node*> children() const override { return {filters.begin(), filters.end()}; }
  void deepify(RunState& r) override { Clonevec(r, filters); }
  bool match(RunState& r) override;
  std::vector<MFilter*> filters;
};

// The common part of the two move filters. A subclass says which moves are candidates (getMoves)
// and on which side of the current position they lie (isPast); the matching and the resulting
// squares are shared.
class MoveBase : public SetBase, public VariationFlags {
 public:
  MoveBase(SetBase* from, SetBase* to, PieceLoc* promote, SetBase* enpassant, bool nullMove,
           bool primary, bool secondary);
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  SquareMask getSquares(RunState& r) override;
  virtual std::vector<MoveNode*> getMoves(RunState& r) = 0;
  // Leaves the game at the node where it found it, whatever the answer.
  bool match_move(RunState& r, MoveNode* candidate);
  virtual bool isPast() const = 0;

  // This and the next three parts may be null, which sets no condition on the move.
  SetBase* from;
  SetBase* to;
  PieceLoc* promote;
  SetBase* enpassant;
  // Never set together with secondary; the constructor checks this.
  bool primary;
  bool secondary;
  bool nullMove;
};

class MoveFutureNode : public MoveBase {
 public:
  using MoveBase::MoveBase;
  CQL_NODE_COMMON(MoveFutureNode)
  std::vector<MoveNode*> getMoves(RunState& r) override;
  bool isPast() const override { return false; }
  // Set by a `next` sequence while it tests one continuation.
  std::int32_t boundIndex = -1;
  // Null when nothing is bound, and boundIndex must then be -1. Otherwise the index must be the
  // place of this move in the full list of continuations. Both have to be set and cleared
  // together, or getMoves fails its assertions.
  MoveNode* boundMove = nullptr;
};

class MovePastNode : public MoveBase {
 public:
  using MoveBase::MoveBase;
  CQL_NODE_COMMON(MovePastNode)
  std::vector<MoveNode*> getMoves(RunState& r) override;
  bool isPast() const override { return true; }
};

// The plain match runs match_count and drops the number.
class MoveNumberNode : public MFilter, public Countable {
 public:
  explicit MoveNumberNode(const Range* range);
  CQL_NODE_COMMON(MoveNumberNode)
  void print(RunState& r) const override;
  bool match(RunState& r) override;
  // Writes value only when it answers true.
  bool match_count(RunState& r, std::int32_t& value) override;
  const Range* range;
};

class CommentString : public CommentBase {
 public:
  explicit CommentString(const char* text);
  CQL_NODE_COMMON(CommentString)
  void print(RunState& r) const override;
  std::string commentText(RunState&) override { return text; }
  // A copy of the text, so the pointer given to the constructor need not outlive the node.
  std::string text;
};

class CommentSet : public CommentBase {
 public:
  explicit CommentSet(SetBase* set);
  CQL_NODE_COMMON(CommentSet)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {set}; }
  void deepify(RunState& r) override { cloneChild(r, set); }
  std::string commentText(RunState& r) override;
  // Never null, and evaluated again for each comment, so the text follows the current position.
  SetBase* set;
};

class MatchCommentNode : public MFilter {
 public:
  explicit MatchCommentNode(const char* text);
  CQL_NODE_COMMON(MatchCommentNode)
  void print(RunState& r) const override;
  bool match(RunState& r) override;
  std::string text;
};

class ExtensionNode : public MFilter {
 public:
  CQL_NODE_COMMON(ExtensionNode)
  bool match(RunState& r) override;
};

// ---- parameter nodes ----------------------------------------------------------

class MatchCountNode : public Node {
 public:
  MatchCountNode(const Range* range, bool sort);
  CQL_NODE_COMMON(MatchCountNode)
  void print(RunState& r) const override;
  // Never null, with a lower bound of at least 0, as the constructor checks.
  const Range* range;
  bool sort;
};

class SilentFeatureNode : public KeywordNode {
 public:
  SilentFeatureNode() : KeywordNode("silent") {}
  CQL_NODE_COMMON(SilentFeatureNode)
};

class VariationsNode : public KeywordNode {
 public:
  VariationsNode() : KeywordNode(":variations") {}
  CQL_NODE_COMMON(VariationsNode)
};

class PgnNode : public Node {
 public:
  explicit PgnNode(const char* file) : file(file) {}
  CQL_NODE_COMMON(PgnNode)
  void print(RunState& r) const override;
  // Only the pointer is kept, unlike the texts of the comment filters: the characters must live as
  // long as the node.
  const char* file;
};

class OutputNode : public Node {
 public:
  explicit OutputNode(const char* file) : file(file) {}
  CQL_NODE_COMMON(OutputNode)
  void print(RunState& r) const override;
  // Held by pointer as in PgnNode, with the same demand on its lifetime.
  const char* file;
};

// The `gamenumber` parameter; the root reads its range before the walk.
class GameNumberNode : public GameFilter {
 public:
  explicit GameNumberNode(const Range* range) : range(range) {}
  CQL_NODE_COMMON(GameNumberNode)
  void print(RunState& r) const override;
  bool matchHeader(RunState& r) override;
  // Must not be null, since matchHeader reads it without a test.
  const Range* range;
};

}  // namespace cql
