// PGN import throughput: every game of every corpus file (gzip read through
// FileStream) is parsed into one reused Game and encoded into one reused
// record buffer with its index entry (pawn-home list, stored opening line),
// and its five names are looked up or added in a name base, single-threaded
// (the gzip stream inflates ahead on a thread of its own), as the database
// import does; only the file writes are left out. Beside it,
// in the same run, pgn-extract reads the same file to /dev/null.
//
//   bench_pgn [--no-peer] [file.pgn.gz ...]
//
// Prints per file: games, MB (uncompressed), games/s and MB/s of ours, the
// wall time of pgn-extract and the ratio of the two throughputs (and the
// same over CPU time, which a busy machine disturbs less). Target: at least
// 3x pgn-extract on every file, and at least 6x on masters.
#include <sys/resource.h>
#include <tcl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/record_buffer.h"
#include "storage/pgn_parser.h"

#include "core/game_record.h"
#include "storage/game_record_entry.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU time of the waited-for children (the shell, zcat and pgn-extract).
double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  std::uint64_t games = 0;
  std::uint64_t bytes = 0;
  std::uint64_t errors = 0;
  std::uint64_t encodeFailures = 0;
  double seconds = 0;
  double cpu = 0;
  bool ok = false;
};

Run importFile(const std::string& path, Game& game, RecordBuffer& record) {
  Run run;
  FileStream stream;
  if (stream.Open(path.c_str(), FMODE_Read) != OK) return run;
  PgnParser parser;
  const auto start = Clock::now();
  const double cpuStart = processCpuSeconds();
  parser.SetSource(&stream);
  parser.keepPreGameText = 0;  // as the database import reads
  NameBase names;
  for (;;) {
    const ErrorCode code = parser.ParseGame(&game);
    if (code == ERROR_NotFound) break;
    ++run.games;
    IndexEntry entry;
    entry.Init();
    if (encodeRecordWithEntry(game, record, &entry) != OK) ++run.encodeFailures;
    const std::uint32_t types[5] = {kNamePlayer, kNamePlayer, kNameEvent, kNameSite, kNameRound};
    const char* texts[5] = {game.GetWhite(), game.GetBlack(), game.GetEvent(), game.GetSite(),
                            game.GetRound()};
    for (int k = 0; k < 5; ++k) {
      std::uint32_t id = 0;
      const char* text = texts[k] != nullptr && texts[k][0] != '\0' ? texts[k] : "?";
      if (names.AddName(types[k], text, &id) == OK) ++names.GetNode(types[k], id)->frequency;
    }
  }
  run.seconds = seconds(start, Clock::now());
  run.cpu = processCpuSeconds() - cpuStart;
  run.bytes = stream.Position();
  run.errors = parser.errorCount;
  run.ok = stream.DataError() == OK;
  return run;
}

// Wall time of pgn-extract reading the file (through zcat, since it reads
// no gzip) to /dev/null, and the CPU time of both.
bool peerRun(const std::string& path, double& wall, double& cpu) {
  const std::string cmd =
      "zcat '" + path + "' | /usr/games/pgn-extract -s -o /dev/null 2>/dev/null";
  const double cpuStart = childrenCpuSeconds();
  const auto start = Clock::now();
  const int rc = std::system(cmd.c_str());
  wall = seconds(start, Clock::now());
  cpu = childrenCpuSeconds() - cpuStart;
  return rc != -1;
}

std::string shortName(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  Tcl_FindExecutable(argv[0]);
  bool peer = std::system("test -x /usr/games/pgn-extract") == 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-peer") == 0)
      peer = false;
    else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    const std::filesystem::path dir = std::filesystem::path(VORQ_SHARED_DIR) / "corpus";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string p = entry.path().string();
      if (p.size() > 7 && p.compare(p.size() - 7, 7, ".pgn.gz") == 0) files.push_back(p);
    }
    std::sort(files.begin(), files.end());
  }
  if (files.empty()) {
    std::fprintf(stderr, "bench_pgn: no corpus files found\n");
    return 1;
  }

  Game game;
  RecordBuffer record;
  record.Allocate(kRecordMaxLength + 1);
  int status = 0;
  std::uint64_t totalGames = 0, totalBytes = 0;
  double totalSeconds = 0;
  for (const std::string& path : files) {
    const std::string name = shortName(path);
    const Run run = importFile(path, game, record);
    if (!run.ok) {
      std::fprintf(stderr, "bench_pgn: cannot read %s\n", path.c_str());
      status = 1;
      continue;
    }
    const double mb = static_cast<double>(run.bytes) / 1e6;
    const double gps = run.games / run.seconds;
    const double mbps = mb / run.seconds;
    totalGames += run.games;
    totalBytes += run.bytes;
    totalSeconds += run.seconds;
    std::printf("pgn_%s_games: %llu games\n", name.c_str(),
                static_cast<unsigned long long>(run.games));
    std::printf("pgn_%s_size: %.1f MB\n", name.c_str(), mb);
    std::printf("pgn_%s_errors_logged: %llu entries\n", name.c_str(),
                static_cast<unsigned long long>(run.errors));
    if (run.encodeFailures)
      std::printf("pgn_%s_encode_failures: %llu games\n", name.c_str(),
                  static_cast<unsigned long long>(run.encodeFailures));
    std::printf("pgn_%s_time: %.3f s\n", name.c_str(), run.seconds);
    std::printf("pgn_%s_cpu: %.3f s\n", name.c_str(), run.cpu);
    std::printf("pgn_%s_throughput: %.0f games/s\n", name.c_str(), gps);
    std::printf("pgn_%s_bandwidth: %.2f MB/s\n", name.c_str(), mbps);
    double t = 0, cpu = 0;
    if (peer && peerRun(path, t, cpu) && t > 0) {
      std::printf("pgn_extract_%s_time: %.3f s\n", name.c_str(), t);
      std::printf("pgn_extract_%s_cpu: %.3f s\n", name.c_str(), cpu);
      std::printf("pgn_extract_%s_throughput: %.0f games/s\n", name.c_str(), run.games / t);
      std::printf("pgn_extract_%s_bandwidth: %.2f MB/s\n", name.c_str(), mb / t);
      std::printf("pgn_%s_ratio: %.2f x\n", name.c_str(), t / run.seconds);
      // The same over CPU time (zcat's included), steadier on a busy machine.
      if (run.cpu > 0) std::printf("pgn_%s_cpu_ratio: %.2f x\n", name.c_str(), cpu / run.cpu);
    }
    std::fflush(stdout);
  }
  if (totalSeconds > 0) {
    std::printf("pgn_total_games: %llu games\n", static_cast<unsigned long long>(totalGames));
    std::printf("pgn_total_throughput: %.0f games/s\n", totalGames / totalSeconds);
    std::printf("pgn_total_bandwidth: %.2f MB/s\n", totalBytes / 1e6 / totalSeconds);
  }
  return status;
}
