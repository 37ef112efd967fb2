// The database files after an import that meets a failing disk. The file
// layer's failure seam makes the nth open, write, flush, close or rename
// fail (once, or from then on); after every such failure the import must
// answer an error, and the files on disk must at every moment describe a
// database that opens, with every game committed before the import, while
// the program keeps everything in memory so that a later close can still
// write it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "basecmd/cmd_base.h"
#include "basecmd/cmd_progress_bar.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/save_game.h"
#include "storage/game_index.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string pgnGames(int first, int n, std::size_t commentBytes = 0) {
  const std::string longComment =
      commentBytes > 0 ? " {" + std::string(commentBytes, 'x') + "}" : "";
  std::string text;
  for (int i = first; i < first + n; ++i) {
    const std::string number = std::to_string(i);
    text += "[Event \"Event " + number +
            "\"]\n[Site \"Site\"]\n[Date \"2001.02.03\"]\n[Round \"1\"]\n"
            "[White \"White " +
            number + "\"]\n[Black \"Black " + number +
            "\"]\n"
            "[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 {a comment} Nc6 3. Bb5 (3. Bc4) a6" +
            longComment + " 1-0\n\n";
  }
  return text;
}

class ImportFaults : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    if (scratchGame == nullptr) {
      scratchGame = new Game;
    }
    initSlots(interp_);
    registerCommand(interp_, "ko_base", cmdBase);
    registerCommand(interp_, "ko_progressBar", cmdProgressBar);
  }
  void TearDown() override {
#ifdef VORQ_FAULT_INJECTION
    faultseam::disarm();
#endif
    CloseAll();
    delete[] slotArray;
    slotArray = currentSlot = clipbaseSlot = nullptr;
    TclTest::TearDown();
  }
  void CloseAll() {
    for (int n = 1; n <= kFileSlotCount; ++n) {
      if (slotArray[n - 1].inUse) Eval("ko_base close " + std::to_string(n));
    }
    Eval("ko_base switch 1");
  }
  std::string Base(const std::string& name) const { return dir_.File(name); }
  // Runs a ko_base call with its arguments as separate words.
  int Base(std::initializer_list<std::string> words) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("ko_base", -1));
    for (const std::string& word : words)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.c_str(), -1));
    const int code = Tcl_EvalObjEx(interp_, list, TCL_EVAL_DIRECT);
    Tcl_DecrRefCount(list);
    return code;
  }
  // The number of games of a database opened afresh (and closed again), or
  // -1 when it does not open.
  int GamesOnOpen(const std::string& base) {
    if (Base({"open", base}) != TCL_OK) return -1;
    const int slot = std::atoi(Result().c_str());
    const int games = int(slotArray[slot - 1].numGames);
    // Every game must be readable with its names.
    const std::string out = base + "-check.pgn";
    EXPECT_EQ(Base({"export", "all", "PGN", out}), TCL_OK) << Result();
    EXPECT_EQ(ExportedGames(out), games) << base;
    EXPECT_EQ(Base({"close", std::to_string(slot)}), TCL_OK) << Result();
    return games;
  }
  static int ExportedGames(const std::string& pgn) {
    int games = 0;
    std::ifstream in(pgn);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("[Event ", 0) == 0) ++games;
    return games;
  }
  // Copies the three files as a crash at this moment would leave them.
  std::string SnapshotFiles(const std::string& base, const std::string& copy) {
    for (const char* suffix : {".ki4", ".kn4", ".kg4"})
      fs::copy_file(base + suffix, copy + suffix, fs::copy_options::overwrite_existing);
    return copy;
  }
  bool TmpFilesLeft() const {
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
      if (entry.path().extension() == ".tmp") return true;
    return false;
  }

  ScratchDir dir_{"vorq-import-faults"};
};

#ifdef VORQ_FAULT_INJECTION

