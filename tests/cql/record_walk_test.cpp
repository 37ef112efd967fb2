// The engine's walk over the positions read straight from a game record
// (cqlMatchRecord) against its walk over the decoded game (cqlMatchGame):
// the same answers and first matching plies on real games of the corpus,
// the queries that may take it, and the records it leaves to the full
// decoding or refuses as the full decoding does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/game_record.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "cql_support.h"
#include "tests/support/test_files.h"

using namespace cqltest;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(Game& game) {
  RecordBuffer buffer;
  buffer.Allocate(kRecordMaxLength + 1);
  EXPECT_EQ(game.EncodeRecord(buffer), OK);
  return Bytes(buffer.Data(), buffer.Data() + buffer.Length());
}

// Games of the corpus, as records: masters and online games, set-up
// positions, and annotated games (comments and variations).
std::vector<Bytes> corpusRecords() {
  const std::string shared = VORQ_SHARED_DIR "/corpus/";
  std::string text = gameSlices(gzipPrefix(shared + "masters.pgn.gz", 8u << 20), 40, 10);
  text += gameSlices(gzipPrefix(shared + "online.pgn.gz", 4u << 20), 40, 5);
  text += gameSlices(gzipPrefix(shared + "setups.pgn.gz", 4u << 20), 40, 5);
  text += gameSlices(gzipPrefix(shared + "annotated.pgn.gz", 4u << 20), 20, 5);
  std::vector<Bytes> records;
  PgnParser parser;
  parser.InitText(text.c_str());
  for (;;) {
    Game game;
    const ErrorCode e = parser.ParseGame(&game);
    if (e == ERROR_NotFound) break;
    if (e != OK || game.FindExtraTag("Variant") != nullptr) continue;
    records.push_back(encode(game));
  }
  return records;
}

struct Answer {
  int match;
  int ply;
  bool operator==(const Answer&) const = default;
};

Answer fromGame(CqlRun& run, const Bytes& record, unsigned number) {
  RecordBuffer buffer;
  buffer.WrapBytes(record.data(), static_cast<std::uint32_t>(record.size()));
  Game game;
  if (game.DecodeRecord(buffer, DECODE_All) != OK) return {CQL_BadRecord, -1};
  game.gameNumber = number;
  const int m = cqlMatchGame(run, game);
  return {m, m == CQL_Match ? run.FirstMatchPly() : -1};
}

Answer fromRecord(CqlRun& run, Game& board, const Bytes& record, unsigned number) {
  board.gameNumber = number;
  const int m =
      cqlMatchRecord(run, board, record.data(), static_cast<std::uint32_t>(record.size()));
  return {m, m == CQL_Match ? run.FirstMatchPly() : -1};
}

// The query parsed into both runs, silent.
void parseSilent(CqlRun& treeRun, CqlRun& recordRun, const char* query) {
  treeRun.SetSilent(true);
  recordRun.SetSilent(true);
  ASSERT_TRUE(cqlParseBuffer(treeRun, query)) << treeRun.ErrorMessage();
  ASSERT_TRUE(cqlParseBuffer(recordRun, query)) << recordRun.ErrorMessage();
}

