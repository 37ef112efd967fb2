// Merging another game into this game's tree: the other game's moves,
// variations, comments and NAGs are added wherever they are missing, as new
// continuations or new variations, and moves both games have receive the
// other game's annotations. The two games may start from different
// positions when one's start occurs in the other's main line.
//
// The merge walks both trees with an explicit stack, so a game nested
// thousands of variations deep costs heap, never machine stack.
#include <cstring>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/position.h"
#include "core/string_pool.h"

namespace {

// Two moves are the same move when origin, destination and promotion agree.
bool sameMove(const ChessMove& a, const ChessMove& b) {
  return a.from == b.from && a.to == b.to && a.promotion == b.promotion;
}

bool isEmptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// The opening comment of the variation whose first move is x, when x is the
// first move of a variation (not of the main line) and that comment is not
// empty; else null.
const char* variationOpeningComment(const MoveNode* x) {
  const MoveNode* start = x->prev;
  if (start == nullptr || !start->IsLineStart() || start->parent == nullptr) return nullptr;
  return isEmptyText(start->comment) ? nullptr : start->comment;
}

// The number of the first variation of node m whose first move equals the
// move, or -1.
int variationStartingWith(const MoveNode* m, const ChessMove& move) {
  if (!m->IsMove()) return -1;
  int i = 0;
  for (const MoveNode* v = m->nextVariation;
       v != nullptr && static_cast<std::uint32_t>(i) < m->variationCount; v = v->nextVariation, ++i)
    if (v->next != nullptr && v->next->IsMove() && sameMove(v->next->move, move)) return i;
  return -1;
}

}  // namespace

void Game::CollectBoards(const MoveNode* node, std::uint32_t& added) {
  // What a frame must undo once the line merged below it is done.
  enum class Undo : std::uint8_t { None, StepBack, LeaveVariation };
  // One frame per node P being merged: P itself is the first candidate,
  // then the first move of each of P's variations in order.
  struct Frame {
    const MoveNode* p;
    const MoveNode* nextStart;  // start marker of the next variation of p to try
    bool selfTried;
    Undo undo;
  };
  std::vector<Frame> stack;
  auto push = [&stack](const MoveNode* p) {
    if (p != nullptr && p->IsMove()) stack.push_back(Frame{p, p->nextVariation, false, Undo::None});
  };
  MoveList legal;
  push(node);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.undo == Undo::StepBack) StepBack();
    if (f.undo == Undo::LeaveVariation) LeaveVariation();
    f.undo = Undo::None;

    const MoveNode* x;
    if (!f.selfTried) {
      f.selfTried = true;
      x = f.p;
    } else if (f.nextStart != nullptr) {
      x = f.nextStart->next;
      f.nextStart = f.nextStart->nextVariation;
    } else {
      stack.pop_back();
      continue;
    }
    if (x == nullptr || !x->IsMove() || x->move.IsNullMove()) continue;

    MoveNode* n = currentNode;
    Undo undo;
    if (n->IsMove() && sameMove(n->move, x->move)) {
      StepForward();
      MergeAnnotations(n, x);
      undo = Undo::StepBack;
    } else if (const int v = variationStartingWith(n, x->move); v >= 0) {
      EnterVariation(static_cast<std::uint32_t>(v));
      const char* opening = variationOpeningComment(x);
      if (opening != nullptr && isEmptyText(LastPlayedNode()->comment)) SetComment(opening);
      MoveNode* first = currentNode;
      StepForward();
      MergeAnnotations(first, x);
      undo = Undo::LeaveVariation;
    } else {
      // A move this game lacks: added only when it is legal here.
      if (!currentPosition->HasBothKings()) continue;
      legal.Clear();
      currentPosition->GenerateMoves(&legal);
      const ChessMove* found = nullptr;
      for (const ChessMove& m : legal)
        if (sameMove(m, x->move)) {
          found = &m;
          break;
        }
      if (found == nullptr) continue;
      const ChessMove move = *found;
      if (n->IsMove()) {
        StepForward();
        OpenVariation();
        const char* opening = variationOpeningComment(x);
        if (opening != nullptr) SetComment(opening);
        undo = Undo::LeaveVariation;
      } else {
        undo = Undo::StepBack;
      }
      AppendMove(move, x->san[0] != '\0' ? x->san : nullptr);
      ++added;
      MergeAnnotations(LastPlayedNode(), x);
    }
    f.undo = undo;  // before the push, which may move the frames
    push(x->next);
  }
}

MergeResult Game::FindMergePoint(Game& other) {
  MergeResult merged;
  GoToStart();
  if (&other == this) return merged;  // a game holds all of itself already
  other.GoToStart();

  char thisFen[256], otherFen[256];
  currentPosition->WriteFen(thisFen, 2);
  other.currentPosition->WriteFen(otherFen, 2);
  std::uint16_t otherPly = 0, thisPly = 0;
  if (std::strcmp(thisFen, otherFen) != 0) {
    char thisStart[256], otherStart[256];
    writeBoardSideFen(*currentPosition, thisStart);
    writeBoardSideFen(*other.currentPosition, otherStart);
    const int inOther = other.FindFenPly(thisStart);
    if (inOther > 0) {
      otherPly = static_cast<std::uint16_t>(inOther);
    } else {
      const int inThis = FindFenPly(otherStart);
      if (inThis <= 0) {
        GoToStart();
        other.GoToStart();
        merged.code = ERROR_InvalidFEN;
        return merged;
      }
      thisPly = static_cast<std::uint16_t>(inThis);
    }
  } else if (!isEmptyText(other.firstNode->comment) && isEmptyText(firstNode->comment)) {
    SetComment(other.firstNode->comment);  // at the start: on the main line's start marker
  }
  merged.point.otherPly = otherPly;
  merged.point.thisPly = thisPly;

  other.GoToPly(otherPly);
  const MoveNode* from = other.currentNode;
  GoToPly(thisPly);
  CollectBoards(from, merged.added);
  GoToStart();
  other.GoToStart();
  return merged;
}

void Game::MergeGame(Game& other, const char* text, const MergePoint& point) {
  const MoveNode* walk = nullptr;
  if (&other != this) {
    other.GoToPly(point.otherPly);
    walk = other.currentNode;
  }
  GoToPly(point.thisPly);
  if (&other != this) other.GoToStart();

  bool stepped = false;
  while (walk != nullptr && walk->IsMove() && !walk->move.IsNullMove() && currentNode->IsMove()) {
    if (sameMove(currentNode->move, walk->move)) {
      StepForward();
    } else {
      const int v = variationStartingWith(currentNode, walk->move);
      if (v < 0) break;
      EnterVariation(static_cast<std::uint32_t>(v));
      StepForward();
    }
    stepped = true;
    walk = walk->next;
  }

  if (stepped && text != nullptr) {
    const char* old = LastPlayedNode()->comment;
    if (isEmptyText(old)) {
      SetComment(text);
    } else if (std::strstr(old, text) == nullptr) {
      std::string joined(old);
      joined += ' ';
      joined += text;
      SetComment(joined.c_str());
    }
  }
  GoToStart();
}
