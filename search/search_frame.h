// The frame every search of ko_search shares: the filter operation that
// decides which games are tested, the progress and stop checks made while the
// games are walked, and the answer line.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "slots/base_slot.h"
#include "slots/progress_bar.h"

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

// The games [begin, end) of the walk that chooses a search's candidates,
// after applyFilterOp: under AND a game out of the filter stays out; under OR
// a game already in stays in and the others enter with 1. Each game left is
// offered to candidate(g), whose false takes it out of the filter again.
// Answers how the stretch changed the filter's `selected`; only the bytes of
// its own games are touched, so stretches may run on several threads.
template <typename Candidate>
std::int64_t chooseCandidates(Filter& filter, FilterOp op, std::uint32_t begin, std::uint32_t end,
                              Candidate&& candidate) {
  std::int64_t change = 0;
  for (std::uint32_t g = begin; g < end; ++g) {
    std::uint8_t& value = filter.values[g];
    if (op == FilterOp::And) {
      if (value == 0) continue;
    } else {
      if (value != 0) continue;
      value = 1;
      ++change;
    }
    if (!candidate(g)) {
      value = 0;
      --change;
    }
  }
  return change;
}

// One run of a search on the interpreter's thread.
class SearchFrame {
 public:
  // Takes the armed bar for this run, clears the cancel byte, notes the time.
  explicit SearchFrame(Tcl_Interp* interp);
  // A progress point (every N games walked): reports done of total and runs
  // the pending events, then answers whether the walk must stop (the
  // watchdog's stop or a cancel). Without an armed bar it reports nothing
  // but still sees the watchdog's stop.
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

// Searches run on the interpreter's thread only; this tells a search started
// from the progress events of a running one, which is refused.
class RunningSearch {
 public:
  RunningSearch();
  ~RunningSearch();
  RunningSearch(const RunningSearch&) = delete;
  RunningSearch& operator=(const RunningSearch&) = delete;
};
bool searchRunning();

// The start of every search handler but board's: refuses (busy text, status
// 1) when another search runs or the slot is busy.
int refuseSearchWhileBusy(Tcl_Interp* interp, const BaseSlot* slot);

// The byte of a match at ply p: p + 1, at most 255.
constexpr std::uint8_t plyFilterByte(long long ply) {
  return static_cast<std::uint8_t>(ply + 1 > 255 ? 255 : ply + 1 < 0 ? 0 : ply + 1);
}

// The elements of a Tcl list text, freed with it.
class SplitList {
 public:
  SplitList() = default;
  ~SplitList() { Release(); }
  SplitList(const SplitList&) = delete;
  SplitList& operator=(const SplitList&) = delete;
  // TCL_OK, or TCL_ERROR with the interpreter's list error (when given).
  int Split(Tcl_Interp* interp, const char* text) {
    Release();
    return Tcl_SplitList(interp, text, &count, &items);
  }
  int count = 0;
  const char** items = nullptr;

 private:
  void Release() {
    if (items != nullptr) Tcl_Free(reinterpret_cast<char*>(items));
    items = nullptr;
    count = 0;
  }
};
