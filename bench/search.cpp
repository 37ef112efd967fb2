// Board search (exact positions, main lines) over a large database: the
// games of masters.pgn.gz are imported into a database in a scratch
// directory (in this process, through ko_base), then the search runs for a
// common opening position, a rare middlegame position and an endgame
// position, each a few times (the best time counts). Beside it, in the same
// run, pgn-extract scans the same file with a FENPattern of the same board.
// Target: at least 50 times pgn-extract's games per second on every position.
//
//   bench_search [file.pgn.gz]
#include <tcl.h>
#include <unistd.h>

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
#include "core/game_search.h"
#include "core/position.h"
#include "search/board_search.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::quoted;
using bench::seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";

struct BenchPosition {
  const char* name;
  const char* fen;
};
const BenchPosition kPositions[] = {
    // 1. e4 e5 2. Nf3 Nc6
    {"common opening", "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"},
    // A Najdorf after 15. Qf2 Nc4 (Alekseev - Shutzman, 2001)
    {"rare middlegame", "r1b1kb1r/2qn1pp1/p3p2p/3pP3/1pnN1PPP/4B3/PPP2Q2/1NKR1B1R w kq - 3 16"},
    // rook and pawn against rook
    {"endgame", "8/8/4k3/8/3R4/8/4P3/4K2r w - - 0 1"},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_search");
  if (pgn.empty()) return 1;
  const ScratchDir scratch("vorq-bench-search");
  Tcl_Interp* interp =
      bench::interpreterWithBase(argv[0], scratch.File("bench"), pgn, "bench_search");
  if (interp == nullptr) return 1;
  const double games = currentSlot->numGames;
  std::printf("file: %s\n", fs::path(pgn).filename().c_str());
  std::printf("games: %.0f games\n", games);

  for (const BenchPosition& p : kPositions) {
    Position target;
    if (target.ReadFen(p.fen) != OK) {
      std::fprintf(stderr, "bench_search: bad FEN %s\n", p.fen);
      return 1;
    }
    BoardSearchRequest request;
    request.target = &target;
    request.mode = FINDPOS_Exact;
    request.op = FilterOp::Reset;
    double best = 1e9;
    BoardSearchOutcome outcome;
    for (int run = 0; run < 5; ++run) {
      SearchFrame frame(interp);
      const auto start = Clock::now();
      outcome = runBoardSearch(frame, currentSlot, request);
      best = std::min(best, seconds(start, Clock::now()));
    }
    const double ours = games / best;

    // The peer: a FENPattern of the same board over the same file.
    std::string board = p.fen;
    board.resize(board.find(' '));
    const std::string tags = scratch.File("tags");
    std::ofstream(tags) << "FENPattern \"" << board << "\"\n";
    const auto peerStart = Clock::now();
    const int rc = std::system(("zcat " + quoted(pgn) + " | " + kPgnExtract + " -s -t " +
                                quoted(tags) + " -o /dev/null 2>/dev/null")
                                   .c_str());
    const double peer = games / seconds(peerStart, Clock::now());

    std::printf("%s found: %u games\n", p.name, currentSlot->databaseFilter()->selected);
    std::printf("%s records read: %u records\n", p.name, outcome.recordsRead);
    std::printf("%s board search: %.0f games/s\n", p.name, ours);
    if (rc == 0) {
      std::printf("%s pgn-extract FENPattern: %.0f games/s\n", p.name, peer);
      std::printf("%s ratio: %.1f x\n", p.name, ours / peer);
    } else {
      std::printf("%s pgn-extract FENPattern: unavailable\n", p.name);
    }
  }
  Tcl_DeleteInterp(interp);
  return 0;
}
