// The stored opening lines: the numbered table, its parsed games, the
// answers of matchStoredLines, and the stored-line number that the record
// encoder writes into the index entry.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../core/game_line_builder.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "storage/game_record_entry.h"
#include "storage/index_entry.h"
#include "storage/stored_lines.h"

using game_lines::OwnedGame;

namespace {

const bool kTclReady = (Tcl_FindExecutable(nullptr), true);

constexpr std::uint8_t sq(const char* name) {
  return static_cast<std::uint8_t>((name[1] - '1') * 8 + (name[0] - 'a'));
}

// The SAN words of a line's text, move numbers dropped.
std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    const std::size_t dot = w.find_last_of('.');
    if (dot != std::string::npos) w = w.substr(dot + 1);
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

}  // namespace

TEST(StoredLines, TextsByNumber) {
  EXPECT_EQ(storedLineCount, 254u);
  EXPECT_STREQ(storedLineText(0), "");
  EXPECT_STREQ(storedLineText(255), "");
  EXPECT_STREQ(storedLineText(100000), "");
  EXPECT_STREQ(storedLineText(1), "1.b3");
  EXPECT_STREQ(storedLineText(106), "1.e4");
  EXPECT_STREQ(storedLineText(184), "1.e4 e5");
  EXPECT_STREQ(storedLineText(187), "1.e4 e5 2.Nf3");
  EXPECT_STREQ(storedLineText(199),
               "1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 d6 8.c3 O-O 9.h3 Na5 "
               "10.Bc2 c5 11.d4");
  EXPECT_STREQ(storedLineText(254), "1.Nf3 Nf6 2.g3 g6");
  EXPECT_EQ(storedLineGame(0), nullptr);
  EXPECT_EQ(storedLineGame(255), nullptr);
}

TEST(StoredLines, EveryLineParsesAndPlaysLegally) {
  std::set<std::vector<std::string>> distinct;
  for (unsigned n = 1; n <= storedLineCount; ++n) {
    const std::vector<std::string> words = wordsOf(storedLineText(n));
    ASSERT_FALSE(words.empty()) << n;
    distinct.insert(words);
    Game* g = storedLineGame(n);
    ASSERT_NE(g, nullptr) << n;
    ASSERT_EQ(g->plyCount, words.size()) << n << " " << storedLineText(n);
    EXPECT_EQ(g->nonStandardStart, 0);
    // Replayed move by move with the game's own SAN, which is the text's.
    const std::uint8_t* from = nullptr;
    const std::uint8_t* to = nullptr;
    ASSERT_EQ(storedLineSquares(n, &from, &to), words.size()) << n;
    g->GoToStart();
    for (std::size_t i = 0; i < words.size(); ++i) {
      ASSERT_TRUE(g->currentNode->IsMove());
      ASSERT_TRUE(g->currentPosition->IsLegalMove(g->currentNode->move)) << n << " ply " << i;
      char san[16];
      g->GetNextMoveSan(san);
      EXPECT_EQ(san, words[i]) << n << " ply " << i;
      // The squares worked out before main for the encoder agree.
      EXPECT_EQ(from[i], g->currentNode->move.from) << n << " ply " << i;
      EXPECT_EQ(to[i], g->currentNode->move.to) << n << " ply " << i;
      ASSERT_EQ(g->StepForward(), OK);
    }
    EXPECT_TRUE(g->AtLineEnd());
  }
  EXPECT_EQ(distinct.size(), storedLineCount);
  EXPECT_EQ(storedLineSquares(0, nullptr, nullptr), 0u);
  EXPECT_EQ(storedLineSquares(255, nullptr, nullptr), 0u);
}

