#include "storage/game_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "core/file_stream.h"
#include "core/record_buffer.h"
#include "tests/storage/storage_files.h"

namespace {

// A record of n bytes whose contents depend on a seed.
void fillRecord(RecordBuffer& rec, std::uint32_t n, std::uint32_t seed) {
  rec.ResetForWrite();
  for (std::uint32_t i = 0; i < n; ++i) rec.PutByte(std::uint8_t(seed * 31 + i * 7));
}

Bytes recordBytes(std::uint32_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = std::uint8_t(seed * 31 + i * 7);
  return b;
}

TEST(GameFile, RecordsNeverCrossBlocks) {
  ScratchDir dir;
  const std::string base = dir.File("g");
  GameFile file;
  ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
  EXPECT_EQ(file.Create(base.c_str(), FMODE_Both), ERROR_FileInUse);
  RecordBuffer rec;
  rec.Allocate(kGameBlockSize + 1);
  std::uint32_t offset = 99;
  fillRecord(rec, 100000, 1);
  ASSERT_EQ(file.AddRecord(rec, &offset), OK);
  EXPECT_EQ(offset, 0u);
  fillRecord(rec, 31072, 2);  // ends exactly at the end of block 0
  ASSERT_EQ(file.AddRecord(rec, &offset), OK);
  EXPECT_EQ(offset, 100000u);
  fillRecord(rec, 1, 3);
  ASSERT_EQ(file.AddRecord(rec, &offset), OK);
  EXPECT_EQ(offset, 131072u);
  fillRecord(rec, 131072, 4);  // a whole block: does not fit behind the 1 byte

  ASSERT_EQ(file.AddRecord(rec, &offset), OK);
  EXPECT_EQ(offset, 2u * 131072);
  fillRecord(rec, 131073, 5);
  EXPECT_EQ(file.AddRecord(rec, &offset), ERROR_GameTooLarge);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(file.GetFileSize(), 3u * 131072);
  ASSERT_EQ(file.Close(), OK);
  EXPECT_EQ(file.Close(), ERROR_FileNotOpen);

  // Every block but the last is stored in full, zero after its last record.
  const Bytes data = readWholeFile(base + ".kg4");
  ASSERT_EQ(data.size(), 3u * 131072);
  EXPECT_EQ(Bytes(data.begin() + 131072, data.begin() + 131073), recordBytes(1, 3));
  for (std::size_t i = 131073; i < 2 * 131072; ++i) ASSERT_EQ(data[i], 0) << i;
  EXPECT_EQ(Bytes(data.begin() + 2 * 131072, data.end()), recordBytes(131072, 4));

  ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
  EXPECT_EQ(file.blockCount, 3u);
  EXPECT_EQ(file.lastBlockUsed, 131072u);
  const struct {
    std::uint32_t offset, length, seed;
  } records[] = {{0, 100000, 1}, {100000, 31072, 2}, {131072, 1, 3}, {262144, 131072, 4}};
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reloads the cache each time
    for (const auto& r : records) {
      RecordBuffer out;
      ASSERT_EQ(file.ReadRecord(out, r.offset, r.length), OK);
      EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Length()), recordBytes(r.length, r.seed));
    }
  }
  fillRecord(rec, 10, 6);
  EXPECT_EQ(file.AddRecord(rec, &offset), ERROR_FileMode);
  ASSERT_EQ(file.Close(), OK);
}

TEST(GameFile, BlocksFromTheFileSize) {
  ScratchDir dir;
  struct Case {
    std::uintmax_t size;
    std::uint32_t blocks, lastUsed;
  };
  const Case cases[] = {{262144, 2, 131072}, {262145, 3, 1}, {0, 0, 0}, {5, 1, 5}};
  for (const Case& c : cases) {
    const std::string base = dir.File("s");
    writeWholeFile(base + ".kg4", Bytes());
    std::filesystem::resize_file(base + ".kg4", c.size);
    GameFile file;
    ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
    EXPECT_EQ(file.blockCount, c.blocks) << c.size;
    EXPECT_EQ(file.lastBlockUsed, c.lastUsed) << c.size;
    EXPECT_EQ(file.GetFileSize(), c.size);
    EXPECT_EQ(file.Close(), OK);
  }
  GameFile file;
  EXPECT_EQ(file.Open(dir.File("missing").c_str(), FMODE_Read), ERROR_FileOpen);
  RecordBuffer rec;
  std::uint32_t offset = 0;
  EXPECT_EQ(file.ReadRecord(rec, 0, 1), ERROR_FileNotOpen);
  EXPECT_EQ(file.AddRecord(rec, &offset), ERROR_FileNotOpen);
}

