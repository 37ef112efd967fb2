// The figures of a pooled operation beside its serial run in the same
// benchmark: the best of three runs on every processor this process may use
// and on one (the affinity mask cut to the first processor, as taskset -c 0
// does, which makes every pool run serially), the speed-up per thread, and,
// measured just after, the same figure for work that shares nothing (move
// generation from the start position, the same amount on each thread). On a
// shared virtual machine one processor alone is at times much faster than
// the same processor beside busy neighbours: the machine's figure is about
// the most a pool can reach then.
#pragma once

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "bench/bench_programs.h"
#include "bench/perft_count.h"
#include "core/position.h"

namespace bench {

// Cuts the affinity mask to the first processor of `saved` (only) or puts
// `saved` back.
inline bool onFirstProcessorOnly(bool only, cpu_set_t* saved) {
  if (!only) return sched_setaffinity(0, sizeof *saved, saved) == 0;
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, saved)) ++first;
  CPU_SET(first, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

inline double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The best elapsed time of three runs, and the CPU time of all threads in
// that run; -1 when a run failed.
inline double bestOfThree(const std::function<bool()>& run, double* cpu) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const double cpuStart = processCpuSeconds();
    if (!run()) return -1;
    const double elapsed = seconds(start, Clock::now());
    if (elapsed < best) {
      best = elapsed;
      *cpu = processCpuSeconds() - cpuStart;
    }
  }
  return best;
}

// Move generation on `threads` threads at once, each the same amount; true
// when every thread counted the right number of nodes.
inline bool generateMovesOn(unsigned threads) {
  constexpr std::uint64_t kDepth4 = 197281;  // published count from the start position
  std::vector<std::thread> running;
  std::vector<char> right(threads, 0);
  for (unsigned t = 0; t < threads; ++t)
    running.emplace_back([&right, t] {
      Position pos;
      pos.SetStandardStart();
      bool good = true;
      for (int i = 0; i < 20; ++i) good = good && perft(pos, 4) == kDepth4;
      right[t] = good;
    });
  for (std::thread& t : running) t.join();
  return std::all_of(right.begin(), right.end(), [](char r) { return r != 0; });
}

// The machine's own speed-up per thread for `threads` threads (1 when each
// runs as fast as one alone), or -1.
inline double moveGenerationSpeedUp(unsigned threads, cpu_set_t* all) {
  double cpu = 0;
  const double many = bestOfThree([threads] { return generateMovesOn(threads); }, &cpu);
  onFirstProcessorOnly(true, all);
  const double one = bestOfThree([] { return generateMovesOn(1); }, &cpu);
  onFirstProcessorOnly(false, all);
  return many > 0 && one > 0 ? one / many : -1;
}

// After a pooled operation timed on all processors (`pooled` seconds) and on
// one (`serial`): its speed-up per thread (the pool's workers and the calling
// thread, min(processors - 1, 16) + 1) on the line `perWorker`, and the
// machine's own figure for the same threads on the line `machine`. Nothing
// on a machine too small for a pool.
inline void printPerWorkerFigures(const char* perWorker, const char* machine, double serial,
                                  double pooled) {
  cpu_set_t all;
  CPU_ZERO(&all);
  sched_getaffinity(0, sizeof all, &all);
  const unsigned processors = unsigned(std::max(1, CPU_COUNT(&all)));
  const unsigned threads = processors >= 3 ? std::min(processors - 1, 16u) + 1 : 1;
  if (threads <= 1) return;
  std::printf("%s: %.2f\n", perWorker, serial / pooled / threads);
  const double figure = moveGenerationSpeedUp(threads, &all);
  if (figure > 0) std::printf("%s: %.2f\n", machine, figure);
}

// Times `run` on every processor and on one, and prints, each on its line
// after `name`: both rates of `items` (in `unit`), the speed-up, its share
// per thread of the `threads` that share the work, and the machine's
// figure. False when a run failed.
inline bool printPoolFigures(const char* name, double items, const char* unit, unsigned threads,
                             cpu_set_t* all, const std::function<bool()>& run) {
  double pooledCpu = 0, singleCpu = 0;
  const double pooled = bestOfThree(run, &pooledCpu);
  onFirstProcessorOnly(true, all);
  const double single = bestOfThree(run, &singleCpu);
  onFirstProcessorOnly(false, all);
  if (pooled < 0 || single < 0) return false;
  std::printf("%s all processors: %.0f %s\n", name, items / pooled, unit);
  std::printf("%s one processor: %.0f %s\n", name, items / single, unit);
  std::printf("%s pool speed-up: %.2f x\n", name, single / pooled);
  std::printf("%s cpu per elapsed: %.1f processors\n", name, pooledCpu / pooled);
  if (threads > 1) {
    std::printf("%s speed-up per worker: %.2f\n", name, single / pooled / threads);
    const double machine = moveGenerationSpeedUp(threads, all);
    if (machine > 0) std::printf("%s move generation speed-up per worker: %.2f\n", name, machine);
  }
  return true;
}

}  // namespace bench
