/*
 * Evaluates patterns of consecutive positions, and the starred searches, by moving the game's
 * current position about and bringing it back. For a pattern, match puts the constituents on a
 * stack with the first on top; matchStack takes the top one and hands the rest to the matcher for
 * its kind, which calls matchStack again, so a result covers everything from the current position
 * to the pattern's end. Positions are collected while the recursion unwinds, and notate then walks
 * them to write the comments. The matchers share the stack, consumed_ and the game's position, and
 * must leave all three as they found them. The starred searches instead count the positions that
 * satisfy one filter, by playing moves or over a tree read once per game.
 */
#include "cql/sequence_filters.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "core/game.h"
#include "core/position.h"
#include "cql/board_bridge.h"
#include "cql/echo_filter.h"
#include "cql/error_exit.h"
#include "cql/position_filters.h"
#include "cql/run_state.h"

namespace cql {

namespace {

void printLine(RunState& r) {
  r.print("\n");
  r.printIndent();
}

std::uint8_t sideToMove(RunState& r) { return r.game->currentPosition->sideToMove; }

// The move filters a holder's filter looks at: its next position must be
// reached by the move such a filter accepted.
void linearizeInto(Node* f, std::vector<MoveFutureNode*>& out) {
  uassert(f, "linearize null filter");
  if (auto* m = dynamic_cast<MoveFutureNode*>(f)) {
    // The first move filter met on a path ends the descent there, so filters nested below it are
    // not collected.
    addUnique(out, m);
    return;
  }
  // Move filters below these nodes are left out, so computeLinearize binds no move to them and
  // they do not restrict which child the holder goes on to.
  if (dynamic_cast<MovePastNode*>(f) != nullptr || dynamic_cast<SequenceBase*>(f) != nullptr ||
      dynamic_cast<StarSearchBase*>(f) != nullptr || dynamic_cast<EchoNode*>(f) != nullptr)
    return;
  for (Node* child : f->children()) linearizeInto(child, out);
}

}  // namespace

// ---- constituents ----------------------------------------------------------

void SeqConstituent::setOffset(std::int32_t i) {
  // An offset can be set once: a second call fails, so one constituent object cannot stand at two
  // places of a pattern.
  uassert(i >= 0 && offset == -1, "offset setoffset internal");
  offset = i;
}

HolderConstituent::HolderConstituent(Node* filter) : filter(dynamic_cast<MFilter*>(filter)) {
  // In this body the plain name is the parameter; this->filter is the result of the cast, null
  // when the node is not an MFilter.
  uassert(this->filter, "hc");
}
CQL_DEFINE_CLONE(HolderConstituent)
void HolderConstituent::setOffset(std::int32_t i) { SeqConstituent::setOffset(i); }
void HolderConstituent::print(RunState& r) const {
  r.print("<%s ", name());
  filter->print(r);
  r.print(">");
}

OptionalConstituent::OptionalConstituent(SeqConstituent* inner) : inner(inner) {
  uassert(inner, "oc");
}
CQL_DEFINE_CLONE(OptionalConstituent)
void OptionalConstituent::setOffset(std::int32_t i) {
  SeqConstituent::setOffset(i);
  inner->setOffset(i);
}
void OptionalConstituent::print(RunState& r) const {
  r.print("<%s ", name());
  inner->print(r);
  r.print(">");
}

StarConstituent::StarConstituent(SeqConstituent* inner) : inner(inner) {
  uassert(inner, "nullscsc");
}
CQL_DEFINE_CLONE(StarConstituent)
void StarConstituent::setOffset(std::int32_t i) {
  SeqConstituent::setOffset(i);
  inner->setOffset(i);
}
void StarConstituent::print(RunState& r) const {
  r.print("<%s ", name());
  inner->print(r);
  r.print(">");
}

PlusConstituent::PlusConstituent(RunState& r, SeqConstituent* inner)
    : star((uassert(inner, "nullscsc"), r.make<StarConstituent>(inner))) {}
CQL_DEFINE_CLONE(PlusConstituent)
void PlusConstituent::setOffset(std::int32_t i) {
  SeqConstituent::setOffset(i);
  star->setOffset(i);
}
void PlusConstituent::print(RunState& r) const {
  r.print("<%s ", name());
  star->inner->print(r);
  r.print(">");
}

RepeatConstituent::RepeatConstituent(SeqConstituent* inner, std::int32_t min, std::int32_t max)
    : inner(inner), min(min), max(max) {
  uassert(inner, "nullscsc");
  uassert(min >= 0 && min <= max,
          "Invalid range to repeat expression: min must be nonnegative and smaller than max");
}
CQL_DEFINE_CLONE(RepeatConstituent)
void RepeatConstituent::setOffset(std::int32_t i) {
  SeqConstituent::setOffset(i);
  inner->setOffset(i);
}
void RepeatConstituent::print(RunState& r) const {
  r.print("<%s ", name());
  inner->print(r);
  r.print("{%d %d}>", min, max);
}

VectorConstituent::VectorConstituent(std::vector<SeqConstituent*> members)
    : members(std::move(members)) {
  uassert(!this->members.empty(), "invalid null size vector constituent");
}
CQL_DEFINE_CLONE(VectorConstituent)
std::vector<Node*> VectorConstituent::children() const {
  return std::vector<Node*>(members.begin(), members.end());
}
// A list can match nothing only when each of its members can, since they are matched one after
// another.
bool VectorConstituent::mayBeEmpty() const {
  for (SeqConstituent* m : members)
    if (!m->mayBeEmpty()) return false;
  return true;
}
void VectorConstituent::setOffset(std::int32_t i) {
  SeqConstituent::setOffset(i);
  // Members take the offset of the list, not one of their own. In the pattern a (b c) d, both b
  // and c get offset 1, and notate reports either of them as constituent 2.
  for (SeqConstituent* m : members) m->setOffset(i);
}
void VectorConstituent::print(RunState& r) const {
  printLine(r);
  r.print("<%s %lu constituents: ", name(), static_cast<unsigned long>(members.size()));
  indentMore(r);
  for (std::size_t i = 0; i < members.size(); ++i) {
    printLine(r);
    r.print("%s %d of %lu: ", name(), static_cast<int>(i),
            static_cast<unsigned long>(members.size()));
    members[i]->print(r);
  }
  indentLess(r);
  r.print(">");
}

// ---- SeqRet ------------------------------------------------------------------

std::int32_t SeqRet::size() const {
  // The length limit is enforced here, so asking for the size of an overlong match stops with the
  // error.
  uassert(positions.size() <= static_cast<std::size_t>(kMaxSequencePositions), "Too long seqret");
  return static_cast<std::int32_t>(positions.size());
}

void SeqRet::addParent(MoveNode* position, std::int32_t offset) {
  uassert(matched, "SeqRet::addParent false");
  positions.push_back(position);
  offsets.push_back(offset);
  // Called for its length check alone; the value is not needed.
  size();
}

// Strict: two matches of equal length are not better than each other, so the order in which a
// caller compares them decides the tie.
bool SeqRet::betterThan(const SeqRet& other) const {
  return matched && (!other.matched || positions.size() > other.positions.size());
}

// ---- sequence filters -----------------------------------------------------------

SequenceBase::SequenceBase(RunState& r, std::vector<SeqConstituent*> constituents,
                           const Range* range, bool twoPly, bool nestBan)
    : constituents(std::move(constituents)), range(range), twoPly(twoPly), nestBan(nestBan) {
  // The parameter has been moved from by now, so the checks and the loop below must read
  // this->constituents.
  uassert(!this->constituents.empty(), "unexpected null length sequence in next/previous");
  // The skip holders stay outside constituents and so keep offset -1, which is how notate tells a
  // skipped position from a matched one.
  if (twoPly) {
    whiteSkip = r.make<HolderConstituent>(r.make<ColorNode>(0));
    blackSkip = r.make<HolderConstituent>(r.make<ColorNode>(1));
  }
  for (std::size_t i = 0; i < this->constituents.size(); ++i)
    this->constituents[i]->setOffset(static_cast<std::int32_t>(i));
}

// The skip holders are not listed here. A filter that appears twice among the children is an
// error.
std::vector<Node*> SequenceBase::children() const {
  std::vector<Node*> kids;
  for (SeqConstituent* c : constituents)
    for (Node* child : c->children()) {
      for (Node* k : kids) uassert(k != child, "unexpected duplicate child");
      kids.push_back(child);
    }
  return kids;
}

void SequenceBase::deepify(RunState& r) {
  Clonevec(r, constituents);
  // children() does not report the skip holders, so they are cloned explicitly, along with the
  // constituents.
  cloneChild(r, whiteSkip);
  cloneChild(r, blackSkip);
}

void SequenceBase::print(RunState& r) const {
  r.print("<%s at %p: %d constituents: ", name(), static_cast<const void*>(this),
          static_cast<int>(constituents.size()));
  if (variationsSet && variations) r.print(" variations ");
  if (silent) r.print("silent ");
  r.print("nestBan: %d", nestBan ? 1 : 0);
  indentMore(r);
  for (std::size_t i = 0; i < constituents.size(); ++i) {
    printLine(r);
    r.print("<%d of %d: ", static_cast<int>(i), static_cast<int>(constituents.size()));
    constituents[i]->print(r);
  }
  indentLess(r);
  r.print(" %s> ", name());
}

bool SequenceBase::nestSeenPosition(RunState& r) const {
  uassert(nestBan, "nestSeenPosition: internal");
  return seen.count(positionId(*r.game)) != 0;
}

bool SequenceBase::match(RunState& r) {
  // consumed_, skipColor and matchCount belong to the filter object, so an evaluation nested
  // inside another of the same filter would overwrite them; busy rules that out.
  uassert(r.game != nullptr && !busy, "fnmpg");
  if (nestBan && nestSeenPosition(r)) return false;
  // Resets the flags on each way out from here on, including the early returns below. The value 2
  // is no side to move, so matchStack skips nothing with it.
  struct Busy {
    SequenceBase* s;
    ~Busy() {
      s->busy = false;
      s->skipColor = 2;
    }
  } guard{this};
  busy = true;
  // The side to move at the start is the one whose positions are matched; positions with the other
  // side to move are passed over.
  if (twoPly) skipColor = static_cast<std::uint8_t>(1 - sideToMove(r));
  matchCount = -1;
  consumed_ = 0;
  Stack stack;
  // Pushed in reverse so that the first constituent is on top. The -1 cannot equal consumed_,
  // which starts at 0, so a star reached this way is not taken for one that has just matched
  // nothing.
  for (auto it = constituents.rbegin(); it != constituents.rend(); ++it) stack.push_back({*it, -1});
  const std::size_t before = stack.size();
  MoveNode* here = positionId(*r.game);
  const SeqRet ret = matchStack(r, stack);
  uassert(stack.size() == before, "fnmp mismatch");
  uassert(positionId(*r.game) == here, "fnmp me");
  if (!ret.matched) return false;
  std::int32_t n = ret.size();
  // Skipped positions are not counted. The matched ones come first and alternate with the skips: 3
  // positions (match, skip, match) give 2, and 2 positions (match, trailing skip) give 1.
  if (twoPly) n = (n + 1) / 2;
  matchCount = n;
  // The range tests the longest match alone. If that has 5 positions and the range is 1 to 3, the
  // filter fails even though a shorter match may exist.
  if (range != nullptr && !range->contains(n)) return false;
  notate(r, ret);
  return true;
}

bool SequenceBase::match_count(RunState& r, std::int32_t& value) {
  if (!match(r)) return false;
  uassert(matchCount >= 0, "match_count");
  value = matchCount;
  return true;
}

// Returns the longest match of the whole stack from the current position. Every call counts a
// step, so backtracking that plays few moves still uses up the budget.
SeqRet SequenceBase::matchStack(RunState& r, Stack& stack) {
  r.countStep();
  r.checkStack();
  // Must come before the skip test: a finished pattern takes no further skip, and continueAfter
  // would reject a skip holder's offset of -1 on an empty stack.
  if (stack.empty()) return SeqRet::matchedEmpty();
  // The skipped position is consumed without taking an entry off the stack and without evaluating
  // the skip holder's filter; the side to move has just been tested.
  if (twoPly && sideToMove(r) == skipColor) {
    uassert(skipColor <= 1, "sbgsc");
    return continueAfter(r, skipColor == 0 ? whiteSkip : blackSkip, stack);
  }
  // Copied, because the matchers push onto the vector and could move its storage. The entry is off
  // the stack while they run and goes back before returning, so the caller can try another branch
  // on the same stack.
  const Entry e = stack.back();
  stack.pop_back();
  SeqConstituent* c = e.constituent;
  SeqRet ret;
  if (auto* v = dynamic_cast<VectorConstituent*>(c))
    ret = matchVector(r, v, stack);
  else if (dynamic_cast<StarConstituent*>(c) != nullptr)
    ret = matchStar(r, e, stack);
  else if (auto* rep = dynamic_cast<RepeatConstituent*>(c))
    ret = matchRepeat(r, rep, stack);
  else if (auto* h = dynamic_cast<HolderConstituent*>(c))
    ret = matchHolder(r, h, stack);
  else if (auto* p = dynamic_cast<PlusConstituent*>(c))
    ret = matchPlus(r, p, stack);
  else if (auto* o = dynamic_cast<OptionalConstituent*>(c))
    ret = matchOptional(r, o, stack);
  else
    uassert(false, "bad top fnc");
  stack.push_back(e);
  return ret;
}

SeqRet SequenceBase::matchVector(RunState& r, VectorConstituent* v, Stack& stack) {
  uassert(!v->members.empty(), "fncvc");
  const std::size_t before = stack.size();
  // The members are pushed in front of what remains, last one first, so the list is matched as if
  // written out in place.
  for (auto it = v->members.rbegin(); it != v->members.rend(); ++it) stack.push_back({*it, -1});
  SeqRet ret = matchStack(r, stack);
  stack.resize(before);
  return ret;
}

SeqRet SequenceBase::matchStar(RunState& r, const Entry& e, Stack& stack) {
  auto* s = static_cast<StarConstituent*>(e.constituent);
  // Back at the star after an occurrence that consumed no position: that
  // occurrence counts as none, and the star ends here.
  if (e.consumedAtPush == consumed_) return matchStack(r, stack);
  // First the star ends here, then one more occurrence is tried with the star below it. If
  // consumed_ is 3, the star is pushed with 3: should the inner constituent match nothing, it is
  // met again at 3 and ends, while after one position consumed_ is 4 and it may repeat. On equal
  // lengths the further occurrence wins.
  SeqRet a = matchStack(r, stack);
  stack.push_back({s, consumed_});
  stack.push_back({s->inner, -1});
  SeqRet b = matchStack(r, stack);
  stack.pop_back();
  stack.pop_back();
  return a.betterThan(b) ? a : b;
}

SeqRet SequenceBase::matchPlus(RunState& r, PlusConstituent* p, Stack& stack) {
  // One occurrence is compulsory and the star behind it takes the rest. The star carries the
  // present consumed_, so it ends at once if that first occurrence matched nothing.
  stack.push_back({p->star, consumed_});
  stack.push_back({p->star->inner, -1});
  SeqRet ret = matchStack(r, stack);
  stack.pop_back();
  stack.pop_back();
  return ret;
}

SeqRet SequenceBase::matchOptional(RunState& r, OptionalConstituent* o, Stack& stack) {
  // Tried without the inner constituent and then with it; on equal lengths the result with it is
  // kept.
  SeqRet a = matchStack(r, stack);
  stack.push_back({o->inner, -1});
  SeqRet b = matchStack(r, stack);
  stack.pop_back();
  return a.betterThan(b) ? a : b;
}

// An upper bound that includes the current position. With 80 plies, at ply 78 of the main line and
// without variations, it gives 80 - 78 + 1 = 3, for plies 78, 79 and 80. Backward from ply 78 it
// gives 79. In a variation or with variations on, forward, just the length limit applies.
std::int32_t SequenceBase::positionsLeft(RunState& r) const {
  const Game& g = *r.game;
  std::int32_t left = kMaxSequencePositions + 1 - consumed_;
  if (!forward())
    left = std::min<std::int32_t>(left, g.currentPly + 1);
  else if (!variationsValue() && inMainline(g))
    left = std::min<std::int32_t>(left, static_cast<std::int32_t>(g.plyCount) - g.currentPly + 1);
  return std::max<std::int32_t>(left, 0);
}

SeqRet SequenceBase::matchRepeat(RunState& r, RepeatConstituent* c, Stack& stack) {
  // More copies than positions left: the extra copies could only match
  // empty, so the count is clamped to what the game can still give.
  const std::int32_t left = positionsLeft(r);
  const bool empty = c->inner->mayBeEmpty();
  // An inner constituent that cannot be empty takes at least one position per copy, so a minimum
  // above the bound cannot be met. With 3 left, {4 6} fails here, while {2 6} tries 2 and 3
  // copies.
  if (!empty && c->min > left) return SeqRet::unmatched();
  const std::int32_t lo = std::min(c->min, left), hi = std::min(c->max, left);
  SeqRet best;
  const std::size_t before = stack.size();
  for (std::int32_t i = lo; i <= hi; ++i) {
    for (std::int32_t k = 0; k < i; ++k) stack.push_back({c->inner, -1});
    SeqRet got = matchStack(r, stack);
    stack.resize(before);
    // The comparison is reversed from the usual one, so a later result of equal length replaces
    // the earlier and the larger number of copies wins the tie.
    if (!best.betterThan(got)) best = std::move(got);
  }
  return best;
}

SeqRet SequenceBase::matchHolder(RunState& r, HolderConstituent* h, Stack& stack) {
  if (forward()) {
    // Found once and kept. Looking backward, this step is left out and the filter is tested with
    // no move bound.
    if (!h->moveFiltersFound) {
      linearizeInto(h->filter, h->moveFilters);
      h->moveFiltersFound = true;
    }
    if (!h->moveFilters.empty()) return computeLinearize(r, h, stack);
  }
  // Without move filters the answer does not depend on which move follows, so the filter is
  // evaluated once and all the children are then explored.
  if (!h->filter->match(r)) return SeqRet::unmatched();
  return continueAfter(r, h, stack);
}

SeqRet SequenceBase::continueAfter(RunState& r, HolderConstituent* h, Stack& stack) {
  Game& g = *r.game;
  MoveNode* here = positionId(g);
  // The last constituent ends the match at this position, so no move is played and the result
  // starts with this single position.
  if (stack.empty()) {
    uassert(h->offset >= 0, "seqret");
    SeqRet single = SeqRet::matchedEmpty();
    single.addParent(here, h->offset);
    return single;
  }
  // A match holds at most kMaxSequencePositions positions: a search that
  // would go deeper stops here, which also bounds the recursion.
  ++consumed_;
  uassert(consumed_ <= kMaxSequencePositions, "Too long seqret");
  SeqRet best;
  const bool withVariations = variationsValue();
  if (forward()) {
    const int n = numChildren(g, withVariations);
    // Each continuation is searched to the end of the pattern. Only a strictly longer result
    // replaces the best, so among equals the lowest child number wins.
    if (n > 0) {
      for (int i = 0; i < n; ++i) {
        gameForward(r, i);
        SeqRet c = matchStack(r, stack);
        if (c.betterThan(best)) best = std::move(c);
        gameBackup(r);
      }
    } else {
      best = matchAtLineEnd(r, stack);
    }
  } else if (g.currentPly != 0) {
    gameBackup(r);
    best = matchStack(r, stack);
    // Returns to the very child that was left, which need not be the first when the search started
    // in a variation.
    gameToChild(r, here, withVariations);
  } else {
    best = matchAtLineEnd(r, stack);
  }
  --consumed_;
  uassert(positionId(g) == here, "id fail check sequence");
  if (!best.matched) return SeqRet::unmatched();
  // Added after the deeper positions, which gives the last-to-first order: a match over P1, P2, P3
  // is stored as P3, P2, P1.
  best.addParent(here, h->offset);
  return best;
}

// Evaluates the holder's filter once per legal continuation in the game tree, with that move bound
// in all its move filters, and goes on solely through the moves for which it holds. This ties the
// next position of the match to the move that was accepted.
SeqRet SequenceBase::computeLinearize(RunState& r, HolderConstituent* h, Stack& stack) {
  uassert(h, "computeLinearize internal");
  uassert(h->filter, "computeLinearize: bad filter");
  Game& g = *r.game;
  const bool withVariations = variationsValue();
  const std::vector<MoveNode*> moves = get_moves(r, withVariations);
  const int n = numChildren(g, withVariations);
  // moves[i] and child i must denote the same continuation, since the first is bound and the
  // second is played.
  uassert(static_cast<int>(moves.size()) == n, "moves/nchildren mismatch: computeLinearize");
  const std::vector<MoveFutureNode*>& bound = h->moveFilters;
  uassert(!bound.empty(), "unexpected emptymovefutures");
  for (MoveFutureNode* m : bound) {
    uassert(m->boundMove == nullptr, "computeLinearize rM");
    m->boundIndex = -1;
  }
  MoveNode* here = positionId(g);
  SeqRet best;
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      for (MoveFutureNode* m : bound) {
        uassert(m->boundMove == nullptr, "cLmfrbmn");
        uassert(m->boundIndex == -1, "cLmfrI");
        m->boundMove = moves[i];
        m->boundIndex = i;
      }
      const bool matched = h->filter->match(r);
      // Unbound before the search goes on, because the same holder may be evaluated again deeper
      // in the pattern, under a star for instance, and expects its filters unbound.
      for (MoveFutureNode* m : bound) {
        uassert(m->boundMove == moves[i], "cLmfrbmn2");
        uassert(m->boundIndex == i, "cLmfrI2");
        m->boundMove = nullptr;
        m->boundIndex = -1;
      }
      uassert(positionId(g) == here, "identity mismatch computeLinear");
      if (!matched) continue;
      ++consumed_;
      uassert(consumed_ <= kMaxSequencePositions, "Too long seqret");
      gameForward(r, i);
      SeqRet c = stack.empty() ? SeqRet::matchedEmpty() : matchStack(r, stack);
      if (c.betterThan(best)) best = std::move(c);
      gameBackup(r);
      --consumed_;
    }
  } else if (h->filter->match(r)) {
    best = matchAtLineEnd(r, stack);
  }
  if (!best.matched) return SeqRet::unmatched();
  best.addParent(here, h->offset);
  return best;
}

