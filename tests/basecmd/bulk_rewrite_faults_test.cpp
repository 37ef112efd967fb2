// The bulk rewrites of a database meeting a crash or a full disk: the tag
// operations, the database strip, the ECO classification, a name edit and
// the merge. The file layer's failure seam ends the process at each write
// and each flush of the command in turn (as kill -9 there would: what the
// program had not handed to the system is lost), or fails it and every
// later one (a disk that stays full). After a crash the database opens
// writable with every game readable in its old or its new form; after a
// full disk the same running program still reads every game in one of the
// two forms, agrees with the files on the number of games, and the
// database reopens writable in the same way.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "basecmd/cmd_filter.h"
#include "core/game.h"
#include "core/utf8_file.h"
#include "gamecmd/cmd_eco.h"
#include "gamecmd/cmd_game.h"
#include "names/cmd_name.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGames = 24;
// Long comments spread the games over several blocks of the game file, so
// that the rewrites append across block boundaries.
constexpr std::size_t kCommentLength = 12000;
constexpr const char* kOpenings[] = {"1. e4 c5 2. d4 cxd4 3. c3 Nf6", "1. b4 c6 2. e4 d5",
                                     "1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5", "1. d4 d5 2. c4 e6",
                                     "1. e4 c5 2. Nf3 d6"};
constexpr const char* kEcoBook =
    "A00 \"Polish\" 1.b4 *\nA00a1 \"Polish, Outflank\" 1.b4 c6 *\nB20 \"Sicilian Defence\" 1.e4 "
    "c5 *\nB21 \"Sicilian, Smith-Morra\" 1.e4 c5 2.d4 cxd4 3.c3 *\nC20 \"King's pawn\" 1.e4 e5 "
    "*\nC50 \"Italian\" 1.e4 e5 2.Nf3 Nc6 3.Bc4 Bc5 *\n";

std::string bulkGames(const std::string& prefix, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    const std::string number = std::to_string(i);
    text += "[Event \"Bulk Event\"]\n[Site \"Site " + number + "\"]\n[Date \"2001.02.03\"]\n" +
            "[Round \"" + number + "\"]\n[White \"" + prefix + " White " + number +
            "\"]\n[Black \"" + prefix + " Black " + number + "\"]\n[Result \"1-0\"]\n[Bulk \"b" +
            number + "\"]\n\n" + kOpenings[i % 5] + " {" +
            std::string(kCommentLength, 'a' + i % 26) + "} 1-0\n\n";
  }
  return text;
}

class BulkRewriteFaults : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    if (scratchGame == nullptr) scratchGame = new Game;
    initSlots(interp_);
    registerCommand(interp_, "ko_base", cmdBase);
    registerCommand(interp_, "ko_game", cmdGame);
    registerCommand(interp_, "ko_eco", cmdEco);
    registerCommand(interp_, "ko_name", cmdName);
    registerCommand(interp_, "ko_filter", cmdFilter);
    std::ofstream(dir_.File("book.eco"), std::ios::binary) << kEcoBook;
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

 public:
  void CloseAll() {
    Call({"fusion", "annuler"});
    for (int n = 1; n <= kFileSlotCount; ++n)
      if (slotArray[n - 1].inUse) Call({"close", std::to_string(n)});
    Call({"switch", "1"});
  }
  std::string Base(const std::string& name) const { return dir_.File(name); }
  std::string Book() const { return dir_.File("book.eco"); }
  int Call(std::initializer_list<std::string> words, const char* command = "ko_base") {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(command, -1));
    for (const std::string& word : words)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word.c_str(), -1));
    const int code = Tcl_EvalObjEx(interp_, list, TCL_EVAL_DIRECT);
    Tcl_DecrRefCount(list);
    return code;
  }
  void MakeBase(const std::string& base, const std::string& prefix, int n) {
    ASSERT_EQ(Call({"create", base}), TCL_OK) << Result();
    ASSERT_EQ(Call({"import", "data", bulkGames(prefix, n)}), TCL_OK) << Result();
    ASSERT_EQ(Call({"close"}), TCL_OK) << Result();
  }
  // Every game of the current slot as this program reads it (its whole PGN
  // text, the index's tags included), "unreadable" for one it cannot read.
  std::vector<std::string> GamesOfSlot() {
    std::vector<std::string> games;
    for (std::uint32_t g = 1; g <= currentSlot->numGames; ++g) {
      const int code = Call({"pgn", "-gameNumber", std::to_string(g)}, "ko_game");
      games.push_back(code == TCL_OK ? Result() : "unreadable: " + Result());
    }
    return games;
  }
  struct Opened {
    bool opened = false;
    bool writable = false;
    std::string answer;  // of the open
    std::vector<std::string> games;
  };
  Opened Open(const std::string& base) {
    Opened result;
    if (Call({"open", base}) != TCL_OK) {
      result.answer = Result();
      return result;
    }
    result.opened = true;
    result.answer = Result();
    result.writable = !currentSlot->IsReadOnly();
    result.games = GamesOfSlot();
    EXPECT_EQ(Call({"close"}), TCL_OK) << Result();
    return result;
  }
  void CopyBase(const std::string& from, const std::string& to) {
    for (const char* suffix : {".ki4", ".kn4", ".kg4"})
      fs::copy_file(from + suffix, to + suffix, fs::copy_options::overwrite_existing);
    fs::remove(to + ".kfu");
  }

  ScratchDir dir_{"vorq-bulk-rewrite-faults"};
};

