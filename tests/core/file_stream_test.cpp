// FileStream over the three kinds of storage. Gzip fixtures are made here
// with zlib; byte-exact checks compare with bytes written out by hand.
#include "core/file_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/dynamic_string.h"
#include "core/utf8_file.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"

namespace {

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// the file names of different tests cannot collide.
class StreamFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // A failed ASSERT leaves just this helper, not the calling test, which then goes on and fails on
  // its own checks.
  void WritePlain(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    FILE* f = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The data pointer of an empty vector may be null, so nothing is passed to fwrite; the result
    // is an empty file.
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
  }

  void WriteGzip(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    gzFile gz = ::gzopen(Path(name).c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(::gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
                static_cast<int>(bytes.size()));
    }
    // Much of the output and the gzip trailer are written at the close, so a failure can show here
    // for the first time.
    ASSERT_EQ(::gzclose(gz), Z_OK);
  }

  // A file that cannot be opened gives the same empty result as an empty file, so callers must
  // compare with bytes they know to be there or check for emptiness first.
  std::vector<std::uint8_t> ReadPlain(const std::string& name) const {
    std::vector<std::uint8_t> bytes;
    FILE* f = std::fopen(Path(name).c_str(), "rb");
    if (f == nullptr) return bytes;
    // The character is held in an int, because in a narrower type the byte 0xFF could not be told
    // from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return bytes;
  }

  ScratchDir dir_{"vorq-stream"};
};

