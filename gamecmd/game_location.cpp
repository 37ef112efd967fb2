/*
 * Climbs parent links from the current node to the main line, noting a step count and a variation
 * number per level, then replays those numbers forward from ply 0.
 */
#include "gamecmd/game_location.h"

#include <algorithm>

#include "core/game.h"

namespace {

// Moves played along the node's line before it, and that line's start marker.
std::uint32_t stepsFromLineStart(const MoveNode* node, const MoveNode** start) {
  std::uint32_t steps = 0;
  while (!node->prev->IsLineStart()) {
    node = node->prev;
    ++steps;
  }
  *start = node->prev;
  return steps;
}

// Counts from 0 along the sibling chain, so the second variation of a move gives 1.
std::uint32_t variationNumber(const MoveNode* start) {
  std::uint32_t n = 0;
  for (const MoveNode* v = start->parent->nextVariation; v != nullptr && v != start;
       v = v->nextVariation)
    ++n;
  return n;
}

}  // namespace

GameLocation captureLocation(const Game& game) {
  GameLocation location;
  const MoveNode* start = nullptr;
  location.steps = stepsFromLineStart(game.currentNode, &start);
  while (start->parent != nullptr) {
    // Must come before the next call, which moves start to the enclosing line.
    const std::uint32_t variation = variationNumber(start);
    const std::uint32_t steps = stepsFromLineStart(start->parent, &start);
    location.branches.push_back({steps, variation});
  }
  // The climb collected the innermost branch first; replay needs the outermost first.
  std::reverse(location.branches.begin(), location.branches.end());
  return location;
}

void restoreLocation(Game& game, const GameLocation& location) {
  game.GoToPly(0);
  auto walk = [&](std::uint32_t steps) {
    for (std::uint32_t i = 0; i < steps; ++i)
      if (game.StepForward() != OK) return false;
    return true;
  };
  // On failure the game stays at the last place reached, and the remaining steps are skipped.
  for (const GameLocation::Branch& branch : location.branches)
    if (!walk(branch.steps) || game.EnterVariation(branch.variation) != OK) return;
  walk(location.steps);
}
