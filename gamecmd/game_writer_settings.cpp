#include "gamecmd/game_writer_settings.h"

#include "slots/base_slot.h"

namespace {
// Interpreter thread only, like the slots they belong to.
WriterSettings slotSettings[kSlotCount];
WriterSettings scratchSettings;
}  // namespace

WriterSettings& slotWriterSettings(const BaseSlot* slot) {
  return slotSettings[slotNumber(slot) - 1];
}

WriterSettings& scratchWriterSettings() { return scratchSettings; }
