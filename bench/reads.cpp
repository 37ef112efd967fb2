// Reading records in no file order, and growth with the base's size. The
// games of masters.pgn.gz are imported 1, 4 and 10 times into databases of a
// directory that is kept between runs (VORQ_BENCH_DIR, else
// /tmp/vorq-bench-reads; a base is built again only when its game count is
// not the one wanted), and each is copied once and sorted by {Date, White},
// so that its index visits the records in no file order. Then, in this one
// process, timed (the best of a few runs):
//   - for masters and masters x 4, unsorted beside sorted: board search of a
//     common and a rare position, tree search cold at the start position,
//     a material and a partial search, the export of every game as PGN,
//     ko_eco base all 1 with an ECO file of the corpus's opening lines;
//   - for every size: ko_base open beside a read of the index file from the
//     page cache, the memory the open base holds, and time per game of the
//     common board search;
//   - ko_base duplicates with the default options on masters x 10 (on a
//     fresh copy of the base each run), on one processor and on all.
// VORQ_BENCH_ONLY=board, sorted, sizes or duplicates runs only those figures
// (several of them joined by commas: "sizes,duplicates").
// Targets: sorted within 1.3 times unsorted; open within 3 times the read
// of the index file.
//
//   bench_reads [file.pgn.gz]
#include <sys/resource.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basecmd/base_maintenance.h"
#include "basecmd/cmd_base.h"
#include "bench/bench_database.h"
#include "bench/bench_programs.h"
#include "core/game.h"
#include "core/game_search.h"
#include "core/position.h"
#include "gamecmd/cmd_eco.h"
#include "search/board_search.h"
#include "search/cmd_search.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/tree_cache.h"
#include "trees/cmd_tree.h"

namespace {

using bench::Clock;
using bench::seconds;
namespace fs = std::filesystem;

Tcl_Interp* interp = nullptr;

void evalOrExit(const std::string& script) {
  if (Tcl_Eval(interp, script.c_str()) == TCL_OK) return;
  std::fprintf(stderr, "bench_reads: %s: %s\n", script.c_str(), Tcl_GetStringResult(interp));
  std::exit(1);
}

double timed(const std::string& script) {
  const auto start = Clock::now();
  evalOrExit(script);
  return seconds(start, Clock::now());
}

template <typename Work>
double bestOf(int runs, Work work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, seconds(start, Clock::now()));
  }
  return best;
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Every file of the database `from` copied to the base name `to`.
void copyBase(const std::string& from, const std::string& to) {
  const fs::path dir = fs::path(from).parent_path();
  const std::string stem = fs::path(from).filename().string() + ".";
  for (const auto& f : fs::directory_iterator(dir)) {
    const std::string name = f.path().filename().string();
    if (name.rfind(stem, 0) != 0) continue;
    fs::copy_file(f.path(), to + name.substr(stem.size() - 1),
                  fs::copy_options::overwrite_existing);
  }
}

std::uint32_t gamesOf(const std::string& base) {
  if (!fs::exists(base + ".ki4")) return 0;
  if (Tcl_Eval(interp, ("ko_base open " + base).c_str()) != TCL_OK) return 0;
  const std::uint32_t n = currentSlot->numGames;
  evalOrExit("ko_base close");
  return n;
}

// The database of `copies` imports of the file, built when missing.
std::string ensureBase(const fs::path& dir, const std::string& pgn, int copies,
                       std::uint32_t gamesOnce) {
  const std::string base = (dir / ("masters-x" + std::to_string(copies))).string();
  // The first base is built when missing; the others when they do not hold
  // that many times its games.
  const std::uint32_t held = gamesOf(base);
  if (held != 0 && (gamesOnce == 0 || held == gamesOnce * copies) &&
      fs::exists(base + "-sorted.ki4"))
    return base;
  const auto start = Clock::now();
  evalOrExit("ko_base create " + base);
  for (int i = 0; i < copies; ++i) evalOrExit("ko_base import file " + pgn);
  const std::uint32_t n = currentSlot->numGames;
  evalOrExit("ko_base close");
  std::printf("built x%d: %u games in %.1f s\n", copies, n, seconds(start, Clock::now()));
  const std::string sorted = base + "-sorted";
  copyBase(base, sorted);
  evalOrExit("ko_base open " + sorted);
  evalOrExit("ko_base sort {Date, White}");
  evalOrExit("ko_base close");
  return base;
}

struct BenchPosition {
  const char* name;
  const char* fen;
};
const BenchPosition kPositions[] = {
    {"common", "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"},
    {"rare", "r1b1kb1r/2qn1pp1/p3p2p/3pP3/1pnN1PPP/4B3/PPP2Q2/1NKR1B1R w kq - 3 16"},
};