// Bytes that deflate cannot shrink, so that cutting the file cuts the data.
std::vector<std::uint8_t> noise(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
  // generator repeat after short periods.
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// The numbers 0x1234 (2 bytes), 0x123456 (3), 0x89ABCDEF (4), written out
// by hand in big-endian order, then one byte 0x7F.
const std::vector<std::uint8_t> kNumberBytes = {0x12, 0x34, 0x12, 0x34, 0x56,
                                                0x89, 0xAB, 0xCD, 0xEF, 0x7F};

void writeNumbers(FileStream& fs) {
  // The two low bytes, 12 34, are written and the FF above them is dropped. The four writes add 2
  // + 3 + 4 + 1 = 10 bytes.
  EXPECT_EQ(fs.WriteU16(0xFF1234), OK);  // only the low bytes count
  EXPECT_EQ(fs.WriteU24(0x123456), OK);
  EXPECT_EQ(fs.WriteU32(0x89ABCDEF), OK);
  EXPECT_EQ(fs.WriteBytes("\x7F", 1), OK);
  EXPECT_EQ(fs.Position(), 10u);
}

void expectNumbers(FileStream& fs) {
  EXPECT_EQ(fs.ReadU16(), 0x1234);
  EXPECT_EQ(fs.ReadU24(), 0x123456);
  // ReadU32 answers a signed number, and 0x89ABCDEF has its top bit set, so it arrives as
  // -1985229329. The cast brings back the unsigned value.
  EXPECT_EQ(static_cast<std::uint32_t>(fs.ReadU32()), 0x89ABCDEFu);
  EXPECT_EQ(fs.ReadByte(), 0x7F);
  EXPECT_EQ(fs.Position(), 10u);
}

TEST_F(StreamFiles, DiskRoundTripIsBigEndian) {
  FileStream fs;
  ASSERT_EQ(fs.Create(Path("numbers.bin").c_str(), FMODE_Both), OK);
  EXPECT_EQ(fs.Kind(), StreamKind::Disk);
  writeNumbers(fs);
  ASSERT_EQ(fs.Seek(0), OK);
  expectNumbers(fs);
  // The file must be closed before ReadPlain opens it by itself, or bytes still held in the
  // stream's buffer would be missing.
  EXPECT_EQ(fs.Close(), 0);
  EXPECT_EQ(ReadPlain("numbers.bin"), kNumberBytes);

  // The same object is opened again after its close. AtEnd is already true once the last byte is
  // read, without a read that fails first.
  ASSERT_EQ(fs.Open(Path("numbers.bin").c_str(), FMODE_Read), OK);
  expectNumbers(fs);
  EXPECT_TRUE(fs.AtEnd());
  EXPECT_EQ(fs.ReadByte(), -1);
  EXPECT_EQ(fs.DataError(), OK);  // the clean end is no error
}

TEST_F(StreamFiles, MemoryRoundTripIsBigEndian) {
  // A stream that was neither opened nor created is a memory stream, ready for reading and
  // writing.
  FileStream fs;
  EXPECT_EQ(fs.Kind(), StreamKind::Memory);
  EXPECT_EQ(fs.Mode(), FMODE_Both);
  writeNumbers(fs);
  // This has to come before Close, which gives the buffer up and leaves a capacity of 0.
  EXPECT_EQ(std::vector<std::uint8_t>(fs.MemoryData(), fs.MemoryData() + 10), kNumberBytes);
  EXPECT_TRUE(fs.AtEnd());
  ASSERT_EQ(fs.Seek(0), OK);
  EXPECT_FALSE(fs.AtEnd());
  expectNumbers(fs);
  EXPECT_EQ(fs.Close(), 0);
  EXPECT_EQ(fs.Capacity(), 0u);
}

TEST_F(StreamFiles, GzipReadsDecompressedNumbers) {
  WriteGzip("numbers.bin.gz", kNumberBytes);
  FileStream fs;
  ASSERT_EQ(fs.Open(Path("numbers.bin.gz").c_str(), FMODE_Read), OK);
  EXPECT_EQ(fs.Kind(), StreamKind::Gzip);
  expectNumbers(fs);
  EXPECT_TRUE(fs.AtEnd());
  // Positions in a gzip stream count decompressed bytes: 2 is where the three-byte number begins,
  // and 9 is the last byte.
  ASSERT_EQ(fs.Seek(2), OK);  // backwards
  EXPECT_EQ(fs.ReadU24(), 0x123456);
  ASSERT_EQ(fs.Seek(9), OK);  // forwards
  EXPECT_EQ(fs.ReadByte(), 0x7F);
  // A refused write is answered by its return code alone and does not mark the data as damaged.
  EXPECT_EQ(fs.WriteU16(1), ERROR_FileWrite);  // read-only
  EXPECT_EQ(fs.DataError(), OK);
  EXPECT_EQ(fs.Close(), 0);
}

// Reading past the end, the same rules for every kind.
TEST_F(StreamFiles, PastTheEndReadsForEveryKind) {
  WritePlain("one.bin", {0xAB});
  WriteGzip("one.bin.gz", {0xAB});
  // 0 is a disk file, 1 a memory stream and 2 a gzip file. Each one is left with a single byte,
  // 0xAB, before the point where its reads run out.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    auto open = [&](FileStream& fs) {
      if (kind == 0) {
        ASSERT_EQ(fs.Open(Path("one.bin").c_str(), FMODE_Read), OK);
      }
      if (kind == 2) {
        ASSERT_EQ(fs.Open(Path("one.bin.gz").c_str(), FMODE_Read), OK);
      }
      if (kind == 1) {
        // The first write is there to make the stream allocate, so that Capacity() is not 0. The
        // byte under test then goes into the last place of the buffer, because memory reads run on
        // to the capacity and not to the last byte written. The second call of this lambda relies
        // on Close having left a memory stream behind.
        ASSERT_EQ(fs.WriteBytes("\xAB", 1), OK);
        ASSERT_EQ(fs.Seek(fs.Capacity() - 1), OK);  // the last byte of the buffer
        ASSERT_EQ(fs.WriteBytes("\xAB", 1), OK);
        ASSERT_EQ(fs.Seek(fs.Capacity() - 1), OK);
      }
    };
    FileStream fs;
    open(fs);
    // A missing byte enters the sum as -1. With the first byte there, that is 171 * 256 - 1 =
    // 43775; with both missing, -256 - 1 = -257. Three give -65536 - 256 - 1 = -65793, and four
    // give -16843009. A negative result therefore does not by itself prove the end: ReadU32 can
    // also answer one for real data.
    EXPECT_EQ(fs.ReadU16(), 0xAB * 256 - 1);  // first byte there, second missing
    EXPECT_EQ(fs.ReadU16(), -257);
    EXPECT_EQ(fs.ReadU24(), -65793);
    EXPECT_EQ(fs.ReadU32(), -16843009);
    fs.Close();

    open(fs);
    // The distinct starting values show which bytes the read touches, and the 99 shows that the
    // count is really written.
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    std::uint32_t got = 99;
    EXPECT_EQ(fs.ReadBytes(buffer, 4, &got), ERROR_FileRead);  // the short read is visible
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 0xAB);
    if (kind == 0) {
      EXPECT_EQ(buffer[1], 2);  // disk: bytes not read stay as they were
      EXPECT_EQ(fs.Position(), 1u);
    } else {
      // Memory and gzip streams fill the missing part with 255, the low byte of the -1 that a
      // single read answers.
      EXPECT_EQ(buffer[1], 255);
      EXPECT_EQ(buffer[3], 255);
    }
    if (kind == 1) {
      EXPECT_EQ(fs.Position(), fs.Capacity());  // memory stops at its capacity
    }
    if (kind == 2) {
      EXPECT_EQ(fs.Position(), 4u);  // gzip counts every byte
    }
    EXPECT_EQ(fs.DataError(), OK);
    fs.Close();
  }
}

