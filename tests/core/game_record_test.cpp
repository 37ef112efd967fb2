// The game record codec: exact bytes against records written out by hand from
// the format's tables, round trips of hand-made and random games, the
// incremental main-line reader, the shrinking encoder, and hostile records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/text_buffer.h"
#include "game_line_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record written out by hand: numbers are bytes, texts are their bytes
// (add 0 for a NUL yourself).
struct Rec {
  Bytes b;
  Rec& operator()(std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back(static_cast<std::uint8_t>(x));
    return *this;
  }
  Rec& operator()(const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
    return *this;
  }
};

using game_lines::play;

struct RecordTest : ::testing::Test {
  Game g, h;
  RecordBuffer buf;
  TextBuffer tb;

  void SetUp() override {
    buf.Allocate(1 << 20);
    tb.Allocate(1 << 22);
    tb.wrapWidth = 99999;
  }
  void TearDown() override {}

  Bytes encode(Game& game) {
    EXPECT_EQ(game.EncodeRecord(buf), OK);
    return Bytes(buf.Data(), buf.Data() + buf.Length());
  }
  ErrorCode decode(const Bytes& bytes, Game& game, unsigned flags = DECODE_All) {
    RecordBuffer in;
    in.WrapBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const ErrorCode e = game.DecodeRecord(in, flags);
    EXPECT_TRUE(game.CheckTree());
    return e;
  }
  std::string pgn(Game& game) {
    tb.Clear();
    WriterSettings settings;
    settings.options = 7;  // tags, comments, variations
    game.WritePgnFull(tb, settings);
    return tb.Text();
  }
  // Encode, decode, encode: the same bytes, the same game text.
  void expectRoundTrip(Game& game) {
    const Bytes first = encode(game);
    ASSERT_EQ(decode(first, h), OK);
    EXPECT_EQ(encode(h), first);
    EXPECT_EQ(pgn(h), pgn(game));
    EXPECT_EQ(h.currentNode->marker, NODE_LineEnd);
    EXPECT_EQ(h.depth, 0u);
    EXPECT_EQ(h.plyCount, game.plyCount);
  }
};

// ---------------------------------------------------------------------------
// Exact bytes