// A database whose game file was cut short (by a crash of an older version,
// a full disk, a copy) opens read-only; its repair drops the games whose
// records are gone, says how many, and leaves it writable with every other
// game as it was.
TEST_F(BulkRewriteFaults, RepairMakesACutDatabaseWritable) {
  const std::string base = Base("cut");
  MakeBase(base, "C", 20);
  const Opened whole = Open(base);
  ASSERT_EQ(whole.games.size(), 20u);
  ASSERT_EQ(Call({"open", base}), TCL_OK);
  const IndexEntry cutAt = *currentSlot->index->GetEntry(13);
  ASSERT_EQ(Call({"close"}), TCL_OK);
  fs::resize_file(base + kGameFileSuffix, cutAt.GetOffset() + cutAt.GetLength() / 2);

  const Opened cut = Open(base);
  ASSERT_TRUE(cut.opened);
  EXPECT_FALSE(cut.writable);
  ASSERT_EQ(Call({"fixCorrupted", base}), TCL_OK) << Result();
  EXPECT_EQ(Result(),
            "7 games whose records lie beyond the end of the game file could not be kept; the "
            "other 13 games are kept.");
  const Opened repaired = Open(base);
  ASSERT_TRUE(repaired.opened) << repaired.answer;
  EXPECT_TRUE(repaired.writable);
  EXPECT_EQ(repaired.games,
            std::vector<std::string>(whole.games.begin(), whole.games.begin() + 13));
  // Writable indeed: a game appended there is kept.
  ASSERT_EQ(Call({"open", base}), TCL_OK);
  ASSERT_EQ(Call({"import", "data", bulkGames("N", 1)}), TCL_OK) << Result();
  ASSERT_EQ(Call({"close"}), TCL_OK);
  EXPECT_EQ(Open(base).games.size(), 14u);
  // A sound database is repaired without a word.
  ASSERT_EQ(Call({"fixCorrupted", base}), TCL_OK) << Result();
  EXPECT_EQ(Result(), "");
}

#ifdef VORQ_FAULT_INJECTION

// One bulk rewrite: the command run on the open database (current slot).
struct BulkRewrite {
  const char* name;
  std::function<int(BulkRewriteFaults*)> run;
};

// Each game in its old or its new form, none missing.
void expectOldOrNew(const std::vector<std::string>& games, const std::vector<std::string>& before,
                    const std::vector<std::string>& after, const char* when) {
  ASSERT_EQ(games.size(), before.size()) << when;
  for (std::size_t g = 0; g < games.size(); ++g)
    EXPECT_TRUE(games[g] == before[g] || games[g] == after[g])
        << when << ": game " << g + 1 << " reads "
        << games[g].substr(0, std::min<std::size_t>(games[g].size(), 200));
}

