// ko_name <sub-command> ...: the players', events', sites' and rounds' names
// of the current database and the spelling data of the four name types.
//
//   ko_name read [-attente | [-fond] <spellcheck-file> [<word> <bool>]]
//       reads a spelling file now (answers the four counts of correct names)
//       or in the background (empty answer); alone, the four counts;
//       -attente, the milliseconds spent waiting for background loads
//   ko_name retrievenametaglist <player>
//       the correct spelling of a player name (empty without player data)
//   ko_name vorqparties <baseNum> <name> <max>
//       the newest games of a player, "number white|black" each
//   ko_name plist [-<option> <value> ...]
//       the players that pass game-count, rating, name and country filters,
//       sorted; "games firstYear lastYear [country] peakRating name" each
//   ko_name match [-elo] [-souple] <nameType> <prefix> <maxMatches>
//       names that begin with a prefix (for players with -souple: accent-
//       and case-blind, most games first); "games name [peakRating]" each
//   ko_name ratings [<option> <bool>] ...
//       gives unrated players of the current database the rating that the
//       spelling data holds for the game's date; answers "found rated"
//
//   ko_name spellcheck, correct       name corrections (cmd_name_correct.cpp)
//   ko_name info                      player information (cmd_name_info.cpp)
//   ko_name edit                      name and field edits (cmd_name_edit.cpp)
#include "names/cmd_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "names/cmd_name_parts.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/spell_loaders.h"
#include "slots/tree_cache.h"
#include "storage/filter.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/name_spell_checker.h"

namespace {

constexpr const char* kReadUsage =
    "Usage: ko_name read <spellcheck-file> [-checkPlayerOrder <bool>]";
constexpr const char* kRetrieveUsage = "Usage: ko_name retrievename <player>";
constexpr const char* kPartiesUsage = "Usage: ko_name vorqparties <baseNum> <name> <max>";

// Appends one decimal element to the interpreter's result, so repeated calls build a list such as
// "120 35 8 4". Sixteen bytes hold the ten digits of the largest 32-bit value and the NUL.
void appendCount(Tcl_Interp* interp, std::uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", n);
  Tcl_AppendElement(interp, text);
}

// Reads every type's section of the file now; a type that fails keeps its
// old data, and so do the types after it.
int readSpellingNow(Tcl_Interp* interp, const char* path, bool orderCheck) {
  for (int t = 0; t < kSpellTypes; ++t) {
    // The file is read into a separate checker, which takes the place of the old one only after
    // the read has succeeded.
    auto checker = std::make_unique<NameSpellChecker>();
    checker->nameType = static_cast<std::uint32_t>(t);
    checker->Init();
    if (checker->ReadSpellingFile(path, orderCheck) != OK) {
      // The counts of the types read before the failure are already in the result and must not
      // precede the error text.
      Tcl_ResetResult(interp);
      return errorResult(interp, "Error reading name spellcheck file.");
    }
    spellCheckers[t] = std::move(checker);
    appendCount(interp, spellCheckers[t]->correctCount);
  }
  return TCL_OK;
}

// Chooses the form by the number of words, "ko_name read" included: two for the counts, four with
// -fond for a background load, otherwise a read at once from argv[2]. The query for the waiting
// time stands before joinSpellLoaders, so asking for it does not itself wait.
int nameRead(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc == 3 && std::string(argv[2]) == "-attente") {
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<std::uint32_t>(spellLoadWaitMs()));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
  }
  if (argc > 5) return usageError(interp, kReadUsage);
  // Background loads have to be over before spellCheckers is read or replaced here, and before new
  // ones are started.
  joinSpellLoaders();
  if (argc == 2) {
    for (int t = 0; t < kSpellTypes; ++t)
      appendCount(interp, spellCheckers[t] ? spellCheckers[t]->correctCount : 0);
    return TCL_OK;
  }
  if (argc == 4 && std::string(argv[2]) == "-fond") {
    startSpellLoaders(argv[3]);
    return TCL_OK;
  }
  // With five words the last is the boolean; with three or four the order check stays off.
  const bool orderCheck = argc == 5 && parseBooleanWord(argv[4]);
  return readSpellingNow(interp, argv[2], orderCheck);
}

