// The searches that run in the worker pool, over a large database: the
// games of masters.pgn.gz are imported into a scratch database (in this
// process, through ko_base) and the search accelerator file is built; then
// a rare and a common move sequence, an endgame material query, a pattern
// query and a rare and a common partial position run on every processor
// this process may use and on one (the affinity mask cut to the first
// processor, as taskset -c 0 does); the best of three runs counts. Beside
// them, in the same run, pgn-extract works the same file on one core: the
// move sequences as -v variations, the position queries as the scan that
// writes a FEN after every move (the work any position test of it does).
// The positions file that the partial searches read is written by vqbiblio
// (VQBIBLIO_BIN, else ../tools/bookbuilder/vqbiblio), as the scripts do.
// Targets: searches the accelerator or the index decides at least 50 times
// pgn-extract's games per second, the others at least 20 times; the pool at
// least 0.6 x workers over one processor where most candidates are decoded.
//
// On a shared virtual machine one processor alone is at times much faster
// than the same processor beside busy neighbours, so beside the searches the
// run prints, after each search, the same figure for work that shares
// nothing (move generation from the start position, the same amount on each
// thread): about the most a worker pool can reach on this machine then.
//
//   bench_search_pool [file.pgn.gz [name ...]]
//
// Names after the file keep only the queries whose name contains one of
// them.
#include <sched.h>
#include <tcl.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "basecmd/cmd_base.h"
#include "bench/bench_database.h"
#include "bench/bench_programs.h"
#include "bench/pool_figures.h"
#include "core/position.h"
#include "search/cmd_search.h"
#include "search/scan_pool.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::Clock;
using bench::quoted;
using bench::seconds;
namespace fs = std::filesystem;

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";

