// vqbiblio's positions file: the bytes of the empty file, the block
// boundary at 262,144 games, reruns and appends, games without a usable
// record, and the planes of real games against pgn-extract's FEN of every
// position.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "storage/positions_file.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/files_base.h"

namespace {

// The 12 piece masks and the 81 pawn-pair bits of one game, computed here
// from board texts (FEN placement fields), apart from the program's code.
struct Planes {
  std::array<std::uint64_t, 12> pieces{};
  std::array<bool, 81> pawnPairs{};
  bool operator==(const Planes&) const = default;

  void AddFen(const std::string& fen) {
    const std::string kinds = "KQRBNPkqrbnp";
    int rank = 7, file = 0, white = 0, black = 0;
    for (char c : fen) {
      if (c == ' ') break;
      if (c == '/') {
        --rank;
        file = 0;
      } else if (c >= '1' && c <= '8') {
        file += c - '0';
      } else {
        const std::size_t k = kinds.find(c);
        if (k != std::string::npos && rank >= 0 && file < 8)
          pieces[k] |= std::uint64_t(1) << (rank * 8 + file);
        white += c == 'P';
        black += c == 'p';
        ++file;
      }
    }
    if (white <= 8 && black <= 8) pawnPairs[9 * white + black] = true;
  }
  void SetAll() {
    pieces.fill(~std::uint64_t(0));
    pawnPairs.fill(true);
  }
};

// The board fields of the comments that hold a FEN: a first word of eight
// ranks, then the side to move.
std::vector<std::string> fenComments(const std::string& game) {
  std::vector<std::string> out;
  for (std::size_t open = game.find('{'); open != std::string::npos;
       open = game.find('{', open + 1)) {
    std::istringstream words(game.substr(open + 1, game.find('}', open) - open - 1));
    std::string board, side;
    words >> board >> side;
    if (std::count(board.begin(), board.end(), '/') == 7 &&
        board.find_first_not_of("12345678/KQRBNPkqrbnp") == std::string::npos &&
        (side == "w" || side == "b"))
      out.push_back(board);
  }
  return out;
}

constexpr const char* kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

std::string readBytes(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(readFile(path, bytes)) << path;
  return bytes;
}

bool bit(const std::string& file, std::uint32_t blocks, std::uint32_t block, std::uint32_t plane,
         std::uint32_t j) {
  const std::uint64_t at =
      positionsBlockOffset(blocks, block) + std::uint64_t(plane) * kPositionsPlaneBytes + j / 8;
  return (static_cast<std::uint8_t>(file[at]) >> (j % 8)) & 1;
}

// Game j of a block as the file holds it.
Planes planesOf(const std::string& file, std::uint32_t blocks, std::uint32_t block,
                std::uint32_t j) {
  Planes p;
  for (std::uint32_t k = 0; k < 12; ++k)
    for (std::uint32_t s = 0; s < 64; ++s)
      if (bit(file, blocks, block, 64 * k + s, j)) p.pieces[k] |= std::uint64_t(1) << s;
  for (std::uint32_t i = 0; i < 81; ++i) p.pawnPairs[i] = bit(file, blocks, block, 768 + i, j);
  return p;
}

std::uint32_t load32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
std::uint64_t load64(const std::string& b, std::size_t at) {
  return std::uint64_t(load32(b, at + 4)) << 32 | load32(b, at);
}

// The block hash written out from its definition: the count XOR the seed,
// plus the splitmix64 finaliser of ((g + 1) x the increment + offset << 32
// + length) for every game g of the block.
std::uint64_t referenceBlockHash(const std::vector<IndexEntry>& entries, std::uint32_t first,
                                 std::uint32_t count) {
  auto finaliser = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::uint64_t h = count ^ 0x564F52514E565031ull;
  for (std::uint32_t g = first; g < first + count; ++g)
    h += finaliser((g + 1ull) * 0x9E3779B97F4A7C15ull +
                   (std::uint64_t(entries[g].GetOffset()) << 32) + entries[g].GetLength());
  return h;
}

std::vector<IndexEntry> readEntries(const std::string& base) {
  GameIndex index;
  index.Init();
  index.fileName = base;
  EXPECT_EQ(index.Open(FMODE_Read), OK);
  std::vector<IndexEntry> entries(index.NumGames());
  EXPECT_EQ(index.ReadEntries(entries.data(), 0, index.NumGames()), OK);
  return entries;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string lastLine(const std::string& out) {
  const std::size_t end = out.find_last_not_of('\n');
  const std::size_t start = out.rfind('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(PositionsFile, EmptyBaseGivesTheBareHeader) {
  ScratchDir dir;
  const std::string base = dir.File("empty");
  writeFilesBase(base, {}, 0, [](std::uint32_t) { return GameSlot{}; });
  const ToolRun first = runVqbiblio({"--positions-seulement", base + ".ki4"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output.substr(0, 9), "NVP OK 0 ") << first.output;
  EXPECT_EQ(std::count(first.output.begin(), first.output.end(), '\n'), 1);
  std::string expected("NVP1\x02\0\0\0\0\0\0\0\0\0\0\0\0\0\x04\0", 20);
  expected.append(44, '\0');
  EXPECT_EQ(readBytes(base + ".vqp"), expected);
  const ino_t inode = inodeOf(base + ".vqp");
  const ToolRun second = runVqbiblio({"--positions-seulement", base});
  EXPECT_EQ(second.output, "NVP A_JOUR 0\n");
  EXPECT_EQ(inodeOf(base + ".vqp"), inode);
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"empty.kg4", "empty.ki4", "empty.vqp"}));
}

// 262,144 games make one block; one game more makes a second block holding
// only that game; appends then rebuild the last block only and copy the
// first; an unchanged base leaves the file as it is.
TEST(PositionsFile, BlocksAtTheBoundaryAndAppends) {
  ScratchDir dir;
  const std::string base = dir.File("big");
  const auto records = encodePgn(
      "[White \"a\"]\n\n1. e4 *\n\n"
      "[White \"b\"]\n\n1. d4 d5 2. c4 dxc4 *\n\n"
      "[White \"c\"]\n\n1. Nf3 Nf6 *\n\n"
      "[White \"d\"]\n\n1. e4 d5 2. exd5 Qxd5 *\n\n");
  ASSERT_EQ(records.size(), 4u);
  // Game 262,144 plays 1. e4; the others cycle over the other records.
  auto slotOf = [](std::uint32_t g) {
    return GameSlot{g == kPositionsBlockGames ? 0 : int(1 + g % 3)};
  };
  const std::uint32_t n0 = kPositionsBlockGames;
  writeFilesBase(base, records, n0, slotOf);
  const ToolRun one = runVqbiblio({"--positions-seulement", base});
  ASSERT_EQ(one.exitCode, 0) << one.output;
  EXPECT_EQ(lastLine(one.output).substr(0, 9), "NVP OK 1 ");
  EXPECT_NE(one.output.find("PROGRES 3 16384 262144\n"), std::string::npos);
  std::string file = readBytes(base + ".vqp");
  ASSERT_EQ(file.size(), positionsFileSize(1));
  EXPECT_EQ(load32(file, 8), n0);
  EXPECT_EQ(load32(file, 12), 1u);
  const std::string block0 = file.substr(positionsBlockOffset(1, 0), kPositionsBlockBytes);

  Planes dxc4;  // record 1: 1. d4 d5 2. c4 dxc4
  for (const char* fen : {kStartFen, "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR",
                          "rnbqkbnr/ppp1pppp/8/3p4/3P4/8/PPP1PPPP/RNBQKBNR",
                          "rnbqkbnr/ppp1pppp/8/3p4/2PP4/8/PP2PPPP/RNBQKBNR",
                          "rnbqkbnr/ppp1pppp/8/8/2pP4/8/PP2PPPP/RNBQKBNR"})
    dxc4.AddFen(fen);
  EXPECT_EQ(planesOf(file, 1, 0, 0), dxc4);
  EXPECT_EQ(planesOf(file, 1, 0, 262143), dxc4);  // 262,143 % 3 == 0

  const ino_t inode = inodeOf(base + ".vqp");
  EXPECT_EQ(runVqbiblio({"--positions-seulement", base}).output, "NVP A_JOUR 262144\n");
  EXPECT_EQ(inodeOf(base + ".vqp"), inode);

  writeFilesBase(base, records, n0 + 1, slotOf);
  const ToolRun two = runVqbiblio({"--positions-seulement", base});
  EXPECT_EQ(lastLine(two.output).substr(0, 9), "NVP OK 1 ") << two.output;
  // Only the new block was decoded: no progress line inside the first.
  EXPECT_EQ(two.output.find("PROGRES 3 16384 "), std::string::npos);
  file = readBytes(base + ".vqp");
  ASSERT_EQ(file.size(), positionsFileSize(2));
  EXPECT_EQ(load32(file, 8), n0 + 1);
  EXPECT_EQ(load32(file, 12), 2u);
  const std::vector<IndexEntry> entries = readEntries(base);
  EXPECT_EQ(load64(file, 64), referenceBlockHash(entries, 0, n0));
  EXPECT_EQ(load32(file, 72), n0);
  EXPECT_EQ(load64(file, 80), referenceBlockHash(entries, n0, 1));
  EXPECT_EQ(load32(file, 88), 1u);
  EXPECT_TRUE(file.compare(positionsBlockOffset(2, 0), kPositionsBlockBytes, block0) == 0);
  Planes e4;
  e4.AddFen(kStartFen);
  e4.AddFen("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR");
  EXPECT_EQ(planesOf(file, 2, 1, 0), e4);
  // Every other bit of the second block is 0: beyond n in every plane.
  bool othersZero = true;
  for (std::uint32_t plane = 0; plane < kPositionsPlanes && othersZero; ++plane) {
    const std::uint64_t at =
        positionsBlockOffset(2, 1) + std::uint64_t(plane) * kPositionsPlaneBytes;
    othersZero = (static_cast<std::uint8_t>(file[at]) & 0xFE) == 0 &&
                 file.find_first_not_of('\0', at + 1) >= at + kPositionsPlaneBytes;
  }
  EXPECT_TRUE(othersZero);

  writeFilesBase(base, records, n0 + 40, slotOf);
  const ToolRun three = runVqbiblio({"--positions-seulement", base});
  EXPECT_EQ(lastLine(three.output).substr(0, 9), "NVP OK 1 ") << three.output;
  file = readBytes(base + ".vqp");
  EXPECT_TRUE(file.compare(positionsBlockOffset(2, 0), kPositionsBlockBytes, block0) == 0);
  EXPECT_EQ(planesOf(file, 2, 1, 39), planesOf(file, 2, 0, 39 + n0 % 3));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"big.kg4", "big.ki4", "big.vqp"}));
}

