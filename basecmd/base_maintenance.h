// The ko_base minor commands that rewrite or repair whole databases:
// merging by order files (base_merge.cpp), upgrading old indexes and
// repairing name ids (base_upgrade.cpp), and the duplicate search
// (base_duplicates.cpp). Their handlers take the whole argument vector
// (argv[0] "ko_base", argv[1] the minor command), as the table in
// cmd_base.cpp passes it.
#pragma once

#include <tcl.h>

#include <string>

#include "slots/base_slot.h"

// The marker that a merge leaves beside its target while it runs.
constexpr const char* kMergeMarkerSuffix = ".kfu";

// ko_base fusion debut <target> {orderFile base ...} | etape ?n? | fin | annuler
int baseFusion(Tcl_Interp* interp, int argc, const char* argv[]);
// For the open of a database: when a merge into it was stopped part-way (its
// marker is there), the text that says so, and the marker goes once the
// database is open for writing (the note is given once); else "".
std::string takeInterruptedMergeNote(const BaseSlot& slot);
// ko_base upgrade <old-database>
int baseUpgrade(Tcl_Interp* interp, int argc, const char* argv[]);
// ko_base fixCorrupted <database>
int baseFixCorrupted(Tcl_Interp* interp, int argc, const char* argv[]);
// ko_base duplicates ?-option value ...?
int baseDuplicates(Tcl_Interp* interp, int argc, const char* argv[]);
// The processors the duplicate search shares the decoding of main lines
// among (one of them is the interpreter's thread); 0, the default: those
// this process may run on. Set on the interpreter's thread (tests).
extern unsigned duplicatesProcessors;
