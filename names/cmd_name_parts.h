// The sub-commands of ko_name that live in files of their own beside
// cmd_name.cpp, and the few helpers they share with it.
#pragma once

#include <tcl.h>

#include <vector>

#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/name_base.h"

// ko_name spellcheck and correct (cmd_name_correct.cpp).
int nameSpellcheck(Tcl_Interp* interp, int argc, const char* argv[]);
int nameCorrect(Tcl_Interp* interp, int argc, const char* argv[]);
// ko_name info (cmd_name_info.cpp).
int nameInfo(Tcl_Interp* interp, int argc, const char* argv[]);
// ko_name edit (cmd_name_edit.cpp).
int nameEdit(Tcl_Interp* interp, int argc, const char* argv[]);

// After a command moved games to other players or changed their ratings or
// dates: the figures the slot derives from the entries become those that
// reopening the database gives. The touched players (by id: those whose
// games changed, on either side of a move) have their highest rating and
// date range counted again from all their games, since a recount alone only
// raises them; the statistics are recomputed. The name frequencies are the
// caller's.
void refreshPlayerFigures(BaseSlot* slot, const std::vector<bool>& touchedPlayers);
// The same after rating or date changes, which the opening trees hold too:
// the trees are also dropped from both caches and from the tree cache file.
void refreshAfterRatingChanges(BaseSlot* slot, const std::vector<bool>& touchedPlayers);
// After the name file could not be written: a name that the command added
// exists in memory only, with no games, and a reopening would not show it.
// Unless names of saved games still wait for the file (namesDirty), the
// names in memory become those of the file again, with the figures that
// the opening derives from the entries; when the file cannot be read back,
// memory stays as it is.
void namesAsInTheFile(BaseSlot* slot);

// The not-open and read-only answers, status 1.
inline int nameReadOnly(Tcl_Interp* interp) {
  return errorResult(interp, trMessage(interp, "ErrReadOnly"));
}
inline int nameFailure(Tcl_Interp* interp, const char* message) {
  return errorResult(interp, message);
}

// Index entries are read whole before a walk when the base has not loaded them.
inline bool nameEntriesLoaded(BaseSlot* slot) {
  if (slot->numGames == 0 || slot->index->GetEntry(0) != nullptr) return true;
  return slot->index->LoadAllEntries() == OK;
}

// The id of a name, added when absent: an existing name is found even when
// its type can take no more names.
inline ErrorCode nameIdAdding(NameBase& names, std::uint32_t type, const char* name,
                              std::uint32_t* id) {
  if (names.FindExact(type, name, id) == OK) return OK;
  return names.AddName(type, name, id);
}

// "player", "event", "site" or "round".
inline const char* nameTypeWord(std::uint32_t type) {
  constexpr const char* kWords[] = {"player", "event", "site", "round"};
  return type < 4 ? kWords[type] : "";
}