TEST_F(RecordTest, HandWrittenRecords) {
  struct Case {
    const char* moves;
    Bytes bytes;
  };
  const Case cases[] = {
      {"", {0x00, 0x00, 0x0F}},
      // e-pawn: list index 12 (K, R, N, B, Q, B, N, R, pawns a-h), code 15.
      {"e4", {0x00, 0x00, 0xCF, 0x0F}},
      {"--", {0x00, 0x00, 0x00, 0x0F}},
      // Nf3: g-knight (6) +15 -> code 7; Nc6: b-knight (2) -15 -> code 2;
      // Bc4: f-bishop (5), rank up, file down -> 8 + file c = 10; Bc5: both
      // down -> file c = 2; O-O: king code 10.
      {"e4 e5 Nf3 Nc6 Bc4 Bc5 O-O", {0x00, 0x00, 0xCF, 0xCF, 0x67, 0x22, 0x5A, 0x52, 0x0A, 0x0F}},
      // Qh5: queen (4) on its own file 3, then h5 = 39 + 64.
      {"e4 e5 Qh5", {0x00, 0x00, 0xCF, 0xCF, 0x43, 0x67, 0x0F}},
      // Rh3: h-rook (7) along the file -> 8 + rank 2; Ra6: a-rook (1) -> 8 + 5;
      // Rd3 along the rank -> file 3. Qd3 along the file -> 8 + 2.
      {"h4 a5 Rh3 Ra6 Rd3", {0x00, 0x00, 0xFF, 0x8F, 0x7A, 0x1D, 0x73, 0x0F}},
      {"d4 e5 Qd3", {0x00, 0x00, 0xBF, 0xCF, 0x4A, 0x0F}},
      // a6: a-pawn (8) one step -> code 1; exd6 en passant: +7 -> code 0.
      {"e4 a6 e5 d5 exd6", {0x00, 0x00, 0xCF, 0x81, 0xC1, 0xBF, 0xC0, 0x0F}},
      // Black: O-O-O is the king's code 9 (e8 - 2).
      {"d4 d5 Nc3 Nc6 Bf4 Bf5 Qd2 Qd7 O-O-O O-O-O",
       {0x00, 0x00, 0xBF, 0xBF, 0x28, 0x22, 0x35, 0x3D, 0x49, 0x4E, 0x09, 0x09, 0x0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moves);
    g.Clear();
    play(g, c.moves);
    EXPECT_EQ(encode(g), c.bytes);
    ASSERT_EQ(decode(c.bytes, h), OK);
    EXPECT_EQ(encode(h), c.bytes);
  }
}

TEST_F(RecordTest, CommentsNagsAndVariations) {
  play(g, "{Z} e4 {A} (d4 $1 {B} (c4) d5) e5 $13");
  const Bytes expected = Rec()({0x00, 0x00,
                                0x0C,              // comment before the first move
                                0xCF, 0x0C,        // e4 {A}
                                0x0D, 0xBF,        // ( d4
                                0x0B, 0x01, 0x0C,  //   $1 {B}
                                0x0D, 0xAF, 0x0E,  //   ( c4 )
                                0xBF, 0x0E,        //   d5 )
                                0xCF, 0x0B, 0x0D,  // e5 $13
                                0x0F})("Z")({0})("A")({0})("B")({0})
                             .b;
  EXPECT_EQ(encode(g), expected);
  ASSERT_EQ(decode(expected, h), OK);
  EXPECT_EQ(pgn(h), pgn(g));
  EXPECT_EQ(encode(h), expected);
}

TEST_F(RecordTest, ExtraTags) {
  g.AddExtraTag("Annotator", "X");
  g.AddExtraTag("annotator", "X");
  g.AddExtraTag("Foo", "");
  g.AddExtraTag("SetUp", "1");
  const Bytes expected = Rec()({243, 1})("X")({9})("annotator")({1})("X")({3})("Foo")({0})(
                             {250, 1})("1")({0x00, 0x00, 0x0F})
                             .b;
  EXPECT_EQ(encode(g), expected);
  ASSERT_EQ(decode(expected, h), OK);
  ASSERT_EQ(h.extraTagCount, 4u);
  EXPECT_STREQ(h.FindExtraTag("Annotator"), "X");
  EXPECT_STREQ(h.FindExtraTag("annotator"), "X");
  EXPECT_STREQ(h.FindExtraTag("Foo"), "");
  EXPECT_STREQ(h.FindExtraTag("SetUp"), "1");
  EXPECT_EQ(encode(h), expected);

  // Without DECODE_Tags the tags are skipped. An event-date entry (never
  // written by the encoder) sets the event date and adds no tag.
  ASSERT_EQ(decode(expected, h, DECODE_Comments), OK);
  EXPECT_EQ(h.extraTagCount, 0u);
  const Bytes dated = Rec()({255, 0x0F, 0xC1, 0x23, 0})({0, 0x0F}).b;
  ASSERT_EQ(decode(dated, h), OK);
  EXPECT_EQ(h.eventDate, 0x0FC123u);
  EXPECT_EQ(h.extraTagCount, 0u);

  // Longest name and value; an empty name cannot be written and is left out.
  const std::string name(240, 'n'), value(255, 'v');
  g.Clear();
  g.AddExtraTag(name.c_str(), value.c_str());
  g.AddExtraTag("", "lost");
  EXPECT_EQ(encode(g), Rec()({240})(name)({255})(value)({0, 0, 0x0F}).b);
}

TEST_F(RecordTest, FenStartWithPromotion) {
  const char* fen = "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1";
  ASSERT_EQ(g.SetStartFen(fen), OK);
  play(g, "b8=N");
  // Flags: set-up start, promotion, under-promotion. The pawn is list index
  // 1 (the king took index 0 when placed after it); +8 with a knight: 1 + 12.
  const Bytes expected = Rec()({0x00, 0x07})(fen)({0})({0x1D, 0x0F}).b;
  EXPECT_EQ(encode(g), expected);
  ASSERT_EQ(decode(expected, h), OK);
  EXPECT_EQ(h.nonStandardStart, 1);
  EXPECT_EQ(h.hasPromotions, 1);
  EXPECT_EQ(h.hasUnderPromotions, 1);
  EXPECT_EQ(encode(h), expected);
  EXPECT_EQ(pgn(h), pgn(g));

  // Queen promotions on both sides: codes 3-5, no under-promotion flag.
  g.Clear();
  ASSERT_EQ(g.SetStartFen("r2nk3/1P6/8/8/8/8/6p1/4K2R w - - 0 1"), OK);
  play(g, "bxa8=Q gxh1=Q");
  const Bytes bytes = encode(g);
  // White pawn index 1, +7 -> code 0 + 3. Black's list: king, knight, rook
  // (moved up when the king was placed), pawn; taking the rook at index 2
  // moves the pawn there; -7 -> 0 + 3.
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[1], 0x03);
  EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), (Bytes{0x13, 0x23, 0x0F}));
  expectRoundTrip(g);
}

