// The book-file format library: the position key against a splitmix64
// written here from its definition, the fingerprint's sampling, the header's
// bytes written out from the format table, and what a reader takes as absent.
#include "storage/book_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "core/position.h"
#include "storage/game_index.h"
#include "tests/support/scratch_dir.h"

namespace {

// splitmix64 as its author defines it: the state advances by the golden
// ratio, each output is the state mixed by two xor-shift-multiplies.
std::vector<std::uint64_t> referenceKeys(std::size_t n) {
  std::uint64_t state = 0x4C756D654B6F7264ull;  // "LumeKord"
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The state moves on before it is mixed, so the first key comes from the seed plus the
    // increment and the seed itself is never an output. Unsigned 64-bit arithmetic wraps, which
    // the sequence relies on.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out.push_back(z ^ (z >> 31));
  }
  return out;
}

TEST(BookFile, KeyTableIsTheSplitmixSequenceFromLumeKord) {
  const auto expected = referenceKeys(kPositionKeyCount);
  const PositionKeyTable& table = positionKeyTable();
  // Stops at the first wrong key: a wrong seed or constant would put the rest off as well, and the
  // index is enough to tell.
  for (unsigned i = 0; i < kPositionKeyCount; ++i) ASSERT_EQ(table[i], expected[i]) << i;
  // Fixed once for every program that reads or writes books.
  EXPECT_EQ(table[0], 0xa85a622f8514ae8bull);
  // Key 1024 comes right after the 64 * 16 keys for a piece on a square and stands for Black to
  // move. The literals catch a slip made alike in the table and in referenceKeys.
  EXPECT_EQ(table[1024], 0x9258867d7ca3a20eull);
}

TEST(BookFile, PositionKeyTakesPiecesAndSideOnly) {
  const auto keys = referenceKeys(kPositionKeyCount);
  Position start;
  start.SetStandardStart();
  // Keys are joined by XOR, so the order of the squares does not matter and an empty square adds
  // nothing.
  std::uint64_t expected = 0;
  // The start position by its squares (a1 = 0 ... h8 = 63).
  const std::uint8_t backRank[8] = {WR, WN, WB, WQ, WK, WB, WN, WR};
  for (unsigned file = 0; file < 8; ++file) {
    // The index is 16 * square + piece code. The white pawn of the e-file, for example, stands on
    // square 8 + 4 = 12 and takes key 16 * 12 + WP; adding 8 to a white code gives the black one.
    expected ^= keys[16 * file + backRank[file]];
    expected ^= keys[16 * (8 + file) + WP];
    expected ^= keys[16 * (48 + file) + WP + 8];
    expected ^= keys[16 * (56 + file) + backRank[file] + 8];
  }
  EXPECT_EQ(positionKey(start), expected);

  Position other = start;
  // None of these four fields may reach the key: positions that differ only in castling rights, en
  // passant square (20 is e3) or counters must share one book entry.
  other.castling = 0;
  other.epSquare = 20;
  other.halfMoveClock = 7;
  other.ply = 9;
  EXPECT_EQ(positionKey(other), expected);
  other.sideToMove = BLACK;
  // Black to move adds exactly one more key, so the two sides' keys for the same pieces differ by
  // keys[1024] alone.
  EXPECT_EQ(positionKey(other), expected ^ keys[1024]);

  Position empty;
  empty.Clear();
  EXPECT_EQ(positionKey(empty), 0u);
}

// An in-memory index of n entries, each with its own offset, length,
// players and date.
void fillIndex(GameIndex* index, std::uint32_t n) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(index->CreateInMemory(), OK);
  std::vector<IndexEntry> entries(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    entries[i].Init();
    // An entry depends on its number i and not on n, so a longer index begins with the very
    // entries of a shorter one. The check on a grown base needs this.
    entries[i].SetOffset(1000 + 37 * i);
    entries[i].SetLength(30 + i % 100);
    entries[i].SetWhite(i % 500);
    entries[i].SetBlack(i % 311 + 1);
    entries[i].SetDate(0x7E800 + i % 4096);
  }
  ASSERT_EQ(index->WriteEntries(entries.data(), 0, n), OK);
  // Writing past the end of the empty index is what raises its game count to n.
  ASSERT_EQ(index->header.numGames, n);
}

