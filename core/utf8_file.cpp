/*
 * Opens, examines, writes, renames and removes files through POSIX and stdio calls, and answers
 * failures as a null, a -1, a false or zero, or an error code. Stream opens translate their mode
 * in parseMode first, and the write helpers end in fileWriteBlock. The atomic write chains these
 * pieces: temporary file, contents, sync, close, rename, directory sync. In fault-injection
 * builds, opens, writes, flushes, closes, renames and removes first pass a seam, whose shared
 * atomic counters decide whether that call is to fail.
 */
#include "core/utf8_file.h"

#include "core/string_helpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef VORQ_FAULT_INJECTION
#include <atomic>
#endif

namespace {

// What the seam tells a file call to do instead of its work.
struct Injected {
  bool fail = false;
  // Read by fileWriteBlock alone; at the other calls a ShortWrite acts as a plain failure with
  // ENOSPC.
  bool shortWrite = false;
  int error = 0;
};

#ifdef VORQ_FAULT_INJECTION
// One counter per faultseam::Kind, indexed by the enumerator's value, so a new kind needs a larger
// number here.
constexpr int kKinds = 7;
std::atomic<int> seamCounts[kKinds];
// -1 equals no kind, so calls are counted but none fails until arm() sets one.
std::atomic<int> seamKind{-1};
std::atomic<int> seamNth{0};
std::atomic<int> seamFailure{0};
std::atomic<bool> seamThereafter{false};

// Counts the call before looking at what is armed, so calls() also works in a run without
// failures. With nth 3, the third call of the armed kind fails; with thereafter set, the fourth
// and later ones fail too.
Injected hitSeam(faultseam::Kind kind) {
  const int k = static_cast<int>(kind);
  const int n = seamCounts[k].fetch_add(1) + 1;
  if (seamKind.load() != k) return {};
  const int nth = seamNth.load();
  if (!(n == nth || (seamThereafter.load() && n > nth))) return {};
  switch (static_cast<faultseam::Failure>(seamFailure.load())) {
    case faultseam::Failure::Exit: _exit(faultseam::kExitStatus);
    case faultseam::Failure::NoSpace: return {true, false, ENOSPC};
    case faultseam::Failure::IoError: return {true, false, EIO};
    case faultseam::Failure::ShortWrite: return {true, true, ENOSPC};
  }
  return {};
}
#define VORQ_SEAM(kind) hitSeam(faultseam::Kind::kind)
#else
// Gives an Injected whose fail is false, so the call sites compile unchanged and need no
// conditional of their own.
#define VORQ_SEAM(kind) \
  Injected {}
#endif

// Parses an fopen mode into open(2) flags and the mode fdopen gets.
bool parseMode(const char* mode, int* flags, char fdMode[3]) {
  if (mode == nullptr) return false;
  bool plus = false;
  bool exclusive = false;
  for (const char* p = mode + 1; *p; ++p) {
    if (*p == '+')
      plus = true;
    else if (*p == 'x')
      exclusive = true;
    // 'b', 't' (no text translation here), 'e' and 'N' (close-on-exec, always
    // on) and other letters change nothing.
  }
  // "r+b" gives O_RDWR and the fdopen mode "r+"; "wb" gives O_WRONLY with O_CREAT and O_TRUNC, and
  // "w".
  switch (mode[0]) {
    case 'r': *flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return false;
  }
  if (exclusive) *flags |= O_EXCL;
  *flags |= O_CLOEXEC;
  // The fdopen mode keeps just the first letter and the plus. Creating, emptying and exclusiveness
  // belong to the descriptor; fdopen with "w" does not truncate.
  fdMode[0] = mode[0];
  fdMode[1] = plus ? '+' : '\0';
  fdMode[2] = '\0';
  return true;
}

// A rename changes the directory, so the directory has to be synced as well for the new name to
// survive a crash. "games/a" syncs "games", "/a" syncs "/", and "a" syncs ".".
void syncDirectoryOf(const char* path) {
  const std::string_view full(path);
  const std::size_t slash = full.rfind('/');
  const std::string dir(slash == std::string_view::npos ? std::string_view(".")
                        : slash == 0                    ? std::string_view("/")
                                                        : full.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself has already happened
  ::close(fd);
}

}  // namespace

#ifdef VORQ_FAULT_INJECTION
namespace faultseam {
// The kind is cleared first and stored last, so a call on another thread that sees the new kind
// also sees the nth, failure and thereafter that belong to it.
void arm(Kind kind, int nth, Failure failure, bool thereafter) {
  seamKind.store(-1);
  for (auto& c : seamCounts) c.store(0);
  seamNth.store(nth);
  seamFailure.store(static_cast<int>(failure));
  seamThereafter.store(thereafter);
  seamKind.store(static_cast<int>(kind));
}

void disarm() {
  seamKind.store(-1);
  for (auto& c : seamCounts) c.store(0);
}

int calls(Kind kind) { return seamCounts[static_cast<int>(kind)].load(); }

bool failsNow(Kind kind) { return hitSeam(kind).fail; }
}  // namespace faultseam
#endif

FILE* openUtf8File(const char* path, const char* mode) {
  int flags = 0;
  char fdMode[3];
  if (path == nullptr || !parseMode(mode, &flags, fdMode)) {
    errno = EINVAL;
    return nullptr;
  }
  if (Injected f = VORQ_SEAM(Open); f.fail) {
    errno = f.error;
    return nullptr;
  }
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) return nullptr;
  // Linux lets a directory be opened for reading; every later read would
  // fail, so it is refused here, as the platform described does.
  struct stat st;
  // The check uses the open descriptor and not the path, so it examines the very file that was
  // opened.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  FILE* file = ::fdopen(fd, fdMode);
  if (file == nullptr) {
    // close may change errno, and the caller needs the reason fdopen gave.
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return file;
}

FILE* openUtf8RegularFile(const char* path, const char* mode, FileLock lock) {
  int flags = 0;
  char fdMode[3];
  if (path == nullptr || !parseMode(mode, &flags, fdMode)) {
    errno = EINVAL;
    return nullptr;
  }
  if (Injected f = VORQ_SEAM(Open); f.fail) {
    errno = f.error;
    return nullptr;
  }
  const bool truncate = (flags & O_TRUNC) != 0;
  // O_TRUNC is held back so that the type and lock checks below can still refuse without harm to
  // the contents. O_NONBLOCK keeps the open of a FIFO from waiting for its other end.
  const int fd = ::open(path, (flags & ~O_TRUNC) | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  // The error is taken as an argument before close runs, so a call such as refuse(errno) reports
  // the failure that led to it.
  auto refuse = [fd](int error) -> FILE* {
    ::close(fd);
    errno = error;
    return nullptr;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL);
  if (lock == FileLock::Exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(errno);
  if (lock == FileLock::Shared) ::flock(fd, LOCK_SH | LOCK_NB);  // none while a writer holds it
  // O_NONBLOCK was needed for the open alone. Reading the status flags first keeps the others,
  // such as O_APPEND, when it is cleared.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(errno);
  if (truncate && ::ftruncate(fd, 0) != 0) return refuse(errno);
  FILE* file = ::fdopen(fd, fdMode);
  if (file == nullptr) return refuse(errno);
  return file;
}

int openUtf8Descriptor(const char* path, int flags, unsigned permissions) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (Injected f = VORQ_SEAM(Open); f.fail) {
    errno = f.error;
    return -1;
  }
  return ::open(path, flags | O_CLOEXEC, permissions);
}

// On failure info is left as it was. Symbolic links are followed, so the answer describes their
// target.
bool statUtf8File(const char* path, FileInfo* info) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return false;
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->modifiedTime = static_cast<std::int64_t>(st.st_mtime);
  info->isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool fileExists(const char* path) {
  FileInfo info;
  return statUtf8File(path, &info);
}

// A file of 2^32 + 5 bytes answers 5, and an empty file answers 0 just like one that cannot be
// examined.
std::uint32_t fileSizeOf(const char* path) {
  FileInfo info;
  if (!statUtf8File(path, &info)) return 0;
  return static_cast<std::uint32_t>(info.size);
}

std::uint32_t gzipStoredLength(const char* path) {
  FILE* file = openUtf8File(path, "rb");
  if (file == nullptr) return 0;
  std::uint8_t bytes[4];
  std::uint32_t length = 0;
  // On a file shorter than 4 bytes the seek fails and the length stays 0. The bytes 10 27 00 00
  // (hex) give 0x2710, which is 10000.
  if (::fseeko(file, -4, SEEK_END) == 0 && std::fread(bytes, 1, 4, file) == 4) {
    length = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
             static_cast<std::uint32_t>(bytes[2]) << 16 |
             static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  fileClose(file);
  return length;
}

// out is cleared before base and suffix are read, so neither may point into its buffer. A null
// suffix counts as empty, a null base is refused.
bool joinPath(const char* base, const char* suffix, std::string* out) {
  out->clear();
  if (base == nullptr) return false;
  if (suffix == nullptr) suffix = "";
  const std::size_t n = std::strlen(base) + std::strlen(suffix);
  if (n > kMaxPathBytes) return false;
  out->reserve(n);
  out->append(base).append(suffix);
  return true;
}

std::uint32_t fileSizeWithSuffix(const char* base, const char* suffix) {
  std::string path;
  if (!joinPath(base, suffix, &path)) return 0;
  // The test looks at the last dot of the joined name, so it works whether ".gz" came from base or
  // suffix; "a.gz.bak" goes by its plain size.
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && path.compare(dot, std::string::npos, ".gz") == 0) {
    return gzipStoredLength(path.c_str());
  }
  return fileSizeOf(path.c_str());
}

ErrorCode renameUtf8File(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return ERROR_FileMode;
  if (Injected f = VORQ_SEAM(Rename); f.fail) {
    errno = f.error;
    return ERROR_FileMode;
  }
  // The platform this system grew up on refuses to rename over an existing
  // file, and users rely on that; POSIX rename would silently replace it.
  if (::renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return OK;
  // These three errors mean that the flag is not supported here. Others, such as an existing
  // target or a missing source, are final and must not reach the fallbacks.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return ERROR_FileMode;
  // A file system without RENAME_NOREPLACE: link refuses an existing target
  // just as atomically.
  if (::link(oldPath, newPath) == 0) {
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is taken back, so a failed rename leaves the file under its old name.
    if (::unlink(oldPath) == 0) return OK;
    ::unlink(newPath);
    return ERROR_FileMode;
  }
  if (errno == EEXIST) return ERROR_FileMode;
  struct stat st;
  // lstat does not follow links, so even a symbolic link that points nowhere counts as an existing
  // target.
  if (::lstat(newPath, &st) == 0) return ERROR_FileMode;
  return ::rename(oldPath, newPath) == 0 ? OK : ERROR_FileMode;
}

ErrorCode renameFileExt(const char* oldBase, const char* newBase, const char* suffix) {
  std::string from, to;
  // Both names are built before anything moves, so one that is too long leaves the file where it
  // is.
  if (!joinPath(oldBase, suffix, &from) || !joinPath(newBase, suffix, &to)) return ERROR_FileMode;
  return renameUtf8File(from.c_str(), to.c_str());
}

// Both paths must lie on the same file system, since rename cannot move a file across two.
ErrorCode replaceUtf8File(const char* tmpPath, const char* finalPath) {
  if (tmpPath == nullptr || finalPath == nullptr) return ERROR_FileMode;
  if (Injected f = VORQ_SEAM(Rename); f.fail) {
    errno = f.error;
    return ERROR_FileMode;
  }
  return ::rename(tmpPath, finalPath) == 0 ? OK : ERROR_FileMode;
}

ErrorCode removeUtf8File(const char* path) {
  if (path == nullptr) return ERROR_FileMode;
  if (Injected f = VORQ_SEAM(Remove); f.fail) {
    errno = f.error;
    return ERROR_FileMode;
  }
  return ::unlink(path) == 0 ? OK : ERROR_FileMode;
}

ErrorCode removeFileExt(const char* base, const char* suffix) {
  std::string path;
  if (!joinPath(base, suffix, &path)) return ERROR_FileMode;
  return removeUtf8File(path.c_str());
}

ErrorCode fileWriteBlock(FILE* file, const void* bytes, std::size_t n) {
  // Writing nothing succeeds even with a null file, and is not counted at the seam.
  if (n == 0) return OK;
  if (file == nullptr) return ERROR_FileWrite;
  if (Injected f = VORQ_SEAM(Write); f.fail) {
    // With n = 10 five bytes go out before the failure is reported; with n = 1 none do.
    if (f.shortWrite) std::fwrite(bytes, 1, n / 2, file);
    errno = f.error;
    return ERROR_FileWrite;
  }
  // Success means that stdio took the bytes. They may still sit in its buffer, so a full disk can
  // first show up in fileFlush, fileSync or fileClose, whose answers matter too.
  return std::fwrite(bytes, 1, n, file) == n ? OK : ERROR_FileWrite;
}

ErrorCode fileWriteBytes(FILE* file, const void* bytes, std::uint32_t n) {
  return fileWriteBlock(file, bytes, n);
}

// The text is formatted completely first and then written as one block, so each non-empty call
// counts as one write at the seam.
ErrorCode filePrintf(FILE* file, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  appendVPrintf(text, format, args);
  va_end(args);
  return fileWriteBlock(file, text.data(), text.size());
}

ErrorCode fileReadBytes(FILE* file, void* buffer, std::uint32_t n, std::uint32_t* bytesRead) {
  std::size_t got = file ? std::fread(buffer, 1, n, file) : 0;
  // A read of 4 bytes that gets 1 fills the last 3 with 255; a null file fills all of them. The
  // buffer is thus fully set even on failure.
  if (got < n) std::memset(static_cast<std::uint8_t*>(buffer) + got, 255, n - got);
  if (bytesRead) *bytesRead = static_cast<std::uint32_t>(got);
  return got == n ? OK : ERROR_FileRead;
}

ErrorCode fileFlush(FILE* file) {
  if (file == nullptr) return ERROR_FileWrite;
  if (Injected f = VORQ_SEAM(Flush); f.fail) {
    errno = f.error;
    return ERROR_FileWrite;
  }
  return std::fflush(file) == 0 ? OK : ERROR_FileWrite;
}

ErrorCode fileSync(FILE* file) {
  if (file == nullptr) return ERROR_FileWrite;
  // Counted under Flush, the same kind as fileFlush, so a test that arms Flush covers both.
  if (Injected f = VORQ_SEAM(Flush); f.fail) {
    errno = f.error;
    return ERROR_FileWrite;
  }
  if (std::fflush(file) != 0) return ERROR_FileWrite;
  // fsync answers EINVAL or EROFS for files that cannot be synced, such as pipes; the flush has
  // worked by then, so these are not failures.
  if (::fsync(::fileno(file)) != 0 && errno != EINVAL && errno != EROFS) return ERROR_FileWrite;
  return OK;
}

ErrorCode fileClose(FILE* file) {
  if (file == nullptr) return OK;
  if (Injected f = VORQ_SEAM(Close); f.fail) {
    std::fclose(file);  // the handle goes in any case, as after a real failure
    errno = f.error;
    return ERROR_FileWrite;
  }
  return std::fclose(file) == 0 ? OK : ERROR_FileWrite;
}

ErrorCode writeFileAtomically(const char* path, const FileContentWriter& writeContents,
                              const char* tempSuffix) {
  std::string tmp;
  if (!joinPath(path, tempSuffix, &tmp)) return ERROR_FileOpen;
  FILE* file = openUtf8File(tmp.c_str(), "wb");
  if (file == nullptr) return ERROR_FileOpen;
  ErrorCode code = writeContents ? writeContents(file) : OK;
  // Catches a write that failed on the stream although the writer answered OK.
  if (code == OK && std::ferror(file)) code = ERROR_FileWrite;
  if (code == OK) code = fileSync(file);
  // The close runs whatever happened before, so the handle is released; its code counts only when
  // no earlier step failed.
  const ErrorCode closed = fileClose(file);
  if (code == OK) code = closed;
  if (code == OK) code = replaceUtf8File(tmp.c_str(), path);
  if (code != OK) {
    // The answer of the removal is dropped, so the caller gets the failure that stopped the write.
    removeUtf8File(tmp.c_str());
    return code;
  }
  syncDirectoryOf(path);
  return OK;
}
