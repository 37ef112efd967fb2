// The game record encoder filling the index entry, and record round trips of
// real games read with the PGN parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/material_signature.h"
#include "core/packed_date.h"
#include "core/pawn_home.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/text_buffer.h"
#include "storage/game_record_entry.h"
#include "storage/index_entry.h"
#include "storage/pgn_parser.h"
#include "tests/storage/pgn_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Moves by SAN (without check signs) from the location.
void play(Game& g, const std::vector<std::string>& moves) {
  for (const std::string& san : moves) {
    MoveList list;
    g.currentPosition->GenerateMoves(&list);
    bool found = false;
    for (ChessMove m : list) {
      char text[16];
      g.currentPosition->WriteSan(m, text, 0);
      if (san == text) {
        g.AppendMove(m, nullptr);
        found = true;
        break;
      }
    }
    ASSERT_TRUE(found) << san;
  }
}

Bytes diskForm(const IndexEntry& e) {
  Bytes out(kIndexEntryDiskSize);
  e.ToDisk(out.data());
  return out;
}

struct EntryTest : ::testing::Test {
  Game g;
  RecordBuffer buf;
  IndexEntry entry;
  void SetUp() override {
    buf.Allocate(1 << 20);
    entry.Init();
  }
};

TEST_F(EntryTest, FieldsOfTheEntry) {
  g.date = (2020u << 9) | (5u << 5) | 1u;         // 2020.05.01
  g.eventDate = (2019u << 9) | (12u << 5) | 31u;  // 2019.12.31
  g.result = 3;
  g.eco = 0x1234;
  g.whiteElo = 2800;
  g.blackElo = 5000;  // beyond what the entry keeps
  g.blackRatingType = 2;
  std::strcpy(g.flagLetters, "W1X");  // X is no flag letter
  g.AppendComment("start");
  play(g, {"e4"});
  for (int n = 1; n <= 7; ++n) g.LastPlayedNode()->AddNag(static_cast<std::uint8_t>(n));
  g.AppendComment("e4");
  play(g, {"e5"});
  for (int n = 1; n <= 5; ++n) g.LastPlayedNode()->AddNag(static_cast<std::uint8_t>(n));
  g.AppendComment("e5");
  play(g, {"d4"});
  g.AppendComment("d4");
  for (int v = 0; v < 45; ++v) {
    ASSERT_EQ(g.OpenVariation(), OK);
    if (v < 9) g.SetComment("v");
    ASSERT_EQ(g.LeaveVariation(), OK);
    ASSERT_EQ(g.StepForward(), OK);
  }
  ASSERT_EQ(encodeRecordWithEntry(g, buf, &entry), OK);

  const Bytes expected = {
      0x00, 0x00, 0x00, 0x00,  // offset: the caller's
      0x00, 0x00, 0x01,        // length: the caller's; custom flag 1
      0x00, 0x10,              // flag W; bit 0 stays clear for a standard start
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // name ids
      0x3A, 0xBF,              // draw; 12 NAGs -> 10, 13 comments -> 11, 45 variations -> 15
      0x12, 0x34,              // ECO
      0x79, 0xFF, 0xC8, 0xA1,  // event date (year - 1 + 4, month 12, day 31), game date
      0x0A, 0xF0,              // 2800, Elo
      0x2F, 0xA0,              // 4000, Rapid
      0xB8, 0x6A, 0x86, 0xA8,  // stored line 184 (1.e4 e5); start material
      0x03, 0x03,              // 3 plies; 3 pawn-home entries
      0xB3, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // e2 (bit 11), e7 (3), d2 (12)
  };
  EXPECT_EQ(diskForm(entry), expected);
  // The entry's counts and the location at the end of the main line.
  EXPECT_TRUE(g.AtLineEnd());
  EXPECT_EQ(g.depth, 0u);
}

TEST_F(EntryTest, SetUpStartPromotionsAndLongGames) {
  ASSERT_EQ(g.SetStartFen("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"), OK);
  play(g, {"b8=R"});
  entry.SetOffset(0x01020304);
  entry.SetLength(77);
  entry.SetWhite(5);
  ASSERT_EQ(encodeRecordWithEntry(g, buf, &entry), OK);
  EXPECT_EQ(entry.GetFlags() & 7u, 7u);
  EXPECT_EQ(entry.GetPawnHomeCount(), 0u);
  EXPECT_EQ(entry.GetStoredLine(), 0u);
  EXPECT_EQ(entry.GetPlyCount(), 1u);
  EXPECT_EQ(entry.GetMaterial(), g.finalMaterial);
  // What the caller owns stays.
  EXPECT_EQ(entry.GetOffset(), 0x01020304u);
  EXPECT_EQ(entry.GetLength(), 77u);
  EXPECT_EQ(entry.GetWhite(), 5u);

  // 1030 plies: the 10-bit field holds its largest value, not a wrapped one.
  g.Clear();
  for (int i = 0; i < 257; ++i) play(g, {"Nf3", "Nf6", "Ng1", "Ng8"});
  play(g, {"Nf3", "Nf6"});
  ASSERT_EQ(g.plyCount, 1030);
  ASSERT_EQ(encodeRecordWithEntry(g, buf, &entry), OK);
  EXPECT_EQ(entry.GetPlyCount(), kMaxPlyCount);
  EXPECT_EQ(entry.GetFlags() & 7u, 0u);
  EXPECT_EQ(entry.GetPawnHomeCount(), 0u);
}

