// Legal move generation against perft counts (independent published facts),
// the fixed move order, special moves, checks, and long random playouts that
// compare every incremental structure with a recomputation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/position.h"

namespace {

std::uint8_t sq(const char* name) { return makeSquare(name[0] - 'a', name[1] - '1'); }

std::uint64_t perft(Position& pos, int depth) {
  MoveList list;
  pos.GenerateMoves(&list);
  if (depth == 1) return list.count;
  std::uint64_t nodes = 0;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    pos.PlayMove(list.moves[i]);
    nodes += perft(pos, depth - 1);
    pos.TakeBackMove(list.moves[i]);
  }
  return nodes;
}

struct PerftCase {
  const char* fen;
  std::vector<std::uint64_t> counts;  // depth 1, 2, ...
};

const PerftCase kPerft[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {20, 400, 8902, 197281, 4865609}},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
     {48, 2039, 97862, 4085603}},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {14, 191, 2812, 43238, 674624}},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", {6, 264, 9467, 422333}},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {44, 1486, 62379, 2103487}},
    {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
     {46, 2079, 89890, 3894594}},
};

TEST(Perft, PublishedCounts) {
  for (const PerftCase& c : kPerft) {
    Position pos;
    ASSERT_EQ(pos.ReadFen(c.fen), OK) << c.fen;
    for (std::size_t d = 0; d < c.counts.size(); ++d)
      EXPECT_EQ(perft(pos, static_cast<int>(d + 1)), c.counts[d]) << c.fen << " depth " << d + 1;
  }
}

// Everything of the position that a move and its take-back must restore:
// all fields but the generator's working area, the cache, and the list
// entries and list indexes that stand for no piece.
struct Snapshot {
  Position p;
  explicit Snapshot(const Position& from) { p.CopyFrom(from); }
  bool operator==(const Snapshot& o) const {
    const Position& a = p;
    const Position& b = o.p;
    if (std::memcmp(a.board, b.board, 64) != 0 || a.board[65] != b.board[65]) return false;
    if (std::memcmp(a.pieceCount, b.pieceCount, sizeof a.pieceCount) != 0) return false;
    if (std::memcmp(a.material, b.material, sizeof a.material) != 0) return false;
    for (int c = 0; c < 2; ++c)
      for (std::uint32_t i = 0; i < a.pieceCount[c]; ++i)
        if (a.pieceList[c][i] != b.pieceList[c][i]) return false;
    for (int s = 0; s < 64; ++s)
      if (a.board[s] != EMPTY && a.listIndex[s] != b.listIndex[s]) return false;
    if (std::memcmp(a.rankCount, b.rankCount, sizeof a.rankCount) != 0 ||
        std::memcmp(a.fileCount, b.fileCount, sizeof a.fileCount) != 0 ||
        std::memcmp(a.diagCount, b.diagCount, sizeof a.diagCount) != 0 ||
        std::memcmp(a.antiDiagCount, b.antiDiagCount, sizeof a.antiDiagCount) != 0 ||
        std::memcmp(a.squareColourCount, b.squareColourCount, sizeof a.squareColourCount) != 0)
      return false;
    return a.epSquare == b.epSquare && a.sideToMove == b.sideToMove &&
           a.halfMoveClock == b.halfMoveClock && a.ply == b.ply && a.castling == b.castling &&
           a.strictCastling == b.strictCastling && a.hash == b.hash && a.pawnHash == b.pawnHash;
  }
};

// Walks the tree to the depth, checking at every node that the position is
// consistent (hashes recomputed included), that taking back restores every
// byte, and that the quick check test after a move agrees with the full one.
void walkChecked(Position& pos, int depth, std::uint64_t& nodes) {
  MoveList list;
  pos.GenerateMoves(&list);
  for (std::uint32_t i = 0; i < list.count; ++i) {
    const Snapshot before(pos);
    ChessMove& m = list.moves[i];
    pos.PlayMove(m);
    ++nodes;
    ASSERT_TRUE(pos.CheckConsistency());
    ASSERT_EQ(pos.IsKingInCheck(&m), pos.IsKingInCheck(nullptr));
    if (depth > 1) walkChecked(pos, depth - 1, nodes);
    pos.TakeBackMove(m);
    ASSERT_TRUE(Snapshot(pos) == before);
  }
}

