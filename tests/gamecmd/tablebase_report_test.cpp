// The tablebase report with the tablebase interface of this build, which
// finds no position.
#include "gamecmd/tablebase_report.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dynamic_string.h"
#include "core/position.h"
#include "engine/tablebase.h"

namespace {

// What one call gives back: its return value and the text it wrote, kept apart so that a test can
// tell a report that was not shown from a short one.
struct Report {
  bool shown;
  std::string text;
};

Report reportOf(const char* fen, unsigned mode) {
  Position pos;
  pos.Init();
  EXPECT_EQ(pos.ReadFen(fen), OK) << fen;
  DynamicString text;
  const bool shown = tablebaseReportOf(pos, mode, "Unknown-result moves", text);
  // The string may have no buffer when nothing was written, so a null pointer becomes an empty
  // text. The length is passed along, so the copy does not depend on a terminator.
  return {shown, text.data ? std::string(text.data, text.length) : std::string()};
}

}  // namespace

TEST(TablebaseReport, FullReportListsEveryMoveAsUnknown) {
  const Report r = reportOf("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 3);
  EXPECT_TRUE(r.shown);
  // All 20 first moves are counted and listed under "?", below the heading passed in by the
  // caller. In byte order capitals come before small letters, so the four knight moves precede the
  // 16 pawn moves.
  EXPECT_EQ(r.text,
            "Won 0  Drawn 0  Loss 0  ? 20\n\nUnknown-result moves\n ?      "
            "Na3, Nc3, Nf3, Nh3, a3, a4, b3, b4, c3, c4, d3, d4, e3, e4, f3, f4, g3, g4, h3, h4\n");
}

TEST(TablebaseReport, OtherModesAndPositionsWithoutMoves) {
  const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  for (unsigned mode : {0u, 1u, 2u, 4u, 5u}) {
    const Report r = reportOf(start, mode);
    EXPECT_FALSE(r.shown) << mode;
    EXPECT_EQ(r.text, "") << mode;
  }
  // Black is mated and has no moves: the line of counts is still written, but no heading or list
  // follows it.
  const Report mated = reportOf("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", 3);
  EXPECT_TRUE(mated.shown);
  EXPECT_EQ(mated.text, "Won 0  Drawn 0  Loss 0  ? 0\n");
  // Check marks are part of the move texts, in byte order with the rest.
  const Report checks = reportOf("4k3/8/8/8/8/8/8/R3K3 w - - 0 1", 3);
  EXPECT_NE(checks.text.find("Ra8+"), std::string::npos) << checks.text;
}

TEST(TablebaseInterface, AnswersThatNothingIsAvailable) {
  Position pos;
  pos.Init();
  pos.SetStandardStart();
  // An arbitrary value that must survive the failed probe, showing that the output is left
  // untouched when nothing is found.
  int result = 12345;
  EXPECT_FALSE(tbAvailable());
  EXPECT_EQ(tbInitDirectory("/work"), 0u);
  EXPECT_FALSE(tbMaterialAvailable(0));
  EXPECT_EQ(tbProbe(pos, &result), ERROR_NotFound);
  EXPECT_EQ(result, 12345);
}
