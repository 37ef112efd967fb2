// Position set-up, the static tables, the move lists and the move record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/position.h"
#include "tests/support/missing_oracle.h"

namespace {

// Fixed squares and hand-worked values are checked against the lookup tables, the set-up and
// editing of a Position, the move list operations, the stored move record and the slider mobility
// count. The Position tests lean on CheckConsistency after changes, because board, piece lists,
// counts and hashes describe the same pieces and must change together. Refused operations are
// followed by checks that nothing was altered. The move list and record tests build their moves by
// hand and need no board.
std::uint8_t sq(const char* name) { return makeSquare(name[0] - 'a', name[1] - '1'); }

TEST(PositionTables, DirectionsStepsAndTargets) {
  EXPECT_EQ(directionTable[sq("a1")][sq("h8")], DIR_NE);
  EXPECT_EQ(directionTable[sq("h8")][sq("a1")], DIR_SW);
  EXPECT_EQ(directionTable[sq("h1")][sq("a8")], DIR_NW);
  EXPECT_EQ(directionTable[sq("a8")][sq("h1")], DIR_SE);
  EXPECT_EQ(directionTable[sq("e4")][sq("e8")], DIR_N);
  EXPECT_EQ(directionTable[sq("e4")][sq("e1")], DIR_S);
  EXPECT_EQ(directionTable[sq("e4")][sq("a4")], DIR_W);
  EXPECT_EQ(directionTable[sq("e4")][sq("h4")], DIR_E);
  // 0 means that no straight or diagonal line joins the two squares, which includes a square
  // paired with itself.
  EXPECT_EQ(directionTable[sq("a1")][sq("b3")], 0);
  EXPECT_EQ(directionTable[sq("e4")][sq("e4")], 0);
  // Indexes 64 and 65 lie off the board but inside the tables, so a lookup with them gives the
  // neutral answer without a range test first.
  EXPECT_EQ(directionTable[64][sq("a1")], 0);
  EXPECT_EQ(directionTable[sq("a1")][65], 0);

  EXPECT_EQ(stepTable[sq("h4")][DIR_E], NO_SQUARE);
  EXPECT_EQ(stepTable[sq("a4")][DIR_NW], NO_SQUARE);
  EXPECT_EQ(stepTable[sq("d4")][DIR_SE], sq("e3"));
  EXPECT_EQ(stepTable[sq("d4")][3], NO_SQUARE);
  EXPECT_EQ(stepTable[64][DIR_N], NO_SQUARE);
  // The ray from c2 runs d3, e4, f5, g6, h7 and ends there. A square already on the edge is its
  // own ray end, while a number that is no direction gives NO_SQUARE.
  EXPECT_EQ(rayEndTable[sq("c2")][DIR_NE], sq("h7"));
  EXPECT_EQ(rayEndTable[sq("h5")][DIR_E], sq("h5"));
  EXPECT_EQ(rayEndTable[sq("c2")][7], NO_SQUARE);

  // The order is checked as well as the squares, since it decides the order in which moves are
  // generated. NO_SQUARE closes each list, and loops over the targets stop at it.
  const std::uint8_t knightB1[] = {sq("d2"), sq("a3"), sq("c3"), NO_SQUARE};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(knightTargets[sq("b1")][i], knightB1[i]);
  const std::uint8_t kingA1[] = {sq("b1"), sq("a2"), sq("b2"), NO_SQUARE};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kingTargets[sq("a1")][i], kingA1[i]);
  int n = 0;
  while (knightTargets[sq("e4")][n] != NO_SQUARE) ++n;
  EXPECT_EQ(n, 8);
  EXPECT_EQ(knightTargets[64][0], NO_SQUARE);

  // These codes stand for no piece; 7 is EMPTY. Their keys are zero, so XORing one into a hash
  // changes nothing.
  for (int code : {0, 7, 8, 15})
    for (int s = 0; s < 64; ++s) EXPECT_EQ(hashKeys[code][s], 0u);
  EXPECT_NE(hashKeys[WK][0], 0u);
  EXPECT_NE(hashKeys[WK][0], hashKeys[BK][0]);
}

