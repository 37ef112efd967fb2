/*
 * Tests how an index entry packs its fields into shared words and bytes, and what it does with
 * values out of range. Entries are filled through setters, or from raw bytes by FromDisk, and
 * checked through the getters or the bytes that ToDisk gives. Init comes first wherever an entry
 * is built by setters, while FromDisk fills a bare one. The last test also uses a name base,
 * against which FixNameIds checks the ids.
 */
#include "storage/index_entry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/packed_date.h"
#include "storage/name_base.h"
#include "tests/storage/storage_files.h"

namespace {

Bytes diskForm(const IndexEntry& e) {
  Bytes b(kIndexEntryDiskSize);
  e.ToDisk(b.data());
  return b;
}

TEST(IndexEntry, EachFieldChangesOnlyItsOwnBits) {
  // Every setter, applied to an entry whose bits are all set, must clear its
  // own field and nothing else; the getters read back what was set.
  struct Field {
    const char* name;
    void (*set)(IndexEntry&, std::uint32_t);
    std::uint32_t (*get)(const IndexEntry&);
    // The largest value the field can hold, with all its bits set: 131071 is 17 bits, 1048575 is
    // 20 and 262143 is 18.
    std::uint32_t max;
  };
  const Field fields[] = {
      {"offset", [](IndexEntry& e, std::uint32_t v) { e.SetOffset(v); },
       [](const IndexEntry& e) { return e.GetOffset(); }, 0xFFFFFFFF},
      {"length", [](IndexEntry& e, std::uint32_t v) { e.SetLength(v); },
       [](const IndexEntry& e) { return e.GetLength(); }, 131071},
      {"white", [](IndexEntry& e, std::uint32_t v) { e.SetWhite(v); },
       [](const IndexEntry& e) { return e.GetWhite(); }, 1048575},
      {"black", [](IndexEntry& e, std::uint32_t v) { e.SetBlack(v); },
       [](const IndexEntry& e) { return e.GetBlack(); }, 1048575},
      {"event", [](IndexEntry& e, std::uint32_t v) { e.SetEvent(v); },
       [](const IndexEntry& e) { return e.GetEvent(); }, 524287},
      {"site", [](IndexEntry& e, std::uint32_t v) { e.SetSite(v); },
       [](const IndexEntry& e) { return e.GetSite(); }, 524287},
      {"round", [](IndexEntry& e, std::uint32_t v) { e.SetRound(v); },
       [](const IndexEntry& e) { return e.GetRound(); }, 262143},
      {"eco", [](IndexEntry& e, std::uint32_t v) { e.SetEcoCode(std::uint16_t(v)); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetEcoCode()); }, 0xFFFF},
      {"date", [](IndexEntry& e, std::uint32_t v) { e.SetDate(v); },
       [](const IndexEntry& e) { return e.GetDate(); }, 0xFFFFF},
      {"white rating", [](IndexEntry& e, std::uint32_t v) { e.SetWhiteRating(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetWhiteRating()); }, 0xFFF},
      {"white type", [](IndexEntry& e, std::uint32_t v) { e.SetWhiteRatingType(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetWhiteRatingType()); }, 0xF},
      {"black rating", [](IndexEntry& e, std::uint32_t v) { e.SetBlackRating(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetBlackRating()); }, 0xFFF},
      {"black type", [](IndexEntry& e, std::uint32_t v) { e.SetBlackRatingType(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetBlackRatingType()); }, 0xF},
      {"material", [](IndexEntry& e, std::uint32_t v) { e.SetMaterial(v); },
       [](const IndexEntry& e) { return e.GetMaterial(); }, 0xFFFFFF},
      {"stored line", [](IndexEntry& e, std::uint32_t v) { e.SetStoredLine(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetStoredLine()); }, 0xFF},
      {"flags", [](IndexEntry& e, std::uint32_t v) { e.SetFlags(v); },
       [](const IndexEntry& e) { return e.GetFlags(); }, 0x3FFFFF},
      {"result", [](IndexEntry& e, std::uint32_t v) { e.SetResult(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetResult()); }, 0xF},
      {"nags", [](IndexEntry& e, std::uint32_t v) { e.SetNagCode(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetNagCode()); }, 0xF},
      {"comments", [](IndexEntry& e, std::uint32_t v) { e.SetCommentCode(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetCommentCode()); }, 0xF},
      {"variations", [](IndexEntry& e, std::uint32_t v) { e.SetVariationCode(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetVariationCode()); }, 0xF},
      {"plies", [](IndexEntry& e, std::uint32_t v) { e.SetPlyCount(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetPlyCount()); }, 1023},
      {"pawn-home count", [](IndexEntry& e, std::uint32_t v) { e.SetPawnHomeCount(v); },
       [](const IndexEntry& e) { return std::uint32_t(e.GetPawnHomeCount()); }, 63},
  };
  IndexEntry full;
  full.Init();
  for (const Field& f : fields) f.set(full, f.max);
  full.SetEventDate(0);  // the date field owns bits 0-19 only
  // The 12 bits above the date have no row in the table, so the whole word is set to ones
  // directly.
  full.dates = 0xFFFFFFFF;
  std::memset(full.pawnHomeList, 0xFF, 8);
  full.lengthHighAndFlags = 0xFF;
  for (const Field& f : fields) {
    EXPECT_EQ(f.get(full), f.max) << f.name;
    // Each round starts again from the full entry. Clearing one field with too wide a mask would
    // take ones from a neighbour, whose getter would then fall below its maximum.
    IndexEntry e = full;
    f.set(e, 0);
    EXPECT_EQ(f.get(e), 0u) << f.name;
    for (const Field& g : fields) {
      if (&g != &f) {
        EXPECT_EQ(g.get(e), g.max) << f.name << " changed " << g.name;
      }
    }
    if (std::strcmp(f.name, "date") != 0) {
      EXPECT_EQ(e.dates, 0xFFFFFFFFu) << f.name;
    }
    EXPECT_EQ(e.lengthHighAndFlags & 0x40, 0x40) << f.name;  // bit 6 is carried unchanged
  }
}

