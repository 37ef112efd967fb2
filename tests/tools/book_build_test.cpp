// vqbiblio's main mode: the books it writes, byte for byte against a book
// built here from the format's rules over pgn-extract's positions, the
// staleness decision with its reason words and addition books, the option
// clamps, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/packed_date.h"
#include "storage/book_file.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/book_base.h"
#include "tools/bookbuilder/book_tool.h"

namespace {

struct ToolRun {
  int exitCode = -1;
  std::string output;  // the seconds of the "OK" and "AJOUTS" lines as "S"
};

ToolRun runInProcess(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"vqbiblio"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::FILE* out = std::tmpfile();
  ToolRun run;
  run.exitCode = runBookTool(static_cast<int>(words.size()), argv.data(), out);
  std::rewind(out);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
    run.output.append(buffer, n);
  std::fclose(out);
  std::istringstream lines(run.output);
  std::string masked;
  for (std::string line; std::getline(lines, line);) {
    if ((line.rfind("OK ", 0) == 0 || line.rfind("AJOUTS ", 0) == 0) && line.rfind(' ') != 0)
      line = line.substr(0, line.rfind(' ')) + " S";
    masked += line + "\n";
  }
  run.output = masked;
  return run;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the reference book ----------------------------------------------------

// splitmix64 from "LumeKord", written out from its definition.
std::vector<std::uint64_t> referenceKeys() {
  std::uint64_t state = 0x4C756D654B6F7264ull;
  std::vector<std::uint64_t> out;
  for (int i = 0; i < 1025; ++i) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    out.push_back(z ^ (z >> 31));
  }
  return out;
}

// The key of a FEN: pieces by square (a1 = 0), codes K1 Q2 R3 B4 N5 P6,
// Black's 8 more; key 1024 for Black to move.
std::uint64_t keyOfFen(const std::string& fen, const std::vector<std::uint64_t>& keys) {
  const std::string pieces = "KQRBNP";
  std::uint64_t key = 0;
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
      const auto kind = pieces.find(static_cast<char>(std::toupper(c)));
      const int code = int(kind) + 1 + (std::islower(c) ? 8 : 0);
      key ^= keys[16 * (rank * 8 + file) + code];
      ++file;
    }
  }
  if (fen.compare(i, 2, " b") == 0) key ^= keys[1024];
  return key;
}

struct OracleGame {
  std::map<std::string, std::string> tags;
  std::vector<std::pair<std::string, std::string>> plies;  // FEN before, move in UCI
};

// Games of pgn-extract's "-Wuci --fencomments" output.
std::vector<OracleGame> readOracleGames(const std::string& text) {
  std::vector<OracleGame> games;
  std::istringstream in(text);
  std::string line;
  const std::string startFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  OracleGame* game = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("[Event ", 0) == 0) {
      games.emplace_back();
      game = &games.back();
    }
    if (game == nullptr || line.empty()) continue;
    if (line[0] == '[') {
      const auto space = line.find(' ');
      game->tags[line.substr(1, space - 1)] = tagValue(line);
      continue;
    }
    std::string fen = game->tags.count("FEN") ? game->tags["FEN"] : startFen;
    for (std::size_t at = 0; at < line.size();) {
      while (at < line.size() && line[at] == ' ') ++at;
      if (at >= line.size()) break;
      if (line[at] == '{') {
        const auto end = line.find('}', at);
        fen = line.substr(at + 2, end - at - 3);
        at = end + 1;
        continue;
      }
      const auto end = std::min(line.find(' ', at), line.size());
      const std::string token = line.substr(at, end - at);
      at = end;
      if (token == "*" || token == "1-0" || token == "0-1" || token == "1/2-1/2") continue;
      game->plies.emplace_back(fen, token);
    }
  }
  return games;
}

std::uint32_t tagNumber(const OracleGame& g, const char* tag) {
  const auto found = g.tags.find(tag);
  return found == g.tags.end() ? 0 : std::uint32_t(std::atoi(found->second.c_str()));
}

struct RefRow {
  std::uint32_t results[4] = {}, games = 0, moverElos = 0, opponentElos = 0, years = 0, latest = 0;
  std::uint64_t moverSum = 0, opponentSum = 0, yearSum = 0;
};

