// The engine over real games of the corpus, checked against independent
// answers from Debian's pgn-extract on the same games:
// - piece designators against its FENPattern search (-t, --markmatches);
// - `mate` against its checkmate selection (-M);
// - `check`, promotions and en passant against the move texts and the
//   position after every move that it writes (--fencomments).
// The games: slices of the corpus files, cleaned by pgn-extract (no
// comments, NAGs or variations) and numbered with a tag of our own, so that
// both sides read the same text and every game is known by its number.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "cql_support.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

using namespace cqltest;

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr const char* kIndexTag = "VorqIndex";
constexpr const char* kMark = "VQMARK";

// One game of pgn-extract's --fencomments output: the move texts and the
// FEN of every position, the start first.
struct OracleGame {
  std::vector<std::string> san;
  std::vector<std::string> fen;
};

std::map<unsigned, OracleGame> readFenComments(const std::string& text) {
  constexpr const char* kStandard = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  std::map<unsigned, OracleGame> games;
  OracleGame* current = nullptr;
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
      current->fen.assign(1, startFen);
    } else if (!line.empty() && line[0] != '[' && current != nullptr) {
      for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
          ++i;
        } else if (line[i] == '{') {
          const std::size_t b = line.find('}', i);
          if (b == std::string::npos) break;
          std::string fen = line.substr(i + 1, b - i - 1);
          fen.erase(0, fen.find_first_not_of(' '));
          fen.erase(fen.find_last_not_of(' ') + 1);
          current->fen.push_back(fen);
          i = b + 1;
        } else {
          std::size_t b = line.find_first_of(" {", i);
          if (b == std::string::npos) b = line.size();
          std::string word = line.substr(i, b - i);
          i = b;
          const std::size_t dots = word.find_last_of('.');
          if (dots != std::string::npos) word.erase(0, dots + 1);
          if (word.empty() || word == "*" || word == "1-0" || word == "0-1" || word == "1/2-1/2")
            continue;
          current->san.push_back(word);
        }
      }
    }
  }
  return games;
}

