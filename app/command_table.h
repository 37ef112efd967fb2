// The 31 script commands of the GUI program, in the order start-up registers
// them.
#pragma once

#include "slots/command_layer.h"

struct CommandTableEntry {
  const char* name;
  CommandHandler handler;
};

constexpr int kCommandCount = 31;
extern const CommandTableEntry kCommandTable[kCommandCount];
