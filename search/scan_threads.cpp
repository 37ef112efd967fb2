/*
 * Parks a set of threads between tasks and hands them one task at a time. Start publishes the task
 * under the mutex and raises generation_; a Serve loop wakes on a generation it has not seen, runs
 * the task if its lane is included and counts busy_ down. Start and the destructor first Wait for
 * busy_ to reach zero, so a running task is neither replaced nor cut short.
 */
#include "search/scan_threads.h"

#include <algorithm>
#include <system_error>

ScanThreads::~ScanThreads() {
  Wait();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  threads_.clear();  // joins
}

unsigned ScanThreads::Ensure(unsigned count) {
  while (threads_.size() < count) {
    const unsigned lane = static_cast<unsigned>(threads_.size()) + 1;
    try {
      // A new thread has seen every task handed out before it.
      threads_.emplace_back(&ScanThreads::Serve, this, lane, generation_);
    } catch (const std::system_error&) {
      break;
    }
  }
  return std::min(count, Size());
}

unsigned ScanThreads::Start(unsigned count, std::function<void(unsigned lane)> task) {
  Wait();
  count = std::min(count, Size());
  if (count == 0) return 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    taskThreads_ = count;
    busy_ = count;
    ++generation_;
  }
  work_.notify_all();
  return count;
}

void ScanThreads::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return busy_ == 0; });
}

void ScanThreads::Serve(unsigned lane, std::uint64_t seen) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return ending_ || generation_ != seen; });
      if (ending_) return;
      seen = generation_;
      // Lanes beyond the count were not added to busy_, so they must not count it down: with 4
      // threads and a count of 2, lanes 3 and 4 just note the generation.
      if (lane > taskThreads_) continue;
    }
    // task_ is not replaced before every thread given it is back (Start
    // waits for that first).
    task_(lane);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) idle_.notify_all();
  }
}