TEST_F(StreamFiles, OpenFailuresAnswerTheirCodes) {
  WritePlain("plain.gz", {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'});
  WritePlain("empty.gz", {});
  WriteGzip("games.pgn.gz", {'1', '.', 'e', '4'});
  WritePlain("archive.gz.bak", {'x'});
  // The name's ending decides whether a file is treated as gzip, so archive.gz.bak is opened as a
  // plain file even for writing. Modes 0 and 4 are refused as modes before the read-only rule for
  // gzip is applied. zlib itself would pass a file without a gzip header through unchanged, so
  // refusing plain.gz takes a check of the stream's own.
  struct Case {
    std::string name;
    int mode;
    ErrorCode expected;
  } cases[] = {
      {"missing.bin", FMODE_Read, ERROR_FileOpen},
      {"missing.pgn.gz", FMODE_Read, ERROR_FileOpen},
      {"plain.gz", FMODE_Read, ERROR_FileOpen},  // not a gzip file
      {"empty.gz", FMODE_Read, ERROR_FileOpen},
      {"games.pgn.gz", FMODE_Both, ERROR_FileOpen},  // gzip is read-only
      {"games.pgn.gz", FMODE_Write, ERROR_FileOpen},
      {"games.pgn.gz", 0, ERROR_FileMode},
      {"games.pgn.gz", 4, ERROR_FileMode},
      {"games.pgn.gz", FMODE_Read, OK},
      {"archive.gz.bak", FMODE_Both, OK},  // a plain file
  };
  for (const Case& c : cases) {
    // A new stream for every case, so that a failed open cannot affect the next one.
    FileStream fs;
    EXPECT_EQ(fs.Open(Path(c.name).c_str(), c.mode), c.expected) << c.name << " mode " << c.mode;
  }
  FileStream fs;
  // Creating a file for reading alone is refused as a bad mode, while a missing directory is a
  // failure to open.
  EXPECT_EQ(fs.Create(Path("new.bin").c_str(), FMODE_Read), ERROR_FileMode);
  EXPECT_EQ(fs.Create(Path("no-such-dir/new.bin").c_str(), FMODE_Write), ERROR_FileOpen);
  EXPECT_EQ(fs.Open(Path("archive.gz.bak").c_str(), FMODE_Read), OK);
  EXPECT_EQ(fs.Kind(), StreamKind::Disk);
}

TEST_F(StreamFiles, TruncatedGzipIsAReadErrorNotTheEnd) {
  const std::vector<std::uint8_t> data = noise(200000);
  WriteGzip("cut.pgn.gz", data);
  const auto full = std::filesystem::file_size(Path("cut.pgn.gz"));
  // Since the data does not compress, half of the file holds about half of the bytes, and the cut
  // falls inside the compressed data rather than in the trailer.
  std::filesystem::resize_file(Path("cut.pgn.gz"), full / 2);

  FileStream fs;
  ASSERT_EQ(fs.Open(Path("cut.pgn.gz").c_str(), FMODE_Read), OK);
  std::size_t count = 0;
  bool same = true;
  // ReadByte answers a negative number at a clean end and at damage alike, so this loop cannot
  // tell them apart; DataError is what does. The bytes delivered before the cut must still be the
  // right ones.
  for (std::int32_t c; (c = fs.ReadByte()) >= 0; ++count) same = same && c == data[count];
  EXPECT_TRUE(same);
  EXPECT_LT(count, data.size());
  EXPECT_EQ(fs.DataError(), ERROR_FileRead);
  std::uint8_t buffer[8];
  // The error stays set: block reads and line reads fail too, so a caller that reads on cannot
  // take the cut for the end of the data.
  EXPECT_EQ(fs.ReadBytes(buffer, 8), ERROR_FileRead);
  DynamicString line;
  EXPECT_EQ(fs.ReadLineString(&line), ERROR_FileRead);
  fs.Close();
}

TEST_F(StreamFiles, ReadsARealGzipCorpusFileAsGzipDoes) {
  const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/malformed.pgn.gz";
  if (!std::filesystem::exists(corpus)) SKIP_OR_FAIL_IN_CI(corpus << " is missing");
  // gzip(1) decompresses it independently of zlib's gz* interface.
  const std::string command = "gzip -dc '" + corpus + "' > '" + Path("expected.pgn") + "'";
  // A result of 0 needs gzip to be installed and to accept the file. The single quotes in the
  // command keep spaces in either path from splitting it.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::uint8_t> expected = ReadPlain("expected.pgn");
  // ReadPlain also answers nothing when the file is missing, and comparing two empty results would
  // then prove nothing.
  ASSERT_FALSE(expected.empty());

  FileStream fs;
  ASSERT_EQ(fs.Open(corpus.c_str(), FMODE_Read), OK);
  std::vector<std::uint8_t> got;
  for (std::int32_t c; (c = fs.ReadByte()) >= 0;) got.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(fs.DataError(), OK);
  // The size expected here is that of the decompressed data, not of the .gz file on disk.
  EXPECT_EQ(fileSizeWithSuffix(corpus.c_str(), ""), expected.size());
}

TEST_F(StreamFiles, GzipBlockReadsMatchByteReads) {
  // Reads in pieces smaller and larger than the stream's own buffer, mixed
  // with single bytes, must give the bytes that ReadByte gives; a truncated
  // file must still end in a read error, never pass for a clean end.
  const std::vector<std::uint8_t> data = noise(300000);
  WriteGzip("blocks.bin.gz", data);
  // The order matters, because the second pass cuts the very file that the first pass has read
  // whole.
  for (bool truncated : {false, true}) {
    if (truncated) {
      const auto full = std::filesystem::file_size(Path("blocks.bin.gz"));
      std::filesystem::resize_file(Path("blocks.bin.gz"), full / 2);
    }
    FileStream fs;
    ASSERT_EQ(fs.Open(Path("blocks.bin.gz").c_str(), FMODE_Read), OK);
    std::vector<std::uint8_t> got;
    // The pieces add up to 336570 bytes, more than the 300000 in the file. The first six and the
    // single bytes between them take 136576, so in the whole file the 200000 piece is the one that
    // falls short, with 163424 bytes.
    const std::uint32_t pieces[] = {7, 1, 1023, 70000, 3, 65536, 200000};
    for (std::uint32_t piece : pieces) {
      // The vector starts as zeros, so the 255s checked below can come from nowhere but ReadBytes.
      std::vector<std::uint8_t> buffer(piece);
      std::uint32_t read = 0;
      const ErrorCode code = fs.ReadBytes(buffer.data(), piece, &read);
      EXPECT_EQ(code, read == piece ? OK : ERROR_FileRead);
      for (std::uint32_t i = read; i < piece; ++i) ASSERT_EQ(buffer[i], 255) << i;
      got.insert(got.end(), buffer.begin(), buffer.begin() + read);
      const std::int32_t c = fs.ReadByte();
      if (c >= 0) got.push_back(static_cast<std::uint8_t>(c));
    }
    // This guards the comparison after it, which would run beyond the end of data if too many
    // bytes had come back.
    ASSERT_LE(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    if (truncated) {
      EXPECT_LT(got.size(), data.size());
      EXPECT_EQ(fs.DataError(), ERROR_FileRead);
    } else {
      EXPECT_EQ(got.size(), data.size());
      EXPECT_EQ(fs.DataError(), OK);
    }
    fs.Close();
  }
}

// Reading a gzip file ahead on the stream's own thread (a thread test: it
// runs as thread.gzip_read_ahead, also under ThreadSanitizer). Each read is
// checked against zlib read by hand, block by block, as the stream reads on
// the caller's thread: the same bytes, and the same position, file offset
// and failure as of the block read, whatever the thread has read beyond it.
class GzipReadAhead : public StreamFiles {
 protected:
  static constexpr std::uint32_t kBlock = 65536;

  // The state that zlib shows after one block: the bytes delivered, the offset in the compressed
  // file, and whether a failure has been met in this block or an earlier one.
  struct Step {
    std::uint32_t got = 0;
    std::uint64_t offset = 0;
    bool failed = false;
  };

  // Blocks of kBlock through gzread, as far as the data goes.
  std::vector<Step> ZlibBlocks(const std::string& name) const {
    std::vector<Step> steps;
    gzFile gz = ::gzopen(Path(name).c_str(), "rb");
    // An empty result means the file could not be opened; the test's check for at least three
    // blocks catches it.
    if (gz == nullptr) return steps;
    std::vector<std::uint8_t> buffer(kBlock);
    bool failed = false;
    for (;;) {
      Step step;
      int r = 0;
      // gzread may deliver less than it was asked for, so it is called again until the block is
      // full, the data ends (0) or an error comes (-1).
      while (step.got < kBlock &&
             (r = ::gzread(gz, buffer.data() + step.got, kBlock - step.got)) > 0)
        step.got += static_cast<std::uint32_t>(r);
      int status = Z_OK;
      ::gzerror(gz, &status);
      // On a file that is cut short, gzread can still hand out the last bytes with a positive
      // result, so the status from gzerror has to be looked at as well. Once set, the flag stays
      // set for later blocks.
      failed = failed || r < 0 || (status != Z_OK && status != Z_STREAM_END);
      step.failed = failed;
      step.offset = static_cast<std::uint64_t>(::gzoffset(gz));
      steps.push_back(step);
      // A short block is the last. Data that ends exactly on a block boundary gets one more step
      // with 0 bytes.
      if (step.got < kBlock) break;
    }
    ::gzclose(gz);
    return steps;
  }

  // Time for the thread to read as far ahead as it may.
  static void LetItReadAhead() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
};

TEST_F(GzipReadAhead, BlocksAnswerAsOnTheCallersThread) {
  const std::vector<std::uint8_t> data = noise(400000);
  for (bool cut : {false, true}) {
    const std::string name = cut ? "cut.bin.gz" : "whole.bin.gz";
    WriteGzip(name, data);
    const auto full = std::filesystem::file_size(Path(name));
    if (cut) std::filesystem::resize_file(Path(name), full / 2);
    const std::vector<Step> expected = ZlibBlocks(name);
    // The stream is seen reading ahead at block 1, so there must be blocks beyond it for the
    // thread to fetch. The whole file has seven: six full ones and 400000 - 393216 = 6784 bytes.
    ASSERT_GE(expected.size(), 3u) << name;
    // Checks the fixture itself: zlib has to fail on the cut file and on no other, or the
    // comparisons below would mean little.
    ASSERT_EQ(expected.back().failed, cut) << name;

    FileStream fs;
    ASSERT_EQ(fs.Open(Path(name).c_str(), FMODE_Read), OK);
    std::vector<std::uint8_t> buffer(kBlock);
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(name + " block " + std::to_string(i));
      std::uint32_t got = 0;
      fs.ReadBytes(buffer.data(), kBlock, &got);
      // By the second block read in a row the thread is at work. The wait lets it get well beyond
      // the caller, so that the checks after it would show any state leaking from the blocks that
      // are not yet handed out.
      if (i == 1) {
        EXPECT_TRUE(fs.ReadingAhead());
        LetItReadAhead();  // the thread meets the cut long before the caller
      }
      ASSERT_EQ(got, expected[i].got);
      EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, data.begin() + at));
      at += got;
      // After the last block of the whole file the position is 7 * 65536 = 458752, although the
      // data has just 400000 bytes.
      EXPECT_EQ(fs.Position(), (i + 1) * kBlock);  // missing bytes count too
      EXPECT_EQ(fs.FileOffset(), expected[i].offset);
      EXPECT_EQ(fs.DataError(), expected[i].failed ? ERROR_FileRead : OK);
      EXPECT_EQ(fs.GzipFailed() != nullptr, expected[i].failed);
    }
    // Starts at 1 so that the 0 expected below must have been written by the call.
    std::uint32_t got = 1;
    EXPECT_EQ(fs.ReadBytes(buffer.data(), kBlock, &got), ERROR_FileRead);
    EXPECT_EQ(got, 0u);
    EXPECT_FALSE(fs.ReadingAhead());
    EXPECT_TRUE(fs.AtEnd());
    if (cut) {
      ASSERT_NE(fs.GzipFailed(), nullptr);
      EXPECT_TRUE(fs.GzipFailed()->cutShort);
      // The failure is placed where the compressed data stops, which is the length of the
      // shortened file.
      EXPECT_EQ(fs.GzipFailed()->fileOffset, full / 2);
    } else {
      EXPECT_EQ(at, data.size());
      EXPECT_EQ(fs.FileOffset(), full);
    }
    EXPECT_EQ(fs.Close(), cut ? 1 : 0);  // zlib reports a cut file at its close
  }
}