TEST(GameFile, RangesOutsideTheRecordsAreCorrupt) {
  ScratchDir dir;
  const std::string base = dir.File("r");
  writeWholeFile(base + ".kg4", Bytes(131072 + 5000, 0x41));
  // The same answers from a reader that reads announced spans.
  for (const bool spans : {false, true}) {
    SCOPED_TRACE(spans);
    GameFile file;
    file.spanReads = spans;
    ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
    file.AnnounceSpan(0, std::uint64_t(1) << 40);
    struct Case {
      const char* what;
      std::uint32_t offset, length;
      ErrorCode want;
    };
    const Case cases[] = {
        {"last 100 bytes of block 0", 131072 - 100, 100, OK},
        {"one byte into block 1", 131072 - 100, 101, ERROR_Corrupt},
        {"length 0 at a block's first byte", 131072, 0, ERROR_Corrupt},
        {"length 0 at offset 0", 0, 0, ERROR_Corrupt},
        {"length 0 inside a block", 10, 0, OK},
        {"the valid bytes of the last block", 131072 + 4000, 1000, OK},
        {"past the valid bytes of the last block", 131072 + 4000, 1001, ERROR_Corrupt},
        {"block blockCount", 2 * 131072, 1, ERROR_Corrupt},
        {"far beyond", 0xFFFF0000u, 10, ERROR_Corrupt},
        {"length that wraps", 5, 0xFFFFFFFFu, ERROR_Corrupt},
    };
    for (const Case& c : cases) {
      RecordBuffer rec;
      EXPECT_EQ(file.ReadRecord(rec, c.offset, c.length), c.want) << c.what;
      if (c.want == OK) {
        EXPECT_EQ(rec.Length(), c.length) << c.what;
      }
    }
    ASSERT_EQ(file.Close(), OK);

    // A file that shrinks under an open reader answers a read error.
    ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
    std::filesystem::resize_file(base + ".kg4", 1000);
    RecordBuffer rec;
    EXPECT_EQ(file.ReadRecord(rec, 10, 10), ERROR_FileRead);
    ASSERT_EQ(file.Close(), OK);
    writeWholeFile(base + ".kg4", Bytes(131072 + 5000, 0x41));
  }
}

// A reader that reads only the spans announced to it gives the bytes of
// every record, whether a record lies in the span or not, in the order of
// the span or not, and whether the span reaches into another block.
TEST(GameFile, SpanReadsGiveEveryRecordsBytes) {
  ScratchDir dir;
  const std::string base = dir.File("s");
  std::vector<std::uint32_t> offsets, lengths;
  {
    GameFile file;
    ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
    RecordBuffer rec;
    rec.Allocate(kGameBlockSize);
    std::mt19937 random(7);
    while (offsets.empty() || offsets.back() < 2 * kGameBlockSize + 20000) {
      const std::uint32_t n = 1 + random() % 3000;
      fillRecord(rec, n, static_cast<std::uint32_t>(offsets.size()));
      std::uint32_t offset = 0;
      ASSERT_EQ(file.AddRecord(rec, &offset), OK);
      offsets.push_back(offset);
      lengths.push_back(n);
    }
    ASSERT_EQ(file.Close(), OK);
  }
  const std::size_t count = offsets.size();
  GameFile file;
  file.spanReads = true;
  ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
  auto read = [&](std::size_t r) {
    RecordBuffer rec;
    ASSERT_EQ(file.ReadRecord(rec, offsets[r], lengths[r]), OK) << r;
    EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), recordBytes(lengths[r], r)) << r;
  };
  auto announce = [&](std::size_t first, std::size_t end) {
    file.AnnounceSpan(offsets[first], std::uint64_t(offsets[end - 1]) + lengths[end - 1]);
  };
  // Claims of 40 records in order, every third one only, as the claims of
  // one worker come.
  for (std::size_t first = 0; first < count; first += 120) {
    const std::size_t end = std::min(count, first + 40);
    announce(first, end);
    for (std::size_t r = first; r < end; ++r) read(r);
  }
  // Backwards in the span, then records outside it, before and after.
  announce(100, 140);
  for (std::size_t r = 140; r-- > 100;) read(r);
  for (std::size_t r : {std::size_t(5), count - 1, std::size_t(99), std::size_t(141)}) read(r);
  // A span that reaches into the next block, and one over the whole file.
  std::size_t cross = 1;
  while (offsets[cross] >> kGameBlockShift == 0) ++cross;
  announce(cross - 10, cross + 10);
  for (std::size_t r = cross - 10; r < cross + 10; ++r) read(r);
  file.AnnounceSpan(0, std::uint64_t(1) << 40);
  for (std::size_t r = count; r-- > 0;) read(r);
  ASSERT_EQ(file.Close(), OK);
}

