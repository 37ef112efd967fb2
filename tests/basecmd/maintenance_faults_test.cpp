// Whole-database rewrites meeting a failing disk or a crash. The file
// layer's failure seam fails each open, write, flush, close, rename and
// remove of a compaction, a name compaction, a merge, an upgrade and a
// repair in turn, once in the running program (which must answer an error
// or succeed) and once by ending the process at that call, as kill -9
// would. After each, the database opens with every game it held before, or
// with the result of the finished command, every game readable with its
// names, and nothing of the rewrite is left beside it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "basecmd/cmd_base.h"
#include "basecmd/cmd_compact.h"
#include "core/game.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_index.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string pgnGames(const std::string& prefix, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    const std::string number = std::to_string(i);
    text += "[Event \"" + prefix + " event " + number + "\"]\n[Site \"Site " + number +
            "\"]\n[Date \"2001.02.03\"]\n[Round \"" + number + "\"]\n[White \"" + prefix +
            " White " + number + "\"]\n[Black \"" + prefix + " Black " + number +
            "\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 {a comment} Nc6 3. Bb5 a6 1-0\n\n";
  }
  return text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rewrites under test reach the helpers through a pointer to the test.
class MaintenanceFaults : public TclTest {
 public:
  using TclTest::Result;

 protected:
  void SetUp() override {
    TclTest::SetUp();
    if (scratchGame == nullptr) scratchGame = new Game;
    initSlots(interp_);
    registerCommand(interp_, "ko_base", cmdBase);
    registerCommand(interp_, "ko_compact", cmdCompact);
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
    Call({"fusion", "annuler"});
    for (int n = 1; n <= kFileSlotCount; ++n)
      if (slotArray[n - 1].inUse) Call({"close", std::to_string(n)});
    Call({"switch", "1"});
  }

 public:
  std::string Base(const std::string& name) const { return dir_.File(name); }
  // A ko_base (or, with command, another) call with its arguments as words.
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
  int Slot() const { return std::atoi(Tcl_GetStringResult(interp_)); }
  // Makes a database of n games ("prefix White i" against "prefix Black i")
  // with the listed games (1-based) flagged deleted; closed.
  void MakeBase(const std::string& base, const std::string& prefix, int n,
                const std::set<int>& deleted) {
    ASSERT_EQ(Call({"create", base}), TCL_OK) << Result();
    ASSERT_EQ(Call({"import", "data", pgnGames(prefix, n)}), TCL_OK) << Result();
    BaseSlot* slot = currentSlot;
    for (const int g : deleted) {
      IndexEntry entry = *slot->index->GetEntry(std::uint32_t(g - 1));
      entry.SetDeleted(true);
      ASSERT_EQ(slot->index->WriteEntries(&entry, std::uint32_t(g - 1), 1), OK);
    }
    ASSERT_EQ(Call({"close"}), TCL_OK) << Result();
  }
  // The White names of the games of a database opened afresh (every game
  // exported whole), or {"unopenable"}; a game marked deleted is listed
  // with a "D " before it. Closed again.
  std::multiset<std::string> GamesOnOpen(const std::string& base) {
    if (Call({"open", base}) != TCL_OK) return {"unopenable"};
    const int slot = Slot();
    BaseSlot& s = slotArray[slot - 1];
    std::multiset<std::string> games;
    const std::string out = base + "-check.pgn";
    EXPECT_EQ(Call({"export", "all", "PGN", out}), TCL_OK) << Result();
    const std::string text = readFile(out);
    fs::remove(out);
    std::size_t at = 0;
    std::uint32_t g = 0;
    while ((at = text.find("[White \"", at)) != std::string::npos) {
      at += 8;
      const std::string white = text.substr(at, text.find('"', at) - at);
      const IndexEntry* entry = s.index->GetEntry(g++);
      games.insert((entry != nullptr && entry->GetDeleted() ? "D " : "") + white);
    }
    EXPECT_EQ(g, s.numGames) << base;
    EXPECT_EQ(Call({"close", std::to_string(slot)}), TCL_OK) << Result();
    return games;
  }
  // Files of a rewrite beside the database; with stopped, a ".tmp" of the
  // database's own name file (a stop while it was written) does not count:
  // the next write replaces it.
  bool LeftoversBeside(const std::string& base, bool stopped = false) const {
    const std::string name = fs::path(base).filename().string();
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(name, 0) == 0 &&
          (file.find("TEMP") != std::string::npos || file.find("OLD") != std::string::npos ||
           (!stopped && entry.path().extension() == ".tmp")))
        return true;
    }
    return false;
  }
  void CopyBase(const std::string& from, const std::string& to) {
    for (const char* suffix : {".ki3", ".ki4", ".kn4", ".kg4"})
      if (fs::exists(from + suffix))
        fs::copy_file(from + suffix, to + suffix, fs::copy_options::overwrite_existing);
      else
        fs::remove(to + suffix);
  }

  ScratchDir dir_{"vorq-maintenance-faults"};
};

