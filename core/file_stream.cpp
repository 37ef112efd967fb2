#include "core/file_stream.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/big_endian.h"
#include "core/dynamic_string.h"
#include "core/utf8_file.h"

namespace {

// Largest capacity and position a stream can hold: positions are 32-bit.
constexpr std::uint64_t kLargestCapacity = 0xFFFFFFFFULL;

bool endsWithGz(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && std::strcmp(dot, ".gz") == 0;
}

const char* modeText(int mode) {
  switch (mode) {
    case FMODE_Read: return "rb";
    case FMODE_Write: return "wb";
    case FMODE_Both: return "r+b";
    default: return nullptr;
  }
}

}  // namespace

// Reading ahead. The stream's thread reads the blocks through a stream of
// its own (inner, which holds the gzip file meanwhile) with the very reads
// the caller would have made, into a ring of slots; each slot keeps what the
// inner stream answered after its block. The caller takes the slots in
// order and, with each, what it answered: so the data error, the failure
// and the file offset it sees are those of the block it is reading, never
// those of the blocks read ahead of it.
struct FileStream::GzipAhead {
  // A megabyte of blocks read ahead (at least four), so that the caller
  // goes on while the thread waits its turn on a busy machine.
  static constexpr std::uint32_t kBytesAhead = 1u << 20;
  static constexpr std::uint32_t kFewestSlots = 4;
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t got = 0;
    ErrorCode dataError = OK;
    bool failed = false;
    GzipFailure failure;
    std::uint64_t fileOffset = 0;
  };

  FileStream inner;
  std::uint32_t blockSize = 0;
  std::vector<Slot> slots;
  std::mutex mutex;
  std::condition_variable filled;   // a slot was filled
  std::condition_variable emptied;  // a slot was given back, or the thread is asked to stop
  std::uint64_t produced = 0;       // slots filled (under mutex)
  std::uint64_t released = 0;       // slots the caller gave back (under mutex)
  bool stop = false;                // (under mutex)
  std::thread worker;
  // The caller's side, touched by the caller only.
  Slot* current = nullptr;       // the block being read (slot number `released`)
  std::uint32_t next = 0;        // read offset in it
  bool lastTaken = false;        // current is the thread's last block (a short one)
  std::uint64_t fileOffset = 0;  // FileOffset as of the block taken last

  // The thread: blocks until one comes short (the end, or a failure), or
  // until it is asked to stop.
  void Run() {
    for (;;) {
      Slot* slot;
      {
        std::unique_lock lock(mutex);
        emptied.wait(lock, [&] { return stop || produced - released < slots.size(); });
        if (stop) return;
        slot = &slots[produced % slots.size()];
      }
      inner.ReadBytes(slot->bytes.get(), blockSize, &slot->got);
      slot->dataError = inner.DataError();
      slot->failed = inner.GzipFailed() != nullptr;
      if (slot->failed) slot->failure = *inner.GzipFailed();
      slot->fileOffset = inner.FileOffset();
      const bool last = slot->got < blockSize;
      {
        std::lock_guard lock(mutex);
        ++produced;
      }
      filled.notify_one();
      if (last) return;
    }
  }
};

FileStream::FileStream() = default;
FileStream::~FileStream() { Close(); }

void FileStream::Forget() {
  file_ = nullptr;
  gzip_ = nullptr;
  mode_ = FMODE_Both;
  kind_ = StreamKind::Memory;
  name_.clear();
  gzipBuffer_ = nullptr;
  gzipAvailable_ = gzipNext_ = 0;
  gzipEnded_ = false;
  gzipFullReads_ = 0;
  capacity_ = position_ = highWater_ = 0;
  memory_ = nullptr;
  stdioBuffer_ = nullptr;
  dataError_ = OK;
  gzipFailed_ = false;
}

