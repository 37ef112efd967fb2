// The move, material and partial searches against pgn-extract on real
// games: pgn-extract writes every game's main line in SAN with the FEN after
// each move (--fencomments); the test scans that text with its own plain
// reading of each query and expects the same games and the same first-ply
// bytes as the searches, with and without the accelerator file. Move
// sequences from the start are checked against pgn-extract's own matching
// of a line (-P -v).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "search/cmd_search.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/slot_fixture.h"
#include "tests/support/test_files.h"

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr int kSampleGames = 3000;
constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";

// A board from a FEN's placement field: board[rank * 8 + file], the FEN
// letter or '.'.
struct Board {
  char squares[64];
  int count(char piece) const {
    int n = 0;
    for (char c : squares) n += c == piece;
    return n;
  }
  char at(int file, int rank) const { return squares[rank * 8 + file]; }
};

Board boardOfFen(const std::string& fen) {
  Board b;
  std::fill(std::begin(b.squares), std::end(b.squares), '.');
  int rank = 7, file = 0;
  for (char c : fen) {
    if (c == ' ') break;
    if (c == '/') {
      --rank;
      file = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      file += c - '0';
    } else {
      if (rank >= 0 && file < 8) b.squares[rank * 8 + file] = c;
      ++file;
    }
  }
  return b;
}

// One game as pgn-extract writes it: its SAN moves and the boards before
// the first move and after each.
struct OracleGame {
  std::vector<std::string> moves;
  std::vector<Board> boards;
  bool setUp = false;
};

std::vector<OracleGame> readOracle(const std::string& sample) {
  const std::string text = commandOutput(
      std::string(kPgnExtract) + " -s --fencomments -V -C -N --noresults -w 1000000 " + sample);
  std::vector<OracleGame> games;
  std::istringstream in(text);
  std::string line;
  OracleGame game;
  bool inGame = false;
  while (std::getline(in, line)) {
    if (line.rfind("[Event ", 0) == 0) {
      if (inGame) games.push_back(game);
      game = OracleGame{};
      game.boards.push_back(boardOfFen(kStartFen));
      inGame = true;
    } else if (line.rfind("[FEN \"", 0) == 0) {
      game.boards[0] = boardOfFen(line.substr(6));
      game.setUp = true;
    } else if (!line.empty() && line[0] != '[') {
      std::istringstream tokens(line);
      std::string token;
      while (tokens >> token) {
        if (token == "{") {
          std::string fen;
          tokens >> fen;
          game.boards.push_back(boardOfFen(fen));
          while (tokens >> token && token != "}") {
          }
        } else if (!std::isdigit(static_cast<unsigned char>(token[0]))) {
          game.moves.push_back(token);
        }
      }
    }
  }
  if (inGame) games.push_back(game);
  return games;
}

// Equal byte lists, or the first games where they differ.
::testing::AssertionResult sameBytes(const std::vector<std::uint8_t>& ours,
                                     const std::vector<std::uint8_t>& oracle) {
  if (ours == oracle) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (ours.size() != oracle.size()) return failure << ours.size() << " games, " << oracle.size();
  int shown = 0;
  for (std::size_t i = 0; i < ours.size() && shown < 8; ++i)
    if (ours[i] != oracle[i])
      failure << "game " << i << ": " << int(ours[i]) << " not " << int(oracle[i]) << "; ", ++shown;
  return failure;
}

