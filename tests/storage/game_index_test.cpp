/*
 * Checks the index file, and the name and game files stored beside it under the same base name,
 * both byte for byte and through the classes that write and read them. The expected files are put
 * together by hand from bytes, so a mistake made alike in writing and reading still shows. In the
 * three-game test a record goes into the game file first, because its index entry needs the offset
 * that comes back, and the name file is written after the games have been counted for their names.
 * The remaining tests work on the index alone: refused headers, entry blocks in memory, the game
 * limit, the memory stream and the write hook.
 */
#include "storage/game_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/packed_date.h"
#include "core/record_buffer.h"
#include "storage/game_file.h"
#include "storage/name_base.h"
#include "tests/storage/storage_files.h"

namespace {

// The 182-byte header, spelled out from the table.
ByteBuilder indexHeader(int version, int games, const char* description, const char* flag1) {
  ByteBuilder b;
  b.text("Kord.ki").bytes({0});
  // Numbers go high byte first: version 400 is 0x0190 and gives the bytes 01 90.
  b.bytes({(version >> 8) & 0xFF, version & 0xFF});
  b.bytes({0, 0, 0, 0});  // base type
  b.bytes({(games >> 16) & 0xFF, (games >> 8) & 0xFF, games & 0xFF});
  b.bytes({0, 0, 2});  // auto-load game
  // The fixed part before this takes 8 + 2 + 4 + 3 + 3 = 20 bytes, so the description fills bytes
  // 20 to 127. The tests that damage a header count on these positions.
  b.field(description, 108);
  b.field(flag1, 9);
  // The other five flag names, 9 bytes each; with the first one they end the header at 128 + 54 =
  // 182.
  b.zeros(5 * 9);
  return b;
}

// Writes a database without games and compares whole files, so a stray or missing byte fails even
// where reading back would not notice it.
TEST(Database, EmptyDatabaseFilesAreExact) {
  ScratchDir dir;
  const std::string base = dir.File("empty");
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  ASSERT_EQ(index.Close(), OK);
  NameBase names;
  names.fileName = base;
  ASSERT_EQ(names.WriteFile(), OK);
  GameFile games;
  ASSERT_EQ(games.Create(base.c_str(), FMODE_Both), OK);
  ASSERT_EQ(games.Close(), OK);

  EXPECT_TRUE(sameBytes(readWholeFile(base + ".ki4"), indexHeader(400, 0, "", "").get()));
  // After the magic come its NUL, 4 zero bytes, four 3-byte name counts and four 3-byte greatest
  // frequencies, 36 bytes in all. With no names, everything behind the magic is zero.
  const Bytes namesWant = ByteBuilder().text("Kord.kn").zeros(1 + 4 + 12 + 12).get();
  EXPECT_TRUE(sameBytes(readWholeFile(base + ".kn4"), namesWant));
  EXPECT_TRUE(readWholeFile(base + ".kg4").empty());
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"empty.kg4", "empty.ki4", "empty.kn4"}));

  GameIndex back;
  back.fileName = base;
  ASSERT_EQ(back.Open(FMODE_Read), OK);
  EXPECT_STREQ(back.header.magic, "Kord.ki");
  EXPECT_EQ(back.header.version, 400);
  EXPECT_EQ(back.header.baseType, 0u);
  EXPECT_EQ(back.NumGames(), 0u);
  EXPECT_EQ(back.header.autoLoad, 2u);
  EXPECT_STREQ(back.header.description, "");
  EXPECT_STREQ(back.header.customFlagNames[5], "");
  ASSERT_EQ(back.LoadAllEntries(), OK);
  // Even zero games give one block, so there is room for the first entry to be added.
  EXPECT_EQ(back.entryBlocks.size(), 1u);
  EXPECT_EQ(back.Close(), OK);
  NameBase namesBack;
  namesBack.fileName = base;
  EXPECT_EQ(namesBack.ReadFile(".kn4"), OK);
  GameFile gamesBack;
  ASSERT_EQ(gamesBack.Open(base.c_str(), FMODE_Read), OK);
  EXPECT_EQ(gamesBack.blockCount, 0u);
}

