// Filters, the packed form and its file form.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core/utf8_file.h"
#include "storage/filter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Filter filterOf(const Bytes& values) {
  Filter f(static_cast<std::uint32_t>(values.size()));
  for (std::uint32_t i = 0; i < values.size(); ++i) f.Set(i, values[i]);
  return f;
}

TEST(Filter, InitFillAppendCount) {
  Filter f(5);
  EXPECT_EQ(f.count, 5u);
  EXPECT_EQ(f.selected, 5u);
  EXPECT_EQ(f.capacity, 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(f.values[i], 1);
  f.Fill(0);
  EXPECT_EQ(f.selected, 0u);
  f.Fill(7);
  EXPECT_EQ(f.selected, 5u);
  EXPECT_EQ(f.values[4], 7);

  EXPECT_EQ(f.Append(0), 5u);  // count reached capacity: grows by 1000
  EXPECT_EQ(f.capacity, 1005u);
  EXPECT_EQ(f.Append(3), 6u);
  EXPECT_EQ(f.count, 7u);
  EXPECT_EQ(f.selected, 6u);
  EXPECT_EQ(f.values[6], 3);
  EXPECT_EQ(f.values[0], 7);  // kept across the growth

  EXPECT_EQ(f.CountSelectedIn(6), 5u);
  EXPECT_EQ(f.CountSelectedIn(7), 6u);
  EXPECT_EQ(f.CountSelectedIn(0), 0u);
  EXPECT_EQ(f.CountSelectedIn(8), 0u);

  f.SaveCopy(42);
  EXPECT_EQ(f.savedFlag, 1);
  EXPECT_EQ(f.savedTag, 42);
  EXPECT_EQ(f.saved[6], 3);
  f.Reallocate(3);  // cut: count and selected follow, the saved copy is gone
  EXPECT_EQ(f.count, 3u);
  EXPECT_EQ(f.selected, 3u);
  EXPECT_EQ(f.savedFlag, 0);

  auto copy = f.Clone();
  EXPECT_EQ(copy->count, 3u);
  EXPECT_EQ(copy->selected, 3u);
  EXPECT_EQ(copy->values[2], 7);
  EXPECT_EQ(copy->savedFlag, 0);
}

TEST(Filter, IndexOfNthTellsNoneFromFirstGame) {
  Filter f = filterOf({5, 0, 0, 2, 0, 9});
  EXPECT_EQ(f.IndexOfNth(1), 0u);  // the first game
  EXPECT_EQ(f.IndexOfNth(2), 3u);
  EXPECT_EQ(f.IndexOfNth(3), 5u);
  EXPECT_EQ(f.IndexOfNth(4), std::nullopt);
  EXPECT_EQ(f.IndexOfNth(0), std::nullopt);
  EXPECT_EQ(f.IndexOfNth(2), 3u);  // backwards after the cache
  // A change clears the cached question.
  EXPECT_EQ(f.IndexOfNth(2), 3u);
  f.Set(1, 4);
  EXPECT_EQ(f.IndexOfNth(2), 1u);
  EXPECT_EQ(f.IndexOfNth(3), 3u);
  f.Fill(0);
  EXPECT_EQ(f.IndexOfNth(1), std::nullopt);

  Filter empty(0);
  EXPECT_EQ(empty.IndexOfNth(1), std::nullopt);

  // Against a plain walk, stepping forwards and backwards.
  std::mt19937 rng(7);
  Bytes values(500);
  for (auto& v : values) v = rng() % 3 == 0 ? 1 + rng() % 200 : 0;
  Filter g = filterOf(values);
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < values.size(); ++i)
    if (values[i] != 0) expected.push_back(i);
  ASSERT_EQ(g.selected, expected.size());
  for (std::uint32_t n = 1; n <= expected.size(); ++n) EXPECT_EQ(g.IndexOfNth(n), expected[n - 1]);
  for (int n = static_cast<int>(expected.size()); n >= 1; n -= 7)
    EXPECT_EQ(g.IndexOfNth(static_cast<std::uint32_t>(n)), expected[n - 1]);
}