void put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i, v >>= 8) out.push_back(char(v & 0xFF));
}

// The book of the games as the format describes it, time field zero. Games
// carry no recency (their years lie more than ten years back or are
// unknown), so a rank is the two Elo values' sum with its lowest bit
// cleared, plus 1800.
std::string referenceBook(const std::vector<OracleGame>& games, unsigned depth, unsigned threshold,
                          unsigned best, std::uint64_t fingerprint) {
  const auto keys = referenceKeys();
  std::map<std::uint64_t, std::map<std::uint32_t, RefRow>> rows;  // key, move code
  std::map<std::uint64_t, std::vector<std::uint64_t>> ranks;
  for (std::uint32_t g = 0; g < games.size(); ++g) {
    const OracleGame& game = games[g];
    const std::uint32_t whiteElo = tagNumber(game, "WhiteElo"),
                        blackElo = tagNumber(game, "BlackElo");
    const std::string result = game.tags.at("Result");
    const unsigned code = result == "1-0" ? 1 : result == "0-1" ? 2 : result == "1/2-1/2" ? 3 : 0;
    const std::string date = game.tags.at("Date");
    const unsigned year = date[0] == '?' ? 0 : std::atoi(date.c_str());
    const unsigned month = date[5] == '?' ? 0 : std::atoi(date.c_str() + 5);
    const unsigned day = date[8] == '?' ? 0 : std::atoi(date.c_str() + 8);
    const std::uint64_t rank = std::uint64_t(((whiteElo + blackElo) & ~1u) + 1800) << 32 | ~g;
    std::set<std::uint64_t> seen;
    for (std::size_t p = 0; p < game.plies.size() && p < depth; ++p) {
      const auto& [fen, move] = game.plies[p];
      if (move == "--") break;
      const std::uint64_t key = keyOfFen(fen, keys);
      if (!seen.insert(key).second) continue;
      const unsigned from = (move[0] - 'a') + 8 * (move[1] - '1');
      const unsigned to = (move[2] - 'a') + 8 * (move[3] - '1');
      const std::string promotions = "QRBN";
      const unsigned promotion =
          move.size() > 4 ? 2 + promotions.find(char(std::toupper(move[4]))) : 7;
      RefRow& r = rows[key][promotion << 16 | to << 8 | from | 1u << 24];
      const bool whiteMoves = fen.find(" w ") != std::string::npos;
      const unsigned mover = whiteMoves ? whiteElo : blackElo;
      const unsigned opponent = whiteMoves ? blackElo : whiteElo;
      ++r.games;
      ++r.results[code];
      if (mover != 0) ++r.moverElos, r.moverSum += mover;
      if (opponent != 0) ++r.opponentElos, r.opponentSum += opponent;
      if (year != 0) ++r.years, r.yearSum += year;
      r.latest = std::max<std::uint32_t>(r.latest, makeDate(year, month, day));
      ranks[key].push_back(rank);
    }
  }
  std::string entries, moves, refs;
  std::uint64_t e = 0, m = 0, nrefs = 0;
  for (auto& [key, byMove] : rows) {
    std::uint64_t total = 0;
    std::vector<std::pair<std::uint32_t, RefRow>> list(byMove.begin(), byMove.end());
    for (const auto& [code, r] : list) total += r.games;
    if (total < threshold) continue;
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second.games > b.second.games; });
    if (list.size() > 60) list.resize(60);
    std::vector<std::uint64_t>& rk = ranks[key];
    std::sort(rk.rbegin(), rk.rend());
    if (rk.size() > best) rk.resize(best);
    put(entries, key, 8);
    put(entries, m, 4);
    put(entries, nrefs, 4);
    put(entries, list.size(), 2);
    put(entries, rk.size(), 2);
    put(entries, 0, 4);
    for (const auto& [code, r] : list) {
      put(moves, code & 0xFF, 1);
      put(moves, (code >> 8) & 0xFF, 1);
      put(moves, (code >> 16) & 0xFF, 1);
      put(moves, 0, 1);
      for (unsigned c = 0; c < 4; ++c) put(moves, r.results[c], 4);
      for (std::uint32_t v : {r.games, r.moverElos, r.opponentElos, r.years, r.latest})
        put(moves, v, 4);
      put(moves, 0, 8);
      for (std::uint64_t v : {r.moverSum, r.opponentSum, r.yearSum}) put(moves, v, 8);
    }
    for (std::uint64_t r : rk) put(refs, ~std::uint32_t(r), 4);
    ++e;
    m += list.size();
    nrefs += rk.size();
  }
  std::string book = "NVQ1";
  put(book, 3, 4);
  put(book, games.size(), 4);
  put(book, depth, 4);
  put(book, threshold, 4);
  put(book, best, 4);
  put(book, fingerprint, 8);
  put(book, e, 8);
  put(book, m, 8);
  put(book, nrefs, 8);
  put(book, 0, 8);  // time
  put(book, 0, 4);  // an ordinary base's main book
  put(book, 0, 4);
  put(book, 0, 8);
  put(book, 0, 16);
  return book + entries + moves + refs;
}

