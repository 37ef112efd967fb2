// Colour reversal over real games of the corpus. Each game gets a copy with
// the ranks mirrored and the colours exchanged: Black moves first, the
// names, Elos and results are swapped. A query of each kind (sets, headers,
// sequences, relations) must then find the same games at the same plies on
// the originals as its hand-mirrored form finds on the copies, and its
// flipcolor form must answer alike on both.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/position.h"
#include "cql_support.h"
#include "tests/support/test_files.h"

using namespace cqltest;

namespace {

// The FEN of the colour-reversed position: ranks in the other order, piece
// colours and the side to move exchanged, castling rights and the en
// passant square with them.
std::string reversedFen(const std::string& fen) {
  std::vector<std::string> fields;
  for (std::size_t pos = 0; pos <= fen.size();) {
    std::size_t end = fen.find(' ', pos);
    if (end == std::string::npos) end = fen.size();
    fields.push_back(fen.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<std::string> ranks;
  for (std::size_t pos = 0; pos <= fields[0].size();) {
    std::size_t end = fields[0].find('/', pos);
    if (end == std::string::npos) end = fields[0].size();
    ranks.push_back(fields[0].substr(pos, end - pos));
    pos = end + 1;
  }
  std::string board;
  for (auto it = ranks.rbegin(); it != ranks.rend(); ++it) {
    if (!board.empty()) board += '/';
    for (char c : *it)
      board += std::isupper(static_cast<unsigned char>(c))
                   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                   : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string castling;
  for (char want : {'K', 'Q', 'k', 'q'}) {
    const char was = std::isupper(static_cast<unsigned char>(want))
                         ? static_cast<char>(std::tolower(static_cast<unsigned char>(want)))
                         : static_cast<char>(std::toupper(static_cast<unsigned char>(want)));
    if (fields.size() > 2 && fields[2].find(was) != std::string::npos) castling += want;
  }
  if (castling.empty()) castling = "-";
  std::string ep = fields.size() > 3 ? fields[3] : "-";
  if (ep.size() == 2) ep[1] = static_cast<char>('1' + '8' - ep[1]);
  std::string out = board + (fields[1] == "w" ? " b " : " w ") + castling + " " + ep;
  for (std::size_t i = 4; i < fields.size(); ++i) out += " " + fields[i];
  return out;
}

// The move text of the mirrored move: the same SAN with every rank mirrored.
std::string mirroredSan(const char* san) {
  std::string s = san;
  for (char& c : s)
    if (c >= '1' && c <= '8') c = static_cast<char>('1' + '8' - c);
  return s;
}

std::string tag(const char* name, const std::string& value) {
  return std::string("[") + name + " \"" + value + "\"]\n";
}

// The colour-reversed copy of the game's main line, as PGN.
std::string reversedPgn(Game& g) {
  char fen[128];
  Position start;
  if (g.nonStandardStart != 0 && g.startPosition != nullptr)
    start = *g.startPosition;
  else
    start.SetStandardStart();
  start.WriteFen(fen, 3);
  const std::string reversed = reversedFen(fen);
  const unsigned swappedResult[4] = {0, 2, 1, 3};
  std::string pgn = tag("Event", g.event);
  pgn += tag("White", g.black);
  pgn += tag("Black", g.white);
  pgn += tag("Result", gameResultTexts[swappedResult[g.result & 3]]);
  if (g.blackElo != 0) pgn += tag("WhiteElo", std::to_string(g.blackElo));
  if (g.whiteElo != 0) pgn += tag("BlackElo", std::to_string(g.whiteElo));
  pgn += tag("SetUp", "1") + tag("FEN", reversed) + "\n";
  // The reversed side to move comes from the FEN; its move numbers follow.
  const bool blackFirst = reversed.find(" b ") != std::string::npos;
  unsigned number = 1;
  {
    const std::size_t last = reversed.rfind(' ');
    number = static_cast<unsigned>(std::stoul(reversed.substr(last + 1)));
  }
  bool black = blackFirst;
  g.GoToPly(0);
  bool first = true;
  while (!g.currentNode->IsLineEnd()) {
    char san[16];
    g.GetNextMoveSan(san);
    if (!black)
      pgn += std::to_string(number) + ". ";
    else if (first)
      pgn += std::to_string(number) + "... ";
    pgn += mirroredSan(san) + " ";
    if (black) ++number;
    black = !black;
    first = false;
    if (g.StepForward() != OK) break;
  }
  g.GoToPly(0);
  return pgn + gameResultTexts[swappedResult[g.result & 3]] + "\n";
}

struct Answer {
  int match;
  int ply;
  bool operator==(const Answer&) const = default;
};

std::vector<Answer> answers(const std::string& query, std::vector<GamePtr>& games) {
  CqlRun run;
  run.SetSilent(true);
  std::vector<Answer> out;
  EXPECT_TRUE(cqlParseBuffer(run, query.c_str())) << query << ": " << run.ErrorMessage();
  for (GamePtr& g : games) {
    const int m = cqlMatchGame(run, *g);
    EXPECT_NE(m, CQL_Failed) << query << ": " << run.ErrorMessage();
    out.push_back({m, m == CQL_Match ? run.FirstMatchPly() : -1});
  }
  cqlCleanup(run);
  return out;
}

int matches(const std::vector<Answer>& a) {
  int n = 0;
  for (const Answer& x : a) n += x.match == CQL_Match;
  return n;
}

class CqlColourReversal : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    originals_ = new std::vector<GamePtr>;
    copies_ = new std::vector<GamePtr>;
    const std::string shared = VORQ_SHARED_DIR "/corpus/";
    std::string text = gzipPrefix(shared + "masters.pgn.gz", 3u << 19);
    text += gzipPrefix(shared + "online.pgn.gz", 1u << 19);
    text += gzipPrefix(shared + "setups.pgn.gz", 1u << 18);
    PgnParser parser;
    parser.InitText(text.c_str());
    unsigned number = 0;
    for (;;) {
      auto game = std::make_unique<Game>();
      const ErrorCode e = parser.ParseGame(game.get());
      if (e == ERROR_NotFound) break;
      if (e != OK || game->FindExtraTag("Variant") != nullptr || game->plyCount == 0) continue;
      GamePtr copy = gameFromPgn(reversedPgn(*game), ++number);
      if (copy == nullptr || copy->plyCount != game->plyCount) continue;
      game->gameNumber = number;
      originals_->push_back(std::move(game));
      copies_->push_back(std::move(copy));
    }
  }
  static void TearDownTestSuite() {
    delete originals_;
    delete copies_;
  }
  static std::vector<GamePtr>* originals_;
  static std::vector<GamePtr>* copies_;
};

std::vector<GamePtr>* CqlColourReversal::originals_ = nullptr;
std::vector<GamePtr>* CqlColourReversal::copies_ = nullptr;

struct MirroredQuery {
  const char* filter;  // as written on the originals
  const char* mirrored;
};

const MirroredQuery kQueries[] = {
    // Sets and position filters.
    {"Nd5 Pe4", "nd4 pe5"},
    {"btm check", "wtm check"},
    {"mate", "mate"},
    {"countsquares 0 0 [QRqr] countsquares 1 1 B countsquares 1 1 n",
     "countsquares 0 0 [qrQR] countsquares 1 1 b countsquares 1 1 N"},
    {"attack (R k)", "attack (r K)"},
    {"ray (Q k)", "ray (q K)"},
    {"move to [a-h8] promote Q", "move to [a-h1] promote q"},
    {"power 10 20 A powerdifference 3 9 (A a)", "power 10 20 a powerdifference 3 9 (a A)"},
    // Headers.
    {"result 1-0 mate", "result 0-1 mate"},
    {"elo white 2650 3000 initial", "elo black 2650 3000 initial"},
    {"elo black 2700 3000 btm check", "elo white 2700 3000 wtm check"},
    // Sequences.
    {"next (Pe4 pe5 Nf3 nc6)", "next (pe5 Pe4 nf6 Nc3)"},
    {"next2 (btm check check)", "next2 (wtm check check)"},
    {"previous (move to [a-h8] check)", "previous (move to [a-h1] check)"},
    // Relations.
    {"wtm check relation btm check (lcasum 1 20)", "btm check relation wtm check (lcasum 1 20)"},
    {"Pe4 pe5 Nf3 relation Nc3 nc6 (lcasum 1 6)", "pe5 Pe4 nf6 relation nc6 Nc3 (lcasum 1 6)"},
    {"btm mate relation wtm check (tomove mismatch) (ancestor)",
     "wtm mate relation btm check (tomove mismatch) (ancestor)"},
    {"Kg1 kh8 btm relation (sourcesquares [Kk] mismatch 0 0) (lcamax 1 8)",
     "kg8 Kh1 wtm relation (sourcesquares [kK] mismatch 0 0) (lcamax 1 8)"},
    {"Ke1 Bc4 Nf3 btm relation echoshifthorizontal (sourcesquares K mismatch 0)",
     "ke8 bc5 nf6 wtm relation echoshifthorizontal (sourcesquares k mismatch 0)"},
};

// One entry per query, so that CTest runs them side by side.
TEST_P(CqlColourReversal, MirroredQueryFindsTheSameGamesAndPlies) {
  ASSERT_GE(originals_->size(), 2000u) << originals_->size();
  const MirroredQuery& q = kQueries[GetParam()];
  SCOPED_TRACE(q.filter);
  const std::vector<Answer> a = answers(std::string("cql() ") + q.filter, *originals_);
  const std::vector<Answer> b = answers(std::string("cql() ") + q.mirrored, *copies_);
  EXPECT_GT(matches(a), 0);
  EXPECT_EQ(a, b);
  const std::string flipped = std::string("cql() flipcolor {") + q.filter + "}";
  EXPECT_EQ(answers(flipped, *originals_), answers(flipped, *copies_));
}

INSTANTIATE_TEST_SUITE_P(Queries, CqlColourReversal,
                         ::testing::Range(0, static_cast<int>(std::size(kQueries))));

}  // namespace
