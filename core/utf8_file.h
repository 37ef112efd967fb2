// The one file layer of the project. File names are UTF-8 and go to the
// system as they are (Linux names are bytes; a name that is not valid UTF-8
// is used unchanged too). Every file is opened close-on-exec, so child
// processes never inherit a handle.
//
// Every file write of the project goes through this layer (fileWriteBlock,
// fileWriteBytes, filePrintf, fileFlush, fileSync, fileClose), and every
// rename and remove too, so that test builds can make any of them fail
// (see faultseam below) and prove that each failure is reported.
//
// Three ways to move a file:
// - renameUtf8File / renameFileExt: renames that a user asked for. They
//   REFUSE an existing target (ERROR_FileMode), unlike POSIX rename.
// - replaceUtf8File: moves a finished ".tmp" file over its final name
//   (atomic POSIX rename that replaces the target).
// - writeFileAtomically: the one helper for files that must never be seen
//   half-written: it writes name + ".tmp", flushes it to disk, checks, closes
//   and replaces the final name; on any failure the ".tmp" is removed, the
//   old file is left untouched and the code is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "core/error_codes.h"

// Base name + suffix must fit in this many bytes; longer names are refused
// (never cut, which would name another file).
constexpr std::size_t kMaxPathBytes = 511;

// Like fopen, close-on-exec always. The mode is fopen's ("rb", "wb", "ab",
// "r+b", "w+b", ...); a Windows-style 'N' or a glibc 'e' in it is accepted
// and means the same. Answers null (errno set) on failure.
FILE* openUtf8File(const char* path, const char* mode);

// The files of a database (index, names, game data) are opened through this
// one: only a regular file is opened (a FIFO or device of that name would
// block the program or feed it endless bytes: EINVAL), the open itself never
// waits, and the file can be locked for the time it stays open (flock, an
// advisory lock other programs that lock see; Linux has no share modes).
//   Regular   - no lock;
//   Shared    - a shared lock when one can be had at once, else none (a
//               reader never waits and is never refused);
//   Exclusive - an exclusive lock, or the open fails with EWOULDBLOCK while
//               another open file holds any lock on it.
// A mode with "w" empties the file only once the lock is held, so a file
// that another program holds is never cut.
enum class FileLock { Regular, Shared, Exclusive };
FILE* openUtf8RegularFile(const char* path, const char* mode, FileLock lock);

// Low-level open(2) with O_CLOEXEC added; -1 (errno set) on failure.
int openUtf8Descriptor(const char* path, int flags, unsigned permissions = 0644);

struct FileInfo {
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;  // seconds since the epoch
  bool isDirectory = false;
};
bool statUtf8File(const char* path, FileInfo* info);  // false when it fails
bool fileExists(const char* path);

// Size in bytes, cut to 32 bits; 0 when the file cannot be examined.
std::uint32_t fileSizeOf(const char* path);
// The last 4 bytes of the file as a little-endian number (a gzip file's
// uncompressed length modulo 2^32); 0 when it cannot be read.
std::uint32_t gzipStoredLength(const char* path);
// Size of base + suffix: gzipStoredLength when the name ends in ".gz", else
// fileSizeOf. 0 when the name is longer than kMaxPathBytes.
std::uint32_t fileSizeWithSuffix(const char* base, const char* suffix);

// Joins base and suffix into out; false (out emptied) when longer than
// kMaxPathBytes.
bool joinPath(const char* base, const char* suffix, std::string* out);

// User renames: refuse an existing target. 0, or ERROR_FileMode (also for a name that is
// too long, a missing source, an existing target).
ErrorCode renameUtf8File(const char* oldPath, const char* newPath);
ErrorCode renameFileExt(const char* oldBase, const char* newBase, const char* suffix);
// Atomic replacement of finalPath by tmpPath (for ".tmp" moves): 0 or ERROR_FileMode.
ErrorCode replaceUtf8File(const char* tmpPath, const char* finalPath);
// 0, or ERROR_FileMode (a missing file included).
ErrorCode removeUtf8File(const char* path);
ErrorCode removeFileExt(const char* base, const char* suffix);

// Writes: 0, or ERROR_FileWrite when any byte could not be written (short writes too).
ErrorCode fileWriteBlock(FILE* file, const void* bytes, std::size_t n);
ErrorCode fileWriteBytes(FILE* file, const void* bytes, std::uint32_t n);
ErrorCode filePrintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Reads n bytes; bytes that are not there read as 255. 0, or ERROR_FileRead when fewer
// than n bytes could be read; *bytesRead (when given) gets the count read.
ErrorCode fileReadBytes(FILE* file, void* buffer, std::uint32_t n,
                        std::uint32_t* bytesRead = nullptr);
// fflush: 0 or ERROR_FileWrite.
ErrorCode fileFlush(FILE* file);
// fflush and fsync (the data is on the disk): 0 or ERROR_FileWrite.
ErrorCode fileSync(FILE* file);
// fclose (always releases the handle): 0, or ERROR_FileWrite when the close reported a
// failure (buffered data may be lost). A null file answers 0.
ErrorCode fileClose(FILE* file);

// The writer gets the open ".tmp" file and answers 0 or an error code; it
// writes only through this layer. writeFileAtomically answers 0 or the first
// failure: ERROR_FileOpen (cannot create the ".tmp"), the writer's code, ERROR_FileWrite (write,
// flush, sync or close failed), ERROR_FileMode (the final move failed).
// A writer that other processes may run on the same file at the same time
// gives a temporary suffix of its own (".tmp" and its process id), so that
// two runs never write into one temporary file.
using FileContentWriter = std::function<ErrorCode(FILE*)>;
constexpr const char* kTempSuffix = ".tmp";
ErrorCode writeFileAtomically(const char* path, const FileContentWriter& writeContents,
                              const char* tempSuffix = kTempSuffix);

#ifdef VORQ_FAULT_INJECTION
// Failure seam of the file layer, compiled only with -DVORQ_FAULT_INJECTION=ON
// (test builds); Release builds have no trace of it.
//
//   faultseam::disarm();                        // counts back to 0, no failure
//   runOperation();
//   int n = faultseam::calls(faultseam::Kind::Write);
//   for (int i = 1; i <= n; ++i) {
//     faultseam::arm(faultseam::Kind::Write, i, faultseam::Failure::NoSpace);
//     EXPECT_NE(runOperation(), OK);           // ... and the old file survives
//   }
//   faultseam::disarm();
//
// arm() resets every count to 0; the nth call of that kind counted from then
// on fails (only that one, or that one and all later ones when thereafter).
// The failing call does not do its work, except: a ShortWrite writes the
// first half of its bytes; a failing close still releases the handle. errno
// is set to ENOSPC (NoSpace, ShortWrite) or EIO (IoError). Exit ends the
// process with _exit(kExitStatus) at that call, before it does anything,
// as a crash would (stdio buffers are not flushed).
// A failing Read reads nothing and reports a read error.
// Counts and the armed failure are atomic; worker threads may hit the seam.
namespace faultseam {
enum class Kind { Open, Write, Flush, Close, Rename, Remove, Read };
enum class Failure { NoSpace, IoError, ShortWrite, Exit };
constexpr int kExitStatus = 86;
void arm(Kind kind, int nth, Failure failure, bool thereafter = false);
void disarm();
int calls(Kind kind);
// Counts a call of that kind and answers whether it is the one to fail: for
// the callers outside this file (the disk reads of FileStream).
bool failsNow(Kind kind);
}  // namespace faultseam
#endif
