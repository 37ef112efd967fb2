// The endgame recognizers: the rules' own worked cases, colour symmetry,
// and every 3-piece position plus a seeded sample of each 4-piece class
// checked against the Syzygy tables (a draw must be a table draw, a win
// bound a table win, a loss bound a table loss).
#include "engine/endgame_recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/position.h"

using namespace EndgameRecognizer;

namespace {

Position fromFen(const char* fen) {
  Position pos;
  pos.Init();
  EXPECT_EQ(pos.ReadFen(fen), OK) << fen;
  return pos;
}

// The same position with colours exchanged and ranks mirrored.
Position colourFlipped(const Position& src) {
  Position pos;
  pos.Init();
  pos.Clear();
  for (int sq = 0; sq < 64; ++sq) {
    const std::uint8_t code = src.board[sq];
    if (code != EMPTY) (void)pos.PlacePiece(std::uint8_t(code ^ 8), std::uint8_t(sq ^ 56));
  }
  pos.sideToMove = src.sideToMove ^ 1;
  return pos;
}

}  // namespace

TEST(EndgameRecognizer, WorkedCasesAndColourSymmetry) {
  struct Case {
    const char* fen;
    std::int32_t result;
  } cases[] = {
      {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 8322},      // KPK win, S = 500 + 5 * 4
      {"4k3/8/4K3/4P3/8/8/8/8 b - - 0 1", -8317},     // the same, defender to move
      {"4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", kUnknown},  // king too far behind
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", kDraw},
      {"4k3/8/8/8/8/8/8/4KN2 w - - 0 1", kDraw},
      {"4k3/8/8/8/8/8/8/4KN2 b - - 0 1", kDraw},
      {"4k3/8/8/8/8/8/8/4KR2 w - - 0 1", kUnknown},
      {"4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1", makeResult(900 - 25 * 3 - 10 * 7, kKindLower)},
      {"4k3/8/8/8/8/8/8/3BKB2 w - - 0 1", kDraw},  // both bishops on light squares
      {"k7/8/8/8/8/8/P7/K1B5 w - - 0 1", kDraw},   // wrong bishop, king in the corner
      {"8/8/8/8/3k4/8/P7/K1B5 w - - 0 1", kUnknown},
      {"8/8/8/4k3/8/8/1p6/1K1N4 b - - 0 1", makeResult(0, kKindLower)},  // KPKM
      {"8/8/8/4k3/8/8/1p6/1K1N4 w - - 0 1", makeResult(0, kKindUpper)},
      {"4k3/8/8/8/8/8/8/3NKN2 w - - 0 1", kDraw},      // two knights: corner rule
      {"7k/8/8/8/8/8/8/3NKN2 w - - 0 1", kUnknown},    // defender in a corner
      {"8/8/8/8/8/8/PP6/RK3Bkr w - - 0 1", kUnknown},  // seven pieces: never
  };
  for (const Case& c : cases) {
    const Position pos = fromFen(c.fen);
    EXPECT_EQ(Recognize(pos), c.result) << c.fen;
    EXPECT_EQ(Recognize(colourFlipped(pos)), c.result) << "flipped " << c.fen;
  }
  EXPECT_EQ(resultScore(-8317), -520);
  EXPECT_EQ(resultKind(-8317), 3);
}

TEST(EndgameRecognizer, BishopPairScoreRisesTowardsTheCorner) {
  // The defending king walked from the centre to the corner, the attacking
  // king kept at the same distance: the winning score must rise each step.
  const char* fens[] = {
      "8/8/8/8/3k4/8/3K4/2B2B2 w - - 0 1",  // d4: 3 from a corner
      "8/8/8/8/8/2k5/8/1KBB4 w - - 0 1",    // c3: 2
      "8/8/8/8/8/8/1k6/3KBB2 w - - 0 1",    // b2: 1
  };
  std::int32_t last = -100000;
  for (const char* fen : fens) {
    const std::int32_t r = Recognize(fromFen(fen));
    ASSERT_EQ(resultKind(r), kKindLower) << fen;
    EXPECT_GT(resultScore(r), last) << fen;
    last = resultScore(r);
  }
}

