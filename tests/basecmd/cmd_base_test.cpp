// ko_base on databases with games, the files written at close, failures of
// the disk, and the busy guard of long commands.
#include "basecmd/cmd_base.h"

#include <filesystem>

#include "core/utf8_file.h"
#include "tests/support/slot_fixture.h"

namespace {

using BaseCommand = SlotTest;

std::vector<TestGame> threeGames() {
  return {
      {"Anand, V", "Carlsen, M", "Match", makeDate(2013, 11, 9), 2775, 2870, 3, "C65"},
      {"Carlsen, M", "Anand, V", "Match", makeDate(2013, 11, 10), 2870, 2775, 1, "B12"},
      {"Anand, V", "Topalov, V", "Match", makeDate(2010, 5, 11), 2787, 2805, 1, "D17"},
  };
}

TEST_F(BaseCommand, OpeningComputesFrequenciesStatisticsAndFilters) {
  const std::string base = Path("wch");
  writeTestDatabase(base, threeGames());
  ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  EXPECT_EQ(Result(), "1");
  BaseSlot* slot = slotArray;
  EXPECT_EQ(slot->inUse, 1);
  EXPECT_EQ(slot->numGames, 3u);
  EXPECT_EQ(slot->currentGameNumber, kNoGameNumber);
  EXPECT_EQ(slot->baseName, base);
  EXPECT_EQ(slot->indexFileName, base + ".ki4");
  EXPECT_EQ(slot->statistics.ratingCount, 6u);
  EXPECT_EQ(slot->statistics.resultCounts[1], 2u);
  EXPECT_EQ(slot->statistics.minDate, makeDate(2010, 5, 11));
  EXPECT_EQ(slot->statistics.maxDate, makeDate(2013, 11, 10));
  std::uint32_t anand = 0;
  ASSERT_EQ(slot->nameBase->FindExact(kNamePlayer, "Anand, V", &anand), OK);
  EXPECT_EQ(slot->nameBase->GetNode(kNamePlayer, anand)->frequency, 3u);
  EXPECT_EQ(slot->nameBase->GetNode(kNamePlayer, anand)->peakRating, 2787u);
  ASSERT_NE(slot->currentFilter(), nullptr);
  EXPECT_EQ(slot->currentFilter(), slot->databaseFilter());
  EXPECT_EQ(slot->currentFilter()->count, 3u);
  EXPECT_EQ(slot->currentFilter()->selected, 3u);
  ASSERT_NE(slot->treeCache, nullptr);
  EXPECT_EQ(slot->recentTreeCache->policy, 1u);
  EXPECT_EQ(openDepth, 0);

  // A fast open leaves the statistics as they were: zero in a fresh slot.
  ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
  EXPECT_EQ(slot->statistics.ratingCount, 0u);
  ASSERT_EQ(Call({"ko_base", "open", "-fast", base}), TCL_OK) << Result();
  EXPECT_EQ(slot->numGames, 3u);
  EXPECT_EQ(slot->statistics.ratingCount, 0u);
  EXPECT_EQ(slot->nameBase->GetNode(kNamePlayer, anand)->frequency, 0u);
}

// Appends one entry and one name as saving a game does, without writing the
// header or the name file.
void appendUnsavedGame(BaseSlot* slot, const char* white) {
  IndexEntry entry;
  entry.Init();
  std::uint32_t id = 0;
  ASSERT_EQ(slot->nameBase->AddName(kNamePlayer, white, &id), OK);
  entry.SetWhite(id);
  std::uint32_t number = 0;
  ASSERT_EQ(slot->index->AddEntry(&number, &entry, false), OK);
  ASSERT_EQ(slot->index->WriteEntries(&entry, number, 1), OK);
  slot->numGames = slot->index->NumGames();
  slot->namesDirty = 1;
}

TEST_F(BaseCommand, ClosingWritesTheHeaderAndUnwrittenNames) {
  const std::string base = Path("later");
  writeTestDatabase(base, threeGames());
  ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  appendUnsavedGame(slotArray, "Kramnik, V");
  ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();

  // Reopened: four games, and the new player's name is there, so the
  // entry's id is not taken for corruption.
  ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  EXPECT_EQ(slotArray->numGames, 4u);
  std::uint32_t id = 0;
  EXPECT_EQ(slotArray->nameBase->FindExact(kNamePlayer, "Kramnik, V", &id), OK);
}

#ifdef VORQ_FAULT_INJECTION
// A disk that stays full must not keep a database open for ever: the close
// reports the failed write once and frees the slot, and the files stay as
// the last write that succeeded left them. The name file goes first: a
// header that counted a game whose names are not on disk would leave a
// database that no longer opens.
TEST_F(BaseCommand, AFailingWriteAtCloseFreesTheSlotAndKeepsTheLastCommit) {
  struct Case {
    int nthWrite;
    const char* message;
    bool namesWritten;
  } cases[] = {
      {1, "Error writing name file.", false},
      {2, "Error writing index file.", true},
  };
  for (const Case& c : cases) {
    const std::string base = Path(std::string("fullDisk") + std::to_string(c.nthWrite));
    writeTestDatabase(base, threeGames());
    ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
    appendUnsavedGame(slotArray, "Kramnik, V");
    const std::string namesBefore = readWholeFile(base + ".kn4");
    const std::string indexBefore = readWholeFile(base + ".ki4");

    Tcl_ResetResult(interp_);
    faultseam::arm(faultseam::Kind::Write, c.nthWrite, faultseam::Failure::NoSpace, true);
    EXPECT_EQ(Call({"ko_base", "close"}), TCL_ERROR);
    faultseam::disarm();
    EXPECT_EQ(Result(), c.message);
    EXPECT_EQ(slotArray->inUse, 0) << c.message;
    if (!c.namesWritten) {
      EXPECT_EQ(readWholeFile(base + ".kn4"), namesBefore) << "the old name file stays whole";
    }
    EXPECT_EQ(readWholeFile(base + ".ki4"), indexBefore) << c.message;
    EXPECT_FALSE(std::filesystem::exists(base + ".kn4.tmp"));
    ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
    EXPECT_EQ(slotArray->numGames, 3u);
    ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
  }
}

TEST_F(BaseCommand, AFailedCreateLeavesTheSlotEmptyWithNothingOpen) {
  const std::string base = Path("broken");
  // The writes of a new database: the index header, then the name file.
  faultseam::arm(faultseam::Kind::Write, 2, faultseam::Failure::NoSpace, true);
  EXPECT_EQ(Call({"ko_base", "create", base}), TCL_ERROR);
  faultseam::disarm();
  EXPECT_EQ(Result(), "Error creating name file.");
  EXPECT_EQ(slotArray->inUse, 0);
  EXPECT_EQ(slotArray->index->stream, nullptr);
  EXPECT_EQ(slotArray->gameFile->stream, nullptr);
  EXPECT_EQ(currentSlotIndex, 0);
  // The slot takes the next database as usual.
  ASSERT_EQ(Call({"ko_base", "create", base}), TCL_OK) << Result();
  EXPECT_EQ(Result(), "1");
}
#endif

TEST_F(BaseCommand, ABusySlotRefusesWhatWouldCloseOrChangeItsFiles) {
  const std::string base = Path("busy");
  writeTestDatabase(base, threeGames());
  ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  const std::string other = Path("other");
  ASSERT_EQ(Call({"ko_base", "create", other}), TCL_OK) << Result();
  {
    // A long command runs on database 1 and, from a progress report,
    // the scripts try to close or lock it.
    SlotBusyGuard busy(slotArray);
    for (std::initializer_list<std::string> call :
         {std::initializer_list<std::string>{"ko_base", "close", "1"},
          {"ko_base", "isReadOnly", "set", "1"},
          {"ko_base", "isReadOnly", "verrou", "1", "1"}}) {
      Tcl_ResetResult(interp_);
      EXPECT_EQ(Call(call), TCL_ERROR);
      EXPECT_EQ(Result(), "This database is busy; try again in a moment.");
    }
    EXPECT_EQ(slotArray->inUse, 1);
    EXPECT_EQ(slotArray->fileMode, kFileModeReadWrite);
    // Other databases and questions are not held up.
    EXPECT_EQ(Call({"ko_base", "numGames", "1"}), TCL_OK);
    EXPECT_EQ(Result(), "3");
    EXPECT_EQ(Call({"ko_base", "close", "2"}), TCL_OK) << Result();
  }
  {
    SlotBusyGuard busy(clipbaseSlot);
    EXPECT_EQ(Call({"ko_base", "close", "9"}), TCL_ERROR);
    EXPECT_EQ(Result(), "This database is busy; try again in a moment.");
  }
  EXPECT_EQ(Call({"ko_base", "close", "1"}), TCL_OK) << Result();
  EXPECT_EQ(Call({"ko_base", "close", "9"}), TCL_OK) << Result();
}

TEST_F(BaseCommand, AMemoryDatabaseMadeWritableAgainTakesGames) {
  ASSERT_EQ(Call({"ko_base", "isReadOnly", "set", "9"}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "isReadOnly", "unset", "9"}), TCL_OK) << Result();
  IndexEntry entry;
  entry.Init();
  std::uint32_t number = 0;
  ASSERT_EQ(clipbaseSlot->index->AddEntry(&number, &entry, false), OK);
  EXPECT_EQ(clipbaseSlot->index->WriteEntries(&entry, number, 1), OK);
}

