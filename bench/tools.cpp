// The console tools on the masters corpus: vorq (under a private Xvfb, with
// a generated user-interface script) imports masters.pgn.gz into a scratch
// database, then vqclassement rates its players. Prints the seconds of the
// best of two rating runs (target: under 10 s), their peak memory, and the
// size of the ratings file as a signature (it must not change with a pure
// refactoring).
//
// Then vqbiblio builds the books of the same database (a full build, no
// positions file): its games per second over the best of two runs and its
// peak memory (target: under 1 GiB), against pgn-extract --hashcomments
// reading the same file in the same run (target: at least 10 times its
// games per second); the book's entries and move records are its signature.
// The book build runs once more on one processor (taskset -c 0), for its
// worker threads' speed-up per thread beside the machine's own figure for
// move generation.
// Then it builds the positions file alone (seconds, games/s, its size; then
// on one processor too, taskset -c 0, for its worker threads' speed-up) and
// the accelerator file with every processor and with one (taskset -c 0;
// target: all processors at least 0.6 x processors faster), each from no
// file, the best of two runs.
//
//   bench_tools [file.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree; vqclassement in
// VQCLASSEMENT_BIN, else in the build tree (../tools/ratings/vqclassement);
// vqbiblio in VQBIBLIO_BIN, else ../tools/bookbuilder/vqbiblio.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/bench_programs.h"
#include "bench/pool_figures.h"
#include "core/scan_threads.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::quoted;
using bench::runCapture;
using bench::seconds;

constexpr const char* kImportScript = R"TCL(
wm withdraw .
lassign $argv file base
ko_base create $base
set answer [ko_base import file $file]
ko_base close
puts "imported [lindex $answer 0]"
exit 0
)TCL";

std::string findTool() {
  if (const char* bin = std::getenv("VQCLASSEMENT_BIN")) return bin;
  return (bench::selfDirectory() / ".." / "tools" / "ratings" / "vqclassement")
      .lexically_normal()
      .string();
}

std::string findBookTool() {
  if (const char* bin = std::getenv("VQBIBLIO_BIN")) return bin;
  return (bench::selfDirectory() / ".." / "tools" / "bookbuilder" / "vqbiblio")
      .lexically_normal()
      .string();
}

std::string mastersFile() {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / "masters.pgn.gz")
      .string();
}