// A database with 20 committed games, then an import of 400 more into it
// (with the progress bar armed, long enough to fill several blocks of the
// game-data file and to write its index entries in several pieces) and its
// close, each run with the kind's nth call failing (once, or from
// then on); after either, the files are taken as a crash would leave them.
constexpr int kCommitted = 20;
constexpr int kImported = 400;
constexpr int kNever = 1 << 30;

struct ImportRun {
  int importCode;
  std::string importResult;
  int closeCode;
  int afterImport;  // games of the files as they were right after the import
  int afterClose;   // the same after the close
  int reopened;     // games after a close retried without the failure
  int importCalls;  // calls of the kind made by the import
  int closeCalls;   // and by the close
};

class ImportFaultLoop : public ImportFaults {
 protected:
  ImportRun RunImport(int index, faultseam::Kind kind, int nthImport, int nthClose, bool thereafter,
                      bool later) {
    const std::string base = Base("db" + std::to_string(index));
    faultseam::disarm();
    EXPECT_EQ(Base({"create", base}), TCL_OK) << Result();
    EXPECT_EQ(Base({"import", "data", pgnGames(1, kCommitted)}), TCL_OK) << Result();
    EXPECT_EQ(Base({"close"}), TCL_OK) << Result();
    EXPECT_EQ(Base({"open", base}), TCL_OK) << Result();
    const std::string slot = Result();
    const std::string games = pgnGames(100, kImported, 1500);
    EXPECT_EQ(Eval("proc fakeCanvas args {}; ko_progressBar fakeCanvas bar 100 10"), TCL_OK);

    ImportRun run{};
    faultseam::arm(kind, nthImport, faultseam::Failure::NoSpace, thereafter);
    if (later)
      run.importCode = Base({"import", "data", games, "-later"});
    else
      run.importCode = Base({"import", "data", games});
    run.importResult = Result();
    run.importCalls = faultseam::calls(kind);
    faultseam::disarm();
    // Memory agrees with itself: the slot, its index and its filters
    // count the same games.
    const BaseSlot& held = slotArray[std::atoi(slot.c_str()) - 1];
    EXPECT_EQ(held.numGames, held.index->NumGames());
    EXPECT_EQ(held.currentFilter()->count, held.numGames);
    EXPECT_EQ(held.databaseFilter()->count, held.numGames);
    const int heldGames = int(held.numGames);
    run.afterImport = GamesOnOpen(SnapshotFiles(base, base + "-import"));
    // After a failure memory holds what the files hold, no more: every
    // later answer agrees with the files. So it does after a finished
    // import, but for what "-later" leaves for the close. (When even
    // reading the files again fails, the database is closed.)
    if (held.inUse && (run.importCode != TCL_OK || !later)) {
      EXPECT_EQ(heldGames, run.afterImport) << run.importResult;
    }

    faultseam::arm(kind, nthClose, faultseam::Failure::NoSpace, thereafter);
    run.closeCode = Base({"close", slot});
    run.closeCalls = faultseam::calls(kind);
    faultseam::disarm();
    // The close frees the slot whatever failed.
    EXPECT_FALSE(slotArray[std::atoi(slot.c_str()) - 1].inUse);
    run.afterClose = GamesOnOpen(SnapshotFiles(base, base + "-close"));
    run.reopened = GamesOnOpen(base);
    return run;
  }
  void FailEachCall(faultseam::Kind kind, int phase, bool later);

  int runs_ = 0;
};

