#include "slots/save_game.h"

#include <cstdio>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/record_buffer.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/filter.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/game_record_entry.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

// The five names of a game in the order they are stored: White, Black,
// event, site, round, with the name type of each.
constexpr int kGameNames = 5;
constexpr std::uint32_t kNameTypeOf[kGameNames] = {kNamePlayer, kNamePlayer, kNameEvent, kNameSite,
                                                   kNameRound};
constexpr const char* kSaveLimitMessage[kGameNames] = {
    "Player Name limit of %u exceeded\n", "Player Name limit of %u exceeded\n",
    "Event Name limit of %u exceeded\n", "Site Name limit of %u exceeded\n",
    "Round Name limit of %u exceeded\n"};
constexpr const char* kCopyLimitMessage[kGameNames] = {
    "Too many player names.", "Too many player names.", "Too many event names.",
    "Too many site names.", "Too many round names."};

void appendMessage(Tcl_Interp* interp, const char* text) {
  Tcl_AppendResult(interp, text, nullptr);
}

void appendFormatted(Tcl_Interp* interp, const char* format, std::uint32_t a, std::uint32_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  appendMessage(interp, text);
}

// The refusals shared by both operations, in this order: a slot not in use,
// a read-only file database, a full clipbase (which refuses replacements too).
bool refuseTarget(Tcl_Interp* interp, const BaseSlot* slot) {
  if (!slot->inUse) {
    appendMessage(interp, trMessage(interp, "ErrNotOpen"));
    return true;
  }
  if (slot->fileMode == kFileModeReadOnly && !slot->memoryOnly) {
    appendMessage(interp, trMessage(interp, "ErrReadOnly"));
    return true;
  }
  if (slot == clipbaseSlot && slot->numGames >= kClipbaseGameLimit) {
    appendFormatted(interp, "The clipbase has a limit of %u games.\n", kClipbaseGameLimit);
    return true;
  }
  return false;
}

std::uint32_t entryNameId(const IndexEntry& entry, int which) {
  switch (which) {
    case 0: return entry.GetWhite();
    case 1: return entry.GetBlack();
    case 2: return entry.GetEvent();
    case 3: return entry.GetSite();
    default: return entry.GetRound();
  }
}

void setEntryNameId(IndexEntry& entry, int which, std::uint32_t id) {
  switch (which) {
    case 0: entry.SetWhite(id); break;
    case 1: entry.SetBlack(id); break;
    case 2: entry.SetEvent(id); break;
    case 3: entry.SetSite(id); break;
    default: entry.SetRound(id); break;
  }
}

const char* gameNameText(const Game& game, int which) {
  const char* text = nullptr;
  switch (which) {
    case 0: text = game.GetWhite(); break;
    case 1: text = game.GetBlack(); break;
    case 2: text = game.GetEvent(); break;
    case 3: text = game.GetSite(); break;
    default: text = game.GetRound(); break;
  }
  return (text == nullptr || *text == '\0') ? "?" : text;
}

// The id of a name of the game from the cache, when the same text was saved
// in that field (or, for a player, in the other player's field) last time.
bool cachedNameId(const NameBase& names, int which, const char* text, SaveBatch* cache,
                  std::uint32_t* id) {
  if (cache == nullptr) return false;
  if (cache->names != &names) {
    for (bool& valid : cache->valid) valid = false;
    cache->names = &names;
  }
  const int other = which == 0 ? 1 : which == 1 ? 0 : which;
  for (int field : {which, other}) {
    if (cache->valid[field] && cache->text[field] == text) {
      *id = cache->id[field];
      cache->text[which] = text;
      cache->id[which] = *id;
      cache->valid[which] = true;
      return true;
    }
  }
  return false;
}

