// The index's passes on several threads: a load shared among lanes gives
// the serial load's entries and shows every game to its visitor once, and
// the changed entries written together leave the file that writing each
// one gives, the entries between them as the file held them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "storage/game_index.h"
#include "tests/storage/storage_files.h"

namespace {

// Entries of varied bytes (as the disk form gives them back).
IndexEntry variedEntry(std::uint32_t g) {
  std::uint8_t disk[kIndexEntryDiskSize];
  std::uint32_t seed = g * 2654435761u + 17;
  for (std::uint8_t& b : disk) {
    seed = seed * 1103515245u + 12345u;
    b = std::uint8_t(seed >> 16);
  }
  IndexEntry entry;
  entry.Init();
  entry.FromDisk(disk);
  return entry;
}

void writeIndex(const std::string& base, std::uint32_t games) {
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  std::vector<IndexEntry> entries;
  for (std::uint32_t g = 0; g < games; ++g) entries.push_back(variedEntry(g));
  ASSERT_EQ(index.WriteEntries(entries.data(), 0, games), OK);
  ASSERT_EQ(index.Close(), OK);
}

Bytes diskForm(const GameIndex& index) {
  Bytes out(std::size_t(index.NumGames()) * kIndexEntryDiskSize);
  for (std::uint32_t g = 0; g < index.NumGames(); ++g)
    index.GetEntry(g)->ToDisk(out.data() + std::size_t(g) * kIndexEntryDiskSize);
  return out;
}

class EntryPasses : public ::testing::Test {
 protected:
  void TearDown() override { entryPassProcessors = 0; }
  ScratchDir dir_;
};

TEST_F(EntryPasses, ASharedLoadGivesTheSerialEntries) {
  const std::string base = dir_.File("load");
  constexpr std::uint32_t kGames = 3 * kEntryPassRun * 3 + 777;
  writeIndex(base, kGames);
  GameIndex serial;
  serial.fileName = base;
  ASSERT_EQ(serial.Open(FMODE_Read), OK);
  entryPassProcessors = 1;
  ASSERT_EQ(serial.LoadAllEntries(), OK);
  const Bytes want = diskForm(serial);
  const std::size_t blocks = serial.entryBlocks.size();
  ASSERT_EQ(serial.Close(true), OK);
  for (unsigned processors : {2u, 5u, 16u}) {
    SCOPED_TRACE(processors);
    entryPassProcessors = processors;
    GameIndex shared;
    shared.fileName = base;
    ASSERT_EQ(shared.Open(FMODE_Both), OK);
    std::vector<std::atomic<int>> seen(kGames);
    std::atomic<unsigned> highestLane{0};
    const EntryRangeTask visit = [&](unsigned lane, std::uint32_t first, std::uint32_t end) {
      for (std::uint32_t g = first; g < end; ++g) {
        EXPECT_NE(shared.GetEntry(g), nullptr);
        seen[g].fetch_add(1);
      }
      unsigned was = highestLane.load();
      while (lane > was && !highestLane.compare_exchange_weak(was, lane)) {
      }
    };
    std::vector<std::uint64_t> reports;
    auto progress = [](void* out, std::uint64_t done, std::uint64_t) {
      static_cast<std::vector<std::uint64_t>*>(out)->push_back(done);
    };
    ASSERT_EQ(shared.LoadAllEntries(5000, progress, &reports, &visit), OK);
    EXPECT_TRUE(shared.entriesLoaded);
    EXPECT_EQ(shared.entryBlocks.size(), blocks);
    EXPECT_TRUE(diskForm(shared) == want);
    // The slots past the last game are empty, as a serial load leaves them.
    const IndexEntry* tail = &shared.entryBlocks.back()[kGames % kIndexEntriesPerBlock];
    EXPECT_EQ(tail->GetOffset() | tail->GetFlags() | tail->GetWhite(), 0u);
    for (std::uint32_t g = 0; g < kGames; ++g) ASSERT_EQ(seen[g].load(), 1) << g;
    EXPECT_LT(highestLane.load(), entryPassLanes(kGames));
    EXPECT_GT(reports.size(), 2u);
    EXPECT_EQ(reports.back(), 1u);
    // Games added afterwards take blocks of their own.
    std::uint32_t number = 0;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(shared.AddEntry(&number, nullptr, false), OK);
    EXPECT_EQ(shared.GetEntry(number)->GetOffset(), 0u);
    ASSERT_EQ(shared.Close(true), OK);
  }
}

#ifdef VORQ_FAULT_INJECTION
TEST_F(EntryPasses, AFailedReadLeavesNothingLoaded) {
  const std::string base = dir_.File("fail");
  writeIndex(base, 40000);
  entryPassProcessors = 4;
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  faultseam::arm(faultseam::Kind::Read, 3, faultseam::Failure::IoError);
  EXPECT_EQ(index.LoadAllEntries(), ERROR_FileRead);
  faultseam::disarm();
  EXPECT_FALSE(index.entriesLoaded);
  EXPECT_EQ(index.GetEntry(0), nullptr);
  EXPECT_EQ(index.LoadAllEntries(), OK);
  EXPECT_EQ(index.GetEntry(39999)->GetOffset(), variedEntry(39999).GetOffset());
}
#endif

TEST_F(EntryPasses, ChangedEntriesWrittenTogetherEqualEachWritten) {
  constexpr std::uint32_t kGames = 6000;
  const std::string together = dir_.File("together"), apart = dir_.File("apart");
  writeIndex(together, kGames);
  writeIndex(apart, kGames);
  // Windows of few runs (every 211th game), a full one (games 2048 to 3071
  // but a few) and a run across a window's end.
  std::vector<std::uint32_t> changed;
  for (std::uint32_t g = 0; g < kGames; ++g)
    if ((g % 211 == 5 && (g < 2048 || g >= 3072)) || (g >= 2048 && g < 3072 && g % 31 != 0) ||
        (g >= 4090 && g < 4100))
      changed.push_back(g);
  GameIndex a, b;
  a.fileName = together;
  b.fileName = apart;
  ASSERT_EQ(a.Open(FMODE_Both), OK);
  ASSERT_EQ(b.Open(FMODE_Both), OK);
  ASSERT_EQ(a.LoadAllEntries(), OK);
  ASSERT_EQ(b.LoadAllEntries(), OK);
  for (std::uint32_t g : changed) {
    for (GameIndex* index : {&a, &b}) {
      IndexEntry* e = index->GetEntry(g);
      e->SetDeleted(!e->GetDeleted());
      e->SetWhiteRating(g % 4000);
    }
    ASSERT_EQ(b.WriteEntries(b.GetEntry(g), g, 1), OK);
  }
  // An entry that memory alone holds changed, between changed ones: the
  // file keeps its own bytes for it.
  ASSERT_EQ(a.GetEntry(2077)->GetOffset(), variedEntry(2077).GetOffset());
  a.GetEntry(2077)->SetOffset(1);
  std::size_t written = 0;
  ASSERT_EQ(a.WriteLoadedEntries(changed, &written), OK);
  EXPECT_EQ(written, changed.size());
  // The stream reads the new bytes afterwards.
  IndexEntry back;
  a.FreeEntries();
  ASSERT_EQ(a.ReadEntries(&back, 2050, 1), OK);
  EXPECT_EQ(back.GetWhiteRating(), 2050u % 4000);
  ASSERT_EQ(a.Close(), OK);
  ASSERT_EQ(b.Close(), OK);
  EXPECT_TRUE(sameBytes(readWholeFile(together + ".ki4"), readWholeFile(apart + ".ki4")));

#ifdef VORQ_FAULT_INJECTION
  // A failed write: the windows before it are in the file, and the answer
  // says how many of the games they hold.
  ASSERT_EQ(a.Open(FMODE_Both), OK);
  ASSERT_EQ(a.LoadAllEntries(), OK);
  for (std::uint32_t g : changed) a.GetEntry(g)->SetDeleted(!a.GetEntry(g)->GetDeleted());
  // The first window is written run by run (five of them): the first
  // write of the second fails.
  faultseam::arm(faultseam::Kind::Write, 6, faultseam::Failure::NoSpace);
  EXPECT_EQ(a.WriteLoadedEntries(changed, &written), ERROR_FileWrite);
  faultseam::disarm();
  EXPECT_EQ(written, 5u);
  a.FreeEntries();
  for (std::size_t k = 0; k < changed.size(); ++k) {
    ASSERT_EQ(a.ReadEntries(&back, changed[k], 1), OK);
    if (k < written) {
      EXPECT_EQ(back.GetDeleted(), variedEntry(changed[k]).GetDeleted()) << k;
    }
  }
  ASSERT_EQ(a.Close(true), OK);
#endif
}

}  // namespace