TEST(Position, StandardStart) {
  Position p;
  p.Init();
  p.SetStandardStart();
  EXPECT_TRUE(p.CheckConsistency());
  EXPECT_EQ(p.pieceCount[WHITE], 16u);
  EXPECT_EQ(p.pieceCount[BLACK], 16u);
  EXPECT_EQ(p.castling, 15);
  EXPECT_EQ(p.epSquare, NO_SQUARE);
  EXPECT_EQ(p.sideToMove, WHITE);
  EXPECT_EQ(p.strictCastling, 1);
  // The hashes are the XOR of the keys of the 32 start pieces (16 pawns).
  const char* back = "RNBQKBNR";
  std::uint32_t h = 0, ph = 0;
  for (int f = 0; f < 8; ++f) {
    // The leading 'x' shifts the letters so that their place in the string is the piece type: K is
    // 1, Q 2, up to P 6. Black's code is 8 higher. For the a-file, 'R' gives 3 for square 0 and 11
    // for square 56.
    const std::uint8_t type =
        static_cast<std::uint8_t>(std::strchr("xKQRBNP", back[f]) - "xKQRBNP");
    h ^= hashKeys[type][f] ^ hashKeys[type + 8][56 + f];
    h ^= hashKeys[WP][8 + f] ^ hashKeys[BP][48 + f];
    ph ^= hashKeys[WP][8 + f] ^ hashKeys[BP][48 + f];
  }
  EXPECT_EQ(p.hash, h);
  EXPECT_EQ(p.pawnHash, ph);
  // King, a-rook, b-knight, c-bishop, queen, f-bishop, g-knight, h-rook, pawns a-h.
  const char* order[16] = {"e1", "a1", "b1", "c1", "d1", "f1", "g1", "h1",
                           "a2", "b2", "c2", "d2", "e2", "f2", "g2", "h2"};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(p.pieceList[WHITE][i], sq(order[i])) << i;
    // Mirrors the white square to Black's side: "e1" becomes "e8" and "a2" becomes "a7". Both
    // lists must have the same order.
    char black[3] = {order[i][0], static_cast<char>(order[i][1] == '1' ? '8' : '7'), 0};
    EXPECT_EQ(p.pieceList[BLACK][i], sq(black)) << i;
  }
}

TEST(Position, PlacePieceLimits) {
  Position p;
  p.Clear();
  EXPECT_EQ(p.PlacePiece(WN, sq("a1")), OK);
  EXPECT_EQ(p.PlacePiece(WB, sq("b1")), OK);
  EXPECT_EQ(p.PlacePiece(WR, sq("c1")), OK);
  // A king placed after three pieces takes index 0; the first piece goes to 3.
  EXPECT_EQ(p.PlacePiece(WK, sq("e1")), OK);
  // Slot 0 is reserved for the king, so the piece found there moves to the end of the list and its
  // listIndex must follow.
  EXPECT_EQ(p.pieceList[WHITE][0], sq("e1"));
  EXPECT_EQ(p.pieceList[WHITE][3], sq("a1"));
  EXPECT_EQ(p.listIndex[sq("a1")], 3);
  EXPECT_EQ(p.PlacePiece(WK, sq("h1")), ERROR_PieceCount);
  EXPECT_EQ(p.board[sq("h1")], EMPTY);
  // Four pieces, eight pawns and four queens make the full sixteen, so the next queen is refused
  // because of the total.
  for (int f = 0; f < 8; ++f) ASSERT_EQ(p.PlacePiece(WP, makeSquare(f, 1)), OK);
  for (int f = 0; f < 4; ++f) ASSERT_EQ(p.PlacePiece(WQ, makeSquare(f, 3)), OK);
  EXPECT_EQ(p.pieceCount[WHITE], 16u);
  // Saved to show that the refused queen leaves no trace in the hash, just as count, material and
  // board are checked below.
  const std::uint32_t hash = p.hash;
  EXPECT_EQ(p.PlacePiece(WQ, sq("h5")), ERROR_PieceCount);
  EXPECT_EQ(p.pieceCount[WHITE], 16u);
  EXPECT_EQ(p.material[WQ], 4);
  EXPECT_EQ(p.board[sq("h5")], EMPTY);
  EXPECT_EQ(p.hash, hash);
  EXPECT_TRUE(p.CheckConsistency());
}

