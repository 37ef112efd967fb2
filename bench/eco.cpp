// ECO classification, stripping and game texts, end to end through the real
// program: vorq (under a private Xvfb, with a generated user-interface
// script) imports masters.pgn.gz, reads an ECO file made from the openings
// corpus and times `ko_eco base all 1` over every game and `ko_game pgn` of
// 10,000 games by number; then it imports engine.pgn.gz and times
// `ko_game strip comments all`. Beside it, in the same run, pgn-extract -e
// classifies every game of the same masters file with the same opening
// lines. The classification runs on every processor (the worker pool) and
// on one, with the pool's speed-up per thread and the machine's own figure
// for move generation beside it.
//
//   bench_eco [masters.pgn.gz [engine.pgn.gz]]
//
// vorq is looked for in VORQ_BIN, else in the build tree beside this
// program (../app/vorq); the Xvfb wrapper in VORQ_XVFB, else in the
// source tree (tests/tcl/with_xvfb.sh). Targets: classification at 200,000
// games a second or more, at least 5 times pgn-extract's rate.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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
// the imports do not count.
constexpr const char* kScript = R"TCL(
wm withdraw .
lassign $argv file engineFile ecoFile base engineBase
ko_base create $base
ko_base import file $file
set games [ko_base numGames]
ko_eco read $ecoFile
# The pool's run and the serial one do the same work: each starts from the
# codes without extensions. The serial one runs with this process cut to
# its first processor (the main thread's mask, which the pool looks at).
ko_eco base all 0
set t0 [clock microseconds]
set answer [ko_eco base all 1]
set t1 [clock microseconds]
ko_eco base all 0
regexp {list: (.*)$} [exec taskset -p -c [pid]] -> processors
exec taskset -p -c [lindex [split [lindex [split $processors ,] 0] -] 0] [pid]
set s0 [clock microseconds]
set serialAnswer [ko_eco base all 1]
set s1 [clock microseconds]
exec taskset -p -c $processors [pid]
if {$serialAnswer ne $answer && [regsub { in .*} $serialAnswer {}] ne [regsub { in .*} $answer {}]} {
    puts "serial answer differs: $serialAnswer"
}
set texts 0
for {set n 1} {$n <= 10000 && $n <= $games} {incr n} {
    incr texts [string length [ko_game pgn -gameNumber $n]]
}
set t2 [clock microseconds]
ko_base close
ko_base create $engineBase
ko_base import file $engineFile
set engineGames [ko_base numGames]
set t3 [clock microseconds]
ko_game strip comments all
set t4 [clock microseconds]
ko_base close
regexp {Classified (\d+)} $answer -> classified
puts "result $games $classified [expr {$t1 - $t0}] [expr {$n - 1}] $texts [expr {$t2 - $t1}] $engineGames [expr {$t4 - $t3}] [expr {$s1 - $s0}]"
exit 0
)TCL";

std::string corpus(const char* name) {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / name).string();
}

// The ECO file: each opening line of the corpus as pgn-extract writes it
// (one line of moves), after its code and its name.
bool writeEcoFile(const fs::path& openings, const fs::path& eco) {
  const std::string text = runCapture("/usr/games/pgn-extract -s -w 1000000 --nocomments " +
                                      quoted(openings.string()) + " 2>/dev/null");
  return bench::writeEcoFileFrom(text, eco);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = argc > 1 ? argv[1] : corpus("masters.pgn.gz");
  const std::string engine = argc > 2 ? argv[2] : corpus("engine.pgn.gz");
  const std::string vorq = findVorq();
  const std::string wrapper = findXvfbWrapper();
  if (!fs::exists(pgn) || !fs::exists(engine) || !fs::exists(corpus("openings.pgn.gz"))) {
    std::fprintf(stderr, "bench_eco: no corpus files (set VORQ_SHARED_DIR)\n");
    return 1;
  }
  if (!fs::exists(vorq) || !fs::exists(wrapper)) {
    std::fprintf(stderr, "bench_eco: vorq (%s) or the Xvfb wrapper (%s) is missing\n", vorq.c_str(),
                 wrapper.c_str());
    return 1;
  }
  const ScratchDir scratch("vorq-bench-eco");
  const fs::path dir = scratch.Path();
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kScript;
  const fs::path openings = dir / "openings.pgn";
  if (std::system(("zcat " + quoted(corpus("openings.pgn.gz")) + " > " + quoted(openings.string()))
                      .c_str()) != 0 ||
      !writeEcoFile(openings, dir / "openings.eco")) {
    std::fprintf(stderr, "bench_eco: cannot make the ECO file (pgn-extract is needed)\n");
    return 1;
  }

  const std::string output = runCapture(
      quoted(wrapper) + " " + quoted((dir / "vorq").string()) + " " + quoted(pgn) + " " +
      quoted(engine) + " " + quoted((dir / "openings.eco").string()) + " " +
      quoted((dir / "masters").string()) + " " + quoted((dir / "engine").string()) + " 2>&1");
  std::smatch match;
  const std::regex resultLine(R"(result (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+))");
  if (!std::regex_search(output, match, resultLine)) {
    std::fprintf(stderr, "bench_eco: vorq did not finish:\n%s\n", output.c_str());
    return 1;
  }
  const double games = std::stod(match[1]);
  const double classified = std::stod(match[2]);
  const double ecoSeconds = std::stod(match[3]) / 1e6;
  const double texts = std::stod(match[4]);
  const double textBytes = std::stod(match[5]);
  const double textSeconds = std::stod(match[6]) / 1e6;
  const double engineGames = std::stod(match[7]);
  const double stripSeconds = std::stod(match[8]) / 1e6;
  const double serialSeconds = std::stod(match[9]) / 1e6;

  // The peer classifies every game of the same file with the same lines
  // (through zcat, as pgn-extract reads no gzip).
  const auto peerStart = Clock::now();
  const int rc = std::system(("zcat " + quoted(pgn) + " | /usr/games/pgn-extract -e" +
                              openings.string() + " -s -o /dev/null 2>/dev/null")
                                 .c_str());
  const double peerSeconds = seconds(peerStart, Clock::now());

  std::printf("games: %.0f games\n", games);
  std::printf("classified: %.0f games\n", classified);
  std::printf("eco base: %.0f games/s\n", games / ecoSeconds);
  std::printf("eco base time: %.3f s\n", ecoSeconds);
  std::printf("eco base one processor: %.0f games/s\n", games / serialSeconds);
  std::printf("eco base one processor time: %.3f s\n", serialSeconds);
  std::printf("eco base pool speed-up: %.2f x\n", serialSeconds / ecoSeconds);
  bench::printPerWorkerFigures("eco base speed-up per worker",
                               "eco base move generation speed-up per worker", serialSeconds,
                               ecoSeconds);
  if (output.find("serial answer differs") != std::string::npos)
    std::printf("eco base: the serial answer differs\n");
  std::printf("pgn texts: %.0f games/s\n", texts / textSeconds);
  std::printf("pgn text bytes: %.0f bytes\n", textBytes);
  std::printf("strip comments all: %.0f games/s\n", engineGames / stripSeconds);
  std::printf("strip comments all time: %.2f s\n", stripSeconds);
  if (rc != 0) {
    std::printf("pgn-extract -e: not run\n");
    return 0;
  }
  std::printf("pgn-extract -e: %.0f games/s\n", games / peerSeconds);
  std::printf("pgn-extract -e time: %.2f s\n", peerSeconds);
  std::printf("eco base / pgn-extract -e: %.1f x\n", peerSeconds / ecoSeconds);
  return 0;
}
