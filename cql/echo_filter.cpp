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
  r.Print("\n");
  r.PrintIndent();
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

void EchoSpec::BeginSource(RunState& r) {
  cqlAssert(!active);
  game = r.game;
  source = positionId(*r.game);
  active = true;
}

void EchoSpec::EndSource(RunState&) {
  active = false;
  source = nullptr;
}

bool EchoSpec::MatchTransformed(RunState&, const Transform&) {
  uassert(false,
          "\nAn echo transform can only operate on echo square specifiers, not on specifiers of "
          "type: ",
          Name());
  return false;
}

CQL_DEFINE_CLONE(EchoSideToMoveSpec)

void EchoSideToMoveSpec::Print(RunState& r) const {
  r.Print("<%s %s>", Name(), same ? "same" : "different");
}

void EchoSideToMoveSpec::BeginSource(RunState& r) {
  EchoSpec::BeginSource(r);
  sourceSide = sideToMove(r);
}

void EchoSideToMoveSpec::EndSource(RunState& r) {
  EchoSpec::EndSource(r);
  sourceSide = 2;
}

bool EchoSideToMoveSpec::MatchTarget(RunState&, EchoTarget& target) {
  cqlAssert(active);
  return (target.side == sourceSide) == same;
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

std::vector<Node*> EchoSquareSpec::Children() const { return {sourceSet, targetSet}; }

void EchoSquareSpec::Deepify(RunState& r) {
  cloneChild(r, sourceSet);
  cloneChild(r, targetSet);
}

void EchoSquareSpec::Print(RunState& r) const {
  r.Print("<%s", Name());
  r.Print(" Match: ");
  printRange(r, matchRange);
  r.Print(" Mismatch: ");
  printRange(r, mismatchRange);
  indentMore(r);
  printLine(r);
  r.Print("sourceset: ");
  sourceSet->Print(r);
  printLine(r);
  r.Print("targetset: ");
  targetSet->Print(r);
  indentLess(r);
  r.Print(">");
}

void EchoSquareSpec::BeginSource(RunState& r) {
  EchoSpec::BeginSource(r);
  sourceMask = sourceSet->GetSquares(r);
  for (std::uint8_t s = 0; s < 64; ++s) sourceBoard[s] = pieceAtSquare(r, s);
}

bool EchoSquareSpec::MatchTarget(RunState& r, EchoTarget&) {
  cqlAssert(active);
  const SquareMask squares = targetSet->GetSquares(r) & sourceMask;
  std::int32_t matches = 0, mismatches = 0;
  for (SquareMask m = squares; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    if (pieceAtSquare(r, k) == sourceBoard[k])
      ++matches;
    else
      ++mismatches;
    if (matches > matchRange->max || mismatches > mismatchRange->max) return false;
  }
  return matchRange->Contains(matches) && mismatchRange->Contains(mismatches);
}

bool EchoSquareSpec::MatchTransformed(RunState& r, const Transform& t) {
  cqlAssert(active);
  const SquareMask squares = targetSet->GetSquares(r) & sourceMask;
  SquareMask images = 0;
  std::int32_t matches = 0, mismatches = 0;
  for (SquareMask m = squares; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    const std::uint8_t c = t.Square(r, k);
    std::uint8_t there = EMPTY;
    if (c < 64) {
      there = pieceAtSquare(r, c);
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
    if (pieceAtSquare(r, k) == EMPTY)
      matches = std::min(matches + 1, 64);
    else
      mismatches = std::min(mismatches + 1, 64);
    if (matches > matchRange->max || mismatches > mismatchRange->max) return false;
  }
  return matchRange->Contains(matches) && mismatchRange->Contains(mismatches);
}

EchoTransformSpec::EchoTransformSpec(TransformList transforms, EchoSpec* inner)
    : transforms(std::move(transforms)), inner(inner) {
  cqlAssert(inner);
  cqlAssert(!this->transforms.empty());
}

CQL_DEFINE_CLONE(EchoTransformSpec)

void EchoTransformSpec::Print(RunState& r) const {
  r.Print("<%s ntransforms: %d", Name(), static_cast<int>(transforms.size()));
  indentMore(r);
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    printLine(r);
    r.Print("Transform %d of %d: ", static_cast<int>(i), static_cast<int>(transforms.size()));
    transforms[i]->Print(r);
  }
  printLine(r);
  r.Print("Spec:");
  inner->Print(r);
  indentLess(r);
  r.Print(" EchoTransformSpec>");
}

void EchoTransformSpec::BeginSource(RunState& r) {
  EchoSpec::BeginSource(r);
  inner->BeginSource(r);
}

void EchoTransformSpec::EndSource(RunState& r) {
  inner->EndSource(r);
  EchoSpec::EndSource(r);
}

bool EchoTransformSpec::MatchTarget(RunState& r, EchoTarget&) {
  cqlAssert(active);
  matchedTransform = nullptr;
  for (const auto& t : transforms) {
    if (inner->MatchTransformed(r, *t)) {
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

std::int32_t EchoLcaSpec::GetCount() const {
  uassert(value >= 0, "GetCount: no count computed yet");
  return value;
}

void EchoLcaSpec::SetCount(std::int32_t v) {
  uassert(v >= 0, "setcount");
  value = v;
}

void EchoLcaSpec::BeginSource(RunState& r) {
  EchoSpec::BeginSource(r);
  lastCommon = nullptr;
}

bool EchoLcaSpec::MatchTarget(RunState& r, EchoTarget& target) {
  cqlAssert(active);
  cqlAssert(source != nullptr && target.position != source);
  const EchoBranches& branches = target.Branches();
  // Reading the target's path costs what walking it would: the step limit
  // of a game bounds this work too.
  r.CountSteps(static_cast<std::uint64_t>(branches.targetDepth) + 1);
  lastCommon = branches.lastCommon;
  return MatchBranches(target, branches);
}

void EchoDistanceSpec::Print(RunState& r) const {
  r.Print("<%s Range:", Name());
  printRange(r, range);
  r.Print(">");
}

bool EchoDistanceSpec::MatchBranches(EchoTarget&, const EchoBranches& branches) {
  SetCount(ComputeDistance(branches.sourcePlies, branches.targetPlies));
  return range->Contains(value);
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

void EchoLongestSubstringSpec::Print(RunState& r) const {
  r.Print("<%s ", Name());
  printRange(r, range);
  if (variable != nullptr) variable->Print(r);
  if (matched)
    r.Print(" matchedLen: %d matchedSourceStart: %d matchedTargetStart: %d", value,
            matchedSourceStart, matchedTargetStart);
  r.Print(">");
}

// The longest common run of the moves after the last common position, on
// the source's branch and on the target's.
bool EchoLongestSubstringSpec::MatchBranches(EchoTarget& target, const EchoBranches& branches) {
  ClearCount();
  // A branch of one position: the source or the target is the last common one.
  if (branches.sourcePlies < 1 || branches.targetPlies < 1) return false;
  cqlAssert(target.SourceAt(0) == target.TargetAt(0) && target.SourceAt(1) != target.TargetAt(1));
  std::vector<std::int32_t>& a = codesA_;
  std::vector<std::int32_t>& b = codesB_;
  a.clear();
  b.clear();
  for (std::int32_t k = 1; k <= branches.sourcePlies; ++k) a.push_back(target.SourceCode(k));
  for (std::int32_t k = 1; k <= branches.targetPlies; ++k) b.push_back(target.TargetCode(k));
  const CommonRun run = longestCommonSubstring(a, b);
  const std::int32_t n = run.length, i = run.startA, j = run.startB;
  if (n <= 0) return false;
  const auto s = static_cast<std::int32_t>(a.size()), t = static_cast<std::int32_t>(b.size());
  cqlAssert(n <= std::min(s, t) && i >= 0 && j >= 0 && i + n <= s && j + n <= t);
  for (std::int32_t k = 0; k < n; ++k)
    cqlAssert(a[static_cast<std::size_t>(i + k)] == b[static_cast<std::size_t>(j + k)]);
  if (!range->Contains(n)) return false;
  SetCount(n);
  matchedSourceStart = i;
  matchedTargetStart = j;
  // The positions the matched moves are played from.
  sourcePathMatched.clear();
  targetPathMatched.clear();
  for (std::int32_t k = 0; k < n; ++k) {
    sourcePathMatched.push_back(target.SourceAt(i + k));
    targetPathMatched.push_back(target.TargetAt(j + k));
  }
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

std::vector<Node*> EchoNode::Children() const {
  std::vector<Node*> kids(filters.begin(), filters.end());
  kids.insert(kids.end(), specs.begin(), specs.end());
  return kids;
}

void EchoNode::Deepify(RunState& r) {
  cloneVec(r, filters);
  cloneVec(r, specs);
}

void EchoNode::Print(RunState& r) const {
  r.Print("<%s NFilters: %lu NSpecs: %lu ", Name(), static_cast<unsigned long>(filters.size()),
          static_cast<unsigned long>(specs.size()));
  if (silent) r.Print("silent ");
  indentMore(r);
  for (std::size_t i = 0; i < filters.size(); ++i) {
    printLine(r);
    r.Print("Filter <%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(filters.size()));
    filters[i]->Print(r);
  }
  for (std::size_t i = 0; i < specs.size(); ++i) {
    printLine(r);
    r.Print("Spec <%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(specs.size()));
    specs[i]->Print(r);
  }
  indentLess(r);
  r.Print(">");
}

// The clauses in their order, each reached through its kind (found when
// the evaluation began) so that the common kinds are called directly.
bool EchoNode::AcceptTarget(RunState& r, EchoTarget& target) {
  if (target.position == source) return false;
  for (MFilter* f : filters)
    if (!f->Match(r)) return false;
  for (const SpecKind& k : kinds_) {
    const bool accepted = k.side != nullptr  ? k.side->MatchTarget(r, target)
                          : k.lca != nullptr ? k.lca->MatchTarget(r, target)
                                             : k.spec->MatchTarget(r, target);
    if (!accepted) return false;
  }
  return true;
}

// The clauses' kinds were found when the evaluation began.
void EchoNode::TakeTarget(RunState& r, MoveNode* target) {
  for (const SpecKind& k : kinds_)
    if (k.lca != nullptr && k.lca->variable != nullptr)
      k.lca->variable->BindNumeric(k.lca->GetCount());
  RecordEchoMatch(r, target);
  ++targetCount;
}

// A target reached by walking the game: its path and the source's are read
// from the move tree's links.
class EchoNode::WalkTarget final : public EchoTarget {
 public:
  explicit WalkTarget(EchoNode& echo) : echo_(echo) {}
  void Reset(MoveNode* at, std::uint8_t sideToMove) {
    position = at;
    side = sideToMove;
    found_ = false;
  }
  MoveNode* SourceAt(std::int32_t k) override { return echo_.sourcePath_[common_ + Index(k)]; }
  MoveNode* TargetAt(std::int32_t k) override { return echo_.targetPath_[common_ + Index(k)]; }
  std::int32_t SourceCode(std::int32_t k) override { return moveCode(SourceAt(k)); }
  std::int32_t TargetCode(std::int32_t k) override { return moveCode(TargetAt(k)); }

 private:
  void FindBranches() override {
    const std::vector<MoveNode*>& s = echo_.sourcePath_;
    std::vector<MoveNode*>& t = echo_.targetPath_;
    pathFromStart(position, t);
    cqlAssert(!s.empty() && !t.empty() && s[0] == t[0]);
    std::size_t i = 0;
    while (i + 1 < s.size() && i + 1 < t.size() && s[i + 1] == t[i + 1]) ++i;
    common_ = i;
    branches_.lastCommon = s[i];
    branches_.sourcePlies = static_cast<std::int32_t>(s.size() - 1 - i);
    branches_.targetPlies = static_cast<std::int32_t>(t.size() - 1 - i);
    branches_.targetDepth = static_cast<std::int32_t>(t.size()) - 1;
    cqlAssert(s.back() == echo_.source && t.back() == position);
    found_ = true;
  }
  static std::size_t Index(std::int32_t k) { return static_cast<std::size_t>(k); }
  EchoNode& echo_;
  std::size_t common_ = 0;
};

// A target read from the positions read once: the last common position is
// the deepest position of the source's path among the target's ancestors,
// found for every position in one pass in walk order (a position's parent
// comes before it).
class EchoNode::PositionsTarget final : public EchoTarget {
 public:
  explicit PositionsTarget(EchoNode& echo) : echo_(echo) {}
  // With the clauses that look at the last common position, the branches
  // are found at once: it costs a few reads.
  void Reset(std::int32_t index, bool withBranches) {
    index_ = index;
    position = echo_.positions.ids[At(index)];
    side = echo_.positions.side[At(index)];
    found_ = false;
    targetRead_ = false;
    if (withBranches) FindBranches();
  }
  MoveNode* SourceAt(std::int32_t k) override { return echo_.positions.ids[At(SourceIndex(k))]; }
  MoveNode* TargetAt(std::int32_t k) override { return echo_.positions.ids[At(TargetIndex(k))]; }
  std::int32_t SourceCode(std::int32_t k) override { return echo_.CodeAt(SourceIndex(k)); }
  std::int32_t TargetCode(std::int32_t k) override { return echo_.CodeAt(TargetIndex(k)); }

 private:
  void FindBranches() override {
    const GamePositions& p = echo_.positions;
    const std::int32_t i = echo_.lcaDepth_[At(index_)];
    const auto sourceDepth = static_cast<std::int32_t>(echo_.sourceIndexes_.size()) - 1;
    branches_.lastCommon = p.ids[At(echo_.sourceIndexes_[At(i)])];
    branches_.sourcePlies = sourceDepth - i;
    branches_.targetDepth = p.depth[At(index_)];
    branches_.targetPlies = branches_.targetDepth - i;
    common_ = i;
    found_ = true;
  }
  static std::size_t At(std::int32_t index) { return static_cast<std::size_t>(index); }
  std::int32_t SourceIndex(std::int32_t k) const { return echo_.sourceIndexes_[At(common_ + k)]; }
  // The target's branch is read from its parents the first time it is asked for.
  std::int32_t TargetIndex(std::int32_t k) {
    std::vector<std::int32_t>& branch = echo_.targetIndexes_;
    if (!targetRead_) {
      const GamePositions& p = echo_.positions;
      branch.clear();
      for (std::int32_t x = index_; x >= 0 && p.depth[At(x)] >= common_; x = p.parent[At(x)])
        branch.push_back(x);
      std::reverse(branch.begin(), branch.end());
      targetRead_ = true;
    }
    return branch[At(k)];
  }
  EchoNode& echo_;
  std::int32_t index_ = 0;
  std::int32_t common_ = 0;
  bool targetRead_ = false;
};

const std::vector<EchoNode::SpecKind>& EchoNode::SpecKinds() {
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

bool EchoNode::ReadsFromPositions() {
  SpecKinds();
  return fromPositions_;
}

bool EchoNode::Match(RunState& r) {
  cqlAssert(!busy);
  Game& g = *r.game;
  // Also on the error exit: the clauses end their source, so the
  // next game finds them idle.
  struct Busy {
    EchoNode* e;
    RunState& r;
    ~Busy() {
      for (EchoSpec* s : e->specs)
        if (s->active) s->EndSource(r);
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
  for (EchoSpec* s : specs) s->BeginSource(r);
  const bool withVariations = VariationsValue();
  const bool cached = ReadsFromPositions();
  if (cached && positions.epoch == r.gameEpoch && positions.complete) {
    const auto found = positions.index.find(source);
    if (found != positions.index.end()) {
      EvaluateFromPositions(r, found->second);
      for (EchoSpec* s : specs) s->EndSource(r);
      // What the walk and its return to the source would have played.
      r.CountSteps(positions.ids.size() - 1 + static_cast<std::size_t>(found->second));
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
  pathFromStart(source, sourcePath_);
  WalkTarget target(*this);
  gameToPly(r, 0);
  // Every position in pre-order: a position, then each child's subtree.
  // Indexes are those of the positions read, when reading them.
  walkPreOrder(r, withVariations, [&](std::int32_t parent, int count) {
    const std::int32_t index = static_cast<std::int32_t>(positions.ids.size());
    MoveNode* id = positionId(g);
    if (reading) {
      positions.ids.push_back(id);
      positions.side.push_back(sideToMove(r));
      positions.parent.push_back(parent);
      positions.depth.push_back(parent < 0 ? 0
                                           : positions.depth[static_cast<std::size_t>(parent)] + 1);
      positions.code.push_back(0);
      positions.index.emplace(id, index);
      if (count != numChildren(g, true)) positions.complete = false;
    }
    target.Reset(id, sideToMove(r));
    if (AcceptTarget(r, target)) TakeTarget(r, id);
    return index;
  });
  if (reading) positions.epoch = r.gameEpoch;
  for (EchoSpec* s : specs) s->EndSource(r);
  gameToId(r, source, true);
  return targetCount > 0;
}

std::int32_t EchoNode::CodeAt(std::int32_t index) {
  std::int32_t& code = positions.code[static_cast<std::size_t>(index)];
  if (code == 0) code = moveCode(positions.ids[static_cast<std::size_t>(index)]);
  return code;
}

// The walk's evaluation with the targets read from the positions: the same
// targets in the same order, seen by the clauses through the same
// interface.
void EchoNode::EvaluateFromPositions(RunState& r, std::int32_t sourceIndex) {
  const std::size_t n = positions.ids.size();
  sourceIndexes_.clear();
  for (std::int32_t x = sourceIndex; x >= 0; x = positions.parent[static_cast<std::size_t>(x)])
    sourceIndexes_.push_back(x);
  std::reverse(sourceIndexes_.begin(), sourceIndexes_.end());
  bool anyLca = false;
  for (const SpecKind& kind : SpecKinds()) anyLca = anyLca || kind.lca != nullptr;
  if (anyLca) {
    onSourcePath_.assign(n, -1);
    for (std::size_t k = 0; k < sourceIndexes_.size(); ++k)
      onSourcePath_[static_cast<std::size_t>(sourceIndexes_[k])] = static_cast<std::int32_t>(k);
    lcaDepth_.resize(n);
  }
  PositionsTarget target(*this);
  for (std::size_t t = 0; t < n; ++t) {
    if (anyLca) {
      const std::int32_t on = onSourcePath_[t];
      lcaDepth_[t] = on >= 0 ? on : lcaDepth_[static_cast<std::size_t>(positions.parent[t])];
    }
    target.Reset(static_cast<std::int32_t>(t), anyLca);
    if (AcceptTarget(r, target)) TakeTarget(r, target.position);
  }
}

void EchoNode::RecordEchoMatch(RunState& r, MoveNode* target) {
  EchoMatchInfo info;
  info.gameNumber = r.game->gameNumber;
  info.targetNumber = targetCount;
  info.source = source;
  info.target = target;
  bool hasLca = false, hasSubstring = false;
  for (const SpecKind& kind : kinds_) {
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

void EchoNode::EchoAnnotateGame(RunState& r) {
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
