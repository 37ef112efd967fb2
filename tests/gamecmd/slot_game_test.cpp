// The slot-level game operations: the ply a loaded game opens at, and moving
// a game to another place of the index with its filter value.
#include "gamecmd/slot_game.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/slots/base_slot.h"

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
    slot.currentFilter = new Filter();
    slot.databaseFilter = slot.currentFilter;
    slot.currentFilter->Init(3);
    slot.currentFilter->Set(1, std::uint8_t(c.currentValue));
    if (c.treeValue >= 0) {
      slot.treeFilter = new Filter();
      slot.treeFilter->Init(3);
      slot.treeFilter->Set(1, std::uint8_t(c.treeValue));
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
  slot.currentFilter = new Filter();
  slot.databaseFilter = slot.currentFilter;
  slot.currentFilter->Init(10);
  for (std::uint32_t g = 0; g < 10; ++g) slot.currentFilter->Set(g, std::uint8_t(g + 1));

  ASSERT_EQ(reorderGame(slot, 5, 2), OK);
  const std::uint32_t order[10] = {1, 5, 2, 3, 4, 6, 7, 8, 9, 10};
  for (std::uint32_t place = 0; place < 10; ++place) {
    EXPECT_EQ(slot.index->GetEntry(place)->GetOffset(), 100 * order[place]) << place;
    EXPECT_EQ(slot.currentFilter->Get(place), order[place]) << place;
  }
  EXPECT_EQ(slot.currentFilter->selected, 10u);

  ASSERT_EQ(reorderGame(slot, 2, 10), OK);
  const std::uint32_t back[10] = {1, 2, 3, 4, 6, 7, 8, 9, 10, 5};
  for (std::uint32_t place = 0; place < 10; ++place)
    EXPECT_EQ(slot.index->GetEntry(place)->GetOffset(), 100 * back[place]) << place;
}

}  // namespace