// With no position left, the rest of the pattern matches only if each remaining constituent can be
// empty. Entries come off one by one and are put back as the calls return.
SeqRet SequenceBase::matchAtLineEnd(RunState& r, Stack& stack) {
  if (stack.empty()) return SeqRet::matchedEmpty();
  const Entry e = stack.back();
  if (!e.constituent->mayBeEmpty()) return SeqRet::unmatched();
  stack.pop_back();
  SeqRet ret = matchAtLineEnd(r, stack);
  stack.push_back(e);
  return ret;
}

void SequenceBase::notate(RunState& r, const SeqRet& ret) {
  if (silent || ret.positions.empty()) return;
  Game& g = *r.game;
  uassert(ret.matched, "notate rist");
  const std::int32_t size = ret.size();
  // The start of the match is the last element, so the loop below reads the arrays from the back
  // while it walks the game from start to end.
  MoveNode* start = ret.positions[size - 1];
  uassert(start == positionId(g), "notate bad back");
  std::int32_t total = size;
  if (twoPly) total = (total + 1) / 2;
  const bool withVariations = variationsValue();
  const char* format =
      forward() ? "NEXT %d (position %d of %d)" : "PREVIOUS %d (position %d of %d)";
  std::int32_t k = 0;
  for (std::int32_t i = 0; i < size; ++i) {
    const std::size_t at = static_cast<std::size_t>(size - 1 - i);
    uassert(positionId(g) == ret.positions[at], "idcheck fail notate");
    const std::int32_t offset = ret.offsets[at];
    if (offset >= 0) {
      // The nest ban is fed here alone, so it covers the annotated positions of forward matches
      // and not the skipped ones.
      if (forward()) seen.insert(ret.positions[at]);
      ++k;
      char text[80];
      // Constituents and positions are numbered from 1: "NEXT 2 (position 3 of 5)" is the third
      // counted position, consumed by the second top-level constituent.
      std::snprintf(text, sizeof text, format, offset + 1, k, total);
      appendCqlComment(r, text);
    }
    if (i + 1 == size) break;
    if (forward()) {
      gameToChild(r, ret.positions[at - 1], withVariations);
    } else {
      uassert(g.currentPly != 0, "pastnode notate next next");
      gameBackup(r);
      uassert(positionId(g) == ret.positions[at - 1], "pastnode notate id check fail");
    }
  }
  uassert(positionId(g) == ret.positions[0], "bad id check notate");
  // match requires the current position to be the one it began at.
  gametoid(r, start, withVariations);
}