// ---------------------------------------------------------------------------
// Round trips

TEST_F(RecordTest, RoundTripRichGame) {
  g.AddExtraTag("Annotator", "someone");
  g.AddExtraTag("Opening", "Ruy Lopez");
  g.AddExtraTag("Custom Tag", "value with \xC3\xA9 UTF-8");
  play(
      g,
      "{start} e4 e5 Nf3 $1 $14 Nc6 {main} (d6 {Philidor} d4 (Bc4 Be7) exd4 (Nd7 $2)) Bb5 a6 "
      "(Nf6 O-O Nxe4 (Bc5 c3)) Ba4 Nf6 O-O Be7 Re1 b5 Bb3 d6 c3 O-O h3 -- d4 $5 {null move above}");
  // Empty variation and comment texts are kept as such.
  g.GoToPly(3);
  ASSERT_EQ(g.OpenVariation(), OK);
  g.SetComment("");
  ASSERT_EQ(g.LeaveVariation(), OK);
  expectRoundTrip(g);
}

// Random legal games with variations at any depth, comments, NAGs, null
// moves, promotions and castling, some from a set-up start.
void randomGame(Game& g, std::mt19937& rng, unsigned plies) {
  std::uniform_int_distribution<int> pct(0, 99);
  const char* fens[] = {nullptr, "r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R w KQkq - 0 1",
                        "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"};
  const char* fen = fens[rng() % 3];
  if (fen != nullptr) g.SetStartFen(fen);
  unsigned played = 0;
  while (played < plies) {
    if (g.depth > 0 && pct(rng) < 30) {
      g.LeaveVariation();
      g.StepForward();
      continue;
    }
    MoveList list;
    g.currentPosition->GenerateMoves(&list);
    const bool variationHere = g.LastPlayedNode()->IsMove() && g.depth < 6 && pct(rng) < 15;
    if (variationHere) {
      g.OpenVariation();
      if (pct(rng) < 20) g.AppendComment("before");
      const unsigned n = 1 + rng() % 4;
      for (unsigned i = 0; i < n; ++i) {
        MoveList vl;
        g.currentPosition->GenerateMoves(&vl);
        if (vl.count == 0) break;
        g.AppendMove(vl[rng() % vl.count], nullptr);
      }
      if (pct(rng) < 50) {
        g.LeaveVariation();
        g.StepForward();
      }
      continue;
    }
    if (list.count == 0) {
      if (g.depth == 0) break;
      g.LeaveVariation();
      g.StepForward();
      continue;
    }
    if (pct(rng) < 2 && !g.currentPosition->IsKingInCheck()) {
      ChessMove null{};
      null.piece = makePiece(g.currentPosition->sideToMove, KING);
      null.from = null.to = g.currentPosition->KingSquare(g.currentPosition->sideToMove);
      null.captured = null.promotion = EMPTY;
      g.AppendMove(null, nullptr);
    } else {
      g.AppendMove(list[rng() % list.count], nullptr);
    }
    if (g.depth == 0) ++played;
    if (pct(rng) < 10)
      g.AppendComment(std::string("c").append(std::to_string(rng() % 1000)).c_str());
    while (pct(rng) < 10) g.LastPlayedNode()->AddNag(static_cast<std::uint8_t>(1 + rng() % 255));
  }
  while (g.depth > 0) {
    g.LeaveVariation();
    g.StepForward();
  }
}

