// Background loading of the spelling data and its installation.
#include "slots/spell_loaders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Loads small spelling files in the background and checks when their data shows up in
// spellCheckers. A started load stays invisible until joinSpellLoaders or another start installs
// it, and a failed load leaves the installed data in place. The checkers are global, so the
// fixture empties them after each test.
class SpellLoaders : public ::testing::Test {
 protected:
  // The join comes first: it may still install data, which the reset then drops, and loaders may
  // still be reading the files that are removed last.
  void TearDown() override {
    joinSpellLoaders();
    for (auto& checker : spellCheckers) checker.reset();
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  // The count of files written so far goes into the name, so a second file in one test gets its
  // own path; the process id keeps parallel runs apart.
  std::string Write(const std::string& text) {
    std::string path = ::testing::TempDir() + "loaders_" + std::to_string(getpid()) + "_" +
                       std::to_string(paths_.size()) + ".ksp";
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    paths_.push_back(path);
    return path;
  }
  std::vector<std::string> paths_;
};

// Two players, one event, three sites and no rounds: the counts differ, so a section installed
// under the wrong index shows.
const char* kFile =
    "@PLAYER\n"
    "Carlsen, Magnus  # gm NOR [2882]\n"
    "Anand, Viswanathan\n"
    "@EVENT\n"
    "World Championship\n"
    "@SITE\n"
    "London ENG\n"
    "Paris FRA\n"
    "Berlin GER\n"
    "@ROUND\n";

TEST_F(SpellLoaders, ABackgroundLoadIsInstalledByTheJoin) {
  startSpellLoaders(Write(kFile).c_str());
  EXPECT_TRUE(spellLoadOutstanding());
  // Nothing is installed before the join, whatever the threads have done.
  EXPECT_EQ(spellCheckers[0], nullptr);
  joinSpellLoaders();
  EXPECT_FALSE(spellLoadOutstanding());
  EXPECT_EQ(spellLoadsPending.load(), 0);
  ASSERT_NE(spellCheckers[0], nullptr);
  EXPECT_EQ(spellCheckers[0]->correctCount, 2u);
  EXPECT_EQ(spellCheckers[1]->correctCount, 1u);
  EXPECT_EQ(spellCheckers[2]->correctCount, 3u);
  EXPECT_EQ(spellCheckers[3]->correctCount, 0u);
  EXPECT_EQ(spellCheckers[2]->nameType, 2u);
  EXPECT_STREQ(spellCheckers[0]->GetCommentExact("Carlsen, Magnus"), "gm NOR [2882]");
  EXPECT_GE(spellLoadWaitMs(), 0);
}

TEST_F(SpellLoaders, AFailedLoadKeepsTheDataInstalledBefore) {
  startSpellLoaders(Write(kFile).c_str());
  joinSpellLoaders();
  const NameSpellChecker* players = spellCheckers[0].get();
  startSpellLoaders((::testing::TempDir() + "no-such-file.ksp").c_str());
  joinSpellLoaders();
  EXPECT_EQ(spellCheckers[0].get(), players);
  EXPECT_EQ(spellLoadsPending.load(), 0);
}

TEST_F(SpellLoaders, ASecondLoadInstallsTheFirstBeforeStarting) {
  startSpellLoaders(Write(kFile).c_str());
  startSpellLoaders(Write("@PLAYER\nTal, Mikhail\n").c_str());
  // The first load was joined by the second start.
  ASSERT_NE(spellCheckers[0], nullptr);
  EXPECT_EQ(spellCheckers[0]->correctCount, 2u);
  joinSpellLoaders();
  EXPECT_EQ(spellCheckers[0]->correctCount, 1u);
  // The second file has no sites, so the count drops from 3 to 0: a load replaces the data, it
  // does not merge.
  EXPECT_EQ(spellCheckers[2]->correctCount, 0u);
  joinSpellLoaders();  // nothing outstanding: nothing happens
  EXPECT_EQ(spellCheckers[0]->correctCount, 1u);
}

}  // namespace
