// The opening tree of one position: for each move that the games of a
// database play from it, how many games played it and with which results,
// ratings, years and last date. Every database slot keeps the tree it
// computed last, and every tree-cache entry keeps one.
#pragma once

#include <cstdint>

#include "core/chess_move.h"

constexpr std::uint32_t kTreeMaxMoves = 60;
constexpr std::uint32_t kTreeSanSize = 8;

// One move of a tree. A node whose move has the from-square 65 stands for
// the games that end at the position; its san is "[end]".
struct TreeNode {
  ChessMove move;
  char san[kTreeSanSize];    // SAN with check marks, NUL-ended
  std::uint32_t results[4];  // games by result code 0-3
  std::uint32_t games;
  std::uint32_t score;       // White's score in tenths of a percent
  std::uint16_t eco;         // ECO code after the move, 0 none
  std::uint32_t moverRated;  // games in which the mover has a rating
  std::uint64_t moverEloSum;
  std::uint32_t opponentRated;
  std::uint64_t opponentEloSum;
  std::uint64_t datedGames;  // games whose date has a year
  std::uint64_t yearSum;
  std::uint32_t latestDate;  // greatest PackedDate among the games
};

struct TreeResult {
  TreeNode nodes[kTreeMaxMoves];
  std::uint32_t count;  // nodes in use
  std::uint32_t total;  // games counted (sum of the nodes' games)
};

// Where a slot's last tree came from.
struct TreeSourceState {
  std::uint8_t bookServed = 0;      // from the book files
  std::uint8_t baseServed = 0;      // from the base: a scan or a cache hit
  std::uint32_t baseTreeCount = 0;  // trees stored by a scan or served by a hit since start-up
};
