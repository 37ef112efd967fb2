/*
 * Runs one task at a time on detached threads that sleep between tasks. Ensure adds threads, Start
 * publishes a task under the mutex with a new generation number, and the last lane to finish wakes
 * Wait. Each thread holds its own reference to the shared state, so that state outlives the set
 * until the last thread has left.
 */
#include "core/scan_threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace {

std::atomic<bool> keptTaken{false};

// Never destroyed: its threads wait until the process ends, and no exit
// handler can find it gone.
ScanThreads& keptSet() {
  static ScanThreads* const set = new ScanThreads;
  return *set;
}

}  // namespace

KeptScanThreads::KeptScanThreads() {
  // exchange sets the flag and answers its old value in one step, so two runs starting together
  // cannot both take the kept set.
  if (!keptTaken.exchange(true)) {
    set_ = &keptSet();
  } else {
    own_ = std::make_unique<ScanThreads>();
    set_ = own_.get();
  }
}

KeptScanThreads::~KeptScanThreads() {
  if (own_ != nullptr) return;
  // The wait comes before the flag is cleared, so the next holder finds no task still running.
  set_->Wait();
  keptTaken.store(false);
}

ScanThreads::ScanThreads() : shared_(std::make_shared<Shared>()) {}

ScanThreads::~ScanThreads() {
  Wait();
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->ending = true;
    shared_->task = nullptr;
  }
  shared_->work.notify_all();
}

unsigned ScanThreads::Ensure(unsigned count) {
  while (size_ < count) {
    try {
      // A new thread has seen every task handed out before it.
      std::thread(&ScanThreads::Serve, shared_, size_ + 1, shared_->generation).detach();
    } catch (const std::system_error&) {
      break;
    }
    ++size_;
  }
  return std::min(count, size_);
}

unsigned ScanThreads::Start(unsigned count, std::function<void(unsigned lane)> task) {
  Wait();
  count = std::min(count, size_);
  if (count == 0) return 0;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->task = std::move(task);
    shared_->taskThreads = count;
    // busy is set here and not by the threads as they wake, so a Wait that comes before any of
    // them has woken still blocks.
    shared_->busy = count;
    ++shared_->generation;
  }
  shared_->work.notify_all();
  return count;
}

void ScanThreads::Wait() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->idle.wait(lock, [this] { return shared_->busy == 0; });
}

void ScanThreads::Serve(std::shared_ptr<Shared> shared, unsigned lane, std::uint64_t seen) {
  Shared& s = *shared;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      // The generation is compared, so a task announced before this thread reached the wait is
      // still noticed.
      s.work.wait(lock, [&] { return s.ending || s.generation != seen; });
      if (s.ending) return;
      seen = s.generation;
      // With taskThreads 2, lane 3 only notes the generation and sleeps again; it was not counted
      // in busy, so it must not lower it.
      if (lane > s.taskThreads) continue;
    }
    // The task is not replaced before every thread given it is back (Start
    // waits for that first).
    s.task(lane);
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.busy == 0) s.idle.notify_all();
  }
}

unsigned processorsOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void runOnLanes(ScanThreads& threads, unsigned lanes,
                const std::function<void(unsigned lane)>& task) {
  // If 4 lanes are asked for and only 2 helpers run, lanes 0 to 2 get the task, so it must not
  // rely on lane 3 taking a share.
  const unsigned helpers = lanes > 1 ? threads.Start(threads.Ensure(lanes - 1), task) : 0;
  task(0);
  if (helpers > 0) threads.Wait();
}
