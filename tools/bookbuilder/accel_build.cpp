#include "tools/bookbuilder/accel_build.h"

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/record_buffer.h"
#include "core/utf8_file.h"
#include "storage/accel_file.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"

namespace {

constexpr std::uint32_t kRecordBufferSize = 256000;
// Index entries read at a time during a full build that reads them as it goes.
constexpr std::uint32_t kAccelIndexReadEntries = 16384;

bool fail(BookFatal* fatal, const char* text, const std::string& path) {
  *fatal = BookFatal{text, path};
  return false;
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Every build computes its signatures in one worker loop over a claim
// source, which hands out stretches of positions and says, for each
// position, which game's entry is read and where its 64 bytes go:
//   bool Claim(std::uint32_t* first, std::uint32_t* end)  the next stretch;
//                                    false when there is none or the run stops
//   const IndexEntry& Entry(std::uint32_t i)
//   std::uint8_t* Output(std::uint32_t i)
//   void Computed(std::uint32_t first, std::uint32_t end)
//   void OpenFailed()                this worker could not open the game file
// Each worker owns its reader of the game file, record buffer and game.
template <class Source>
void computeSignatures(Source& source) {
  auto reader = std::make_unique<GameFile>();
  if (reader->Open(source.base.c_str(), FMODE_Read) != OK) {
    source.OpenFailed();
    return;
  }
  RecordBuffer buffer;
  buffer.Allocate(kRecordBufferSize);
  auto game = std::make_unique<Game>();
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  while (source.Claim(&first, &end)) {
    for (std::uint32_t i = first; i < end; ++i)
      (void)recordMoveSignature(*reader, buffer, *game, source.Entry(i), source.Output(i));
    source.Computed(first, end);
  }
  (void)reader->Close();
}

// min(processors − 1, 16) workers, at least one.
unsigned workerCount(unsigned processors) {
  if (processors == 0) processors = accelProcessors();
  return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, kAccelMaxWorkers);
}

// Taking the mutex between the change of a flag and the notification means
// a thread that tests the flags under it before waiting cannot miss it.
void notifyUnderLock(std::mutex& mutex, std::condition_variable& wake) {
  { const std::lock_guard<std::mutex> lock(mutex); }
  wake.notify_all();
}

// The claim source of a list of games whose signatures all stay in memory
// (the extend path, and a full build that could start no thread): claims of
// 256 list positions, one output record per position. Workers share only
// this record and the loaded index, both read only but for the counters.
struct AccelList {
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

  bool Claim(std::uint32_t* first, std::uint32_t* end) {
    if (failed.load()) return false;
    *first = next.fetch_add(kAccelClaim);
    if (*first >= count) return false;
    *end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::uint64_t(*first) + kAccelClaim));
    return true;
  }
  const IndexEntry& Entry(std::uint32_t i) const { return *index->GetEntry(games[i]); }
  std::uint8_t* Output(std::uint32_t i) const { return output + std::size_t(i) * kAccelRecordSize; }
  void Computed(std::uint32_t first, std::uint32_t end) {
    if (done.fetch_add(end - first) + (end - first) >= count) notifyUnderLock(mutex, wake);
  }
  void OpenFailed() {
    failed.store(true);
    notifyUnderLock(mutex, wake);
  }
};

// Computes every listed signature into the output on workerCount threads
// (the calling thread when none starts), printing "PROGRES 4 %u %u"
// (doneBefore + done, total) every 500 ms. False with *fatal filled when a
// worker could not open the game file.
bool runAccelWorkers(const GameIndex& index, const std::string& base, const std::uint32_t* games,
                     std::uint32_t count, std::uint8_t* output, std::uint32_t doneBefore,
                     std::uint32_t total, std::FILE* out, BookFatal* fatal, unsigned processors) {
  AccelList work;
  work.index = &index;
  work.base = base;
  work.games = games;
  work.count = count;
  work.output = output;
  const unsigned wanted = workerCount(processors);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back([&work] { computeSignatures(work); });
    } catch (const std::system_error&) {
      // A thread that cannot be created is skipped.
    }
  }
  if (threads.empty()) {
    computeSignatures(work);
  } else {
    // The last claim or a failure wakes this thread, so that the run ends
    // as soon as it is done; else a progress line comes every 500 ms.
    auto finished = [&work, count] { return work.done.load() >= count || work.failed.load(); };
    while (!finished()) {
      {
        std::unique_lock<std::mutex> lock(work.mutex);
        if (work.wake.wait_for(lock, std::chrono::milliseconds(kAccelProgressMilliseconds),
                               finished))
          break;
      }
      std::fprintf(out, "PROGRES 4 %u %u\n", doneBefore + work.done.load(), total);
      std::fflush(out);
    }
    for (std::thread& t : threads) t.join();
  }
  if (work.failed.load()) return fail(fatal, "opening the games file ", base + kGameFileSuffix);
  return true;
}

