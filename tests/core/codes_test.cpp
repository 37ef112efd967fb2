// Material signatures, pawn-home codes, ECO codes and packed dates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/eco_code.h"
#include "core/material_signature.h"
#include "core/packed_date.h"
#include "core/pawn_home.h"

namespace {

// Material counts by piece code: 1-6 White K Q R B N P, 9-14 Black.
struct Counts {
  // Indexed by piece code. Slots without a piece code (0, 7, 8 and 15) stay zero, so a test names
  // just the ten counts it varies.
  std::uint8_t c[16] = {};
  Counts(int wq, int wr, int wb, int wn, int wp, int bq, int br, int bb, int bn, int bp) {
    // Both sides get a king, as on a real board. The kings must leave no trace in the signature:
    // ten zero counts are expected to give 0.
    c[1] = c[9] = 1;
    c[2] = wq, c[3] = wr, c[4] = wb, c[5] = wn, c[6] = wp;
    c[10] = bq, c[11] = br, c[12] = bb, c[13] = bn, c[14] = bp;
  }
  MaterialSignature sig() const { return materialFromCounts(c); }
};

TEST(MaterialSignature, FieldLayout) {
  // Worked out from the fields: 1<<22 | 2<<20 | 2<<18 | 2<<16 | 8<<12 for White and 1<<10 | 2<<8 |
  // 2<<6 | 2<<4 | 8 for Black give 0x6A86A8, which is 6981288.
  EXPECT_EQ(Counts(1, 2, 2, 2, 8, 1, 2, 2, 2, 8).sig(), 6981288u);
  EXPECT_EQ(Counts(1, 2, 2, 2, 8, 1, 2, 2, 2, 8).sig(), kStartMaterialSignature);
  // The rows with a single non-zero count pin one field each, so a wrong shift fails in the row of
  // its own piece. The last row fills every field at once: four piece fields at 3 make FF, then
  // the pawns give 8, for each side.
  struct {
    Counts counts;
    MaterialSignature sig;
  } cases[] = {
      {Counts(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0},
      {Counts(1, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1u << 22},
      {Counts(0, 1, 0, 0, 0, 0, 0, 0, 0, 0), 1u << 20},
      {Counts(0, 0, 1, 0, 0, 0, 0, 0, 0, 0), 1u << 18},
      {Counts(0, 0, 0, 1, 0, 0, 0, 0, 0, 0), 1u << 16},
      {Counts(0, 0, 0, 0, 7, 0, 0, 0, 0, 0), 7u << 12},
      {Counts(0, 0, 0, 0, 0, 1, 0, 0, 0, 0), 1u << 10},
      {Counts(0, 0, 0, 0, 0, 0, 1, 0, 0, 0), 1u << 8},
      {Counts(0, 0, 0, 0, 0, 0, 0, 1, 0, 0), 1u << 6},
      {Counts(0, 0, 0, 0, 0, 0, 0, 0, 1, 0), 1u << 4},
      {Counts(0, 0, 0, 0, 0, 0, 0, 0, 0, 5), 5u},
      // Piece fields saturate at 3 and never spill into their neighbours.
      {Counts(9, 0, 0, 0, 0, 0, 0, 0, 0, 0), 3u << 22},
      {Counts(0, 0, 0, 4, 0, 0, 0, 0, 5, 0), (3u << 16) | (3u << 4)},
      {Counts(3, 3, 3, 3, 8, 3, 3, 3, 3, 8), 0xFF8FF8},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.counts.sig(), tc.sig);
}

TEST(MaterialSignature, CanBecome) {
  const MaterialSignature start = kStartMaterialSignature;
  const MaterialSignature qrVsR = Counts(1, 1, 0, 0, 0, 0, 1, 0, 0, 0).sig();
  const MaterialSignature twoWhiteQueens = Counts(2, 0, 0, 0, 0, 0, 0, 0, 0, 0).sig();
  const MaterialSignature threeKnights = Counts(0, 0, 0, 3, 0, 0, 0, 0, 0, 0).sig();
  const MaterialSignature blackPawnExtra = Counts(0, 0, 0, 0, 0, 0, 0, 0, 0, 1).sig();
  const MaterialSignature bare = Counts(0, 0, 0, 0, 0, 0, 0, 0, 0, 0).sig();
  // The flags say whether a promotion and an under-promotion can still come in the game. Without
  // them no count may rise; with them a queen or a knight may appear, but a pawn may not.
  struct {
    MaterialSignature cur, tgt;
    bool promo, under, expected;
  } cases[] = {
      {start, qrVsR, false, false, true},
      {start, twoWhiteQueens, false, false, false},
      {start, twoWhiteQueens, true, false, true},
      {start, threeKnights, true, false, false},  // a third knight needs an under-promotion
      {start, threeKnights, false, true, true},
      {bare, blackPawnExtra, true, true, false},  // pawns never come back
      {qrVsR, start, true, true, false},
      {start, start, false, false, true},
      {qrVsR, Counts(0, 1, 0, 0, 0, 1, 1, 0, 0, 0).sig(), false, false,
       false},  // a black queen appears
      {qrVsR, bare, false, false, true},
  };
  // std::hex stays in force for the rest of the message, which does no harm to the two flags, as
  // they print as 0 or 1.
  for (const auto& tc : cases)
    EXPECT_EQ(materialCanBecome(tc.cur, tc.tgt, tc.promo, tc.under), tc.expected)
        << std::hex << tc.cur << " -> " << tc.tgt << " promo " << tc.promo << " under " << tc.under;
}

// The order of the arguments is the order in which the pawns left home, and the matching depends
// on it. A refused append is reported with EXPECT_TRUE because the ASSERT macros cannot be used in
// a function that returns a value.
PawnHomeList listOf(std::initializer_list<unsigned> bits) {
  PawnHomeList list;
  for (unsigned b : bits) EXPECT_TRUE(pawnHomeListAppend(list, b));
  return list;
}

TEST(PawnHome, MaskOfBoard) {
  std::uint8_t board[64];
  // 7 marks an empty square here, so the mask of this board has no bit set.
  std::memset(board, 7, sizeof board);
  EXPECT_EQ(homePawnMaskOfBoard(board), 0);
  // Squares count from a1 = 0 along the ranks: 8 to 15 are a2 to h2, and 48 to 55 are a7 to h7.
  // Codes 6 and 14 are the White and the Black pawn.
  for (int f = 0; f < 8; ++f) board[8 + f] = 6, board[48 + f] = 14;
  EXPECT_EQ(homePawnMaskOfBoard(board), 0xFFFF);
  board[12] = 7;   // e2 gone: bit 15 - 4
  board[48] = 7;   // a7 gone: bit 7
  board[15] = 14;  // a black pawn on h2 is not a white home pawn
  // Bits 11, 7 and 8 are cleared, which leaves 0xF67F. The h2 bit goes although the square is
  // occupied, because the piece code must match the side too.
  EXPECT_EQ(homePawnMaskOfBoard(board), 0xFFFF & ~(1u << 11) & ~(1u << 7) & ~(1u << 8));
  EXPECT_EQ(pawnHomeBitOfSquare(8), 15);  // a2
  EXPECT_EQ(pawnHomeBitOfSquare(15), 8);  // h2
  EXPECT_EQ(pawnHomeBitOfSquare(48), 7);  // a7
  EXPECT_EQ(pawnHomeBitOfSquare(55), 0);  // h7
  // Square 28 is e4, where no pawn starts, so the answer is 0xFF, a value outside the bit numbers
  // 0 to 15.
  EXPECT_EQ(pawnHomeBitOfSquare(28), 0xFF);
}

TEST(PawnHome, ListPacking) {
  PawnHomeList list = listOf({11, 3, 15});
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.nibbles[0], 0xB3);  // first entry in the high half
  EXPECT_EQ(list.nibbles[1], 0xF0);
  // Thirteen more entries fill the list to 16. Bits 3, 11 and 15 go in a second time here, so
  // appending does not look for duplicates; the list is bounded by its room alone.
  for (unsigned i = 3; i < 16; ++i) EXPECT_TRUE(pawnHomeListAppend(list, i % 16));
  EXPECT_FALSE(pawnHomeListAppend(list, 1));
  EXPECT_EQ(list.count, 16);
  // A count beyond what the 8 bytes hold (a corrupt index entry) reads as 16.
  PawnHomeList bad = list;
  // The size is clamped when the list is read, so a wild count cannot lead a reader beyond the
  // nibbles. The mask must therefore equal that of the full list.
  bad.count = 200;
  EXPECT_EQ(pawnHomeListSize(bad), 16u);
  EXPECT_EQ(pawnHomeMask(bad), pawnHomeMask(list));
}

TEST(PawnHome, CanMatchPrefixAndMask) {
  // The bits come out as e2 = 11, d2 = 12, e7 = 3 and c7 = 5.
  const unsigned e2 = pawnHomeBitOfSquare(12), d2 = pawnHomeBitOfSquare(11),
                 e7 = pawnHomeBitOfSquare(52), c7 = pawnHomeBitOfSquare(50);
  const PawnHomeMask noE2 = static_cast<PawnHomeMask>(0xFFFF & ~(1u << e2));
  const PawnHomeMask noE2E7 = static_cast<PawnHomeMask>(noE2 & ~(1u << e7));
  const PawnHomeMask noD2 = static_cast<PawnHomeMask>(0xFFFF & ~(1u << d2));
  const PawnHomeList game = listOf({e2, e7, d2});  // 1.e4 e5 2.d4
  // A target matches when it equals the mask after some number of entries, zero included. The
  // game's list passes through 0xFFFF, 0xF7FF, 0xF7F7 and 0xE7F7. The target without d2 is 0xEFFF,
  // which is not among them, although the d2 pawn does leave later.
  struct {
    PawnHomeMask target;
    PawnHomeList list;
    bool expected;
  } cases[] = {
      {0xFFFF, game, true},
      {0xFFFF, PawnHomeList{}, true},
      {noE2, game, true},
      {noE2E7, game, true},
      {noD2, game, false},  // e2 left first and never comes back
      {static_cast<PawnHomeMask>(noE2E7 & ~(1u << c7)), game, false},
      {noE2, PawnHomeList{}, false},
      {noE2, listOf({d2, e2}), false},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(pawnHomeCanMatch(tc.target, tc.list), tc.expected) << std::hex << tc.target;

  // The second list must agree entry by entry with the start of the first, longer one. An empty
  // list is a prefix of any list.
  EXPECT_TRUE(pawnHomePrefixEqual(game, listOf({e2, e7})));
  EXPECT_TRUE(pawnHomePrefixEqual(game, PawnHomeList{}));
  EXPECT_FALSE(pawnHomePrefixEqual(game, listOf({e2, c7})));
  EXPECT_EQ(pawnHomeMask(game), static_cast<PawnHomeMask>(noE2E7 & ~(1u << d2)));
  EXPECT_EQ(pawnHomeMask(PawnHomeList{}), 0xFFFF);
}

TEST(EcoCode, FromStringToString) {
  // A code is letter * 13100 + first digit * 1310 + second digit * 131 + 1, with A as 0. B12 is
  // 13100 + 1310 + 262 + 1 = 14673. A small letter adds 1 + 5 * its index and a digit from 1 to 4
  // adds itself, so c3 adds 1 + 10 + 3 = 14. Missing digits count as 0, and 0 means no code.
  struct {
    const char* text;
    EcoCode code;
    const char* basic;     // ecoToString, not extended
    const char* extended;  // ecoToString, extended
  } cases[] = {
      {"A00", 1, "A00", "A00"},
      {"B12", 14673, "B12", "B12"},
      {"B12c3", 14687, "B12", "B12c3"},
      {"b12c3", 14687, "B12", "B12c3"},
      {"E99z4", 65500, "E99", "E99z4"},
      {"B12c", 14684, "B12", "B12c"},
      {"B12a", 14674, "B12", "B12a"},
      {"B12a1", 14675, "B12", "B12a1"},
      {"c45z9", 32222, "C45", "C45z"},  // the digit 9 is ignored
      {"C45 x", 26200 + 4 * 1310 + 5 * 131 + 1, "C45", "C45"},
      {"C", 26201, "C00", "C00"},
      {"B1", 13100 + 1310 + 1, "B10", "B10"},  // B1 reads like B10
      {"F00", 0, "", ""},
      {"Bx", 0, "", ""},
      {"B1x", 0, "", ""},
      {"", 0, "", ""},
      {"?", 0, "", ""},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ecoFromString(tc.text), tc.code) << tc.text;
    // Both conversions share this buffer; the first text has been compared before the second one
    // overwrites it.
    char out[kEcoTextSize];
    EXPECT_STREQ(ecoToString(tc.code, out, false), tc.basic) << tc.text;
    EXPECT_STREQ(ecoToString(tc.code, out, true), tc.extended) << tc.text;
  }
  EXPECT_EQ(ecoFromString(nullptr), 0);
  // Every code from A00 to E99z4 survives a text round trip.
  for (unsigned code = 1; code <= 65500; ++code) {
    // The extended form is needed here, since the basic form drops the sub-code. ASSERT_EQ stops
    // at the first bad code instead of reporting thousands.
    char out[kEcoTextSize];
    ASSERT_EQ(ecoFromString(ecoToString(static_cast<EcoCode>(code), out, true)), code) << out;
  }
}

TEST(EcoCode, BasicAndLastSubCode) {
  // The basic code cuts the sub-code off. The last sub-code fills in what is missing with its
  // highest value: z4 after a bare code, 4 after a letter alone, and nothing when the digit is
  // there already.
  struct {
    const char* text;
    const char* basic;
    const char* last;
  } cases[] = {
      {"B12", "B12", "B12z4"}, {"B12c", "B12", "B12c4"}, {"B12c3", "B12", "B12c3"},
      {"A00", "A00", "A00z4"}, {"E99", "E99", "E99z4"},  {"E99z", "E99", "E99z4"},
  };
  for (const auto& tc : cases) {
    EcoCode code = ecoFromString(tc.text);
    EXPECT_EQ(ecoBasicCode(code), ecoFromString(tc.basic)) << tc.text;
    EXPECT_EQ(ecoLastSubCode(code), ecoFromString(tc.last)) << tc.text;
  }
  // Each basic code covers 131 values, itself and 130 sub-codes: 14673 + 130 = 14803.
  EXPECT_EQ(ecoLastSubCode(ecoFromString("B12")), 14803);
  // 0 means no code and must stay 0, or a range search built from it would cover real codes.
  EXPECT_EQ(ecoBasicCode(0), 0);
  EXPECT_EQ(ecoLastSubCode(0), 0);
}

TEST(PackedDate, TextBothWays) {
  // Each row is checked in both directions. A zero field is unknown and shows as question marks,
  // and the fields are independent: a month and day can stand without a year.
  struct {
    PackedDate date;
    const char* text;
  } cases[] = {
      {0, "????.??.??"},
      {makeDate(2023, 11, 15), "2023.11.15"},
      {makeDate(2023, 0, 0), "2023.??.??"},
      {makeDate(1999, 5, 0), "1999.05.??"},
      {makeDate(0, 3, 4), "????.03.04"},
      {makeDate(2047, 12, 31), "2047.12.31"},
      {makeDate(7, 1, 2), "0007.01.02"},
  };
  for (const auto& tc : cases) {
    char out[kDateTextSize];
    EXPECT_STREQ(dateToText(tc.date, out), tc.text);
    EXPECT_EQ(dateFromText(tc.text), tc.date) << tc.text;
  }
  // Five bits for the day, four for the month and the year above them: 1035776 + 352 + 15 =
  // 1036143.
  EXPECT_EQ(makeDate(2023, 11, 15), 2023u * 512 + 11 * 32 + 15);
  // Bits above the 20 of the layout never widen the text.
  char out[kDateTextSize];
  // The month field can hold 15, which no calendar has; it is printed as it is, in two digits, so
  // the text still fits the buffer.
  EXPECT_STREQ(dateToText(0xFFFFFFFFu, out), "2047.15.31");
}

TEST(PackedDate, FromText) {
  // Bad fields do not have the same effect. A year above 2047 becomes unknown while month and day
  // are kept, but a month above 12 takes the day with it. The very long digit runs check that an
  // overflowing number does not wrap into a valid one.
  struct {
    const char* text;
    PackedDate date;
  } cases[] = {
      {"1999.13.05", makeDate(1999, 0, 0)},   // a month above 12: the year alone
      {"1999.12.32", makeDate(1999, 12, 0)},  // a day above 31 is dropped
      {"2048.01.01", makeDate(0, 1, 1)},
      {"1999", makeDate(1999, 0, 0)},
      {"1999.5", makeDate(1999, 5, 0)},
      {"??.??.??", 0},
      {"", 0},
      {"1999.??.07", makeDate(1999, 0, 7)},
      {"99999999999999999999.01.01", makeDate(0, 1, 1)},
      {"2000.99999999999999.01", makeDate(2000, 0, 0)},
  };
  for (const auto& tc : cases) EXPECT_EQ(dateFromText(tc.text), tc.date) << tc.text;
  EXPECT_EQ(dateFromText(nullptr), 0u);
}

TEST(PackedDate, TextIsValid) {
  // Stricter than dateFromText, which turns 2048.01.01 into a date of unknown year where this
  // refuses it. Fields may be empty or missing from the end, but a field that mixes digits with
  // question marks, a third dot or a leading space is refused.
  struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2023.11.15", true},  {"????.??.??", true},
      {"2023.??.??", true},  {"", true},
      {"2023", true},        {"2023.", true},
      {"2047.12.31", true},  {"..", true},
      {"2048.01.01", false}, {"2023.13.01", false},
      {"2023.12.32", false}, {"2023.11.15.", false},
      {"20?3.11.15", false}, {"?3.01.01", false},
      {"2023-11-15", false}, {"2023.1a.01", false},
      {" 2023", false},      {"99999999999999999999", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(dateTextIsValid(tc.text), tc.valid) << tc.text;
}

TEST(PackedDate, AddMonths) {
  // Counting months from zero, 2023.05 is 2023 * 12 + 4 = 24280; minus 29 it is 24251 = 2020 * 12
  // + 11, which is December 2020. An unknown month acts as the December before when going forward
  // and as January when going back. The day is carried over as it is.
  struct {
    PackedDate date;
    int months;
    PackedDate expected;
  } cases[] = {
      {makeDate(2023, 11, 15), 3, makeDate(2024, 2, 15)},
      {makeDate(2024, 2, 15), -3, makeDate(2023, 11, 15)},
      {makeDate(2023, 12, 1), 1, makeDate(2024, 1, 1)},
      {makeDate(2023, 1, 1), -1, makeDate(2022, 12, 1)},
      {makeDate(2023, 5, 9), 0, makeDate(2023, 5, 9)},
      {makeDate(2023, 5, 9), 24, makeDate(2025, 5, 9)},
      {makeDate(2023, 5, 9), -29, makeDate(2020, 12, 9)},
      {makeDate(2023, 0, 0), 1, makeDate(2023, 1, 0)},  // unknown month: forward to January
      {makeDate(2023, 0, 0), 3, makeDate(2023, 3, 0)},
      {makeDate(2023, 0, 0), -1, makeDate(2022, 12, 0)},  // back to December of the year before
      {makeDate(2023, 0, 0), -2, makeDate(2022, 11, 0)},
  };
  for (const auto& tc : cases) {
    // Two buffers, because both texts appear in one failure message and a shared one would show
    // the same date twice.
    char a[kDateTextSize], b[kDateTextSize];
    EXPECT_EQ(dateAddMonths(tc.date, tc.months), tc.expected)
        << dateToText(tc.date, a) << " + " << tc.months << " gave "
        << dateToText(dateAddMonths(tc.date, tc.months), b);
  }
  // The year is not bounded above by the layout.
  EXPECT_EQ(dateAddMonths(makeDate(2047, 12, 5), 1) >> kDateYearShift, 2048u);
}

}  // namespace
