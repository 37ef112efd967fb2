// The import of a file on the worker pool against the serial import: on 1
// (serial), 3 and 16 processors, with the file cut into many small pieces,
// the three database files and the answer (the count and the log, with its
// game and line numbers) must be the same bytes. The files hold what makes
// the parser's state pass from game to game: comments across an empty line
// and a tag-like line, games without their result, games of tags alone,
// "}" and ")" outside their place, line ends of both kinds, names in
// Latin-1 and cp1252 (the detector's sticky choices), a game too large for
// a record and a byte-order mark; and the corpus files of Latin-1 names,
// malformed games and annotated games, plain and gzip-compressed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "basecmd/cmd_base.h"
#include "basecmd/cmd_progress_bar.h"
#include "core/file_stream.h"
#include "core/game.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/watchdog_state.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tcl_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string handMadeGames() {
  std::string text = "\xEF\xBB\xBF";  // taken off again below for the second file
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    std::string white = "Player " + n;
    if (i == 150) white = "M\xFCller, J\xF6rg";           // Latin-1
    if (i == 420) white = "Caf\x80 \x93Quoted\x94 Name";  // cp1252
    const char* end = (i % 17 == 9) ? "\r\n" : "\n";
    const std::string nl = end;
    std::string game = "[Event \"Event " + std::to_string(i / 7) + "\"]" + nl + "[Site \"Site\"]" +
                       nl + "[Date \"2001.02.03\"]" + nl + "[Round \"" + n + "\"]" + nl +
                       "[White \"" + white + "\"]" + nl + "[Black \"Black " +
                       std::to_string(i % 13) + "\"]" + nl + "[Result \"1-0\"]" + nl + nl;
    switch (i % 23) {
      case 3: game += "1. e4 e5 2. Ke3 Nc6 3. Nf3 1-0" + nl + nl; break;
      case 5:
        game += "1. e4 {a comment" + nl + nl + "[Event \"inside the comment\"]" + nl +
                "} e5 2. Nf3 1-0" + nl + nl;
        break;
      case 7: game += "1. d4 d5 2. c4" + nl + nl; break;  // no result
      case 11: break;                                     // tags alone
      case 13: game += "1. e4 } e5 2. Nf3 ) Nc6 $1 !? 1-0" + nl + nl; break;
      case 19:
        game += "1. e4 e5 {" + std::string(3000, 'x') + "} 0-1 trailing words" + nl + nl;
        break;
      default: game += "1. e4 e5 2. Nf3 (2. f4 exf4) Nc6 3. Bb5 a6 1-0" + nl + nl; break;
    }
    if (i == 300) {
      // Too large for a record: its comments go.
      game = "[Event \"Large\"]\n[White \"Big\"]\n[Black \"Game\"]\n[Result \"*\"]\n\n1. e4";
      std::uint32_t seed = 12345;
      for (int k = 0; k < 4; ++k) {
        std::string words(60000, ' ');
        for (char& c : words) {
          seed = seed * 1103515245u + 12345u;
          c = char('a' + (seed >> 16) % 26);
        }
        game += " {" + words + "}";
      }
      game += " *\n\n";
    }
    text += game;
  }
  return text;
}

std::string gunzip(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  std::string text;
  if (in == nullptr) return text;
  char block[65536];
  for (int n; (n = gzread(in, block, sizeof block)) > 0;) text.append(block, n);
  gzclose(in);
  return text;
}