class BulkRewriteLoop : public BulkRewriteFaults {
 protected:
  void Loop(const BulkRewrite& rewrite) {
    const std::string pristine = Base(std::string(rewrite.name) + "-pristine");
    const std::string base = Base(rewrite.name);
    MakeBase(pristine, "P", kGames);
    const Opened before = Open(pristine);
    ASSERT_TRUE(before.opened && before.writable);

    // The command on a sound disk: the new form, and how many writes and
    // flushes it makes.
    CopyBase(pristine, base);
    ASSERT_EQ(Call({"open", base}), TCL_OK) << Result();
    faultseam::disarm();
    ASSERT_EQ(rewrite.run(this), TCL_OK) << Result();
    const int writes = faultseam::calls(faultseam::Kind::Write);
    const int flushes = faultseam::calls(faultseam::Kind::Flush);
    ASSERT_EQ(Call({"close"}), TCL_OK) << Result();
    const Opened after = Open(base);
    ASSERT_TRUE(after.opened && after.writable);
    ASSERT_NE(after.games, before.games) << "the command changed nothing";

    for (const auto& [kind, calls] :
         {std::pair{faultseam::Kind::Write, writes}, std::pair{faultseam::Kind::Flush, flushes}}) {
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(testing::Message() << rewrite.name << ", "
                                        << (kind == faultseam::Kind::Write ? "write " : "flush ")
                                        << nth << " of " << calls);
        // The process ends at that call.
        CopyBase(pristine, base);
        const pid_t child = fork();
        if (child == 0) {
          if (Call({"open", base}) == TCL_OK) {
            faultseam::arm(kind, nth, faultseam::Failure::Exit);
            rewrite.run(this);
          }
          _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const Opened crashed = Open(base);
        EXPECT_TRUE(crashed.opened) << crashed.answer;
        EXPECT_TRUE(crashed.writable) << "opened read-only after a crash";
        expectOldOrNew(crashed.games, before.games, after.games, "after the crash");

        // The disk is full from that call on.
        CopyBase(pristine, base);
        ASSERT_EQ(Call({"open", base}), TCL_OK) << Result();
        const int slot = currentSlotIndex + 1;
        faultseam::arm(kind, nth, faultseam::Failure::NoSpace, true);
        rewrite.run(this);
        const std::vector<std::string> inProgram = GamesOfSlot();
        expectOldOrNew(inProgram, before.games, after.games, "in the program, disk full");
        const std::uint32_t counted = currentSlot->numGames;
        Call({"close", std::to_string(slot)});
        faultseam::disarm();
        EXPECT_FALSE(slotArray[slot - 1].inUse) << "close kept the slot";
        const Opened full = Open(base);
        EXPECT_TRUE(full.opened && full.writable) << full.answer;
        EXPECT_EQ(full.games.size(), counted) << "the program counted games the files lack";
        expectOldOrNew(full.games, before.games, after.games, "reopened after a full disk");
        EXPECT_TRUE(full.games == inProgram) << "the program showed games the files do not hold";
      }
    }
  }
};

TEST_F(BulkRewriteLoop, TagAdd) {
  Loop({"tagadd", [](BulkRewriteFaults* t) {
          return t->Call({"tag", "add", "Added", "yes", "all"});
        }});
}

TEST_F(BulkRewriteLoop, TagStrip) {
  Loop({"tagstrip", [](BulkRewriteFaults* t) { return t->Call({"tag", "strip", "Bulk", "all"}); }});
}

TEST_F(BulkRewriteLoop, StripComments) {
  Loop({"strip", [](BulkRewriteFaults* t) {
          return t->Call({"strip", "comments", "all"}, "ko_game");
        }});
}

TEST_F(BulkRewriteLoop, EcoClassification) {
  Loop({"eco", [](BulkRewriteFaults* t) {
          if (t->Call({"read", t->Book()}, "ko_eco") != TCL_OK) return TCL_ERROR;
          return t->Call({"base", "all", "1"}, "ko_eco");
        }});
}

TEST_F(BulkRewriteLoop, NameEdit) {
  Loop({"nameedit", [](BulkRewriteFaults* t) {
          return t->Call({"edit", "event", "all", "Bulk Event", "Renamed Event", "0"}, "ko_name");
        }});
}

