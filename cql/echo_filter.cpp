/*
 * Evaluates the echo filter: from the source position it judges the other positions of the game as
 * targets and afterwards writes the accepted pairs as comments. EchoNode::match starts the clauses
 * at the source, fills or reuses a table of positions, and sends each target through
 * EchoPath::reach, the filters and the clauses, in that order. Clauses must be begun while the
 * game still stands at the source and ended before the next evaluation. What a clause finds out
 * about an accepted target stays in its fields until recordEchoMatch copies it. Records pile up
 * over the evaluations of one game, and echoAnnotateGame numbers and prints them.
 */
#include "cql/echo_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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
  // A loop, because the replaced move can itself be the first move of an outer variation. All
  // alternatives at one position thus end at the same node, so ids can be compared as plain
  // pointers.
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
    // The extra 1 keeps room for the closing bracket, so the finished text stays under the limit
    // even when partners are dropped.
    if (text.size() + std::strlen(buffer) + 1 >= kPartnerTextLimit) break;
    text += buffer;
  }
  // Each number leaves a space behind it, which becomes the bracket: "SOURCE 1 [2 3 " turns into
  // "SOURCE 1 [2 3]". A text without partners ends in "[" and gets the bracket appended.
  if (text.back() == ' ')
    text.back() = ']';
  else
    text += ']';
  return text;
}

// Labels each position with its index in the path, beginning at index `first`; with first = 1 the
// position at index 0 gets no label and a path of one position writes nothing.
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
  // Collects positions from the end backwards and reverses them at the close, so that path[d] is
  // the position at depth d. EchoPath relies on this indexing.
  path.clear();
  cqlAssert(position);
  MoveNode* x = normalised(position);
  for (;;) {
    path.push_back(x);
    MoveNode* led = x->prev;  // the move that led to x
    cqlAssert(led);
    // A line start without a parent is the start of the whole game. Line starts of variations
    // cannot turn up here, since normalised has already stepped out of them.
    if (led->IsLineStart()) {
      cqlAssert(led->parent == nullptr);
      break;
    }
    // The node of a move also names the position it is played from, so the move that led to x is,
    // once normalised, the id of the position before x.
    x = normalised(led);
  }
  std::reverse(path.begin(), path.end());
}

// Expects a normalised id other than the game's first position: the node before it must be a real
// move, or the assertion fails. From-square 12, to-square 28 and piece code 1 give 28 * 10000 + 12
// * 100 + 1 = 281201.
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
  // Zero is reserved: codeAt and sourceCode keep it in their caches to mean "not computed yet".
  cqlAssert(code != 0);
  return code;
}

CommonRun longestCommonSubstring(const std::vector<std::int32_t>& a,
                                 const std::vector<std::int32_t>& b) {
  std::vector<std::int32_t> previous, current;
  return longestCommonSubstring(a, b, previous, current);
}

CommonRun longestCommonSubstring(const std::vector<std::int32_t>& a,
                                 const std::vector<std::int32_t>& b,
                                 std::vector<std::int32_t>& previous,
                                 std::vector<std::int32_t>& current) {
  CommonRun best;
  const std::size_t m = a.size(), n = b.size();
  // With an empty input the starts stay at -1 and the length at 0.
  if (m == 0 || n == 0) return best;
  // Two rows of the table of run lengths ending at (row, column), filled and
  // scanned in the same order: the first strictly greater cell wins.
  previous.assign(n, 0);
  current.assign(n, 0);
  // Starting below zero lets the very first cell win even when it holds 0, so the best cell is set
  // in any case.
  std::int32_t bestValue = -1;
  std::size_t bestRow = 0, bestColumn = 0;
  for (std::size_t row = 0; row < m; ++row) {
    for (std::size_t col = 0; col < n; ++col) {
      std::int32_t v = 0;
      // A match extends the run that ended one step earlier in both inputs, which is the diagonal
      // neighbour in the previous row. The first row and column have no such neighbour and start
      // at 1.
      if (a[row] == b[col]) v = row == 0 || col == 0 ? 1 : previous[col - 1] + 1;
      current[col] = v;
      if (v > bestValue) {
        bestValue = v;
        bestRow = row;
        bestColumn = col;
      }
    }
    // The finished row becomes the previous one without copying. The other row holds old values,
    // but each of its cells is written before the next swap makes it readable.
    std::swap(previous, current);
  }
  best.length = bestValue;
  // The best cell marks the end of the run, so the start lies length - 1 before it. For a =
  // {5,7,9} and b = {7,9,5} the best cell is row 2, column 1 with value 2, giving startA = 1 and
  // startB = 0. When nothing matches, the length is 0 and both starts come out as 1, so callers
  // must test the length first.
  best.startA = static_cast<std::int32_t>(bestRow) - bestValue + 1;
  best.startB = static_cast<std::int32_t>(bestColumn) - bestValue + 1;
  return best;
}

