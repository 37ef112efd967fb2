// One stream type over three kinds of storage, for the index, name and
// game-data files, the PGN reader and the ECO and EPD readers:
//   Disk   - a buffered platform file (through the UTF-8 file layer);
//   Memory - a growable buffer, for memory-only databases. It has no length
//            of its own: it reads up to its capacity (never-written bytes
//            read 0). It grows to max(8192, 2 x capacity) at a time and
//            never beyond 4 GB - 1: what would need more answers ERROR_FileSeek;
//   Gzip   - a gzip file read through zlib, read-only, 1024 bytes at a time;
//            a file read in large blocks (ReadBytes of kGzipAheadMinimum or
//            more, from the second such read on) is inflated ahead on a
//            thread of the stream's own, a few blocks at a time. What the
//            reads answer (bytes, positions, FileOffset, DataError and
//            GzipFailed, each as of the block read) is what reading the
//            blocks on the caller's thread would answer.
// Numbers of the database formats are big-endian, 2, 3 or 4 bytes.
//
// The stream keeps its own position (callers skip seeks that would not
// move). A stream that was never opened, or was closed, is an empty memory
// stream in mode 3.
//
// Reads do not stop the caller: missing bytes read as 255 (ReadBytes) or
// count as -1 (the integer readers, ReadByte). But a short read is never
// silent: ReadBytes answers ERROR_FileRead and can report the count it read, and
// DataError() answers ERROR_FileRead once a read failed for a reason other than the
// clean end of the data (an I/O error, a truncated or corrupt gzip file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/error_codes.h"
#include "core/utf8_file.h"

struct DynamicString;
typedef struct gzFile_s* gzFile;

// File modes of streams and of the file objects built on them.
constexpr int FMODE_Read = 1;
constexpr int FMODE_Write = 2;
constexpr int FMODE_Both = 3;

enum class StreamKind : std::uint8_t { Disk = 0, Memory = 1, Gzip = 2 };

class FileStream {
 public:
  static constexpr std::uint32_t kGzipBufferSize = 1024;
  static constexpr std::uint32_t kMemoryMinimumGrowth = 8192;
  // Block sizes of gzip reads that are inflated ahead on the stream's thread.
  static constexpr std::uint32_t kGzipAheadMinimum = 32768;
  static constexpr std::uint32_t kGzipAheadMaximum = 4u << 20;

  FileStream();  // a fresh memory stream
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens an existing file: mode 1 "rb", 2 "wb", 3 "r+b". A name ending in
  // ".gz" is a gzip stream: mode 1 only, and the file must start with the
  // gzip magic. ERROR_FileMode bad mode, ERROR_FileOpen (or not gzip).
  ErrorCode Open(const char* name, int mode);
  // Creates or empties a disk file: mode 2 "wb", 3 "w+b"; ERROR_FileMode bad mode, ERROR_FileOpen.
  ErrorCode Create(const char* name, int mode);
  // Open and Create for the files of a database: a regular disk file only,
  // never waiting, with the lock held until Close (openUtf8RegularFile).
  ErrorCode OpenDatabaseFile(const char* name, int mode, FileLock lock);
  ErrorCode CreateDatabaseFile(const char* name, int mode, FileLock lock);
  int Close();                         // 0, or 1 when the close failed; a fresh memory stream then
  void SetBuffer(std::uint32_t size);  // disk: stdio buffer of size bytes
  // Disk, before any read or write: no stdio buffer at all, so that a read
  // asks the file for exactly the bytes wanted.
  void SetUnbuffered();

  ErrorCode Seek(std::uint64_t position);  // 104 on failure or past 4 GB - 1
  ErrorCode Flush();                       // disk not in mode 1: 102 on failure
  // Disk: throws away what was written but not yet handed to the file, and
  // clears the error indicator, so that a failed write or flush leaves
  // nothing behind that a later seek, flush or close would still put into
  // the file. Bytes written before the last successful flush are not
  // affected. The position is unknown until the next Seek. Memory and gzip:
  // nothing.
  void DiscardUnwritten();
  // 0, ERROR_FileWrite when any byte could not be written (always for gzip), ERROR_FileSeek when a
  // memory stream would pass 4 GB - 1; the position advances by n.
  ErrorCode WriteBytes(const void* bytes, std::uint32_t n);
  // Fills buffer with n bytes. Missing bytes: disk - left as they were,
  // memory - 255 (the position stops at the capacity), gzip - 255 (the
  // position advances for each). 0, or ERROR_FileRead when fewer than n bytes were read;
  // *bytesRead (when given) gets the number of bytes actually read.
  ErrorCode ReadBytes(void* buffer, std::uint32_t n, std::uint32_t* bytesRead = nullptr);
  // Appends one line (CR dropped, LF ends it and is not stored, the end of
  // the data ends it). 0, or ERROR_FileRead when a read failed (DataError).
  ErrorCode ReadLineString(DynamicString* line);