int nameRetrieve(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  if (argc != 3) return usageError(interp, kRetrieveUsage);
  if (!currentSlot->inUse) return notOpenError(interp);
  const NameSpellChecker* players = spellCheckers[kNamePlayer].get();
  // The answer is empty without player data, while a name for which the data has no correction is
  // answered as given.
  if (players == nullptr) return TCL_OK;
  const char* correct = players->GetCorrectName(argv[2]);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(correct != nullptr ? correct : argv[2], -1));
  return TCL_OK;
}

// Walks the index from the last game down until max games of the player are found, so the newest
// games are those with the highest numbers, whatever their dates. A bad database number, a closed
// slot, an unknown name or a max of 0 or less gives an empty answer, not an error.
int nameParties(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, kPartiesUsage);
  const std::int32_t base = parseSigned(argv[2]);
  if (base < 1 || base > kSlotCount) return TCL_OK;
  BaseSlot* slot = &slotArray[base - 1];
  if (!slot->inUse) return TCL_OK;
  std::uint32_t player = 0;
  if (slot->nameBase->FindExact(kNamePlayer, argv[3], &player) != OK) return TCL_OK;
  const std::int32_t max = parseSigned(argv[4]);
  if (max <= 0 || slot->numGames == 0 || !nameEntriesLoaded(slot)) return TCL_OK;
  std::int32_t found = 0;
  // g is the 1-based number that goes into the answer, and its entry is g - 1: with 500 games the
  // first entry read is 499. Ending at g = 0 keeps the unsigned counter from wrapping.
  for (std::uint32_t g = slot->numGames; g > 0 && found < max; --g) {
    const IndexEntry& entry = *slot->index->GetEntry(g - 1);
    // White is tested first, so a game with the same player id on both sides is listed once, as
    // white.
    const char* colour = entry.GetWhite() == player   ? "white"
                         : entry.GetBlack() == player ? "black"
                                                      : nullptr;
    if (colour == nullptr) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%u %s", g, colour);
    Tcl_AppendElement(interp, text);
    ++found;
  }
  return TCL_OK;
}

// The switches of the ratings command. By default missing ratings are filled in and written for
// the whole database, while existing ratings are left alone.
struct RatingsOptions {
  // False skips the games whose date has month 0.
  bool noMonth = true;
  // False only counts the ratings found; no entry is written.
  bool update = true;
  // Prints each rating found to standard output.
  bool debug = false;
  // Ends the command without rating games once the slot and the spelling data have passed their
  // checks.
  bool test = false;
  // Looks up sides that have a rating too, and replaces it when the data gives one.
  bool change = false;
  // Limits the work to games with a non-zero value in the current filter.
  bool filter = false;
};

// The position of a word selects the field in the pointer array of nameRatings, so both must keep
// the same order. The null ends the list.
constexpr const char* kRatingsOptions[] = {"-nomonth", "-update", "-debug", "-test",
                                           "-change",  "-filter", nullptr};

// The rating of one side looked up in the spelling data: 0 when none.
unsigned lookUpRating(const NameSpellChecker& players, const NameBase& names, std::uint32_t id,
                      PackedDate date, bool strict, bool debug) {
  const char* name = names.GetName(kNamePlayer, id);
  const unsigned rating = players.GetEloOnDate(name, date, strict);
  if (rating != 0 && debug) {
    std::printf("%4u  %4u.%02u  %s\n", rating, dateYear(date), dateMonth(date), name);
    std::fflush(stdout);
  }
  return rating;
}

