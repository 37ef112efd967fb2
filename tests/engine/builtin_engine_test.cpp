// The built-in engine: static exchange worked by hand, evaluation terms by
// hand and its colour symmetry, the search's fixed behaviours, repeatable
// results, and mates checked against Stockfish.
#include "engine/builtin_engine.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "slots/watchdog_state.h"
#include "tests/engine/stockfish_oracle.h"

namespace {

Position fromFen(const char* fen) {
  Position pos;
  pos.Init();
  EXPECT_EQ(pos.ReadFen(fen), OK) << fen;
  return pos;
}

std::unique_ptr<BuiltinEngine> engineAt(const char* fen) {
  auto e = std::make_unique<BuiltinEngine>();
  const Position pos = fromFen(fen);
  e->SetPosition(&pos);
  return e;
}

std::uint8_t square(const char* name) { return std::uint8_t((name[1] - '1') * 8 + name[0] - 'a'); }

// Colours exchanged, ranks mirrored, side to move, castling and en passant
// carried over.
Position colourFlipped(const Position& src) {
  Position pos;
  pos.Init();
  pos.Clear();
  for (int sq = 0; sq < 64; ++sq)
    if (src.board[sq] != EMPTY)
      (void)pos.PlacePiece(std::uint8_t(src.board[sq] ^ 8), std::uint8_t(sq ^ 56));
  pos.sideToMove = src.sideToMove ^ 1;
  pos.castling = std::uint8_t(((src.castling & 3) << 2) | ((src.castling >> 2) & 3));
  pos.epSquare = src.epSquare == NO_SQUARE ? NO_SQUARE : std::uint8_t(src.epSquare ^ 56);
  pos.halfMoveClock = src.halfMoveClock;
  pos.ply = src.ply;
  return pos;
}

struct SearchResult {
  std::int32_t score;
  std::string move;
  std::uint32_t nodes;
  std::string lines;  // progress lines with the time column blanked
};

SearchResult searchFixedDepth(const Position& pos, std::uint32_t depth, bool post) {
  auto e = std::make_unique<BuiltinEngine>();
  EXPECT_EQ(e->SetHashSize(1024), OK);
  EXPECT_EQ(e->SetPawnHashSize(32), OK);
  e->SetTimeLimits(1000000, 1000000, 1000000);
  e->SetMaxDepth(depth);
  e->SetPost(post);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  e->SetOutput(out);
  e->SetPosition(&pos);
  Position work;
  work.CopyFrom(pos);
  MoveList moves;
  work.GenerateMoves(&moves);
  SearchResult r;
  r.score = e->Think(moves);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  // The fourth column (elapsed milliseconds) differs from run to run.
  std::string lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.size() > 20) line.replace(15, 6, "      ");
    lines += line + "\n";
    at = end + 1;
  }
  r.lines = lines;
  r.nodes = e->Nodes();
  if (moves.count) {
    char san[16];
    work.WriteSan(moves[0], san, 0);
    r.move = san;
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Static exchange

TEST(BuiltinEngineExchange, HandWorkedCases) {
  struct Case {
    const char* what;
    const char* fen;
    const char* from;
    const char* to;
    std::int32_t value;
  } cases[] = {
      {"pawn takes queen: at once", "4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1", "e4", "d5", 800},
      {"rook takes queen defended by a pawn", "4k3/2p5/3q4/8/8/8/3R4/4K3 w - - 0 1", "d2", "d6",
       400},
      {"queen takes pawn defended by a pawn: at once", "4k3/8/2p5/3p4/8/8/8/3QK3 w - - 0 1", "d1",
       "d5", -800},
      {"pawn takes an undefended knight on the eighth rank", "n3k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
       "b7", "a8", 1100},
      {"pawn takes a rook on the eighth rank: at once", "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7",
       "a8", 400},
      {"x-ray: the rook behind the capturing rook", "4k3/4r3/8/4p3/8/8/4R3/4R1K1 w - - 0 1", "e2",
       "e5", 100},
      {"x-ray: the rook behind a recapturing rook", "4k3/4r3/4r3/4p3/8/8/4R3/4R1K1 w - - 0 1", "e2",
       "e5", -400},
      {"a defending pawn is looked through to the bishop behind",
       "4k3/5b2/4p3/3n4/4P3/8/8/3RK3 w - - 0 1", "e4", "d5", 200},
      {"the king recaptures last", "8/8/4k3/3p4/8/8/8/3RK3 w - - 0 1", "d1", "d5", -400},
      {"a king cannot take a defended piece", "8/8/4k3/3p4/4K3/8/8/3R4 w - - 0 1", "d1", "d5", 100},
      {"a king captures: the piece's value", "8/8/4k3/3p4/4K3/8/8/8 w - - 0 1", "e4", "d5", 100},
      {"an enemy knight defends: half back", "4k3/8/2n5/8/3p4/8/8/3QK3 w - - 0 1", "d1", "d4",
       -650},
  };
  for (const Case& c : cases) {
    auto e = engineAt(c.fen);
    EXPECT_EQ(e->StaticExchange(square(c.from), square(c.to)), c.value) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Evaluation

TEST(BuiltinEngineEvaluation, TermsByHand) {
  struct Case {
    const char* what;
    const char* fen;
    std::int32_t value;
  } cases[] = {
      // Pawn e2: table -4, isolated on a file without enemy pawns -24,
      // passed on its second rank 10 * 3 / 4; trading bonus 25 - 5; the
      // White king's endgame value 5, the lone Black king 5 * 5 - 150.
      // 120 + 5 + 125 + (-21 * 5 / 4) = 224.
      {"king and pawn", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 224},
      {"king and pawn, defender to move", "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1", -224},
      // No pawns and exactly a minor piece ahead: 300 / 4, trading 20,
      // knight on f1 -6, kings 5 and -125: 75 + 20 - 6 + 5 + 125 = 219.
      {"a minor piece ahead without pawns", "4k3/8/8/8/8/8/8/4KN2 w - - 0 1", 219},
  };
  for (const Case& c : cases) {
    auto e = engineAt(c.fen);
    EXPECT_EQ(e->Evaluate(-32000, 32000), c.value) << c.what;
  }
}

TEST(BuiltinEngineEvaluation, ColourFlippedPositionsScoreTheSame) {
  std::mt19937 rng(12345);
  auto e = std::make_unique<BuiltinEngine>();
  auto f = std::make_unique<BuiltinEngine>();
  unsigned compared = 0;
  for (int game = 0; game < 60; ++game) {
    Position pos;
    pos.Init();
    pos.SetStandardStart();
    for (int ply = 0; ply < 120; ++ply) {
      MoveList moves;
      pos.GenerateMoves(&moves);
      if (moves.count == 0) break;
      ChessMove m = moves[std::uniform_int_distribution<unsigned>(0, moves.count - 1)(rng)];
      pos.PlayMove(m);
      const Position flipped = colourFlipped(pos);
      e->SetPosition(&pos);
      f->SetPosition(&flipped);
      ASSERT_EQ(e->Evaluate(-32000, 32000), f->Evaluate(-32000, 32000));
      EXPECT_EQ(e->Material(), f->Material());
      ++compared;
    }
  }
  EXPECT_GT(compared, 3000u);
}

// ---------------------------------------------------------------------------
// Search

TEST(BuiltinEngineSearch, PositionsWithoutMovesAndForcedMoves) {
  struct Case {
    const char* what;
    const char* fen;
    std::int32_t score;
  } cases[] = {
      {"checkmated", "k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", -32000},
      {"stalemate", "k7/8/1QK5/8/8/8/8/8 b - - 0 1", 0},
  };
  for (const Case& c : cases) {
    const SearchResult r = searchFixedDepth(fromFen(c.fen), 40, false);
    EXPECT_EQ(r.score, c.score) << c.what;
    EXPECT_EQ(r.move, "") << c.what;
  }
  // One legal move: depth 1 only, however much time is left.
  const SearchResult one = searchFixedDepth(fromFen("7k/8/8/8/8/8/6q1/7K w - - 0 1"), 40, true);
  EXPECT_EQ(one.move, "Kxg2");
  EXPECT_NE(("\n" + one.lines).find("\n  1 >>>"), std::string::npos) << one.lines;
  EXPECT_EQ(one.lines.find("\n  2 "), std::string::npos) << one.lines;
  // Bare kings and a lone minor piece are draws at every node.
  EXPECT_EQ(searchFixedDepth(fromFen("4k3/8/8/8/8/8/8/4KN2 w - - 0 1"), 6, false).score, 0);
}

TEST(BuiltinEngineSearch, SameSettingsSameSearch) {
  const char* fens[] = {
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  };
  std::vector<SearchResult> first;
  for (const char* fen : fens) first.push_back(searchFixedDepth(fromFen(fen), 5, true));
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < std::size(fens); ++i) {
      const SearchResult again = searchFixedDepth(fromFen(fens[i]), 5, true);
      EXPECT_EQ(again.score, first[i].score) << fens[i];
      EXPECT_EQ(again.move, first[i].move) << fens[i];
      EXPECT_EQ(again.nodes, first[i].nodes) << fens[i];
      EXPECT_EQ(again.lines, first[i].lines) << fens[i];
    }
  EXPECT_NE(first[0].lines.find("  5 >>>"), std::string::npos) << first[0].lines;
}

// ---------------------------------------------------------------------------
// Mates, with Stockfish as the oracle

namespace {

struct Puzzle {
  std::string fen;
  int mateIn;
};

// The "mate in 2" and "mate in 3" problems of the corpus (their
// Termination tag names the length).
std::vector<Puzzle> matePuzzles() {
  std::vector<Puzzle> out;
  gzFile in = gzopen(VORQ_SHARED_DIR "/corpus/setups.pgn.gz", "rb");
  if (!in) return out;
  char line[4096];
  bool inTags = false;
  int mateIn = 0;
  std::string fen;
  while (gzgets(in, line, sizeof line)) {
    const bool tag = line[0] == '[';
    if (tag && !inTags) {
      mateIn = 0;
      fen.clear();
    }
    if (!tag && inTags && mateIn && !fen.empty()) out.push_back({fen, mateIn});
    inTags = tag;
    if (std::strncmp(line, "[Termination \"mate in ", 22) == 0) {
      const int n = line[22] - '0';
      mateIn = (n == 2 || n == 3) && line[23] == '"' ? n : 0;
    } else if (std::strncmp(line, "[FEN \"", 6) == 0) {
      const char* end = std::strchr(line + 6, '"');
      if (end) fen.assign(line + 6, std::size_t(end - (line + 6)));
    }
  }
  gzclose(in);
  return out;
}

}  // namespace

// For each problem where Stockfish sees the announced mate, the engine with
// a depth limit of 2N + 1 scores 32000 - (2N - 1), and after its move
// Stockfish sees the defender mated in N - 1. Problems the engine's own
// limits cannot solve are listed below with the reason.
TEST(BuiltinEngineSearch, MatesAgreeWithStockfish) {
  StockfishOracle stockfish;
  ASSERT_TRUE(stockfish.Ready()) << "/usr/games/stockfish does not answer";
  const std::vector<Puzzle> puzzles = matePuzzles();
  ASSERT_GT(puzzles.size(), 500u);
  // FEN -> why the engine's limits miss it.
  // In each, null-move pruning (a pass searched three or four plies
  // shallower) hides the mate within 2N + 1 plies; with it off, the score
  // is the mate's.
  const char* kNullMove = "null-move pruning";
  const std::vector<std::pair<std::string, const char*>> unsolvable = {
      {"1k2r3/pP3pp1/8/3P1B1p/5q2/N1P2b2/PP3Pp1/R5K1 b - - 0 1", kNullMove},
      {"r2q1rk1/pp2bp2/2n3p1/3b2Np/8/1P1B4/PB3PPP/R2Q1RK1 w - - 0 1", kNullMove},
      {"5rk1/6n1/8/7p/4q1pP/6P1/6RQ/6NK b - - 0 1", kNullMove},
      {"4rr2/1p5R/3p1p2/p2Bp3/P2bPkP1/1P5R/1P2K3/8 w - - 1 0", kNullMove},
      {"8/p2q1p1k/4pQp1/1p1b2Bp/7P/8/5PP1/6K1 w - - 1 0", kNullMove},
      {"7R/3r4/8/3pkp1p/5N1P/b3PK2/5P2/8 w - - 1 0", kNullMove},
      {"1r2qrk1/p4p1p/bp1p1Qp1/n1ppP3/P1P5/2PB1PN1/6PP/R4RK1 w - - 1 0", kNullMove},
      {"2rq1r1k/1b2bp1p/p1nppp1Q/1p3P2/4P1PP/2N2N2/PPP5/1K1R1B1R w - - 1 0", kNullMove},
      {"r4r2/p1p4p/1p2R3/5p2/2B2K2/7k/PPP2P2/8 w - - 1 0", kNullMove},
      {"4r2k/4R1pp/7N/p6n/qp6/6QP/5PPK/8 w - - 1 0", kNullMove},
  };
  unsigned checked = 0;
  std::string failures;
  for (const Puzzle& p : puzzles) {
    const StockfishOracle::Answer before = stockfish.Search(p.fen, 20);
    if (!before.ok || !before.mate || before.value != p.mateIn) continue;
    ++checked;
    Position pos;
    pos.Init();
    ASSERT_EQ(pos.ReadFen(p.fen.c_str()), OK) << p.fen;
    auto e = std::make_unique<BuiltinEngine>();
    ASSERT_EQ(e->SetHashSize(1024), OK);
    e->SetTimeLimits(600000, 600000, 600000);
    e->SetMaxDepth(std::uint32_t(2 * p.mateIn + 1));
    e->SetPosition(&pos);
    Position work;
    work.CopyFrom(pos);
    MoveList moves;
    work.GenerateMoves(&moves);
    const std::int32_t score = e->Think(moves);
    char coord[8];
    work.WriteCoordMove(moves[0], coord);
    work.PlayMove(moves[0]);
    char next[100];
    work.WriteFen(next, 3);
    const StockfishOracle::Answer after = stockfish.Search(next, 20);
    const bool ok = score == 32000 - (2 * p.mateIn - 1) && after.ok && after.mate &&
                    after.value == -(p.mateIn - 1);
    bool listed = false;
    for (const auto& u : unsolvable) listed = listed || u.first == p.fen;
    if (ok == listed)
      failures += p.fen + " mate in " + std::to_string(p.mateIn) + ": score " +
                  std::to_string(score) + " move " + coord + " then stockfish " +
                  (after.mate ? "mate " : "cp ") + std::to_string(after.value) +
                  (listed ? " (listed as unsolvable: solved now?)" : "") + "\n";
  }
  EXPECT_GT(checked, 500u);
  EXPECT_EQ(failures, "");
}

TEST(BuiltinEngineTables, SizesAreCappedAndTheSearchRunsWithoutTables) {
  auto e = engineAt("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  // Sizes beyond the cap (here one that 32-bit arithmetic would wrap to a
  // small table) are refused.
  EXPECT_EQ(e->SetHashSize(BuiltinEngine::kMaxTableKb + 1), ERROR_Full);
  EXPECT_EQ(e->SetHashSize(std::uint64_t{1} << 42), ERROR_Full);
  EXPECT_EQ(e->SetPawnHashSize(std::uint64_t{1} << 42), ERROR_Full);
  EXPECT_EQ(e->SetHashSize(0), OK);
  EXPECT_EQ(e->SetPawnHashSize(0), OK);  // keeps one entry
  e->SetTimeLimits(1000000, 1000000, 1000000);
  e->SetMaxDepth(4);
  Position pos = e->SearchPosition();
  MoveList moves;
  pos.GenerateMoves(&moves);
  const std::uint32_t count = moves.count;
  const std::int32_t score = e->Think(moves);
  EXPECT_EQ(moves.count, count);
  EXPECT_GT(score, -200);
  EXPECT_LT(score, 200);
  EXPECT_TRUE(pos.IsLegalMove(moves[0]));
}

TEST(BuiltinEngineSearch, NoIterationDoneAnswersTheBestQuiescenceScore) {
  // A limit already passed before the first iteration: the answer is the best
  // root move's quiescence score, not the "mated" score of no search.
  auto e = engineAt("4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1");
  e->SetMinDepth(0);
  e->SetTimeLimits(-1, -1, -1);
  Position pos = e->SearchPosition();
  MoveList moves;
  pos.GenerateMoves(&moves);
  const std::int32_t score = e->Think(moves);
  char san[16];
  pos.WriteSan(moves[0], san, 0);
  EXPECT_STREQ(san, "exd5");
  EXPECT_GT(score, 100);  // king and pawn against king, not -32000
}

namespace {

TEST(BuiltinEngineSearch, NodeChecksRefreshTheWatchdogHeartbeat) {
  // A search of thousands of nodes passes the 1024-node check: each one is
  // a sign of life, so a long analysis never counts as a freeze.
  auto e = engineAt("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
  e->SetTimeLimits(1000000, 1000000, 1000000);
  e->SetMaxDepth(5);
  e->SetSignOfLife(watchdogRefreshHeartbeat);
  Position pos = e->SearchPosition();
  MoveList moves;
  pos.GenerateMoves(&moves);
  watchdogHeartbeat.store(0);
  const std::int64_t before = watchdogNowMs();
  e->Think(moves);
  ASSERT_GT(e->Nodes(), 2048u);
  EXPECT_GE(watchdogHeartbeat.load(), before);
}

}  // namespace
