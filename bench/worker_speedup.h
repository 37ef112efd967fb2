// The machine's own speed-up per worker: move generation from the start
// position, the same amount on each of `workers` threads at once, against
// one thread on the first processor alone (as taskset -c 0 runs it). The
// work shares nothing, so it is about the most a worker pool can reach on
// this machine at this moment: on a shared virtual machine one processor
// alone is at times much faster than beside busy neighbours.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/perft_count.h"
#include "core/position.h"

namespace bench {

// The logical processors this process may run on.
inline unsigned processorsOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return unsigned(std::max(1, CPU_COUNT(&set)));
}

// Seconds of the best of three runs of move generation on `threads`
// threads; -1 when a count came out wrong.
inline double moveGenerationSeconds(unsigned threads) {
  constexpr std::uint64_t kDepth4 = 197281;  // published count from the start position
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::vector<char> right(threads, 0);
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> running;
      for (unsigned t = 0; t < threads; ++t)
        running.emplace_back([&right, t] {
          Position pos;
          pos.SetStandardStart();
          bool good = true;
          for (int i = 0; i < 20; ++i) good = good && perft(pos, 4) == kDepth4;
          right[t] = good;
        });
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!std::all_of(right.begin(), right.end(), [](char r) { return r != 0; })) return -1;
    best = std::min(best, took);
  }
  return best;
}

// One processor's time over the time of `workers` threads, per worker; 0
// when it cannot be measured.
inline double moveGenerationSpeedUpPerWorker(unsigned workers) {
  if (workers == 0) return 0;
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return 0;
  const double many = moveGenerationSeconds(workers);
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  CPU_SET(first, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return 0;
  const double single = moveGenerationSeconds(1);
  sched_setaffinity(0, sizeof all, &all);
  if (many <= 0 || single <= 0) return 0;
  return single / many;
}

}  // namespace bench
