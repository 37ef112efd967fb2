// The game tests of the searches: move signature, move motifs, position,
// material and piece-placement tests, in memory and from game records.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/game_search.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "game_line_builder.h"

using game_lines::OwnedGame;
using game_lines::play;
using game_lines::positionAfter;

namespace {

constexpr std::uint8_t sq(const char* name) {
  return static_cast<std::uint8_t>((name[1] - '1') * 8 + (name[0] - 'a'));
}

std::set<unsigned> setBits(const std::uint8_t* sig) {
  std::set<unsigned> bits;
  for (unsigned b = 0; b < 512; ++b)
    if (moveSignatureHasBit(sig, b)) bits.insert(b);
  return bits;
}

// A record of the game, rewound for reading.
void encode(Game& g, RecordBuffer& rb) {
  rb.Allocate(1 << 17);
  ASSERT_EQ(g.EncodeRecord(rb), OK);
  rb.Rewind();
}

// A pattern that every position satisfies.
PositionPattern openPattern() {
  PositionPattern p{};
  for (int c = 0; c < 16; ++c) p.maxCounts[c] = 16;
  p.whitePiecesMin = p.blackPiecesMin = p.whiteMinorsMin = p.blackMinorsMin = 0;
  p.whitePiecesMax = p.blackPiecesMax = p.whiteMinorsMax = p.blackMinorsMax = 16;
  p.balanceMin = -200;
  p.balanceMax = 200;
  return p;
}

vorqMotifT anyMotif() {
  vorqMotifT m{};
  m.fromSquare = m.fromFile = m.fromRank = m.toSquare = m.toRank = -1;
  m.capture = 2;  // either
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Move signature: bits worked out by hand from the code and bit formulas.

TEST(MoveSignature, BitsOfKnownGames) {
  struct Case {
    const char* moves;
    std::set<unsigned> bits;
    std::uint32_t lastCode;
  } cases[] = {
      {"", {}, 0},
      // 0 * 384 + 6 * 64 + 28 - 63 = 349; (349 * 0x9E3779B1 mod 2^32) >> 24 = 177.
      {"1.e4", {177}, 349},
      // e5: 384 + 384 + 36 - 63 = 741 -> 246; pair (349, 741) -> 399.
      {"1.e4 e5", {177, 246, 399}, 741},
      // Nf3: 320 + 21 - 63 = 278 -> 208; pair (741, 278) -> 404.
      {"1.e4 e5 2.Nf3", {177, 246, 399, 208, 404}, 278},
      // Castling is a king move to g1 (code 7) and g8 (code 447).
      {"1.Nf3 Nf6 2.g3 g6 3.Bg2 Bg7 4.O-O O-O",
       {36, 66, 83, 208, 238, 248, 250, 252, 274, 333, 337, 347, 373, 470, 471},
       447},
  };
  for (const Case& c : cases) {
    OwnedGame game(c.moves);
    std::uint8_t sig[kMoveSignatureSize];
    std::memset(sig, 0xFF, sizeof sig);  // the signature is zeroed first
    EXPECT_EQ(game->ComputeMoveSignature(sig), c.lastCode) << c.moves;
    EXPECT_EQ(setBits(sig), c.bits) << c.moves;
  }
  // Bit b is bit b % 8 of byte b / 8, least significant first: 177 = 22 * 8 + 1.
  OwnedGame e4("1.e4");
  std::uint8_t sig[kMoveSignatureSize];
  e4->ComputeMoveSignature(sig);
  EXPECT_EQ(sig[22], 0x02);
  static_assert(moveSignatureCode(0, 6, 28) == 349 && moveSignatureBit(349) == 177);
}

TEST(MoveSignature, OnlyTheMainLineCounts) {
  OwnedGame withVariation("1.e4 (1.d4 d5) e5");
  OwnedGame plain("1.e4 e5");
  std::uint8_t a[kMoveSignatureSize], b[kMoveSignatureSize];
  withVariation->ComputeMoveSignature(a);
  plain->ComputeMoveSignature(b);
  EXPECT_EQ(setBits(a), setBits(b));
}

// ---------------------------------------------------------------------------
// Move motifs

TEST(MoveMotif, FieldsOfOneMove) {
  OwnedGame game("1.e4 d5 2.exd5 Qxd5 3.Nc3 Qa5 4.d4 Nf6 5.Nf3 Bf5 6.Bc4 e6 7.O-O");
  std::vector<MoveNode*> n;
  for (MoveNode* p = game->firstNode->next; p->IsMove(); p = p->next) n.push_back(p);
  ASSERT_EQ(n.size(), 13u);
  auto with = [](auto change) {
    vorqMotifT m = anyMotif();
    change(m);
    return m;
  };
  struct Case {
    int ply;
    vorqMotifT motif;
    int expected;
  } cases[] = {
      {0, with([](vorqMotifT& m) { m.pieceType = PAWN; }), 1},
      {0, with([](vorqMotifT& m) { m.pieceType = KNIGHT; }), 0},
      {0, with([](vorqMotifT& m) {
         m.toSquare = sq("e4");
         m.fromSquare = sq("e2");
       }),
       1},
      {0, with([](vorqMotifT& m) {
         m.toRank = 3;
         m.fromFile = 4;
         m.fromRank = 1;
       }),
       1},
      {0, with([](vorqMotifT& m) { m.fromRank = 2; }), 0},
      {0, with([](vorqMotifT& m) { m.capture = 0; }), 1},
      {0, with([](vorqMotifT& m) { m.capture = 1; }), 0},
      {2, with([](vorqMotifT& m) {
         m.capture = 1;
         m.capturedType = PAWN;
       }),
       1},
      {2, with([](vorqMotifT& m) {
         m.capture = 1;
         m.capturedType = QUEEN;
       }),
       0},
      {2, with([](vorqMotifT& m) { m.capture = 0; }), 0},
      {3, with([](vorqMotifT& m) { m.capturedType = PAWN; }), 1},  // either, of that type
      {4, with([](vorqMotifT& m) { m.capturedType = PAWN; }), 0},  // asks for a capture of a type
      {4, with([](vorqMotifT& m) {
         m.capture = 0;
         m.capturedType = PAWN;
       }),
       0},
      {12, with([](vorqMotifT& m) { m.castling = 1; }), 1},
      {12, with([](vorqMotifT& m) { m.castling = 2; }), 0},
      {12, with([](vorqMotifT& m) {
         m.castling = 1;
         m.pieceType = PAWN;
       }),
       1},  // nothing else counts
      {4, with([](vorqMotifT& m) { m.castling = 1; }), 0},
      {4, with([](vorqMotifT& m) { m.promotion = -1; }), 0},
      {4, with([](vorqMotifT& m) { m.promotion = QUEEN; }), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(moveMatchesMotif(*n[c.ply], c.motif), c.expected) << "ply " << c.ply;
}

TEST(MoveMotif, Promotions) {
  // White pawn a7 promotes on a8 (or captures b8): every promotion piece.
  const char* fen = "1n5k/P7/8/8/8/8/8/K7 w - - 0 1";
  struct Case {
    const char* move;
    int promotion;
    int expected;
  } cases[] = {
      {"a8=Q", QUEEN, 1}, {"a8=Q", -1, 0},     {"a8=R", -1, 1},   {"a8=B", -1, 1},
      {"a8=N", -1, 1},    {"a8=N", KNIGHT, 1}, {"a8=N", ROOK, 0}, {"axb8=Q", 0, 1},
  };
  for (const Case& c : cases) {
    OwnedGame game(c.move, fen);
    vorqMotifT m = anyMotif();
    m.promotion = c.promotion;
    EXPECT_EQ(moveMatchesMotif(*game->firstNode->next, m), c.expected)
        << c.move << " " << c.promotion;
  }
}

TEST(MoveMatchVorq, AnyMoveBySide) {
  OwnedGame game("1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6");
  vorqMotifT any = anyMotif();
  any.anyMove = 1;
  EXPECT_EQ(game->MoveMatchVorq(1, &any, 0, true, false, 0, 0), 1);
  EXPECT_EQ(game->MoveMatchVorq(1, &any, 0, false, true, 0, 0), 2);
  EXPECT_EQ(game->MoveMatchVorq(1, &any, 0, true, false, 0, 3), 5);
  EXPECT_EQ(game->MoveMatchVorq(1, &any, 0, true, false, 0, -4), 1);  // negative start counts as 0
  EXPECT_EQ(game->MoveMatchVorq(0, &any, 0, true, true, 0, 0), 0);
  EXPECT_EQ(game->MoveMatchVorq(1, &any, 0, false, false, 0, 0), 0);
  // From a position with Black to move, ply 0 is Black's.
  OwnedGame black("e5 Nf3", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(black->MoveMatchVorq(1, &any, 0, true, false, 0, 0), 2);
  EXPECT_EQ(black->MoveMatchVorq(1, &any, 0, false, true, 0, 0), 1);
}

TEST(MoveMatchVorq, Modes) {
  // Plies: 0 e4, 1 e5, 2 Nf3, 3 Nc6, 4 Bb5, 5 a6, 6 Ba4, 7 Nf6, 8 O-O
  OwnedGame game("1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O");
  vorqMotifT pawnE4 = anyMotif(), knightC6 = anyMotif(), bishopB5 = anyMotif(), a6 = anyMotif();
  pawnE4.toSquare = sq("e4");
  knightC6.toSquare = sq("c6");
  bishopB5.toSquare = sq("b5");
  a6.toSquare = sq("a6");
  struct Case {
    std::vector<vorqMotifT> motifs;
    int mode, window, start;
    int expected;
  } cases[] = {
      // Consecutive: Nc6 Bb5 a6 at plies 3-5.
      {{knightC6, bishopB5, a6}, 0, 0, 0, 4},
      {{knightC6, a6}, 0, 0, 0, 0},
      // In order with gaps; motifs at plies 0 and 3.
      {{pawnE4, knightC6}, 1, 0, 0, 1},
      {{pawnE4, knightC6}, 1, 2, 0, 0},  // ply 3 is outside the window 0..2
      {{pawnE4, knightC6}, 1, 3, 0, 1},
      {{knightC6, pawnE4}, 1, 0, 0, 0},  // order matters
      // Any order: each at its own ply; the answer is the first ply used.
      {{knightC6, pawnE4}, 2, 0, 0, 1},
      {{knightC6, pawnE4}, 2, 2, 0, 0},
      {{a6, bishopB5}, 2, 1, 0, 5},  // the windows 0..1 to 3..4 hold no motif at their first ply
      {{knightC6, pawnE4}, 2, 0, 1, 0},  // e4 lies before the start
  };
  for (const Case& c : cases)
    EXPECT_EQ(game->MoveMatchVorq(static_cast<int>(c.motifs.size()), c.motifs.data(), c.mode, true,
                                  true, c.window, c.start),
              c.expected)
        << "mode " << c.mode << " window " << c.window;
}

TEST(MoveMatchVorq, AnyOrderMovesAMotifToFreeAPly) {
  // Motif A matches every White move, motif B only 1.e4 at ply 0. A takes
  // ply 0 first and must give it up to B.
  OwnedGame game("1.e4 e5 2.Nf3 Nc6");
  vorqMotifT a = anyMotif(), b = anyMotif();
  a.anyMove = 1;
  b.toSquare = sq("e4");
  const vorqMotifT motifs[] = {a, b};
  EXPECT_EQ(game->MoveMatchVorq(2, motifs, 2, true, false, 0, 0), 1);
  // Three motifs that need three White plies: only two exist within ply 0..2.
  const vorqMotifT three[] = {a, a, b};
  EXPECT_EQ(game->MoveMatchVorq(3, three, 2, true, false, 2, 0), 0);
  EXPECT_EQ(game->MoveMatchVorq(2, motifs, 2, true, false, 2, 0), 1);
  // Two motifs that both need ply 0 never both get it, however the third
  // motif is moved about.
  OwnedGame longer("1.e4 e5 2.Nf3 Nc6 3.Bb5");
  vorqMotifT fromE2 = anyMotif();
  fromE2.fromSquare = sq("e2");
  const vorqMotifT clash[] = {a, b, fromE2};
  EXPECT_EQ(longer->MoveMatchVorq(3, clash, 2, true, false, 0, 0), 0);
  const vorqMotifT fits[] = {a, b, a};
  EXPECT_EQ(longer->MoveMatchVorq(3, fits, 2, true, false, 0, 0), 1);
}

TEST(MoveMatchVorq, CheckAndMateRequirements) {
  // Plies: 0 e4 1 e5 2 Bc4 3 Nc6 4 Qh5 5 Nf6 6 Qxf7#
  OwnedGame game("1.e4 e5 2.Bc4 Nc6 3.Qh5 Nf6 4.Qxf7#");
  vorqMotifT queen = anyMotif();
  queen.pieceType = QUEEN;
  EXPECT_EQ(game->MoveMatchVorq(1, &queen, 1, true, true, 0, 0), 5);
  queen.check = 1;
  EXPECT_EQ(game->MoveMatchVorq(1, &queen, 1, true, true, 0, 0), 7);
  queen.check = 2;
  EXPECT_EQ(game->MoveMatchVorq(1, &queen, 2, true, true, 0, 0), 7);
  vorqMotifT mate = anyMotif();
  mate.anyMove = 1;
  mate.check = 2;
  EXPECT_EQ(game->MoveMatchVorq(1, &mate, 0, true, true, 0, 0), 7);
  // Consecutive: Nf6 then a mating move.
  vorqMotifT nf6 = anyMotif();
  nf6.toSquare = sq("f6");
  const vorqMotifT pair[] = {nf6, mate};
  EXPECT_EQ(game->MoveMatchVorq(2, pair, 0, true, true, 0, 0), 6);
  OwnedGame checkOnly("1.e4 f6 2.Qh5+ g6");
  EXPECT_EQ(checkOnly->MoveMatchVorq(1, &mate, 0, true, true, 0, 0), 0);
  mate.check = 1;
  EXPECT_EQ(checkOnly->MoveMatchVorq(1, &mate, 0, true, true, 0, 0), 3);
}

TEST(MoveMatchVorq, OnlyTheFirst2048MovesAreSearched) {
  OwnedGame game;
  std::string text;
  for (int i = 0; i < 750; ++i) text += "Nf3 Nf6 Ng1 Ng8 ";  // 3000 plies
  play(game.g, text.c_str());
  ASSERT_EQ(game->plyCount, 3000);
  vorqMotifT f3 = anyMotif();
  f3.toSquare = sq("f3");  // plies 0, 4, 8, ...
  EXPECT_EQ(game->MoveMatchVorq(1, &f3, 0, true, true, 0, 2040), 2041);
  EXPECT_EQ(game->MoveMatchVorq(1, &f3, 0, true, true, 0, 2045), 0);  // 2048 lies beyond
  EXPECT_EQ(game->MoveMatchVorq(1, &f3, 1, true, true, 0, 2045), 0);
  EXPECT_EQ(game->MoveMatchVorq(1, &f3, 2, true, true, 0, 2045), 0);
  vorqMotifT g8 = anyMotif();
  g8.toSquare = sq("g8");  // plies 3, 7, ..., 2047
  EXPECT_EQ(game->MoveMatchVorq(1, &g8, 0, true, true, 0, 2045), 2048);
}

// ---------------------------------------------------------------------------
// Position tests

TEST(FindPosition, StandardStartMatchesAtPlyZeroWithTheFirstMove) {
  const Position start = positionAfter("");
  OwnedGame game("1.d4 Nf6 2.c4");
  ChessMove m;
  std::uint8_t gaveUp = 7;
  EXPECT_EQ(game->FindPosition(start, nullptr, &m, FINDPOS_Exact, &gaveUp), 1);
  EXPECT_EQ(game->currentPly, 0);
  EXPECT_EQ(gaveUp, 0);
  EXPECT_EQ(m.from, sq("d2"));
  EXPECT_EQ(m.to, sq("d4"));

  RecordBuffer rb;
  encode(game.g, rb);
  OwnedGame reader;
  EXPECT_EQ(reader->FindPosition(start, &rb, &m, FINDPOS_Exact, &gaveUp), 1);
  EXPECT_EQ(reader->currentPly, 0);
  EXPECT_EQ(m.from, sq("d2"));
  EXPECT_EQ(m.to, sq("d4"));
  EXPECT_EQ(reader->currentPosition->CompareBoards(start), 0);  // the move was taken back

  OwnedGame empty;
  EXPECT_EQ(empty->FindPosition(start, nullptr, &m, FINDPOS_Exact, nullptr), 1);
  EXPECT_EQ(m.from, NO_SQUARE);
  EXPECT_EQ(m.to, NO_SQUARE);
  EXPECT_EQ(m.promotion, EMPTY);
  RecordBuffer emptyRecord;
  encode(empty.g, emptyRecord);
  EXPECT_EQ(reader->FindPosition(start, &emptyRecord, &m, FINDPOS_Exact, nullptr), 1);
  EXPECT_EQ(m.from, NO_SQUARE);
  EXPECT_EQ(m.to, NO_SQUARE);
}

TEST(FindPosition, ModesPliesAndGivingUp) {
  struct Case {
    const char* game;
    const char* target;  // moves from the standard start
    unsigned mode;
    int found;
    int ply;  // the ply of the match, or where the game gave up / ended
    int gaveUp;
  } cases[] = {
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5", "1.Nf3 Nc6 2.e4 e5", FINDPOS_Exact, 1, 4, 0},  // transposition
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5", "1.e4 e5 2.Nc3 Nf6", FINDPOS_Exact, 0, 5, 0},  // not reached
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5", "1.e4 e5 2.Nc3 Nf6", FINDPOS_Pawns, 1, 2,
       0},  // same pawns at ply 2
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5", "1.e3 e6", FINDPOS_Pawns, 0, 5,
       0},                                                   // e2 is no home pawn of the target
      {"1.d4 d5 2.Nf3", "1.e3 e6", FINDPOS_Pawns, 0, 1, 1},  // d2 left, the target has it
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5", "1.e3 e6", FINDPOS_PawnFiles, 1, 0, 0},  // same pawns per file
      {"1.e4 d5 2.exd5 Nf6", "1.e4 d5 2.exd5 e6", FINDPOS_PawnFiles, 1, 4, 0},
      {"1.e4 d5 2.exd5 Nf6", "1.e4 d5 2.exd5 e6", FINDPOS_Pawns, 0, 4, 0},
      {"1.e4 d5 2.exd5 Qxd5", "1.e4 d5 2.exd5 e6", FINDPOS_PawnFiles, 0, 4,
       1},  // a white pawn lost
      // 32 pieces, White to move, never reached: given up after the capture.
      {"1.e4 d5 2.exd5 Qxd5", "1.e4 d5 2.Nc3 Nf6", FINDPOS_Exact, 0, 3, 1},
      {"1.e4 d5 2.exd5 Qxd5", "1.e4 d5 2.Nc3 Nf6", FINDPOS_Material, 1, 0, 0},
      // The target keeps its d2 pawn; 1.d4 moves it: given up at once.
      {"1.d4 e5 2.e4", "1.e4", FINDPOS_Exact, 0, 1, 1},
      // A move that leaves no home square keeps the walk going.
      {"1.Nf3 Nf6 2.Ng1 Ng8", "", FINDPOS_Exact, 1, 0, 0},
      {"1.Nf3 Nf6 2.Ng1 Ng8", "1.Nc3", FINDPOS_Exact, 0, 4, 0},
  };
  for (const Case& c : cases) {
    const Position target = positionAfter(c.target);
    OwnedGame game(c.game);
    RecordBuffer rb;
    encode(game.g, rb);
    OwnedGame reader;
    for (bool fromRecord : {false, true}) {
      Game& g = fromRecord ? reader.g : game.g;
      std::uint8_t gaveUp = 9;
      const int found =
          g.FindPosition(target, fromRecord ? &rb : nullptr, nullptr, c.mode, &gaveUp);
      const std::string what =
          std::string(c.game) + " / " + c.target + (fromRecord ? " (record)" : "");
      EXPECT_EQ(found, c.found) << what;
      EXPECT_EQ(g.currentPly, c.ply) << what;
      EXPECT_EQ(gaveUp, c.gaveUp) << what;
      rb.Rewind();
    }
  }
}

TEST(FindPosition, AMatchFollowedByOneMoveReportsIt) {
  const Position target = positionAfter("1.e4 e5 2.Nf3");
  OwnedGame game("1.e4 e5 2.Nf3 Nc6");
  ChessMove m;
  ASSERT_EQ(game->FindPosition(target, nullptr, &m, FINDPOS_Exact, nullptr), 1);
  EXPECT_EQ(game->currentPly, 3);
  EXPECT_EQ(m.from, sq("b8"));
  EXPECT_EQ(m.to, sq("c6"));
  EXPECT_EQ(game->currentNode->next->marker, NODE_LineEnd);  // the location stays at the match

  RecordBuffer rb;
  encode(game.g, rb);
  OwnedGame reader;
  ASSERT_EQ(reader->FindPosition(target, &rb, &m, FINDPOS_Exact, nullptr), 1);
  EXPECT_EQ(reader->currentPly, 3);
  EXPECT_EQ(m.from, sq("b8"));
  EXPECT_EQ(m.to, sq("c6"));
  EXPECT_EQ(reader->currentPosition->CompareBoards(target), 0);
  EXPECT_EQ(reader->currentPosition->hash, target.hash);
}

TEST(FindPosition, ReadsOnlyTheMainLineOfARecord) {
  OwnedGame game("1.e4 e5 (1...c5 2.Nf3 {Sicilian} $1) 2.Nf3 {main} Nc6");
  RecordBuffer rb;
  encode(game.g, rb);
  OwnedGame reader;
  EXPECT_EQ(
      reader->FindPosition(positionAfter("1.e4 c5 2.Nf3"), &rb, nullptr, FINDPOS_Exact, nullptr),
      0);
  rb.Rewind();
  EXPECT_EQ(reader->FindPosition(positionAfter("1.e4 e5 2.Nf3 Nc6"), &rb, nullptr, FINDPOS_Exact,
                                 nullptr),
            1);
  EXPECT_EQ(reader->currentPly, 4);
  // A damaged record answers 0.
  // A record cut short, and one with a bad start position, answer 0.
  const std::uint8_t cut[] = {0, 0};
  const std::uint8_t badFen[] = {0, 1, 'x', 0, 15};
  for (auto [bytes, n] : {std::pair{cut, sizeof cut}, std::pair{badFen, sizeof badFen}}) {
    RecordBuffer bad;
    bad.WrapBytes(bytes, static_cast<std::uint32_t>(n));
    std::uint8_t gaveUp = 9;
    EXPECT_EQ(reader->FindPosition(positionAfter("1.e4"), &bad, nullptr, FINDPOS_Exact, &gaveUp),
              0);
    EXPECT_EQ(gaveUp, 0);
  }
}

TEST(ContainsPosition, SearchesVariationsAndLeavesTheLocationAsDescribed) {
  OwnedGame game("1.e4 e5 (1...c5 2.Nf3 (2.Nc3 Nc6) d6) 2.Nf3 Nc6");
  const Position mainTarget = positionAfter("1.e4 e5 2.Nf3");
  const Position deepTarget = positionAfter("1.e4 c5 2.Nc3 Nc6");
  const Position missing = positionAfter("1.d4");
  const Position pawns = positionAfter("1.e4 c5 2.Bc4");  // pawn structure of 1.e4 c5

  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(mainTarget, 0), 1);
  EXPECT_EQ(game->currentPly, 3);  // at the matching position
  EXPECT_EQ(game->depth, 0u);

  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(deepTarget, 0), 1);
  // Inside variation 2.Nc3 of variation 1...c5: the location is before
  // 1...e5, the move the outermost variation replaces.
  EXPECT_EQ(game->depth, 0u);
  EXPECT_EQ(game->currentPly, 1);
  EXPECT_EQ(game->currentNode->move.to, sq("e5"));
  EXPECT_TRUE(game->CheckTree());

  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(missing, 0), 0);
  EXPECT_TRUE(game->AtLineEnd());  // the end of the line walked
  EXPECT_EQ(game->currentPly, 4);

  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(pawns, 0), 0);
  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(pawns, 1), 1);  // after 1...c5 inside the variation
  EXPECT_EQ(game->currentPly, 1);
  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(positionAfter("1.e3 e6"), 2), 1);  // ply 0: pawns per file
  EXPECT_EQ(game->currentPly, 0);
  // From a location on: positions before it are not seen.
  game->GoToPly(2);
  EXPECT_EQ(game->ContainsPosition(positionAfter("1.e4"), 0), 0);
}