double boardSearch(const char* fen, int runs) {
  Position target;
  target.ReadFen(fen);
  BoardSearchRequest request;
  request.target = &target;
  request.mode = FINDPOS_Exact;
  request.op = FilterOp::Reset;
  return bestOf(runs, [&] {
    SearchFrame frame(interp);
    runBoardSearch(frame, currentSlot, request);
  });
}

// The ECO file: each opening line of the corpus as pgn-extract writes it
// (one line of moves), after its code and its name.
bool writeEcoFile(const fs::path& eco) {
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  const fs::path openings =
      fs::path(shared != nullptr ? shared : VORQ_SHARED_DIR) / "corpus" / "openings.pgn.gz";
  const std::string text =
      bench::runCapture("zcat " + bench::quoted(openings.string()) +
                        " | /usr/games/pgn-extract -s -w 1000000 --nocomments 2>/dev/null");
  return bench::writeEcoFileFrom(text, eco);
}

bool haveEco = false;

// The figures of one base, by name; `export` writes into the scratch file.
std::vector<std::pair<std::string, double>> measureBase(const std::string& base,
                                                        const std::string& out) {
  std::vector<std::pair<std::string, double>> figures;
  evalOrExit("ko_base open " + base);
  for (const BenchPosition& p : kPositions)
    figures.emplace_back(std::string("board search ") + p.name, boardSearch(p.fen, 5));
  BaseSlot* slot = currentSlot;
  figures.emplace_back("tree search cold", bestOf(3, [&] {
                         slot->game->currentPosition->SetStandardStart();
                         clearTreeCaches(slot);
                         fs::remove(base + ".ktc");
                         evalOrExit("ko_tree search");
                       }));
  figures.emplace_back("material search", bestOf(3, [&] {
                         evalOrExit(
                             "ko_search material -wr {1 1} -br {1 1} -wp {0 8} -bp {0 8} "
                             "-length 2");
                       }));
  figures.emplace_back("partial search", bestOf(3, [&] {
                         evalOrExit("ko_search partial -pieces {{N d6} {P e5} {p e6}}");
                       }));
  figures.emplace_back("export", bestOf(1, [&] {
                         fs::remove(out);
                         evalOrExit("ko_base export all PGN " + out);
                       }));
  if (haveEco)
    figures.emplace_back("ko_eco base", bestOf(1, [&] { evalOrExit("ko_eco base all 1"); }));
  evalOrExit("ko_base close");
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pgn = bench::corpusArgument(argc, argv, "bench_reads");
  if (pgn.empty()) return 1;
  const char* dirSetting = std::getenv("VORQ_BENCH_DIR");
  const fs::path dir =
      dirSetting != nullptr ? fs::path(dirSetting) : fs::temp_directory_path() / "vorq-bench-reads";
  fs::create_directories(dir);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  interp = bench::interpreterWithSlots(argv[0]);
  registerCommand(interp, "ko_search", cmdSearch);
  registerCommand(interp, "ko_tree", cmdTree);
  registerCommand(interp, "ko_eco", cmdEco);
  std::printf("file: %s\n", fs::path(pgn).filename().c_str());
  std::printf("directory: %s\n", dir.c_str());

  const std::string once = ensureBase(dir, pgn, 1, 0);
  const std::uint32_t gamesOnce = gamesOf(once);
  const int kCopies[] = {1, 4, 10};
  std::vector<std::string> bases;
  for (int copies : kCopies) bases.push_back(ensureBase(dir, pgn, copies, gamesOnce));
  const std::string out = (dir / "export.pgn").string();
  const fs::path eco = dir / "openings.eco";
  haveEco = (fs::exists(eco) || writeEcoFile(eco)) &&
            Tcl_Eval(interp, ("ko_eco read {" + eco.string() + "}").c_str()) == TCL_OK;
  if (!haveEco) std::printf("ko_eco base: unavailable (no ECO file)\n");
  const char* onlySetting = std::getenv("VORQ_BENCH_ONLY");
  const std::string only = onlySetting != nullptr ? onlySetting : "";
  // Whether the figures of a part are wanted.
  auto wanted = [&only](const std::string& part) {
    if (only.empty()) return true;
    std::stringstream parts(only);
    std::string one;
    while (std::getline(parts, one, ','))
      if (one == part) return true;
    return false;
  };
  // VORQ_BENCH_ONLY=board: only the board searches, unsorted and sorted.
  if (only == "board") {
    for (int i = 0; i < 2; ++i) {
      for (const char* suffix : {"", "-sorted"}) {
        evalOrExit("ko_base open " + bases[i] + suffix);
        for (const BenchPosition& p : kPositions)
          std::printf("x%d board search %s%s: %.1f ms\n", kCopies[i], p.name,
                      suffix[0] != '\0' ? " sorted" : " unsorted", boardSearch(p.fen, 7) * 1000);
        evalOrExit("ko_base close");
      }
    }
    return 0;
  }

  // Sorted beside unsorted.
  for (std::size_t i = 0; i < 2 && wanted("sorted"); ++i) {
    const std::string label = "x" + std::to_string(kCopies[i]);
    const auto plain = measureBase(bases[i], out);
    const auto sorted = measureBase(bases[i] + "-sorted", out);
    for (std::size_t f = 0; f < plain.size(); ++f) {
      std::printf("%s %s unsorted: %.1f ms\n", label.c_str(), plain[f].first.c_str(),
                  plain[f].second * 1000);
      std::printf("%s %s sorted: %.1f ms\n", label.c_str(), plain[f].first.c_str(),
                  sorted[f].second * 1000);
      std::printf("%s %s sorted ratio: %.2f x\n", label.c_str(), plain[f].first.c_str(),
                  sorted[f].second / plain[f].second);
    }
  }
  fs::remove(out);

  // Growth with size.
  if (wanted("sizes"))
    std::printf("%-6s %10s %12s %12s %8s %12s %14s\n", "base", "games", "open ms", "ki4 read ms",
                "ratio", "RSS MB", "board ns/game");
  // RSS: of the whole process once the base is open (the bases before it
  // were closed, their memory mostly given back).
  for (std::size_t i = 0; i < bases.size() && wanted("sizes"); ++i) {
    const std::string& base = bases[i];
    const std::string ki4 = base + ".ki4";
    std::vector<char> bytes(fs::file_size(ki4));
    const double read = bestOf(5, [&] {
      std::FILE* f = std::fopen(ki4.c_str(), "rbe");
      if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "bench_reads: cannot read %s\n", ki4.c_str());
        std::exit(1);
      }
      std::fclose(f);
    });
    long after = 0;
    const double open = bestOf(3, [&] {
      evalOrExit("ko_base open " + base);
      after = residentKilobytes();
      evalOrExit("ko_base close");
    });
    evalOrExit("ko_base open " + base);
    const std::uint32_t games = currentSlot->numGames;
    BaseSlot* slot = currentSlot;
    const double statistics = bestOf(3, [&] { slot->RecomputeStatistics(); });
    const double frequencies =
        bestOf(3, [&] { recomputeNameFrequencies(*slot->nameBase, *slot->index); });
    const double board = boardSearch(kPositions[0].fen, 3);
    evalOrExit("ko_base close");
    const std::string label = "x" + std::to_string(kCopies[i]);
    std::printf("%-6s %10u %12.1f %12.1f %8.2f %12.1f %14.1f\n", label.c_str(), games, open * 1000,
                read * 1000, open / read, double(after) / 1024, board * 1e9 / games);
    std::printf("%s open: %.1f ms\n", label.c_str(), open * 1000);
    std::printf("%s open ratio to reading the index: %.2f x\n", label.c_str(), open / read);
    std::printf("%s statistics of the open: %.1f ms\n", label.c_str(), statistics * 1000);
    std::printf("%s name frequencies of the open: %.1f ms\n", label.c_str(), frequencies * 1000);
  }

  // Duplicates on masters x 10, on a fresh copy of the base each run.
  const std::string work = (dir / "duplicates").string();
  for (unsigned processors : {1u, 0u}) {
    if (!wanted("duplicates")) break;
    const char* label = processors == 1 ? "serial" : "pooled";
    duplicatesProcessors = processors;
    copyBase(bases.back(), work);
    evalOrExit("ko_base open " + work);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double t = timed("ko_base duplicates");
    getrusage(RUSAGE_SELF, &after);
    const double system = double(after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                          double(after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    const double user = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                        double(after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
    std::printf("x10 duplicates %s found: %s games\n", label, Tcl_GetStringResult(interp));
    std::printf("x10 duplicates %s: %.2f s\n", label, t);
    std::printf("x10 duplicates %s user time: %.2f s\n", label, user);
    std::printf("x10 duplicates %s system time: %.2f s\n", label, system);
    std::printf("x10 duplicates %s system share: %.3f\n", label, system / t);
    evalOrExit("ko_base close");
  }
  duplicatesProcessors = 0;
  Tcl_DeleteInterp(interp);
  return 0;
}
