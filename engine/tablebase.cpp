/*
 * Stub answers for the whole interface: arguments are ignored and no state is kept.
 */
#include "engine/tablebase.h"

bool tbAvailable() { return false; }

unsigned tbInitDirectory(const char*) { return 0; }

void tbSetCacheSize(std::uint64_t) {}

bool tbMaterialAvailable(const MaterialSignature&) { return false; }

ErrorCode tbProbe(const Position&, int*) { return ERROR_NotFound; }
