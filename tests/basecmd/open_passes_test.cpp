// ko_base open of a base large enough to share its passes among threads:
// the statistics, name frequencies, peak ratings and player dates, the
// checks of the names and of records past the game file's end, are those of
// the open on one thread, on a base with deleted games, unknown dates and
// results, damaged result codes and a game file cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "tests/support/slot_fixture.h"

namespace {

struct OpenedBase {
  std::string answer;
  std::vector<std::uint8_t> statistics;
  std::vector<std::uint32_t> frequencies;  // every name's, by type and id
  std::vector<std::uint32_t> players;      // peak rating, first and last date
  std::vector<std::string> mostFrequent;
  std::vector<std::uint32_t> maxFrequency;
  int fileMode = 0;

  bool operator==(const OpenedBase&) const = default;
};

class OpenPasses : public SlotTest {
 protected:
  void TearDown() override {
    entryPassProcessors = 0;
    SlotTest::TearDown();
  }
  OpenedBase Open(const std::string& base, unsigned processors) {
    entryPassProcessors = processors;
    OpenedBase out;
    const int code = Call({"ko_base", "open", base});
    out.answer = Result();
    if (code != TCL_OK) return out;
    const BaseSlot& slot = *currentSlot;
    const auto* stats = reinterpret_cast<const std::uint8_t*>(&slot.statistics);
    out.statistics.assign(stats, stats + sizeof slot.statistics);
    const NameBase& names = *slot.nameBase;
    for (std::uint32_t type = 0; type < kNameTypes; ++type) {
      for (std::uint32_t id = 0; id < names.count[type]; ++id) {
        const NameNode* node = names.GetNode(type, id);
        out.frequencies.push_back(node->frequency);
        if (type == kNamePlayer) {
          out.players.push_back(node->peakRating);
          out.players.push_back(node->firstDate);
          out.players.push_back(node->lastDate);
        }
      }
      out.maxFrequency.push_back(names.maxFrequency[type]);
      out.mostFrequent.push_back(names.mostFrequent[type] ? names.mostFrequent[type]->name : "");
    }
    out.fileMode = slot.fileMode;
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    return out;
  }
};

// Games of many players, events and dates; every 7th flagged D, some
// without a year, a few with a result code beyond 3.
std::vector<TestGame> manyGames(std::uint32_t n, std::vector<std::string>* names) {
  names->clear();
  for (int i = 0; i < 700; ++i) names->push_back("Player " + std::to_string(i));
  for (int i = 0; i < 90; ++i) names->push_back("Event " + std::to_string(i));
  const char* ecos[] = {"", "A00", "B90a", "C42", "E99z4", "D35"};
  std::vector<TestGame> games;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (std::uint32_t g = 0; g < n; ++g) {
    TestGame t;
    t.white = (*names)[next() % 700].c_str();
    t.black = (*names)[next() % 700].c_str();
    t.event = (*names)[700 + next() % 90].c_str();
    const unsigned year = next() % 9 == 0 ? 0 : 1900 + next() % 120;
    t.date = makeDate(year, 1 + next() % 12, 1 + next() % 28);
    t.whiteElo = next() % 3 == 0 ? 0 : 1500 + next() % 1300;
    t.blackElo = next() % 4 == 0 ? 0 : 1400 + next() % 1400;
    t.result = next() % 50 == 0 ? 5 + next() % 10 : next() % 4;
    t.eco = ecos[next() % 6];
    t.flags = (g % 7 == 0 ? 1u << kFlagDeleted : 0) | (next() % 5 == 0 ? 1u << kFlagEndgame : 0) |
              (next() % 11 == 0 ? 1u << kFlagCustom1 : 0);
    games.push_back(t);
  }
  return games;
}

TEST_F(OpenPasses, SharedPassesGiveTheSerialOpen) {
  std::vector<std::string> names;
  const std::vector<TestGame> games = manyGames(30000, &names);
  const std::string base = Path("many");
  writeTestDatabase(base, games);
  const OpenedBase serial = Open(base, 1);
  ASSERT_EQ(serial.answer, "1");
  EXPECT_EQ(serial.fileMode, kFileModeReadWrite);
  for (unsigned processors : {3u, 8u}) {
    SCOPED_TRACE(processors);
    EXPECT_TRUE(Open(base, processors) == serial);
  }

  // The game file cut short: the games past its end leave the base
  // read-only, on any number of threads.
  ASSERT_EQ(::truncate((base + ".kg4").c_str(), 1000), 0);
  const OpenedBase cut = Open(base, 1);
  ASSERT_EQ(cut.answer, "1");
  EXPECT_EQ(cut.fileMode, kFileModeReadOnly);
  EXPECT_TRUE(Open(base, 5) == cut);
}

TEST_F(OpenPasses, ANameIdBeyondItsTableFailsOnAnyThread) {
  std::vector<std::string> names;
  const std::string base = Path("damaged");
  writeTestDatabase(base, manyGames(20000, &names));
  // One entry far in names a site that the name file does not hold.
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Both), OK);
  IndexEntry entry;
  ASSERT_EQ(index.ReadEntries(&entry, 17777, 1), OK);
  entry.SetSite(5000);
  ASSERT_EQ(index.WriteEntries(&entry, 17777, 1), OK);
  ASSERT_EQ(index.Close(), OK);
  const OpenedBase serial = Open(base, 1);
  EXPECT_NE(serial.answer.find("name corruption"), std::string::npos) << serial.answer;
  EXPECT_TRUE(Open(base, 6) == serial);
  EXPECT_FALSE(currentSlot->inUse);
}

}  // namespace