std::string fenField(const std::string& fen, int field) {
  std::size_t pos = 0;
  for (int i = 0; i < field && pos != std::string::npos; ++i) {
    pos = fen.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return "";
  return fen.substr(pos, fen.find(' ', pos) - pos);
}

struct OurGame {
  unsigned index;
  GamePtr game;
};

class CqlOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (access(kPgnExtract, X_OK) != 0) return;
    dir_ = new ScratchDir("vorq-cql-oracle");
    const std::string shared = VORQ_SHARED_DIR "/corpus/";
    std::string raw = gameSlices(gzipPrefix(shared + "masters.pgn.gz", 24u << 20), 30, 12);
    raw += gameSlices(gzipPrefix(shared + "online.pgn.gz", 8u << 20), 20, 4);
    raw += gameSlices(gzipPrefix(shared + "setups.pgn.gz", 8u << 20), 25, 4);
    const std::string rawPath = dir_->File("raw.pgn"), cleanPath = dir_->File("clean.pgn");
    numbered_ = new std::string(dir_->File("numbered.pgn"));
    const std::string fensPath = dir_->File("fens.pgn");
    if (!writeFile(rawPath, raw)) return;
    if (!pgnExtract("-s -C -N -V --nofauxep -w 1000 -o '" + cleanPath + "' '" + rawPath + "'"))
      return;
    std::string clean;
    if (!readFile(cleanPath, clean)) return;
    if (!writeFile(*numbered_, numberGames(clean, kIndexTag))) return;
    if (!pgnExtract("-s --fencomments --nofauxep -w 100000 -o '" + fensPath + "' '" + *numbered_ +
                    "'"))
      return;
    std::string fens;
    if (!readFile(fensPath, fens)) return;
    oracle_ = new std::map<unsigned, OracleGame>(readFenComments(fens));

    games_ = new std::vector<OurGame>;
    FileStream stream;
    if (stream.Open(numbered_->c_str(), FMODE_Read) != OK) return;
    PgnParser parser;
    parser.SetSource(&stream);
    for (;;) {
      auto game = std::make_unique<Game>();
      const ErrorCode e = parser.ParseGame(game.get());
      if (e == ERROR_NotFound) break;
      const char* index = game->FindExtraTag(kIndexTag);
      if (e != OK || index == nullptr) continue;
      // Chess960 castling is not what this project's games model: those
      // games are left out of the comparison.
      if (game->FindExtraTag("Variant") != nullptr) continue;
      OurGame og{static_cast<unsigned>(std::strtoul(index, nullptr, 10)), std::move(game)};
      og.game->gameNumber = og.index + 1;
      games_->push_back(std::move(og));
    }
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
    ASSERT_NE(oracle_, nullptr) << "the oracle's games could not be prepared";
    ASSERT_GT(games_->size(), 300u);
  }

  // Our first matching ply of every game (-1: no match), by game index; one
  // run over all games, as a search makes it.
  static std::map<unsigned, int> ours(const char* query) {
    std::map<unsigned, int> out;
    CqlRun run;
    run.SetSilent(true);
    EXPECT_TRUE(cqlParseBuffer(run, query)) << run.ErrorMessage();
    for (OurGame& og : *games_) {
      const int m = cqlMatchGame(run, *og.game);
      EXPECT_NE(m, CQL_Failed) << query << " game " << og.index << ": " << run.ErrorMessage();
      out[og.index] = m == CQL_Match ? run.FirstMatchPly() : -1;
    }
    cqlCleanup(run);
    return out;
  }

  // pgn-extract's first marked ply of every game it selects with the tag file
  // (-t) or the material file (-y, -z).
  static std::map<unsigned, int> theirs(const std::string& criteria, const char* option = "-t") {
    std::map<unsigned, int> out;
    const std::string tags = dir_->File("criteria.txt"), result = dir_->File("marked.pgn");
    if (!writeFile(tags, criteria)) return out;
    if (!pgnExtract("-s " + std::string(option) + "'" + tags + "' --markmatches " + kMark +
                    " -w 100000 -o '" + result + "' '" + *numbered_ + "'"))
      return out;
    FileStream stream;
    if (stream.Open(result.c_str(), FMODE_Read) != OK) return out;
    PgnParser parser;
    parser.SetSource(&stream);
    auto g = std::make_unique<Game>();
    for (;;) {
      const ErrorCode e = parser.ParseGame(g.get());
      if (e == ERROR_NotFound) break;
      const char* index = e == OK ? g->FindExtraTag(kIndexTag) : nullptr;
      if (index == nullptr) continue;
      int ply = -1;
      g->GoToPly(0);
      for (;;) {
        const char* c = g->currentNode->prev->comment;
        if (c != nullptr && std::strstr(c, kMark) != nullptr) {
          ply = g->currentPly;
          break;
        }
        if (g->StepForward() != OK) break;
      }
      out[static_cast<unsigned>(std::strtoul(index, nullptr, 10))] = ply;
    }
    return out;
  }

  static void compare(const char* query, const std::map<unsigned, int>& expected) {
    const std::map<unsigned, int> got = ours(query);
    int matches = 0;
    for (const auto& [index, ply] : got) {
      const auto it = expected.find(index);
      const int want = it == expected.end() ? -1 : it->second;
      EXPECT_EQ(ply, want) << query << ": game " << index;
      if (ply >= 0) ++matches;
    }
    // A comparison where nothing matches shows nothing.
    EXPECT_GT(matches, 0) << query;
    EXPECT_LT(matches, static_cast<int>(got.size())) << query;
  }

  static ScratchDir* dir_;
  static std::string* numbered_;
  static std::map<unsigned, OracleGame>* oracle_;
  static std::vector<OurGame>* games_;
};

ScratchDir* CqlOracle::dir_ = nullptr;
std::string* CqlOracle::numbered_ = nullptr;
std::map<unsigned, OracleGame>* CqlOracle::oracle_ = nullptr;
std::vector<OurGame>* CqlOracle::games_ = nullptr;

