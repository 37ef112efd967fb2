// Query-language search over a large database: the games of masters.pgn.gz
// are imported into a database in a scratch directory (in this process,
// through ko_base), then `ko_search cql`, RESET and silent, runs each query
// (best of a few runs). Beside it, in the same run, pgn-extract scans the
// same file for the queries it can express (a FENPattern, -M for mate),
// unpacked once beforehand so that its figures are its own. Each rate is
// given in elapsed and in CPU time (the machine may be shared).
// One query is run again saving its MATCH comments (with strip, so every run
// does the same work), against its silent time.
// Each query runs on every processor (the worker pool) and on one (the
// affinity mask cut to the first processor), with the pool's speed-up per
// thread and the machine's own figure for move generation beside it; the
// ratios to pgn-extract are one processor's.
// Target: single-threaded, at least 10 times pgn-extract's games per second
// on the queries it expresses, at least twice its plain reading rate on the
// other set, header, transform and sequence queries; a saving run at most
// twice the silent time.
//
//   bench_cql [file.pgn.gz [name ...]]
//
// Names after the file keep only the queries whose name contains one of
// them (and leave out the saving run unless one of them is "saving").
#include <fcntl.h>
#include <sched.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "bench/bench_database.h"
#include "bench/bench_programs.h"
#include "bench/pool_figures.h"
#include "search/cmd_search.h"
#include "search/scan_pool.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/filter.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::Clock;
using bench::quoted;
using bench::seconds;
namespace fs = std::filesystem;

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr int kRuns = 3;

struct BenchQuery {
  const char* name;
  const char* query;
  const char* peer;  // pgn-extract's arguments for the same games (@FILE@: the file below), or null
  const char* peerFile;  // the criteria file's text, or null
};

// pgn-extract's FENPattern of a knight on d5 and a pawn on e4.
// ("?" runs are written "?" "?" so that no "??/" reads as a trigraph.)
constexpr const char* kKnightPawn =
    "\"???????"
    "?/???????"
    "?/???????"
    "?/???N???"
    "?/????P??"
    "?/???????"
    "?/???????"
    "?/????????\"\n";
const std::string kKnightPawnPattern = std::string("FENPattern ") + kKnightPawn;
const std::string kKnightPawnInverted = std::string("FENPatternI ") + kKnightPawn;
// One bishop against one knight, no queens or rooks (stability 0).
constexpr const char* kBishopKnight = "0 bn*p* nb*p*\n";
constexpr const char* kBishopKnightQuery =
    "cql() countsquares 0 0 [QRqr] countsquares 1 1 B countsquares 1 1 n";

const BenchQuery kQueries[] = {
    {"knight d5 pawn e4", "cql() Nd5 Pe4", "-t @FILE@", kKnightPawnPattern.c_str()},
    {"mate", "cql() mate", "-M", nullptr},
    {"check in variations", "cql(variations) check", nullptr, nullptr},
    {"promotion to rook or knight", "cql() move promote [RN]", nullptr, nullptr},
    {"piece queen giving check", "cql() piece $p in Q check", nullptr, nullptr},
    {"bishop against knight", kBishopKnightQuery, "-y @FILE@", kBishopKnight},
    {"bishop against knight flipcolor",
     "cql() flipcolor { countsquares 0 0 [QRqr] countsquares 1 1 B countsquares 1 1 n }",
     "-z @FILE@", kBishopKnight},
    {"flipcolor knight d5 pawn e4", "cql() flipcolor {Nd5 Pe4}", "-t @FILE@",
     kKnightPawnInverted.c_str()},
    {"attack on the black king", "cql() attack 2 9 (A k)", nullptr, nullptr},
    {"ray queen to king", "cql() ray (Q k)", nullptr, nullptr},
    {"shift king and rook", "cql() shift {Kg1 Rf1}", nullptr, nullptr},
    {"player", "cql(player \"Carlsen\") initial", nullptr, nullptr},
    {"next with a star", "cql() next 3 9 (check*)", nullptr, nullptr},
    {"next* with a depth", "cql() next* 3 9 depth 8 check", nullptr, nullptr},
    {"relation tomove match", "cql() relation (tomove match)", nullptr, nullptr},
    {"relation lcasubstring 3 100", "cql() relation (lcasubstring 3 100)", nullptr, nullptr},
};

// The engine writes its diagnostic lines on standard output; they are kept
// out of the figures.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// The best elapsed and CPU times of a few runs of the command; false when
// it failed.
bool timeCommand(Tcl_Interp* interp, const std::string& command, double* best,
                 double* bestCpu = nullptr) {
  *best = 1e9;
  double cpu = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    const double cpuStart = bench::threadCpuSeconds();
    int code = TCL_OK;
    {
      QuietStdout quiet;
      code = Tcl_Eval(interp, command.c_str());
    }
    cpu = std::min(cpu, bench::threadCpuSeconds() - cpuStart);
    *best = std::min(*best, seconds(start, Clock::now()));
    if (code != TCL_OK || std::string(Tcl_GetStringResult(interp)).rfind("CQL error", 0) == 0) {
      std::fprintf(stderr, "bench_cql: %s: %s\n", command.c_str(), Tcl_GetStringResult(interp));
      return false;
    }
  }
  if (bestCpu != nullptr) *bestCpu = cpu;
  return true;
}