namespace {

// A game whose variations nest `levels` deep. At each level the side to move
// plays one knight move and opens a variation of it with another knight move,
// in which play goes on: White Nf3 (Nh3), Black Nf6 (Nh6), White Nf4 (Ng1),
// Black Nf5 (Ng8), and again. Then 1.e4 e5 is played at the deepest point;
// that position occurs nowhere else. Answers it.
Position buildNested(Game& g, int levels) {
  const char* words[4][2] = {{"Nf3", "Nh3"}, {"Nf6", "Nh6"}, {"Nf4", "Ng1"}, {"Nf5", "Ng8"}};
  ChessMove moves[4][2];
  for (int i = 0; i < levels; ++i) {
    const int k = i % 4;
    if (i < 4) {
      for (int j = 0; j < 2; ++j) {
        EXPECT_TRUE(game_lines::findMove(*g.currentPosition, words[k][j], moves[k][j]));
      }
    }
    g.AppendMove(moves[k][0], nullptr);
    EXPECT_EQ(g.OpenVariation(), OK);
    g.AppendMove(moves[k][1], nullptr);
  }
  play(g, "e4 e5");
  Position deepest;
  deepest.Init();
  deepest.CopyFrom(*g.currentPosition);
  return deepest;
}

}  // namespace

TEST(ContainsPosition, VariationsNestedThousandsDeep) {
  OwnedGame game;
  const Position deepest = buildNested(game.g, 20000);
  ASSERT_EQ(game->depth, 20000u);
  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(deepest, 0), 1);
  EXPECT_EQ(game->depth, 0u);
  EXPECT_EQ(game->currentPly, 0);
  game->GoToStart();
  EXPECT_EQ(game->ContainsPosition(positionAfter("", "k7/8/8/8/8/8/8/K7 w - - 0 1"), 0), 0);
  EXPECT_EQ(game->depth, 0u);
}