#ifdef VORQ_FAULT_INJECTION

constexpr faultseam::Kind kKinds[] = {faultseam::Kind::Open,   faultseam::Kind::Write,
                                      faultseam::Kind::Flush,  faultseam::Kind::Close,
                                      faultseam::Kind::Rename, faultseam::Kind::Remove};
constexpr int kNever = 1 << 30;

// One rewrite under test: how to make the database (as `pristine`), the
// command, and what the database may hold afterwards.
struct Rewrite {
  const char* name;
  std::function<void(MaintenanceFaults*, const std::string& pristine)> make;
  // Runs the command on the database (open it first when it needs a slot);
  // answers the Tcl code.
  std::function<int(MaintenanceFaults*, const std::string& base)> run;
};

class RewriteLoop : public MaintenanceFaults {
 protected:
  // The games the database holds after a run whose nth call of the kind
  // failed (or ended the process, when stop).
  std::multiset<std::string> GamesAfter(const Rewrite& rewrite, const std::string& pristine,
                                        const std::string& base, faultseam::Kind kind, int nth,
                                        bool stop, int* calls) {
    faultseam::disarm();
    CopyBase(pristine, base);
    if (!stop) {
      faultseam::arm(kind, nth, faultseam::Failure::NoSpace);
      rewrite.run(this, base);
      if (calls != nullptr) *calls = faultseam::calls(kind);
      faultseam::disarm();
      CloseAll();
      return GamesOnOpen(base);
    }
    const pid_t child = fork();
    if (child == 0) {
      faultseam::arm(kind, nth, faultseam::Failure::Exit);
      rewrite.run(this, base);
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == 0 || code == faultseam::kExitStatus) << "child status " << code;
    return GamesOnOpen(base);
  }

  void Loop(const Rewrite& rewrite, const std::set<std::multiset<std::string>>& allowed) {
    const std::string pristine = Base(std::string(rewrite.name) + "-pristine");
    const std::string base = Base(rewrite.name);
    rewrite.make(this, pristine);
    for (const faultseam::Kind kind : kKinds) {
      int calls = 0;
      const auto clean = GamesAfter(rewrite, pristine, base, kind, kNever, false, &calls);
      ASSERT_EQ(allowed.count(clean), 1u) << rewrite.name << ": the command itself";
      for (int nth = 1; nth <= calls; ++nth) {
        for (const bool stop : {false, true}) {
          SCOPED_TRACE(testing::Message() << rewrite.name << ", kind " << int(kind) << ", call "
                                          << nth << (stop ? ", process stopped" : ", failed"));
          const auto games = GamesAfter(rewrite, pristine, base, kind, nth, stop, nullptr);
          EXPECT_EQ(allowed.count(games), 1u) << games.size() << " games";
          EXPECT_FALSE(LeftoversBeside(base, stop));
        }
      }
    }
  }
};

