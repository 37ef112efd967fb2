/*
 * Checks how computer players are recognised by name and how rating rows become the tab-separated
 * .vqc file. A row points to its player by index into the lists of names and birth years, and the
 * writer sorts the rows itself. The text goes to a temporary file first, which then replaces the
 * old one; the failure tests break either step and check that the old content stands and no
 * temporary file is left.
 */
#include "tools/ratings/ratings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/utf8_file.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RatingsFile, ComputerNames) {
  // An engine name counts as a whole word, with a version or "Deep" beside it, but not inside a
  // longer word or as part of a person's name.
  const struct {
    const char* name;
    bool computer;
  } cases[] = {
      {"Stockfish 16", true},
      {"Stockfish", true},
      {"Deep Fritz 10.1", true},
      {"Comp Hiarcs", true},
      {"Rybka (comp)", true},
      {"Leela Chess Zero", true},
      {"Lc0", true},
      {"Komodo-13.2", true},
      {"Fritz, Hans", false},
      {"Stockfisher", false},
      {"Compton, Denis", false},
      {"Junior Smith", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isComputerName(c.name), c.computer) << c.name;
  // Fixes the length of the list, so adding or removing an engine needs a change here too.
  EXPECT_EQ(engineNames.size(), 44u);
}

TEST(RatingsFile, LinesSortByteWiseThenByYear) {
  const std::vector<std::string> names = {"anand", "Zukertort", "Stockfish 8", "Anand"};
  // Runs parallel to names; 0 stands for an unknown birth year and is written as 0.
  const std::vector<unsigned> births = {0, 1842, 0, 1969};
  std::vector<RatingRow> rows(5);
  rows[0].player = 0;
  rows[0].year = 2001;
  rows[0].classes[0] = {2700, 12, 40, 2690};
  rows[1].player = 1;
  rows[1].year = 1880;
  rows[1].classes[0] = {2500, 30, 55, 0};
  rows[2].player = 3;
  rows[2].year = 2010;
  rows[2].classes[2] = {2801, 25, 61, 2790};  // blitz only
  // 2010 is given before 2009 for the same player, so the order by year must come from the writer.
  rows[3].player = 3;
  rows[3].year = 2009;
  rows[3].classes[0] = {2788, 20, 50, 2791};
  rows[3].classes[1] = {2750, 9, 80, 0};
  rows[4].player = 2;
  rows[4].year = 2017;
  rows[4].classes[0] = {3300, 100, 20, 0};

  ScratchDir dir;
  const std::string base = dir.File("b");
  std::string failed;
  bool replacing = false;
  ASSERT_EQ(writeRatingsFile(base, rows, names, births, &failed, &replacing), OK);
  // Capitals sort before small letters by byte value, so "anand" comes after "Zukertort". The
  // birth year follows the classical fields, classes without games are zeros, and the last field
  // is 1 for a computer.
  EXPECT_EQ(readText(base + ".vqc"),
            "Anand\t2009\t2788\t20\t50\t2791\t1969\t2750\t9\t80\t0\t0\t0\t0\t0\t0\n"
            "Anand\t2010\t0\t0\t0\t0\t1969\t0\t0\t0\t0\t2801\t25\t61\t2790\t0\n"
            "Stockfish 8\t2017\t3300\t100\t20\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t1\n"
            "Zukertort\t1880\t2500\t30\t55\t0\t1842\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
            "anand\t2001\t2700\t12\t40\t2690\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"b.vqc"});

  // No rows: an empty file.
  ASSERT_EQ(writeRatingsFile(base, {}, names, births, &failed, &replacing), OK);
  EXPECT_EQ(readText(base + ".vqc"), "");
}

TEST(RatingsFile, AFailedReplaceKeepsWhatStoodThere) {
  ScratchDir dir;
  const std::string base = dir.File("b");
  // A directory under the file's name cannot be replaced by a file.
  ASSERT_EQ(mkdir((base + ".vqc").c_str(), 0755), 0);
  std::vector<RatingRow> rows(1);
  rows[0].classes[0] = {2000, 10, 100, 0};
  std::string failed;
  bool replacing = false;
  // Writing the temporary file works here; the replacement is what fails, so `failed` names the
  // final file.
  EXPECT_NE(writeRatingsFile(base, rows, {"A"}, {0}, &failed, &replacing), OK);
  EXPECT_TRUE(replacing);
  EXPECT_EQ(failed, base + ".vqc");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"b.vqc"});
}

#ifdef VORQ_FAULT_INJECTION
TEST(RatingsFile, AFailedWriteNamesTheTemporaryFileAndKeepsTheOldFile) {
  ScratchDir dir;
  const std::string base = dir.File("b");
  // The unnamed stream closes at the end of the statement, so the old text is on disk before the
  // failures begin.
  std::ofstream(base + ".vqc") << "old\n";
  std::vector<RatingRow> rows(1);
  rows[0].classes[0] = {2000, 10, 100, 0};
  for (faultseam::Kind kind : {faultseam::Kind::Open, faultseam::Kind::Write,
                               faultseam::Kind::Flush, faultseam::Kind::Close}) {
    faultseam::arm(kind, 1, faultseam::Failure::NoSpace);
    std::string failed;
    // Starts as true, so the false expected below must have been set by the call.
    bool replacing = true;
    EXPECT_NE(writeRatingsFile(base, rows, {"A"}, {0}, &failed, &replacing), OK);
    // Disarmed before the checks, which read files themselves.
    faultseam::disarm();
    EXPECT_FALSE(replacing);
    // The process id in the name keeps two processes from writing to the same temporary file.
    EXPECT_EQ(failed, base + ".vqc.tmp." + std::to_string(getpid()));
    EXPECT_EQ(readText(base + ".vqc"), "old\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"b.vqc"});
  }
}
#endif

}  // namespace