struct Query {
  const char* name;
  const char* command;  // a ko_search command
  const char* peer;     // "v:<moves>" or "fen"
};
const Query kQueries[] = {
    {"rare moves", "ko_search moves R {a3 e5 h3 d5} 0 w", "v:a3 e5 h3 d5"},
    {"common moves", "ko_search moves R {e4 e5 Nf3 Nc6} 0 w", "v:e4 e5 Nf3 Nc6"},
    {"endgame material", "ko_search material -wr {1 1} -br {1 1} -wp {0 8} -bp {0 8} -length 2",
     "fen"},
    {"pattern",
     "ko_search material -wq {0 1} -bq {0 1} -wr {0 2} -br {0 2} -wb {0 2} -bb {0 2} -wn {0 2} "
     "-bn {0 2} -wp {0 8} -bp {0 8} -pattern {yes wn d 5} -pattern {yes bp d 6}",
     "fen"},
    {"rare partial", "ko_search partial -pieces {{N d6} {P e5} {p e6}}", "fen"},
    {"common partial", "ko_search partial -pieces {{K g1} {k g8}}", "fen"},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_search_pool");
  if (pgn.empty()) return 1;
  const ScratchDir scratch("vorq-bench-search-pool");
  const std::string base = scratch.File("bench");
  Tcl_Interp* interp = bench::interpreterWithBase(argv[0], base, pgn, "bench_search_pool");
  if (interp == nullptr) return 1;
  registerCommand(interp, "ko_search", cmdSearch);
  auto eval = [&](const std::string& script) {
    if (Tcl_Eval(interp, script.c_str()) == TCL_OK) return true;
    std::fprintf(stderr, "bench_search_pool: %s: %s\n", script.c_str(),
                 Tcl_GetStringResult(interp));
    return false;
  };
  const double games = currentSlot->numGames;
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  const unsigned processors = processorsOfThisProcess();
  const unsigned workers = processors >= 3 ? std::min(processors - 1, kScanMaxWorkers) : 0;
  std::printf("file: %s\n", fs::path(pgn).filename().c_str());
  std::printf("games: %.0f games\n", games);
  std::printf("processors: %u\n", processors);
  std::printf("workers: %u\n", workers);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("load average: %.2f\n", load[0]);

  eval("ko_search accel delete");
  const auto buildStart = Clock::now();
  if (!eval("ko_search accel build")) return 1;
  std::printf("accel build: %.0f signatures/s\n", games / seconds(buildStart, Clock::now()));

  // vqbiblio reads the base from its files: the slot is closed for it.
  const std::string bookTool =
      std::getenv("VQBIBLIO_BIN") != nullptr
          ? std::string(std::getenv("VQBIBLIO_BIN"))
          : (bench::selfDirectory() / ".." / "tools" / "bookbuilder" / "vqbiblio")
                .lexically_normal()
                .string();
  if (!eval("ko_base close")) return 1;
  const auto positionsStart = Clock::now();
  const std::string positions =
      bench::runCapture(quoted(bookTool) + " --positions-seulement " + quoted(base) + " 2>&1");
  const double positionsSeconds = seconds(positionsStart, Clock::now());
  if (positions.find("\nNVP OK ") == std::string::npos) {
    std::fprintf(stderr, "bench_search_pool: vqbiblio failed:\n%s\n", positions.c_str());
    return 1;
  }
  std::printf("positions file by vqbiblio: %.0f games/s\n", games / positionsSeconds);
  if (!eval("ko_base open " + base)) return 1;

  // The peers, one run each (they do not depend on the query's details).
  auto peerRate = [&](const std::string& peer) {
    std::string options;
    if (peer.rfind("v:", 0) == 0) {
      const std::string file = scratch.File("variation");
      std::ofstream(file) << peer.substr(2) << "\n";
      options = "-v " + quoted(file);
    } else {
      options = "--fencomments";
    }
    const auto start = Clock::now();
    const int rc = std::system(("zcat " + quoted(pgn) + " | taskset -c 0 " + kPgnExtract + " -s " +
                                options + " -o /dev/null 2>/dev/null")
                                   .c_str());
    return rc == 0 ? games / seconds(start, Clock::now()) : -1.0;
  };
  double fenPeer = 0;

  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  const auto wanted = [&only](const char* name) {
    return only.empty() || std::any_of(only.begin(), only.end(), [name](const std::string& part) {
             return std::string(name).find(part) != std::string::npos;
           });
  };
  for (const Query& q : kQueries) {
    if (!wanted(q.name)) continue;
    std::string answer;
    double pooledCpu = 0, singleCpu = 0;
    const double pooled = bench::bestOfThree(
        [&] {
          if (!eval(q.command)) return false;
          answer = Tcl_GetStringResult(interp);
          return true;
        },
        &pooledCpu);
    bench::onFirstProcessorOnly(true, &all);
    const double single = bench::bestOfThree([&] { return eval(q.command); }, &singleCpu);
    bench::onFirstProcessorOnly(false, &all);
    if (pooled < 0 || single < 0) return 1;
    double peer = 0;
    if (std::string(q.peer) == "fen") {
      if (fenPeer == 0) fenPeer = peerRate("fen");
      peer = fenPeer;
    } else {
      peer = peerRate(q.peer);
    }
    std::printf("%s answer: %s\n", q.name, answer.c_str());
    std::printf("%s all processors: %.0f games/s\n", q.name, games / pooled);
    std::printf("%s one processor: %.0f games/s\n", q.name, games / single);
    std::printf("%s pool speed-up: %.2f x\n", q.name, single / pooled);
    // Above 1: work the pool adds (contention, waiting); the rest of a
    // missing speed-up is processors the workers did not get.
    std::printf("%s pool cpu over one processor's: %.2f x\n", q.name, pooledCpu / singleCpu);
    std::printf("%s cpu per elapsed: %.1f processors\n", q.name, pooledCpu / pooled);
    if (workers > 0) {
      std::printf("%s speed-up per worker: %.2f\n", q.name, single / pooled / workers);
      // The machine's figure, measured just after.
      const double machine = bench::moveGenerationSpeedUp(workers, &all);
      if (machine > 0)
        std::printf("%s move generation speed-up per worker: %.2f\n", q.name, machine);
    }
    if (peer > 0) {
      std::printf("%s pgn-extract: %.0f games/s\n", q.name, peer);
      std::printf("%s ratio: %.1f x\n", q.name, games / pooled / peer);
    } else {
      std::printf("%s pgn-extract: unavailable\n", q.name);
    }
  }
  Tcl_DeleteInterp(interp);
  return 0;
}
