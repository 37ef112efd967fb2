// Fixtures for the slot and ko_base tests: a plain interpreter with the nine
// slots and ko_base, a scratch directory, and databases written on disk
// through the storage objects (the records hold a few filler bytes: opening a
// database never decodes its games).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "core/eco_code.h"
#include "core/packed_date.h"
#include "core/record_buffer.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"

struct TestGame {
  const char* white = "?";
  const char* black = "?";
  const char* event = "?";
  PackedDate date = 0;
  unsigned whiteElo = 0;
  unsigned blackElo = 0;
  unsigned result = 0;
  const char* eco = "";
  std::uint32_t flags = 0;
};

// Writes base.ki4, base.kn4 and base.kg4 holding the games.
inline void writeTestDatabase(const std::string& base, const std::vector<TestGame>& games,
                              const char* description = "") {
  GameIndex index;
  index.Init();
  index.fileName = base;
  ASSERT_EQ(index.Create(3), OK);
  index.SetDescription(description);
  NameBase names;
  names.fileName = base;
  GameFile data;
  ASSERT_EQ(data.Create(base.c_str(), 3), OK);
  RecordBuffer record;
  record.Allocate(64);
  for (const TestGame& game : games) {
    IndexEntry entry;
    entry.Init();
    std::uint32_t id = 0;
    ASSERT_EQ(names.AddName(kNamePlayer, game.white, &id), OK);
    entry.SetWhite(id);
    ASSERT_EQ(names.AddName(kNamePlayer, game.black, &id), OK);
    entry.SetBlack(id);
    ASSERT_EQ(names.AddName(kNameEvent, game.event, &id), OK);
    entry.SetEvent(id);
    ASSERT_EQ(names.AddName(kNameSite, "?", &id), OK);
    entry.SetSite(id);
    ASSERT_EQ(names.AddName(kNameRound, "?", &id), OK);
    entry.SetRound(id);
    entry.SetDate(game.date);
    entry.SetWhiteRating(game.whiteElo);
    entry.SetBlackRating(game.blackElo);
    entry.SetResult(game.result);
    entry.SetEcoCode(ecoFromString(game.eco));
    entry.SetFlags(game.flags);
    record.ResetForWrite();
    const std::uint8_t filler[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(record.PutBytes(filler, sizeof filler), OK);
    std::uint32_t offset = 0;
    ASSERT_EQ(data.AddRecord(record, &offset), OK);
    entry.SetOffset(offset);
    entry.SetLength(sizeof filler);
    std::uint32_t number = 0;
    ASSERT_EQ(index.AddEntry(&number, &entry, false), OK);
    ASSERT_EQ(index.WriteEntries(&entry, number, 1), OK);
  }
  ASSERT_EQ(names.WriteFile(), OK);
  ASSERT_EQ(data.Close(), OK);
  ASSERT_EQ(index.Close(), OK);
}

inline std::string readWholeFile(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
  }
  return bytes;
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// An interpreter with the slots built as at start-up and ko_base registered,
// working in a scratch directory of its own.
class SlotTest : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    initSlots(interp_);
    registerCommand(interp_, "ko_base", cmdBase);
  }
  void TearDown() override {
    delete[] slotArray;
    slotArray = currentSlot = clipbaseSlot = nullptr;
    currentSlotIndex = 0;
    TclTest::TearDown();
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  // Evaluates a list of words as one command.
  int Call(std::initializer_list<std::string> words) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& word : words)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.c_str(), -1));
    Tcl_IncrRefCount(list);
    const int code = Tcl_EvalObjEx(interp_, list, TCL_EVAL_DIRECT);
    Tcl_DecrRefCount(list);
    return code;
  }

  ScratchDir dir_{"vorq-slots"};
};