// Goes through the index once, looks up the ratings and writes each changed entry back on its own.
// Player figures and trees are refreshed once after the loop, not per game. The -test switch
// returns after the checks on slot and data, before the slot is marked busy.
int nameRatings(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  const bool armed = progressTakeArmed();
  RatingsOptions o;
  for (int i = 2; i + 1 < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kRatingsOptions);
    if (option < 0) return minorCommandError(interp, "ko_name ratings", kRatingsOptions);
    const bool value = parseBooleanWord(argv[i + 1]);
    // Built in the order of kRatingsOptions: "-change" has index 4 and so reaches o.change.
    bool* fields[] = {&o.noMonth, &o.update, &o.debug, &o.test, &o.change, &o.filter};
    *fields[option] = value;
  }
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) {
    return errorResult(interp, trMessage(interp, "ErrReadOnly"));
  }
  const NameSpellChecker* players = spellCheckers[kNamePlayer].get();
  if (players == nullptr) {
    Tcl_SetResult(interp,
                  const_cast<char*>("A spellcheck file has not been loaded.\n\n"
                                    "You can load one from the Options menu."),
                  TCL_STATIC);
    return TCL_ERROR;
  }
  if (!players->hasRatings) {
    Tcl_SetResult(interp,
                  const_cast<char*>("The current spelling file does not have Elo ratings.\n\n"
                                    "Please load a spelling file with Elo ratings (such as "
                                    "\"ratings.ksp\") as your spellcheck file."),
                  TCL_STATIC);
    return TCL_ERROR;
  }
  if (o.test) return TCL_OK;
  // The test has to precede the guard, which takes the slot for this command until the function
  // returns.
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(slot);
  if (!nameEntriesLoaded(slot)) {
    return errorResult(interp, "Error reading index file.");
  }

  std::uint32_t ratingsFound = 0;
  std::uint32_t gamesRated = 0;
  std::uint32_t gamesWritten = 0;
  int status = TCL_OK;
  const std::uint32_t n = slot->numGames;
  const NameBase& names = *slot->nameBase;
  // One mark per player id, for the refresh after the loop. An id beyond the name count is ignored
  // by touch, since it would fall outside the vector.
  std::vector<bool> touchedPlayers(names.count[kNamePlayer], false);
  const auto touch = [&touchedPlayers](std::uint32_t id) {
    if (id < touchedPlayers.size()) touchedPlayers[id] = true;
  };
  // Progress and stop requests are handled on every thousandth game, first at i = 999, before that
  // game is looked at. A stop leaves status at TCL_OK, so the counts reached so far are answered.
  int countdown = 1000;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (--countdown == 0) {
      if (armed) progressUpdate(interp, i, n, false);
      if (progressStopRequested()) break;
      countdown = 1000;
    }
    if (o.filter && slot->currentFilter()->Get(i) == 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    const PackedDate date = entry.GetDate();
    if (!o.noMonth && dateMonth(date) == 0) continue;
    unsigned white = 0;
    unsigned black = 0;
    // The strict argument is true only where an existing rating would be replaced; a side without
    // one gets the same lookup with or without -change.
    if (entry.GetWhiteRating() == 0 || o.change) {
      white = lookUpRating(*players, names, entry.GetWhite(), date,
                           o.change && entry.GetWhiteRating() != 0, o.debug);
    }
    if (entry.GetBlackRating() == 0 || o.change) {
      black = lookUpRating(*players, names, entry.GetBlack(), date,
                           o.change && entry.GetBlackRating() != 0, o.debug);
    }
    if (white == 0 && black == 0) continue;
    // One count is of sides, the other of games: a game with both ratings found adds 2 and 1. Both
    // also grow when -update is off.
    ratingsFound += (white != 0) + (black != 0);
    ++gamesRated;
    if (o.update) {
      // The entry is reached through a const reference, so the change is made in a copy and goes
      // back through WriteEntries.
      IndexEntry copy = entry;
      // The mask keeps the low 12 bits: 2750 (0xABE) passes unchanged, and the upper four bits are
      // passed as 0. A side with nothing found keeps its old word.
      if (white != 0) copy.SetWhiteRatingWord(static_cast<std::uint16_t>(white & 0x0FFF));
      if (black != 0) copy.SetBlackRatingWord(static_cast<std::uint16_t>(black & 0x0FFF));
      if (slot->index->WriteEntries(&copy, i, 1) != OK) {
        status = TCL_ERROR;
        break;
      }
      ++gamesWritten;
      if (white != 0) touch(entry.GetWhite());
      if (black != 0) touch(entry.GetBlack());
    }
  }
  if (armed) progressFinish(interp);
  // Games rated before a failed write or a stop stay rated.
  if (gamesWritten > 0) refreshAfterRatingChanges(slot, touchedPlayers);
  // Reported after the refresh, so that the figures also follow the entries written before the
  // failure.
  if (status != TCL_OK) {
    return errorResult(interp, "Error writing index file.");
  }
  appendCount(interp, ratingsFound);
  appendCount(interp, gamesRated);
  return TCL_OK;
}

