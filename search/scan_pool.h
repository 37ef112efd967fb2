// The worker pool of the searches that read many game records (moves,
// material and patterns, partial positions) and of the accelerator build: a
// per-game job over a list of candidate games, shared out among worker
// threads when the list is long, or run on the interpreter's thread.
//
// Workers never touch a filter or any file but their own read-only reader of
// the game-data file: each fills the output items of the ranges it claims,
// and the caller writes the filter or the accelerator file afterwards. While
// they run, the interpreter's thread polls every 40 ms, draws progress,
// processes window events and honours a stop. A run that went wrong (a
// worker that could not open its reader, read errors) is computed again on
// the interpreter's thread with the slot's own reader.
//
// Everything the pool asks of the host (the processor count, progress,
// window events, the stop request) goes through ScanHost, so that tests
// run it without an interpreter.
#pragma once

#include <tcl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "core/game.h"
#include "core/record_buffer.h"
#include "core/scan_threads.h"
#include "slots/base_slot.h"
#include "slots/game_pool.h"
#include "storage/game_file.h"

struct ScanHost {
  std::function<unsigned()> processors;
  // done out of total; throttled (parallel polls) or not (serial points).
  std::function<void(std::uint32_t done, std::uint32_t total, bool throttled)> progress;
  // Processes pending window events without waiting.
  std::function<void()> windowEvents;
  // Whether the run must stop (a cancel or the watchdog's request, which it
  // turns into a cancel).
  std::function<bool()> stopRequested;
};

// The host of the GUI program: the affinity mask, progressUpdate, Tk's
// window events and the progress bar's stop check.
ScanHost interpreterScanHost(Tcl_Interp* interp);

// What a job gets for one item: the reader, buffer and game of the thread
// computing it (a worker's own, or the serial run's).
struct ScanContext {
  GameFile& reader;
  RecordBuffer& buffer;
  Game& game;
};

// The job record of one run, owned by the caller for the whole run.
struct ScanJob {
  BaseSlot* slot = nullptr;
  const std::uint32_t* candidates = nullptr;  // game numbers, increasing
  std::uint32_t count = 0;
  // Shared counters.
  std::atomic<std::uint32_t> next{0};    // first unclaimed item
  std::atomic<std::uint32_t> done{0};    // items finished
  std::atomic<std::uint8_t> stop{0};     // workers claim nothing more
  std::atomic<std::uint32_t> live{0};    // worker threads running
  std::atomic<std::uint32_t> errors{0};  // records that could not be read
  // Wakes the interpreter's thread when the last item is done or a worker
  // ends, so that a run does not wait for the next poll to be seen ending.
  std::mutex wakeMutex;
  std::condition_variable wake;
};

// Computes item i of the job (candidate job.candidates[i]); adds 1 to
// job.errors when the record cannot be read.
using ScanItemJob = std::function<void(ScanJob& job, ScanContext& context, std::uint32_t item)>;
// For a job that marks the items it could not compute (the material search):
// whether item i still lacks a result.
using ScanItemPending = std::function<bool(std::uint32_t item)>;

struct ScanRules {
  std::uint32_t poolMinimum = 3000;     // candidates for which the pool is tried
  bool poolAllowed = true;              // the caller's own condition besides the count
  std::uint32_t claim = 64;             // items taken by one claim
  std::uint32_t serialInterval = 2000;  // progress points of the serial run
  bool progress = false;                // the progress bar was armed
  std::uint32_t progressBase = 0;       // progress shows base + items done out of total
  std::uint32_t progressTotal = 0;
  // Set for a job that marks unreadable items: after a parallel run (not
  // stopped) only the items still pending are computed serially, and a
  // serial run computes the pending items only.
  ScanItemPending pending;
};

// Pool constants.
constexpr unsigned kScanMaxWorkers = 16;
constexpr unsigned kScanPollMilliseconds = 40;
constexpr unsigned kScanMinimumProcessors = 3;

struct ScanOutcome {
  bool completed = true;  // false: stopped; items no one computed are as they were
  // 0 for a serial run that tried no pool, 1 for a serial run after the pool
  // was declined or failed, else the worker threads started.
  unsigned threads = 0;
  bool redoneSerially = false;
};

// The workers are threads of `threads` (started there when missing), so that
// a search's walk and scan share them; without a set, the run takes the
// process's kept one (KeptScanThreads).
ScanOutcome runGameScan(ScanJob& job, const ScanRules& rules, const ScanHost& host,
                        const ScanItemJob& compute, ScanThreads* threads = nullptr);

// The walks over a whole base before a scan (choosing the candidates,
// testing their accelerator signatures) are cut into parts of this many
// games that the pool's threads share out, so that on a large base they do
// not leave the workers waiting on one thread.
constexpr std::uint32_t kWalkPartGames = 2048;
// A walk starts a thread for every this many parts at most.
constexpr std::uint32_t kWalkPartsPerThread = 4;

// The threads such a walk may use: as many as the pool would start (at least
// three processors), else 1.
unsigned walkThreads(const ScanHost& host);

// Runs part(k, lane) once for each k = 0 .. parts - 1 on up to `lanes`
// threads, at most one for every kWalkPartsPerThread parts: the calling
// thread (lane 0) and threads of `threads` (lanes 1, 2, ...), each taking
// the next part in turn; returns when every part is done. A part must touch
// only its own items, and whatever it keeps per thread by lane. A thread that
// cannot be started leaves its parts to the others.
void runWalkParts(ScanThreads& threads, std::uint32_t parts, unsigned lanes,
                  const std::function<void(std::uint32_t part, unsigned lane)>& part);

// The accelerator build's form: the signature job over the list, 256 items a
// claim, the pool from 2000 candidates (whatever the base), serial progress
// points before items 0, 2000, 4000 ... Answers 1 when every item was
// computed, 0 when the run was stopped.
int runParallelGameScan(Tcl_Interp* interp, BaseSlot* slot, const std::uint32_t* candidates,
                        std::uint32_t count, std::uint8_t* output, bool progress,
                        std::uint32_t progressBase, std::uint32_t progressTotal);
// The same with an injected host (tests).
ScanOutcome runSignatureScan(BaseSlot* slot, const std::uint32_t* candidates, std::uint32_t count,
                             std::uint8_t* output, bool progress, std::uint32_t progressBase,
                             std::uint32_t progressTotal, const ScanHost& host);

// The signature job for one item: the 64 bytes of its game's move
// signature, zero for a game without a record or that cannot be decoded.
void accelSignatureJob(ScanJob& job, ScanContext& context, std::uint32_t item,
                       std::uint8_t* output);
