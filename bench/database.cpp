// Whole-database commands on a large database: the games of masters.pgn.gz
// are imported into a database in a scratch directory (in this process,
// through ko_base), then, each timed:
//   - ko_base sort "Date, White" (the heap sort and the index rewrite), beside
//     `LC_ALL=C sort -s` of the same keys exported from the index as
//     tab-separated lines;
//   - ko_filter textfilter over the names, event, site and date;
//   - ko_base tournaments with every tournament listed;
//   - ko_base tag list (every game decoded in full), beside pgn-extract
//     reading the same PGN;
//   - ko_filter copy of the whole filter into a new database.
// Targets: the sort with its rewrite under 1 s and within 2 times the sort
// of its keys; textfilter under 100 ms; tag list at least 5 times
// pgn-extract's games per second.
//
//   bench_database [file.pgn.gz]
#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "basecmd/cmd_base.h"
#include "basecmd/cmd_filter.h"
#include "bench/bench_database.h"
#include "bench/bench_programs.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/name_base.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::Clock;
using bench::quoted;
using bench::seconds;
namespace fs = std::filesystem;

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";

Tcl_Interp* interp = nullptr;

// Runs a command and answers its time in seconds; exits on an error.
double timed(const std::string& command) {
  const auto start = Clock::now();
  if (Tcl_Eval(interp, command.c_str()) != TCL_OK) {
    std::fprintf(stderr, "bench_database: %s: %s\n", command.c_str(), Tcl_GetStringResult(interp));
    std::exit(1);
  }
  return seconds(start, Clock::now());
}

// The best of a few runs.
double best(const std::string& command, int runs) {
  double t = 1e9;
  for (int i = 0; i < runs; ++i) t = std::min(t, timed(command));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_database");
  if (pgn.empty()) return 1;
  const ScratchDir scratch("vorq-bench-database");
  interp = bench::interpreterWithSlots(argv[0]);
  registerCommand(interp, "ko_filter", cmdFilter);
  const std::string base = scratch.File("bench");
  timed("ko_base create " + base);
  timed("ko_base import file " + pgn);
  const std::uint32_t games = currentSlot->numGames;
  std::printf("file: %s\n", fs::path(pgn).filename().c_str());
  std::printf("games: %u games\n", games);

  // The peer of the sort: the same keys, as text, through sort(1).
  const std::string keys = scratch.File("keys.tsv");
  {
    std::ofstream out(keys);
    char date[kDateTextSize];
    for (std::uint32_t g = 0; g < games; ++g) {
      const IndexEntry* e = currentSlot->index->GetEntry(g);
      dateToText(e->GetDate(), date);
      out << date << '\t' << currentSlot->nameBase->GetName(kNamePlayer, e->GetWhite()) << '\n';
    }
  }
  const auto peerStart = Clock::now();
  const int sortRc = std::system(
      ("LC_ALL=C sort -s -t '\t' -k1,1 -k2,2 " + quoted(keys) + " -o /dev/null").c_str());
  const double peerSort = seconds(peerStart, Clock::now());
  const double sortTime = timed("ko_base sort {Date, White}");
  std::printf("sort Date, White with rewrite: %.0f ms\n", sortTime * 1000);
  if (sortRc == 0) {
    std::printf("LC_ALL=C sort -s of the keys: %.0f ms\n", peerSort * 1000);
    std::printf("sort ratio to sort(1): %.2f x\n", sortTime / peerSort);
  }

  std::printf("textfilter: %.1f ms\n",
              best("ko_filter reset; ko_filter textfilter 0 Carlsen", 5) * 1000);
  std::printf("tournaments: %.0f ms\n",
              best("ko_base tournaments -size 0 -minGames 0 -minPlayers 0", 3) * 1000);
  timed("ko_filter reset");

  const double tagTime = timed("ko_base tag list");
  const double ours = games / tagTime;
  std::printf("tag list: %.0f games/s\n", ours);
  const auto extractStart = Clock::now();
  const int extractRc = std::system(
      ("zcat " + quoted(pgn) + " | " + kPgnExtract + " -s -o /dev/null 2>/dev/null").c_str());
  const double peer = games / seconds(extractStart, Clock::now());
  if (extractRc == 0) {
    std::printf("pgn-extract -s: %.0f games/s\n", peer);
    std::printf("tag list ratio to pgn-extract: %.1f x\n", ours / peer);
  } else {
    std::printf("pgn-extract -s: unavailable\n");
  }

  timed("ko_base create " + scratch.File("copy"));
  const double copyTime = timed("ko_filter copy 1 2");
  std::printf("filter copy: %.0f games/s\n", games / copyTime);
  Tcl_DeleteInterp(interp);
  return 0;
}
