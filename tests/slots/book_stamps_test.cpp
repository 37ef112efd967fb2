// Stamping books in place and forgetting what renumbered games made wrong,
// on 96-byte books written here from the header table.
#include "slots/book_stamps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/utf8_file.h"
#include "storage/book_file.h"
#include "storage/game_index.h"
#include "tests/support/scratch_dir.h"

namespace {

// A header of no position: magic, version 3, games, fingerprint at 24.
void writeBook(const std::string& path, std::uint32_t games, std::uint64_t fingerprint) {
  // Five bytes are given and the language zeroes the other 91, so header fields not written below
  // read as 0.
  std::uint8_t bytes[96] = {'N', 'V', 'Q', '1', 3};
  // Low byte first: 3 games become 3, 0, 0, 0 at offsets 8 to 11.
  for (int i = 0; i < 4; ++i) bytes[8 + i] = std::uint8_t(games >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[24 + i] = std::uint8_t(fingerprint >> (8 * i));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), 96);
}
// Walks from byte 31 down to 24 to undo the low-byte-first order of writeBook. The buffer starts
// zeroed, so a file that cannot be read answers 0.
std::uint64_t fingerprintOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t bytes[32] = {};
  in.read(reinterpret_cast<char*>(bytes), 32);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[24 + i];
  return v;
}

// Each test gets its own directory and an index in memory. No test adds a game, so a book fits the
// index only when its game count is 0.
class BookStamps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(index_.CreateInMemory(), OK); }
  // Paths are appended in the order of the callbacks; a caller that reuses the vector must clear
  // it first.
  BookStampResult Stamp(std::vector<std::string>* stamped) {
    return stampBooks(base_, index_, 0, [&](const std::string& p) { stamped->push_back(p); });
  }
  // Must stay declared before base_, whose initializer calls it: members are initialized in order
  // of declaration.
  ScratchDir dir_{"vorq-stamps"};
  std::string base_ = dir_.File("b");
  GameIndex index_;
};

TEST_F(BookStamps, StampsEveryBookInOrderAndStopsAtTheFirstThatDoesNotFit) {
  // Written in another order than the one expected below, so the list cannot merely follow the
  // order of creation.
  writeBook(base_ + ".blitz.vql", 0, 7);
  writeBook(base_ + ".vql", 0, 5);
  writeBook(base_ + ".online.vql", 0, 6);
  writeBook(base_ + ".ajouts.vql", 0, 8);  // additions books are not stamped
  std::vector<std::string> stamped;
  BookStampResult r = Stamp(&stamped);
  EXPECT_EQ(r.outcome, BookStampOutcome::Done);
  EXPECT_EQ(stamped, (std::vector<std::string>{base_ + ".vql", base_ + ".online.vql",
                                               base_ + ".blitz.vql"}));
  // With no games in the index the stamp is the bare seed, whatever fingerprint each book held
  // before.
  for (const char* s : {".vql", ".online.vql", ".blitz.vql"})
    EXPECT_EQ(fingerprintOf(base_ + s), kBaseFingerprintSeed) << s;
  EXPECT_EQ(fingerprintOf(base_ + ".ajouts.vql"), 8u);

  // Three games against an empty index: this is the book at which the run must stop.
  writeBook(base_ + ".rapid.vql", 3, 5);
  // Puts back fingerprint 5, so that finding the seed again proves this second run stamped the
  // book.
  writeBook(base_ + ".vql", 0, 5);
  stamped.clear();
  r = Stamp(&stamped);
  EXPECT_EQ(r.outcome, BookStampOutcome::SizeDiffers);
  EXPECT_EQ(r.path, base_ + ".rapid.vql");
  EXPECT_EQ(stamped.size(), 2u);  // the main and online books before it
  EXPECT_EQ(fingerprintOf(base_ + ".vql"), kBaseFingerprintSeed);

  removeUtf8File((base_ + ".rapid.vql").c_str());
  // The game count fits here, but fingerprint 0 marks a book of renumbered games, which must not
  // be stamped as valid.
  writeBook(base_ + ".online.vql", 0, 0);
  r = Stamp(&stamped);
  EXPECT_EQ(r.outcome, BookStampOutcome::Renumbered);
  EXPECT_EQ(r.path, base_ + ".online.vql");

  removeAdditionsBooks(base_);
  EXPECT_FALSE(fileExists((base_ + ".ajouts.vql").c_str()));
}

