// A game's location as a path from the start of the main line, so that the
// same place can be found again in another game with the same move tree (a
// copy decoded from the game's record, such as an undo snapshot).
#pragma once

#include <cstdint>
#include <vector>

struct Game;

struct GameLocation {
  // From the outermost line inward: the moves played along the line, then
  // the variation entered there (of the move that would be played next).
  struct Branch {
    std::uint32_t steps;
    std::uint32_t variation;
  };
  std::vector<Branch> branches;
  std::uint32_t steps = 0;  // moves played along the innermost line
};

GameLocation captureLocation(const Game& game);
// Goes to the location; stops where the tree does not have the path.
void restoreLocation(Game& game, const GameLocation& location);