TEST_F(GzipReadAhead, ACutMetOnlyAheadIsNotReported) {
  WriteGzip("cut.bin.gz", noise(600000));
  const auto full = std::filesystem::file_size(Path("cut.bin.gz"));
  std::filesystem::resize_file(Path("cut.bin.gz"), full / 2);
  // Closed two blocks into the file, zlib has not met the cut.
  gzFile gz = ::gzopen(Path("cut.bin.gz").c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  std::vector<std::uint8_t> buffer(2 * kBlock);
  // This is the measure for the stream below: 131072 bytes lie well before the cut, at about half
  // of 600000, so zlib closes without an error.
  ASSERT_EQ(::gzread(gz, buffer.data(), 2 * kBlock), static_cast<int>(2 * kBlock));
  ASSERT_EQ(::gzclose(gz), Z_OK);

  FileStream fs;
  ASSERT_EQ(fs.Open(Path("cut.bin.gz").c_str(), FMODE_Read), OK);
  ASSERT_EQ(fs.ReadBytes(buffer.data(), kBlock), OK);
  ASSERT_EQ(fs.ReadBytes(buffer.data() + kBlock, kBlock), OK);
  EXPECT_TRUE(fs.ReadingAhead());
  // Gives the thread time to reach the cut. What it finds there belongs to blocks that the caller
  // has not asked for, so neither the error state nor the result of Close may show it.
  LetItReadAhead();
  EXPECT_EQ(fs.DataError(), OK);
  EXPECT_EQ(fs.GzipFailed(), nullptr);
  EXPECT_EQ(fs.Close(), 0);
}

TEST_F(GzipReadAhead, BytesSeeksAndEndsMixedWithBlocks) {
  const std::vector<std::uint8_t> data = noise(1000000);
  WriteGzip("mixed.bin.gz", data);
  FileStream fs;
  ASSERT_EQ(fs.Open(Path("mixed.bin.gz").c_str(), FMODE_Read), OK);
  // Room for the largest read made below, three blocks.
  std::vector<std::uint8_t> buffer(3 * kBlock);
  // Reads the next n bytes and checks them against the data at the position.
  auto expectRead = [&](std::uint32_t n) {
    // Taken before the read, since the read moves it. All the checks go by this position, so they
    // hold after a line read or a seek of any length.
    const std::uint32_t at = fs.Position();
    std::uint32_t got = 0;
    fs.ReadBytes(buffer.data(), n, &got);
    ASSERT_EQ(got, std::min<std::size_t>(n, data.size() - at)) << at;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, data.begin() + at)) << at;
  };
  expectRead(kBlock);
  expectRead(kBlock);
  EXPECT_TRUE(fs.ReadingAhead());
  // Two blocks have been read, so the next byte is number 131072. A single byte has to come from
  // the block held ready, not from where the thread has taken the file.
  EXPECT_EQ(fs.ReadByte(), data[2 * kBlock]);
  EXPECT_FALSE(fs.AtEnd());
  expectRead(100);
  // The position is now 131173, not a multiple of the block size, so this read begins and ends
  // inside blocks.
  expectRead(3 * kBlock);  // across blocks read ahead
  DynamicString line;
  // The data is noise, so the line ends at whichever byte happens to be a line feed and its length
  // is not known here.
  EXPECT_EQ(fs.ReadLineString(&line), OK);
  expectRead(kBlock);
  // One seek back, one forward and one back again. Each target leaves more than two blocks of data
  // behind it, so both reads that follow come back full; the furthest ends at 800000 + 131072 =
  // 931072.
  for (std::uint32_t target : {1000u, 800000u, 400000u}) {
    ASSERT_EQ(fs.Seek(target), OK);
    EXPECT_EQ(fs.Position(), target);
    EXPECT_FALSE(fs.ReadingAhead());
    expectRead(kBlock);
    expectRead(kBlock);  // reading ahead again, where the seek left the file
  }
  // The thread has taken the file further than the caller has read, so even a seek to the current
  // position has work to do. The loop after it ends because the last, short read counts its
  // missing bytes too and carries the position beyond the data.
  ASSERT_EQ(fs.Seek(fs.Position()), OK);  // not where zlib stands
  while (fs.Position() < data.size()) expectRead(kBlock);
  EXPECT_TRUE(fs.AtEnd());
  EXPECT_EQ(fs.ReadByte(), -1);
  EXPECT_EQ(fs.DataError(), OK);
  EXPECT_EQ(fs.FileOffset(), std::filesystem::file_size(Path("mixed.bin.gz")));
  EXPECT_EQ(fs.Close(), 0);
}