TEST_F(RecordTest, RoundTripRandomGames) {
  std::mt19937 rng(20261221);
  RecordSummary total, one;
  unsigned setUp = 0, promotions = 0, busy = 0;  // busy: games with over 20 variations
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    g.Clear();
    randomGame(g, rng, 20 + rng() % 100);
    if (rng() % 4 == 0) g.AddExtraTag("Source", std::string("r").append(std::to_string(i)).c_str());
    expectRoundTrip(g);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
    ASSERT_EQ(g.EncodeRecord(buf, one), OK);
    total.variationCount += one.variationCount;
    total.nagCount += one.nagCount;
    total.commentCount += one.commentCount;
    setUp += g.nonStandardStart;
    promotions += g.hasUnderPromotions;
    busy += one.variationCount > 20;
  }
  // The games really hold what the round trip is meant to cover.
  EXPECT_GT(total.variationCount, 500u);
  EXPECT_GT(total.nagCount, 500u);
  EXPECT_GT(total.commentCount, 500u);
  EXPECT_GT(setUp, 100u);
  EXPECT_GT(promotions, 10u);
  EXPECT_GT(busy, 10u);
}

// ---------------------------------------------------------------------------
// The incremental main-line reader

TEST_F(RecordTest, IncrementalReaderFollowsTheMainLine) {
  std::mt19937 rng(7);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    g.Clear();
    randomGame(g, rng, 40);
    const Bytes bytes = encode(g);
    for (std::uint8_t build : {1, 0}) {
      RecordBuffer in;
      in.WrapBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      h.Clear();
      h.buildTree = build;
      ASSERT_EQ(h.DecodeStartBoard(in), OK);
      EXPECT_EQ(h.nonStandardStart, g.nonStandardStart);
      g.GoToStart();
      ChessMove m;
      ErrorCode e;
      while ((e = h.DecodeNextMainMove(in, &m)) == OK) {
        ASSERT_TRUE(g.currentNode->IsMove());
        EXPECT_EQ(m.from, g.currentNode->move.from);
        EXPECT_EQ(m.to, g.currentNode->move.to);
        g.StepForward();
        EXPECT_EQ(h.currentPosition->CompareBoards(*g.currentPosition), 0);
        EXPECT_EQ(h.currentPly, g.currentPly);
      }
      EXPECT_EQ(e, ERROR_EndOfMoveList);
      EXPECT_TRUE(g.AtLineEnd());
      // With buildTree 0 no node is taken.
      EXPECT_EQ(h.plyCount, build ? g.plyCount : 0);
      EXPECT_EQ(h.firstNode->next->IsMove(), build == 1 && g.plyCount > 0);
    }
  }

  // Bad data: a misplaced end, a record cut short, a bad move byte, and a
  // buffer already in error.
  struct Bad {
    Bytes bytes;
    ErrorCode code;
  };
  const Bad bad[] = {
      {{0x00, 0x00, 0xCF, 0x0E}, ERROR_GameSyntax},
      {{0x00, 0x00, 0xCF, 0x0D, 0xBF, 0x0F}, ERROR_GameSyntax},
      {{0x00, 0x00, 0xCF}, ERROR_GameSyntax},
      {{0x00, 0x00, 0xCF, 0xCF, 0x43}, ERROR_GameSyntax},
      {{0x00, 0x00, 0xCF, 0x66}, ERROR_BadMoveByte},
  };
  for (const Bad& b : bad) {
    RecordBuffer in;
    in.WrapBytes(b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size()));
    h.Clear();
    ASSERT_EQ(h.DecodeStartBoard(in), OK);
    ErrorCode e;
    while ((e = h.DecodeNextMainMove(in, nullptr)) == OK) {
    }
    EXPECT_EQ(e, b.code);
  }
  // Once the buffer ran out, it stays so.
  const Bytes cut{0x00, 0x00, 0xCF};
  RecordBuffer in;
  in.WrapBytes(cut.data(), 3);
  h.Clear();
  ASSERT_EQ(h.DecodeStartBoard(in), OK);
  EXPECT_EQ(h.DecodeNextMainMove(in, nullptr), OK);
  EXPECT_EQ(h.DecodeNextMainMove(in, nullptr), ERROR_GameSyntax);
  EXPECT_EQ(h.DecodeNextMainMove(in, nullptr), ERROR_GameSyntax);
}

