// Opening reports and crosstables, end to end through the real program: vorq
// (under a private Xvfb, with a generated user-interface script) imports
// masters.pgn.gz and times `ko_report opening create` over every game at the
// start position and after 1.e4 c5 (a board search puts the games there),
// `ko_report opening print` after each, and `ko_game crosstable plain` of the
// Voronezh open. Beside them, in the same run, pgn-extract reads the same
// file, and selects that tournament by its tags. The report at the start
// position runs on every processor (the worker pool) and on one, with the
// pool's speed-up per thread and the machine's own figure for move
// generation beside it.
//
//   bench_reports [masters.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree beside this
// program; the Xvfb wrapper in VORQ_XVFB, else in the source tree. Targets:
// create at least 4 times pgn-extract's games per second; the crosstable at
// least 1,000 times faster than pgn-extract's selection.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "bench/bench_programs.h"
#include "bench/pool_figures.h"
#include "core/scan_threads.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::findVorq;
using bench::findXvfbWrapper;
using bench::quoted;
using bench::runCapture;
using bench::seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times are taken inside the program, so that start-up, the X server and
// the import do not count.
constexpr const char* kScript = R"TCL(
wm withdraw .
lassign $argv file base
ko_base create $base
ko_base import file $file
set games [ko_base numGames]
ko_game new
set t0 [clock microseconds]
ko_report opening create
set t1 [clock microseconds]
set startText [ko_report opening print]
set t2 [clock microseconds]
# The same report on one processor (this process cut to its first; the main
# thread's mask is the one the pool looks at), from the same filter.
ko_filter reset
regexp {list: (.*)$} [exec taskset -p -c [pid]] -> processors
exec taskset -p -c [lindex [split [lindex [split $processors ,] 0] -] 0] [pid]
set s0 [clock microseconds]
ko_report opening create
set s1 [clock microseconds]
exec taskset -p -c $processors [pid]
if {[ko_report opening print] ne $startText} { puts "serial report differs" }
foreach move {e2e4 c7c5} { ko_move addUCI $move }
ko_search board R E 0 0
set selected [ko_filter count]
set t3 [clock microseconds]
ko_report opening create
set t4 [clock microseconds]
set sicilianText [ko_report opening print]
set t5 [clock microseconds]
ko_filter reset
set events [split [ko_game list 1 $games e*] \n]
set first [expr {[lsearch -exact $events "16th Voronezh Master Open"] + 1}]
if {$first > 0} { ko_game load $first }
set t6 [clock microseconds]
set table [ko_game crosstable plain swiss]
set t7 [clock microseconds]
ko_base close
puts "result $games [expr {$t1 - $t0}] [expr {$t2 - $t1}] $selected [expr {$t4 - $t3}] [expr {$t5 - $t4}] [expr {$t7 - $t6}] [string length $table] $first [expr {$s1 - $s0}]"
exit 0
)TCL";

std::string corpus(const char* name) {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = argc > 1 ? argv[1] : corpus("masters.pgn.gz");
  const std::string vorq = findVorq();
  const std::string wrapper = findXvfbWrapper();
  if (!fs::exists(pgn)) {
    std::fprintf(stderr, "bench_reports: no corpus file (set VORQ_SHARED_DIR)\n");
    return 1;
  }
  if (!fs::exists(vorq) || !fs::exists(wrapper)) {
    std::fprintf(stderr, "bench_reports: vorq (%s) or the Xvfb wrapper (%s) is missing\n",
                 vorq.c_str(), wrapper.c_str());
    return 1;
  }
  const ScratchDir scratch("vorq-bench-reports");
  const fs::path dir = scratch.Path();
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kScript;
  const std::string output =
      runCapture(quoted(wrapper) + " " + quoted((dir / "vorq").string()) + " " + quoted(pgn) + " " +
                 quoted((dir / "masters").string()) + " 2>&1");
  std::smatch match;
  const std::regex resultLine(
      R"(result (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+))");
  if (!std::regex_search(output, match, resultLine)) {
    std::fprintf(stderr, "bench_reports: vorq did not finish:\n%s\n", output.c_str());
    return 1;
  }
  const double games = std::stod(match[1]);
  const double startCreate = std::stod(match[2]) / 1e6;
  const double startPrint = std::stod(match[3]) / 1e6;
  const double selected = std::stod(match[4]);
  const double sicilianCreate = std::stod(match[5]) / 1e6;
  const double sicilianPrint = std::stod(match[6]) / 1e6;
  const double crosstable = std::stod(match[7]) / 1e6;
  const bool found = std::stod(match[9]) > 0;
  const double serialCreate = std::stod(match[10]) / 1e6;

  // The peer reads every game of the same file, then selects the tournament
  // by its tags (through zcat, as pgn-extract reads no gzip).
  const fs::path plain = dir / "masters.pgn";
  std::system(("zcat " + quoted(pgn) + " > " + quoted(plain.string())).c_str());
  const auto readStart = Clock::now();
  const int rc = std::system(
      ("/usr/games/pgn-extract -s -o /dev/null " + quoted(plain.string()) + " 2>/dev/null")
          .c_str());
  const double readSeconds = seconds(readStart, Clock::now());
  std::ofstream(dir / "event.tag")
      << "Event \"16th Voronezh Master Open\"\nSite \"Voronezh RUS\"\n";
  const auto selectStart = Clock::now();
  std::system(("/usr/games/pgn-extract -s -t " + quoted((dir / "event.tag").string()) +
               " -o /dev/null " + quoted(plain.string()) + " 2>/dev/null")
                  .c_str());
  const double selectSeconds = seconds(selectStart, Clock::now());

  std::printf("games: %.0f games\n", games);
  std::printf("create at start: %.0f games/s\n", games / startCreate);
  std::printf("create at start time: %.0f ms\n", startCreate * 1e3);
  std::printf("print at start: %.1f ms\n", startPrint * 1e3);
  std::printf("create at start one processor: %.0f games/s\n", games / serialCreate);
  std::printf("create at start pool speed-up: %.2f x\n", serialCreate / startCreate);
  bench::printPerWorkerFigures("create at start speed-up per worker",
                               "create at start move generation speed-up per worker", serialCreate,
                               startCreate);
  if (output.find("serial report differs") != std::string::npos)
    std::printf("create at start: the serial report differs\n");
  std::printf("games after 1.e4 c5: %.0f games\n", selected);
  std::printf("create after 1.e4 c5: %.0f games/s\n", games / sicilianCreate);
  std::printf("create after 1.e4 c5 time: %.0f ms\n", sicilianCreate * 1e3);
  std::printf("print after 1.e4 c5: %.1f ms\n", sicilianPrint * 1e3);
  if (found) std::printf("crosstable voronezh: %.2f ms\n", crosstable * 1e3);
  if (rc != 0) {
    std::printf("pgn-extract: not run\n");
    return 0;
  }
  std::printf("pgn-extract read: %.0f games/s\n", games / readSeconds);
  std::printf("pgn-extract select tournament: %.0f ms\n", selectSeconds * 1e3);
  std::printf("create at start / pgn-extract read: %.1f x\n", readSeconds / startCreate);
  if (found) std::printf("crosstable / pgn-extract select: %.0f x\n", selectSeconds / crosstable);
  return 0;
}
