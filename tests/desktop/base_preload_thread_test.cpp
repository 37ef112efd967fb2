// The pre-read of a database on its thread: an open adopts it with the same
// slot contents as a cold open, and any change to the files after the
// pre-read (in place, by replacement, or to the game file) makes the open
// read cold. Runs in the ThreadSanitizer tree too (CTest label "thread").
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "desktop/base_preload.h"
#include "tests/support/slot_fixture.h"

namespace {

struct Contents {
  std::uint32_t numGames;
  SlotStatistics statistics;
  std::vector<std::string> names;
};

class PreloadThread : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    base_ = Path("prepared");
    std::vector<TestGame> games;
    const char* players[] = {"Aaron", "Berta", "Zelda"};
    for (unsigned i = 0; i < 300; ++i) {
      TestGame g;
      g.white = players[i % 3];
      g.black = players[(i + 1) % 3];
      g.event = i % 2 ? "Open" : "Cup";
      g.date = (1990 + i % 30) << 9;
      g.whiteElo = 2000 + i;
      g.blackElo = i % 5 ? 2100 : 0;
      g.result = i % 4;
      g.eco = i % 3 ? "B12" : "";
      games.push_back(g);
    }
    writeTestDatabase(base_, games);
  }
  void TearDown() override {
    preloadDiscard();
    SlotTest::TearDown();
  }
  std::string State() {
    EXPECT_EQ(Call({"ko_base", "prepa"}), TCL_OK);
    return Result();
  }
  // A pre-read of base_ that has finished.
  void Prepare() {
    ASSERT_EQ(Call({"ko_base", "prepa", base_}), TCL_OK) << Result();
    for (int i = 0; i < 2000 && State().rfind("encours", 0) == 0; ++i) usleep(5000);
    ASSERT_EQ(State(), "pret " + base_);
  }
  Contents OpenAndRead() {
    EXPECT_EQ(Call({"ko_base", "open", base_}), TCL_OK) << Result();
    Contents c{currentSlot->numGames, currentSlot->statistics, {}};
    for (std::uint32_t type = 0; type < kNameTypes; ++type)
      for (std::uint32_t id = 0; id < currentSlot->nameBase->count[type]; ++id)
        c.names.push_back(currentSlot->nameBase->GetName(type, id) + std::string(" ") +
                          std::to_string(type));
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    return c;
  }
  std::string base_;
};

bool sameContents(const Contents& a, const Contents& b) {
  return a.numGames == b.numGames && a.names == b.names &&
         std::memcmp(&a.statistics, &b.statistics, sizeof a.statistics) == 0;
}

TEST_F(PreloadThread, AnOpenAdoptsItWithTheSameContents) {
  const Contents cold = OpenAndRead();
  Prepare();
  const Contents adopted = OpenAndRead();
  EXPECT_EQ(State(), "");  // taken by the open
  EXPECT_EQ(cold.numGames, 300u);
  EXPECT_GT(cold.statistics.ratingCount, 0u);
  EXPECT_TRUE(sameContents(cold, adopted));
}

TEST_F(PreloadThread, FitsOnlyUnchangedFilesAndTheSameMode) {
  // Each change after the pre-read, and whether the job may still be
  // adopted.
  struct Case {
    const char* what;
    void (*change)(const std::string& base);
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}},
      {"index time only",
       [](const std::string& base) {
         struct stat info {};
         ASSERT_EQ(stat((base + ".ki4").c_str(), &info), 0);
         timespec times[2] = {info.st_atim, info.st_mtim};
         times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
         ASSERT_EQ(utimensat(AT_FDCWD, (base + ".ki4").c_str(), times, 0), 0);
       }},
      {"name file in place, size and time kept",
       [](const std::string& base) {
         const std::string path = base + ".kn4";
         struct stat info {};
         ASSERT_EQ(stat(path.c_str(), &info), 0);
         std::string bytes = readWholeFile(path);
         const std::size_t at = bytes.find("Zelda");
         ASSERT_NE(at, std::string::npos);
         bytes[at + 4] = 'b';
         writeWholeFile(path, bytes);
         timespec times[2] = {info.st_atim, info.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"game file grown",
       [](const std::string& base) {
         writeWholeFile(base + ".kg4", readWholeFile(base + ".kg4") + "more");
       }},
      {"name file replaced by an equal copy",
       [](const std::string& base) {
         const std::string path = base + ".kn4";
         writeWholeFile(path + ".copy", readWholeFile(path));
         ASSERT_EQ(std::rename((path + ".copy").c_str(), path.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare();
    c.change(base_);
    const bool unchanged = std::strcmp(c.what, "nothing") == 0;
    std::unique_ptr<PreloadJob> job = preloadMatches(base_.c_str(), kFileModeReadWrite);
    EXPECT_EQ(job != nullptr, unchanged);
    EXPECT_EQ(State(), "");  // adopted or dropped, the job is gone
    if (job) {
      EXPECT_EQ(job->spareSlot.numGames, 300u);
    }
  }
  // Another mode, or another name: the first drops the job, the second
  // leaves it.
  Prepare();
  EXPECT_EQ(preloadMatches((base_ + "x").c_str(), kFileModeReadWrite), nullptr);
  EXPECT_EQ(State(), "pret " + base_);
  EXPECT_EQ(preloadMatches(base_.c_str(), kFileModeReadOnly), nullptr);
  EXPECT_EQ(State(), "");
}

TEST_F(PreloadThread, AChangedDatabaseIsReadCold) {
  // Zelda renamed in place after the pre-read: the open shows the new name.
  Prepare();
  const std::string path = base_ + ".kn4";
  std::string bytes = readWholeFile(path);
  bytes[bytes.find("Zelda") + 4] = 'b';
  writeWholeFile(path, bytes);
  const Contents opened = OpenAndRead();
  EXPECT_NE(std::find(opened.names.begin(), opened.names.end(), "Zeldb 0"), opened.names.end());
}

TEST_F(PreloadThread, StatesAndForgetting) {
  EXPECT_EQ(State(), "");
  ASSERT_EQ(Call({"ko_base", "prepa", Path("missing")}), TCL_OK);
  for (int i = 0; i < 2000 && State().rfind("encours", 0) == 0; ++i) usleep(5000);
  EXPECT_EQ(State(), "erreur " + Path("missing"));
  // A pre-read of another database drops the first.
  Prepare();
  ASSERT_EQ(Call({"ko_base", "prepa", "oublier"}), TCL_OK);
  EXPECT_EQ(State(), "");
  // An open database is not pre-read.
  ASSERT_EQ(Call({"ko_base", "open", base_}), TCL_OK);
  ASSERT_EQ(Call({"ko_base", "prepa", base_}), TCL_OK);
  EXPECT_EQ(State(), "");
  ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK);
}

}  // namespace
