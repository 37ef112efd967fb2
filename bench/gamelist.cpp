// The game list and game loading, end to end through the real program: vorq
// (under a private Xvfb, with a generated user-interface script) imports
// masters.pgn.gz, then times `ko_game list` of the whole filter with the
// format w*:b*:y:r:e*:o into the result and into a file, a page of 50 lines
// at 20 random starts, and `ko_game load` of 10,000 random games. Beside it,
// in the same run, pgn-extract -7 writes the seven-tag roster of every game
// of the same file.
//
//   bench_gamelist [file.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree beside this
// program (../app/vorq); the Xvfb wrapper in VORQ_XVFB, else in the
// source tree (tests/tcl/with_xvfb.sh). Targets: 400,000 lines in under a
// second (at least 10 times pgn-extract's games a second), a page in under
// 2 ms.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "bench/bench_programs.h"
#include "tests/support/scratch_dir.h"

namespace {

using bench::findVorq;
using bench::findXvfbWrapper;
using bench::quoted;
using bench::runCapture;
using bench::seconds;
using bench::selfDirectory;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times are taken inside the program, so that start-up, the X server and
// the import do not count.
constexpr const char* kScript = R"TCL(
wm withdraw .
lassign $argv file base listFile
ko_base create $base
ko_base import file $file
set games [ko_base numGames]
set format "w*:b*:y:r:e*:o"
set t0 [clock microseconds]
set lines [ko_game list 1 $games $format]
set t1 [clock microseconds]
ko_game list 1 $games "$format\n" 0 $listFile
set t2 [clock microseconds]
expr {srand(7)}
for {set i 0} {$i < 20} {incr i} {
    ko_game list [expr {1 + int(rand() * ($games - 50))}] 50 $format
}
set t3 [clock microseconds]
for {set i 0} {$i < 10000} {incr i} {
    ko_game load [expr {1 + int(rand() * $games)}]
}
set t4 [clock microseconds]
set count [regexp -all \n $lines]
puts "result $games $count [expr {$t1 - $t0}] [expr {$t2 - $t1}] [expr {$t3 - $t2}] [expr {$t4 - $t3}]"
ko_base close
exit 0
)TCL";

std::string masters() {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / "masters.pgn.gz")
      .string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = argc > 1 ? argv[1] : masters();
  const std::string vorq = findVorq();
  const std::string wrapper = findXvfbWrapper();
  if (!fs::exists(pgn)) {
    std::fprintf(stderr, "bench_gamelist: no corpus file (set VORQ_SHARED_DIR)\n");
    return 1;
  }
  if (!fs::exists(vorq) || !fs::exists(wrapper)) {
    std::fprintf(stderr, "bench_gamelist: vorq (%s) or the Xvfb wrapper (%s) is missing\n",
                 vorq.c_str(), wrapper.c_str());
    return 1;
  }
  const ScratchDir scratch("vorq-bench-gamelist");
  const fs::path dir = scratch.Path();
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kScript;
  const std::string base = (dir / "bench").string();
  const std::string listFile = (dir / "list.txt").string();

  const std::string output =
      runCapture(quoted(wrapper) + " " + quoted((dir / "vorq").string()) + " " + quoted(pgn) + " " +
                 quoted(base) + " " + quoted(listFile) + " 2>&1");
  std::smatch match;
  const std::regex resultLine(R"(result (\d+) (\d+) (\d+) (\d+) (\d+) (\d+))");
  if (!std::regex_search(output, match, resultLine)) {
    std::fprintf(stderr, "bench_gamelist: vorq did not finish:\n%s\n", output.c_str());
    return 1;
  }
  const double games = std::stod(match[1]);
  const double lines = std::stod(match[2]);
  const double resultSeconds = std::stod(match[3]) / 1e6;
  const double fileSeconds = std::stod(match[4]) / 1e6;
  const double pageMs = std::stod(match[5]) / 1e3 / 20;
  const double loadMs = std::stod(match[6]) / 1e3 / 10000;

  // The peer writes the seven-tag roster of every game (through zcat, as
  // pgn-extract reads no gzip) to /dev/null.
  const auto peerStart = Clock::now();
  const int rc = std::system(
      ("zcat " + quoted(pgn) + " | /usr/games/pgn-extract -7 -s -o /dev/null 2>/dev/null").c_str());
  const double peerSeconds = seconds(peerStart, Clock::now());

  std::printf("games: %.0f games\n", games);
  std::printf("list lines: %.0f lines\n", lines);
  std::printf("list to result: %.0f lines/s\n", lines / resultSeconds);
  std::printf("list to result time: %.3f s\n", resultSeconds);
  std::printf("list to file: %.0f lines/s\n", games / fileSeconds);
  std::printf("page of 50: %.3f ms\n", pageMs);
  std::printf("load: %.3f ms\n", loadMs);
  if (rc != 0) {
    std::printf("pgn-extract -7: not run\n");
    return 0;
  }
  std::printf("pgn-extract -7: %.0f games/s\n", games / peerSeconds);
  std::printf("pgn-extract -7 time: %.2f s\n", peerSeconds);
  std::printf("list / pgn-extract -7: %.1f x\n", peerSeconds / resultSeconds);
  return 0;
}
