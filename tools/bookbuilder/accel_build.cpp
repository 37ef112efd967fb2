#include "tools/bookbuilder/accel_build.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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
constexpr unsigned kDonePollMilliseconds = 10;

bool fail(BookFatal* fatal, const char* text, const std::string& path) {
  *fatal = BookFatal{text, path};
  return false;
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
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

// Every signature into a temporary file of this process, block by block,
// moved over the old file in one rename.
bool rebuildFile(const GameIndex& index, const std::string& base, const std::string& path,
                 std::FILE* out, BookFatal* fatal, unsigned processors) {
  const std::uint32_t n = index.NumGames();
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
  std::uint8_t header[kAccelHeaderSize];
  encodeAccelHeader(accelHeaderOf(index, n), header);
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

void accelWorkerThread(AccelWork* work) {
  auto reader = std::make_unique<GameFile>();
  reader->Init();
  if (reader->Open(work->base.c_str(), FMODE_Read) != OK) {
    work->failed.store(true);
    return;
  }
  RecordBuffer buffer;
  buffer.Allocate(kRecordBufferSize);
  auto game = std::make_unique<Game>();
  while (!work->failed.load()) {
    const std::uint32_t first = work->next.fetch_add(kAccelClaim);
    if (first >= work->count) break;
    const auto end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(work->count, std::uint64_t(first) + kAccelClaim));
    for (std::uint32_t i = first; i < end; ++i)
      (void)recordMoveSignature(*reader, buffer, *game, *work->index->GetEntry(work->games[i]),
                                work->output + std::size_t(i) * kAccelRecordSize);
    work->done.fetch_add(end - first);
  }
  (void)reader->Close();
}

bool runAccelWorkers(const GameIndex& index, const std::string& base, const std::uint32_t* games,
                     std::uint32_t count, std::uint8_t* output, std::uint32_t doneBefore,
                     std::uint32_t total, std::FILE* out, BookFatal* fatal, unsigned processors) {
  AccelWork work;
  work.index = &index;
  work.base = base;
  work.games = games;
  work.count = count;
  work.output = output;
  if (processors == 0) processors = accelProcessors();
  const unsigned wanted = std::clamp(processors > 1 ? processors - 1 : 1u, 1u, kAccelMaxWorkers);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < wanted; ++t) {
    try {
      threads.emplace_back(accelWorkerThread, &work);
    } catch (const std::system_error&) {
      // A thread that cannot be created is skipped.
    }
  }
  if (threads.empty()) {
    accelWorkerThread(&work);
  } else {
    // Completion is looked at often so that a short list does not wait a
    // whole progress period; the progress line comes every 500 ms.
    unsigned waited = 0;
    while (work.done.load() < count && !work.failed.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kDonePollMilliseconds));
      waited += kDonePollMilliseconds;
      if (waited >= kAccelProgressMilliseconds) {
        waited = 0;
        std::fprintf(out, "PROGRES 4 %u %u\n", doneBefore + work.done.load(), total);
        std::fflush(out);
      }
    }
    for (std::thread& t : threads) t.join();
  }
  if (work.failed.load()) return fail(fatal, "opening the games file ", base + kGameFileSuffix);
  return true;
}

bool buildAccelFile(const std::string& base, std::FILE* out, BookFatal* fatal,
                    unsigned processors) {
  GameIndex index;
  index.fileName = base;
  if (index.Open(FMODE_Read) != OK) return fail(fatal, "opening the index ", base + ".ki4");
  if (index.LoadAllEntries() != OK) return fail(fatal, "reading the index ", base + ".ki4");
  const std::string path = base + kAccelSuffix;
  const AccelCheck check = checkAcceleratorFile(path, index, index.NumGames(), false);
  if (check.state == AccelState::Ok || check.state == AccelState::Update)
    return extendFile(index, base, path, check.header, out, fatal, processors);
  return rebuildFile(index, base, path, out, fatal, processors);
}