TEST_F(EntryTest, OverflowLeavesTheEntryAlone) {
  play(g, {"e4", "e5", "Nf3"});
  entry.SetOffset(99);
  entry.SetResult(2);
  const Bytes before = diskForm(entry);
  RecordBuffer small;
  small.Allocate(4);
  EXPECT_EQ(encodeRecordWithEntry(g, small, &entry), ERROR_BufferFull);
  EXPECT_EQ(diskForm(entry), before);
  // Null: no entry.
  EXPECT_EQ(encodeRecordWithEntry(g, buf, nullptr), OK);
  EXPECT_EQ(encodeMovesWithEntry(g, buf, nullptr), OK);
}

// Real games: encode, decode, encode gives the same bytes and the same entry,
// and the decoded game writes the same PGN text.
TEST(RecordCorpus, RealGamesRoundTrip) {
  ASSERT_TRUE(pgn_test::kTclReady);
  Game g, h;
  RecordBuffer buf, again;
  buf.Allocate(1 << 20);
  again.Allocate(1 << 20);
  TextBuffer tb;
  tb.Allocate(1 << 22);
  tb.wrapWidth = 99999;
  auto text = [&](Game& game) {
    tb.Clear();
    WriterSettings settings;
    settings.options = 7;
    game.WritePgnFull(tb, settings);
    return std::string(tb.Text());
  };
  struct Source {
    const char* name;
    unsigned limit;
  };
  unsigned games = 0, variations = 0, setUps = 0;
  for (const Source& src :
       {Source{"annotated", 100000}, Source{"setups", 400}, Source{"engine", 60}}) {
    SCOPED_TRACE(src.name);
    FileStream stream;
    ASSERT_EQ(
        stream.Open((std::string(VORQ_SHARED_DIR) + "/corpus/" + src.name + ".pgn.gz").c_str(),
                    FMODE_Read),
        OK);
    PgnParser parser;
    parser.SetSource(&stream);
    for (unsigned n = 0; n < src.limit; ++n) {
      const ErrorCode parsed = parser.ParseGame(&g);
      if (parsed == ERROR_NotFound) break;
      SCOPED_TRACE(n);
      IndexEntry first, second;
      first.Init();
      second.Init();
      ASSERT_EQ(encodeRecordWithEntry(g, buf, &first), OK);
      RecordBuffer in;
      in.WrapBytes(buf.Data(), buf.Length());
      ASSERT_EQ(h.DecodeRecord(in, DECODE_All), OK);
      EXPECT_EQ(in.BytesLeft(), 0u);
      h.CopyStandardTags(g);
      ASSERT_EQ(encodeRecordWithEntry(h, again, &second), OK);
      ASSERT_EQ(Bytes(again.Data(), again.Data() + again.Length()),
                Bytes(buf.Data(), buf.Data() + buf.Length()));
      EXPECT_EQ(diskForm(second), diskForm(first));
      EXPECT_EQ(text(h), text(g));
      ++games;
      variations += first.GetVariationCode() > 0;
      setUps += g.nonStandardStart;
    }
  }
  EXPECT_GT(games, 800u);
  EXPECT_GT(variations, 100u);
  EXPECT_GT(setUps, 300u);
}

// The pawn-home list, ply count and final material of the entry against a
// replay of the main line square by square: the list names the home pawns in
// the order their squares were vacated (by the pawn moving or being taken),
// whatever the location of the game when it is encoded.
TEST(RecordCorpus, PawnHomeListFollowsTheBoard) {
  ASSERT_TRUE(pgn_test::kTclReady);
  Game g;
  RecordBuffer buf;
  buf.Allocate(1 << 20);
  unsigned games = 0, homeCaptures = 0;
  for (const char* name : {"masters", "online"}) {
    SCOPED_TRACE(name);
    FileStream stream;
    ASSERT_EQ(stream.Open((std::string(VORQ_SHARED_DIR) + "/corpus/" + name + ".pgn.gz").c_str(),
                          FMODE_Read),
              OK);
    PgnParser parser;
    parser.SetSource(&stream);
    for (unsigned n = 0; n < 3000 && parser.ParseGame(&g) != ERROR_NotFound; ++n) {
      if (g.nonStandardStart) continue;
      SCOPED_TRACE(n);
      std::vector<unsigned> expected;
      Position pos;
      pos.SetStandardStart();
      PawnHomeMask mask = kAllPawnsHome;
      for (MoveNode* node = g.firstNode->next; node->IsMove(); node = node->next) {
        pos.PlayMove(node->move);
        const PawnHomeMask now = homePawnMaskOfBoard(pos.board);
        for (unsigned bit = 0; bit < 16; ++bit)
          if ((mask & ~now) & (1u << bit)) expected.push_back(bit);
        if (now != mask && node->move.captured != EMPTY && node->move.captured != 0 &&
            (node->move.piece & 7) != PAWN)
          ++homeCaptures;
        mask = now;
      }
      // Every second game is encoded from a location inside the main line.
      if (n % 2 == 1) g.GoToPly(g.plyCount / 2);
      IndexEntry entry;
      entry.Init();
      ASSERT_EQ(encodeRecordWithEntry(g, buf, &entry), OK);
      PawnHomeList list;
      list.count = std::uint8_t(entry.GetPawnHomeCount());
      std::memcpy(list.nibbles, entry.pawnHomeList, sizeof list.nibbles);
      std::vector<unsigned> listed;
      for (unsigned i = 0; i < pawnHomeListSize(list); ++i)
        listed.push_back(pawnHomeListAt(list, i));
      ASSERT_EQ(listed, expected);
      EXPECT_EQ(entry.GetMaterial(), materialFromCounts(pos.material));
      EXPECT_EQ(g.currentPly, g.plyCount);
      EXPECT_TRUE(g.AtLineEnd());
      ++games;
    }
  }
  EXPECT_GT(games, 5000u);
  EXPECT_GT(homeCaptures, 100u);
}

}  // namespace
