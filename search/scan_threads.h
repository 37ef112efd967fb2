// The threads of one search run. A search walks the whole base on several
// threads before its scan shares the candidates out among workers; starting
// a fresh set of threads for each costs more than the work of a short walk.
// The run keeps one set instead: threads are started when a step first needs
// them and wait between the steps, and they end when the set goes.
//
// Only the thread that owns the set gives it work, one task at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ScanThreads {
 public:
  ScanThreads() = default;
  ScanThreads(const ScanThreads&) = delete;
  ScanThreads& operator=(const ScanThreads&) = delete;
  // Waits for the task in hand, then ends and joins every thread.
  ~ScanThreads();

  // Starts threads until `count` run; one that cannot be started is left out.
  // Answers how many run, at most `count`. Not while a task is in hand.
  unsigned Ensure(unsigned count);
  unsigned Size() const { return static_cast<unsigned>(threads_.size()); }

  // Hands task(lane) to the first `count` threads (lanes 1 .. count, at most
  // Size()) and returns at once; answers the number of threads given it.
  unsigned Start(unsigned count, std::function<void(unsigned lane)> task);
  // Returns when every thread given the last task has come back from it.
  void Wait();

 private:
  void Serve(unsigned lane, std::uint64_t seen);

  std::mutex mutex_;
  std::condition_variable work_;  // the threads wait here for a task
  std::condition_variable idle_;  // the owner waits here for its end
  std::function<void(unsigned)> task_;
  std::uint64_t generation_ = 0;  // tasks handed out so far
  unsigned taskThreads_ = 0;      // lanes 1 .. taskThreads_ take the task
  unsigned busy_ = 0;             // threads still in the task
  bool ending_ = false;
  std::vector<std::jthread> threads_;
};