TEST(Position, ClearKeepsSideAndStrictness) {
  Position p;
  p.SetStandardStart();
  p.sideToMove = BLACK;
  p.strictCastling = 0;
  p.Clear();
  // Clear empties the board and resets the rights, but the side to move and the castling mode
  // survive. Code that needs White to move after Clear has to set it.
  EXPECT_EQ(p.sideToMove, BLACK);
  EXPECT_EQ(p.strictCastling, 0);
  EXPECT_EQ(p.pieceCount[0] + p.pieceCount[1], 0u);
  EXPECT_EQ(p.hash, 0u);
  EXPECT_EQ(p.castling, 0);
  EXPECT_EQ(p.epSquare, NO_SQUARE);
  for (int s = 0; s < 64; ++s) EXPECT_EQ(p.board[s], EMPTY);
  EXPECT_TRUE(p.CheckConsistency());
}

TEST(Position, RelocatePiece) {
  Position p;
  ASSERT_EQ(p.ReadFen("4k3/P7/8/8/8/8/8/R3K3 w - - 0 1"), OK);
  Position before = p;
  // Refused: a pawn onto the eighth rank, a king next to the other king, a
  // rook that would put Black (the side not to move) in check.
  EXPECT_EQ(p.RelocatePiece(sq("a7"), sq("b8")), 1);
  EXPECT_EQ(p.RelocatePiece(sq("e1"), sq("e7")), 1);
  EXPECT_EQ(p.RelocatePiece(sq("a1"), sq("a8")), 1);
  EXPECT_EQ(p.RelocatePiece(sq("a1"), sq("e1")), 1);  // occupied target
  EXPECT_EQ(p.RelocatePiece(sq("c3"), sq("c4")), 1);  // empty source
  EXPECT_EQ(p.RelocatePiece(sq("a1"), 65), 1);
  EXPECT_EQ(p.CompareBoards(before), 0);
  EXPECT_EQ(p.hash, before.hash);
  EXPECT_TRUE(p.CheckConsistency());
  // Moving a piece to its own square succeeds, although an occupied target is otherwise refused.
  EXPECT_EQ(p.RelocatePiece(sq("a1"), sq("a1")), 0);
  EXPECT_EQ(p.RelocatePiece(sq("a1"), sq("b2")), 0);
  EXPECT_EQ(p.board[sq("b2")], WR);
  // The piece keeps its slot in the list; only the square stored there changes.
  EXPECT_EQ(p.pieceList[WHITE][before.listIndex[sq("a1")]], sq("b2"));
  EXPECT_TRUE(p.CheckConsistency());
}

TEST(Position, HashIgnoresSideCastlingAndEnPassant) {
  Position a, b;
  // The two positions have the same pieces but differ in side to move, castling rights, en-passant
  // square and clocks. Equal hashes therefore mean at most the same placement, and the other
  // fields must be compared separately where they matter.
  ASSERT_EQ(a.ReadFen("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3"), OK);
  ASSERT_EQ(b.ReadFen("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR w - - 0 9"), OK);
  EXPECT_NE(a.epSquare, b.epSquare);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.pawnHash, b.pawnHash);
}

