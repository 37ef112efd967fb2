// Header search over a large database: the games of masters.pgn.gz are
// imported into a database in a scratch directory (in this process, through
// ko_base), then ko_search header runs queries by player, dates and ratings,
// which read the index and the names only, and one -pgn text query, which
// reads every game's text; each a few times, the best time counts. Beside
// them, in the same run, pgn-extract selects the same games of the same file
// by its tag criteria (-t), for the queries it can state. Then the loose
// player match that the scripts ask on every key press.
// Targets: at least 100 times pgn-extract's games per second on the
// index-only queries; ko_name match -souple within 10 ms.
//
//   bench_header [file.pgn.gz]
#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_database.h"
#include "bench/bench_programs.h"
#include "names/cmd_name.h"
#include "search/cmd_search.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::Clock;
using bench::quoted;
using bench::seconds;

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";

struct HeaderQuery {
  const char* name;
  const char* query;     // the words after "ko_search header"
  const char* peerTags;  // pgn-extract's tag criteria for the same games, or null
};
const HeaderQuery kQueries[] = {
    {"player", "-white {\"Kasparov*\"}", "White \"Kasparov\"\n"},
    {"dates", "-date {1990 1999.12.31}", "Date >= \"1990\"\nDate <= \"1999.12.31\"\n"},
    // Ours also takes games without White's rating whose player's highest
    // rating passes, which the peer cannot state: its count is the smaller.
    {"ratings", "-welo {2600 4000}", "WhiteElo >= \"2600\"\n"},
    {"pgn text", "-pgn {Najdorf}", nullptr},
};

// Milliseconds of the best of a few calls of a script.
double bestMilliseconds(Tcl_Interp* interp, const std::string& script, int runs, bool* ok) {
  double best = 1e18;
  *ok = true;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    if (Tcl_Eval(interp, script.c_str()) != TCL_OK) {
      std::fprintf(stderr, "bench_header: %s: %s\n", script.c_str(), Tcl_GetStringResult(interp));
      *ok = false;
      return 0;
    }
    best = std::min(best, seconds(start, Clock::now()) * 1000.0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_header");
  if (pgn.empty()) return 1;
  const ScratchDir scratch("vorq-bench-header");
  Tcl_Interp* interp =
      bench::interpreterWithBase(argv[0], scratch.File("bench"), pgn, "bench_header");
  if (interp == nullptr) return 1;
  registerCommand(interp, "ko_search", cmdSearch);
  registerCommand(interp, "ko_name", cmdName);
  const double games = currentSlot->numGames;
  std::printf("file: %s\n", std::filesystem::path(pgn).filename().c_str());
  std::printf("games: %.0f games\n", games);

  for (const HeaderQuery& q : kQueries) {
    bool ok = false;
    const double ms = bestMilliseconds(interp, std::string("ko_search header ") + q.query, 5, &ok);
    if (!ok) return 1;
    const double ours = games / (ms / 1000.0);
    std::printf("%s found: %u games\n", q.name, currentSlot->databaseFilter()->selected);
    std::printf("%s header search: %.0f games/s\n", q.name, ours);
    if (q.peerTags == nullptr) continue;
    const std::string tags = scratch.File("tags");
    std::ofstream(tags) << q.peerTags;
    const auto peerStart = Clock::now();
    const std::string peerOutput = bench::runCapture("zcat " + quoted(pgn) + " | " + kPgnExtract +
                                                     " -s -t " + quoted(tags) + " 2>/dev/null");
    const double peerSeconds = seconds(peerStart, Clock::now());
    std::size_t found = 0;
    for (std::size_t at = peerOutput.find("[Event "); at != std::string::npos;
         at = peerOutput.find("[Event ", at + 1)) {
      if (at == 0 || peerOutput[at - 1] == '\n') ++found;
    }
    if (found == 0) {
      std::printf("%s pgn-extract -t: unavailable\n", q.name);
      continue;
    }
    const double peer = games / peerSeconds;
    std::printf("%s pgn-extract -t found: %zu games\n", q.name, found);
    std::printf("%s pgn-extract -t: %.0f games/s\n", q.name, peer);
    std::printf("%s ratio: %.1f x\n", q.name, ours / peer);
  }

  // The loose match: the first call folds every player name of the base,
  // the later ones (a key press each) use what it kept.
  bool ok = false;
  const double first = bestMilliseconds(interp, "ko_name match -souple p kas 10", 1, &ok);
  const double later = ok ? bestMilliseconds(interp, "ko_name match -souple p kasp 10", 5, &ok) : 0;
  if (!ok) return 1;
  std::printf("match -souple first call: %.2f ms\n", first);
  std::printf("match -souple: %.2f ms\n", later);
  Tcl_DeleteInterp(interp);
  return 0;
}
