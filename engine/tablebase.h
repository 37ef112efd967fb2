// The tablebase interface that the position and game commands and ko_info
// call. This build has no tablebase behind it: nothing is ever available and
// every probe answers "not found", so the callers' tablebase texts stay
// empty. (Syzygy files are probed separately, by ko_syzygy.)
#pragma once

#include <cstdint>

#include "core/error_codes.h"
#include "core/material_signature.h"

class Position;

bool tbAvailable();
// Number of tables found in the directory: always 0.
unsigned tbInitDirectory(const char* directory);
void tbSetCacheSize(std::uint64_t bytes);
bool tbMaterialAvailable(const MaterialSignature& material);
// OK with the score in *result when the position was found; here always
// ERROR_NotFound, and *result is not written.
ErrorCode tbProbe(const Position& pos, int* result);
