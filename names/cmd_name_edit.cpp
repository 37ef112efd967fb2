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

}  // namespace

int nameEdit(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) return nameReadOnly(interp);
  if (argc < 3) return usageError(interp, kEditUsage);
  const int type = findUniqueWord(argv[2], kEditTypes);
  if (type < 0 || argc != (type == kEditRating ? 8 : 7)) return usageError(interp, kEditUsage);
  const char selection = argv[3][0];
  if (selection != 'a' && selection != 'f' && selection != 'c')
    return usageError(interp, kEditUsage);
  const char* oldText = argv[4];
  const char* newText = argv[5];
  const bool isDate = type == kEditDate || type == kEditEventDate;
  const std::uint32_t nameType =
      type == kEditRating ? kNamePlayer : static_cast<std::uint32_t>(type);
  const bool pattern = !isDate && parseBooleanWord(argv[argc - 1]);
  const bool star = std::strcmp(oldText, "*") == 0;
  NameBase& names = *slot->nameBase;

  std::uint32_t oldId = 0;
  if (isDate) {
    if (star && selection == 'a') return nameFailure(interp, kStarNotForAll);
  } else if (!pattern) {
    if (names.FindExact(nameType, oldText, &oldId) != OK) {
      Tcl_AppendResult(interp, "The ", nameTypeWord(nameType), " name \"", oldText,
                       "\" does not exist.", nullptr);
      return TCL_ERROR;
    }
  } else if (star && nameType == kNamePlayer) {
    return nameFailure(interp, kStarNotForPlayers);
  } else if (star && selection == 'a') {
    return nameFailure(interp, kStarNotForAll);
  }
  Crosstable crosstable;
  if (selection == 'c' && !findCrosstable(slot, &crosstable))
    return nameFailure(interp, "There are no crosstable games.");
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(slot);

  std::uint32_t newId = 0;
  std::uint16_t ratingWord = 0;
  PackedDate oldDate = 0;
  PackedDate newDate = 0;
  if (type <= kEditRound) {
    if (nameIdAdding(names, nameType, newText, &newId) != OK)
      return nameFailure(interp, "Name file is full; cannot add name.");
    if (!slot->memoryOnly && names.WriteFile() != OK) {
      namesAsInTheFile(slot);
      return nameFailure(interp, "Error writing name file.");
    }
  } else if (type == kEditRating) {
    ratingWord = static_cast<std::uint16_t>((parseUnsigned(newText) & 0x0FFF) |
                                            ((ratingTypeFromWord(argv[6]) & 0xF) << 12));
  } else {
    if (!star) oldDate = dateFromText(oldText);
    newDate = dateFromText(newText);
  }
  if (!nameEntriesLoaded(slot)) return nameFailure(interp, "Error reading index file.");

  auto matches = [&](std::uint32_t id) {
    if (!pattern) return id == oldId;
    return Tcl_StringMatch(names.GetName(nameType, id), oldText) != 0;
  };
  GameIndex& index = *slot->index;
  std::uint32_t changes = 0;
  // The players whose games change (the old and the new side of a rename,
  // the rated sides, both players of a game whose date changes).
  std::vector<bool> touchedPlayers;
  auto touch = [&](std::uint32_t id) {
    if (id >= names.count[kNamePlayer]) return;
    if (touchedPlayers.size() <= id) touchedPlayers.resize(names.count[kNamePlayer]);
    touchedPlayers[id] = true;
  };
  bool writeFailed = false;
  for (std::uint32_t g = 0; g < slot->numGames; ++g) {
    const IndexEntry& entry = *index.GetEntry(g);
    if (selection == 'f' && slot->currentFilter->Get(g) == 0) continue;
    if (selection == 'c' && !crosstable.Holds(entry)) continue;
    IndexEntry copy = entry;
    std::uint32_t gameChanges = 0;
    std::uint32_t gameOldId = oldId;
    switch (type) {
      case kEditPlayer:
        for (int side = 0; side < 2; ++side) {
          const std::uint32_t id = sideId(entry, side);
          if (!matches(id)) continue;
          setSideId(&copy, side, newId);
          ++gameChanges;
          gameOldId = id;
          touch(id);
          touch(newId);
          if (pattern) break;  // a pattern renames one side: White first
        }
        break;
      case kEditEvent:
      case kEditSite:
      case kEditRound:
        if (const std::uint32_t id = entry.GetNameId(nameType); matches(id)) {
          setNameId(&copy, nameType, newId);
          gameChanges = 1;
          gameOldId = id;
        }
        break;
      case kEditRating:
        for (int side = 0; side < 2; ++side) {
          if (!matches(sideId(entry, side))) continue;
          if (side == 0)
            copy.SetWhiteRatingWord(ratingWord);
          else
            copy.SetBlackRatingWord(ratingWord);
          ++gameChanges;
          touch(sideId(entry, side));
        }
        break;
      case kEditDate:
        if (star || entry.GetDate() == oldDate) {
          copy.SetDate(newDate);
          gameChanges = 1;
          touch(entry.GetWhite());
          touch(entry.GetBlack());
        }
        break;
      default:
        if (star || entry.GetEventDate() == oldDate) {
          copy.SetEventDate(newDate);
          gameChanges = 1;
        }
        break;
    }
    if (gameChanges == 0) continue;
    if (index.WriteEntries(&copy, g, 1) != OK) {
      writeFailed = true;
      break;
    }
    changes += gameChanges;
    if (type <= kEditRound) moveFrequency(names, nameType, gameOldId, newId, gameChanges);
  }
  // Games changed before a failed write stay changed.
  if (changes > 0 && (type == kEditPlayer || type == kEditRating || type == kEditDate))
    refreshAfterEdit(slot, type, touchedPlayers);
  if (writeFailed || index.WriteHeader() != OK)
    return nameFailure(interp, "Error writing index file.");

  char count[16];
  std::snprintf(count, sizeof count, "%u", changes);
  if (type == kEditRating)
    Tcl_AppendResult(interp, "Edited rating for ", count, " games of \"", oldText, "\".", nullptr);
  else
    Tcl_AppendResult(interp, "Changed ", count, " of \"", oldText, "\" to \"", newText, "\".",
                     nullptr);
  return TCL_OK;
}