void writeFile(const std::string& path, const std::string& bytes, bool gzip) {
  if (gzip) {
    gzFile out = gzopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(gzwrite(out, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    gzclose(out);
  } else {
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class ImportPoolTest : public TclTest {
 protected:
  void SetUp() override {
    TclTest::SetUp();
    if (scratchGame == nullptr) scratchGame = new Game;
    initSlots(interp_);
    registerCommand(interp_, "ko_base", cmdBase);
    registerCommand(interp_, "ko_progressBar", cmdProgressBar);
    setenv("VORQ_IMPORT_COMMIT_SECONDS", "0", 1);
  }
  void TearDown() override {
    unsetenv("VORQ_IMPORT_PROCESSORS");
    unsetenv("VORQ_IMPORT_CHUNK_BYTES");
    unsetenv("VORQ_IMPORT_COMMIT_SECONDS");
    unsetenv("VORQ_IMPORT_COMMIT_GAMES");
    for (int n = 1; n <= kFileSlotCount; ++n)
      if (slotArray[n - 1].inUse) Eval("ko_base close " + std::to_string(n));
    delete[] slotArray;
    slotArray = currentSlot = clipbaseSlot = nullptr;
    TclTest::TearDown();
  }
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

  struct Outcome {
    std::string answer;
    std::string files[3];
  };
  // Imports the file into a new database on `processors` processors (with
  // a stop at the 100th game when `stop`), closes it and answers the
  // import's answer and the three files' bytes.
  Outcome Import(const std::string& pgn, int processors, const std::string& chunk,
                 bool stop = false) {
    const std::string base = dir_.File("base" + std::to_string(++run_));
    setenv("VORQ_IMPORT_PROCESSORS", std::to_string(processors).c_str(), 1);
    setenv("VORQ_IMPORT_CHUNK_BYTES", chunk.c_str(), 1);
    Outcome outcome;
    EXPECT_EQ(Base({"create", base}), TCL_OK) << Result();
    if (stop) {
      progressBar.armed = 1;
      watchdogStopPolled.store(1);
    }
    EXPECT_EQ(Base({"import", "file", pgn}), TCL_OK) << Result();
    outcome.answer = Result();
    EXPECT_EQ(Base({"close"}), TCL_OK) << Result();
    const char* suffixes[3] = {".ki4", ".kn4", ".kg4"};
    for (int i = 0; i < 3; ++i) outcome.files[i] = fileBytes(base + suffixes[i]);
    return outcome;
  }
  // The serial import and the pooled ones on 3 and 16 processors give the
  // same answer and files.
  void ExpectSameOnEveryCount(const std::string& pgn, const std::string& chunk, bool stop,
                              int games) {
    const Outcome serial = Import(pgn, 1, chunk, stop);
    Tcl_Obj* answer = Tcl_NewStringObj(serial.answer.c_str(), -1);
    Tcl_IncrRefCount(answer);
    Tcl_Obj* count = nullptr;
    Tcl_ListObjIndex(nullptr, answer, 0, &count);
    if (games >= 0) {
      EXPECT_EQ(count != nullptr ? Tcl_GetString(count) : "", std::to_string(games));
    }
    Tcl_DecrRefCount(answer);
    for (int processors : {3, 16}) {
      SCOPED_TRACE(testing::Message() << pgn << " on " << processors << " processors");
      const Outcome pooled = Import(pgn, processors, chunk, stop);
      EXPECT_EQ(pooled.answer, serial.answer);
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(pooled.files[i] == serial.files[i]) << "file " << i;
    }
  }

  ScratchDir dir_{"vorq-import-pool"};
  int run_ = 0;
};

TEST_F(ImportPoolTest, HandMadeGamesGiveTheSerialBytesAndLog) {
  const std::string text = handMadeGames();
  const std::string withMark = dir_.File("mark.pgn");
  const std::string plain = dir_.File("plain.pgn");
  const std::string gz = dir_.File("plain.pgn.gz");
  writeFile(withMark, text, false);
  writeFile(plain, text.substr(3), false);
  writeFile(gz, text.substr(3), true);
  // The pieces hold a few games each; the large game lies across several.
  for (const std::string& pgn : {withMark, plain, gz})
    ExpectSameOnEveryCount(pgn, "1500", false, -1);
  // The log names games and lines all through the file.
  const Outcome serial = Import(plain, 1, "1500");
  Tcl_Obj* answer = Tcl_NewStringObj(serial.answer.c_str(), -1);
  Tcl_IncrRefCount(answer);
  Tcl_Obj* log = nullptr;
  ASSERT_EQ(Tcl_ListObjIndex(nullptr, answer, 1, &log), TCL_OK);
  const std::string logText = log != nullptr ? Tcl_GetString(log) : "";
  Tcl_DecrRefCount(answer);
  EXPECT_NE(logText.find("(game 69"), std::string::npos);
  EXPECT_NE(logText.find("too large"), std::string::npos);
}

TEST_F(ImportPoolTest, AStopAtTheHundredthGameKeepsTheSerialGames) {
  const std::string plain = dir_.File("plain.pgn");
  writeFile(plain, handMadeGames().substr(3), false);
  ExpectSameOnEveryCount(plain, "1500", true, 100);
}

TEST_F(ImportPoolTest, CorpusFilesGiveTheSerialBytesAndLog) {
  for (const char* name : {"malformed", "annotated", "latin1"}) {
    const std::string gz = std::string(VORQ_SHARED_DIR) + "/corpus/" + name + ".pgn.gz";
    if (!fs::exists(gz)) GTEST_SKIP() << "no corpus at " << gz;
    std::string text = gunzip(gz);
    // A third of the Latin-1 file keeps the test short.
    if (std::string(name) == "latin1") text.resize(text.size() / 3);
    const std::string plain = dir_.File(std::string(name) + ".pgn");
    writeFile(plain, text, false);
    const std::string chunk = std::to_string(std::max<std::size_t>(text.size() / 40, 1000));
    ExpectSameOnEveryCount(plain, chunk, false, -1);
    ExpectSameOnEveryCount(gz, chunk, false, -1);
  }
}

#ifdef VORQ_FAULT_INJECTION

// A pooled import commits as the serial one does (here every 100 games). A
// process stopped (as by kill -9) at any write or rename of the import
// leaves files that open with every game of the last commit, never fewer as
// the stop comes later, and every commit point is reached. The import runs
// in a child process, which the failure seam ends.
class ImportPoolCrash : public ImportPoolTest {
 protected:
  // Games of a new database after a pooled import of `pgn` that stopped
  // at the nth call of the kind (never: the import ends); *calls gets the
  // calls the import made.
  int GamesAfterStop(const std::string& pgn, faultseam::Kind kind, int nth, int* calls) {
    faultseam::disarm();
    const std::string base = dir_.File("crash" + std::to_string(++run_));
    EXPECT_EQ(Base({"create", base}), TCL_OK) << Result();
    EXPECT_EQ(Base({"close"}), TCL_OK) << Result();
    setenv("VORQ_IMPORT_PROCESSORS", "3", 1);
    setenv("VORQ_IMPORT_CHUNK_BYTES", "1500", 1);
    setenv("VORQ_IMPORT_COMMIT_GAMES", "100", 1);
    setenv("VORQ_IMPORT_COMMIT_SECONDS", "3600", 1);
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      int status = Base({"open", base}) == TCL_OK ? 0 : 1;
      faultseam::arm(kind, nth, faultseam::Failure::Exit);
      if (status == 0 && Base({"import", "file", pgn}) != TCL_OK) status = 2;
      if (status == 0 && Base({"close"}) != TCL_OK) status = 2;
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
    // The games kept open, and each of them reads back.
    if (Base({"open", base}) != TCL_OK) return -1;
    const int games = int(currentSlot->numGames);
    const std::string out = base + "-check.pgn";
    EXPECT_EQ(Base({"export", "all", "PGN", out}), TCL_OK) << Result();
    int exported = 0;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("[White ", 0) == 0) ++exported;
    EXPECT_EQ(exported, games);
    EXPECT_EQ(Base({"close"}), TCL_OK) << Result();
    return games;
  }
};

TEST_F(ImportPoolCrash, AStopAtAnyWriteKeepsEveryCommittedGame) {
  std::string text;
  for (int i = 0; i < 430; ++i)
    text += "[Event \"E" + std::to_string(i / 9) + "\"]\n[White \"W" + std::to_string(i) +
            "\"]\n[Black \"B\"]\n[Result \"1-0\"]\n\n1. e4 {note} e5 2. Nf3 (2. f4) Nc6 1-0\n\n";
  const std::string pgn = dir_.File("crash.pgn");
  writeFile(pgn, text, false);
  const std::set<int> commits = {0, 100, 200, 300, 400, 430};
  for (faultseam::Kind kind : {faultseam::Kind::Write, faultseam::Kind::Rename}) {
    int calls = 0;
    ASSERT_EQ(GamesAfterStop(pgn, kind, 1 << 30, &calls), 430);
    std::set<int> seen;
    int previous = 0;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ", stopped at call " << nth);
      const int games = GamesAfterStop(pgn, kind, nth, nullptr);
      EXPECT_EQ(commits.count(games), 1u) << games;
      EXPECT_GE(games, previous);
      previous = games;
      seen.insert(games);
    }
    EXPECT_EQ(seen, std::set<int>({0, 100, 200, 300, 400})) << "kind " << int(kind);
  }
}

#endif

}  // namespace
