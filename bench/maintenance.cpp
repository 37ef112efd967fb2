// Database maintenance, end to end through the real program: vorq (under a
// private Xvfb, with a generated user-interface script) imports masters.pgn.gz
// into a database, flags every tenth game deleted and saves a few games again
// (dead records), then times ko_compact games beside a copy of the database's
// game-data file made with cp in the same run, ko_base duplicates with the
// default options, and the merge of the two halves of the compacted database
// (copied into two databases) back into one with ko_base fusion.
//
//   bench_maintenance [file.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree beside this
// program (../app/vorq); the Xvfb wrapper in VORQ_XVFB, else in the
// source tree. Prints games per second for each, and the compaction's time
// over the copy's (the target: near 1). The compaction decodes every game
// once, to check it and to count its plies, and that decoding is most of
// its time: it runs on the worker pool, and again on one processor (of a
// copy of the same database) for the pool's speed-up per thread, beside the
// machine's own figure for move generation.
#include <sched.h>

#include <algorithm>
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

namespace fs = std::filesystem;

// Times are taken inside the program, so that start-up and the X server do
// not count.
constexpr const char* kScript = R"TCL(
wm withdraw .
lassign $argv file base partA partB orderA orderB
proc micros {script} {
    set start [clock microseconds]
    uplevel 1 $script
    return [expr {[clock microseconds] - $start}]
}
ko_base create $base
ko_base import file $file
set games [ko_base numGames]
for {set g 1} {$g <= $games} {incr g 10} { ko_game flag D $g 1 }
for {set g 5} {$g <= $games} {incr g 1000} { ko_game load $g; ko_game save $g }
ko_base close
ko_base open $base
set copy [micros { exec cp $base.kg4 $base-serial.kg4 }]
exec cp $base.ki4 $base-serial.ki4
exec cp $base.kn4 $base-serial.kn4
set compact [micros { ko_compact games }]
set live [ko_base numGames]
set duplicates [micros { set found [ko_base duplicates] }]
set s [ko_base current]
set n [ko_base numGames]
set half [expr {$n / 2}]
set a [ko_base create $partA]
set b [ko_base create $partB]
ko_base switch $s
ko_filter reset
ko_filter remove [expr {$half + 1}] $n
ko_filter copy $s $a
ko_filter reset
ko_filter remove 1 $half
ko_filter copy $s $b
foreach {path from to} [list $orderA 0 $half $orderB $half $n] {
    set numbers {}
    for {set i $from} {$i < $to} {incr i} { lappend numbers $i }
    set f [open $path wb]
    puts -nonewline $f [binary format i* $numbers]
    close $f
}
set t [ko_base create $base-merged]
set merge [micros {
    set total [ko_base fusion debut $t [list $orderA $a $orderB $b]]
    while {[ko_base fusion etape] < $total} {}
    set merged [ko_base fusion fin]
}]
# The same compaction on one processor (this process cut to its first; the
# main thread's mask is the one the pool looks at), of the copy made above.
ko_base open $base-serial
regexp {list: (.*)$} [exec taskset -p -c [pid]] -> processors
exec taskset -p -c [lindex [split [lindex [split $processors ,] 0] -] 0] [pid]
set serial [micros { ko_compact games }]
exec taskset -p -c $processors [pid]
set serialLive [ko_base numGames]
puts "result $games $live $copy $compact $found $duplicates $merged $merge $serial $serialLive"
exit 0
)TCL";

std::string corpusFile(const char* name) {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gz = argc > 1 ? argv[1] : corpusFile("masters.pgn.gz");
  const std::string vorq = findVorq();
  const std::string wrapper = findXvfbWrapper();
  if (!fs::exists(gz) || !fs::exists(vorq) || !fs::exists(wrapper)) {
    std::fprintf(stderr, "bench_maintenance: missing %s, vorq (%s) or the Xvfb wrapper (%s)\n",
                 gz.c_str(), vorq.c_str(), wrapper.c_str());
    return 1;
  }
  const ScratchDir scratch("vorq-bench-maintenance");
  const fs::path dir = scratch.Path();
  const std::string pgn = (dir / "games.pgn").string();
  if (std::system(("zcat " + quoted(gz) + " > " + quoted(pgn)).c_str()) != 0) {
    std::fprintf(stderr, "bench_maintenance: cannot uncompress %s\n", gz.c_str());
    return 1;
  }
  const std::string partA = (dir / "partA").string(), partB = (dir / "partB").string();
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kScript;
  const std::string base = (dir / "bench").string();
  const std::string output =
      runCapture(quoted(wrapper) + " " + quoted((dir / "vorq").string()) + " " + quoted(pgn) + " " +
                 quoted(base) + " " + quoted(partA) + " " + quoted(partB) + " " +
                 quoted(partA + ".kor") + " " + quoted(partB + ".kor") + " 2>&1");
  std::smatch m;
  const std::regex resultLine(
      R"(result (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+))");
  if (!std::regex_search(output, m, resultLine)) {
    std::fprintf(stderr, "bench_maintenance: vorq did not finish:\n%s\n", output.c_str());
    return 1;
  }
  const double games = std::stod(m[1]), live = std::stod(m[2]);
  const double copySeconds = std::stod(m[3]) / 1e6, compactSeconds = std::stod(m[4]) / 1e6;
  const double found = std::stod(m[5]), duplicatesSeconds = std::stod(m[6]) / 1e6;
  const double merged = std::stod(m[7]), mergeSeconds = std::stod(m[8]) / 1e6;
  const double serialSeconds = std::stod(m[9]) / 1e6, serialLive = std::stod(m[10]);
  std::printf("file: %s\n", fs::path(gz).filename().c_str());
  std::printf("games: %.0f games\n", games);
  std::printf("compaction: %.0f games/s\n", games / compactSeconds);
  std::printf("compaction time: %.3f s\n", compactSeconds);
  std::printf("live games after compaction: %.0f games\n", live);
  std::printf("compaction one processor: %.0f games/s\n", games / serialSeconds);
  std::printf("compaction one processor time: %.3f s\n", serialSeconds);
  std::printf("compaction pool speed-up: %.2f x\n", serialSeconds / compactSeconds);
  bench::printPerWorkerFigures("compaction speed-up per worker",
                               "compaction move generation speed-up per worker", serialSeconds,
                               compactSeconds);
  if (serialLive != live) std::printf("compaction: the serial run kept another count\n");
  std::printf("cp of the game file: %.0f games/s\n", games / copySeconds);
  std::printf("cp time: %.3f s\n", copySeconds);
  std::printf("compaction / cp time: %.2f x\n", compactSeconds / copySeconds);
  std::printf("duplicate search: %.0f games/s\n", live / duplicatesSeconds);
  std::printf("duplicates found: %.0f games\n", found);
  std::printf("merge of two halves: %.0f games/s\n", merged / mergeSeconds);
  std::printf("games merged: %.0f games\n", merged);
  return 0;
}
