// The query-language search on the worker pool: on 1, 3 and 16 processors
// it gives the serial run's filter bytes, answer, engine lines and database
// files, silent or saving its MATCH comments, whole or stopped at a chosen
// progress point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "search/cmd_search.h"
#include "search/cql_search.h"
#include "search/scan_pool.h"
#include "slots/progress_bar.h"
#include "storage/filter.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/pool_fixture.h"

namespace {

constexpr int kMastersGames = 7000;

ScanHost processorsHost(unsigned processors) {
  ScanHost host;
  host.processors = [processors] { return processors; };
  host.progress = [](std::uint32_t, std::uint32_t, bool) {};
  host.windowEvents = [] {};
  host.stopRequested = [] { return false; };
  return host;
}

// A progress-bar canvas whose second drawing (at game 2000) changes the
// filter bytes of games further on, as a script run by the events of a
// progress point may: games that were to be tested are left out, others
// come in.
int changingBar(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  if (++drawings != 2) return TCL_OK;
  Filter& filter = *currentSlot->databaseFilter();
  for (std::uint32_t g = 2500; g < 6500 && g < filter.count; ++g) {
    if (g % 5 == 0)
      filter.Set(g, 1);
    else if (g % 3 == 0)
      filter.Set(g, 0);
  }
  return TCL_OK;
}

struct Outcome {
  int status = 0;
  std::string answer;  // without the elapsed time
  std::string lines;   // the engine's lines on standard output
  std::vector<std::uint8_t> filter;
  std::string files;  // index, names and games after the search
};

class CqlPool : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
    Tcl_CreateObjCommand(interp_, "changingBar", changingBar, nullptr, nullptr);
  }
  // The first masters games, then the annotated ones (comments and
  // variations, so that the positions-only walk and the decoded games both
  // serve), in a database closed on disk.
  bool MakeBase() {
    const std::string annotated = std::string(VORQ_SHARED_DIR) + "/corpus/annotated.pgn.gz";
    if (!ImportMastersSample(kMastersGames)) return false;
    EXPECT_EQ(Call({"ko_base", "import", "file", annotated}), TCL_OK) << Result();
    games_ = currentSlot->numGames;
    EXPECT_GT(games_, static_cast<std::uint32_t>(kMastersGames));
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    return true;
  }
  // Runs the query on a fresh copy of the base, its filter first set to
  // `before` (the AND and OR searches start from it); stopped at drawing
  // `stopAt` of the progress bar, or, -1, with the bar that changes the
  // filter on the way.
  Outcome Run(const std::string& name, unsigned processors, const CqlSearchRequest& request,
              const std::vector<std::uint8_t>& before, int stopAt = 0) {
    Outcome o;
    const std::string copy = Path(name);
    for (const char* suffix : {".ki4", ".kn4", ".kg4"})
      std::filesystem::copy_file(Path("base") + suffix, copy + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Call({"ko_base", "open", copy}), TCL_OK) << Result();
    Filter& filter = *currentSlot->databaseFilter();
    for (std::uint32_t g = 0; g < filter.count && g < before.size(); ++g) filter.Set(g, before[g]);
    progressBar.armed = stopAt != 0 ? 1 : 0;
    progressBar.canvas = stopAt > 0 ? "stoppingBar" : stopAt < 0 ? "changingBar" : "";
    drawings = 0;
    stopAtDrawing = stopAt;
    testing::internal::CaptureStdout();
    {
      SearchFrame frame(interp_);
      o.status = runCqlSearch(interp_, frame, currentSlot, request, processorsHost(processors));
    }
    o.lines = testing::internal::GetCapturedStdout();
    progressBar.canvas.clear();
    o.answer = Result();
    if (const std::size_t time = o.answer.rfind("  ("); time != std::string::npos)
      o.answer.resize(time);
    o.filter.assign(filter.values.get(), filter.values.get() + filter.count);
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    for (const char* suffix : {".ki4", ".kn4", ".kg4"}) o.files += fileBytes(copy + suffix);
    return o;
  }
  std::uint32_t games_ = 0;
};

struct PoolCase {
  const char* query;
  FilterOp op;
  bool silent;
  bool strip;
  int stopAt;  // the progress drawing at which a stop is asked, 0, or -1 (the filter changed)
};

TEST_F(CqlPool, AnyNumberOfProcessorsGivesTheSerialBytes) {
  if (!MakeBase()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  const PoolCase cases[] = {
      // Positions only: matched on the records' main lines.
      {"cql() Nd5 Pe4", FilterOp::Reset, true, false, 0},
      // Whole games: a sequence over the main line and the variations.
      {"cql(variations) {check next check}", FilterOp::And, true, false, 0},
      {"cql() result 1-0 mate", FilterOp::Or, true, false, 0},
      // Saving MATCH comments (a third of the games), with and without strip.
      {"cql() Ke1 Qd1 btm", FilterOp::Reset, false, false, 0},
      {"cql() Nd5 Pe4", FilterOp::Reset, false, true, 0},
      // Stopped at the fourth progress point (game 4000), silent and saving.
      {"cql() Nd5 Pe4", FilterOp::Reset, true, false, 4},
      {"cql() Ke1 Qd1 btm", FilterOp::And, false, true, 4},
      // The filter changed ahead of the walk at game 2000.
      {"cql() Nd5 Pe4", FilterOp::And, true, false, -1},
      {"cql(variations) {check next check}", FilterOp::Reset, true, false, -1},
      {"cql() Ke1 Qd1 btm", FilterOp::And, false, false, -1},
  };
  std::vector<std::uint8_t> before(games_);
  for (std::uint32_t g = 0; g < games_; ++g) before[g] = g % 5 == 0 ? 0 : 1;
  int k = 0;
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(c.query);
    SCOPED_TRACE(k);
    CqlSearchRequest request;
    request.op = c.op;
    request.silent = c.silent;
    request.strip = c.strip;
    request.query = c.query;
    const Outcome serial = Run("serial" + std::to_string(k), 1, request, before, c.stopAt);
    ASSERT_EQ(serial.status, TCL_OK) << serial.answer;
    std::size_t selected = 0;
    for (std::uint8_t b : serial.filter) selected += b != 0;
    EXPECT_GT(selected, 10u);
    // A saving run saved games (the files changed), a silent one none.
    std::string original;
    for (const char* suffix : {".ki4", ".kn4", ".kg4"})
      original += fileBytes(Path("base") + suffix);
    EXPECT_EQ(serial.files == original, c.silent);
    if (c.stopAt > 0) {
      EXPECT_NE(serial.answer.find("nterrupt"), std::string::npos) << serial.answer;
      // Games from the stop on keep their bytes (RESET made them 1).
      for (std::uint32_t g = 4000; g < games_; ++g)
        ASSERT_EQ(serial.filter[g], c.op == FilterOp::Reset ? 1 : before[g]) << g;
    }
    for (unsigned processors : {3u, 16u}) {
      SCOPED_TRACE(processors);
      const Outcome pooled = Run("pool" + std::to_string(k) + "_" + std::to_string(processors),
                                 processors, request, before, c.stopAt);
      EXPECT_EQ(pooled.status, serial.status);
      EXPECT_EQ(pooled.answer, serial.answer);
      EXPECT_EQ(pooled.lines, serial.lines);
      EXPECT_TRUE(pooled.filter == serial.filter);
      EXPECT_TRUE(pooled.files == serial.files);
    }
    ++k;
  }
}

}  // namespace