// Records read in no file order (as after a sort), while another program
// appends to the file or cuts it: the bytes of whole blocks, and a read error
// for the blocks the cut reached, as whole-block reads gave them.
TEST(GameFile, RecordsOfAChangingFileReadInAnyOrder) {
  ScratchDir dir;
  const std::string base = dir.File("c");
  const std::string path = base + ".kg4";
  std::vector<std::uint32_t> offsets, lengths;
  auto write = [&](GameFile& file, std::uint32_t until) {
    RecordBuffer rec;
    rec.Allocate(kGameBlockSize);
    std::mt19937 random(11);
    while (offsets.empty() || offsets.back() < until) {
      const std::uint32_t n = 1 + random() % 2000;
      fillRecord(rec, n, static_cast<std::uint32_t>(offsets.size()));
      std::uint32_t offset = 0;
      ASSERT_EQ(file.AddRecord(rec, &offset), OK);
      offsets.push_back(offset);
      lengths.push_back(n);
    }
  };
  {
    GameFile file;
    ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
    write(file, 2 * kGameBlockSize + 9000);
    ASSERT_EQ(file.Close(), OK);
  }
  const std::size_t count = offsets.size();
  auto blockOf = [&](std::size_t r) { return offsets[r] >> kGameBlockShift; };
  auto firstOf = [&](std::uint32_t block) {
    std::size_t r = 0;
    while (blockOf(r) != block) ++r;
    return r;
  };
  auto expectRecord = [&](GameFile& file, std::size_t r) {
    RecordBuffer rec;
    ASSERT_EQ(file.ReadRecord(rec, offsets[r], lengths[r]), OK) << r;
    EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), recordBytes(lengths[r], r)) << r;
  };
  std::vector<std::size_t> order(count);
  for (std::size_t r = 0; r < count; ++r) order[r] = r;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));

  for (int mode : {FMODE_Read, FMODE_Both}) {
    SCOPED_TRACE(mode);
    GameFile file;
    ASSERT_EQ(file.Open(base.c_str(), mode), OK);
    for (std::size_t r : order) expectRecord(file, r);
    // Two records of one block read one after the other stay readable both.
    const std::size_t a = firstOf(1), b = a + 1;
    RecordBuffer first, second;
    ASSERT_EQ(file.ReadRecord(first, offsets[a], lengths[a]), OK);
    ASSERT_EQ(file.ReadRecord(second, offsets[b], lengths[b]), OK);
    EXPECT_EQ(Bytes(first.Data(), first.Data() + first.Length()), recordBytes(lengths[a], a));
    EXPECT_EQ(Bytes(second.Data(), second.Data() + second.Length()), recordBytes(lengths[b], b));
    ASSERT_EQ(file.Close(), OK);
  }

  // Another program appends: what was there reads as before, and what lies
  // beyond the size seen at open is no record of this file.
  GameFile reader;
  ASSERT_EQ(reader.Open(base.c_str(), FMODE_Read), OK);
  const std::uint32_t size = reader.GetFileSize();
  {
    GameFile writer;
    ASSERT_EQ(writer.Open(base.c_str(), FMODE_Both), OK);
    write(writer, 4 * kGameBlockSize);
    ASSERT_EQ(writer.Close(), OK);
  }
  for (std::size_t r : order) expectRecord(reader, r);
  RecordBuffer rec;
  EXPECT_EQ(reader.ReadRecord(rec, offsets[count], lengths[count]), ERROR_Corrupt);
  ASSERT_EQ(reader.Close(), OK);
  std::filesystem::resize_file(path, size);

  // Another program cuts the file inside block 1, not at a page's end.
  ASSERT_EQ(reader.Open(base.c_str(), FMODE_Read), OK);
  expectRecord(reader, 0);
  std::filesystem::resize_file(path, kGameBlockSize + 5000);
  expectRecord(reader, 1);
  for (std::uint32_t block : {1u, 2u, 1u}) {
    const std::size_t r = firstOf(block);
    EXPECT_EQ(reader.ReadRecord(rec, offsets[r], lengths[r]), ERROR_FileRead) << r;
  }
  expectRecord(reader, 2);
  ASSERT_EQ(reader.Close(), OK);
}