TEST(CqlRecordWalk, AnswersAsTheWalkOverTheDecodedGame) {
  const std::vector<Bytes> records = corpusRecords();
  ASSERT_GT(records.size(), 500u);
  const char* queries[] = {
      "cql() Nd5 Pe4",
      "cql() mate",
      "cql() stalemate",
      "cql() countsquares 0 0 [QRqr] countsquares 1 1 B countsquares 1 1 n",
      "cql() flipcolor { countsquares 0 0 [QRqr] countsquares 1 1 B countsquares 1 1 n }",
      "cql() flipcolor {Nd5 Pe4}",
      "cql() btm check",
      "cql() attack 2 9 (A k)",
      "cql() ray (Q k)",
      "cql() shift {Kg1 Rf1}",
      "cql() movenumber 30 40 wtm Ra-h7",
      "cql() initial not Ke1",
      "cql(matchcount 3 100) Qd4",
      "cql() square $s in A attack ($s k)",
      "cql() power 20 39 A",
  };
  unsigned viaRecord = 0, leftToGame = 0;
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    CqlRun treeRun, recordRun;
    ASSERT_NO_FATAL_FAILURE(parseSilent(treeRun, recordRun, query));
    ASSERT_TRUE(cqlPositionsOnly(recordRun));
    Game board;  // one board for all the games, as a search keeps it
    unsigned matches = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const unsigned number = static_cast<unsigned>(i + 1);
      const Answer expected = fromGame(treeRun, records[i], number);
      const Answer got = fromRecord(recordRun, board, records[i], number);
      if (got.match == CQL_NeedsGame) {
        ++leftToGame;
        continue;
      }
      ++viaRecord;
      if (expected.match == CQL_Match) ++matches;
      ASSERT_EQ(got, expected) << "game " << number << ": " << recordRun.ErrorMessage();
    }
    // Queries that match a few games, so that the plies are compared too.
    EXPECT_GT(matches, 0u);
    cqlCleanup(treeRun);
    cqlCleanup(recordRun);
  }
  EXPECT_GT(viaRecord, 3 * leftToGame);
  EXPECT_GT(leftToGame, 0u);  // the annotated games
}

// Records of moves that only fit the pieces' geometry: moves into check,
// moves that ignore a check, kings side by side. Each record's position
// filters answer as over the decoded game, whatever the moves did to the
// kings, and the two readers of the record agree on every byte.
TEST(CqlRecordWalk, AnswersAsTheWalkOnRecordsOfIllegalMoves) {
  std::mt19937 rng(20261227);
  std::vector<Bytes> records;
  for (int i = 0; i < 300; ++i) {
    Position p;
    p.SetStandardStart();
    Bytes record{REC_TagEnd, 0};
    for (int ply = 0; ply < 120; ++ply) {
      ChessMove m;
      bool found = false;
      for (int tries = 0; tries < 200 && !found; ++tries) {
        Bytes bytes{static_cast<std::uint8_t>(rng() % 256),
                    static_cast<std::uint8_t>(REC_QueenDiagonalBase + rng() % 64)};
        if (isRecordMarker(bytes[0]) || (bytes[0] & 15) == REC_KingNullMove) continue;
        RecordBuffer in;
        in.WrapBytes(bytes.data(), 2);
        in.GetByte();
        if (decodeMoveByte(in, m, bytes[0], p) != OK) continue;
        record.insert(record.end(), bytes.begin(), bytes.begin() + in.ReadPosition());
        found = true;
      }
      if (!found) break;
      p.PlayMove(m);
    }
    record.push_back(REC_GameEnd);
    records.push_back(record);
  }
  unsigned checks = 0;
  for (const char* query : {"cql() check", "cql() wtm check", "cql() mate", "cql() stalemate"}) {
    SCOPED_TRACE(query);
    CqlRun treeRun, recordRun;
    ASSERT_NO_FATAL_FAILURE(parseSilent(treeRun, recordRun, query));
    Game board;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const unsigned number = static_cast<unsigned>(i + 1);
      const Answer expected = fromGame(treeRun, records[i], number);
      ASSERT_NE(expected.match, CQL_BadRecord) << "game " << number;
      ASSERT_EQ(fromRecord(recordRun, board, records[i], number), expected) << "game " << number;
      if (expected.match == CQL_Match && query[6] == 'c') ++checks;
    }
    cqlCleanup(treeRun);
    cqlCleanup(recordRun);
  }
  EXPECT_GT(checks, 100u);
}

