// The frame every search of ko_search shares: the filter operation that
// decides which games are tested, the progress and stop checks made while the
// games are walked, and the answer line.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "host/slots/base_slot.h"
#include "host/slots/progress_bar.h"

enum class FilterOp { And, Or, Reset };

// Only the first character counts: '0', 'A', 'a' AND; '1', 'O', 'o' OR;
// anything else (the empty word included) RESET.
FilterOp filterOpOfWord(const char* word);

// RESET fills the slot's database filter (and a separate current filter)
// with 1 and answers AND; the other operations are answered unchanged.
FilterOp applyFilterOp(BaseSlot* slot, FilterOp op);

// The count of games tested that the answer line shows: the base's games for
// OR, else the database filter's selected count when the search starts.
std::uint32_t gamesToTest(const BaseSlot* slot, FilterOp op);

// One run of a search on the interpreter's thread.
class SearchFrame {
 public:
  // Takes the armed bar for this run, clears the cancel byte, notes the time.
  explicit SearchFrame(Tcl_Interp* interp);
  // A progress point (every N games walked): reports done of total and runs
  // the pending events, then answers whether the walk must stop (the
  // watchdog's stop or a cancel). Without an armed bar it answers false and
  // looks at nothing.
  bool Stop(std::uint32_t done, std::uint32_t total);
  // The end of the walk, stopped or not: progress 1 of 1 when armed.
  void Finish();
  // "[Interrupted ...]  " when stopped, then "%d / %d  (%d%c%02d s)".
  std::string AnswerLine(bool stopped, std::uint32_t selected, std::uint32_t tested) const;
  bool Armed() const { return armed_; }

 private:
  Tcl_Interp* interp_;
  bool armed_;
  ProgressClock start_;
};

// The decimal separator of elapsed times.
constexpr char kDecimalSeparator = '.';
