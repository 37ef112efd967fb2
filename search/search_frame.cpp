/*
 * Turns a filter word into an operation, prepares the filter for it, and gives a running search
 * its stop checks and answer text. applyFilterOp reduces Reset to And over a filter filled with 1,
 * so later steps see And or Or. A counter tells whether a search is already running.
 */
#include "search/search_frame.h"

#include <cstdio>

#include "slots/app_globals.h"
#include "slots/command_layer.h"

FilterOp filterOpOfWord(const char* word) {
  switch (parseTriState(word)) {
    case 0: return FilterOp::And;
    case 1: return FilterOp::Or;
    default: return FilterOp::Reset;
  }
}

FilterOp applyFilterOp(BaseSlot* slot, FilterOp op) {
  if (op != FilterOp::Reset) return op;
  if (slot->inUse) slot->FillFilters(1);
  return FilterOp::And;
}

std::uint32_t gamesToTest(const BaseSlot* slot, FilterOp op) {
  // For Reset this must follow applyFilterOp, or it would read the count from before the fill.
  return op == FilterOp::Or ? slot->numGames : slot->databaseFilter()->selected;
}

SearchFrame::SearchFrame(Tcl_Interp* interp)
    : interp_(interp), armed_(progressTakeArmed()), start_(progressClockNow()) {}

bool SearchFrame::Stop(std::uint32_t done, std::uint32_t total) {
  // Without a bar too: a watchdog stop must end the search.
  if (armed_) progressUpdate(interp_, done, total, false);
  // Asked after the progress update, so a cancel that arrives while events run there is seen by
  // this same call.
  return progressStopRequested();
}

void SearchFrame::Finish() {
  if (armed_) progressFinish(interp_);
}

std::string SearchFrame::AnswerLine(bool stopped, std::uint32_t selected,
                                    std::uint32_t tested) const {
  // h counts hundredths of a second: 1205 prints as 12, the separator, then 05.
  const std::int64_t h = progressCentiseconds(start_, progressClockNow());
  std::string answer;
  if (stopped) {
    answer = trMessage(interp_, "ErrSearchInterrupted");
    answer += "  ";
  }
  // The elapsed time takes the decimal separator that ko_info decimal sets.
  char line[96];
  std::snprintf(line, sizeof line, "%d / %d  (%d%c%02d s)", static_cast<int>(selected),
                static_cast<int>(tested), static_cast<int>(h / 100), filterDecimalSeparator,
                static_cast<int>(h % 100));
  answer += line;
  return answer;
}

namespace {
// A count rather than a flag: when one RunningSearch ends within the life of another,
// searchRunning still answers true.
int runningSearches = 0;
}

RunningSearch::RunningSearch() { ++runningSearches; }
RunningSearch::~RunningSearch() { --runningSearches; }
bool searchRunning() { return runningSearches > 0; }

int refuseSearchWhileBusy(Tcl_Interp* interp, const BaseSlot* slot) {
  if (searchRunning() || slotIsBusy(slot)) return refuseBusySlot(interp);
  return TCL_OK;
}