// Three games with names. Players are added Kasparov, Karpov, Anand (ids 0,
// 1, 2); events Linares, Dortmund; sites "Linares ESP", "Dortmund GER";
// rounds "1", "2", "10". The records are opaque bytes to these files; the
// third is long enough to start block 1.
struct ThreeGames {
  Bytes records[3];
  IndexEntry entries[3];
};

// Builds the records and entries without offset and length. Those two are known once the game file
// has taken the record, and writeThreeGames sets them in its own copy.
ThreeGames makeThreeGames() {
  ThreeGames g;
  g.records[0] = {0x00, 0x00, 0x0F};
  g.records[1] = {0x00, 0x00, 0xCF, 0x0F};
  // The first two records use 3 + 4 = 7 bytes, and 7 + 131070 is more than the 131072 of a block,
  // so this one must start at offset 131072.
  g.records[2].resize(131070);
  for (std::size_t i = 0; i < g.records[2].size(); ++i) g.records[2][i] = std::uint8_t(i * 7 + 1);
  for (IndexEntry& e : g.entries) e.Init();
  IndexEntry& a = g.entries[0];
  a.SetWhite(0);
  a.SetBlack(1);
  a.SetEvent(0);
  a.SetSite(0);
  a.SetRound(0);
  a.SetDate(makeDate(1993, 3, 1));
  a.SetResult(kResultWhite);
  a.SetWhiteRating(2805);
  a.SetBlackRating(2725);
  a.SetEcoCode(14673);  // B12
  a.SetMaterial(0x6A86A8);
  a.SetPlyCount(41);
  IndexEntry& b = g.entries[1];
  b.SetWhite(2);
  b.SetBlack(0);
  b.SetEvent(1);
  b.SetSite(1);
  b.SetRound(2);
  b.SetDate(makeDate(1995, 7, 10));
  b.SetResult(kResultDraw);
  b.SetWhiteRating(2715);
  b.SetWhiteRatingType(2);  // Rapid
  b.SetPlyCount(60);
  // In the expected bytes these two letters become bit 0x04 in the byte that also carries the top
  // bit of the length, and bit 0x08 in the flag bytes after it.
  b.SetFlagLetters("D3");
  IndexEntry& c = g.entries[2];
  c.SetWhite(1);
  c.SetBlack(2);
  c.SetEvent(0);
  c.SetSite(0);
  c.SetRound(1);
  c.SetDate(makeDate(1994, 0, 0));
  // The event date is packed into the 12 bits above the game date: 4 for the same year, then month
  // 2 and day 20, which is 4 * 512 + 2 * 32 + 20 = 0x854. With the game date 0x0F9400 the field
  // reads 85 4F 94 00.
  c.SetEventDate(makeDate(1994, 2, 20));
  c.SetNagCode(1);
  c.SetCommentCode(11);
  c.SetVariationCode(2);
  c.SetEcoCode(65500);  // E99z4
  c.SetMaterial(0x6A86A8);
  c.SetStoredLine(5);
  // The largest ply count that 10 bits hold. Its low 8 bits are the byte FF, and the upper two
  // share a byte with the pawn-home count: 0xC0 + 3 = 0xC3.
  c.SetPlyCount(1023);
  c.SetPawnHomeCount(3);
  c.pawnHomeList[0] = 0xC3;
  c.pawnHomeList[1] = 0x50;
  return g;
}

