// The tree caches every slot owns: sizing and emptying.
#include "slots/tree_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "core/utf8_file.h"
#include "tests/support/scratch_dir.h"

namespace {

// Exercises the tree cache in memory and through its .ktc file. The in-memory tests fill small
// caches with king-only positions and bare totals, then check which slot each Add takes, what
// Clear and Resize keep, and how the lowest total and the cursor steer replacement. The file tests
// compare WriteFile with bytes assembled by hand in OneEntry, then feed ReadFile patched, cut and
// bit-flipped versions of them. Patched bodies get a fresh digest, so that the value checks are
// reached and not just the digest check.
TEST(TreeCache, SizedEmptiedAndDestroyed) {
  TreeCache cache;
  cache.Init();
  EXPECT_EQ(cache.capacity, 0u);
  EXPECT_EQ(cache.entries, nullptr);
  cache.SetSize(kTreeCacheSize);
  ASSERT_NE(cache.entries, nullptr);
  EXPECT_EQ(cache.capacity, 1000u);
  EXPECT_EQ(cache.used, 0u);
  for (std::uint32_t i = 0; i < cache.capacity; ++i) {
    EXPECT_EQ(cache.entries[i].tree.count, 0u);
    EXPECT_EQ(cache.entries[i].tree.total, 0u);
    EXPECT_EQ(cache.entries[i].filter, nullptr);
  }

  // Two trees in use, as a tree search leaves them.
  Filter games(5);
  // The entries are filled directly and not through Add, so the bookkeeping fields below have to
  // be set by hand.
  for (std::uint32_t i = 0; i < 2; ++i) {
    cache.entries[i].filter = std::make_unique<CompressedFilter>();
    cache.entries[i].filter->CompressFrom(games);
    cache.entries[i].tree.total = 10 + i;
  }
  cache.used = 2;
  // Cursor and policy both get values a fresh cache would not show by chance, so the checks can
  // tell that Clear resets the first and keeps the second.
  cache.cursor = 1;
  cache.policy = kTreeCacheRoundRobin;
  cache.lowestTotal = 10;
  cache.lowestIndex = 0;
  cache.Clear();
  EXPECT_EQ(cache.used, 0u);
  EXPECT_EQ(cache.cursor, 0u);
  EXPECT_EQ(cache.entries[0].filter, nullptr);
  EXPECT_EQ(cache.entries[1].filter, nullptr);
  EXPECT_EQ(cache.capacity, 1000u);
  EXPECT_EQ(cache.policy, kTreeCacheRoundRobin);
  // Clear leaves the lowest total behind, so on an emptied cache it describes a tree that is gone.
  EXPECT_EQ(cache.lowestTotal, 10u);

  cache.SetSize(kRecentTreeCacheSize);
  EXPECT_EQ(cache.capacity, 100u);
  EXPECT_EQ(cache.policy, kTreeCacheRoundRobin);  // the policy is the caller's
  cache.Destroy();
  EXPECT_EQ(cache.capacity, 0u);
  EXPECT_EQ(cache.entries, nullptr);
  cache.Clear();  // harmless on a destroyed cache
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding, replacing and resizing; the tree cache file.

namespace {

// A position told apart by where the white king stands (squares 0-63, and
// with Black to move 64-127), so that tests can make many distinct keys.
Position keyPosition(unsigned n) {
  Position p;
  p.Clear();
  // Keys are distinct for n from 0 to 127: 65 gives square 1 with Black to move. From 128 on they
  // repeat, 128 being the same key as 64.
  const unsigned square = n % 64;
  p.PlacePiece(WK, static_cast<std::uint8_t>(square));
  // The black king gives way when the white king needs square 63, so the two never share a square.
  p.PlacePiece(BK, static_cast<std::uint8_t>(square == 63 ? 61 : 63));
  p.sideToMove = n >= 64 ? BLACK : WHITE;
  return p;
}

// A tree without nodes is enough for the replacement rules, which go by the total.
TreeResult treeOfTotal(std::uint32_t total) {
  TreeResult tree{};
  tree.total = total;
  return tree;
}

Filter gamesFilter(std::uint32_t n) { return Filter(n); }

TEST(TreeCacheAdd, SamePositionKeepsTheFirstTreeAndMovesTheCursor) {
  TreeCache cache;
  cache.SetSize(4);
  const Filter games = gamesFilter(3);
  EXPECT_TRUE(cache.Add(keyPosition(1), treeOfTotal(7), games));
  EXPECT_TRUE(cache.Add(keyPosition(2), treeOfTotal(8), games));
  // Adding a known position still returns true, but the stored total stays 7 and not 99, and the
  // cursor goes to that entry's index, 0.
  EXPECT_TRUE(cache.Add(keyPosition(1), treeOfTotal(99), games));
  EXPECT_EQ(cache.used, 2u);
  EXPECT_EQ(cache.cursor, 0u);
  ASSERT_NE(cache.Lookup(keyPosition(1)), nullptr);
  EXPECT_EQ(cache.Lookup(keyPosition(1))->tree.total, 7u);
  EXPECT_EQ(cache.Lookup(keyPosition(65)), nullptr);  // same squares, Black to move
  EXPECT_EQ(cache.IndexOf(keyPosition(2)), 1);
}

TEST(TreeCacheAdd, FullMainCacheRefusesSmallerTotalsAndReplacesTheLowest) {
  TreeCache cache;
  cache.SetSize(3);
  const Filter games = gamesFilter(2);
  cache.Add(keyPosition(1), treeOfTotal(800), games);
  cache.Add(keyPosition(2), treeOfTotal(500), games);
  cache.Add(keyPosition(3), treeOfTotal(900), games);
  EXPECT_EQ(cache.lowestTotal, 500u);
  EXPECT_EQ(cache.lowestIndex, 1u);
  // One below the lowest total is refused, while an equal total, 500 below, is accepted and takes
  // over slot 1.
  EXPECT_FALSE(cache.Add(keyPosition(4), treeOfTotal(499), games));
  EXPECT_EQ(cache.Lookup(keyPosition(4)), nullptr);
  EXPECT_TRUE(cache.Add(keyPosition(5), treeOfTotal(500), games));
  EXPECT_EQ(cache.Lookup(keyPosition(2)), nullptr);
  EXPECT_EQ(cache.IndexOf(keyPosition(5)), 1);
  EXPECT_EQ(cache.lowestTotal, 500u);  // the replaced entry stays the lowest
  EXPECT_EQ(cache.lowestIndex, 1u);
  // The totals become 800, 1000 and 900, so the lowest has to be searched for again and moves from
  // slot 1 to slot 0.
  EXPECT_TRUE(cache.Add(keyPosition(6), treeOfTotal(1000), games));
  EXPECT_EQ(cache.IndexOf(keyPosition(6)), 1);
  EXPECT_EQ(cache.lowestTotal, 800u);  // the first entry of the smallest total
  EXPECT_EQ(cache.lowestIndex, 0u);
}

TEST(TreeCacheAdd, FullRoundRobinCacheReplacesInTurnAfterTheCursor) {
  TreeCache cache;
  cache.SetSize(kRecentTreeCacheSize);
  cache.policy = kTreeCacheRoundRobin;
  const Filter games = gamesFilter(1);
  // Filling free slots leaves the cursor where the next replacement goes to slot 1, not slot 0.
  // Slot 0 gets its turn only after the wrap at the end.
  for (unsigned i = 0; i < 100; ++i) cache.Add(keyPosition(i), treeOfTotal(i), games);
  const unsigned expected[] = {1, 2};
  for (unsigned i = 0; i < 2; ++i) {
    // A total of 0 gets in although the cache is full: round robin does not compare totals.
    cache.Add(keyPosition(100 + i), treeOfTotal(0), games);
    EXPECT_EQ(cache.IndexOf(keyPosition(100 + i)), static_cast<int>(expected[i]));
  }
  // The keys of the helper run out before 97 more turns: go to the end.
  cache.cursor = 98;
  cache.Add(keyPosition(127), treeOfTotal(0), games);
  EXPECT_EQ(cache.IndexOf(keyPosition(127)), 99);
  // Slot 99 was the last one, so this turn wraps to slot 0 and the next goes on to slot 1.
  cache.Add(keyPosition(126), treeOfTotal(0), games);
  EXPECT_EQ(cache.cursor, 0u);
  cache.Add(keyPosition(125), treeOfTotal(0), games);
  EXPECT_EQ(cache.cursor, 1u);
}

TEST(TreeCacheAdd, CapacityZeroStoresNothing) {
  TreeCache cache;
  cache.Init();
  // Without SetSize there is no entry array to write to, so Add has to refuse before it picks a
  // slot.
  EXPECT_FALSE(cache.Add(keyPosition(1), treeOfTotal(5), gamesFilter(1)));
  EXPECT_EQ(cache.used, 0u);
}

TEST(TreeCacheResize, LargerKeepsEveryTreeSmallerEmpties) {
  TreeCache cache;
  cache.SetSize(3);
  const Filter games = gamesFilter(4);
  for (unsigned i = 0; i < 3; ++i) cache.Add(keyPosition(i), treeOfTotal(10 + i), games);
  cache.Resize(5);
  EXPECT_EQ(cache.capacity, 5u);
  EXPECT_EQ(cache.used, 3u);
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_NE(cache.Lookup(keyPosition(i)), nullptr);
    EXPECT_EQ(cache.Lookup(keyPosition(i))->tree.total, 10 + i);
    EXPECT_EQ(cache.Lookup(keyPosition(i))->filter->count, 4u);
  }
  // A total of 1 is below the 10 to 12 already stored, yet it is taken: totals count only once the
  // cache is full, and here 3 of 5 slots are used.
  EXPECT_TRUE(cache.Add(keyPosition(3), treeOfTotal(1), games));
  EXPECT_EQ(cache.used, 4u);
  // Four trees do not fit into two slots, and the cache drops them all instead of choosing which
  // to keep.
  cache.Resize(2);
  EXPECT_EQ(cache.capacity, 2u);
  EXPECT_EQ(cache.used, 0u);
  EXPECT_EQ(cache.Lookup(keyPosition(0)), nullptr);
}

// A file that cannot be opened gives an empty vector, so a comparison with expected bytes fails
// instead of crashing.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating matters because the corrupt-file cases reuse one path: a shorter case must not keep
// the tail of a longer one. The stream closes on return, so the bytes are on file before ReadFile
// runs.
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// High byte first, whatever the machine's byte order: 450 becomes 0, 0, 1, 194.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

// The bytes followed by their SHA-256 digest, as the file ends.
std::vector<std::uint8_t> withDigest(std::vector<std::uint8_t> b) {
  // The parameter is a copy, so the caller's body stays without a digest and can be patched again.
  // The eight digest words add 32 bytes, high byte first.
  Sha256 hash;
  hash.Update(b.data(), b.size());
  for (std::uint32_t word : hash.Final()) put32(b, word);
  return b;
}

// One entry: kings on e1 and e8, White to move, one node; filter 1 0 2.
struct OneEntry {
  Position position;
  TreeResult tree{};
  Filter filter{3};

  OneEntry() {
    position.Clear();
    position.PlacePiece(WK, 4);
    position.PlacePiece(BK, 60);
    TreeNode& node = tree.nodes[0];
    // The last value, 77, has no counterpart in Body: the file does not carry that field.
    node.move = ChessMove{0, WK, 4, 12, 0, EMPTY, EMPTY, 12, 3, 64, 0x0102, 77};
    // All eight bytes are copied, with letters after the terminator, because the file stores the
    // whole array and not just the text up to the zero.
    std::memcpy(node.san, "Ke2\0xyz", 8);
    // The four results add up to the 3 games, and the tree's total is 3 as well; ReadFile refuses
    // a file where these sums disagree.
    node.results[0] = 0;
    node.results[1] = 1;
    node.results[2] = 1;
    node.results[3] = 1;
    node.games = 3;
    node.score = 450;
    node.eco = 0x1234;
    node.moverRated = 2;
    node.moverEloSum = 0x100000007ull;  // the file keeps the low 32 bits
    node.opponentRated = 3;
    node.opponentEloSum = 6000;
    node.datedGames = 3;
    // As with the rating sum, the high bits are lost in the file. The low 32 bits are 6000, an
    // average year of 2000 over 3 dated games.
    node.yearSum = 0x200001770ull;
    node.latestDate = 0xABCDE;
    tree.count = 1;
    tree.total = 3;
    filter.Set(0, 1);
    filter.Set(1, 0);
    filter.Set(2, 2);
  }

  // The file's bytes, written out from the format's table.
  std::vector<std::uint8_t> Bytes(std::uint32_t capacity) const {
    return withDigest(Body(capacity));
  }
  // The same without the digest that ends the file.
  std::vector<std::uint8_t> Body(std::uint32_t capacity) const {
    // Six fixed bytes and four 32-bit numbers make a header of 22 bytes; the offsets in the
    // corrupt-file test count on that.
    std::vector<std::uint8_t> b = {'k', 't', 'c', 'M', 0x01, 0x90};
    put32(b, capacity);
    put32(b, 1);     // used
    put32(b, 3);     // lowest total
    put32(b, 0);     // lowest index
    b.push_back(0);  // side
    for (int sq = 0; sq < 64; ++sq) b.push_back(sq == 4 ? WK : sq == 60 ? BK : EMPTY);
    put32(b, 1);  // count
    put32(b, 3);  // total
    // move: piece-list index, piece, from, to, captured index, captured,
    // promotion, 0, capture square, castling, en passant, half-move clock
    for (std::uint8_t v : {0, int(WK), 4, 12, 0, int(EMPTY), int(EMPTY), 0, 12, 3, 64})
      b.push_back(v);
    put16(b, 0x0102);
    for (char c : {'K', 'e', '2', '\0', 'x', 'y', 'z', '\0'}) b.push_back(std::uint8_t(c));
    for (std::uint32_t v : {0u, 1u, 1u, 1u, 3u, 450u}) put32(b, v);
    put16(b, 0x1234);
    for (std::uint32_t v : {2u, 7u, 3u, 6000u, 3u, 0x1770u, 0xABCDEu}) put32(b, v);
    // filter: games, selected, packed length, then the literal form
    for (std::uint32_t v : {3u, 2u, 4u}) put32(b, v);
    // A leading 0, then one byte for each game's filter value: four bytes, which is the packed
    // length written just before.
    for (std::uint8_t v : {0, 1, 0, 2}) b.push_back(v);
    return b;
  }
};

TEST(TreeCacheFile, OneEntryIsWrittenAsTheTableSaysAndReadBack) {
  ScratchDir dir("vorq-ktc");
  const std::string base = dir.File("games");
  OneEntry one;
  TreeCache cache;
  cache.SetSize(3);
  ASSERT_TRUE(cache.Add(one.position, one.tree, one.filter));
  ASSERT_EQ(cache.WriteFile(base.c_str()), OK);
  EXPECT_EQ(fileBytes(base + ".ktc"), one.Bytes(3));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"games.ktc"});  // no .tmp left