std::string maskTime(std::string book) {
  if (book.size() >= 64) std::fill(book.begin() + 56, book.begin() + 64, '\0');
  return book;
}

std::uint64_t fingerprintOf(const std::string& base) {
  GameIndex index;
  index.fileName = base;
  EXPECT_EQ(index.Open(FMODE_Read), OK);
  return computeBaseFingerprint(index, index.header.numGames);
}

// ---- the collection ----------------------------------------------------------

// 61 of the 218 moves of a position with the most moves known; the last is
// played once, the others twice, so only it falls past the 60 kept.
const char* const kManyMovesFen = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1";
const char* const kManyMoves[61] = {
    "c1a2", "c1e2", "c1b3", "c1d3", "d1b2", "d1f2", "d1c3", "d1e3", "b1a2", "b1c2", "b1d3",
    "b1e4", "b1f5", "g1f2", "g1h2", "g1e3", "g1d4", "g1c5", "a8a4", "a8a5", "a8a6", "a8a7",
    "a8b8", "a8c8", "a8d8", "a8e8", "a8f8", "a8g8", "h8h5", "h8h6", "h8h7", "h8b8", "h8c8",
    "h8d8", "h8e8", "h8f8", "h8g8", "d2e1", "d2b2", "d2c2", "d2e2", "d2f2", "d2g2", "d2h2",
    "d2c3", "d2d3", "d2e3", "d2b4", "d2d4", "d2f4", "d2a5", "d2d5", "d2g5", "d2d6", "d2h6",
    "a3a2", "a3b2", "a3b3", "a3c3", "a3d3", "a3e3"};

std::string pgnGame(const std::string& tags, const std::string& moves, const char* result) {
  return "[Event \"Test\"]\n[Site \"?\"]\n[Round \"?\"]\n" + tags + "[Result \"" + result +
         "\"]\n\n" + moves + " " + result + "\n\n";
}

