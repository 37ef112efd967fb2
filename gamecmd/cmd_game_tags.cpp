// ko_game tags, flag, startBoard and startPos: the header data of the
// current game and of stored games, the index flags and the start position.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_standard_tags.h"

namespace {

// Reads and changes header data for the slot in currentSlot. gameTags dispatches to get, set,
// reload and share, while gameFlag, gameStartBoard and gameStartPos stand on their own. Setting
// tags, reloading them and setting a start board touch only the game in memory. Sharing tags and
// changing flags go to the stored index instead: they load the entries, edit a copy of an entry
// and hand it to WriteEntries. Arguments and slot state are checked before those writes, and game
// numbers from scripts count from 1 while index entries count from 0.
constexpr const char* kIndexWriteError = "Error writing index file.";

// ---------------------------------------------------------------- tags get

const char* const kTagNames[] = {
    "Event", "Site",  "Round",  "White",    "Black",    "Date",       "Year",
    "Month", "Day",   "Result", "WhiteElo", "BlackElo", "WhiteRType", "BlackRType",
    "ECO",   "EDate", "EYear",  "EMonth",   "EDay",     "Extra",      nullptr};

// Null and empty text both become "?", so a script sees a single form for a missing name.
const char* orUnknown(const char* text) { return text != nullptr && *text != '\0' ? text : "?"; }

// The four forms of a date: whole, year, month, day.
int dateAnswer(Tcl_Interp* interp, PackedDate date, int form) {
  char text[kDateTextSize + 8];
  switch (form) {
    case 0: dateToText(date, text); break;
    case 1: std::snprintf(text, sizeof text, "%u", dateYear(date)); break;
    // The width 2 is passed as an argument and pads with zeros, so month 3 answers "03" and an
    // unset month of 0 answers "00".
    case 2: std::snprintf(text, sizeof text, "%0*u", 2, dateMonth(date)); break;
    default: std::snprintf(text, sizeof text, "%0*u", 2, dateDay(date)); break;
  }
  return textResult(interp, text);
}

// The tag is a position in kTagNames, so that table and these case numbers must change together.
// The last name, "Extra", has number 19 and is handled by the default case.
int tagAnswer(Tcl_Interp* interp, const Game& game, int tag) {
  char text[kEcoTextSize + 8];
  switch (tag) {
    case 0: return textResult(interp, orUnknown(game.GetEvent()));
    case 1: return textResult(interp, orUnknown(game.GetSite()));
    case 2: return textResult(interp, orUnknown(game.GetRound()));
    case 3: return textResult(interp, orUnknown(game.GetWhite()));
    case 4: return textResult(interp, orUnknown(game.GetBlack()));
    case 5:
    case 6:
    case 7:
    // The four date names are adjacent in kTagNames, so the subtraction gives the form that
    // dateAnswer expects: "Month" is 7, and 7 - 5 = 2. The event date does the same from 15.
    case 8: return dateAnswer(interp, game.date, tag - 5);
    case 9: {
      const char results[] = {'*', '1', '0', '='};
      // The mask keeps the index inside the four characters: 0 gives '*', 1 gives '1', 2 gives '0'
      // and 3 gives '='.
      text[0] = results[game.result & 3];
      text[1] = '\0';
      return textResult(interp, text);
    }
    case 10: return resultFromUnsigned(interp, game.whiteElo);
    case 11: return resultFromUnsigned(interp, game.blackElo);
    case 12: return textResult(interp, ratingWords[game.whiteRatingType % kRatingTypeCount]);
    case 13: return textResult(interp, ratingWords[game.blackRatingType % kRatingTypeCount]);
    case 14: return textResult(interp, ecoToString(game.eco, text, true));
    case 15:
    case 16:
    case 17:
    case 18: return dateAnswer(interp, game.eventDate, tag - 15);
    default: {
      // Tcl_AppendResult adds to whatever the result already holds, so it is emptied first. A game
      // without extra tags therefore answers an empty string, others one line per tag with the
      // value in quotes.
      Tcl_ResetResult(interp);
      for (std::uint32_t i = 0; i < game.extraTagCount; ++i)
        Tcl_AppendResult(interp, game.extraTags[i].name.c_str(), " \"",
                         game.extraTags[i].value.c_str(), "\"\n", nullptr);
      return TCL_OK;
    }
  }
}

int tagsGet(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage = "Usage: ko_game tags get [-last] <tagName>";
  if (argc != 4 && argc != 5) return usageError(interp, kUsage);
  if (argc == 5 && std::strcmp(argv[3], "-last") != 0) return usageError(interp, kUsage);
  const char* name = argv[argc - 1];
  int tag = -1;
  // The whole name must match, including case; abbreviations are not accepted here.
  for (int i = 0; kTagNames[i] != nullptr; ++i)
    if (std::strcmp(name, kTagNames[i]) == 0) tag = i;
  if (tag < 0) return minorCommandError(interp, "ko_game tags get", kTagNames);

  BaseSlot* slot = currentSlot;
  const Game* game = slot->game.get();
  // With -last, a slot that is not in use or holds no games falls through to the game in memory.
  // The count test also keeps numGames - 1 below from wrapping around at zero.
  if (argc == 5 && slot->inUse && slot->numGames > 0) {
    // The game before the current one, or the last game.
    const std::uint32_t current = slot->currentGameNumber;
    // Both numbers are 0-based. In a base of 10 games, current 5 reads game 4, while current 0, no
    // number or a number above 10 reads game 9, the last one.
    const std::uint32_t n = current == kNoGameNumber || current == 0 || current > slot->numGames
                                ? slot->numGames - 1
                                : current - 1;
    // The stored game is decoded into the shared scratch game, which leaves the current game and
    // its unsaved edits alone but overwrites whatever the scratch game held.
    switch (readStoredGame(*slot, n, *scratchGame, DECODE_All)) {
      case StoredGameRead::ReadFailed: return errorResult(interp, "Error reading game file.");
      case StoredGameRead::DecodeFailed: return errorResult(interp, "Error decoding game.");
      case StoredGameRead::Ok: break;
    }
    game = scratchGame;
  }
  return tagAnswer(interp, *game, tag);
}

// ---------------------------------------------------------------- tags set

const char* const kSetOptions[] = {
    "-event",           "-site",   "-date",      "-round",           "-white",
    "-black",           "-result", "-whiteElo",  "-whiteRatingType", "-blackElo",
    "-blackRatingType", "-eco",    "-eventdate", "-extra",           nullptr};

// One element of -extra: a name, white space and a double-quoted value (the
// closing quote may be missing). Bounded by the element itself, whatever its
// length; false when it does not have that form.
bool parseExtraTag(const char* element, std::string* name, std::string* value) {
  // For the element Opening "Sicilian" the pointer passes the name, the white space and the quote
  // in turn, leaving name Opening and value Sicilian. The terminating zero stops every scan.
  const char* p = element;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* nameStart = p;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (p == nameStart) return false;
  name->assign(nameStart, p);
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // An element that ends after its name fails here as well, because the terminating zero is not a
  // quote, and the function returns before the advanced pointer is used.
  if (*p++ != '"') return false;
  const char* valueStart = p;
  while (*p != '\0' && *p != '"') ++p;
  // An empty value, written as two quotes in a row, is refused like a missing one.
  if (p == valueStart) return false;
  value->assign(valueStart, p);
  // Overlong names and values are cut to their limits, not refused.
  if (name->size() > kMaxTagNameLength) name->resize(kMaxTagNameLength);
  if (value->size() > kMaxTagValueLength) value->resize(kMaxTagValueLength);
  return true;
}

// Replaces the whole set of extra tags, so an empty list removes them all. Elements that
// parseExtraTag refuses are skipped without an error.
int setExtraTags(Tcl_Interp* interp, Game& game, const char* list) {
  game.ClearExtraTags();
  int count = 0;
  const char** elements = nullptr;
  if (Tcl_SplitList(interp, list, &count, &elements) != TCL_OK)
    return errorResult(interp, "Error parsing extra tags.");
  std::string name, value;
  for (int i = 0; i < count; ++i)
    if (parseExtraTag(elements[i], &name, &value)) game.AddExtraTag(name.c_str(), value.c_str());
  // Tcl_SplitList puts the pointer array and the strings in one block, so this single call frees
  // both. It has to come after the loop, which still reads the elements.
  Tcl_Free(reinterpret_cast<char*>(elements));
  return TCL_OK;
}

int tagsSet(Tcl_Interp* interp, int argc, const char* argv[]) {
  // Three words precede the options, which must then come in pairs. The count is checked before
  // any tag is changed.
  if ((argc - 3) % 2 != 0) return errorResult(interp, "Odd number of parameters.");
  Game& game = *currentSlot->game;
  for (int i = 3; i + 1 < argc; i += 2) {
    const char* value = argv[i + 1];
    // Case numbers are positions in kSetOptions, whose order differs from kTagNames. Pairs are
    // applied as they are read, so an unknown option ends the command with the earlier pairs
    // already in the game.
    switch (findUniqueWord(argv[i], kSetOptions)) {
      case 0: game.SetEvent(value); break;
      case 1: game.SetSite(value); break;
      case 2: game.date = dateFromText(value); break;
      case 3: game.SetRound(value); break;
      case 4: game.SetWhite(value); break;
      case 5: game.SetBlack(value); break;
      case 6: game.result = std::uint8_t(parseResultString(value)); break;
      case 7: game.whiteElo = std::uint16_t(parseUnsigned(value)); break;
      case 8: game.whiteRatingType = std::uint8_t(ratingTypeFromWord(value)); break;
      case 9: game.blackElo = std::uint16_t(parseUnsigned(value)); break;
      case 10: game.blackRatingType = std::uint8_t(ratingTypeFromWord(value)); break;
      case 11: game.eco = ecoFromString(value); break;
      case 12: game.eventDate = dateFromText(value); break;
      case 13:
        if (setExtraTags(interp, game, value) != TCL_OK) return TCL_ERROR;
        break;
      default: return minorCommandError(interp, "ko_game tags set", kSetOptions);
    }
  }
  return TCL_OK;
}

// Puts the standard tags from the index entry and the name base back over those in memory,
// dropping edits made to them. Without an open slot, a game number or an entry it does nothing and
// still succeeds.
int tagsReload(Tcl_Interp*, int, const char*[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse || slot->currentGameNumber == kNoGameNumber) return TCL_OK;
  const IndexEntry* entry = slot->index->GetEntry(slot->currentGameNumber);
  if (entry != nullptr) gameLoadStandardTags(*slot->game, *entry, *slot->nameBase);
  return TCL_OK;
}

// ---------------------------------------------------------------- tags share

bool unknownName(const char* name) {
  return name == nullptr || *name == '\0' || !std::strcmp(name, "?");
}

// A date of 0 gives empty text. That text is a prefix of every other date, which is how shareTags
// lets a known date fill a missing one.
std::string trimmedDate(PackedDate date) {
  if (date == 0) return "";
  char text[kDateTextSize];
  dateToText(date, text);
  dateTextTrimUnknown(text);
  return text;
}

// One change that the sharing finds: game (0 or 1 of the pair) takes a value.
struct SharedTag {
  // This is a position in the pair, not a game number; tagsShare turns it into one through its
  // array g.
  int game;
  const char* tag;
  // The old value is kept as text because the entry has already been changed when the list is
  // reported.
  std::string present, taken;
};

// Compares the two entries and makes the changes in them; answers the list.
std::vector<SharedTag> shareTags(IndexEntry* e[2], const NameBase& names) {
  std::vector<SharedTag> changes;
  const std::string dates[2] = {trimmedDate(e[0]->GetDate()), trimmedDate(e[1]->GetDate())};
  if (dates[0] != dates[1]) {
    // The shorter date takes the longer one only when it is its beginning: "2004" takes "2004.05",
    // but "2005" does not. Different dates of equal length select 1 here and then fail the prefix
    // test, so neither changes.
    const int shorter = dates[0].size() < dates[1].size() ? 0 : 1;
    if (dates[1 - shorter].compare(0, dates[shorter].size(), dates[shorter]) == 0) {
      changes.push_back({shorter, "Date", dates[shorter], dates[1 - shorter]});
      e[shorter]->SetDate(e[1 - shorter]->GetDate());
    }
  }
  // Member pointers let one loop serve both fields. The getters return name numbers, and copying a
  // number from one entry to the other works because both are looked up in the same name base.
  struct NameField {
    const char* tag;
    std::uint32_t type;
    std::uint32_t (IndexEntry::*get)() const;
    void (IndexEntry::*set)(std::uint32_t);
  };
  const NameField fields[] = {{"Event", 1, &IndexEntry::GetEvent, &IndexEntry::SetEvent},
                              {"Round", 3, &IndexEntry::GetRound, &IndexEntry::SetRound}};
  for (const NameField& f : fields) {
    const char* text[2] = {names.GetName(f.type, (e[0]->*f.get)()),
                           names.GetName(f.type, (e[1]->*f.get)())};
    const bool unknown[2] = {unknownName(text[0]), unknownName(text[1])};
    // Something is shared only when exactly one side is unknown. Two known names that differ are
    // left as they are.
    if (unknown[0] == unknown[1]) continue;
    const int taker = unknown[0] ? 0 : 1;
    // GetName's answer is tested for null because a std::string cannot be built from a null
    // pointer. The giver's text needs no test, since unknownName has already ruled null out.
    changes.push_back({taker, f.tag, text[taker] ? text[taker] : "", text[1 - taker]});
    (e[taker]->*f.set)((e[1 - taker]->*f.get)());
  }
  struct EloField {
    const char* tag;
    unsigned (IndexEntry::*get)() const;
    void (IndexEntry::*set)(unsigned);
  };
  const EloField elos[] = {{"WhiteElo", &IndexEntry::GetWhiteRating, &IndexEntry::SetWhiteRating},
                           {"BlackElo", &IndexEntry::GetBlackRating, &IndexEntry::SetBlackRating}};
  for (const EloField& f : elos) {
    const unsigned r[2] = {(e[0]->*f.get)(), (e[1]->*f.get)()};
    // A rating of 0 counts as missing. Ratings 0 and 2450 make game 0 take 2450, while 2400 and
    // 2450 both stay.
    if ((r[0] == 0) == (r[1] == 0)) continue;
    const int taker = r[0] == 0 ? 0 : 1;
    changes.push_back({taker, f.tag, "0", std::to_string(r[1 - taker])});
    (e[taker]->*f.set)(r[1 - taker]);
  }
  return changes;
}

int tagsShare(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage =
      "Usage: ko_game tags share [check|update] <gameNumber1> <gameNumber2>";
  if (argc != 6) return usageError(interp, kUsage);
  bool update = false;
  if (stringIsPrefix(argv[3], "check"))
    update = false;
  else if (stringIsPrefix(argv[3], "update"))
    update = true;
  else
    return usageError(interp, kUsage);
  BaseSlot* slot = currentSlot;
  const std::uint32_t g[2] = {parseUnsigned(argv[4]), parseUnsigned(argv[5])};
  // Unusable pairs answer an empty result instead of an error, and a read-only slot does so even
  // for check. The range tests also guarantee that g - 1 is a valid entry below.
  if (g[0] == 0 || g[1] == 0 || g[0] == g[1] || std::max(g[0], g[1]) > slot->numGames ||
      !slot->inUse || slot->IsReadOnly())
    return TCL_OK;
  // Only update is refused on a busy slot, since check writes nothing.
  if (update && slotIsBusy(slot)) return refuseBusySlot(interp);
  GameIndex& index = *slot->index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading index file.");
  // shareTags edits the entries it is given, so it gets copies. This lets check use the same
  // comparison without touching the index.
  IndexEntry copies[2] = {*index.GetEntry(g[0] - 1), *index.GetEntry(g[1] - 1)};
  IndexEntry* entries[2] = {&copies[0], &copies[1]};
  const std::vector<SharedTag> changes = shareTags(entries, *slot->nameBase);
  if (!update) {
    // The list is flat, four elements per change: game number, tag, present value, new value. If
    // game 12 lacks a rating that game 30 has, it reads 12 WhiteElo 0 2450.
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const SharedTag& c : changes) {
      Tcl_ListObjAppendElement(interp, list, Tcl_NewWideIntObj(g[c.game]));
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(c.tag, -1));
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(c.present.c_str(), -1));
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(c.taken.c_str(), -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (changes.empty()) return TCL_OK;
  // One game can have several changes, and both games can take something from each other.
  // Collecting them first means an entry is written at most once.
  bool changed[2] = {false, false};
  for (const SharedTag& c : changes) changed[c.game] = true;
  for (int i = 0; i < 2; ++i)
    if (changed[i] && index.WriteEntries(&copies[i], g[i] - 1, 1) != OK)
      return errorResult(interp, kIndexWriteError);
  if (index.WriteHeader() != OK) return errorResult(interp, kIndexWriteError);
  return TCL_OK;
}

const char* const kTagsMinors[] = {"get", "set", "reload", "share", nullptr};

// ---------------------------------------------------------------- flag

// Sets, clears or inverts the flag of stored game g (0-based); answers
// whether the entry changed, or the write error.
ErrorCode changeFlag(GameIndex& index, std::uint32_t g, unsigned bit, int mode, bool* changed) {
  const IndexEntry* entry = index.GetEntry(g);
  *changed = false;
  if (entry == nullptr) return ERROR_FileRead;
  const bool was = entry->GetFlag(bit);
  // Mode 2 inverts, mode 1 sets, and any other mode clears.
  const bool now = mode == 2 ? !was : mode == 1;
  // A flag already in the wanted state costs no write and leaves *changed false, so the caller
  // does not adjust its count.
  if (now == was) return OK;
  IndexEntry copy = *entry;
  copy.SetFlag(bit, now);
  const ErrorCode code = index.WriteEntries(&copy, g, 1);
  *changed = code == OK;
  return code;
}

// Turns a flag bit into a 0-based index for customFlagNames, so kFlagCustom1 itself gives 0. On
// failure the error text is set and *custom is not written.
int flagCustomNumber(Tcl_Interp* interp, unsigned bit, unsigned* custom) {
  if (bit < kFlagCustom1 || bit - kFlagCustom1 >= kCustomFlagCount) {
    errorResult(interp, "Custom flag number out of range");
    return TCL_ERROR;
  }
  *custom = bit - kFlagCustom1;
  return TCL_OK;
}

}  // namespace

