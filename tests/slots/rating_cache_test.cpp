// Ratings of players from a database's ratings file.
#include "slots/rating_cache.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

// One line as the rating tool writes it: name, year, then classical, rapid
// and blitz each as rating, games, deviation, header Elo (birth year after
// the classical four), then the computer flag.
std::string line(const std::string& name, int year, int classical, int rapid = 0, int blitz = 0) {
  char text[512];
  std::snprintf(text, sizeof text, "%s\t%d\t%d\t5\t80\t0\t0\t%d\t%d\t90\t0\t%d\t%d\t99\t0\t0\n",
                name.c_str(), year, classical, rapid, rapid != 0 ? 3 : 0, blitz,
                blitz != 0 ? 7 : 0);
  return text;
}

class Ratings : public ::testing::Test {
 protected:
  void SetUp() override { base_ = ::testing::TempDir() + "ratings_" + std::to_string(getpid()); }
  void TearDown() override {
    closeRatingsFile();
    ratingCache.fallbackPath.clear();
    std::remove((base_ + ".vqc").c_str());
  }
  // Writes the ratings file from lines, sorted by name (unsigned bytes) and year.
  void Write(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
      const std::string na = a.substr(0, a.find('\t')), nb = b.substr(0, b.find('\t'));
      return na != nb ? na < nb : a < b;
    });
    FILE* file = std::fopen((base_ + ".vqc").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (const std::string& l : lines) std::fwrite(l.data(), 1, l.size(), file);
    std::fclose(file);
  }
  std::int32_t Rating(const std::string& name, int year, int c) {
    EXPECT_TRUE(openRatingsFile(base_.c_str()));
    return chooseRating(ratingsOfPlayer(name), year, c);
  }
  std::string base_;
};

TEST_F(Ratings, YearsAndClasses) {
  Write({line("Vale, Jonas", 2010, 2400), line("Vale, Jonas", 2016, 2450),
         line("Ruiz, Ana", 2015, 2300, 0, 2250), line("Ruiz, Ana", 2016, 2310, 2280, 0)});
  struct Case {
    const char* name;
    int year;
    int c;
    std::int32_t rating;
  } cases[] = {
      {"Vale, Jonas", 2016, 0, 2450},
      {"Vale, Jonas", 2013, 0, 2400},  // equally near: the earlier record first
      {"Vale, Jonas", 2022, 0, 0},     // six years after the last one
      {"Vale, Jonas", 2021, 0, 2450},
      {"Ruiz, Ana", 2016, 1, 2280},
      {"Ruiz, Ana", 2016, 2, 2310},  // no blitz that year: that year's classical
      {"Ruiz, Ana", 2017, 2, 2250},  // no record that year: the nearest blitz
      {"Ruiz, Ana", 2030, 2, 0},
      {"Nobody", 2016, 0, 0},  // no comma and not in the file
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rating(c.name, c.year, c.c), c.rating) << c.name << " " << c.year << " " << c.c;
}

TEST_F(Ratings, ALargeFileIsSearchedByHalving) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Player%04d, P", i);
    lines.push_back(line(name, 2000, 1500 + i % 1000));
    lines.push_back(line(name, 2001, 1600 + i % 1000));
  }
  lines.push_back(line("\xc3\x89lie, Jean", 2001, 2222));  // sorts after every ASCII name
  lines.push_back(line("Aaron, A", 2001, 2111));
  Write(lines);
  EXPECT_EQ(Rating("Player0000, P", 2001, 0), 1600);
  EXPECT_GT(ratingCache.size, 100000u);
  EXPECT_EQ(Rating("Player1717, P", 2000, 0), 2217);
  EXPECT_EQ(Rating("Player2999, P", 2001, 0), 2599);
  EXPECT_EQ(Rating("Aaron, A", 2001, 0), 2111);
  EXPECT_EQ(Rating("\xc3\x89lie, Jean", 2001, 0), 2222);
  EXPECT_EQ(Rating("Player1717, Q", 2000, 0), 0);  // forename q fits no p
  EXPECT_EQ(Rating("Player17, P", 2000, 0), 0);
}