// A FENPattern line: every square '?' but the given ones.
std::string fenPattern(const std::vector<std::pair<const char*, const char*>>& squares) {
  std::string cells[64];
  for (auto& c : cells) c = "?";
  for (const auto& [square, what] : squares)
    cells[(square[1] - '1') * 8 + (square[0] - 'a')] = what;
  std::string p = "FENPattern \"";
  for (int rank = 7; rank >= 0; --rank) {
    for (int file = 0; file < 8; ++file) p += cells[rank * 8 + file];
    if (rank > 0) p += '/';
  }
  return p + "\"\n";
}

TEST_F(CqlOracle, DesignatorsAgreeWithFenPatterns) {
  struct {
    const char* query;
    std::string criteria;  // any of the patterns
  } cases[] = {
      {"cql() Nd5 Pe4", fenPattern({{"d5", "N"}, {"e4", "P"}})},
      // Mirrored top to bottom with the colours exchanged: pgn-extract's
      // inverted pattern.
      {"cql() flipcolor {Nd5 Pe4}",
       "FENPatternI" + fenPattern({{"d5", "N"}, {"e4", "P"}}).substr(std::strlen("FENPattern"))},
      {"cql() flipvertical {Kg1 Rf1}",
       fenPattern({{"g1", "K"}, {"f1", "R"}}) + fenPattern({{"b1", "K"}, {"c1", "R"}})},
      {"cql() Kg1 Rf1 _e1 _h1", fenPattern({{"g1", "K"}, {"f1", "R"}, {"e1", "1"}, {"h1", "1"}})},
      {"cql() [BN][c4,c6]", fenPattern({{"c4", "[BN]"}}) + fenPattern({{"c6", "[BN]"}})},
      {"cql() qa-b1-2", fenPattern({{"a1", "q"}}) + fenPattern({{"a2", "q"}}) +
                            fenPattern({{"b1", "q"}}) + fenPattern({{"b2", "q"}})},
      {"cql() a[e4,d5] A[e5,d4]",
       fenPattern({{"e4", "a"}, {"e5", "A"}}) + fenPattern({{"e4", "a"}, {"d4", "A"}}) +
           fenPattern({{"d5", "a"}, {"e5", "A"}}) + fenPattern({{"d5", "a"}, {"d4", "A"}})},
      {"cql() _d1 _e1 k[g8,h8] Pf5",
       fenPattern({{"d1", "1"}, {"e1", "1"}, {"g8", "k"}, {"f5", "P"}}) +
           fenPattern({{"d1", "1"}, {"e1", "1"}, {"h8", "k"}, {"f5", "P"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    compare(c.query, theirs(c.criteria));
  }
}

// Material balances written with countsquares, against pgn-extract's
// material matches (stability 0: from the first position that has it).
TEST_F(CqlOracle, CountedMaterialAgreesWithMaterialMatches) {
  struct {
    const char* query;
    const char* balance;
  } cases[] = {
      {"cql() countsquares 2 2 R countsquares 2 2 r countsquares 0 0 [QqBbNn]", "0 r2p* r2p*\n"},
      {"cql() countsquares 0 0 [QRqr] countsquares 1 1 B countsquares 1 1 n", "0 bn*p* nb*p*\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    compare(c.query, theirs(c.balance, "-y"));
  }
}

// Identities between filters, over the sample's main lines: a check is an
// attack on the king of the side to move, a double negation changes
// nothing, the complement of the white pieces' squares is every other
// square.
TEST_F(CqlOracle, SetFilterIdentities) {
  const char* const pairs[][2] = {
      {"cql() btm attack (A k)", "cql() btm check"},
      {"cql() wtm attack (a K)", "cql() wtm check"},
      {"cql() not not Nd5", "cql() Nd5"},
      {"cql() not not { Pe4 btm }", "cql() Pe4 btm"},
      {"cql() countsquares 50 50 not A", "cql() countsquares 14 14 A"},
      {"cql() countsquares 10 10 A or a", "cql() countsquares 54 54 not {A or a}"},
      {"cql() square $s in A attack ($s k)", "cql() attack (A k)"},
      {"cql() btm ray attack ([QRB] k)", "cql() btm attack ([QRB] k)"},
      {"cql() next (Nd5)", "cql() Nd5"},
      {"cql() previous (check)", "cql() check"},
      {"cql() next (check mate?)", "cql() check"},
      {"cql() next ({btm check} .)", "cql() btm check not terminal"},
      {"cql() flip {Nd5 Pe4}",
       "cql() {Nd5 Pe4} or {Ne4 Pd5} or {Nd4 Pe5} or {Ne5 Pd4} or {Ne5 Pd4} or {Nd4 Pe5} or "
       "{Ne4 Pd5} or {Nd5 Pe4} or {Nd5 Pe4}"},
      {"cql() flipcolor {Nd5 Pe4}", "cql() {Nd5 Pe4} or {nd4 pe5}"},
      {"cql() flipcolor 2 2 {Nd5 Pe4}", "cql() {Nd5 Pe4} {nd4 pe5}"},
      {"cql() flipcolor btm check", "cql() check"},
      {"cql() shifthorizontal {Ka1 Ra2}", "cql() Ra-h2 on up 1 Ka-h1"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(p[0]) + " against " + p[1]);
    const std::map<unsigned, int> left = ours(p[0]), right = ours(p[1]);
    EXPECT_EQ(left, right);
    int matches = 0;
    for (const auto& [index, ply] : left) matches += ply >= 0;
    EXPECT_GT(matches, 0);
    EXPECT_LT(matches, static_cast<int>(left.size()));
  }
}

// The header filters against a scan of the tag lines of the same PGN text:
// each game's tags as written, read without the game model. Every game
// that passes matches at its first position (`initial`).
TEST_F(CqlOracle, HeaderFiltersAgreeWithTheTagLines) {
  std::string text;
  ASSERT_TRUE(readFile(*numbered_, text));
  std::map<unsigned, std::map<std::string, std::string>> tags;
  std::map<std::string, std::string>* current = nullptr;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 3 || line[0] != '[') continue;
    const std::string name = line.substr(1, line.find(' ') - 1);
    if (name == kIndexTag) {
      current = &tags[static_cast<unsigned>(std::stoul(tagValue(line)))];
    } else if (current != nullptr) {
      (*current)[name] = tagValue(line);
    }
  }
  auto field = [&](unsigned game, const char* name) -> std::string {
    const auto& t = tags[game];
    const auto it = t.find(name);
    return it == t.end() || it->second == "?" ? std::string() : it->second;
  };
  auto number = [&](unsigned game, const char* name) {
    return std::atoi(field(game, name).c_str());
  };
  // Words of a field that occur in some games and not in others: the first
  // run of four or more letters of a game's field.
  auto wordOf = [&](const char* name, unsigned nth) {
    unsigned seen = 0;
    for (const OurGame& og : *games_) {
      const std::string f = field(og.index, name);
      std::size_t a = 0;
      while (a < f.size()) {
        std::size_t b = a;
        while (b < f.size() && std::isalpha(static_cast<unsigned char>(f[b]))) ++b;
        if (b - a >= 4 && seen++ == nth) return f.substr(a, b - a);
        a = b + 1;
      }
    }
    return std::string("none");
  };
  auto contains = [&](unsigned game, const char* name, const std::string& word) {
    return field(game, name).find(word) != std::string::npos;
  };
  const std::string player = wordOf("White", 7), event = wordOf("Event", 3),
                    site = wordOf("Site", 5);
  struct Rule {
    std::string query;
    std::function<bool(unsigned)> passes;
  };
  const Rule rules[] = {
      {"cql(player \"" + player + "\") initial",
       [&](unsigned g) { return contains(g, "White", player) || contains(g, "Black", player); }},
      {"cql(player black \"" + player + "\") initial",
       [&](unsigned g) { return contains(g, "Black", player); }},
      {"cql(event \"" + event + "\") initial",
       [&](unsigned g) { return contains(g, "Event", event); }},
      {"cql(site \"" + site + "\") initial", [&](unsigned g) { return contains(g, "Site", site); }},
      {"cql(elo 2600 2700) initial",
       [&](unsigned g) {
         const int w = number(g, "WhiteElo"), b = number(g, "BlackElo");
         return (w >= 2600 && w <= 2700) || (b >= 2600 && b <= 2700);
       }},
      {"cql(elo white 0 2300) initial", [&](unsigned g) { return number(g, "WhiteElo") <= 2300; }},
      {"cql(year 2000 2009) initial",
       [&](unsigned g) {
         const int y = number(g, "Date");
         return y >= 2000 && y <= 2009;
       }},
      {"cql(result 1-0) initial", [&](unsigned g) { return field(g, "Result") == "1-0"; }},
      {"cql() result 1/2-1/2 initial", [&](unsigned g) { return field(g, "Result") == "1/2-1/2"; }},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.query);
    std::map<unsigned, int> expected;
    for (const OurGame& og : *games_)
      if (rule.passes(og.index)) expected[og.index] = 0;
    compare(rule.query.c_str(), expected);
  }
}

TEST_F(CqlOracle, MateAgreesWithCheckmateGames) {
  const std::string result = dir_->File("mates.pgn");
  ASSERT_TRUE(pgnExtract("-s -M -w 100000 -o '" + result + "' '" + *numbered_ + "'"));
  std::string text;
  ASSERT_TRUE(readFile(result, text));
  std::set<unsigned> mated;
  const std::string tag = std::string("[") + kIndexTag + " \"";
  for (std::size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + 1))
    mated.insert(static_cast<unsigned>(std::strtoul(text.c_str() + p + tag.size(), nullptr, 10)));
  std::map<unsigned, int> expected;
  for (const OurGame& og : *games_)
    if (mated.count(og.index) != 0) expected[og.index] = og.game->plyCount;
  compare("cql() mate", expected);
}

TEST_F(CqlOracle, ChecksPromotionsAndEnPassantAgreeWithTheMoveTexts) {
  struct Rule {
    const char* query;
    // Whether the move from position p (side to move, its FEN, the move's text) qualifies;
    // for check, whether position p + 1 is check.
    bool (*qualifies)(const std::string& fen, const std::string& san);
    bool afterTheMove;
  };
  const Rule rules[] = {
      // A set-up start in check is not in the move texts: positions after a move only.
      {"cql() check move previous",
       [](const std::string&, const std::string& san) {
         return san.find_first_of("+#") != std::string::npos;
       },
       true},
      {"cql() move promote [QN]",
       [](const std::string& fen, const std::string& san) {
         return fenField(fen, 1) == "w" &&
                (san.find("=Q") != std::string::npos || san.find("=N") != std::string::npos);
       },
       false},
      {"cql() move promote q",
       [](const std::string& fen, const std::string& san) {
         return fenField(fen, 1) == "b" && san.find("=Q") != std::string::npos;
       },
       false},
      {"cql() move enpassant",
       [](const std::string& fen, const std::string& san) {
         const std::string ep = fenField(fen, 3);
         return ep != "-" && san.size() >= 4 && san[0] >= 'a' && san[0] <= 'h' && san[1] == 'x' &&
                san.compare(2, 2, ep) == 0;
       },
       false},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.query);
    std::map<unsigned, int> expected;
    for (const OurGame& og : *games_) {
      const auto it = oracle_->find(og.index);
      if (it == oracle_->end()) continue;
      const OracleGame& o = it->second;
      ASSERT_EQ(o.san.size() + 1, o.fen.size()) << "game " << og.index;
      for (std::size_t i = 0; i < o.san.size(); ++i)
        if (rule.qualifies(o.fen[i], o.san[i])) {
          expected[og.index] = static_cast<int>(rule.afterTheMove ? i + 1 : i);
          break;
        }
    }
    compare(rule.query, expected);
  }
}

}  // namespace
