// What the end-to-end benchmarks share: finding the programs they run (vorq
// in the build tree, the Xvfb wrapper in the source tree), quoting words for
// the shell, capturing a command's output and measuring elapsed seconds.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of this thread: beside elapsed time on a shared machine.
inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of the waited-for children (a peer program and its shell).
inline double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A word for /bin/sh, quoted so that no character of it is special.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::filesystem::path selfDirectory() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// vorq from VORQ_BIN, else beside this program in the build tree.
inline std::string findVorq() {
  if (const char* bin = std::getenv("VORQ_BIN")) return bin;
  return (selfDirectory() / ".." / "app" / "vorq").lexically_normal().string();
}

// The Xvfb wrapper from VORQ_XVFB, else the one of the source tree (this
// header is bench/bench_programs.h of that tree).
inline std::string findXvfbWrapper() {
  if (const char* wrapper = std::getenv("VORQ_XVFB")) return wrapper;
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "tcl" /
          "with_xvfb.sh")
      .string();
}

inline std::string runCapture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The ECO file of pgn-extract's reading of the openings corpus (`-s -w
// 1000000 --nocomments`: each line's moves on one line): each opening line
// after its code and its name. False when fewer than 1,000 lines came out or
// the file could not be written.
inline bool writeEcoFileFrom(const std::string& text, const std::filesystem::path& eco) {
  std::istringstream in(text);
  std::ofstream out(eco);
  std::string line, code, opening, variation;
  const std::regex tag(R"re(^\[(\w+) "(.*)"\]$)re");
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, tag)) {
      if (m[1] == "ECO") code = m[2];
      if (m[1] == "Opening") opening = m[2];
      if (m[1] == "Variation") variation = m[2];
    } else if (!line.empty() && !code.empty()) {
      out << code << " \"" << opening << (variation.empty() ? "" : ": " + variation) << "\"\n"
          << line << "\n\n";
      code.clear();
      opening.clear();
      variation.clear();
      ++lines;
    }
  }
  return lines > 1000 && out.good();
}

}  // namespace bench