TEST_F(Ratings, SurnameMatches) {
  Write({line("Vale, Jonas", 2010, 2400), line("Vale, Jonas", 2011, 2410),
         line("Moro, Ana", 2010, 2100), line("Moro, Bea", 2010, 2200),
         line("Lind, Per Olof", 2010, 2000), line("Lind, Per", 2010, 1900)});
  EXPECT_EQ(Rating("Vale, J.", 2010, 0), 2400);  // j is a prefix of jonas
  EXPECT_EQ(Rating("Vale, Jonas Peter", 2011, 0), 2410);
  EXPECT_EQ(Rating("Vale, K.", 2010, 0), 0);
  EXPECT_EQ(Rating("Moro, A.", 2010, 0), 2100);
  EXPECT_EQ(Rating("Moro, X", 2010, 0), 0);
  EXPECT_EQ(Rating("Moro", 2010, 0), 0);
  // Two candidates: the one with as many forenames as the name asked wins.
  EXPECT_EQ(Rating("Lind, P. O.", 2010, 0), 2000);
  EXPECT_EQ(Rating("Lind, P.", 2010, 0), 1900);
  EXPECT_FALSE(ratingCache.players.at("~Vale, J.").empty());
}

TEST(RatingNames, ForenameWords) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(splitNameWords("Vale, J."), (Words{"j"}));
  EXPECT_EQ(splitNameWords("Lind, Per-Olof  B."), (Words{"per", "olof", "b"}));
  EXPECT_EQ(splitNameWords("Vale"), Words{});
  EXPECT_EQ(splitNameWords("Vale, "), Words{});
}

TEST_F(Ratings, ANewModificationTimeEmptiesTheMap) {
  Write({line("Vale, Jonas", 2010, 2400)});
  EXPECT_EQ(Rating("Vale, Jonas", 2010, 0), 2400);
  EXPECT_EQ(ratingCache.players.size(), 1u);
  Write({line("Vale, Jonas", 2010, 2500)});
  timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes((base_ + ".vqc").c_str(), times), 0);
  EXPECT_EQ(Rating("Vale, Jonas", 2010, 0), 2500);
  EXPECT_EQ(ratingCache.players.size(), 1u);
  EXPECT_EQ(ratingCache.highestRating, -1);
}

