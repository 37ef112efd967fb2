// The console tools on the masters corpus: vorq (under a private Xvfb, with
// a generated user-interface script) imports masters.pgn.gz into a scratch
// database, then vqclassement rates its players. Prints the seconds of the
// best of two rating runs (target: under 10 s), their peak memory, and the
// size of the ratings file as a signature (it must not change with a pure
// refactoring).
//
//   bench_tools [file.pgn.gz]
//
// vorq is looked for in VORQ_BIN, else in the build tree; vqclassement in
// VQCLASSEMENT_BIN, else in the build tree (../tools/ratings/vqclassement).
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

std::string mastersFile() {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  return (fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / "masters.pgn.gz")
      .string();
}

// Runs a shell command with its output in `outPath`; answers its peak
// resident memory in MiB (from wait4), or -1 when it could not run.
double runMeasured(const std::string& command, const std::string& outPath) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (std::freopen(outPath.c_str(), "w", stdout) == nullptr) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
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
  for (const std::string& path : {gz, vorq, wrapper, tool}) {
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
  return 0;
}