TEST_F(BookStamps, RenumberedGamesForgetThePositionsAndAcceleratorFilesAndMarkTheBooks) {
  writeBook(base_ + ".vql", 0, 5);
  writeBook(base_ + ".classical.online.vql", 0, 5);
  writeBook(base_ + ".ajouts.vql", 0, 5);
  std::ofstream(base_ + ".vqp") << "p";
  std::ofstream(base_ + ".vqa") << "a";
  // Carries a book's file name but not its magic, so it must come through unchanged.
  std::ofstream(base_ + ".rapid.vql") << "not a book";
  forgetRenumberedGames(base_);
  EXPECT_FALSE(fileExists((base_ + ".vqp").c_str()));
  EXPECT_FALSE(fileExists((base_ + ".vqa").c_str()));
  // The books themselves stay; only their fingerprint becomes 0, the value that makes stampBooks
  // answer Renumbered.
  for (const char* s : {".vql", ".classical.online.vql", ".ajouts.vql"})
    EXPECT_EQ(fingerprintOf(base_ + s), 0u) << s;
  std::ifstream other(base_ + ".rapid.vql");
  std::string text;
  std::getline(other, text);
  EXPECT_EQ(text, "not a book");
}

TEST(WriteFileAt, WritesInPlaceOrAnswersFalse) {
  ScratchDir dir{"vorq-stamps"};
  const std::string path = dir.File("f");
  // A missing file is an error and must not be created by the attempt.
  EXPECT_FALSE(writeFileAt(path.c_str(), 0, "x", 1));
  EXPECT_FALSE(fileExists(path.c_str()));
  // The temporary stream closes at the end of the statement, so all six bytes are in the file
  // before the next write.
  std::ofstream(path) << "abcdef";
  // Offset 2 replaces "cd" and must leave "ef" behind it: the file is not truncated.
  EXPECT_TRUE(writeFileAt(path.c_str(), 2, "XY", 2));
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "abXYef");
}

#ifdef VORQ_FAULT_INJECTION
// A failed write is reported, never taken for a stamp; a book that cannot be
// marked as renumbered is deleted rather than left looking valid.
TEST_F(BookStamps, FailedWritesAreReported) {
  for (auto failure : {faultseam::Failure::NoSpace, faultseam::Failure::ShortWrite}) {
    // Written before the fault is armed, and anew for each kind of failure.
    writeBook(base_ + ".vql", 0, 5);
    std::vector<std::string> stamped;
    faultseam::arm(faultseam::Kind::Write, 1, failure);
    const BookStampResult r = Stamp(&stamped);
    faultseam::disarm();
    EXPECT_EQ(r.outcome, BookStampOutcome::WriteFailed);
    EXPECT_EQ(r.path, base_ + ".vql");
    EXPECT_TRUE(stamped.empty());
  }
  // An error at closing must count too, since a system may report a lost write only then.
  faultseam::arm(faultseam::Kind::Close, 1, faultseam::Failure::IoError);
  // Writes the letter the magic already starts with, so the book is still recognizable for the
  // next step.
  EXPECT_FALSE(writeFileAt((base_ + ".vql").c_str(), 0, "N", 1));
  faultseam::disarm();

  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::IoError);
  forgetRenumberedGames(base_);
  faultseam::disarm();
  EXPECT_FALSE(fileExists((base_ + ".vql").c_str()));
}
#endif

}  // namespace
