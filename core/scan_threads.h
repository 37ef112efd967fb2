// The threads that long operations (the searches, the classification, the
// compaction, the report, the book builder) share out their work among. A search walks the
// whole base on several threads before its scan shares the candidates out
// among workers, and starting a dozen threads costs milliseconds, as much as
// the whole scan of a large base. So a set is started once: threads are
// added when a step first needs them and wait between the steps and between
// the runs (KeptScanThreads, the set the process keeps). When a set goes,
// its threads are told to end and are let go without being joined: they
// touch nothing but the state they share with the set, which the last of
// them frees.
//
// Only the thread that holds the set gives it work, one task at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class ScanThreads {
 public:
  ScanThreads();
  ScanThreads(const ScanThreads&) = delete;
  ScanThreads& operator=(const ScanThreads&) = delete;
  // Waits for the task in hand, then tells every thread to end.
  ~ScanThreads();

  // Starts threads until `count` run; one that cannot be started is left out.
  // Answers how many run, at most `count`. Not while a task is in hand.
  unsigned Ensure(unsigned count);
  unsigned Size() const { return size_; }

  // Hands task(lane) to the first `count` threads (lanes 1 .. count, at most
  // Size()) and returns at once; answers the number of threads given it.
  unsigned Start(unsigned count, std::function<void(unsigned lane)> task);
  // Returns when every thread given the last task has come back from it.
  void Wait();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable work;  // the threads wait here for a task
    std::condition_variable idle;  // the owner waits here for its end
    std::function<void(unsigned)> task;
    std::uint64_t generation = 0;  // tasks handed out so far
    unsigned taskThreads = 0;      // lanes 1 .. taskThreads take the task
    unsigned busy = 0;             // threads still in the task
    bool ending = false;
  };
  static void Serve(std::shared_ptr<Shared> shared, unsigned lane, std::uint64_t seen);

  std::shared_ptr<Shared> shared_;
  unsigned size_ = 0;
};

// The set a run takes for its steps: the one the process keeps, whose
// threads wait between runs, or, while another run holds that one (a run
// started from the events of another), a set of the run's own. Given back,
// after its task in hand, when this goes.
class KeptScanThreads {
 public:
  KeptScanThreads();
  KeptScanThreads(const KeptScanThreads&) = delete;
  KeptScanThreads& operator=(const KeptScanThreads&) = delete;
  ~KeptScanThreads();

  ScanThreads& Set() { return *set_; }
  // Whether this run holds the kept set.
  bool Kept() const { return own_ == nullptr; }

 private:
  std::unique_ptr<ScanThreads> own_;
  ScanThreads* set_ = nullptr;
};

// The logical processors this process may run on (its affinity mask).
unsigned processorsOfThisProcess();

// Runs task(lane) on the calling thread (lane 0) and on `lanes` - 1 threads
// of `threads` (lanes 1, 2, ...; fewer when some cannot be started), and
// returns when every lane is back from it.
void runOnLanes(ScanThreads& threads, unsigned lanes,
                const std::function<void(unsigned lane)>& task);