class SearchOracle : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
  }
  std::vector<std::uint8_t> FilterBytes() const {
    const Filter& f = *currentSlot->databaseFilter();
    return std::vector<std::uint8_t>(f.values.get(), f.values.get() + f.count);
  }
  std::vector<std::uint8_t> Search(const std::string& script) {
    EXPECT_EQ(Tcl_Eval(interp_, script.c_str()), TCL_OK) << script << ": " << Result();
    return FilterBytes();
  }
  bool Prepare() {
    const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(kPgnExtract, X_OK) != 0 || access(corpus.c_str(), R_OK) != 0) return false;
    sample_ = Path("sample.pgn");
    commandOutput("zcat " + corpus + " | " + kPgnExtract + " -s --stopafter " +
                  std::to_string(kSampleGames) + " -o " + sample_);
    EXPECT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
    EXPECT_EQ(Call({"ko_base", "import", "file", sample_}), TCL_OK) << Result();
    games_ = readOracle(sample_);
    EXPECT_EQ(games_.size(), currentSlot->numGames);
    return games_.size() == currentSlot->numGames;
  }
  // The byte of the first run of `length` consecutive positions for which
  // `holds` is true: its first ply + 1; 0 when there is none.
  template <typename Test>
  std::vector<std::uint8_t> Expected(int length, int firstPly, int lastPly, Test holds) const {
    std::vector<std::uint8_t> bytes;
    for (const OracleGame& g : games_) {
      std::uint8_t byte = 0;
      int run = 0;
      for (int p = 0; p < static_cast<int>(g.boards.size()) && p <= lastPly; ++p) {
        run = p >= firstPly && holds(g.boards[p]) ? run + 1 : 0;
        if (run == length) {
          byte = static_cast<std::uint8_t>(std::min(p - length + 2, 255));
          break;
        }
      }
      bytes.push_back(byte);
    }
    return bytes;
  }
  std::string sample_;
  std::vector<OracleGame> games_;
};

// Whether a SAN move is one the motif of that text asks for: check marks
// do not count, and a piece motif names only the piece, the destination and,
// with an 'x', a capture (Nc6 is any knight moving to c6: Nbc6, Nxc6).
bool motifMatchesSan(const std::string& motif, std::string san) {
  while (!san.empty() && (san.back() == '+' || san.back() == '#')) san.pop_back();
  if (motif.size() < 3 || std::strchr("KQRB N", motif[0]) == nullptr || motif[0] == ' ' ||
      san.size() < 3)
    return san == motif;
  const bool capture = motif.find('x') != std::string::npos;
  return san[0] == motif[0] && san.substr(san.size() - 2) == motif.substr(motif.size() - 2) &&
         (!capture || san.find('x') != std::string::npos);
}