TEST(Perft, TakeBackRestoresEveryByte) {
  for (const PerftCase& c : kPerft) {
    Position pos;
    ASSERT_EQ(pos.ReadFen(c.fen), OK);
    std::uint64_t nodes = 0;
    walkChecked(pos, 3, nodes);
    EXPECT_EQ(nodes, c.counts[0] + c.counts[1] + c.counts[2]) << c.fen;
  }
}

// Long seeded random games: after every move the incremental hashes, counts
// and lists equal a recomputation; at the end every move is taken back.
TEST(RandomPlayouts, IncrementalStateMatchesRecomputation) {
  std::mt19937 rng(20240611);
  const char* starts[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
  };
  std::uint64_t plies = 0;
  for (int game = 0; game < 400; ++game) {
    Position pos;
    ASSERT_EQ(pos.ReadFen(starts[game % 4]), OK);
    const Snapshot start(pos);
    std::vector<ChessMove> played;
    for (int ply = 0; ply < 400; ++ply) {
      MoveList list;
      pos.GenerateMoves(&list);
      if (list.count == 0) {
        EXPECT_TRUE(pos.IsCheckmate() || pos.IsStalemate());
        EXPECT_NE(pos.IsCheckmate(), pos.IsStalemate());
        break;
      }
      EXPECT_FALSE(pos.IsCheckmate());
      EXPECT_FALSE(pos.IsStalemate());
      // Captures-only and one-type lists are the full list filtered, in order.
      MoveList captures, knights;
      pos.GenerateMoves(&captures, ALL_PIECES, GEN_CAPTURES);
      pos.GenerateMoves(&knights, KNIGHT, GEN_ALL);
      std::uint32_t ci = 0, ni = 0;
      for (const ChessMove& m : list) {
        const bool isCapture = m.captured != EMPTY || (pieceType(m.piece) == PAWN &&
                                                       squareFile(m.from) != squareFile(m.to));
        if (isCapture) {
          ASSERT_LT(ci, captures.count);
          EXPECT_EQ(captures[ci].from, m.from);
          EXPECT_EQ(captures[ci].to, m.to);
          EXPECT_EQ(captures[ci].promotion, m.promotion);
          ++ci;
        }
        if (pieceType(m.piece) == KNIGHT) {
          ASSERT_LT(ni, knights.count);
          EXPECT_EQ(knights[ni].from, m.from);
          EXPECT_EQ(knights[ni].to, m.to);
          ++ni;
        }
        EXPECT_TRUE(pos.IsLegalMove(m));
      }
      EXPECT_EQ(ci, captures.count);
      EXPECT_EQ(ni, knights.count);
      // IsLegalMove agrees with the list for every target of one own piece.
      const std::uint8_t side = pos.sideToMove;
      const std::uint8_t from = pos.pieceList[side][rng() % pos.pieceCount[side]];
      for (std::uint8_t to = 0; to < 64; ++to) {
        ChessMove probe{};
        probe.from = from;
        probe.to = to;
        probe.piece = pos.board[from];
        const bool lastRank = squareRank(to) == (side == WHITE ? 7 : 0);
        probe.promotion = pieceType(probe.piece) == PAWN && lastRank
                              ? static_cast<std::uint8_t>(2 + rng() % 4)
                              : EMPTY;
        if (rng() % 16 == 0) probe.promotion = static_cast<std::uint8_t>(rng() % 8);  // often wrong
        ASSERT_EQ(pos.IsLegalMove(probe), list.Find(probe) >= 0)
            << int(probe.from) << "-" << int(probe.to) << " promo " << int(probe.promotion);
      }

      ChessMove m = list.moves[rng() % list.count];
      pos.PlayMove(m);
      played.push_back(m);
      ++plies;
      ASSERT_TRUE(pos.CheckConsistency()) << "game " << game << " ply " << ply;
      std::uint32_t h, ph;
      pos.ComputeHashes(h, ph);
      ASSERT_EQ(pos.hash, h);
      ASSERT_EQ(pos.pawnHash, ph);
      ASSERT_EQ(pos.IsKingInCheck(&m), pos.IsKingInCheck(nullptr));
      if (pos.halfMoveClock >= 100) break;
    }
    while (!played.empty()) {
      pos.TakeBackMove(played.back());
      played.pop_back();
    }
    ASSERT_TRUE(Snapshot(pos) == start) << "game " << game;
  }
  EXPECT_GT(plies, 20000u);
}

