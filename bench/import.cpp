// Database import and open, end to end through the real program: vorq
// (under a private Xvfb, with a generated user-interface script) creates a
// database, imports the largest corpus file, uncompressed to a temporary
// file first, into it (parse, encode, names, writes), closes it and opens it
// again; the import runs with the commits that let a crash keep the games of
// a long import, and beside it without them, and on all processors (the
// workers parse and encode) beside the serial import on one
// (VORQ_IMPORT_PROCESSORS 1); then vorq imports the compressed file, pooled
// and serially. Beside it, in the same run, pgn-extract reads the same
// uncompressed file to /dev/null (it reads no gzip), zcat inflates the
// compressed one to /dev/null, and move generation on as many threads as
// the import has workers gives the machine's own speed-up per worker.
//
//   bench_import [file.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree beside this
// program (../app/vorq); the Xvfb wrapper in VORQ_XVFB, else in the
// source tree (tests/tcl/with_xvfb.sh). Prints the games per second and the
// CPU time of both, their ratios (the CPU-time ratio is steadier on a busy
// machine) and the figure of the compressed import. Targets: the import at
// least 6 times pgn-extract's throughput (stretch 8), on all processors at
// least 3 times the serial import and within 2 times zcat's time, the open
// at least 1,000,000 index entries a second, the commits at most 5 % of the
// import time.
#include <sys/resource.h>
#include <unistd.h>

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

// The script vorq runs: times are taken inside the program, so that start-up
// and the X server do not count. The import runs four times into new
// databases, by turns with the commits of long imports and without them
// (VORQ_IMPORT_COMMIT_SECONDS 0, as a build without commits would import);
// the best time of each kind counts. The database of the last import with
// commits is then opened, normally and with -fast, and the compressed file
// imported once. CPU times (user and system, in clock ticks) come from
// /proc/self/stat; the least of the imports with commits counts.
constexpr const char* kScript = R"TCL(
wm withdraw .
lassign $argv file base gzFile
proc cpuTicks {} {
    set f [open /proc/self/stat]
    set text [read $f]
    close $f
    set fields [split [string trim [string range $text [expr {[string last ")" $text] + 2}] end]]]
    return [expr {[lindex $fields 11] + [lindex $fields 12]}]
}
proc importInto {base file} {
    foreach suffix {.ki4 .kn4 .kg4} { file delete -force $base$suffix }
    ko_base create $base
    set answer [ko_base import file $file]
    ko_base close
    return [lindex $answer 0]
}
set best(on) 0
set best(off) 0
set best(serial) 0
set cpu 0
foreach mode {on off serial on off serial} {
    if {$mode eq "off"} { set ::env(VORQ_IMPORT_COMMIT_SECONDS) 0 } else { unset -nocomplain ::env(VORQ_IMPORT_COMMIT_SECONDS) }
    if {$mode eq "serial"} { set ::env(VORQ_IMPORT_PROCESSORS) 1 } else { unset -nocomplain ::env(VORQ_IMPORT_PROCESSORS) }
    set start [clock microseconds]
    set cpuStart [cpuTicks]
    set count($mode) [importInto $base-$mode $file]
    set took [expr {[clock microseconds] - $start}]
    set cpuTook [expr {[cpuTicks] - $cpuStart}]
    if {$best($mode) == 0 || $took < $best($mode)} { set best($mode) $took }
    if {$mode eq "on" && ($cpu == 0 || $cpuTook < $cpu)} { set cpu $cpuTook }
}
unset -nocomplain ::env(VORQ_IMPORT_COMMIT_SECONDS)
unset -nocomplain ::env(VORQ_IMPORT_PROCESSORS)
set imported [clock microseconds]
set slot [ko_base open $base-on]
set opened [clock microseconds]
set games [ko_base numGames $slot]
ko_base close $slot
ko_base open -fast $base-on
set fastOpened [clock microseconds]
ko_base close
set gzStart [clock microseconds]
set gzCount [importInto $base-gz $gzFile]
set gzTook [expr {[clock microseconds] - $gzStart}]
set ::env(VORQ_IMPORT_PROCESSORS) 1
set gzStart [clock microseconds]
importInto $base-gzserial $gzFile
set gzSerialTook [expr {[clock microseconds] - $gzStart}]
unset -nocomplain ::env(VORQ_IMPORT_PROCESSORS)
puts "result $count(on) $games $best(on) [expr {$opened - $imported}] [expr {$fastOpened - $opened}] $count(off) $best(off) $cpu $gzCount $gzTook $count(serial) $best(serial) $gzSerialTook"
exit 0
)TCL";