// No record, a record past the end of the game file (a base that vorq is
// writing) and a record that does not decode: a candidate in all 849 planes.
TEST(PositionsFile, GamesWithoutUsableRecordsAreSetEverywhere) {
  ScratchDir dir;
  const std::string base = dir.File("bad");
  auto records = encodePgn("[White \"a\"]\n[Annotator \"x\"]\n\n1. e4 e5 *\n\n");
  ASSERT_EQ(records.size(), 1u);
  EncodedGame cut = records[0];
  cut.record.resize(2);  // inside its tags
  records.push_back(cut);
  writeFilesBase(base, records, 4, [](std::uint32_t g) {
    switch (g) {
      case 0: return GameSlot{0};
      case 1: return GameSlot{-1};
      case 2: return GameSlot{0, true};
      default: return GameSlot{1};
    }
  });
  const ToolRun run = runVqbiblio({"--positions-seulement", base});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string file = readBytes(base + ".vqp");
  Planes all;
  all.SetAll();
  Planes e5;
  for (const char* fen : {kStartFen, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR",
                          "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR"})
    e5.AddFen(fen);
  EXPECT_EQ(planesOf(file, 1, 0, 0), e5);
  for (std::uint32_t g = 1; g < 4; ++g) EXPECT_EQ(planesOf(file, 1, 0, g), all) << g;
  EXPECT_FALSE(bit(file, 1, 0, 0, 4));
}

