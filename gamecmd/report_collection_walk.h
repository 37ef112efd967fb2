// The collection of a report: the games of the slot's database filter, at
// the ply their filter byte gives, walked in game order with the progress
// and stop check every kReportProgressInterval games. On a base on disk with
// enough games and processors, the games of a stretch are read, decoded and
// made into report lines ahead on the worker pool's threads; the walk then
// adds them to the report in game order, so that the report and the filter
// are the serial walk's.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "gamecmd/report_collection.h"
#include "slots/base_slot.h"

constexpr std::uint32_t kReportProgressInterval = 2000;

enum class ReportCollection { Done, Stopped, ReadFailed, DecodeFailed };

// Games the filter selects but whose byte lies at the end of their line
// leave the filter. `armed`: progress is reported; `processors` as the
// machine's (the command gives the process's own).
ReportCollection collectReportGames(Tcl_Interp* interp, BaseSlot& slot, OpeningReport& report,
                                    std::uint32_t maxExtraMoves, bool armed, unsigned processors);
