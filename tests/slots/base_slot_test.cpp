// The slots: start-up state, statistics, name frequencies, player ratings
// from the spelling data, finding open databases, filters, undo history and
// writing a slot's files.
#include "slots/base_slot.h"

#include <unistd.h>

#include <cstring>

#include "core/utf8_file.h"
#include "slots/spell_loaders.h"
#include "tests/support/slot_fixture.h"

namespace {

using Slots = SlotTest;

// The clipbase sits at index 8 of the same array, straight after the eight ordinary slots. At
// start-up the current slot is the first one, although it is not in use yet.
TEST_F(Slots, StartUpBuildsEightEmptySlotsAndTheClipbase) {
  ASSERT_NE(slotArray, nullptr);
  EXPECT_EQ(currentSlotIndex, 0);
  EXPECT_EQ(currentSlot, slotArray);
  EXPECT_EQ(clipbaseSlot, slotArray + 8);
  for (int i = 0; i < 8; ++i) {
    const BaseSlot& slot = slotArray[i];
    EXPECT_EQ(slot.inUse, 0) << i;
    EXPECT_EQ(slot.memoryOnly, 0) << i;
    EXPECT_EQ(slot.numGames, 0u) << i;
    EXPECT_EQ(slot.currentGameNumber, kNoGameNumber) << i;
    EXPECT_EQ(slot.fileMode, kFileModeReadWrite) << i;
    EXPECT_EQ(slot.undoCursor, -1) << i;
    EXPECT_EQ(slot.undoTop, -1) << i;
    EXPECT_EQ(slot.savedUndoIndex, -1) << i;
    EXPECT_EQ(slot.baseName, "") << i;
    EXPECT_EQ(slot.indexFileName, "") << i;
    EXPECT_STREQ(slot.index->header.description, "This is not an open database.") << i;
    EXPECT_EQ(slot.treeResult.count, 0u);
    EXPECT_EQ(slot.treeResult.total, 0u);
    EXPECT_EQ(slot.treeCache, nullptr) << i;
    // A slot without a separate tree filter has one filter object for both roles: the current
    // filter is the database filter itself, and treeFilter() reports null.
    ASSERT_NE(slot.currentFilter(), nullptr);
    EXPECT_EQ(slot.currentFilter(), slot.databaseFilter());
    EXPECT_EQ(slot.currentFilter()->count, 0u);
    EXPECT_EQ(slot.treeFilter(), nullptr);
    EXPECT_EQ(slot.recordBuffer->Capacity(), 256000u);
  }
  EXPECT_EQ(clipbaseSlot->inUse, 1);
  EXPECT_EQ(clipbaseSlot->memoryOnly, 1);
  EXPECT_EQ(clipbaseSlot->numGames, 0u);
  EXPECT_EQ(clipbaseSlot->index->header.baseType, 2u);
  EXPECT_STREQ(clipbaseSlot->index->header.description, "Temporary database, not kept on disk.");
  // Although the clipbase is memory-only, its index and game file have streams, so it can take
  // games straight after start-up.
  EXPECT_NE(clipbaseSlot->index->stream, nullptr);
  EXPECT_NE(clipbaseSlot->gameFile->stream, nullptr);
  // The tree caches belong to the open clipbase; the empty slots above have a null treeCache.
  ASSERT_NE(clipbaseSlot->treeCache, nullptr);
  EXPECT_EQ(clipbaseSlot->treeCache->capacity, 1000u);
  EXPECT_EQ(clipbaseSlot->treeCache->policy, 0u);
  EXPECT_EQ(clipbaseSlot->recentTreeCache->capacity, 100u);
  EXPECT_EQ(clipbaseSlot->recentTreeCache->policy, 1u);
}

TEST_F(Slots, EmptySlotDescriptionComesFromTheScriptArray) {
  // The text is read while initSlots runs, so the script variable has to be set before the slots
  // are built again. The clipbase keeps its own description, whatever this entry says.
  ASSERT_EQ(Eval("set tr(ErrNotOpen) {Base fermee.}"), TCL_OK);
  initSlots(interp_);
  EXPECT_STREQ(slotArray[0].index->header.description, "Base fermee.");
  EXPECT_STREQ(clipbaseSlot->index->header.description, "Temporary database, not kept on disk.");
}

// The search gives the lowest free index, and -1 once the eight ordinary slots are taken. The
// clipbase behind them does not count as a free slot.
TEST_F(Slots, FirstFreeSlot) {
  EXPECT_EQ(firstFreeSlot(), 0);
  slotArray[0].inUse = 1;
  slotArray[1].inUse = 1;
  EXPECT_EQ(firstFreeSlot(), 2);
  for (int i = 0; i < 8; ++i) slotArray[i].inUse = 1;
  EXPECT_EQ(firstFreeSlot(), -1);
  slotArray[7].inUse = 0;
  EXPECT_EQ(firstFreeSlot(), 7);
}

// Opens a database written by writeTestDatabase into slot 1 by hand.
void openInFirstSlot(const std::string& base) {
  // Slot 1 is slotArray[0]. The file names go in first because index->Open and nameBase->ReadFile
  // are not given the base path. The ASSERT macros return from the enclosing function, so this
  // helper has to return void.
  BaseSlot* slot = slotArray;
  slot->index->fileName = base;
  slot->nameBase->fileName = base;
  ASSERT_EQ(slot->index->Open(3), OK);
  ASSERT_EQ(slot->nameBase->ReadFile(".kn4"), OK);
  ASSERT_EQ(slot->gameFile->Open(base.c_str(), 3), OK);
  ASSERT_EQ(slot->index->LoadAllEntries(), OK);
  // The game count comes from the opened index, and the filters are then sized from it, so
  // resetFilters has to come last.
  slot->numGames = slot->index->NumGames();
  slot->inUse = 1;
  slot->baseName = base;
  slot->indexFileName = slotKeyOfBaseName(base.c_str());
  resetFilters(slot, slot->numGames);
}

TEST_F(Slots, StatisticsFollowTheEntries) {
  const std::string base = Path("stats");
  // Each row gives white, black, event, date, the two ratings, result, opening code and flags. The
  // rows mix present and absent values, so that every total below differs from the plain number of
  // games.
  writeTestDatabase(
      base, {
                // The first game has no date at all: minDate stays 0 for good.
                {"Alpha, A", "Beta, B", "Open", 0, 2400, 0, 1, "B12c3", 1u << 3},
                {"Beta, B", "Gamma, C", "Open", makeDate(1999, 5, 0), 2100, 2500, 3, "B1", 0},
                {"Alpha, A", "Gamma, C", "Cup", makeDate(2005, 0, 0), 0, 1800, 2, "E99", 1u << 17},
                {"Gamma, C", "Alpha, A", "Cup", makeDate(1990, 1, 1), 0, 0, 0, "", 0},
            });
  openInFirstSlot(base);
  BaseSlot* slot = slotArray;
  slot->RecomputeStatistics();
  const SlotStatistics& s = slot->statistics;
  EXPECT_EQ(s.minDate, 0u);
  EXPECT_EQ(s.maxDate, makeDate(2005, 0, 0));
  EXPECT_EQ(s.datedGames, 3u);
  // The undated game adds nothing here, so the sum of 5994 divided by datedGames gives a mean year
  // of 1998.
  EXPECT_EQ(s.yearSum, 1999u + 2005u + 1990u);
  EXPECT_EQ(s.resultCounts[0], 1u);
  EXPECT_EQ(s.resultCounts[1], 1u);
  EXPECT_EQ(s.resultCounts[2], 1u);
  EXPECT_EQ(s.resultCounts[3], 1u);
  // Ratings of 0 are neither counted nor the minimum.
  EXPECT_EQ(s.ratingCount, 4u);
  // The sum is 8800 over four ratings, a mean of 2200. Counting the four zero ratings as well
  // would halve it.
  EXPECT_EQ(s.ratingSum, 2400u + 2100u + 2500u + 1800u);
  EXPECT_EQ(s.minRating, 1800u);
  EXPECT_EQ(s.maxRating, 2500u);
  // Flag counts are indexed by bit number: 1u << 3 in the first game raises flagCounts[3], and 1u
  // << 17 in the third raises flagCounts[17].
  EXPECT_EQ(s.flagCounts[3], 1u);
  EXPECT_EQ(s.flagCounts[17], 1u);
  // "B1" reads as B10; the empty code counts nowhere.
  EXPECT_EQ(s.ecoGames, 3u);
  // The three games with a code have results 1, 3 and 2. The game with result 0 has no code, so it
  // is in resultCounts[0] but not in ecoResults[0].
  EXPECT_EQ(s.ecoResults[1], 1u);
  EXPECT_EQ(s.ecoResults[3], 1u);
  EXPECT_EQ(s.ecoResults[0], 0u);
  // Cell numbers within a level count the letter from A = 0 and append the digits: B1 is 1 * 10 +
  // 1 = 11, B12 is 1 * 100 + 12 = 112, and E99 is 4 * 100 + 99 = 499.
  const unsigned b = 1, b1 = 11, b12 = 112, b10 = 110, e99 = 499;
  // Column 0 of a cell holds its number of games and column 1 + result the games with that result.
  // B12c3 and B10 both fall under B and B1, so these cells count 2, while each three-character
  // code counts 1.
  EXPECT_EQ(s.ecoTable[kEcoLevel1Start + b][0], 2u);
  EXPECT_EQ(s.ecoTable[kEcoLevel2Start + b1][0], 2u);
  EXPECT_EQ(s.ecoTable[kEcoLevel2Start + b1][1 + 3], 1u);
  EXPECT_EQ(s.ecoTable[kEcoLevel3Start + b12][0], 1u);
  EXPECT_EQ(s.ecoTable[kEcoLevel3Start + b10][0], 1u);
  EXPECT_EQ(s.ecoTable[kEcoLevel3Start + e99][1 + 2], 1u);
  // Only B12c3 has a sub-letter: level 4 holds it alone.
  unsigned level4 = 0;
  // Summing the whole level shows that codes without a sub-letter leave no trace in it, which a
  // check of a single cell could not show.
  for (unsigned c = kEcoLevel4Start; c < kEcoCells; ++c) level4 += s.ecoTable[c][0];
  EXPECT_EQ(level4, 1u);
  // Level 4 has 26 cells per three-character code. For B12c3 the letter c is 2, giving 112 * 26 +
  // 2 = 2914; the last digit 3 does not enter the cell number.
  EXPECT_EQ(s.ecoTable[kEcoLevel4Start + b12 * 26 + 2][1 + 1], 1u);

  // The players' highest ratings and date ranges.
  NameBase& names = *slot->nameBase;
  std::uint32_t alpha = 0, beta = 0, gamma = 0;
  ASSERT_EQ(names.FindExact(kNamePlayer, "Alpha, A", &alpha), OK);
  ASSERT_EQ(names.FindExact(kNamePlayer, "Beta, B", &beta), OK);
  ASSERT_EQ(names.FindExact(kNamePlayer, "Gamma, C", &gamma), OK);
  EXPECT_EQ(names.GetNode(kNamePlayer, alpha)->peakRating, 2400u);
  EXPECT_EQ(names.GetNode(kNamePlayer, beta)->peakRating, 2100u);
  EXPECT_EQ(names.GetNode(kNamePlayer, gamma)->peakRating, 2500u);
  // Gamma's games are dated 1999, 2005 and 1990 in file order, so the range has to be widened at
  // both ends and not just taken from the first and last game.
  EXPECT_EQ(names.GetNode(kNamePlayer, gamma)->firstDate, makeDate(1990, 1, 1));
  EXPECT_EQ(names.GetNode(kNamePlayer, gamma)->lastDate, makeDate(2005, 0, 0));
  // Beta's first game has no date. Unlike the slot's minDate, a player's firstDate ignores it and
  // does not drop to 0.
  EXPECT_EQ(names.GetNode(kNamePlayer, beta)->firstDate, makeDate(1999, 5, 0));
}

TEST_F(Slots, StatisticsSurviveDamagedEntries) {
  const std::string base = Path("damaged");
  writeTestDatabase(base, {{"A, a", "B, b", "?", makeDate(2000, 1, 1), 2000, 2000, 1, "A00"}});
  openInFirstSlot(base);
  BaseSlot* slot = slotArray;
  // The damage is done to the loaded entry after opening, so the files on disk stay valid and
  // RecomputeStatistics alone meets the bad values.
  IndexEntry* entry = slot->index->GetEntry(0);
  entry->SetResult(15);      // no such result
  entry->SetEcoCode(65535);  // beyond E99z4
  entry->SetWhite(900000);   // beyond the player table
  slot->RecomputeStatistics();
  EXPECT_EQ(slot->statistics.ecoGames, 0u);
  // Both ratings still count although the white player's number leads to no name: a bad field
  // drops its own contribution, not the whole game.
  EXPECT_EQ(slot->statistics.ratingCount, 2u);
  for (unsigned r = 0; r < 4; ++r) EXPECT_EQ(slot->statistics.resultCounts[r], 0u);
}

TEST_F(Slots, NameFrequenciesAreRecounted) {
  const std::string base = Path("freq");
  writeTestDatabase(base,
                    {{"A, a", "B, b", "One"}, {"A, a", "C, c", "One"}, {"C, c", "A, a", "Two"}});
  openInFirstSlot(base);
  NameBase& names = *slotArray->nameBase;
  // Wrong starting values show that the recount starts from zero. If it added to what was there,
  // player A would end at 80 and not at 3.
  for (std::uint32_t id = 0; id < names.count[kNamePlayer]; ++id)
    names.GetNode(kNamePlayer, id)->frequency = 77;
  names.GetNode(kNameSite, 0)->frequency = 0;
  slotArray->index->GetEntry(2)->SetEvent(5000);  // beyond the event table: not counted
  recomputeNameFrequencies(names, *slotArray->index);
  std::uint32_t a = 0, c = 0, one = 0, two = 0;
  names.FindExact(kNamePlayer, "A, a", &a);
  names.FindExact(kNamePlayer, "C, c", &c);
  names.FindExact(kNameEvent, "One", &one);
  names.FindExact(kNameEvent, "Two", &two);
  EXPECT_EQ(names.GetNode(kNamePlayer, a)->frequency, 3u);
  EXPECT_EQ(names.GetNode(kNamePlayer, c)->frequency, 2u);
  EXPECT_EQ(names.GetNode(kNameEvent, one)->frequency, 2u);
  // The third game was the one game of event Two. With its event number out of range, the name is
  // left with a count of 0.
  EXPECT_EQ(names.GetNode(kNameEvent, two)->frequency, 0u);
  EXPECT_EQ(names.GetNode(kNameSite, 0)->frequency, 3u);
  EXPECT_EQ(names.mostFrequent[kNameSite], names.GetNode(kNameSite, 0));
  // Frequencies straight from the index file give the same counts.
  slotArray->index->FreeEntries();
  // With the entries freed, the numbers come from the file, where the event number 5000 was never
  // written. The third game therefore counts for Two again.
  recomputeNameFrequencies(names, *slotArray->index);
  EXPECT_EQ(names.GetNode(kNameEvent, two)->frequency, 1u);
}

// The most frequent name is the one that first reached the highest count,
// whatever the order of the ids, and only when it passes the maximum held.
TEST_F(Slots, MostFrequentNameIsTheFirstToReachTheTop) {
  const std::string base = Path("top");
  writeTestDatabase(base, {{"X, x", "Y, y"}, {"Y, y", "Z, z"}, {"X, x", "W, w"}});
  openInFirstSlot(base);
  NameBase& names = *slotArray->nameBase;
  std::uint32_t x = 0, y = 0;
  ASSERT_EQ(names.FindExact(kNamePlayer, "X, x", &x), OK);
  ASSERT_EQ(names.FindExact(kNamePlayer, "Y, y", &y), OK);
  ASSERT_LT(x, y);
  // Clearing the held maximum and name lets the next recount choose freely. Y reaches 2 in the
  // second game and X not before the third, so Y wins although X has the lower id.
  names.maxFrequency[kNamePlayer] = 0;
  names.mostFrequent[kNamePlayer] = nullptr;
  recomputeNameFrequencies(names, *slotArray->index);
  EXPECT_EQ(names.maxFrequency[kNamePlayer], 2u);
  EXPECT_EQ(names.mostFrequent[kNamePlayer], names.GetNode(kNamePlayer, y));
  // Now X is held with a maximum of 2. Y reaches 2 again but does not exceed it, so the held name
  // stays.
  names.maxFrequency[kNamePlayer] = 2;
  names.mostFrequent[kNamePlayer] = names.GetNode(kNamePlayer, x);
  recomputeNameFrequencies(names, *slotArray->index);
  EXPECT_EQ(names.mostFrequent[kNamePlayer], names.GetNode(kNamePlayer, x));
}

TEST_F(Slots, MissingPlayerRatingsComeFromTheSpellingData) {
  const std::string spelling = Path("players.ksp");
  writeWholeFile(spelling,
                 "@PLAYER\n"
                 "Carlsen, Magnus   # gm NOR [2882] 1990.11.30\n"
                 "Kasparov, Garry   # gm RUS [2851]\n"
                 "Nobody, No        # without a number\n"
                 "Tal               # [2700]\n");
  startSpellLoaders(spelling.c_str());

  const std::string base = Path("elo");
  writeTestDatabase(base, {{"Carlsen, Magnus", "Kasparov, Garry"},
                           {"Nobody, No", "Tal"},
                           {"Kasparov, Garry", "Carlsen, Magnus", "?", 0, 2500, 0}});
  openInFirstSlot(base);
  NameBase& names = *slotArray->nameBase;
  // Both passes have to run before fillPlayerElo: it skips names without games and players who
  // already have a rating, and these passes supply the two facts.
  recomputeNameFrequencies(names, *slotArray->index);
  slotArray->RecomputeStatistics();  // Kasparov's own 2500
  std::uint32_t unused = 0;
  // This name is added after both passes, so neither has credited it with a game.
  ASSERT_EQ(names.AddName(kNamePlayer, "Carlsen, Magnus Jr", &unused), OK);  // no games
  fillPlayerElo(names);
  // The ratings can only be looked up once the spelling data is loaded, so no load may be
  // outstanding when fillPlayerElo returns.
  EXPECT_FALSE(spellLoadOutstanding());
  auto peak = [&](const char* name) {
    std::uint32_t id = 0;
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failed lookup id stays 0, and the rating returned is that of the first name.
    EXPECT_EQ(names.FindExact(kNamePlayer, name, &id), OK) << name;
    return unsigned(names.GetNode(kNamePlayer, id)->peakRating);
  };
  EXPECT_EQ(peak("Carlsen, Magnus"), 2882u);
  EXPECT_EQ(peak("Kasparov, Garry"), 2500u);  // has a rating of its own
  EXPECT_EQ(peak("Nobody, No"), 0u);          // no number in the comment
  EXPECT_EQ(peak("Tal"), 0u);                 // a single capitalised word
  EXPECT_EQ(peak("Carlsen, Magnus Jr"), 0u);  // no games
  for (auto& checker : spellCheckers) checker.reset();
}

TEST_F(Slots, FindSlotByFileNameMatchesTheFileNotTheSpelling) {
  ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("b").c_str(), 0755), 0);
  writeTestDatabase(Path("a/games"), {});
  writeTestDatabase(Path("b/games"), {});
  // The link gives the file of slot 2 a second name in the other directory, so neither the
  // directory nor the file name in the key matches what the slot holds.
  ASSERT_EQ(symlink(Path("a/games.ki4").c_str(), Path("b/other.ki4").c_str()), 0);
  slotArray[2].inUse = 1;
  slotArray[2].indexFileName = Path("a/games.ki4");
  slotArray[5].inUse = 1;
  slotArray[5].indexFileName = Path("b/games.ki4");
  slotArray[6].inUse = 1;
  slotArray[6].memoryOnly = 1;
  // No such file exists on disk, so a memory-only slot can be found by the text of its name alone.
  slotArray[6].indexFileName = "memory.pgn.ki4";
  struct Case {
    std::string key;
    int slot;
  } cases[] = {
      {Path("a/games.ki4"), 2},      {Path("b/games.ki4"), 5},  // same file name, another directory
      {Path("b/../a/games.ki4"), 2}, {Path("a//games.ki4"), 2},
      {Path("b/other.ki4"), 2},  // a link with another name
      {Path("b/none.ki4"), -1},      {"memory.pgn.ki4", 6},
  };
  for (const Case& c : cases) EXPECT_EQ(findSlotByFileName(c.key.c_str()), c.slot) << c.key;
  // A memory database owns no file, whatever its name says.
  slotArray[6].indexFileName = Path("b/games.ki4");
  // With slot 5 closed, the memory-only slot 6 is the one slot in use that carries this name. The
  // key spells the path differently, so a match would have to come from comparing files, which
  // memory-only slots take no part in.
  slotArray[5].inUse = 0;
  EXPECT_EQ(findSlotByFileName(Path("b/./games.ki4").c_str()), -1);
  // The clipbase is never found.
  clipbaseSlot->indexFileName = "clip.ki4";
  // The clipbase is in use and the key equals its name letter for letter, yet the answer is -1.
  EXPECT_EQ(findSlotByFileName("clip.ki4"), -1);
}

