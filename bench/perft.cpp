// Perft benchmark: counts the leaves of the legal move tree of six standard
// test positions (the last ply is counted from the generated list, not
// played) and prints nodes per second for each and in total.
//
// Usage: bench_perft                 the six positions
//        bench_perft "<fen>" <depth> that position's count on the last line
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/perft_count.h"
#include "core/position.h"

namespace {

using bench::perft;

struct Case {
  const char* fen;
  int depth;
  std::uint64_t expected;
};

constexpr Case kCases[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 5, 4865609},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 4, 4085603},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 5, 674624},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 5, 15833292},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 5, 89941194},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 5, 164075551},
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  Position pos;
  pos.Init();
  if (argc == 3) {
    if (pos.ReadFen(argv[1]) != OK) {
      std::fprintf(stderr, "bad FEN: %s\n", argv[1]);
      return 2;
    }
    const int depth = std::atoi(argv[2]);
    std::printf("%llu\n", static_cast<unsigned long long>(perft(pos, depth)));
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [<fen> <depth>]\n", argv[0]);
    return 2;
  }
  std::uint64_t totalNodes = 0;
  double totalTime = 0;
  bool allRight = true;
  int i = 1;
  for (const Case& c : kCases) {
    if (pos.ReadFen(c.fen) != OK) {
      std::printf("perft_%d: bad FEN\n", i);
      return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t nodes = perft(pos, c.depth);
    const double t = seconds(t0, std::chrono::steady_clock::now());
    std::printf("perft_%d: %llu nodes\n", i, static_cast<unsigned long long>(nodes));
    std::printf("perft_%d_depth: %d ply\n", i, c.depth);
    std::printf("perft_%d_speed: %.2f Mnodes/s\n", i, nodes / t / 1e6);
    if (nodes != c.expected) {
      std::printf("perft_%d_expected: %llu nodes\n", i,
                  static_cast<unsigned long long>(c.expected));
      allRight = false;
    }
    totalNodes += nodes;
    totalTime += t;
    ++i;
  }
  std::printf("perft_total: %llu nodes\n", static_cast<unsigned long long>(totalNodes));
  std::printf("perft_time: %.3f s\n", totalTime);
  std::printf("perft_speed: %.2f Mnodes/s\n", totalNodes / totalTime / 1e6);
  return allRight ? 0 : 1;
}
