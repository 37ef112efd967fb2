// The echo filter, written `relation`: evaluated at a position (the
// source), it visits every other position of the game (the targets, in
// every variation when the query asks for them) and accepts those where its
// filters hold and every one of its clauses accepts the pair: the side to move,
// the contents of chosen squares (also under echo transforms), distances in
// the move tree from the last position the two share, and the longest
// common run of moves after it. Accepted pairs are recorded for the game and
// written as comments once the game matches the query.
//
// Every evaluation sees its targets through one table of positions in the
// walk's order (a position's parent comes before it), read from the move
// tree's links without playing moves. An echo whose clauses look only at
// the side to move and at the move tree walks the game once, at its first
// evaluation in the game, and answers the later sources from the table that
// walk filled; the steps it counts are those of the walks it saves.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cql/node.h"
#include "cql/transforms.h"

struct Game;
struct MoveNode;

namespace cql {

class NumericVariable;
class SetBase;

// The positions an evaluation visits, in the walk's order.
struct EchoPositions {
  std::vector<MoveNode*> ids;
  std::vector<std::uint8_t> side;    // side to move
  std::vector<std::int32_t> parent;  // the position before; -1 for the first
  std::vector<std::int32_t> depth;   // plies from the first position
  std::vector<std::int32_t> code;    // code of the move that led there; 0 until asked
  void clear();
  // Appends a position; answers its index.
  std::int32_t add(MoveNode* id, std::uint8_t sideToMove, std::int32_t parentIndex);
  std::int32_t size() const { return static_cast<std::int32_t>(ids.size()); }
  std::int32_t codeAt(std::int32_t index);
};

// A source and the targets of its evaluation, in a table of positions: the
// source's path from the game's first position, and for each target
// reached the depth of the last position it shares with the source. Targets
// are reached in the table's order.
class EchoPath {
 public:
  // withCommon: whether the targets' last common positions are wanted (the
  // source's path and branches are read only then).
  void begin(EchoPositions& positions, MoveNode* source, bool withCommon);
  void reach(std::int32_t target);
  MoveNode* id(std::int32_t index) const { return positions_->ids[at(index)]; }
  std::uint8_t side(std::int32_t index) const { return positions_->side[at(index)]; }
  std::int32_t depth(std::int32_t index) const { return positions_->depth[at(index)]; }
  std::int32_t sourceDepth() const { return static_cast<std::int32_t>(sourcePath_.size()) - 1; }
  // The depth of the last common position of the source and a target reached.
  std::int32_t commonDepth(std::int32_t target) const { return common_[at(target)]; }
  // The source's position at a depth, and the code of the move that led there.
  MoveNode* sourceAt(std::int32_t d) const { return sourcePath_[at(d)]; }
  std::int32_t sourceCode(std::int32_t d);
  // The indexes of a target's branch, from its last common position to it.
  const std::vector<std::int32_t>& targetBranch(std::int32_t target);
  std::int32_t code(std::int32_t index) { return positions_->codeAt(index); }

 private:
  static std::size_t at(std::int32_t index) { return static_cast<std::size_t>(index); }
  EchoPositions* positions_ = nullptr;
  bool withCommon_ = false;
  std::vector<MoveNode*> sourcePath_;
  std::vector<std::int32_t> sourceCodes_;  // 0 until asked
  std::vector<std::int32_t> common_;
  std::vector<std::int32_t> branch_;
};

class EchoSpec : public Node {
 public:
  // Whether the pair (source, target) is accepted; a clause that looks at
  // the board finds the game at the target.
  virtual bool matchTarget(RunState& r, EchoPath& path, std::int32_t target) = 0;
  virtual void beginSource(RunState& r);
  virtual void endSource(RunState& r);
  virtual bool matchTransformed(RunState& r, const Transform& t);

  bool active = false;
  MoveNode* source = nullptr;
  Game* game = nullptr;
};

class EchoSideToMoveSpec final : public EchoSpec {
 public:
  explicit EchoSideToMoveSpec(bool same) : same(same) {}
  CQL_NODE_COMMON(EchoSideToMoveSpec)
  void print(RunState& r) const override;
  bool matchTarget(RunState& r, EchoPath& path, std::int32_t target) override;
  void beginSource(RunState& r) override;
  void endSource(RunState& r) override;