// The ids of a game's five names (texts), with their nodes where the name
// base was asked (null for a name the cache gave): the names not in the cache
// are looked up together. Answers -1, or which name the name base refused
// (its type is full; the names before it have their ids).
int gameNameIds(NameBase& names, const char* const* texts, SaveBatch* cache, std::uint32_t* ids,
                NameNode** nodes) {
  std::uint32_t types[kGameNames];
  const char* asked[kGameNames];
  int which[kGameNames];
  std::size_t n = 0;
  for (int i = 0; i < kGameNames; ++i) {
    nodes[i] = nullptr;
    if (cachedNameId(names, i, texts[i], cache, &ids[i])) continue;
    types[n] = kNameTypeOf[i];
    asked[n] = texts[i];
    which[n++] = i;
  }
  std::uint32_t found[kGameNames];
  NameNode* foundNodes[kGameNames];
  std::size_t done = 0;
  const ErrorCode added = names.AddNames(n, types, asked, found, foundNodes, &done);
  for (std::size_t k = 0; k < done; ++k) {
    ids[which[k]] = found[k];
    nodes[which[k]] = foundNodes[k];
    if (cache != nullptr) {
      cache->text[which[k]] = asked[k];
      cache->id[which[k]] = found[k];
      cache->valid[which[k]] = true;
    }
  }
  if (added == OK) return -1;
  if (cache != nullptr) cache->valid[which[done]] = false;
  return which[done];
}

// One more game uses the name; it may become the type's most frequent one.
// The node is the one the name base answered, or null to look it up.
void raiseFrequency(NameBase& names, std::uint32_t type, std::uint32_t id, NameNode* node) {
  if (node == nullptr) node = names.GetNode(type, id);
  if (node == nullptr) return;
  ++node->frequency;
  if (node->frequency > names.maxFrequency[type]) {
    names.maxFrequency[type] = node->frequency;
    names.mostFrequent[type] = node;
  }
}

// One game fewer uses the name (ids beyond the type's names are skipped; the
// type's highest frequency is not lowered).
void lowerFrequency(NameBase& names, std::uint32_t type, std::uint32_t id) {
  if (id >= names.count[type]) return;
  NameNode* node = names.GetNode(type, id);
  if (node != nullptr && node->frequency > 0) --node->frequency;
}

// The record is in the slot's recordBuffer: appends it to the game-data file
// and records where it went in the entry. The record is written to the file
// at once: the entry that points to it may reach the index file next (a
// replaced game's entry is written at once, and any header written later
// counts an appended one), and a crash must never leave an entry that points
// past the end of the game file. A record that cannot be written is taken
// back, so that the slot's later reads and appends work on what the file
// holds.
bool appendRecord(Tcl_Interp* interp, BaseSlot* slot, IndexEntry& entry, bool batched) {
  RecordBuffer& buffer = *slot->recordBuffer;
  buffer.Rewind();
  std::uint32_t offset = 0;
  // A batch writes its records a block at a time, before the entries that
  // point to them (flushSaveBatch).
  GameFile& games = *slot->gameFile;
  const ErrorCode added =
      batched ? games.AddRecord(buffer, &offset) : games.AddRecordWritten(buffer, &offset);
  if (added != OK) {
    appendMessage(interp, "Error writing game file.");
    return false;
  }
  entry.SetOffset(offset);
  entry.SetLength(buffer.Length());
  return true;
}

// Adds the entry as a new game and writes it, or leaves it in the batch to
// be written with the others. An entry whose write fails is withdrawn, so
// the index never counts a game it does not hold.
bool appendEntry(Tcl_Interp* interp, BaseSlot* slot, const IndexEntry& entry, SaveBatch* batch) {
  GameIndex& index = *slot->index;
  std::uint32_t number = 0;
  if (index.AddEntry(&number, nullptr, false) != OK) {
    appendFormatted(interp, "Vorq maximum games (%u) reached.\n", kIndexMaxGames);
    return false;
  }
  IndexEntry* loaded = index.GetEntry(number);
  if (batch != nullptr && loaded != nullptr) {
    // The batch holds one run of games of one slot, which the index file
    // holds up to its first one.
    if (batch->pendingCount > 0 &&
        (batch->slot != slot || batch->pendingStart + batch->pendingCount != number)) {
      if (flushSaveBatch(interp, *batch) != 0) {
        if (index.header.numGames > number) index.header.numGames = number;
        return false;
      }
    }
    *loaded = entry;
    if (batch->pendingCount == 0) {
      batch->slot = slot;
      batch->pendingStart = number;
    }
    ++batch->pendingCount;
    return true;
  }
  if (index.WriteEntries(&entry, number, 1) != OK) {
    // The index no longer counts the game (nor any it does not hold).
    if (index.header.numGames > number) index.header.numGames = number;
    appendMessage(interp, "Error writing index file.");
    return false;
  }
  return true;
}