// Runs the import (phase 0) or the close after it (phase 1) with each of the
// kind's calls failing in turn, and checks the files after each.
void ImportFaultLoop::FailEachCall(faultseam::Kind kind, int phase, bool later) {
  constexpr int kAll = kCommitted + kImported;
  // Without failures: every game is written (at the close for "-later").
  const ImportRun clean = RunImport(++runs_, kind, kNever, kNever, false, later);
  ASSERT_EQ(clean.importCode, TCL_OK) << clean.importResult;
  ASSERT_EQ(clean.closeCode, TCL_OK);
  EXPECT_EQ(clean.afterImport, later ? kCommitted : kAll);
  EXPECT_EQ(clean.afterClose, kAll);
  EXPECT_EQ(clean.reopened, kAll);

  const int calls = phase == 0 ? clean.importCalls : clean.closeCalls;
  for (int nth = 1; nth <= calls; ++nth) {
    for (bool thereafter : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "kind " << int(kind) << (phase == 0 ? " import" : " close") << " call " << nth
                   << (thereafter ? " and later" : "") << (later ? " -later" : ""));
      const ImportRun run = RunImport(++runs_, kind, phase == 0 ? nth : kNever,
                                      phase == 1 ? nth : kNever, thereafter, later);
      // The files of every moment open, with the committed games.
      const std::string seen = "after the import " + std::to_string(run.afterImport) +
                               ", after the close " + std::to_string(run.afterClose) +
                               ", reopened " + std::to_string(run.reopened);
      for (int games : {run.afterImport, run.afterClose, run.reopened}) {
        EXPECT_GE(games, kCommitted) << seen;
        EXPECT_LE(games, kAll) << seen;
      }
      // A failure is never reported as success.
      if (run.importCode == TCL_OK && run.closeCode == TCL_OK) {
        EXPECT_EQ(run.afterClose, kAll) << seen;
      }
      if (run.importCode != TCL_OK) {
        EXPECT_NE(run.importResult.find("Error"), std::string::npos) << run.importResult;
      }
      EXPECT_FALSE(TmpFilesLeft());
    }
  }
}

constexpr faultseam::Kind kAllKinds[] = {faultseam::Kind::Write, faultseam::Kind::Flush,
                                         faultseam::Kind::Close, faultseam::Kind::Rename,
                                         faultseam::Kind::Open};

TEST_F(ImportFaultLoop, AFailingImportIsAnErrorAndLeavesConsistentFiles) {
  for (bool later : {false, true})
    for (faultseam::Kind kind : kAllKinds) FailEachCall(kind, 0, later);
}

TEST_F(ImportFaultLoop, AFailingCloseAfterAnImportLeavesConsistentFiles) {
  for (faultseam::Kind kind : kAllKinds) FailEachCall(kind, 1, false);
}

// After "-later" the close writes the names and the header. The name file
// must reach the disk before the header that counts the new games: the
// other way round, a failure in between leaves an index whose games name
// players the name file does not hold, and the database no longer opens.
TEST_F(ImportFaultLoop, AFailingCloseAfterALaterImportLeavesConsistentFiles) {
  for (faultseam::Kind kind : kAllKinds) FailEachCall(kind, 1, true);
}

// A long import commits as it goes. A process stopped (as by kill -9) at
// any call of the file layer during the import leaves files that open with
// every game of the last commit, all readable: with a commit every 100
// games, 20, 120, 220, 320 or 420 games, never fewer as the stop comes
// later. The import runs in a child process, which the seam ends.
class ImportCrash : public ImportFaults {
 protected:
  void SetUp() override {
    ImportFaults::SetUp();
    setenv("VORQ_IMPORT_COMMIT_GAMES", "100", 1);
    setenv("VORQ_IMPORT_COMMIT_SECONDS", "3600", 1);
  }
  void TearDown() override {
    unsetenv("VORQ_IMPORT_COMMIT_GAMES");
    unsetenv("VORQ_IMPORT_COMMIT_SECONDS");
    ImportFaults::TearDown();
  }
  // Games of the database after an import of 400 games into its 20 that
  // stopped at the nth call of the kind (never: the import ends).
  int GamesAfterStop(const std::string& base, faultseam::Kind kind, int nth, int* calls) {
    faultseam::disarm();
    EXPECT_EQ(Base({"create", base}), TCL_OK) << Result();
    EXPECT_EQ(Base({"import", "data", pgnGames(1, 20)}), TCL_OK) << Result();
    EXPECT_EQ(Base({"close"}), TCL_OK) << Result();
    const std::string games = pgnGames(100, 400, 1500);
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      int status = Base({"open", base}) == TCL_OK ? 0 : 1;
      faultseam::arm(kind, nth, faultseam::Failure::Exit);
      if (status == 0 && Base({"import", "data", games}) != TCL_OK) status = 2;
      const int made = faultseam::calls(kind);
      faultseam::disarm();
      if (write(pipeEnds[1], &made, sizeof made) != sizeof made) status = 3;
      _exit(status);
    }
    close(pipeEnds[1]);
    int made = 0;
    if (read(pipeEnds[0], &made, sizeof made) == sizeof made && calls != nullptr) *calls = made;
    close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == faultseam::kExitStatus) << "child status " << code;
    return GamesOnOpen(base);
  }
};