// Signatures of the listed games, written in place, then the header for
// all games.
bool extendFile(const GameIndex& index, const std::string& base, const std::string& path,
                const AccelHeader& old, std::FILE* out, BookFatal* fatal, unsigned processors) {
  const std::uint32_t n = index.NumGames();
  std::vector<std::uint32_t> list;
  for (std::uint32_t g = 0; g < old.games; ++g)
    if (accelGameRewritten(index, old, g)) list.push_back(g);
  for (std::uint32_t g = old.games; g < n; ++g) list.push_back(g);
  if (list.empty()) {
    std::fprintf(out, "ACCEL 0\n");
    std::fflush(out);
    return true;
  }
  const auto count = static_cast<std::uint32_t>(list.size());
  std::vector<std::uint8_t> signatures(std::size_t(count) * kAccelRecordSize, 0);
  if (!runAccelWorkers(index, base, list.data(), count, signatures.data(), 0, count, out, fatal,
                       processors))
    return false;
  std::FILE* file = openUtf8File(path.c_str(), "r+b");
  if (file == nullptr) return fail(fatal, "writing ", path);
  bool good = true;
  for (std::uint32_t i = 0; good && i < count; ++i)
    good = seekTo(file, accelRecordOffset(list[i])) &&
           fileWriteBlock(file, signatures.data() + std::size_t(i) * kAccelRecordSize,
                          kAccelRecordSize) == OK;
  std::uint8_t header[kAccelHeaderSize];
  encodeAccelHeader(accelHeaderOf(index, n), header);
  good = good && seekTo(file, 0) && fileWriteBlock(file, header, sizeof header) == OK &&
         fileSync(file) == OK;
  good = fileClose(file) == OK && good;
  if (!good) return fail(fatal, "writing ", path);
  std::fprintf(out, "ACCEL %u\n", count);
  std::fflush(out);
  return true;
}

// A full build streams the signatures through a ring of 262,144 games
// (16 MB): workers claim 256 games at a time and compute them into the
// ring, while the calling thread appends every finished stretch to the
// file as soon as the stretch before it is written. A claim waits only when
// it would overwrite games not yet written, so no worker waits for the end
// of a block and the writing overlaps the computing. When no accelerator
// file is there to be checked, the calling thread also reads the index
// entries while the workers start on the first ones read.
struct AccelStream {
  const GameIndex* index = nullptr;  // entries loaded, or read alongside into `entries`
  const IndexEntry* entries = nullptr;
  std::atomic<std::uint32_t> entriesRead{0};  // with `entries`: the entries there
  std::string base;
  std::uint32_t count = 0;
  std::uint8_t* ring = nullptr;           // kAccelBuildBlockGames signatures
  std::atomic<std::uint32_t> next{0};     // first unclaimed game
  std::atomic<std::uint32_t> done{0};     // games computed
  std::atomic<std::uint32_t> written{0};  // games appended to the file
  std::atomic<std::uint32_t> live{0};     // workers running
  std::atomic<bool> openFailed{false};    // a worker could not open the game file
  std::atomic<bool> abandoned{false};     // the writing or reading failed: claim nothing more
  std::unique_ptr<std::atomic<std::uint8_t>[]> claimDone;  // one flag per claim
  std::mutex mutex;
  std::condition_variable writerWake;  // a claim the writer waits for is done, or a worker ended
  // The ring has room again, more entries were read, or the run is abandoned.
  std::condition_variable roomWake;

  bool Stopped() const { return openFailed.load() || abandoned.load(); }
  bool Claim(std::uint32_t* first, std::uint32_t* end) {
    if (Stopped()) return false;
    *first = next.fetch_add(kAccelClaim);
    if (*first >= count) return false;
    const auto last = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count, std::uint64_t(*first) + kAccelClaim));
    *end = last;
    auto ready = [this, last] {
      return std::uint64_t(last) <= std::uint64_t(written.load()) + kAccelBuildBlockGames &&
             (entries == nullptr || last <= entriesRead.load());
    };
    if (!ready()) {
      std::unique_lock<std::mutex> lock(mutex);
      roomWake.wait(lock, [this, &ready] { return Stopped() || ready(); });
      if (Stopped()) return false;
    }
    return true;
  }
  const IndexEntry& Entry(std::uint32_t g) const {
    return entries != nullptr ? entries[g] : *index->GetEntry(g);
  }
  // Claims start at multiples of 256, which divides the ring: one never wraps.
  std::uint8_t* Output(std::uint32_t g) const {
    return ring + std::size_t(g % kAccelBuildBlockGames) * kAccelRecordSize;
  }
  void Computed(std::uint32_t first, std::uint32_t end) {
    done.fetch_add(end - first);
    claimDone[first / kAccelClaim].store(1);
    // The writer waits only for the claim at its written mark; when that is
    // another claim it looks at this one's flag itself before it waits.
    if (written.load() == first) notifyUnderLock(mutex, writerWake);
  }
  void OpenFailed() {
    openFailed.store(true);
    notifyUnderLock(mutex, roomWake);
  }
};

