// Board search on real games: the games and plies found agree with
// pgn-extract's position matching, and the index-entry tests that skip
// records never change an answer (the same search with them switched off).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/game_search.h"
#include "core/position.h"
#include "search/board_search.h"
#include "search/cmd_search.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/slot_fixture.h"
#include "tests/support/test_files.h"

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr int kSampleGames = 3000;

// Names compared without blanks: the import writes "Name, First" for "Name,First".
std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

std::string headerValue(const std::string& line) {
  const auto open = line.find('"');
  const auto close = line.rfind('"');
  return open == std::string::npos || close <= open ? "" : line.substr(open + 1, close - open - 1);
}

// "white|black|date|ply" of every game pgn-extract finds, the ply counted
// from the moves before its MATCH comment.
std::multiset<std::string> pgnExtractMatches(const std::string& sample, const std::string& line) {
  std::multiset<std::string> found;
  const std::string output = commandOutput(std::string(kPgnExtract) + " -s -V -w 1000000 -x " +
                                           line + " --markmatches MATCH " + sample);
  std::istringstream in(output);
  std::string text, white, black, date;
  while (std::getline(in, text)) {
    if (text.rfind("[White \"", 0) == 0) white = headerValue(text);
    if (text.rfind("[Black \"", 0) == 0) black = headerValue(text);
    if (text.rfind("[Date \"", 0) == 0) date = headerValue(text);
    const auto mark = text.find("{ MATCH }");
    if (text.empty() || text[0] == '[' || mark == std::string::npos) continue;
    std::istringstream moves(text.substr(0, mark));
    std::string token;
    int plies = 0;
    while (moves >> token)
      if (!std::isdigit(static_cast<unsigned char>(token[0]))) ++plies;
    found.insert(withoutBlanks(white + "|" + black) + "|" + date + "|" + std::to_string(plies));
  }
  return found;
}

class BoardSearch : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
  }
  // The FEN of the position after the moves of a PGN file, from pgn-extract.
  std::string FenAfter(const std::string& linePath) {
    const std::string out = commandOutput(std::string(kPgnExtract) + " -s -F --notags " + linePath);
    const auto open = out.find("{ \"");
    const auto close = out.find("\" }");
    return open == std::string::npos ? "" : out.substr(open + 3, close - open - 3);
  }
  void SetTarget(const std::string& fen) {
    ASSERT_EQ(currentSlot->game->currentPosition->ReadFen(fen.c_str()), OK) << fen;
  }
  std::multiset<std::string> OurMatches() {
    std::multiset<std::string> found;
    EXPECT_EQ(Call({"ko_search", "results", "1", "100000", "1"}), TCL_OK) << Result();
    Tcl_Obj* list = Tcl_GetObjResult(interp_);
    int n = 0;
    Tcl_Obj** items = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &n, &items);
    for (int i = 0; i < n; ++i) {
      Tcl_Obj* item = nullptr;
      auto field = [&](int k) {
        Tcl_ListObjIndex(nullptr, items[i], k, &item);
        return std::string(Tcl_GetString(item));
      };
      found.insert(withoutBlanks(field(1) + "|" + field(3)) + "|" + field(6) + "|" + field(9));
    }
    return found;
  }
  // A database of the first games of masters as pgn-extract writes them;
  // answers the sample's path, or "" when an oracle is missing.
  std::string ImportSample() {
    const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(kPgnExtract, X_OK) != 0 || access(corpus.c_str(), R_OK) != 0) return "";
    const std::string sample = Path("sample.pgn");
    commandOutput("zcat " + corpus + " | " + kPgnExtract + " -s --stopafter " +
                  std::to_string(kSampleGames) + " -o " + sample);
    EXPECT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
    EXPECT_EQ(Call({"ko_base", "import", "file", sample}), TCL_OK) << Result();
    EXPECT_GT(currentSlot->numGames, 2000u);
    return sample;
  }
  std::vector<std::uint8_t> FilterBytes() const {
    const Filter& f = *currentSlot->databaseFilter();
    return std::vector<std::uint8_t>(f.values.get(), f.values.get() + f.count);
  }
};

