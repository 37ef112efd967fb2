// Shared pieces of the PGN parser tests: the interpreter's encodings made
// available before any codec exists, parsing helpers, and the facts of one
// parsed game in plain C++ values.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/position.h"
#include "storage/pgn_parser.h"

namespace pgn_test {

// Tcl finds its encoding files only after Tcl_FindExecutable.
inline const bool kTclReady = (Tcl_FindExecutable(nullptr), true);

// What the tests compare of one game.
struct GameFacts {
  ErrorCode code = OK;
  std::uint32_t errors = 0;  // log entries made while reading it
  std::string log;           // those entries
  std::string event, site, white, black, round;
  std::uint32_t date = 0, eventDate = 0;
  int result = 0;
  std::uint16_t eco = 0;
  std::uint16_t whiteElo = 0, blackElo = 0;
  int whiteType = 0, blackType = 0;
  std::vector<std::pair<std::string, std::string>> extraTags;
  std::vector<std::string> san;
  std::vector<std::string> comments;  // every comment of the tree, main line first
  std::string startFen;               // empty for the standard start
  std::string finalFen;
  unsigned plyCount = 0;

  const std::string* Extra(const std::string& name) const {
    for (const auto& t : extraTags)
      if (t.first == name) return &t.second;
    return nullptr;
  }
};

inline std::string fenOf(const Position& pos) {
  char out[128];
  pos.WriteFen(out, 3);
  return out;
}

inline void collectComments(Game& game, std::vector<std::string>& out) {
  std::vector<MoveNode*> lines{game.firstNode};
  while (!lines.empty()) {
    MoveNode* node = lines.back();
    lines.pop_back();
    for (; node != nullptr; node = node->next) {
      if (node->comment != nullptr) out.emplace_back(node->comment);
      if (node->IsMove())
        for (MoveNode* v = node->nextVariation; v != nullptr; v = v->nextVariation)
          lines.push_back(v);
      if (node->IsLineEnd()) break;
    }
  }
}

inline GameFacts factsOf(Game& game) {
  GameFacts f;
  f.event = game.GetEvent();
  f.site = game.GetSite();
  f.white = game.GetWhite();
  f.black = game.GetBlack();
  f.round = game.GetRound();
  f.date = game.date;
  f.eventDate = game.eventDate;
  f.result = game.result;
  f.eco = game.eco;
  f.whiteElo = game.whiteElo;
  f.blackElo = game.blackElo;
  f.whiteType = game.whiteRatingType;
  f.blackType = game.blackRatingType;
  for (std::uint32_t i = 0; i < game.extraTagCount; ++i)
    f.extraTags.emplace_back(game.extraTags[i].name, game.extraTags[i].value);
  if (game.nonStandardStart) f.startFen = fenOf(*game.startPosition);
  f.plyCount = game.plyCount;
  collectComments(game, f.comments);
  game.GoToPly(0);
  char san[kSanSize];
  for (;;) {
    game.GetNextMoveSan(san);
    if (san[0] == '\0') break;
    f.san.emplace_back(san);
    game.StepForward();
  }
  f.finalFen = fenOf(*game.currentPosition);
  return f;
}

// Every game of a parser's source, with its code and the errors it logged.
inline std::vector<GameFacts> parseAll(PgnParser& parser, std::size_t limit = ~std::size_t{0}) {
  std::vector<GameFacts> games;
  Game game;
  while (games.size() < limit) {
    const std::uint32_t before = parser.errorCount;
    const std::size_t logBefore = std::strlen(parser.ErrorText());
    const ErrorCode code = parser.ParseGame(&game);
    if (code == ERROR_NotFound) break;
    games.push_back(factsOf(game));
    games.back().code = code;
    games.back().errors = parser.errorCount - before;
    games.back().log = parser.ErrorText() + logBefore;
  }
  return games;
}

inline std::vector<GameFacts> parseText(const std::string& text, std::string* log = nullptr) {
  PgnParser parser;
  parser.InitText(text.c_str());
  std::vector<GameFacts> games = parseAll(parser);
  if (log) *log = parser.ErrorText();
  return games;
}

// Writes bytes to a file under the test's temporary directory; answers its path.
inline std::string writeTempFile(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace pgn_test