// ---------------------------------------------------------------------------
// Patterns and material

TEST(PositionPattern, PartsOfThePattern) {
  Position pos = positionAfter("1.e4 e5 2.Nf3 Nc6");  // White to move
  struct Case {
    const char* what;
    void (*change)(PositionPattern&);
    int expected;
  } cases[] = {
      {"open", [](PositionPattern&) {}, 1},
      {"knight on f3",
       [](PositionPattern& p) {
         p.pieceCount = 1;
         p.pieceSquares[0] = sq("f3");
         p.pieces[0] = WN;
       },
       1},
      {"knight on g1",
       [](PositionPattern& p) {
         p.pieceCount = 1;
         p.pieceSquares[0] = sq("g1");
         p.pieces[0] = WN;
       },
       0},
      {"White to move",
       [](PositionPattern& p) {
         p.pieceCount = 1;
         p.pieceSquares[0] = 64;
         p.pieces[0] = 'W';
       },
       1},
      {"Black to move",
       [](PositionPattern& p) {
         p.pieceCount = 1;
         p.pieceSquares[0] = 64;
         p.pieces[0] = 'B';
       },
       0},
      {"g1 empty",
       [](PositionPattern& p) {
         p.emptyCount = 1;
         p.emptySquares[0] = sq("g1");
       },
       1},
      {"f3 empty",
       [](PositionPattern& p) {
         p.emptyCount = 1;
         p.emptySquares[0] = sq("f3");
       },
       0},
      {"group of size 0",
       [](PositionPattern& p) {
         p.groupCount = 1;
         p.groupPieces[0] = WN;
         p.groupSizes[0] = 0;
       },
       0},
      {"group hit",
       [](PositionPattern& p) {
         p.groupCount = 1;
         p.groupPieces[0] = BN;
         p.groupSizes[0] = 2;
         p.groupSquares[0][0] = sq("a6");
         p.groupSquares[0][1] = sq("c6");
       },
       1},
      {"group missed",
       [](PositionPattern& p) {
         p.groupCount = 1;
         p.groupPieces[0] = BN;
         p.groupSizes[0] = 1;
         p.groupSquares[0][0] = sq("a6");
       },
       0},
      {"count range",
       [](PositionPattern& p) {
         p.minCounts[WN] = 2;
         p.maxCounts[WN] = 2;
       },
       1},
      {"count too high", [](PositionPattern& p) { p.maxCounts[BP] = 7; }, 0},
      {"exact pawns",
       [](PositionPattern& p) {
         p.exactPawns = 1;
         p.whitePawns = 8;
         p.blackPawns = 8;
       },
       1},
      {"exact pawns wrong",
       [](PositionPattern& p) {
         p.exactPawns = 1;
         p.whitePawns = 7;
         p.blackPawns = 8;
       },
       0},
      {"pieces total", [](PositionPattern& p) { p.whitePiecesMin = p.whitePiecesMax = 15; }, 1},
      {"pieces total wrong", [](PositionPattern& p) { p.blackPiecesMax = 14; }, 0},
      {"minors",
       [](PositionPattern& p) {
         p.whiteMinorsMin = 4;
         p.blackMinorsMax = 4;
       },
       1},
      {"minors wrong", [](PositionPattern& p) { p.blackMinorsMax = 3; }, 0},
      {"balance",
       [](PositionPattern& p) {
         p.balanceMin = 0;
         p.balanceMax = 0;
       },
       1},
      {"balance wrong", [](PositionPattern& p) { p.balanceMin = 1; }, 0},
  };
  for (const Case& c : cases) {
    PositionPattern p = openPattern();
    c.change(p);
    EXPECT_EQ(positionMatchesPattern(pos, p), c.expected) << c.what;
  }
  EXPECT_EQ(pos.board[NULL_SQUARE], 'W');
}

