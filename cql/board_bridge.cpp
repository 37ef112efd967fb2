/*
 * Moves a run's cursor through the game tree and keeps a map between piece identities and squares
 * in step with it. The children of a position are numbered with the line's own move as 0, then the
 * variations that hold a move; gameForward, the seeks and get_moves share this order. When the run
 * has a markBoard, steps go through it: each move forward saves the maps on a stack, and each step
 * back restores them. The maps start at ply 0, so a return to the start unwinds that stack.
 * PieceIdNode uses the identities to bind a variable to one piece at a time while its filters run.
 */
#include "cql/board_bridge.h"

#include <cstring>
#include <string>

#include "core/position.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"
#include "cql/variables.h"

namespace cql {

namespace {

// The limit for a whole comment after merging; kMaxCommentText below bounds the text that a caller
// may pass in.
constexpr std::size_t kMaxCommentLength = 500;
constexpr std::size_t kMaxCommentText = 2000;

// The raw number of the k-th variation of the move that has moves, or -1.
int variationWithMoves(const MoveNode* move, int k) {
  const MoveNode* start = move->nextVariation;
  for (std::uint32_t raw = 0; raw < move->variationCount && start != nullptr; ++raw) {
    // k drops only at variations that have a move, because the && stops earlier at empty ones.
    // With variations empty, A, B, k = 0 answers raw number 1 and k = 1 answers 2.
    if (start->next != nullptr && start->next->IsMove() && k-- == 0) return static_cast<int>(raw);
    start = start->nextVariation;
  }
  return -1;
}

// Has to use the same test as variationWithMoves, or numChildren would promise children that
// gameForward cannot enter.
int variationsWithMoves(const MoveNode* move) {
  int n = 0;
  const MoveNode* start = move->nextVariation;
  for (std::uint32_t raw = 0; raw < move->variationCount && start != nullptr; ++raw) {
    if (start->next != nullptr && start->next->IsMove()) ++n;
    start = start->nextVariation;
  }
  return n;
}

// A null move is stored as the king moving onto its own square. The range test comes before the
// board is indexed.
bool isNullMoveOnKing(const ChessMove& m, const std::uint8_t* board) {
  return m.from == m.to && m.from < 64 && pieceType(board[m.from]) == KING;
}

// Leaves variations while the location is the start of one.
void normalise(Game& g) {
  // The start of a variation is the same position as the branch point in its parent line. The loop
  // goes on outwards because that parent move may itself be the first of a variation.
  while (g.depth > 0 && g.currentNode->prev != nullptr && g.currentNode->prev->IsLineStart())
    cqlAssert(g.LeaveVariation() == OK);
}

}  // namespace

std::uint8_t piece_at_square(RunState& r, std::uint8_t square) {
  uassert(square < 64, "internal piece_at_square");
  const std::uint8_t code = r.game->currentPosition->board[square];
  cqlAssert(validPieceCode(code));
  return code;
}

bool inMainline(const Game& g) { return g.depth == 0; }
bool inVariation(const Game& g) { return g.depth != 0; }

// A move with variations A, empty, B counts 3 children, or 1 without variations. At the end of a
// line the answer is 0.
int numChildren(const Game& g, bool withVariations) {
  const MoveNode* cur = g.currentNode;
  if (cur->IsLineEnd()) return 0;
  if (!withVariations || cur->variationCount == 0) return 1;
  return 1 + variationsWithMoves(cur);
}

void gameForward(RunState& r, int child) {
  Game& g = *r.game;
  MoveNode* cur = g.currentNode;
  const bool hasMain = !cur->IsLineEnd();
  if (child > 0 || !hasMain) {
    // With a main move, child 2 becomes v = 1, the second variation that has a move. At the end of
    // a line there is no main move to skip, so child and v are equal.
    const int v = child - (hasMain ? 1 : 0);
    cqlAssert(v >= 0 && static_cast<std::uint32_t>(v) < cur->variationCount);
    const int raw = variationWithMoves(cur, v);
    uassert(raw >= 0 && g.EnterVariation(static_cast<std::uint32_t>(raw)) == OK,
            "Move Into Variation error");
  }
  // Entering a variation plays nothing, so both cases still need the one step below. Steps back
  // are not counted.
  r.countStep();
  if (r.markBoard != nullptr)
    r.markBoard->forward(r);
  else
    uassert(g.StepForward() == OK, "gameforward fail");
}

void gameBackup(RunState& r) {
  Game& g = *r.game;
  // The maps must go back together with the game; stepping the game alone would leave them one
  // move ahead of the board.
  if (r.markBoard != nullptr) {
    uassert(r.markBoard->game == &g, "gameBackup");
    r.markBoard->backward(r);
    return;
  }
  cqlAssert(g.StepBack() == OK);
  // Without this the cursor could rest at the start of a variation, and its next sibling would be
  // looked up in the wrong line.
  normalise(g);
}

// Ply 0 is the one target accepted. With a markBoard the way back is taken move by move, so that
// its saved maps are popped as well.
void gameToPly(RunState& r, int ply) {
  cqlAssert(ply == 0);
  Game& g = *r.game;
  if (r.markBoard == nullptr) {
    g.GoToPly(0);
    return;
  }
  cqlAssert(r.markBoard->game == &g);
  r.markBoard->movetoply(r, 0);
}

int numChildrenHere(const RunState& r, bool withVariations) {
  return numChildren(*r.game, withVariations);
}

// identity is the node that is current after the child's move has been played. Each child is tried
// and taken back until one matches, and the cursor stays on the match.
void gameToChild(RunState& r, MoveNode* identity, bool withVariations) {
  Game& g = *r.game;
  const int n = numChildren(g, withVariations);
  uassert(n > 0, "No children in gameToChild");
  for (int i = 0; i < n; ++i) {
    gameForward(r, i);
    if (g.currentNode == identity) return;
    gameBackup(r);
  }
  uassert(false, "gametochild: id not found");
}

// A depth-first search from the cursor downwards, with its own stack so that long games do not
// deepen the call stack. When it finds the node the cursor stays there; when it fails the cursor
// is back where it began.
bool seekPositionId(RunState& r, MoveNode* identity, bool withVariations) {
  Game& g = *r.game;
  if (g.currentNode == identity) return true;
  struct Frame {
    int next;
    int count;
  };
  std::vector<Frame> stack{{0, numChildren(g, withVariations)}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.count) {
      // next is advanced before push_back, which may move the frames and leave top invalid.
      const int child = top.next++;
      gameForward(r, child);
      if (g.currentNode == identity) return true;
      stack.push_back({0, numChildren(g, withVariations)});
    } else {
      stack.pop_back();
      // The first frame stands for the starting position, which no move of this search reached, so
      // popping it takes nothing back.
      if (!stack.empty()) gameBackup(r);
    }
  }
  return false;
}

