// ko_name edit and correct against failing writes, and the busy guard of
// the name commands that rewrite a database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/utf8_file.h"
#include "names/cmd_name.h"
#include "slots/base_slot.h"
#include "slots/spell_loaders.h"
#include "storage/name_spell_checker.h"
#include "tests/support/slot_fixture.h"

namespace {

class NameEdits : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_name", cmdName);
  }
  // A fresh database of two games at base, open in database 1.
  void OpenFresh(const std::string& base) {
    std::filesystem::remove(base + ".ki4");
    std::filesystem::remove(base + ".kn4");
    std::filesystem::remove(base + ".kg4");
    writeTestDatabase(base, {{"A", "B", "E1"}, {"C", "A", "E2"}});
    ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
  }
  std::string WhiteOfFirstGame() const {
    return slotArray->nameBase->GetName(kNamePlayer, slotArray->index->GetEntry(0)->GetWhite());
  }
};

struct EditCall {
  std::vector<std::string> words;
};

const EditCall kEditCalls[] = {
    {{"ko_name", "edit", "player", "a", "A", "X", "0"}},
    {{"ko_name", "correct", "p", "\"A\"\t>> \"X\" (2)"}},
};

int callWords(Tcl_Interp* interp, const std::vector<std::string>& words) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& word : words)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.c_str(), -1));
  Tcl_IncrRefCount(list);
  const int code = Tcl_EvalObjEx(interp, list, TCL_EVAL_DIRECT);
  Tcl_DecrRefCount(list);
  return code;
}

TEST_F(NameEdits, ABusyDatabaseIsNotRewritten) {
  const std::string base = Path("busy");
  OpenFresh(base);
  auto checker = std::make_unique<NameSpellChecker>();
  checker->nameType = kNamePlayer;
  checker->Init();
  const std::string spelling = "@player\nAa\n";
  ASSERT_EQ(checker->ReadSpellingText(spelling.data(), spelling.size(), false), OK);
  spellCheckers[kNamePlayer] = std::move(checker);
  const std::string index = readWholeFile(base + ".ki4");
  const std::string names = readWholeFile(base + ".kn4");
  {
    SlotBusyGuard busy(slotArray);
    for (const auto& words : std::vector<std::vector<std::string>>{
             kEditCalls[0].words, kEditCalls[1].words, {"ko_name", "spellcheck", "players"}}) {
      EXPECT_EQ(callWords(interp_, words), TCL_ERROR) << words[1];
      EXPECT_EQ(Result(), kBusySlotMessage) << words[1];
    }
  }
  spellCheckers[kNamePlayer].reset();
  EXPECT_EQ(WhiteOfFirstGame(), "A");
  EXPECT_EQ(readWholeFile(base + ".ki4"), index);
  EXPECT_EQ(readWholeFile(base + ".kn4"), names);
}

// A rename into a type whose names are at their limit adds nothing and
// changes no game.
TEST_F(NameEdits, ARenameIntoAFullNameTypeIsRefused) {
  const std::string base = Path("full");
  OpenFresh(base);
  NameBase& names = *slotArray->nameBase;
  std::uint32_t id = 0;
  for (std::uint32_t n = names.count[kNameRound]; n < kNameTypeLimit[kNameRound]; ++n) {
    ASSERT_EQ(names.AddName(kNameRound, ("r" + std::to_string(n)).c_str(), &id), OK);
  }
  const std::string index = readWholeFile(base + ".ki4");
  EXPECT_EQ(callWords(interp_, {"ko_name", "edit", "round", "a", "?", "Final", "0"}), TCL_ERROR);
  EXPECT_EQ(Result(), "Name file is full; cannot add name.");
  EXPECT_EQ(names.FindExact(kNameRound, "Final", &id), ERROR_NotFound);
  EXPECT_EQ(readWholeFile(base + ".ki4"), index);
  // An existing name is no addition.
  EXPECT_EQ(callWords(interp_, {"ko_name", "edit", "round", "a", "?", "r7", "0"}), TCL_OK)
      << Result();
  EXPECT_EQ(Result(), "Changed 2 of \"?\" to \"r7\".");
}

#ifdef VORQ_FAULT_INJECTION
// Every write, flush, close and rename of the command fails in turn. A
// failing name file leaves the database as it was; a failing index write
// leaves the games it had not reached as they were, and the index in
// memory agrees with the file, also after a failed flush of an entry; the
// names' figures are those of the games as they stand, and the names in
// memory those of the file (a name added for the edit and never written
// is not listed, with or without games).
TEST_F(NameEdits, EveryFailedWriteIsReportedAndLeavesTheFilesConsistent) {
  const faultseam::Kind kinds[] = {faultseam::Kind::Write, faultseam::Kind::Flush,
                                   faultseam::Kind::Close, faultseam::Kind::Rename};
  for (const EditCall& call : kEditCalls) {
    const std::string base = Path("faults");
    OpenFresh(base);
    faultseam::disarm();
    ASSERT_EQ(callWords(interp_, call.words), TCL_OK) << Result();
    int counts[4];
    for (int k = 0; k < 4; ++k) counts[k] = faultseam::calls(kinds[k]);
    ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
    ASSERT_GT(counts[0], 1) << "the name file and an index entry are written";

    for (int k = 0; k < 4; ++k) {
      for (int n = 1; n <= counts[k]; ++n) {
        SCOPED_TRACE(call.words[1] + " kind " + std::to_string(k) + " call " + std::to_string(n));
        OpenFresh(base);
        const std::string names = readWholeFile(base + ".kn4");
        faultseam::arm(kinds[k], n, faultseam::Failure::IoError);
        const int code = callWords(interp_, call.words);
        faultseam::disarm();
        EXPECT_EQ(code, TCL_ERROR);
        const std::string message = Result();
        EXPECT_TRUE(message == "Error writing name file." || message == "Error writing index file.")
            << message;
        EXPECT_FALSE(std::filesystem::exists(base + ".kn4.tmp"));
        const std::string whiteInMemory = WhiteOfFirstGame();
        ASSERT_EQ(Call({"ko_name", "plist", "-minGames", "0", "-sort", "name"}), TCL_OK)
            << Result();
        const std::string playersInMemory = Result();
        ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
        if (message == "Error writing name file.") {
          EXPECT_EQ(readWholeFile(base + ".kn4"), names);
          EXPECT_EQ(whiteInMemory, "A");
        }
        ASSERT_EQ(Call({"ko_base", "open", base}), TCL_OK) << Result();
        EXPECT_EQ(WhiteOfFirstGame(), whiteInMemory);
        // The players, their game counts and figures follow the games that
        // did change.
        ASSERT_EQ(Call({"ko_name", "plist", "-minGames", "0", "-sort", "name"}), TCL_OK)
            << Result();
        EXPECT_EQ(Result(), playersInMemory);
        ASSERT_EQ(Call({"ko_base", "close"}), TCL_OK) << Result();
      }
    }
  }
}
#endif

}  // namespace
