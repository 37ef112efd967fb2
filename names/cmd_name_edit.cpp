// ko_name edit <type> <editSelection> <oldName> <newName> <useStringMatch>
// ko_name edit rating <editSelection> <player> <rating> <ratingType> <useStringMatch>
//
// Renames a player, event, site or round, sets a player's rating, or changes
// a game date or an event date, in all games ('a'), the games of the current
// filter ('f') or the current game's tournament ('c'). Names are matched
// exactly or, with the match flag, by a glob pattern. Answers
// "Changed N of "old" to "new"." or "Edited rating for N games of "player".".
// The name file is written before any game changes; the index entries are
// then rewritten one by one, and the name frequencies follow the changes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "names/cmd_name_parts.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

constexpr const char* kEditUsage =
    "Usage: ko_name edit <type> <editSelection> <oldName> <newName> <useStringMatch>";
enum EditType {
  kEditPlayer,
  kEditEvent,
  kEditSite,
  kEditRound,
  kEditRating,
  kEditDate,
  kEditEventDate
};
constexpr const char* kEditTypes[] = {"player", "event", "site",  "round",
                                      "rating", "date",  "edate", nullptr};
constexpr const char* kStarNotForPlayers = "Using '*' to match Player names is not allowed.";
constexpr const char* kStarNotForAll =
    "Using '*' to match names is potentially harmful, and not allowed with 'All games'.";

// The games of the current game's tournament: its event and site, and its
// event date or a window around its date.
struct Crosstable {
  std::uint32_t event = 0;
  std::uint32_t site = 0;
  PackedDate eventDate = 0;
  PackedDate first = 0;
  PackedDate last = 0;

  bool Holds(const IndexEntry& entry) const {
    if (entry.GetEvent() != event || entry.GetSite() != site) return false;
    if (eventDate != 0 && entry.GetEventDate() == eventDate) return true;
    const PackedDate date = entry.GetDate();
    if (dateMonth(date) != 0 || dateDay(date) != 0) return date >= first && date <= last;
    return dateYear(date) == (first + last) / 1024;
  }
};

bool findCrosstable(BaseSlot* slot, Crosstable* table) {
  const Game& game = *slot->game;
  NameBase& names = *slot->nameBase;
  if (names.FindExact(kNameEvent, game.GetEvent(), &table->event) != OK ||
      names.FindExact(kNameSite, game.GetSite(), &table->site) != OK)
    return false;
  table->eventDate = game.eventDate;
  const PackedDate date = game.date;
  if (dateMonth(date) != 0 || dateDay(date) != 0) {
    table->first = dateAddMonths(date, -3);
    table->last = dateAddMonths(date, 3);
  } else {
    table->first = date;
    table->last = dateAddMonths(date, 12) - 1;
  }
  return true;
}

std::uint32_t sideId(const IndexEntry& entry, int side) {
  return side == 0 ? entry.GetWhite() : entry.GetBlack();
}
void setSideId(IndexEntry* entry, int side, std::uint32_t id) {
  if (side == 0)
    entry->SetWhite(id);
  else
    entry->SetBlack(id);
}
void setNameId(IndexEntry* entry, std::uint32_t type, std::uint32_t id) {
  switch (type) {
    case kNameEvent: entry->SetEvent(id); break;
    case kNameSite: entry->SetSite(id); break;
    default: entry->SetRound(id); break;
  }
}

// The frequencies follow a game's changes from one name to another.
void moveFrequency(NameBase& names, std::uint32_t type, std::uint32_t from, std::uint32_t to,
                   std::uint32_t changes) {
  if (NameNode* node = names.GetNode(type, to)) {
    node->frequency += changes;
    if (node->frequency > names.maxFrequency[type]) {
      names.maxFrequency[type] = node->frequency;
      names.mostFrequent[type] = node;
    }
  }
  if (NameNode* node = names.GetNode(type, from))
    node->frequency = node->frequency > changes ? node->frequency - changes : 0;
}

// What the slot derives from the entries follows the changed games, as
// after reopening the database; after rating or date changes the trees,
// which hold ratings and dates, are dropped from both caches and from the
// tree cache file.
void refreshAfterEdit(BaseSlot* slot, int type, const std::vector<bool>& touchedPlayers) {
  if (type == kEditRating || type == kEditDate)
    refreshAfterRatingChanges(slot, touchedPlayers);
  else
    refreshPlayerFigures(slot, touchedPlayers);
}