// Moves one entry's offset by one and leaves its other fields alone. The offset is part of the
// mix, so the fingerprint changes only if this entry is sampled.
void changeEntry(GameIndex* index, std::uint32_t i) {
  IndexEntry e;
  ASSERT_EQ(index->ReadEntries(&e, i, 1), OK);
  e.SetOffset(e.GetOffset() + 1);
  ASSERT_EQ(index->WriteEntries(&e, i, 1), OK);
}

// The fingerprint from its definition, with the mix written out here.
std::uint64_t referenceFingerprint(GameIndex& index, std::uint32_t n) {
  const auto fin = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  const auto mix = [&index](std::uint32_t i) {
    IndexEntry e;
    EXPECT_EQ(index.ReadEntries(&e, i, 1), OK);
    // Shifts and the product bind tighter than ^, so five separate terms are joined here. The
    // casts come before the shifts because a 32-bit value would lose its high bits.
    return std::uint64_t(e.GetOffset()) << 32 ^ std::uint64_t(e.GetDate()) << 12 ^ e.GetLength() ^
           std::uint64_t(e.GetWhite()) << 40 ^
           std::uint64_t(e.GetBlack()) * kIndexEntryMixMultiplier;
  };
  std::uint64_t state = n ^ kBaseFingerprintSeed;
  // Integer division sets the sampling step: 3999 games give 0 + 1 = 1, 4000 give 2 and 12000 give
  // 3 + 1 = 4.
  const std::uint32_t step = n / 4000 + 1;
  // The counter is 64 bits wide because it is shifted left by 32 in the mix, which ties an entry
  // to its place in the sequence.
  for (std::uint64_t i = 0; i < n; i += step)
    state = fin((mix(std::uint32_t(i)) ^ (i << 32) ^ state) + 0x9E3779B97F4A7C15ull);
  // The last game is mixed in once more, whether or not the step landed on it. This needs n > 0,
  // since n - 1 would wrap.
  return fin((state ^ mix(n - 1)) + 0x9E3779B97F4A7C15ull);
}

TEST(BookFile, FingerprintSamplesEveryEntryBelow4000GamesAndEverySecondAt4000) {
  GameIndex empty;
  ASSERT_EQ(empty.CreateInMemory(), OK);
  // Without games there is no last entry to mix, so the result is the bare seed. It is compared
  // directly because referenceFingerprint cannot take n = 0.
  EXPECT_EQ(computeBaseFingerprint(empty, 0), kBaseFingerprintSeed);

  struct Case {
    std::uint32_t games;
    std::uint32_t changed;  // entry whose offset moves by one
    bool seen;              // whether the fingerprint must change
  };
  // With 4000 games the loop visits 0, 2, ... 3998, so changes to 1 and 3997 go unseen, while 3999
  // counts as the last game. With 12000 it visits 0, 4, 8 and so on, which skips 3.
  const Case cases[] = {
      {3999, 1, true},    {3999, 2, true},  {3999, 3997, true},  {3999, 3998, true},
      {4000, 1, false},   {4000, 2, true},  {4000, 3997, false}, {4000, 3999, true},
      {4000, 3998, true}, {12000, 4, true}, {12000, 3, false},  // step 4
  };
  for (const Case& c : cases) {
    // A fresh index for each case, so that an earlier case's changed entry does not carry over.
    GameIndex index;
    fillIndex(&index, c.games);
    const std::uint64_t before = computeBaseFingerprint(index, c.games);
    EXPECT_EQ(before, referenceFingerprint(index, c.games)) << c.games;
    // A base that only grew keeps the fingerprint of its first games.
    if (c.changed == 1) {
      // Done once for each of the sizes 3999 and 4000. The 50 further games must not count,
      // because the number passed in, not the index's own, sets the step and the last game.
      GameIndex grown;
      fillIndex(&grown, c.games + 50);
      EXPECT_EQ(computeBaseFingerprint(grown, c.games), before) << c.games;
    }
    changeEntry(&index, c.changed);
    EXPECT_EQ(computeBaseFingerprint(index, c.games) != before, c.seen)
        << c.games << " games, entry " << c.changed;
  }
}

