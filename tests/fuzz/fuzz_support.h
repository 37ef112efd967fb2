// Shared pieces of the fuzz targets over the file readers: a scratch
// directory made once per fuzzing process (and removed at its normal exit),
// into which a target writes each input as the file its reader opens, and a
// check that stops the run with a message when a property of a reader fails
// (libFuzzer records the input that made it fail).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/utf8_file.h"

namespace fuzz {

inline const std::string& scratchDir() {
  // Never freed: the exit handler below runs after static destructors.
  static const std::string& dir = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorq-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratchDir(), ec);
    });
    return templ;
  }());
  return dir;
}

// Replaces the file at path by the bytes; aborts when it cannot (the run
// would otherwise test nothing).
inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = openUtf8File(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace fuzz