std::string cqlCommand(const char* strip, const char* mayWrite, const char* query) {
  Tcl_Obj* words[] = {Tcl_NewStringObj("ko_search", -1), Tcl_NewStringObj("cql", -1),
                      Tcl_NewStringObj("R", -1),         Tcl_NewStringObj(strip, -1),
                      Tcl_NewStringObj(mayWrite, -1),    Tcl_NewStringObj(query, -1)};
  Tcl_Obj* list = Tcl_NewListObj(6, words);
  Tcl_IncrRefCount(list);
  std::string command = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_cql");
  if (pgn.empty()) return 1;
  const ScratchDir scratch("vorq-bench-cql");
  Tcl_Interp* interp = bench::interpreterWithBase(argv[0], scratch.File("bench"), pgn, "bench_cql");
  if (interp == nullptr) return 1;
  registerCommand(interp, "ko_search", cmdSearch);
  const double games = currentSlot->numGames;
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  // The threads that match games on the pool: its workers and the
  // interpreter's thread.
  const unsigned processors = processorsOfThisProcess();
  const unsigned threads =
      processors >= kScanMinimumProcessors ? std::min(processors - 1, kScanMaxWorkers) + 1 : 1;
  std::printf("file: %s\n", fs::path(pgn).filename().c_str());
  std::printf("games: %.0f games\n", games);
  std::printf("processors: %u\n", processors);
  std::printf("threads matching: %u\n", threads);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("load average: %.2f\n", load[0]);
  const std::string criteria = scratch.File("criteria");
  const std::string plain = scratch.File("games.pgn");
  bench::runCapture("zcat " + quoted(pgn) + " > " + quoted(plain));
  // pgn-extract reading the file with no criteria: the plain reading rate
  // that the queries it cannot express are measured against.
  {
    const auto start = Clock::now();
    const double cpuStart = bench::childrenCpuSeconds();
    const std::string report =
        bench::runCapture(std::string(kPgnExtract) + " -s -o /dev/null " + quoted(plain) + " 2>&1");
    std::printf("pgn-extract plain reading: %.0f games/s\n", games / seconds(start, Clock::now()));
    std::printf("pgn-extract plain reading cpu: %.0f games/s\n",
                games / (bench::childrenCpuSeconds() - cpuStart));
  }

  std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  const auto wanted = [&only](const char* name) {
    if (only.empty()) return true;
    return std::any_of(only.begin(), only.end(), [name](const std::string& part) {
      return std::string(name).find(part) != std::string::npos;
    });
  };
  for (const BenchQuery& q : kQueries) {
    if (!wanted(q.name)) continue;
    double best = 0, bestCpu = 0, single = 0, singleCpu = 0;
    if (!timeCommand(interp, cqlCommand("0", "0", q.query), &best, &bestCpu)) return 1;
    const std::uint32_t matches = currentSlot->databaseFilter()->selected;
    bench::onFirstProcessorOnly(true, &all);
    const bool singleRan = timeCommand(interp, cqlCommand("0", "0", q.query), &single, &singleCpu);
    bench::onFirstProcessorOnly(false, &all);
    if (!singleRan) return 1;
    // The pool's figures; the rates against pgn-extract are one processor's.
    const double ours = games / single, oursCpu = games / singleCpu;
    std::printf("%s matches: %u games\n", q.name, matches);
    std::printf("%s cql search all processors: %.0f games/s\n", q.name, games / best);
    std::printf("%s cql search: %.0f games/s\n", q.name, ours);
    std::printf("%s cql search cpu: %.0f games/s\n", q.name, oursCpu);
    std::printf("%s pool speed-up: %.2f x\n", q.name, single / best);
    if (threads > 1) {
      std::printf("%s speed-up per worker: %.2f\n", q.name, single / best / threads);
      const double machine = bench::moveGenerationSpeedUp(threads, &all);
      if (machine > 0)
        std::printf("%s move generation speed-up per worker: %.2f\n", q.name, machine);
    }
    if (q.peer == nullptr) continue;

    std::string arguments = q.peer;
    if (const auto at = arguments.find("@FILE@"); at != std::string::npos) {
      std::ofstream(criteria) << q.peerFile;
      arguments.replace(at, 6, quoted(criteria));
    }
    const auto peerStart = Clock::now();
    const double peerCpuStart = bench::childrenCpuSeconds();
    const std::string report = bench::runCapture(std::string(kPgnExtract) + " " + arguments +
                                                 " -o /dev/null " + quoted(plain) + " 2>&1");
    const double peer = games / seconds(peerStart, Clock::now());
    const double peerCpu = games / (bench::childrenCpuSeconds() - peerCpuStart);
    unsigned matched = 0;
    const auto line = report.rfind(" games matched out of ");
    if (line == std::string::npos) {
      std::printf("%s pgn-extract: unavailable\n", q.name);
      continue;
    }
    // The count follows the last progress line, ended by a carriage return.
    const auto lineStart = report.find_last_of("\r\n", line);
    matched = static_cast<unsigned>(std::strtoul(
        report.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), nullptr, 10));
    std::printf("%s pgn-extract matches: %u games\n", q.name, matched);
    std::printf("%s pgn-extract: %.0f games/s\n", q.name, peer);
    std::printf("%s pgn-extract cpu: %.0f games/s\n", q.name, peerCpu);
    std::printf("%s ratio: %.1f x\n", q.name, ours / peer);
    std::printf("%s ratio cpu: %.1f x\n", q.name, oursCpu / peerCpu);
  }

  // Saving: the first run writes the comments, the later ones strip and
  // write them again.
  double silent = 0, saving = 0;
  if (!wanted("saving")) {
    Tcl_DeleteInterp(interp);
    return 0;
  }
  if (!timeCommand(interp, cqlCommand("0", "0", "cql() mate"), &silent) ||
      !timeCommand(interp, cqlCommand("1", "1", "cql() mate"), &saving))
    return 1;
  std::printf("mate silent: %.3f s\n", silent);
  std::printf("mate saving MATCH comments: %.3f s\n", saving);
  std::printf("mate saving over silent: %.2f x\n", saving / silent);
  Tcl_DeleteInterp(interp);
  return 0;
}