bool gametoid(RunState& r, MoveNode* identity, bool withVariations) {
  // The search only goes downwards, so it has to begin at the start of the game to reach nodes
  // before the cursor or in other lines.
  gameToPly(r, 0);
  uassert(seekPositionId(r, identity, withVariations), "id not found gametoid", identity->san);
  return true;
}

void appendCqlComment(RunState& r, const char* text) {
  cqlAssert(text != nullptr && std::strlen(text) < kMaxCommentText);
  if (text[0] == '\0') return;
  Game& g = *r.game;
  // The comment belongs to the move that led to this position, which is the node before the
  // cursor.
  const char* old = g.currentNode->prev != nullptr ? g.currentNode->prev->comment : nullptr;
  std::string merged;
  if (old != nullptr) {
    // Looks for the text anywhere in the old comment, so a repeated match adds nothing; "mate" is
    // not added to "checkmate" either.
    if (std::strstr(old, text) != nullptr) return;
    if (std::strlen(old) > kMaxCommentLength) {
      r.print("\nIgnoring too long comment in game: %u\n", g.gameNumber);
      return;
    }
    merged = old;
    if (!merged.empty()) merged += ' ';
    merged += text;
  } else {
    merged = text;
  }
  // An old comment of 300 bytes, the space and 199 new bytes make 500 and fit. One byte more, and
  // the old comment stays as it is without the new text.
  if (merged.size() <= kMaxCommentLength) {
    g.SetComment(merged.c_str());
    g.altered = 1;
  } else if (r.truncationNoteGame != static_cast<std::int64_t>(g.gameNumber)) {
    // Remembers the game, so further comments that do not fit in it print no second note.
    r.truncationNoteGame = g.gameNumber;
    r.print("\nNote: Truncating long comment in game: %u\n", g.gameNumber);
  }
}