// One edit as asked: what changes, in which games, from what to what.
struct NameEdit {
  int type = kEditPlayer;
  char selection = 'a';  // 'a' all games, 'f' the current filter, 'c' the crosstable
  const char* oldText = "";
  const char* newText = "";
  std::uint32_t nameType = kNamePlayer;  // the name list of a rename or rating edit
  bool pattern = false;                  // oldText is a glob pattern
  bool star = false;                     // oldText is "*"
  std::uint32_t oldId = 0;               // the old name, matched exactly
  std::uint32_t newId = 0;               // the new name of a rename
  std::uint16_t ratingWord = 0;          // rating and rating type of a rating edit
  PackedDate oldDate = 0;                // the old date (unless star) of a date edit
  PackedDate newDate = 0;
  Crosstable crosstable;  // selection 'c'

  bool Matches(const NameBase& names, std::uint32_t id) const {
    if (!pattern) return id == oldId;
    return Tcl_StringMatch(names.GetName(nameType, id), oldText) != 0;
  }
};

// Reads and checks the arguments, finding the old name and the current
// game's tournament; TCL_ERROR with the usage or the reason.
int parseNameEdit(Tcl_Interp* interp, BaseSlot* slot, int argc, const char* argv[], NameEdit& e) {
  if (argc < 3) return usageError(interp, kEditUsage);
  e.type = findUniqueWord(argv[2], kEditTypes);
  if (e.type < 0 || argc != (e.type == kEditRating ? 8 : 7)) return usageError(interp, kEditUsage);
  e.selection = argv[3][0];
  if (e.selection != 'a' && e.selection != 'f' && e.selection != 'c')
    return usageError(interp, kEditUsage);
  e.oldText = argv[4];
  e.newText = argv[5];
  const bool isDate = e.type == kEditDate || e.type == kEditEventDate;
  e.nameType = e.type == kEditRating ? kNamePlayer : static_cast<std::uint32_t>(e.type);
  e.pattern = !isDate && parseBooleanWord(argv[argc - 1]);
  e.star = std::strcmp(e.oldText, "*") == 0;

  if (isDate) {
    if (e.star && e.selection == 'a') return nameFailure(interp, kStarNotForAll);
  } else if (!e.pattern) {
    if (slot->nameBase->FindExact(e.nameType, e.oldText, &e.oldId) != OK) {
      Tcl_AppendResult(interp, "The ", nameTypeWord(e.nameType), " name \"", e.oldText,
                       "\" does not exist.", nullptr);
      return TCL_ERROR;
    }
  } else if (e.star && e.nameType == kNamePlayer) {
    return nameFailure(interp, kStarNotForPlayers);
  } else if (e.star && e.selection == 'a') {
    return nameFailure(interp, kStarNotForAll);
  }
  if (e.selection == 'c' && !findCrosstable(slot, &e.crosstable))
    return nameFailure(interp, "There are no crosstable games.");
  return TCL_OK;
}

// The new value: a rename's name is added (and the name file written), a
// rating edit's rating word built from the rating and its type word, a
// date edit's dates read. TCL_ERROR with the reason.
int prepareNewValue(Tcl_Interp* interp, BaseSlot* slot, const char* ratingTypeWord, NameEdit& e) {
  NameBase& names = *slot->nameBase;
  if (e.type <= kEditRound) {
    if (nameIdAdding(names, e.nameType, e.newText, &e.newId) != OK)
      return nameFailure(interp, "Name file is full; cannot add name.");
    if (!slot->memoryOnly && names.WriteFile() != OK) {
      namesAsInTheFile(slot);
      return nameFailure(interp, "Error writing name file.");
    }
  } else if (e.type == kEditRating) {
    e.ratingWord = static_cast<std::uint16_t>((parseUnsigned(e.newText) & 0x0FFF) |
                                              ((ratingTypeFromWord(ratingTypeWord) & 0xF) << 12));
  } else {
    if (!e.star) e.oldDate = dateFromText(e.oldText);
    e.newDate = dateFromText(e.newText);
  }
  return TCL_OK;
}

// Marks a player whose games change.
void touchPlayer(std::vector<bool>& touched, const NameBase& names, std::uint32_t id) {
  if (id >= names.count[kNamePlayer]) return;
  if (touched.size() <= id) touched.resize(names.count[kNamePlayer]);
  touched[id] = true;
}

