#include "cql/echo_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/game.h"
#include "core/position.h"
#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql/variables.h"

namespace cql {

namespace {

// The SOURCE and TARGET texts stay below the comment layer's limit.
constexpr std::size_t kPartnerTextLimit = 2000;

void printLine(RunState& r) {
  r.print("\n");
  r.printIndent();
}

std::uint8_t sideToMove(RunState& r) { return r.game->currentPosition->sideToMove; }

// A position's identity as the walk sees it: the first move of a variation
// stands for the position of the move it replaces.
MoveNode* normalised(MoveNode* n) {
  while (n->prev != nullptr && n->prev->IsLineStart() && n->prev->parent != nullptr)
    n = n->prev->parent;
  return n;
}

// The source's text lists its targets (a target's text its sources), as
// far as fits; the list closes with "]" either way.
std::string partnerText(const char* head, int number, const std::vector<int>& partners) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %d [", head, number);
  std::string text = buffer;
  for (int p : partners) {
    std::snprintf(buffer, sizeof buffer, "%d ", p);
    if (text.size() + std::strlen(buffer) + 1 >= kPartnerTextLimit) break;
    text += buffer;
  }
  if (text.back() == ' ')
    text.back() = ']';
  else
    text += ']';
  return text;
}

void annotatePath(RunState& r, const std::vector<MoveNode*>& path, const char* name, int first) {
  char text[64];
  for (std::size_t k = static_cast<std::size_t>(first); k < path.size(); ++k) {
    std::snprintf(text, sizeof text, "%s: %d", name, static_cast<int>(k));
    commentAtId(r, path[k], text);
  }
}

}  // namespace

// ---- shared pieces -----------------------------------------------------------

void pathFromStart(MoveNode* position, std::vector<MoveNode*>& path) {
  path.clear();
  cqlAssert(position);
  MoveNode* x = normalised(position);
  for (;;) {
    path.push_back(x);
    MoveNode* led = x->prev;  // the move that led to x
    cqlAssert(led);
    if (led->IsLineStart()) {
      cqlAssert(led->parent == nullptr);
      break;
    }
    x = normalised(led);
  }
  std::reverse(path.begin(), path.end());
}

std::int32_t moveCode(const MoveNode* position) {
  cqlAssert(position);
  const MoveNode* led = position->prev;
  cqlAssert(led != nullptr && led->IsMove());
  const ChessMove& m = led->move;
  cqlAssert(m.from < 64 && m.to < 64);
  cqlAssert(validPieceCode(m.piece));
  // A null move (from-square equal to to-square) keeps the same formula: no
  // real move has equal squares, so its code is its own.
  const std::int32_t code = m.to * 10000 + m.from * 100 + m.piece;
  cqlAssert(code != 0);
  return code;
}

CommonRun longestCommonSubstring(const std::vector<std::int32_t>& a,
                                 const std::vector<std::int32_t>& b) {
  CommonRun best;
  const std::size_t m = a.size(), n = b.size();
  if (m == 0 || n == 0) return best;
  // Two rows of the table of run lengths ending at (row, column), filled and
  // scanned in the same order: the first strictly greater cell wins.
  std::vector<std::int32_t> previous(n, 0), current(n, 0);
  std::int32_t bestValue = -1;
  std::size_t bestRow = 0, bestColumn = 0;
  for (std::size_t row = 0; row < m; ++row) {
    for (std::size_t col = 0; col < n; ++col) {
      std::int32_t v = 0;
      if (a[row] == b[col]) v = row == 0 || col == 0 ? 1 : previous[col - 1] + 1;
      current[col] = v;
      if (v > bestValue) {
        bestValue = v;
        bestRow = row;
        bestColumn = col;
      }
    }
    std::swap(previous, current);
  }
  best.length = bestValue;
  best.startA = static_cast<std::int32_t>(bestRow) - bestValue + 1;
  best.startB = static_cast<std::int32_t>(bestColumn) - bestValue + 1;
  return best;
}

TransformList echoTransformsOfKeyword(const char* w) {
  TransformList list;
  auto is = [&](const char* k) { return std::strcmp(w, k) == 0; };
  auto dihedral = [](bool f, bool r, bool t) {
    return std::make_shared<DihedralTransform>(f, r, t);
  };
  if (is("echoshiftvertical") || is("echoshifthorizontal")) {
    const bool vertical = is("echoshiftvertical");
    for (int k = -7; k <= 7; ++k)
      if (k != 0)
        list.push_back(std::make_shared<ShiftTransform>(vertical ? 0 : k, vertical ? k : 0));
  } else if (is("echoshift")) {
    for (int dx = -7; dx <= 7; ++dx)
      for (int dy = -7; dy <= 7; ++dy)
        if (dx != 0 || dy != 0) list.push_back(std::make_shared<ShiftTransform>(dx, dy));
  } else if (is("echoflipvertical")) {
    list.push_back(dihedral(true, false, false));
  } else if (is("echofliphorizontal")) {
    list.push_back(dihedral(false, true, false));
  } else if (is("echorotate90")) {
    list.push_back(dihedral(false, true, true));
    list.push_back(dihedral(true, true, false));
    list.push_back(dihedral(true, false, true));
  } else if (is("echorotate45")) {
    for (std::uint32_t t = 1; t <= 7; ++t) list.push_back(std::make_shared<PiOver4Transform>(t));
  } else if (is("echoflip") || is("echoflipdihedral") || is("echodihedral")) {
    for (int bits = 0; bits < 8; ++bits)
      list.push_back(dihedral((bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0));
  }
  return list;
}

// ---- clauses -------------------------------------------------------------------

void EchoSpec::beginSource(RunState& r) {
  cqlAssert(!active);
  game = r.game;
  source = positionId(*r.game);
  active = true;
}

void EchoSpec::endSource(RunState&) {
  active = false;
  source = nullptr;
}

bool EchoSpec::matchTransformed(RunState&, const Transform&) {
  uassert(false,
          "\nAn echo transform can only operate on echo square specifiers, not on specifiers of "
          "type: ",
          name());
  return false;
}

CQL_DEFINE_CLONE(EchoSideToMoveSpec)

void EchoSideToMoveSpec::print(RunState& r) const {
  r.print("<%s %s>", name(), same ? "same" : "different");
}

void EchoSideToMoveSpec::beginSource(RunState& r) {
  EchoSpec::beginSource(r);
  sourceSide = sideToMove(r);
}

void EchoSideToMoveSpec::endSource(RunState& r) {
  EchoSpec::endSource(r);
  sourceSide = 2;
}

bool EchoSideToMoveSpec::matchTarget(RunState& r) {
  cqlAssert(active);
  return (sideToMove(r) == sourceSide) == same;
}

EchoSquareSpec::EchoSquareSpec(SetBase* sourceSet, SetBase* targetSet, const Range* matchRange,
                               const Range* mismatchRange)
    : sourceSet(sourceSet),
      targetSet(targetSet),
      matchRange(matchRange),
      mismatchRange(mismatchRange) {
  cqlAssert(sourceSet);
  cqlAssert(targetSet);
  cqlAssert(matchRange);
  cqlAssert(mismatchRange);
}

CQL_DEFINE_CLONE(EchoSquareSpec)

std::vector<Node*> EchoSquareSpec::children() const { return {sourceSet, targetSet}; }

void EchoSquareSpec::deepify(RunState& r) {
  cloneChild(r, sourceSet);
  cloneChild(r, targetSet);
}

void EchoSquareSpec::print(RunState& r) const {
  r.print("<%s", name());
  r.print(" Match: ");
  printRange(r, matchRange);
  r.print(" Mismatch: ");
  printRange(r, mismatchRange);
  indentMore(r);
  printLine(r);
  r.print("sourceset: ");
  sourceSet->print(r);
  printLine(r);
  r.print("targetset: ");
  targetSet->print(r);
  indentLess(r);
  r.print(">");
}

void EchoSquareSpec::beginSource(RunState& r) {
  EchoSpec::beginSource(r);
  sourceMask = sourceSet->getSquares(r);
  for (std::uint8_t s = 0; s < 64; ++s) sourceBoard[s] = piece_at_square(r, s);
}

bool EchoSquareSpec::matchTarget(RunState& r) {
  cqlAssert(active);
  const SquareMask squares = targetSet->getSquares(r) & sourceMask;
  std::int32_t matches = 0, mismatches = 0;
  for (SquareMask m = squares; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    if (piece_at_square(r, k) == sourceBoard[k])
      ++matches;
    else
      ++mismatches;
    if (matches > matchRange->max || mismatches > mismatchRange->max) return false;
  }
  return matchRange->contains(matches) && mismatchRange->contains(mismatches);
}

bool EchoSquareSpec::matchTransformed(RunState& r, const Transform& t) {
  cqlAssert(active);
  const SquareMask squares = targetSet->getSquares(r) & sourceMask;
  SquareMask images = 0;
  std::int32_t matches = 0, mismatches = 0;
  for (SquareMask m = squares; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    const std::uint8_t c = t.square(r, k);
    std::uint8_t there = EMPTY;
    if (c < 64) {
      there = piece_at_square(r, c);
      images |= squareBit(c);
    }
    if (there == sourceBoard[k])
      ++matches;
    else
      ++mismatches;
    if (matches > matchRange->max || mismatches > mismatchRange->max) return false;
  }
  for (SquareMask m = squares & ~images; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    if (piece_at_square(r, k) == EMPTY)
      matches = std::min(matches + 1, 64);
    else
      mismatches = std::min(mismatches + 1, 64);
    if (matches > matchRange->max || mismatches > mismatchRange->max) return false;
  }
  return matchRange->contains(matches) && mismatchRange->contains(mismatches);
}

EchoTransformSpec::EchoTransformSpec(TransformList transforms, EchoSpec* inner)
    : transforms(std::move(transforms)), inner(inner) {
  cqlAssert(inner);
  cqlAssert(!this->transforms.empty());
}

CQL_DEFINE_CLONE(EchoTransformSpec)

void EchoTransformSpec::print(RunState& r) const {
  r.print("<%s ntransforms: %d", name(), static_cast<int>(transforms.size()));
  indentMore(r);
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    printLine(r);
    r.print("Transform %d of %d: ", static_cast<int>(i), static_cast<int>(transforms.size()));
    transforms[i]->print(r);
  }
  printLine(r);
  r.print("Spec:");
  inner->print(r);
  indentLess(r);
  r.print(" EchoTransformSpec>");
}

void EchoTransformSpec::beginSource(RunState& r) {
  EchoSpec::beginSource(r);
  inner->beginSource(r);
}

void EchoTransformSpec::endSource(RunState& r) {
  inner->endSource(r);
  EchoSpec::endSource(r);
}

bool EchoTransformSpec::matchTarget(RunState& r) {
  cqlAssert(active);
  matchedTransform = nullptr;
  for (const auto& t : transforms) {
    if (inner->matchTransformed(r, *t)) {
      matchedTransform = t.get();
      return true;
    }
  }
  return false;
}

EchoLcaSpec::EchoLcaSpec(NumericVariable* variable, const Range* range)
    : variable(variable), range(range) {
  uassert(range, "missing range to distancespec");
}

std::int32_t EchoLcaSpec::getCount() const {
  uassert(value >= 0, "GetCount: no count computed yet");
  return value;
}

void EchoLcaSpec::setcount(std::int32_t v) {
  uassert(v >= 0, "setcount");
  value = v;
}

void EchoLcaSpec::beginSource(RunState& r) {
  EchoSpec::beginSource(r);
  lastCommon = nullptr;
  pathFromStart(source, sourcePath);
}

void EchoLcaSpec::endSource(RunState& r) {
  EchoSpec::endSource(r);
  sourcePath.clear();
}

bool EchoLcaSpec::matchTarget(RunState& r) {
  cqlAssert(active);
  MoveNode* target = positionId(*r.game);
  cqlAssert(source != nullptr && target != source);
  std::vector<MoveNode*>& targetPath = targetPath_;
  pathFromStart(target, targetPath);
  // Reading the path costs what walking it would: the step limit of a
  // game bounds this work too.
  for (std::size_t k = 0; k < targetPath.size(); ++k) r.countStep();
  cqlAssert(!sourcePath.empty() && !targetPath.empty() && sourcePath[0] == targetPath[0]);
  std::size_t i = 0;
  while (i + 1 < sourcePath.size() && i + 1 < targetPath.size() &&
         sourcePath[i + 1] == targetPath[i + 1])
    ++i;
  lastCommon = sourcePath[i];
  std::vector<MoveNode*>& sourceBranch = sourceBranch_;
  std::vector<MoveNode*>& targetBranch = targetBranch_;
  sourceBranch.assign(sourcePath.begin() + static_cast<std::ptrdiff_t>(i), sourcePath.end());
  targetBranch.assign(targetPath.begin() + static_cast<std::ptrdiff_t>(i), targetPath.end());
  cqlAssert(sourceBranch.back() == source && targetBranch.back() == target);
  return matchBranches(r, sourceBranch, targetBranch);
}

void EchoDistanceSpec::print(RunState& r) const {
  r.print("<%s Range:", name());
  printRange(r, range);
  r.print(">");
}

bool EchoDistanceSpec::matchBranches(RunState&, const std::vector<MoveNode*>& sourceBranch,
                                     const std::vector<MoveNode*>& targetBranch) {
  const auto s = static_cast<std::int32_t>(sourceBranch.size()) - 1;
  const auto t = static_cast<std::int32_t>(targetBranch.size()) - 1;
  setcount(computeDistance(s, t));
  return range->contains(value);
}

CQL_DEFINE_CLONE(EchoMaxDistanceSpec)
CQL_DEFINE_CLONE(EchoSumDistanceSpec)
CQL_DEFINE_CLONE(EchoSourceDistanceSpec)
CQL_DEFINE_CLONE(EchoTargetDistanceSpec)

EchoLongestSubstringSpec::EchoLongestSubstringSpec(NumericVariable* variable, const Range* range)
    : EchoLcaSpec(variable, range) {
  uassert(range->min >= 1, "LongestSubstring requires a positive minimum length");
}

CQL_DEFINE_CLONE(EchoLongestSubstringSpec)

void EchoLongestSubstringSpec::print(RunState& r) const {
  r.print("<%s ", name());
  printRange(r, range);
  if (variable != nullptr) variable->print(r);
  if (matched)
    r.print(" matchedLen: %d matchedSourceStart: %d matchedTargetStart: %d", value,
            matchedSourceStart, matchedTargetStart);
  r.print(">");
}

bool EchoLongestSubstringSpec::matchBranches(RunState&, const std::vector<MoveNode*>& sourceBranch,
                                             const std::vector<MoveNode*>& targetBranch) {
  clearCount();
  if (sourceBranch.size() < 2 || targetBranch.size() < 2) return false;
  cqlAssert(sourceBranch[0] == targetBranch[0] && sourceBranch[1] != targetBranch[1]);
  std::vector<std::int32_t>& a = codesA_;
  std::vector<std::int32_t>& b = codesB_;
  a.clear();
  b.clear();
  for (std::size_t k = 1; k < sourceBranch.size(); ++k) a.push_back(moveCode(sourceBranch[k]));
  for (std::size_t k = 1; k < targetBranch.size(); ++k) b.push_back(moveCode(targetBranch[k]));
  const CommonRun run = longestCommonSubstring(a, b);
  const std::int32_t n = run.length, i = run.startA, j = run.startB;
  if (n <= 0) return false;
  const auto s = static_cast<std::int32_t>(a.size()), t = static_cast<std::int32_t>(b.size());
  cqlAssert(n <= std::min(s, t) && i >= 0 && j >= 0 && i + n <= s && j + n <= t);
  for (std::int32_t k = 0; k < n; ++k) cqlAssert(a[i + k] == b[j + k]);
  if (!range->contains(n)) return false;
  setcount(n);
  matchedSourceStart = i;
  matchedTargetStart = j;
  sourcePathMatched.assign(sourceBranch.begin() + i, sourceBranch.begin() + i + n);
  targetPathMatched.assign(targetBranch.begin() + j, targetBranch.begin() + j + n);
  matched = true;
  return true;
}

// ---- the echo node -------------------------------------------------------------------

EchoNode::EchoNode(std::vector<Node*> filterNodes, std::vector<EchoSpec*> specList)
    : specs(std::move(specList)) {
  for (Node* n : filterNodes) {
    auto* f = dynamic_cast<MFilter*>(n);
    uassert(f, "Bad argument to echonode, expected MFilter");
    filters.push_back(f);
  }
  uassert(!specs.empty(), "invalid null spec to echoNode");
  for (EchoSpec* s : specs) uassert(s, "invalid null spec to echoNode");
}

CQL_DEFINE_CLONE(EchoNode)

std::vector<Node*> EchoNode::children() const {
  std::vector<Node*> kids(filters.begin(), filters.end());
  kids.insert(kids.end(), specs.begin(), specs.end());
  return kids;
}

void EchoNode::deepify(RunState& r) {
  Clonevec(r, filters);
  Clonevec(r, specs);
}

void EchoNode::print(RunState& r) const {
  r.print("<%s NFilters: %lu NSpecs: %lu ", name(), static_cast<unsigned long>(filters.size()),
          static_cast<unsigned long>(specs.size()));
  if (silent) r.print("silent ");
  indentMore(r);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    printLine(r);
    r.print("Filter <%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(filters.size()));
    filters[i]->print(r);
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    printLine(r);
    r.print("Spec <%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(specs.size()));
    specs[i]->print(r);
  }
  indentLess(r);
  r.print(">");
}

bool EchoNode::acceptTarget(RunState& r) {
  if (positionId(*r.game) == source) return false;
  for (MFilter* f : filters)
    if (!f->match(r)) return false;
  for (EchoSpec* s : specs)
    if (!s->matchTarget(r)) return false;
  return true;
}

const std::vector<EchoNode::SpecKind>& EchoNode::specKinds() {
  bool same = kinds_.size() == specs.size();
  for (std::size_t k = 0; same && k < specs.size(); ++k) same = kinds_[k].spec == specs[k];
  if (same) return kinds_;
  kinds_.clear();
  fromPositions_ = filters.empty();
  for (EchoSpec* s : specs) {
    SpecKind kind;
    kind.spec = s;
    kind.side = dynamic_cast<EchoSideToMoveSpec*>(s);
    kind.transform = dynamic_cast<EchoTransformSpec*>(s);
    kind.lca = dynamic_cast<EchoLcaSpec*>(s);
    kind.distance = dynamic_cast<EchoDistanceSpec*>(s);
    kind.substring = dynamic_cast<EchoLongestSubstringSpec*>(s);
    if (kind.side == nullptr && kind.distance == nullptr && kind.substring == nullptr)
      fromPositions_ = false;
    kinds_.push_back(kind);
  }
  return kinds_;
}

bool EchoNode::readsFromPositions() {
  specKinds();
  return fromPositions_;
}

bool EchoNode::match(RunState& r) {
  cqlAssert(!busy);
  Game& g = *r.game;
  // Also on the error exit: the clauses end their source, so the
  // next game finds them idle.
  struct Busy {
    EchoNode* e;
    RunState& r;
    ~Busy() {
      for (EchoSpec* s : e->specs)
        if (s->active) s->endSource(r);
      e->busy = false;
      e->game = nullptr;
      e->source = nullptr;
    }
  } guard{this, r};
  busy = true;
  game = &g;
  targetCount = 0;
  // The records always belong to one game: the run's epoch tells games
  // apart even when two carry the same number.
  if (recordsEpoch != r.gameEpoch) {
    records.clear();
    recordsEpoch = r.gameEpoch;
  }
  source = positionId(g);
  for (EchoSpec* s : specs) s->beginSource(r);
  const bool withVariations = variationsValue();
  const bool cached = readsFromPositions();
  if (cached && positions.epoch == r.gameEpoch && positions.complete) {
    const auto found = positions.index.find(source);
    if (found != positions.index.end()) {
      evaluateFromPositions(r, found->second);
      for (EchoSpec* s : specs) s->endSource(r);
      // What the walk and its return to the source would have played.
      r.countSteps(positions.ids.size() - 1 + static_cast<std::size_t>(found->second));
      return targetCount > 0;
    }
  }
  const bool reading = cached && positions.epoch != r.gameEpoch;
  if (reading) {
    positions.epoch = 0;  // set once the walk has read them all
    positions.complete = true;
    positions.ids.clear();
    positions.side.clear();
    positions.parent.clear();
    positions.depth.clear();
    positions.code.clear();
    positions.index.clear();
  }
  gameToPly(r, 0);
  // Every position in pre-order: a position, then each child's subtree.
  // Indexes are those of the positions read, when reading them.
  walkPreOrder(r, withVariations, [&](std::int32_t parent, int count) {
    const std::int32_t index = static_cast<std::int32_t>(positions.ids.size());
    if (reading) {
      MoveNode* id = positionId(g);
      positions.ids.push_back(id);
      positions.side.push_back(sideToMove(r));
      positions.parent.push_back(parent);
      positions.depth.push_back(parent < 0 ? 0
                                           : positions.depth[static_cast<std::size_t>(parent)] + 1);
      positions.code.push_back(0);
      positions.index.emplace(id, index);
      if (count != numChildren(g, true)) positions.complete = false;
    }
    if (acceptTarget(r)) {
      MoveNode* target = positionId(g);
      for (const SpecKind& k : specKinds())
        if (k.lca != nullptr && k.lca->variable != nullptr)
          k.lca->variable->bindNumeric(k.lca->getCount());
      recordEchoMatch(r, target);
      ++targetCount;
    }
    return index;
  });
  if (reading) positions.epoch = r.gameEpoch;
  for (EchoSpec* s : specs) s->endSource(r);
  gametoid(r, source, true);
  return targetCount > 0;
}

std::int32_t EchoNode::codeAt(std::int32_t index) {
  std::int32_t& code = positions.code[static_cast<std::size_t>(index)];
  if (code == 0) code = moveCode(positions.ids[static_cast<std::size_t>(index)]);
  return code;
}

// The evaluation of the walk, with the targets read from the positions: the
// same targets in the same order, the clauses tested in the same order and
// leaving the same state. The last common position of the source and a
// target is found in one pass over the positions in walk order, where a
// position's parent comes before it.
void EchoNode::evaluateFromPositions(RunState& r, std::int32_t sourceIndex) {
  const std::size_t n = positions.ids.size();
  sourceIndexes_.clear();
  for (std::int32_t x = sourceIndex; x >= 0; x = positions.parent[static_cast<std::size_t>(x)])
    sourceIndexes_.push_back(x);
  std::reverse(sourceIndexes_.begin(), sourceIndexes_.end());
  const auto sourceDepth = static_cast<std::int32_t>(sourceIndexes_.size()) - 1;
  const std::vector<SpecKind>& kinds = specKinds();
  bool anyLca = false;
  for (const SpecKind& kind : kinds)
    if (EchoLcaSpec* lca = kind.lca) {
      anyLca = true;
      cqlAssert(lca->sourcePath.size() == sourceIndexes_.size());
      for (std::size_t k = 0; k < sourceIndexes_.size(); ++k)
        cqlAssert(lca->sourcePath[k] == positions.ids[static_cast<std::size_t>(sourceIndexes_[k])]);
    }
  if (anyLca) {
    onSourcePath_.assign(n, -1);
    for (std::size_t k = 0; k < sourceIndexes_.size(); ++k)
      onSourcePath_[static_cast<std::size_t>(sourceIndexes_[k])] = static_cast<std::int32_t>(k);
    lcaDepth_.resize(n);
  }
  for (std::size_t t = 0; t < n; ++t) {
    if (anyLca) {
      const std::int32_t on = onSourcePath_[t];
      lcaDepth_[t] = on >= 0 ? on : lcaDepth_[static_cast<std::size_t>(positions.parent[t])];
    }
    if (static_cast<std::int32_t>(t) == sourceIndex) continue;
    bool accepted = true;
    for (const SpecKind& kind : kinds) {
      if (EchoSideToMoveSpec* side = kind.side) {
        cqlAssert(side->active);
        accepted = (positions.side[t] == side->sourceSide) == side->same;
      } else {
        EchoLcaSpec* lca = kind.lca;
        cqlAssert(lca->active);
        // Reading the path costs what walking it would.
        r.countSteps(static_cast<std::uint64_t>(positions.depth[t]) + 1);
        const std::int32_t i = lcaDepth_[t];
        lca->lastCommon =
            positions.ids[static_cast<std::size_t>(sourceIndexes_[static_cast<std::size_t>(i)])];
        if (kind.substring != nullptr) {
          accepted = substringFromPositions(kind.substring, i, static_cast<std::int32_t>(t));
        } else {
          EchoDistanceSpec* distance = kind.distance;
          distance->setcount(distance->computeDistance(sourceDepth - i, positions.depth[t] - i));
          accepted = distance->range->contains(distance->value);
        }
      }
      if (!accepted) break;
    }
    if (!accepted) continue;
    for (const SpecKind& k : kinds)
      if (k.lca != nullptr && k.lca->variable != nullptr)
        k.lca->variable->bindNumeric(k.lca->getCount());
    recordEchoMatch(r, positions.ids[t]);
    ++targetCount;
  }
}

bool EchoNode::substringFromPositions(EchoLongestSubstringSpec* spec, std::int32_t lcaIndex,
                                      std::int32_t target) {
  spec->clearCount();
  const auto i = static_cast<std::size_t>(lcaIndex);
  const std::int32_t targetDepth = positions.depth[static_cast<std::size_t>(target)];
  // A branch of one position: the source or the target is the last common one.
  if (sourceIndexes_.size() - i < 2 || targetDepth - lcaIndex < 1) return false;
  // The target's branch, from the last common position to the target.
  targetIndexes_.clear();
  for (std::int32_t x = target; x >= 0 && positions.depth[static_cast<std::size_t>(x)] >= lcaIndex;
       x = positions.parent[static_cast<std::size_t>(x)])
    targetIndexes_.push_back(x);
  std::reverse(targetIndexes_.begin(), targetIndexes_.end());
  cqlAssert(targetIndexes_[0] == sourceIndexes_[i] && targetIndexes_[1] != sourceIndexes_[i + 1]);
  codesA_.clear();
  codesB_.clear();
  for (std::size_t k = i + 1; k < sourceIndexes_.size(); ++k)
    codesA_.push_back(codeAt(sourceIndexes_[k]));
  for (std::size_t k = 1; k < targetIndexes_.size(); ++k)
    codesB_.push_back(codeAt(targetIndexes_[k]));
  const CommonRun run = longestCommonSubstring(codesA_, codesB_);
  const std::int32_t n = run.length, a = run.startA, b = run.startB;
  if (n <= 0) return false;
  const auto s = static_cast<std::int32_t>(codesA_.size());
  const auto t = static_cast<std::int32_t>(codesB_.size());
  cqlAssert(n <= std::min(s, t) && a >= 0 && b >= 0 && a + n <= s && b + n <= t);
  for (std::int32_t k = 0; k < n; ++k)
    cqlAssert(codesA_[static_cast<std::size_t>(a + k)] == codesB_[static_cast<std::size_t>(b + k)]);
  if (!spec->range->contains(n)) return false;
  spec->setcount(n);
  spec->matchedSourceStart = a;
  spec->matchedTargetStart = b;
  spec->sourcePathMatched.clear();
  spec->targetPathMatched.clear();
  for (std::int32_t k = 0; k < n; ++k) {
    spec->sourcePathMatched.push_back(
        positions
            .ids[static_cast<std::size_t>(sourceIndexes_[i + static_cast<std::size_t>(a + k)])]);
    spec->targetPathMatched.push_back(
        positions.ids[static_cast<std::size_t>(targetIndexes_[static_cast<std::size_t>(b + k)])]);
  }
  spec->matched = true;
  return true;
}

void EchoNode::recordEchoMatch(RunState& r, MoveNode* target) {
  EchoMatchInfo info;
  info.gameNumber = r.game->gameNumber;
  info.targetNumber = targetCount;
  info.source = source;
  info.target = target;
  bool hasLca = false, hasSubstring = false;
  for (const SpecKind& kind : specKinds()) {
    if (EchoTransformSpec* t = kind.transform) {
      uassert(t->matchedTransform, "expecting nonnull matchedTransform");
      info.matchedTransform = t->matchedTransform;
    } else if (EchoLcaSpec* lca = kind.lca) {
      cqlAssert(!hasLca || info.lastCommon == lca->lastCommon);
      info.lastCommon = lca->lastCommon;
      hasLca = true;
      if (EchoLongestSubstringSpec* sub = kind.substring) {
        hasSubstring = true;
        if (sub->sourcePathMatched.size() > info.sourcePath.size()) {
          info.sourcePath = sub->sourcePathMatched;
          info.targetPath = sub->targetPathMatched;
        }
      }
    }
  }
  if (hasSubstring)
    cqlAssert(!info.sourcePath.empty() && info.sourcePath.size() == info.targetPath.size());
  if (!records.empty()) cqlAssert(records.back().gameNumber == info.gameNumber);
  records.push_back(std::move(info));
}

void EchoNode::echoAnnotateGame(RunState& r) {
  if (silent || records.empty() || recordsEpoch != r.gameEpoch ||
      records[0].gameNumber != r.game->gameNumber)
    return;
  // Numbers in order of first appearance, and each one's partners in record
  // order without repeats; maps keep this linear in the records.
  std::vector<MoveNode*> sources, targets;
  std::unordered_map<MoveNode*, int> sourceNumber, targetNumber;
  std::vector<std::vector<int>> targetsOf, sourcesOf;
  std::unordered_set<std::uint64_t> pairs;
  for (const EchoMatchInfo& m : records) {
    auto [s, newSource] = sourceNumber.try_emplace(m.source, static_cast<int>(sources.size()) + 1);
    if (newSource) {
      sources.push_back(m.source);
      targetsOf.emplace_back();
    }
    auto [t, newTarget] = targetNumber.try_emplace(m.target, static_cast<int>(targets.size()) + 1);
    if (newTarget) {
      targets.push_back(m.target);
      sourcesOf.emplace_back();
    }
    const auto key =
        (static_cast<std::uint64_t>(s->second) << 32) | static_cast<std::uint32_t>(t->second);
    if (pairs.insert(key).second) {
      targetsOf[static_cast<std::size_t>(s->second - 1)].push_back(t->second);
      sourcesOf[static_cast<std::size_t>(t->second - 1)].push_back(s->second);
    }
  }
  for (std::size_t i = 0; i < sources.size(); ++i) {
    cqlAssert(!targetsOf[i].empty());
    commentAtId(r, sources[i],
                partnerText("SOURCE", static_cast<int>(i) + 1, targetsOf[i]).c_str());
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    cqlAssert(!sourcesOf[i].empty());
    commentAtId(r, targets[i],
                partnerText("TARGET", static_cast<int>(i) + 1, sourcesOf[i]).c_str());
  }
  std::vector<MoveNode*> common;
  for (const EchoMatchInfo& m : records)
    if (m.lastCommon != nullptr) addUnique(common, m.lastCommon);
  for (MoveNode* l : common) commentAtId(r, l, "LCA");
  for (const EchoMatchInfo& m : records) {
    if (m.lastCommon == nullptr) continue;
    char text[64];
    std::snprintf(text, sizeof text, "[%d,%d]", sourceNumber[m.source], targetNumber[m.target]);
    commentAtId(r, m.lastCommon, text);
  }
  const EchoMatchInfo* longest = nullptr;
  for (const EchoMatchInfo& m : records)
    if (longest == nullptr || m.sourcePath.size() > longest->sourcePath.size()) longest = &m;
  if (longest != nullptr && !longest->sourcePath.empty()) {
    annotatePath(r, longest->sourcePath, "SOURCEPATH", 1);
    annotatePath(r, longest->targetPath, "TARGETPATH", 1);
  }
}

}  // namespace cql