TEST(PositionPattern, ExactPawnsWithGroups) {
  // Pawns on e4 (White) and e5 (Black) only, with the kings.
  Position pos = positionAfter("", "4k3/8/8/4p3/4P3/8/8/4K3 w - - 0 1");
  PositionPattern p = openPattern();
  p.exactPawns = 1;
  p.pieceCount = 1;
  p.pieceSquares[0] = sq("e4");
  p.pieces[0] = WP;
  p.groupCount = 1;
  p.groupPieces[0] = BP;
  p.groupSizes[0] = 2;
  p.groupSquares[0][0] = sq("d5");
  p.groupSquares[0][1] = sq("e5");
  EXPECT_EQ(positionMatchesPattern(pos, p), 1);
  Position extra = positionAfter("", "4k3/8/8/4p3/4P3/7P/8/4K3 w - - 0 1");  // a pawn on h3
  EXPECT_EQ(positionMatchesPattern(extra, p), 0);
}

TEST(PiecePatterns, RankFileAndSquare) {
  const Position pos = positionAfter("1.e4 e5 2.Nf3 Nc6");
  struct Case {
    std::uint8_t piece, rank, file, present;
    int expected;
  } cases[] = {
      {WN, 2, 5, 1, 1},                                        // f3
      {WN, 2, 5, 0, 0},           {WN, 2, kPatternAny, 1, 1},  // somewhere on the third rank
      {BN, 2, kPatternAny, 1, 0}, {WP, kPatternAny, 4, 1, 1},  // e-file
      {WP, kPatternAny, 4, 0, 0}, {WQ, kPatternAny, kPatternAny, 0, 1},  // neither: skipped
  };
  for (const Case& c : cases) {
    PiecePattern p{c.piece, c.rank, c.file, c.present, nullptr};
    EXPECT_EQ(positionMatchesPiecePatterns(pos, &p), c.expected)
        << int(c.piece) << " " << int(c.rank) << " " << int(c.file);
  }
  PiecePattern second{BP, 4, 4, 1, nullptr}, first{WN, 2, 5, 1, &second};
  EXPECT_EQ(positionMatchesPiecePatterns(pos, &first), 1);
  second.present = 0;
  EXPECT_EQ(positionMatchesPiecePatterns(pos, &first), 0);
  EXPECT_EQ(positionMatchesPiecePatterns(pos, nullptr), 1);
}