// Not a bulk command, but the same save path: a replaced game that names a
// player the database did not know.
TEST_F(BulkRewriteLoop, SaveWithANewName) {
  Loop({"save", [](BulkRewriteFaults* t) {
          if (t->Call({"load", "3"}, "ko_game") != TCL_OK ||
              t->Call({"tags", "set", "-white", "Somebody New"}, "ko_game") != TCL_OK)
            return TCL_ERROR;
          return t->Call({"save", "3"}, "ko_game");
        }});
}

// The merge into an empty target: after a crash the target holds a prefix of
// the merged games and opens writable, telling that the merge was
// interrupted unless it holds them all; after a full disk the program
// counts what the files hold and closing frees the target.
class MergeFaults : public BulkRewriteFaults {
 protected:
  void SetUp() override {
    BulkRewriteFaults::SetUp();
    MakeBase(partA_, "A", 6);
    MakeBase(partB_, "B", 5);
    auto order = [&](const std::string& path, std::initializer_list<std::uint32_t> numbers) {
      std::ofstream out(path, std::ios::binary);
      for (std::uint32_t n : numbers)
        for (int b = 0; b < 4; ++b) out.put(char((n >> (8 * b)) & 0xFF));
      return path;
    };
    orders_ = order(Base("a.kor"), {0, 2, 4, 6, 8, 10}) + " 1 " +
              order(Base("b.kor"), {1, 3, 5, 7, 9}) + " 2";
    ASSERT_EQ(Call({"create", pristine_}), TCL_OK);
    ASSERT_EQ(Call({"close"}), TCL_OK);
  }
  // Opens the parts and the target (slot 3) and merges.
  int Merge(const std::string& target) {
    if (Call({"open", partA_}) != TCL_OK || Call({"open", partB_}) != TCL_OK ||
        Call({"open", target}) != TCL_OK)
      return TCL_ERROR;
    if (Call({"fusion", "debut", "3", orders_}) != TCL_OK) return TCL_ERROR;
    if (Call({"fusion", "etape", "4"}) != TCL_OK) return TCL_ERROR;
    if (Call({"fusion", "etape"}) != TCL_OK) return TCL_ERROR;
    return Call({"fusion", "fin"});
  }
  void ExpectPrefix(const Opened& target, const std::vector<std::string>& merged) {
    ASSERT_LE(target.games.size(), merged.size());
    for (std::size_t g = 0; g < target.games.size(); ++g)
      EXPECT_EQ(target.games[g], merged[g]) << "game " << g + 1;
  }

  const std::string partA_ = Base("partA"), partB_ = Base("partB");
  const std::string pristine_ = Base("target-pristine"), target_ = Base("target");
  std::string orders_;
};

TEST_F(MergeFaults, CrashOrFullDiskKeepsACommittedPrefixThatSaysSo) {
  CopyBase(pristine_, target_);
  faultseam::disarm();
  ASSERT_EQ(Merge(target_), TCL_OK) << Result();
  const int writes = faultseam::calls(faultseam::Kind::Write);
  const int flushes = faultseam::calls(faultseam::Kind::Flush);
  CloseAll();
  const Opened merged = Open(target_);
  ASSERT_EQ(merged.games.size(), 11u);
  EXPECT_EQ(merged.answer.find("interrupted"), std::string::npos)
      << "a finished merge opens without a note";

  for (const auto& [kind, calls] :
       {std::pair{faultseam::Kind::Write, writes}, std::pair{faultseam::Kind::Flush, flushes}}) {
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << (kind == faultseam::Kind::Write ? "write " : "flush ")
                                      << nth << " of " << calls);
      CopyBase(pristine_, target_);
      const pid_t child = fork();
      if (child == 0) {
        faultseam::arm(kind, nth, faultseam::Failure::Exit);
        Merge(target_);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      CloseAll();
      const Opened crashed = Open(target_);
      ASSERT_TRUE(crashed.opened) << crashed.answer;
      EXPECT_TRUE(crashed.writable);
      ExpectPrefix(crashed, merged.games);
      if (crashed.games.size() < 11 && crashed.games.size() > 0) {
        EXPECT_NE(crashed.answer.find("A merge into this database was interrupted: it holds " +
                                      std::to_string(crashed.games.size()) + " of the 11 games"),
                  std::string::npos)
            << crashed.answer;
      }
      // Told once.
      EXPECT_EQ(Open(target_).answer.find("interrupted"), std::string::npos);

      CopyBase(pristine_, target_);
      faultseam::arm(kind, nth, faultseam::Failure::NoSpace, true);
      Merge(target_);
      const std::uint32_t counted = slotArray[2].inUse ? slotArray[2].numGames : 0;
      const bool closed = !slotArray[2].inUse || Call({"close", "3"}) == TCL_OK;
      faultseam::disarm();
      EXPECT_TRUE(closed) << Result();
      EXPECT_FALSE(slotArray[2].inUse);
      CloseAll();
      const Opened full = Open(target_);
      ASSERT_TRUE(full.opened) << full.answer;
      EXPECT_TRUE(full.writable);
      EXPECT_EQ(full.games.size(), counted) << "the program counted games the files lack";
      ExpectPrefix(full, merged.games);
    }
  }
}