TEST_F(StreamFiles, MemoryGrowsByDoublingAndRefusesPast4GB) {
  FileStream fs;
  const std::vector<std::uint8_t> data = noise(10000);
  ASSERT_EQ(fs.WriteBytes(data.data(), 10000), OK);
  // Doubling passes 8192, which is too small for 10000 bytes, and stops at 16384.
  EXPECT_EQ(fs.Capacity(), 16384u);
  // A seek beyond the capacity is allowed in memory and grows the buffer, here to the next
  // doubling that holds 20000.
  ASSERT_EQ(fs.Seek(20000), OK);
  EXPECT_EQ(fs.Capacity(), 32768u);
  EXPECT_EQ(fs.Position(), 20000u);
  // A corrupt offset never wraps the capacity around.
  EXPECT_EQ(fs.Seek(0xFFFFFFFFull), ERROR_FileSeek);
  // Cut down to 32 bits this offset would be 0, a valid position, so it has to be refused before
  // it is narrowed. A refused seek leaves both capacity and position as they were.
  EXPECT_EQ(fs.Seek(1ull << 32), ERROR_FileSeek);
  EXPECT_EQ(fs.Seek(~0ull), ERROR_FileSeek);
  EXPECT_EQ(fs.Capacity(), 32768u);
  EXPECT_EQ(fs.Position(), 20000u);
  ASSERT_EQ(fs.Seek(0), OK);
  std::vector<std::uint8_t> back(10000);
  EXPECT_EQ(fs.ReadBytes(back.data(), 10000), OK);
  EXPECT_EQ(back, data);
  // Starts at 1, so the 0 must come from the stream: bytes skipped by a seek read as zeros, not as
  // leftover memory.
  std::uint8_t gap = 1;
  EXPECT_EQ(fs.ReadBytes(&gap, 1), OK);  // inside the capacity, never written
  EXPECT_EQ(gap, 0);
}