std::multiset<std::string> whites(const std::string& prefix, int n, const std::set<int>& drop,
                                  const std::set<int>& deleted = {}) {
  std::multiset<std::string> names;
  for (int i = 1; i <= n; ++i)
    if (drop.count(i) == 0)
      names.insert((deleted.count(i) ? "D " : "") + prefix + " White " + std::to_string(i));
  return names;
}

const std::set<int> kDeleted = {2, 3, 10, 17, 25};

TEST_F(RewriteLoop, CompactionKeepsEveryGameOrEveryLiveGame) {
  Loop({"games",
        [](MaintenanceFaults* t, const std::string& p) { t->MakeBase(p, "G", 30, kDeleted); },
        [](MaintenanceFaults* t, const std::string& b) {
          if (t->Call({"open", b}) != TCL_OK) return TCL_ERROR;
          return t->Call({"games"}, "ko_compact");
        }},
       {whites("G", 30, {}, kDeleted), whites("G", 30, kDeleted)});
}

TEST_F(RewriteLoop, NameCompactionKeepsEveryGameWithItsNames) {
  Loop({"names",
        [](MaintenanceFaults* t, const std::string& p) {
          t->MakeBase(p, "N", 30, kDeleted);
          ASSERT_EQ(t->Call({"open", p}), TCL_OK);
          ASSERT_EQ(t->Call({"games"}, "ko_compact"), TCL_OK) << t->Result();
          ASSERT_EQ(t->Call({"close"}), TCL_OK);
        },
        [](MaintenanceFaults* t, const std::string& b) {
          if (t->Call({"open", b}) != TCL_OK) return TCL_ERROR;
          return t->Call({"names"}, "ko_compact");
        }},
       {whites("N", 30, kDeleted)});
}

TEST_F(RewriteLoop, MergeKeepsTheGamesCopiedSoFar) {
  // The target starts empty; after any failure it holds the games of some
  // prefix of the merge order (A1 B1 A2 B2 ... A6), each readable.
  std::set<std::multiset<std::string>> prefixes;
  std::multiset<std::string> prefix;
  prefixes.insert(prefix);
  for (int i = 1; i <= 6; ++i) {
    prefix.insert("A White " + std::to_string(i));
    prefixes.insert(prefix);
    if (i == 6) break;
    prefix.insert("B White " + std::to_string(i));
    prefixes.insert(prefix);
  }
  const std::string partA = Base("partA"), partB = Base("partB");
  MakeBase(partA, "A", 6, {});
  MakeBase(partB, "B", 5, {});
  auto order = [&](const std::string& path, std::initializer_list<std::uint32_t> numbers) {
    std::ofstream out(path, std::ios::binary);
    for (std::uint32_t n : numbers)
      for (int b = 0; b < 4; ++b) out.put(char((n >> (8 * b)) & 0xFF));
    return path;
  };
  const std::string orders = order(Base("a.kor"), {0, 2, 4, 6, 8, 10}) + " 1 " +
                             order(Base("b.kor"), {1, 3, 5, 7, 9}) + " 2";
  Loop({"merge",
        [](MaintenanceFaults* t, const std::string& p) {
          ASSERT_EQ(t->Call({"create", p}), TCL_OK);
          ASSERT_EQ(t->Call({"close"}), TCL_OK);
        },
        [&](MaintenanceFaults* t, const std::string& b) {
          if (t->Call({"open", partA}) != TCL_OK || t->Call({"open", partB}) != TCL_OK ||
              t->Call({"open", b}) != TCL_OK)
            return TCL_ERROR;
          if (t->Call({"fusion", "debut", "3", orders}) != TCL_OK) return TCL_ERROR;
          if (t->Call({"fusion", "etape", "4"}) != TCL_OK) return TCL_ERROR;
          if (t->Call({"fusion", "etape"}) != TCL_OK) return TCL_ERROR;
          return t->Call({"fusion", "fin"});
        }},
       prefixes);
}