// The list of filters is built at the first call and reused. The bans are sets of node addresses,
// which another game may reuse, so they have to be emptied before it is matched.
void nestsClear(RunState& r, Node* root) {
  if (!r.sequenceFiltersFound) {
    uassert(root, "nestGetSequenceFilters: internal");
    for (Node* n : subtreeNodes(root)) {
      uassert(n, "nestGetSequenceFilters: null descendant");
      if (auto* s = dynamic_cast<SequenceBase*>(n)) addUnique<SequenceBase*>(r.sequenceFilters, s);
    }
    r.sequenceFiltersFound = true;
  }
  for (SequenceBase* s : r.sequenceFilters) {
    uassert(s, "nestsClear:internal");
    s->nestsClear();
  }
}

// ---- next* and previous* -------------------------------------------------------

StarSearchBase::StarSearchBase(Node* filter, const Range* range, std::int32_t depth,
                               const char* nonFilterError)
    : depthLimit(depth), filter(dynamic_cast<MFilter*>(filter)), range(range) {
  uassert(this->filter, nonFilterError);
}

void StarSearchBase::print(RunState& r) const {
  r.print("<%s ", name());
  if (silent) r.print("silent ");
  if (range != nullptr) r.print("<%s %d %d>", "Range", range->min, range->max);
  if (depthLimit >= 0) r.print("depthMax: %d", depthLimit);
  indentMore(r);
  printLine(r);
  filter->print(r);
  indentLess(r);
  r.print(">");
}