TEST(CqlRecordWalk, TakesOnlyQueriesOnEachMainLinePosition) {
  const struct {
    const char* query;
    bool silent;
    bool positionsOnly;
  } cases[] = {
      {"cql() Nd5 Pe4", true, true},
      {"cql() Nd5 Pe4", false, true},  // the search writes MATCH comments on the game
      {"cql(silent) mate", false, true},
      {"cql(variations) check", true, false},
      {"cql() terminal", true, false},
      {"cql() move promote [RN]", true, false},
      {"cql() piece $p in Q check", true, false},
      {"cql(player \"Carlsen\") initial", true, false},
      {"cql() next 3 9 (check*)", true, false},
      {"cql() comment \"x\" mate", true, false},
      {"cql() relation (tomove match)", true, false},
      {"cql(gamenumber 3 5) mate", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    CqlRun run;
    run.SetSilent(c.silent);
    ASSERT_TRUE(cqlParseBuffer(run, c.query)) << run.ErrorMessage();
    EXPECT_EQ(cqlPositionsOnly(run), c.positionsOnly);
    cqlCleanup(run);
  }
}

// Records written by hand from the format: tag end, flags, move bytes, end.
// 0x?? move bytes name the piece by its list index (high nibble) and the
// move by the piece's code (low nibble).
TEST(CqlRecordWalk, LeavesCommentsAndVariationsToTheGameAndRefusesBadRecords) {
  GamePtr g = gameFromPgn("1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0");
  ASSERT_NE(g, nullptr);
  const Bytes mate = encode(*g);
  GamePtr annotated = gameFromPgn("1. e4 {best} e5 2. Qh5 (2. Nf3) Nc6 3. Bc4 Nf6 4. Qxf7# 1-0");
  ASSERT_NE(annotated, nullptr);
  const Bytes withNotes = encode(*annotated);
  ASSERT_GE(mate.size(), 2u);
  Bytes truncated(mate.begin(), mate.end() - 2);  // the last move byte and the end are gone
  Bytes badMove = truncated;
  badMove.push_back(0xF1);  // a piece index beyond the pieces
  badMove.push_back(mate.back());
  Bytes lateEnd = mate;
  lateEnd.back() = REC_VariationEnd;  // a variation's end in the main line

  const struct {
    const char* query;
    const Bytes* record;
    Answer answer;
  } cases[] = {
      {"cql() mate", &mate, {CQL_Match, 7}},
      {"cql() Qf7", &mate, {CQL_Match, 7}},
      {"cql() mate", &withNotes, {CQL_NeedsGame, -1}},
      {"cql() mate", &truncated, {CQL_BadRecord, -1}},
      {"cql() mate", &badMove, {CQL_BadRecord, -1}},
      {"cql() mate", &lateEnd, {CQL_BadRecord, -1}},
      {"cql(gamenumber 1) mate", &mate, {CQL_NeedsGame, -1}},
      // An engine error on a record that would not decode: the record's
      // failure, as when the game is decoded before it is matched.
      {"cql() K$x", &truncated, {CQL_BadRecord, -1}},
      {"cql() K$x", &mate, {CQL_Failed, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    CqlRun run;
    run.SetSilent(true);
    ASSERT_TRUE(cqlParseBuffer(run, c.query)) << run.ErrorMessage();
    Game board;
    EXPECT_EQ(fromRecord(run, board, *c.record, 1), c.answer);
    const std::string error = run.ErrorMessage();
    if (c.answer.match != CQL_NeedsGame && c.answer.match != CQL_BadRecord) {
      EXPECT_EQ(fromGame(run, *c.record, 1), c.answer);
      EXPECT_EQ(run.ErrorMessage(), error);
    }
    cqlCleanup(run);
  }
}

TEST(CqlRecordWalk, CountsItsMovesAgainstTheStepLimit) {
  GamePtr g = gameFromPgn("1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0");
  ASSERT_NE(g, nullptr);
  const Bytes record = encode(*g);
  CqlRun run;
  run.SetSilent(true);
  run.SetStepLimit(5);
  ASSERT_TRUE(cqlParseBuffer(run, "cql() mate"));
  Game board;
  EXPECT_EQ(fromRecord(run, board, record, 12).match, CQL_Failed);
  EXPECT_EQ(run.ErrorMessage(),
            "CQL error: game 12 needs more than 5 moves of matching (the step limit of a game)");
  cqlCleanup(run);
}

}  // namespace
