#include "gamecmd/slot_game.h"

#include <memory>
#include <utility>

#include "core/game.h"
#include "core/game_record.h"
#include "core/utf8_file.h"
#include "gamecmd/game_location.h"
#include "slots/base_slot.h"
#include "storage/game_standard_tags.h"

StoredGameRead readStoredGame(BaseSlot& slot, std::uint32_t n, Game& game, unsigned decodeFlags) {
  GameIndex& index = *slot.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK) return StoredGameRead::ReadFailed;
  const IndexEntry* entry = index.GetEntry(n);
  if (entry == nullptr) return StoredGameRead::ReadFailed;
  RecordBuffer& record = *slot.recordBuffer;
  record.ResetForWrite();
  if (slot.gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK)
    return StoredGameRead::ReadFailed;
  if (game.DecodeRecord(record, decodeFlags) != OK) return StoredGameRead::DecodeFailed;
  gameLoadStandardTags(game, *entry, *slot.nameBase);
  return StoredGameRead::Ok;
}

std::uint16_t openingPly(const BaseSlot& slot, std::uint32_t n) {
  unsigned v = 0;
  if (slot.currentFilter() != nullptr && n < slot.currentFilter()->count)
    v = slot.currentFilter()->Get(n);
  if (v <= 1 && slot.treeFilter() != nullptr && n < slot.treeFilter()->count)
    v = slot.treeFilter()->Get(n);
  return v > 0 ? std::uint16_t(v - 1) : 0;
}

void makeUndoPoint(BaseSlot& slot) {
  for (int i = slot.undoCursor + 1; i <= slot.undoTop; ++i) slot.undoGames[i].reset();
  ++slot.undoCursor;
  if (slot.undoCursor == kUndoGames) {
    for (int i = 0; i + 1 < kUndoGames; ++i) slot.undoGames[i] = std::move(slot.undoGames[i + 1]);
    slot.undoGames[kUndoGames - 1].reset();
    slot.undoCursor = kUndoGames - 1;
    // The saved state fell out of the history: no undo can reach it any more.
    if (slot.savedUndoIndex < 0) {
      slot.savedUndoIndex = -1;
      slot.savedAltered = 1;
    } else {
      --slot.savedUndoIndex;
    }
  }
  slot.undoTop = slot.undoCursor;

  Game& current = *slot.game;
  const GameLocation location = captureLocation(current);
  auto snapshot = std::make_unique<Game>();
  RecordBuffer& record = *slot.recordBuffer;
  record.ResetForWrite();
  if (current.EncodeRecord(record) == OK) {
    record.Rewind();
    snapshot->DecodeRecord(record, DECODE_All);
  }
  snapshot->CopyStandardTags(current);
  restoreLocation(current, location);
  restoreLocation(*snapshot, location);
  slot.undoGames[slot.undoCursor] = std::move(snapshot);
}

namespace {

// The current game and snapshot i change places; the push stack stays under
// whichever game is current.
void exchangeWithSnapshot(BaseSlot& slot, int i) {
  Game* below = slot.game->stackedGame;
  const std::uint8_t belowAltered = slot.game->stackedAltered;
  std::swap(slot.game, slot.undoGames[i]);
  slot.undoGames[i]->stackedGame = nullptr;
  slot.undoGames[i]->stackedAltered = 0;
  slot.game->stackedGame = below;
  slot.game->stackedAltered = belowAltered;
}

void alteredAfterStep(BaseSlot& slot) {
  slot.altered = slot.undoCursor == slot.savedUndoIndex ? slot.savedAltered : 1;
}

}  // namespace

bool undoGame(BaseSlot& slot) {
  if (slot.undoCursor < 0 || !slot.undoGames[slot.undoCursor]) return false;
  exchangeWithSnapshot(slot, slot.undoCursor);
  --slot.undoCursor;
  alteredAfterStep(slot);
  return true;
}

bool redoGame(BaseSlot& slot) {
  if (slot.undoCursor >= slot.undoTop || !slot.undoGames[slot.undoCursor + 1]) return false;
  ++slot.undoCursor;
  exchangeWithSnapshot(slot, slot.undoCursor);
  alteredAfterStep(slot);
  return true;
}

ErrorCode reorderGame(BaseSlot& slot, std::uint32_t source, std::uint32_t destination) {
  GameIndex& index = *slot.index;
  const std::uint32_t n = index.NumGames();
  const std::uint32_t s = source - 1;
  const std::uint32_t d = destination - 1;
  // Element j + 1 of the order names the game that goes to place j.
  index.sortOrder.reset(new std::uint32_t[std::size_t(n) + 1]);
  std::uint32_t* order = index.sortOrder.get();
  order[0] = n;
  for (std::uint32_t j = 0; j < n; ++j) order[j + 1] = j;
  if (s < d) {
    for (std::uint32_t j = s; j < d; ++j) order[j + 1] = j + 1;
  } else {
    for (std::uint32_t j = d + 1; j <= s; ++j) order[j + 1] = j - 1;
  }
  order[d + 1] = s;
  std::unique_ptr<std::uint32_t[]> moved(new std::uint32_t[std::size_t(n) + 1]);
  for (std::uint32_t j = 0; j <= n; ++j) moved[j] = order[j];

  const ErrorCode written = index.WriteInOrder();
  // A failed write leaves the old file, the entries and the order array as
  // they were. Once the new file is in place the entries follow it and use
  // up the order array, also when reopening it (ERROR_FileOpen, the index
  // then without a stream) or closing the replaced file failed; so must the
  // filter and the trees.
  if (written != OK && index.sortOrder) {
    index.sortOrder.reset();
    return written;
  }
  if (Filter* filter = slot.currentFilter(); filter != nullptr && filter->count == n) {
    std::unique_ptr<std::uint8_t[]> old(new std::uint8_t[n]);
    for (std::uint32_t j = 0; j < n; ++j) old[j] = filter->values[j];
    for (std::uint32_t j = 0; j < n; ++j) filter->values[j] = old[moved[j + 1]];
    filter->ForgetCachedIndex();
  }
  discardTrees(&slot);
  return written;
}