ErrorCode FileStream::Open(const char* name, int mode) {
  const char* text = modeText(mode);
  if (text == nullptr) return ERROR_FileMode;
  if (name == nullptr) return ERROR_FileOpen;
  Close();
  if (endsWithGz(name)) {
    if (mode != FMODE_Read) return ERROR_FileOpen;  // gzip is read-only
    const int fd = openUtf8Descriptor(name, O_RDONLY);
    if (fd < 0) return ERROR_FileOpen;
    // zlib would read a file without the gzip magic as plain bytes; a ".gz"
    // name that is no gzip file is refused instead.
    unsigned char magic[2];
    if (::pread(fd, magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
      ::close(fd);
      return ERROR_FileOpen;
    }
    gzip_ = ::gzdopen(fd, "rb");
    if (gzip_ == nullptr) {
      ::close(fd);
      return ERROR_FileOpen;
    }
    kind_ = StreamKind::Gzip;
    gzipBuffer_ = new std::uint8_t[kGzipBufferSize];
    gzipAvailable_ = gzipNext_ = 0;
    gzipEnded_ = false;
  } else {
    file_ = openUtf8File(name, text);
    if (file_ == nullptr) return ERROR_FileOpen;
    kind_ = StreamKind::Disk;
  }
  mode_ = mode;
  name_ = name;
  position_ = 0;
  dataError_ = OK;
  gzipFailed_ = false;
  return OK;
}

ErrorCode FileStream::Create(const char* name, int mode) {
  const char* text = mode == FMODE_Write ? "wb" : mode == FMODE_Both ? "w+b" : nullptr;
  if (text == nullptr) return ERROR_FileMode;
  if (name == nullptr) return ERROR_FileOpen;
  Close();
  file_ = openUtf8File(name, text);
  if (file_ == nullptr) return ERROR_FileOpen;
  kind_ = StreamKind::Disk;
  mode_ = mode;
  name_ = name;
  position_ = 0;
  dataError_ = OK;
  gzipFailed_ = false;
  return OK;
}

ErrorCode FileStream::AdoptDiskFile(FILE* file, const char* name, int mode) {
  if (file == nullptr) return ERROR_FileOpen;
  file_ = file;
  kind_ = StreamKind::Disk;
  mode_ = mode;
  name_ = name;
  position_ = 0;
  dataError_ = OK;
  gzipFailed_ = false;
  return OK;
}

ErrorCode FileStream::OpenDatabaseFile(const char* name, int mode, FileLock lock) {
  const char* text = modeText(mode);
  if (text == nullptr) return ERROR_FileMode;
  if (name == nullptr) return ERROR_FileOpen;
  Close();
  return AdoptDiskFile(openUtf8RegularFile(name, text, lock), name, mode);
}

ErrorCode FileStream::CreateDatabaseFile(const char* name, int mode, FileLock lock) {
  const char* text = mode == FMODE_Write ? "wb" : mode == FMODE_Both ? "w+b" : nullptr;
  if (text == nullptr) return ERROR_FileMode;
  if (name == nullptr) return ERROR_FileOpen;
  Close();
  return AdoptDiskFile(openUtf8RegularFile(name, text, lock), name, mode);
}

int FileStream::Close() {
  if (ahead_ != nullptr) StopAhead();
  int result = 0;
  switch (kind_) {
    case StreamKind::Disk:
      if (file_ != nullptr && fileClose(file_) != OK) result = 1;
      break;
    case StreamKind::Gzip:
      if (gzip_ != nullptr && ::gzclose(gzip_) != Z_OK) result = 1;
      break;
    case StreamKind::Memory: break;
  }
  delete[] stdioBuffer_;  // only after the file that used it is closed
  delete[] gzipBuffer_;
  std::free(memory_);
  Forget();
  return result;
}

void FileStream::SetBuffer(std::uint32_t size) {
  if (kind_ != StreamKind::Disk || file_ == nullptr || stdioBuffer_ != nullptr || size == 0) return;
  stdioBuffer_ = new char[size];
  ::setvbuf(file_, stdioBuffer_, _IOFBF, size);
}

void FileStream::SetUnbuffered() {
  if (kind_ != StreamKind::Disk || file_ == nullptr || stdioBuffer_ != nullptr) return;
  ::setvbuf(file_, nullptr, _IONBF, 0);
}

ErrorCode FileStream::GrowMemory(std::uint64_t needed) {
  if (needed <= capacity_) return OK;
  if (needed > kLargestCapacity) return ERROR_FileSeek;  // a corrupt offset, never a wrap
  std::uint64_t grown = capacity_;
  while (grown < needed) {
    grown = std::max<std::uint64_t>(kMemoryMinimumGrowth, 2 * grown);
    if (grown > kLargestCapacity) grown = kLargestCapacity;
  }
  // calloc: the new bytes read as 0, and untouched pages cost nothing.
  auto* block = static_cast<std::uint8_t*>(std::calloc(grown, 1));
  if (block == nullptr) std::abort();  // as every allocation failure
  if (memory_ != nullptr) std::memcpy(block, memory_, capacity_);
  std::free(memory_);
  memory_ = block;
  capacity_ = static_cast<std::uint32_t>(grown);
  return OK;
}

ErrorCode FileStream::Seek(std::uint64_t position) {
  if (position > kLargestCapacity) return ERROR_FileSeek;
  const auto target = static_cast<std::uint32_t>(position);
  switch (kind_) {
    case StreamKind::Memory:
      if (ErrorCode e = GrowMemory(position + 1); e != OK) return e;
      break;
    case StreamKind::Disk:
      if (mode_ == FMODE_Both || target != position_) {
        if (::fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0) return ERROR_FileSeek;
      }
      break;
    case StreamKind::Gzip:
      // zlib stands where the thread stopped reading ahead, not at the
      // caller's position: it is always moved.
      if (ahead_ != nullptr) {
        StopAhead();
        gzipAvailable_ = gzipNext_ = 0;
        gzipEnded_ = false;
        if (::gzseek(gzip_, static_cast<z_off_t>(target), SEEK_SET) < 0) return ERROR_FileSeek;
      } else if (target != position_) {
        if (::gzseek(gzip_, static_cast<z_off_t>(target), SEEK_SET) < 0) return ERROR_FileSeek;
        gzipAvailable_ = gzipNext_ = 0;
        gzipEnded_ = false;
      }
      break;
  }
  position_ = target;
  return OK;
}

ErrorCode FileStream::Flush() {
  if (kind_ != StreamKind::Disk || mode_ == FMODE_Read) return OK;
  return fileFlush(file_);
}

void FileStream::DiscardUnwritten() {
  if (kind_ != StreamKind::Disk || file_ == nullptr) return;
  ::__fpurge(file_);
  ::clearerr(file_);
}

ErrorCode FileStream::WriteBytes(const void* bytes, std::uint32_t n) {
  if (n == 0) return OK;
  ErrorCode result = OK;
  switch (kind_) {
    case StreamKind::Disk: result = fileWriteBlock(file_, bytes, n); break;
    case StreamKind::Gzip:
      result = ERROR_FileWrite;  // zlib refuses writes to a stream opened for reading
      break;
    case StreamKind::Memory: {
      const std::uint64_t end = static_cast<std::uint64_t>(position_) + n;
      if (ErrorCode e = GrowMemory(end); e != OK) return e;
      std::memcpy(memory_ + position_, bytes, n);
      if (end > highWater_) highWater_ = static_cast<std::uint32_t>(end);
      break;
    }
  }
  position_ += n;
  return result;
}

int FileStream::Descriptor() const {
  return kind_ == StreamKind::Disk && file_ != nullptr ? fileno(file_) : -1;
}

ErrorCode FileStream::ReadBytes(void* buffer, std::uint32_t n, std::uint32_t* bytesRead) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t got = 0;
  switch (kind_) {
    case StreamKind::Disk:
#ifdef VORQ_FAULT_INJECTION
      if (faultseam::failsNow(faultseam::Kind::Read)) {
        dataError_ = ERROR_FileRead;
        break;
      }
#endif
      got = file_ ? static_cast<std::uint32_t>(std::fread(out, 1, n, file_)) : 0;
      if (got < n && file_ && std::ferror(file_)) dataError_ = ERROR_FileRead;
      position_ += got;
      break;
    case StreamKind::Memory: {
      const std::uint32_t left = capacity_ - position_;
      got = n < left ? n : left;
      if (got) std::memcpy(out, memory_ + position_, got);
      std::memset(out + got, 255, n - got);
      position_ += got;
      break;
    }
    case StreamKind::Gzip:
      got = ReadGzip(out, n);
      // A gzip stream fills and counts the missing bytes too.
      if (got < n) std::memset(out + got, 255, n - got);
      position_ += n - got;
      break;
  }
  if (bytesRead) *bytesRead = got;
  return got == n ? OK : ERROR_FileRead;
}