// ---- plist -----------------------------------------------------------------

constexpr const char* kPlistUsage = "Usage: ko_name plist [-<option> <value> ...]";
// The position of an option is its case number in namePlist, and the last one, -country, falls to
// the default branch. A new option has to be placed in both.
constexpr const char* kPlistOptions[] = {"-name", "-minElo", "-maxElo",  "-minGames", "-maxGames",
                                         "-size", "-sort",   "-country", nullptr};
// The position found here indexes kPlayerOrders, so the two arrays must keep the same order.
constexpr const char* kPlistSorts[] = {"elo",  "games", "oldest",  "newest",
                                       "name", "photo", "country", nullptr};

// Compares without case first and exactly second, so names that differ only in case still get a
// fixed order. The other orders, except the one by country, fall back on this for equal keys.
int playerOrderName(const NameNode* a, const NameNode* b) {
  const int c = strCaseCompare(a->name, b->name);
  return c != 0 ? c : strCompare(a->name, b->name);
}
// Puts the larger value first. It compares because the difference of unsigned values would wrap: 5
// against 7 gives 1, so 7 comes first.
int descending(std::uint32_t a, std::uint32_t b) { return a > b ? -1 : a < b ? 1 : 0; }
int playerOrderElo(const NameNode* a, const NameNode* b) {
  const int c = descending(a->peakRating, b->peakRating);
  return c != 0 ? c : playerOrderName(a, b);
}
int playerOrderGames(const NameNode* a, const NameNode* b) {
  const int c = descending(a->frequency, b->frequency);
  return c != 0 ? c : playerOrderName(a, b);
}
// The negation turns the order round to the earliest date first; a date of 0 comes before the
// others.
int playerOrderOldest(const NameNode* a, const NameNode* b) {
  const int c = -descending(a->firstDate, b->firstDate);
  return c != 0 ? c : playerOrderName(a, b);
}
int playerOrderNewest(const NameNode* a, const NameNode* b) {
  const int c = descending(dateYear(a->firstDate), dateYear(b->firstDate));
  return c != 0 ? c : playerOrderName(a, b);
}
int playerOrderPhoto(const NameNode* a, const NameNode* b) {
  const int c = descending(a->photo, b->photo);
  return c != 0 ? c : playerOrderName(a, b);
}
int playerOrderCountry(const NameNode* a, const NameNode* b) {
  return std::strcmp(a->country, b->country);
}
using PlayerOrder = int (*)(const NameNode*, const NameNode*);
constexpr PlayerOrder kPlayerOrders[] = {playerOrderElo,    playerOrderGames, playerOrderOldest,
                                         playerOrderNewest, playerOrderName,  playerOrderPhoto,
                                         playerOrderCountry};

// The player's country code: the cached one, else the spelling data's
// (cached), else "~~~" (cached, so that such players sort last).
const char* countryOf(NameNode* node, const NameSpellChecker* players) {
  // An empty code means not looked up yet. The result is stored in the node, so later calls skip
  // the search, and snprintf cuts a code longer than the field.
  if (node->country[0] == '\0') {
    const char* comment = players != nullptr ? players->GetComment(node->name) : nullptr;
    const std::string code = comment != nullptr ? countryOfComment(comment) : std::string("~~~");
    std::snprintf(node->country, sizeof node->country, "%s", code.c_str());
  }
  return node->country;
}