// The edit applied to one game's entry, into `copy`: answers the number of
// changes (0, 1, or 2 when both players change), with *gameOldId the name
// replaced, and marks the players whose games change (the old and the new
// side of a rename, the rated sides, both players of a game whose date
// changes).
std::uint32_t editEntry(const NameEdit& e, const NameBase& names, const IndexEntry& entry,
                        IndexEntry& copy, std::uint32_t* gameOldId, std::vector<bool>& touched) {
  std::uint32_t changes = 0;
  switch (e.type) {
    case kEditPlayer:
      for (int side = 0; side < 2; ++side) {
        const std::uint32_t id = sideId(entry, side);
        if (!e.Matches(names, id)) continue;
        setSideId(&copy, side, e.newId);
        ++changes;
        *gameOldId = id;
        touchPlayer(touched, names, id);
        touchPlayer(touched, names, e.newId);
        if (e.pattern) break;  // a pattern renames one side: White first
      }
      break;
    case kEditEvent:
    case kEditSite:
    case kEditRound:
      if (const std::uint32_t id = entry.GetNameId(e.nameType); e.Matches(names, id)) {
        setNameId(&copy, e.nameType, e.newId);
        changes = 1;
        *gameOldId = id;
      }
      break;
    case kEditRating:
      for (int side = 0; side < 2; ++side) {
        if (!e.Matches(names, sideId(entry, side))) continue;
        if (side == 0)
          copy.SetWhiteRatingWord(e.ratingWord);
        else
          copy.SetBlackRatingWord(e.ratingWord);
        ++changes;
        touchPlayer(touched, names, sideId(entry, side));
      }
      break;
    case kEditDate:
      if (e.star || entry.GetDate() == e.oldDate) {
        copy.SetDate(e.newDate);
        changes = 1;
        touchPlayer(touched, names, entry.GetWhite());
        touchPlayer(touched, names, entry.GetBlack());
      }
      break;
    default:
      if (e.star || entry.GetEventDate() == e.oldDate) {
        copy.SetEventDate(e.newDate);
        changes = 1;
      }
      break;
  }
  return changes;
}

}  // namespace

int nameEdit(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) return nameReadOnly(interp);
  NameEdit e;
  if (parseNameEdit(interp, slot, argc, argv, e) != TCL_OK) return TCL_ERROR;
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(slot);
  if (prepareNewValue(interp, slot, argv[6], e) != TCL_OK) return TCL_ERROR;
  if (!nameEntriesLoaded(slot)) return nameFailure(interp, "Error reading index file.");

  NameBase& names = *slot->nameBase;
  GameIndex& index = *slot->index;
  std::uint32_t changes = 0;
  std::vector<bool> touchedPlayers;
  bool writeFailed = false;
  for (std::uint32_t g = 0; g < slot->numGames; ++g) {
    const IndexEntry& entry = *index.GetEntry(g);
    if (e.selection == 'f' && slot->currentFilter()->Get(g) == 0) continue;
    if (e.selection == 'c' && !e.crosstable.Holds(entry)) continue;
    IndexEntry copy = entry;
    std::uint32_t gameOldId = e.oldId;
    const std::uint32_t gameChanges = editEntry(e, names, entry, copy, &gameOldId, touchedPlayers);
    if (gameChanges == 0) continue;
    if (index.WriteEntries(&copy, g, 1) != OK) {
      writeFailed = true;
      break;
    }
    changes += gameChanges;
    if (e.type <= kEditRound) moveFrequency(names, e.nameType, gameOldId, e.newId, gameChanges);
  }
  // Games changed before a failed write stay changed.
  if (changes > 0 && (e.type == kEditPlayer || e.type == kEditRating || e.type == kEditDate))
    refreshAfterEdit(slot, e.type, touchedPlayers);
  if (writeFailed || index.WriteHeader() != OK)
    return nameFailure(interp, "Error writing index file.");

  char count[16];
  std::snprintf(count, sizeof count, "%u", changes);
  if (e.type == kEditRating)
    Tcl_AppendResult(interp, "Edited rating for ", count, " games of \"", e.oldText, "\".",
                     nullptr);
  else
    Tcl_AppendResult(interp, "Changed ", count, " of \"", e.oldText, "\" to \"", e.newText, "\".",
                     nullptr);
  return TCL_OK;
}
