// The parts of the book collection whose effect a whole book hides: the
// recency and online penalty of a game's rank, the ratings-file fallback
// for players without an Elo, and the best-games table.
#include "tools/bookbuilder/book_collection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/file_stream.h"
#include "core/packed_date.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/positions_file.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/book_base.h"
#include "tools/bookbuilder/book_writer.h"
#include "tools/bookbuilder/positions_build.h"

namespace {

IndexEntry entryDated(unsigned year, unsigned month) {
  IndexEntry e;
  e.Init();
  e.SetDate(makeDate(year, month, 1));
  return e;
}

TEST(BookCollection, RecencyOfAGame) {
  const RankClock clock{2026, 3};
  const struct {
    unsigned year, month, recency;
  } cases[] = {
      {2026, 3, 200},  // this month
      {2026, 9, 200},  // later this year
      {2027, 1, 0},    // a later year
      {2016, 3, 0},    // ten years back
      {2025, 3, 162},  // (120 - 12)^2 / 72
      {2026, 0, 200},  // month unknown: June, later this year
      {2025, 0, 171},  // June of last year: 9 months, 111^2 / 72
      {0, 5, 0},       // year unknown
  };
  for (const auto& c : cases)
    EXPECT_EQ(gameRecency(entryDated(c.year, c.month), clock), c.recency)
        << c.year << "." << c.month;
}

TEST(BookCollection, RankOfAGame) {
  const RankClock clock{2026, 3};
  BookRatings none;
  IndexEntry e = entryDated(2000, 1);
  e.SetWhiteRating(2701);
  e.SetBlackRating(2600);
  // Elo sum with its lowest bit cleared, no recency, 1800; the game number
  // inverted below.
  EXPECT_EQ(gameRank(e, 7, none, clock, false), (std::uint64_t(5300 + 1800) << 32) | ~7u);
  e.SetWhiteRating(0);
  e.SetBlackRating(0);
  EXPECT_EQ(gameRank(e, 0, none, clock, false) >> 32, 1800u);
  // Online penalties, doubled: flag 3 alone 150, flag 2 75, flag 4 or 5
  // another 100; only in an online base.
  const struct {
    std::vector<unsigned> flags;
    std::uint32_t penalty;
  } cases[] = {{{}, 0}, {{3}, 300}, {{2}, 150}, {{2, 3}, 150}, {{4}, 200}, {{3, 5}, 500}};
  for (const auto& c : cases) {
    IndexEntry f = entryDated(2000, 1);
    for (unsigned flag : c.flags) f.SetFlag(kFlagCustom1 + flag - 1, true);
    EXPECT_EQ(onlinePenalty(f), c.penalty);
    EXPECT_EQ(gameRank(f, 0, none, clock, true) >> 32, 1800u - c.penalty);
    EXPECT_EQ(gameRank(f, 0, none, clock, false) >> 32, 1800u);
  }
}

TEST(BookCollection, RatingsFileFallback) {
  NameBase names;
  std::uint32_t open = 0, rapid = 0, blitz = 0, simul = 0;
  ASSERT_EQ(names.AddName(kNameEvent, "Open", &open), OK);
  ASSERT_EQ(names.AddName(kNameEvent, "Rapid Cup", &rapid), OK);
  ASSERT_EQ(names.AddName(kNameEvent, "Blitz Cup", &blitz), OK);
  ASSERT_EQ(names.AddName(kNameEvent, "Simul", &simul), OK);
  // Player 3's lines, read as the ratings file gives them (name, year,
  // classical four fields, birth year, rapid four, blitz four, computer).
  std::FILE* file = std::tmpfile();
  std::fputs(
      "Ann\t2019\t2500\t10\t50\t0\t0\t0\t0\t0\t0\t2400\t5\t80\t0\t0\n"
      "Ann\t2022\t2550\t10\t50\t0\t0\t2450\t6\t60\t0\t0\t0\t0\t0\t0\n"
      "Ann\t0\t2900\n"                  // no year: skipped
      "Ann\t2023\n"                     // one integer: skipped
      "Bob\t2022\t2000\t1\t1\t0\t0\n",  // not asked for
      file);
  std::fputs(("Ann\t2024\t" + std::string(1100, '1') + "\n").c_str(), file);  // too long
  std::rewind(file);
  BookRatings ratings;
  ratings.readLines(file, {{"Ann", 3}});
  std::fclose(file);
  ASSERT_TRUE(ratings.loaded());
  ratings.setNamesForTest(&names, false);

  const struct {
    std::uint32_t event;
    unsigned year;
    std::uint32_t player;
    int rating;
  } cases[] = {
      {open, 2020, 3, 2500},                          // the nearest classical rating
      {open, 2021, 3, 2550},  {open, 2027, 3, 2550},  // five years away
      {open, 2028, 3, 0},                             // six years away
      {rapid, 2022, 3, 2450},                         // the year's rapid rating
      {rapid, 2019, 3, 2500},                         // the year has no rapid rating: its classical
      {rapid, 2020, 3, 2450},                         // no line of the year: the nearest rapid
      {blitz, 2021, 3, 2400}, {simul, 2022, 3, 0},    // an excluded event
      {open, 0, 3, 0},                                // no year
      {open, 2022, 4, 0},                             // no ratings for the player
  };
  for (const auto& c : cases) {
    IndexEntry e = entryDated(c.year, 1);
    e.SetEvent(c.event);
    e.SetWhite(c.player);
    EXPECT_EQ(ratings.playerRatingForGame(e, c.player), c.rating)
        << names.GetName(kNameEvent, c.event) << " " << c.year;
  }
}

TEST(BookCollection, BestGamesStayWhateverTheOrder) {
  std::vector<std::uint64_t> ranks = {50, 10, 70, 20, 60, 30, 40};
  std::sort(ranks.begin(), ranks.end());
  // One key per order in which the games come.
  PositionTable table(2);
  std::uint64_t orders = 0;
  do {
    for (std::uint64_t r : ranks) table.add(orders, r);
    ++orders;
  } while (std::next_permutation(ranks.begin(), ranks.end()));
  for (std::uint64_t key = 0; key < orders; ++key) {
    std::vector<std::uint64_t> kept = table.ranks(key);
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept, (std::vector<std::uint64_t>{60, 70})) << key;
  }
  PositionTable none(0);
  none.add(1, 5);
  EXPECT_TRUE(none.ranks(1).empty());
  // Growth keeps every key's ranks.
  PositionTable many(3);
  for (std::uint64_t key = 0; key < 300000; ++key) many.add(key * 0x9E3779B97F4A7C15ull, key);
  for (std::uint64_t key = 0; key < 300000; key += 9999)
    EXPECT_EQ(many.ranks(key * 0x9E3779B97F4A7C15ull), std::vector<std::uint64_t>{key});
}