// Gathers pointers to the nodes that pass the limits, sorts them, cuts the list and only then
// builds the Tcl rows. An empty database gives an empty answer before the options are looked at.
int namePlist(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->numGames == 0) return TCL_OK;
  if (argc == 3) return usageError(interp, kPlistUsage);
  NameBase& names = *slot->nameBase;
  std::string namePrefix;
  // The defaults allow peak ratings up to 4000 and as many games as the database has. The size
  // starts at the number of players, so nothing is cut.
  std::uint32_t minElo = 0, maxElo = 4000, minGames = 0, maxGames = slot->numGames;
  std::uint32_t size = names.count[kNamePlayer];
  // Index 4 is "name" in kPlistSorts.
  int sort = 4;
  bool countryColumn = false;
  std::string countryPrefix;
  for (int i = 2; i + 1 < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kPlistOptions);
    if (option < 0) return minorCommandError(interp, "ko_name plist", kPlistOptions);
    const char* value = argv[i + 1];
    switch (option) {
      case 0: namePrefix = value; break;
      case 1: minElo = parseUnsigned(value); break;
      case 2: maxElo = parseUnsigned(value); break;
      case 3: minGames = parseUnsigned(value); break;
      case 4: maxGames = parseUnsigned(value); break;
      case 5: size = parseUnsigned(value); break;
      case 6:
        sort = findUniqueWord(value, kPlistSorts);
        if (sort < 0) return minorCommandError(interp, "ko_name plist -sort", kPlistSorts);
        break;
      default:
        // NO leaves the country out and YES adds the column without filtering. Other text adds the
        // column and is also the prefix asked for: FR keeps the codes that begin with FR, in
        // either case.
        countryColumn = std::strcmp(value, "NO") != 0;
        countryPrefix = std::strcmp(value, "YES") == 0 || !countryColumn ? "" : value;
        break;
    }
  }
  // Tested after the loop, so a wrong option name before the unpaired word is reported first.
  if ((argc - 2) % 2 != 0) return usageError(interp, kPlistUsage);

  const NameSpellChecker* players = spellCheckers[kNamePlayer].get();
  std::vector<NameNode*> passed;
  for (std::uint32_t id = 0; id < names.count[kNamePlayer]; ++id) {
    NameNode* node = names.GetNode(kNamePlayer, id);
    if (node == nullptr) continue;
    if (node->frequency < minGames || node->frequency > maxGames) continue;
    if (node->peakRating < minElo || node->peakRating > maxElo) continue;
    if (!stringIsPrefixNoCase(namePrefix.c_str(), node->name)) continue;
    // Comes last because it may search the spelling data. It is needed even with an empty prefix,
    // since countryOf fills in the code that the row reads from the node.
    if (countryColumn && !stringIsPrefixNoCase(countryPrefix.c_str(), countryOf(node, players)))
      continue;
    passed.push_back(node);
  }
  // Stable: nodes of equal keys keep the order of their ids.
  const PlayerOrder order = kPlayerOrders[sort];
  std::stable_sort(passed.begin(), passed.end(),
                   [order](const NameNode* a, const NameNode* b) { return order(a, b) < 0; });
  // Cut after the sort, so the first players of the chosen order remain; a size of 0 sets no
  // limit.
  if (size > 0 && passed.size() > size) passed.resize(size);
  // The lists are new and unshared, as Tcl demands of a list that is appended to. Setting the
  // result hands the finished one to the interpreter.
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  for (const NameNode* node : passed) {
    Tcl_Obj* row = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewWideIntObj(node->frequency));
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewWideIntObj(dateYear(node->firstDate)));
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewWideIntObj(dateYear(node->lastDate)));
    if (countryColumn) Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(node->country, -1));
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewWideIntObj(node->peakRating));
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(node->name, -1));
    Tcl_ListObjAppendElement(nullptr, answer, row);
  }
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

// ---- match -----------------------------------------------------------------

constexpr const char* kMatchUsage =
    "Usage: ko_name match [-elo] [-souple] <nameType> <prefix> <maxMatches>";

