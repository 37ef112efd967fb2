// Counts the leaves of the legal move tree below a position to a depth (the
// last ply counted from the generated list, not played): work for the
// benchmarks that is all move generation and shares nothing between threads.
#pragma once

#include <cstdint>

#include "core/position.h"

namespace bench {

inline std::uint64_t perft(Position& pos, int depth) {
  MoveList list;
  pos.GenerateMoves(&list, ALL_PIECES, GEN_ALL, true);
  if (depth <= 1) return depth == 1 ? list.count : 1;
  std::uint64_t nodes = 0;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    ChessMove& m = list.moves[i];
    pos.PlayMove(m);
    nodes += perft(pos, depth - 1);
    pos.TakeBackMove(m);
  }
  return nodes;
}

}  // namespace bench