TEST_F(ImportCrash, AStopAtAnyCallKeepsEveryCommittedGame) {
  const std::set<int> commits = {20, 120, 220, 320, 420};
  int run = 0;
  for (faultseam::Kind kind :
       {faultseam::Kind::Write, faultseam::Kind::Flush, faultseam::Kind::Close,
        faultseam::Kind::Rename, faultseam::Kind::Open}) {
    int calls = 0;
    ASSERT_EQ(GamesAfterStop(Base("clean" + std::to_string(++run)), kind, kNever, &calls), 420);
    std::set<int> seen;
    int previous = 20;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", stopped at call " << nth);
      const int games = GamesAfterStop(Base("stop" + std::to_string(++run)), kind, nth, nullptr);
      EXPECT_EQ(commits.count(games), 1u) << games;
      EXPECT_GE(games, previous);
      previous = games;
      seen.insert(games);
    }
    // Every commit point is reached by stops at the writes (and renames).
    if (kind == faultseam::Kind::Write || kind == faultseam::Kind::Rename) {
      EXPECT_EQ(seen, std::set<int>({20, 120, 220, 320})) << "kind " << int(kind);
    }
  }
}

#else

TEST_F(ImportFaults, NeedsTheFailureSeam) {
  GTEST_SKIP() << "configure with -DVORQ_FAULT_INJECTION=ON";
}

#endif

// Saving into the clipbase is refused from 5,000,000 games on, replacing too.
TEST_F(ImportFaults, TheClipbaseLimitRefusesAppendsAndReplacements) {
  ASSERT_EQ(Eval("ko_base switch 9"), TCL_OK);
  ASSERT_EQ(Base({"import", "data", pgnGames(1, 2)}), TCL_OK) << Result();
  BaseSlot* clip = clipbaseSlot;
  const std::uint32_t real = clip->numGames;

  clip->numGames = kClipbaseGameLimit - 1;
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, clip->game.get(), 0, clip), 0) << Result();
  clip->numGames = kClipbaseGameLimit;
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, clip->game.get(), 0, clip), 1);
  EXPECT_EQ(Result(), "The clipbase has a limit of 5000000 games.\n");
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, clip->game.get(), 1, clip), 1);
  EXPECT_EQ(Result(), "The clipbase has a limit of 5000000 games.\n");
  clip->numGames = real + 1;
}

