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
#include "tests/support/scratch_dir.h"

namespace fuzz {

inline const std::string& scratchDir() {
  // Made at the first call; removed by the exit handler at the process's
  // normal exit, not by a static destructor, which may run before it.
  static ScratchDir* const dir = [] {
    auto* made = new ScratchDir("vorq-fuzz");
    std::atexit([] { delete dir; });
    return made;
  }();
  return dir->Path();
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
