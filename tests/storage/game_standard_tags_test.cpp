/*
 * Checks that gameLoadStandardTags fills a Game's standard tags from an index entry and a name
 * base. The fixture adds the names and keeps their ids; each test puts ids and values in the
 * entry, loads the game and reads it back. The entry holds only ids for the names, so their texts
 * must come from the name base. The second test feeds ids and codes that are out of range.
 */
#include "storage/game_standard_tags.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

struct TagsFixture : ::testing::Test {
  NameBase names;
  IndexEntry entry;
  Game game;
  std::uint32_t carlsen = 0, anand = 0, event = 0, site = 0, round = 0;

  void SetUp() override {
    entry.Init();
    // A failed assertion here keeps the test body from running, so the tests can rely on the ids.
    ASSERT_EQ(names.AddName(kNamePlayer, "Carlsen, Magnus", &carlsen), OK);
    ASSERT_EQ(names.AddName(kNamePlayer, "Anand, Viswanathan", &anand), OK);
    ASSERT_EQ(names.AddName(kNameEvent, "World Championship", &event), OK);
    ASSERT_EQ(names.AddName(kNameSite, "Chennai", &site), OK);
    ASSERT_EQ(names.AddName(kNameRound, "9", &round), OK);
  }
};

TEST_F(TagsFixture, EveryFieldComesFromTheEntryAndTheNames) {
  // White gets the second player added and Black the first, so swapped sides would show.
  entry.SetWhite(anand);
  entry.SetBlack(carlsen);
  entry.SetEvent(event);
  entry.SetSite(site);
  entry.SetRound(round);
  entry.SetDate(makeDate(2013, 11, 19));
  entry.SetWhiteRating(2775);
  entry.SetWhiteRatingType(0);
  entry.SetBlackRating(2870);
  entry.SetBlackRatingType(2);  // Rapid
  entry.SetResult(2);
  entry.SetEcoCode(ecoFromString("D37"));
  entry.SetFlag(kFlagWhiteOpening, true);

  gameLoadStandardTags(game, entry, names);
  EXPECT_STREQ(game.GetWhite(), "Anand, Viswanathan");
  EXPECT_STREQ(game.GetBlack(), "Carlsen, Magnus");
  EXPECT_STREQ(game.GetEvent(), "World Championship");
  EXPECT_STREQ(game.GetSite(), "Chennai");
  EXPECT_STREQ(game.GetRound(), "9");
  EXPECT_EQ(game.date, makeDate(2013, 11, 19));
  EXPECT_EQ(game.whiteElo, 2775);
  EXPECT_EQ(game.blackElo, 2870);
  EXPECT_EQ(game.whiteRatingType, 0);
  EXPECT_EQ(game.blackRatingType, 2);
  EXPECT_EQ(game.result, 2);
  EXPECT_EQ(game.eco, ecoFromString("D37"));
  EXPECT_STREQ(game.flagLetters, "W");
}

TEST_F(TagsFixture, HostileIdsResultsAndRatingTypesReadAsUnknown) {
  entry.SetWhite(4000);  // beyond the two players
  entry.SetBlack(carlsen);
  entry.SetResult(9);
  entry.SetWhiteRatingType(15);
  gameLoadStandardTags(game, entry, names);
  EXPECT_STREQ(game.GetWhite(), "");
  EXPECT_STREQ(game.GetBlack(), "Carlsen, Magnus");
  EXPECT_EQ(game.result, 0);
  // Which type 15 turns into is left open; it must only stay below kRatingTypeCount.
  EXPECT_LT(game.whiteRatingType, kRatingTypeCount);
}

}  // namespace