// Real games, standard and set-up starts: every game's planes equal those
// of the start and of every FEN that pgn-extract writes after each move.
TEST(PositionsFile, PlanesOfRealGamesAgreeWithPgnExtract) {
  if (!std::ifstream("/usr/games/pgn-extract")) SKIP_OR_FAIL_IN_CI("no pgn-extract");
  const char* shared = std::getenv("VORQ_SHARED_DIR");
  const std::string corpus = std::string(shared != nullptr ? shared : VORQ_SHARED_DIR) + "/corpus/";
  std::string text;
  for (const char* name : {"masters.pgn.gz", "setups.pgn.gz", "online.pgn.gz"}) {
    if (!std::ifstream(corpus + name)) SKIP_OR_FAIL_IN_CI("no corpus file " << name);
    text += gameSlices(gzipPrefix(corpus + name, 1 << 20), 40, 5);
  }
  // Blank lines must be empty for numberGames to see where games start.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  unsigned inputGames = 0;
  const std::string numbered = numberGames(text, "VorqGame", &inputGames);
  ScratchDir dir;
  const auto records = encodePgn(numbered);
  // The parser may split what numberGames takes for one game: games are
  // matched by their number tag.
  std::map<unsigned, std::uint32_t> ours;
  for (std::uint32_t g = 0; g < records.size(); ++g)
    if (!records[g].numberTag.empty()) ours[std::stoul(records[g].numberTag)] = g;
  EXPECT_GT(ours.size(), inputGames * 9 / 10);
  const auto inputCount = static_cast<std::uint32_t>(records.size());
  const std::string base = dir.File("real");
  writeFilesBase(base, records, inputCount, [](std::uint32_t g) { return GameSlot{int(g)}; });
  ASSERT_EQ(runVqbiblio({"--positions-seulement", base}).exitCode, 0);
  const std::string file = readBytes(base + ".vqp");

  ASSERT_TRUE(writeFile(dir.File("in.pgn"), numbered));
  ASSERT_TRUE(pgnExtract("-s -V -w 100000 --fencomments -o " + dir.File("out.pgn") + " " +
                         dir.File("in.pgn")));
  std::string oracle;
  ASSERT_TRUE(readFile(dir.File("out.pgn"), oracle));
  std::map<unsigned, Planes> expected;
  std::map<unsigned, unsigned> plies;
  // pgn-extract writes every game from its "[Event " tag on, the number
  // tag among the others.
  for (std::size_t start = oracle.find("[Event "); start != std::string::npos;) {
    std::size_t end = oracle.find("\n[Event ", start);
    end = end == std::string::npos ? oracle.size() : end + 1;
    const std::string game = oracle.substr(start, end - start);
    start = end < oracle.size() ? end : std::string::npos;
    const std::size_t tag = game.find("[VorqGame \"");
    if (tag == std::string::npos) continue;
    const unsigned g = std::stoul(game.substr(tag + 11));
    Planes p;
    const std::vector<std::string> fens = fenComments(game);
    plies[g] = static_cast<unsigned>(fens.size());
    const std::size_t fen = game.find("[FEN \"");
    p.AddFen(fen == std::string::npos ? kStartFen : game.substr(fen + 6));
    for (const std::string& f : fens) p.AddFen(f);
    expected[g] = p;
  }
  EXPECT_GT(expected.size(), inputGames * 9 / 10);
  unsigned setUps = 0;
  unsigned compared = 0;
  for (const auto& [number, planes] : expected) {
    const auto it = ours.find(number);
    // Games that the two read differently (a chess960 castling our parser
    // stops at, a game it splits) are not compared.
    if (it == ours.end() || records[it->second].entry.GetPlyCount() != plies[number]) continue;
    EXPECT_EQ(planesOf(file, 1, 0, it->second), planes) << "game " << number;
    setUps += records[it->second].entry.GetFlag(kFlagNonStandardStart);
    ++compared;
  }
  EXPECT_GT(compared, inputGames * 3 / 4);
  EXPECT_GT(setUps, 10u);
}

}  // namespace