std::vector<std::string> coordMoves(Position& pos, std::uint8_t type = ALL_PIECES,
                                    std::uint8_t mode = GEN_ALL) {
  MoveList list;
  pos.GenerateMoves(&list, type, mode);
  std::vector<std::string> out;
  for (const ChessMove& m : list) {
    char text[8];
    pos.WriteCoordMove(m, text);
    out.push_back(text);
  }
  return out;
}

TEST(MoveGeneration, InitialOrderFollowsThePieceList) {
  Position pos;
  pos.SetStandardStart();
  const std::vector<std::string> expected = {"b1a3", "b1c3", "g1f3", "g1h3", "a2a3", "a2a4", "b2b3",
                                             "b2b4", "c2c3", "c2c4", "d2d3", "d2d4", "e2e3", "e2e4",
                                             "f2f3", "f2f4", "g2g3", "g2g4", "h2h3", "h2h4"};
  EXPECT_EQ(coordMoves(pos), expected);
  // The full list is also kept as the position's cache.
  EXPECT_EQ(pos.legalMoves.count, 20u);
}

TEST(MoveGeneration, PromotionsAndCaptureModes) {
  Position pos;
  ASSERT_EQ(pos.ReadFen("1n2k3/P7/8/8/8/8/8/4K3 w - - 0 1"), OK);
  const std::vector<std::string> pawn = coordMoves(pos, PAWN);
  const std::vector<std::string> expected = {"a7a8Q", "a7a8R", "a7a8B", "a7a8N",
                                             "a7b8Q", "a7b8R", "a7b8B", "a7b8N"};
  EXPECT_EQ(pawn, expected);
  // Captures only: the capturing promotions, not the pushes.
  const std::vector<std::string> captures = coordMoves(pos, PAWN, GEN_CAPTURES);
  EXPECT_EQ(captures, std::vector<std::string>(expected.begin() + 4, expected.end()));
  ASSERT_EQ(pos.ReadFen("4k3/P7/8/8/8/8/8/4K3 w - - 0 1"), OK);
  EXPECT_TRUE(coordMoves(pos, PAWN, GEN_CAPTURES).empty());
}

TEST(MoveGeneration, EnPassantThatExposesTheKingIsNotGenerated) {
  Position pos;
  ASSERT_EQ(pos.ReadFen("8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1"), OK);
  EXPECT_EQ(pos.epSquare, sq("c6"));
  for (const std::string& m : coordMoves(pos)) EXPECT_NE(m, "b5c6");
  // Without the rook the same capture is legal.
  ASSERT_EQ(pos.ReadFen("8/8/8/KPp5/8/8/8/4k3 w - c6 0 1"), OK);
  const auto moves = coordMoves(pos);
  EXPECT_NE(std::find(moves.begin(), moves.end(), "b5c6"), moves.end());
}