  bool same;
  std::uint8_t sourceSide = 2;
};

class EchoSquareSpec final : public EchoSpec {
 public:
  EchoSquareSpec(SetBase* sourceSet, SetBase* targetSet, const Range* matchRange,
                 const Range* mismatchRange);
  CQL_NODE_COMMON(EchoSquareSpec)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  bool matchTarget(RunState& r, EchoPath& path, std::int32_t target) override;
  void beginSource(RunState& r) override;
  bool matchTransformed(RunState& r, const Transform& t) override;

  SetBase* sourceSet;
  SetBase* targetSet;
  const Range* matchRange;
  const Range* mismatchRange;
  SquareMask sourceMask = 0;
  std::uint8_t sourceBoard[64] = {};
};

class EchoTransformSpec final : public EchoSpec {
 public:
  EchoTransformSpec(TransformList transforms, EchoSpec* inner);
  CQL_NODE_COMMON(EchoTransformSpec)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {inner}; }
  void deepify(RunState& r) override { cloneChild(r, inner); }
  bool matchTarget(RunState& r, EchoPath& path, std::int32_t target) override;
  void beginSource(RunState& r) override;
  void endSource(RunState& r) override;

  TransformList transforms;
  EchoSpec* inner;
  const Transform* matchedTransform = nullptr;
};

// The kinds that look at the last common position L of the source S and
// the target T, and at the two branches L ... S and L ... T.
class EchoLcaSpec : public EchoSpec {
 public:
  EchoLcaSpec(NumericVariable* variable, const Range* range);
  bool matchTarget(RunState& r, EchoPath& path, std::int32_t target) final;
  void beginSource(RunState& r) override;
  // commonDepth: the depth of L.
  virtual bool matchBranches(EchoPath& path, std::int32_t target, std::int32_t commonDepth) = 0;
  std::int32_t getCount() const;
  void clearCount() { value = -1; }
  void setcount(std::int32_t v);

  MoveNode* lastCommon = nullptr;
  NumericVariable* variable;
  std::int32_t value = -1;
  const Range* range;
};

class EchoDistanceSpec : public EchoLcaSpec {
 public:
  using EchoLcaSpec::EchoLcaSpec;
  void print(RunState& r) const override;
  bool matchBranches(EchoPath& path, std::int32_t target, std::int32_t commonDepth) override;
  virtual std::int32_t computeDistance(std::int32_t s, std::int32_t t) const = 0;
};

class EchoMaxDistanceSpec final : public EchoDistanceSpec {
 public:
  using EchoDistanceSpec::EchoDistanceSpec;
  CQL_NODE_COMMON(EchoMaxDistanceSpec)
  std::int32_t computeDistance(std::int32_t s, std::int32_t t) const override {
    return s > t ? s : t;
  }
};

class EchoSumDistanceSpec final : public EchoDistanceSpec {
 public:
  using EchoDistanceSpec::EchoDistanceSpec;
  CQL_NODE_COMMON(EchoSumDistanceSpec)
  std::int32_t computeDistance(std::int32_t s, std::int32_t t) const override { return s + t; }
};

class EchoSourceDistanceSpec final : public EchoDistanceSpec {
 public:
  using EchoDistanceSpec::EchoDistanceSpec;
  CQL_NODE_COMMON(EchoSourceDistanceSpec)
  std::int32_t computeDistance(std::int32_t s, std::int32_t) const override { return s; }
};

class EchoTargetDistanceSpec final : public EchoDistanceSpec {
 public:
  using EchoDistanceSpec::EchoDistanceSpec;
  CQL_NODE_COMMON(EchoTargetDistanceSpec)
  std::int32_t computeDistance(std::int32_t, std::int32_t t) const override { return t; }
};

class EchoLongestSubstringSpec final : public EchoLcaSpec {
 public:
  EchoLongestSubstringSpec(NumericVariable* variable, const Range* range);
  CQL_NODE_COMMON(EchoLongestSubstringSpec)
  void print(RunState& r) const override;
  bool matchBranches(EchoPath& path, std::int32_t target, std::int32_t commonDepth) override;

  bool matched = false;
  std::int32_t matchedSourceStart = -1;
  std::int32_t matchedTargetStart = -1;
  std::vector<MoveNode*> sourcePathMatched;
  std::vector<MoveNode*> targetPathMatched;