ErrorCode FileStream::ReadLineString(DynamicString* line) {
  for (;;) {
    const std::int32_t c = ReadByte();
    if (c < 0 || c == '\n') break;
    if (c != '\r') line->AppendChar(static_cast<char>(c));
  }
  return dataError_;
}

std::uint32_t FileStream::ReadGzip(std::uint8_t* out, std::uint32_t n) {
  std::uint32_t got = 0;
  // Large blocks, from the second on (a file read in one block needs no
  // thread), are inflated ahead.
  if (ahead_ == nullptr && mayReadAhead_ && n >= kGzipAheadMinimum && n <= kGzipAheadMaximum &&
      gzipFullReads_ > 0 && gzipAvailable_ == 0 && gzip_ != nullptr && !gzipEnded_)
    StartAhead(n);
  while (ahead_ != nullptr && got < n) {
    GzipAhead& ahead = *ahead_;
    if (ahead.current == nullptr || ahead.next == ahead.current->got) {
      if (!NextAheadBlock()) break;  // the thread's last block was used up
      continue;
    }
    const std::uint32_t take = std::min(ahead.current->got - ahead.next, n - got);
    std::memcpy(out + got, ahead.current->bytes.get() + ahead.next, take);
    ahead.next += take;
    got += take;
    position_ += take;
  }
  // Whole blocks: first what the buffer holds, then refills (large reads
  // go straight from zlib into the caller's memory).
  while (got < n) {
    if (gzipAvailable_ == 0) {
      if (gzip_ == nullptr || gzipEnded_) break;
      const std::uint32_t want = n - got;
      if (want >= kGzipBufferSize) {
        const int direct = ::gzread(gzip_, out + got, want);
        NoteGzipStatus(direct);
        if (direct <= 0) {
          gzipEnded_ = true;
          break;
        }
        got += static_cast<std::uint32_t>(direct);
        position_ += static_cast<std::uint32_t>(direct);
        continue;
      }
      if (FillGzip() == 0) break;
    }
    const std::uint32_t take = std::min(gzipAvailable_, n - got);
    std::memcpy(out + got, gzipBuffer_ + gzipNext_, take);
    gzipNext_ += take;
    gzipAvailable_ -= take;
    got += take;
    position_ += take;
  }
  if (got == n && n >= kGzipAheadMinimum) ++gzipFullReads_;
  return got;
}