// The order of the list matters: EchoTransformSpec::matchTarget takes the first transform that
// accepts. An unknown word gives an empty list, which the EchoTransformSpec constructor refuses,
// so a caller has to check for it.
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
    // Fifteen values each way without the zero shift: 15 * 15 - 1 = 224 transforms, each of which
    // may be tried at every target.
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
    // The three bits run through all eight combinations of the flags, beginning with all of them
    // off; unlike the shifts, this list keeps that first entry.
    for (int bits = 0; bits < 8; ++bits)
      list.push_back(dihedral((bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0));
  }
  return list;
}

// ---- the positions of an evaluation ----------------------------------------------

void EchoPositions::clear() {
  // The five vectors run in parallel, one entry per position, and must be changed together.
  // Clearing keeps their capacity, so a table reused for the next walk seldom allocates.
  ids.clear();
  side.clear();
  parent.clear();
  depth.clear();
  code.clear();
}

// The parent must already be in the table, because the new depth is read from it: a parent at
// depth 3 gives depth 4. The answered index is what the children later pass as their parentIndex.
std::int32_t EchoPositions::add(MoveNode* id, std::uint8_t sideToMove, std::int32_t parentIndex) {
  const std::int32_t index = size();
  ids.push_back(id);
  side.push_back(sideToMove);
  parent.push_back(parentIndex);
  depth.push_back(parentIndex < 0 ? 0 : depth[static_cast<std::size_t>(parentIndex)] + 1);
  code.push_back(0);
  return index;
}

std::int32_t EchoPositions::codeAt(std::int32_t index) {
  std::int32_t& c = code[static_cast<std::size_t>(index)];
  // Computed at the first request and kept. The first position of a game has no move before it, so
  // its code must not be asked for.
  if (c == 0) c = moveCode(ids[static_cast<std::size_t>(index)]);
  return c;
}

void EchoPath::begin(EchoPositions& positions, MoveNode* source, bool withCommon) {
  positions_ = &positions;
  withCommon_ = withCommon;
  common_.clear();
  sourcePath_.clear();
  sourceCodes_.clear();
  // Without a clause on the move tree the source path stays empty. reach then does nothing, and
  // commonDepth, sourceAt and targetBranch must not be used.
  if (!withCommon) return;
  pathFromStart(source, sourcePath_);
  sourceCodes_.assign(sourcePath_.size(), 0);
  // Holds when the source is already a normalised id, as otherwise the path would end in a
  // different node for the same position.
  cqlAssert(sourcePath_.back() == source);
}

// A target is on the source's path when its parent is and it is the
// source's position at its depth; its last common position with the
// source is then itself, else its parent's. Parents are reached first.
void EchoPath::reach(std::int32_t target) {
  if (!withCommon_) return;
  // Targets have to arrive one by one in table order, none skipped or repeated, because common_ is
  // indexed by target and children read their parent's entry.
  cqlAssert(target == static_cast<std::int32_t>(common_.size()));
  const std::int32_t p = positions_->parent[at(target)];
  if (p < 0) {
    cqlAssert(id(target) == sourcePath_[0]);
    common_.push_back(0);
    return;
  }
  const std::int32_t above = common_[at(p)];
  const std::int32_t d = depth(target);
  // The parent is on the source's path exactly when its common depth equals its own depth. The
  // depth test also guards the index for targets beyond the source. Suppose a target at depth 3
  // leaves the path after depth 2: it inherits 2, and its child at depth 4 inherits 2 as well,
  // since 2 differs from the parent's depth 3.
  const bool onPath = above == depth(p) && d <= sourceDepth() && id(target) == sourcePath_[at(d)];
  common_.push_back(onPath ? d : above);
}

