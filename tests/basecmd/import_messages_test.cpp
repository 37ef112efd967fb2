// The answer of an import that meets a full disk: every message of the
// writers that failed stands on a line of its own (the import's own "Error
// saving game in database." last when a game could not be saved), so that a
// script or a reader can tell them apart.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "basecmd/cmd_base.h"
#include "core/game.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"

namespace {

#ifdef VORQ_FAULT_INJECTION
std::string pgnGames(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    const std::string number = std::to_string(i);
    text += "[Event \"Event " + number + "\"]\n[White \"White " + number + "\"]\n[Black \"Black " +
            number + "\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 {a comment} Nc6 1-0\n\n";
  }
  return text;
}
#endif

class ImportMessages : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    if (scratchGame == nullptr) scratchGame = new Game;
    initSlots(interp_);
    registerCommand(interp_, "ko_base", cmdBase);
  }
  void TearDown() override {
#ifdef VORQ_FAULT_INJECTION
    faultseam::disarm();
#endif
    for (int n = 1; n <= kFileSlotCount; ++n)
      if (slotArray[n - 1].inUse) Eval("ko_base close " + std::to_string(n));
    delete[] slotArray;
    slotArray = currentSlot = clipbaseSlot = nullptr;
    TclTest::TearDown();
  }
  int Base(std::initializer_list<std::string> words) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("ko_base", -1));
    for (const std::string& word : words)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.c_str(), -1));
    const int code = Tcl_EvalObjEx(interp_, list, TCL_EVAL_DIRECT);
    Tcl_DecrRefCount(list);
    return code;
  }

  ScratchDir dir_{"vorq-import-messages"};
};

#ifdef VORQ_FAULT_INJECTION

// Every write of the import fails in turn, and every one after it: the disk
// stays full. Each line of the answer is one whole message.
TEST_F(ImportMessages, EachMessageOfAFullDiskStandsOnItsOwnLine) {
  const std::set<std::string> messages = {"Error writing game file.", "Error writing index file.",
                                          "Error writing name file.",
                                          "Error saving game in database."};
  const std::string games = pgnGames(3000);
  faultseam::disarm();
  ASSERT_EQ(Base({"create", dir_.File("clean")}), TCL_OK) << Result();
  faultseam::disarm();
  ASSERT_EQ(Base({"import", "data", games}), TCL_OK) << Result();
  const int writes = faultseam::calls(faultseam::Kind::Write);
  ASSERT_EQ(Base({"close"}), TCL_OK) << Result();
  ASSERT_GT(writes, 3);

  int severalMessages = 0;
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE(testing::Message() << "write " << nth << " and later fail");
    faultseam::disarm();
    const std::string base = dir_.File("db" + std::to_string(nth));
    ASSERT_EQ(Base({"create", base}), TCL_OK) << Result();
    faultseam::arm(faultseam::Kind::Write, nth, faultseam::Failure::NoSpace, true);
    const int code = Base({"import", "data", games});
    const std::string answer = Result();
    faultseam::disarm();
    EXPECT_EQ(code, TCL_ERROR) << answer;
    std::istringstream lines(answer);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      // The reload after a failed write may add what it could not read back.
      if (line.rfind("Error", 0) != 0) continue;
      EXPECT_TRUE(messages.count(line) == 1) << "a line of two messages: " << line;
      ++count;
    }
    if (count > 2) ++severalMessages;
    Base({"close"});
  }
  // The loop met failures reported by more than one writer.
  EXPECT_GT(severalMessages, 0);
}

#else

TEST_F(ImportMessages, NeedsTheFailureSeam) {
  GTEST_SKIP() << "configure with -DVORQ_FAULT_INJECTION=ON";
}

#endif

}  // namespace
