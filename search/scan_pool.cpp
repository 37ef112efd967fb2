#include "search/scan_pool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/game_search.h"
#include "slots/game_pool.h"
#include "slots/progress_bar.h"
#include "storage/accel_file.h"

ScanHost interpreterScanHost(Tcl_Interp* interp) {
  ScanHost host;
  host.processors = processorsOfThisProcess;
  host.progress = [interp](std::uint32_t done, std::uint32_t total, bool throttled) {
    progressUpdate(interp, done, total, throttled);
  };
  // Only window events: the cancel button's binding runs, while timers,
  // file events and idle work wait until the run ends.
  host.windowEvents = [] {
    while (Tcl_DoOneEvent(TCL_WINDOW_EVENTS | TCL_DONT_WAIT) != 0) {
    }
  };
  host.stopRequested = progressStopRequested;
  return host;
}

namespace {

// Taking the mutex between the change of a counter and the notification
// means the caller, which tests the counters under it, cannot miss it.
void wakeCaller(ScanJob& job) {
  { const std::lock_guard<std::mutex> lock(job.wakeMutex); }
  job.wake.notify_all();
}

void announceClaim(const ScanJob& job, GameFile& reader, std::uint32_t first, std::uint32_t end) {
  announceRecordSpan(*job.slot, reader, job.candidates, first, end);
}

void scanWorker(ScanJob& job, std::uint32_t claim, const ScanItemJob& compute) {
  {
    auto reader = std::make_unique<GameFile>();
    reader->spanReads = true;
    RecordBuffer buffer;
    buffer.Allocate(kSlotRecordBufferSize);
    Game game;
    if (reader->Open(job.slot->baseName.c_str(), kFileModeReadOnly) == OK) {
      ScanContext context{*reader, buffer, game};
      while (job.stop.load() == 0) {
        const std::uint32_t first = job.next.fetch_add(claim);
        if (first >= job.count) break;
        const std::uint32_t end = std::min<std::uint64_t>(job.count, std::uint64_t(first) + claim);
        announceClaim(job, *reader, first, end);
        for (std::uint32_t i = first; i < end; ++i) compute(job, context, i);
        if (job.done.fetch_add(end - first) + (end - first) >= job.count) wakeCaller(job);
      }
      (void)reader->Close();
    }
  }
  job.live.fetch_sub(1);
  // The job outlives this call: the caller waits for every worker to come
  // back before it lets the job go.
  wakeCaller(job);
}

// The serial run on the interpreter's thread, with the slot's own reader.
// Answers false when stopped at a progress point.
bool serialRun(ScanJob& job, const ScanRules& rules, const ScanHost& host,
               const ScanItemJob& compute) {
  RecordBuffer buffer;
  Game game;
  ScanContext context{*job.slot->gameFile, buffer, game};
  const std::uint32_t total = rules.progressTotal == 0 ? 1 : rules.progressTotal;
  for (std::uint32_t i = 0; i < job.count; ++i) {
    // The stop is seen without a bar too (a watchdog stop).
    if (rules.serialInterval != 0 && i % rules.serialInterval == 0) {
      if (rules.progress) host.progress(rules.progressBase + i, total, false);
      if (host.stopRequested()) return false;
    }
    if (rules.pending && !rules.pending(i)) continue;
    compute(job, context, i);
  }
  return true;
}

// The workers of a pooled run: min(processors - 1, kScanMaxWorkers), none
// below kScanMinimumProcessors processors.
unsigned poolWorkers(const ScanHost& host) {
  const unsigned n = host.processors ? host.processors() : 1;
  return n >= kScanMinimumProcessors ? std::min(n - 1, kScanMaxWorkers) : 0;
}

}  // namespace