bool commentAtId(RunState& r, MoveNode* identity, const char* text) {
  // The cursor is remembered as a node, because the trip to identity and back goes through ply 0
  // both times. Both searches include variations, since either place may lie in one.
  MoveNode* here = r.game->currentNode;
  gameToPly(r, 0);
  uassert(seekPositionId(r, identity, true), "id not found gametoid", identity->san);
  appendCqlComment(r, text);
  gameToPly(r, 0);
  uassert(seekPositionId(r, here, true), "id not found gametoid", here->san);
  return true;
}

// Answers the move nodes themselves, in the order of the child numbers. These are the nodes before
// each step, not the identities that seekPositionId compares, which are current after it.
std::vector<MoveNode*> get_moves(RunState& r, bool withVariations) {
  Game& g = *r.game;
  std::vector<MoveNode*> moves;
  MoveNode* cur = g.currentNode;
  if (cur->IsLineEnd()) return moves;
  uassert(cur->IsMove(), "expecting non-null move");
  moves.push_back(cur);
  if (withVariations) {
    for (const MoveNode* start = cur->nextVariation; start != nullptr;
         start = start->nextVariation) {
      MoveNode* first = start->next;
      if (first == nullptr || !first->IsMove()) continue;  // an empty variation has no child
      for (MoveNode* m : moves) uassert(m != first, "get_moves internal");
      moves.push_back(first);
    }
  }
  return moves;
}

void getLegalMoves(RunState&) {
  uassert(false, "getLegalMoves is not implemented");
  throw CqlFailure{};  // not reached
}

// ---- MarkBoard -------------------------------------------------------------

int markBoardSquareOf(RunState& r, int identity) {
  // The answer is 65 when the piece of that identity is off the board.
  uassert(r.markBoard != nullptr, "internal no global found");
  return r.markBoard->getsquare(identity);
}

void MarkBoard::start(RunState& r) {
  game = r.game;
  uassert(game->currentPly == 0, "expected game at start in markboard");
  // Drops maps saved for an earlier game, which backward would otherwise restore.
  stack.clear();
  initialize(r);
}

// Numbers the pieces in square order: in the usual starting position squares 0 to 15 get 0 to 15,
// and squares 48 to 63 get 16 to 31. Unused identities keep 65, and empty squares keep -1.
void MarkBoard::initialize(RunState& r) {
  maps.squareToId.fill(-1);
  maps.idToSquare.fill(65);
  uassert(game->currentPly == 0, "expected game at start in markboard2");
  const std::uint8_t* board = game->currentPosition->board;
  int next = 0;
  for (int sq = 0; sq < 64; ++sq) {
    if (board[sq] == EMPTY) continue;
    cqlAssert(next < 32);
    maps.squareToId[sq] = static_cast<std::int8_t>(next);
    maps.idToSquare[next] = static_cast<std::uint8_t>(sq);
    ++next;
  }
  verify(r);
}

// The maps' consistency with the board: a check of the bridge's own
// bookkeeping, run in debug builds only (it would cost more than the move).
void MarkBoard::verify(RunState&) const {
#ifndef NDEBUG
  const std::uint8_t* board = game->currentPosition->board;
  int onBoard = 0, occupied = 0;
  for (int sq = 0; sq < 64; ++sq) {
    const int id = maps.squareToId[sq];
    if (board[sq] != EMPTY) ++occupied;
    if (id < 0) {
      uassert(board[sq] == EMPTY, "no mark on nonempty");
      continue;
    }
    uassert(board[sq] != EMPTY, "mark on empty");
    uassert(id < 32, "bad mark");
    cqlAssert(maps.idToSquare[id] == sq);
  }
  for (int id = 0; id < 32; ++id)
    if (maps.idToSquare[id] < 64) ++onBoard;
  // The first loop proves that each marked square agrees with its identity. Equal counts then rule
  // out a captured identity that still names a square.
  cqlAssert(onBoard == occupied);
#endif
}