  TreeCache loaded;
  // Capacity and cursor differ from what the file leads to, so the checks show that a read takes
  // over capacity 3 and resets the cursor to 0.
  loaded.SetSize(1000);
  loaded.policy = kTreeCacheRoundRobin;
  loaded.cursor = 5;
  ASSERT_EQ(loaded.ReadFile(base.c_str()), OK);
  EXPECT_EQ(loaded.capacity, 3u);
  EXPECT_EQ(loaded.used, 1u);
  EXPECT_EQ(loaded.policy, kTreeCacheRoundRobin);  // its own, not the file's
  EXPECT_EQ(loaded.cursor, 0u);
  const TreeCacheEntry* entry = loaded.Lookup(one.position);
  ASSERT_NE(entry, nullptr);
  const TreeNode& node = entry->tree.nodes[0];
  EXPECT_STREQ(node.san, "Ke2");
  EXPECT_EQ(node.move.to, 12);
  EXPECT_EQ(node.move.savedHalfMoveClock, 0x0102);
  EXPECT_EQ(node.moverEloSum, 7u);
  EXPECT_EQ(node.yearSum, 0x1770u);
  EXPECT_EQ(node.opponentEloSum, 6000u);
  EXPECT_EQ(node.latestDate, 0xABCDEu);
  EXPECT_EQ(entry->tree.total, 3u);
  Filter back(3);
  ASSERT_EQ(entry->filter->UncompressTo(back), OK);
  EXPECT_EQ(back.Get(0), 1);
  EXPECT_EQ(back.Get(1), 0);
  EXPECT_EQ(back.Get(2), 2);