TEST_F(BoardSearch, AgreesWithPgnExtractAndWithoutIndexTests) {
  if (access(kPgnExtract, X_OK) != 0) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
  const std::string sample = ImportSample();
  if (sample.empty()) SKIP_OR_FAIL_IN_CI("no corpus in " << VORQ_SHARED_DIR);

  // A common opening position, a less common one deeper in an opening, a
  // middlegame position and a position with one side's pawn moved twice.
  const char* lines[] = {
      "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 *",
      "1. d4 Nf6 2. c4 e6 3. Nf3 b6 *",
      "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 d6 8. c3 O-O 9. h3 *",
      "1. e4 c6 2. d4 d5 3. e5 Bf5 *",
  };
  int n = 0;
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::string linePath = Path("line" + std::to_string(++n) + ".pgn");
    writeWholeFile(linePath, std::string(line) + "\n");
    SetTarget(FenAfter(linePath));
    ASSERT_EQ(Call({"ko_search", "board", "R", "E", "0", "0"}), TCL_OK) << Result();
    const std::multiset<std::string> expected = pgnExtractMatches(sample, linePath);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(OurMatches(), expected);

    // The result statistics of the filter against pgn-extract's output of
    // the same games: counts by result and the rounded average rating.
    const std::string games =
        commandOutput(std::string(kPgnExtract) + " -s -x " + linePath + " " + sample);
    unsigned white = 0, draws = 0, black = 0, rated = 0;
    unsigned long long ratingSum = 0;
    std::istringstream in(games);
    for (std::string text; std::getline(in, text);) {
      white += text == "[Result \"1-0\"]";
      black += text == "[Result \"0-1\"]";
      draws += text == "[Result \"1/2-1/2\"]";
      if (text.rfind("[WhiteElo \"", 0) == 0 || text.rfind("[BlackElo \"", 0) == 0) {
        const unsigned elo = std::stoul("0" + headerValue(text));
        if (elo != 0) ratingSum += elo, ++rated;
      }
    }
    const unsigned average = rated == 0 ? 0 : unsigned((2 * ratingSum + rated) / (2 * rated));
    ASSERT_EQ(Call({"ko_search", "resultstats"}), TCL_OK);
    EXPECT_EQ(Result(), std::to_string(expected.size()) + " " + std::to_string(white) + " " +
                            std::to_string(draws) + " " + std::to_string(black) + " " +
                            std::to_string(average));
  }

  // Every search type, with and without flip and variations, on opening,
  // middlegame and endgame targets: the index tests skip records but never
  // change a byte.
  const char* targets[] = {
      "rnbqkb1r/1p2pppp/p2p1n2/8/3NP3/2N5/PPP2PPP/R1BQKB1R w KQkq - 0 6",
      "r1bq1rk1/2p1bppp/p1np1n2/1p2p3/4P3/1BP2N1P/PP1P1PP1/RNBQR1K1 b - - 0 9",
      "8/5pk1/6p1/8/8/6P1/5PK1/8 w - - 0 1",
      "8/8/4k3/8/8/4K3/4P3/8 w - - 0 1",
  };
  for (const char* fen : targets) {
    for (unsigned mode : {FINDPOS_Exact, FINDPOS_Pawns, FINDPOS_PawnFiles, FINDPOS_Material}) {
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(std::string(fen) + " mode " + std::to_string(mode) + " variant " +
                     std::to_string(variant));
        Position target;
        ASSERT_EQ(target.ReadFen(fen), OK);
        BoardSearchRequest request;
        request.target = &target;
        request.mode = mode;
        request.flip = variant == 1;
        request.searchInVars = variant == 2;
        request.op = FilterOp::Reset;
        SearchFrame fast(interp_);
        const BoardSearchOutcome withTests = runBoardSearch(fast, currentSlot, request);
        const std::vector<std::uint8_t> bytes = FilterBytes();
        request.indexTests = false;
        SearchFrame slow(interp_);
        const BoardSearchOutcome without = runBoardSearch(slow, currentSlot, request);
        ASSERT_EQ(withTests.error, OK);
        ASSERT_EQ(without.error, OK);
        EXPECT_EQ(bytes, FilterBytes());
        if (variant == 0) {
          std::printf(
              "%-70s mode %u: %u of %u records read (%u without the index tests), %u "
              "games found\n",
              fen, mode, withTests.recordsRead, currentSlot->numGames, without.recordsRead,
              currentSlot->databaseFilter()->selected);
        }
      }
    }
  }
}

// A match at ply 300 gives byte 255; a game whose record length is 0 never
// matches and gets byte 0, also with OR.
TEST_F(BoardSearch, PlyByteCapAndEmptyRecord) {
  std::string shuffle;
  for (int i = 0; i < 74; ++i) shuffle += "Nf3 Nf6 Ng1 Ng8 ";
  const std::string pgn = "[White \"Long\"]\n\n" + shuffle + "e4 e5 Nf3 Nc6 Bb5 *\n\n" +
                          "[White \"Short\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n\n" +
                          "[White \"Empty\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n\n";
  const std::string path = Path("long.pgn");
  writeWholeFile(path, pgn);
  ASSERT_EQ(Call({"ko_base", "create", Path("long")}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "file", path}), TCL_OK) << Result();
  ASSERT_EQ(currentSlot->numGames, 3u);
  currentSlot->index->GetEntry(2)->SetLength(0);
  Position target;
  ASSERT_EQ(target.ReadFen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"), OK);
  BoardSearchRequest request;
  request.target = &target;
  SearchFrame reset(interp_);
  ASSERT_EQ(runBoardSearch(reset, currentSlot, request).error, OK);
  EXPECT_EQ(FilterBytes(), (std::vector<std::uint8_t>{255, 5, 0}));
  currentSlot->databaseFilter()->Fill(0);
  request.op = FilterOp::Or;
  SearchFrame orSearch(interp_);
  ASSERT_EQ(runBoardSearch(orSearch, currentSlot, request).error, OK);
  EXPECT_EQ(FilterBytes(), (std::vector<std::uint8_t>{255, 5, 0}));
}

}  // namespace