TEST_F(BaseCommand, OpenAndCreateUseTheCurrentSlotWhenFree) {
  const std::string a = Path("a"), b = Path("b");
  writeTestDatabase(a, {});
  ASSERT_EQ(Call({"ko_base", "switch", "5"}), TCL_OK);
  ASSERT_EQ(Call({"ko_base", "open", a}), TCL_OK) << Result();
  EXPECT_EQ(Result(), "5");
  ASSERT_EQ(Call({"ko_base", "create", b}), TCL_OK) << Result();
  EXPECT_EQ(Result(), "1");
  // A failed open returns to the slot that was current.
  ASSERT_EQ(Call({"ko_base", "switch", "1"}), TCL_OK);
  EXPECT_EQ(Call({"ko_base", "open", Path("none")}), TCL_ERROR);
  EXPECT_EQ(currentSlotIndex, 0);
  EXPECT_EQ(slotArray[1].inUse, 0);
}

}  // namespace

namespace {

// An export whose index entries cannot be loaded any more (the index file
// was cut under the open database) is an error, not an empty success.
TEST_F(BaseCommand, AnExportWhoseIndexCannotBeLoadedIsAnError) {
  const std::string base = Path("cut");
  writeTestDatabase(base, threeGames());
  ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  slotArray->index->FreeEntries();
  std::filesystem::resize_file(base + ".ki4", kIndexHeaderSize + kIndexEntryDiskSize);
  EXPECT_EQ(Call({"ko_base", "export", "all", "PGN", Path("out.pgn")}), TCL_ERROR);
  EXPECT_EQ(Result(), "Error reading index file.");
}

}  // namespace
