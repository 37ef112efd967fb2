/*
 * Tests sorting a game index: parsing the criteria text, ordering the games, and rewriting the
 * index in that order. The calls build on each other: LoadAllEntries brings the entries into
 * memory, ParseSortCriteria sets the criteria, Sort makes an order of game numbers without moving
 * an entry, and WriteInOrder then moves the entries and drops the order. The sort direction is a
 * field of the name base that is passed to Sort, not of the index. File tests use a scratch
 * directory and look at bytes and inode numbers as well as entries.
 */
#include "storage/index_sort.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/packed_date.h"
#include "storage/name_base.h"
#include "tests/storage/storage_files.h"

namespace {

std::vector<std::uint32_t> criteriaOf(const GameIndex& index) {
  std::vector<std::uint32_t> out;
  // The bound allows for a full list and its end mark, so a missing mark cannot keep the loop
  // running.
  for (unsigned i = 0; i <= kMaxSortCriteria; ++i) {
    out.push_back(index.sortCriteria[i]);
    if (index.sortCriteria[i] == kSortEnd) break;
  }
  return out;
}

TEST(SortCriteria, Parse) {
  struct Case {
    std::string text;
    ErrorCode want;
    std::vector<std::uint32_t> codes;
    const char* error;
  };
  // Names match in any letter case and may be cut short as long as one field fits: "bl" is black
  // (6), while "ev" could be event or eventdate. A full name wins over a longer one, so "event" is
  // accepted in the row of fifteen fields. Spaces, commas and dots separate, and empty pieces are
  // skipped. Fifteen fields fit; a sixteenth gives ERROR_Full.
  const Case cases[] = {
      {"Date, White", OK, {0, 5, 20}, ""},
      {"rating", OK, {10, 20}, ""},
      {"welo belo", OK, {11, 12, 20}, ""},
      {"WELO,bElO", OK, {11, 12, 20}, ""},
      {"res.bl,,eventd", OK, {8, 6, 16, 20}, ""},
      {"ev", 1, {}, "Error: invalid sort field: Ev"},  // Event and Eventdate
      {"", OK, {20}, ""},
      {"eventdate random", OK, {16, 19, 20}, ""},
      {"d", 1, {}, "Error: invalid sort field: D"},
      {"r", 1, {}, "Error: invalid sort field: R"},
      {"w", 1, {}, "Error: invalid sort field: W"},
      {"we", 1, {}, "Error: invalid sort field: We"},
      {"Date;", 1, {}, "Error: invalid character in sort field list: \";\""},
      {"Date 2", 1, {}, "Error: invalid character in sort field list: \"2\""},
      {std::string(255, 'a'), 1, {}, "Error: sort field too long!"},
      {std::string(254, 'a'), 1, {}, nullptr},  // long, but only unknown
      {"date year event site round white black eco result length rating welo belo country month",
       OK,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20},
       ""},
      {"date year event site round white black eco result length rating welo belo country month "
       "deleted",
       ERROR_Full,
       {},
       "Error: Too many fields in sort criteria!"},
  };
  for (const Case& c : cases) {
    GameIndex index;
    EXPECT_EQ(index.ParseSortCriteria(c.text.c_str()), c.want) << c.text;
    if (c.want == OK) {
      EXPECT_EQ(criteriaOf(index), c.codes) << c.text;
    } else if (c.error) {
      EXPECT_EQ(index.sortError, c.error) << c.text;
    } else {
      EXPECT_EQ(index.sortError.rfind("Error: invalid sort field: A", 0), 0u);
    }
  }
}

TEST(SortCriteria, FailedParseKeepsTheCriteria) {
  GameIndex index;
  EXPECT_EQ(criteriaOf(index), (std::vector<std::uint32_t>{20}));
  ASSERT_EQ(index.ParseSortCriteria("date white"), OK);
  // The text fails only at its last word, after valid fields have been read, yet the earlier
  // criteria stay.
  EXPECT_EQ(index.ParseSortCriteria(
                "year year year year year year year year year year year year year year x"),
            1);
  EXPECT_EQ(criteriaOf(index), (std::vector<std::uint32_t>{0, 5, 20}));
}

// A memory index whose entries are made by a function of the game number,
// with names for the ids that the entries use.
struct SortBase {
  GameIndex index;
  NameBase names;