TEST(BookCollection, RowsSortByKeyThenMostPlayed) {
  MoveRowTable table;
  const struct {
    std::uint64_t key;
    std::uint32_t move, games;
  } rows[] = {{~0ull, bookMoveCode(1, 2, 7), 1},
              {5, bookMoveCode(12, 28, 7), 3},
              {5, bookMoveCode(11, 27, 7), 9},
              {5, bookMoveCode(6, 21, 7), 3},
              {1, bookMoveCode(52, 60, 2), 1}};
  for (const auto& r : rows) table.row(r.key, r.move).record.games = r.games;
  const auto list = collectBookEntries(table);
  ASSERT_EQ(list.size(), 5u);
  const std::uint64_t keys[] = {1, 5, 5, 5, ~0ull};
  const std::uint32_t moves[] = {bookMoveCode(52, 60, 2), bookMoveCode(11, 27, 7),
                                 bookMoveCode(6, 21, 7), bookMoveCode(12, 28, 7),
                                 bookMoveCode(1, 2, 7)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i]->key, keys[i]);
    EXPECT_EQ(list[i]->moveCode, moves[i]);
  }
  EXPECT_EQ(list[0]->record.promotion, 2);
  EXPECT_EQ(list[0]->record.to, 60);
}

std::string bookBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string bytes;
  char buffer[4096];
  for (std::size_t n; f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    bytes.append(buffer, n);
  if (f != nullptr) std::fclose(f);
  if (bytes.size() >= 64) std::fill(bytes.begin() + 56, bytes.begin() + 64, '\0');  // time
  return bytes;
}

// A sketch so small that every key shares its counters overestimates every
// position, and a walk cache that holds only the first games makes the
// second pass decode the others again: neither changes a byte of the book.
TEST(BookCollection, SmallSketchAndPartialWalkCacheGiveTheSameBook) {
  ScratchDir dir;
  const std::string base = dir.File("b");
  std::string pgn;
  const char* const lines[] = {"1. e4 e5 2. Nf3 Nc6", "1. e4 c5 2. Nf3 d6", "1. d4 d5 2. c4 e6",
                               "1. e4 e5 2. Bc4 Nf6", "1. d4 Nf6 2. c4 g6"};
  for (const char* moves : lines)
    pgn += std::string(
               "[Event \"E\"]\n[Site \"?\"]\n[Date \"2001.01.01\"]\n[Round \"?\"]\n"
               "[White \"W\"]\n[Black \"B\"]\n[Result \"1-0\"]\n\n") +
           moves + " 1-0\n\n";
  ASSERT_EQ(writeBookBase(base, pgn, "", {}, 3), 15u);
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  GameFile games;
  ASSERT_EQ(games.Open(base.c_str(), FMODE_Read), OK);

  const struct {
    unsigned sketchBits;
    std::size_t cacheBytes;
  } cases[] = {{0, std::size_t{1} << 20}, {1, std::size_t{1} << 20}, {0, 200}, {1, 0}};
  std::string first;
  for (const auto& c : cases) {
    CollectionSettings s;
    s.basePath = base;
    s.games = 15;
    s.depth = 6;
    s.threshold = 4;
    s.bestGames = 2;
    s.sketchBits = c.sketchBits;
    s.walkCacheBytes = c.cacheBytes;
    BookHeaderValues header;
    header.games = 15;
    std::FILE* out = std::tmpfile();
    CollectionOutput written;
    BookFatal fatal;
    ASSERT_TRUE(collectAndWriteBooks(s, index, games, base + ".vql", base + ".online.vql", header,
                                     header, out, &written, &fatal))
        << fatal.text << fatal.path;
    std::fclose(out);
    const std::string bytes = bookBytes(base + ".vql");
    // 1.e4 (nine games), 1.d4 (six), 1.e4 e5 (six), the start (fifteen):
    // four positions of at least four games.
    EXPECT_EQ(written.entries, 4u) << c.sketchBits << " " << c.cacheBytes;
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << c.sketchBits << " " << c.cacheBytes;
  }
}