// Takes the last games of a filter out again.
void truncateFilter(Filter* filter, std::uint32_t games) {
  if (filter == nullptr || filter->count <= games) return;
  for (std::uint32_t i = games; i < filter->count; ++i)
    if (filter->values[i] != 0) --filter->selected;
  filter->count = games;
  filter->ForgetCachedIndex();
}

// After an append: numGames follows the index, every filter gets the new
// game selected, and the duplicate links no longer fit the database.
void finishAppend(BaseSlot* slot) {
  slot->numGames = slot->index->NumGames();
  slot->currentFilter()->Append(1);
  if (slot->databaseFilter() != slot->currentFilter()) slot->databaseFilter()->Append(1);
  if (slot->treeFilter() != nullptr) slot->treeFilter()->Append(1);
  slot->duplicateLinks.reset();
}

}  // namespace

int saveGameToSlotReporting(Tcl_Interp* interp, Game* game, std::uint32_t gameNumber,
                            BaseSlot* slot, ErrorCode* encodeError, bool quietWhenTooLarge,
                            SaveBatch* batch) {
  if (encodeError != nullptr) *encodeError = OK;
  if (refuseTarget(interp, slot)) return 1;
  const bool replacing = gameNumber != 0;
  if (replacing && gameNumber > slot->numGames) {
    appendMessage(interp, "Invalid game number.\n");
    return 1;
  }

  RecordBuffer& buffer = *slot->recordBuffer;
  buffer.ResetForWrite();
  IndexEntry entry;
  entry.Init();
  const ErrorCode encoded = encodeRecordWithEntry(*game, buffer, &entry);
  if (encoded != OK) {
    if (encodeError != nullptr) *encodeError = encoded;
    if (!(quietWhenTooLarge && encodeErrorIsTooLarge(encoded))) {
      // The encoder answers "too large" for a record past the limit and for
      // variations nested past its depth bound: only the first has a size
      // that failed.
      if (encoded == ERROR_GameTooLarge && buffer.Length() > kMaxRecordLength)
        appendFormatted(interp, "Error encoding game. Game size %u, Max game size %u. \n",
                        buffer.Length(), kMaxRecordLength);
      else if (encoded == ERROR_GameTooLarge)
        appendFormatted(interp, "Error encoding game. Variations nested deeper than %u. \n",
                        kRecordMaxVariationDepth);
      else
        appendMessage(interp, "Error encoding game.\n");
    }
    return 1;
  }

  GameIndex& index = *slot->index;
  IndexEntry oldEntry;
  if (replacing) {
    if (!index.entriesLoaded && index.LoadAllEntries() != OK) {
      appendMessage(interp, "Error reading index file.");
      return 1;
    }
    oldEntry = *index.GetEntry(gameNumber - 1);
    char letters[kFlagCount + 1];
    oldEntry.GetFlagLetters(letters, nullptr);
    entry.SetFlagLetters(letters);
  } else if (index.NumGames() >= kIndexMaxGames) {
    appendFormatted(interp, "Vorq maximum games (%u) reached.\n", kIndexMaxGames);
    return 1;
  }

  if (!appendRecord(interp, slot, entry, batch != nullptr && !replacing)) return 1;

  NameBase& names = *slot->nameBase;
  const char* texts[kGameNames];
  for (int i = 0; i < kGameNames; ++i) texts[i] = gameNameText(*game, i);
  std::uint32_t namesBefore = 0;
  for (std::uint32_t type = 0; type < kNameTypes; ++type) namesBefore += names.count[type];
  std::uint32_t ids[kGameNames];
  NameNode* nodes[kGameNames];
  const int refused = gameNameIds(names, texts, batch, ids, nodes);
  slot->namesDirty = 1;
  if (refused >= 0) {
    appendFormatted(interp, kSaveLimitMessage[refused], kNameTypeLimit[kNameTypeOf[refused]]);
    return 1;
  }
  for (int i = 0; i < kGameNames; ++i) setEntryNameId(entry, i, ids[i]);

  std::uint32_t namesAfter = 0;
  for (std::uint32_t type = 0; type < kNameTypes; ++type) namesAfter += names.count[type];
  if (replacing && !slot->memoryOnly && namesAfter != namesBefore && names.WriteFile() != OK) {
    // The replaced game's entry takes effect as soon as it is written: the
    // names it points to must be in the name file by then, or a crash would
    // leave a database that does not open.
    appendMessage(interp, "Error writing name file.");
    return 1;
  }

  if (replacing) {
    if (index.WriteEntries(&entry, gameNumber - 1, 1) != OK) {
      appendMessage(interp, "Error writing index file.");
      return 1;
    }
  } else if (!appendEntry(interp, slot, entry, batch)) {
    return 1;
  }

  for (int i = 0; i < kGameNames; ++i) raiseFrequency(names, kNameTypeOf[i], ids[i], nodes[i]);
  if (replacing) {
    for (int i = 0; i < kGameNames; ++i)
      lowerFrequency(names, kNameTypeOf[i], entryNameId(oldEntry, i));
  } else {
    finishAppend(slot);
    if (batch != nullptr && batch->pendingCount >= kSaveBatchEntries &&
        flushSaveBatch(interp, *batch) != 0)
      return 1;
  }

  // The slot's own game now matches its stored state as far as undo is
  // concerned. Saving another game (an import, a copy) leaves the undo
  // history of the slot's game alone: its unsaved edits stay unsaved.
  if (game == slot->game.get()) {
    slot->savedUndoIndex = slot->undoCursor;
    slot->savedAltered = 0;
  }
  return 0;
}