// A replaced game keeps its letter flags (deleted among them) while the
// flags the encoder derives follow the new game; the old names lose a game.
TEST_F(ImportFaults, ReplacingKeepsLetterFlagsAndMovesNameFrequencies) {
  const std::string base = Base("replace");
  ASSERT_EQ(Base({"create", base}), TCL_OK) << Result();
  ASSERT_EQ(Base({"import", "data", pgnGames(1, 2)}), TCL_OK) << Result();
  BaseSlot* slot = currentSlot;
  IndexEntry* first = slot->index->GetEntry(0);
  ASSERT_NE(first, nullptr);
  first->SetDeleted(true);
  first->SetFlag(kFlagUser, true);
  ASSERT_EQ(slot->index->WriteEntries(first, 0, 1), OK);

  NameBase& names = *slot->nameBase;
  std::uint32_t oldWhite = 0;
  ASSERT_EQ(names.FindExact(kNamePlayer, "White 1", &oldWhite), OK);
  ASSERT_EQ(names.GetNode(kNamePlayer, oldWhite)->frequency, 1u);

  Game* game = scratchGame;
  game->Clear();
  game->SetWhite("Someone Else");
  game->SetBlack("Black 1");
  Tcl_ResetResult(interp_);
  ASSERT_EQ(saveGameToSlot(interp_, game, 1, slot), 0) << Result();

  const IndexEntry* replaced = slot->index->GetEntry(0);
  EXPECT_TRUE(replaced->GetDeleted());
  EXPECT_TRUE(replaced->GetFlag(kFlagUser));
  EXPECT_EQ(slot->numGames, 2u);
  EXPECT_EQ(names.GetNode(kNamePlayer, oldWhite)->frequency, 0u);
  std::uint32_t newWhite = 0;
  ASSERT_EQ(names.FindExact(kNamePlayer, "Someone Else", &newWhite), OK);
  EXPECT_EQ(replaced->GetWhite(), newWhite);
  EXPECT_EQ(names.GetNode(kNamePlayer, newWhite)->frequency, 1u);
  // A game without an event is stored with the event "?".
  EXPECT_STREQ(names.GetName(kNameEvent, replaced->GetEvent()), "?");

  // A number beyond the stored games is refused.
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, game, 3, slot), 1);
  EXPECT_EQ(Result(), "Invalid game number.\n");
}