 private:
  std::vector<std::int32_t> codesA_, codesB_;
  std::vector<std::int32_t> rowA_, rowB_;  // the common-run table's rows
};

struct EchoMatchInfo {
  std::uint32_t gameNumber = 0;
  std::int32_t targetNumber = 0;
  MoveNode* source = nullptr;
  MoveNode* target = nullptr;
  MoveNode* lastCommon = nullptr;
  std::vector<MoveNode*> sourcePath;
  std::vector<MoveNode*> targetPath;
  const Transform* matchedTransform = nullptr;
};

class EchoNode : public MFilter, public VariationFlags, public CommentFlags {
 public:
  EchoNode(std::vector<Node*> filters, std::vector<EchoSpec*> specs);
  CQL_NODE_COMMON(EchoNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  bool match(RunState& r) override;
  // Writes the recorded pairs of the game as comments.
  void echoAnnotateGame(RunState& r);

  std::vector<MFilter*> filters;
  std::vector<EchoSpec*> specs;
  MoveNode* source = nullptr;
  std::vector<EchoMatchInfo> records;
  // The game the records belong to (the run's game epoch).
  std::uint64_t recordsEpoch = 0;
  std::int32_t targetCount = 0;
  Game* game = nullptr;
  bool busy = false;

 private:
  // The positions of the current game, read by the game's first
  // evaluation, which walks it. A later evaluation whose clauses need no
  // more of a target than its side to move and its place in the move tree
  // (no filters, no square clauses) reads the targets from here instead of
  // walking the game again.
  struct GamePositions {
    std::uint64_t epoch = 0;  // the game they were read in; 0: none
    // Whether they are every position of the game, so that the walk's
    // return to a source would have visited only these.
    bool complete = false;
    EchoPositions table;
    // Each position with its index, in the order of the positions' addresses.
    std::vector<std::pair<MoveNode*, std::int32_t>> index;
    // The index of a position; -1 when it is not among them.
    std::int32_t find(MoveNode* id) const;
  };

  // Judges target t of the path (the game at it when walking) and records
  // the pair when it is accepted.
  void visitTarget(RunState& r, std::int32_t t);
  bool acceptTarget(RunState& r, std::int32_t t);
  // Kept out of the loop over the targets: a silent echo does little here.
  [[gnu::noinline]] void takeTarget(RunState& r, std::int32_t t);
  void recordEchoMatch(RunState& r, MoveNode* target);
  // Each clause with its kind, found once rather than at every target.
  struct SpecKind {
    EchoSpec* spec = nullptr;
    EchoSideToMoveSpec* side = nullptr;
    EchoTransformSpec* transform = nullptr;
    EchoLcaSpec* lca = nullptr;
    EchoLongestSubstringSpec* substring = nullptr;
  };
  void findSpecKinds();

  std::vector<SpecKind> kinds_;
  // Whether evaluations may read the targets from the positions read once.
  bool fromPositions_ = false;
  bool anyLca_ = false;
  GamePositions positions_;
  // The table of a walk that reads no positions for the game.
  EchoPositions walked_;
  EchoPath path_;
};

// The longest common run of consecutive equal values: its length, and its
// start in a and in b. Ties go to the run that ends earliest in a, then
// earliest in b.
struct CommonRun {
  std::int32_t length = 0;
  std::int32_t startA = -1;
  std::int32_t startB = -1;
};
CommonRun longestCommonSubstring(const std::vector<std::int32_t>& a,
                                 const std::vector<std::int32_t>& b);
// The same, with the two rows of its table kept by the caller, so that
// many calls allocate nothing.
CommonRun longestCommonSubstring(const std::vector<std::int32_t>& a,
                                 const std::vector<std::int32_t>& b,
                                 std::vector<std::int32_t>& previous,
                                 std::vector<std::int32_t>& current);
// The code of the move that led to the position: to-square x 10000 +
// from-square x 100 + piece code; a null move has a code of its own.
std::int32_t moveCode(const MoveNode* position);
// The positions from the game's first one to the position, read from the
// move tree's links.
void pathFromStart(MoveNode* position, std::vector<MoveNode*>& path);
// The transforms an echo transform keyword stands for; empty for another
// word.
TransformList echoTransformsOfKeyword(const char* word);

}  // namespace cql