// A hand-checked collection: the start position in every standard game;
// 1.e4 e5 in four games and 1.e4 c5 in one (threshold 5 takes 1.e4, not
// 1.e4 e5); a game with en passant and castling on both wings;
// a game that repeats the start position (1.Nf3 Nf6 2.Ng1 Ng8 3.e4), which
// counts once with 1.Nf3; a game whose first move is a null move; promotions
// and castling; and 121 games from one position with 61 moves.
std::string collectionPgn() {
  std::string pgn;
  const struct {
    const char* moves;
    const char* result;
    const char* date;
    int whiteElo, blackElo;
  } games[] = {
      {"1. e4 e5 2. Nf3 Nc6 3. Bb5 a6", "1-0", "1995.03.04", 2700, 2650},
      {"1. e4 e5 2. Nf3 Nf6 3. Nxe5 d6", "1/2-1/2", "1990.??.??", 0, 2500},
      {"1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6", "0-1", "????.??.??", 0, 0},
      {"1. e4 e5 2. Nf3 Nc6 3. Bc4 Bc5 4. O-O Nf6", "*", "2001.12.31", 2800, 2810},
      {"1. Nf3 Nf6 2. Ng1 Ng8 3. e4 e5 4. Nf3", "1-0", "1980.06.??", 2400, 0},
      {"1. d4 d5 2. c4 e6", "1-0", "1999.01.01", 2600, 2601},
      {"1. d4 Nf6 2. c4 e6", "0-1", "1999.01.02", 2100, 2200},
      {"1. d4 d5 2. Nf3 Nf6", "1/2-1/2", "1999.01.03", 2300, 2300},
      {"1. d4 f5 2. g3 Nf6", "1-0", "1999.01.04", 0, 2000},
      {"1. -- e5 2. Nf3 Nc6", "*", "2000.01.01", 2500, 2500},
      {"1. c4 e5", "0-1", "2002.02.02", 2999, 2998},
      {"1. d4 Nf6 2. d5 e5 3. dxe6 Bc5 4. Bf4 O-O 5. Nc3 d6 6. Qd2 Nc6 7. O-O-O a6 8. exf7+ Rxf7",
       "1-0", "1998.07.??", 2200, 2250},
  };
  for (const auto& g : games) {
    std::string tags = std::string("[Date \"") + g.date + "\"]\n[White \"W\"]\n[Black \"B\"]\n";
    if (g.whiteElo != 0) tags += "[WhiteElo \"" + std::to_string(g.whiteElo) + "\"]\n";
    if (g.blackElo != 0) tags += "[BlackElo \"" + std::to_string(g.blackElo) + "\"]\n";
    pgn += pgnGame(tags, g.moves, g.result);
  }
  // Promotions from one position, five games, so that the position enters.
  const char* promotionFen = "8/P6k/8/8/8/8/8/K7 w - - 0 1";
  for (const char* move : {"a8=Q", "a8=N", "a8=Q", "a8=R", "a8=B"}) {
    pgn +=
        pgnGame(std::string("[Date \"1970.??.??\"]\n[White \"P\"]\n[Black \"Q\"]\n[SetUp \"1\"]\n"
                            "[FEN \"") +
                    promotionFen + "\"]\n",
                std::string("1. ") + move + " Kg6", "1-0");
  }
  for (int i = 0; i < 121; ++i) {
    const int move = i < 120 ? i / 2 : 60;
    pgn += pgnGame("[Date \"2003.04.05\"]\n[White \"M" + std::to_string(i) +
                       "\"]\n[Black \"N\"]\n"
                       "[WhiteElo \"" +
                       std::to_string(2000 + (i * 37) % 700) + "\"]\n[SetUp \"1\"]\n[FEN \"" +
                       kManyMovesFen + "\"]\n",
                   std::string("1. ") + kManyMoves[move], i % 3 == 0 ? "1-0" : "1/2-1/2");
  }
  return pgn;
}

class BookBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/games/pgn-extract")) SKIP_OR_FAIL_IN_CI("no pgn-extract");
  }
  ScratchDir dir_;
  std::string base_ = dir_.File("games");
};