TEST(BookFile, HeaderBytesFollowTheTableAndReadBack) {
  // Multi-byte fields mostly get a different value in each byte, so a swapped byte order or a
  // field in the wrong place shows.
  BookFileHeader h;
  h.games = 0x01020304;
  h.depth = 40;
  h.threshold = 5;
  h.bestGames = 200;
  h.fingerprint = 0x1112131415161718ull;
  h.entries = 0x21;
  h.moveRecords = 0x0102030405ull;
  h.references = 7;
  h.writtenAt = -2;
  h.content = 2;
  h.mainGames = 0x0A0B0C0D;
  h.allFingerprint = 0xF1F2F3F4F5F6F7F8ull;
  std::uint8_t bytes[kBookHeaderSize];
  encodeBookHeader(h, bytes);

  // Ten rows of eight fill 80 bytes. The other 16 of the header's 96 are zero by the language's
  // rule for short initialisers, so the encoder must write zeros there too.
  std::uint8_t expected[kBookHeaderSize] = {
      'N',  'V',  'Q',  '1',  3,    0,    0,    0,     // magic, version
      0x04, 0x03, 0x02, 0x01, 40,   0,    0,    0,     // games, depth
      5,    0,    0,    0,    200,  0,    0,    0,     // threshold, best games
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // fingerprint
      0x21, 0,    0,    0,    0,    0,    0,    0,     // E
      0x05, 0x04, 0x03, 0x02, 0x01, 0,    0,    0,     // M
      7,    0,    0,    0,    0,    0,    0,    0,     // R
      0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // time, signed
      2,    0,    0,    0,    0x0D, 0x0C, 0x0B, 0x0A,  // content, main book's games
      0xF8, 0xF7, 0xF6, 0xF5, 0xF4, 0xF3, 0xF2, 0xF1,  // fingerprint of all games
  };
  for (unsigned i = 0; i < kBookHeaderSize; ++i) ASSERT_EQ(bytes[i], expected[i]) << "byte " << i;

  BookFileHeader back;
  ASSERT_TRUE(decodeBookHeader(bytes, &back));
  std::uint8_t again[kBookHeaderSize];
  encodeBookHeader(back, again);
  // Encoding the decoded header again compares the fields all at once: one that decoding dropped
  // would come out with different bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + 96),
            std::vector<std::uint8_t>(bytes, bytes + 96));
  EXPECT_EQ(back.writtenAt, -2);
  // The move records alone take 72 * 4328719365 = 311667794280 bytes, so a size worked out in 32
  // bits would fail here.
  EXPECT_EQ(bookFileSize(back), 96u + 24u * 0x21 + 72u * 0x0102030405ull + 4u * 7);
}