// Runs a shell command with its output in `outPath`; answers its peak
// resident memory in MiB (from wait4), or -1 when it could not run. With
// `firstPass`, the seconds from the start to the last progress line of the
// book's first pass ("PROGRES 1 n n") go there (-1 when none came): the
// output comes through a pipe and each line is seen as it is written.
double runMeasured(const std::string& command, const std::string& outPath,
                   double* firstPass = nullptr) {
  // The child would otherwise write our pending lines a second time.
  std::fflush(stdout);
  int pipeEnds[2] = {-1, -1};
  if (firstPass != nullptr && pipe(pipeEnds) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (firstPass != nullptr) {
      close(pipeEnds[0]);
      if (dup2(pipeEnds[1], STDOUT_FILENO) < 0) _exit(127);
      close(pipeEnds[1]);
    } else if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) {
      _exit(127);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (firstPass != nullptr) {
    *firstPass = -1;
    close(pipeEnds[1]);
    std::FILE* from = fdopen(pipeEnds[0], "r");
    std::FILE* to = std::fopen(outPath.c_str(), "w");
    char line[512];
    while (from != nullptr && std::fgets(line, sizeof line, from) != nullptr) {
      unsigned done = 0, games = 0;
      if (std::sscanf(line, "PROGRES 1 %u %u", &done, &games) == 2 && done == games)
        *firstPass = seconds(start, Clock::now());
      if (to != nullptr) std::fputs(line, to);
    }
    if (from != nullptr) std::fclose(from);
    if (to != nullptr) std::fclose(to);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  return double(usage.ru_maxrss) / 1024.0;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gz = argc > 1 ? argv[1] : mastersFile();
  const std::string vorq = bench::findVorq();
  const std::string wrapper = bench::findXvfbWrapper();
  const std::string tool = findTool();
  const std::string bookTool = findBookTool();
  const std::string pgnExtract = "/usr/games/pgn-extract";
  for (const std::string& path : {gz, vorq, wrapper, tool, bookTool, pgnExtract}) {
    if (!fs::exists(path)) {
      std::fprintf(stderr, "bench_tools: %s is missing\n", path.c_str());
      return 1;
    }
  }
  const ScratchDir scratch("vorq-bench-tools");
  const fs::path dir = scratch.Path();
  fs::copy_file(vorq, dir / "vorq");
  std::ofstream(dir / "kord.gui") << kImportScript;
  const std::string base = (dir / "masters").string();
  const std::string imported = runCapture(quoted(wrapper) + " " + quoted((dir / "vorq").string()) +
                                          " " + quoted(gz) + " " + quoted(base) + " 2>&1");
  if (imported.find("imported ") == std::string::npos) {
    std::fprintf(stderr, "bench_tools: the import did not finish:\n%s\n", imported.c_str());
    return 1;
  }
  double best = 0;
  double peak = 0;
  std::string okLine;
  const std::string outPath = (dir / "tool.out").string();
  for (int run = 0; run < 2; ++run) {
    const auto start = Clock::now();
    peak = std::max(peak, runMeasured(quoted(tool) + " " + quoted(base) + " 2>&1", outPath));
    const double took = seconds(start, Clock::now());
    const std::string out = readText(outPath);
    const std::size_t ok = out.rfind("\nOK ");
    if (ok == std::string::npos) {
      std::fprintf(stderr, "bench_tools: vqclassement failed:\n%s\n", out.c_str());
      return 1;
    }
    okLine = out.substr(ok + 1, out.find('\n', ok + 1) - ok - 1);
    if (run == 0 || took < best) best = took;
  }
  std::printf("games: %s", imported.substr(imported.find("imported ") + 9).c_str());
  std::printf("vqclassement_seconds: %.2f s\n", best);
  std::printf("vqclassement_peak_rss: %.0f MiB\n", peak);
  std::printf("vqclassement_ratings_file: %ju bytes\n",
              std::uintmax_t(fs::file_size(base + ".vqc")));
  std::printf("vqclassement_answer: %s\n", okLine.c_str());

  const double games =
      std::strtod(imported.substr(imported.find("imported ") + 9).c_str(), nullptr);
  double bookBest = 0;
  double bookPeak = 0;
  double firstPassBest = -1;
  std::string bookLine;
  for (int run = 0; run < 2; ++run) {
    const auto start = Clock::now();
    double firstPass = -1;
    bookPeak = std::max(
        bookPeak, runMeasured(quoted(bookTool) + " --sans-positions " + quoted(base) + " 2>&1",
                              outPath, &firstPass));
    const double took = seconds(start, Clock::now());
    if (firstPass > 0 && (firstPassBest < 0 || firstPass < firstPassBest))
      firstPassBest = firstPass;
    const std::string out = readText(outPath);
    const std::size_t ok = out.rfind("\nOK ");
    if (ok == std::string::npos) {
      std::fprintf(stderr, "bench_tools: vqbiblio failed:\n%s\n", out.c_str());
      return 1;
    }
    bookLine = out.substr(ok + 1, out.find('\n', ok + 1) - ok - 1);
    if (run == 0 || took < bookBest) bookBest = took;
  }
  // The same build on one processor (taskset -c 0), where the walks run
  // serially.
  double bookOne = 0;
  double firstPassOne = -1;
  std::string bookOneLine;
  {
    const auto start = Clock::now();
    runMeasured("taskset -c 0 " + quoted(bookTool) + " --sans-positions " + quoted(base) + " 2>&1",
                outPath, &firstPassOne);
    bookOne = seconds(start, Clock::now());
    const std::string out = readText(outPath);
    const std::size_t ok = out.rfind("\nOK ");
    if (ok == std::string::npos) {
      std::fprintf(stderr, "bench_tools: vqbiblio on one processor failed:\n%s\n", out.c_str());
      return 1;
    }
    bookOneLine = out.substr(ok + 1, out.find('\n', ok + 1) - ok - 1);
  }
  // pgn-extract reads no gzip itself: it reads the games from a pipe.
  const auto peerStart = Clock::now();
  const int peer = std::system(("gzip -dc " + quoted(gz) + " | " + pgnExtract +
                                " --hashcomments -s -o /dev/null 2>/dev/null")
                                   .c_str());
  const double peerTook = seconds(peerStart, Clock::now());
  if (peer != 0) {
    std::fprintf(stderr, "bench_tools: pgn-extract failed\n");
    return 1;
  }
  const double bookRate = games / bookBest;
  const double peerRate = games / peerTook;
  // The signature: entries and move records of the book ("OK E M s").
  const std::string signature = bookLine.substr(3, bookLine.rfind(' ') - 3);
  std::printf("vqbiblio_games_per_second: %.0f games/s\n", bookRate);
  std::printf("vqbiblio_peak_rss: %.0f MiB\n", bookPeak);
  std::printf("vqbiblio_book: %s entries_and_moves\n", signature.c_str());
  std::printf("pgn_extract_hashcomments_games_per_second: %.0f games/s\n", peerRate);
  std::printf("vqbiblio_vs_pgn_extract: %.1f x\n", bookRate / peerRate);
  {
    std::printf("vqbiblio_book_one_processor: %.0f games/s\n", games / bookOne);
    std::printf("vqbiblio_book_speed_up: %.2f x\n", bookOne / bookBest);
    bench::printPerWorkerFigures("vqbiblio_book_speed_up_per_worker",
                                 "vqbiblio_book_move_generation_speed_up_per_worker", bookOne,
                                 bookBest);
    if (bookOneLine.substr(3, bookOneLine.rfind(' ') - 3) != signature)
      std::printf("vqbiblio_book: the one-processor build differs\n");
  }
  // The first pass alone (the walks and the sketch's additions), up to its
  // last progress line, on every processor (the best of the two runs) and
  // on one.
  if (firstPassBest > 0 && firstPassOne > 0) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    const int usable = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
    const unsigned threads = usable >= 3 ? std::min(unsigned(usable) - 1, 16u) + 1 : 1;
    std::printf("vqbiblio_book_first_pass: %.0f games/s\n", games / firstPassBest);
    std::printf("vqbiblio_book_first_pass_one_processor: %.0f games/s\n", games / firstPassOne);
    std::printf("vqbiblio_book_first_pass_speed_up_per_worker: %.2f\n",
                firstPassOne / firstPassBest / threads);
  }

  // The best of two runs of the tool from no `suffix` file; -1 when a run's
  // output lacks `last`.
  auto bestRun = [&](const std::string& prefix, const std::string& args, const char* suffix,
                     const char* last) {
    double fastest = -1;
    for (int run = 0; run < 2; ++run) {
      fs::remove(base + suffix);
      const auto start = Clock::now();
      runMeasured(prefix + quoted(bookTool) + " " + args + " " + quoted(base) + " 2>&1", outPath);
      const double took = seconds(start, Clock::now());
      const std::string out = readText(outPath);
      if (out.find(last) == std::string::npos) {
        std::fprintf(stderr, "bench_tools: vqbiblio %s failed:\n%s\n", args.c_str(), out.c_str());
        return -1.0;
      }
      if (fastest < 0 || took < fastest) fastest = took;
    }
    return fastest;
  };
  const double positions = bestRun("", "--positions-seulement", ".vqp", "\nNVP OK ");
  if (positions < 0) return 1;
  std::printf("vqbiblio_positions_seconds: %.2f s\n", positions);
  std::printf("vqbiblio_positions_rate: %.0f games/s\n", games / positions);
  std::printf("vqbiblio_positions_file: %ju bytes\n", std::uintmax_t(fs::file_size(base + ".vqp")));
  const double positionsOne =
      bestRun("taskset -c 0 ", "--positions-seulement", ".vqp", "\nNVP OK ");
  if (positionsOne < 0) return 1;
  std::printf("vqbiblio_positions_one_processor: %.0f games/s\n", games / positionsOne);
  std::printf("vqbiblio_positions_speed_up: %.2f x\n", positionsOne / positions);
  bench::printPerWorkerFigures("vqbiblio_positions_speed_up_per_worker",
                               "vqbiblio_positions_move_generation_speed_up_per_worker",
                               positionsOne, positions);
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  const double all = bestRun("", "--accel", ".vqa", "ACCEL ");
  const double one = bestRun("taskset -c 0 ", "--accel", ".vqa", "ACCEL ");
  if (all < 0 || one < 0) return 1;
  std::printf("vqbiblio_accel_processors: %d\n", processors);
  std::printf("vqbiblio_accel_all_processors: %.0f games/s\n", games / all);
  std::printf("vqbiblio_accel_one_processor: %.0f games/s\n", games / one);
  std::printf("vqbiblio_accel_speed_up: %.2f x\n", one / all);
  std::printf("vqbiblio_accel_speed_up_per_processor: %.2f\n", one / all / processors);
  return 0;
}