// A base name gets .ki4 appended even after another extension, while a file name that already ends
// in .ki4 is kept as it is. Both forms of the same database thus lead to one key.
TEST(SlotKeys, KeysOfNamesAndFiles) {
  EXPECT_EQ(slotKeyOfBaseName("/x/games"), "/x/games.ki4");
  EXPECT_EQ(slotKeyOfBaseName("/x/games.pgn"), "/x/games.pgn.ki4");
  EXPECT_EQ(slotKeyOfFileName("/x/games"), "/x/games.ki4");
  EXPECT_EQ(slotKeyOfFileName("/x/games.ki4"), "/x/games.ki4");
  EXPECT_EQ(slotKeyOfFileName("/x/games.pgn"), "/x/games.pgn.ki4");
  EXPECT_EQ(slotKeyOfFileName(".ki4"), ".ki4");
}

// Values of a filter as a string of digits.
std::string digits(const Filter* filter) {
  std::string text;
  // One character per game works for values 0 to 9 only, so the filter tests keep to single
  // digits.
  for (std::uint32_t i = 0; i < filter->count; ++i) text += char('0' + filter->Get(i));
  return text;
}

Filter* filterOf(const char* values) {
  // The caller owns the returned filter; the tests wrap it in a unique_ptr at once. Every position
  // is set below, so the values a new Filter starts with do not matter.
  auto* filter = new Filter(std::uint32_t(std::strlen(values)));
  for (std::uint32_t i = 0; values[i]; ++i) filter->Set(i, std::uint8_t(values[i] - '0'));
  return filter;
}