// The folding of one code point U+00C0 to U+024F, "" when it folds to nothing.
struct FoldRange {
  // Both ends belong to the range.
  std::uint16_t first, last;
  const char* text;
};
// The texts are in lower case, like the ASCII letters that foldNameForMatch produces, so capital
// and small letters meet in one form. Code points in the gaps, such as 0xD7 and 0xF7, fold to
// nothing.
constexpr FoldRange kFoldRanges[] = {
    {0xC0, 0xC5, "a"},   {0xC6, 0xC6, "ae"},   {0xC7, 0xC7, "c"},    {0xC8, 0xCB, "e"},
    {0xCC, 0xCF, "i"},   {0xD0, 0xD0, "d"},    {0xD1, 0xD1, "n"},    {0xD2, 0xD6, "o"},
    {0xD8, 0xD8, "o"},   {0xD9, 0xDC, "u"},    {0xDD, 0xDD, "y"},    {0xDE, 0xDE, "th"},
    {0xDF, 0xDF, "ss"},  {0xE0, 0xE5, "a"},    {0xE6, 0xE6, "ae"},   {0xE7, 0xE7, "c"},
    {0xE8, 0xEB, "e"},   {0xEC, 0xEF, "i"},    {0xF0, 0xF0, "d"},    {0xF1, 0xF1, "n"},
    {0xF2, 0xF6, "o"},   {0xF8, 0xF8, "o"},    {0xF9, 0xFC, "u"},    {0xFD, 0xFD, "y"},
    {0xFE, 0xFE, "th"},  {0xFF, 0xFF, "y"},    {0x100, 0x105, "a"},  {0x106, 0x10D, "c"},
    {0x10E, 0x111, "d"}, {0x112, 0x11B, "e"},  {0x11C, 0x123, "g"},  {0x124, 0x127, "h"},
    {0x128, 0x131, "i"}, {0x132, 0x133, "ij"}, {0x134, 0x135, "j"},  {0x136, 0x138, "k"},
    {0x139, 0x142, "l"}, {0x143, 0x14B, "n"},  {0x14C, 0x151, "o"},  {0x152, 0x153, "oe"},
    {0x154, 0x159, "r"}, {0x15A, 0x161, "s"},  {0x162, 0x167, "t"},  {0x168, 0x173, "u"},
    {0x174, 0x175, "w"}, {0x176, 0x178, "y"},  {0x179, 0x17E, "z"},  {0x17F, 0x17F, "s"},
    {0x180, 0x180, "b"}, {0x197, 0x197, "i"},  {0x1A0, 0x1A1, "o"},  {0x1AF, 0x1B0, "u"},
    {0x1B5, 0x1B6, "z"}, {0x1C4, 0x1C6, "dz"}, {0x1C7, 0x1C9, "lj"}, {0x1CA, 0x1CC, "nj"},
    {0x1CD, 0x1CE, "a"}, {0x1CF, 0x1D0, "i"},  {0x1D1, 0x1D2, "o"},  {0x1D3, 0x1DC, "u"},
    {0x1DE, 0x1E1, "a"}, {0x1E6, 0x1E7, "g"},  {0x1E8, 0x1E9, "k"},  {0x1EA, 0x1ED, "o"},
    {0x1F0, 0x1F0, "j"}, {0x1F1, 0x1F3, "dz"}, {0x1F4, 0x1F5, "g"},  {0x1F8, 0x1F9, "n"},
    {0x1FA, 0x1FB, "a"}, {0x200, 0x203, "a"},  {0x204, 0x207, "e"},  {0x208, 0x20B, "i"},
    {0x20C, 0x20F, "o"}, {0x210, 0x213, "r"},  {0x214, 0x217, "u"},  {0x218, 0x219, "s"},
    {0x21A, 0x21B, "t"}, {0x21E, 0x21F, "h"},  {0x226, 0x227, "a"},  {0x228, 0x229, "e"},
    {0x22A, 0x231, "o"}, {0x232, 0x233, "y"},
};

// The ranges do not overlap, so the first match is the only one.
const char* foldCodePoint(unsigned cp) {
  for (const FoldRange& r : kFoldRanges) {
    if (cp >= r.first && cp <= r.last) return r.text;
  }
  return "";
}

