/*
 * Checks how spellings of a player's name are reduced to keys, and how those keys tie database
 * names to canonical names and birth years. The two file readers fill tables from text written to
 * a scratch directory. buildPlayers then gets tables of the same types, filled by hand, and maps
 * each name id to a player. Tables are filled and looked up through nameKey, so a change to the
 * key rule affects nearly all the tests.
 */
#include "tools/ratings/rating_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "storage/name_base.h"
#include "storage/time_control.h"
#include "tests/support/scratch_dir.h"

namespace {

// Binary mode keeps the \r\n endings as given, and the temporary stream is closed at the end of
// the statement, before a reader opens the file.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(RatingNames, NameKeyDropsSeparatorsAndFoldsAsciiCapitals) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"Carlsen, Magnus", "carlsenmagnus"},
      {"carlsen magnus", "carlsenmagnus"},
      {"CARLSEN_M.-*", "carlsenm"},
      {"\tA\tB ", "ab"},
      {"\xC3\x89lise \xC3\x89", "\xC3\x89lise\xC3\x89"},  // UTF-8 kept as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nameKey(c.name), c.key) << c.name;
}

TEST(RatingNames, OnlineBaseByTheFifthFlagName) {
  // Case is ignored but the whole name must match, and a null name counts as not online.
  const struct {
    const char* flag;
    bool online;
  } cases[] = {{"Online", true},   {"online", true}, {"EN LIGNE", true}, {"Onlinex", false},
               {"On line", false}, {"", false},      {nullptr, false}};
  for (const auto& c : cases)
    EXPECT_EQ(isOnlineBase(c.flag), c.online) << (c.flag ? c.flag : "(null)");
}

TEST(RatingNames, SpellingFilePlayerSection) {
  ScratchDir dir;
  const std::string path = dir.File("spelling.ksp");
  writeText(path,
            "# comment\n"
            "@PLAYER\n"
            "= Orphan, Variant\n"  // before the first canonical name: ignored
            "Kasparov, Garry   #gm RUS ]1963.04.13\r\n"
            "= Kasparov, G.\n"
            "  =Kasparow, Garri\n"
            "= Kaspar?v\n"  // wildcards: ignored
            "= Kasp*\n"
            "%Elo 2000.01 2851\n"
            " indented text, skipped\n"
            "Nobody, Born #im ]1500.01.01\n"  // year outside 1501-2099
            "Late, Born # x ] born 2012 \n"
            "@EVENT\n"
            "Linares\n"
            "= Linares Open\n");
  VariantTable variants;
  BirthTable births;
  readSpellingPlayers(path.c_str(), &variants, &births);
  // The five keys are Kasparov's canonical name and two variants, plus Nobody and Late: a
  // canonical name maps to itself, even when its birth year is rejected.
  EXPECT_EQ(variants.size(), 5u);
  EXPECT_EQ(variants[nameKey("Kasparov, G.")], "Kasparov, Garry");
  EXPECT_EQ(variants[nameKey("Kasparow, Garri")], "Kasparov, Garry");
  EXPECT_EQ(variants[nameKey("Kasparov, Garry")], "Kasparov, Garry");
  EXPECT_EQ(variants[nameKey("Late, Born")], "Late, Born");
  // count is used because operator[] would insert the absent key.
  EXPECT_EQ(variants.count(nameKey("Orphan, Variant")), 0u);
  EXPECT_EQ(variants.count(nameKey("Linares Open")), 0u);
  EXPECT_EQ(births.size(), 2u);
  EXPECT_EQ(births[nameKey("Kasparov, Garry")], 1963u);
  // The year need not follow the bracket directly: "] born 2012" still gives 2012.
  EXPECT_EQ(births[nameKey("Late, Born")], 2012u);

  VariantTable none;
  BirthTable noBirths;
  readSpellingPlayers(dir.File("absent.ksp").c_str(), &none, &noBirths);
  EXPECT_TRUE(none.empty());
}