TEST_F(Slots, FilterOperations) {
  BaseSlot* slot = slotArray;
  slot->inUse = 1;
  slot->numGames = 6;
  resetFilters(slot, 6);
  EXPECT_EQ(digits(slot->currentFilter()), "111111");
  EXPECT_EQ(slot->currentFilter()->selected, 6u);

  setDatabaseFilter(slot, std::unique_ptr<Filter>(filterOf("120304")));
  setTreeFilter(slot, std::unique_ptr<Filter>(filterOf("556600")));
  ASSERT_NE(slot->currentFilter(), slot->databaseFilter());
  // A game keeps the tree filter's value where both filters are non-zero, and becomes 0 elsewhere.
  // With 120304 and 556600, game 0 gets 5 and game 3 gets 6, while game 2 fails in the database
  // filter and game 5 in the tree filter.
  slot->ApplyTreeFilter();
  EXPECT_EQ(digits(slot->currentFilter()), "550600");
  EXPECT_EQ(slot->currentFilter()->selected, 3u);

  // Matches are added; other games keep their value.
  slot->currentFilter()->Set(2, 9);
  slot->currentFilter()->Set(3, 0);
  // The current filter is 559000 at this point. Game 3 matches in both filters and gets its 6
  // back; game 2 does not match but keeps the 9, where ApplyTreeFilter would have cleared it.
  slot->AddTreeMatches();
  EXPECT_EQ(digits(slot->currentFilter()), "559600");

  // This replaces the current filter's values outright, the 9 included, and the selected count
  // follows: 120304 has four non-zero values.
  copyDatabaseFilter(slot);
  EXPECT_EQ(digits(slot->currentFilter()), "120304");
  EXPECT_EQ(slot->currentFilter()->selected, 4u);

  slot->FillFilters(7);
  EXPECT_EQ(digits(slot->currentFilter()), "777777");
  EXPECT_EQ(digits(slot->databaseFilter()), "777777");

  // With one filter object the guarded forms do nothing.
  resetFilters(slot, 3);
  EXPECT_EQ(slot->treeFilter(), nullptr);
  slot->numGames = 3;
  // Applied to 111, this tree filter would leave 010 or 020, so the unchanged 111 below shows that
  // both calls held back.
  setTreeFilter(slot, std::unique_ptr<Filter>(filterOf("020")));
  slot->ApplyTreeFilterIfSeparate();
  slot->AddTreeMatches();
  EXPECT_EQ(digits(slot->currentFilter()), "111");
  slot->inUse = 0;
  // A slot that is not in use is left alone; otherwise the filter would now read 000.
  slot->FillFilters(0);
  EXPECT_EQ(digits(slot->currentFilter()), "111");
}