TEST(EndgameRecognizer, ReadsThePositionOnly) {
  Position pos = fromFen("8/8/8/4k3/8/8/8/KBN5 w - - 0 1");
  const std::uint8_t before = pos.board[64];
  (void)Recognize(pos);
  EXPECT_EQ(pos.board[64], before);
}

// ---------------------------------------------------------------------------
// Against the Syzygy tables

#include "core/sha256.h"
#include "engine/syzygy_prober.h"

namespace {

struct Placement {
  std::uint8_t codes[4];
  unsigned n;
};

// One material class: the piece codes, kings first.
struct MaterialClass {
  const char* name;
  std::vector<std::uint8_t> codes;
};

std::string fenOf(const Position& pos) {
  char text[100];
  pos.WriteFen(text, 2);
  return text;
}

// A table's answer and the recognizer's claim disagree (50-move rule
// ignored: a blessed loss is a loss, a cursed win a win).
bool contradicts(std::int32_t result, std::uint32_t wdl) {
  const std::int32_t kind = resultKind(result), score = resultScore(result);
  const bool win = wdl >= 3, loss = wdl <= 1, draw = wdl == 2;
  switch (kind) {
    case kKindExact: return !(score == 0 && draw);
    case kKindLower: return score > 0 ? !win : loss;
    case kKindUpper: return score < 0 ? !loss : win;
    default: return false;
  }
}

struct Tally {
  unsigned probed = 0, claims = 0;
  std::vector<std::string> contradicted;
  std::string Digest() {
    std::sort(contradicted.begin(), contradicted.end());
    std::string all;
    for (const std::string& f : contradicted) all += f + "\n";
    return sha256Hex(all.data(), all.size());
  }
};

void check(const std::uint8_t* codes, const std::uint8_t* squares, unsigned n, Tally& t) {
  std::uint8_t board[64];
  std::memset(board, EMPTY, sizeof board);
  for (unsigned i = 0; i < n; ++i) {
    if (board[squares[i]] != EMPTY) return;
    board[squares[i]] = codes[i];
  }
  for (int side = 0; side < 2; ++side) {
    const std::uint32_t wdl = syzygyProbeWdl(board, side == WHITE);
    if (wdl == kSyzygyFailed) continue;  // illegal placement
    Position pos;
    pos.Init();
    pos.Clear();
    for (unsigned i = 0; i < n; ++i) (void)pos.PlacePiece(codes[i], squares[i]);
    pos.sideToMove = std::uint8_t(side);
    ++t.probed;
    const std::int32_t r = Recognize(pos);
    if (r != kUnknown) ++t.claims;
    if (contradicts(r, wdl)) t.contradicted.push_back(fenOf(pos));
  }
}

class RecognizerVsTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { syzygyInit(VORQ_SHARED_DIR "/testdata/syzygy"); }
};

}  // namespace

TEST_F(RecognizerVsTables, EveryThreePiecePosition) {
  ASSERT_GE(syzygyLargest(), 4u);
  struct Expect {
    std::uint8_t piece;
    unsigned contradictions;
  } classes[] = {{WP, 0}, {WN, 0}, {WB, 0}, {WR, 0}, {WQ, 0},
                 {BP, 0}, {BN, 0}, {BB, 0}, {BR, 0}, {BQ, 0}};
  for (const Expect& e : classes) {
    const std::uint8_t codes[3] = {WK, BK, e.piece};
    Tally t;
    std::uint8_t sq[3];
    for (sq[0] = 0; sq[0] < 64; ++sq[0])
      for (sq[1] = 0; sq[1] < 64; ++sq[1])
        for (sq[2] = 0; sq[2] < 64; ++sq[2]) check(codes, sq, 3, t);
    EXPECT_GT(t.probed, 100000u);
    EXPECT_EQ(t.contradicted.size(), e.contradictions)
        << "piece " << int(e.piece) << " first "
        << (t.contradicted.empty() ? "" : t.contradicted[0]);
  }
}

