// The 31 script commands of the GUI program, in the order start-up registers
// them. A command whose handler is not part of this build yet is registered
// with commandNotAvailable, so that its name exists and a call answers a
// clear error.
#pragma once

#include "slots/command_layer.h"

struct CommandTableEntry {
  const char* name;
  CommandHandler handler;
};

constexpr int kCommandCount = 31;
extern const CommandTableEntry kCommandTable[kCommandCount];
