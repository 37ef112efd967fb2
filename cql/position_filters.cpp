/*
 * Answers filters about the current position and the moves next to it. The simple tests read the
 * game's current node or position directly, while mate and stalemate try cheap answers before the
 * full test. The move filters collect candidate nodes through getMoves, test them with match_move
 * and answer the mask of their destination squares. Some methods step the shared game back with
 * gameBackup to see the earlier position; they must return it to the same node with gameToChild,
 * or the filters that run next would see the wrong position.
 */
#include "cql/position_filters.h"

#include <cstring>

#include "core/board_masks.h"
#include "core/game.h"
#include "core/position.h"
#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/piece_loc.h"
#include "cql/run_state.h"

namespace cql {

namespace {

Position& position(RunState& r) { return *r.game->currentPosition; }

// Asks for exactly one king. With none or several, sideToMoveInCheck answers false before it asks
// for a king square.
bool sideHasKing(const Position& p, std::uint8_t side) {
  return p.material[makePiece(side, KING)] == 1;
}

}  // namespace

CQL_DEFINE_CLONE(CheckNode)
CQL_DEFINE_CLONE(MateNode)
CQL_DEFINE_CLONE(StalemateNode)
CQL_DEFINE_CLONE(InitialNode)
CQL_DEFINE_CLONE(TerminalNode)
CQL_DEFINE_CLONE(InMainlineNode)
CQL_DEFINE_CLONE(InVariationNode)
CQL_DEFINE_CLONE(BeginVariationNode)
CQL_DEFINE_CLONE(ColorNode)
CQL_DEFINE_CLONE(PositionNode)
CQL_DEFINE_CLONE(MoveFutureNode)
CQL_DEFINE_CLONE(MovePastNode)
CQL_DEFINE_CLONE(MoveNumberNode)
CQL_DEFINE_CLONE(CommentString)
CQL_DEFINE_CLONE(CommentSet)
CQL_DEFINE_CLONE(MatchCommentNode)
CQL_DEFINE_CLONE(ExtensionNode)
CQL_DEFINE_CLONE(MatchCountNode)
CQL_DEFINE_CLONE(SilentFeatureNode)
CQL_DEFINE_CLONE(VariationsNode)
CQL_DEFINE_CLONE(PgnNode)
CQL_DEFINE_CLONE(OutputNode)
CQL_DEFINE_CLONE(GameNumberNode)

namespace {

// Whether a piece of the other colour (kings not counted, as the full test
// counts none) attacks the king of the side, from the squares by piece
// code: a few mask tests in place of a look along every line.
bool kingAttacked(const std::uint64_t* byCode, std::uint8_t side, std::uint8_t king) {
  const std::uint8_t other = side ^ 1;
  // Nothing can block a knight or a pawn, so one of them on a mask square settles the answer. The
  // pawn mask is chosen by the attacker's colour because pawns of the two sides capture in
  // opposite directions.
  if ((boardMasks.knight[king] & byCode[makePiece(other, KNIGHT)]) != 0 ||
      (boardMasks.pawnFrom[other][king] & byCode[makePiece(other, PAWN)]) != 0)
    return true;
  const std::uint64_t queens = byCode[makePiece(other, QUEEN)];
  // These are candidates only: the line masks ignore what stands between, so a rook behind its own
  // pawn is still included. Queens count on both kinds of line.
  std::uint64_t sliders =
      (boardMasks.rookLines[king] & (byCode[makePiece(other, ROOK)] | queens)) |
      (boardMasks.bishopLines[king] & (byCode[makePiece(other, BISHOP)] | queens));
  const std::uint64_t occupied = ~byCode[EMPTY];
  // One slider with a clear path is enough. With the king on e1 and a rook on e8, any piece on e4
  // blocks it; a slider next to the king has no square between and attacks at once. The between
  // mask has to leave out both ends, which are themselves occupied.
  for (; sliders != 0; sliders &= sliders - 1)
    if ((boardMasks.between[king][__builtin_ctzll(sliders)] & occupied) == 0) return true;
  return false;
}

// Whether the side to move is in check. The record walk keeps the squares
// by piece code up to date from move to move, so there the masks answer.
bool sideToMoveInCheck(RunState& r) {
  const Position& p = position(r);
  const std::uint8_t side = p.sideToMove;
  if (!sideHasKing(p, side)) return false;
  if (r.recordWalk) return kingAttacked(r.piecesByCode(), side, p.KingSquare(side));
  return p.CalcAttacks(side ^ 1, p.KingSquare(side)) != 0;
}

}  // namespace

bool CheckNode::match(RunState& r) { return sideToMoveInCheck(r); }

namespace {

// The move the game plays from the current position (the one of its line):
// when it is legal, the side to move is neither mated nor stalemated, and
// the test of one move costs far less than generating them all. Null when
// the position ends its line or its move is a null move.
const ChessMove* followingMove(RunState& r) {
  // A move set on the run takes precedence; the current node is asked only when there is none.
  const ChessMove* m = r.followingMove;
  if (m == nullptr) {
    const MoveNode* node = r.game->currentNode;
    if (!node->IsMove()) return nullptr;
    m = &node->move;
  }
  return m->from != m->to ? m : nullptr;
}

}  // namespace

// The tests go from cheap to dear. Not being in check rules out mate, and so does a legal game
// move. An illegal game move proves nothing, so that case goes on to the full test.
bool MateNode::match(RunState& r) {
  Position& p = position(r);
  if (!p.HasBothKings() || !sideToMoveInCheck(r)) return false;
  if (const ChessMove* next = followingMove(r); next != nullptr && p.IsLegalMove(*next))
    return false;
  return p.IsCheckmate();
}

// There is no check test here, so IsStalemate has to answer for positions in check too. As with
// mate, one legal move is enough to say no early.
bool StalemateNode::match(RunState& r) {
  Position& p = position(r);
  if (!p.HasBothKings()) return false;
  if (const ChessMove* next = followingMove(r); next != nullptr && p.IsLegalMove(*next))
    return false;
  return p.IsStalemate();
}

bool InitialNode::match(RunState& r) { return r.game->currentPly == 0; }
bool TerminalNode::match(RunState& r) { return r.game->currentNode->IsLineEnd(); }
bool InMainlineNode::match(RunState& r) { return inMainline(*r.game); }
bool InVariationNode::match(RunState& r) { return inVariation(*r.game); }

// Compares the depth on both sides of the last move. The first move of a variation at depth 1
// comes from depth 0 and matches; the second comes from depth 1 and does not.
bool BeginVariationNode::match(RunState& r) {
  Game& g = *r.game;
  const std::uint32_t d = g.depth;
  if (d == 0) return false;
  uassert(g.currentPly != 0, "PVN: internal getcurrentply");
  // Taken before the step back, because several moves may continue from the earlier position and
  // gameToChild must be told which one leads here.
  MoveNode* here = positionId(g);
  gameBackup(r);
  const std::uint32_t before = g.depth;
  gameToChild(r, here, true);
  return before < d;
}

void ColorNode::print(RunState& r) const {
  uassert(color <= 1, "internal color");
  r.print(color == 0 ? " :wtm" : " :btm");
}

bool ColorNode::match(RunState& r) {
  const std::uint8_t side = position(r).sideToMove;
  cqlAssert(side <= 1);
  return side == color;
}

PositionNode::PositionNode(std::vector<Node*> list) {
  for (Node* n : list) {
    uassert(n, "null input to positionnode");
    // Only an MFilter can answer match, so any other node is refused at construction and the match
    // loop needs no test.
    auto* f = dynamic_cast<MFilter*>(n);
    uassert(f, "PositionNode was passed a feature that is not an MFilter");
    filters.push_back(f);
  }
}

void PositionNode::print(RunState& r) const {
  r.print("<%s at %p: %lu specs:", name(), static_cast<const void*>(this),
          static_cast<unsigned long>(filters.size()));
  for (std::size_t i = 0; i < filters.size(); ++i) {
    r.print("\n");
    indentMore(r);
    r.printIndent();
    r.print("<%d of %lu: ", static_cast<int>(i), static_cast<unsigned long>(filters.size()));
    filters[i]->print(r);
    indentLess(r);
  }
  r.print(" %s> ", name());
}

// Stops at the first filter that fails, so the order of the list decides how much work is done. An
// empty list matches.
bool PositionNode::match(RunState& r) {
  for (MFilter* f : filters)
    if (!f->match(r)) return false;
  return true;
}

// ---- move filters -------------------------------------------------------------

MoveBase::MoveBase(SetBase* from, SetBase* to, PieceLoc* promote, SetBase* enpassant, bool nullMove,
                   bool primary, bool secondary)
    : from(from),
      to(to),
      promote(promote),
      enpassant(enpassant),
      primary(primary),
      secondary(secondary),
      nullMove(nullMove) {
  // The two flags exclude each other; with neither set, main and side moves are both candidates.
  uassert(!(primary && secondary), "Movebase args");
}

// Parts that were not given are left out, so a caller never meets a null child.
std::vector<Node*> MoveBase::children() const {
  std::vector<Node*> kids;
  if (from != nullptr) kids.push_back(from);
  if (to != nullptr) kids.push_back(to);
  if (promote != nullptr) kids.push_back(promote);
  if (enpassant != nullptr) kids.push_back(enpassant);
  return kids;
}

void MoveBase::deepify(RunState& r) {
  cloneChild(r, from);
  cloneChild(r, to);
  // The field is a PieceLoc rather than a SetBase, so the copy is cast back to that type and null
  // is tested here.
  if (promote != nullptr) promote = static_cast<PieceLoc*>(promote->clone(r));
  cloneChild(r, enpassant);
}

void MoveBase::print(RunState& r) const {
  r.print("<%s", name());
  printVariations(r);
  const struct {
    const char* label;
    const Node* part;
  } parts[] = {{" from ", from}, {" to ", to}, {" promote ", promote}, {" enpassant ", enpassant}};
  for (const auto& p : parts)
    if (p.part != nullptr) {
      r.print("%s", p.label);
      p.part->print(r);
    }
  if (nullMove) r.print(" nullMove ");
  if (primary) r.print(" primaryMove ");
  if (secondary) r.print(" secondaryMove ");
  r.print("%s>", name());
}

// Two matching moves to the same square set one bit, so the number of squares can be lower than
// the number of moves.
SquareMask MoveBase::getSquares(RunState& r) {
  if (!variationsValue()) uassert(inMainline(*r.game), "unexpectedly in a variation in move");
  SquareMask mask = 0;
  for (MoveNode* candidate : getMoves(r)) {
    if (!match_move(r, candidate)) continue;
    cqlAssert(candidate->move.to < 64);
    mask |= squareBit(candidate->move.to);
  }
  return mask;
}

// Tests one move against the parts given; a null part sets no condition. The squares of from, to
// and enpassant are evaluated in the position before the move: the current one for a future move,
// the one a step back for a past move. After gameBackup a failed test only clears ok, since an
// early return would leave the game a move behind.
bool MoveBase::match_move(RunState& r, MoveNode* candidate) {
  Game& g = *r.game;
  const ChessMove& m = candidate->move;
  // A null move is stored as a king going to its own square. Without the flag, null moves are not
  // filtered out here.
  if (nullMove && !(m.from == m.to && m.from < 64 && pieceType(m.piece) == KING)) return false;
  MoveNode* here = positionId(g);
  if (isPast()) {
    // Must come before the step back: at ply 0 there is no move to take back.
    if (g.currentPly == 0) return false;
    gameBackup(r);
  }
  bool ok = true;
  if (from != nullptr) {
    uassert(m.from < 64, "match_move, bad from square");
    ok = (from->getSquares(r) & squareBit(m.from)) != 0;
  }
  if (ok && to != nullptr) {
    uassert(m.to < 64, "match_move, bad to square");
    ok = (to->getSquares(r) & squareBit(m.to)) != 0;
  }
  if (ok && promote != nullptr) {
    if (!m.IsPromotion()) {
      ok = false;
    } else {
      // The board stands before the move, so the side to move is the one promoting. The move holds
      // only a piece type, and the colour is added to get a code that hasPiece can test.
      const std::uint8_t side = g.currentPosition->sideToMove;
      uassert(side <= 1, "promotion internal");
      ok = promote->hasPiece(makePiece(side, m.promotion));
    }
  }
  // An ordinary capture takes on the destination square, so a different capture square marks en
  // passant: a pawn going from e5 to d6 takes on d5. The test against 64 keeps a value that is no
  // square away from squareBit.
  if (ok && enpassant != nullptr)
    ok = m.captureSquare != m.to && m.captureSquare < 64 &&
         (enpassant->getSquares(r) & squareBit(m.captureSquare)) != 0;
  if (isPast()) gameToChild(r, here, variationsValue());
  uassert(positionId(g) == here, "id fail check movebase");
  return ok;
}

// Answers at most one candidate, the move that led here. A depth going from 0 to 1 makes that move
// secondary; one staying at 1 makes it primary, so later moves inside a variation count as primary
// too.
std::vector<MoveNode*> MovePastNode::getMoves(RunState& r) {
  Game& g = *r.game;
  if (g.currentPly == 0) return {};
  if (primary || secondary) {
    const std::uint32_t d = g.depth;
    MoveNode* here = positionId(g);
    uassert(g.currentPly != 0, "MovePastNode: internal getcurrentply");
    gameBackup(r);
    // Has to be read between the step back and the step forward, the only time the earlier depth
    // is visible.
    const std::uint32_t before = g.depth;
    uassert(before == d || before + 1 == d, "MovePastNode: internal level");
    gameToChild(r, here, true);
    if ((primary && before < d) || (secondary && before == d)) return {};
  }
  // Read with the game back at its own node; one step earlier this would be the move before the
  // wanted one.
  MoveNode* last = g.currentNode->prev;
  cqlAssert(last != nullptr && !last->IsLineStart());
  return {last};
}

// Relies on get_moves putting the main continuation first. For moves A, B and C, primary answers
// A, secondary answers B and C, and neither flag answers all three.
std::vector<MoveNode*> MoveFutureNode::getMoves(RunState& r) {
  uassert(!(primary && secondary), "getMoves mv");
  std::vector<MoveNode*> moves = get_moves(r, variationsValue());
  // A bound move replaces the list by that move alone. Its index still refers to the full list, so
  // primary accepts only index 0 and secondary only a higher one.
  if (boundMove != nullptr) {
    uassert(boundIndex >= 0 && boundIndex < static_cast<std::int32_t>(moves.size()),
            "getMoves: required size");
    uassert(moves[boundIndex] == boundMove, "getMove, rm ==, possible issue");
    if ((primary && boundIndex != 0) || (secondary && boundIndex == 0)) return {};
    return {boundMove};
  }
  uassert(boundIndex == -1, "getMoves: rimo");
  if (primary) {
    // The size test matters: resizing an empty list to 1 would add a null move.
    if (moves.size() > 1) moves.resize(1);
    return moves;
  }
  if (secondary) {
    if (!moves.empty()) moves.erase(moves.begin());
    return moves;
  }
  return moves;
}

// ---- movenumber, comments, extension ------------------------------------------

MoveNumberNode::MoveNumberNode(const Range* range) : range(range) {
  uassert(range, "bad movenumber arg");
}

void MoveNumberNode::print(RunState& r) const {
  r.print("<%s ", name());
  printRange(r, range);
  r.print(">");
}

bool MoveNumberNode::match(RunState& r) {
  std::int32_t v = 0;
  return match_count(r, v);
}

bool MoveNumberNode::match_count(RunState& r, std::int32_t& value) {
  // Plies count from 0, two to a move: plies 0 and 1 are move 1, plies 2 and 3 are move 2.
  const std::int32_t number = r.game->currentPly / 2 + 1;
  if (!range->contains(number)) return false;
  value = number;
  return true;
}

CommentString::CommentString(const char* text) {
  // Allows at most 199 characters.
  uassert(text != nullptr && std::strlen(text) < 200, "bad commentstring arg");
  this->text = text;
}

void CommentString::print(RunState& r) const { r.print("<%s \"%s\">", name(), text.c_str()); }

CommentSet::CommentSet(SetBase* set) : set(set) { uassert(set, "commentset arg"); }

void CommentSet::print(RunState& r) const {
  r.print("<%s set: ", name());
  set->print(r);
  r.print(">");
}

// The squares are evaluated at the time of the call and listed in bit order, so equal sets give
// equal text. An empty set gives [], and two squares are joined by one comma.
std::string CommentSet::commentText(RunState& r) {
  const SquareMask m = set->getSquares(r);
  std::string text = "[";
  bool first = true;
  for (unsigned q = 0; q < 64; ++q) {
    if (!(m & squareBit(q))) continue;
    if (!first) text += ',';
    text += squareName(q);
    first = false;
  }
  return text + "]";
}

MatchCommentNode::MatchCommentNode(const char* text) {
  // An empty text would be found in any comment at all, so it is refused.
  uassert(text != nullptr && text[0] != '\0', "cannot match empty string");
  this->text = text;
}

void MatchCommentNode::print(RunState& r) const { r.print("<%s %s>", name(), text.c_str()); }

bool MatchCommentNode::match(RunState& r) {
  // The comment looked at is the one on the move that led here, not on the move to come. With no
  // such node or no comment the answer is false; otherwise the text may stand anywhere in it, with
  // upper and lower case kept apart.
  const MoveNode* last = r.game->currentNode->prev;
  const char* comment = last != nullptr ? last->comment : nullptr;
  return comment != nullptr && std::strstr(comment, text.c_str()) != nullptr;
}

bool ExtensionNode::match(RunState& r) { getLegalMoves(r); }

// ---- parameter nodes ----------------------------------------------------------

MatchCountNode::MatchCountNode(const Range* range, bool sort) : range(range), sort(sort) {
  cqlAssert(range != nullptr && range->min >= 0);
}

void MatchCountNode::print(RunState& r) const {
  r.print("<%s ", name());
  if (sort) r.print("sort ");
  printRange(r, range);
  r.print(">");
}

void PgnNode::print(RunState& r) const { r.print("<%s: %s>", name(), file); }
void OutputNode::print(RunState& r) const { r.print("<%s: %s>", name(), file); }

void GameNumberNode::print(RunState& r) const {
  r.print("<%s ", name());
  printRange(r, range);
  r.print(">");
}

// Needs only the game's number and looks at no position.
bool GameNumberNode::matchHeader(RunState& r) {
  return range->contains(static_cast<std::int32_t>(r.game->gameNumber));
}

}  // namespace cql