// Packed forms written out by hand from the format's table.
TEST(CompressedFilter, PackedFormsByteForByte) {
  struct {
    const char* what;
    Bytes values;
    Bytes packed;
  } cases[] = {
      // 1000 games all 1: one run code, the value 1, 0 and 1000 as 32-bit big-endian.
      {"1000 x 1", Bytes(1000, 1), {1, 0x02, 1, 0, 0x00, 0x00, 0x03, 0xE8}},
      // Eight 1s: codes 3,1,1,1 (0x57) with the literal 1, then 1,1,1,1 (0x55); each fourth
      // code places the next code byte's slot, so a last, empty code byte closes the form.
      {"8 x 1", Bytes(8, 1), {1, 0x57, 1, 0x55, 0}},
      // Nine equal values are one run with a one-byte length.
      {"9 x 1", Bytes(9, 1), {1, 0x02, 1, 9}},
      // 300 zeros: a run with the 32-bit length.
      {"300 x 0", Bytes(300, 0), {1, 0x02, 0, 0, 0x00, 0x00, 0x01, 0x2C}},
      {"no game", {}, {0}},
      {"one game", {4}, {0, 4}},
      {"all differ", {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      // 0,0,5,5,0,0,0,0,0,0,0,0,0,0 : codes 0,0,3,1 | run(0 x 10); the second code byte's
      // slot is placed when code 1 (the fourth) is written, before any later data.
      {"mixed", {0, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0x70, 5, 0x02, 0, 10}},
      // 20 x 3, 4, 4: a run, then 4 is a new literal (the run did not make 3 the last
      // literal) and the second 4 repeats it: codes 2, 3, 1 (0x1E).
      {"run then literal",
       [] {
         Bytes v(20, 3);
         v.push_back(4);
         v.push_back(4);
         return v;
       }(),
       {1, 0x1E, 3, 20, 4}},
  };
  for (const auto& tc : cases) {
    Filter f = filterOf(tc.values);
    CompressedFilter cf;
    cf.CompressFrom(f);
    EXPECT_EQ(cf.bytes, tc.packed) << tc.what;
    EXPECT_EQ(cf.count, tc.values.size());
    EXPECT_EQ(cf.selected, f.selected);

    Filter back(static_cast<std::uint32_t>(tc.values.size()));
    ASSERT_EQ(cf.UncompressTo(back), OK) << tc.what;
    EXPECT_EQ(Bytes(back.values.get(), back.values.get() + back.count), tc.values) << tc.what;
    EXPECT_EQ(back.selected, f.selected) << tc.what;
  }
}

TEST(CompressedFilter, RoundTripsAndFallsBackToLiteral) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::uint32_t n = rng() % 700;
    Bytes values(n);
    int style = round % 3;
    for (auto& v : values)
      v = style == 0   ? static_cast<std::uint8_t>(rng())
          : style == 1 ? (rng() % 10 == 0 ? 1 + rng() % 3 : 0)
                       : 1;
    for (std::uint32_t i = 0; i + 40 < n && style == 1; i += 97)
      std::fill(values.begin() + i, values.begin() + i + 30, 2);
    Filter f = filterOf(values);
    CompressedFilter cf;
    cf.CompressFrom(f);
    ASSERT_LE(cf.PackedLength(), n + 1);
    if (n <= 1) {
      ASSERT_EQ(cf.bytes[0], 0);
    }
    if (cf.bytes[0] == 1) {
      ASSERT_LE(cf.PackedLength(), n);
    }
    Filter back(n);
    ASSERT_EQ(cf.UncompressTo(back), OK);
    ASSERT_EQ(Bytes(back.values.get(), back.values.get() + n), values) << "round " << round;
    ASSERT_EQ(back.selected, f.selected);
  }
  // Values that all differ cannot be coded shorter than N bytes.
  Bytes distinct(200);
  for (int i = 0; i < 200; ++i) distinct[i] = static_cast<std::uint8_t>(i + 1);
  CompressedFilter cf;
  cf.CompressFrom(filterOf(distinct));
  EXPECT_EQ(cf.PackedLength(), 201u);
  EXPECT_EQ(cf.bytes[0], 0);
}

TEST(CompressedFilter, BadPackedFormsAreRefused) {
  struct {
    const char* what;
    Bytes packed;
    std::uint32_t n;
  } cases[] = {
      {"empty", {}, 3},
      {"literal too short", {0, 1, 1}, 3},
      {"literal too long", {0, 1, 1, 1, 1}, 3},
      {"unknown form", {2, 1, 1}, 2},
      {"run longer than values left", {1, 0x02, 1, 9}, 8},
      {"run with 32-bit length too long", {1, 0x02, 1, 0, 0, 0, 0x10, 0}, 100},
      {"run length cut off", {1, 0x02, 1, 0, 0, 0}, 100},
      {"literal value missing", {1, 0x03}, 1},
      {"bytes left over", {1, 0x02, 1, 9, 0}, 9},
      {"values left over", {1, 0x02, 1, 9}, 14},  // codes 2,0,0,0 give 12 values, then nothing
      {"next code byte missing", {1, 0x57, 1}, 8},
  };
  for (const auto& tc : cases) {
    Bytes dest(tc.n + 1, 0xEE);
    EXPECT_EQ(unpackFilterBytes(tc.packed.data(), dest.data(),
                                static_cast<std::uint32_t>(tc.packed.size()), tc.n),
              ERROR_Corrupt)
        << tc.what;
    EXPECT_EQ(dest[tc.n], 0xEE) << tc.what << ": wrote past the values";
  }

  // A filter of another size is refused and stays as it was.
  CompressedFilter cf;
  cf.CompressFrom(filterOf({0, 3, 3}));
  Filter other = filterOf({1, 1, 1, 1});
  EXPECT_EQ(cf.UncompressTo(other), ERROR_Corrupt);
  EXPECT_EQ(other.selected, 4u);
  // A bad form leaves the filter untouched.
  cf.bytes = {1, 0x03};  // literal value missing
  Filter same = filterOf({7, 0, 7});
  EXPECT_EQ(cf.UncompressTo(same), ERROR_Corrupt);
  EXPECT_EQ(Bytes(same.values.get(), same.values.get() + 3), (Bytes{7, 0, 7}));
  EXPECT_EQ(same.selected, 2u);
}

