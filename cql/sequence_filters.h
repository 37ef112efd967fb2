// The sequence filters: `next` and `previous` (and their two-ply forms
// `next2`, `previous2`) match a pattern of consecutive positions, forward
// along every branch or backward towards the game's start, keeping the
// longest match; `next*` and `previous*` count the positions ahead or behind
// that satisfy a filter. The pattern is a regular expression whose letters
// are filters, each consuming one position: holders, optional, star, plus,
// repeat and parenthesised lists.
//
// The search is exhaustive backtracking with the tie rules of each step; an
// occurrence of a star's (or plus's) inner constituent that consumes no
// position counts as none, so patterns such as ((a?)*) end. A match may
// hold at most kMaxSequencePositions positions; a search that goes deeper
// stops the run with the "Too long seqret" error, so the recursion stays
// bounded.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "cql/node.h"

struct MoveNode;

namespace cql {

class MoveFutureNode;
class HolderConstituent;

constexpr std::int32_t kMaxSequencePositions = 9999;

class SeqConstituent : public Node {
 public:
  virtual bool mayBeEmpty() const = 0;
  virtual void setOffset(std::int32_t i);
  std::int32_t offset = -1;
};

class HolderConstituent : public SeqConstituent {
 public:
  explicit HolderConstituent(Node* filter);
  CQL_NODE_COMMON(HolderConstituent)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {filter}; }
  void deepify(RunState& r) override { cloneChild(r, filter); }
  bool mayBeEmpty() const override { return false; }
  void setOffset(std::int32_t i) override;
  MFilter* filter;
  // The move filters of the filter (see linearize), found once.
  std::vector<MoveFutureNode*> moveFilters;
  bool moveFiltersFound = false;
};

class OptionalConstituent : public SeqConstituent {
 public:
  explicit OptionalConstituent(SeqConstituent* inner);
  CQL_NODE_COMMON(OptionalConstituent)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {inner}; }
  void deepify(RunState& r) override { cloneChild(r, inner); }
  bool mayBeEmpty() const override { return true; }
  void setOffset(std::int32_t i) override;
  SeqConstituent* inner;
};

class StarConstituent : public SeqConstituent {
 public:
  explicit StarConstituent(SeqConstituent* inner);
  CQL_NODE_COMMON(StarConstituent)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {inner}; }
  void deepify(RunState& r) override { cloneChild(r, inner); }
  bool mayBeEmpty() const override { return true; }
  void setOffset(std::int32_t i) override;
  SeqConstituent* inner;
};

class PlusConstituent : public SeqConstituent {
 public:
  PlusConstituent(RunState& r, SeqConstituent* inner);
  CQL_NODE_COMMON(PlusConstituent)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {star}; }
  void deepify(RunState& r) override { cloneChild(r, star); }
  bool mayBeEmpty() const override { return star->inner->mayBeEmpty(); }
  void setOffset(std::int32_t i) override;
  StarConstituent* star;
};

class RepeatConstituent : public SeqConstituent {
 public:
  RepeatConstituent(SeqConstituent* inner, std::int32_t min, std::int32_t max);
  CQL_NODE_COMMON(RepeatConstituent)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {inner}; }
  void deepify(RunState& r) override { cloneChild(r, inner); }
  bool mayBeEmpty() const override { return min == 0 || inner->mayBeEmpty(); }
  void setOffset(std::int32_t i) override;
  SeqConstituent* inner;
  std::int32_t min;
  std::int32_t max;
};

class VectorConstituent : public SeqConstituent {
 public:
  explicit VectorConstituent(std::vector<SeqConstituent*> members);
  CQL_NODE_COMMON(VectorConstituent)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override { Clonevec(r, members); }
  bool mayBeEmpty() const override;
  void setOffset(std::int32_t i) override;
  std::vector<SeqConstituent*> members;
};

// The matched positions, stored from the last to the first, each with the
// offset of the top-level constituent that consumed it (-1 for a skip).
struct SeqRet {
  bool matched = false;
  std::vector<MoveNode*> positions;
  std::vector<std::int32_t> offsets;
  static SeqRet unmatched() { return {}; }
  static SeqRet matchedEmpty() { return {true, {}, {}}; }
  std::int32_t size() const;
  void addParent(MoveNode* position, std::int32_t offset);
  // Matched, and the other is unmatched or shorter.
  bool betterThan(const SeqRet& other) const;
};

class SequenceBase : public MFilter, public Countable, public VariationFlags, public CommentFlags {
 public:
  SequenceBase(RunState& r, std::vector<SeqConstituent*> constituents, const Range* range,
               bool twoPly, bool nestBan);
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  bool isCountable() const override { return true; }
  virtual bool forward() const = 0;
  // Whether the current position was annotated by an earlier match of this
  // filter in this game.
  bool nestSeenPosition(RunState& r) const;
  void nestsClear() { seen.clear(); }

  std::vector<SeqConstituent*> constituents;
  const Range* range;
  std::int32_t matchCount = -1;
  bool busy = false;
  HolderConstituent* whiteSkip = nullptr;
  HolderConstituent* blackSkip = nullptr;
  std::uint8_t skipColor = 2;
  bool twoPly;
  bool nestBan;
  std::set<MoveNode*> seen;