TEST(IndexEntry, DiskFormOfHighIdsAndLength) {
  IndexEntry e;
  e.Init();
  // 1048575 is 0xFFFFF: its top four bits go to the high half of byte 9 and the other 16 to bytes
  // 10 and 11. Black is 0, so the low half of byte 9 stays 0.
  e.SetWhite(1048575);
  e.SetLength(131071);
  e.SetFlags(1u << 21);
  const Bytes b = diskForm(e);
  EXPECT_EQ(b[4], 0xFF);  // lengthLow
  EXPECT_EQ(b[5], 0xFF);
  EXPECT_EQ(b[6], 0xA0);  // length bit 16 in bit 7, custom flag 6 in bit 5
  EXPECT_EQ(b[9], 0xF0);  // playerHigh
  EXPECT_EQ(b[10], 0xFF);
  EXPECT_EQ(b[11], 0xFF);
  IndexEntry back;
  back.FromDisk(b.data());
  EXPECT_EQ(back.GetWhite(), 1048575u);
  EXPECT_EQ(back.GetBlack(), 0u);
  EXPECT_EQ(back.GetLength(), 131071u);
  EXPECT_TRUE(back.GetFlag(21));
  EXPECT_EQ(diskForm(back), b);
}

TEST(IndexEntry, ReadingCapsRatingsAndPawnHomeCounts) {
  Bytes b(kIndexEntryDiskSize, 0);
  // The type is the top four bits of the word. 0x1FA1 is type 1 and 0xFA1 = 4001, which is cut to
  // 4000 = 0xFA0, so the word reads 0x1FA0 and the type survives.
  b[29] = 0x1F;
  b[30] = 0xA1;  // White: type 1, rating 4001
  b[31] = 0x0F;
  b[32] = 0xA0;  // Black: 4000 stays
  // The top two bits give 3 * 256 = 768 = 0x300 plies; the low six bits give 63, cut to 16.
  b[38] = 0xFF;  // plies bits 8-9, pawn-home count 63
  IndexEntry e;
  e.FromDisk(b.data());
  EXPECT_EQ(e.GetWhiteRatingWord(), 0x1FA0);
  EXPECT_EQ(e.GetBlackRatingWord(), 0x0FA0);
  EXPECT_EQ(e.GetPlyCount(), 0x300u);
  EXPECT_EQ(e.GetPawnHomeCount(), 16u);  // the list has 16 nibbles
}

