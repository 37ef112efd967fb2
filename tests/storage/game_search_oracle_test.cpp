// The position tests of the searches checked against an independent tool over
// real games: Debian's pgn-extract states the position after every move of
// every game (--fencomments) and, for a share of the targets, finds the
// positions itself (-t with a FEN criterion, --markmatches). Our
// Game::FindPosition must find each target in the same games at the same
// plies, walking the game in memory and reading its record alike, also with
// 16 threads searching at once.
//
// The games: slices of the corpus files, cleaned by pgn-extract (no comments,
// NAGs or variations) and numbered with a tag of our own, so that both sides
// read the same text and every game is known by its number.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/game_search.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "storage/pgn_parser.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace {

const bool kTclReady = (Tcl_FindExecutable(nullptr), true);
constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr const char* kIndexTag = "VorqIndex";

// ---- the oracle's games ----------------------------------------------------------

// Per game number: the FEN after every ply, ply 0 first.
std::map<unsigned, std::vector<std::string>> readFenComments(const std::string& text) {
  constexpr const char* kStandard = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  std::map<unsigned, std::vector<std::string>> games;
  std::vector<std::string>* current = nullptr;
  std::string startFen = kStandard;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("[Event ", 0) == 0) {
      current = nullptr;
      startFen = kStandard;
    } else if (line.rfind("[FEN ", 0) == 0) {
      startFen = tagValue(line);
    } else if (line.rfind(std::string("[") + kIndexTag + " ", 0) == 0) {
      current = &games[static_cast<unsigned>(std::stoul(tagValue(line)))];
      current->assign(1, startFen);
    } else if (!line.empty() && line[0] != '[' && current != nullptr) {
      for (std::size_t a = line.find('{'); a != std::string::npos; a = line.find('{', a + 1)) {
        const std::size_t b = line.find('}', a);
        if (b == std::string::npos) break;
        std::string fen = line.substr(a + 1, b - a - 1);
        fen.erase(0, fen.find_first_not_of(' '));
        fen.erase(fen.find_last_not_of(' ') + 1);
        current->push_back(fen);
      }
    }
  }
  return games;
}

// What the position tests compare of one position, taken from a FEN text
// alone: the board, the side, the count of every piece letter, where the
// pawns stand and how many of each colour stand on each file.
struct PlyFacts {
  std::string board;  // 64 characters a1 .. h8, '.' empty
  char side = 'w';
  std::array<int, 128> counts{};
  std::string pawns;  // the board with everything but pawns blank
  std::array<int, 16> pawnFiles{};

  static bool FromFen(const std::string& fen, PlyFacts& f) {
    f.board.assign(64, '.');
    int rank = 7, file = 0;
    std::size_t i = 0;
    for (; i < fen.size() && fen[i] != ' '; ++i) {
      const char c = fen[i];
      if (c == '/') {
        --rank;
        file = 0;
      } else if (c >= '1' && c <= '8') {
        file += c - '0';
      } else {
        if (rank < 0 || file > 7) return false;
        f.board[static_cast<std::size_t>(rank * 8 + file)] = c;
        ++f.counts[static_cast<unsigned char>(c)];
        ++file;
      }
    }
    if (i + 1 >= fen.size()) return false;
    f.side = fen[i + 1];
    f.pawns = f.board;
    for (std::size_t sq = 0; sq < 64; ++sq) {
      const char c = f.board[sq];
      if (c == 'P')
        ++f.pawnFiles[sq % 8];
      else if (c == 'p')
        ++f.pawnFiles[8 + sq % 8];
      else
        f.pawns[sq] = '.';
    }
    return true;
  }
};

bool matchesInMode(const PlyFacts& p, const PlyFacts& t, unsigned mode) {
  if (p.side != t.side || p.counts != t.counts) return false;
  switch (mode) {
    case FINDPOS_Exact: return p.board == t.board;
    case FINDPOS_Pawns: return p.pawns == t.pawns;
    case FINDPOS_PawnFiles: return p.pawnFiles == t.pawnFiles;
    default: return true;
  }
}

// ---- our games ---------------------------------------------------------------------

struct OurGame {
  unsigned index = 0;
  std::unique_ptr<Game> game;
  std::vector<std::uint8_t> record;
};

struct Target {
  std::string fen;
  Position pos;
  PlyFacts facts;
};

// The first ply of each game where the target matches in the mode, -1 for none.
std::vector<int> expectedPlies(const std::vector<std::vector<PlyFacts>>& plies, const PlyFacts& t,
                               unsigned mode) {
  std::vector<int> out(plies.size(), -1);
  for (std::size_t g = 0; g < plies.size(); ++g)
    for (std::size_t p = 0; p < plies[g].size(); ++p)
      if (matchesInMode(plies[g][p], t, mode)) {
        out[g] = static_cast<int>(p);
        break;
      }
  return out;
}