std::int32_t EchoPath::sourceCode(std::int32_t d) {
  std::int32_t& c = sourceCodes_[at(d)];
  if (c == 0) c = moveCode(sourcePath_[at(d)]);
  return c;
}

// Follows the parents up to the last common position and reverses the result, so entry 0 is that
// position and entry k lies k plies after it. The reference points at a buffer that the next call
// overwrites.
const std::vector<std::int32_t>& EchoPath::targetBranch(std::int32_t target) {
  const std::int32_t common = commonDepth(target);
  branch_.clear();
  for (std::int32_t x = target; x >= 0 && depth(x) >= common; x = positions_->parent[at(x)])
    branch_.push_back(x);
  std::reverse(branch_.begin(), branch_.end());
  return branch_;
}

// ---- clauses -------------------------------------------------------------------

void EchoSpec::beginSource(RunState& r) {
  // A source must be ended before the next one begins; after an error the guard in EchoNode::match
  // takes care of that.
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
  // Reached by clause kinds that do not override this method; the failure reports a query that
  // puts such a clause inside an echo transform.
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

bool EchoSideToMoveSpec::matchTarget(RunState&, EchoPath& path, std::int32_t target) {
  cqlAssert(active);
  // One comparison serves both forms: with same = false the clause accepts when the sides differ.
  // It reads the table and not the board, so it also works when no walk takes place.
  return (path.side(target) == sourceSide) == same;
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

// The two sets get copies of their own; the ranges are left alone here.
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
  // The set and the board must be read now, while the game is at the source: by the time targets
  // are judged the walk has moved the game elsewhere.
  sourceMask = sourceSet->getSquares(r);
  for (std::uint8_t s = 0; s < 64; ++s) sourceBoard[s] = piece_at_square(r, s);
}

bool EchoSquareSpec::matchTarget(RunState& r, EchoPath&, std::int32_t) {
  cqlAssert(active);
  // The target set is evaluated afresh at each target, and only squares that were also in the
  // source set at the source are compared.
  const SquareMask squares = targetSet->getSquares(r) & sourceMask;
  std::int32_t matches = 0, mismatches = 0;
  // Clearing the lowest set bit each round visits each square of the mask once.
  for (SquareMask m = squares; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    if (piece_at_square(r, k) == sourceBoard[k])
      ++matches;
    else
      ++mismatches;
    // The counts only grow, so a count above its maximum decides the answer at once. With a
    // mismatch maximum of 0 the first differing square ends the loop. The minimums can be judged
    // only after the loop.
    if (matches > matchRange->max || mismatches > mismatchRange->max) return false;
  }
  return matchRange->contains(matches) && mismatchRange->contains(mismatches);
}

// Compares the source's piece on each square with the target's piece on the image of that square,
// then looks at the chosen squares that no image covered.
bool EchoSquareSpec::matchTransformed(RunState& r, const Transform& t) {
  cqlAssert(active);
  const SquareMask squares = targetSet->getSquares(r) & sourceMask;
  SquareMask images = 0;
  std::int32_t matches = 0, mismatches = 0;
  for (SquareMask m = squares; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    const std::uint8_t c = t.square(r, k);
    std::uint8_t there = EMPTY;
    // An image of 64 or more is off the board and counts as empty: an empty source square still
    // matches there, while a piece is a mismatch.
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
  // Nothing was carried onto these squares, so they are expected to be empty at the target; a
  // piece standing there is a mismatch.
  for (SquareMask m = squares & ~images; m != 0; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(__builtin_ctzll(m));
    // The two passes together can count more than 64 squares. If 56 of 64 squares go off the board
    // and the other 8 land on separate squares, this pass adds 56 to the first 64, 120 in all; the
    // cap keeps each count within 64.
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
  // The plain name would mean the constructor's parameter, which has just been moved from; the
  // member is the one to test.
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
  // The outer clause turns active first. If starting the inner one fails, the guard in
  // EchoNode::match, which checks the listed clauses, still ends both.
  EchoSpec::beginSource(r);
  inner->beginSource(r);
}

void EchoTransformSpec::endSource(RunState& r) {
  inner->endSource(r);
  EchoSpec::endSource(r);
}

// Accepts at the first transform in list order under which the inner clause holds. That transform
// is remembered for recordEchoMatch; the pointer is valid as long as the clause's list owns it.
bool EchoTransformSpec::matchTarget(RunState& r, EchoPath&, std::int32_t) {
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

// A value of -1 means that no count exists. takeTarget asks for the count after all clauses have
// accepted, when matchBranches has set it.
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
}

bool EchoLcaSpec::matchTarget(RunState& r, EchoPath& path, std::int32_t target) {
  cqlAssert(active);
  // acceptTarget turns the source away before any clause is asked.
  cqlAssert(source != nullptr && path.id(target) != source);
  // Reading the target's path costs what walking it would: the step limit
  // of a game bounds this work too.
  r.countSteps(static_cast<std::uint64_t>(path.depth(target)) + 1);
  const std::int32_t common = path.commonDepth(target);
  // Kept for the record of the pair, which names the position where the two branches part.
  lastCommon = path.sourceAt(common);
  return matchBranches(path, target, common);
}

void EchoDistanceSpec::print(RunState& r) const {
  r.print("<%s Range:", name());
  printRange(r, range);
  r.print(">");
}

bool EchoDistanceSpec::matchBranches(EchoPath& path, std::int32_t target,
                                     std::int32_t commonDepth) {
  // Both lengths are plies after the last common position. With the source at depth 9, the target
  // at depth 8 and the common position at depth 6 they are 3 and 2, so the maximum is 3 and the
  // sum 5. The count is set even when the range then refuses it.
  setcount(computeDistance(path.sourceDepth() - commonDepth, path.depth(target) - commonDepth));
  return range->contains(value);
}

CQL_DEFINE_CLONE(EchoMaxDistanceSpec)
CQL_DEFINE_CLONE(EchoSumDistanceSpec)
CQL_DEFINE_CLONE(EchoSourceDistanceSpec)
CQL_DEFINE_CLONE(EchoTargetDistanceSpec)

EchoLongestSubstringSpec::EchoLongestSubstringSpec(NumericVariable* variable, const Range* range)
    : EchoLcaSpec(variable, range) {
  // matchBranches rejects a pair without a common run, so a range starting at 0 could not be
  // honoured.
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

// The longest common run of the moves after the last common position, on
// the source's branch and on the target's.
bool EchoLongestSubstringSpec::matchBranches(EchoPath& path, std::int32_t target,
                                             std::int32_t commonDepth) {
  // Drops the count of the previous target, so that a rejected pair leaves none behind.
  clearCount();
  // A branch of one position: the source or the target is the last common one.
  if (path.sourceDepth() - commonDepth < 1 || path.depth(target) - commonDepth < 1) return false;
  const std::vector<std::int32_t>& branch = path.targetBranch(target);
  // Checks that the two branches really part right after the common position; otherwise shared
  // moves would be counted as a common run.
  cqlAssert(path.id(branch[0]) == path.sourceAt(commonDepth) &&
            path.id(branch[1]) != path.sourceAt(commonDepth + 1));
  std::vector<std::int32_t>& a = codesA_;
  std::vector<std::int32_t>& b = codesB_;
  a.clear();
  b.clear();
  for (std::int32_t d = commonDepth + 1; d <= path.sourceDepth(); ++d)
    a.push_back(path.sourceCode(d));
  // Entry 0 is the common position itself, and the move leading to it belongs to both branches, so
  // the codes start at entry 1.
  for (std::size_t k = 1; k < branch.size(); ++k) b.push_back(path.code(branch[k]));
  const CommonRun run = longestCommonSubstring(a, b, rowA_, rowB_);
  const std::int32_t n = run.length, i = run.startA, j = run.startB;
  // Must come before the starts are used, as they carry no meaning for an empty run.
  if (n <= 0) return false;
  const auto s = static_cast<std::int32_t>(a.size()), t = static_cast<std::int32_t>(b.size());
  cqlAssert(n <= std::min(s, t) && i >= 0 && j >= 0 && i + n <= s && j + n <= t);
  for (std::int32_t k = 0; k < n; ++k)
    cqlAssert(a[static_cast<std::size_t>(i + k)] == b[static_cast<std::size_t>(j + k)]);
  if (!range->contains(n)) return false;
  setcount(n);
  matchedSourceStart = i;
  matchedTargetStart = j;
  // The positions the matched moves are played from.
  sourcePathMatched.clear();
  targetPathMatched.clear();
  for (std::int32_t k = 0; k < n; ++k) {
    // The code at index i belongs to the move leading to depth commonDepth + 1 + i, so that move
    // is played from depth commonDepth + i. With a common depth of 4, i = 1 and n = 2, the moves
    // lead to depths 6 and 7 and the positions kept are those at depths 5 and 6.
    sourcePathMatched.push_back(path.sourceAt(commonDepth + i + k));
    targetPathMatched.push_back(path.id(branch[static_cast<std::size_t>(j + k)]));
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

namespace {

struct BeforeInIndex {
  bool operator()(const std::pair<MoveNode*, std::int32_t>& a,
                  const std::pair<MoveNode*, std::int32_t>& b) const {
    // std::less gives a total order even for pointers to unrelated objects, which the built-in
    // comparison does not promise.
    return std::less<MoveNode*>()(a.first, b.first);
  }
};

}  // namespace

// Binary search in the sorted index. The comparison ignores the second value, so the 0 in the key
// is a mere filler.
std::int32_t EchoNode::GamePositions::find(MoveNode* id) const {
  const auto at =
      std::lower_bound(index.begin(), index.end(), std::make_pair(id, 0), BeforeInIndex());
  return at != index.end() && at->first == id ? at->second : -1;
}

void EchoNode::visitTarget(RunState& r, std::int32_t t) {
  // Must run for rejected targets too, since the positions below them take their common depth from
  // this entry.
  path_.reach(t);
  if (acceptTarget(r, t)) takeTarget(r, t);
}

void EchoNode::takeTarget(RunState& r, std::int32_t t) {
  for (const SpecKind& k : kinds_)
    if (k.lca != nullptr && k.lca->variable != nullptr)
      k.lca->variable->bindNumeric(k.lca->getCount());
  // A silent echo writes no comment: its pairs need no record.
  if (!silent) recordEchoMatch(r, path_.id(t));
  // Raised after recording, so the targetNumber in the records counts from 0 within an evaluation.
  ++targetCount;
}

// The filters, then the clauses in their order, each reached through its
// kind so that the common kinds are called directly.
bool EchoNode::acceptTarget(RunState& r, std::int32_t t) {
  if (path_.id(t) == source) return false;
  // These filters look at the game's current position, which is the target only during a walk; a
  // single filter therefore rules out answering from the stored table.
  for (MFilter* f : filters)
    if (!f->match(r)) return false;
  for (const SpecKind& k : kinds_) {
    const bool accepted = k.side != nullptr  ? k.side->matchTarget(r, path_, t)
                          : k.lca != nullptr ? k.lca->matchTarget(r, path_, t)
                                             : k.spec->matchTarget(r, path_, t);
    if (!accepted) return false;
  }
  return true;
}

// The kinds are found again when the clauses have changed (a copy of the
// node has clauses of its own).
void EchoNode::findSpecKinds() {
  bool same = kinds_.size() == specs.size();
  for (std::size_t k = 0; same && k < specs.size(); ++k) same = kinds_[k].spec == specs[k];
  if (same) return;
  kinds_.clear();
  fromPositions_ = filters.empty();
  anyLca_ = false;
  for (EchoSpec* s : specs) {
    SpecKind kind;
    kind.spec = s;
    kind.side = dynamic_cast<EchoSideToMoveSpec*>(s);
    kind.transform = dynamic_cast<EchoTransformSpec*>(s);
    kind.lca = dynamic_cast<EchoLcaSpec*>(s);
    kind.substring = dynamic_cast<EchoLongestSubstringSpec*>(s);
    // Other clause kinds may read the board, so the game has to stand at each target.
    if (kind.side == nullptr && kind.lca == nullptr) fromPositions_ = false;
    if (kind.lca != nullptr) anyLca_ = true;
    kinds_.push_back(kind);
  }
}

// One evaluation: every target of the table, in its order, judged by
// visitTarget. The table is the game's positions read once when the
// clauses allow it and a walk has read them, else the positions the walk
// of this evaluation visits, the game at each in turn.
bool EchoNode::match(RunState& r) {
  // The path, the tables and the clause states belong to the node, so a nested evaluation of the
  // same node would overwrite them.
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
  findSpecKinds();
  // Before any move is played, because the square clauses take their picture of the board here.
  for (EchoSpec* s : specs) s->beginSource(r);
  const bool withVariations = variationsValue();
  if (fromPositions_ && positions_.epoch == r.gameEpoch && positions_.complete) {
    const std::int32_t sourceIndex = positions_.find(source);
    // A source missing from the table falls through to a walk of its own.
    if (sourceIndex >= 0) {
      EchoPositions& table = positions_.table;
      path_.begin(table, source, anyLca_);
      for (std::int32_t t = 0, n = table.size(); t < n; ++t) visitTarget(r, t);
      for (EchoSpec* s : specs) s->endSource(r);
      // What the walk and its return to the source would have played.
      r.countSteps(static_cast<std::uint64_t>(table.size() - 1 + sourceIndex));
      return targetCount > 0;
    }
  }
  // True for the first evaluation in a game. If that walk left the table incomplete, the epoch
  // still matches afterwards, so later evaluations walk into walked_ and do not try to read the
  // table again.
  const bool reading = fromPositions_ && positions_.epoch != r.gameEpoch;
  if (reading) {
    positions_.epoch = 0;  // set once the walk has read them all
    positions_.complete = true;
  }
  EchoPositions& table = reading ? positions_.table : walked_;
  table.clear();
  path_.begin(table, source, anyLca_);
  gameToPly(r, 0);
  // Every position in pre-order: a position, then each child's subtree.
  walkPreOrder(r, withVariations, [&](std::int32_t parent, int count) {
    MoveNode* id = positionId(g);
    const std::int32_t index = table.add(id, sideToMove(r), parent);
    // Fewer children visited than the position has means that variations were left out, and the
    // table does not hold the whole game.
    if (reading && count != numChildren(g, true)) positions_.complete = false;
    visitTarget(r, index);
    return index;
  });
  if (reading) {
    // The table must stay in walk order, so the lookup by address gets a sorted list of its own.
    positions_.index.clear();
    for (std::int32_t k = 0, n = table.size(); k < n; ++k)
      positions_.index.emplace_back(table.ids[static_cast<std::size_t>(k)], k);
    std::sort(positions_.index.begin(), positions_.index.end(), BeforeInIndex());
    positions_.epoch = r.gameEpoch;
  }
  for (EchoSpec* s : specs) s->endSource(r);
  // The walk leaves the game elsewhere; the caller goes on from the source position.
  gametoid(r, source, true);
  return targetCount > 0;
}

void EchoNode::recordEchoMatch(RunState& r, MoveNode* target) {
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
      // The common position depends on the pair alone, so several move-tree clauses must agree on
      // it.
      cqlAssert(!hasLca || info.lastCommon == lca->lastCommon);
      info.lastCommon = lca->lastCommon;
      hasLca = true;
      if (EchoLongestSubstringSpec* sub = kind.substring) {
        hasSubstring = true;
        // With more than one substring clause the longest run is kept, and the first of equal
        // length wins.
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
  // Records of an earlier game stay in the node until the next evaluation clears them, so the
  // epoch has to be checked: their node pointers belong to that game.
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
    // Numbers start at 1 and are taken when a position first appears; try_emplace leaves the
    // number of a known position unchanged.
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
    // Packs the pair into one value, the source number in the upper 32 bits: source 2 and target 5
    // give 2 * 4294967296 + 5 = 8589934597. Evaluating the same source again records its pairs
    // again, and the set filters those out.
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
  // Many pairs can share a common position; collecting them first gives each position a single
  // "LCA" comment, written before the pair texts below.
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
  // The strict comparison lets the earliest of equally long runs win. Without a substring clause
  // all paths are empty, and no path comments are written.
  for (const EchoMatchInfo& m : records)
    if (longest == nullptr || m.sourcePath.size() > longest->sourcePath.size()) longest = &m;
  if (longest != nullptr && !longest->sourcePath.empty()) {
    annotatePath(r, longest->sourcePath, "SOURCEPATH", 1);
    annotatePath(r, longest->targetPath, "TARGETPATH", 1);
  }
}

}  // namespace cql