void MarkBoard::forward(RunState& r) {
  verify(r);
  // Saving the complete maps lets backward undo captures, castling and en passant without working
  // out what the move did.
  stack.push_back(maps);
  const MoveNode* node = game->currentNode;
  cqlAssert(node->IsMove());
  const ChessMove& m = node->move;
  const std::uint8_t* board = game->currentPosition->board;
  uassert(isNullMoveOnKing(m, board) || (m.from != m.to && m.from < 64 && m.to < 64),
          "mark forward internal");
  // Must run before StepForward, since it reads the board as it stood before the move to tell
  // captures and piece types.
  makemove(m.from, m.to, board, game->currentPosition->sideToMove);
  uassert(game->StepForward() == OK, "gameforward fail");
  verify(r);
}

void MarkBoard::makemove(int from, int to, const std::uint8_t* board, int side) {
  // A null move shifts no piece, so the maps stay as they are.
  if (from == to) {
    uassert(from < 64 && (side == 0 || side == 1), "make_null_move internal 1");
    uassert(pieceType(board[from]) == KING, "expecting a king on the null move from square");
    return;
  }
  uassert(from < 64 && to < 64 && (side == 0 || side == 1), "map args");
  const int mover = maps.squareToId[from];
  uassert(mover >= 0, "bad from mark");
  const std::uint8_t type = pieceType(board[from]);
  // A pawn that changes file onto an empty square captures en passant, and the captured pawn is
  // not on the target square. For side 0, from 36 to 43 takes the pawn on 35.
  if (type == PAWN && board[to] == EMPTY && (from & 7) != (to & 7)) {
    const int captured = side == 0 ? to - 8 : to + 8;
    uassert(captured >= 0 && captured < 64, "map mark pawn bad");
    cqlAssert(pieceType(board[captured]) == PAWN);
    const int id = maps.squareToId[captured];
    cqlAssert(id >= 0);
    maps.idToSquare[id] = 65;
    maps.squareToId[captured] = -1;
  }
  // A king that leaves file 4 for file 2 or 6 castles, as a normal step reaches only files 3 to 5.
  // To square 6 the rook goes from 7 to 5; to square 2 it goes from 0 to 3.
  if (type == KING && (from & 7) == 4 && (to & 7) != 4) {
    int rookFrom = -1, rookTo = -1;
    if ((to & 7) == 2) rookFrom = to - 2, rookTo = to + 1;
    if ((to & 7) == 6) rookFrom = to + 1, rookTo = to - 1;
    if (rookFrom != -1) {
      uassert(rookFrom >= 0 && rookFrom < 64 && rookTo >= 0 && rookTo < 64,
              "mark makemove bad rook");
      const int rook = maps.squareToId[rookFrom];
      uassert(rook >= 0, "mark makemove bad rook");
      maps.squareToId[rookFrom] = -1;
      maps.squareToId[rookTo] = static_cast<std::int8_t>(rook);
      maps.idToSquare[rook] = static_cast<std::uint8_t>(rookTo);
    }
  }
  // Read before the mover overwrites the entry; otherwise the captured identity would keep naming
  // this square. After en passant the entry is already -1.
  const int taken = maps.squareToId[to];
  if (taken >= 0) {
    cqlAssert(board[to] != EMPTY);
    maps.idToSquare[taken] = 65;
  }
  // The maps hold no piece type, so a promoted pawn keeps its identity.
  maps.squareToId[to] = static_cast<std::int8_t>(mover);
  maps.idToSquare[mover] = static_cast<std::uint8_t>(to);
  maps.squareToId[from] = -1;
}

void MarkBoard::backward(RunState& r) {
  cqlAssert(!stack.empty());
  // The maps saved by the matching forward return whole, so the stack holds one entry for each
  // move played since start.
  maps = stack.back();
  stack.pop_back();
  cqlAssert(game->StepBack() == OK);
  normalise(*game);
  verify(r);
}

