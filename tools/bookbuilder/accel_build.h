// vqbiblio's accelerator mode: builds or extends the search accelerator file
// of a database (base + ".vqa", format in storage/accel_file.h), the same
// bytes that `ko_search accel build` writes in vorq, on worker threads so
// that the scripts need not wait on the interface's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "tools/bookbuilder/book_fatal.h"

class GameIndex;

// One run of the workers: the games whose signatures are computed, 64
// output bytes per listed game, and the shared counters. Workers share only
// this record and the loaded index, both read only but for the counters and
// each worker's own claimed output items.
struct AccelWork {
  const GameIndex* index = nullptr;
  std::string base;  // the game file is base + ".kg4"
  const std::uint32_t* games = nullptr;
  std::uint32_t count = 0;
  std::uint8_t* output = nullptr;
  std::atomic<std::uint32_t> next{0};  // first unclaimed list position
  std::atomic<std::uint32_t> done{0};  // positions finished
  // Set by a worker that could not open the game file: the others claim
  // nothing more and the run ends with a fatal line instead of waiting for
  // games nobody computes.
  std::atomic<bool> failed{false};
  // Wakes the calling thread when the last position is done or a worker
  // failed.
  std::mutex mutex;
  std::condition_variable wake;
};

constexpr unsigned kAccelMaxWorkers = 16;
constexpr std::uint32_t kAccelClaim = 256;
constexpr unsigned kAccelProgressMilliseconds = 500;

// The logical processors this process may run on (its affinity mask).
unsigned accelProcessors();
// The worker body: its own game file, record buffer and game; claims of 256
// list positions until the list is done.
void accelWorkerThread(AccelWork* work);
// Computes every listed signature into the output on min(processors − 1, 16)
// threads (at least 1; the calling thread when none starts), printing
// "PROGRES 4 %u %u" (doneBefore + done, total) every 500 ms. False with
// *fatal filled when a worker could not open the game file. `processors` 0
// means accelProcessors().
bool runAccelWorkers(const GameIndex& index, const std::string& base, const std::uint32_t* games,
                     std::uint32_t count, std::uint8_t* output, std::uint32_t doneBefore,
                     std::uint32_t total, std::FILE* out, BookFatal* fatal,
                     unsigned processors = 0);

// The whole mode for the base (the path without ".ki4"): "ACCEL %u" on
// `out`, or false with *fatal filled.
bool buildAccelFile(const std::string& base, std::FILE* out, BookFatal* fatal,
                    unsigned processors = 0);
