#include "cql/cql_node.h"

#include "core/game.h"
#include "core/game_record.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "cql/board_bridge.h"
#include "cql/echo_filter.h"
#include "cql/error_exit.h"
#include "cql/piece_loc.h"
#include "cql/position_filters.h"
#include "cql/run_state.h"
#include "cql/sequence_filters.h"
#include "cql/set_filters.h"
#include "cql/transforms.h"
#include "cql/variables.h"

namespace cql {

CqlNode::CqlNode(RunState& r, const std::vector<Node*>& parameters, Node* node) {
  cqlAssert(node);
  filter = dynamic_cast<MFilter*>(node);
  uassert(filter, "CqlNode: bad node argument: expected an mfilter");
  filter->topLevel = true;
  bool sawVariations = false, sawPgn = false, sawOutput = false, sawMatchCount = false,
       sawGameNumber = false;
  for (Node* p : parameters) {
    if (dynamic_cast<VariationsNode*>(p) != nullptr) {
      uassert(!sawVariations, "Only one :variations keyword allowed in a CQL node");
      sawVariations = true;
      setVariationsFlag(true);
    } else if (dynamic_cast<SilentFeatureNode*>(p) != nullptr) {
      silent = true;
    } else if (auto* pgn = dynamic_cast<PgnNode*>(p)) {
      uassert(!sawPgn, "multiple pgn designators");
      sawPgn = true;
      inputFile = pgn->file;
      markDeleted(pgn);
    } else if (auto* output = dynamic_cast<OutputNode*>(p)) {
      uassert(!sawOutput, "Multiple outputfiles");
      sawOutput = true;
      outputFile = output->file;
      markDeleted(output);
    } else if (auto* count = dynamic_cast<MatchCountNode*>(p)) {
      uassert(!sawMatchCount, "unexpected two matchcount ranges");
      sawMatchCount = true;
      matchCountRange = count->range;
      if (count->sort) addUnique<Variable*>(sortVariables, matchcountVariable(r));
    } else if (auto* number = dynamic_cast<GameNumberNode*>(p)) {
      uassert(!sawGameNumber, "unexpected two gamenumberranges");
      sawGameNumber = true;
      uassert(number->range, "expected non-null game number range");
      gameNumberRange = number->range;
    } else if (auto* header = dynamic_cast<GameFilter*>(p)) {
      gameFilters.push_back(header);
    } else {
      uassert(false, "cql unknown feature: ", p->name());
    }
  }
  if (!sawVariations) setVariationsFlag(false);
  if (inputFile == nullptr) inputFile = r.inputFile;
  if (outputFile == nullptr) outputFile = r.outputFile;
  if (r.silentFlag) silent = true;
}

CQL_DEFINE_CLONE(CqlNode)

std::vector<Node*> CqlNode::children() const {
  std::vector<Node*> kids{filter};
  kids.insert(kids.end(), gameFilters.begin(), gameFilters.end());
  return kids;
}

void CqlNode::deepify(RunState& r) {
  cloneChild(r, filter);
  Clonevec(r, gameFilters);
}

void CqlNode::print(RunState& r) const {
  r.print("<%s  inputfile: %s outputfile: %s", name(), inputFile, outputFile);
  if (variationsSet && variations) r.print(" variations ");
  if (usemarks) r.print(" usemarks ");
  if (gameNumberRange != nullptr) {
    r.print(" gamenumberrange: ");
    printRange(r, gameNumberRange);
  }
  r.print(" sortfields:");
  for (const Variable* v : sortVariables) v->print(r);
  if (matchCountRange != nullptr) {
    r.print("matchCountRange: ");
    printRange(r, matchCountRange);
  }
  for (std::size_t i = 0; i < gameFilters.size(); ++i) {
    r.print("\n");
    r.printIndent();
    r.print("GameFilter %d of %lu: ", static_cast<int>(i),
            static_cast<unsigned long>(gameFilters.size()));
    gameFilters[i]->print(r);
  }
  r.print("\n");
  r.printIndent();
  r.print("filter: ");
  filter->print(r);
  r.print(" %s>", name());
}

bool CqlNode::match_game(RunState& r) {
  Game& g = *r.game;
  g.GoToPly(0);
  if (usemarks) {
    if (r.markBoard == nullptr) {
      unbindAllTags(r);
      r.markBoard = std::make_unique<MarkBoard>();
    }
    r.markBoard->start(r);
  }
  resetNumericVariables(r);
  matchCounter(r)->bindNumeric(0);
  for (GameFilter* f : gameFilters)
    if (!f->matchHeader(r)) return false;
  r.positionMatchCount = 0;
  nestsClear(r, this);
  matchPositionTree(r);
  return finishGame(r);
}

// Looked up once: the name search costs more than a short game's walk.
NumericVariable* CqlNode::matchCounter(RunState& r) {
  if (matchcount_ == nullptr) matchcount_ = matchcountVariable(r);
  return matchcount_;
}

// The game's answer from its match count, and the relations' comments on a
// game that matches.
bool CqlNode::finishGame(RunState& r) {
  NumericVariable* matchcount = matchCounter(r);
  const std::int32_t count = matchcount->currentValue();
  cqlAssert(count == matchcount->bestValue());
  if (matchCountRange != nullptr) {
    if (!matchCountRange->contains(count)) return false;
  } else if (count <= 0) {
    return false;
  }
  if (!echoNodesFound) {
    for (Node* n : subtreeNodes(this))
      if (auto* e = dynamic_cast<EchoNode*>(n)) echoNodes.push_back(e);
    echoNodesFound = true;
  }
  for (EchoNode* e : echoNodes) e->echoAnnotateGame(r);
  return true;
}

namespace {

// The filters whose answer depends on nothing but the current position's
// board, side to move and ply (and the square variables bound by the ones
// among them that quantify over squares).
bool looksAtPositionOnly(Node* n) {
  return dynamic_cast<PieceLoc*>(n) != nullptr || dynamic_cast<AnyNode*>(n) != nullptr ||
         dynamic_cast<OrNode*>(n) != nullptr || dynamic_cast<NotNode*>(n) != nullptr ||
         dynamic_cast<OnNode*>(n) != nullptr || dynamic_cast<BetweenNode*>(n) != nullptr ||
         dynamic_cast<VectorNode*>(n) != nullptr || dynamic_cast<CountSquaresNode*>(n) != nullptr ||
         dynamic_cast<PowerNode*>(n) != nullptr ||
         dynamic_cast<PowerDifferenceNode*>(n) != nullptr ||
         dynamic_cast<ExistsNode*>(n) != nullptr || dynamic_cast<ForallNode*>(n) != nullptr ||
         dynamic_cast<AttackNode*>(n) != nullptr || dynamic_cast<RayNode*>(n) != nullptr ||
         dynamic_cast<TransformNode*>(n) != nullptr || dynamic_cast<PositionNode*>(n) != nullptr ||
         dynamic_cast<CheckNode*>(n) != nullptr || dynamic_cast<MateNode*>(n) != nullptr ||
         dynamic_cast<StalemateNode*>(n) != nullptr || dynamic_cast<ColorNode*>(n) != nullptr ||
         dynamic_cast<InitialNode*>(n) != nullptr || dynamic_cast<MoveNumberNode*>(n) != nullptr;
}

// The squares whose contents the move may change when played (from, to, the
// square of a pawn taken en passant, the rook's squares when the king goes
// two files); some may be unchanged.
unsigned squaresOfMove(const Position& p, const ChessMove& m, std::uint8_t* squares) {
  unsigned n = 0;
  squares[n++] = m.from;
  if (m.to == m.from) return n;
  squares[n++] = m.to;
  const std::uint8_t type = pieceType(p.board[m.from]);
  if (type == PAWN && (m.from & 7) != (m.to & 7)) {
    const int passed = p.sideToMove == WHITE ? m.to - 8 : m.to + 8;
    if (passed >= 0 && passed < 64) squares[n++] = static_cast<std::uint8_t>(passed);
  } else if (type == KING && (m.to == m.from + 2 || m.to + 2 == m.from)) {
    const int rookFrom = m.to > m.from ? m.from + 3 : m.from - 4;
    const int rookTo = m.to > m.from ? m.from + 1 : m.from - 1;
    if (rookFrom >= 0 && rookFrom < 64) squares[n++] = static_cast<std::uint8_t>(rookFrom);
    if (rookTo >= 0 && rookTo < 64) squares[n++] = static_cast<std::uint8_t>(rookTo);
  }
  return n;
}

}  // namespace

bool CqlNode::positionsOnly() const {
  if (positionsOnlyKnown_) return positionsOnly_;
  positionsOnlyKnown_ = true;
  positionsOnly_ = false;
  if (variationsValue() || usemarks || !gameFilters.empty() || filter == nullptr) return false;
  for (Node* n : subtreeNodes(filter))
    if (!looksAtPositionOnly(n)) return false;
  positionsOnly_ = true;
  return true;
}

// The walk of matchPositionTree over a main line without variations, with
// the moves read from the record one by one into the game's position: the
// same positions in the same order, each matched as the walk matches it.
// The record is checked as the full decoding checks it; comments and
// variations are left to that decoding.
int CqlNode::matchRecordMainLine(RunState& r, RecordBuffer& record) {
  Game& g = *r.game;
  g.Clear();
  if (g.DecodeStartBoard(record) != OK) return kRecordUnreadable;
  g.GoToPly(0);
  resetNumericVariables(r);
  NumericVariable* matchcount = matchCounter(r);
  matchcount->bindNumeric(0);
  r.positionMatchCount = 0;
  nestsClear(r, this);
  Position& board = *g.currentPosition;
  r.positionChanged();
  struct RecordWalkScope {
    RunState& r;
    explicit RecordWalkScope(RunState& state) : r(state) { r.recordWalk = true; }
    ~RecordWalkScope() { r.recordWalk = false; }
  } scope(r);
  ChessMove next;
  for (;;) {
    // The move that follows is read before the position is matched, so
    // that the filters may know it (as they know the game's next move).
    std::uint8_t b = 0;
    for (;;) {
      b = record.GetByte();
      if (record.Error() != OK) return kRecordUnreadable;
      if (b != REC_Nag) break;
      record.GetByte();
    }
    if (b == REC_Comment || b == REC_VariationStart) return kRecordNeedsGame;
    if (b == REC_VariationEnd) return kRecordUnreadable;
    const bool last = b == REC_GameEnd;
    // The squares by piece code follow the moves from here on; the decoder
    // checks paths on their mask of occupied squares.
    if (!last && decodeMoveByte(record, next, b, board, ~r.piecesByCode()[EMPTY]) != OK)
      return kRecordUnreadable;
    r.followingMove = last ? nullptr : &next;
    const bool matched = filter->match(r);
    r.followingMove = nullptr;
    if (matched) {
      matchcount->increment();
      if (r.positionMatchCount++ == 0) r.firstMatchPly = g.currentPly;
    }
    unbindAllTags(r);
    if (last) break;
    r.countStep();
    std::uint8_t squares[6], before[6];
    const unsigned changed = squaresOfMove(board, next, squares);
    for (unsigned i = 0; i < changed; ++i) before[i] = board.board[squares[i]];
    board.PlayMove(next);
    ++g.currentPly;
    r.piecesMoved(squares, before, changed);
  }
  return finishGame(r) ? 1 : 0;
}

// Depth first over every position of the game (variations included when
// asked): a position, then the whole line of its main continuation, then
// each variation. The stack holds one frame per position on the way down,
// so the longest game is walked without deep recursion.
void CqlNode::matchPositionTree(RunState& r) {
  Game& g = *r.game;
  NumericVariable* matchcount = matchCounter(r);
  const bool withVariations = variationsValue();
  struct Frame {
    MoveNode* parent;
    int count;
    int next;
    std::size_t visitedBegin;
  };
  std::vector<Frame> stack;
  std::vector<MoveNode*> visited;  // the children entered so far, per frame
  auto visit = [&]() {
    if (!withVariations) cqlAssert(inMainline(g));
    MoveNode* parent = positionId(g);
    if (filter->match(r)) {
      matchcount->increment();
      if (r.positionMatchCount++ == 0) r.firstMatchPly = g.depth != 0 ? 1 : g.currentPly;
      if (filter->topLevel && !silent) appendCqlComment(r, "MATCH");
    }
    unbindAllTags(r);
    stack.push_back({parent, numChildren(g, withVariations), 0, visited.size()});
  };
  visit();
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.count) {
      const int child = top.next++;
      MoveNode* parent = top.parent;
      const std::size_t begin = top.visitedBegin;
      gameForward(r, child);
      MoveNode* id = positionId(g);
      uassert(id != parent, "idcheck fail");
      for (std::size_t i = begin; i < visited.size(); ++i)
        uassert(visited[i] != id, "idcheck fail");
      visited.push_back(id);
      visit();
      continue;
    }
    uassert(positionId(g) == top.parent, "movecheckfail2");
    cqlAssert(matchcount->currentValue() == matchcount->bestValue());
    visited.resize(top.visitedBegin);
    stack.pop_back();
    if (stack.empty()) break;
    gameBackup(r);
    uassert(positionId(g) == stack.back().parent, "movecheckfail");
  }
}

}  // namespace cql
