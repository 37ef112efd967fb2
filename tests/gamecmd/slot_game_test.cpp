// The slot-level game operations: the ply a loaded game opens at, and moving
// a game to another place of the index with its filter value, also when the
// rewritten index cannot be opened again.
#include "gamecmd/slot_game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/file_stream.h"
#include "core/utf8_file.h"
#include "slots/base_slot.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace {

struct OpeningPlyCase {
  int currentValue;
  int treeValue;  // -1: no tree filter
  unsigned ply;
};

TEST(OpeningPly, FilterValuesMarkTheMatchingPly) {
  // A position search leaves ply + 1 in the current filter; a value of 1
  // only says "selected", and then the tree filter's value counts.
  const OpeningPlyCase cases[] = {
      {13, -1, 12}, {1, 7, 6}, {0, 7, 6}, {5, 9, 4}, {1, -1, 0}, {0, -1, 0}, {1, 0, 0}, {1, 1, 0},
  };
  for (const OpeningPlyCase& c : cases) {
    BaseSlot slot;
    resetFilters(&slot, 3);
    slot.currentFilter()->Set(1, std::uint8_t(c.currentValue));
    if (c.treeValue >= 0) {
      setTreeFilter(&slot, std::make_unique<Filter>(3));
      slot.treeFilter()->Set(1, std::uint8_t(c.treeValue));
    }
    EXPECT_EQ(openingPly(slot, 1), c.ply) << c.currentValue << " " << c.treeValue;
  }
}

TEST(ReorderGame, MovesTheGameAndItsFilterValueAndShiftsTheOthers) {
  BaseSlot slot;
  slot.index = std::make_unique<GameIndex>();
  ASSERT_EQ(slot.index->CreateInMemory(), OK);
  ASSERT_EQ(slot.index->LoadAllEntries(), OK);
  slot.memoryOnly = 1;
  for (std::uint32_t g = 0; g < 10; ++g) {
    IndexEntry entry{};
    entry.Init();
    entry.SetOffset(100 * (g + 1));  // game g + 1 is known by its offset
    std::uint32_t number = 0;
    ASSERT_EQ(slot.index->AddEntry(&number, &entry, false), OK);
    ASSERT_EQ(slot.index->WriteEntries(&entry, number, 1), OK);
  }
  slot.numGames = 10;
  resetFilters(&slot, 10);
  for (std::uint32_t g = 0; g < 10; ++g) slot.currentFilter()->Set(g, std::uint8_t(g + 1));

  ASSERT_EQ(reorderGame(slot, 5, 2), OK);
  const std::uint32_t order[10] = {1, 5, 2, 3, 4, 6, 7, 8, 9, 10};
  for (std::uint32_t place = 0; place < 10; ++place) {
    EXPECT_EQ(slot.index->GetEntry(place)->GetOffset(), 100 * order[place]) << place;
    EXPECT_EQ(slot.currentFilter()->Get(place), order[place]) << place;
  }
  EXPECT_EQ(slot.currentFilter()->selected, 10u);

  ASSERT_EQ(reorderGame(slot, 2, 10), OK);
  const std::uint32_t back[10] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 5};
  for (std::uint32_t place = 0; place < 10; ++place)
    EXPECT_EQ(slot.index->GetEntry(place)->GetOffset(), 100 * back[place]) << place;
}

#ifdef VORQ_FAULT_INJECTION
// Every open and close of the rewrite failed in turn. A failed write leaves
// the games, their filter values, the trees and the tree cache file as they
// were; when the new index is in place and only reopening it or closing the
// replaced file fails, the games have moved in the file and in memory, so
// the filter values move with them and the trees, which name games by
// number, are dropped with their file.
TEST(ReorderGame, TheFilterAndTheTreesFollowTheGamesOnceTheNewIndexIsInPlace) {
  int movedAfterFailure = 0;
  for (const faultseam::Kind kind : {faultseam::Kind::Open, faultseam::Kind::Close}) {
    for (int nth = 1;; ++nth) {
      const ScratchDir dir;
      BaseSlot slot;
      slot.baseName = dir.File("moved");
      slot.index = std::make_unique<GameIndex>();
      slot.index->fileName = slot.baseName;
      ASSERT_EQ(slot.index->Create(FMODE_Both), OK);
      ASSERT_EQ(slot.index->LoadAllEntries(), OK);
      for (std::uint32_t g = 0; g < 10; ++g) {
        IndexEntry entry{};
        entry.Init();
        entry.SetOffset(100 * (g + 1));
        std::uint32_t number = 0;
        ASSERT_EQ(slot.index->AddEntry(&number, &entry, false), OK);
        ASSERT_EQ(slot.index->WriteEntries(&entry, number, 1), OK);
      }
      ASSERT_EQ(slot.index->WriteHeader(), OK);
      slot.numGames = 10;
      slot.inUse = 1;
      resetFilters(&slot, 10);
      for (std::uint32_t g = 0; g < 10; ++g) slot.currentFilter()->Set(g, std::uint8_t(g + 1));
      prepareTreeCaches(&slot);
      Position start;
      start.SetStandardStart();
      ASSERT_TRUE(slot.treeCache->Add(start, TreeResult{}, *slot.currentFilter()));
      const std::string treeFile = slot.baseName + kTreeCacheFileSuffix;
      ASSERT_EQ(slot.treeCache->WriteFile(slot.baseName.c_str()), OK);

      const std::string indexFile = slot.baseName + kIndexSuffix;
      std::string before;
      ASSERT_TRUE(readFile(indexFile, before));
      faultseam::arm(kind, nth, faultseam::Failure::IoError);
      const ErrorCode code = reorderGame(slot, 5, 2);
      faultseam::disarm();
      if (code == OK) break;  // past the calls of the rewrite
      std::string after;
      ASSERT_TRUE(readFile(indexFile, after));
      const bool moved = after != before;
      EXPECT_EQ(slot.index->GetEntry(1)->GetOffset() == 500, moved) << nth;
      movedAfterFailure += moved ? 1 : 0;
      const std::uint32_t order[10] = {1, 5, 2, 3, 4, 6, 7, 8, 9, 10};
      for (std::uint32_t place = 0; place < 10; ++place) {
        const std::uint32_t game = moved ? order[place] : place + 1;
        EXPECT_EQ(slot.index->GetEntry(place)->GetOffset(), 100 * game) << nth << " " << place;
        EXPECT_EQ(slot.currentFilter()->Get(place), game) << nth << " " << place;
      }
      EXPECT_EQ(slot.treeCache->used, moved ? 0u : 1u) << nth;
      EXPECT_EQ(std::filesystem::exists(treeFile), !moved) << nth;
    }
  }
  EXPECT_EQ(movedAfterFailure, 2) << "the reopen and the close of the replaced file";
}
#endif

}  // namespace