TEST_F(RecognizerVsTables, SampleOfEachFourPieceClass) {
  ASSERT_GE(syzygyLargest(), 4u);
  struct Expect {
    const char* name;
    std::uint8_t a, b;  // the two pieces besides the kings
    unsigned contradictions;
    const char* digest;
  } classes[] = {
      // The rules ignore a piece left hanging and a pawn that queens with
      // check: those positions are the contradictions pinned here.
      {"KQKP", BQ, WP, 10, "fd0598167da5fd66c64e7812b4cd28bb38cf95b8736818002f22990f5dfb984f"},
      {"KRKP", BR, WP, 236, "fac4e90d69e530bea6c790d54be03187d87af9d35a8980d4b61cabe5acd5f57e"},
      {"KBPK", WB, WP, 0, ""},
      {"KPKB", WP, BB, 0, ""},
      {"KPKN", WP, BN, 0, ""},
      {"KBBK", WB, WB, 6, "6a165cdec4a8ce80b1e1756c260e89c585bbb1b1805ea39d2b3717b79dca8a88"},
      {"KBNK", WB, WN, 381, "f29fce60838c01f1c5b0d706b33218be941541d463c38a21bd76080ec4b82569"},
      {"KRKB", WR, BB, 0, ""},
      {"KRKN", WR, BN, 0, ""},
      {"KBKB", WB, BB, 1, "3aa53af3703487bb5af94a9f8f5d79e1e8360ceba6fd3a9af1f3c4dda49172a7"},
      {"KBKN", WB, BN, 0, ""},
      {"KNKN", WN, BN, 0, ""},
      {"KNNK", WN, WN, 3, "75985e577999b625f5b5dfd4219f4eb8cd9146d819e39ab806bba9f69b78b667"},
  };
  for (const Expect& e : classes) {
    Tally t;
    std::mt19937 rng(20261226);
    std::uniform_int_distribution<int> square(0, 63);
    for (int flip = 0; flip < 2; ++flip) {
      const std::uint8_t codes[4] = {std::uint8_t(WK ^ (flip * 8)), std::uint8_t(BK ^ (flip * 8)),
                                     std::uint8_t(e.a ^ (flip * 8)),
                                     std::uint8_t(e.b ^ (flip * 8))};
      for (int i = 0; i < 40000; ++i) {
        std::uint8_t sq[4];
        for (std::uint8_t& s : sq) s = std::uint8_t(square(rng));
        check(codes, sq, 4, t);
      }
    }
    EXPECT_GT(t.claims, 100u) << e.name;
    const std::size_t count = t.contradicted.size();
    EXPECT_EQ(count, e.contradictions) << e.name;
    EXPECT_EQ(count ? t.Digest() : std::string(), e.digest) << e.name;
  }
}

// Every (pawn, defending king, attacking king) entry of the queen- and
// rook-against-pawn draw tables, tried with the heavy piece on every square
// and either side to move: an entry that the tables contradict for most
// squares of the piece would be a wrong entry rather than the rule's known
// blind spot (a hanging piece, a pawn that promotes with check).
TEST_F(RecognizerVsTables, HeavyPiecePawnDrawEntries) {
  ASSERT_GE(syzygyLargest(), 4u);
  std::vector<std::string> suspicious;
  for (const std::uint8_t heavy : {WQ, WR}) {
    for (std::uint8_t pawn = 8; pawn < 40; ++pawn) {
      if ((pawn & 7) > 3) continue;
      for (const std::uint8_t* k = kingTargets[pawn]; *k != NO_SQUARE; ++k) {
        for (std::uint8_t wk = 0; wk < 64; ++wk) {
          unsigned probed = 0, contradicted = 0, draws = 0;
          for (std::uint8_t piece = 0; piece < 64; ++piece) {
            const std::uint8_t codes[4] = {WK, BK, heavy, BP};
            const std::uint8_t sq[4] = {wk, *k, piece, pawn};
            Tally t;
            check(codes, sq, 4, t);
            probed += t.probed;
            contradicted += unsigned(t.contradicted.size());
            draws += t.claims;
          }
          if (draws > 0 && 2 * contradicted > probed) {
            char name[32];
            std::snprintf(name, sizeof name, "%c %c%c %c%c %c%c", pieceLetters[heavy],
                          'a' + (pawn & 7), '1' + (pawn >> 3), 'a' + (*k & 7), '1' + (*k >> 3),
                          'a' + (wk & 7), '1' + (wk >> 3));
            suspicious.push_back(name);
          }
        }
      }
    }
  }
  std::string list;
  for (const std::string& s : suspicious) list += s + "\n";
  EXPECT_EQ(list, "");
}