TEST_F(StreamFiles, ReadLineStringDropsCrAndStopsAtLf) {
  // One text covers a CR LF ending, a plain LF, an empty line and a last line without any ending,
  // which is still delivered as a line.
  const std::string text = "ab\r\ncd\n\nlast";
  WritePlain("lines.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
  WriteGzip("lines.txt.gz", std::vector<std::uint8_t>(text.begin(), text.end()));
  for (const char* name : {"lines.txt", "lines.txt.gz"}) {
    FileStream fs;
    ASSERT_EQ(fs.Open(Path(name).c_str(), FMODE_Read), OK);
    std::vector<std::string> lines;
    // AtEnd has to turn true right after the last line, or the loop would add an empty fifth one.
    while (!fs.AtEnd()) {
      DynamicString line;
      EXPECT_EQ(fs.ReadLineString(&line), OK);
      lines.emplace_back(line.Text());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", "", "last"})) << name;
  }
}

TEST_F(StreamFiles, WriteFailuresAreReported) {
  // /dev/full refuses every byte: the failure shows at the flush and the close.
  FileStream fs;
  ASSERT_EQ(fs.Create("/dev/full", FMODE_Write), OK);
  // The result is not checked, because the bytes may just have gone into the stream's buffer,
  // where nothing has failed yet.
  fs.WriteU32(0x01020304);
  EXPECT_EQ(fs.Flush(), ERROR_FileWrite);
  fs.Close();
  ASSERT_EQ(fs.Create("/dev/full", FMODE_Write), OK);
  fs.WriteBytes("abc", 3);
  // Without a flush before it, the close is the first to send the bytes to the device, so its
  // result is the one sign of the loss.
  EXPECT_EQ(fs.Close(), 1);

  // Read-only disk stream: a write cannot reach the file.
  WritePlain("ro.bin", {1, 2, 3, 4});
  ASSERT_EQ(fs.Open(Path("ro.bin").c_str(), FMODE_Read), OK);
  fs.SetBuffer(0);
  EXPECT_EQ(fs.Flush(), OK);  // mode 1: nothing to flush
  fs.Close();
}

TEST_F(StreamFiles, SetBufferAndReadWriteMode) {
  WritePlain("rw.bin", {0, 0, 0, 0, 0, 0});
  FileStream fs;
  ASSERT_EQ(fs.Open(Path("rw.bin").c_str(), FMODE_Both), OK);
  // The buffer is set before the first read or write. The bytes written next can then still be in
  // it when the stream seeks back, and the read must see them all the same.
  fs.SetBuffer(131072);
  ASSERT_EQ(fs.Seek(2), OK);
  EXPECT_EQ(fs.WriteU24(0xA1B2C3), OK);
  ASSERT_EQ(fs.Seek(0), OK);
  // The file now holds 00 00 A1 B2 C3 00, and the first four bytes make 0x0000A1B2. Just the three
  // bytes at offset 2 have changed.
  EXPECT_EQ(fs.ReadU32(), 0x0000A1B2);
  EXPECT_EQ(fs.Close(), 0);
  EXPECT_EQ(ReadPlain("rw.bin"), (std::vector<std::uint8_t>{0, 0, 0xA1, 0xB2, 0xC3, 0}));
}

// Every descriptor open on a file of the test directory is close-on-exec.
TEST_F(StreamFiles, HandlesAreCloseOnExec) {
  WriteGzip("c.pgn.gz", {'x'});
  // All three must stay open until the descriptors have been walked; a closed one would be missing
  // from the count.
  FileStream disk, gz, created;
  ASSERT_EQ(created.Create(Path("created.bin").c_str(), FMODE_Both), OK);
  ASSERT_EQ(disk.Open(Path("created.bin").c_str(), FMODE_Read), OK);
  ASSERT_EQ(gz.Open(Path("c.pgn.gz").c_str(), FMODE_Read), OK);
  int seen = 0;
  // Linux lists each open descriptor of the process here as a symbolic link to its file.
  DIR* fds = ::opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (dirent* e = ::readdir(fds)) {
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    char target[4096];
    // readlink does not end the text with a NUL, so one byte is kept back for it.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // The entries for the directory itself and its parent are not links, so readlink fails on
    // them.
    if (n <= 0) continue;
    target[n] = '\0';
    // Keeps the paths that begin with the test directory. Standard streams, and the descriptor
    // that opendir itself holds, are left out.
    if (std::string(target).rfind(dir_.Path(), 0) != 0) continue;
    ++seen;
    const int flags = ::fcntl(std::atoi(e->d_name), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC) << target;
  }
  ::closedir(fds);
  // Without this count the test would pass even if no path had matched.
  EXPECT_EQ(seen, 3);
}

TEST_F(StreamFiles, NonAsciiAndNonUtf8Names) {
  // The literal is split because a hexadecimal escape takes in every hex digit after it, and the c
  // that follows would become part of it.
  for (const std::string name : {"partie-\xc3\xa9"
                                 "checs-\xe5\x9c\x8b\xe9\x9a\x9b.pgn",
                                 "\xff\xfe-latin1-\xe9t\xe9.bin"}) {  // not valid UTF-8
    SCOPED_TRACE(name);
    FileStream fs;
    ASSERT_EQ(fs.Create(Path(name).c_str(), FMODE_Write), OK);
    EXPECT_EQ(fs.WriteU32(0xDEADBEEF), OK);
    EXPECT_EQ(fs.Close(), 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Path(name))));
    ASSERT_EQ(fs.Open(Path(name).c_str(), FMODE_Read), OK);
    EXPECT_EQ(static_cast<std::uint32_t>(fs.ReadU32()), 0xDEADBEEFu);
    // The name comes back byte for byte, with no conversion, even where it is not valid UTF-8.
    EXPECT_STREQ(fs.Name(), Path(name).c_str());
    fs.Close();
    EXPECT_EQ(fileSizeOf(Path(name).c_str()), 4u);
  }
  std::vector<std::uint8_t> text = {'1', '.', 'd', '4'};
  WriteGzip(
      "\xc3\xa9"
      "checs.pgn.gz",
      text);
  FileStream fs;
  ASSERT_EQ(fs.Open(Path("\xc3\xa9"
                         "checs.pgn.gz")
                        .c_str(),
                    FMODE_Read),
            OK);
  std::uint8_t got[4];
  EXPECT_EQ(fs.ReadBytes(got, 4), OK);
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + 4), text);
}

#ifdef VORQ_FAULT_INJECTION
TEST_F(StreamFiles, AMultiByteWriteFailingOnAnyByteAnswers102) {
  using namespace faultseam;
  // However the system call fails, the caller must see the same answer.
  for (Failure failure : {Failure::NoSpace, Failure::IoError, Failure::ShortWrite}) {
    FileStream fs;
    ASSERT_EQ(fs.Create(Path("seam.bin").c_str(), FMODE_Write), OK);
    arm(Kind::Write, 1, failure);
    EXPECT_EQ(fs.WriteU32(0x01020304), ERROR_FileWrite);
    // The stream stays usable after a failed write: the next one is carried out and answers for
    // itself alone.
    EXPECT_EQ(fs.WriteU24(0x010203), OK);  // only the first write failed
    disarm();
    arm(Kind::Flush, 1, failure);
    EXPECT_EQ(fs.Flush(), ERROR_FileWrite);
    arm(Kind::Close, 1, failure);
    EXPECT_EQ(fs.Close(), 1);
    // Disarmed before the next round, so that no failure left over can hit its Create.
    disarm();
  }
}
#endif

}  // namespace