TEST_F(Slots, ClearUndoHistoryDropsEveryState) {
  BaseSlot* slot = slotArray;
  // Five states are enough to fill part of the history; the check below then walks the whole
  // array, so no game may remain in any place. The cursors go back to -1, the value of an empty
  // history.
  for (int i = 0; i < 5; ++i) slot->undoGames[i] = std::make_unique<Game>();
  slot->undoCursor = 4;
  slot->undoTop = 4;
  slot->savedUndoIndex = 2;
  slot->savedAltered = 1;
  slot->ClearUndoHistory();
  for (const std::unique_ptr<Game>& game : slot->undoGames) EXPECT_EQ(game, nullptr);
  EXPECT_EQ(slot->undoCursor, -1);
  EXPECT_EQ(slot->undoTop, -1);
  EXPECT_EQ(slot->savedUndoIndex, -1);
  EXPECT_EQ(slot->savedAltered, 0);
}

TEST_F(Slots, UnwrittenNamesReachTheNameFile) {
  const std::string base = Path("names");
  writeTestDatabase(base, {{"A, a", "B, b"}});
  openInFirstSlot(base);
  BaseSlot* slot = slotArray;
  std::uint32_t id = 0;
  ASSERT_EQ(slot->nameBase->AddName(kNamePlayer, "New, Name", &id), OK);
  // AddName changes the names in memory only. Without namesDirty the call succeeds but leaves the
  // file with its two players.
  EXPECT_EQ(writeSlotFiles(interp_, slot), TCL_OK);  // nothing marked: nothing written
  NameBase reread;
  reread.fileName = base;
  ASSERT_EQ(reread.ReadFile(".kn4"), OK);
  EXPECT_EQ(reread.count[kNamePlayer], 2u);

  slot->namesDirty = 1;
#ifdef VORQ_FAULT_INJECTION
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::NoSpace, true);
  EXPECT_EQ(writeSlotFiles(interp_, slot), TCL_ERROR);
  // The fault is lifted before the retry below, which has to succeed with the same slot and the
  // flag still set.
  faultseam::disarm();
  EXPECT_EQ(Result(), "Error writing name file.");
  EXPECT_EQ(slot->namesDirty, 1);  // kept for the next try
  Tcl_ResetResult(interp_);
