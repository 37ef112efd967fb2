#include "slots/spell_loaders.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

std::unique_ptr<NameSpellChecker> spellCheckers[kSpellTypes];
std::atomic<std::int32_t> spellLoadsPending{0};

namespace {

constexpr std::size_t kMaxSpellPath = 1023;

// One background load. Each loader writes only its own results slot and,
// on failure, the failed byte; the interpreter thread reads the results only
// after it has seen pending at 0.
struct SpellingLoadJob {
  std::string path;
  bool orderCheck = false;  // the player-order check is off for background loads
  std::unique_ptr<NameSpellChecker> results[kSpellTypes];
  std::atomic<std::int32_t> pending{kSpellTypes};
  std::atomic<std::uint8_t> failed{0};
  std::jthread threads[kSpellTypes];  // joined when the job is freed
};

SpellingLoadJob* pendingSpellJob = nullptr;
std::int64_t waitedMs = 0;

void loadOneType(SpellingLoadJob* job, int type) {
  auto checker = std::make_unique<NameSpellChecker>();
  checker->nameType = std::uint32_t(type);
  if (checker->ReadSpellingFile(job->path.c_str(), job->orderCheck) != OK) {
    checker.reset();
    job->failed.exchange(1);
  }
  job->results[type] = std::move(checker);
  // The result is stored before the decrements that publish it.
  job->pending.fetch_sub(1);
  spellLoadsPending.fetch_sub(1);
}

}  // namespace

std::int64_t spellLoadWaitMs() { return waitedMs; }

bool spellLoadOutstanding() { return pendingSpellJob != nullptr; }

void joinSpellLoaders() {
  SpellingLoadJob* job = pendingSpellJob;
  if (job == nullptr) return;
  if (job->pending.load() > 0) {
    const auto start = std::chrono::steady_clock::now();
    while (job->pending.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    waitedMs += std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  }
  pendingSpellJob = nullptr;
  for (std::jthread& thread : job->threads)
    if (thread.joinable()) thread.join();
  if (job->failed.load() == 0) {
    for (int type = 0; type < kSpellTypes; ++type)
      spellCheckers[type] = std::move(job->results[type]);
  }
  delete job;  // a failed load takes its results with it
}

void startSpellLoaders(const char* path) {
  joinSpellLoaders();
  auto* job = new SpellingLoadJob;
  job->path.assign(path, std::min(std::char_traits<char>::length(path), kMaxSpellPath));
  spellLoadsPending.fetch_add(kSpellTypes);
  pendingSpellJob = job;
  for (int type = 0; type < kSpellTypes; ++type) {
    try {
      job->threads[type] = std::jthread(loadOneType, job, type);
    } catch (const std::system_error&) {
      loadOneType(job, type);
    }
  }
}