// The files of the three games as the tables give them.
Bytes threeGamesIndexBytes() {
  // Each entry is 25 + 14 + 8 = 47 bytes. The description holds the first line of the text given
  // to SetDescription, as the rest is dropped there.
  ByteBuilder b = indexHeader(400, 3, "Test games", "Sharp");
  // offset      len lo  len hi flags   pHigh white   black   oHigh event   site    round   counts
  // eco
  b.bytes({0, 0,    0, 0, 0, 3, 0x00, 0, 0,    0x00, 0,    0,   0,
           1, 0x00, 0, 0, 0, 0, 0,    0, 0x10, 0x00, 0x39, 0x51});
  // dates          wRating     bRating     material            plies pawn-home
  b.bytes({0x00, 0x0F, 0x92, 0x61, 0x0A, 0xF5, 0x0A, 0xA5, 0x00, 0x6A, 0x86, 0xA8, 0x29, 0x00});
  // The pawn-home list has 9 bytes. The first ends the row above, and these 8 complete the entry.
  b.zeros(8);
  b.bytes({0, 0,    0, 3, 0, 4, 0x04, 0, 0x08, 0x00, 0,    2,   0,
           0, 0x00, 0, 1, 0, 1, 0,    2, 0x30, 0x00, 0x00, 0x00});
  // The date is year * 512 + month * 32 + day, so 1995, 7, 10 gives 0x0F96EA. The rating type sits
  // in the four bits above the rating: 2715 is 0xA9B, and type 2 makes it 2A 9B.
  b.bytes({0x00, 0x0F, 0x96, 0xEA, 0x2A, 0x9B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00});
  b.zeros(8);
  // Length 131070 is 0x1FFFE and needs 17 bits: FF FE are the low 16, and the 17th is the 0x80 in
  // the next byte. In the counts 01 B2 the four digits are result 0, NAG code 1, comment code 11
  // and variation code 2.
  b.bytes({0, 2,    0, 0, 0xFF, 0xFE, 0x80, 0, 0,    0x00, 0,    1,   0,
           2, 0x00, 0, 0, 0,    0,    0,    1, 0x01, 0xB2, 0xFF, 0xDC});
  b.bytes({0x85, 0x4F, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x6A, 0x86, 0xA8, 0xFF, 0xC3});
  b.bytes({0xC3, 0x50}).zeros(6);
  return b.get();
}

// Names are stored sorted within their type, not by id. A name holds its id, frequency and length,
// then how many leading letters it shares with the name before it, then the remaining letters. The
// first name of each type has no such shared count.
Bytes threeGamesNameBytes() {
  ByteBuilder b;
  b.text("Kord.kn").bytes({0}).bytes({0, 0, 0, 0});
  b.bytes({0, 0, 3, 0, 0, 2, 0, 0, 2, 0, 0, 3});  // counts
  b.bytes({0, 0, 2, 0, 0, 2, 0, 0, 2, 0, 0, 1});  // greatest frequencies
  b.bytes({0, 2, 2, 5}).text("Anand");
  b.bytes({0, 1, 2, 6, 0}).text("Karpov");
  // Kasparov follows Karpov and shares "Ka" with it: id 0, frequency 2, full length 8, shared 2,
  // and just the last six letters are stored.
  b.bytes({0, 0, 2, 8, 2}).text("sparov");
  b.bytes({0, 1, 1, 8}).text("Dortmund");
  b.bytes({0, 0, 2, 7, 0}).text("Linares");
  b.bytes({0, 1, 1, 12}).text("Dortmund GER");
  b.bytes({0, 0, 2, 11, 0}).text("Linares ESP");
  b.bytes({0, 0, 1, 1}).text("1");
  // Round "10" has id 2 and shares the "1" of the round before it, which leaves "0". Sorting as
  // text puts it ahead of "2".
  b.bytes({0, 2, 1, 2, 1}).text("0");
  b.bytes({0, 1, 1, 1, 0}).text("2");
  return b.get();
}

