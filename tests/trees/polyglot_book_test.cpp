// PolyGlot books over our own positions, checked against the real books of
// ../shared/testdata/books and the published key table of ../shared/data.
#include "trees/polyglot_book.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/position.h"
#include "core/utf8_file.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace {

std::string sharedDir() {
  const char* env = std::getenv("VORQ_SHARED_DIR");
  return env != nullptr ? env : VORQ_SHARED_DIR;
}

Position startPosition() {
  Position pos;
  pos.Init();
  pos.SetStandardStart();
  return pos;
}

Position afterMoves(const std::vector<const char*>& sans) {
  Position pos = startPosition();
  for (const char* san : sans) EXPECT_EQ(pos.PlayMoveText(san), OK) << san;
  return pos;
}

// The key table as the data file gives it: the XOR of the 781 values is
// compared through keys that use every part of it below.
TEST(PolyglotBook, KeysOfKnownPositions) {
  EXPECT_EQ(polyglotKey(startPosition()), 0x463b96181691fc9cull);
  // The Ruy Lopez position of the books' README.
  EXPECT_EQ(polyglotKey(afterMoves({"e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "Ba4", "Nf6"})),
            0xf309fde4ccbb2e7dull);
}

TEST(PolyglotBook, MovesEncodeAndDecode) {
  Position pos = afterMoves({"e4", "e5", "Nf3", "Nc6", "Bb5", "a6", "Ba4", "Nf6"});
  ChessMove move{};
  // e1h1 is short castling.
  ASSERT_TRUE(polyglotLegalMove(pos, 0x0107, &move));
  EXPECT_EQ(move.from, 4);
  EXPECT_EQ(move.to, 6);
  EXPECT_EQ(polyglotMoveOf(pos, move), 0x0107);
  // e1g1 is no book move; a move of an empty square is none either.
  EXPECT_FALSE(polyglotLegalMove(pos, 0x0106, &move));
  EXPECT_FALSE(polyglotLegalMove(pos, 0x0000, &move));
  Position promotion;
  promotion.Init();
  ASSERT_EQ(promotion.ReadFen("8/P7/8/8/8/8/8/K6k w - - 0 1"), OK);
  // a7a8 promoting to a knight: origin rank 6 file 0, target rank 7 file 0.
  const std::uint16_t a8n = std::uint16_t(0 | 7 << 3 | 0 << 6 | 6 << 9 | 1 << 12);
  ASSERT_TRUE(polyglotLegalMove(promotion, a8n, &move));
  EXPECT_EQ(pieceType(move.promotion), KNIGHT);
  EXPECT_EQ(polyglotMoveOf(promotion, move), a8n);
}

// Following the book moves from the start reaches exactly the number of
// distinct book positions that the books' README counts: every key on the
// way (castling rights, en-passant files, side to move) must be right.
TEST(PolyglotBook, FollowingBookMovesReachesTheCountedPositions) {
  const struct {
    const char* file;
    std::size_t reached;
    std::uint16_t topWeight;
  } books[] = {{"gnuchess-book.bin", 112294, 7424}, {"pychess-book.bin", 90632, 15690}};
  for (const auto& book : books) {
    const std::string path = sharedDir() + "/testdata/books/" + book.file;
    std::FILE* file = openUtf8File(path.c_str(), "rb");
    if (file == nullptr) SKIP_OR_FAIL_IN_CI("no book " + path);
    ASSERT_EQ(fseeko(file, 0, SEEK_END), 0);
    const std::uint32_t count = std::uint32_t(ftello(file) / kPolyglotEntrySize);
    std::set<std::uint64_t> seen;
    std::vector<Position> todo = {startPosition()};
    while (!todo.empty()) {
      Position pos = todo.back();
      todo.pop_back();
      const std::uint64_t key = polyglotKey(pos);
      std::uint32_t at = 0;
      ASSERT_EQ(findPolyglotPosition(file, count, key, &at), OK);
      if (at == count || !seen.insert(key).second) continue;
      for (PolyglotEntry e; at < count; ++at) {
        ASSERT_EQ(readPolyglotEntry(file, at, &e), OK);
        if (e.key != key) break;
        ChessMove move{};
        if (!polyglotLegalMove(pos, e.move, &move)) continue;
        Position next = pos;
        next.PlayMove(move);
        todo.push_back(next);
      }
    }
    EXPECT_EQ(seen.size(), book.reached) << book.file;

    // The README's Ruy Lopez position: short castling on top.
    std::uint32_t at = 0;
    ASSERT_EQ(findPolyglotPosition(file, count, 0xf309fde4ccbb2e7dull, &at), OK);
    PolyglotEntry top;
    ASSERT_EQ(readPolyglotEntry(file, at, &top), OK);
    EXPECT_EQ(top.move, 0x0107) << book.file;
    EXPECT_EQ(top.weight, book.topWeight) << book.file;
    fileClose(file);
  }
}

TEST(PolyglotBook, EmbeddedTableIsThePublishedOne) {
  // The table is checked value by value through keys of one piece on one
  // square: a lone white king on a square XORs exactly its own value with
  // the black king's and the side's.
  std::ifstream in(sharedDir() + "/data/polyglot-random64.txt");
  if (!in) SKIP_OR_FAIL_IN_CI("no key table in ../shared/data");
  std::string line;
  std::getline(in, line);  // the heading
  std::vector<std::uint64_t> table;
  while (std::getline(in, line))
    if (!line.empty()) table.push_back(std::stoull(line, nullptr, 16));
  ASSERT_EQ(table.size(), 781u);
  // Kings on a1 (white) and h8 (black), White or Black to move.
  Position pos;
  pos.Init();
  ASSERT_EQ(pos.ReadFen("7k/8/8/8/8/8/8/K7 w - - 0 1"), OK);
  const std::uint64_t kings = table[64 * 11 + 0] ^ table[64 * 10 + 63];
  EXPECT_EQ(polyglotKey(pos), kings ^ table[780]);
  ASSERT_EQ(pos.ReadFen("7k/8/8/8/8/8/8/K7 b - - 0 1"), OK);
  EXPECT_EQ(polyglotKey(pos), kings);
  // Every piece kind on every square it may stand on.
  const char* letters = "pPnNbBrRqQ";
  for (int kind = 0; kind < 10; ++kind) {
    for (int sq = 0; sq < 64; ++sq) {
      if (sq == 0 || sq == 63 || sq == 1 || sq == 9 || sq == 8 || sq == 62 || sq == 54 || sq == 55)
        continue;                                      // the kings and the squares around them
      if (kind < 2 && (sq < 8 || sq >= 56)) continue;  // no pawn on rank 1 or 8
      char board[8][9] = {};
      for (auto& row : board) std::memset(row, '1', 8);
      board[0][7] = 'k';
      board[7][0] = 'K';
      board[7 - sq / 8][sq % 8] = letters[kind];
      std::string fen;
      for (int r = 0; r < 8; ++r) fen += std::string(board[r]) + (r < 7 ? "/" : "");
      fen += " b - - 0 1";
      Position p;
      p.Init();
      if (p.ReadFen(fen.c_str()) != OK || !p.IsLegal()) continue;
      EXPECT_EQ(polyglotKey(p), kings ^ table[std::size_t(64 * kind + sq)]) << fen;
    }
  }
}

// Independent keys: pgn-extract writes the PolyGlot key of the position after
// every move as a comment. Our key of each position that our Position reaches
// by the same SAN must be the same, over a few thousand masters games spread
// over the start of the file.
TEST(PolyglotBook, KeysAgreeWithPgnExtractOverMastersGames) {
  if (access("/usr/games/pgn-extract", X_OK) != 0) SKIP_OR_FAIL_IN_CI("no pgn-extract");
  const std::string text = gzipPrefix(sharedDir() + "/corpus/masters.pgn.gz", 16u << 20);
  if (text.empty()) SKIP_OR_FAIL_IN_CI("no masters corpus in ../shared/corpus");
  ScratchDir dir("vorq-polyglot");
  ASSERT_TRUE(writeFile(dir.File("in.pgn"), gameSlices(text, 500, 6)));
  ASSERT_TRUE(pgnExtract("-s -C -N -V -w 100000 --hashcomments -o '" + dir.File("out.pgn") + "' '" +
                         dir.File("in.pgn") + "'"));
  std::string out;
  ASSERT_TRUE(readFile(dir.File("out.pgn"), out));

  Position pos;
  std::size_t games = 0, keys = 0, withEnPassantFile = 0, mismatches = 0;
  std::string lastSan;
  bool playing = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[Event ", 0) == 0) {
      pos = startPosition();
      playing = true;
      ++games;
      continue;
    }
    if (line.empty() || line[0] == '[' || !playing) continue;
    std::istringstream tokens(line);
    for (std::string t; tokens >> t;) {
      if (t == "{") {
        std::string hash, close;
        tokens >> hash >> close;
        ASSERT_EQ(close, "}") << line;
        const std::uint64_t expected = std::stoull(hash, nullptr, 16);
        const std::uint64_t ours = polyglotKey(pos);
        ++keys;
        if (pos.epSquare < 64) {
          Position noFile = pos;
          noFile.epSquare = NO_SQUARE;
          if (polyglotKey(noFile) != ours) ++withEnPassantFile;
        }
        if (ours != expected && ++mismatches <= 5)
          ADD_FAILURE() << "game " << games << " after " << lastSan << ": ours " << std::hex << ours
                        << ", pgn-extract " << hash;
      } else if (t == "1-0" || t == "0-1" || t == "1/2-1/2" || t == "*") {
        playing = false;
      } else if (t[0] >= '0' && t[0] <= '9' && t.back() == '.') {
        continue;  // a move number
      } else {
        ASSERT_EQ(pos.PlayMoveText(t.c_str()), OK) << "game " << games << ": " << t;
        lastSan = t;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GE(games, 2900u);
  EXPECT_GE(keys, 150000u);
  // The en-passant rule is exercised, not only the plain keys.
  EXPECT_GE(withEnPassantFile, 100u);
}

}  // namespace