TEST(Position, MaterialPieceSquaresAndCopies) {
  Position p;
  ASSERT_EQ(p.ReadFen("r3k2r/8/8/8/8/8/PPN5/QR2KB2 w - - 0 1"), OK);
  // Queen 9, rook 5, bishop 3, knight 3 and two pawns; the king adds nothing.
  EXPECT_EQ(p.MaterialValue(WHITE), 9u + 5u + 3u + 3u + 2u);
  EXPECT_EQ(p.MaterialValue(BLACK), 10u);
  SquareList list;
  list.Add(63);  // the list is appended to, not emptied
  // The return value is the number of squares added, 2, and not the length of the list, which is 3
  // with the entry already there.
  EXPECT_EQ(p.GetPieceSquares(BR, list), 2u);
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.squares[0], 63);
  EXPECT_EQ(list.squares[1], sq("a8"));
  EXPECT_EQ(list.squares[2], sq("h8"));

  p.GenerateMoves(nullptr);
  ASSERT_GT(p.legalMoves.count, 0u);
  Position q;
  q.Init();
  // The cached legal moves are copied with the board, so the copy can be used without generating
  // them again.
  q.CopyFrom(p);
  EXPECT_EQ(q.legalMoves.count, p.legalMoves.count);
  EXPECT_EQ(
      std::memcmp(q.legalMoves.moves, p.legalMoves.moves, sizeof(ChessMove) * p.legalMoves.count),
      0);
  EXPECT_EQ(q.CompareBoards(p), 0);
  EXPECT_EQ(q.hash, p.hash);
}

TEST(Position, HomePawnMask) {
  Position p;
  p.SetStandardStart();
  EXPECT_EQ(p.HomePawnMask(), 0xFFFF);
  ASSERT_EQ(p.PlayMoveText("1.e4 d5 2.h4"), OK);
  // e2 is bit 11, d7 bit 4, h2 bit 8.
  EXPECT_EQ(p.HomePawnMask(), 0xFFFF & ~(1 << 11) & ~(1 << 4) & ~(1 << 8));
}

TEST(Position, CompareBoards) {
  Position a, b;
  a.SetStandardStart();
  b.SetStandardStart();
  EXPECT_EQ(a.CompareBoards(b), 0);
  b.sideToMove = BLACK;
  // With equal boards only the side to move is left to differ, and that is reported as -1
  // whichever side it is in the first position.
  EXPECT_EQ(a.CompareBoards(b), -1);
  b.sideToMove = WHITE;
  ASSERT_EQ(b.RelocatePiece(sq("b1"), sq("c3")), 0);
  // The result is the difference of the two piece codes on the first differing square: 5 - 7 = -2
  // here, and 2 with the positions exchanged.
  EXPECT_EQ(a.CompareBoards(b), WN - EMPTY);  // first difference at b1
  EXPECT_EQ(b.CompareBoards(a), EMPTY - WN);
}

// ---------------------------------------------------------------------------

ChessMove moveWithScore(std::uint8_t from, std::uint8_t to, int score) {
  ChessMove m{};
  m.from = from;
  m.to = to;
  // EMPTY is 7 and not 0, so the zeroed field would not mean "no promotion".
  m.promotion = EMPTY;
  m.score = score;
  return m;
}

TEST(MoveListOps, ReorderFindKeep) {
  MoveList l;
  EXPECT_EQ(l.Find(moveWithScore(1, 2, 0)), -1);
  for (int i = 0; i < 5; ++i)
    l.Add(moveWithScore(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(10 + i), i));
  // The moves before the chosen one shift back by one and keep their order, while SwapWithFirst
  // below exchanges just two entries.
  l.MoveToFront(3);
  const int afterFront[] = {3, 0, 1, 2, 4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l[i].from, afterFront[i]);
  l.SwapWithFirst(4);
  const int afterSwap[] = {4, 0, 1, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l[i].from, afterSwap[i]);
  ChessMove probe = moveWithScore(2, 12, 99);
  // The probe's score of 99 differs from the stored 2, yet the move is found: from, to and
  // promotion decide, not the score.
  EXPECT_EQ(l.Find(probe), 3);
  probe.promotion = QUEEN;
  EXPECT_EQ(l.Find(probe), -1);
  EXPECT_EQ(l.KeepSquare(11), 1u);  // only the move 1-11
  EXPECT_EQ(l[0].from, 1);
}