TEST(MoveGeneration, Evasions) {
  Position pos;
  // Double check by the rook a1 and the bishop b4: only the king moves, and
  // not along the rook's rank or onto the bishop's diagonal.
  ASSERT_EQ(pos.ReadFen("4k3/8/8/8/1b6/8/2N5/r3K2R w K - 0 1"), OK);
  EXPECT_EQ(coordMoves(pos), (std::vector<std::string>{"e1e2", "e1f2"}));
  // A knight check cannot be blocked: captures of the knight, then king moves.
  ASSERT_EQ(pos.ReadFen("4k3/8/8/8/8/R2n4/8/4KB2 w - - 0 1"), OK);
  EXPECT_EQ(coordMoves(pos), (std::vector<std::string>{"a3d3", "f1d3", "e1d1", "e1d2", "e1e2"}));
  // A pawn that has just made a double step and gives check is taken en passant.
  ASSERT_EQ(pos.ReadFen("8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1"), OK);
  const std::vector<std::string> got = coordMoves(pos);
  EXPECT_NE(std::find(got.begin(), got.end(), "e4d3"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "c5d4"), got.end());
  // In check, a given list does not become the cache.
  MoveList list;
  pos.legalMoves.count = 0;
  pos.GenerateMoves(&list);
  EXPECT_EQ(pos.legalMoves.count, 0u);
}

TEST(MoveGeneration, PinnedPieces) {
  Position pos;
  // Rook pinned on a diagonal: no moves.
  ASSERT_EQ(pos.ReadFen("4k3/8/8/8/8/2b5/3R4/4K3 w - - 0 1"), OK);
  for (const std::string& m : coordMoves(pos)) EXPECT_NE(m.substr(0, 2), "d2") << m;
  // Bishop pinned on the same diagonal: along the pin both ways, taking the pinner.
  ASSERT_EQ(pos.ReadFen("4k3/8/8/8/1b6/8/3B4/4K3 w - - 0 1"), OK);
  std::vector<std::string> bishop;
  for (const std::string& m : coordMoves(pos))
    if (m.substr(0, 2) == "d2") bishop.push_back(m);
  EXPECT_EQ(bishop, (std::vector<std::string>{"d2c3", "d2b4"}));
  ASSERT_EQ(pos.ReadFen("4k3/8/8/b7/8/8/3B4/4K3 w - - 0 1"), OK);
  bishop.clear();
  for (const std::string& m : coordMoves(pos))
    if (m.substr(0, 2) == "d2") bishop.push_back(m);
  EXPECT_EQ(bishop, (std::vector<std::string>{"d2c3", "d2b4", "d2a5"}));
}