// Writes the three files through the classes. Ids come from the order in which names are added, so
// the order of these arrays has to agree with the ids set in makeThreeGames.
void writeThreeGames(const std::string& base, const ThreeGames& g) {
  NameBase names;
  names.fileName = base;
  const char* players[] = {"Kasparov", "Karpov", "Anand"};
  const char* events[] = {"Linares", "Dortmund"};
  const char* sites[] = {"Linares ESP", "Dortmund GER"};
  const char* rounds[] = {"1", "2", "10"};
  std::uint32_t id = 0;
  for (const char* n : players) ASSERT_EQ(names.AddName(kNamePlayer, n, &id), OK);
  for (const char* n : events) ASSERT_EQ(names.AddName(kNameEvent, n, &id), OK);
  for (const char* n : sites) ASSERT_EQ(names.AddName(kNameSite, n, &id), OK);
  for (const char* n : rounds) ASSERT_EQ(names.AddName(kNameRound, n, &id), OK);

  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  index.SetDescription("Test games\nsecond line");
  std::strcpy(index.header.customFlagNames[0], "Sharp");
  GameFile file;
  ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
  RecordBuffer rec;
  rec.Allocate(131072);
  for (int i = 0; i < 3; ++i) {
    rec.ResetForWrite();
    ASSERT_EQ(rec.PutBytes(g.records[i].data(), std::uint32_t(g.records[i].size())), OK);
    // A copy, so that the caller's entries stay as they were made.
    IndexEntry e = g.entries[i];
    std::uint32_t offset = 0;
    ASSERT_EQ(file.AddRecord(rec, &offset), OK);
    e.SetOffset(offset);
    e.SetLength(rec.Length());
    std::uint32_t number = 0;
    // Without an entry to fill, the call just hands out the next game number; the entry itself is
    // written below.
    ASSERT_EQ(index.AddEntry(&number, nullptr, false), OK);
    ASSERT_EQ(number, std::uint32_t(i));
    ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
    // Count the game for its names.
    const std::uint32_t ids[5][2] = {{kNamePlayer, e.GetWhite()},
                                     {kNamePlayer, e.GetBlack()},
                                     {kNameEvent, e.GetEvent()},
                                     {kNameSite, e.GetSite()},
                                     {kNameRound, e.GetRound()}};
    for (const auto& [type, nameId] : ids) {
      NameNode* node = names.GetNode(type, nameId);
      ++node->frequency;
      // The greatest frequency of each type is stored in the name file's header, so it has to be
      // kept up along with the single counts before WriteFile.
      if (node->frequency > names.maxFrequency[type]) names.maxFrequency[type] = node->frequency;
    }
  }
  ASSERT_EQ(names.WriteFile(), OK);
  ASSERT_EQ(file.Close(), OK);
  ASSERT_EQ(index.Close(), OK);
}

TEST(Database, ThreeGamesWithNamesAreExactAndReadBack) {
  ScratchDir dir;
  const std::string base = dir.File("three");
  const ThreeGames g = makeThreeGames();
  writeThreeGames(base, g);

  EXPECT_TRUE(sameBytes(readWholeFile(base + ".ki4"), threeGamesIndexBytes()));
  EXPECT_TRUE(sameBytes(readWholeFile(base + ".kn4"), threeGamesNameBytes()));
  ByteBuilder data;
  // Block 0 is filled with zeros behind its 7 used bytes, while block 1, as the last, ends right
  // after its 131070 bytes.
  data.bytes({0x00, 0x00, 0x0F, 0x00, 0x00, 0xCF, 0x0F}).zeros(131072 - 7);
  Bytes dataWant = data.get();
  dataWant.insert(dataWant.end(), g.records[2].begin(), g.records[2].end());
  EXPECT_TRUE(sameBytes(readWholeFile(base + ".kg4"), dataWant));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"three.kg4", "three.ki4", "three.kn4"}));

  // Reopen and read everything back.
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  EXPECT_STREQ(index.header.description, "Test games");
  EXPECT_STREQ(index.header.customFlagNames[0], "Sharp");
  ASSERT_EQ(index.NumGames(), 3u);
  IndexEntry fromFile[3];
  // Reads the entries straight from the file, apart from the blocks that LoadAllEntries fills
  // next, so that the loop below can compare both ways of reading.
  ASSERT_EQ(index.ReadEntries(fromFile, 0, 3), OK);
  ASSERT_EQ(index.LoadAllEntries(), OK);
  NameBase names;
  names.fileName = base;
  ASSERT_EQ(names.ReadFile(".kn4"), OK);
  EXPECT_EQ(index.FixAllNameIds(names), 0u);
  GameFile file;
  ASSERT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
  EXPECT_EQ(file.blockCount, 2u);
  EXPECT_EQ(file.lastBlockUsed, 131070u);
  const char* whites[] = {"Kasparov", "Anand", "Karpov"};
  const char* rounds[] = {"1", "10", "2"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const IndexEntry* e = index.GetEntry(i);
    ASSERT_NE(e, nullptr);
    Bytes a(kIndexEntryDiskSize), b(kIndexEntryDiskSize);
    // Entries are compared in their 47-byte disk form, which covers every stored field.
    e->ToDisk(a.data());
    fromFile[i].ToDisk(b.data());
    EXPECT_EQ(a, b);
    EXPECT_STREQ(names.GetName(kNamePlayer, e->GetWhite()), whites[i]);
    EXPECT_STREQ(names.GetName(kNameRound, e->GetRound()), rounds[i]);
    RecordBuffer rec;
    ASSERT_EQ(file.ReadRecord(rec, e->GetOffset(), e->GetLength()), OK);
    EXPECT_EQ(Bytes(rec.Data(), rec.Data() + rec.Length()), g.records[i]);
  }
  EXPECT_EQ(index.GetEntry(2)->GetEventDate(), makeDate(1994, 2, 20));
  EXPECT_EQ(index.GetEntry(3), nullptr);
  EXPECT_EQ(names.GetNode(kNamePlayer, 0)->frequency, 2u);
  EXPECT_EQ(names.GetNode(kNameRound, 2)->frequency, 1u);
  EXPECT_EQ(index.Close(), OK);
  EXPECT_EQ(file.Close(), OK);
}

