// ko_eco base on the worker pool: on 1, 3 and 16 processors the codes, the
// index file's bytes and the answer are the serial run's, for every
// selection, with and without extensions, whole or stopped at a chosen
// progress point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gamecmd/cmd_eco.h"
#include "slots/progress_bar.h"
#include "storage/filter.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/pool_fixture.h"

namespace {

constexpr int kMastersGames = 7000;

// A small book written here: common first moves and a few deeper lines,
// some with extension codes.
constexpr const char* kBook =
    "A00 \"Polish\" 1.b4 *\n"
    "A04 \"Reti\" 1.Nf3 *\n"
    "A10 \"English\" 1.c4 *\n"
    "A40 \"Queen's pawn\" 1.d4 *\n"
    "A45 \"Queen's pawn, Indian\" 1.d4 Nf6 *\n"
    "E60 \"King's Indian\" 1.d4 Nf6 2.c4 g6 *\n"
    "D00 \"Queen's pawn game\" 1.d4 d5 *\n"
    "D06 \"Queen's Gambit\" 1.d4 d5 2.c4 *\n"
    "D06a \"Queen's Gambit, extension\" 1.d4 d5 2.c4 c6 *\n"
    "B00 \"King's pawn\" 1.e4 *\n"
    "B10 \"Caro-Kann\" 1.e4 c6 *\n"
    "B20 \"Sicilian\" 1.e4 c5 *\n"
    "B27 \"Sicilian, 2.Nf3\" 1.e4 c5 2.Nf3 *\n"
    "B50 \"Sicilian, 2...d6\" 1.e4 c5 2.Nf3 d6 *\n"
    "B90 \"Sicilian, Najdorf\" 1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 *\n"
    "B90a1 \"Najdorf, 6.Be3\" 1.e4 c5 2.Nf3 d6 3.d4 cxd4 4.Nxd4 Nf6 5.Nc3 a6 6.Be3 *\n"
    "C00 \"French\" 1.e4 e6 *\n"
    "C20 \"King's pawn game\" 1.e4 e5 *\n"
    "C44 \"King's pawn, 2.Nf3 Nc6\" 1.e4 e5 2.Nf3 Nc6 *\n"
    "C60 \"Ruy Lopez\" 1.e4 e5 2.Nf3 Nc6 3.Bb5 *\n"
    "C65 \"Ruy Lopez, Berlin\" 1.e4 e5 2.Nf3 Nc6 3.Bb5 Nf6 *\n";

class EcoPool : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    registerCommand(interp_, "ko_eco", cmdEco);
  }
  void TearDown() override {
    (void)Call({"ko_eco", "reset"});
    PoolTest::TearDown();
  }
  // The first masters games in a database closed on disk; the book read.
  bool MakeBase() {
    if (!ImportMastersSample(kMastersGames)) return false;
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    std::ofstream(Path("book.eco")) << kBook;
    EXPECT_EQ(Call({"ko_eco", "read", Path("book.eco")}), TCL_OK) << Result();
    return true;
  }
  // The answer without its time, and the index file after the run, on a
  // fresh copy of the base.
  std::string Run(const std::string& name, unsigned processors, const char* selection,
                  const char* extensions, int stopAt) {
    const std::string copy = Path(name);
    for (const char* suffix : {".ki4", ".kn4", ".kg4"})
      std::filesystem::copy_file(Path("base") + suffix, copy + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Call({"ko_base", "open", copy}), TCL_OK) << Result();
    Filter& filter = *currentSlot->currentFilter();
    for (std::uint32_t g = 0; g < filter.count; ++g) filter.Set(g, g % 3 == 0 ? 0 : 1);
    progressBar.armed = stopAt != 0 ? 1 : 0;
    progressBar.canvas = stopAt != 0 ? "stoppingBar" : "";
    drawings = 0;
    stopAtDrawing = stopAt;
    const char* argv[] = {"ko_eco", "base", selection, extensions};
    const int status = ecoBaseOn(interp_, 4, argv, processors);
    progressBar.canvas.clear();
    std::string answer = std::to_string(status) + " " + Result();
    if (const std::size_t time = answer.rfind(" in "); time != std::string::npos)
      answer.resize(time);
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    return answer + "\n" + fileBytes(copy + ".ki4");
  }
};

TEST_F(EcoPool, AnyNumberOfProcessorsGivesTheSerialBytes) {
  if (!MakeBase()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  const std::string original = fileBytes(Path("base") + ".ki4");
  struct Case {
    const char* selection;
    const char* extensions;
    int stopAt;  // the progress drawing at which a stop is asked, or 0
  };
  const Case cases[] = {
      {"all", "1", 0},    {"all", "0", 0}, {"0", "1", 0},      {"date:1990.01.01", "1", 0},
      {"filter", "0", 0}, {"all", "1", 4}, {"filter", "1", 2},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.selection) + " " + c.extensions + " " + std::to_string(c.stopAt));
    const std::string serial =
        Run("serial" + std::to_string(k), 1, c.selection, c.extensions, c.stopAt);
    ASSERT_EQ(serial.rfind("0 Classified ", 0), 0u) << serial.substr(0, 80);
    EXPECT_NE(serial.substr(serial.find('\n') + 1), original);  // codes changed
    for (unsigned processors : {3u, 16u}) {
      SCOPED_TRACE(processors);
      const std::string pooled = Run("pool" + std::to_string(k) + "_" + std::to_string(processors),
                                     processors, c.selection, c.extensions, c.stopAt);
      EXPECT_EQ(pooled.substr(0, pooled.find('\n')), serial.substr(0, serial.find('\n')));
      EXPECT_TRUE(pooled == serial);
    }
    ++k;
  }
}

}  // namespace
