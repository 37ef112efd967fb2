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
//   ko_name ratings [<option> <bool>] ...
//       gives unrated players of the current database the rating that the
//       spelling data holds for the game's date; answers "found rated"
//
// The other sub-commands are not provided yet and say so.
#include "trees/cmd_name.h"

#include <cstdio>
#include <memory>
#include <string>

#include "core/string_helpers.h"
#include "host/slots/base_slot.h"
#include "host/slots/command_layer.h"
#include "host/slots/progress_bar.h"
#include "host/slots/spell_loaders.h"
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

// The message goes in with TCL_VOLATILE, so Tcl copies it before the call returns; the fixed
// literals further down use TCL_STATIC and are not copied.
int notOpen(Tcl_Interp* interp) {
  Tcl_SetResult(interp, const_cast<char*>(trMessage(interp, "ErrNotOpen")), TCL_VOLATILE);
  return TCL_ERROR;
}

// Adds one list element to the result, so several calls build a list such as "12 5 0 3". The
// buffer holds the largest 32-bit value, ten digits, with its end mark.
void appendCount(Tcl_Interp* interp, std::uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", n);
  Tcl_AppendElement(interp, text);
}

// Reads every type's section of the file now; a type that fails keeps its
// old data, and so do the types after it.
int readSpellingNow(Tcl_Interp* interp, const char* path, bool orderCheck) {
  // Each type is read into a fresh checker that replaces the old one only after its read
  // succeeded. If type 2 fails, types 0 and 1 already have their new data, while 2 and the later
  // ones are untouched.
  for (int t = 0; t < kSpellTypes; ++t) {
    auto checker = std::make_unique<NameSpellChecker>();
    checker->nameType = static_cast<std::uint32_t>(t);
    checker->Init();
    if (checker->ReadSpellingFile(path, orderCheck) != OK) {
      // Counts of the types read before the failure are already in the result; they are cleared so
      // that only the message is answered.
      Tcl_ResetResult(interp);
      Tcl_SetResult(interp, const_cast<char*>("Error reading name spellcheck file."), TCL_STATIC);
      return TCL_ERROR;
    }
    spellCheckers[t] = std::move(checker);
    // The count is read through the table because the move above has left the local pointer null.
    appendCount(interp, spellCheckers[t]->correctCount);
  }
  return TCL_OK;
}

int nameRead(Tcl_Interp* interp, int argc, const char* argv[]) {
  // Answered ahead of the join below, so asking for the waiting time does not itself wait for a
  // load.
  if (argc == 3 && std::string(argv[2]) == "-attente") {
    char text[16];
    std::snprintf(text, sizeof text, "%u", static_cast<std::uint32_t>(spellLoadWaitMs()));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
  }
  if (argc > 5) return usageError(interp, kReadUsage);
  // Background loads must be finished before the checkers are read or replaced here, and before a
  // new background load is started.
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
  // The order check is on only when both the option word and its value are given. The option word
  // itself, argv[4 - 1], is not compared with anything.
  const bool orderCheck = argc == 5 && parseBooleanWord(argv[4]);
  return readSpellingNow(interp, argv[2], orderCheck);
}

// Looks the name up in the player checker alone. A name for which the checker has no correction
// comes back as it was given, so an empty answer means that no player data is loaded.
int nameRetrieve(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  if (argc != 3) return usageError(interp, kRetrieveUsage);
  if (!currentSlot->inUse) return notOpen(interp);
  const NameSpellChecker* players = spellCheckers[kNamePlayer].get();
  if (players == nullptr) return TCL_OK;
  const char* correct = players->GetCorrectName(argv[2]);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(correct != nullptr ? correct : argv[2], -1));
  return TCL_OK;
}

// Index entries are read whole before a walk when the base has not loaded them.
bool entriesLoaded(BaseSlot* slot) {
  // Entry 0 stands for the whole index: when it is present, the entries are taken as loaded. A
  // base without games passes before entry 0 is asked for. The walks below dereference GetEntry
  // without a null test, so they must call this first.
  if (slot->numGames == 0 || slot->index->GetEntry(0) != nullptr) return true;
  return slot->index->LoadAllEntries() == OK;
}