// A cut that comes after the size of the record's block was looked at: the
// copy from the page now gone answers a read error, and no signal ends the
// program.
TEST(GameFile, CutBetweenTwoReadsOfABlockIsAReadError) {
  ScratchDir dir;
  const std::string base = dir.File("p");
  std::uint32_t second = 0;
  {
    GameFile file;
    ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
    RecordBuffer rec;
    rec.Allocate(kGameBlockSize);
    std::uint32_t offset = 0;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      fillRecord(rec, 100000, seed);
      ASSERT_EQ(file.AddRecord(rec, &offset), OK);
    }
    fillRecord(rec, 30000, 4);
    ASSERT_EQ(file.AddRecord(rec, &second), OK);
    ASSERT_EQ(second, 2 * kGameBlockSize + 100000);
    ASSERT_EQ(file.Close(), OK);
  }
  GameFile file;
  ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
  RecordBuffer rec;
  ASSERT_EQ(file.ReadRecord(rec, 2 * kGameBlockSize, 100000), OK);
  std::filesystem::resize_file(base + ".kg4", 2 * kGameBlockSize + 65536);
  EXPECT_EQ(file.ReadRecord(rec, second, 30000), ERROR_FileRead);
  ASSERT_EQ(file.ReadRecord(rec, 0, 100000), OK);
  EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), recordBytes(100000, 1));
  ASSERT_EQ(file.Close(), OK);
}

// A record in the last page of its block, with the file cut (after it was
// opened) inside that page, at the block's end or just past it: read through
// the reader's own mapping and through another reader's.
TEST(GameFile, CutNearTheEndOfABlockIsSeenByEveryReader) {
  constexpr std::uint32_t B = kGameBlockSize;
  struct Record {
    std::uint32_t offset, length, seed;
  };
  // B and C fill block 1, C ending at its last byte; D lies in block 2.
  const Record a{0, 100000, 1}, b{B, 100000, 2}, c{B + 100000, B - 100000, 3}, d{2 * B, 100000, 4};
  struct Case {
    std::uintmax_t cut;  // 0: none
    bool cReads, dReads;
  };
  const Case cases[] = {{0, true, true},
                        {2 * B - 100, false, false},
                        {2 * B, true, false},
                        {2 * B + 100, true, false}};
  for (bool shared : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "cut " << k.cut << (shared ? " shared" : " own"));
      ScratchDir dir;
      const std::string base = dir.File("e");
      {
        GameFile file;
        ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
        RecordBuffer rec;
        rec.Allocate(kGameBlockSize);
        for (const Record& r : {a, b, c, d}) {
          fillRecord(rec, r.length, r.seed);
          std::uint32_t offset = 0;
          ASSERT_EQ(file.AddRecord(rec, &offset), OK);
          ASSERT_EQ(offset, r.offset);
        }
        ASSERT_EQ(file.Close(), OK);
      }
      GameFile owner, reader;
      ASSERT_EQ(owner.Open(base.c_str(), FMODE_Read), OK);
      ASSERT_EQ(reader.Open(base.c_str(), FMODE_Read), OK);
      if (shared) {
        ASSERT_TRUE(reader.ShareMapping(owner));
      }
      if (k.cut != 0) std::filesystem::resize_file(base + ".kg4", k.cut);
      RecordBuffer rec;
      auto reads = [&](const Record& r) {
        const ErrorCode err = reader.ReadRecord(rec, r.offset, r.length);
        if (err == OK) {
          EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), recordBytes(r.length, r.seed));
        }
        return err == OK;
      };
      EXPECT_TRUE(reads(a));
      EXPECT_TRUE(reads(b));
      EXPECT_EQ(reads(c), k.cReads);
      EXPECT_EQ(reads(d), k.dReads);
      EXPECT_EQ(reader.Close(), OK);
      // The reader's close leaves the owner's mapping to the owner.
      ASSERT_EQ(owner.ReadRecord(rec, a.offset, a.length), OK);
      EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), recordBytes(a.length, a.seed));
      EXPECT_EQ(owner.Close(), OK);
    }
  }
}