// The same for the other bulk append, a filter copy into another database.
TEST_F(MergeFaults, FilterCopyCrashKeepsACommittedPrefix) {
  auto copy = [&](const std::string& target) {
    if (Call({"open", partA_}) != TCL_OK || Call({"open", target}) != TCL_OK) return TCL_ERROR;
    return Call({"copy", "1", "2"}, "ko_filter");
  };
  CopyBase(pristine_, target_);
  faultseam::disarm();
  ASSERT_EQ(copy(target_), TCL_OK) << Result();
  const int writes = faultseam::calls(faultseam::Kind::Write);
  const int flushes = faultseam::calls(faultseam::Kind::Flush);
  CloseAll();
  const Opened copied = Open(target_);
  ASSERT_EQ(copied.games.size(), 6u);
  for (const auto& [kind, calls] :
       {std::pair{faultseam::Kind::Write, writes}, std::pair{faultseam::Kind::Flush, flushes}}) {
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << (kind == faultseam::Kind::Write ? "write " : "flush ")
                                      << nth << " of " << calls);
      CopyBase(pristine_, target_);
      const pid_t child = fork();
      if (child == 0) {
        faultseam::arm(kind, nth, faultseam::Failure::Exit);
        copy(target_);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const Opened crashed = Open(target_);
      ASSERT_TRUE(crashed.opened) << crashed.answer;
      EXPECT_TRUE(crashed.writable);
      ExpectPrefix(crashed, copied.games);

      CopyBase(pristine_, target_);
      faultseam::arm(kind, nth, faultseam::Failure::NoSpace, true);
      copy(target_);
      const std::uint32_t counted = slotArray[1].inUse ? slotArray[1].numGames : 0;
      const bool closed = !slotArray[1].inUse || Call({"close", "2"}) == TCL_OK;
      faultseam::disarm();
      EXPECT_TRUE(closed) << Result();
      CloseAll();
      const Opened full = Open(target_);
      ASSERT_TRUE(full.opened) << full.answer;
      EXPECT_TRUE(full.writable);
      EXPECT_EQ(full.games.size(), counted) << "the program counted games the files lack";
      ExpectPrefix(full, copied.games);
    }
  }
}

TEST_F(MergeFaults, AGivenUpMergeLeavesNoNote) {
  CopyBase(pristine_, target_);
  ASSERT_EQ(Call({"open", partA_}), TCL_OK);
  ASSERT_EQ(Call({"open", partB_}), TCL_OK);
  ASSERT_EQ(Call({"open", target_}), TCL_OK);
  ASSERT_EQ(Call({"fusion", "debut", "3", orders_}), TCL_OK) << Result();
  ASSERT_EQ(Call({"fusion", "etape", "4"}), TCL_OK);
  ASSERT_EQ(Call({"fusion", "annuler"}), TCL_OK);
  CloseAll();
  const Opened kept = Open(target_);
  EXPECT_EQ(kept.answer.find("interrupted"), std::string::npos) << kept.answer;
  EXPECT_EQ(kept.games.size(), 4u);
}

#endif  // VORQ_FAULT_INJECTION

}  // namespace
