#include "storage/game_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "core/file_stream.h"
#include "core/record_buffer.h"
#include "core/utf8_file.h"

namespace {
constexpr std::uint32_t kUnknownPosition = 0xFFFFFFFFu;  // after a failure: always seek

// After a failed write the stream's own position may be ahead of the file's
// (it counts bytes that never went out), and a stream that is not read-write
// skips seeks to where it thinks it stands: move away first to force one.
ErrorCode seekStream(FileStream& s, std::uint64_t target, bool positionKnown) {
  if (!positionKnown && s.Mode() != FMODE_Both && s.Seek(target + 1) != OK) return ERROR_FileSeek;
  return s.Seek(target);
}
constexpr std::uint32_t kBlockMask = kGameBlockSize - 1;

// The copy guard. A page of a mapping that the file no longer holds (another
// program cut it) raises a bus error when touched; while a thread copies a
// record from a mapping, its guard points at where the copy returns to, and
// the copy answers a read error. Any other bus error goes to the action that
// was there before, or ends the process as it would have.
thread_local sigjmp_buf* copyGuard = nullptr;
struct sigaction previousBusAction;

void onBusError(int signal, siginfo_t* info, void* context) {
  if (copyGuard != nullptr) siglongjmp(*copyGuard, 1);
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
    previousBusAction.sa_sigaction(signal, info, context);
  } else if (previousBusAction.sa_handler == SIG_IGN) {
    return;
  } else if (previousBusAction.sa_handler != SIG_DFL) {
    previousBusAction.sa_handler(signal);
  } else {
    std::signal(SIGBUS, SIG_DFL);
    std::raise(SIGBUS);
  }
}

void installBusGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    // Not deferred: the jump out of the handler leaves the signal unblocked
    // without saving the mask at every copy.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGBUS, &action, &previousBusAction);
  });
}

// false when a page of the source is gone.
bool copyGuarded(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
  sigjmp_buf here;
  if (sigsetjmp(here, 0) != 0) {
    copyGuard = nullptr;
    return false;
  }
  copyGuard = &here;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copyGuard = nullptr;
  return true;
}
}  // namespace

GameFile::GameFile() = default;

GameFile::~GameFile() {
  UnmapFile();
  if (stream) stream->Close();
}

void GameFile::Forget() {
  UnmapFile();
  fileName.clear();
  stream.reset();
  fileMode = 0;
  filePosition = 0;
  blockCount = 0;
  lastBlockUsed = 0;
  cache.number = -1;
  cache.dirty = false;
  cache.length = 0;
  cache.dirtyFrom = 0;
  cache.partial = false;
  cache.first = 0;
  cache.data.reset();
  spanStart_ = 0;
  spanEnd_ = 0;
}

void GameFile::PrepareCache() {
  if (!cache.data) cache.data.reset(new std::uint8_t[kGameBlockSize]);
  cache.number = -1;
  cache.dirty = false;
  cache.length = 0;
  cache.dirtyFrom = 0;
  cache.partial = false;
  cache.first = 0;
}

ErrorCode GameFile::Create(const char* baseName, int mode) {
  if (stream) return ERROR_FileInUse;
  std::string path;
  if (!joinPath(baseName, kGameFileSuffix, &path)) return ERROR_FileOpen;
  auto s = std::make_unique<FileStream>();
  if (s->CreateDatabaseFile(path.c_str(), mode, FileLock::Regular) != OK) return ERROR_FileOpen;
  s->SetBuffer(kGameBlockSize);
  fileName = path;
  stream = std::move(s);
  fileMode = mode;
  filePosition = 0;
  blockCount = 0;
  lastBlockUsed = 0;
  PrepareCache();
  return OK;
}

ErrorCode GameFile::CreateInMemory() {
  if (stream) return ERROR_FileInUse;
  stream = std::make_unique<FileStream>();
  fileName.clear();
  fileMode = 3;
  filePosition = 0;
  blockCount = 0;
  lastBlockUsed = 0;
  PrepareCache();
  return OK;
}

