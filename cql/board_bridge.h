// The bridge between the query tree and the game: the board of the current
// position, the walk over the game tree (identity of a position, its
// children, stepping into a child and back), the moves to the children, the
// comments the engine writes, and the piece-identity board that follows
// every piece through the walk, with the two filters built on it (`piece`
// and `origin`).
//
// A position is identified by the game's current node there (the node of
// the move that follows, or the end marker of its line). The children of a
// position are the next move of its line, then, when variations are
// searched, the first move of each variation of that move that has moves.
// Every walk here keeps its own stack, so a game of the longest record is
// walked without deep recursion.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cql/node.h"

struct Game;
struct MoveNode;

namespace cql {

class RunState;
class TagVariable;

std::uint8_t piece_at_square(RunState& r, std::uint8_t square);
inline MoveNode* positionId(Game& g);
bool inMainline(const Game& g);
bool inVariation(const Game& g);
int numChildren(const Game& g, bool withVariations);
// numChildren of the run's game at its current position.
int numChildrenHere(const RunState& r, bool withVariations);
void gameForward(RunState& r, int child);
void gameBackup(RunState& r);
void gameToPly(RunState& r, int ply);
void gameToChild(RunState& r, MoveNode* identity, bool withVariations);
bool seekPositionId(RunState& r, MoveNode* identity, bool withVariations);
bool gametoid(RunState& r, MoveNode* identity, bool withVariations);
// Visits the current position and every position below it in pre-order (a
// position, then each child's subtree, children in order), with the game at
// the position: visit(parent, children) gets the index its parent answered
// (-1 at the start) and the number of children it has, and answers the
// index its own children get. The game ends where it started.
template <typename Visit>
void walkPreOrder(RunState& r, bool withVariations, Visit&& visit);
// Adds the text to the comment of the move that led to the current
// position, within the engine's length limits.
void appendCqlComment(RunState& r, const char* text);
bool commentAtId(RunState& r, MoveNode* identity, const char* text);
std::vector<MoveNode*> get_moves(RunState& r, bool withVariations);
[[noreturn]] void getLegalMoves(RunState& r);

// Follows every piece from the start position: identities 0-31 given to the
// occupied squares a1..h8 in order, kept through moves, promotions and
// castling, sent off the board (65) by captures.
class MarkBoard {
 public:
  void start(RunState& r);
  void initialize(RunState& r);
  void forward(RunState& r);
  void backward(RunState& r);
  void movetoply(RunState& r, int ply);
  int getsquare(int identity) const;
  int getId(int square) const;
  void verify(RunState& r) const;

  struct Maps {
    std::array<std::int8_t, 64> squareToId;
    std::array<std::uint8_t, 32> idToSquare;
  };
  std::vector<Maps> stack;
  Maps maps{};
  Game* game = nullptr;

 private:
  void makemove(int from, int to, const std::uint8_t* board, int side);
};

// Square on which the piece of that identity stands now (65 off the board).
int markBoardSquareOf(RunState& r, int identity);

class PieceIdNode : public SetBase {
 public:
  PieceIdNode(TagVariable* variable, SetBase* set, std::vector<MFilter*> filters);
  CQL_NODE_COMMON(PieceIdNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  SquareMask getSquares(RunState& r) override;

  TagVariable* variable;
  SetBase* set;
  std::vector<MFilter*> filters;
};

class OriginNode : public SetBase {
 public:
  explicit OriginNode(TagVariable* variable) : variable(variable) {}
  CQL_NODE_COMMON(OriginNode)
  void print(RunState& r) const override;
  SquareMask getSquares(RunState& r) override;

  TagVariable* variable;
};

}  // namespace cql

#include "core/game.h"

inline MoveNode* cql::positionId(Game& g) { return g.currentNode; }

template <typename Visit>
void cql::walkPreOrder(RunState& r, bool withVariations, Visit&& visit) {
  struct Frame {
    int next;
    int count;
    std::int32_t index;
  };
  std::vector<Frame> stack;
  auto enter = [&] {
    const int count = numChildrenHere(r, withVariations);
    const std::int32_t parent = stack.empty() ? -1 : stack.back().index;
    const std::int32_t index = visit(parent, count);
    stack.push_back({0, count, index});
  };
  enter();
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.count) {
      gameForward(r, top.next++);
      enter();
    } else {
      stack.pop_back();
      if (!stack.empty()) gameBackup(r);
    }
  }
}