  SortBase(std::uint32_t n,
           const std::function<void(std::uint32_t, IndexEntry&, NameBase&)>& make) {
    // Sort needs loaded entries, so the still empty index is loaded first and the games are added
    // to it. EXPECT is used because ASSERT returns from the function and does not compile in a
    // constructor.
    EXPECT_EQ(index.CreateInMemory(), OK);
    EXPECT_EQ(index.LoadAllEntries(), OK);
    for (std::uint32_t g = 0; g < n; ++g) {
      IndexEntry e;
      std::uint32_t number = 0;
      EXPECT_EQ(index.AddEntry(&number, &e, true), OK);
      make(g, e, names);
      EXPECT_EQ(index.WriteEntries(&e, number, 1), OK);
    }
  }
  std::vector<std::uint32_t> sorted(const char* criteria) {
    EXPECT_EQ(index.ParseSortCriteria(criteria), OK) << criteria;
    EXPECT_EQ(index.Sort(names), OK);
    // The order belongs to the index, so it is copied out before the next sort. Place i holds the
    // number of the game that comes i-th.
    const std::uint32_t* order = index.GetSortOrder();
    return std::vector<std::uint32_t>(order, order + index.NumGames());
  }
};

std::uint32_t nameId(NameBase& names, std::uint32_t type, const char* name) {
  std::uint32_t id = 0;
  EXPECT_EQ(names.AddName(type, name, &id), OK);
  return id;
}

using Order = std::vector<std::uint32_t>;