// The reader that checks paths on a mask of occupied squares answers every
// byte as the reader that walks the board: the same code, the same move,
// the same bytes taken. Positions: the main lines of random games (set-up
// starts with promotions, castling and en passant among them) and
// hand-made ones with pieces on the edges, blocked lines, a capturable king
// and an en-passant square.
TEST_F(RecordTest, MaskReaderAnswersAsTheBoardReader) {
  std::vector<Position> positions;
  std::mt19937 rng(20261227);
  for (int i = 0; i < 40; ++i) {
    g.Clear();
    randomGame(g, rng, 60);
    for (g.GoToStart();; g.StepForward()) {
      positions.push_back(*g.currentPosition);
      if (!g.currentNode->IsMove()) break;
    }
  }
  const char* fens[] = {
      "r3k2r/pppq1ppp/2n5/3pP3/1b6/2N2N2/PPP2PPP/R2QK2R w KQkq d6 0 1",
      "Q6k/1P4PR/8/3Kp3/8/8/1p4p1/q3B2r b - - 0 1",
      "7k/8/8/8/8/8/8/K7 w - - 0 1",
      "rnbqkbnr/pp1ppppp/8/8/2pPP3/8/PPP2PPP/RNBQKBNR b KQkq d3 0 1",
      "4k3/8/8/8/8/8/8/R3K2R w - - 0 1",
      "2k5/8/8/8/8/8/8/QR2K3 w - - 0 1",
  };
  for (const char* fen : fens) {
    Position p;
    ASSERT_EQ(p.ReadFen(fen), OK) << fen;
    positions.push_back(p);
  }
  std::size_t accepted = 0, special = 0;
  for (const Position& p : positions) {
    std::uint64_t occupied = 0;
    for (int sq = 0; sq < 64; ++sq)
      if (p.board[sq] != EMPTY) occupied |= std::uint64_t{1} << sq;
    for (int byte = 0; byte < 256; ++byte) {
      if (isRecordMarker(static_cast<std::uint8_t>(byte))) continue;
      // A second byte for a diagonal queen move: none, a square, one out of range.
      const int seconds[] = {-1, REC_QueenDiagonalBase + (byte % 64), 200};
      for (int second : seconds) {
        Bytes bytes{static_cast<std::uint8_t>(byte)};
        if (second >= 0) bytes.push_back(static_cast<std::uint8_t>(second));
        RecordBuffer a, b;
        a.WrapBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        b.WrapBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        a.GetByte();
        b.GetByte();
        ChessMove byBoard, byMask;
        std::memset(&byBoard, 0xA5, sizeof byBoard);
        std::memset(&byMask, 0xA5, sizeof byMask);
        const ErrorCode e = decodeMoveByte(a, byBoard, bytes[0], p);
        ASSERT_EQ(decodeMoveByte(b, byMask, bytes[0], p, occupied), e) << byte << " " << second;
        ASSERT_EQ(std::memcmp(&byBoard, &byMask, sizeof byBoard), 0) << byte << " " << second;
        ASSERT_EQ(a.ReadPosition(), b.ReadPosition());
        if (e == OK) ++accepted;
        if (a.ReadPosition() == 2) ++special;
      }
    }
  }
  // The positions give the readers real moves to agree on, diagonal queen
  // moves among them.
  EXPECT_GT(accepted, 50000u);
  EXPECT_GT(special, 1000u);
}

// ---------------------------------------------------------------------------
// Sizes and shrinking

TEST_F(RecordTest, TooLongAndFull) {
  play(g, "e4");
  const std::string big(70000, 'x');
  g.SetComment(big.c_str());
  play(g, "e5");
  g.SetComment(big.c_str());
  // 4 + 2 x 70001 bytes: more than an index entry's length can hold.
  EXPECT_EQ(g.EncodeRecord(buf), ERROR_GameTooLarge);
  RecordBuffer small;
  small.Allocate(100000);
  EXPECT_EQ(g.EncodeRecord(small), ERROR_BufferFull);
  small.Allocate(3);
  EXPECT_EQ(g.EncodeRecord(small), ERROR_BufferFull);
  EXPECT_LE(small.Length(), 3u);
}

