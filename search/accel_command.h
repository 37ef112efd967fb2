// ko_search accel info|build|delete: the search accelerator file of a
// database (storage/accel_file.h), checked, written or completed, removed.
#pragma once

#include <tcl.h>

#include <string>

#include "search/scan_pool.h"
#include "slots/base_slot.h"
#include "storage/accel_file.h"

// base path + ".vqa".
std::string accelFilePath(const BaseSlot* slot);
// The validity of the slot's file and the games still to compute.
AccelCheck checkAccelerator(const BaseSlot* slot);

enum class AccelBuildResult { Built, Interrupted, MemoryOnly, CannotWrite };
struct AccelBuildOutcome {
  AccelBuildResult result = AccelBuildResult::Built;
  std::uint32_t computed = 0;
};
// Writes the file whole (none or stale) or completes it (update); the
// signatures are computed by the pool through the host given.
AccelBuildOutcome buildAccelerator(BaseSlot* slot, bool progress, const ScanHost& host);

// ko_search accel ...
int searchAccel(Tcl_Interp* interp, int argc, const char* argv[]);
