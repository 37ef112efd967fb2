// The order in which a game record lists the nodes of a move tree, shared by
// the encoder, the comments writer and the comments reader so that the three
// can never disagree. Internal to core/game_record*.cpp.
//
// For a line: its start marker, then each move node in order, each followed
// by its variations in chain order (each a line of its own, recursively),
// then the line's end. The walk keeps its own stack, so nesting costs heap,
// not call stack.
#pragma once

#include <cstdint>
#include <vector>

#include "core/game.h"

namespace game_record_detail {

// The visitor answers false to stop the walk (walkRecordOrder then answers
// false):
//   bool LineStart(MoveNode* startMarker, std::uint32_t depth)
//   bool Move(MoveNode* node, std::uint32_t depth)
//   bool VariationStart(std::uint32_t newDepth)    // before a variation's LineStart
//   bool LineEnd(std::uint32_t depth)              // depth 0: the end of the walk
template <typename Node, typename Visitor>
bool walkRecordOrder(Node* lineStart, std::uint32_t depth, Visitor& visitor) {
  struct Level {
    Node* move;           // the move whose variations are being walked
    Node* nextVariation;  // start marker of the next one, null after the last
  };
  std::vector<Level> stack;
  const std::uint32_t base = depth;
  if (!visitor.LineStart(lineStart, base)) return false;
  Node* node = lineStart->next;
  for (;;) {
    const std::uint32_t here = base + static_cast<std::uint32_t>(stack.size());
    if (node == nullptr || node->marker != NODE_Move) {
      if (!visitor.LineEnd(here)) return false;
      if (stack.empty()) return true;
      Level& top = stack.back();
      if (top.nextVariation != nullptr) {
        Node* start = top.nextVariation;
        top.nextVariation = start->nextVariation;
        if (!visitor.VariationStart(here) || !visitor.LineStart(start, here)) return false;
        node = start->next;
      } else {
        node = top.move->next;
        stack.pop_back();
      }
      continue;
    }
    if (!visitor.Move(node, here)) return false;
    if (node->nextVariation != nullptr) {
      Node* start = node->nextVariation;
      stack.push_back(Level{node, start->nextVariation});
      if (!visitor.VariationStart(here + 1) || !visitor.LineStart(start, here + 1)) return false;
      node = start->next;
    } else {
      node = node->next;
    }
  }
}

}  // namespace game_record_detail
