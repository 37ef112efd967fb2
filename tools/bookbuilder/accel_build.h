// vqbiblio's accelerator mode: builds or extends the search accelerator file
// of a database (base + ".vqa", format in storage/accel_file.h), the same
// bytes that `ko_search accel build` writes in vorq, on worker threads so
// that the scripts need not wait on the interface's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/bookbuilder/book_fatal.h"

constexpr unsigned kAccelMaxWorkers = 16;
constexpr std::uint32_t kAccelClaim = 256;
constexpr unsigned kAccelProgressMilliseconds = 500;

// The logical processors this process may run on (its affinity mask).
unsigned accelProcessors();
// The whole mode for the base (the path without ".ki4"): "ACCEL %u" on
// `out`, or false with *fatal filled.
bool buildAccelFile(const std::string& base, std::FILE* out, BookFatal* fatal,
                    unsigned processors = 0);