 private:
  struct Entry {
    SeqConstituent* constituent;
    // For a star pushed after an occurrence of its inner constituent: the
    // positions consumed when it was pushed (-1 otherwise).
    std::int32_t consumedAtPush;
  };
  using Stack = std::vector<Entry>;

  SeqRet matchStack(RunState& r, Stack& stack);
  SeqRet matchVector(RunState& r, VectorConstituent* v, Stack& stack);
  SeqRet matchStar(RunState& r, const Entry& e, Stack& stack);
  SeqRet matchRepeat(RunState& r, RepeatConstituent* c, Stack& stack);
  SeqRet matchHolder(RunState& r, HolderConstituent* h, Stack& stack);
  SeqRet matchPlus(RunState& r, PlusConstituent* p, Stack& stack);
  SeqRet matchOptional(RunState& r, OptionalConstituent* o, Stack& stack);
  SeqRet matchAtLineEnd(RunState& r, Stack& stack);
  SeqRet computeLinearize(RunState& r, HolderConstituent* h, Stack& stack);
  // Consumes the current position with h and matches the rest after it.
  SeqRet continueAfter(RunState& r, HolderConstituent* h, Stack& stack);
  void notate(RunState& r, const SeqRet& ret);
  // Positions the pattern may still consume from the current position.
  std::int32_t positionsLeft(RunState& r) const;

  std::int32_t consumed_ = 0;
};

class FutureNode : public SequenceBase {
 public:
  using SequenceBase::SequenceBase;
  CQL_NODE_COMMON(FutureNode)
  bool forward() const override { return true; }
};

class PastNode : public SequenceBase {
 public:
  using SequenceBase::SequenceBase;
  CQL_NODE_COMMON(PastNode)
  bool forward() const override { return false; }
};

// next* and previous*: positions ahead (behind) that satisfy the filter,
// within the depth limit.
class StarSearchBase : public MFilter, public Countable, public CommentFlags {
 public:
  StarSearchBase(Node* filter, const Range* range, std::int32_t depth, const char* nonFilterError);
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {filter}; }
  void deepify(RunState& r) override { cloneChild(r, filter); }
  bool match(RunState& r) override;
  bool match_count(RunState& r, std::int32_t& value) override;
  bool isCountable() const override { return true; }
  virtual bool forward() const = 0;
  virtual bool searchVariations(RunState& r) const = 0;
  virtual const char* commentFormat() const = 0;
  virtual const char* missingRangeError() const = 0;

  std::int32_t count = 0;
  std::int32_t depthLimit;
  MFilter* filter;
  const Range* range;

 private:
  // When the filter answers from the position alone (check, mate,
  // stalemate, the side to move), a forward search reads the game's
  // positions, their children and the filter's answer at each once per game,
  // and later evaluations search that tree instead of playing the moves.
  struct GameTree {
    std::uint64_t epoch = 0;  // the game it was read in; 0: none
    bool withVariations = false;
    std::vector<MoveNode*> ids;            // in walk order
    std::vector<std::int32_t> firstChild;  // into children
    std::vector<std::int32_t> childCount;  // numChildren there
    std::vector<std::int32_t> children;    // each position's children, in order
    std::vector<std::uint8_t> holds;       // the filter's answer
    std::unordered_map<MoveNode*, std::int32_t> index;
  };
  bool filterReadsPositionOnly();
  void readGameTree(RunState& r, bool withVariations);
  void searchGameTree(RunState& r, std::int32_t start, std::vector<MoveNode*>& found);

  GameTree tree_;
  int positionOnly_ = -1;  // -1 unknown, 0 no, 1 yes
  struct TreeFrame {
    std::int32_t index;
    std::int32_t next;
    std::int32_t depth;
  };
  std::vector<TreeFrame> treeFrames_;
  std::vector<MoveNode*> found_;
};

class FutureStarNode : public StarSearchBase, public VariationFlags {
 public:
  FutureStarNode(Node* filter, const Range* range, std::int32_t depth)
      : StarSearchBase(filter, range, depth, "unexpected nonmfilter to futurestartnode") {}
  CQL_NODE_COMMON(FutureStarNode)
  bool forward() const override { return true; }
  bool searchVariations(RunState&) const override { return variationsValue(); }
  const char* commentFormat() const override { return "next* %d of %d"; }
  const char* missingRangeError() const override {
    return "If next* is sorted, it requires an explicit range: missing range";
  }
};

class PastStarNode : public StarSearchBase {
 public:
  PastStarNode(Node* filter, const Range* range, std::int32_t depth)
      : StarSearchBase(filter, range, depth, "unexpected nonmfilter to paststarnode") {}
  CQL_NODE_COMMON(PastStarNode)
  bool forward() const override { return false; }
  bool searchVariations(RunState& r) const override;
  const char* commentFormat() const override { return "previous* %d of %d"; }
  const char* missingRangeError() const override {
    return "If previous* is sorted, it requires an explicit range: missing range";
  }
};

// Every sequence filter of the query, found once per run; their nest bans
// are emptied before each game.
void nestsClear(RunState& r, Node* root);

}  // namespace cql