TEST_F(BookBuild, BookBytesEqualTheReferenceOverPgnExtractsPositions) {
  const std::string raw = dir_.File("raw.pgn"), san = dir_.File("san.pgn"),
                    fens = dir_.File("fens.pgn");
  ASSERT_TRUE(writeFile(raw, collectionPgn()));
  // pgn-extract writes the coordinate moves as SAN for our import, then
  // gives the position before every move.
  ASSERT_TRUE(pgnExtract("--allownullmoves -s -Wsan -o " + san + " " + raw));
  ASSERT_TRUE(pgnExtract("--allownullmoves -s -Wuci --fencomments -o " + fens + " " + san));
  std::string sanText, fenText;
  ASSERT_TRUE(readFile(san, sanText));
  ASSERT_TRUE(readFile(fens, fenText));
  const std::vector<OracleGame> games = readOracleGames(fenText);
  ASSERT_EQ(games.size(), 12u + 5u + 121u);
  ASSERT_EQ(writeBookBase(base_, sanText), games.size());

  // Counted by hand: at threshold 5 the start position (e4 four times, d4
  // five, the repetition's Nf3, c4), the positions after 1.e4 (which the
  // repetition game reaches too) and 1.d4 (three moves), the promotion
  // position and the 61-move position (60 kept); threshold 4 adds 1.e4 e5
  // (one move). Threshold 1 takes every position, so every key of every
  // game is compared.
  const struct {
    unsigned depth, threshold, best;
    std::uint64_t entries, moveRecords, references;  // 0: not counted by hand
  } cases[] = {{10, 5, 2, 5, 73, 10},
               {10, 4, 2, 6, 74, 12},
               {3, 5, 0, 4, 71, 0},
               {2, 1, 200, 0, 0, 0},
               {40, 1, 3, 0, 0, 0}};
  for (const auto& c : cases) {
    const ToolRun run = runInProcess({"--profondeur", std::to_string(c.depth), "--seuil",
                                      std::to_string(c.threshold), "--meilleures",
                                      std::to_string(c.best), "--sans-positions", base_ + ".ki4"});
    const std::string expected =
        referenceBook(games, c.depth, c.threshold, c.best, fingerprintOf(base_));
    const std::string book = maskTime(readBytes(base_ + ".vql"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    BookFileHeader h;
    ASSERT_TRUE(readBookHeader(base_ + ".vql", &h));
    if (c.entries != 0) {
      EXPECT_EQ(h.entries, c.entries);
      EXPECT_EQ(h.moveRecords, c.moveRecords);
      EXPECT_EQ(h.references, c.references);
    }
    EXPECT_EQ(run.output, "MODE COMPLET demande 138\nPROGRES 1 138 138\nPROGRES 2 138 138\nOK " +
                              std::to_string(h.entries) + " " + std::to_string(h.moveRecords) +
                              " S\n");
    ASSERT_EQ(book.size(), expected.size()) << c.depth << " " << c.threshold;
    for (std::size_t i = 0; i < book.size(); ++i)
      ASSERT_EQ(std::uint8_t(book[i]), std::uint8_t(expected[i]))
          << "byte " << i << ", depth " << c.depth << ", threshold " << c.threshold;
  }
  // The header's own time lies in this run.
  BookFileHeader h;
  ASSERT_TRUE(readBookHeader(base_ + ".vql", &h));
  EXPECT_LE(std::abs(h.writtenAt - std::int64_t(std::time(nullptr))), 60);
  // No temporary file is left.
  for (const std::string& name : dir_.Files())
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace

namespace {

// Four short games; bases of thousands of games repeat them.
std::string smallPgn() {
  std::string pgn;
  const char* const lines[] = {"1. e4 e5 2. Nf3 Nc6 3. Bb5 a6", "1. d4 d5 2. c4 e6 3. Nc3 Nf6",
                               "1. e4 c5 2. Nf3 d6 3. d4 cxd4", "1. c4 e5 2. Nc3 Nf6 3. g3 d5"};
  int i = 0;
  for (const char* moves : lines) {
    const std::string elo = std::to_string(2400 + 10 * i++);
    pgn += pgnGame("[Date \"2001.01.01\"]\n[White \"W\"]\n[Black \"B\"]\n[WhiteElo \"" + elo +
                       "\"]\n[BlackElo \"2300\"]\n",
                   moves, "1-0");
  }
  return pgn;
}

// Writes a header field of a book in place.
void stampBook(const std::string& path, unsigned offset, std::uint64_t value, int bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  for (int i = 0; i < bytes; ++i, value >>= 8) f.put(char(value & 0xFF));
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class BookStaleness : public ::testing::Test {
 protected:
  ToolRun build(std::vector<std::string> options) {
    options.push_back("--sans-positions");
    options.push_back(base_);
    return runInProcess(options);
  }
  ScratchDir dir_;
  std::string base_ = dir_.File("games");
};

TEST_F(BookStaleness, EachReasonForAFullBuild) {
  ASSERT_EQ(writeBookBase(base_, smallPgn(), "", {}, 5), 20u);
  const std::string book = base_ + ".vql";
  const std::vector<std::string> stale = {"--si-perime"};
  EXPECT_EQ(firstLine(build({}).output), "MODE COMPLET demande 20");
  std::filesystem::remove(book);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET absente 20");
  EXPECT_EQ(build(stale).output, "A_JOUR 20\n");
  EXPECT_EQ(firstLine(build({"--si-perime", "--profondeur", "30"}).output),
            "MODE COMPLET parametres 20");
  EXPECT_EQ(firstLine(build({"--si-perime", "--meilleures", "3"}).output),
            "MODE COMPLET parametres 20");
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET parametres 20");
  EXPECT_EQ(firstLine(build({"--si-perime", "--seuil", "6"}).output),
            "MODE COMPLET seuil-ou-empreinte 20");
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET seuil-ou-empreinte 20");
  EXPECT_EQ(build(stale).output, "A_JOUR 20\n");

  stampBook(book, kBookOffsetContent, 1, 4);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET contenu 20");
  stampBook(book, kBookOffsetGames, 21, 4);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET moins-de-parties 20");
  stampBook(book, kBookOffsetFingerprint, 12345, 8);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET seuil-ou-empreinte 20");
  // A book of fewer games whose first games changed since.
  stampBook(book, kBookOffsetGames, 19, 4);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET empreinte 20");
  // A book that is not one.
  stampBook(book, 0, 'X', 1);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET absente 20");
  EXPECT_EQ(build(stale).output, "A_JOUR 20\n");
}

// Without --sans-positions the positions file follows the books; a base
// whose books and positions file match says so for both.
TEST_F(BookStaleness, UpToDateBooksAndThenThePositionsFile) {
  ASSERT_EQ(writeBookBase(base_, smallPgn(), "", {}, 5), 20u);
  const ToolRun first = runInProcess({"--si-perime", base_});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(firstLine(first.output), "MODE COMPLET absente 20");
  EXPECT_NE(first.output.find("\nNVP OK "), std::string::npos) << first.output;
  EXPECT_EQ(runInProcess({"--si-perime", base_}).output, "A_JOUR 20\nNVP A_JOUR 20\n");
  // A class book builds no positions file.
  const ToolRun rapid = runInProcess({"--cadence", "2", base_});
  EXPECT_EQ(rapid.output, "MODE COMPLET demande 20\nPROGRES 1 20 20\nPROGRES 2 20 20\nOK 0 0 S\n");
  EXPECT_TRUE(std::filesystem::exists(base_ + ".rapid.vql"));
}

TEST_F(BookStaleness, OnlineBaseKeepsTwoBooksInStep) {
  // The six copies of the second game (1.d4 d5 2.c4 e6 3.Nc3 Nf6) are the
  // online games (custom flag 5).
  const EntryEdit online = [](std::uint32_t g, IndexEntry& e) {
    if (g / 6 == 1) e.SetFlag(kFlagCustom1 + 4, true);
  };
  ASSERT_EQ(writeBookBase(base_, smallPgn(), "En ligne", online, 6), 24u);
  const std::vector<std::string> stale = {"--si-perime"};
  ASSERT_EQ(firstLine(build(stale).output), "MODE COMPLET absente 24");
  BookFileHeader mainHeader, onlineHeader;
  ASSERT_TRUE(readBookHeader(base_ + ".vql", &mainHeader));
  ASSERT_TRUE(readBookHeader(base_ + ".online.vql", &onlineHeader));
  EXPECT_EQ(mainHeader.content, kBookContentOnlineMain);
  EXPECT_EQ(onlineHeader.content, kBookContentOnline);
  EXPECT_EQ(onlineHeader.games, 24u);
  EXPECT_EQ(onlineHeader.fingerprint, mainHeader.fingerprint);
  // The online book holds the six positions of the online game, each with
  // its one move and the six games; the main book's start position has no
  // 1.d4.
  EXPECT_EQ(onlineHeader.entries, 6u);
  EXPECT_EQ(onlineHeader.moveRecords, 6u);
  EXPECT_EQ(onlineHeader.references, 36u);
  EXPECT_EQ(mainHeader.moveRecords, 3u * 6 - 1);  // 1.e4 and 1.c4 share the start
  EXPECT_EQ(build(stale).output, "A_JOUR 24\n");

  stampBook(base_ + ".online.vql", kBookOffsetGames, 23, 4);
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET en-ligne-differente 24");
  std::filesystem::remove(base_ + ".online.vql");
  EXPECT_EQ(firstLine(build(stale).output), "MODE COMPLET en-ligne-absente 24");
  EXPECT_EQ(build(stale).output, "A_JOUR 24\n");
}

struct Growth {
  std::uint32_t from, to;
  const char* firstLine;
};

TEST_F(BookStaleness, AdditionBooksWhileFewGamesWereAdded) {
  const Growth cases[] = {
      {10000, 15000, "MODE AJOUTS 10000 15000"},
      {10000, 15001, "MODE COMPLET trop-de-nouvelles 15001"},
      {100000, 120000, "MODE AJOUTS 100000 120000"},
  };
  for (const Growth& c : cases) {
    ScratchDir dir;
    const std::string base = dir.File("g");
    ASSERT_EQ(writeBookBase(base, smallPgn(), "", {}, c.from / 4), c.from);
    const auto run = [&base](std::vector<std::string> options) {
      options.push_back("--sans-positions");
      options.push_back(base);
      return runInProcess(options);
    };
    ASSERT_EQ(firstLine(run({}).output), "MODE COMPLET demande " + std::to_string(c.from));
    BookFileHeader before;
    ASSERT_TRUE(readBookHeader(base + ".vql", &before));
    // The added games are copies of the third game (1.e4 c5, six plies).
    appendGameCopies(base, 2, c.to - c.from);
    const ToolRun grown = run({"--si-perime"});
    EXPECT_EQ(firstLine(grown.output), c.firstLine);
    if (std::string(c.firstLine).rfind("MODE AJOUTS", 0) != 0) continue;
    EXPECT_EQ(grown.exitCode, 0) << grown.output;
    EXPECT_EQ(grown.output.substr(grown.output.rfind("AJOUTS")), "AJOUTS 6 6 S\n");
    BookFileHeader main, additions;
    ASSERT_TRUE(readBookHeader(base + ".vql", &main));
    ASSERT_TRUE(readBookHeader(base + ".ajouts.vql", &additions));
    EXPECT_EQ(main.games, c.from);  // the main book stays as it was
    EXPECT_EQ(additions.games, c.to);
    EXPECT_EQ(additions.mainGames, c.from);
    EXPECT_EQ(additions.fingerprint, before.fingerprint);
    EXPECT_EQ(additions.allFingerprint, fingerprintOf(base));
    EXPECT_EQ(additions.content, kBookContentOrdinary);
    EXPECT_EQ(additions.threshold, before.threshold);
    EXPECT_EQ(additions.entries, 6u);
    EXPECT_EQ(additions.references, 6u * 10);
    EXPECT_EQ(run({"--si-perime"}).output, "A_JOUR " + std::to_string(c.to) + "\n");
    // A full build drops the addition book.
    EXPECT_EQ(firstLine(run({}).output), "MODE COMPLET demande " + std::to_string(c.to));
    EXPECT_FALSE(std::filesystem::exists(base + ".ajouts.vql"));
  }
}

TEST_F(BookStaleness, OptionClampsAndTheEmptyBook) {
  ASSERT_EQ(writeBookBase(base_, smallPgn(), "", {}, 2), 8u);
  const struct {
    std::vector<std::string> options;
    std::uint32_t depth, threshold, best;
  } cases[] = {
      {{}, 40, 5, 10},
      {{"--profondeur", "1"}, 2, 5, 10},
      {{"--profondeur", "500"}, 200, 5, 10},
      {{"--profondeur", "-3"}, 200, 5, 10},
      {{"--meilleures", "500"}, 40, 5, 200},
      {{"--meilleures", "-1"}, 40, 5, 0},
      {{"--seuil", "abc"}, 40, 5, 10},
      {{"--seuil", "-4"}, 40, 5, 10},
      {{"--seuil", "2"}, 40, 2, 10},
  };
  for (const auto& c : cases) {
    const ToolRun run = build(c.options);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    BookFileHeader h;
    ASSERT_TRUE(readBookHeader(base_ + ".vql", &h));
    EXPECT_EQ(h.depth, c.depth);
    EXPECT_EQ(h.threshold, c.threshold);
    EXPECT_EQ(h.bestGames, c.best);
  }
  // Eight games, none reaching a threshold of 9: the header alone.
  EXPECT_EQ(build({"--seuil", "9"}).output,
            "MODE COMPLET demande 8\nPROGRES 1 8 8\nPROGRES 2 8 8\nOK 0 0 S\n");
  EXPECT_EQ(readBytes(base_ + ".vql").size(), 96u);

  ScratchDir empty;
  const std::string none = empty.File("none");
  ASSERT_EQ(writeBookBase(none, ""), 0u);
  EXPECT_EQ(runInProcess({"--sans-positions", none}).output, "MODE COMPLET demande 0\nOK 0 0 S\n");
  const std::string bytes = maskTime(readBytes(none + ".vql"));
  std::string expected = "NVQ1";
  put(expected, 3, 4);
  put(expected, 0, 4);
  put(expected, 40, 4);
  put(expected, 5, 4);
  put(expected, 10, 4);
  put(expected, kBaseFingerprintSeed, 8);
  expected.resize(96, '\0');
  EXPECT_EQ(bytes, expected);
}

#ifdef VORQ_FAULT_INJECTION
// Whatever open, write, flush, close or rename fails, the run ends with an
// "ERREUR" line or succeeds, the book under the final name is the old one
// or a whole new one, and no temporary file stays.
TEST_F(BookStaleness, AFailingFileOperationNeverLeavesAHalfBook) {
  ASSERT_EQ(writeBookBase(base_, smallPgn(), "", {}, 2), 8u);
  ASSERT_EQ(build({"--profondeur", "6"}).exitCode, 0);
  const std::string old = readBytes(base_ + ".vql");
  const std::vector<std::string> options = {"--profondeur", "4"};
  using faultseam::Kind;
  for (const Kind kind : {Kind::Open, Kind::Write, Kind::Flush, Kind::Close, Kind::Rename}) {
    faultseam::disarm();
    ASSERT_EQ(build(options).exitCode, 0);
    const int calls = faultseam::calls(kind);
    ASSERT_GT(calls, 0);
    for (int nth = 1; nth <= calls; ++nth) {
      // Back to the old book first.
      writeFile(base_ + ".vql", old);
      faultseam::arm(kind, nth, faultseam::Failure::NoSpace);
      const ToolRun run = build(options);
      faultseam::disarm();
      const std::string context =
          "kind " + std::to_string(int(kind)) + ", call " + std::to_string(nth);
      const std::string now = readBytes(base_ + ".vql");
      if (run.exitCode == 0) {
        BookFileHeader h;
        ASSERT_TRUE(readBookHeader(base_ + ".vql", &h)) << context;
        EXPECT_EQ(h.depth, 4u) << context;
        EXPECT_EQ(now.size(), bookFileSize(h)) << context;
      } else {
        EXPECT_EQ(run.exitCode, 1) << context;
        EXPECT_EQ(run.output.rfind("ERREUR ", 0) == 0 ||
                      run.output.find("\nERREUR ") != std::string::npos,
                  true)
            << context << ": " << run.output;
        EXPECT_EQ(now, old) << context;
      }
      for (const std::string& name : dir_.Files())
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << context << ": " << name;
    }
  }
}
#endif

// A process that runs out of memory prints its "ERREUR" line and ends with 1.
TEST_F(BookStaleness, OutOfMemoryIsAFatalLine) {
  ASSERT_EQ(writeBookBase(base_, smallPgn(), "", {}, 2), 8u);
  const std::string program = VQBIBLIO;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory rules out an address-space limit, and its
  // allocator aborts where operator new would throw.
  GTEST_SKIP() << "an address-space limit needs a build without AddressSanitizer";
#endif
  const std::string limit = "ulimit -v 100000; ";
  const std::string command = limit + program + " --sans-positions " + base_ + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find("ERREUR out of memory\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("\nOK "), std::string::npos) << output;
}

}  // namespace