  // A cache that holds trees reads nothing.
  writeBytes(base + ".ktc", {'n', 'o', 'p', 'e'});
  // These four bytes would be refused as corrupt, so OK shows that the file was not read.
  EXPECT_EQ(loaded.ReadFile(base.c_str()), OK);
  EXPECT_EQ(loaded.used, 1u);
}

TEST(TreeCacheFile, MissingForeignAndCorruptFilesLeaveTheCacheEmpty) {
  ScratchDir dir("vorq-ktc");
  const std::string base = dir.File("games");
  const std::vector<std::uint8_t> body = OneEntry().Body(3);
  const std::vector<std::uint8_t> good = withDigest(body);
  // The body patched, with the digest of the patched bytes: only the value
  // checks can refuse it.
  auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> b = body;
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(offset));
    return withDigest(b);
  };
  // The header's 22 bytes, then side (1), board (64), node count (4) and total (4) put the first
  // node at offset 95.
  constexpr std::size_t kNode = 22 + 73;  // the first node
  // A node takes 75 bytes: move 13, text 8, results 16, games and score 8, opening code 2, and
  // seven more numbers 28.
  constexpr std::size_t kFilterForm = kNode + 75;
  auto cut = [&](std::size_t n) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(n));
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Most cases change one value so that it clashes with the rest. Capacity 0 is below the one
  // entry used, and 0x186A1 is 100,001, one above the limit. A score of 0x3E9 is 1001 where 1000
  // stands for 100%. The rating sum 0x4000 is 16384, over 3 games an average of 5461; the year sum
  // 0x2000 gives 2730 in the same way.
  const Case cases[] = {
      {"another magic", patched(0, {'k', 't', 'c', 'X'})},
      {"used above capacity", patched(6, {0, 0, 0, 0})},
      {"capacity above 100,000", patched(6, {0, 1, 0x86, 0xA1})},
      {"lowest index not below used", patched(18, {0, 0, 0, 1})},
      {"61 nodes", patched(87, {0, 0, 0, 61})},
      {"packed length beyond the file", patched(kFilterForm + 8, {0, 0, 0, 9})},
      {"packed length 0", patched(kFilterForm + 8, {0, 0, 0, 0})},
      {"short header", cut(10)},
      {"short entry", cut(60)},
      {"short node", cut(120)},
      {"short filter", cut(good.size() - 2)},
      {"empty file", {}},
      {"no digest", body},
      {"one bit of the digest",
       [&] {
         std::vector<std::uint8_t> b = good;
         b.back() ^= 1;
         return b;
       }()},
      {"bytes after the digest",
       [&] {
         // The extra zero lies between the filter and a digest that covers it, so the digest
         // matches and only the leftover byte can give the file away.
         std::vector<std::uint8_t> b = body;
         b.push_back(0);
         return withDigest(b);
       }()},
      {"side 2", patched(22, {2})},
      {"no black king", patched(22 + 1 + 60, {EMPTY})},
      {"no such piece", patched(22 + 1 + 20, {8})},
      {"a move from an empty square", patched(kNode + 2, {5})},
      {"a move of the other side", patched(22, {1})},
      {"a move off the board", patched(kNode + 3, {64})},
      {"an end node with a move's text", patched(kNode + 2, {65})},
      {"a move without its text", patched(kNode + 13, {0})},
      {"results that are not the games", patched(kNode + 21, {0, 0, 0, 1})},
      {"a total that is not the nodes' games", patched(22 + 69, {0, 0, 0, 4})},
      {"more games than the base",
       [&] {
         // Results, games and total all grow by 4, so they still agree with each other at 7. What
         // remains wrong is that the filter covers just 3 games.
         std::vector<std::uint8_t> b = body;
         for (std::size_t at : {kNode + 21 + 3, kNode + 37 + 3, std::size_t(22 + 69 + 3)})
           b[at] += 4;
         return withDigest(b);
       }()},
      {"a score beyond 100%", patched(kNode + 41, {0, 0, 0x03, 0xE9})},
      {"more rated games than games", patched(kNode + 47, {0, 0, 0, 4})},
      {"an average rating beyond 4095", patched(kNode + 59, {0, 0, 0x40, 0})},
      {"an average year beyond 2047", patched(kNode + 67, {0, 0, 0x20, 0})},
      {"a date beyond the packed date", patched(kNode + 71, {0, 0x10, 0, 0})},
  };
  for (const Case& c : cases) {
    writeBytes(base + ".ktc", c.bytes);
    // Each case needs an empty cache, because one that holds trees returns OK without reading.
    // Capacity staying 1000 shows that a refused file does not pass on its own 3.
    TreeCache cache;
    cache.SetSize(1000);
    EXPECT_EQ(cache.ReadFile(base.c_str()), ERROR_Corrupt) << c.what;
    EXPECT_EQ(cache.used, 0u) << c.what;
    EXPECT_EQ(cache.capacity, 1000u) << c.what;
  }
  // A missing file is reported differently from a damaged one, so callers can tell the two apart.
  std::remove((base + ".ktc").c_str());
  TreeCache cache;
  cache.SetSize(10);
  EXPECT_EQ(cache.ReadFile(base.c_str()), ERROR_FileOpen);
  EXPECT_EQ(cache.used, 0u);
}