namespace {

struct MaterialQuery {
  std::uint8_t min[18] = {};
  std::uint8_t max[18];
  const PiecePattern* patterns = nullptr;
  int firstPly = 0, lastPly = 1000, consecutive = 1;
  bool excludeSame = false, excludeOpposite = false;
  int balanceMin = -100, balanceMax = 100;
  MaterialQuery() {
    for (auto& m : max) m = 16;
  }
  int Run(Game& g, RecordBuffer* rb) const {
    if (rb == nullptr) g.GoToStart();
    return g.MatchMaterial(rb, min, max, patterns, firstPly, lastPly, consecutive, excludeSame,
                           excludeOpposite, balanceMin, balanceMax);
  }
};

}  // namespace

TEST(MatchMaterial, Queries) {
  // A white pawn goes at ply 4, a black one at 7, the queens at 8 and 9;
  // the game ends at ply 14.
  OwnedGame game("1.d4 d5 2.c4 dxc4 3.e4 e5 4.dxe5 Qxd1+ 5.Kxd1 Nc6 6.Nf3 Nf6 7.Nc3 Bb4");
  RecordBuffer rb;
  encode(game.g, rb);
  OwnedGame reader;
  struct Case {
    const char* what;
    void (*set)(MaterialQuery&);
    int expected, ply;
  } cases[] = {
      {"any", [](MaterialQuery&) {}, 1, 0},
      {"no queens",
       [](MaterialQuery& q) {
         q.max[WQ] = 0;
         q.max[BQ] = 0;
       },
       1, 9},
      {"no queens, 3 in a row",
       [](MaterialQuery& q) {
         q.max[WQ] = q.max[BQ] = 0;
         q.consecutive = 3;
       },
       1, 11},
      {"white pawns 7", [](MaterialQuery& q) { q.max[WP] = 7; }, 1, 4},
      {"too few pawns ends",
       [](MaterialQuery& q) {
         q.min[WP] = 8;
         q.max[WP] = 7;
       },
       0, 4},
      {"from ply 9", [](MaterialQuery& q) { q.firstPly = 9; }, 1, 9},
      {"up to ply 3",
       [](MaterialQuery& q) {
         q.max[WQ] = 0;
         q.lastPly = 3;
       },
       0, 4},
      // A queen fewer than asked and no promotion in the game: stop at once.
      {"queen missing",
       [](MaterialQuery& q) {
         q.min[WQ] = 1;
         q.max[WQ] = 0;
       },
       0, 8},
      {"Black ahead", [](MaterialQuery& q) { q.balanceMax = -1; }, 1, 4},
      {"White ahead", [](MaterialQuery& q) { q.balanceMin = 1; }, 0, 14},
      {"minors",
       [](MaterialQuery& q) {
         q.min[16] = 4;
         q.max[17] = 4;
         q.max[WQ] = 0;
       },
       1, 8},
  };
  for (const Case& c : cases) {
    MaterialQuery q;
    c.set(q);
    EXPECT_EQ(q.Run(game.g, nullptr), c.expected) << c.what;
    EXPECT_EQ(game->currentPly, c.ply) << c.what;
    rb.Rewind();
    EXPECT_EQ(q.Run(reader.g, &rb), c.expected) << c.what << " (record)";
    EXPECT_EQ(reader->currentPly, c.ply) << c.what << " (record)";
  }
}