// Our answer: the ply of the match, -1 for none; the move reported must be
// the game's own move from there (from and to 65 after its last move).
int ourPly(Game& scratch, OurGame& og, const Position& target, unsigned mode, bool fromRecord) {
  RecordBuffer rb;
  if (fromRecord) rb.WrapBytes(og.record.data(), static_cast<std::uint32_t>(og.record.size()));
  Game& g = fromRecord ? scratch : *og.game;
  ChessMove move;
  std::uint8_t gaveUp = 0;
  if (!g.FindPosition(target, fromRecord ? &rb : nullptr, &move, mode, &gaveUp)) return -1;
  EXPECT_EQ(gaveUp, 0);
  og.game->GoToPly(g.currentPly);
  const MoveNode* n = og.game->currentNode;
  const std::uint8_t from = n->IsMove() ? n->move.from : NO_SQUARE,
                     to = n->IsMove() ? n->move.to : NO_SQUARE;
  EXPECT_TRUE(move.from == from && move.to == to) << "game " << og.index << " ply " << g.currentPly;
  return g.currentPly;
}

class FindPositionOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(kPgnExtract, X_OK) != 0) return;
    dir_ = new ScratchDir("vorq-findpos");
    const std::string shared = VORQ_SHARED_DIR "/corpus/";
    std::string raw = gameSlices(gzipPrefix(shared + "masters.pgn.gz", 24u << 20), 30, 10);
    raw += gameSlices(gzipPrefix(shared + "online.pgn.gz", 8u << 20), 20, 4);
    raw += gameSlices(gzipPrefix(shared + "setups.pgn.gz", 4u << 20), 10, 3);
    const std::string rawPath = dir_->File("raw.pgn"), cleanPath = dir_->File("clean.pgn");
    const std::string numberedPath = dir_->File("numbered.pgn"), fensPath = dir_->File("fens.pgn");
    if (!writeFile(rawPath, raw)) return;
    if (!pgnExtract("-s -C -N -V --nofauxep -w 1000 -o '" + cleanPath + "' '" + rawPath + "'"))
      return;
    std::string clean;
    if (!readFile(cleanPath, clean)) return;
    unsigned count = 0;
    if (!writeFile(numberedPath, numberGames(clean, kIndexTag, &count))) return;
    if (!pgnExtract("-s --fencomments --nofauxep -w 100000 -o '" + fensPath + "' '" + numberedPath +
                    "'"))
      return;
    std::string fens;
    if (!readFile(fensPath, fens)) return;
    oracle_ = new std::map<unsigned, std::vector<std::string>>(readFenComments(fens));

    games_ = new std::vector<OurGame>;
    FileStream stream;
    if (stream.Open(numberedPath.c_str(), FMODE_Read) != OK) return;
    PgnParser parser;
    parser.SetSource(&stream);
    RecordBuffer rb;
    rb.Allocate(1 << 17);
    for (;;) {
      auto game = std::make_unique<Game>();
      const ErrorCode e = parser.ParseGame(game.get());
      if (e == ERROR_NotFound) break;
      const char* index = game->FindExtraTag(kIndexTag);
      if (e != OK || index == nullptr || game->EncodeRecord(rb) != OK) continue;
      OurGame og;
      og.index = static_cast<unsigned>(std::strtoul(index, nullptr, 10));
      og.record.assign(rb.Data(), rb.Data() + rb.Length());
      og.game = std::move(game);
      games_->push_back(std::move(og));
    }
    numbered_ = new std::string(numberedPath);
  }

  static void TearDownTestSuite() {
    delete games_;
    delete oracle_;
    delete dir_;
    delete numbered_;
    games_ = nullptr;
    oracle_ = nullptr;
    dir_ = nullptr;
    numbered_ = nullptr;
  }

  void SetUp() override {
    if (access(kPgnExtract, X_OK) != 0) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
    ASSERT_NE(numbered_, nullptr) << "the sample could not be prepared";
    ASSERT_NE(oracle_, nullptr);
    // Keep the games on which both read the same positions after every ply;
    // the others (variants, readings that differ) are not this test's matter.
    if (!agreed_.empty()) return;
    std::size_t differing = 0;
    for (OurGame& og : *games_) {
      auto it = oracle_->find(og.index);
      if (it == oracle_->end()) {
        ++differing;
        continue;
      }
      const std::vector<std::string>& fens = it->second;
      Game& g = *og.game;
      g.GoToStart();
      bool same = fens.size() == static_cast<std::size_t>(g.plyCount) + 1;
      std::vector<PlyFacts> facts;
      for (std::size_t p = 0; same && p < fens.size(); ++p) {
        char ours[256];
        writeBoardSideFen(*g.currentPosition, ours);
        const std::string theirs = fens[p].substr(0, fens[p].find(' ', fens[p].find(' ') + 1));
        PlyFacts f;
        same = theirs == ours && PlyFacts::FromFen(fens[p], f);
        facts.push_back(f);
        if (p + 1 < fens.size()) g.StepForward();
      }
      if (!same) {
        ++differing;
        continue;
      }
      agreed_.push_back(&og);
      plies_.push_back(std::move(facts));
    }
    ASSERT_GE(agreed_.size(), 300u);
    EXPECT_LE(differing * 20, games_->size())
        << differing << " of " << games_->size() << " games read differently";

    // Targets: positions of the games at spread plies, every fourth one
    // early in a game, where many games share it.
    for (unsigned i = 0; targets_.size() < 300 && i < 3000; ++i) {
      const std::size_t g = (i * 7919u) % agreed_.size();
      const std::size_t n = plies_[g].size();
      const std::size_t p = (i % 4 == 0) ? i % std::min<std::size_t>(n, 12) : (i * 104729u) % n;
      const std::string& fen = (*oracle_)[agreed_[g]->index][p];
      Target t;
      t.fen = fen;
      t.pos.Init();
      if (t.pos.ReadFen(fen.c_str()) != OK || !PlyFacts::FromFen(fen, t.facts)) continue;
      targets_.push_back(std::move(t));
    }
    ASSERT_EQ(targets_.size(), 300u);
  }

  static ScratchDir* dir_;
  static std::string* numbered_;
  static std::map<unsigned, std::vector<std::string>>* oracle_;
  static std::vector<OurGame>* games_;
  static std::vector<OurGame*> agreed_;
  static std::vector<std::vector<PlyFacts>> plies_;
  static std::vector<Target> targets_;
};