TEST(MoveGeneration, Castling) {
  struct Case {
    const char* fen;
    bool strict;
    bool kingSide, queenSide;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", true, true, true},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", true, false, false},
      {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", false, true, true},       // no flags needed
      {"4k3/8/8/8/8/8/8/4K2R w - - 0 1", false, true, false},         // rook h1 only
      {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", true, false, true},  // f1 attacked (crossed)
      {"r3k2r/8/8/8/8/8/6r1/R3K2R w KQkq - 0 1", true, false, true},  // g1 attacked (reached)
      {"r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq - 0 1", true, true, true},   // only b1 attacked
      {"r3k2r/8/8/8/8/8/3r4/R3K2R w KQkq - 0 1", true, true, false},  // d1 attacked
      {"r3k2r/8/8/8/8/8/8/R3K1NR w KQkq - 0 1", true, false, true},   // g1 occupied
      {"r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1", true, true, false},   // b1 occupied
      {"8/8/8/8/8/8/6k1/4K2R w K - 0 1", true, false, false},         // g1 next to the black king
  };
  for (const Case& c : cases) {
    Position pos;
    ASSERT_EQ(pos.ReadFen(c.fen), OK) << c.fen;
    pos.strictCastling = c.strict ? 1 : 0;
    pos.legalMoves.count = 0;
    const auto moves = coordMoves(pos);
    EXPECT_EQ(std::find(moves.begin(), moves.end(), "e1g1") != moves.end(), c.kingSide) << c.fen;
    EXPECT_EQ(std::find(moves.begin(), moves.end(), "e1c1") != moves.end(), c.queenSide) << c.fen;
  }
  // In check: no castling at all.
  Position pos;
  ASSERT_EQ(pos.ReadFen("r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1"), OK);
  for (const std::string& m : coordMoves(pos)) {
    EXPECT_NE(m, "e1g1");
    EXPECT_NE(m, "e1c1");
  }
}

TEST(Attacks, CountsAndOrder) {
  Position pos;
  ASSERT_EQ(pos.ReadFen("4k3/8/8/8/8/8/8/4K3 w - - 0 1"), OK);
  // Next to the enemy king alone: kings are not counted.
  EXPECT_EQ(pos.CalcAttacks(BLACK, sq("e7")), 0u);
  ASSERT_EQ(pos.ReadFen("6k1/8/2n5/1r2Q3/8/2P5/8/1B2K3 w - - 0 1"), OK);
  SquareList list;
  // d4 by White: the queen on e5 (north-east), then the pawn c3; the bishop
  // b1 does not reach it.
  EXPECT_EQ(pos.CalcAttacks(WHITE, sq("d4"), &list), 2u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.squares[0], sq("e5"));
  EXPECT_EQ(list.squares[1], sq("c3"));
  // b4 by Black: rook b5 (north), knight c6.
  EXPECT_EQ(pos.CalcAttacks(BLACK, sq("b4"), &list), 2u);
  EXPECT_EQ(list.squares[0], sq("b5"));
  EXPECT_EQ(list.squares[1], sq("c6"));
}

TEST(Checks, MateStalemateAndCheck) {
  struct Case {
    const char* fen;
    bool check, mate, stalemate;
  };
  const Case cases[] = {
      {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", true, true,
       false},  // fool's mate
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false, false, true},
      {"k7/8/1Q6/8/8/8/8/7K b - - 0 1", false, false, true},
      {"k7/8/8/8/8/8/Q7/7K b - - 0 1", true, false, false},
      {"6rk/5Npp/8/8/8/8/8/6K1 b - - 0 1", true, true, false},  // smothered mate
      {"4k3/8/8/8/8/8/8/4K2R b K - 0 1", false, false, false},
  };
  for (const Case& c : cases) {
    Position pos;
    ASSERT_EQ(pos.ReadFen(c.fen), OK) << c.fen;
    EXPECT_EQ(pos.IsKingInCheck(nullptr), c.check) << c.fen;
    EXPECT_EQ(pos.IsCheckmate(), c.mate) << c.fen;
    EXPECT_EQ(pos.IsStalemate(), c.stalemate) << c.fen;
  }
}

TEST(MoveGeneration, MovesToASquareAndPromotionSquares) {
  Position pos;
  ASSERT_EQ(pos.ReadFen("4k3/8/8/8/8/5N2/8/1N2K2R w - - 0 1"), OK);
  MoveList list;
  EXPECT_EQ(pos.GenerateMovesTo(&list, KNIGHT, sq("d2")), 2u);
  // Piece-list order: the king took index 0 and sent the f3 knight to the end.
  EXPECT_EQ(list[0].from, sq("b1"));
  EXPECT_EQ(list[1].from, sq("f3"));
  EXPECT_EQ(pos.GenerateMovesTo(&list, ROOK, sq("h8")), 1u);
  EXPECT_EQ(pos.GenerateMovesTo(&list, QUEEN, sq("d2")), 0u);
  EXPECT_EQ(pos.GenerateMovesTo(&list, ROOK, sq("e1")), 0u);  // own piece there
  ASSERT_EQ(pos.ReadFen("4k3/P7/8/8/8/8/1p6/4K3 w - - 0 1"), OK);
  EXPECT_TRUE(pos.IsPromotion(sq("a7"), sq("a8")));
  EXPECT_TRUE(pos.IsPromotion(sq("b8"), sq("a7")));
  EXPECT_FALSE(pos.IsPromotion(sq("b2"), sq("b1")));  // a black pawn, White to move
  EXPECT_FALSE(pos.IsPromotion(sq("a7"), sq("a6")));
}

}  // namespace