TEST(IndexSort, EveryCriterion) {
  struct Case {
    const char* criteria;
    std::function<void(std::uint32_t, IndexEntry&, NameBase&)> make;
    Order want;
  };
  const Case cases[] = {
      {"date",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         // Unknown parts are 0 and so come first: the empty date, then 1999 without a month, then
         // 4 May 2001 before 5 May.
         const PackedDate d[] = {makeDate(2001, 5, 5), makeDate(1999, 0, 0), makeDate(2001, 5, 4),
                                 makeDate(0, 0, 0)};
         e.SetDate(d[g]);
       },
       {3, 1, 2, 0}},
      {"year white",
       [](std::uint32_t g, IndexEntry& e, NameBase& nb) {
         const char* w[] = {"Zed", "Abe", "Mo", "Al"};
         const unsigned y[] = {2000, 2000, 1990, 2000};
         // The month falls as the game number grows, so comparing whole dates would put game 3
         // first among those of 2000. By year alone they tie, and White decides: Abe, Al, Zed.
         e.SetDate(makeDate(y[g], 12 - g, 1));
         e.SetWhite(nameId(nb, kNamePlayer, w[g]));
       },
       {2, 1, 3, 0}},
      {"event",
       [](std::uint32_t g, IndexEntry& e, NameBase& nb) {
         const char* n[] = {"b", "a\xC3\xA9", "ab", "B"};  // signed bytes: 0xC3 before 'b'
         e.SetEvent(nameId(nb, kNameEvent, n[g]));
       },
       {3, 1, 2, 0}},
      {"site",
       [](std::uint32_t g, IndexEntry& e, NameBase& nb) {
         const char* n[] = {"Zz", "Aa", "M"};
         e.SetSite(nameId(nb, kNameSite, n[g]));
       },
       {1, 2, 0}},
      {"black",
       [](std::uint32_t g, IndexEntry& e, NameBase& nb) {
         const char* n[] = {"Carl", "Anna", "Bob"};
         e.SetBlack(nameId(nb, kNamePlayer, n[g]));
         // White is the same in every game, so a sort by the wrong side would end in ties, as 2,
         // 0, 1.
         e.SetWhite(nameId(nb, kNamePlayer, "Zoe"));
       },
       {1, 2, 0}},
      {"round",
       [](std::uint32_t g, IndexEntry& e, NameBase& nb) {
         // Numbers inside a round compare by value: 1.2 comes before 1.10 and 2 before 10, where
         // plain text order would turn both pairs round.
         const char* n[] = {"1.10", "2", "1.2", "?", "10"};
         e.SetRound(nameId(nb, kNameRound, n[g]));
       },
       {3, 2, 0, 1, 4}},
      {"eco",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         // The code is compared as unsigned: 65500 read as a signed 16-bit number would be -36 and
         // come first.
         const std::uint16_t c[] = {14687, 1, 0, 65500};
         e.SetEcoCode(c[g]);
       },
       {2, 1, 0, 3}},
      {"result",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         const unsigned r[] = {kResultNone, kResultDraw, kResultBlack, kResultWhite};
         e.SetResult(r[g]);
       },
       {3, 2, 1, 0}},
      {"length",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         const unsigned p[] = {80, 1023, 0};
         e.SetPlyCount(p[g]);
       },
       {2, 0, 1}},
      // Higher ratings first, by their 12-bit values: the Rapid 1500 (type 2)
      // must not outrank the Elo 2800.
      {"rating",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         const unsigned w[] = {1500, 2800, 2000, 0};
         const unsigned b[] = {1500, 2800, 2700, 0};
         e.SetWhiteRating(w[g]);
         e.SetBlackRating(b[g]);
         // The type sits above the 12 rating bits. With type 2 the whole word is 2 * 4096 + 1500 =
         // 9692, which would beat 2800.
         if (g == 0) {
           e.SetWhiteRatingType(2);
           e.SetBlackRatingType(2);
         }
       },
       {1, 2, 0, 3}},
      {"welo",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         const unsigned w[] = {1500, 2800, 0};
         e.SetWhiteRating(w[g]);
         if (g == 0) e.SetWhiteRatingType(6);
       },
       {1, 0, 2}},
      {"belo",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         const unsigned b[] = {1200, 2100, 2000};
         e.SetBlackRating(b[g]);
         if (g == 0) e.SetBlackRatingType(15);
       },
       {1, 2, 0}},
      {"month",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         // The years run down as the game number grows, so by full date game 2 would come first;
         // by month the order is 0, 3, 12.
         const unsigned m[] = {12, 0, 3};
         e.SetDate(makeDate(2000 - g, m[g], 1));
       },
       {1, 2, 0}},
      {"deleted", [](std::uint32_t g, IndexEntry& e, NameBase&) { e.SetDeleted(g == 0); }, {1, 0}},
      {"eventdate",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         // The date is set before the event date, which is kept only near the game's year. Game 2
         // has no event date and its own date, in 1999, stands in: it lands between 1998 and 2002,
         // where a plain 0 would put it first.
         e.SetDate(makeDate(2000, 6, 1));
         if (g == 0) e.SetEventDate(makeDate(1998, 1, 1));
         if (g == 1) e.SetEventDate(makeDate(2002, 1, 1));
         if (g == 2) e.SetDate(makeDate(1999, 1, 1));
       },
       {0, 2, 1}},
      {"variations",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         // Variations and comments sort with the highest code first, unlike length.
         const unsigned c[] = {3, 15, 0};
         e.SetVariationCode(c[g]);
       },
       {1, 0, 2}},
      {"comments",
       [](std::uint32_t g, IndexEntry& e, NameBase&) {
         const unsigned c[] = {0, 11, 12};
         e.SetCommentCode(c[g]);
       },
       {2, 1, 0}},
  };
  for (const Case& c : cases) {
    SortBase base(std::uint32_t(c.want.size()), c.make);
    EXPECT_EQ(base.sorted(c.criteria), c.want) << c.criteria;
    // Descending reverses every comparison; the keys are distinct, so the
    // order is the reverse.
    base.names.sortDescending = 1;
    EXPECT_EQ(base.sorted(c.criteria), Order(c.want.rbegin(), c.want.rend()))
        << c.criteria << " descending";
  }
}

TEST(IndexSort, CountryPutsSitesWithACountryFirst) {
  // Sites without a country compare above everything, one another included,
  // so only their place after the others is fixed.
  const char* sites[] = {"Moscow",  "Wijk aan Zee NED", "Linares ESP", "",
                         "abc XYZ", "Kiev UKR",         "Bled"};
  // The last word is the country: ESP, NED, UKR and XYZ give games 2, 1, 5 and 4. Moscow, Bled and
  // the empty site have none.
  SortBase base(7, [&](std::uint32_t g, IndexEntry& e, NameBase& nb) {
    e.SetSite(nameId(nb, kNameSite, sites[g]));
  });
  Order got = base.sorted("country");
  EXPECT_EQ(Order(got.begin(), got.begin() + 4), (Order{2, 1, 5, 4}));
  Order rest(got.begin() + 4, got.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (Order{0, 3, 6}));
  base.names.sortDescending = 1;  // then they come first, the countries descending
  got = base.sorted("country");
  EXPECT_EQ(Order(got.begin() + 3, got.end()), (Order{4, 5, 1, 2}));
}