TEST_F(RecordTest, EncodeWithFallback) {
  RecordBuffer small;
  small.Allocate(40);
  const std::string comment(40, 'c');

  // Fits as it is.
  play(g, "e4 e5");
  EXPECT_EQ(g.EncodeWithFallback(small), 0);
  EXPECT_EQ(small.Length(), 0u);

  // Fits once the variations are gone.
  RecordBuffer tiny;
  tiny.Allocate(20);
  g.Clear();
  play(g, "e4 (d4 d5 c4 e6 Nc3 Nf6 Bg5 Be7 e3 O-O Nf3 Nbd7 Rc1 c6 Bd3 dxc4 Bxc4 Nd5 Bxe7 Qxe7) e5");
  EXPECT_EQ(g.EncodeWithFallback(tiny), 1);
  EXPECT_EQ(tiny.Length(), 0u);
  EXPECT_EQ(g.firstNode->next->variationCount, 0u);
  EXPECT_EQ(g.firstNode->next->nextVariation, nullptr);

  // Fits only once the main line's comments are gone too.
  g.Clear();
  g.AppendComment(comment.c_str());
  play(g, "e4 (d4 d5 c4) e5");
  g.AppendComment("short");
  EXPECT_EQ(g.EncodeWithFallback(small), 2);
  EXPECT_EQ(small.Length(), 0u);
  EXPECT_EQ(g.firstNode->comment, nullptr);
  EXPECT_EQ(g.firstNode->next->nextVariation, nullptr);
  EXPECT_EQ(g.firstNode->next->next->comment, nullptr);
  ASSERT_EQ(g.EncodeRecord(small), OK);
  EXPECT_EQ(Bytes(small.Data(), small.Data() + small.Length()), (Bytes{0, 0, 0xCF, 0xCF, 0x0F}));

  // Never fits.
  small.Allocate(3);
  g.Clear();
  play(g, "e4");
  EXPECT_EQ(g.EncodeWithFallback(small), 3);
  EXPECT_EQ(small.Length(), 0u);
}

// ---------------------------------------------------------------------------
// Nesting

// e4, then n variations each nested in the one before (d4 each time).
Bytes nestedRecord(unsigned n) {
  Bytes b{0x00, 0x00, 0xCF};
  for (unsigned i = 0; i < n; ++i) b.insert(b.end(), {0x0D, 0xBF});
  b.insert(b.end(), n, 0x0E);
  b.push_back(0x0F);
  return b;
}

TEST_F(RecordTest, NestingCap) {
  ASSERT_EQ(decode(nestedRecord(kRecordMaxVariationDepth), h), OK);
  EXPECT_EQ(encode(h), nestedRecord(kRecordMaxVariationDepth));
  EXPECT_EQ(decode(nestedRecord(kRecordMaxVariationDepth + 1), h), ERROR_BadMoveByte);
  // Far deeper than any call stack would take: refused, not a crash.
  EXPECT_EQ(decode(nestedRecord(60000), h), ERROR_BadMoveByte);
  {
    const Bytes deep = nestedRecord(60000);
    RecordBuffer in;
    in.WrapBytes(deep.data(), static_cast<std::uint32_t>(deep.size()));
    h.Clear();
    ASSERT_EQ(h.DecodeStartBoard(in), OK);
    EXPECT_EQ(h.DecodeNextMainMove(in, nullptr), OK);
    EXPECT_EQ(h.DecodeNextMainMove(in, nullptr), ERROR_BadMoveByte);
  }

  // The encoder refuses a game it could not read back as too large, so the
  // shrinking encoder stores it without its variations.
  play(g, "e4");
  for (unsigned i = 0; i <= kRecordMaxVariationDepth; ++i) {
    ASSERT_EQ(g.OpenVariation(), OK);
    play(g, "d4");
  }
  EXPECT_EQ(g.EncodeRecord(buf), ERROR_GameTooLarge);
  EXPECT_EQ(g.EncodeWithFallback(buf), 1);
}

// ---------------------------------------------------------------------------
// Hostile records