#endif
  EXPECT_EQ(writeSlotFiles(interp_, slot), TCL_OK);
  EXPECT_EQ(slot->namesDirty, 0);
  // Reading into the same NameBase again replaces its contents: the count is 3, not the 2 from
  // before plus 3.
  ASSERT_EQ(reread.ReadFile(".kn4"), OK);
  EXPECT_EQ(reread.count[kNamePlayer], 3u);

  // A memory-only database never writes a name file.
  clipbaseSlot->nameBase->fileName = Path("clip");
  // The clipbase gets a file name and a dirty mark, so the memory-only state is what keeps the
  // file from being written.
  clipbaseSlot->namesDirty = 1;
  EXPECT_EQ(writeSlotFiles(interp_, clipbaseSlot), TCL_OK);
  EXPECT_FALSE(std::filesystem::exists(Path("clip.kn4")));
}

TEST_F(Slots, ClearingTheClipbaseKeepsItOpenAndDescribed) {
  // These fields are moved off their start-up values first, so that the checks below can tell a
  // real reset from fields that were never touched.
  clipbaseSlot->numGames = 3;
  clipbaseSlot->index->header.baseType = 7;
  clipbaseSlot->fileMode = kFileModeReadOnly;
  clipbaseSlot->statistics.ratingCount = 4;
  EXPECT_EQ(clearClipbase(interp_), TCL_OK);
  EXPECT_EQ(clipbaseSlot->inUse, 1);
  EXPECT_EQ(clipbaseSlot->memoryOnly, 1);
  EXPECT_EQ(clipbaseSlot->numGames, 0u);
  EXPECT_EQ(clipbaseSlot->fileMode, kFileModeReadWrite);
  EXPECT_EQ(clipbaseSlot->index->header.baseType, 2u);
  EXPECT_EQ(clipbaseSlot->statistics.ratingCount, 0u);
  EXPECT_NE(clipbaseSlot->index->stream, nullptr);
  EXPECT_NE(clipbaseSlot->gameFile->stream, nullptr);
  EXPECT_STREQ(clipbaseSlot->index->header.description, "Temporary database, not kept on disk.");
  // Clearing requires an open clipbase; once it is marked as not in use, the call reports an error
  // and does not open it again.
  clipbaseSlot->inUse = 0;
  EXPECT_EQ(clearClipbase(interp_), TCL_ERROR);
  EXPECT_EQ(Result(), "The clipbase is not open.");
}

}  // namespace