void FileStream::TakeGzipFrom(FileStream& other) {
  kind_ = StreamKind::Gzip;
  mode_ = FMODE_Read;
  gzip_ = other.gzip_;
  gzipBuffer_ = other.gzipBuffer_;
  gzipAvailable_ = other.gzipAvailable_;
  gzipNext_ = other.gzipNext_;
  gzipEnded_ = other.gzipEnded_;
  other.gzip_ = nullptr;
  other.gzipBuffer_ = nullptr;
  other.gzipAvailable_ = other.gzipNext_ = 0;
}

void FileStream::StartAhead(std::uint32_t blockSize) {
  auto ahead = std::make_unique<GzipAhead>();
  ahead->blockSize = blockSize;
  ahead->inner.mayReadAhead_ = false;
  ahead->slots.resize(std::max(GzipAhead::kFewestSlots, GzipAhead::kBytesAhead / blockSize));
  for (GzipAhead::Slot& slot : ahead->slots) slot.bytes.reset(new std::uint8_t[blockSize]);
  ahead->inner.TakeGzipFrom(*this);
  ahead->inner.dataError_ = dataError_;
  ahead->inner.gzipFailed_ = gzipFailed_;
  ahead->inner.gzipFailure_ = gzipFailure_;
  ahead->fileOffset = ahead->inner.FileOffset();
  try {
    ahead->worker = std::thread(&GzipAhead::Run, ahead.get());
  } catch (const std::system_error&) {
    TakeGzipFrom(ahead->inner);  // no thread: the blocks are read here
    return;
  }
  ahead_ = std::move(ahead);
}

bool FileStream::NextAheadBlock() {
  GzipAhead& ahead = *ahead_;
  if (ahead.lastTaken) {
    StopAhead();  // the thread has ended; zlib stands where the caller is
    return false;
  }
  {
    std::unique_lock lock(ahead.mutex);
    if (ahead.current != nullptr) {
      ++ahead.released;
      ahead.emptied.notify_one();
    }
    ahead.filled.wait(lock, [&] { return ahead.produced > ahead.released; });
    ahead.current = &ahead.slots[ahead.released % ahead.slots.size()];
  }
  const GzipAhead::Slot& slot = *ahead.current;
  ahead.next = 0;
  ahead.lastTaken = slot.got < ahead.blockSize;
  if (slot.dataError != OK) dataError_ = slot.dataError;
  if (slot.failed && !gzipFailed_) {
    gzipFailed_ = true;
    gzipFailure_ = slot.failure;
  }
  ahead.fileOffset = slot.fileOffset;
  return true;
}

void FileStream::StopAhead() {
  const std::unique_ptr<GzipAhead> ahead = std::move(ahead_);
  {
    std::lock_guard lock(ahead->mutex);
    ahead->stop = true;
  }
  ahead->emptied.notify_one();
  ahead->worker.join();
  // A failure that zlib met only in blocks the caller never took is
  // forgotten, as it would never have been met (a close then reports none).
  const bool unseen = ahead->inner.gzipFailed_ && !gzipFailed_;
  TakeGzipFrom(ahead->inner);
  if (unseen && gzip_ != nullptr) ::gzclearerr(gzip_);
}