TEST_F(SearchOracle, MoveSequencesAnywhereWithAndWithoutTheAccelerator) {
  if (!Prepare()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  struct Case {
    std::vector<std::string> moves;
    char side;  // 'w', 'b' or 'x' for either
  };
  const Case cases[] = {
      {{"Nf3", "Nc6", "Bb5"}, 'w'},
      {{"e5", "Nf3"}, 'b'},
      {{"O-O", "O-O"}, 'x'},
      {{"Bxf7"}, 'w'},
      {{"Qxd8", "Kxd8"}, 'x'},
      {{"d4", "d5", "c4", "e6"}, 'w'},
      {{"h4"}, 'b'},
  };
  for (int accel = 0; accel < 2; ++accel) {
    if (accel == 1) {
      ASSERT_EQ(Tcl_Eval(interp_, "ko_search accel build"), TCL_OK) << Result();
    }
    for (const Case& c : cases) {
      std::string list, label;
      for (const std::string& m : c.moves) list += m + " ";
      SCOPED_TRACE(list + c.side + (accel ? " with the accelerator" : ""));
      std::vector<std::uint8_t> expected;
      for (const OracleGame& g : games_) {
        std::uint8_t byte = 0;
        const std::size_t n = c.moves.size();
        for (std::size_t k = 0; k + n <= g.moves.size() && byte == 0; ++k) {
          if (c.side == 'w' && k % 2 != 0) continue;
          if (c.side == 'b' && k % 2 != 1) continue;
          bool all = true;
          for (std::size_t j = 0; j < n && all; ++j)
            all = motifMatchesSan(c.moves[j], g.moves[k + j]);
          if (all) byte = static_cast<std::uint8_t>(std::min<std::size_t>(k + 2, 255));
        }
        expected.push_back(byte);
      }
      const std::string side = c.side == 'x' ? "wb" : std::string(1, c.side);
      EXPECT_TRUE(sameBytes(Search("ko_search moves R {" + list + "} 0 " + side), expected));
      std::size_t found = 0;
      for (std::uint8_t b : expected) found += b != 0;
      EXPECT_GT(found, 0u);
    }
  }
}

// Sequences from the first move on, wildcards included: pgn-extract -P -v
// keeps the games whose main line begins with the line, and these are the
// games the search finds with its first match at the first ply (byte 2).
TEST_F(SearchOracle, MoveSequencesFromTheStartAgreeWithPgnExtractVariations) {
  if (!Prepare()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  struct Case {
    const char* ours;
    const char* theirs;
  };
  const Case cases[] = {
      {"e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6", "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6"},
      {"d4 Nf6 c4 e6 Nc3 Bb4", "d4 Nf6 c4 e6 Nc3 Bb4"},
      {"e4 e5 ? Nc6 Bb5", "e4 e5 * Nc6 Bb5"},
      {"? d5 ? ? c4", "* d5 * * c4"},
  };
  const std::string lines = Path("line.txt"), kept = Path("kept.pgn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    std::ofstream(lines) << c.theirs << "\n";
    std::remove(kept.c_str());
    commandOutput(std::string(kPgnExtract) + " -s -P -v" + lines + " -o " + kept + " " + sample_);
    std::vector<std::vector<std::string>> expected, found;
    for (const OracleGame& g : readOracle(kept)) expected.push_back(g.moves);
    const std::vector<std::uint8_t> bytes =
        Search(std::string("ko_search moves R {") + c.ours + "} 0 w");
    for (std::size_t i = 0; i < bytes.size() && i < games_.size(); ++i)
      if (bytes[i] == 2) found.push_back(games_[i].moves);
    EXPECT_GT(expected.size(), 0u);
    EXPECT_TRUE(found == expected) << found.size() << " games, pgn-extract " << expected.size();
  }
}

// With one bishop each: whether both stand on squares of one colour (light
// squares have an odd file + rank).
bool sameBishopColours(const Board& b) {
  int white = 0, black = 0;
  for (int s = 0; s < 64; ++s) {
    const bool light = (s / 8 + s % 8) % 2 != 0;
    if (b.squares[s] == 'B') white += light ? 1 : 0;
    if (b.squares[s] == 'b') black += light ? 1 : 0;
  }
  return white == black;
}

TEST_F(SearchOracle, MaterialQueriesAgreeWithTheFenScan) {
  if (!Prepare()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  const std::string all =
      "-wq {0 1} -bq {0 1} -wr {0 2} -br {0 2} -wb {0 2} -bb {0 2} -wn {0 2} -bn {0 2} "
      "-wp {0 8} -bp {0 8}";
  auto counts = [](const Board& b, const char* pieces, int low, int high) {
    for (const char* p = pieces; *p; ++p)
      if (b.count(*p) < low || b.count(*p) > high) return false;
    return true;
  };
  auto value = [](const Board& b, bool white) {
    const char* letters = white ? "QRBNP" : "qrbnp";
    const int values[] = {9, 5, 3, 3, 1};
    int v = 0;
    for (int i = 0; i < 5; ++i) v += values[i] * b.count(letters[i]);
    return v;
  };
  struct Case {
    std::string options;
    int length, firstPly, lastPly;
    std::function<bool(const Board&)> holds;
  };
  const std::vector<Case> cases = {
      // Exactly: rook and pawns against rook and pawns.
      {"-wr {1 1} -br {1 1} -wp {0 8} -bp {0 8}", 1, -1, 1998,
       [&](const Board& b) { return counts(b, "Rr", 1, 1) && counts(b, "QqBbNn", 0, 0); }},
      // Queens off, at least three plies, from move 20 on.
      {all + " -wq {0 0} -bq {0 0} -length 3 -range {20 999}", 3, 39, 1998,
       [&](const Board& b) { return counts(b, "Qq", 0, 0) && counts(b, "RrBbNn", 0, 2); }},
      // A white knight on d5, a black pawn still on d6 (patterns).
      {all + " -pattern {yes wn d 5} -pattern {yes bp d 6}", 1, -1, 1998,
       [&](const Board& b) {
         return counts(b, "QqRrBbNn", 0, 2) && counts(b, "Qq", 0, 1) && b.at(3, 4) == 'N' &&
                b.at(3, 5) == 'p';
       }},
      // Queens off and bishops on opposite colours, then on the same colour:
      // a position with the excluded pair only fails itself, later ones
      // (after a bishop trade, say) still count.
      {all + " -wq {0 0} -bq {0 0} -bishops O", 1, -1, 1998,
       [&](const Board& b) {
         return counts(b, "QqRrBbNn", 0, 2) && counts(b, "Qq", 0, 0) &&
                !(b.count('B') == 1 && b.count('b') == 1 && sameBishopColours(b));
       }},
      {all + " -wq {0 0} -bq {0 0} -bishops S", 1, -1, 1998,
       [&](const Board& b) {
         return counts(b, "QqRrBbNn", 0, 2) && counts(b, "Qq", 0, 0) &&
                !(b.count('B') == 1 && b.count('b') == 1 && !sameBishopColours(b));
       }},
      // White two pawns up or more.
      {all + " -diff {2 40}", 1, -1, 1998,
       [&](const Board& b) {
         return counts(b, "QqRrBbNn", 0, 2) && counts(b, "Qq", 0, 1) &&
                value(b, true) - value(b, false) >= 2;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto expected = Expected(c.length, c.firstPly, c.lastPly, c.holds);
    EXPECT_TRUE(sameBytes(Search("ko_search material " + c.options), expected));
  }
  // With colours reversed as well: the first ply of either form.
  const auto normal = Expected(1, -1, 1998, [](const Board& b) {
    return b.count('R') == 1 && b.count('r') == 0 && b.count('Q') == 0 && b.count('q') == 0 &&
           b.count('B') + b.count('b') + b.count('N') + b.count('n') == 0;
  });
  const auto reversed = Expected(1, -1, 1998, [](const Board& b) {
    return b.count('r') == 1 && b.count('R') == 0 && b.count('Q') == 0 && b.count('q') == 0 &&
           b.count('B') + b.count('b') + b.count('N') + b.count('n') == 0;
  });
  std::vector<std::uint8_t> either(normal.size());
  for (std::size_t i = 0; i < normal.size(); ++i)
    either[i] = normal[i] == 0     ? reversed[i]
                : reversed[i] == 0 ? normal[i]
                                   : std::min(normal[i], reversed[i]);
  // The normal set is tried first and wins when it matches.
  for (std::size_t i = 0; i < normal.size(); ++i)
    if (normal[i] != 0) either[i] = normal[i];
  EXPECT_TRUE(
      sameBytes(Search("ko_search material -wr {1 1} -wp {0 8} -bp {0 8} -flip 1"), either));
}

TEST_F(SearchOracle, PartialPositionsAgreeWithTheFenScan) {
  if (!Prepare()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  auto mirrored = [](const Board& b) {
    Board m;
    for (int s = 0; s < 64; ++s) m.squares[s] = b.squares[(s / 8) * 8 + 7 - s % 8];
    return m;
  };
  auto reversed = [](const Board& b) {
    Board r;
    for (int s = 0; s < 64; ++s) {
      const char c = b.squares[(7 - s / 8) * 8 + s % 8];
      r.squares[s] = std::isupper(static_cast<unsigned char>(c))
                         ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                         : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return r;
  };
  auto kings = [](const Board& b) { return b.at(6, 0) == 'K' && b.at(6, 7) == 'k'; };
  auto knightOutpost = [](const Board& b) {
    return b.at(3, 4) == 'N' && b.at(4, 3) == 'P' && b.at(4, 4) == 'p';
  };
  struct Case {
    std::string options;
    int length;
    std::function<bool(const Board&)> holds;
  };
  const std::vector<Case> cases = {
      {"-pieces {{K g1} {k g8}}", 1, kings},
      {"-pieces {{K g1} {k g8}} -length 3", 3, kings},
      {"-pieces {{N d5} {P e4} {p e5}}", 1, knightOutpost},
      {"-pieces {{N d5} {P e4} {p e5}} -mirror 1", 1,
       [&](const Board& b) { return knightOutpost(b) || knightOutpost(mirrored(b)); }},
      {"-pieces {{N d5} {P e4} {p e5}} -mirror 1 -flip 1", 1,
       [&](const Board& b) {
         return knightOutpost(b) || knightOutpost(mirrored(b)) || knightOutpost(reversed(b)) ||
                knightOutpost(mirrored(reversed(b)));
       }},
      {"-empty {d2 d7 e2 e7} -oneof {{B {b5 a4}}}", 1,
       [](const Board& b) {
         return b.at(3, 1) == '.' && b.at(3, 6) == '.' && b.at(4, 1) == '.' && b.at(4, 6) == '.' &&
                (b.at(1, 4) == 'B' || b.at(0, 3) == 'B');
       }},
      {"-pieces {{R d1}} -wp {0 5} -bq {0 0}", 1,
       [](const Board& b) { return b.at(3, 0) == 'R' && b.count('P') <= 5 && b.count('q') == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto expected = Expected(c.length, 0, 1 << 30, c.holds);
    const std::vector<std::uint8_t> bytes = Search("ko_search partial " + c.options);
    EXPECT_TRUE(sameBytes(bytes, expected));
    std::size_t found = 0;
    for (std::uint8_t b : expected) found += b != 0;
    EXPECT_GT(found, 0u);
  }
}

// The accelerator file as the format describes it, computed here from
// pgn-extract's long-algebraic moves and the index's offsets and lengths.
std::string referenceAccelerator(const std::string& sample, const GameIndex& index,
                                 std::uint32_t games) {
  const std::string text = commandOutput(std::string(kPgnExtract) +
                                         " -s -Welalg -V -C -N --noresults -w 1000000 " + sample);
  std::string file(24 + 64 * std::size_t(games), '\0');
  std::istringstream in(text);
  std::string line;
  std::int64_t g = -1;
  int side = 0;  // the colour of the next move
  std::uint32_t previous = 0;
  auto setBit = [&](unsigned bit) {
    file[24 + 64 * std::size_t(g) + bit / 8] |= static_cast<char>(1 << (bit % 8));
  };
  while (std::getline(in, line)) {
    if (line.rfind("[Event ", 0) == 0) {
      ++g;
      side = 0;
      previous = 0;
    } else if (line.rfind("[FEN \"", 0) == 0) {
      side = line.find(" b ") != std::string::npos ? 1 : 0;
    } else if (!line.empty() && line[0] != '[' && g >= 0 && g < games) {
      std::istringstream tokens(line);
      std::string move;
      while (tokens >> move) {
        if (std::isdigit(static_cast<unsigned char>(move[0]))) continue;  // move number
        const char* pieces = "KQRBN";
        const char* letter = std::strchr(pieces, move[0]);
        unsigned type = letter != nullptr && *letter ? unsigned(letter - pieces) + 1 : 6;
        // Castling is written as the king's move without its letter (e1g1):
        // no pawn ever stands on the first or last rank.
        if (type == 6 && (move[1] == '1' || move[1] == '8')) type = 1;
        const bool lettered = letter != nullptr && *letter;
        const std::size_t to = lettered ? 3 : 2;
        const unsigned square = (move[to + 1] - '1') * 8 + (move[to] - 'a');
        const std::uint32_t code = (side * 6 + type - 1) * 64 + square + 1;
        setBit(static_cast<std::uint32_t>(code * 2654435761u) >> 24);
        if (previous != 0)
          setBit(256 + (static_cast<std::uint32_t>((previous * 769u + code) * 2246822519u) >> 24));
        previous = code;
        side ^= 1;
      }
    }
  }
  std::uint32_t h = 2166136261u;
  std::uint64_t end = 0;
  auto mix = [&h](std::uint32_t word) { h = (h ^ word) * 16777619u; };
  for (std::uint32_t k = 0; k < games; ++k) {
    const IndexEntry& e = *index.GetEntry(k);
    if (k % 4096 == 0) mix(e.GetOffset()), mix(e.GetLength());
    end = std::max<std::uint64_t>(end, std::uint64_t(e.GetOffset()) + e.GetLength());
  }
  if (games > 0) {
    mix(index.GetEntry(games - 1)->GetOffset());
    mix(index.GetEntry(games - 1)->GetLength());
  }
  file.replace(0, 8, "VORQACC2");
  for (int i = 0; i < 4; ++i) {
    file[8 + i] = static_cast<char>(games >> (8 * i));
    file[12 + i] = static_cast<char>(h >> (8 * i));
    file[16 + i] = static_cast<char>(end >> (8 * i));
  }
  return file;
}

// Equal files, or where they differ: the header, or the first games whose
// signatures differ.
::testing::AssertionResult sameAccelerator(const std::string& ours, const std::string& reference) {
  if (ours == reference) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  if (ours.size() != reference.size())
    return failure << ours.size() << " bytes, " << reference.size();
  if (ours.compare(0, 24, reference, 0, 24) != 0) failure << "headers differ; ";
  int shown = 0;
  for (std::size_t g = 0; 24 + 64 * g < ours.size() && shown < 4; ++g)
    if (ours.compare(24 + 64 * g, 64, reference, 24 + 64 * g, 64) != 0)
      failure << "game " << g << " differs; ", ++shown;
  return failure;
}

TEST_F(SearchOracle, AcceleratorBuildEqualsTheFormatOnRealGames) {
  if (!Prepare()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  // The first 2000 games, built whole; then the rest appended and the file
  // completed.
  const std::string all = readWholeFile(sample_);
  std::size_t cut = 0;
  for (int k = 0; k < 2000; ++k) cut = all.find("[Event ", cut + 1);
  ASSERT_NE(cut, std::string::npos);
  const std::string first = Path("first.pgn"), rest = Path("rest.pgn");
  writeWholeFile(first, all.substr(0, cut));
  writeWholeFile(rest, all.substr(cut));
  ASSERT_EQ(Call({"ko_base", "create", Path("parts")}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "file", first}), TCL_OK) << Result();
  ASSERT_EQ(currentSlot->numGames, 2000u);
  ASSERT_EQ(Call({"ko_search", "accel", "build"}), TCL_OK) << Result();
  EXPECT_EQ(Result(), "2000");
  EXPECT_TRUE(sameAccelerator(readWholeFile(Path("parts.vqa")),
                              referenceAccelerator(first, *currentSlot->index, 2000)));
  ASSERT_EQ(Call({"ko_base", "import", "file", rest}), TCL_OK) << Result();
  const std::uint32_t n = currentSlot->numGames;
  ASSERT_EQ(Call({"ko_search", "accel", "info"}), TCL_OK);
  EXPECT_EQ(Result().rfind("update 2000 " + std::to_string(n), 0), 0u) << Result();
  ASSERT_EQ(Call({"ko_search", "accel", "build"}), TCL_OK) << Result();
  EXPECT_EQ(Result(), std::to_string(n - 2000));
  EXPECT_EQ(readWholeFile(Path("parts.vqa")),
            referenceAccelerator(sample_, *currentSlot->index, n));
}

}  // namespace
