// ko_base sort: the filters and twin links that follow the games, and a
// rewrite of the index that fails on the way.
#include <filesystem>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "core/utf8_file.h"
#include "tests/support/slot_fixture.h"

namespace {

using BaseSort = SlotTest;

std::vector<TestGame> fourGames() {
  return {
      {"Dora", "X", "E", makeDate(2001, 1, 1), 0, 0, 1, "A00"},
      {"Bert", "X", "E", makeDate(2001, 1, 1), 0, 0, 1, "A00"},
      {"Carl", "X", "E", makeDate(2001, 1, 1), 0, 0, 1, "A00"},
      {"Anna", "X", "E", makeDate(2001, 1, 1), 0, 0, 1, "A00"},
  };
}

std::vector<std::string> whites(BaseSlot* slot) {
  std::vector<std::string> out;
  for (std::uint32_t g = 0; g < slot->numGames; ++g)
    out.emplace_back(slot->nameBase->GetName(kNamePlayer, slot->index->GetEntry(g)->GetWhite()));
  return out;
}

TEST_F(BaseSort, FiltersAndTwinLinksFollowTheGames) {
  const std::string base = Path("tree");
  writeTestDatabase(base, fourGames());
  ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  BaseSlot* slot = slotArray;
  // The database filter holds games 1, 2 and 4, the tree games 2 and 4:
  // the scripts see 2 and 4 (Bert and Anna).
  slot->databaseFilter()->Set(2, 0);
  auto tree = std::make_unique<Filter>(4);
  tree->Set(0, 0);
  tree->Set(2, 0);
  setTreeFilter(slot, std::move(tree));
  setDatabaseFilter(slot, slot->databaseFilter()->Clone());
  slot->ApplyTreeFilter();
  slot->currentGameNumber = 1;  // Bert
  // Dora and Bert found as twins: each names the other (1-based).
  slot->duplicateLinks.reset(new std::int32_t[4]{2, 1, 0, 0});

  ASSERT_EQ(Call({"ko_base", "sort", "White"}), TCL_OK) << Result();
  EXPECT_EQ(whites(slot), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora"}));
  EXPECT_EQ(slot->currentGameNumber, 1u);
  ASSERT_NE(slot->currentFilter(), slot->databaseFilter());
  for (std::uint32_t g = 0; g < 4; ++g) {
    EXPECT_EQ(slot->currentFilter()->Get(g) != 0, g < 2) << g;
    EXPECT_EQ(slot->databaseFilter()->Get(g), slot->currentFilter()->Get(g)) << g;
    EXPECT_NE(slot->treeFilter()->Get(g), 0) << g;
  }
  const std::int32_t links[4] = {0, 4, 0, 2};  // Anna, Bert, Carl, Dora
  for (std::uint32_t g = 0; g < 4; ++g) EXPECT_EQ(slot->duplicateLinks[g], links[g]) << g;
}

#ifdef VORQ_FAULT_INJECTION
// Every file operation of the rewrite failed in turn: the command answers an
// error, the index file and the order in memory stay the old ones, no ".tmp"
// is left, and the database opens with its games in the old order; or, when
// the sorted file is in place and only reopening it or closing the replaced
// one failed, memory follows the file.
TEST_F(BaseSort, AFailedRewriteKeepsTheOldOrderInTheFileAndInMemory) {
  const std::string base = Path("faults");
  writeTestDatabase(base, fourGames());
  const std::string before = readWholeFile(base + ".ki4");
  const std::vector<std::string> order{"Dora", "Bert", "Carl", "Anna"};
  for (faultseam::Kind kind :
       {faultseam::Kind::Open, faultseam::Kind::Write, faultseam::Kind::Flush,
        faultseam::Kind::Close, faultseam::Kind::Rename}) {
    ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
    faultseam::disarm();
    ASSERT_EQ(Call({"ko_base", "sort", "White"}), TCL_OK) << Result();
    const int calls = faultseam::calls(kind);
    ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    writeWholeFile(base + ".ki4", before);
    for (int nth = 1; nth <= calls; ++nth) {
      ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
      slotArray->currentGameNumber = 3;
      faultseam::arm(kind, nth, faultseam::Failure::IoError);
      const int code = Call({"ko_base", "sort", "White"});
      faultseam::disarm();
      if (code == TCL_OK) {  // a call that the rewrite itself does not make
        ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
        writeWholeFile(base + ".ki4", before);
        continue;
      }
      if (Result() == "The sorted index file could not be opened again." ||
          readWholeFile(base + ".ki4") != before) {
        // The sorted file is in place: memory is sorted too.
        EXPECT_EQ(whites(slotArray), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora"}));
        EXPECT_EQ(slotArray->currentGameNumber, 0u);
        Call({"ko_base", "close"});
        writeWholeFile(base + ".ki4", before);
        continue;
      }
      EXPECT_EQ(Result(), "Error writing index file.");
      EXPECT_EQ(readWholeFile(base + ".ki4"), before) << int(kind) << " " << nth;
      EXPECT_FALSE(std::filesystem::exists(base + ".ki4.tmp"));
      EXPECT_EQ(whites(slotArray), order);
      EXPECT_EQ(slotArray->currentGameNumber, 3u);
      ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
      ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
      EXPECT_EQ(whites(slotArray), order);
      ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    }
  }
}
#endif

}  // namespace