ErrorCode GameFile::Open(const char* baseName, int mode, const char* extension) {
  if (stream) return ERROR_FileInUse;
  std::string path;
  if (!joinPath(baseName, extension, &path)) return ERROR_FileOpen;
  auto s = std::make_unique<FileStream>();
  // Write-only is opened read-write all the same: "wb" would empty the file.
  if (s->OpenDatabaseFile(path.c_str(), mode == 2 ? 3 : mode, FileLock::Regular) != OK)
    return ERROR_FileOpen;
  if (spanReads)
    s->SetUnbuffered();
  else
    s->SetBuffer(kGameBlockSize);
  FileInfo info;
  if (!statUtf8File(path.c_str(), &info)) {
    s->Close();
    return ERROR_FileOpen;
  }
  // Offsets cannot reach past 4 GB; bytes beyond it are not part of the file.
  const std::uint64_t size =
      std::min<std::uint64_t>(info.size, std::uint64_t(kGameMaxBlocks) * kGameBlockSize);
  fileName = path;
  stream = std::move(s);
  fileMode = mode;
  filePosition = 0;
  blockCount = std::uint32_t((size + kGameBlockSize - 1) / kGameBlockSize);
  lastBlockUsed = 0;
  if (size > 0) {
    lastBlockUsed = std::uint32_t(size % kGameBlockSize);
    if (lastBlockUsed == 0) lastBlockUsed = kGameBlockSize;
  }
  PrepareCache();
  MapFile(size);
  return OK;
}

void GameFile::MapFile(std::uint64_t size) {
  const int fd = stream ? stream->Descriptor() : -1;
  if (fd < 0 || size == 0) return;
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  installBusGuard();
  const long page = sysconf(_SC_PAGESIZE);
  pageMask_ = page > 0 ? std::uint64_t(page) - 1 : 4095;
  map_ = static_cast<const std::uint8_t*>(map);
  mapSize_ = size;
  mapped_.number = -1;
}