// The walks and the second pass's counts (by ranges of keys) shared out
// among worker threads: on 1, 3 and 16 processors the books of the first
// masters games (main and online, full and addition builds, with a walk
// cache that holds only the first games, so that the second pass walks the
// others again, and one class of games only) and their positions file are
// the same bytes.
TEST(BookCollectionPool, AnyNumberOfProcessorsGivesTheSameBooks) {
  const std::string masters = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
  if (access("/usr/games/pgn-extract", X_OK) != 0 || access(masters.c_str(), R_OK) != 0)
    SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  ScratchDir dir;
  const std::string base = dir.File("b");
  const std::string sample = dir.File("sample.pgn");
  ASSERT_EQ(std::system(("zcat " + masters + " | /usr/games/pgn-extract -s --stopafter 6000 -o " +
                         sample + " 2>/dev/null")
                            .c_str()),
            0);
  std::string pgn;
  {
    std::FILE* f = std::fopen(sample.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) pgn.append(buffer, n);
    std::fclose(f);
  }
  // Every third game is an online game (flag 5) for the online book, every
  // other one a game of class 1.
  const std::uint32_t n = writeBookBase(base, pgn, "", [](std::uint32_t g, IndexEntry& entry) {
    if (g % 3 == 0) entry.SetFlag(kFlagCustom1 + 4, true);
    if (g % 2 == 0) entry.SetFlag(kFlagCustom1, true);
  });
  ASSERT_GE(n, 5000u);
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  GameFile games;
  ASSERT_EQ(games.Open(base.c_str(), FMODE_Read), OK);
  const struct {
    bool online;
    bool additions;
    std::size_t cacheBytes;
    unsigned cadence;
  } cases[] = {{false, false, std::size_t{64} << 20, 0},
               {true, false, 40000, 0},
               {false, true, 0, 0},
               {true, false, 40000, 1}};
  for (const auto& c : cases) {
    std::string first;
    for (unsigned processors : {1u, 3u, 16u}) {
      SCOPED_TRACE(std::to_string(c.online) + std::to_string(c.additions) +
                   std::to_string(c.cadence) + " " + std::to_string(processors));
      CollectionSettings s;
      s.basePath = base;
      s.games = n;
      s.firstGame = c.additions ? n / 3 : 0;
      s.additions = c.additions;
      s.online = c.online;
      s.threshold = 3;
      s.walkCacheBytes = c.cacheBytes;
      s.cadence = c.cadence;
      s.processors = processors;
      BookHeaderValues header;
      header.games = n;
      std::FILE* out = std::tmpfile();
      CollectionOutput written;
      BookFatal fatal;
      ASSERT_TRUE(collectAndWriteBooks(s, index, games, base + ".vql", base + ".online.vql", header,
                                       header, out, &written, &fatal))
          << fatal.text << fatal.path;
      std::fclose(out);
      EXPECT_GT(written.entries, 100u);
      const std::string bytes =
          bookBytes(base + ".vql") + (c.online ? bookBytes(base + ".online.vql") : "");
      if (first.empty()) first = bytes;
      EXPECT_TRUE(bytes == first);
    }
  }
  // The positions file, built from none each time.
  std::string first;
  for (unsigned processors : {1u, 3u, 16u}) {
    SCOPED_TRACE(processors);
    std::remove((base + kPositionsSuffix).c_str());
    std::FILE* out = std::tmpfile();
    BookFatal fatal;
    ASSERT_TRUE(buildPositionsFile(index, games, base, out, &fatal, processors))
        << fatal.text << fatal.path;
    std::fclose(out);
    std::ifstream in(base + kPositionsSuffix, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_GT(bytes.size(), 1000u);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first);
  }
}

}  // namespace