std::int32_t FileStream::ReadByte() {
  switch (kind_) {
    case StreamKind::Memory:
      if (position_ >= capacity_) return -1;
      return memory_[position_++];
    case StreamKind::Disk: {
      if (file_ == nullptr) return -1;
      const int c = getc(file_);
      if (c == EOF) {
        if (std::ferror(file_)) dataError_ = ERROR_FileRead;
        return -1;
      }
      ++position_;
      return c;
    }
    case StreamKind::Gzip:
      if (gzipAvailable_ > 0) {
        --gzipAvailable_;
        ++position_;
        return gzipBuffer_[gzipNext_++];
      }
      return RefillGzip();
  }
  return -1;
}

std::uint32_t FileStream::FillGzip() {
  if (kind_ != StreamKind::Gzip || gzip_ == nullptr) return 0;
  const int n = ::gzread(gzip_, gzipBuffer_, kGzipBufferSize);
  NoteGzipStatus(n);
  if (n <= 0) {
    gzipEnded_ = true;
    gzipAvailable_ = gzipNext_ = 0;
    return 0;
  }
  gzipAvailable_ = static_cast<std::uint32_t>(n);
  gzipNext_ = 0;
  return gzipAvailable_;
}

void FileStream::NoteGzipStatus(int readResult) {
  int status = Z_OK;
  const char* words = ::gzerror(gzip_, &status);
  // A clean end reads 0 with no error; a truncated or corrupt file makes
  // zlib report an error (Z_BUF_ERROR, Z_DATA_ERROR, ...), and that must
  // not pass for the end of the data.
  if (readResult >= 0 && (status == Z_OK || status == Z_STREAM_END)) return;
  dataError_ = ERROR_FileRead;
  if (gzipFailed_) return;  // the first failure is the one that tells where
  gzipFailed_ = true;
  // zlib reports a file that ends inside the compressed data as a buffer
  // error ("unexpected end of file"); anything else is damaged data.
  gzipFailure_.cutShort = status == Z_BUF_ERROR;
  // gzerror puts the file's name (here "<fd:N>") before its words.
  std::string reason = words != nullptr ? words : "";
  if (const std::size_t colon = reason.find(": ");
      reason.rfind("<fd:", 0) == 0 && colon != std::string::npos)
    reason.erase(0, colon + 2);
  gzipFailure_.reason = reason;
  gzipFailure_.fileOffset = FileOffset();
}

std::int32_t FileStream::RefillGzip() {
  if (ahead_ != nullptr) {
    std::uint8_t byte = 0;
    return ReadGzip(&byte, 1) == 1 ? byte : -1;
  }
  if (FillGzip() == 0) return -1;
  --gzipAvailable_;
  ++position_;
  return gzipBuffer_[gzipNext_++];
}

std::uint64_t FileStream::FileOffset() const {
  if (ahead_ != nullptr) return ahead_->fileOffset;
  if (gzip_ == nullptr) return position_;
  const z_off_t offset = ::gzoffset(gzip_);
  return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

bool FileStream::AtEnd() {
  switch (kind_) {
    case StreamKind::Memory: return position_ >= highWater_;
    case StreamKind::Disk: {
      if (file_ == nullptr || mode_ == FMODE_Write) return true;
      const int c = getc(file_);
      if (c == EOF) {
        if (std::ferror(file_)) dataError_ = ERROR_FileRead;
        return true;
      }
      ungetc(c, file_);
      return false;
    }
    case StreamKind::Gzip:
      while (ahead_ != nullptr) {
        if (ahead_->current != nullptr && ahead_->next < ahead_->current->got) return false;
        if (!NextAheadBlock()) break;
      }
      return gzipAvailable_ == 0 && FillGzip() == 0;
  }
  return true;
}

std::int32_t FileStream::ReadNumber(int bytes) {
  std::int64_t sum = 0;
  for (int i = 0; i < bytes; ++i) sum = sum * 256 + ReadByte();  // a missing byte counts -1
  return static_cast<std::int32_t>(sum);
}

ErrorCode FileStream::WriteNumber(std::uint32_t value, int bytes) {
  std::uint8_t out[4];
  storeBigEndian(out, value, static_cast<unsigned>(bytes));
  return WriteBytes(out, static_cast<std::uint32_t>(bytes));  // one write: any failed byte is 102
}

ErrorCode FileStream::WriteU16(std::uint32_t value) { return WriteNumber(value, 2); }
ErrorCode FileStream::WriteU24(std::uint32_t value) { return WriteNumber(value, 3); }
ErrorCode FileStream::WriteU32(std::uint32_t value) { return WriteNumber(value, 4); }
std::int32_t FileStream::ReadU16() { return ReadNumber(2); }
std::int32_t FileStream::ReadU24() { return ReadNumber(3); }
std::int32_t FileStream::ReadU32() { return ReadNumber(4); }
