// Query-language search, the parts a script cannot see: what is on disk when
// the search answers an error after it saved games.
#include <gtest/gtest.h>

#include <string>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/record_buffer.h"
#include "search/cmd_search.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "tests/support/slot_fixture.h"

namespace {

class CqlSearch : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
  }
  // A database of two games: "1. e4 e5 *", then one whose record holds
  // comments of the given length in all (in three parts: the PGN reader
  // keeps at most about 64,000 bytes of one comment).
  void MakeBase(const std::string& base, std::size_t commentLength) {
    ASSERT_EQ(Call({"ko_base", "create", base}), TCL_OK) << Result();
    const std::size_t part = commentLength / 3;
    const std::string pgn =
        "[White \"A\"]\n[Black \"B\"]\n\n1. e4 e5 *\n\n"
        "[White \"C\"]\n[Black \"D\"]\n\n1. e4 e5 2. Nf3 {" +
        std::string(part, 'x') + "} Nc6 {" + std::string(part, 'y') + "} 3. Bb5 {" +
        std::string(commentLength - 2 * part, 'z') + "} *\n\n";
    ASSERT_EQ(Call({"ko_base", "import", "data", pgn}), TCL_OK) << Result();
    ASSERT_EQ(currentSlot->numGames, 2u);
  }
  // The first move's comment of game n as the files on disk hold it.
  std::string FirstCommentOnDisk(const std::string& base, std::uint32_t n) {
    GameIndex index;
    index.Init();
    index.fileName = base;
    GameFile file;
    if (index.Open(FMODE_Read) != OK || index.LoadAllEntries() != OK ||
        file.Open(base.c_str(), FMODE_Read) != OK)
      return "(cannot open)";
    const IndexEntry* entry = index.GetEntry(n - 1);
    RecordBuffer record;
    record.Allocate(kMaxRecordLength + 1);
    Game game;
    if (entry == nullptr || file.ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK ||
        game.DecodeRecord(record, DECODE_All) != OK)
      return "(cannot read)";
    game.GoToPly(1);
    const char* comment = game.LastPlayedNode()->comment;
    return comment == nullptr ? "" : comment;
  }
};

// Game 2 is made as large as a record can be, so that its MATCH comment
// makes it too large to save: the search answers the encoder's error with
// status 1, and game 1, saved before, is on disk all the same (game file
// flushed, index header and names written).
TEST_F(CqlSearch, SavedGamesAreOnDiskAfterAFailedSave) {
  const std::string probe = Path("probe");
  MakeBase(probe, 100000);
  const std::uint32_t probeLength = currentSlot->index->GetEntry(1)->GetLength();
  ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();

  const std::string base = Path("full");
  MakeBase(base, 100000 + (kMaxRecordLength - probeLength) - 1);
  ASSERT_EQ(currentSlot->index->GetEntry(1)->GetLength(), kMaxRecordLength - 1);

  EXPECT_EQ(Call({"ko_search", "cql", "R", "0", "1", "cql() Pe4"}), TCL_ERROR);
  EXPECT_EQ(Result().rfind("Error encoding game.", 0), 0u) << Result();
  EXPECT_EQ(FirstCommentOnDisk(base, 1), "MATCH");
  EXPECT_EQ(FirstCommentOnDisk(base, 2), "");
  EXPECT_EQ(currentSlot->namesDirty, 0);
}

}  // namespace