TEST(IndexSort, TiesEndAsTheHeapSortLeavesThem) {
  // The sort is not stable, and these lists fix what it leaves: three equal games end as 2, 0, 1.
  // Another algorithm, or another way to treat equal keys, could change them.
  for (const auto& [n, want] : std::vector<std::pair<std::uint32_t, Order>>{
           {1, {0}}, {2, {0, 1}}, {3, {2, 0, 1}}, {4, {2, 0, 1, 3}}}) {
    SortBase base(n, [](std::uint32_t, IndexEntry&, NameBase&) {});
    EXPECT_EQ(base.sorted("date"), want) << n;
  }
  // Names beyond the counts compare as empty texts.
  SortBase base(3, [](std::uint32_t g, IndexEntry& e, NameBase& nb) {
    // Only game 1 has a real name. Ids 500 and 502 lie past the one player, so games 0 and 2 tie
    // on the empty text, before "A".
    e.SetWhite(g == 1 ? nameId(nb, kNamePlayer, "A") : 500 + g);
  });
  EXPECT_EQ(base.sorted("white"), (Order{2, 0, 1}));
}

TEST(IndexSort, RandomAndLargeSortsGivePermutations) {
  SortBase base(5000, [](std::uint32_t g, IndexEntry& e, NameBase&) {
    // Years and ply counts are scattered but repeat: games 0 and 3000 agree in both, so ties occur
    // and neighbours may compare as equal below.
    e.SetDate(makeDate(1900 + (g * 7919) % 120, 1 + g % 12, 1));
    e.SetPlyCount((g * 31) % 1000);
  });
  for (const char* criteria : {"random", "year length", "date random"}) {
    Order got = base.sorted(criteria);
    Order check = got;
    std::sort(check.begin(), check.end());
    // Once sorted, the numbers must be 0, 1, 2 and so on, so no game is lost or doubled. For
    // "random" this is all that is checked.
    for (std::uint32_t i = 0; i < check.size(); ++i) ASSERT_EQ(check[i], i) << criteria;
    if (std::string(criteria) == "year length") {
      for (std::size_t i = 1; i < got.size(); ++i) {
        const IndexEntry* a = base.index.GetEntry(got[i - 1]);
        const IndexEntry* b = base.index.GetEntry(got[i]);
        ASSERT_LE(a->CompareByCriteria(*b, base.index.sortCriteria, base.names), 0) << i;
      }
    }
  }
  std::vector<std::uint64_t> reports;
  ProgressFunction record = [](void* user, std::uint64_t done, std::uint64_t) {
    static_cast<std::vector<std::uint64_t>*>(user)->push_back(done);
  };
  ASSERT_EQ(base.index.Sort(base.names, 1000, record, &reports), OK);
  // A report comes at each multiple of 1000, and a last one with done = 1 marks the end. With an
  // interval of 0 only that last one comes.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{1000, 2000, 3000, 4000, 1}));
  reports.clear();
  ASSERT_EQ(base.index.Sort(base.names, 0, record, &reports), OK);
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{1}));
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  // The inode number tells whether a path names another file even when the bytes are the same; 0
  // means stat failed.
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(IndexSort, WriteInOrderRewritesTheFile) {
  ScratchDir dir;
  const std::string base = dir.File("s");
  {
    GameIndex index;
    index.fileName = base;
    ASSERT_EQ(index.Create(FMODE_Both), OK);
    for (std::uint32_t g = 0; g < 2100; ++g) {
      IndexEntry e;
      std::uint32_t number = 0;
      ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
      e.SetOffset(g);
      e.SetPlyCount((g * 37) % 1000);
      ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
    }
    ASSERT_EQ(index.Close(), OK);
  }
  NameBase names;
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Both), OK);
  EXPECT_EQ(index.Sort(names), 1);     // nothing loaded
  EXPECT_EQ(index.WriteInOrder(), 1);  // no order
  ASSERT_EQ(index.LoadAllEntries(), OK);
  ASSERT_EQ(index.ParseSortCriteria("length"), OK);
  ASSERT_EQ(index.Sort(names), OK);
  // The new file is made while the old one still exists, so the two cannot share an inode number.
  const ino_t before = inodeOf(base + ".ki4");
  std::vector<std::uint64_t> reports;
  ProgressFunction record = [](void* user, std::uint64_t done, std::uint64_t) {
    static_cast<std::vector<std::uint64_t>*>(user)->push_back(done);
  };
  ASSERT_EQ(index.WriteInOrder(1000, record, &reports), OK);
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{1000, 2000, 1}));
  // The entries now stand in this order; applied again, it would shuffle them.
  EXPECT_EQ(index.GetSortOrder(), nullptr);
  EXPECT_NE(inodeOf(base + ".ki4"), before);  // a new file moved over the old one
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"s.ki4"});
  for (std::uint32_t g = 1; g < 2100; ++g)
    ASSERT_LE(index.GetEntry(g - 1)->GetPlyCount(), index.GetEntry(g)->GetPlyCount());
  // The stream follows the new file: one more game, then read it all back.
  IndexEntry e;
  std::uint32_t number = 0;
  ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
  e.SetOffset(4242);
  ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
  // Copied before Close, then compared with what ReadEntries takes from the reopened file, where
  // nothing was loaded.
  std::vector<IndexEntry> memory(2101);
  for (std::uint32_t g = 0; g < 2101; ++g) memory[g] = *index.GetEntry(g);
  ASSERT_EQ(index.Close(), OK);
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  ASSERT_EQ(index.NumGames(), 2101u);
  std::vector<IndexEntry> file(2101);
  ASSERT_EQ(index.ReadEntries(file.data(), 0, 2101), OK);
  for (std::uint32_t g = 0; g < 2101; ++g) {
    Bytes a(47), b(47);
    memory[g].ToDisk(a.data());
    file[g].ToDisk(b.data());
    ASSERT_EQ(a, b) << g;
  }
  EXPECT_EQ(file[2100].GetOffset(), 4242u);
  ASSERT_EQ(index.Close(), OK);

  // Read-only: the entries move in memory, the file stays.
  const Bytes onDisk = readWholeFile(base + ".ki4");
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  ASSERT_EQ(index.LoadAllEntries(), OK);
  ASSERT_EQ(index.ParseSortCriteria("length"), OK);
  // Descending differs from the order in the file, so an unwanted write would change its bytes.
  names.sortDescending = 1;
  ASSERT_EQ(index.Sort(names), OK);
  ASSERT_EQ(index.WriteInOrder(), OK);
  EXPECT_GE(index.GetEntry(0)->GetPlyCount(), index.GetEntry(2100)->GetPlyCount());
  ASSERT_EQ(index.Close(), OK);
  EXPECT_EQ(readWholeFile(base + ".ki4"), onDisk);
}

