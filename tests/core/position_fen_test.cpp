// FEN, board text, compact boards, diagrams and random positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/position.h"
#include "core/text_buffer.h"

namespace {

// Returning buf builds a std::string copy, so the text outlives the local buffer. The 128
// characters have to hold the longest text a test writes, with its terminator. Mode 3, the
// default, writes the full six fields.
std::string fen(const Position& p, int mode = 3) {
  char buf[128];
  p.WriteFen(buf, mode);
  return buf;
}

// Serves both as input and as the expected output of mode 3, so its spacing and counters must
// match what WriteFen produces character for character.
const char* kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Texts are compared exactly, so a FEN added here must already be in the form WriteFen gives. An
// en-passant square survives only if a capture is possible: e3 stays because the black pawn on d4
// can take there.
TEST(Fen, RoundTrip) {
  const char* fens[] = {
      kStart,
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
      "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
      "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b Kq e3 0 3",
      "8/8/8/8/8/8/6k1/4K2R w K - 99 187",
      "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 30",
  };
  for (const char* f : fens) {
    Position p;
    // ASSERT leaves the whole test at the first failure, since the comparisons below mean nothing
    // for a position that was not read.
    ASSERT_EQ(p.ReadFen(f), OK) << f;
    EXPECT_EQ(fen(p), f);
    EXPECT_TRUE(p.CheckConsistency()) << f;
  }
}

TEST(Fen, WriteModes) {
  Position p;
  p.SetStandardStart();
  // Mode 0 has no separators at all, so the side letter follows the last rank directly. The modes
  // then build up: 1 adds slashes and a blank, 2 castling and en passant, 3 the two counters.
  EXPECT_EQ(fen(p, 0), "rnbqkbnrpppppppp8888PPPPPPPPRNBQKBNRw");
  EXPECT_EQ(fen(p, 1), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w");
  EXPECT_EQ(fen(p, 2), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
  EXPECT_EQ(fen(p, 3), kStart);
}

TEST(Fen, LenientForms) {
  Position start, p;
  start.SetStandardStart();
  // Without slashes, several slashes, and the mode-0 form read like the standard FEN.
  for (const char* f : {"rnbqkbnrpppppppp8888PPPPPPPPRNBQKBNR w KQkq - 0 1",
                        "rnbqkbnr//pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                        "rnbqkbnrpppppppp8888PPPPPPPPRNBQKBNRw",
                        "  rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"
                        " w"}) {
    // The text with leading blanks is the one form in the list that must fail. It is told apart by
    // its first character and skips the checks meant for accepted forms.
    if (f[0] == ' ') {
      EXPECT_EQ(p.ReadFen(f), ERROR_InvalidFEN) << f;  // no blanks before the board
      continue;
    }
    ASSERT_EQ(p.ReadFen(f), OK) << f;
    // The mode-0 form carries no castling field or counters, yet must come back as the full start
    // text: the rights are inferred from kings and rooks at home, and the counters default to 0
    // and 1.
    EXPECT_EQ(fen(p), kStart) << f;
    EXPECT_EQ(p.hash, start.hash);
  }
  // An EPD line: operations after the four fields.
  ASSERT_EQ(p.ReadFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - bm e4; id \"x\";"), OK);
  // The text after the en-passant field is not a pair of numbers, so the counters take their
  // defaults instead of making the read fail.
  EXPECT_EQ(fen(p), kStart);
}

TEST(Fen, InferredFieldsAndMoveNumbers) {
  Position p;
  ASSERT_EQ(p.ReadFen("r3k2r/8/8/8/8/8/8/R3K2R w"), OK);
  EXPECT_EQ(fen(p), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
  EXPECT_EQ(p.ply, 0);
  // Just the rooks on a8 and h1 stand at home, so the inferred rights are q for Black and K for
  // White.
  ASSERT_EQ(p.ReadFen("r3k3/8/8/8/8/8/8/4K2R b"), OK);
  EXPECT_EQ(fen(p), "r3k3/8/8/8/8/8/8/4K2R b Kq - 0 1");
  EXPECT_EQ(p.ply, 1);
  // Given flags are taken as they are, even without the rooks.
  ASSERT_EQ(p.ReadFen("4k3/8/8/8/8/8/8/4K3 w KQ - 0 1"), OK);
  // K and Q together give the value 3. Inference applies when the field is absent and does not
  // correct a field that is present.
  EXPECT_EQ(p.castling, 3);
  ASSERT_EQ(p.ReadFen("4k3/8/8/8/8/8/8/4K3 b - - 7 30"), OK);
  // The ply counts half moves from zero: move 30 with Black to move is 2 * (30 - 1) + 1 = 59.
  EXPECT_EQ(p.ply, 59);
  EXPECT_EQ(p.halfMoveClock, 7);
  EXPECT_EQ(fen(p), "4k3/8/8/8/8/8/8/4K3 b - - 7 30");
  ASSERT_EQ(p.ReadFen("4k3/8/8/8/8/8/8/4K3 w - - 0 0"), OK);
  // Move number 0 is accepted and treated like move 1. The plain formula would give 2 * (0 - 1) =
  // -2.
  EXPECT_EQ(p.ply, 0);
}

TEST(Fen, EnPassantFieldKeptOnlyWhenACaptureIsPossible) {
  struct Case {
    const char* fen;
    const char* written;  // the en-passant field written back
  };
  // An unusable en-passant square is not an error: the read returns OK and the field is dropped.
  // Each refused case spoils one condition of the valid d6 or d3 capture.
  const Case cases[] = {
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "d6"},
      {"4k3/8/8/3p4/8/8/8/4K3 w - d6 0 1", "-"},     // no white pawn beside
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d3 0 1", "-"},    // wrong rank for White to move
      {"4k3/8/8/4P3/8/8/8/4K3 w - d6 0 1", "-"},     // nothing passed
      {"4k3/8/8/3nP3/8/8/8/4K3 w - d6 0 1", "-"},    // a knight is no passed pawn
      {"4k3/3p4/8/3pP3/8/8/8/4K3 w - d6 0 1", "-"},  // d7 still occupied
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "d3"},
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d6 0 1", "-"},
  };
  for (const Case& c : cases) {
    Position p;
    ASSERT_EQ(p.ReadFen(c.fen), OK) << c.fen;
    const std::string out = fen(p, 2);
    // Mode 2 ends with the en-passant field, so whatever follows the last blank is that field. In
    // mode 3 the same cut would give the move number.
    EXPECT_EQ(out.substr(out.rfind(' ') + 1), c.written) << c.fen;
    // Whatever the field said, no generated move takes anything but a pawn.
    MoveList list;
    p.GenerateMoves(&list);
    for (ChessMove m : list) {
      p.PlayMove(m);
      // The capture square differs from the target in an en-passant capture: e5 to d6 removes the
      // pawn on d5. A wrongly kept square would show up here as a captured knight or an empty
      // square.
      if (m.captureSquare != m.to) {
        EXPECT_EQ(pieceType(m.captured), PAWN) << c.fen;
      }
      p.TakeBackMove(m);
    }
  }
}

TEST(Fen, BadTextIsRefusedAndNothingChanges) {
  struct Case {
    const char* fen;
    ErrorCode code;
  };
  // ERROR_PieceCount is for too many pieces, such as two full ranks of pawns plus a king, 8 + 8 +
  // 1 = 17; a missing king is ERROR_InvalidFEN. In "k6K7" the second king already fills the last
  // square, and the 7 runs past the board.
  const Case cases[] = {
      {"", ERROR_InvalidFEN},
      {"8/8/8/8/8/8/8/K7 w - - 0 1", ERROR_InvalidFEN},  // no black king
      {"8/8/8/8/8/8/8/8 w - - 0 1", ERROR_InvalidFEN},
      {"4k3/8/8/8/8/8/8/4R1K1 w - - 0 1", ERROR_InvalidFEN},  // Black, not to move, in check
      {"8/8/8/8/8/8/3k4/4K3 b - - 0 1", ERROR_InvalidFEN},    // kings adjacent
      {"4k3/8/8/8/8/8/8/P3K3 w - - 0 1", ERROR_InvalidFEN},   // pawn on the first rank
      {"4k2P/8/8/8/8/8/8/4K3 w - - 0 1", ERROR_InvalidFEN},   // pawn on the eighth rank
      {"9/8/8/8/8/8/8/8 w - - 0 1", ERROR_InvalidFEN},
      {"0rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
       ERROR_InvalidFEN},  // "/" off a rank end
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq - 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/pppp", ERROR_InvalidFEN},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR x KQkq - 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR wKQkq - 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkx - 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e4 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq i3 0 1", ERROR_InvalidFEN},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e33 0 1", ERROR_InvalidFEN},
      {"8/8/8/8/8/8/8/k6K7 w - - 0 1", ERROR_InvalidFEN},
      {"4k3/8/8/8/8/PPPPPPPP/PPPPPPPP/4K3 w - - 0 1", ERROR_PieceCount},  // a 17th white piece
      {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", ERROR_PieceCount},               // a second king
  };
  for (const Case& c : cases) {
    Position p;
    // The old position has Black to move and unusual counters, so a partly applied read would be
    // visible in the text compared below.
    ASSERT_EQ(p.ReadFen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 40"), OK);
    // Fills the position's own move cache first, so that a refused read which dropped or rebuilt
    // it could be noticed by its count.
    p.GenerateMoves(nullptr);
    const std::uint32_t cached = p.legalMoves.count;
    EXPECT_EQ(p.ReadFen(c.fen), c.code) << c.fen;
    EXPECT_EQ(fen(p), "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 40") << c.fen;
    EXPECT_EQ(p.legalMoves.count, cached);
    EXPECT_TRUE(p.CheckConsistency());
  }
  Position p;
  EXPECT_EQ(p.ReadFen(nullptr), ERROR_InvalidFEN);
}

TEST(BoardText, RoundTripAndFaults) {
  Position p;
  p.SetStandardStart();
  // 64 squares, a blank, the side letter and the terminator make 67.
  char text[67];
  p.WriteBoardText(text);
  // Squares run from a1 to h8, so White's first rank comes first, the reverse of the rank order in
  // a FEN.
  EXPECT_STREQ(text, "RNBQKBNRPPPPPPPP................................pppppppprnbqkbnr w");
  Position q;
  // Starts q with an en-passant square and a clock of 5, so the checks for cleared fields below
  // cannot pass on values that were clear beforehand.
  ASSERT_EQ(q.ReadFen("4k3/8/8/3pP3/8/8/8/4K3 w - d6 5 30"), OK);
  ASSERT_EQ(q.ReadBoardText(text), OK);
  EXPECT_EQ(q.CompareBoards(p), 0);
  // The hashes agree although p has its castling rights and q has none, so castling rights are not
  // part of this hash.
  EXPECT_EQ(q.hash, p.hash);
  EXPECT_EQ(q.castling, 0);
  EXPECT_EQ(q.epSquare, NO_SQUARE);
  EXPECT_EQ(q.halfMoveClock, 0);
  EXPECT_TRUE(q.CheckConsistency());
  // Index 64 is the blank and index 65 the side letter, which must be lower case; 'W' is among the
  // faults below.
  text[65] = 'b';
  ASSERT_EQ(q.ReadBoardText(text), OK);
  EXPECT_EQ(q.sideToMove, BLACK);

  const std::string good = "RNBQKBNRPPPPPPPP................................pppppppprnbqkbnr w";
  struct Case {
    std::string text;
    const char* why;
  };
  std::string noKing = good;
  // The index is rank * 8 + file, so 4 is e1, the white king's square.
  noKing[4] = '.';
  std::string twoKings = good;
  twoKings[20] = 'K';
  std::string blackKingTwice = good;
  blackKingTwice[30] = 'k';
  std::string badLetter = good;
  badLetter[33] = 'x';
  std::string badSide = good;
  badSide[65] = 'W';
  std::string seventeen = good;
  // Index 16 is a3, empty in the start position, so the queen joins the sixteen pieces White
  // already has.
  seventeen[16] = 'Q';
  const Case cases[] = {
      {noKing, "no white king"},
      {twoKings, "two white kings"},
      {blackKingTwice, "two black kings"},
      {badLetter, "bad letter"},
      {badSide, "bad side"},
      {seventeen, "seventeen white pieces"},
      {good.substr(0, 40), "short"},
      {good.substr(0, 64), "no side"},
      {"", "empty"},
  };
  for (const Case& c : cases) {
    Position r;
    r.SetStandardStart();
    const std::string before = fen(r);
    // Board text reports a single code for each of these faults, including too many pieces, where
    // ReadFen would return ERROR_PieceCount. The shortened texts require the reader to stop at the
    // terminator.
    EXPECT_EQ(r.ReadBoardText(c.text.c_str()), ERROR_Corrupt) << c.why;
    EXPECT_EQ(fen(r), before) << c.why;
  }
}

// The standard initial position as a compact board, from the format table.
const std::uint8_t kStartCompact[36] = {
    0x35, 0x42, 0x14, 0x53, 0x66, 0x66, 0x66, 0x66,  // rank 1 (RNBQKBNR), rank 2
    0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,  // ranks 3, 4
    0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77,  // ranks 5, 6
    0xEE, 0xEE, 0xEE, 0xEE, 0xBD, 0xCA, 0x9C, 0xDB,  // rank 7, rank 8 (rnbqkbnr)
    1,    16,   66,   0};

TEST(CompactBoard, BytesFromTheTable) {
  Position p;
  p.SetStandardStart();
  std::uint8_t out[36];
  p.WriteCompactBoard(out);
  EXPECT_EQ(std::memcmp(out, kStartCompact, 36), 0);
  // After 1.e4 no black pawn can take on e3: byte 34 is 66.
  ASSERT_EQ(p.PlayMoveText("e4"), OK);
  p.WriteCompactBoard(out);
  EXPECT_EQ(out[32], 2);
  EXPECT_EQ(out[34], 66);
  // With a black pawn on d4 it holds e3 + 1.
  ASSERT_EQ(p.ReadFen("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 3"), OK);
  ASSERT_EQ(p.PlayMoveText("e4"), OK);
  p.WriteCompactBoard(out);
  // Squares count from a1 = 0, so e3 is 2 * 8 + 4 = 20, and the stored byte is one more, 21.
  EXPECT_EQ(out[34], 21);
  Position back;
  ASSERT_EQ(back.ReadCompactBoard(out), OK);
  // Mode 2 leaves out the half-move clock and move number, so the comparison covers just board,
  // side, castling and en passant.
  EXPECT_EQ(fen(back, 2), fen(p, 2));
  EXPECT_EQ(back.hash, p.hash);
}

TEST(CompactBoard, FlippedIsTheColourReversedPosition) {
  Position p;
  p.SetStandardStart();
  ASSERT_EQ(p.PlayMoveText("e4 Nf6"), OK);  // White to move
  std::uint8_t flipped[36], expected[36];
  p.WriteCompactBoardFlipped(flipped);
  Position reversed;
  // Ranks are mirrored and colours swapped while files stay: the white pawn on e4 becomes a black
  // pawn on e5, the black knight on f6 a white one on f3, and the side to move becomes Black.
  ASSERT_EQ(reversed.ReadFen("rnbqkbnr/pppp1ppp/8/4p3/8/5N2/PPPPPPPP/RNBQKB1R b KQkq - 0 1"), OK);
  reversed.WriteCompactBoard(expected);
  EXPECT_EQ(std::memcmp(flipped, expected, 36), 0);
  Position back;
  ASSERT_EQ(back.ReadCompactBoard(flipped), OK);
  EXPECT_EQ(back.CompareBoards(reversed), 0);
}

TEST(CompactBoard, FaultsAreRefused) {
  struct Case {
    int byte;
    std::uint8_t value;
    const char* why;
  };
  const Case cases[] = {
      {10, 0x70, "nibble 0"},
      {10, 0x87, "nibble 8"},
      {10, 0x7F, "nibble 15"},
      {2, 0x74, "no white king"},
      {3, 0x13, "two white kings"},
      {30, 0x99, "two black kings"},
      {32, 0, "side 0"},
      {32, 3, "side 3"},
      {33, 0, "castling 0"},
      {33, 17, "castling 17"},
      {34, 0, "en passant 0"},
      {34, 65, "en passant on 64"},
      {34, 67, "en passant 67"},
      {9, 0x66, "seventeen white pieces"},
  };
  for (const Case& c : cases) {
    std::uint8_t bytes[36];
    // Starts from a fresh valid copy for each case, so the single changed byte is the reason for
    // the refusal.
    std::memcpy(bytes, kStartCompact, 36);
    bytes[c.byte] = c.value;
    Position p;
    ASSERT_EQ(p.ReadFen("4k3/8/8/8/8/8/8/4K3 b - - 0 9"), OK);
    EXPECT_EQ(p.ReadCompactBoard(bytes), ERROR_Corrupt) << c.why;
    EXPECT_EQ(fen(p), "4k3/8/8/8/8/8/8/4K3 b - - 0 9") << c.why;
  }
  // An en-passant square where no capture is possible is dropped.
  std::uint8_t bytes[36];
  std::memcpy(bytes, kStartCompact, 36);
  // 21 means e3, a valid square value, so the read succeeds and merely drops it. The value 65 in
  // the table above is refused outright.
  bytes[34] = 21;
  Position p;
  ASSERT_EQ(p.ReadCompactBoard(bytes), OK);
  EXPECT_EQ(p.epSquare, NO_SQUARE);
}

TEST(Diagrams, Html) {
  Position p;
  p.SetStandardStart();
  TextBuffer tb;
  tb.Allocate(20000);
  tb.SetTranslation('<', "&lt;");  // the diagram's own mark-up must not be escaped
  ASSERT_EQ(p.WriteHtmlDiagram(tb, 0, nullptr, false), OK);
  const std::string html = tb.Text();
  const std::string head =
      "<br><br><center>\n<table Border=1 CellSpacing=0 CellPadding=0>\n<tr>\n"
      "  <td><img border=0 width=40 height=40 src=\"bitmaps/wbr.gif\" alt=\"BR\"></td>\n"
      "  <td><img border=0 width=40 height=40 src=\"bitmaps/bbn.gif\" alt=\"BN\"></td>\n";
  // The first letter of an image name is the square's colour and the other two are the piece:
  // "wbr" is a black rook on the light square a8, "bbn" a black knight on the dark square b8.
  EXPECT_EQ(html.substr(0, head.size()), head);
  // A black knight on a light square (g8), an empty light (a6) and dark (b6) square.
  EXPECT_NE(
      html.find(
          "  <td><img border=0 width=40 height=40 src=\"bitmaps/wbn.gif\" alt=\"BN\"></td>\n"),
      std::string::npos);
  EXPECT_NE(
      html.find(
          "</tr>\n<tr>\n  <td><img border=0 width=40 height=40 src=\"bitmaps/wsq.gif\" "
          "alt=\"\"></td>\n"
          "  <td><img border=0 width=40 height=40 src=\"bitmaps/bsq.gif\" alt=\"::\"></td>\n"),
      std::string::npos);
  const std::string tail =
      "  <td><img border=0 width=40 height=40 src=\"bitmaps/wwr.gif\" "
      "alt=\"WR\"></td>\n</tr>\n</table>\n"
      "</center><br>";
  // Without this guard a text shorter than the tail would make the unsigned subtraction below wrap
  // round, and substr would throw.
  ASSERT_GE(html.size(), tail.size());
  EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
  std::size_t cells = 0;
  for (std::size_t at = html.find("<td>"); at != std::string::npos; at = html.find("<td>", at + 1))
    ++cells;
  EXPECT_EQ(cells, 64u);

  tb.Clear();
  ASSERT_EQ(p.WriteHtmlDiagram(tb, 1, "img/set", true), OK);
  const std::string flipped = tb.Text();
  // Flipped: rank 1 first, from h1 to a1; style 1 image sizes; the given directory.
  EXPECT_EQ(
      flipped.find(
          "<tr>\n  <td><img border=0 width=36 height=35 src=\"img/set/wwr.gif\" alt=\"WR\"></td>\n"
          "  <td><img border=0 width=36 height=35 src=\"img/set/bwn.gif\" alt=\"WN\"></td>\n"),
      flipped.find("<tr>\n"));
  // Too small a buffer reports it.
  TextBuffer small;
  // The opening mark-up and the first cell together already exceed 100 characters, so the buffer
  // runs out before a single row is done.
  small.Allocate(100);
  EXPECT_EQ(p.WriteHtmlDiagram(small, 0, nullptr, false), ERROR_BufferFull);
}

TEST(Diagrams, Latex) {
  Position p;
  p.SetStandardStart();
  TextBuffer tb;
  tb.Allocate(2000);
  ASSERT_EQ(p.WriteLatexDiagram(tb, false), OK);
  // An empty light square is written as a blank and a dark one as an asterisk, so the row for rank
  // 6 starts with a blank for a6.
  EXPECT_STREQ(
      tb.Text(),
      "\\board{rnbqkbnr}\n {pppppppp}\n { * * * *}\n {* * * * }\n { * * * *}\n {* * * * }\n"
      " {PPPPPPPP}\n {RNBQKBNR}");
  tb.Clear();
  ASSERT_EQ(p.WriteLatexDiagram(tb, true), OK);
  // Turning the board by half a circle keeps square colours in place, so the four empty rows look
  // the same as before; the piece rows change order and are mirrored.
  EXPECT_STREQ(
      tb.Text(),
      "\\board{RNBKQBNR}\n {PPPPPPPP}\n { * * * *}\n {* * * * }\n { * * * *}\n {* * * * }\n"
      " {pppppppp}\n {rnbkqbnr}");
}

TEST(RandomPosition, MaterialTexts) {
  // A fixed seed repeats the same std::rand sequence on each run with the same C library.
  std::srand(12345);
  Position p;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(p.MakeRandom("KQK"), OK);
    EXPECT_EQ(p.material[WK], 1);
    EXPECT_EQ(p.material[WQ], 1);
    EXPECT_EQ(p.material[BK], 1);
    EXPECT_EQ(p.pieceCount[WHITE] + p.pieceCount[BLACK], 3u);
    EXPECT_TRUE(p.IsLegal());
    EXPECT_TRUE(p.CheckConsistency());
    EXPECT_EQ(p.castling, 0);
    EXPECT_EQ(p.epSquare, NO_SQUARE);
  }
  for (int i = 0; i < 300; ++i) {
    // Case, blanks and punctuation do not matter, and the second king starts Black's pieces.
    // White's pawns here are 1 + 8 = 9, more than a real game allows, yet accepted.
    ASSERT_EQ(p.MakeRandom("k r , p - p p p p p p p p: k b."), OK);
    EXPECT_EQ(p.material[WR], 1);
    EXPECT_EQ(p.material[WP], 9);
    EXPECT_EQ(p.material[BB], 1);
    EXPECT_TRUE(p.IsLegal());  // no pawn on the first or last rank
  }
  // The text must begin with a king and hold exactly two. "KQKRK" has a third, and digits are
  // refused although punctuation is skipped. Sixteen queens with their king would make 17 pieces.
  const char* bad[] = {"QK", "KQ", "KQKRK", "KXK", "", "KQQQQQQQQQQQQQQQQK", "K1K"};
  for (const char* text : bad) {
    // Restores a known position before each bad text, so the comparison after the refusal shows
    // that MakeRandom left it alone.
    ASSERT_EQ(p.ReadFen(kStart), OK);
    EXPECT_EQ(p.MakeRandom(text), ERROR_Corrupt) << text;
    EXPECT_EQ(fen(p), kStart) << text;
  }
  EXPECT_EQ(p.MakeRandom("KQQQQQQQQQQQQQQQK"), OK);  // fifteen queens are allowed
}

}  // namespace
