// Database maintenance, end to end through the real program: vorq (under a
// private Xvfb, with a generated user-interface script) imports masters.pgn.gz
// into a database, flags every tenth game deleted and saves a few games again
// (dead records), then times ko_compact games beside a copy of the database's
// game-data file made with cp in the same run, ko_base duplicates with the
// default options, and the merge of two halves of the file (dealt game by
// game into two databases) back into one with ko_base fusion.
//
//   bench_maintenance [file.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree beside this
// program (../host/main/vorq); the Xvfb wrapper in VORQ_XVFB, else in the
// source tree. Prints games per second for each, and the compaction's time
// over the copy's (the target: near 1).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "bench/bench_programs.h"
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
set copy [micros { exec cp $base.kg4 $base-copy.kg4 }]
set compact [micros { ko_compact games }]
set live [ko_base numGames]
set duplicates [micros { set found [ko_base duplicates] }]
ko_base close
set a [ko_base create $partA]
ko_base import file $partA.pgn
set b [ko_base create $partB]
ko_base import file $partB.pgn
set t [ko_base create $base-merged]
set merge [micros {
    set total [ko_base fusion debut $t [list $orderA $a $orderB $b]]
    while {[ko_base fusion etape] < $total} {}
    set merged [ko_base fusion fin]
}]
puts "result $games $live $copy $compact $found $duplicates $merged $merge"
exit 0
)TCL";

std::string corpusFile(const char* name) {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / name).string();
}

void writeOrder(const std::string& path, const std::vector<std::uint32_t>& numbers) {
  std::ofstream out(path, std::ios::binary);
  for (const std::uint32_t n : numbers)
    for (int b = 0; b < 4; ++b) out.put(char((n >> (8 * b)) & 0xFF));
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
  // The two halves: games dealt alternately, with the order files that
  // put them back in the file's order.
  const std::string partA = (dir / "partA").string(), partB = (dir / "partB").string();
  {
    std::ifstream in(pgn, std::ios::binary);
    std::ofstream out[2] = {std::ofstream(partA + ".pgn", std::ios::binary),
                            std::ofstream(partB + ".pgn", std::ios::binary)};
    std::vector<std::uint32_t> order[2];
    std::int64_t game = -1;
    bool inMoves = false;
    for (std::string line; std::getline(in, line);) {
      const bool tag = !line.empty() && line[0] == '[';
      if (tag && (game < 0 || inMoves)) {
        ++game;
        order[game % 2].push_back(std::uint32_t(game));
        inMoves = false;
      } else if (!tag && line.find_first_not_of(" \t\r") != std::string::npos) {
        inMoves = true;
      }
      if (game >= 0) out[game % 2] << line << '\n';
    }
    writeOrder(partA + ".kor", order[0]);
    writeOrder(partB + ".kor", order[1]);
  }
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kScript;
  const std::string base = (dir / "bench").string();
  const std::string output =
      runCapture(quoted(wrapper) + " " + quoted((dir / "vorq").string()) + " " + quoted(pgn) + " " +
                 quoted(base) + " " + quoted(partA) + " " + quoted(partB) + " " +
                 quoted(partA + ".kor") + " " + quoted(partB + ".kor") + " 2>&1");
  std::smatch m;
  const std::regex resultLine(R"(result (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+))");
  if (!std::regex_search(output, m, resultLine)) {
    std::fprintf(stderr, "bench_maintenance: vorq did not finish:\n%s\n", output.c_str());
    return 1;
  }
  const double games = std::stod(m[1]), live = std::stod(m[2]);
  const double copySeconds = std::stod(m[3]) / 1e6, compactSeconds = std::stod(m[4]) / 1e6;
  const double found = std::stod(m[5]), duplicatesSeconds = std::stod(m[6]) / 1e6;
  const double merged = std::stod(m[7]), mergeSeconds = std::stod(m[8]) / 1e6;
  std::printf("file: %s\n", fs::path(gz).filename().c_str());
  std::printf("games: %.0f games\n", games);
  std::printf("compaction: %.0f games/s\n", games / compactSeconds);
  std::printf("compaction time: %.3f s\n", compactSeconds);
  std::printf("live games after compaction: %.0f games\n", live);
  std::printf("cp of the game file: %.0f games/s\n", games / copySeconds);
  std::printf("cp time: %.3f s\n", copySeconds);
  std::printf("compaction / cp time: %.2f x\n", compactSeconds / copySeconds);
  std::printf("duplicate search: %.0f games/s\n", live / duplicatesSeconds);
  std::printf("duplicates found: %.0f games\n", found);
  std::printf("merge of two halves: %.0f games/s\n", merged / mergeSeconds);
  std::printf("games merged: %.0f games\n", merged);
  return 0;
}