// The later bytes of a UTF-8 sequence lie in this range. A NUL does not, so the tests on p[1] and
// p[2] in foldNameForMatch never look past the end of the text.
bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Reduces a name to lower-case ASCII, accepting UTF-8 and Latin-1 bytes in the same text: É
// becomes "e" both as the bytes C3 89 and as the single byte C9 before a letter. Names and prefix
// must both pass through here, or the comparison in nameMatch fails.
std::string foldNameForMatch(const char* text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF && isContinuation(p[1])) {
      // Joins five bits of the first byte with six of the second: C3 89 gives 0xC0 | 0x09 = 0xC9.
      // Results outside 0xC0 to 0x24F, Greek and Cyrillic letters among them, add nothing, but
      // both bytes are consumed.
      const unsigned cp = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      if (cp >= 0xC0 && cp <= 0x24F) out += foldCodePoint(cp);
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF && isContinuation(p[1]) && isContinuation(p[2])) {
      // A three-byte character is skipped whole and adds nothing.
      p += 3;
    } else if (c >= 0xF0 && isContinuation(p[1])) {
      // A four-byte character is skipped too. Its last two bytes are passed one at a time, so a
      // text that is cut short is not read beyond its NUL.
      p += 2;
      for (int k = 0; k < 2 && *p != 0; ++k) ++p;
    } else if (c >= 0xC0) {
      out += foldCodePoint(c);  // a Latin-1 character
      ++p;
    } else {
      ++p;  // a stray continuation byte
    }
  }
  return out;
}

// FNV-1a over the player names in id order, each with its NUL.
std::uint64_t playerNamesDigest(const NameBase& names) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint32_t id = 0; id < names.count[kNamePlayer]; ++id) {
    for (const char* p = names.GetName(kNamePlayer, id);; ++p) {
      h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
      // Tested after the hash step so that the NUL is mixed in: the names "ab", "c" then feed
      // other bytes than "a", "bc".
      if (*p == '\0') break;
    }
  }
  return h;
}

// Takes the three fixed words from the end, so the options before them may stand in either order.
// Normally the name base searches for the prefix itself; -souple with players instead compares
// folded names kept in the slot, which are rebuilt when path, count or digest differ.
int nameMatch(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 5) return usageError(interp, kMatchUsage);
  bool elo = false;
  bool loose = false;
  for (int i = 2; i < argc - 3; ++i) {
    const char* word = argv[i];
    if (word[0] != '-') return usageError(interp, kMatchUsage);
    // Shortened forms of -elo are accepted, while -souple has to be written in full.
    if (stringIsPrefix(word, "-elo")) {
      elo = true;
    } else if (std::strcmp(word, "-souple") == 0) {
      loose = true;
    } else {
      return usageError(interp, kMatchUsage);
    }
  }
  const std::uint32_t type = nameTypeFromWord(argv[argc - 3]);
  if (type == kNameTypeNone) return usageError(interp, kMatchUsage);
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  const std::uint32_t max = parseUnsigned(argv[argc - 1]);
  if (max == 0) return TCL_OK;
  NameBase& names = *slot->nameBase;
  const char* prefix = argv[argc - 2];
  const bool withElo = elo && type == kNamePlayer;
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  // Builds one flat list, with two elements per name, or three when ratings are shown.
  auto add = [&](std::uint32_t id) {
    const NameNode* node = names.GetNode(type, id);
    Tcl_ListObjAppendElement(nullptr, answer, Tcl_NewWideIntObj(node ? node->frequency : 0));
    Tcl_ListObjAppendElement(nullptr, answer, Tcl_NewStringObj(names.GetName(type, id), -1));
    if (withElo) {
      Tcl_ListObjAppendElement(nullptr, answer, Tcl_NewWideIntObj(node ? node->peakRating : 0));
    }
  };
  if (type != kNamePlayer || !loose) {
    // The buffer is bounded by the number of names, so a huge maximum does not allocate much: 20
    // names and a maximum of 1000000 give 21 places. The extra place keeps the buffer from being
    // empty when there are no names.
    std::vector<std::uint32_t> ids(std::min<std::uint32_t>(max, names.count[type] + 1));
    const std::uint32_t found =
        names.FindPrefix(type, prefix, static_cast<std::uint32_t>(ids.size()), ids.data());
    for (std::uint32_t k = 0; k < found; ++k) add(ids[k]);
  } else {
    // The digest of every player name keeps a database reopened or rebuilt
    // under the same path with as many players from being served stale names.
    BaseSlot::LooseMatchNames& record = slot->looseMatchNames;
    const std::uint32_t count = names.count[kNamePlayer];
    const std::uint64_t digest = playerNamesDigest(names);
    if (record.path != slot->baseName || record.count != count || record.digest != digest) {
      record.path = slot->baseName;
      record.count = count;
      record.digest = digest;
      record.folded.assign(count, std::string());
      for (std::uint32_t id = 0; id < count; ++id)
        record.folded[id] = foldNameForMatch(names.GetName(kNamePlayer, id));
    }
    const std::string folded = foldNameForMatch(prefix);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;  // frequency, id
    for (std::uint32_t id = 0; id < count; ++id) {
      // Only the first folded.size() characters are compared. A name shorter than that does not
      // match, and a prefix that folds to nothing matches every player.
      if (record.folded[id].compare(0, folded.size(), folded) != 0) continue;
      const NameNode* node = names.GetNode(kNamePlayer, id);
      hits.emplace_back(node ? node->frequency : 0, id);
    }
    // The hits were gathered by ascending id, and the stable sort keeps that order among equal
    // game counts.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < hits.size() && k < max; ++k) add(hits[k].second);
  }
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

