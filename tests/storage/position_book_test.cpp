// The position book and its two file formats: the ECO classification file and
// EPD files.
#include "storage/position_book.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/storage/pgn_extract_oracle.h"
#include "tests/storage/storage_files.h"
#include "tests/support/missing_oracle.h"

namespace {

// Small hand-written ECO and EPD texts go into files in a scratch directory, a position book reads
// them, and the stored text, sizes, line numbers and error codes are compared with literal
// expectations. Positions are named by the moves that reach them: after() plays them from the
// standard start and textOf() looks the result up. The last test instead builds a large ECO file
// from pgn-extract's output and checks the book against a map computed beside it. Each test builds
// its own books, so nothing carries over from one to another.
void writeText(const std::string& path, const std::string& text) {
  writeWholeFile(path, Bytes(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
  const Bytes b = readWholeFile(path);
  return std::string(b.begin(), b.end());
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. Bad move text
// therefore records a failure, and the position is still returned.
Position after(const char* moves) {
  Position p;
  p.SetStandardStart();
  EXPECT_EQ(p.PlayMoveText(moves), OK) << moves;
  return p;
}

// The "<absent>" marker keeps a missing position distinct from an entry with empty text, and shows
// up readably in a failed comparison.
std::string textOf(PositionBook& book, const Position& p) {
  const char* t = nullptr;
  return book.Find(p, &t) == OK ? std::string(t) : std::string("<absent>");
}

TEST(PositionBookEco, EntriesCodesAndReplacement) {
  ScratchDir dir;
  const std::string eco = dir.File("t.eco");
  // The comment line holds a code, a quoted name and a '*', so it would look like an entry if '#'
  // did not drop the line. The second B20 entry ends in the same position as the first.
  writeText(eco,
            "# comment with A00 \"not an entry\" *\n"
            "A00a1 \"Polish\" 1.b4 *\n"
            "B20 \"Sicilian\"\n1.e4\n  c5 *\n"
            "C20x9 \"KP\" 1.e4 e5 *\n"
            "B20 \"Sicilian again\" 1.e4 c5 *\n");
  PositionBook book;
  ASSERT_EQ(book.ReadEcoFile(eco.c_str()), OK);
  EXPECT_TRUE(book.ReadOnly());
  // Four entries but three positions, because 1.e4 c5 occurs twice.
  EXPECT_EQ(book.Size(), 3u);
  // The moves value keeps the blank before '*'.
  EXPECT_EQ(textOf(book, after("1.b4")), "eco A00a1 [Polish]\nmoves 1.b4 \n");
  // A later entry with the same final position replaces the text; a digit
  // outside 1-4 does not join the code; line ends become single blanks.
  EXPECT_EQ(textOf(book, after("1.e4 c5")), "eco B20 [Sicilian again]\nmoves 1.e4 c5 \n");
  EXPECT_EQ(textOf(book, after("1.e4 e5")), "eco C20x [KP]\nmoves 1.e4 e5 \n");
  DynamicString v;
  // The value is what follows "eco " on its line, without the line end.
  EXPECT_EQ(book.FindOpcode(after("1.e4 e5"), "eco", &v), OK);
  EXPECT_STREQ(v.Text(), "C20x [KP]");
  // Two kinds of absence give the same code: a position not in the book, and below it a position
  // that is there but has no such opcode.
  EXPECT_EQ(book.FindOpcode(after("1.d4"), "eco", &v), ERROR_NotFound);
  EXPECT_EQ(book.FindOpcode(after("1.b4"), "nic", &v), ERROR_NotFound);
}

TEST(PositionBookEco, ErrorsAndTheirLines) {
  ScratchDir dir;
  struct Case {
    const char* text;
    std::uint32_t line;
  } cases[] = {
      {"A00 \"Polish\" 1.b4 *\n\nB00 \"Bad\" 1.e4\n e6\n Ke3 *\n", 5},  // the line of its '*'
      {"A0x \"Bad code\" 1.e4 *\n", 1},
      {"A00 \"Unclosed name\n", 1},
      {"A00 \"No end\" 1.e4 e5\n", 2},
  };
  for (const Case& c : cases) {
    writeText(dir.File("bad.eco"), c.text);
    PositionBook book;
    EXPECT_EQ(book.ReadEcoFile(dir.File("bad.eco").c_str()), ERROR_Corrupt) << c.text;
    EXPECT_EQ(book.LineNumber(), c.line) << c.text;
  }
  PositionBook book;
  EXPECT_EQ(book.ReadEcoFile(dir.File("missing.eco").c_str()), ERROR_FileOpen);
}

// A summary gives one line for each different character that can follow the prefix, taking the
// first entry of each group. With "A" the groups are A0 and A1, so A00 stands for A01 too and A10
// appears beside it. With "A00" the entry of exactly that code is listed along with A00a.
TEST(PositionBookEco, SummaryLevelsAndFind) {
  ScratchDir dir;
  writeText(dir.File("s.eco"),
            "A00 \"Polish\" 1.b4 *\n"
            "A00a \"Polish, Outflank\" 1.b4 c6 *\n"
            "A01 \"Larsen\" 1.b3 *\n"
            "A10 \"English\" 1.c4 *\n"
            "B00 \"King's pawn\" 1.e4 *\n");
  PositionBook book;
  ASSERT_EQ(book.ReadEcoFile(dir.File("s.eco").c_str()), OK);
  struct Case {
    const char* prefix;
    const char* want;
  } cases[] = {
      {"", "A00 [Polish]  1.b4 \nB00 [King's pawn]  1.e4 \n"},
      {"A", "A00 [Polish]  1.b4 \nA10 [English]  1.c4 \n"},
      {"A0", "A00 [Polish]  1.b4 \nA01 [Larsen]  1.b3 \n"},
      {"A00", "A00 [Polish]  1.b4 \nA00a [Polish, Outflank]  1.b4 c6 \n"},
      {"C", ""},
  };
  for (const Case& c : cases) {
    DynamicString out;
    book.EcoSummary(c.prefix, &out);
    EXPECT_STREQ(out.Text(), c.want) << "prefix '" << c.prefix << "'";
  }
  DynamicString out;
  book.EcoFind("Polish", &out);
  EXPECT_STREQ(out.Text(), "A00 [Polish]  1.b4 \nA00a [Polish, Outflank]  1.b4 c6 \n");
  out.Clear();
  book.EcoFind("c4", &out);  // the moves line is searched too
  EXPECT_STREQ(out.Text(), "A10 [English]  1.c4 \n");
}

TEST(PositionBookEpd, ReadsEscapesLineEndsAndBadLines) {
  ScratchDir dir;
  const std::string path = dir.File("t.epd");
  writeText(path,
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 bm e5; id \"a\\sb\";\r\n"
            "not a fen at all\n"
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - ce 35; c0 back\\\\slash;\n"
            "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - id last");
  PositionBook book;
  // Capturing has to begin before the read, since the bad line is reported on stderr while the
  // read itself still answers OK.
  testing::internal::CaptureStderr();
  ASSERT_EQ(book.ReadEpdFile(path.c_str()), OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading line: 2\n");
  EXPECT_EQ(book.Size(), 3u);
  // Filling the book from a file does not count as a change.
  EXPECT_FALSE(book.Modified());
  // A line that is no position leaves the book writable, unlike the overlong line in the next
  // test.
  EXPECT_FALSE(book.ReadOnly());
  // Indexes count from 0, so this is the last of the three entries.
  EXPECT_EQ(book.CurrentIndex(), 2u);
  EXPECT_EQ(textOf(book, after("1.e4")), "bm e5\nid \"a;b\"\n");
  Position start;
  start.SetStandardStart();
  EXPECT_EQ(textOf(book, start), "ce 35\nc0 back\\slash\n");
  EXPECT_EQ(textOf(book, after("1.d4")), "id last\n");  // no final line end
  // "ce" shown in pawns from White's view; otherwise the first of the listed opcodes.
  DynamicString v;
  EXPECT_EQ(book.DisplayValue(start, &v), OK);
  EXPECT_STREQ(v.Text(), "+0.35");
  v.Clear();
  EXPECT_EQ(book.DisplayValue(after("1.e4"), &v), OK);
  EXPECT_STREQ(v.Text(), "e5");

  EXPECT_EQ(book.ReadEpdFile(dir.File("missing.epd").c_str()), ERROR_FileOpen);
}

TEST(PositionBookEpd, AnOverlongLineIsSkippedAndTheBookKeptFromTheFile) {
  // One line of 2 MiB between two sound ones, and one of exactly the
  // longest length kept.
  ScratchDir dir;
  const std::string path = dir.File("long.epd");
  const std::string fen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - c0 ";
  const std::string longest = "rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - c0 ";
  // The 'y' padding brings the last line to exactly kEpdMaxLineLength characters, its line end not
  // counted.
  writeText(path, "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 bm e5;\n" + fen +
                      std::string(std::size_t(2) << 20, 'x') + ";\r\n" + longest +
                      std::string(kEpdMaxLineLength - longest.size(), 'y') + "\n");
  PositionBook book;
  testing::internal::CaptureStderr();
  ASSERT_EQ(book.ReadEpdFile(path.c_str()), OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading line: 2\n");
  EXPECT_EQ(book.Size(), 2u);
  EXPECT_EQ(textOf(book, after("1.e4")), "bm e5\n");
  // The stored text is the padding plus four characters: "c0 " before it and the line end after
  // it.
  EXPECT_EQ(textOf(book, after("1.d4")).size(), kEpdMaxLineLength - longest.size() + 4);
  EXPECT_TRUE(book.ReadOnly());  // writing it back would lose the long line
}

TEST(PositionBookEpd, WriteReadRoundTrip) {
  ScratchDir dir;
  const std::string path = dir.File("w.epd");
  PositionBook book;
  Position start;
  start.SetStandardStart();
  EXPECT_EQ(book.Insert(after("1.e4"), "bm e5\nid \"x;y\\z\"\n"), OK);
  EXPECT_EQ(book.Insert(start, "ce 10\n"), OK);
  // ERROR_Exists does not mean the insert was refused: the new text replaces the old one, as "bm
  // c5" in the written file shows, and the size stays 2.
  EXPECT_EQ(book.Insert(after("1.e4"), "bm c5\nid \"x;y\\z\"\n"), ERROR_Exists);
  EXPECT_EQ(book.Size(), 2u);
  ASSERT_EQ(book.WriteEpdFile(path.c_str()), OK);
  EXPECT_FALSE(book.Modified());
  const std::string written = readText(path);
  // Entries come out in the order of insertion, and each text line becomes an opcode closed by
  // ';'. Inside a value ';' is written as \s and a backslash is doubled. The en-passant field is
  // '-' because no black pawn can capture on e3.
  EXPECT_EQ(written,
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - bm c5; id \"x\\sy\\\\z\";\n"
            "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - ce 10;\n");
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"w.epd"});  // no ".tmp" left

  PositionBook again;
  ASSERT_EQ(again.ReadEpdFile(path.c_str()), OK);
  EXPECT_EQ(textOf(again, after("1.e4")), "bm c5\nid \"x;y\\z\"\n");
  const std::string copy = dir.File("copy.epd");
  // Writing what was just read must give the same bytes, so escaping and unescaping undo each
  // other exactly.
  ASSERT_EQ(again.WriteEpdFile(copy.c_str()), OK);
  EXPECT_EQ(readText(copy), written);

  // A file that cannot be created leaves the old one as it was.
  EXPECT_EQ(book.WriteEpdFile(dir.File("no/such/dir.epd").c_str()), ERROR_FileOpen);
}

TEST(PositionBookEpd, StepsStripAndIndexes) {
  PositionBook book;
  Position p;
  // An empty book has nothing to step to, so stepping fails instead of wrapping round.
  EXPECT_EQ(book.StepPosition(&p, true), ERROR_NotFound);
  const char* lines[] = {"1.e4", "1.d4", "1.c4"};
  for (const char* l : lines) book.Insert(after(l), "bm x\nid y\n");
  EXPECT_EQ(book.IndexOf(after("1.d4")), 1);
  EXPECT_EQ(book.IndexOf(after("1.b4")), -1);
  // With three entries the valid indexes are 0 to 2, so 3 is refused with -1.
  EXPECT_EQ(book.SetCurrentIndex(3), -1);
  EXPECT_EQ(book.SetCurrentIndex(2), 2);
  ASSERT_EQ(book.StepPosition(&p, true), OK);  // past the last comes the first
  EXPECT_EQ(p.CompareBoards(after("1.e4")), 0);
  ASSERT_EQ(book.StepPosition(&p, false), OK);  // before the first comes the last
  EXPECT_EQ(p.CompareBoards(after("1.c4")), 0);
  EXPECT_EQ(book.GetPosition(&p, 3), ERROR_NotFound);

  // The en-passant square survives although the key drops it.
  book.Insert(after("1.e4 a6 2.e5 d5"), "id ep\n");
  // Index 3 was out of range a moment ago and is now the fourth entry. Here the pawn on e5 can
  // really capture on d6, so the square belongs in the FEN.
  ASSERT_EQ(book.GetPosition(&p, 3), OK);
  char fen[100];
  p.WriteFen(fen, 2);
  EXPECT_STREQ(fen, "rnbqkbnr/1pp1pppp/p7/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6");

  // The answer counts the entries that changed: three of the four, as the "id ep" entry has no
  // "bm".
  EXPECT_EQ(book.StripOpcode("bm"), 3u);
  EXPECT_EQ(textOf(book, after("1.e4")), "id y\n");
  EXPECT_EQ(book.StripOpcode("bm"), 0u);
}

TEST(PositionBook, LowestPieceCount) {
  PositionBook book;
  // An empty book answers the full board's 32, and each entry with fewer pieces lowers it. Kings
  // count too, so the two-king position below gives 2.
  EXPECT_EQ(book.LowestPieceCount(), 32u);
  book.Insert(after("1.e4 d5 2.exd5"), "id a\n");
  EXPECT_EQ(book.LowestPieceCount(), 31u);
  Position p;
  ASSERT_EQ(p.ReadFen("8/8/8/8/8/8/8/K6k w - -"), OK);
  book.Insert(p, "id b\n");
  EXPECT_EQ(book.LowestPieceCount(), 2u);
  EXPECT_EQ(textOf(book, p), "id b\n");
}

}  // namespace

// The opening lines of the corpus, written as an ECO file from pgn-extract's
// reading of them: the book must hold one position per distinct final
// position pgn-extract reports, each with the code of the last line that
// reaches it.
namespace {

TEST(PositionBookEcoOracle, CorpusOpeningLinesAgainstPgnExtract) {
  if (!pgn_oracle::pgnExtractAvailable()) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
  const std::string openings = std::string(VORQ_SHARED_DIR) + "/corpus/openings.pgn.gz";
  std::string pgn;
  if (!pgn_oracle::readGzipFile(openings, pgn)) SKIP_OR_FAIL_IN_CI("no corpus at " << openings);
  ScratchDir dir;
  const std::string plain = dir.File("openings.pgn");
  ASSERT_TRUE(pgn_oracle::writeWholeFile(plain, pgn));
  std::string out;
  ASSERT_TRUE(pgn_oracle::runPgnExtract(plain, false, out));
  const auto games = pgn_oracle::parsePgnExtractOutput(out);
  // Guards against an empty or cut-off reading, with which the comparisons below would pass while
  // checking little.
  ASSERT_GT(games.size(), 2000u);

  // Final positions by their first four FEN fields, and the last code of each.
  auto fourFields = [](const std::string& fen) {
    // After four rounds p is one past the fourth blank, so p - 1 is the length of the first four
    // fields. If no fourth blank exists, find gives npos, p wraps to 0, and substr returns the
    // whole string.
    std::size_t p = 0;
    for (int i = 0; i < 4; ++i) p = fen.find(' ', p) + 1;
    return fen.substr(0, p - 1);
  };
  std::map<std::string, std::string> lastCode;
  std::string ecoFile;
  for (const auto& g : games) {
    const std::string* code = g.Tag("ECO");
    const std::string* name = g.Tag("Opening");
    ASSERT_TRUE(code && name && !g.san.empty());
    std::string full = *name;
    if (const std::string* v = g.Tag("Variation")) full += ": " + *v;
    ecoFile += *code + " \"" + full + "\"\n";
    // Even indexes are White's moves and get a number: i = 2 gives "2.". A line end after every
    // sixth half-move spreads longer entries over several lines. Thus e4, c5 becomes "1.e4 c5 *".
    for (std::size_t i = 0; i < g.san.size(); ++i) {
      if (i % 2 == 0) ecoFile += std::to_string(i / 2 + 1) + ".";
      ecoFile += g.san[i] + (i % 6 == 5 ? "\n" : " ");
    }
    ecoFile += "*\n\n";
    // Assignment overwrites, which matches the book's rule that a later entry with the same final
    // position wins.
    lastCode[fourFields(g.finalFen)] = *code;
  }
  writeText(dir.File("corpus.eco"), ecoFile);

  PositionBook book;
  ASSERT_EQ(book.ReadEcoFile(dir.File("corpus.eco").c_str()), OK) << "line " << book.LineNumber();
  // Equal sizes, together with finding every key in the loop below, rule out extra positions in
  // the book.
  EXPECT_EQ(book.Size(), lastCode.size());
  std::size_t wrong = 0;
  for (const auto& [fen, code] : lastCode) {
    Position p;
    ASSERT_EQ(p.ReadFen(fen.c_str()), OK) << fen;
    DynamicString v;
    const bool found = book.FindOpcode(p, "eco", &v) == OK;
    const std::string got = found ? std::string(v.Text()) : "<absent>";
    // The comparison includes " [" after the code, so for B20 a value starting "B20a [" does not
    // pass. Every mismatch is counted but only the first five are printed; the final check catches
    // the rest.
    if (got.compare(0, code.size() + 2, code + " [") != 0 && ++wrong <= 5)
      ADD_FAILURE() << fen << ": " << got << ", want " << code;
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