// A single node of another kind disqualifies the filter. The answer is worked out once and kept in
// positionOnly_.
bool StarSearchBase::filterReadsPositionOnly() {
  if (positionOnly_ < 0) {
    bool only = true;
    for (Node* n : subtreeNodes(filter))
      if (dynamic_cast<CheckNode*>(n) == nullptr && dynamic_cast<MateNode*>(n) == nullptr &&
          dynamic_cast<StalemateNode*>(n) == nullptr && dynamic_cast<ColorNode*>(n) == nullptr)
        only = false;
    positionOnly_ = only ? 1 : 0;
  }
  return positionOnly_ == 1;
}

// One walk over the game from its first position, back to where it stood;
// the moves it plays are not the query's, so they count no step.
void StarSearchBase::readGameTree(RunState& r, bool withVariations) {
  Game& g = *r.game;
  MoveNode* here = positionId(g);
  GameTree& t = tree_;
  // Marked as belonging to no game until the last line, so a tree that is only partly built is not
  // searched.
  t.epoch = 0;
  t.withVariations = withVariations;
  t.ids.clear();
  t.holds.clear();
  t.index.clear();
  std::vector<std::int32_t> parent;
  // Puts back the step count, the limit and the interrupt check however this function is left.
  struct Saved {
    RunState& r;
    std::uint64_t steps, limit;
    std::function<bool()> check;
    ~Saved() {
      r.steps = steps;
      r.stepLimit = limit;
      r.interruptCheck = std::move(check);
    }
  } saved{r, r.steps, r.stepLimit, std::move(r.interruptCheck)};
  r.interruptCheck = nullptr;
  r.stepLimit = ~std::uint64_t{0};
  gameToPly(r, 0);
  walkPreOrder(r, withVariations, [&](std::int32_t up, int) {
    const auto index = static_cast<std::int32_t>(t.ids.size());
    t.ids.push_back(positionId(g));
    t.holds.push_back(filter->match(r) ? 1 : 0);
    t.index.emplace(positionId(g), index);
    parent.push_back(up);
    return index;
  });
  // Passes true even for a main-line walk, since the position to return to may lie in a variation.
  gametoid(r, here, true);
  // Children in the order they were entered, which is the order of their
  // child numbers.
  const std::size_t n = t.ids.size();
  // The children lie in one array, grouped by parent. If position 0 has children 1 and 3, and 1
  // has child 2, childCount is {2, 1, 0, 0}, firstChild {0, 2, 3, 3} and children {1, 3, 2}. The
  // loops start at 1 because the first position has no parent.
  t.childCount.assign(n, 0);
  for (std::size_t k = 1; k < n; ++k) ++t.childCount[static_cast<std::size_t>(parent[k])];
  t.firstChild.assign(n, 0);
  std::int32_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    t.firstChild[k] = at;
    at += t.childCount[k];
  }
  t.children.assign(n > 0 ? n - 1 : 0, 0);
  std::vector<std::int32_t> filled(n, 0);
  for (std::size_t k = 1; k < n; ++k) {
    const auto p = static_cast<std::size_t>(parent[k]);
    t.children[static_cast<std::size_t>(t.firstChild[p] + filled[p]++)] =
        static_cast<std::int32_t>(k);
  }
  t.epoch = r.gameEpoch;
}

