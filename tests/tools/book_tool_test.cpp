// The book builder's program: its command line and the digest mode, whose
// digests must equal sha256sum's.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"

namespace {

// exitCode stays -1 when the pipe cannot be opened or the command does not exit normally. No test
// here expects -1, so such a run fails its check.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

ProgramRun runShell(const std::string& command) {
  ProgramRun run;
  // popen captures standard output alone, so standard error is joined to it; otherwise messages
  // written there would be missing from output.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code, so the code has to be unpacked; death by a
  // signal gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
// The shell splits args into words, so a path with spaces needs its own quotes.
ProgramRun runBookTool(const std::string& args) {
  return runShell(std::string(VQBIBLIO) + " " + args);
}

const std::string kUsage =
    "Usage: vqbiblio [--profondeur N] [--seuil N] [--meilleures N] [--si-perime] "
    "[--sans-positions|--positions-seulement] [--cadence N] base[.ki4]\n";

TEST(BookTool, CommandLine) {
  // The messages show how far each command line gets: --cadence 4 stops at the option, while 0x
  // passes it and fails on opening. The suffix .ki4 is added only when absent, and of two bases
  // the last is opened.
  const struct {
    const char* args;
    int exitCode;
    std::string output;
  } cases[] = {
      {"", 1, kUsage},
      {"--si-perime", 1, kUsage},
      {"--sha256 a b", 1, kUsage},
      {"base --profondeur", 1, kUsage},
      {"--nosuch base", 1, kUsage},
      {"--cadence 4 base", 1, "ERREUR --cadence: 1, 2 or 3\n"},
      {"--cadence 0x /nonexistent/base", 1, "ERREUR opening the index /nonexistent/base.ki4\n"},
      {"/nonexistent/a /nonexistent/b.ki4", 1, "ERREUR opening the index /nonexistent/b.ki4\n"},
      {"--sha256 /nonexistent/file", 1, "ERREUR opening /nonexistent/file\n"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = runBookTool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
    EXPECT_EQ(run.output, c.output) << c.args;
  }
}

TEST(BookTool, DigestsEqualSha256sum) {
  ScratchDir dir;
  std::ofstream(dir.File("empty"));
  std::vector<std::string> files = {dir.File("empty")};
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  const std::string corpus = std::string(shared != nullptr ? shared : VORQ_SHARED_DIR) + "/corpus";
  for (const char* name : {"openings.pgn.gz", "setups.pgn.gz", "malformed.pgn.gz"})
    files.push_back(corpus + "/" + name);
  for (const std::string& file : files) {
    if (!std::ifstream(file)) SKIP_OR_FAIL_IN_CI("no corpus file " + file);
    const ProgramRun oracle = runShell("sha256sum '" + file + "'");
    ASSERT_EQ(oracle.exitCode, 0) << oracle.output;
    const ProgramRun run = runBookTool("--sha256 '" + file + "'");
    EXPECT_EQ(run.exitCode, 0);
    // sha256sum prints 64 hex digits and then the file name, so only the digits are compared.
    EXPECT_EQ(run.output, "SHA256 " + oracle.output.substr(0, 64) + "\n") << file;
  }
  // This fixed digest keeps one check independent of sha256sum.
  EXPECT_EQ(runBookTool("--sha256 '" + dir.File("empty") + "'").output,
            "SHA256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
}

}  // namespace