// Opens damaged files in the mode that allows writing, so that a header or entry written by
// mistake on a refused open would change the file and be noticed.
TEST(Database, OpenRefusesBrokenIndexFiles) {
  auto withEntries = [](ByteBuilder b, int entries) {
    b.zeros(std::size_t(entries) * 47);
    return b.get();
  };
  auto cut = [](Bytes b, std::size_t n) {
    b.resize(n);
    return b;
  };
  Bytes noTerminator = indexHeader(400, 0, "", "").get();
  // Fills the whole description, bytes 20 to 127, leaving no place for its ending NUL.
  std::memset(noTerminator.data() + 20, 'x', 108);
  Bytes flagNoTerminator = indexHeader(400, 0, "", "").get();
  // The same for the fifth flag name: it starts at 128 + 4 * 9 = 164, behind four names that are
  // still well formed.
  std::memset(flagNoTerminator.data() + 128 + 4 * 9, 'y', 9);
  struct Case {
    const char* what;
    Bytes bytes;
    ErrorCode want;
  };
  // A file too short for the magic counts as bad magic, but one cut later in the header is
  // corrupt. The game count must also fit the file: two entries need 182 + 94 = 276 bytes, and the
  // case that is cut short has 275.
  const Case cases[] = {
      {"good", withEntries(indexHeader(400, 2, "d", "f"), 2), OK},
      {"bad magic", withEntries(ByteBuilder().text("Kord.kx").zeros(175), 0), ERROR_BadMagic},
      {"empty file", Bytes(), ERROR_BadMagic},
      {"version 399", withEntries(indexHeader(399, 0, "", ""), 0), ERROR_OldVersion},
      {"version 401", withEntries(indexHeader(401, 0, "", ""), 0), ERROR_NewVersion},
      {"more games than the file holds", withEntries(indexHeader(400, 3, "", ""), 2),
       ERROR_Corrupt},
      {"entries cut short", cut(withEntries(indexHeader(400, 2, "", ""), 2), 182 + 47 + 46),
       ERROR_Corrupt},
      {"header cut short", cut(indexHeader(400, 0, "", "").get(), 100), ERROR_Corrupt},
      {"description without its NUL", noTerminator, ERROR_Corrupt},
      {"flag name without its NUL", flagNoTerminator, ERROR_Corrupt},
      {"game count 16777215", withEntries(indexHeader(400, 0xFFFFFF, "", ""), 0), ERROR_Corrupt},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    writeWholeFile(dir.File("bad.ki4"), c.bytes);
    GameIndex index;
    index.fileName = dir.File("bad");
    EXPECT_EQ(index.Open(FMODE_Both), c.want) << c.what;
    if (c.want == OK) {
      EXPECT_NE(index.stream, nullptr);
      EXPECT_EQ(index.LoadAllEntries(), OK);
    } else {
      EXPECT_EQ(index.stream, nullptr) << c.what;
      EXPECT_FALSE(index.entriesLoaded);
    }
    // Close answers OK after a refused open too, so callers need not tell the two apart.
    EXPECT_EQ(index.Close(true), OK);
    EXPECT_EQ(readWholeFile(dir.File("bad.ki4")), c.bytes) << c.what;  // nothing written
  }
  GameIndex index;
  index.fileName = dir.File("missing");
  EXPECT_EQ(index.Open(FMODE_Read), ERROR_FileOpen);

  // Versions are told by the answer, and the header stays as read.
  writeWholeFile(dir.File("v.ki4"), withEntries(indexHeader(401, 1, "new", ""), 1));
  index.fileName = dir.File("v");
  EXPECT_EQ(index.Open(FMODE_Read), ERROR_NewVersion);
  // The caller can still show the version and game count of a file that is too new.
  EXPECT_EQ(index.header.version, 401);
  EXPECT_EQ(index.NumGames(), 1u);
}