  ErrorCode WriteU16(std::uint32_t value);  // big-endian; 102 when any byte fails
  ErrorCode WriteU24(std::uint32_t value);
  ErrorCode WriteU32(std::uint32_t value);
  // Big-endian, as the signed sum of byte x 256^k where a missing byte
  // counts as -1 (a 2-byte read wholly past the end answers -257).
  std::int32_t ReadU16();
  std::int32_t ReadU24();
  std::int32_t ReadU32();
  std::int32_t ReadByte();  // 0-255, or -1 at the end

  // Gzip: reads up to 1024 bytes into the buffer and answers the first (the
  // position advances by one), or -1 when nothing could be read.
  std::int32_t RefillGzip();

  // End of the data: memory - position at the highest byte written; gzip and
  // disk - nothing more can be read.
  bool AtEnd();

  ErrorCode DataError() const { return dataError_; }
  // Gzip: whether blocks are being inflated ahead on the stream's thread.
  bool ReadingAhead() const { return ahead_ != nullptr; }
  // Gzip, after a data error: how the compressed data failed. cutShort when
  // the file ends before the data does, else the data is damaged (a bad
  // block, a wrong check sum or length); zlib's words for it; the byte of the
  // compressed file where it was found. Null while zlib has reported nothing.
  struct GzipFailure {
    bool cutShort = false;
    std::string reason;
    std::uint64_t fileOffset = 0;
  };
  const GzipFailure* GzipFailed() const { return gzipFailed_ ? &gzipFailure_ : nullptr; }
  StreamKind Kind() const { return kind_; }
  int Mode() const { return mode_; }
  std::uint32_t Position() const { return position_; }
  // Bytes taken from the file itself: Position() but for gzip, where it is
  // the compressed bytes that zlib has read so far (the unit of the file's
  // size, for progress reports).
  std::uint64_t FileOffset() const;
  std::uint32_t Capacity() const { return capacity_; }        // memory
  const std::uint8_t* MemoryData() const { return memory_; }  // memory
  const char* Name() const { return name_.c_str(); }          // "" for memory
  // The disk file's descriptor (for a read-only mapping of it), else -1.
  int Descriptor() const;

 private:
  ErrorCode GrowMemory(std::uint64_t needed);  // capacity >= needed
  std::uint32_t FillGzip();                    // refills the gzip buffer; bytes now there
  // After a gzread: a zlib error becomes the data error (kept with its kind,
  // words and place); the end of the data is none.
  void NoteGzipStatus(int readResult);
  // The gzip part of ReadBytes: up to n bytes into out, the position
  // advanced by each; answers the count.
  std::uint32_t ReadGzip(std::uint8_t* out, std::uint32_t n);
  // Reading ahead: StartAhead hands the gzip file to the stream's thread,
  // which reads blocks of blockSize; NextAheadBlock takes the next block
  // read (false once the last was used up: reading ahead has then ended,
  // the file handed back as the last block read left it); StopAhead ends it
  // at once, the file handed back where the thread stopped (Seek moves it).
  struct GzipAhead;
  void StartAhead(std::uint32_t blockSize);
  bool NextAheadBlock();
  void StopAhead();
  void TakeGzipFrom(FileStream& other);  // the gzip file and its buffer, moved
  std::int32_t ReadNumber(int bytes);
  ErrorCode WriteNumber(std::uint32_t value, int bytes);
  ErrorCode AdoptDiskFile(FILE* file, const char* name, int mode);
  // Back to a fresh memory stream, after Close has freed what it held.
  void Forget();

  FILE* file_ = nullptr;
  gzFile gzip_ = nullptr;
  int mode_ = FMODE_Both;
  StreamKind kind_ = StreamKind::Memory;
  std::string name_;
  std::uint8_t* gzipBuffer_ = nullptr;
  std::uint32_t gzipAvailable_ = 0;
  std::uint32_t gzipNext_ = 0;        // read offset in gzipBuffer_
  bool gzipEnded_ = false;            // zlib has no more data
  std::uint32_t gzipFullReads_ = 0;   // large block reads answered in full
  std::unique_ptr<GzipAhead> ahead_;  // reading ahead, when on
  bool mayReadAhead_ = true;          // false for the stream the thread reads through
  std::uint32_t capacity_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t highWater_ = 0;  // memory: one past the highest byte written
  std::uint8_t* memory_ = nullptr;
  char* stdioBuffer_ = nullptr;
  ErrorCode dataError_ = OK;
  bool gzipFailed_ = false;
  GzipFailure gzipFailure_;
};