// A base number out of range, a closed base, an unknown player, a maximum of 0 or less, and
// entries that cannot be loaded all give an empty answer and TCL_OK. Only a wrong argument count
// is an error.
int nameParties(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, kPartiesUsage);
  const std::int32_t base = parseSigned(argv[2]);
  if (base < 1 || base > kSlotCount) return TCL_OK;
  BaseSlot* slot = &slotArray[base - 1];
  if (!slot->inUse) return TCL_OK;
  std::uint32_t player = 0;
  if (slot->nameBase->FindExact(kNamePlayer, argv[3], &player) != OK) return TCL_OK;
  const std::int32_t max = parseSigned(argv[4]);
  if (max <= 0 || slot->numGames == 0 || !entriesLoaded(slot)) return TCL_OK;
  std::int32_t found = 0;
  // g is the game number as users see it, one above the index position, which lets the unsigned
  // loop end cleanly at 0. With 3 games it visits 3, 2, 1 and reads entries 2, 1, 0, so the
  // highest numbers come first and the walk stops once max games are found.
  for (std::uint32_t g = slot->numGames; g > 0 && found < max; --g) {
    const IndexEntry& entry = *slot->index->GetEntry(g - 1);
    // Players are compared by name id, not by text. White is tested first, so a game with the same
    // id on both sides is listed once, as white.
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

// With the defaults, unrated sides are filled in and written, including in games whose date has no
// month. Turning update off still counts what would be rated, test ends after the checks, change
// also looks up sides that have a rating, and filter limits the walk to games in the current
// filter.
struct RatingsOptions {
  bool noMonth = true;
  bool update = true;
  bool debug = false;
  bool test = false;
  bool change = false;
  bool filter = false;
};

// The position of a word here is its index into the fields array in nameRatings, so both must keep
// the same order. The null ends the list for the word search.
constexpr const char* kRatingsOptions[] = {"-nomonth", "-update", "-debug", "-test",
                                           "-change",  "-filter", nullptr};

// The rating of one side looked up in the spelling data: 0 when none.
unsigned lookUpRating(const NameSpellChecker& players, const NameBase& names, std::uint32_t id,
                      PackedDate date, bool strict, bool debug) {
  const char* name = names.GetName(kNamePlayer, id);
  // Callers set strict only when the side already has a rating that the found one would replace.
  const unsigned rating = players.GetEloOnDate(name, date, strict);
  if (rating != 0 && debug) {
    std::printf("%4u  %4u.%02u  %s\n", rating, dateYear(date), dateMonth(date), name);
    std::fflush(stdout);
  }
  return rating;
}

int nameRatings(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  const bool armed = progressTakeArmed();
  RatingsOptions o;
  // Options are taken in pairs of word and value; a last word without a value is not looked at.
  for (int i = 2; i + 1 < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kRatingsOptions);
    if (option < 0) return minorCommandError(interp, "ko_name ratings", kRatingsOptions);
    const bool value = parseBooleanWord(argv[i + 1]);
    // Rebuilt in the order of kRatingsOptions: "-test" has index 3 and so sets o.test.
    bool* fields[] = {&o.noMonth, &o.update, &o.debug, &o.test, &o.change, &o.filter};
    *fields[option] = value;
  }
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpen(interp);
  if (slot->IsReadOnly()) {
    Tcl_SetResult(interp, const_cast<char*>(trMessage(interp, "ErrReadOnly")), TCL_VOLATILE);
    return TCL_ERROR;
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
  // A test run answers empty once the base is open and writable and the spelling data has ratings.
  // It neither loads entries nor marks the slot busy.
  if (o.test) return TCL_OK;
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  // The guard lives to the end of the function, so it covers the whole walk and every return
  // below.
  SlotBusyGuard busy(slot);
  if (!entriesLoaded(slot)) {
    Tcl_SetResult(interp, const_cast<char*>("Error reading index file."), TCL_STATIC);
    return TCL_ERROR;
  }

  std::uint32_t ratingsFound = 0;
  std::uint32_t gamesRated = 0;
  int status = TCL_OK;
  const std::uint32_t n = slot->numGames;
  const NameBase& names = *slot->nameBase;
  int countdown = 1000;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The countdown runs before any game is skipped, so it counts games passed, not games rated.
    // It first reaches 0 at i = 999, then every 1000 games. A stop request leaves the loop with
    // status TCL_OK: entries already written stay, and the counts so far are answered.
    if (armed && --countdown == 0) {
      progressUpdate(interp, i, n, false);
      if (progressStopRequested()) break;
      countdown = 1000;
    }
    if (o.filter && slot->currentFilter->Get(i) == 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    const PackedDate date = entry.GetDate();
    // A month of 0 means the date gives none; such games are passed over only when "-nomonth" was
    // set to false.
    if (!o.noMonth && dateMonth(date) == 0) continue;
    unsigned white = 0;
    unsigned black = 0;
    // A side that has a rating keeps 0 here unless change is set, and 0 later means that this side
    // is left alone.
    if (entry.GetWhiteRating() == 0 || o.change) {
      white = lookUpRating(*players, names, entry.GetWhite(), date,
                           o.change && entry.GetWhiteRating() != 0, o.debug);
    }
    if (entry.GetBlackRating() == 0 || o.change) {
      black = lookUpRating(*players, names, entry.GetBlack(), date,
                           o.change && entry.GetBlackRating() != 0, o.debug);
    }
    if (white == 0 && black == 0) continue;
    // Sides and games are counted apart: a game with both ratings found adds 2 to the first count
    // and 1 to the second. This happens even when nothing is written.
    ratingsFound += (white != 0) + (black != 0);
    ++gamesRated;
    if (o.update) {
      // The index entry is const, so a copy is changed and written back whole; a side without a
      // found rating keeps its old word.
      IndexEntry copy = entry;
      // Only the low 12 bits are kept, so the value is at most 4095; 2700 passes unchanged.
      if (white != 0) copy.SetWhiteRatingWord(static_cast<std::uint16_t>(white & 0x0FFF));
      if (black != 0) copy.SetBlackRatingWord(static_cast<std::uint16_t>(black & 0x0FFF));
      if (slot->index->WriteEntries(&copy, i, 1) != OK) {
        status = TCL_ERROR;
        break;
      }
    }
  }
  // Runs before the status is tested, so the progress display is ended after a write error too.
  if (armed) progressFinish(interp);
  if (status != TCL_OK) {
    Tcl_SetResult(interp, const_cast<char*>("Error writing index file."), TCL_STATIC);
    return TCL_ERROR;
  }
  appendCount(interp, ratingsFound);
  appendCount(interp, gamesRated);
  return TCL_OK;
}

// Shared by several rows of the table; argv[1] puts the word the caller used into the message.
int laterSubCommand(Tcl_Interp* interp, int, const char* argv[]) {
  Tcl_AppendResult(interp, "ko_name ", argv[1], ": this command is not available yet", nullptr);
  return TCL_ERROR;
}

struct NameRow {
  const char* name;
  int (*handler)(Tcl_Interp*, int, const char*[]);
};

// In this order: the order is part of the command's interface.
constexpr NameRow kNameRows[] = {
    {"correct", laterSubCommand},
    {"edit", laterSubCommand},
    {"info", laterSubCommand},
    {"match", laterSubCommand},
    {"plist", laterSubCommand},
    {"ratings", nameRatings},
    {"read", nameRead},
    {"spellcheck", laterSubCommand},
    {"retrievenametaglist", nameRetrieve},
    {"vorqparties", nameParties},
};
// Built from the table itself, so an index found among the names is also the row of its handler.
constexpr auto kNameNames = rowNames(kNameRows);

}  // namespace

// The handlers get the full argument list, so their own arguments start at argv[2].
int cmdName(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_name", kNameNames.data());
  if (index < 0) return TCL_ERROR;
  return kNameRows[index].handler(interp, argc, argv);
}