TEST(TreeCacheFile, NoFlippedBitOfAWrittenFileIsTaken) {
  // A tree cache of two positions as a tree search stores them, written,
  // then read back with each of its bits flipped in turn: every such file is
  // refused, so a damaged file never shows another tree.
  ScratchDir dir("vorq-ktc");
  const std::string base = dir.File("games");
  OneEntry one;
  TreeCache cache;
  cache.SetSize(4);
  ASSERT_TRUE(cache.Add(one.position, one.tree, one.filter));
  Position other;
  // The same squares with the other side to move make a second key, so both entries are stored.
  other.CopyFrom(one.position);
  other.sideToMove = BLACK;
  TreeResult end = one.tree;
  // An end node has no move: the square 65 marks it and its text is the fixed one. Leftovers of
  // the king move must go first.
  end.nodes[0].move = ChessMove{};
  end.nodes[0].move.from = 65;
  std::memcpy(end.nodes[0].san, "[end]\0\0", 8);
  ASSERT_TRUE(cache.Add(other, end, one.filter));
  ASSERT_EQ(cache.WriteFile(base.c_str()), OK);
  const std::vector<std::uint8_t> written = fileBytes(base + ".ktc");
  {
    // The undamaged file has to load, or refusing every flipped one below would prove nothing.
    TreeCache back;
    back.SetSize(10);
    ASSERT_EQ(back.ReadFile(base.c_str()), OK);
    ASSERT_EQ(back.used, 2u);
  }
  int taken = 0;
  for (std::size_t bit = 0; bit < written.size() * 8; ++bit) {
    std::vector<std::uint8_t> damaged = written;
    // Bit 13, for example, is bit 5 of byte 1, so the loop also covers the bits of the digest.
    damaged[bit / 8] ^= std::uint8_t(1u << (bit % 8));
    writeBytes(base + ".ktc", damaged);
    TreeCache back;
    back.SetSize(10);
    const ErrorCode code = back.ReadFile(base.c_str());
    if (code == OK) ++taken;
    EXPECT_EQ(back.used, code == OK ? 2u : 0u);
  }
  EXPECT_EQ(taken, 0);
}