TEST(BookFile, EntryAndMoveRecordBytes) {
  // The values are chosen so that little-endian bytes count up from 1 to 16, and the last four
  // bytes of the entry stay zero.
  BookPositionEntry e{0x0807060504030201ull, 0x0C0B0A09, 0x100F0E0D, 60, 0x1211};
  std::uint8_t eb[kBookEntrySize];
  encodeBookEntry(e, eb);
  const std::uint8_t expectedEntry[kBookEntrySize] = {
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 60, 0, 0x11, 0x12, 0, 0, 0, 0};
  for (unsigned i = 0; i < kBookEntrySize; ++i) EXPECT_EQ(eb[i], expectedEntry[i]) << i;
  const BookPositionEntry eBack = decodeBookEntry(eb);
  EXPECT_EQ(eBack.key, e.key);
  EXPECT_EQ(eBack.referenceCount, e.referenceCount);

  BookMoveRecord r;
  r.from = 12;
  r.to = 28;
  r.promotion = 7;
  r.results[0] = 1;
  r.results[1] = 2;
  r.results[2] = 3;
  r.results[3] = 4;
  r.games = 10;
  r.moverElos = 9;
  r.opponentElos = 8;
  r.years = 6;
  r.latestDate = 0x0FA321;
  // A sum wider than 32 bits: its low byte 2 lands in byte 48 and its 1 five bytes later, in byte
  // 53.
  r.moverEloSum = 0x010000000002ull;
  r.opponentEloSum = 3;
  r.yearSum = 12000;
  std::uint8_t rb[kBookMoveRecordSize];
  encodeBookMoveRecord(r, rb);
  // Only the first 40 bytes are listed; the rest start as zero and the lines below set the sums.
  // Bytes 40 to 47 must stay zero.
  std::uint8_t expected[kBookMoveRecordSize] = {
      12, 28, 7, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4,    0,    0,    0,
      10, 0,  0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 6, 0, 0, 0, 0x21, 0xA3, 0x0F, 0};
  expected[48] = 2;
  expected[53] = 1;
  expected[56] = 3;
  // 12000 is 0x2EE0, so byte 64 holds 0xE0 and byte 65 holds 0x2E.
  expected[64] = 12000 & 0xFF;
  expected[65] = 12000 >> 8;
  for (unsigned i = 0; i < kBookMoveRecordSize; ++i) EXPECT_EQ(rb[i], expected[i]) << i;
  const BookMoveRecord rBack = decodeBookMoveRecord(rb);
  std::uint8_t again[kBookMoveRecordSize];
  encodeBookMoveRecord(rBack, again);
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + 72), std::vector<std::uint8_t>(rb, rb + 72));
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a reader opens it. Opening it also empties a file already there.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(BookFile, ShortOrForeignFilesReadAsAbsent) {
  ScratchDir dir;
  BookFileHeader h;
  h.games = 17;
  std::vector<std::uint8_t> good(kBookHeaderSize);
  encodeBookHeader(h, good.data());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool reads;
  };
  std::vector<std::uint8_t> wrongMagic = good, wrongVersion = good, shortFile = good;
  // Every bad copy differs from the good header in one respect: the last character of the magic,
  // the low byte of the version, or one byte missing from the 96.
  wrongMagic[3] = '2';
  wrongVersion[4] = 2;
  shortFile.pop_back();
  const Case cases[] = {{"good", good, true},
                        {"wrong magic", wrongMagic, false},
                        {"wrong version", wrongVersion, false},
                        {"95 bytes", shortFile, false},
                        {"empty", {}, false}};
  for (const Case& c : cases) {
    const std::string path = dir.File("b.vql");
    writeFile(path, c.bytes);
    BookFileHeader read;
    EXPECT_EQ(readBookHeader(path, &read), c.reads) << c.name;
    if (c.reads) {
      EXPECT_EQ(read.games, 17u);
    }
  }
  BookFileHeader none;
  // A missing file gets the same answer as a malformed one, so callers have one case to handle.
  EXPECT_FALSE(readBookHeader(dir.File("absent.vql"), &none));
}

TEST(BookFile, FileNamesAndOldNames) {
  EXPECT_EQ(bookFileStem("/d/base", 0), "/d/base");
  EXPECT_EQ(bookFileStem("/d/base", 1), "/d/base.classical");
  EXPECT_EQ(bookFileStem("/d/base", 2), "/d/base.rapid");
  EXPECT_EQ(bookFileStem("/d/base", 3), "/d/base.blitz");
  const BookPaths p = bookPaths("/d/base.rapid");
  EXPECT_EQ(p.main, "/d/base.rapid.vql");
  EXPECT_EQ(p.online, "/d/base.rapid.online.vql");
  EXPECT_EQ(p.mainAdditions, "/d/base.rapid.ajouts.vql");
  EXPECT_EQ(p.onlineAdditions, "/d/base.rapid.ajouts.online.vql");

  ScratchDir dir;
  const std::string base = dir.File("b");
  // The single byte in a file tells afterwards which file its content came from.
  writeFile(base + ".nvq", {1});
  writeFile(base + ".online.nvq", {2});
  writeFile(base + ".online.vql", {3});  // a present new name stays
  writeFile(base + ".nvp", {4});
  renameOldBookFiles(base);
  // b.nvq became b.vql and b.nvp became b.vqp. b.online.nvq keeps its old name because its new one
  // was taken.
  EXPECT_EQ(dir.Files(),
            (std::vector<std::string>{"b.online.nvq", "b.online.vql", "b.vql", "b.vqp"}));
  std::ifstream kept(base + ".online.vql", std::ios::binary);
  // Byte 3 rather than 2 shows that the old online file did not overwrite the new one.
  EXPECT_EQ(kept.get(), 3);
}

}  // namespace
