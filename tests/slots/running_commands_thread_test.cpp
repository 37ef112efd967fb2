// The running-command stack seen from another thread, as the watchdog sees
// it: while the interpreter runs nested commands, a second thread reads the
// depth and the texts. Every text it reads must be one that was written
// whole, never a mix of two; the ThreadSanitizer tree (CTest label "thread")
// runs this test too and fails it on any data race.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "slots/command_layer.h"
#include "tests/support/tcl_fixture.h"

namespace {

using RunningCommandsFromAnotherThread = TclTest;

// deep <word> <n>: runs "deep <word> <n-1>" until n is 0, so the stack holds
// n + 1 texts "deep <word>".
int deepHandler(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return TCL_ERROR;
  const int n = std::atoi(argv[2]);
  if (n == 0) return TCL_OK;
  const std::string script = std::string("deep ") + argv[1] + " " + std::to_string(n - 1);
  return Tcl_Eval(interp, script.c_str());
}

TEST_F(RunningCommandsFromAnotherThread, ReadsOnlyWholeTexts) {
  registerCommand(interp_, "deep", deepHandler);
  // Two words of the same length (a torn copy mixes their letters) and a
  // short one (a torn copy shows the tail of a long one after it).
  const std::vector<std::string> words = {std::string(90, 'a'), std::string(90, 'b'), "c"};
  constexpr int kLevels = 4;
  std::set<std::string> whole;
  for (const std::string& word : words) {
    whole.insert("deep " + word);
    ASSERT_EQ(Eval("deep " + word + " " + std::to_string(kLevels - 1)), TCL_OK);
  }

  std::atomic<std::uint64_t> reads{0};
  std::vector<std::string> torn;  // the reader's own until it is joined
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const std::int32_t depth = runningCommandDepth.load();
      if (depth < 0 || depth > kLevels) torn.push_back("depth " + std::to_string(depth));
      for (int d = 0; d < kLevels; ++d) {
        const std::string text = RunningCommandStack.Read(d).data();
        if (whole.count(text) == 0 && torn.size() < 10) torn.push_back(text);
        reads.fetch_add(1);
      }
    }
  });
  for (int i = 0; i < 3000; ++i) {
    const std::string& word = words[static_cast<std::size_t>(i) % words.size()];
    ASSERT_EQ(Eval("deep " + word + " " + std::to_string(kLevels - 1)), TCL_OK);
  }
  // Let the reader see the idle stack at least once after the last command.
  const std::uint64_t seenBefore = reads.load();
  while (reads.load() < seenBefore + kLevels) std::this_thread::yield();
  reader.request_stop();
  reader.join();

  EXPECT_GT(reads.load(), 0u);
  EXPECT_TRUE(torn.empty()) << torn.size() << " texts not written whole, first: " << torn.front();
  EXPECT_EQ(runningCommandDepth.load(), 0);
}

}  // namespace
