// Opening trees over a large database: the games of masters.pgn.gz are
// imported into a database in a scratch directory (in this process, through
// ko_base), then the tree of four positions is computed cold (caches emptied,
// no tree cache file) and warm (a cache hit), and ko_tree best ranks 50
// games of the last tree. Beside it, in the same run, pgn-extract selects the
// games of each position's line (-x) from the same file.
// Targets: the start position cold under 150 ms; the later ones cold under
// 1 s and at least 20 times pgn-extract's games per second; warm under 5 ms.
//
//   bench_tree [file.pgn.gz]
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "basecmd/cmd_base.h"
#include "bench/bench_database.h"
#include "bench/bench_programs.h"
#include "core/position.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "tests/support/scratch_dir.h"
#include "trees/cmd_tree.h"

namespace {

using bench::quoted;
using bench::seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr int kRuns = 5;

struct BenchPosition {
  const char* name;
  const char* line;  // the moves that lead to it, for pgn-extract
  const char* fen;
};
const BenchPosition kPositions[] = {
    {"start", "", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
    {"1.e4", "1. e4 *", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
    {"Sicilian 2...d6", "1. e4 c5 2. Nf3 d6 *",
     "rnbqkbnr/pp2pppp/3p4/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 0 3"},
    {"1.d4 Nf6 2.c4 e6", "1. d4 Nf6 2. c4 e6 *",
     "rnbqkb1r/pppp1ppp/4pn2/8/2PP4/8/PP2PPPP/RNBQKBNR w KQkq - 0 3"},
};

// The bytes held by a cache's entries: the entries and their packed filters.
std::size_t cacheBytes(const TreeCache& cache) {
  std::size_t bytes = std::size_t(cache.capacity) * sizeof(TreeCacheEntry);
  for (std::uint32_t i = 0; i < cache.used; ++i)
    if (cache.entries[i].filter) bytes += cache.entries[i].filter->bytes.size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_tree");
  if (pgn.empty()) return 1;
  const ScratchDir scratch("vorq-bench-tree");
  const std::string base = scratch.File("bench");
  Tcl_Interp* interp = bench::interpreterWithBase(argv[0], base, pgn, "bench_tree");
  if (interp == nullptr) return 1;
  registerCommand(interp, "ko_tree", cmdTree);
  BaseSlot* slot = currentSlot;
  const double games = slot->numGames;
  std::printf("file: %s\n", fs::path(pgn).filename().c_str());
  std::printf("games: %.0f games\n", games);

  for (const BenchPosition& p : kPositions) {
    if (slot->game->currentPosition->ReadFen(p.fen) != OK) {
      std::fprintf(stderr, "bench_tree: bad FEN %s\n", p.fen);
      return 1;
    }
    double cold = 1e9, warm = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      clearTreeCaches(slot);
      fs::remove(base + ".ktc");
      auto start = Clock::now();
      if (Tcl_Eval(interp, "ko_tree search") != TCL_OK) {
        std::fprintf(stderr, "bench_tree: %s\n", Tcl_GetStringResult(interp));
        return 1;
      }
      cold = std::min(cold, seconds(start, Clock::now()));
      start = Clock::now();
      Tcl_Eval(interp, "ko_tree search");
      warm = std::min(warm, seconds(start, Clock::now()));
    }
    std::printf("%s games in tree: %u games\n", p.name, slot->treeResult.total);
    std::printf("%s moves: %u moves\n", p.name, slot->treeResult.count);
    std::printf("%s cold: %.1f ms\n", p.name, cold * 1000);
    std::printf("%s cold: %.0f games/s\n", p.name, games / cold);
    std::printf("%s warm: %.3f ms\n", p.name, warm * 1000);
    if (p.line[0] == '\0') continue;
    const std::string linePath = scratch.File("line.pgn");
    std::ofstream(linePath) << p.line << "\n";
    const auto peerStart = Clock::now();
    const int rc = std::system(("zcat " + quoted(pgn) + " | " + kPgnExtract + " -s -x " +
                                quoted(linePath) + " -o /dev/null 2>/dev/null")
                                   .c_str());
    const double peer = seconds(peerStart, Clock::now());
    if (rc == 0) {
      std::printf("%s pgn-extract -x: %.2f s\n", p.name, peer);
      std::printf("%s ratio: %.1f x\n", p.name, peer / cold);
    } else {
      std::printf("%s pgn-extract -x: unavailable\n", p.name);
    }
  }
  // Every position's tree is now in both caches.
  std::printf("main cache: %zu bytes\n", cacheBytes(*slot->treeCache));
  std::printf("second cache: %zu bytes\n", cacheBytes(*slot->recentTreeCache));
  const auto bestStart = Clock::now();
  Tcl_Eval(interp, "ko_tree best 1 50 all B w");
  std::printf("best 50 games: %.1f ms\n", seconds(bestStart, Clock::now()) * 1000);
  Tcl_DeleteInterp(interp);
  return 0;
}
