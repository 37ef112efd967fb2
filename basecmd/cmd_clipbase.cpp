// ko_clipbase: dispatch and the three minor commands.
#include "basecmd/cmd_clipbase.h"

#include "core/game.h"
#include "core/game_writer.h"
#include "core/record_buffer.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/save_game.h"

namespace {

constexpr unsigned kDecodeTagsAndComments = 3;

// The number the game writer gives to the game's location: writing a copy
// of the game with it as the limit leaves the copy at the same move, in the
// same variation.
std::uint32_t locationItem(Game& game, TextBuffer& text) {
  text.Clear();
  return game.WritePgnFull(text, WriterSettings{}).currentMoveNumber;
}

void placeAt(Game& game, TextBuffer& text, std::uint32_t item) {
  text.Clear();
  game.WritePgnLimited(text, WriterSettings{}, item);
}

// Encodes `from` into the buffer and decodes it into `to` (cleared first).
// 0, or the message of the step that failed.
const char* copyByRecord(Game& from, RecordBuffer& buffer, Game& to) {
  from.SaveLocation();
  buffer.ResetForWrite();
  const ErrorCode encoded = from.EncodeRecord(buffer);
  from.RestoreLocation();
  if (encoded != OK) return "Error encoding game.";
  buffer.Rewind();
  to.Clear();
  if (to.DecodeRecord(buffer, kDecodeTagsAndComments) != OK) return "Error decoding game.";
  to.CopyStandardTags(from);
  return nullptr;
}

int clipbaseCopy(Tcl_Interp* interp) {
  BaseSlot* clip = clipbaseSlot;
  BaseSlot* slot = currentSlot;
  if (!clip->inUse) return errorResult(interp, "The clipbase is not open.");
  if (slot == clip) return errorResult(interp, "You are already in the clipbase database.");
  if (clip->IsReadOnly()) return errorResult(interp, trMessage(interp, "ErrReadOnly"));
  if (slotIsBusy(clip)) return refuseBusySlot(interp);
  clip->ClearUndoHistory();
  clip->altered = 0;
  Game& game = *slot->game;
  if (const char* failed = copyByRecord(game, *slot->recordBuffer, *clip->game))
    return errorResult(interp, failed);
  placeAt(*clip->game, *clip->textBuffer, locationItem(game, *clip->textBuffer));

  game.SaveLocation();
  Tcl_ResetResult(interp);
  const int saved = saveGameToSlot(interp, &game, 0, clip);
  game.RestoreLocation();
  if (saved != 0) return TCL_ERROR;
  clip->currentGameNumber = clip->numGames - 1;
  clip->index->LoadAllEntries();
  clip->RecomputeStatistics();
  clearTreeCaches(clip);
  return TCL_OK;
}

int clipbasePaste(Tcl_Interp* interp) {
  BaseSlot* clip = clipbaseSlot;
  BaseSlot* slot = currentSlot;
  if (slot == clip) return TCL_OK;
  Game& source = *clip->game;
  const std::uint32_t item = locationItem(source, *slot->textBuffer);
  // The undo history belongs to the game that is replaced.
  slot->ClearUndoHistory();
  if (const char* failed = copyByRecord(source, *slot->recordBuffer, *slot->game))
    return errorResult(interp, failed);
  slot->currentGameNumber = kNoGameNumber;
  slot->altered = 1;
  placeAt(*slot->game, *slot->textBuffer, item);
  return TCL_OK;
}

int clipbaseClear(Tcl_Interp* interp) {
  if (slotIsBusy(clipbaseSlot)) return refuseBusySlot(interp);
  return clearClipbase(interp);
}

}  // namespace

int cmdClipbase(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  static const char* const kMinors[] = {"copy", "clear", "paste", nullptr};
  const int which = argc == 2 ? findUniqueWord(argv[1], kMinors) : -1;
  if (which < 0) return minorCommandError(interp, "ko_clipbase", kMinors);
  switch (which) {
    case 0: return clipbaseCopy(interp);
    case 1: return clipbaseClear(interp);
    default: return clipbasePaste(interp);
  }
}