// A sub-command and its handler, which receives the whole argument list, so its own arguments
// start at argv[2].
struct NameRow {
  const char* name;
  int (*handler)(Tcl_Interp*, int, const char*[]);
};

// In this order: the order is part of the command's interface.
constexpr NameRow kNameRows[] = {
    {"correct", nameCorrect},
    {"edit", nameEdit},
    {"info", nameInfo},
    {"match", nameMatch},
    {"plist", namePlist},
    {"ratings", nameRatings},
    {"read", nameRead},
    {"spellcheck", nameSpellcheck},
    {"retrievenametaglist", nameRetrieve},
    {"vorqparties", nameParties},
};
// Derived from the rows, so an index found among the names is also the index of the handler.
constexpr auto kNameNames = rowNames(kNameRows);

}  // namespace

// Clears the figures of the marked players before the statistics are recomputed, so nothing taken
// from the old ratings stays in their nodes. The vector is indexed by player id; players beyond
// its end or without a mark are not cleared.
void refreshPlayerFigures(BaseSlot* slot, const std::vector<bool>& touchedPlayers) {
  NameBase& names = *slot->nameBase;
  for (std::uint32_t id = 0; id < touchedPlayers.size(); ++id) {
    if (!touchedPlayers[id]) continue;
    if (NameNode* node = names.GetNode(kNamePlayer, id)) {
      node->peakRating = 0;
      node->firstDate = node->lastDate = 0;
    }
  }
  slot->RecomputeStatistics();
  // As the opening does: a player left without rated games takes the rating
  // of the spelling data, a name that a correction brought in among them.
  if (slot->numGames < kLargeBase) fillPlayerElo(names);
}

// Also drops the slot's trees, so that none computed before the change is used after it.
void refreshAfterRatingChanges(BaseSlot* slot, const std::vector<bool>& touchedPlayers) {
  refreshPlayerFigures(slot, touchedPlayers);
  discardTrees(slot);
}

// Replaces the names in memory by those of the name file. A memory-only database is left alone,
// and so is one with unsaved name changes, which would be lost. When the read fails the old names
// stay in use. Callers must not keep references or node pointers into the name base across this
// call.
void namesAsInTheFile(BaseSlot* slot) {
  if (slot->memoryOnly || slot->namesDirty) return;
  auto fresh = std::make_unique<NameBase>();
  fresh->fileName = slot->nameBase->fileName;
  if (fresh->ReadFile(kNameFileSuffix) != OK) return;
  // Carried over by hand, as the setting would otherwise be lost with the old object.
  fresh->sortDescending = slot->nameBase->sortDescending;
  slot->nameBase = std::move(fresh);
  // The counts are taken from the index again for the new nodes, followed by the statistics and,
  // below kLargeBase games, the ratings from the spelling data.
  recomputeNameFrequencies(*slot->nameBase, *slot->index);
  slot->RecomputeStatistics();
  if (slot->numGames < kLargeBase) fillPlayerElo(*slot->nameBase);
}

int cmdName(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_name", kNameNames.data());
  // A negative index means that no handler was found, so the table must not be read.
  if (index < 0) return TCL_ERROR;
  return kNameRows[index].handler(interp, argc, argv);
}