#ifdef VORQ_FAULT_INJECTION
TEST(TreeCacheFile, EveryFailedWriteIsReportedAndLeavesTheOldFile) {
  ScratchDir dir("vorq-ktc");
  const std::string base = dir.File("games");
  OneEntry one;
  TreeCache cache;
  cache.SetSize(3);
  cache.Add(one.position, one.tree, one.filter);
  // These three bytes are no valid cache file; they only mark the old content so that any change
  // to it shows.
  writeBytes(base + ".ktc", {1, 2, 3});
  faultseam::disarm();
  // A run without faults, under another name, tells how many writes one WriteFile makes; the loop
  // then fails each of them in turn.
  ASSERT_EQ(cache.WriteFile(dir.File("probe").c_str()), OK);
  const int writes = faultseam::calls(faultseam::Kind::Write);
  ASSERT_GT(writes, 0);
  for (int i = 1; i <= writes; ++i) {
    faultseam::arm(faultseam::Kind::Write, i, faultseam::Failure::NoSpace);
    EXPECT_NE(cache.WriteFile(base.c_str()), OK) << "write " << i;
    faultseam::disarm();
    // The old bytes survive a failure at any write, the last one included, and the temporary file
    // is gone as well.
    EXPECT_EQ(fileBytes(base + ".ktc"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(base + ".ktc.tmp"));
  }
}
#endif

}  // namespace