int gameTags(Tcl_Interp* interp, int argc, const char* argv[]) {
  // A call without a subcommand gets -1 and so ends in the same error as an unknown word. The
  // other numbers follow the order of kTagsMinors.
  int minor = argc >= 3 ? findUniqueWord(argv[2], kTagsMinors) : -1;
  switch (minor) {
    case 0: return tagsGet(interp, argc, argv);
    case 1: return tagsSet(interp, argc, argv);
    case 2: return tagsReload(interp, argc, argv);
    case 3: return tagsShare(interp, argc, argv);
    default: return minorCommandError(interp, "ko_game tags", kTagsMinors);
  }
}

int gameFlag(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4 && argc != 5)
    return usageError(interp, "Usage: ko_game flag <flag> <gameNum> [0|1]");
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return textResult(interp, trMessage(interp, "ErrNotOpen"));
  const unsigned bit = flagBitOfLetter(argv[2][0]);
  GameIndex& index = *slot->index;
  const char* target = argv[3];
  // The two description words are tested before the target is read as a game number, and each is
  // recognised only with its own argument count.
  if (argc == 4 && std::strcmp(target, "description") == 0) {
    unsigned custom = 0;
    if (flagCustomNumber(interp, bit, &custom) != TCL_OK) return TCL_ERROR;
    return textResult(interp, index.header.customFlagNames[custom]);
  }
  if (argc == 5 && std::strcmp(target, "setdescription") == 0) {
    unsigned custom = 0;
    if (flagCustomNumber(interp, bit, &custom) != TCL_OK) return TCL_ERROR;
    if (slot->IsReadOnly()) return gameReadOnly(interp);
    char* name = index.header.customFlagNames[custom];
    // At most 8 bytes are kept. The name goes straight into the header in memory, and WriteHeader
    // then stores it.
    std::snprintf(name, kCustomFlagNameSize, "%.8s", argv[4]);
    if (index.WriteHeader() != OK) return errorResult(interp, kIndexWriteError);
    return TCL_OK;
  }
  const bool all = std::strcmp(target, "all") == 0;
  const bool filter = std::strcmp(target, "filter") == 0;
  const std::uint32_t n = all || filter ? 0 : parseUnsigned(target);
  if (!all && !filter && n > slot->numGames) return errorResult(interp, "Invalid game number.");
  if (!index.entriesLoaded && slot->numGames > 0 && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading index file.");
  if (argc == 4) {
    // There is no single answer for all, filter or game 0, so the result stays empty. This also
    // keeps n - 1 from wrapping around.
    if (all || filter || n == 0) return TCL_OK;
    const IndexEntry* entry = index.GetEntry(n - 1);
    return resultFromUnsigned(interp, entry != nullptr && entry->GetFlag(bit) ? 1 : 0);
  }
  if (slot->IsReadOnly()) return gameReadOnly(interp);
  if (!all && !filter && n == 0) return TCL_OK;
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  const char* value = argv[4];
  // An empty value goes straight to parseBooleanWord without being tried as a short form of
  // "invert".
  const int mode = *value != '\0' && stringIsPrefix(value, "invert") ? 2 : parseBooleanWord(value);
  if (!all && !filter) {
    bool changed = false;
    if (changeFlag(index, n - 1, bit, mode, &changed) != OK)
      return errorResult(interp, kIndexWriteError);
    if (changed) {
      // One changed game moves the count by one, which avoids recomputing the statistics. The
      // entry is fetched again to see its new state, and the test for a positive count keeps the
      // unsigned value from wrapping.
      std::uint32_t& count = slot->statistics.flagCounts[bit];
      if (index.GetEntry(n - 1)->GetFlag(bit))
        ++count;
      else if (count > 0)
        --count;
    }
    return TCL_OK;
  }
  ErrorCode failed = OK;
  for (std::uint32_t g = 0; g < slot->numGames && failed == OK; ++g) {
    // Without a current filter no game is selected, so nothing changes.
    if (filter && (slot->currentFilter() == nullptr || slot->currentFilter()->Get(g) == 0))
      continue;
    bool changed = false;
    failed = changeFlag(index, g, bit, mode, &changed);
  }
  // The statistics are made anew once, after the loop, and also after a write error, because games
  // before the failing one have already changed.
  slot->RecomputeStatistics();
  if (failed != OK) return errorResult(interp, kIndexWriteError);
  return TCL_OK;
}