void GameFile::UnmapFile() {
  if (map_ != nullptr && !sharedMap_) munmap(const_cast<std::uint8_t*>(map_), mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
  sharedMap_ = false;
  mapped_.number = -1;
}

bool GameFile::ShareMapping(const GameFile& owner) {
  if (map_ == nullptr || owner.map_ == nullptr || !stream || !owner.stream) return false;
  struct stat mine, theirs;
  if (fstat(stream->Descriptor(), &mine) != 0 || fstat(owner.stream->Descriptor(), &theirs) != 0 ||
      mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino)
    return false;
  const std::uint64_t size = std::min(mapSize_, owner.mapSize_);
  UnmapFile();
  map_ = owner.map_;
  mapSize_ = size;
  sharedMap_ = true;
  return true;
}

ErrorCode GameFile::ReadMapped(std::uint32_t offset, std::uint32_t length) {
  const std::uint32_t b = offset >> kGameBlockShift;
  if (mapped_.number != std::int32_t(b)) {
    mapped_.number = -1;
#ifdef VORQ_FAULT_INJECTION
    if (faultseam::failsNow(faultseam::Kind::Read)) return ERROR_FileRead;
#endif
    // The block must still be in the file whole (up to what was mapped), as
    // a read of the whole block required: the page of its last byte must
    // still be there (a touch, not a look at the file's size: after a sort
    // nearly every record is of another block, and a system call for each
    // one cost a fifth of a search).
    const std::uint64_t blockEnd =
        std::min<std::uint64_t>(std::uint64_t(b + 1) << kGameBlockShift, mapSize_);
    std::uint8_t last = 0;
    if (!copyGuarded(&last, map_ + blockEnd - 1, 1)) return ERROR_FileRead;
    if (!mapped_.data) mapped_.data.reset(new std::uint8_t[kGameBlockSize]);
  }
  // A cut inside that page leaves the page: a record that reaches into it
  // looks at the file's size, unless the mapping goes on past the block and
  // the byte after it is still there (then so is the block's last page).
  const std::uint64_t blockEnd =
      std::min<std::uint64_t>(std::uint64_t(b + 1) << kGameBlockShift, mapSize_);
  std::uint8_t next = 0;
  if (std::uint64_t(offset) + length > ((blockEnd - 1) & ~pageMask_) &&
      (blockEnd >= mapSize_ || !copyGuarded(&next, map_ + blockEnd, 1))) {
    struct stat info;
    if (fstat(stream->Descriptor(), &info) != 0 || std::uint64_t(info.st_size) < blockEnd) {
      mapped_.number = -1;
      return ERROR_FileRead;
    }
  }
  if (!copyGuarded(mapped_.data.get() + (offset & kBlockMask), map_ + offset, length)) {
    mapped_.number = -1;
    return ERROR_FileRead;
  }
  mapped_.number = std::int32_t(b);
  return OK;
}

std::uint32_t GameFile::GetFileSize() const {
  if (blockCount == 0) return 0;
  return (blockCount - 1) * kGameBlockSize + lastBlockUsed;
}

ErrorCode GameFile::ReadRecord(RecordBuffer& buffer, std::uint32_t offset, std::uint32_t length) {
  if (!stream) return ERROR_FileNotOpen;
  const std::uint32_t b = offset >> kGameBlockShift;
  const std::uint32_t position = offset & kBlockMask;
  // The record must lie inside one block (a length of 0 at a block's first
  // byte "ends" in the block before) and inside the valid bytes of the file.
  const std::int64_t lastByte = std::int64_t(offset) + length - 1;
  if (lastByte < 0 || std::uint64_t(lastByte) >> kGameBlockShift != b) return ERROR_Corrupt;
  if (b >= blockCount) return ERROR_Corrupt;
  if (b == blockCount - 1 && std::uint64_t(position) + length > lastBlockUsed) return ERROR_Corrupt;
  const bool cached = cache.number == std::int32_t(b) &&
                      (!cache.partial || (position >= cache.first &&
                                          std::uint64_t(position) + length <= cache.length));
  if (!cached && map_ != nullptr && !cache.dirty && std::uint64_t(offset) + length <= mapSize_) {
    if (const ErrorCode err = ReadMapped(offset, length); err != OK) return err;
    buffer.WrapBytes(mapped_.data.get() + position, length);
    return OK;
  }
  if (!cached) {
    ErrorCode err;
    if (spanReads && fileMode == FMODE_Read && offset >= spanStart_ &&
        std::uint64_t(offset) + length <= spanEnd_) {
      // The rest of the span in this block, up to its valid bytes.
      const std::uint32_t valid = b == blockCount - 1 ? lastBlockUsed : kGameBlockSize;
      const std::uint64_t spanEnd = spanEnd_ - (std::uint64_t(b) << kGameBlockShift);
      err = LoadSpan(b, position, std::uint32_t(std::min<std::uint64_t>(valid, spanEnd)));
    } else {
      err = LoadBlock(cache, b);
    }
    if (err != OK) return err == ERROR_FileWrite ? ERROR_FileWrite : ERROR_FileRead;
  }
  if (std::uint64_t(position) + length > cache.length) return ERROR_Corrupt;
  buffer.WrapBytes(cache.data.get() + position, length);
  return OK;
}

ErrorCode GameFile::AddRecord(const RecordBuffer& buffer, std::uint32_t* offset) {
  *offset = 0;
  if (!stream) return ERROR_FileNotOpen;
  if (fileMode == 1) return ERROR_FileMode;
  const std::uint32_t length = buffer.Length();
  if (length > kGameBlockSize) return ERROR_GameTooLarge;  // would overrun the block
  if (blockCount == 0) {
    PrepareCache();
    std::memset(cache.data.get(), 0, kGameBlockSize);
    cache.number = 0;
    blockCount = 1;
    lastBlockUsed = 0;
  } else if (std::uint64_t(length) + lastBlockUsed > kGameBlockSize) {
    // A new block; offsets of block 32768 and beyond would wrap to 0.
    if (blockCount >= kGameMaxBlocks) return ERROR_FileWrite;
    if (FlushBlock(cache) != OK) return ERROR_FileWrite;
    std::memset(cache.data.get(), 0, kGameBlockSize);
    cache.number = std::int32_t(blockCount);
    cache.length = 0;
    cache.dirty = false;
    ++blockCount;
    lastBlockUsed = 0;
  } else if (cache.number != std::int32_t(blockCount - 1)) {
    const ErrorCode err = LoadBlock(cache, blockCount - 1);
    if (err != OK) return err;
  }
  // A clean block is on the file up to its length; only what follows is new.
  if (!cache.dirty) cache.dirtyFrom = cache.length;
  if (length > 0) std::memcpy(cache.data.get() + cache.length, buffer.Data(), length);
  *offset = (std::uint32_t(cache.number) << kGameBlockShift) + cache.length;
  cache.length += length;
  lastBlockUsed += length;
  cache.dirty = true;
  return OK;
}

ErrorCode GameFile::FlushBlock(GameFileBlock& block) {
  if (!stream) return ERROR_FileNotOpen;
  if (fileMode == 1) return ERROR_FileMode;
  if (!block.dirty || block.number < 0) return OK;
  const bool last = std::uint32_t(block.number) == blockCount - 1;
  const std::uint32_t n = last ? block.length : kGameBlockSize;
  const std::uint32_t from = std::min(block.dirtyFrom, n);
  const std::uint32_t start = (std::uint32_t(block.number) << kGameBlockShift) + from;
  if (fileMode == 3 || filePosition != start) {
    if (seekStream(*stream, start, filePosition != kUnknownPosition) != OK) {
      filePosition = kUnknownPosition;
      return ERROR_FileSeek;
    }
    filePosition = start;
  }
  ErrorCode err = stream->WriteBytes(block.data.get() + from, n - from);
  if (err == OK && fileMode == 3) err = stream->Flush();
  if (err != OK) {
    // In read-write mode every flush empties the stream's buffer, so what it
    // holds now is this block's, which stays dirty here and is written again.
    if (fileMode == 3) stream->DiscardUnwritten();
    filePosition = kUnknownPosition;
    return ERROR_FileWrite;
  }
  filePosition = start + (n - from);
  block.dirty = false;
  block.dirtyFrom = n;
  return OK;
}

ErrorCode GameFile::AddRecordWritten(const RecordBuffer& buffer, std::uint32_t* offset) {
  const std::uint32_t blocksBefore = blockCount;
  const std::uint32_t lastUsedBefore = lastBlockUsed;
  const bool dirtyBefore = cache.dirty;
  if (const ErrorCode err = AddRecord(buffer, offset); err != OK) return err;
  const ErrorCode written = FlushBlock(cache);
  if (written == OK) return OK;
  if (blockCount != blocksBefore) {
    // The block this record began holds nothing else: it goes.
    blockCount = blocksBefore;
    PrepareCache();
  } else {
    const std::uint32_t position = *offset & kBlockMask;
    std::memset(cache.data.get() + position, 0, cache.length - position);
    cache.length = position;
    // Records appended before and not yet written stay dirty.
    cache.dirty = dirtyBefore && cache.dirtyFrom < position;
  }
  lastBlockUsed = lastUsedBefore;
  *offset = 0;
  return written;
}

ErrorCode GameFile::LoadBlock(GameFileBlock& block, std::uint32_t number) {
  if (!stream) return ERROR_FileNotOpen;
  // Unwritten appends must reach the file before the cache is reused.
  if (block.dirty && fileMode != 1) {
    if (FlushBlock(block) != OK) return ERROR_FileWrite;
  }
  if (number >= blockCount) return ERROR_Corrupt;
  const std::uint32_t n = number == blockCount - 1 ? lastBlockUsed : kGameBlockSize;
  if (const ErrorCode err = ReadIntoBlock(block, number, 0, n); err != OK) return err;
  if (n < kGameBlockSize) std::memset(block.data.get() + n, 0, kGameBlockSize - n);
  block.number = std::int32_t(number);
  block.length = n;
  block.dirty = false;
  block.partial = false;
  block.first = 0;
  return OK;
}

ErrorCode GameFile::ReadIntoBlock(GameFileBlock& block, std::uint32_t number, std::uint32_t from,
                                  std::uint32_t to) {
  if (!block.data) block.data.reset(new std::uint8_t[kGameBlockSize]);
  const std::uint32_t start = (number << kGameBlockShift) + from;
  if (filePosition != start) {
    if (seekStream(*stream, start, filePosition != kUnknownPosition) != OK) {
      filePosition = kUnknownPosition;
      block.number = -1;
      return ERROR_FileSeek;
    }
    filePosition = start;
  }
  std::uint32_t got = 0;
  const ErrorCode err = stream->ReadBytes(block.data.get() + from, to - from, &got);
  filePosition += got;
  if (err != OK || got != to - from) {
    filePosition = kUnknownPosition;
    block.number = -1;
    block.length = 0;
    block.dirty = false;
    block.partial = false;
    return ERROR_FileRead;
  }
  return OK;
}

ErrorCode GameFile::LoadSpan(std::uint32_t number, std::uint32_t from, std::uint32_t to) {
  if (const ErrorCode err = ReadIntoBlock(cache, number, from, to); err != OK) return err;
  cache.number = std::int32_t(number);
  cache.first = from;
  cache.length = to;
  cache.partial = true;
  cache.dirty = false;
  return OK;
}

ErrorCode GameFile::Close() {
  if (!stream) return ERROR_FileNotOpen;
  if (cache.dirty && fileMode != 1) {
    if (FlushBlock(cache) != OK) return ERROR_FileWrite;
  }
  UnmapFile();
  const int closed = stream->Close();
  stream.reset();
  Forget();
  return closed == 0 ? OK : ERROR_FileWrite;
}