TEST(IndexEntry, EventDateWithinThreeYears) {
  struct Case {
    PackedDate game;
    PackedDate event;
    PackedDate want;
  };
  // Only the years count: 10 April 2017 is more than three full years before 1 May 2020 and is
  // kept, since 2020 - 2017 = 3. 2016 and 2024 are four years off and read back as 0. An event
  // month or day of 0 is accepted.
  const Case cases[] = {
      {makeDate(2020, 5, 1), makeDate(2017, 4, 10), makeDate(2017, 4, 10)},
      {makeDate(2020, 5, 1), makeDate(2016, 12, 31), 0},
      {makeDate(2020, 5, 1), makeDate(2024, 1, 1), 0},
      {makeDate(2020, 5, 1), makeDate(2023, 0, 0), makeDate(2023, 0, 0)},
      {makeDate(2, 1, 1), makeDate(1, 1, 1), 0},     // game year below 3
      {makeDate(2020, 5, 1), makeDate(0, 3, 3), 0},  // no event year
  };
  for (const Case& c : cases) {
    IndexEntry e;
    e.Init();
    e.SetDate(c.game);
    // A first event date is stored so that a rejected one is seen to clear it, not to leave the
    // old value.
    e.SetEventDate(makeDate(2019, 1, 1));
    e.SetEventDate(c.event);
    EXPECT_EQ(e.GetEventDate(), c.want) << c.event;
    EXPECT_EQ(e.GetDate(), c.game);
  }
}

TEST(IndexEntry, FlagLetters) {
  EXPECT_EQ(flagBitOfLetter('D'), 3u);
  EXPECT_EQ(flagBitOfLetter('u'), 15u);
  EXPECT_EQ(flagBitOfLetter('!'), 13u);
  EXPECT_EQ(flagBitOfLetter('6'), 21u);
  EXPECT_EQ(flagBitOfLetter('X'), 0u);
  EXPECT_EQ(flagBitOfLetter('7'), 0u);
  IndexEntry e;
  e.Init();
  e.SetFlag(kFlagPromotions, true);
  e.SetFlagLetters("D3");
  char out[32];
  EXPECT_EQ(e.GetFlagLetters(out, nullptr), 2u);
  EXPECT_STREQ(out, "D3");
  EXPECT_EQ(e.GetFlagLetters(out, ""), 0u);
  EXPECT_STREQ(out, "");
  // With a filter, the letters come out in the filter's order, and W is left out because its flag
  // is not set. A null filter gives D and 3, an empty one nothing.
  EXPECT_EQ(e.GetFlagLetters(out, "3WD"), 2u);
  EXPECT_STREQ(out, "3D");
  EXPECT_TRUE(e.GetFlag(kFlagPromotions));  // bits 0-2 stay
  // SetFlagLetters replaces the lettered flags, so D and 3 go. X is no flag letter and maps to bit
  // 0, which is then set.
  e.SetFlagLetters("X");
  EXPECT_EQ(e.GetFlags(), (1u << kFlagNonStandardStart) | (1u << kFlagPromotions));
}

TEST(IndexEntry, CountCodesAndFixNameIds) {
  IndexEntry e;
  e.Init();
  // Small codes are the count itself, while high ones stand for larger numbers: 11 reads as 15 and
  // 15 as 50.
  e.SetVariationCode(11);
  e.SetCommentCode(15);
  e.SetNagCode(3);
  EXPECT_EQ(e.GetVariationCount(), 15u);
  EXPECT_EQ(e.GetCommentCount(), 50u);
  EXPECT_EQ(e.GetNagCount(), 3u);

  NameBase nb;
  std::uint32_t id = 0;
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(nb.AddName(kNamePlayer, n, &id), OK);
  ASSERT_EQ(nb.AddName(kNameEvent, "e", &id), OK);
  ASSERT_EQ(nb.AddName(kNameSite, "s", &id), OK);
  ASSERT_EQ(nb.AddName(kNameRound, "r", &id), OK);
  // Three players have the ids 0 to 2, so 2 is the last good one. 0x10003 does not fit in 16 bits,
  // so clearing it must also clear Black's part of playerHigh. Site 1 is one past the only site.
  e.SetWhite(2);
  e.SetBlack(0x10003);
  e.SetEvent(0);
  e.SetSite(1);
  e.SetRound(0);
  EXPECT_EQ(e.FixNameIds(nb), ERROR_Corrupt);
  EXPECT_EQ(e.GetWhite(), 2u);
  EXPECT_EQ(e.GetBlack(), 0u);
  EXPECT_EQ(e.GetSite(), 0u);
  EXPECT_EQ(e.playerHigh, 0);
  EXPECT_EQ(e.FixNameIds(nb), OK);
}

}  // namespace
