// Making and taking back moves, SAN and coordinate move text in both
// directions, and plain move sequences.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/position.h"

namespace {

// Positions are set up from FEN text or the standard start, moves are written as SAN and
// coordinate text and read back, and the board is compared before and after playing and taking
// back. The helpers connect the parts: legal() finds a generated move by its coordinate text, and
// the FEN text from fen() serves as a snapshot to compare. A ChessMove also carries the state
// needed to undo it, so the object given to PlayMove is the one to hand to TakeBackMove, newest
// move first. The last San tests repeat the checks on seeded random games, where one part of
// Position serves as the yardstick for another.
std::uint8_t sq(const char* name) { return makeSquare(name[0] - 'a', name[1] - '1'); }

// Mode 3 writes the full FEN with both clocks. Mode 2, used by some tests below, stops after the
// en-passant field, as in "... b KQkq -".
std::string fen(const Position& p, int mode = 3) {
  char buf[128];
  p.WriteFen(buf, mode);
  return buf;
}

// The longest text is a promotion such as "e7e8Q", five characters and the closing zero, so eight
// bytes are enough.
std::string coord(const Position& p, const ChessMove& m) {
  char buf[8];
  p.WriteCoordMove(m, buf);
  return buf;
}

// The legal move with this coordinate text ("e7e8Q" with a promotion).
ChessMove legal(Position& p, const std::string& text) {
  // Generating into a local list and comparing texts means a promotion is found only with its
  // letter: "b7b8" matches nothing, because the generated moves read "b7b8Q", "b7b8R" and so on.
  MoveList list;
  p.GenerateMoves(&list);
  for (const ChessMove& m : list)
    if (coord(p, m) == text) return m;
  // FAIL() and the ASSERT macros need a function returning void, so this records the failure and
  // lets the test go on with a zeroed move.
  ADD_FAILURE() << "no legal move " << text << " in " << fen(p);
  return ChessMove{};
}

struct SanOut {
  const char* fen;
  const char* move;
  // 0 writes no check mark, 1 writes "+" for any check, even mate, and 2 tells "+" from "#". The
  // three d8h4 rows give "Qh4", "Qh4+" and "Qh4#" for the same mating move.
  int checkMode;
  const char* san;
};

TEST(San, Writing) {
  // A file is preferred for telling pieces apart, then a rank, then both. With queens on e4, h4
  // and h1 that can all reach e1, the e4 queen is alone on its file (Qee1), the h1 queen shares
  // its file but not its rank (Q1e1), and the h4 queen shares its file with h1 and its rank with
  // e4 (Qh4e1). A pinned piece does not count as a rival, hence plain "Nd2" when the b1 knight may
  // not move.
  const SanOut cases[] = {
      {"4k3/8/8/8/8/8/4K3/R6R w - - 0 1", "a1d1", 2, "Rad1"},
      {"4k3/8/8/R7/8/8/4K3/R7 w - - 0 1", "a1a3", 2, "R1a3"},
      {"1k6/8/8/8/4Q2Q/8/K7/7Q w - - 0 1", "h4e1", 2, "Qh4e1"},
      {"1k6/8/8/8/4Q2Q/8/K7/7Q w - - 0 1", "h1e1", 2, "Q1e1"},
      {"1k6/8/8/8/4Q2Q/8/K7/7Q w - - 0 1", "e4e1", 2, "Qee1"},
      {"4k3/8/8/8/8/5N2/8/rN2K3 w - - 0 1", "f3d2", 2, "Nd2"},  // the b1 knight is pinned
      {"4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1", "f3d2", 2, "Nfd2"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", 2, "O-O"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", 2, "O-O-O"},
      {"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", "e1c1", 2, "O-O-O+"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 2, "exd6"},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8Q", 2, "b8=Q+"},
      {"4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8R", 0, "b8=R"},
      {"r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8N", 2, "bxa8=N"},
      {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", 2, "Qh4#"},
      {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", 1, "Qh4+"},
      {"rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2", "d8h4", 0, "Qh4"},
      {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "e4d5", 2, "exd5"},
      {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", 2, "Kxd2"},
      {"6rk/6pp/8/6N1/8/8/8/6K1 w - - 0 1", "g5f7", 2, "Nf7#"},
  };
  for (const SanOut& c : cases) {
    Position p;
    ASSERT_EQ(p.ReadFen(c.fen), OK) << c.fen;
    ChessMove m = legal(p, c.move);
    char san[16];
    p.WriteSan(m, san, c.checkMode);
    EXPECT_STREQ(san, c.san) << c.fen << " " << c.move;
    // A generated move carries its piece's slot in the piece list. Comparing after WriteSan also
    // shows that working out the check mark left that slot unchanged.
    EXPECT_EQ(m.pieceIndex, p.listIndex[m.from]);
  }
}

TEST(San, CheckModeLeavesPositionAndCacheAlone) {
  Position p;
  ASSERT_EQ(p.ReadFen("rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2"), OK);
  // Without a target list, the moves go into the position's own legalMoves, the cache this test
  // watches.
  p.GenerateMoves(nullptr);
  const Position before = p;
  ChessMove m = legal(p, "d8h4");
  p.GenerateMoves(nullptr);  // legal() used its own list; the cache is full again
  char san[16];
  p.WriteSan(m, san, 2);
  EXPECT_STREQ(san, "Qh4#");
  EXPECT_EQ(fen(p), fen(before));
  EXPECT_EQ(p.hash, before.hash);
  // The count has to match before the byte comparison, since it sets the length. Comparing bytes
  // also covers the order of the moves and each field in them, not just from and to.
  ASSERT_EQ(p.legalMoves.count, before.legalMoves.count);
  EXPECT_EQ(std::memcmp(p.legalMoves.moves, before.legalMoves.moves,
                        sizeof(ChessMove) * p.legalMoves.count),
            0);
}

TEST(San, NullMove) {
  Position p;
  // Black is to move and an en-passant square is set, so the null move has something to clear and
  // its take-back something to restore.
  ASSERT_EQ(p.ReadFen("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3"), OK);
  const Position before = p;
  ChessMove m;
  ASSERT_EQ(p.ParseMove(m, "--", 10), OK);
  // A null move is encoded as the king of the side to move going from its square to the same
  // square. The writers recognise this form and give "--" and "0000".
  EXPECT_EQ(m.from, sq("e8"));
  EXPECT_EQ(m.to, sq("e8"));
  EXPECT_EQ(m.piece, BK);
  char text[16];
  p.WriteSan(m, text, 2);
  EXPECT_STREQ(text, "--");
  p.WriteCoordMove(m, text);
  EXPECT_STREQ(text, "0000");
  p.PlayMove(m);
  EXPECT_EQ(p.CompareBoards(before), -1);  // same board, White to move now
  EXPECT_EQ(p.epSquare, NO_SQUARE);
  EXPECT_EQ(p.ply, before.ply + 1);
  EXPECT_EQ(p.halfMoveClock, before.halfMoveClock + 1);
  // The hash covers only the pieces on their squares, so passing the turn and dropping the
  // en-passant square leave it as it was.
  EXPECT_EQ(p.hash, before.hash);
  p.TakeBackMove(m);
  EXPECT_EQ(fen(p), fen(before));
}

struct SanIn {
  const char* fen;
  const char* token;
  // Tells ParseMove how to read the token: 5 for a pawn move, 6 for one with a promotion piece, 7
  // for a piece move, 8 and 9 for short and long castling. NullMove above passes 10.
  int kind;
  const char* expected;  // coordinate text, or nullptr for 302
  // When false, castling is judged without the rights in the FEN, but king and rook must still be
  // in place: with only the a1 rook on the board "O-O-O" is read and "O-O" is refused. Rows that
  // leave it out get true.
  bool strict = true;
};

TEST(San, Reading) {
  const char* pawnCapture = "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1";
  const char* promotion = "2k5/4P3/8/8/8/8/8/4K3 w - - 0 1";
  const char* knights = "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1";
  const char* castles = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  // Rows come in near pairs, so that one changed detail decides the result. "Nbd2" is read while
  // "Nd2" is refused, because both knights reach d2. "e8" of kind 5 becomes a queen, while kind 6
  // names the piece and refuses a king. Castling long survives an attack on b1, which the king
  // does not cross, but castling short fails when f1 is attacked.
  const SanIn cases[] = {
      {pawnCapture, "exd5", 5, "e4d5"},
      {pawnCapture, "ed5", 5, "e4d5"},
      {pawnCapture, "ed", 5, "e4d5"},
      {pawnCapture, "e4xd5", 5, "e4d5"},
      {pawnCapture, "e4d5", 5, "e4d5"},
      {pawnCapture, "exd5+!?", 5, "e4d5"},
      {pawnCapture, "e5", 5, "e4e5"},
      {pawnCapture, "e2-e4", 5, nullptr},  // no pawn on e2
      {pawnCapture, "e3", 5, nullptr},
      {pawnCapture, "dxe5", 5, nullptr},
      {pawnCapture, "fxe5", 5, nullptr},
      {pawnCapture, "e", 5, nullptr},
      {pawnCapture, "", 5, nullptr},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e2-e4", 5, "e2e4"},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e4", 5, "e2e4"},
      {"4k3/8/8/8/8/4p3/4P3/4K3 w - - 0 1", "e4", 5, nullptr},  // blocked
      {promotion, "e8", 5, "e7e8Q"},
      {promotion, "e8=N", 6, "e7e8N"},
      {promotion, "e8N", 6, "e7e8N"},
      {promotion, "e8=q+", 6, "e7e8Q"},
      {promotion, "e8=K", 6, nullptr},
      {promotion, "=Q", 6, nullptr},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e3=Q", 6, nullptr},  // no promotion there
      {knights, "Nbd2", 7, "b1d2"},
      {knights, "N1d2", 7, "b1d2"},
      {knights, "Nb1d2", 7, "b1d2"},
      {knights, "Nfd2", 7, "f3d2"},
      {knights, "N3d2", 7, "f3d2"},
      {knights, "Nd2", 7, nullptr},  // two knights can go there
      {knights, "Nxd2", 7, nullptr},
      {knights, "Nc3", 7, "b1c3"},
      {knights, "Ne5", 7, "f3e5"},
      {knights, "N9d2", 7, nullptr},
      {knights, "N0d2", 7, nullptr},
      {knights, "Nd9", 7, nullptr},
      {knights, "Qd4", 7, nullptr},
      {knights, "nd4", 7, nullptr},     // lower case is not a piece letter here
      {knights, "Nbf1d2", 7, nullptr},  // too long
      {"4k3/8/8/8/8/8/8/K7 w - - 0 1", "Kh1", 7, nullptr},
      {"4k3/8/8/8/8/8/8/K7 w - - 0 1", "Kh2", 7, nullptr},
      {"4k3/8/8/8/8/8/8/K7 w - - 0 1", "Kb2", 7, "a1b2"},
      {"4k3/8/8/8/1b6/8/3R4/4K3 w - - 0 1", "Rd5", 7, nullptr},  // pinned
      {castles, "O-O", 8, "e1g1"},
      {castles, "O-O-O", 9, "e1c1"},
      {castles, "Kg1", 7, "e1g1"},
      {castles, "Kc1", 7, "e1c1"},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "O-O", 8, nullptr, false},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "O-O-O", 9, "e1c1", false},
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "O-O-O", 9, nullptr, true},
      {"r3k2r/8/8/8/8/8/4r3/R3K2R w KQkq - 0 1", "O-O", 8, nullptr},  // in check
      {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", "O-O", 8, nullptr},  // crosses f1
      {"r3k2r/8/8/8/8/8/5r2/R3K2R w KQkq - 0 1", "O-O-O", 9, "e1c1"},
      {"r3k2r/8/8/8/8/8/1r6/R3K2R w KQkq - 0 1", "O-O-O", 9, "e1c1"},  // only b1 attacked
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "exd6", 5, "e5d6"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "ed", 5, "e5d6"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - - 0 1", "exd6", 5, nullptr},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "e5", 5, "e7e5"},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "Nf6", 7, "g8f6"},
      {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "O-O", 8, nullptr},
      {"4k3/8/8/8/8/8/4p3/4K3 b - - 0 1", "e1", 5, nullptr},  // the king stands there
      {"4k3/8/8/8/8/8/4p3/K7 b - - 0 1", "e1=N", 6, "e2e1N"},
  };
  for (const SanIn& c : cases) {
    Position p;
    ASSERT_EQ(p.ReadFen(c.fen), OK) << c.fen;
    p.strictCastling = c.strict ? 1 : 0;
    // Taken before parsing and compared for accepted and refused tokens alike: reading a move must
    // never change the position.
    const std::string before = fen(p);
    const std::uint32_t hash = p.hash;
    ChessMove m{};
    const ErrorCode err = p.ParseMove(m, c.token, c.kind);
    if (!c.expected) {
      EXPECT_EQ(err, ERROR_InvalidMove)
          << c.fen << " token " << c.token << " read as " << coord(p, m);
    } else {
      // A fatal check, because the fields of m mean something only after OK.
      ASSERT_EQ(err, OK) << c.fen << " token " << c.token;
      EXPECT_EQ(coord(p, m), c.expected) << c.fen << " token " << c.token;
      EXPECT_EQ(m.piece, p.board[m.from]);
    }
    EXPECT_EQ(fen(p), before) << c.token;
    EXPECT_EQ(p.hash, hash);
  }
}

TEST(CoordinateText, Reading) {
  Position p;
  ASSERT_EQ(p.ReadFen("2k5/4P3/8/8/8/8/6P1/4K3 w - - 0 1"), OK);
  ChessMove m;
  EXPECT_EQ(p.ParseCoordMove(m, "g2g4", false), OK);
  EXPECT_EQ(coord(p, m), "g2g4");
  EXPECT_EQ(p.ParseCoordMove(m, "g4g2", false), ERROR_InvalidMove);
  // With the last argument true, a text that is no legal move as written is also tried with its
  // squares exchanged. The move returned is then the legal one, so "g4g2" gives g2g4.
  EXPECT_EQ(p.ParseCoordMove(m, "g4g2", true), OK);
  EXPECT_EQ(coord(p, m), "g2g4");
  EXPECT_EQ(p.ParseCoordMove(m, "e7e8q", false), OK);
  EXPECT_EQ(m.promotion, QUEEN);
  EXPECT_EQ(p.ParseCoordMove(m, "e7e8N", false), OK);
  EXPECT_EQ(m.promotion, KNIGHT);
  EXPECT_EQ(p.ParseCoordMove(m, "e7e8", false), ERROR_InvalidMove);  // a promotion needs its letter
  EXPECT_EQ(p.ParseCoordMove(m, "e7e8K", false), ERROR_InvalidMove);
  // Each text breaks the format: empty, too short, too long, upper-case files, or a file or rank
  // off the board. They are tried with the lenient flag on, so it does not excuse a malformed
  // text.
  const char* bad[] = {"", "g2", "g2g", "g2g4xx", "G2G4", "g2g9", "i2i4", "g0g4"};
  for (const char* text : bad)
    EXPECT_EQ(p.ParseCoordMove(m, text, true), ERROR_InvalidMove) << text;
  // Writing: promotions get an upper-case letter, only for pawns on the last rank.
  EXPECT_EQ(coord(p, legal(p, "e7e8R")), "e7e8R");
}

TEST(MoveLists, StartPosition) {
  Position p;
  p.SetStandardStart();
  MoveTextList san, uci;
  p.ListSanMoves(san, 2);
  p.ListCoordMoves(uci);
  EXPECT_EQ(san.valid, 1);
  // Both counts are fatal checks, because the loop below reads twenty entries.
  ASSERT_EQ(san.count, 20);
  ASSERT_EQ(uci.count, 20);
  // The order is that of the generator: it follows the piece list, where knights come before
  // pawns, and a pawn's single step comes before its double step. A change in the piece order or
  // the target tables shows up here.
  const char* expected[] = {"Na3", "Nc3", "Nf3", "Nh3", "a3", "a4", "b3", "b4", "c3", "c4",
                            "d3",  "d4",  "e3",  "e4",  "f3", "f4", "g3", "g4", "h3", "h4"};
  for (int i = 0; i < 20; ++i) EXPECT_STREQ(san.texts[i], expected[i]);
  EXPECT_STREQ(uci.texts[0], "b1a3");
  EXPECT_STREQ(uci.texts[19], "h2h4");
  // No legal move: count 0.
  ASSERT_EQ(p.ReadFen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"), OK);
  // The list still holds twenty texts from the start position, so a count of 0 shows that it is
  // emptied first. Stalemate is a proper result, hence valid stays 1.
  p.ListSanMoves(san, 0);
  EXPECT_EQ(san.count, 0);
  EXPECT_EQ(san.valid, 1);
}

TEST(MoveSequences, PlayMoveText) {
  Position p;
  p.SetStandardStart();
  // Move numbers may be joined to the move, as here, or stand apart, as in the next text. The
  // clock of 4 counts Ba4, Nf6, O-O and Be7, the half-moves since the pawn move a6.
  EXPECT_EQ(p.PlayMoveText("1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7"), OK);
  EXPECT_EQ(fen(p), "r1bqk2r/1pppbppp/p1n2n2/4p3/B3P3/5N2/PPPP1PPP/RNBQ1RK1 w kq - 4 6");
  p.SetStandardStart();
  // Lower-case "nc3" and "nf6" are accepted here, although ParseMove with kind 7 refuses a
  // lower-case piece letter.
  EXPECT_EQ(p.PlayMoveText(
                "1. d4 d5 2. c4 e6 3. nc3 nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 Nbd7 7. Qc2 c5 8. O-O-O"),
            OK);
  EXPECT_EQ(fen(p), "r1bq1rk1/pp1nbppp/4pn2/2pp2B1/2PP4/2N1PN2/PPQ2PPP/2KR1B1R b - - 1 8");
  // The first unreadable word ends the reading; the moves before it stay played.
  p.SetStandardStart();
  EXPECT_EQ(p.PlayMoveText("1.e4 e5 2.Nf3 Zz 3.d4"), ERROR_InvalidMove);
  EXPECT_EQ(fen(p), "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2");
  p.SetStandardStart();
  EXPECT_EQ(p.PlayMoveText("1.e4 OOOO"), ERROR_InvalidMove);
  p.SetStandardStart();
  EXPECT_EQ(p.PlayMoveText("1.e5"), ERROR_InvalidMove);
  EXPECT_EQ(fen(p), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  // A move number with no move after it is not an error.
  EXPECT_EQ(p.PlayMoveText("  1. "), OK);
}

TEST(Making, EnPassantSquareOnlyWithAnEnemyPawnBeside) {
  Position p;
  p.SetStandardStart();
  ChessMove m = legal(p, "e2e4");
  p.PlayMove(m);
  // No black pawn stands on d4 or f4 to capture, so the double step leaves no en-passant square.
  // In the next position a black pawn on d4 makes e3 the square.
  EXPECT_EQ(p.epSquare, NO_SQUARE);
  EXPECT_EQ(fen(p, 2), "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -");
  ASSERT_EQ(p.ReadFen("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 3"), OK);
  m = legal(p, "e2e4");
  p.PlayMove(m);
  EXPECT_EQ(p.epSquare, sq("e3"));
  // The en-passant capture takes the pawn behind the square.
  ChessMove ep = legal(p, "d4e3");
  p.PlayMove(ep);
  // The capturing pawn lands on e3 but the captured one stood on e4. Take-back must therefore put
  // the pawn back on captureSquare and not on the move's target square.
  EXPECT_EQ(ep.captureSquare, sq("e4"));
  EXPECT_EQ(ep.captured, WP);
  EXPECT_EQ(p.board[sq("e4")], EMPTY);
  EXPECT_TRUE(p.CheckConsistency());
  p.TakeBackMove(ep);
  EXPECT_EQ(p.board[sq("e4")], WP);
  EXPECT_TRUE(p.CheckConsistency());
}

TEST(Making, CaptureInTheMiddleOfTheListRestoresItsOrder) {
  Position p;
  p.SetStandardStart();
  ASSERT_EQ(p.PlayMoveText("1.e4 d5"), OK);
  const Position before = p;
  // The black list starts as king, seven pieces, then pawns a to h, so the d-pawn has slot 11 and
  // keeps it when it moves to d5. The capture moves the h7 pawn from slot 15 into slot 11 and the
  // count drops to 15; the take-back must send it back to 15 and put d5 into 11 again.
  const std::uint8_t idx = p.listIndex[sq("d5")];
  // Slot 0 belongs to the king, and the last slot would need no other piece to fill the gap. The
  // test proves something only for a slot between them.
  ASSERT_GT(idx, 0);
  ASSERT_LT(idx + 1u, p.pieceCount[BLACK]);
  ChessMove m = legal(p, "e4d5");
  p.PlayMove(m);
  EXPECT_EQ(m.capturedIndex, idx);
  // The last black piece took the captured pawn's slot.
  EXPECT_EQ(p.pieceList[BLACK][idx], before.pieceList[BLACK][before.pieceCount[BLACK] - 1]);
  EXPECT_EQ(p.pieceCount[BLACK], 15u);
  p.TakeBackMove(m);
  ASSERT_EQ(p.pieceCount[BLACK], 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.pieceList[BLACK][i], before.pieceList[BLACK][i]) << i;
  // listIndex must stay the inverse of pieceList, for the refilled slot as well as for the
  // restored one.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p.listIndex[p.pieceList[BLACK][i]], i);
}

TEST(Making, CastlingRightsAndClocks) {
  Position p;
  // Capturing on h1 removes White's short castling right although White's king and rook made no
  // move. The half-move clock falls from 5 to 0, and the move number rises to 21 because Black
  // moved.
  ASSERT_EQ(p.ReadFen("r3k2r/8/8/8/8/8/6b1/R3K2R b KQkq - 5 20"), OK);
  ChessMove m = legal(p, "g2h1");  // takes the rook on its corner
  p.PlayMove(m);
  EXPECT_EQ(fen(p), "r3k2r/8/8/8/8/8/8/R3K2b w Qkq - 0 21");
  ChessMove k = legal(p, "e1d2");
  p.PlayMove(k);
  EXPECT_EQ(fen(p, 2), "r3k2r/8/8/8/8/8/3K4/R6b b kq -");
  // Each move saved the castling rights as they were before it: Qkq for the king move, KQkq for
  // the capture. Undoing them in the other order would leave the wrong rights and clocks.
  p.TakeBackMove(k);
  p.TakeBackMove(m);
  EXPECT_EQ(fen(p), "r3k2r/8/8/8/8/8/6b1/R3K2R b KQkq - 5 20");
  ChessMove castle = legal(p, "e8c8");
  p.PlayMove(castle);
  // Castling is neither a capture nor a pawn move, so the clock goes on from 5 to 6.
  EXPECT_EQ(fen(p), "2kr3r/8/8/8/8/8/6b1/R3K2R w KQ - 6 21");
  EXPECT_TRUE(p.CheckConsistency());
}

// Every legal move of long random games: its SAN reads back as the same move,
// its coordinate text too, the SAN texts of a position are all different,
// and the check marks agree with the position after the move.
TEST(San, RandomGamesRoundTrip) {
  // A fixed seed makes mt19937 give the same numbers on each run, so a failing game can be
  // repeated.
  std::mt19937 rng(77);
  std::uint64_t moves = 0;
  for (int game = 0; game < 120; ++game) {
    Position p;
    p.SetStandardStart();
    for (int ply = 0; ply < 300; ++ply) {
      MoveList list;
      p.GenerateMoves(&list);
      if (list.count == 0) break;
      std::set<std::string> seen;
      for (std::uint32_t i = 0; i < list.count; ++i) {
        // A copy, because playing it below may fill in its undo fields; the list entry stays as
        // generated for the choice of the game move.
        ChessMove m = list.moves[i];
        char san[16];
        p.WriteSan(m, san, 2);
        ASSERT_TRUE(seen.insert(san).second) << "duplicate SAN " << san << " in " << fen(p);
        const char first = san[0];
        // The kind is worked out from the text itself, with 5 as the default. "O-O-O" must be
        // tested before the single letter 'O', or long castling would be taken for short.
        int kind = 5;
        if (std::strchr("KQRBN", first))
          kind = 7;
        else if (std::strncmp(san, "O-O-O", 5) == 0)
          kind = 9;
        else if (first == 'O')
          kind = 8;
        else if (std::strchr(san, '='))
          kind = 6;
        ChessMove back{};
        ASSERT_EQ(p.ParseMove(back, san, kind), OK) << san << " in " << fen(p);
        EXPECT_EQ(back.from, m.from) << san;
        EXPECT_EQ(back.to, m.to) << san;
        EXPECT_EQ(back.promotion, m.promotion) << san;
        // The same move from its reduced text (no "x", "-", "+", "#"), as
        // the PGN reader's quick tokens hand it over.
        char reduced[16];
        // The '=' stays in: "bxa8=N+" becomes "ba8=N" and "O-O-O" becomes "OOO". The length goes
        // along as a separate argument.
        std::size_t r = 0;
        for (const char* c = san; *c; ++c)
          if (*c != 'x' && *c != '-' && *c != '+' && *c != '#') reduced[r++] = *c;
        reduced[r] = '\0';
        ChessMove quick{};
        ASSERT_EQ(p.ParseReducedMove(quick, reduced, r, kind), OK) << reduced << " in " << fen(p);
        // Both records start zeroed, so comparing all their bytes also catches a field that one of
        // the two parsers fills and the other leaves alone.
        EXPECT_EQ(std::memcmp(&quick, &back, sizeof quick), 0) << reduced;
        char text[8];
        p.WriteCoordMove(m, text);
        ASSERT_EQ(p.ParseCoordMove(back, text, false), OK) << text;
        EXPECT_EQ(back.from, m.from);
        EXPECT_EQ(back.to, m.to);
        EXPECT_EQ(back.promotion, m.promotion);
        // Check marks against the position after the move.
        const std::size_t n = std::strlen(san);
        // After the move the opponent is to move, so both questions concern the king the SAN mark
        // speaks of. The move is taken back before the checks, because the next move in the list
        // needs the same position.
        p.PlayMove(m);
        const bool check = p.IsKingInCheck(nullptr);
        const bool mate = p.IsCheckmate();
        p.TakeBackMove(m);
        EXPECT_EQ(san[n - 1] == '#', mate) << san;
        EXPECT_EQ(san[n - 1] == '+', check && !mate) << san;
        ++moves;
      }
      ChessMove m = list.moves[rng() % list.count];
      p.PlayMove(m);
      // A hundred half-moves without a capture or pawn move end the game, which keeps it from
      // shuffling pieces until the ply limit.
      if (p.halfMoveClock >= 100) break;
    }
  }
  // Guards against loops that end early and pass without testing much. The count is of legal moves
  // tried, not of moves played.
  EXPECT_GT(moves, 100000u);
}

// Piece moves read from text answer what the generator of moves to a square
// and a filter on the from-square answer: every piece letter, target square
// and written file or rank (or both, or neither) in the positions of random
// games, so that pins, ambiguity and blocked lines are all met.
TEST(San, PieceMovesAgreeWithTheMovesToTheSquare) {
  std::mt19937 rng(91);
  std::uint64_t accepted = 0, refused = 0;
  const char kLetters[] = "QRBN";
  const std::uint8_t kTypes[] = {QUEEN, ROOK, BISHOP, KNIGHT};
  for (int game = 0; game < 8; ++game) {
    Position p;
    p.SetStandardStart();
    for (int ply = 0; ply < 150; ++ply) {
      for (int t = 0; t < 4; ++t) {
        for (std::uint8_t to = 0; to < 64; ++to) {
          MoveList all;
          p.GenerateMovesTo(&all, kTypes[t], to);
          // Neither, each file, each rank, and both for every square that
          // holds a piece of the type.
          std::vector<std::pair<int, int>> wanted = {{-1, -1}};
          for (int i = 0; i < 8; ++i) {
            wanted.emplace_back(i, -1);
            wanted.emplace_back(-1, i);
          }
          for (std::uint8_t sq = 0; sq < 64; ++sq)
            if (p.board[sq] == makePiece(p.sideToMove, kTypes[t]))
              wanted.emplace_back(squareFile(sq), squareRank(sq));
          for (const auto& [wantFile, wantRank] : wanted) {
            {
              // Keeps the from-square of a matching move and notes when a second one matches. With
              // knights on b1 and f3, "Nd2" finds two and must be refused, while "Nbd2" leaves
              // only b1.
              int expected = -1;
              bool ambiguous = false;
              for (std::uint32_t i = 0; i < all.count; ++i) {
                const ChessMove& c = all.moves[i];
                if (wantFile >= 0 && squareFile(c.from) != wantFile) continue;
                if (wantRank >= 0 && squareRank(c.from) != wantRank) continue;
                if (expected >= 0) ambiguous = true;
                expected = c.from;
              }
              char text[8];
              char* o = text;
              *o++ = kLetters[t];
              if (wantFile >= 0) *o++ = static_cast<char>('a' + wantFile);
              if (wantRank >= 0) *o++ = static_cast<char>('1' + wantRank);
              *o++ = static_cast<char>('a' + squareFile(to));
              *o++ = static_cast<char>('1' + squareRank(to));
              *o = '\0';
              ChessMove m{};
              const ErrorCode code = p.ParseMove(m, text, 7);
              // No candidate and several candidates give the same error, so the parser never picks
              // one of two possible pieces.
              if (expected < 0 || ambiguous) {
                ASSERT_EQ(code, ERROR_InvalidMove) << text << " in " << fen(p);
                ++refused;
              } else {
                ASSERT_EQ(code, OK) << text << " in " << fen(p);
                EXPECT_EQ(m.from, expected) << text << " in " << fen(p);
                EXPECT_EQ(m.to, to) << text;
                EXPECT_EQ(m.piece, p.board[expected]) << text;
                // For a quiet move the target holds EMPTY, so this one comparison covers captures
                // and quiet moves.
                EXPECT_EQ(m.captured, p.board[to]) << text;
                ++accepted;
              }
            }
          }
        }
      }
      MoveList list;
      p.GenerateMoves(&list);
      if (list.count == 0) break;
      ChessMove m = list.moves[rng() % list.count];
      p.PlayMove(m);
      if (p.halfMoveClock >= 100) break;
    }
  }
  // Both outcomes need a minimum, so that a parser tested almost only on refusals, or only on good
  // moves, cannot pass unnoticed.
  EXPECT_GT(accepted, 10000u);
  EXPECT_GT(refused, 100000u);
}

}  // namespace
