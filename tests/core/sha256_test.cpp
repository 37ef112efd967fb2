/*
 * Checks SHA-256 hashing in one call over a buffer, in incremental pieces, and over a file named
 * by path. The first two run through one table of messages and expected lowercase hex digests. The
 * file tests take the empty message's digest from that table by index, so that entry has to stay
 * first. Each file test works on its own temporary file, created before the test body runs and
 * removed after it.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

namespace {

struct Vector {
  std::string message;
  const char* digest;
};

// FIPS 180-4 examples and messages around the padding boundaries (55 bytes
// still fit the length in the same block, 56 do not).
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
     "mnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, StandardVectors) {
  for (const Vector& v : kVectors)
    EXPECT_EQ(sha256Hex(v.message.data(), v.message.size()), v.digest)
        << "length " << v.message.size();
}

TEST(Sha256, PiecewiseUpdatesGiveTheSameDigest) {
  // Feeding in pieces that straddle block boundaries must not change the result.
  for (const Vector& v : kVectors) {
    // Against 64-byte blocks, 63 and 65 shift the split by one byte per update, and 64 lands
    // exactly on the boundary. The empty message makes no Update call, so Final alone must give
    // its digest.
    for (std::size_t piece : {1u, 7u, 63u, 64u, 65u}) {
      Sha256 hash;
      // The last piece is cut to what remains: 119 bytes in pieces of 64 go in as 64 and 55.
      for (std::size_t at = 0; at < v.message.size(); at += piece)
        hash.Update(v.message.data() + at, std::min(piece, v.message.size() - at));
      EXPECT_EQ(Sha256::ToHex(hash.Final()), v.digest)
          << "length " << v.message.size() << " piece " << piece;
    }
  }
}

class Sha256File : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkstemp puts the name it picked over the X characters.
    char pattern[] = "/tmp/vorq-sha256-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& bytes) {
    // Opening with "wb" empties the file, so a second Write replaces the first.
    FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  std::string path_;
};

TEST_F(Sha256File, DigestOfFiles) {
  std::string hex;
  Write("");
  ASSERT_EQ(sha256OfFile(path_.c_str(), &hex), OK);
  EXPECT_EQ(hex, kVectors[0].digest);
  // More than one 64 KB read piece.
  Write(std::string(1000000, 'a'));
  ASSERT_EQ(sha256OfFile(path_.c_str(), &hex), OK);
  EXPECT_EQ(hex, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_F(Sha256File, MissingFileAndDirectory) {
  // A marker value, to show that a failed call leaves the output string alone.
  std::string hex = "unchanged";
  EXPECT_EQ(sha256OfFile((path_ + ".missing").c_str(), &hex), ERROR_FileOpen);
  // A directory opens on Linux but cannot be read: no digest of nothing.
  const ErrorCode code = sha256OfFile("/tmp", &hex);
  EXPECT_NE(code, OK);
  EXPECT_EQ(hex, "unchanged");
}

}  // namespace
