// Squares of the board as 64-bit masks (bit n: square n, a1 = 0, h8 = 63),
// built at compile time: what a reader that keeps the squares of each piece
// as masks needs to test attacks and paths without walking the board.
#pragma once

#include <cstdint>
#include <initializer_list>

struct BoardMasks {
  std::uint64_t knight[64] = {};       // knight jumps from the square
  std::uint64_t pawnFrom[2][64] = {};  // where a pawn of the colour attacks the square from
  std::uint64_t rookLines[64] = {};    // the square's rank and file, itself left out
  std::uint64_t bishopLines[64] = {};  // its two diagonals, itself left out
  // Squares strictly between two squares of one line; 0 for squares on no
  // common line and for neighbours.
  std::uint64_t between[64][64] = {};

  constexpr BoardMasks() {
    constexpr int steps[8][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1},
                                 {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    constexpr int jumps[8][2] = {{1, 2},   {2, 1},   {2, -1}, {1, -2},
                                 {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    for (int sq = 0; sq < 64; ++sq) {
      const int f = sq & 7, r = sq >> 3;
      for (const auto& j : jumps) {
        const int jf = f + j[0], jr = r + j[1];
        if (jf >= 0 && jf < 8 && jr >= 0 && jr < 8) knight[sq] |= std::uint64_t{1} << (jr * 8 + jf);
      }
      for (int df : {-1, 1}) {
        if (f + df < 0 || f + df > 7) continue;
        if (r > 0) pawnFrom[0][sq] |= std::uint64_t{1} << ((r - 1) * 8 + f + df);
        if (r < 7) pawnFrom[1][sq] |= std::uint64_t{1} << ((r + 1) * 8 + f + df);
      }
      for (int d = 0; d < 8; ++d) {
        std::uint64_t passed = 0;
        for (int tf = f + steps[d][0], tr = r + steps[d][1]; tf >= 0 && tf < 8 && tr >= 0 && tr < 8;
             tf += steps[d][0], tr += steps[d][1]) {
          const int to = tr * 8 + tf;
          (d < 4 ? rookLines : bishopLines)[sq] |= std::uint64_t{1} << to;
          between[sq][to] = passed;
          passed |= std::uint64_t{1} << to;
        }
      }
    }
  }
};

inline constexpr BoardMasks boardMasks;