class FileForm : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { std::fclose(file_); }
  void Put(const Bytes& b) {
    std::rewind(file_);
    std::fwrite(b.data(), 1, b.size(), file_);
    std::fflush(file_);
    std::rewind(file_);
  }
  Bytes Contents() {
    std::fflush(file_);
    std::rewind(file_);
    Bytes b;
    int c;
    while ((c = std::fgetc(file_)) != EOF) b.push_back(static_cast<std::uint8_t>(c));
    return b;
  }
  std::FILE* file_ = nullptr;
};

TEST_F(FileForm, WriteAndReadByteForByte) {
  CompressedFilter cf;
  cf.CompressFrom(filterOf(Bytes(8, 1)));
  ASSERT_EQ(cf.WriteFile(file_), OK);
  const Bytes expected = {0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 5, 1, 0x57, 1, 0x55, 0};
  EXPECT_EQ(Contents(), expected);

  std::rewind(file_);
  CompressedFilter in;
  ASSERT_EQ(in.ReadFile(file_, 8), OK);
  EXPECT_EQ(in.count, 8u);
  EXPECT_EQ(in.selected, 8u);
  EXPECT_EQ(in.bytes, cf.bytes);
}

#ifdef VORQ_FAULT_INJECTION
TEST_F(FileForm, FailedWritesAreReported) {
  CompressedFilter cf;
  cf.CompressFrom(filterOf(Bytes(8, 1)));
  faultseam::disarm();
  ASSERT_EQ(cf.WriteFile(file_), OK);
  const int writes = faultseam::calls(faultseam::Kind::Write);
  ASSERT_GE(writes, 1);
  for (int i = 1; i <= writes; ++i) {
    faultseam::arm(faultseam::Kind::Write, i, faultseam::Failure::NoSpace);
    EXPECT_EQ(cf.WriteFile(file_), ERROR_FileWrite) << "write " << i;
  }
  faultseam::disarm();
}
#endif

TEST_F(FileForm, HostileHeadersAreRefusedWithoutAllocating) {
  struct {
    const char* what;
    Bytes file;
    std::uint32_t maxCount;
    ErrorCode expected;
  } cases[] = {
      // A length of 4 GB over 3 data bytes: refused, never allocated.
      {"length beyond data",
       {0, 0, 0, 3, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xF0, 0, 1, 1},
       0xFFFFFFFFu,
       ERROR_Corrupt},
      // A huge count and length but only a few bytes in the file.
      {"huge count and length",
       {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2},
       0xFFFFFFFFu,
       ERROR_Corrupt},
      {"length above count + 1",
       {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 5, 0, 1, 1, 1, 1},
       100,
       ERROR_Corrupt},
      {"count above the database's games",
       {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 4, 0, 1, 1, 1},
       2,
       ERROR_Corrupt},
      {"selected above count",
       {0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 1, 1, 1},
       100,
       ERROR_Corrupt},
      {"zero length", {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0}, 100, ERROR_Corrupt},
      {"bad packed form", {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 1, 0x02, 1}, 100, ERROR_Corrupt},
      {"header cut off", {0, 0, 0, 3, 0, 0}, 100, ERROR_Corrupt},
      {"good", {0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 4, 0, 1, 0, 1}, 3, OK},
  };
  for (const auto& tc : cases) {
    // A fresh file each time so that stale bytes of a longer case cannot be read.
    std::fclose(file_);
    file_ = std::tmpfile();
    Put(tc.file);
    CompressedFilter cf;
    cf.CompressFrom(filterOf({9, 9}));
    EXPECT_EQ(cf.ReadFile(file_, tc.maxCount), tc.expected) << tc.what;
    if (tc.expected != OK) {
      EXPECT_EQ(cf.count, 0u) << tc.what;
      EXPECT_TRUE(cf.bytes.empty()) << tc.what;
    }
  }
}

}  // namespace