std::string largestCorpusFile() {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  const fs::path corpus = fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus";
  std::string best;
  std::uintmax_t size = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(corpus, error)) {
    const std::string name = entry.path().string();
    if (name.size() < 7 || name.compare(name.size() - 7, 7, ".pgn.gz") != 0) continue;
    if (entry.file_size() > size) {
      size = entry.file_size();
      best = name;
    }
  }
  return best;
}

// CPU time of the waited-for children (the shell and pgn-extract).
double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gz = argc > 1 ? argv[1] : largestCorpusFile();
  const std::string vorq = findVorq();
  const std::string wrapper = findXvfbWrapper();
  if (gz.empty() || !fs::exists(gz)) {
    std::fprintf(stderr, "bench_import: no corpus file (set VORQ_SHARED_DIR)\n");
    return 1;
  }
  if (!fs::exists(vorq) || !fs::exists(wrapper)) {
    std::fprintf(stderr, "bench_import: vorq (%s) or the Xvfb wrapper (%s) is missing\n",
                 vorq.c_str(), wrapper.c_str());
    return 1;
  }

  // vorq runs the kord.gui of its own directory: a private copy with ours.
  const ScratchDir scratch("vorq-bench-import");
  const fs::path dir = scratch.Path();
  const std::string pgn = (dir / "games.pgn").string();
  if (std::system(("zcat " + quoted(gz) + " > " + quoted(pgn)).c_str()) != 0) {
    std::fprintf(stderr, "bench_import: cannot uncompress %s\n", gz.c_str());
    return 1;
  }
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kScript;
  const std::string base = (dir / "bench").string();

  const std::string output =
      runCapture(quoted(wrapper) + " " + quoted((dir / "vorq").string()) + " " + quoted(pgn) + " " +
                 quoted(base) + " " + quoted(gz) + " 2>&1");
  const std::uintmax_t indexBytes =
      fs::exists(base + "-on.ki4") ? fs::file_size(base + "-on.ki4") : 0;

  std::smatch match;
  const std::regex resultLine(
      R"(result (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\d+))");
  if (!std::regex_search(output, match, resultLine)) {
    std::fprintf(stderr, "bench_import: vorq did not finish:\n%s\n", output.c_str());
    return 1;
  }
  const double imported = std::stod(match[1]);
  const double games = std::stod(match[2]);
  const double importSeconds = std::stod(match[3]) / 1e6;
  const double openSeconds = std::stod(match[4]) / 1e6;
  const double fastOpenSeconds = std::stod(match[5]) / 1e6;
  const double importedWithout = std::stod(match[6]);
  const double withoutSeconds = std::stod(match[7]) / 1e6;
  const double importCpu = std::stod(match[8]) / double(sysconf(_SC_CLK_TCK));
  const double gzImported = std::stod(match[9]);
  const double gzSeconds = std::stod(match[10]) / 1e6;
  const double serialImported = std::stod(match[11]);
  const double serialSeconds = std::stod(match[12]) / 1e6;
  const double gzSerialSeconds = std::stod(match[13]) / 1e6;

  // zcat inflates the compressed file to /dev/null: the least an import of
  // it can take on one inflating thread.
  double zcatSeconds = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    if (std::system(("zcat " + quoted(gz) + " > /dev/null").c_str()) != 0) {
      zcatSeconds = 0;
      break;
    }
    zcatSeconds = std::min(zcatSeconds, seconds(start, Clock::now()));
  }
  cpu_set_t all;
  CPU_ZERO(&all);
  const unsigned processors =
      sched_getaffinity(0, sizeof all, &all) == 0 ? unsigned(std::max(1, CPU_COUNT(&all))) : 1;
  const unsigned workers = processors >= 3 ? std::min(processors - 1, 16u) : 0;
  const double machine =
      workers > 0 ? std::max(0.0, bench::moveGenerationSpeedUp(workers, &all)) : 0;

  // pgn-extract reads the same uncompressed file to /dev/null; its own
  // progress lines give the number of games it read.
  const std::string log = (dir / "peer.log").string();
  const double peerCpuStart = childrenCpuSeconds();
  const auto peerStart = Clock::now();
  const int rc = std::system(
      ("/usr/games/pgn-extract -s -o /dev/null " + quoted(pgn) + " 2>" + quoted(log)).c_str());
  const double peerSeconds = seconds(peerStart, Clock::now());
  const double peerCpu = childrenCpuSeconds() - peerCpuStart;
  double peerGames = 0;
  {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::regex progress(R"(Games: (\d+))");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), progress); it != std::sregex_iterator();
         ++it)
      peerGames = std::max(peerGames, std::stod((*it)[1]));
  }

  const double importRate = imported / importSeconds;
  std::printf("file: %s (uncompressed)\n", fs::path(gz).filename().c_str());
  std::printf("games imported: %.0f games\n", imported);
  std::printf("import: %.0f games/s\n", importRate);
  std::printf("import time: %.2f s\n", importSeconds);
  std::printf("import cpu: %.2f s\n", importCpu);
  std::printf("import gz: %.0f games/s\n", gzImported / gzSeconds);
  std::printf("import gz time: %.2f s\n", gzSeconds);
  std::printf("processors: %u\n", processors);
  std::printf("workers: %u\n", workers);
  std::printf("import serial: %.0f games/s\n", serialImported / serialSeconds);
  std::printf("import serial time: %.2f s\n", serialSeconds);
  std::printf("import pool speed-up: %.2f x\n", serialSeconds / importSeconds);
  std::printf("import gz serial time: %.2f s\n", gzSerialSeconds);
  std::printf("import gz pool speed-up: %.2f x\n", gzSerialSeconds / gzSeconds);
  if (workers > 0) {
    std::printf("import speed-up per worker: %.2f\n", serialSeconds / importSeconds / workers);
    if (machine > 0) std::printf("move generation speed-up per worker: %.2f\n", machine);
  }
  if (zcatSeconds > 0) {
    std::printf("zcat time: %.2f s\n", zcatSeconds);
    std::printf("import gz / zcat time: %.2f x\n", gzSeconds / zcatSeconds);
  }
  // The same import without the commits that keep a crash from losing it.
  std::printf("import without commits: %.0f games/s\n", importedWithout / withoutSeconds);
  std::printf("import time without commits: %.2f s\n", withoutSeconds);
  std::printf("cost of commits: %.1f %%\n",
              100.0 * (importSeconds - withoutSeconds) / withoutSeconds);
  std::printf("open: %.0f games/s\n", games / openSeconds);
  std::printf("open time: %.3f s\n", openSeconds);
  std::printf("open -fast: %.0f games/s\n", games / fastOpenSeconds);
  std::printf("index file: %.1f MB\n", double(indexBytes) / 1e6);
  if (rc != 0 || peerGames == 0) {
    std::printf("pgn-extract: not run\n");
    return 0;
  }
  // pgn-extract reports every 1000 games; the whole file's time is the
  // fair comparison of the two throughputs on the same input.
  std::printf("pgn-extract: %.0f games/s\n", peerGames / peerSeconds);
  std::printf("pgn-extract time: %.2f s\n", peerSeconds);
  std::printf("pgn-extract cpu: %.2f s\n", peerCpu);
  std::printf("import / pgn-extract: %.2f x\n", peerSeconds / importSeconds);
  if (importCpu > 0) std::printf("import / pgn-extract cpu: %.2f x\n", peerCpu / importCpu);
  std::printf("import gz / pgn-extract: %.2f x\n", peerSeconds / gzSeconds);
  return 0;
}
