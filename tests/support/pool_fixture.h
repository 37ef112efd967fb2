// What the tests of the pooled operations share: a slot test with a
// database of the first masters games (pgn-extract's reading of the corpus
// file), the bytes of a file, and a progress-bar canvas that asks for a stop
// at a chosen drawing, so that a pooled run and the serial one can be
// stopped at the same progress point.
#pragma once

#include <tcl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "slots/progress_bar.h"
#include "tests/support/slot_fixture.h"

constexpr const char* kPoolTestPgnExtract = "/usr/games/pgn-extract";

// The drawings of the stopping canvas, and the one at which it asks for a
// stop (0: never).
inline int drawings = 0;
inline int stopAtDrawing = 0;
inline int stoppingBar(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  if (++drawings == stopAtDrawing) progressBar.cancel = 1;
  return TCL_OK;
}

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PoolTest : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    Tcl_CreateObjCommand(interp_, "stoppingBar", stoppingBar, nullptr, nullptr);
  }
  // Creates the database "base" and imports the first `games` masters games
  // into it; false without pgn-extract or the corpus.
  bool ImportMastersSample(int games) {
    const std::string masters = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(kPoolTestPgnExtract, X_OK) != 0 || access(masters.c_str(), R_OK) != 0) return false;
    const std::string sample = Path("sample.pgn");
    const std::string command = "zcat " + masters + " | " + kPoolTestPgnExtract +
                                " -s --stopafter " + std::to_string(games) + " -o " + sample +
                                " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return false;
    EXPECT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
    EXPECT_EQ(Call({"ko_base", "import", "file", sample}), TCL_OK) << Result();
    return true;
  }
};