TEST_F(Ratings, EstimatesForGames) {
  Write({line("Ruiz, Ana", 2016, 2310, 2280, 2150)});
  RatingBase base;
  base.inUse = true;
  base.basePath = base_.c_str();
  const PackedDate date = makeDate(2016, 3, 1);
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", date, "Linares", nullptr), 2310u);
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", date, "World Blitz", nullptr), 2150u);
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", date, "Rapid Open", nullptr), 2280u);
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", date, "Simul", nullptr), 0u);
  EXPECT_EQ(estimatePlayerElo(base, "?", date, "Linares", nullptr), 0u);
  EXPECT_EQ(estimatePlayerElo(base, "", date, "Linares", nullptr), 0u);
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", makeDate(0, 3, 1), "Linares", nullptr), 0u);

  // A database of online games takes the class from the entry's flags.
  IndexEntry entry;
  entry.Init();
  entry.SetFlag(kFlagCustom1 + 2, true);  // custom flag 3: blitz
  base.fifthFlagName = "Online";
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", date, "Arena", &entry), 2150u);
  base.fifthFlagName = "";
  EXPECT_EQ(estimatePlayerElo(base, "Ruiz, Ana", date, "Club", &entry), 2310u);

  // A memory database, or one without a file, uses the fallback path.
  RatingBase memory;
  memory.inUse = true;
  memory.memoryOnly = true;
  memory.basePath = base_.c_str();
  EXPECT_EQ(estimatePlayerElo(memory, "Ruiz, Ana", date, "Linares", nullptr), 0u);
  ratingCache.fallbackPath = base_;
  EXPECT_EQ(estimatePlayerElo(memory, "Ruiz, Ana", date, "Linares", nullptr), 2310u);
  memory.inUse = false;
  EXPECT_EQ(estimatePlayerElo(memory, "Ruiz, Ana", date, "Linares", nullptr), 0u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Estimates of one command, the file's highest rating, over-long lines.

namespace {

TEST_F(Ratings, LinesLongerThanTheBufferAreSkippedWhole) {
  // Cut at its 1023rd byte, this line's rest would read as a 2020 rating.
  std::string longLine = "Vale, Jonas\t2018\t2400";
  longLine.resize(1023, ' ');
  longLine += "Vale, Jonas\t2020\t2999\n";
  Write({line("Vale, Jonas", 2016, 2450), longLine, line("Vale, Jonas", 2021, 0, 0, 2100)});
  EXPECT_EQ(Rating("Vale, Jonas", 2020, 0), 2450);
  EXPECT_EQ(Rating("Vale, Jonas", 2021, 2), 2100);
}

TEST_F(Ratings, HighestRatingOnceForEachFileOpened) {
  EXPECT_EQ(ratingsFileHighest(), -1);  // no file
  Write({line("Ruiz, Ana", 2015, 2300, 2350, 2610), line("Vale, Jonas", 2016, 2450)});
  ASSERT_TRUE(openRatingsFile(base_.c_str()));
  EXPECT_EQ(ratingsFileHighest(), 2610);
  ratingCache.highestRating = 1234;  // kept while the file stays open
  ASSERT_TRUE(openRatingsFile(base_.c_str()));
  EXPECT_EQ(ratingsFileHighest(), 1234);
  closeRatingsFile();
  ASSERT_TRUE(openRatingsFile(base_.c_str()));
  EXPECT_EQ(ratingsFileHighest(), 2610);
}

TEST_F(Ratings, ForPlayerYearByClassNearestYearAndSurname) {
  Write({line("Vale, Jonas", 2010, 2400), line("Vale, Jonas", 2016, 2450),
         line("Ruiz, Ana", 2016, 2310, 0, 0), line("Ruiz, Ana", 2017, 2320, 2290, 0)});
  NameBase names;
  std::uint32_t vale, ruiz, valeShort, unknown, classical, rapid, nobody;
  ASSERT_EQ(names.AddName(kNamePlayer, "Vale, Jonas", &vale), OK);
  ASSERT_EQ(names.AddName(kNamePlayer, "Ruiz, Ana", &ruiz), OK);
  ASSERT_EQ(names.AddName(kNamePlayer, "Vale, J.", &valeShort), OK);
  ASSERT_EQ(names.AddName(kNamePlayer, "Quist", &unknown), OK);
  ASSERT_EQ(names.AddName(kNamePlayer, "?", &nobody), OK);
  ASSERT_EQ(names.AddName(kNameEvent, "Spring Open", &classical), OK);
  ASSERT_EQ(names.AddName(kNameEvent, "City Rapid", &rapid), OK);

  RatingEstimates context;
  context.names = &names;
  context.fileServes = openRatingsFile(base_.c_str());
  ASSERT_TRUE(context.fileServes);
  auto entryOf = [](unsigned year, std::uint32_t event) {
    IndexEntry e;
    e.Init();
    e.SetDate(makeDate(year, 3, 1));
    e.SetEvent(event);
    return e;
  };
  struct Case {
    std::uint32_t player;
    unsigned year;
    std::uint32_t event;
    std::int32_t rating;
    int hint;
  } cases[] = {
      {ruiz, 2016, rapid, 2310, 1},                // no rapid rating that year: the classical one
      {ruiz, 2017, rapid, 2290, 1},                //
      {vale, 2013, classical, 2400, 0},            // equally near: the earlier record
      {vale, 2022, classical, 0, 0},               // six years after the last
      {valeShort, 2016, classical, 2450, 0},       // the only Vale of the file
      {unknown, 2016, classical, 0, 0},            // no comma, not in the file
      {nobody, 2016, classical, 0, 0},             // no name
      {vale, 0, classical, 0, kClassHintUnknown},  // no year: nothing asked
  };
  for (const Case& c : cases) {
    const IndexEntry entry = entryOf(c.year, c.event);
    int hint = kClassHintUnknown;
    EXPECT_EQ(ratingForPlayerYear(context, c.player, entry, hint), c.rating)
        << c.player << " " << c.year;
    EXPECT_EQ(hint, c.hint) << c.player << " " << c.year;
  }
  // Every estimate is kept for the command, found or not.
  EXPECT_EQ(context.table.at(std::uint64_t(vale) * 65536 + 2013 * 4 + 0), 2400);
  EXPECT_EQ(context.table.at(std::uint64_t(vale) * 65536 + 2022 * 4 + 0), 0);
  context.table[std::uint64_t(ruiz) * 65536 + 2016 * 4 + 1] = 1999;
  int hint = 1;  // the class is not computed again
  EXPECT_EQ(ratingForPlayerYear(context, ruiz, entryOf(2016, classical), hint), 1999);
  context.fileServes = false;
  EXPECT_EQ(ratingForPlayerYear(context, vale, entryOf(2016, classical), hint), 0);
}

}  // namespace