// The second argument of Open lets older versions through, which are otherwise refused with
// ERROR_OldVersion.
TEST(Database, OldIndexHeaderGivesEntrySize) {
  ScratchDir dir;
  for (int version : {250, 300}) {
    Bytes b = indexHeader(version, 1, "old", "").get();
    b.resize(128 + 47);  // an old header ends after the description
    writeWholeFile(dir.File("old.ki3"), b);
    GameIndex index;
    index.fileName = dir.File("old");
    EXPECT_EQ(index.Open(FMODE_Read, true), OK) << version;
    // Entries have 47 bytes from version 300 on and 46 before it. Code that steps through an old
    // file has to use entrySize, not the current size.
    EXPECT_EQ(index.entrySize, version >= 300 ? 47u : 46u);
    EXPECT_EQ(index.NumGames(), 1u);
    EXPECT_STREQ(index.header.customFlagNames[0], "");
    EXPECT_EQ(index.Close(), OK);
  }
}

// Covers the step from 1023 to 1024 games, where the first block in memory becomes full.
TEST(Database, EntryBlocksOf1024) {
  ScratchDir dir;
  GameIndex index;
  index.fileName = dir.File("blocks");
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  std::vector<IndexEntry> entries(1023);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    entries[i].Init();
    entries[i].SetOffset(i * 3);
  }
  // Writing behind the last entry also raises the game count; after reopening, the next number
  // handed out is 1023.
  ASSERT_EQ(index.WriteEntries(entries.data(), 0, 1023), OK);
  ASSERT_EQ(index.Close(), OK);

  ASSERT_EQ(index.Open(FMODE_Both), OK);
  ASSERT_EQ(index.LoadAllEntries(), OK);
  EXPECT_EQ(index.entryBlocks.size(), 1u);
  IndexEntry e;
  std::uint32_t number = 0;
  ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
  EXPECT_EQ(number, 1023u);
  // The number of blocks is games / 1024 + 1: the 1024th game fills the first block, and the
  // second is made at once, before an entry needs it.
  EXPECT_EQ(index.entryBlocks.size(), 2u);
  e.SetOffset(12345);
  ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
  EXPECT_EQ(index.GetEntry(1023)->GetOffset(), 12345u);
  EXPECT_EQ(index.GetEntry(1022)->GetOffset(), 1022u * 3);
  ASSERT_EQ(index.Close(), OK);
  EXPECT_EQ(readWholeFile(dir.File("blocks.ki4")).size(), 182u + 1024 * 47);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  // The lambda captures nothing, so the vector reaches it through the user pointer.
  ProgressFunction record = [](void* user, std::uint64_t done, std::uint64_t total) {
    static_cast<std::vector<std::pair<std::uint64_t, std::uint64_t>>*>(user)->push_back(
        {done, total});
  };
  ASSERT_EQ(index.Open(FMODE_Read), OK);
  ASSERT_EQ(index.LoadAllEntries(0, record, &reports), OK);
  EXPECT_EQ(index.entryBlocks.size(), 2u);  // the second one empty
  // One report follows each block and counts it as 1024 entries even if it is empty, so done can
  // pass total, as in 2048 of 1024. The closing 1 of 1 marks the end.
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                         {1024, 1024}, {2048, 1024}, {1, 1}}));
  EXPECT_EQ(index.GetEntry(1023)->GetOffset(), 12345u);
  EXPECT_EQ(index.WriteEntries(&e, 0, 1), ERROR_FileMode);
  // Answers 1 here, where the index was opened for reading already; the memory test gets 0 when
  // the call changes the mode.
  EXPECT_EQ(index.SetReadOnly(), 1);
  ASSERT_EQ(index.Close(), OK);
}