enum class StreamResult { Written, OpenFailed, WriteFailed, IndexFailed, NoThread };

// Computes the signatures of games 0 .. n - 1 and appends them to `file` in
// order, printing "PROGRES 4 %u %u" every 500 ms. With `entries`, the
// index's entries are read into it meanwhile (its entries not loaded).
StreamResult streamSignatures(GameIndex& index, IndexEntry* entries, const std::string& base,
                              std::uint32_t n, std::FILE* file, std::FILE* out,
                              unsigned processors) {
  AccelStream work;
  work.index = &index;
  work.entries = entries;
  work.base = base;
  work.count = n;
  const std::uint32_t claims = n / kAccelClaim + 1;
  work.claimDone = std::make_unique<std::atomic<std::uint8_t>[]>(claims);
  for (std::uint32_t c = 0; c < claims; ++c) work.claimDone[c].store(0);
  const std::size_t ringGames = std::min<std::uint32_t>(n, kAccelBuildBlockGames);
  // Not cleared here: the workers write every byte of their claims, and
  // touch the pages of the ring for the first time on their own threads.
  const auto ring = std::make_unique_for_overwrite<std::uint8_t[]>(ringGames * kAccelRecordSize);
  work.ring = ring.get();

  const unsigned wanted = workerCount(processors);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < wanted; ++t) {
    work.live.fetch_add(1);
    try {
      threads.emplace_back([&work] {
        computeSignatures(work);
        work.live.fetch_sub(1);
        notifyUnderLock(work.mutex, work.writerWake);
      });
    } catch (const std::system_error&) {
      work.live.fetch_sub(1);  // a thread that cannot be created is skipped
    }
  }
  if (threads.empty()) return StreamResult::NoThread;

  const int descriptor = ::fileno(file);
  std::uint64_t fileOffset = kAccelHeaderSize;
  bool writeFailed = false;
  auto nextProgress =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kAccelProgressMilliseconds);
  std::uint32_t written = 0;
  std::uint32_t read = entries != nullptr ? 0 : n;
  bool readFailed = false;
  while (written < n && !writeFailed && !readFailed) {
    // The finished stretch from the written mark, up to the ring's end.
    std::uint32_t end = written;
    while (end < n && work.claimDone[end / kAccelClaim].load() != 0) {
      end =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::uint64_t(end) + kAccelClaim));
      if (end % kAccelBuildBlockGames == 0) break;
    }
    if (end > written) {
      const std::size_t bytes = std::size_t(end - written) * kAccelRecordSize;
      const std::uint8_t* from =
          work.ring + std::size_t(written % kAccelBuildBlockGames) * kAccelRecordSize;
      writeFailed = fileWriteBlock(file, from, bytes) != OK || fileFlush(file) != OK;
      if (!writeFailed) {
        // Start the disk writing now, so that the final sync has little left to wait for.
        (void)::sync_file_range(descriptor, static_cast<off_t>(fileOffset),
                                static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
        fileOffset += bytes;
        written = end;
        work.written.store(written);
        notifyUnderLock(work.mutex, work.roomWake);
      }
      continue;
    }
    if (read < n) {
      // The next entries, between two stretches written.
      const std::uint32_t count = std::min(n - read, kAccelIndexReadEntries);
      readFailed = index.ReadEntries(entries + read, read, count) != OK;
      if (!readFailed) {
        read += count;
        work.entriesRead.store(read);
        notifyUnderLock(work.mutex, work.roomWake);
      }
      continue;
    }
    if (work.openFailed.load() || work.live.load() == 0) break;
    {
      std::unique_lock<std::mutex> lock(work.mutex);
      work.writerWake.wait_until(lock, nextProgress, [&work, written] {
        return work.claimDone[written / kAccelClaim].load() != 0 || work.openFailed.load() ||
               work.live.load() == 0;
      });
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextProgress) {
      std::fprintf(out, "PROGRES 4 %u %u\n", work.done.load(), n);
      std::fflush(out);
      nextProgress = now + std::chrono::milliseconds(kAccelProgressMilliseconds);
    }
  }
  if (writeFailed || readFailed) {
    work.abandoned.store(true);
    notifyUnderLock(work.mutex, work.roomWake);
  }
  for (std::thread& t : threads) t.join();
  // An index that cannot be read is told first, as when it is loaded before the build.
  if (readFailed) return StreamResult::IndexFailed;
  if (work.openFailed.load()) return StreamResult::OpenFailed;
  if (writeFailed || written < n) return StreamResult::WriteFailed;
  return StreamResult::Written;
}

