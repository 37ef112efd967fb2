// ko_base duplicates with its main lines decoded on worker threads: on any
// number of processors it deletes, links and filters exactly the games of
// the serial run, and a stop at a chosen progress point leaves what the
// serial run leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "basecmd/base_maintenance.h"
#include "core/game.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/progress_bar.h"
#include "storage/filter.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/slot_fixture.h"
#include "tests/support/test_files.h"

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";

// The canvas of an armed bar that asks for a stop at a chosen drawing.
int drawings = 0;
int stopAt = 0;
int stoppingBar(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  if (++drawings == stopAt) progressBar.cancel = 1;
  return TCL_OK;
}

struct Outcome {
  std::string answer;
  std::vector<std::int32_t> links;
  std::vector<std::uint8_t> filter;
  std::string index;  // the index file after the close

  bool operator==(const Outcome&) const = default;
};

class DuplicatesPool : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    if (scratchGame == nullptr) scratchGame = new Game;
    Tcl_CreateObjCommand(interp_, "stoppingBar", stoppingBar, nullptr, nullptr);
  }
  void TearDown() override {
    duplicatesProcessors = 0;
    progressBar.armed = 0;
    progressBar.cancel = 0;
    SlotTest::TearDown();
  }
  // A sample of masters, whose games hold duplicates of their own, and its
  // first games once more.
  bool MakeSample() {
    const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(kPgnExtract, X_OK) != 0 || access(corpus.c_str(), R_OK) != 0) return false;
    const std::string command = "zcat " + corpus + " | " + kPgnExtract +
                                " -s --stopafter 8000 -o " + Path("sample.pgn") +
                                " 2>/dev/null && zcat " + corpus + " | " + kPgnExtract +
                                " -s --stopafter 3000 -o " + Path("again.pgn") + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }
  Outcome Run(unsigned processors, const std::vector<std::string>& options, int stop = 0) {
    const std::string base = Path("b" + std::to_string(runs_++));
    EXPECT_EQ(Call({"ko_base", "create", base}), TCL_OK) << Result();
    EXPECT_EQ(Call({"ko_base", "import", "file", Path("sample.pgn")}), TCL_OK) << Result();
    EXPECT_EQ(Call({"ko_base", "import", "file", Path("again.pgn")}), TCL_OK) << Result();
    duplicatesProcessors = processors;
    progressBar.armed = stop > 0 ? 1 : 0;
    progressBar.canvas = "stoppingBar";
    progressBar.cancel = 0;
    drawings = 0;
    stopAt = stop;
    std::string script = "ko_base duplicates";
    for (const std::string& o : options) script += " " + o;
    Outcome out;
    EXPECT_EQ(Eval(script), TCL_OK) << Result();
    progressBar.cancel = 0;
    out.answer = Result();
    const std::uint32_t games = currentSlot->numGames;
    out.links.assign(currentSlot->duplicateLinks.get(), currentSlot->duplicateLinks.get() + games);
    const Filter& f = *currentSlot->databaseFilter();
    out.filter.assign(f.values.get(), f.values.get() + f.count);
    EXPECT_EQ(EntriesInMemory(), EntriesOnDisk(base));
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    EXPECT_TRUE(readFile(base + ".ki4", out.index));
    return out;
  }
  // The entries of the current slot in their disk form, and those of the
  // index file.
  static std::string EntriesInMemory() {
    const GameIndex& index = *currentSlot->index;
    std::string out(std::size_t(index.NumGames()) * kIndexEntryDiskSize, '\0');
    for (std::uint32_t g = 0; g < index.NumGames(); ++g)
      index.GetEntry(g)->ToDisk(reinterpret_cast<std::uint8_t*>(out.data()) +
                                std::size_t(g) * kIndexEntryDiskSize);
    return out;
  }
  static std::string EntriesOnDisk(const std::string& base) {
    std::string bytes;
    EXPECT_TRUE(readFile(base + ".ki4", bytes));
    return bytes.size() >= kIndexHeaderSize ? bytes.substr(kIndexHeaderSize) : bytes;
  }
  int runs_ = 0;
};

TEST_F(DuplicatesPool, AnyProcessorsGiveTheSerialRun) {
  if (!MakeSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  const std::vector<std::vector<std::string>> optionSets = {
      {"-setfilter", "1"},
      {"-colors", "0", "-delete", "newer", "-copyratings", "1", "-setfilter", "1"},
      {"-moves", "0", "-skipshort", "1"},
  };
  for (const auto& options : optionSets) {
    SCOPED_TRACE(options.size());
    const Outcome serial = Run(1, options);
    EXPECT_GT(std::stoi(serial.answer), 3000);
    for (unsigned cpus : {3u, 16u}) {
      SCOPED_TRACE(cpus);
      EXPECT_TRUE(Run(cpus, options) == serial);
    }
  }
}

TEST_F(DuplicatesPool, AStopLeavesWhatTheSerialRunLeaves) {
  if (!MakeSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  const std::vector<std::string> options = {"-setfilter", "1"};
  const Outcome whole = Run(1, options);
  // The bar is drawn at the start and at every 256th bucket: the stop comes
  // at bucket 256 x 40.
  const Outcome serial = Run(1, options, 42);
  EXPECT_LT(std::stoi(serial.answer), std::stoi(whole.answer));
  EXPECT_GT(std::stoi(serial.answer), 0);
  for (unsigned cpus : {3u, 16u}) {
    SCOPED_TRACE(cpus);
    EXPECT_TRUE(Run(cpus, options, 42) == serial);
  }
}

#ifdef VORQ_FAULT_INJECTION
// A write that fails is answered, and memory keeps to what the file holds:
// the games whose deletion did not reach it are neither deleted nor in the
// filter.
TEST_F(DuplicatesPool, AFailedWriteIsAnsweredAndMemoryKeepsToTheFile) {
  if (!MakeSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  const std::string base = Path("failing");
  ASSERT_EQ(Call({"ko_base", "create", base}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "file", Path("sample.pgn")}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "file", Path("again.pgn")}), TCL_OK) << Result();
  const std::string before = EntriesInMemory();
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::NoSpace, true);
  EXPECT_EQ(Eval("ko_base duplicates -setfilter 1"), TCL_ERROR);
  faultseam::disarm();
  EXPECT_EQ(Result(), "Error writing index file.");
  EXPECT_EQ(EntriesInMemory(), before);
  EXPECT_EQ(EntriesOnDisk(base), before);
  const Filter& f = *currentSlot->databaseFilter();
  for (std::uint32_t g = 0; g < f.count; ++g) ASSERT_EQ(f.Get(g), 0) << g;
  EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
}
#endif

}  // namespace
