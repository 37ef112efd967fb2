// Builds small games for the search and merge tests from move text, using
// only the position's own move generator and SAN writer (no PGN parser).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/position.h"

namespace game_lines {

// The legal move of the position whose SAN, without check signs, is the
// word without them; "--" is the null move.
inline bool findMove(Position& pos, std::string word, ChessMove& out) {
  if (word == "--") {
    out = ChessMove{};
    out.piece = makePiece(pos.sideToMove, KING);
    out.from = out.to = pos.KingSquare(pos.sideToMove);
    out.captured = EMPTY;
    out.promotion = EMPTY;
    out.captureSquare = out.from;
    out.savedEpSquare = NO_SQUARE;
    return true;
  }
  while (!word.empty() && (word.back() == '+' || word.back() == '#')) word.pop_back();
  MoveList list;
  pos.GenerateMoves(&list);
  for (ChessMove m : list) {
    char text[16] = {};
    pos.WriteSan(m, text, 0);
    if (word == text) {
      out = m;
      return true;
    }
  }
  return false;
}

// Plays move text at the game's location: SAN words (move numbers such as
// "1." or "3..." are skipped), "--" a null move, "(" opens a variation of
// the last played move, ")" leaves it and plays the replaced move again,
// "{...}" a comment on the last played node, "$n" a NAG on the last move.
inline void play(Game& g, const char* text) {
  for (const char* p = text; *p != '\0';) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (std::isspace(c)) {
      ++p;
    } else if (*p == '{') {
      const char* end = std::strchr(p, '}');
      ASSERT_NE(end, nullptr);
      g.SetComment(std::string(p + 1, end).c_str());
      p = end + 1;
    } else if (*p == '(') {
      ASSERT_EQ(g.OpenVariation(), OK);
      ++p;
    } else if (*p == ')') {
      ASSERT_EQ(g.LeaveVariation(), OK);
      ASSERT_EQ(g.StepForward(), OK);
      ++p;
    } else if (*p == '$') {
      g.LastPlayedNode()->AddNag(static_cast<std::uint8_t>(std::atoi(p + 1)));
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    } else {
      const char* end = p;
      while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end)) && *end != ')' &&
             *end != '(')
        ++end;
      std::string word(p, end);
      p = end;
      const std::size_t dot = word.find_last_of('.');
      if (dot != std::string::npos) word = word.substr(dot + 1);
      if (word.empty()) continue;
      ChessMove m;
      ASSERT_TRUE(findMove(*g.currentPosition, word, m))
          << "no legal move " << word << " in " << text;
      g.AppendMove(m, nullptr);
    }
  }
}

// A fresh game holding the move text, from the standard start or a FEN.
struct OwnedGame {
  Game g;
  explicit OwnedGame(const char* text = "", const char* fen = nullptr) {
    if (fen != nullptr) {
      EXPECT_EQ(g.SetStartFen(fen), OK);
    }
    play(g, text);
  }
  OwnedGame(const OwnedGame&) = delete;
  OwnedGame& operator=(const OwnedGame&) = delete;
  Game* operator->() { return &g; }
};

// The position after the move text from the standard start (or a FEN).
inline Position positionAfter(const char* text, const char* fen = nullptr) {
  OwnedGame game(text, fen);
  Position pos;
  pos.Init();
  pos.CopyFrom(*game.g.currentPosition);
  return pos;
}

// The opera game, Paris 1858, with comments, NAGs and nested variations.
inline void buildOperaGame(Game& g) {
  g.SetEvent("Paris");
  g.SetSite("Paris FRA");
  g.date = makeDate(1858, 0, 0);
  g.SetWhite("Morphy, Paul");
  g.SetBlack("Duke Karl / Count Isouard");
  g.result = 1;
  g.eco = ecoFromString("C41");
  g.AddExtraTag("Annotator", "vorq tests");
  play(g,
       "{The opera game} e4 e5 Nf3 d6 d4 Bg4 $6 {a weak move} (exd4 Nxd4 (Bc4 Nc6) Nf6) dxe5 Bxf3 "
       "Qxf3 dxe5 Bc4 Nf6 Qb3 Qe7 Nc3 c6 Bg5 b5 $2 Nxb5 $1 {Morphy sacrifices} cxb5 Bxb5+ Nbd7 "
       "O-O-O Rd8 $13 Rxd7 Rxd7 Rd1 Qe6 Bxd7+ Nxd7 (Qxd7 Qb8+ Qd8 Qxd8#) Qb8+ Nxb8 Rd8# {Mate}");
}

}  // namespace game_lines