TEST(StoredLines, MatchAfter1e4e5) {
  const Position target = game_lines::positionAfter("1.e4 e5");
  int results[256];
  ChessMove moves[255];
  for (int& r : results) r = 99;
  matchStoredLines(results, moves, target);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[255], 0);
  struct Case {
    unsigned line;
    int result;
    const char* from;
    const char* to;
  } cases[] = {
      {187, 3, "g1", "f3"},  // 1.e4 e5 2.Nf3: found at ply 2, 2.Nf3 follows
      {188, 3, "g1", "f3"},        {185, 3, "f2", "f4"},        // 1.e4 e5 2.f4
      {199, 3, "g1", "f3"},        {184, 0, nullptr, nullptr},  // 1.e4 e5: its last position
      {5, -1, nullptr, nullptr},    // 1.c4 e5: the c-pawn leaves its home square
      {1, -1, nullptr, nullptr},    // 1.b3
      {106, 0, nullptr, nullptr},   // 1.e4: ends before the position
      {210, 0, nullptr, nullptr},   // 1.e4 e6: not found by its end
      {107, -1, nullptr, nullptr},  // 1.e4 c5: the c7 pawn leaves
      {233, 0, nullptr, nullptr},   // 1.e4 Nf6: no home pawn moves
  };
  for (const Case& c : cases) {
    EXPECT_EQ(results[c.line], c.result) << c.line;
    if (c.from != nullptr) {
      EXPECT_EQ(moves[c.line].from, sq(c.from)) << c.line;
      EXPECT_EQ(moves[c.line].to, sq(c.to)) << c.line;
    }
  }
  // Every line that begins 1.e4 e5 and goes on gives 3, every other line
  // that does not give -1 or 0.
  for (unsigned n = 1; n <= storedLineCount; ++n) {
    const std::vector<std::string> w = wordsOf(storedLineText(n));
    const bool through = w.size() > 2 && w[0] == "e4" && w[1] == "e5";
    if (through)
      EXPECT_EQ(results[n], 3) << n;
    else
      EXPECT_LE(results[n], 0) << n;
  }
  // The start position: every line gives 1 with its first move.
  matchStoredLines(results, moves, game_lines::positionAfter(""));
  for (unsigned n = 1; n <= storedLineCount; ++n) EXPECT_EQ(results[n], 1) << n;
  EXPECT_EQ(moves[106].from, sq("e2"));
  EXPECT_EQ(moves[106].to, sq("e4"));
}

TEST(StoredLines, FreedAndLoadedAgain) {
  loadStoredLines();
  Game* before = storedLineGame(184);
  ASSERT_NE(before, nullptr);
  freeStoredLines();
  freeStoredLines();  // nothing left to free
  Game* after = storedLineGame(184);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->plyCount, 2);
}

TEST(StoredLines, NumberOfTheLongestLineAGameBeginsWith) {
  struct Case {
    const char* moves;
    unsigned line;
  } cases[] = {
      {"", 0},
      {"1.a3", 0},
      {"1.e4", 106},
      {"1.e4 e5", 184},
      {"1.e4 e5 2.d4", 184},
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.d3", 195},
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Bxc6 dxc6", 190},
      {"1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6 5.O-O Be7 6.Re1 b5 7.Bb3 d6 8.c3 O-O 9.h3 Na5 10.Bc2 "
       "c5 11.d4 Qc7",
       199},
      {"1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.Qc2 O-O 5.a3 Bxc3+ 6.Qxc3 b6", 64},
      {"1.Nf3 d5 2.d4 Nf6", 244},  // the same position as line 35, reached in another order
      {"1.d4 d5 2.Nf3 Nf6", 35},
      {"1.Nf3 Nf6 2.g3 g6 3.Bg2", 254},
  };
  RecordBuffer rb;
  rb.Allocate(1 << 16);
  for (const Case& c : cases) {
    OwnedGame game(c.moves);
    EXPECT_EQ(storedLineOfGame(game.g), c.line) << c.moves;
    IndexEntry entry{};
    ASSERT_EQ(encodeRecordWithEntry(game.g, rb, &entry), OK) << c.moves;
    EXPECT_EQ(entry.GetStoredLine(), c.line) << c.moves;
    EXPECT_EQ(entry.GetMaterial(), game->finalMaterial) << c.moves;  // the low 24 bits stay
  }
  // Every line's own moves: the longest line that they begin with (the line
  // itself or an earlier one with the same squares), by a plain scan.
  for (unsigned n = 1; n <= storedLineCount; ++n) {
    const std::uint8_t *from = nullptr, *to = nullptr;
    const unsigned plies = storedLineSquares(n, &from, &to);
    unsigned want = 0, wantPlies = 0;
    for (unsigned m = 1; m <= storedLineCount; ++m) {
      const std::uint8_t *f = nullptr, *t = nullptr;
      const unsigned p = storedLineSquares(m, &f, &t);
      if (p > plies || p <= wantPlies) continue;
      if (std::equal(f, f + p, from) && std::equal(t, t + p, to)) {
        want = m;
        wantPlies = p;
      }
    }
    OwnedGame game(storedLineText(n));
    EXPECT_EQ(storedLineOfGame(game.g), want) << storedLineText(n);
    EXPECT_GE(want, 1u);
  }
  // A game that starts from a set-up position has no stored line, even when
  // that position is the standard one.
  OwnedGame setUp("1.e4 e5", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(storedLineOfGame(setUp.g), 0u);
  IndexEntry entry{};
  ASSERT_EQ(encodeRecordWithEntry(setUp.g, rb, &entry), OK);
  EXPECT_EQ(entry.GetStoredLine(), 0u);
}