TEST(MatchMaterial, ConsecutiveCountRestartsAfterAMiss) {
  OwnedGame game("1.Nf3 e5 2.Ng1 d5 3.Nf3 Nc6 4.d3 Nf6 5.e3");
  PiecePattern f3{WN, 2, 5, 1, nullptr};
  MaterialQuery q;
  q.patterns = &f3;
  q.consecutive = 3;
  // Knight on f3 before plies 1, 2, then gone at 3 and 4, back at 5 to the end.
  EXPECT_EQ(q.Run(game.g, nullptr), 1);
  EXPECT_EQ(game->currentPly, 7);
  q.consecutive = 6;
  EXPECT_EQ(q.Run(game.g, nullptr), 0);
}

TEST(MatchMaterial, BishopColours) {
  // One bishop each, on squares of opposite colours: f1 light, f8 dark.
  OwnedGame game("", "4kb2/8/8/8/8/8/8/4KB2 w - - 0 1");
  MaterialQuery q;
  q.excludeOpposite = true;
  EXPECT_EQ(q.Run(game.g, nullptr), 0);
  q.excludeOpposite = false;
  q.excludeSame = true;
  EXPECT_EQ(q.Run(game.g, nullptr), 1);
  q.excludeOpposite = true;  // both set: no bishop test
  EXPECT_EQ(q.Run(game.g, nullptr), 1);
}