int appendEncodedGame(Tcl_Interp* interp, BaseSlot* slot, const std::uint8_t* record,
                      std::uint32_t length, const IndexEntry& encodedEntry,
                      const char* const names[kGameNames], SaveBatch* batch) {
  if (refuseTarget(interp, slot)) return 1;
  RecordBuffer& buffer = *slot->recordBuffer;
  buffer.ResetForWrite();
  if (length > 0 && buffer.PutBytes(record, length) != OK) {
    appendMessage(interp, "Error encoding game.\n");
    return 1;
  }
  if (slot->index->NumGames() >= kIndexMaxGames) {
    appendFormatted(interp, "Vorq maximum games (%u) reached.\n", kIndexMaxGames);
    return 1;
  }
  IndexEntry entry = encodedEntry;
  if (!appendRecord(interp, slot, entry, batch != nullptr)) return 1;

  NameBase& nameBase = *slot->nameBase;
  std::uint32_t ids[kGameNames];
  NameNode* nodes[kGameNames];
  const int refused = gameNameIds(nameBase, names, batch, ids, nodes);
  slot->namesDirty = 1;
  if (refused >= 0) {
    appendFormatted(interp, kSaveLimitMessage[refused], kNameTypeLimit[kNameTypeOf[refused]]);
    return 1;
  }
  for (int i = 0; i < kGameNames; ++i) setEntryNameId(entry, i, ids[i]);
  if (!appendEntry(interp, slot, entry, batch)) return 1;
  for (int i = 0; i < kGameNames; ++i) raiseFrequency(nameBase, kNameTypeOf[i], ids[i], nodes[i]);
  finishAppend(slot);
  if (batch != nullptr && batch->pendingCount >= kSaveBatchEntries &&
      flushSaveBatch(interp, *batch) != 0)
    return 1;
  return 0;
}

int saveGameToSlot(Tcl_Interp* interp, Game* game, std::uint32_t gameNumber, BaseSlot* slot) {
  return saveGameToSlotReporting(interp, game, gameNumber, slot, nullptr, false);
}