TEST(MoveListOps, SelectBestKeepsFirstOfEqualScores) {
  MoveList l;
  const int scores[] = {5, 9, 2, 9, 7};
  for (int i = 0; i < 5; ++i) l.Add(moveWithScore(static_cast<std::uint8_t>(i), 0, scores[i]));
  l.SelectBest(0);
  EXPECT_EQ(l[0].from, 1);  // the first 9
  l.SortByScore();
  // The two nines keep their order, 1 before 3, followed by the scores 7, 5 and 2.
  const int fromOrder[] = {1, 3, 4, 0, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(l[i].from, fromOrder[i]) << i;
}

TEST(MoveListOps, CapacityIsNeverExceeded) {
  MoveList l;
  for (int i = 0; i < 300; ++i) l.Add(moveWithScore(0, 0, i));
  // Moves added to a full list are dropped, so the count stops at the capacity.
  EXPECT_EQ(l.count, MoveList::kCapacity);
}

TEST(MoveRecord, ThirteenBytesRoundTrip) {
  ChessMove m{};
  m.pieceIndex = 3;
  m.piece = WP;
  m.from = 12;
  m.to = 28;
  m.capturedIndex = 5;
  m.captured = BN;
  m.promotion = EMPTY;
  m.captureSquare = 28;
  m.savedCastling = 15;
  m.savedEpSquare = 65;
  // Two different bytes, so that the file shows the order: the high byte 0x01 comes first on any
  // machine.
  m.savedHalfMoveClock = 0x0123;
  m.score = 777;
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(writeChessMove(f, m), OK);
  // Bytes 0-6, a zero byte, captureSquare, castling, ep square, clock high, low.
  const std::uint8_t expected[13] = {3, 6, 12, 28, 5, 13, 7, 0, 28, 15, 65, 0x01, 0x23};
  std::uint8_t bytes[14];
  std::rewind(f);
  // Asks for one byte more than a record holds; getting 13 shows that nothing follows it.
  ASSERT_EQ(std::fread(bytes, 1, 14, f), 13u);
  EXPECT_EQ(std::memcmp(bytes, expected, 13), 0);
  std::rewind(f);
  ChessMove back{};
  back.score = -5;
  EXPECT_EQ(readChessMove(f, back), OK);
  // The first twelve bytes are the fields before the score, which the file does not hold.
  EXPECT_EQ(std::memcmp(&back, &m, 12), 0);
  EXPECT_EQ(back.score, -5);  // the score is not stored
  // A short record is reported, and the move is left as it was.
  ChessMove untouched{};
  // The record has just been read to its end, so this read finds no bytes left.
  EXPECT_EQ(readChessMove(f, untouched), ERROR_FileRead);
  EXPECT_EQ(untouched.from, 0);
  std::fclose(f);
}

TEST(MoveRecord, FailedWriteIsReported) {
  std::FILE* f = std::fopen("/dev/full", "w");
  if (!f) SKIP_OR_FAIL_IN_CI("/dev/full not available");
  // Without a buffer the write fails at once. With one, the bytes would wait in memory and the
  // error would appear only at the flush or close, too late for writeChessMove to report it.
  std::setvbuf(f, nullptr, _IONBF, 0);
  ChessMove m{};
  EXPECT_EQ(writeChessMove(f, m), ERROR_FileWrite);
  std::fclose(f);
}

TEST(SliderMobility, CountsEmptySquaresAndEnemyStops) {
  Position p;
  ASSERT_EQ(p.ReadFen("4k3/8/8/3p4/8/8/3R1P2/4K3 w - - 0 1"), OK);
  // Rook on d2: d3, d4 and the black pawn on d5; d1; c2, b2, a2; e2 (f2 is own).
  EXPECT_EQ(countSliderMobility(p.board, ROOK, WHITE, sq("d2")), 3u + 1u + 3u + 1u);
  // As a bishop: c3, b4, a5; c1; e3, f4, g5, h6; nothing towards the own king on e1.
  EXPECT_EQ(countSliderMobility(p.board, BISHOP, WHITE, sq("d2")), 3u + 1u + 4u + 0u);
}

}  // namespace