TEST(MatchMaterial, AnExcludedBishopPairFailsOnlyItsOwnPosition) {
  // Same-colour bishops (f1, h3) at the start; White takes on h3, Black
  // promotes to a bishop on c1: opposite colours from ply 2 on.
  OwnedGame game("1.Bxh3 c1=B", "4k3/8/8/8/8/7b/2p5/4KB2 w - - 0 1");
  RecordBuffer rb;
  encode(game.g, rb);
  OwnedGame reader;
  MaterialQuery q;
  q.min[BB] = 1;  // not at ply 1, where Black has no bishop
  q.excludeSame = true;
  EXPECT_EQ(q.Run(game.g, nullptr), 1);
  EXPECT_EQ(game->currentPly, 2);
  EXPECT_EQ(q.Run(reader.g, &rb), 1);
  EXPECT_EQ(reader->currentPly, 2);
  q.excludeSame = false;
  q.excludeOpposite = true;
  EXPECT_EQ(q.Run(game.g, nullptr), 1);
  EXPECT_EQ(game->currentPly, 0);
}

TEST(MatchPatterns, RunsOfMatchingPositions) {
  OwnedGame game("1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6");
  RecordBuffer rb;
  encode(game.g, rb);
  OwnedGame reader;
  PositionPattern knight = openPattern();  // White knight on f3
  knight.pieceCount = 1;
  knight.pieceSquares[0] = sq("f3");
  knight.pieces[0] = WN;
  PositionPattern bishop = openPattern();  // White bishop on a4
  bishop.pieceCount = 1;
  bishop.pieceSquares[0] = sq("a4");
  bishop.pieces[0] = WB;
  EXPECT_EQ(reader->MatchPatterns(rb, &knight, 1, 1), 1);
  EXPECT_EQ(reader->currentPly, 3);
  rb.Rewind();
  EXPECT_EQ(reader->MatchPatterns(rb, &knight, 1, 5), 1);
  EXPECT_EQ(reader->currentPly, 7);
  rb.Rewind();
  EXPECT_EQ(reader->MatchPatterns(rb, &knight, 1, 7), 0);
  rb.Rewind();
  EXPECT_EQ(reader->MatchPatterns(rb, &bishop, 1, 1), 1);
  EXPECT_EQ(reader->currentPly, 7);
  rb.Rewind();
  EXPECT_EQ(reader->MatchPatterns(rb, &bishop, 0, 1), 0);  // no patterns
  rb.Rewind();
  // Pawn counts that can no longer be met end the walk at once.
  PositionPattern tooManyPawns = knight;
  tooManyPawns.minCounts[WP] = 9;
  EXPECT_EQ(reader->MatchPatterns(rb, &tooManyPawns, 1, 1), 0);
  EXPECT_EQ(reader->currentPly, 0);
  EXPECT_EQ(game->MatchPatternsAtPly(3, knight), 1);
  EXPECT_EQ(game->MatchPatternsAtPly(2, knight), 0);
}