// A game with a new name of a full type is refused with the type's limit
// text: the names before it are kept, the ones after it are not added, and
// no game or frequency changes. A game whose names are all known is saved,
// from the name cache of a batch too, and each of its names counts it (one
// player on both sides twice). A copy is refused the same way.
TEST_F(ImportFaults, AFullNameTypeRefusesOnlyGamesWithANewName) {
  ASSERT_EQ(Base({"create", Base("fullnames")}), TCL_OK) << Result();
  BaseSlot* slot = currentSlot;
  NameBase& names = *slot->nameBase;
  const std::uint32_t limit = kNameTypeLimit[kNameRound];
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::string round = std::to_string(i);
    std::uint32_t id = 0;
    ASSERT_EQ(names.AddName(kNameRound, round.c_str(), &id), OK);
  }
  Game* game = scratchGame;
  game->Clear();
  game->SetWhite("Anna");
  game->SetBlack("Anna");
  game->SetEvent("Open");
  game->SetSite("Town");
  game->SetRound("new round");
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, game, 0, slot), 1);
  EXPECT_EQ(Result(), "Round Name limit of 262143 exceeded\n");
  EXPECT_EQ(slot->numGames, 0u);
  std::uint32_t anna = 0, open = 0, town = 0;
  ASSERT_EQ(names.FindExact(kNamePlayer, "Anna", &anna), OK);
  ASSERT_EQ(names.FindExact(kNameEvent, "Open", &open), OK);
  ASSERT_EQ(names.FindExact(kNameSite, "Town", &town), OK);
  EXPECT_EQ(names.GetNode(kNamePlayer, anna)->frequency, 0u);

  game->SetEvent("Closed");
  game->SetSite("Village");
  game->SetRound("new round");
  game->SetWhite("Bert");
  Tcl_ResetResult(interp_);
  SaveBatch batch;
  EXPECT_EQ(saveGameToSlotReporting(interp_, game, 0, slot, nullptr, false, &batch), 1);
  EXPECT_EQ(Result(), "Round Name limit of 262143 exceeded\n");
  std::uint32_t id = 0;
  EXPECT_EQ(names.FindExact(kNameEvent, "Closed", &id), OK);
  EXPECT_EQ(names.FindExact(kNameSite, "Village", &id), OK);

  game->SetWhite("Anna");
  game->SetEvent("Open");
  game->SetSite("Town");
  game->SetRound("17");
  for (int saved = 1; saved <= 3; ++saved) {  // then from the batch's cache
    Tcl_ResetResult(interp_);
    ASSERT_EQ(saveGameToSlotReporting(interp_, game, 0, slot, nullptr, false, &batch), 0)
        << Result();
    EXPECT_EQ(names.GetNode(kNamePlayer, anna)->frequency, 2u * saved);
    EXPECT_EQ(names.GetNode(kNameEvent, open)->frequency, std::uint32_t(saved));
    EXPECT_EQ(names.GetNode(kNameSite, town)->frequency, std::uint32_t(saved));
  }
  ASSERT_EQ(flushSaveBatch(interp_, batch), 0);
  EXPECT_EQ(slot->numGames, 3u);
  std::uint32_t round = 0;
  ASSERT_EQ(names.FindExact(kNameRound, "17", &round), OK);
  EXPECT_EQ(names.GetNode(kNameRound, round)->frequency, 3u);
  EXPECT_EQ(names.maxFrequency[kNamePlayer], 6u);
  const IndexEntry* entry = slot->index->GetEntry(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetWhite(), anna);
  EXPECT_EQ(entry->GetBlack(), anna);
  EXPECT_EQ(entry->GetEvent(), open);
  EXPECT_EQ(entry->GetRound(), round);

  // A copy from a database whose round is new here.
  ASSERT_EQ(Base({"create", Base("fullfrom")}), TCL_OK) << Result();
  BaseSlot* from = currentSlot;
  ASSERT_EQ(Base({"import", "data",
                  "[White \"White 1\"]\n[Black \"Black 1\"]\n[Round \"x\"]\n\n1. e4 *\n"}),
            TCL_OK)
      << Result();
  const IndexEntry copied = *from->index->GetEntry(0);
  from->recordBuffer->ResetForWrite();
  ASSERT_EQ(from->gameFile->ReadRecord(*from->recordBuffer, copied.GetOffset(), copied.GetLength()),
            OK);
  Tcl_ResetResult(interp_);
  EXPECT_EQ(copyGameRecord(interp_, from, *from->recordBuffer, copied, slot), 1);
  EXPECT_EQ(Result(), "Too many round names.");
  EXPECT_EQ(slot->numGames, 3u);
  EXPECT_EQ(names.FindExact(kNamePlayer, "White 1", &id), OK);
  EXPECT_EQ(names.GetNode(kNamePlayer, id)->frequency, 0u);
}

// After an append every filter of the slot has the new game, selected;
// a read-only file database refuses, a memory database whose mode is
// read-only accepts.
TEST_F(ImportFaults, AppendsGrowTheFiltersAndHonourReadOnly) {
  const std::string base = Base("filters");
  ASSERT_EQ(Base({"create", base}), TCL_OK) << Result();
  BaseSlot* slot = currentSlot;
  setTreeFilter(slot, std::make_unique<Filter>(0));
  ASSERT_EQ(Base({"import", "data", pgnGames(1, 3)}), TCL_OK) << Result();
  EXPECT_EQ(slot->databaseFilter()->count, 3u);
  EXPECT_EQ(slot->databaseFilter()->selected, 3u);
  EXPECT_EQ(slot->treeFilter()->count, 3u);
  EXPECT_EQ(slot->treeFilter()->selected, 3u);

  ASSERT_EQ(Eval("ko_base isReadOnly set"), TCL_OK) << Result();
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, scratchGame, 0, slot), 1);
  EXPECT_EQ(Result(), "This database is read-only; it cannot be altered.");

  ASSERT_EQ(Base({"create", Base("memory"), "1"}), TCL_OK) << Result();
  BaseSlot* memory = currentSlot;
  ASSERT_EQ(memory->fileMode, kFileModeReadOnly);
  Tcl_ResetResult(interp_);
  EXPECT_EQ(saveGameToSlot(interp_, scratchGame, 0, memory), 0) << Result();
  EXPECT_EQ(memory->numGames, 1u);
}