int gameStartBoard(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  Game& game = *slot->game;
  if (argc == 2) return resultFromUnsigned(interp, game.nonStandardStart ? 1 : 0);
  if (argc != 3) return usageError(interp, "Usage: ko_game startBoard <fenString>");
  // The board is built and checked in the scratch position, so a refused text leaves the current
  // game as it was.
  Position& pos = *scratchPosition;
  const char* text = argv[2];
  // The 7 is the length of "random:", and the text after it describes the material. Other text is
  // tried as FEN first and as board text second.
  if (std::strncmp(text, "random:", 7) == 0) {
    if (pos.MakeRandom(text + 7) != OK) return errorResult(interp, "Invalid material string.");
  } else if (pos.ReadFen(text) != OK && pos.ReadBoardText(text) != OK) {
    return errorResult(interp, "Invalid FEN string.");
  }
  // This must precede the legality messages, which ask for the squares of both kings.
  if (!pos.HasBothKings()) return errorResult(interp, "Invalid FEN string.");
  if (!pos.IsLegal()) {
    // IsLegal gives no reason, so the tests below look for one. Remainder and quotient by 8 give
    // column and row: squares 4 and 11 are (4,0) and (3,1), hence adjacent, while 7 and 8 are
    // (7,0) and (0,1), hence not.
    const int wk = pos.KingSquare(WHITE), bk = pos.KingSquare(BLACK);
    if (std::abs(wk % 8 - bk % 8) <= 1 && std::abs(wk / 8 - bk / 8) <= 1)
      return errorResult(interp, "Illegal position: adjacent kings.");
    const std::uint8_t mover = pos.sideToMove;
    // The side to move must not already attack the other king; mover ^ 1 is the other colour.
    if (pos.CalcAttacks(mover, pos.KingSquare(std::uint8_t(mover ^ 1))) > 0)
      return errorResult(interp, "Illegal position: enemy king in check.");
    return errorResult(interp, "Illegal position: pawn on the first or last rank.");
  }
  game.SetStartPosition(pos);
  slot->altered = 1;
  return TCL_OK;
}

int gameStartPos(Tcl_Interp* interp, int, const char*[]) {
  const Game& game = *currentSlot->game;
  // A game from the usual start position answers an empty result, which scripts can tell apart
  // from a FEN. The null test guards the call below.
  if (!game.nonStandardStart || game.startPosition == nullptr) return TCL_OK;
  char fen[100];
  game.startPosition->WriteFen(fen, 3);
  return textResult(interp, fen);
}