void MarkBoard::movetoply(RunState& r, int ply) {
  uassert(ply == 0, "impl movetoply");
  while (game->currentPly != 0) backward(r);
  // Ply 0 can also be the start of a variation, so the cursor is checked to be on the main line.
  uassert(game->currentNode->prev == game->firstNode && game->depth == 0, "movetoply");
}

int MarkBoard::getsquare(int identity) const {
  uassert(identity >= 0 && identity < 32, "internal bad mark gets");
  const int sq = maps.idToSquare[identity];
  // A square below 64 must map back to the same identity; 65 passes through as the mark of a
  // captured or unused one.
  if (sq < 64) uassert(maps.squareToId[sq] == identity, "getsquare mismatch");
  return sq;
}

// Answers -1 for a square without a piece.
int MarkBoard::getId(int square) const {
  cqlAssert(square >= 0 && square < 64);
  const int id = maps.squareToId[square];
  if (id >= 0) cqlAssert(maps.idToSquare[id] == square);
  return id;
}

// ---- piece and origin ------------------------------------------------------

PieceIdNode::PieceIdNode(TagVariable* variable, SetBase* set, std::vector<MFilter*> filters)
    : variable(variable), set(set), filters(std::move(filters)) {
  uassert(variable, "pieceidnode internal v");
  uassert(set, "pieceidnode internal s");
  // The check uses the member, since the parameter of the same name has been moved from.
  for (MFilter* f : this->filters) uassert(f, "internal pieceidnode");
}

CQL_DEFINE_CLONE(PieceIdNode)

std::vector<Node*> PieceIdNode::children() const {
  std::vector<Node*> kids{set};
  kids.insert(kids.end(), filters.begin(), filters.end());
  return kids;
}

void PieceIdNode::deepify(RunState& r) {
  // Only the set and the filters are handed to the cloning helpers; variable stays the same
  // pointer.
  cloneChild(r, set);
  Clonevec(r, filters);
}

void PieceIdNode::print(RunState& r) const {
  r.print("<%s variable: ", name());
  variable->print(r);
  r.print(" %lu filters: \n", static_cast<unsigned long>(filters.size()));
  indentMore(r);
  r.printIndent();
  r.print("PieceId Set: ");
  set->print(r);
  indentLess(r);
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

// Keeps those squares of the set whose piece passes every filter while the variable is bound to
// it. With no filters, each occupied square of the set is kept. The run must have a markBoard.
SquareMask PieceIdNode::getSquares(RunState& r) {
  const SquareMask s = set->getSquares(r);
  uassert(!variable->bound, "PieceID expected unbound variable", variable->name.c_str());
  SquareMask result = 0;
  // rest & (rest - 1) clears the lowest set bit, so a mask of 20 (binary 10100) visits square 2
  // and then square 4.
  for (SquareMask rest = s; rest != 0; rest &= rest - 1) {
    const int q = __builtin_ctzll(rest);
    const int id = r.markBoard->getId(q);
    if (id < 0) continue;
    cqlAssert(r.markBoard->getsquare(id) == q);
    variable->bindId(r, id);
    bool all = true;
    for (MFilter* f : filters) {
      if (!f->match(r)) {
        all = false;
        break;
      }
    }
    // Unbound after each square, matched or not, so the next piece can be bound and the check
    // above holds on the next call.
    variable->unbind();
    if (all) result |= squareBit(static_cast<unsigned>(q));
  }
  return result;
}

CQL_DEFINE_CLONE(OriginNode)

void OriginNode::print(RunState& r) const {
  r.print("<%s ", name());
  variable->print(r);
  r.print(">");
}

SquareMask OriginNode::getSquares(RunState&) {
  // The variable is bound only while something such as PieceIdNode runs its filters, so this node
  // has to be evaluated inside them.
  uassert(variable->bound, "Attempt to access unbound ID variable: ", variable->name.c_str());
  return squareBit(variable->getOrigin());
}

}  // namespace cql