// The forward search of match over the tree read once: the same positions
// in the same order, the same count and the same steps.
void StarSearchBase::searchGameTree(RunState& r, std::int32_t start,
                                    std::vector<MoveNode*>& found) {
  const GameTree& t = tree_;
  std::uint64_t steps = 0;
  auto enter = [&](std::int32_t index, std::int32_t depth) {
    if (depthLimit >= 0 && depthLimit < depth) return false;
    // Without a range one hit decides the filter, so the search stops at it; with a range each hit
    // has to be counted.
    if (range == nullptr && count > 0) return false;
    if (t.holds[static_cast<std::size_t>(index)] != 0) {
      ++count;
      found.push_back(t.ids[static_cast<std::size_t>(index)]);
      if (range == nullptr) return false;
    }
    return true;
  };
  treeFrames_.clear();
  if (enter(start, 0)) treeFrames_.push_back({start, 0, 0});
  while (!treeFrames_.empty()) {
    TreeFrame& f = treeFrames_.back();
    const auto at = static_cast<std::size_t>(f.index);
    // The frame is advanced and its depth read before the push, which may move the frames and
    // leave f dangling.
    if (f.next < t.childCount[at] && (range != nullptr || count == 0)) {
      const std::int32_t child = t.children[static_cast<std::size_t>(t.firstChild[at] + f.next++)];
      const std::int32_t depth = f.depth + 1;
      // Counted for each child entered, even one that is turned away, as the playing search makes
      // a move for each.
      ++steps;
      if (enter(child, depth)) treeFrames_.push_back({child, 0, depth});
    } else {
      treeFrames_.pop_back();
    }
  }
  r.countSteps(steps);
}

