// Built-in engine benchmark: fixed-depth searches of the six perft positions
// and 24 middlegame positions of masters.pgn.gz (each game after 30 plies).
// Prints the total node count (a signature that a pure refactoring keeps),
// the engine's nodes per second, and, in the same run, one-thread
// Stockfish's nodes per second on the same positions and the ratio.
//
// Usage: bench_engine [depth]   (default 6; Stockfish searches depth 14)
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/position.h"
#include "engine/builtin_engine.h"
#include "tests/engine/stockfish_oracle.h"

namespace {

constexpr const char* kPerftPositions[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
};
constexpr unsigned kMiddlegames = 24;
constexpr unsigned kPlies = 30;
constexpr unsigned kGameStride = 997;  // every so many games of the file

// Plays the first kPlies moves of a game's move text (comments, variations,
// NAGs and move numbers skipped); false when the text ends or a move does
// not read.
bool playOpening(const std::string& moves, Position& pos) {
  pos.SetStandardStart();
  unsigned played = 0;
  int braces = 0, parens = 0;
  std::size_t i = 0;
  while (played < kPlies && i < moves.size()) {
    const char c = moves[i];
    if (c == '{') ++braces;
    if (c == '}') --braces;
    if (braces == 0 && c == '(') ++parens;
    if (braces == 0 && c == ')') --parens;
    if (braces || parens || c == '}' || c == ')' || c == ' ' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < moves.size() && !std::strchr(" \r\n{}()", moves[end])) ++end;
    std::string token = moves.substr(i, end - i);
    i = end;
    if (token[0] == '$' || token == "*" || token == "1-0" || token == "0-1" || token == "1/2-1/2")
      continue;
    const std::size_t dot = token.find_last_of('.');
    if (dot != std::string::npos) token = token.substr(dot + 1);
    if (token.empty()) continue;
    if (pos.PlayMoveText(token.c_str()) != OK) return false;
    ++played;
  }
  return played == kPlies;
}

std::vector<std::string> middlegamePositions() {
  std::vector<std::string> out;
  gzFile in = gzopen(VORQ_SHARED_DIR "/corpus/masters.pgn.gz", "rb");
  if (!in) return out;
  char line[8192];
  unsigned game = 0;
  bool inTags = false, hasFen = false;
  std::string moves;
  Position pos;
  pos.Init();
  const auto finish = [&] {
    if (!moves.empty() && !hasFen && game % kGameStride == 1 && playOpening(moves, pos)) {
      char fen[100];
      pos.WriteFen(fen, 3);
      out.push_back(fen);
    }
    moves.clear();
  };
  while (out.size() < kMiddlegames && gzgets(in, line, sizeof line)) {
    if (line[0] == '[') {
      if (!inTags) {
        finish();
        ++game;
        hasFen = false;
      }
      inTags = true;
      if (std::strncmp(line, "[FEN ", 5) == 0) hasFen = true;
      continue;
    }
    inTags = false;
    moves += line;
  }
  gzclose(in);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t depth = argc > 1 ? std::uint32_t(std::atoi(argv[1])) : 6;
  std::vector<std::string> fens(std::begin(kPerftPositions), std::end(kPerftPositions));
  for (const std::string& f : middlegamePositions()) fens.push_back(f);
  std::printf("engine_positions: %zu positions\n", fens.size());
  std::printf("engine_depth: %u ply\n", depth);

  std::uint64_t nodes = 0;
  double seconds = 0;
  for (const std::string& fen : fens) {
    Position pos;
    pos.Init();
    if (pos.ReadFen(fen.c_str()) != OK) {
      std::fprintf(stderr, "bad FEN %s\n", fen.c_str());
      return 1;
    }
    auto engine = std::make_unique<BuiltinEngine>();
    if (engine->SetHashSize(1024) != OK || engine->SetPawnHashSize(32) != OK) return 1;
    engine->SetTimeLimits(100000000, 100000000, 100000000);
    engine->SetMaxDepth(depth);
    engine->SetPosition(&pos);
    MoveList moves;
    pos.GenerateMoves(&moves);
    const auto t0 = std::chrono::steady_clock::now();
    (void)engine->Think(moves);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    nodes += engine->Nodes();
  }
  const double engineNps = seconds > 0 ? double(nodes) / seconds : 0;
  std::printf("engine_nodes: %llu nodes\n", static_cast<unsigned long long>(nodes));
  std::printf("engine_nps: %.0f nodes/s\n", engineNps);

  StockfishOracle stockfish;
  if (!stockfish.Ready()) {
    std::printf("stockfish_nps: unavailable\n");
    return 1;
  }
  double sfNodes = 0, sfSeconds = 0;
  for (const std::string& fen : fens) {
    const StockfishOracle::Answer a = stockfish.Search(fen, 14);
    if (!a.ok || a.nps == 0) continue;
    sfNodes += double(a.nodes);
    sfSeconds += double(a.nodes) / double(a.nps);
  }
  const double sfNps = sfSeconds > 0 ? sfNodes / sfSeconds : 0;
  std::printf("stockfish_nps: %.0f nodes/s\n", sfNps);
  std::printf("engine_vs_stockfish_nps: %.2f ratio\n", sfNps > 0 ? engineNps / sfNps : 0.0);
  return 0;
}