TEST(Database, AddEntryRefusesAFullIndex) {
  GameIndex index;
  ASSERT_EQ(index.CreateInMemory(), OK);
  // Sets the count to the limit directly instead of adding that many games.
  index.header.numGames = kIndexMaxGames;
  std::uint32_t number = 77;
  IndexEntry e;
  EXPECT_EQ(index.AddEntry(&number, &e, true), ERROR_IndexFull);
  // A refused call leaves the caller's number as it was.
  EXPECT_EQ(number, 77u);
  EXPECT_EQ(index.NumGames(), kIndexMaxGames);
  EXPECT_EQ(index.WriteEntries(&e, kIndexMaxGames, 1), ERROR_IndexFull);
  index.header.numGames = 0;
}

TEST(Database, MemoryIndexRoundTrip) {
  GameIndex index;
  ASSERT_EQ(index.CreateInMemory(), OK);
  EXPECT_EQ(index.fileMode, FMODE_Both);
  // Loading the empty index first makes the entries written below go into the blocks as well as
  // the stream.
  ASSERT_EQ(index.LoadAllEntries(), OK);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    IndexEntry e;
    std::uint32_t number = 0;
    ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
    e.SetWhite(i);
    // Ply counts have 10 bits, so the value is kept below 1024.
    e.SetPlyCount(i % 1024);
    ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
  }
  EXPECT_EQ(index.entryBlocks.size(), 3u);
  // With the blocks gone, the next read has to be answered by the stream.
  index.FreeEntries();
  IndexEntry e;
  ASSERT_EQ(index.ReadEntries(&e, 2999, 1), OK);  // from the memory stream
  EXPECT_EQ(e.GetWhite(), 2999u);
  // Entry 2999 is the last, so a read of two runs past the end of the stream and fails as a whole.
  EXPECT_EQ(index.ReadEntries(&e, 2999, 2), ERROR_FileRead);
  ASSERT_EQ(index.LoadAllEntries(), OK);
  EXPECT_EQ(index.GetEntry(1500)->GetPlyCount(), 1500u % 1024);
  EXPECT_EQ(index.SetReadOnly(), 0);
  EXPECT_EQ(index.fileMode, FMODE_Read);
  EXPECT_EQ(index.Close(), OK);
}

TEST(Database, WriteHookAndDescription) {
  // Static, because a lambda without captures can reach it; cleared since it would keep its
  // contents if the test ran again in one process.
  static std::vector<std::string> calls;
  calls.clear();
  indexWriteHook = [](const char* base) { calls.push_back(base); };
  ScratchDir dir;
  GameIndex index;
  index.fileName = dir.File("hook");
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  IndexEntry e;
  e.Init();
  ASSERT_EQ(index.WriteEntries(&e, 0, 1), OK);
  ASSERT_EQ(index.WriteHeader(), OK);
  // One call for each of the two writes, with the base name without a suffix. Create had the hook
  // set as well and made no call.
  EXPECT_EQ(calls, (std::vector<std::string>{dir.File("hook"), dir.File("hook")}));
  ASSERT_EQ(index.Close(), OK);  // the header is not dirty: no further call
  EXPECT_EQ(calls.size(), 2u);
  GameIndex memory;
  ASSERT_EQ(memory.CreateInMemory(), OK);
  ASSERT_EQ(memory.WriteEntries(&e, 0, 1), OK);
  ASSERT_EQ(memory.WriteHeader(), OK);
  EXPECT_EQ(calls.size(), 2u);  // no file name, no call
  // The hook is global, so it is taken out before other tests write an index.
  indexWriteHook = nullptr;

  memory.SetDescription("first line\nsecond");
  EXPECT_STREQ(memory.header.description, "first line");
  const std::string longText(200, 'z');
  memory.SetDescription(longText.c_str());
  // The field has 108 bytes, which leaves 107 for text and one for the NUL.
  EXPECT_EQ(std::strlen(memory.header.description), 107u);
}

}  // namespace
