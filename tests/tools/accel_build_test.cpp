// vqbiblio --accel: the 24-byte file of an empty base, a rerun that has
// nothing to do, appended and edited games computed again alone (the file
// then equals a full build), the same bytes for any number of workers, an
// unreadable record, a game file that cannot be opened and failing writes.
// That the bytes equal vorq's `ko_search accel build` is a script test
// (accel_files.test).
#include <gtest/gtest.h>

#include "core/utf8_file.h"
#include "storage/accel_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/files_base.h"
#include "tools/bookbuilder/accel_build.h"

namespace {

std::string readBytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(readFile(path, bytes)) << path;
  return bytes;
}

std::string lastLine(const std::string& out) {
  const std::size_t end = out.find_last_not_of('\n');
  const std::size_t start = out.rfind('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// A full build of the base by the tool, from no file.
std::string fullBuild(const std::string& base, unsigned processors = 0) {
  (void)removeUtf8File((base + ".vqa").c_str());
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  BookFatal fatal;
  EXPECT_TRUE(buildAccelFile(base, out, &fatal, processors)) << fatal.text << fatal.path;
  std::fclose(out);
  std::free(text);
  return readBytes(base + ".vqa");
}

const char* const kGames =
    "[White \"a\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 *\n\n"
    "[White \"b\"]\n\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 *\n\n"
    "[White \"c\"]\n\n1. e4 c5 2. Nf3 d6 3. d4 cxd4 *\n\n"
    "[White \"d\"]\n\n1. Nf3 Nf6 2. g3 g6 3. Bg2 Bg7 4. O-O O-O *\n\n"
    "[White \"e\"]\n\n1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n\n";

TEST(AccelBuild, EmptyBaseAndRerun) {
  ScratchDir dir;
  const std::string base = dir.File("empty");
  writeFilesBase(base, {}, 0, [](std::uint32_t) { return GameSlot{}; });
  const ToolRun first = runVqbiblio({"--accel", base + ".ki4"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output, "ACCEL 0\n");
  std::string hex;
  for (unsigned char c : readBytes(base + ".vqa")) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  EXPECT_EQ(hex,
            "564f525141434332"
            "00000000"
            "c59d1c81"
            "00000000"
            "00000000");
  EXPECT_EQ(runVqbiblio({"--accel", base}).output, "ACCEL 0\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"empty.kg4", "empty.ki4", "empty.vqa"}));
}

// Appends compute only the new games, an edited game (its record written
// again at the end of the game file) only itself; each result equals a full
// build of the same base, whatever the number of processors.
TEST(AccelBuild, IncrementalEqualsFull) {
  ScratchDir dir;
  const std::string base = dir.File("inc");
  const auto records = encodePgn(kGames);
  ASSERT_EQ(records.size(), 5u);
  auto cycle = [](std::uint32_t g) { return GameSlot{int(g % 5)}; };
  writeFilesBase(base, records, 3000, cycle);
  const ToolRun full = runVqbiblio({"--accel", base});
  EXPECT_EQ(lastLine(full.output), "ACCEL 3000");
  const std::string first = readBytes(base + ".vqa");
  ASSERT_EQ(first.size(), accelFileSize(3000));
  for (unsigned processors : {1u, 2u, 3u, 16u, 40u})
    EXPECT_EQ(fullBuild(base, processors), first) << processors;
  EXPECT_EQ(runVqbiblio({"--accel", base}).output, "ACCEL 0\n");

  writeFilesBase(base, records, 3700, cycle);
  (void)removeUtf8File((base + ".vqa").c_str());
  ASSERT_TRUE(writeFile(base + ".vqa", first));
  EXPECT_EQ(lastLine(runVqbiblio({"--accel", base}).output), "ACCEL 700");
  const std::string appended = readBytes(base + ".vqa");
  EXPECT_EQ(appended, fullBuild(base));
  EXPECT_EQ(appended.compare(24, first.size() - 24, first, 24), 0);

  // Game 7 becomes game 2's moves, written at the end of the game file.
  ASSERT_TRUE(writeFile(base + ".vqa", appended));
  writeFilesBase(base, records, 3700, [](std::uint32_t g) {
    return g == 7 ? GameSlot{0, false, true} : GameSlot{int(g % 5)};
  });
  EXPECT_EQ(lastLine(runVqbiblio({"--accel", base}).output), "ACCEL 1");
  const std::string edited = readBytes(base + ".vqa");
  EXPECT_EQ(edited, fullBuild(base));
  EXPECT_EQ(edited.compare(24 + 64 * 7, 64, appended, 24 + 64 * 0, 64), 0);
  EXPECT_NE(edited.compare(24 + 64 * 7, 64, appended, 24 + 64 * 7, 64), 0);
  EXPECT_EQ(runVqbiblio({"--accel", base}).output, "ACCEL 0\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"inc.kg4", "inc.ki4", "inc.vqa"}));
}

// A build killed outright leaves its temporary file; the next run of either
// build removes those of processes that are gone, and only those.
TEST(AccelBuild, TemporariesOfDeadRunsAreRemovedByTheNextRun) {
  struct Case {
    const char* option;
    const char* suffix;
  };
  for (const Case c : {Case{"--accel", ".vqa"}, Case{"--positions-seulement", ".vqp"}}) {
    ScratchDir dir;
    const std::string base = dir.File("killed");
    writeFilesBase(base, encodePgn(kGames), 5, [](std::uint32_t g) { return GameSlot{int(g)}; });
    const std::string file = base + c.suffix;
    // 99999999 lies above any process id Linux gives; process 1 lives.
    const std::string live = file + ".1.tmp";
    for (const std::string& name : {file + ".99999999.tmp", live, file + ".x1.tmp", file + ".tmp"})
      ASSERT_TRUE(writeFile(name, "left over")) << name;
    const ToolRun run = runVqbiblio({c.option, base});
    EXPECT_EQ(run.exitCode, 0) << c.option << run.output;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"killed.kg4", "killed.ki4",
                                                     std::string("killed") + c.suffix,
                                                     std::string("killed") + c.suffix + ".1.tmp",
                                                     std::string("killed") + c.suffix + ".tmp",
                                                     std::string("killed") + c.suffix + ".x1.tmp"}))
        << c.option;
  }
}

// More games than the 262,144 signatures held at once: the workers go round
// the buffer, waiting for the writing where they would overtake it; every
// signature still lands at its game's place, for one worker and for many.
TEST(AccelBuild, MoreGamesThanTheSignaturesHeldAtOnce) {
  ScratchDir dir;
  const auto records = encodePgn(kGames);
  ASSERT_EQ(records.size(), 5u);
  const std::string five = dir.File("five");
  writeFilesBase(five, records, 5, [](std::uint32_t g) { return GameSlot{int(g)}; });
  const std::string reference = fullBuild(five);
  ASSERT_EQ(reference.size(), accelFileSize(5));

  const std::string base = dir.File("big");
  const std::uint32_t n = kAccelBuildBlockGames + 3000;
  const std::uint32_t unreadable = kAccelBuildBlockGames + 7;  // in the buffer's second round
  writeFilesBase(base, records, n, [unreadable](std::uint32_t g) {
    return g == unreadable ? GameSlot{0, true} : GameSlot{int(g % 5)};
  });
  for (unsigned processors : {2u, 16u}) {
    const std::string file = fullBuild(base, processors);
    ASSERT_EQ(file.size(), accelFileSize(n)) << processors;
    std::uint32_t wrong = 0, firstWrong = n;
    for (std::uint32_t g = 0; g < n; ++g) {
      const std::string expected = g == unreadable ? std::string(64, '\xFF')
                                                   : reference.substr(accelRecordOffset(g % 5), 64);
      if (file.compare(accelRecordOffset(g), 64, expected) != 0 && wrong++ == 0) firstWrong = g;
    }
    EXPECT_EQ(wrong, 0u) << processors << " processors, first at game " << firstWrong;
  }
}

// A record that cannot be read gets all ones (a move search keeps the game),
// no record all zeros; a game file that cannot be opened is a fatal line,
// and the old file stays.
TEST(AccelBuild, UnreadableRecordsAndMissingGameFile) {
  ScratchDir dir;
  const std::string base = dir.File("bad");
  const auto records = encodePgn(kGames);
  writeFilesBase(base, records, 3, [](std::uint32_t g) {
    return g == 0 ? GameSlot{0, true} : g == 1 ? GameSlot{-1} : GameSlot{2};
  });
  EXPECT_EQ(runVqbiblio({"--accel", base}).output, "ACCEL 3\n");
  const std::string file = readBytes(base + ".vqa");
  ASSERT_EQ(file.size(), accelFileSize(3));
  EXPECT_EQ(file.substr(24, 64), std::string(64, '\xFF'));
  EXPECT_EQ(file.substr(88, 64), std::string(64, '\0'));
  EXPECT_NE(file.substr(152, 64), std::string(64, '\0'));

  writeFilesBase(base, records, 4, [](std::uint32_t g) {
    return g == 0 ? GameSlot{0, true} : g == 1 ? GameSlot{-1} : GameSlot{2};
  });
  ASSERT_EQ(removeUtf8File((base + ".kg4").c_str()), OK);
  const ToolRun run = runVqbiblio({"--accel", base});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "ERREUR opening the games file " + base + ".kg4\n");
  EXPECT_EQ(readBytes(base + ".vqa"), file);
  (void)removeUtf8File((base + ".vqa").c_str());
  EXPECT_EQ(runVqbiblio({"--accel", base}).output,
            "ERREUR opening the games file " + base + ".kg4\n");
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bad.ki4"}));
  EXPECT_EQ(runVqbiblio({"--accel", dir.File("none")}).output,
            "ERREUR opening the index " + dir.File("none") + ".ki4\n");
}

#ifdef VORQ_FAULT_INJECTION
// Every failing write, flush, close or rename of the accelerator mode (full
// build and extension) and of the positions file ends either in a fatal line
// and no success line, the old file whole where it is replaced by a rename,
// or (a failure of a read-only handle's close) in the same file as without
// the failure; never in a temporary file left behind.
TEST(AccelBuild, FailingWritesAreFatal) {
  ScratchDir dir;
  const std::string base = dir.File("fault");
  const auto records = encodePgn(kGames);
  writeFilesBase(base, records, 10, [](std::uint32_t g) { return GameSlot{int(g % 5)}; });
  const std::string old = fullBuild(base);
  writeFilesBase(base, records, 20, [](std::uint32_t g) { return GameSlot{int(g % 5)}; });
  const std::string good = fullBuild(base);
  ASSERT_EQ(runVqbiblio({"--positions-seulement", base}).exitCode, 0);
  const std::string goodPositions = readBytes(base + ".vqp");
  const struct {
    const char* mode;
    const char* suffix;
    std::string before;  // the file the run starts from
    bool replaced;       // written through a temporary file and a rename
    std::string after;
    const char* success;
  } cases[] = {
      {"--accel", ".vqa", "stale", true, good, "ACCEL"},
      {"--accel", ".vqa", old, false, good, "ACCEL"},
      {"--positions-seulement", ".vqp", "stale", true, goodPositions, "NVP OK"},
  };
  for (const auto& c : cases) {
    for (faultseam::Kind kind : {faultseam::Kind::Write, faultseam::Kind::Flush,
                                 faultseam::Kind::Close, faultseam::Kind::Rename}) {
      ASSERT_TRUE(writeFile(base + c.suffix, c.before));
      faultseam::disarm();
      (void)runVqbiblio({c.mode, base});
      const int calls = faultseam::calls(kind);
      for (int nth = 1; nth <= calls; ++nth) {
        ASSERT_TRUE(writeFile(base + c.suffix, c.before));
        faultseam::arm(kind, nth, faultseam::Failure::ShortWrite);
        const ToolRun run = runVqbiblio({c.mode, base});
        faultseam::disarm();
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.replaced << " kind " << int(kind)
                                        << " call " << nth << ": " << run.output);
        const std::string now = readBytes(base + c.suffix);
        if (run.exitCode == 0) {
          EXPECT_NE(run.output.find(c.success), std::string::npos);
          EXPECT_EQ(now, c.after);
        } else {
          EXPECT_EQ(run.exitCode, 1);
          EXPECT_EQ(run.output.find(c.success), std::string::npos);
          EXPECT_NE(run.output.find("ERREUR "), std::string::npos);
          if (c.replaced) {
            EXPECT_EQ(now, c.before);
          }
        }
        const std::vector<std::string> files = dir.Files();
        EXPECT_EQ(files.size(), 4u);
        for (const std::string& f : files) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
      }
    }
  }
}
#endif

}  // namespace