ScratchDir* FindPositionOracle::dir_ = nullptr;
std::string* FindPositionOracle::numbered_ = nullptr;
std::map<unsigned, std::vector<std::string>>* FindPositionOracle::oracle_ = nullptr;
std::vector<OurGame>* FindPositionOracle::games_ = nullptr;
std::vector<OurGame*> FindPositionOracle::agreed_;
std::vector<std::vector<PlyFacts>> FindPositionOracle::plies_;
std::vector<Target> FindPositionOracle::targets_;

}  // namespace

TEST_F(FindPositionOracle, ExactPositionsAtTheSamePliesAsThePositionsPgnExtractStates) {
  Game scratch;
  std::size_t matches = 0, mismatches = 0;
  for (const Target& t : targets_) {
    const std::vector<int> expected = expectedPlies(plies_, t.facts, FINDPOS_Exact);
    for (std::size_t g = 0; g < agreed_.size(); ++g) {
      for (bool fromRecord : {false, true}) {
        const int ply = ourPly(scratch, *agreed_[g], t.pos, FINDPOS_Exact, fromRecord);
        if (ply != expected[g] && ++mismatches <= 10)
          ADD_FAILURE() << t.fen << " in game " << agreed_[g]->index
                        << (fromRecord ? " (record)" : "") << ": ply " << ply
                        << ", pgn-extract's positions say " << expected[g];
      }
      if (expected[g] >= 0) ++matches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Every target is found at least in its own game, and the early ones in many.
  EXPECT_GT(matches, 2 * targets_.size());
}

TEST_F(FindPositionOracle, PawnAndMaterialModes) {
  Game scratch;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < 80; ++i) {
    const Target& t = targets_[i];
    for (unsigned mode : {FINDPOS_Pawns, FINDPOS_PawnFiles, FINDPOS_Material}) {
      const std::vector<int> expected = expectedPlies(plies_, t.facts, mode);
      for (std::size_t g = 0; g < agreed_.size(); ++g)
        for (bool fromRecord : {false, true}) {
          const int ply = ourPly(scratch, *agreed_[g], t.pos, mode, fromRecord);
          if (ply != expected[g] && ++mismatches <= 10)
            ADD_FAILURE() << t.fen << " mode " << mode << " in game " << agreed_[g]->index
                          << (fromRecord ? " (record)" : "") << ": ply " << ply << ", expected "
                          << expected[g];
        }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST_F(FindPositionOracle, SixteenThreadsAtOnce) {
  // Every worker searches every target in its share of the games with its
  // own game and record buffer; the answers must equal one thread's.
  constexpr unsigned kThreads = 16;
  const std::size_t games = agreed_.size();
  std::vector<int> alone(targets_.size() * games), together(targets_.size() * games);
  Game scratch;
  for (std::size_t t = 0; t < targets_.size(); ++t)
    for (std::size_t g = 0; g < games; ++g)
      alone[t * games + g] = ourPly(scratch, *agreed_[g], targets_[t].pos, 0, true);
  {
    std::vector<std::jthread> workers;
    for (unsigned w = 0; w < kThreads; ++w)
      workers.emplace_back([&, w] {
        Game own;
        for (std::size_t g = w; g < games; g += kThreads)
          for (std::size_t t = 0; t < targets_.size(); ++t) {
            RecordBuffer rb;
            rb.WrapBytes(agreed_[g]->record.data(),
                         static_cast<std::uint32_t>(agreed_[g]->record.size()));
            together[t * games + g] =
                own.FindPosition(targets_[t].pos, &rb, nullptr, 0, nullptr) ? own.currentPly : -1;
          }
      });
  }
  EXPECT_EQ(together, alone);
}

TEST_F(FindPositionOracle, TheGamesPgnExtractFindsItself) {
  // pgn-extract matches a FEN criterion on the board alone, whoever is to
  // move, and marks the first matching position (a match before the first
  // move is not marked). Our answer for the board: the earlier of the
  // target with White and with Black to move.
  const std::string tags = dir_->File("criterion.txt"), out = dir_->File("matched.pgn");
  std::map<unsigned, OurGame*> byIndex;
  for (OurGame* og : agreed_) byIndex[og->index] = og;
  Game scratch;
  for (std::size_t i = 1; i < targets_.size(); i += 7) {
    const Target& t = targets_[i];
    ASSERT_TRUE(writeFile(tags, "FEN \"" + t.fen + "\"\n"));
    ASSERT_TRUE(pgnExtract("-s -N -V -t '" + tags + "' --markmatches VORQMATCH -w 100000 -o '" +
                           out + "' '" + *numbered_ + "'"));
    std::string text;
    ASSERT_TRUE(readFile(out, text));
    std::map<unsigned, int> theirs;  // game -> ply
    std::size_t pos = 0;
    const std::string indexTag = std::string("[") + kIndexTag + " \"";
    while ((pos = text.find(indexTag, pos)) != std::string::npos) {
      const unsigned index =
          static_cast<unsigned>(std::strtoul(text.c_str() + pos + indexTag.size(), nullptr, 10));
      const std::size_t movesAt = text.find("\n\n", pos);
      const std::size_t next = text.find("\n[Event ", movesAt);
      const std::string moves =
          text.substr(movesAt, next == std::string::npos ? std::string::npos : next - movesAt);
      int ply = 0;
      std::size_t p = 0;
      while (p < moves.size()) {
        while (p < moves.size() && std::isspace(static_cast<unsigned char>(moves[p]))) ++p;
        std::size_t e = p;
        while (e < moves.size() && !std::isspace(static_cast<unsigned char>(moves[e]))) ++e;
        const std::string word = moves.substr(p, e - p);
        p = e;
        if (word == "VORQMATCH") break;
        if (word.empty() || word == "{" || word == "}" || word == "*" ||
            std::isdigit(static_cast<unsigned char>(word[0])))
          continue;  // move numbers and results
        ++ply;
      }
      if (moves.find("VORQMATCH") == std::string::npos) ply = 0;  // no mark: the start matched
      theirs[index] = ply;
      pos = movesAt;
    }
    // Ours, for both sides to move.
    std::map<unsigned, int> ours;
    for (char side : {'w', 'b'}) {
      // The board with either side to move; the en-passant square belongs
      // to one side and is dropped.
      std::vector<std::string> fields;
      for (std::size_t a = 0; a < t.fen.size();) {
        std::size_t b = t.fen.find(' ', a);
        if (b == std::string::npos) b = t.fen.size();
        fields.push_back(t.fen.substr(a, b - a));
        a = b + 1;
      }
      ASSERT_GE(fields.size(), 4u);
      const std::string fen = fields[0] + " " + side + " " + fields[2] + " -";
      Position target;
      target.Init();
      if (target.ReadFen(fen.c_str()) != OK) continue;  // that side cannot be to move here
      for (OurGame* og : agreed_) {
        const int ply = ourPly(scratch, *og, target, FINDPOS_Exact, false);
        if (ply < 0) continue;
        auto it = ours.find(og->index);
        if (it == ours.end() || ply < it->second) ours[og->index] = ply;
      }
    }
    // pgn-extract reads every game of the file; compare on ours only.
    for (auto it = theirs.begin(); it != theirs.end();)
      it = byIndex.count(it->first) ? std::next(it) : theirs.erase(it);
    EXPECT_EQ(ours, theirs) << t.fen;
  }
}