// Copying stored records carries the entry and the names across; a copy
// within one database (whose record lies in that database's own cached
// block) gives the same games again.
TEST_F(ImportFaults, CopiedRecordsAreTheSameGames) {
  auto readText = [](const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
  };
  ASSERT_EQ(Base({"create", Base("from")}), TCL_OK) << Result();
  BaseSlot* from = currentSlot;
  ASSERT_EQ(Base({"import", "data", pgnGames(1, 3)}), TCL_OK) << Result();
  ASSERT_EQ(Base({"export", "all", "PGN", Base("from.pgn"), "-comments", "1", "-variations", "1"}),
            TCL_OK);
  ASSERT_EQ(Base({"create", Base("to")}), TCL_OK) << Result();
  BaseSlot* to = currentSlot;

  for (BaseSlot* target : {to, from}) {
    for (std::uint32_t g = 0; g < 3; ++g) {
      const IndexEntry entry = *from->index->GetEntry(g);
      from->recordBuffer->ResetForWrite();
      ASSERT_EQ(
          from->gameFile->ReadRecord(*from->recordBuffer, entry.GetOffset(), entry.GetLength()),
          OK);
      Tcl_ResetResult(interp_);
      ASSERT_EQ(copyGameRecord(interp_, from, *from->recordBuffer, entry, target), 0) << Result();
    }
  }
  EXPECT_EQ(to->numGames, 3u);
  EXPECT_EQ(from->numGames, 6u);
  EXPECT_EQ(to->currentFilter()->selected, 3u);
  std::uint32_t id = 0;
  ASSERT_EQ(to->nameBase->FindExact(kNamePlayer, "Black 2", &id), OK);
  EXPECT_EQ(to->nameBase->GetNode(kNamePlayer, id)->frequency, 1u);

  ASSERT_EQ(Base({"export", "all", "PGN", Base("to.pgn"), "-comments", "1", "-variations", "1"}),
            TCL_OK);
  ASSERT_EQ(Eval("ko_base switch 1"), TCL_OK);
  ASSERT_EQ(Base({"export", "all", "PGN", Base("twice.pgn"), "-comments", "1", "-variations", "1"}),
            TCL_OK);
  const std::string once = readText(Base("from.pgn"));
  EXPECT_NE(once.find("{a comment}"), std::string::npos);
  EXPECT_EQ(readText(Base("to.pgn")), once);
  EXPECT_EQ(readText(Base("twice.pgn")), once + once);
}

// The user's piece-letter language is for what vorq shows; exported PGN is
// read by other programs and keeps the English letters. The export neither
// reads nor changes the process-wide setting.
TEST_F(ImportFaults, ExportsWriteEnglishPieceLettersWhateverTheLanguage) {
  ASSERT_EQ(Base({"create", Base("letters")}), TCL_OK) << Result();
  ASSERT_EQ(Base({"import", "data", pgnGames(1, 1)}), TCL_OK) << Result();
  languageIndex = 3;  // German: S for a knight, L for a bishop
  for (const char* format : {"PGN", "HTML", "Latex"}) {
    const std::string out = Base(std::string("letters.") + format);
    ASSERT_EQ(Base({"export", "all", format, out}), TCL_OK) << Result();
    FILE* file = std::fopen(out.c_str(), "rb");
    ASSERT_NE(file, nullptr) << format;
    std::string text(1 << 16, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    EXPECT_NE(text.find("Nf3"), std::string::npos) << format << "\n" << text;
    EXPECT_NE(text.find("Bb5"), std::string::npos) << format;
    EXPECT_EQ(text.find("Sf3"), std::string::npos) << format;
    EXPECT_EQ(languageIndex.load(), 3) << format;
  }
  languageIndex = 0;
}

}  // namespace