TEST_F(RecordTest, HostileRecords) {
  const std::string bare = "4k3/8/8/8/8/8/8/4K3 w - - 0 1";
  auto fenRecord = [](const std::string& fen, std::initializer_list<int> moves) {
    return Rec()({0x00, 0x01})(fen)({0})(moves).b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    ErrorCode code;
  };
  const Case cases[] = {
      {"piece index beyond the list", fenRecord(bare, {0x15, 0x0F}), ERROR_BadMoveByte},
      {"piece index beyond the list (black)", fenRecord(bare, {0x00, 0x1F, 0x0F}),
       ERROR_BadMoveByte},
      {"king off the board", fenRecord("4k3/8/8/8/8/8/8/K7 w - - 0 1", {0x01, 0x0F}),
       ERROR_BadMoveByte},
      {"king wraps across the file", fenRecord("4k3/8/8/8/8/8/K7/8 w - - 0 1", {0x04, 0x0F}),
       ERROR_BadMoveByte},
      {"knight wraps across the file", {0x00, 0x00, 0x66, 0x0F}, ERROR_BadMoveByte},
      {"knight off the board", {0x00, 0x00, 0x23, 0x0F}, ERROR_BadMoveByte},
      {"knight code 0", {0x00, 0x00, 0x20, 0x0F}, ERROR_BadMoveByte},
      {"knight code 9", {0x00, 0x00, 0x29, 0x0F}, ERROR_BadMoveByte},
      {"bishop off the board", {0x00, 0x00, 0x30, 0x0F}, ERROR_BadMoveByte},
      {"bishop standing still", {0x00, 0x00, 0x32, 0x0F}, ERROR_BadMoveByte},
      {"rook standing still", {0x00, 0x00, 0x10, 0x0F}, ERROR_BadMoveByte},
      {"own piece on the square (knight)", {0x00, 0x00, 0x26, 0x0F}, ERROR_BadMoveByte},
      {"own piece on the square (rook)", {0x00, 0x00, 0x19, 0x0F}, ERROR_BadMoveByte},
      {"rook through a piece", {0x00, 0x00, 0x1C, 0x0F}, ERROR_BadMoveByte},
      {"castling through pieces", {0x00, 0x00, 0x0A, 0x0F}, ERROR_BadMoveByte},
      {"castling without a rook", fenRecord(bare, {0x0A, 0x0F}), ERROR_BadMoveByte},
      {"castling queen side without a rook", fenRecord(bare, {0x09, 0x0F}), ERROR_BadMoveByte},
      {"castling with the king off its square",
       fenRecord("4k3/8/8/8/8/8/8/3K3R w - - 0 1", {0x0A, 0x0F}), ERROR_BadMoveByte},
      {"promotion off the last rank", {0x00, 0x00, 0xC4, 0x0F}, ERROR_BadMoveByte},
      {"last rank without promotion", fenRecord("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1", {0x11, 0x0F}),
       ERROR_BadMoveByte},
      {"pawn straight onto a piece", {0x00, 0x00, 0xCF, 0xCF, 0xC1, 0x0F}, ERROR_BadMoveByte},
      {"pawn diagonal onto an empty square", {0x00, 0x00, 0xC0, 0x0F}, ERROR_BadMoveByte},
      {"pawn double step off its rank", {0x00, 0x00, 0xCF, 0x81, 0xCF, 0x0F}, ERROR_BadMoveByte},
      {"pawn double step through a piece", {0x00, 0x00, 0x67, 0x8F, 0xDF, 0x0F}, ERROR_BadMoveByte},
      {"capture of the king", fenRecord("4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", {0x00, 0x18, 0x0F}),
       ERROR_BadMoveByte},
      {"queen diagonal second byte below 64",
       {0x00, 0x00, 0xCF, 0xCF, 0x43, 0x27, 0x0F},
       ERROR_BadMoveByte},
      {"queen diagonal second byte not diagonal",
       {0x00, 0x00, 0xCF, 0xCF, 0x43, 20 + 64, 0x0F},
       ERROR_BadMoveByte},
      {"queen diagonal second byte above 127",
       {0x00, 0x00, 0xCF, 0xCF, 0x43, 0xA7, 0x0F},
       ERROR_BadMoveByte},
      {"queen diagonal second byte missing", {0x00, 0x00, 0xCF, 0xCF, 0x43}, ERROR_BufferRead},
      {"end of game inside a variation", {0x00, 0x00, 0xCF, 0x0D, 0xBF, 0x0F}, ERROR_BadMoveByte},
      {"end of variation in the main line", {0x00, 0x00, 0xCF, 0x0E}, ERROR_BadMoveByte},
      {"variation before any move", {0x00, 0x00, 0x0D, 0xBF, 0x0E, 0x0F}, ERROR_StartOfMoveList},
      {"no end", {0x00, 0x00, 0xCF}, ERROR_BufferRead},
      {"nothing", {}, ERROR_BufferRead},
      {"NAG value missing", {0x00, 0x00, 0xCF, 0x0B}, ERROR_BufferRead},
      {"tag code 251", {251, 1, 'x', 0x00, 0x00, 0x0F}, ERROR_GameSyntax},
      {"tag code 254", {254, 0x00, 0x00, 0x0F}, ERROR_GameSyntax},
      {"tag name past the end", {5, 'a', 'b'}, ERROR_BufferRead},
      {"tag value past the end", {3, 'a', 'b', 'c', 200, 'x'}, ERROR_BufferRead},
      {"event date cut", {255, 1, 2}, ERROR_BufferRead},
      {"FEN without its NUL", Rec()({0x00, 0x01})(bare).b, ERROR_BufferRead},
      {"bad FEN", Rec()({0x00, 0x01})("not a fen")({0, 0x0F}).b, ERROR_InvalidFEN},
      {"comment text missing", {0x00, 0x00, 0xCF, 0x0C, 0x0F}, ERROR_BufferRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.Clear();
    play(h, "e4 e5");
    EXPECT_EQ(decode(c.bytes, h), c.code);
    // What was read before the error is kept; no mark of an unread comment
    // is left behind.
    for (MoveNode* n = h.firstNode; n != nullptr; n = n->next) {
      EXPECT_EQ(n->comment, nullptr);
      if (n->IsLineEnd()) break;
    }
  }
  // A bad FEN leaves a standard-start game.
  EXPECT_EQ(decode(Rec()({0x00, 0x01})("8/8/8 w")({0, 0x0F}).b, h), ERROR_InvalidFEN);
  EXPECT_EQ(h.nonStandardStart, 0);
}

TEST_F(RecordTest, NagsOnDecoding) {
  // Eight NAGs and a NAG 0: seven are kept, 0 is ignored.
  Bytes b{0x00, 0x00, 0xCF};
  for (int n = 1; n <= 8; ++n) b.insert(b.end(), {0x0B, static_cast<std::uint8_t>(n)});
  b.insert(b.end(), {0x0B, 0x00, 0x0F});
  ASSERT_EQ(decode(b, h), OK);
  const MoveNode* e4 = h.firstNode->next;
  ASSERT_EQ(e4->nagCount, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(e4->nags[i], i + 1);
  EXPECT_EQ(e4->nags[7], 0);

  // Comments are only read when asked for.
  const Bytes withComment = Rec()({0x00, 0x00, 0xCF, 0x0C, 0x0F})("text")({0}).b;
  ASSERT_EQ(decode(withComment, h, DECODE_Tags), OK);
  EXPECT_EQ(h.firstNode->next->comment, nullptr);
  ASSERT_EQ(decode(withComment, h), OK);
  EXPECT_STREQ(h.firstNode->next->comment, "text");
}

// Every cut of a record stops with 602, and no flipped byte makes the
// decoder misbehave (the sanitizer build checks the memory side). Whatever
// decodes cleanly encodes again into a record that decodes to the same game.
TEST_F(RecordTest, CutAndDamagedRecords) {
  g.AddExtraTag("Annotator", "A");
  ASSERT_EQ(g.SetStartFen("r3k2r/6P1/8/8/8/8/1p6/R3K2R w KQkq - 0 1"), OK);
  play(g, "{s} O-O (Kf1 {k} O-O-O (Kd8 $3)) bxa1=Q Rxa1 Kd7 gxh8=Q (gxh8=N) Rxh8 $4 {end}");
  const Bytes full = encode(g);
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(decode(cut, h), ERROR_BufferRead) << n;
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    Bytes damaged = full;
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f)
      damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
    if (decode(damaged, h) != OK) continue;
    EXPECT_TRUE(h.currentPosition->CheckConsistency());
    const std::string text = pgn(h);
    const Bytes again = encode(h);
    ASSERT_EQ(decode(again, h), OK);
    EXPECT_EQ(pgn(h), text);
  }
  // Random move sections from the standard start, biased towards markers.
  unsigned accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes noise{0x00, 0x00};
    const unsigned n = 1 + rng() % 40;
    for (unsigned k = 0; k < n; ++k)
      noise.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? 11 + rng() % 5 : rng()));
    if (decode(noise, h) != OK) continue;
    ++accepted;
    EXPECT_TRUE(h.currentPosition->CheckConsistency());
    const std::string text = pgn(h);
    ASSERT_EQ(decode(encode(h), h), OK);
    EXPECT_EQ(pgn(h), text);
  }
  EXPECT_GT(accepted, 0u);
}

TEST(RecordCountCode, Boundaries) {
  const std::pair<std::uint32_t, unsigned> table[] = {
      {0, 0},   {10, 10}, {11, 10}, {12, 10}, {13, 11}, {17, 11}, {18, 12},
      {24, 12}, {25, 13}, {34, 13}, {35, 14}, {44, 14}, {45, 15}, {100000, 15}};
  for (const auto& [n, code] : table) EXPECT_EQ(recordCountCode(n), code) << n;
}

}  // namespace