bool StarSearchBase::match(RunState& r) {
  Game& g = *r.game;
  count = 0;
  std::vector<MoveNode*>& found = found_;
  found.clear();
  MoveNode* start = positionId(g);
  const bool withVariations = searchVariations(r);
  if (forward() && filterReadsPositionOnly()) {
    // Read again when the game or the use of variations has changed.
    if (tree_.epoch != r.gameEpoch || tree_.withVariations != withVariations)
      readGameTree(r, withVariations);
  }
  // The lookup fails when the start is not in the tree, as for a position in a variation when the
  // main line alone was read; the search then plays the moves.
  const auto inTree = forward() && tree_.epoch == r.gameEpoch &&
                              tree_.withVariations == withVariations && positionOnly_ == 1
                          ? tree_.index.find(start)
                          : tree_.index.end();
  // Whether to look further from a position at this depth, after testing it.
  auto enter = [&](std::int32_t depth) {
    // The starting position is depth 0 and is tested too, so a limit of 3 covers up to 4 positions
    // along one line.
    if (depthLimit >= 0 && depthLimit < depth) return false;
    if (range == nullptr && count > 0) return false;
    if (filter->match(r)) {
      ++count;
      found.push_back(positionId(g));
      if (range == nullptr) return false;
    }
    return true;
  };
  if (inTree != tree_.index.end()) {
    searchGameTree(r, inTree->second, found);
  } else if (forward()) {
    struct Frame {
      int children;
      int next;
      std::int32_t depth;
    };
    std::vector<Frame> frames;
    if (enter(0)) frames.push_back({numChildren(g, withVariations), 0, 0});
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < f.children && (range != nullptr || count == 0)) {
        const int child = f.next++;
        const std::int32_t depth = f.depth + 1;
        gameForward(r, child);
        if (enter(depth))
          frames.push_back({numChildren(g, withVariations), 0, depth});
        else
          gameBackup(r);
      } else {
        frames.pop_back();
        // The bottom frame is the start, which was reached without a move, so there is none to
        // take back for it.
        if (!frames.empty()) gameBackup(r);
      }
    }
  } else {
    std::int32_t depth = 0;
    bool moved = false;
    if (enter(0)) {
      while (g.currentPly != 0) {
        gameBackup(r);
        moved = true;
        if (!enter(++depth)) break;
      }
    }
    if (moved) gametoid(r, start, withVariations);
  }
  cqlAssert(count == static_cast<std::int32_t>(found.size()));
  uassert(positionId(g) == start, "id fail check star search");
  // A range is tested against the full count: 5 positions found with a range of 1 to 3 is no
  // match.
  const bool matched = range == nullptr ? count > 0 : range->contains(count);
  if (!matched) return false;
  if (!silent) {
    for (std::int32_t i = 1; i <= count; ++i) {
      gametoid(r, found[static_cast<std::size_t>(i - 1)], withVariations);
      char text[64];
      std::snprintf(text, sizeof text, commentFormat(), i, count);
      appendCqlComment(r, text);
    }
    gametoid(r, start, withVariations);
  }
  return true;
}

bool StarSearchBase::match_count(RunState& r, std::int32_t& value) {
  // Without a range the search stops at the first hit, so count would be no real total.
  uassert(range != nullptr, missingRangeError());
  if (!match(r)) return false;
  value = count;
  return true;
}

CQL_DEFINE_CLONE(FutureStarNode)
CQL_DEFINE_CLONE(PastStarNode)
CQL_DEFINE_CLONE(FutureNode)
CQL_DEFINE_CLONE(PastNode)

bool PastStarNode::searchVariations(RunState& r) const { return inVariation(*r.game); }

}  // namespace cql
