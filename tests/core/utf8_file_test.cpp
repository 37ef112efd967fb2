// The UTF-8 file layer: close-on-exec opens, sizes, refusing and replacing
// renames, the write-to-".tmp"-then-move helper and the failure seam.
#include "core/utf8_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives the tests a scratch directory and small helpers for putting files in it and looking at
// them. The helpers use standard streams and not the layer under test, so they are neither counted
// nor failed by an armed seam.
class LayerFiles : public ::testing::Test {
 protected:
  void TearDown() override {
#ifdef VORQ_FAULT_INJECTION
    // The seam's state is global to the process, so a failure still armed when a test ends early
    // would hit the next one.
    faultseam::disarm();
#endif
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(fs::path(Path(name))); }

  ScratchDir dir_{"vorq-layer"};
};

// With this flag set, a program started through exec does not inherit the open file.
bool closeOnExec(FILE* f) { return ::fcntl(::fileno(f), F_GETFD) & FD_CLOEXEC; }

TEST_F(LayerFiles, OpenModesAreCloseOnExecAndBehaveLikeFopen) {
  Write("data.txt", "hello");
  // The extra letters N and e are accepted in a mode. Writing "XY" tells the modes apart: "r+b"
  // overwrites the first two bytes, "ab" adds at the end, and "wb" empties the file first.
  struct Case {
    const char* mode;
    const char* expectedAfter;  // content after writing "XY" (null: no write)
  } cases[] = {
      {"rb", nullptr},   {"rbN", nullptr},   {"rbe", nullptr}, {"r", nullptr}, {"r+b", "XYllo"},
      {"ab", "helloXY"}, {"a+b", "helloXY"}, {"wb", "XY"},     {"w+bN", "XY"},
  };
  for (const Case& c : cases) {
    Write("data.txt", "hello");
    FILE* f = openUtf8File(Path("data.txt").c_str(), c.mode);
    ASSERT_NE(f, nullptr) << c.mode;
    EXPECT_TRUE(closeOnExec(f)) << c.mode;
    // Modes that only read skip the write, and the file must then still hold "hello" after the
    // close.
    if (c.expectedAfter) {
      EXPECT_EQ(fileWriteBlock(f, "XY", 2), OK) << c.mode;
    }
    EXPECT_EQ(fileClose(f), OK);
    EXPECT_EQ(Read("data.txt"), c.expectedAfter ? c.expectedAfter : "hello") << c.mode;
  }
  // Refusals come back as a null pointer, whether the mode is unknown or missing, or the path
  // cannot be opened as a file.
  EXPECT_EQ(openUtf8File(Path("data.txt").c_str(), "z"), nullptr);
  EXPECT_EQ(openUtf8File(Path("missing.txt").c_str(), "rb"), nullptr);
  EXPECT_EQ(openUtf8File(dir_.Path().c_str(), "rb"), nullptr);  // a directory is no file
  EXPECT_EQ(openUtf8File(Path("x.txt").c_str(), nullptr), nullptr);
  // 'x': exclusive creation refuses an existing file.
  EXPECT_EQ(openUtf8File(Path("data.txt").c_str(), "wbx"), nullptr);

  const int fd = openUtf8Descriptor(Path("data.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
}

TEST_F(LayerFiles, SizesOfPlainAndGzipFiles) {
  Write("plain.bin", std::string(1234, 'p'));
  gzFile gz = ::gzopen(Path("big.pgn.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  // One repeated character compresses very well, which the later check that the file on disk is
  // smaller than 100000 bytes relies on.
  const std::string text(100000, 'g');
  ASSERT_EQ(::gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), 100000);
  ASSERT_EQ(::gzclose(gz), Z_OK);

  EXPECT_EQ(fileSizeOf(Path("plain.bin").c_str()), 1234u);
  EXPECT_EQ(fileSizeOf(Path("missing").c_str()), 0u);
  // The name is passed in two parts, base and suffix. With a ".gz" suffix the answer is the length
  // of the uncompressed content, not the size on disk.
  EXPECT_EQ(fileSizeWithSuffix(Path("plain").c_str(), ".bin"), 1234u);
  EXPECT_EQ(fileSizeWithSuffix(Path("big").c_str(), ".pgn.gz"), 100000u);  // uncompressed
  EXPECT_LT(fileSizeOf(Path("big.pgn.gz").c_str()), 100000u);
  EXPECT_EQ(gzipStoredLength(Path("missing.gz").c_str()), 0u);
  Write("tiny.gz", "ab");  // too short for a trailer
  EXPECT_EQ(gzipStoredLength(Path("tiny.gz").c_str()), 0u);
  // The trailer is little-endian.
  Write("trailer.gz", std::string("\x1f\x8b\x01\x02\x03\x04", 6));
  // Only the last four bytes count, here 01 02 03 04 with the lowest first. The two bytes before
  // them play no part, and nothing checks that the rest is a real gzip file.
  EXPECT_EQ(gzipStoredLength(Path("trailer.gz").c_str()), 0x04030201u);

  FileInfo info;
  ASSERT_TRUE(statUtf8File(Path("plain.bin").c_str(), &info));
  EXPECT_EQ(info.size, 1234u);
  EXPECT_FALSE(info.isDirectory);
  // A directory counts as existing too; statUtf8File is the call that tells the two apart.
  EXPECT_TRUE(fileExists(dir_.Path().c_str()));
  EXPECT_FALSE(fileExists(Path("missing").c_str()));
}

TEST_F(LayerFiles, UserRenamesRefuseAnExistingTarget) {
  Write("old.ki4", "old");
  Write("taken.ki4", "taken");
  // The suffix is added to both names. A refused rename must leave both files with their own
  // contents, as the next two checks show.
  EXPECT_EQ(renameFileExt(Path("old").c_str(), Path("taken").c_str(), ".ki4"), ERROR_FileMode);
  EXPECT_EQ(Read("taken.ki4"), "taken");
  EXPECT_EQ(Read("old.ki4"), "old");

  EXPECT_EQ(renameFileExt(Path("old").c_str(), Path("new").c_str(), ".ki4"), OK);
  EXPECT_FALSE(Exists("old.ki4"));
  EXPECT_EQ(Read("new.ki4"), "old");
  // The source was moved away above, and a missing source gives the same code as a target that is
  // taken.
  EXPECT_EQ(renameFileExt(Path("old").c_str(), Path("other").c_str(), ".ki4"), ERROR_FileMode);

  // Non-ASCII names, as they are.
  const std::string a = "base-\xc3\xa9t\xc3\xa9";
  const std::string b = "\xd0\xb1\xd0\xb0\xd0\xb7\xd0\xb0";
  Write(a + ".kn4", "names");
  EXPECT_EQ(renameUtf8File(Path(a + ".kn4").c_str(), Path(b + ".kn4").c_str()), OK);
  EXPECT_EQ(Read(b + ".kn4"), "names");

  // The replace helper (for ".tmp" moves) does replace.
  Write("final.vql.tmp", "new");
  Write("final.vql", "previous");
  EXPECT_EQ(replaceUtf8File(Path("final.vql.tmp").c_str(), Path("final.vql").c_str()), OK);
  EXPECT_EQ(Read("final.vql"), "new");
  EXPECT_FALSE(Exists("final.vql.tmp"));
  // A missing source is an error here as well, and the target stays in place.
  EXPECT_EQ(replaceUtf8File(Path("gone.tmp").c_str(), Path("final.vql").c_str()), ERROR_FileMode);

  EXPECT_EQ(removeFileExt(Path("new").c_str(), ".ki4"), OK);
  EXPECT_FALSE(Exists("new.ki4"));
  // Removing a file that is already gone is reported, not passed over.
  EXPECT_EQ(removeFileExt(Path("new").c_str(), ".ki4"), ERROR_FileMode);
  EXPECT_EQ(removeUtf8File(Path(b + ".kn4").c_str()), OK);
}

TEST_F(LayerFiles, NamesLongerThanThePathLimitAreRefusedNotCut) {
  // A base whose name plus ".ki4" is one byte too long, and a file named as
  // the cut name would be: no call may touch that file.
  std::string base = dir_.Path() + "/";
  // Builds the length from directories of 200 characters, since file systems also limit a single
  // name, commonly to 255 bytes. The loop leaves between 4 and 204 bytes below the limit for the
  // last name.
  while (base.size() + 200 < kMaxPathBytes - 4) {
    base += std::string(200, 'd');
    fs::create_directory(base);
    base += "/";
  }
  // Brings base to kMaxPathBytes - 3, so that with the four characters of ".ki4" the full name is
  // exactly one byte over the limit.
  base += std::string(kMaxPathBytes - 4 + 1 - base.size(), 'n');
  const std::string full = base + ".ki4";
  ASSERT_EQ(full.size(), kMaxPathBytes + 1);
  // Without its last byte the name ends in ".ki" and is just short enough to exist on disk.
  const std::string cut = full.substr(0, kMaxPathBytes);
  std::ofstream(cut, std::ios::binary) << "victim";
  const std::string other = dir_.File("short");

  std::string joined;
  EXPECT_FALSE(joinPath(base.c_str(), ".ki4", &joined));
  EXPECT_TRUE(joined.empty());
  // One character less and the name has exactly kMaxPathBytes bytes, so the limit itself is still
  // allowed.
  EXPECT_TRUE(joinPath(base.c_str(), ".ki", &joined));
  EXPECT_EQ(fileSizeWithSuffix(base.c_str(), ".ki4"), 0u);
  EXPECT_EQ(removeFileExt(base.c_str(), ".ki4"), ERROR_FileMode);
  EXPECT_EQ(renameFileExt(base.c_str(), other.c_str(), ".ki4"), ERROR_FileMode);
  // The source now exists, so the refusal that follows can only come from the target name being
  // too long.
  std::ofstream(other + ".ki4") << "x";
  EXPECT_EQ(renameFileExt(other.c_str(), base.c_str(), ".ki4"), ERROR_FileMode);
  EXPECT_TRUE(fs::exists(cut));
  // Six bytes is the length of "victim": the file with the cut name was neither removed, moved nor
  // rewritten.
  EXPECT_EQ(fs::file_size(cut), 6u);
  EXPECT_EQ(writeFileAtomically(full.c_str(), [](FILE*) { return OK; }), ERROR_FileOpen);
}

TEST_F(LayerFiles, WritesReadsAndTheirFailures) {
  FILE* f = openUtf8File(Path("w.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Writing zero bytes succeeds and adds nothing, as the contents read back below confirm.
  EXPECT_EQ(fileWriteBytes(f, "ignored", 0), OK);
  EXPECT_EQ(fileWriteBytes(f, "abc", 3), OK);
  // Makes the formatted text 605 characters long, so that output cut to a smaller buffer would
  // show in the comparison.
  const std::string long600(600, 'L');
  EXPECT_EQ(filePrintf(f, "[%d|%s]", 42, long600.c_str()), OK);
  EXPECT_EQ(fileSync(f), OK);
  EXPECT_EQ(fileClose(f), OK);
  EXPECT_EQ(Read("w.bin"), "abc[42|" + long600 + "]");

  // A file opened for reading refuses writes.
  f = openUtf8File(Path("w.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fileWriteBytes(f, "abc", 3), ERROR_FileWrite);
  std::uint8_t buffer[8] = {};
  std::uint32_t got = 0;
  EXPECT_EQ(fileReadBytes(f, buffer, 3, &got), OK);
  EXPECT_EQ(got, 3u);
  // Goes to the last two bytes, "L]", so that a request for five can deliver only two.
  EXPECT_EQ(fseek(f, -2, SEEK_END), 0);
  EXPECT_EQ(fileReadBytes(f, buffer, 5, &got), ERROR_FileRead);  // a short read is visible
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buffer[1], ']');
  // The part that could not be read is filled with 255. The buffer held "abc" and zeros before, so
  // these bytes can only come from the failed call.
  EXPECT_EQ(buffer[2], 255);
  EXPECT_EQ(buffer[4], 255);
  EXPECT_EQ(fileClose(f), OK);

  // /dev/full: an unbuffered multi-byte write fails at once.
  f = openUtf8File("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  // Must come before any other use of the stream. Without a buffer the write reaches the device
  // inside the call, so the error appears there and not at a later flush.
  std::setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(fileWriteBytes(f, "abcdef", 6), ERROR_FileWrite);
  fileClose(f);
  f = openUtf8File("/dev/full", "wb");
  EXPECT_EQ(fileWriteBytes(f, "abcdef", 6), OK);  // buffered...
  EXPECT_EQ(fileFlush(f), ERROR_FileWrite);       // ... the flush reports it
  fileClose(f);
  f = openUtf8File("/dev/full", "wb");
  EXPECT_EQ(filePrintf(f, "%s", "x"), OK);
  EXPECT_EQ(fileClose(f), ERROR_FileWrite);  // the close flushes and fails
  // Closing a null file is allowed and counts as success.
  EXPECT_EQ(fileClose(nullptr), OK);
}

TEST_F(LayerFiles, AtomicWriteReplacesOrLeavesTheOldFile) {
  const std::string target = Path("ratings.vqc");
  Write("ratings.vqc", "old contents");
  EXPECT_EQ(
      writeFileAtomically(target.c_str(), [](FILE* f) { return fileWriteBlock(f, "new", 3); }), OK);
  // The new contents show under the target name, and the ".tmp" they were written to has been
  // moved, not copied.
  EXPECT_EQ(Read("ratings.vqc"), "new");
  EXPECT_FALSE(Exists("ratings.vqc.tmp"));

  // The writer fails: its code comes back, the old file stays, no ".tmp".
  EXPECT_EQ(writeFileAtomically(target.c_str(),
                                [](FILE* f) {
                                  // Some bytes are written before the error, to show that a
                                  // half-written ".tmp" is thrown away and never reaches the
                                  // target.
                                  fileWriteBlock(f, "half", 4);
                                  return ERROR_Corrupt;
                                }),
            ERROR_Corrupt);
  EXPECT_EQ(Read("ratings.vqc"), "new");
  EXPECT_FALSE(Exists("ratings.vqc.tmp"));

  // A ".tmp" that cannot be created.
  EXPECT_EQ(writeFileAtomically(Path("no-dir/x.vqc").c_str(), [](FILE*) { return OK; }),
            ERROR_FileOpen);

  // A first file, with a non-ASCII name.
  const std::string name = Path("\xc3\xa9lo.vqc");
  EXPECT_EQ(writeFileAtomically(name.c_str(), [](FILE* f) { return filePrintf(f, "%u", 2850u); }),
            OK);
  EXPECT_EQ(Read("\xc3\xa9lo.vqc"), "2850");
}

#ifdef VORQ_FAULT_INJECTION
using faultseam::Failure;
using faultseam::Kind;

TEST_F(LayerFiles, SeamCountsAndFailsTheNthCall) {
  // Starts the counters from zero, which the exact counts below depend on.
  faultseam::disarm();
  FILE* f = openUtf8File(Path("s.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 3; ++i) fileWriteBlock(f, "ab", 2);
  fileFlush(f);
  fileClose(f);
  EXPECT_EQ(faultseam::calls(Kind::Open), 1);
  EXPECT_EQ(faultseam::calls(Kind::Write), 3);
  EXPECT_EQ(faultseam::calls(Kind::Flush), 1);
  EXPECT_EQ(faultseam::calls(Kind::Close), 1);
  EXPECT_EQ(faultseam::calls(Kind::Rename), 0);

  // Only the 2nd write fails; a short write leaves half of its bytes.
  f = openUtf8File(Path("s.bin").c_str(), "wb");
  // Arming also restarts the count, so the three writes above do not matter and the 2nd write from
  // here is the one that fails.
  faultseam::arm(Kind::Write, 2, Failure::ShortWrite);
  EXPECT_EQ(fileWriteBlock(f, "1111", 4), OK);
  // Cleared so that the ENOSPC found afterwards must have been set by the failing call.
  errno = 0;
  EXPECT_EQ(fileWriteBlock(f, "2222", 4), ERROR_FileWrite);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(fileWriteBlock(f, "3333", 4), OK);
  EXPECT_EQ(faultseam::calls(Kind::Write), 3);
  fileClose(f);
  // The failed write left two of its four bytes, "22", between the complete first and third
  // writes.
  EXPECT_EQ(Read("s.bin"), "1111223333");

  // Thereafter: the disk stays full.
  f = openUtf8File(Path("s.bin").c_str(), "wb");
  // With the last argument true, the 2nd write and those after it fail until disarm is called.
  // Hence "b" and "c" are lost and the file ends up as "ad".
  faultseam::arm(Kind::Write, 2, Failure::IoError, true);
  EXPECT_EQ(fileWriteBlock(f, "a", 1), OK);
  EXPECT_EQ(fileWriteBlock(f, "b", 1), ERROR_FileWrite);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fileWriteBlock(f, "c", 1), ERROR_FileWrite);
  faultseam::disarm();
  EXPECT_EQ(fileWriteBlock(f, "d", 1), OK);
  fileClose(f);
  EXPECT_EQ(Read("s.bin"), "ad");

  // Every kind of call can be made to fail.
  faultseam::arm(Kind::Open, 1, Failure::NoSpace);
  EXPECT_EQ(openUtf8File(Path("s.bin").c_str(), "rb"), nullptr);
  EXPECT_EQ(errno, ENOSPC);
  // Armed again because the failure was used up by the open before it. Opening a descriptor counts
  // as the same kind of call as opening a stream.
  faultseam::arm(Kind::Open, 1, Failure::NoSpace);
  EXPECT_EQ(openUtf8Descriptor(Path("s.bin").c_str(), O_RDONLY), -1);
  faultseam::arm(Kind::Rename, 1, Failure::IoError);
  EXPECT_EQ(renameFileExt(Path("s").c_str(), Path("t").c_str(), ".bin"), ERROR_FileMode);
  EXPECT_TRUE(Exists("s.bin"));
  faultseam::arm(Kind::Remove, 1, Failure::IoError);
  EXPECT_EQ(removeFileExt(Path("s").c_str(), ".bin"), ERROR_FileMode);
  EXPECT_TRUE(Exists("s.bin"));
  f = openUtf8File(Path("s.bin").c_str(), "ab");
  faultseam::arm(Kind::Flush, 1, Failure::NoSpace);
  // fileSync goes through the flush call, so a failure armed there is what it reports.
  EXPECT_EQ(fileSync(f), ERROR_FileWrite);
  faultseam::arm(Kind::Close, 1, Failure::IoError);
  EXPECT_EQ(fileClose(f), ERROR_FileWrite);
  faultseam::disarm();
}

// The loop later engineers write for every writer: fail each call in turn;
// a code always comes back, the old file survives, no ".tmp" is left.
TEST_F(LayerFiles, EveryFailureOfAnAtomicWriteIsReportedAndTheOldFileSurvives) {
  const std::string target = Path("book.vql");
  Write("book.vql", "committed");
  // Makes four separate write calls and hands back the first error, so each of the four can be
  // failed on its own and must be passed on by writeFileAtomically.
  auto writer = [](FILE* f) {
    for (int i = 0; i < 4; ++i) {
      if (ErrorCode e = filePrintf(f, "line %d\n", i); e != OK) return e;
    }
    return OK;
  };
  faultseam::disarm();
  ASSERT_EQ(writeFileAtomically(target.c_str(), writer), OK);
  const std::string expected = "line 0\nline 1\nline 2\nline 3\n";
  ASSERT_EQ(Read("book.vql"), expected);
  int total = 0;
  for (Kind kind : {Kind::Open, Kind::Write, Kind::Flush, Kind::Close, Kind::Rename}) {
    const int n = faultseam::calls(kind);
    EXPECT_GE(n, 1);
    total += n;
  }
  // One open, four writes, one flush, one close and one rename, 8 calls in all. A step added to or
  // dropped from the atomic write changes this sum and is noticed here.
  EXPECT_EQ(total, 1 + 4 + 1 + 1 + 1);

  for (Kind kind : {Kind::Open, Kind::Write, Kind::Flush, Kind::Close, Kind::Rename}) {
    faultseam::disarm();
    Write("book.vql", "committed");
    writeFileAtomically(target.c_str(), writer);
    // A run without failures tells how many calls of this kind there are, and so which ones the
    // loops below can fail. Arming beyond that number would never trigger, and the write would
    // succeed.
    const int n = faultseam::calls(kind);
    for (Failure failure : {Failure::NoSpace, Failure::IoError, Failure::ShortWrite}) {
      for (int i = 1; i <= n; ++i) {
        // Restores the old contents for each round, so that one round cannot influence the check
        // of the next.
        Write("book.vql", "committed");
        faultseam::arm(kind, i, failure);
        // The exact code differs by step, so only success is ruled out. With three failures for
        // each of the 8 calls, this line runs 24 times.
        EXPECT_NE(writeFileAtomically(target.c_str(), writer), OK)
            << static_cast<int>(kind) << " call " << i;
        faultseam::disarm();
        EXPECT_EQ(Read("book.vql"), "committed");
        EXPECT_FALSE(Exists("book.vql.tmp"));
      }
    }
  }
}

TEST_F(LayerFiles, SeamCanStopTheProcessMidWrite) {
  // The default death-test style forks: the child writes in this test's
  // directory and dies at the seam.
  const std::string target = Path("index.ki4");
  Write("index.ki4", "committed");
  // The first write goes through and the second ends the child with kExitStatus. If the seam did
  // not trigger, the child would reach the _Exit at the end of the block and leave with 0.
  EXPECT_EXIT(
      {
        faultseam::arm(Kind::Write, 2, Failure::Exit);
        writeFileAtomically(target.c_str(), [](FILE* f) {
          fileWriteBlock(f, "new ", 4);
          return fileWriteBlock(f, "data", 4);
        });
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(faultseam::kExitStatus), "");
  // The child stopped before the rename, so the parent still finds the old contents under the
  // target name.
  EXPECT_EQ(Read("index.ki4"), "committed");
  // The next write replaces the ".tmp" the crash left behind.
  EXPECT_EQ(writeFileAtomically(target.c_str(), [](FILE* f) { return fileWriteBlock(f, "ok", 2); }),
            OK);
  EXPECT_EQ(Read("index.ki4"), "ok");
  EXPECT_FALSE(Exists("index.ki4.tmp"));
}
#endif

}  // namespace