// A mapping is shared only between readers of one file, and only when the
// owner has one.
TEST(GameFile, MappingSharedOnlyWithAReaderOfTheSameFile) {
  ScratchDir dir;
  const std::string one = dir.File("one"), other = dir.File("other");
  for (const std::string& base : {one, other}) {
    GameFile file;
    ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
    RecordBuffer rec;
    rec.Allocate(kGameBlockSize);
    fillRecord(rec, 500, base == one ? 1 : 2);
    std::uint32_t offset = 0;
    ASSERT_EQ(file.AddRecord(rec, &offset), OK);
    ASSERT_EQ(file.Close(), OK);
  }
  GameFile owner, stranger, unmapped;
  ASSERT_EQ(owner.Open(one.c_str(), FMODE_Read), OK);
  ASSERT_EQ(stranger.Open(other.c_str(), FMODE_Read), OK);
  ASSERT_EQ(unmapped.CreateInMemory(), OK);
  EXPECT_FALSE(stranger.ShareMapping(owner));
  EXPECT_FALSE(stranger.ShareMapping(unmapped));
  RecordBuffer rec;
  ASSERT_EQ(stranger.ReadRecord(rec, 0, 500), OK);
  EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), recordBytes(500, 2));
  GameFile closed;
  EXPECT_FALSE(closed.ShareMapping(owner));
}

TEST(GameFile, AppendThatWouldPass4GBIsRefused) {
  GameFile file;
  ASSERT_EQ(file.CreateInMemory(), OK);
  RecordBuffer rec;
  rec.Allocate(1000);
  std::uint32_t offset = 0;
  fillRecord(rec, 100, 1);
  ASSERT_EQ(file.AddRecord(rec, &offset), OK);
  // Pretend the cache holds the last of 32768 blocks, nearly full.
  file.blockCount = kGameMaxBlocks;
  file.cache.number = std::int32_t(kGameMaxBlocks - 1);
  file.cache.length = file.lastBlockUsed = kGameBlockSize - 50;
  fillRecord(rec, 50, 2);
  ASSERT_EQ(file.AddRecord(rec, &offset), OK);  // fills the block exactly
  EXPECT_EQ(offset, 0xFFFFFFFFu - 49);
  fillRecord(rec, 1, 3);
  EXPECT_EQ(file.AddRecord(rec, &offset), ERROR_FileWrite);  // block 32768 would wrap to 0
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(file.blockCount, kGameMaxBlocks);
  EXPECT_EQ(file.lastBlockUsed, kGameBlockSize);
  file.cache.dirty = false;  // keep the memory stream small
  EXPECT_EQ(file.Close(), OK);
}

TEST(GameFile, RoundTripInMemoryAndOnDisk) {
  ScratchDir dir;
  for (int onDisk = 0; onDisk < 2; ++onDisk) {
    GameFile file;
    const std::string base = dir.File("rt");
    ASSERT_EQ(onDisk ? file.Create(base.c_str(), FMODE_Both) : file.CreateInMemory(), OK);
    std::mt19937 rng(3);
    struct Stored {
      std::uint32_t offset, length, seed;
    };
    std::vector<Stored> stored;
    RecordBuffer rec;
    rec.Allocate(kGameBlockSize);
    for (std::uint32_t i = 0; i < 400; ++i) {
      const std::uint32_t n = rng() % 3000;
      fillRecord(rec, n, i);
      std::uint32_t offset = 0;
      ASSERT_EQ(file.AddRecord(rec, &offset), OK);
      stored.push_back({offset, n, i});
      // Reading between appends makes the cache switch blocks.
      if (i % 37 == 0 && stored.size() > 50) {
        RecordBuffer out;
        const Stored& s = stored[rng() % stored.size()];
        ASSERT_EQ(file.ReadRecord(out, s.offset, s.length), OK);
        EXPECT_EQ(Bytes(out.Data(), out.Data() + out.Length()), recordBytes(s.length, s.seed));
      }
    }
    if (onDisk) {
      ASSERT_EQ(file.Close(), OK);
      ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
    }
    for (const Stored& s : stored) {
      RecordBuffer out;
      ASSERT_EQ(file.ReadRecord(out, s.offset, s.length), OK);
      ASSERT_EQ(Bytes(out.Data(), out.Data() + out.Length()), recordBytes(s.length, s.seed));
    }
    ASSERT_EQ(file.Close(), OK);
  }
}

}  // namespace