int copyGameRecord(Tcl_Interp* interp, BaseSlot* source, const RecordBuffer& sourceRecord,
                   const IndexEntry& sourceEntry, BaseSlot* target, SaveBatch* batch) {
  if (refuseTarget(interp, target)) return 1;

  // The source bytes may lie in a block of the target's own game-data file
  // (a copy within one database), which the append can reload: take a copy.
  const std::vector<std::uint8_t> bytes(sourceRecord.Data(),
                                        sourceRecord.Data() + sourceRecord.Length());
  RecordBuffer& buffer = *target->recordBuffer;
  buffer.ResetForWrite();
  if (!bytes.empty() && buffer.PutBytes(bytes.data(), std::uint32_t(bytes.size())) != OK) {
    appendMessage(interp, "Error writing game file.");
    return 1;
  }

  IndexEntry entry = sourceEntry;
  if (target->index->NumGames() >= kIndexMaxGames) {
    appendFormatted(interp, "Vorq maximum games (%u) reached.\n", kIndexMaxGames);
    return 1;
  }
  if (!appendRecord(interp, target, entry, batch != nullptr)) return 1;

  const NameBase& from = *source->nameBase;
  NameBase& names = *target->nameBase;
  const char* texts[kGameNames];
  for (int i = 0; i < kGameNames; ++i) {
    const std::uint32_t type = kNameTypeOf[i];
    const std::uint32_t sourceId = entryNameId(sourceEntry, i);
    texts[i] = "";
    if (sourceId < from.count[type]) {
      texts[i] = from.GetName(type, sourceId);
      if (texts[i] == nullptr || *texts[i] == '\0') texts[i] = "?";
    }
  }
  std::uint32_t ids[kGameNames];
  NameNode* nodes[kGameNames];
  const int refused = gameNameIds(names, texts, nullptr, ids, nodes);
  target->namesDirty = 1;
  if (refused >= 0) {
    appendMessage(interp, kCopyLimitMessage[refused]);
    return 1;
  }
  for (int i = 0; i < kGameNames; ++i) setEntryNameId(entry, i, ids[i]);

  if (!appendEntry(interp, target, entry, batch)) return 1;
  for (int i = 0; i < kGameNames; ++i) raiseFrequency(names, kNameTypeOf[i], ids[i], nodes[i]);
  finishAppend(target);
  if (batch != nullptr && batch->pendingCount >= kSaveBatchEntries &&
      flushSaveBatch(interp, *batch) != 0)
    return 1;
  return 0;
}

namespace {

// Takes the batch's games from `first` to `end` out of the slot again: the
// index no longer counts them, the filters and name frequencies follow.
void withdrawPending(BaseSlot* slot, std::uint32_t first, std::uint32_t end) {
  GameIndex& index = *slot->index;
  const std::uint32_t kept = index.header.numGames < first ? index.header.numGames : first;
  for (std::uint32_t g = kept; g < end; ++g) {
    const IndexEntry& entry =
        index.entryBlocks[g / kIndexEntriesPerBlock][g % kIndexEntriesPerBlock];
    for (int i = 0; i < kGameNames; ++i)
      lowerFrequency(*slot->nameBase, kNameTypeOf[i], entryNameId(entry, i));
  }
  index.header.numGames = kept;
  slot->numGames = kept;
  truncateFilter(slot->currentFilter(), kept);
  if (slot->databaseFilter() != slot->currentFilter()) truncateFilter(slot->databaseFilter(), kept);
  truncateFilter(slot->treeFilter(), kept);
}

}  // namespace

int flushSaveBatch(Tcl_Interp* interp, SaveBatch& batch) {
  if (batch.pendingCount == 0) return 0;
  BaseSlot* slot = batch.slot;
  GameIndex& index = *slot->index;
  const std::uint32_t start = batch.pendingStart;
  const std::uint32_t end = start + batch.pendingCount;
  batch.pendingCount = 0;
  // The records before the entries that point to them.
  GameFile& games = *slot->gameFile;
  if (games.stream && games.cache.dirty && games.fileMode != kFileModeReadOnly &&
      games.FlushBlock(games.cache) != OK) {
    withdrawPending(slot, start, end);
    appendMessage(interp, "Error writing game file.");
    return 1;
  }
  // One write per block of loaded entries.
  ErrorCode written = OK;
  for (std::uint32_t first = start; first < end && written == OK;) {
    const std::uint32_t inBlock = kIndexEntriesPerBlock - first % kIndexEntriesPerBlock;
    const std::uint32_t n = end - first < inBlock ? end - first : inBlock;
    written = index.WriteEntries(index.GetEntry(first), first, n);
    if (written == OK)
      first += n;
    else
      withdrawPending(slot, first, end);  // what was written stays
  }
  if (written != OK) {
    appendMessage(interp, "Error writing index file.");
    return 1;
  }
  return 0;
}