TEST_F(RewriteLoop, UpgradeLeavesACompleteIndexOrNone) {
  // The old index is the current one without byte 6 of each entry and
  // with a version below 400 (the custom flag names, all empty, dropped).
  Loop({"upgrade",
        [](MaintenanceFaults* t, const std::string& p) {
          t->MakeBase(p, "U", 20, {});
          const std::string index = readFile(p + ".ki4");
          std::string old = index.substr(0, 8) + std::string("\x01\x2c", 2) + index.substr(10, 118);
          for (std::size_t at = kIndexHeaderSize; at < index.size(); at += kIndexEntryDiskSize)
            old += index.substr(at, 6) + index.substr(at + 7, 40);
          std::ofstream(p + ".ki3", std::ios::binary) << old;
          fs::remove(p + ".ki4");
        },
        [](MaintenanceFaults* t, const std::string& b) {
          return t->Call({"upgrade", b});
        }},
       {{"unopenable"}, whites("U", 20, {})});
}

TEST_F(RewriteLoop, RepairLeavesTheOldFilesOrTheRepairedOnes) {
  // White's id of game 4 points past the name file: the database does not
  // open until it is repaired, and then game 4 has the White of id 0.
  std::multiset<std::string> repaired = whites("R", 12, {4});
  repaired.insert("R White 1");
  Loop({"repair",
        [](MaintenanceFaults* t, const std::string& p) {
          t->MakeBase(p, "R", 12, {});
          std::fstream index(p + ".ki4", std::ios::binary | std::ios::in | std::ios::out);
          index.seekp(kIndexHeaderSize + 3 * kIndexEntryDiskSize + 9);
          index.put(char(0x70));  // White id bits 16-19: far beyond 12 players
        },
        [](MaintenanceFaults* t, const std::string& b) {
          return t->Call({"fixCorrupted", b});
        }},
       {{"unopenable"}, repaired});
}

// The answer of a compaction at each kind of failure, and the database
// unchanged after it.
TEST_F(MaintenanceFaults, CompactionAnswersWhatFailed) {
  const std::string pristine = Base("answers-pristine"), base = Base("answers");
  MakeBase(pristine, "C", 12, {3});
  struct Case {
    faultseam::Kind kind;
    int nth;
    bool thereafter;
    const char* answer;
  };
  const Case cases[] = {
      {faultseam::Kind::Open, 1, false, "Error creating temporary file; compaction cancelled"},
      {faultseam::Kind::Open, 2, false, "Error creating temporary file; compaction cancelled."},
      {faultseam::Kind::Write, 1, false, "Error writing temporary file; compaction cancelled."},
      {faultseam::Kind::Close, 1, false, "Error writing temporary file; compaction cancelled."},
      {faultseam::Kind::Rename, 1, true,
       "The database files could not be replaced (in use by another program?); the database "
       "is unchanged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    CopyBase(pristine, base);
    ASSERT_EQ(Call({"open", base}), TCL_OK) << Result();
    faultseam::arm(c.kind, c.nth, faultseam::Failure::NoSpace, c.thereafter);
    EXPECT_EQ(Call({"games"}, "ko_compact"), TCL_ERROR);
    faultseam::disarm();
    EXPECT_EQ(Result(), c.answer);
    EXPECT_EQ(currentSlot->numGames, 12u);  // still open, as it was
    CloseAll();
    EXPECT_EQ(GamesOnOpen(base), whites("C", 12, {}, {3}));
    EXPECT_FALSE(LeftoversBeside(base));
  }
}

#else

TEST_F(MaintenanceFaults, NeedsTheFailureSeam) {
  GTEST_SKIP() << "configure with -DVORQ_FAULT_INJECTION=ON";
}

#endif

}  // namespace