// Every signature into a temporary file of this process, moved over the
// old file in one rename. The index's entries are loaded, or else read as
// the build goes.
bool rebuildFile(GameIndex& index, bool loaded, const std::string& base, const std::string& path,
                 std::FILE* out, BookFatal* fatal, unsigned processors) {
  const std::uint32_t n = index.NumGames();
  std::unique_ptr<IndexEntry[]> entries;
  if (!loaded) entries = std::make_unique_for_overwrite<IndexEntry[]>(std::max(n, 1u));
  const std::string temporary = accelTemporaryPath(path);
  std::FILE* file = openUtf8File(temporary.c_str(), "wb");
  if (file == nullptr) return fail(fatal, "writing ", temporary);
  auto abandon = [&](const std::string& shown) {
    if (file != nullptr) (void)fileClose(file);
    (void)removeUtf8File(temporary.c_str());
    return fail(fatal, "writing ", shown);
  };
  std::uint8_t provisional[kAccelHeaderSize] = {};
  std::memcpy(provisional, kAccelMagic, sizeof kAccelMagic);
  if (fileWriteBlock(file, provisional, sizeof provisional) != OK) return abandon(temporary);
  const StreamResult streamed =
      n == 0 ? StreamResult::Written
             : streamSignatures(index, entries.get(), base, n, file, out, processors);
  if (streamed == StreamResult::OpenFailed) {
    (void)fileClose(file);
    (void)removeUtf8File(temporary.c_str());
    return fail(fatal, "opening the games file ", base + kGameFileSuffix);
  }
  if (streamed == StreamResult::WriteFailed) return abandon(temporary);
  if (streamed == StreamResult::IndexFailed ||
      (streamed == StreamResult::NoThread && !loaded && index.LoadAllEntries() != OK)) {
    (void)fileClose(file);
    (void)removeUtf8File(temporary.c_str());
    return fail(fatal, "reading the index ", base + ".ki4");
  }
  if (streamed == StreamResult::NoThread) {
    loaded = true;
    // No worker could be started: block by block on this thread.
    std::vector<std::uint32_t> list;
    std::vector<std::uint8_t> block;
    for (std::uint64_t first = 0; first < n; first += kAccelBuildBlockGames) {
      const auto length =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(kAccelBuildBlockGames, n - first));
      list.resize(length);
      for (std::uint32_t i = 0; i < length; ++i) list[i] = static_cast<std::uint32_t>(first) + i;
      block.assign(std::size_t(length) * kAccelRecordSize, 0);
      if (!runAccelWorkers(index, base, list.data(), length, block.data(),
                           static_cast<std::uint32_t>(first), n, out, fatal, processors)) {
        (void)fileClose(file);
        (void)removeUtf8File(temporary.c_str());
        return false;
      }
      if (fileWriteBlock(file, block.data(), block.size()) != OK) return abandon(temporary);
    }
  }
  std::uint8_t header[kAccelHeaderSize];
  encodeAccelHeader(loaded ? accelHeaderOf(index, n) : accelHeaderOf(entries.get(), n), header);
  if (!seekTo(file, 0) || fileWriteBlock(file, header, sizeof header) != OK || fileSync(file) != OK)
    return abandon(temporary);
  const ErrorCode closed = fileClose(file);
  file = nullptr;
  if (closed != OK) return abandon(temporary);
  // No delete first: the old file stays whole until the rename replaces it.
  if (replaceUtf8File(temporary.c_str(), path.c_str()) != OK) return abandon(path);
  std::fprintf(out, "ACCEL %u\n", n);
  std::fflush(out);
  return true;
}

}  // namespace

unsigned accelProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

bool buildAccelFile(const std::string& base, std::FILE* out, BookFatal* fatal,
                    unsigned processors) {
  GameIndex index;
  index.fileName = base;
  if (index.Open(FMODE_Read) != OK) return fail(fatal, "opening the index ", base + ".ki4");
  const std::string path = base + kAccelSuffix;
  // What builds killed before their end left behind goes first.
  (void)removeDeadTemporaries(path);
  // With no file to check, a full build reads the entries as it goes.
  if (!fileExists(path.c_str()))
    return rebuildFile(index, false, base, path, out, fatal, processors);
  if (index.LoadAllEntries() != OK) return fail(fatal, "reading the index ", base + ".ki4");
  const AccelCheck check = checkAcceleratorFile(path, index, index.NumGames(), false);
  if (check.state == AccelState::Ok || check.state == AccelState::Update)
    return extendFile(index, base, path, check.header, out, fatal, processors);
  return rebuildFile(index, true, base, path, out, fatal, processors);
}