TEST(RatingNames, BirthsFileSkipsBadLinesAndLaterLinesWin) {
  ScratchDir dir;
  const std::string path = dir.File("births.txt");
  // Only Anand and Last remain: 1500 and 2100 are out of range, one line has no tab and the
  // 2000-character name is dropped. The \r after 1970 and the missing final newline do no harm.
  writeText(path, "Anand, V\t1969\nToo, Early\t1500\nToo, Late\t2100\nNo tab 1950\n" +
                      std::string(2000, 'x') + "\t1950\nAnand, V\t1970\r\nLast, Line\t1980");
  BirthTable births;
  ASSERT_TRUE(readBirthsFile(path.c_str(), &births));
  EXPECT_EQ(births.size(), 2u);
  EXPECT_EQ(births[nameKey("Anand, V")], 1970u);
  EXPECT_EQ(births[nameKey("Last, Line")], 1980u);
  EXPECT_FALSE(readBirthsFile(dir.File("absent").c_str(), &births));
}

TEST(RatingNames, PlayersMergeVariantsAndTakeBirthYears) {
  NameBase names;
  std::uint32_t id = 0;
  // The assertions use positions in this list as name ids, so its order matters.
  for (const char* n : {"Kasparov, G.", "Kasparov, Garry", "KASPAROV GARRY", "Smith, John (*1950)",
                        "Jones (*1500)", "Jones", "Kasparow, Garri"})
    ASSERT_EQ(names.AddName(kNamePlayer, n, &id), OK);
  VariantTable variants = {{nameKey("Kasparov, G."), "Kasparov, Garry"},
                           {nameKey("Kasparow, Garri"), "Kasparov, Garry"},
                           {nameKey("Kasparov, Garry"), "Kasparov, Garry"}};
  BirthTable spelling = {{nameKey("Kasparov, Garry"), 1963}, {nameKey("Jones (*1500)"), 1901}};
  BirthTable births = {{nameKey("Jones"), 1944}};

  const RatingPlayers merged = buildPlayers(names, true, variants, spelling, births);
  // playerOf has one element per name, while names and birthYears have one per player, so they are
  // indexed through playerOf.
  ASSERT_EQ(merged.playerOf.size(), 7u);
  // The three Kasparov spellings and the variant are one player.
  EXPECT_EQ(merged.names.size(), 4u);
  for (std::uint32_t i : {0u, 1u, 2u, 6u}) EXPECT_EQ(merged.playerOf[i], merged.playerOf[0]);
  // The player takes the canonical name from the variant table, although id 0 is spelled
  // "Kasparov, G.".
  EXPECT_EQ(merged.names[merged.playerOf[0]], "Kasparov, Garry");
  EXPECT_EQ(merged.birthYears[merged.playerOf[0]], 1963u);
  // This year comes from "(*1950)" in the name itself, as neither birth table lists Smith.
  EXPECT_EQ(merged.birthYears[merged.playerOf[3]], 1950u);
  // A "(*" year outside the range falls back to the spelling file.
  EXPECT_EQ(merged.birthYears[merged.playerOf[4]], 1901u);
  // The spelling table has no entry for plain Jones, so the births table supplies 1944.
  EXPECT_EQ(merged.birthYears[merged.playerOf[5]], 1944u);
  EXPECT_EQ(merged.variantCount, 3u);

  // Without merging only names of one key are one player.
  const RatingPlayers kept = buildPlayers(names, false, variants, spelling, births);
  // Seven names give six players, since only ids 1 and 2 share a key; the variant table is passed
  // but not applied.
  EXPECT_EQ(kept.names.size(), 6u);
  EXPECT_EQ(kept.playerOf[1], kept.playerOf[2]);
  EXPECT_NE(kept.playerOf[0], kept.playerOf[1]);
  EXPECT_EQ(kept.names[kept.playerOf[0]], "Kasparov, G.");
}

}  // namespace