ScanOutcome runGameScan(ScanJob& job, const ScanRules& rules, const ScanHost& host,
                        const ScanItemJob& compute, ScanThreads* threads) {
  ScanOutcome outcome;
  job.next = 0;
  job.done = 0;
  job.stop = 0;
  job.live = 0;
  job.errors = 0;
  if (job.count == 0) return outcome;

  const bool tryPool = rules.poolAllowed && job.count >= rules.poolMinimum;
  unsigned workers = 0;
  if (tryPool) {
    outcome.threads = 1;
    workers = poolWorkers(host);
  }
  if (workers == 0) {
    outcome.completed = serialRun(job, rules, host, compute);
    return outcome;
  }

  // The workers' readers must see every record written so far.
  if (!job.slot->memoryOnly) (void)job.slot->gameFile->FlushBlock(job.slot->gameFile->cache);

  bool stopped = false;
  unsigned started = 0;
  const std::uint32_t total = rules.progressTotal == 0 ? 1 : rules.progressTotal;
  // One poll before the workers start: a stop asked for meanwhile (during
  // the walk that chose the candidates) is seen before any item is claimed.
  // Without a bar the polls only look for a watchdog stop.
  auto poll = [&] {
    if (rules.progress) {
      host.progress(rules.progressBase + job.done.load(), total, true);
      if (host.windowEvents) host.windowEvents();
    }
    if (!host.stopRequested()) return false;
    job.stop.exchange(1);
    stopped = true;
    return true;
  };
  (void)poll();
  {
    std::optional<KeptScanThreads> kept;
    if (threads == nullptr) kept.emplace();
    ScanThreads& set = threads != nullptr ? *threads : kept->Set();
    started = set.Ensure(workers);
    job.live.fetch_add(started);
    const std::uint32_t claim = rules.claim;
    started =
        set.Start(started, [&job, claim, &compute](unsigned) { scanWorker(job, claim, compute); });
    if (started > 0) {
      outcome.threads = started;
      auto running = [&job] { return job.done.load() < job.count && job.live.load() > 0; };
      while (!stopped && running()) {
        {
          std::unique_lock<std::mutex> lock(job.wakeMutex);
          job.wake.wait_for(lock, std::chrono::milliseconds(kScanPollMilliseconds),
                            [&running] { return !running(); });
        }
        if (poll()) break;
      }
      std::unique_lock<std::mutex> lock(job.wakeMutex);
      job.wake.wait(lock, [&job] { return job.live.load() == 0; });
    }
    // No worker touches the job once this returns.
    set.Wait();
  }
  if (started == 0) {
    // No thread could be started: serial from the start.
    outcome.completed = serialRun(job, rules, host, compute);
    return outcome;
  }
  if (stopped) {
    outcome.completed = false;
    return outcome;
  }
  if (rules.pending) {
    // Items that could not be read are still pending; compute them here.
    for (std::uint32_t i = 0; i < job.count && !outcome.redoneSerially; ++i)
      outcome.redoneSerially = rules.pending(i);
    outcome.completed = serialRun(job, rules, host, compute);
    return outcome;
  }
  if (job.done.load() < job.count || job.errors.load() > 0) {
    outcome.redoneSerially = true;
    job.errors = 0;
    outcome.completed = serialRun(job, rules, host, compute);
  }
  return outcome;
}

unsigned walkThreads(const ScanHost& host) { return std::max(poolWorkers(host), 1u); }

void runWalkParts(ScanThreads& threads, std::uint32_t parts, unsigned lanes,
                  const std::function<void(std::uint32_t part, unsigned lane)>& part) {
  std::atomic<std::uint32_t> next{0};
  auto take = [&next, parts, &part](unsigned lane) {
    for (std::uint32_t k = next.fetch_add(1); k < parts; k = next.fetch_add(1)) part(k, lane);
  };
  // A thread takes part for at least kWalkPartsPerThread parts, so that a
  // short walk does not cost more in starting threads than it saves.
  lanes = static_cast<unsigned>(
      std::min<std::uint64_t>(lanes, std::max<std::uint32_t>(1, parts / kWalkPartsPerThread)));
  const unsigned helpers = lanes > 1 ? threads.Start(threads.Ensure(lanes - 1), take) : 0;
  take(0);
  if (helpers > 0) threads.Wait();
}

void accelSignatureJob(ScanJob& job, ScanContext& context, std::uint32_t item,
                       std::uint8_t* output) {
  const IndexEntry& entry = *job.slot->index->GetEntry(job.candidates[item]);
  if (recordMoveSignature(context.reader, context.buffer, context.game, entry,
                          output + std::size_t(item) * kMoveSignatureSize) ==
      RecordSignature::Unreadable)
    job.errors.fetch_add(1);
}

ScanOutcome runSignatureScan(BaseSlot* slot, const std::uint32_t* candidates, std::uint32_t count,
                             std::uint8_t* output, bool progress, std::uint32_t progressBase,
                             std::uint32_t progressTotal, const ScanHost& host) {
  ScanJob job;
  job.slot = slot;
  job.candidates = candidates;
  job.count = count;
  ScanRules rules;
  rules.poolMinimum = 2000;
  rules.claim = 256;
  rules.serialInterval = 2000;
  rules.progress = progress;
  rules.progressBase = progressBase;
  rules.progressTotal = progressTotal;
  return runGameScan(job, rules, host, [output](ScanJob& j, ScanContext& c, std::uint32_t i) {
    accelSignatureJob(j, c, i, output);
  });
}

int runParallelGameScan(Tcl_Interp* interp, BaseSlot* slot, const std::uint32_t* candidates,
                        std::uint32_t count, std::uint8_t* output, bool progress,
                        std::uint32_t progressBase, std::uint32_t progressTotal) {
  return runSignatureScan(slot, candidates, count, output, progress, progressBase, progressTotal,
                          interpreterScanHost(interp))
                 .completed
             ? 1
             : 0;
}
