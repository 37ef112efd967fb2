// The report's collection on the worker pool: on 1, 3 and 16 processors the
// report (its table, best games, players, ECO groups, move orders, themes,
// material and counts) and the filter are the serial walk's, whole, with a
// full store whose lines are replaced, or stopped at a chosen progress point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/game.h"
#include "gamecmd/report_collection.h"
#include "gamecmd/report_collection_walk.h"
#include "slots/app_globals.h"
#include "slots/progress_bar.h"
#include "storage/filter.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/pool_fixture.h"

namespace {

constexpr int kMastersGames = 7000;

class ReportPool : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    scratchGame = &scratch_;
  }
  void TearDown() override {
    scratchGame = nullptr;
    PoolTest::TearDown();
  }
  bool MakeBase() {
    if (!ImportMastersSample(kMastersGames)) return false;
    return true;
  }
  // The report at the start position over the filter: most games at ply
  // 0, some at ply 1 (after White's first move: another move order), some
  // past their end, some out.
  std::string Run(unsigned processors, std::uint32_t maxGames, int stopAt) {
    Filter& filter = *currentSlot->databaseFilter();
    for (std::uint32_t g = 0; g < filter.count; ++g)
      filter.Set(g, g % 13 == 0 ? 0 : g % 11 == 0 ? 250 : g % 5 == 0 ? 2 : 1);
    Game start;
    OpeningReport report(1, "opening", start, nullptr);
    report.maxGames = maxGames;
    progressBar.armed = stopAt != 0 ? 1 : 0;
    progressBar.canvas = stopAt != 0 ? "stoppingBar" : "";
    progressBar.cancel = 0;  // the command's progressTakeArmed clears it
    drawings = 0;
    stopAtDrawing = stopAt;
    const ReportCollection outcome =
        collectReportGames(interp_, *currentSlot, report, 1, stopAt != 0, processors);
    progressBar.canvas.clear();
    if (stopAt != 0) progressFinish(interp_);
    static const char* const kThemes[kReportThemes] = {"a", "b", "c", "d", "e",
                                                       "f", "g", "h", "i", "j"};
    std::string out = std::to_string(int(outcome)) + "\n";
    out += std::to_string(report.reportGames) + " " + std::to_string(report.tableGames) + " " +
           std::to_string(report.lines.size()) + " " + std::to_string(report.MoveOrderCount()) +
           "\n";
    for (char kind : {'a', 'w', 'b', 'o', 'm'}) out += report.WriteBest(kind, 20);
    out += report.WritePlayers(false, 30) + report.WritePlayers(true, 30);
    out += report.WriteEco(30) + report.WriteMoveOrders(30);
    out += report.WriteThemes("themes", kThemes) + report.WriteEndMaterial("report", "all");
    out += report.Print(report.DefaultRows(), "title", nullptr);
    out.append(reinterpret_cast<const char*>(filter.values.get()), filter.count);
    return out;
  }
  Game scratch_;
};

TEST_F(ReportPool, AnyNumberOfProcessorsGivesTheSerialReport) {
  if (!MakeBase()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  struct Case {
    std::uint32_t maxGames;
    int stopAt;
  };
  for (const Case c : {Case{kReportMaxLines, 0}, Case{300, 0}, Case{kReportMaxLines, 3}}) {
    SCOPED_TRACE(std::to_string(c.maxGames) + " " + std::to_string(c.stopAt));
    const std::string serial = Run(1, c.maxGames, c.stopAt);
    EXPECT_EQ(serial.substr(0, 2), c.stopAt != 0 ? "1\n" : "0\n");
    for (unsigned processors : {3u, 16u}) {
      SCOPED_TRACE(processors);
      const std::string pooled = Run(processors, c.maxGames, c.stopAt);
      EXPECT_EQ(pooled.substr(0, 200), serial.substr(0, 200));
      EXPECT_TRUE(pooled == serial);
    }
  }
}

}  // namespace