TEST(IndexSort, MemoryIndexRewritesItsStream) {
  // 7 and 300 share no factor, so each ply count from 0 to 299 occurs once, and after sorting game
  // g must have exactly g plies.
  SortBase base(300,
                [](std::uint32_t g, IndexEntry& e, NameBase&) { e.SetPlyCount((g * 7) % 300); });
  base.sorted("length");
  ASSERT_EQ(base.index.WriteInOrder(), OK);
  // With the loaded entries freed, ReadEntries has to take them from the rewritten stream.
  base.index.FreeEntries();
  std::vector<IndexEntry> back(300);
  ASSERT_EQ(base.index.ReadEntries(back.data(), 0, 300), OK);
  for (std::uint32_t g = 0; g < 300; ++g) EXPECT_EQ(back[g].GetPlyCount(), g);
}

TEST(IndexSort, OneGameIsStillRewritten) {
  ScratchDir dir;
  const std::string base = dir.File("one");
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  IndexEntry e;
  std::uint32_t number = 0;
  ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
  e.SetOffset(7);
  ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
  ASSERT_EQ(index.Close(), OK);
  const Bytes before = readWholeFile(base + ".ki4");
  ASSERT_EQ(index.Open(FMODE_Both), OK);
  ASSERT_EQ(index.LoadAllEntries(), OK);
  NameBase names;
  ASSERT_EQ(index.ParseSortCriteria("white"), OK);
  ASSERT_EQ(index.Sort(names), OK);
  const ino_t inode = inodeOf(base + ".ki4");
  // One game needs no moving, yet the index is still written to a new file: the inode changes and
  // the bytes do not.
  ASSERT_EQ(index.WriteInOrder(), OK);
  EXPECT_NE(inodeOf(base + ".ki4"), inode);
  ASSERT_EQ(index.Close(), OK);
  EXPECT_EQ(readWholeFile(base + ".ki4"), before);
}

}  // namespace
