// ko_compact games on the worker pool: on 1, 3 and 16 processors the new
// index and game files are the serial run's byte for byte (deleted games
// dropped, records moved up, ply counts taken from the decoded games, a
// record that cannot be read or decoded dropped), and a stop at a chosen
// progress point leaves the same database and answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "basecmd/cmd_compact.h"
#include "core/game.h"
#include "slots/app_globals.h"
#include "slots/progress_bar.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/pool_fixture.h"

namespace {

constexpr int kMastersGames = 7000;

class CompactPool : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // The program's scratch game, which the serial walk decodes into.
    scratchGame = &scratch_;
  }
  void TearDown() override {
    scratchGame = nullptr;
    PoolTest::TearDown();
  }
  // The first masters games, every seventh marked deleted, in a database
  // closed on disk; the record of one game in a later stretch is cut to a
  // few bytes (it no longer decodes), and another one's reaches past its
  // block (it cannot be read).
  bool MakeBase() {
    if (!ImportMastersSample(kMastersGames)) return false;
    GameIndex& index = *currentSlot->index;
    for (std::uint32_t g = 0; g < currentSlot->numGames; g += 7) {
      IndexEntry* entry = index.GetEntry(g);
      entry->SetDeleted(true);
      EXPECT_EQ(index.WriteEntries(entry, g, 1), OK);
    }
    for (const auto& [g, length] : {std::pair{4001u, 3u}, std::pair{3002u, kGameBlockSize - 1}}) {
      IndexEntry* entry = index.GetEntry(g);
      entry->SetLength(length);
      EXPECT_EQ(index.WriteEntries(entry, g, 1), OK);
    }
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    return true;
  }
  // The answer and the files after the run, on a fresh copy of the base.
  std::string Run(const std::string& name, unsigned processors, int stopAt) {
    const std::string copy = Path(name);
    for (const char* suffix : {".ki4", ".kn4", ".kg4"})
      std::filesystem::copy_file(Path("base") + suffix, copy + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Call({"ko_base", "open", copy}), TCL_OK) << Result();
    progressBar.armed = stopAt != 0 ? 1 : 0;
    progressBar.canvas = stopAt != 0 ? "stoppingBar" : "";
    drawings = 0;
    stopAtDrawing = stopAt;
    const int status = compactGamesOn(interp_, currentSlot, processors);
    progressBar.canvas.clear();
    std::string out = std::to_string(status) + " " + Result() + "\n";
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    for (const char* suffix : {".ki4", ".kn4", ".kg4"}) out += fileBytes(copy + suffix);
    return out;
  }
  Game scratch_;
};

TEST_F(CompactPool, AnyNumberOfProcessorsGivesTheSerialBytes) {
  if (!MakeBase()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  std::string original = "\n";
  for (const char* suffix : {".ki4", ".kn4", ".kg4"}) original += fileBytes(Path("base") + suffix);
  int k = 0;
  for (int stopAt : {0, 5}) {
    SCOPED_TRACE(stopAt);
    const std::string serial = Run("serial" + std::to_string(k), 1, stopAt);
    const std::string head = serial.substr(0, serial.find('\n'));
    if (stopAt == 0) {
      EXPECT_EQ(head, "0 2 unreadable games were dropped.");
      EXPECT_LT(serial.size(), original.size());  // the deleted games went
    } else {
      EXPECT_EQ(head, "1 User interruption; compaction cancelled.");
    }
    for (unsigned processors : {3u, 16u}) {
      SCOPED_TRACE(processors);
      const std::string pooled =
          Run("pool" + std::to_string(k) + "_" + std::to_string(processors), processors, stopAt);
      EXPECT_EQ(pooled.substr(0, pooled.find('\n')), head);
      EXPECT_TRUE(pooled == serial);
    }
    ++k;
  }
}

}  // namespace
