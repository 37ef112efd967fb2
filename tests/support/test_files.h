// Whole-file reads and writes and gzip prefixes for tests that hand files to
// the oracles and read their output back.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>

inline bool readFile(const std::string& path, std::string& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

inline bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The first `limit` bytes of a gzip file, cut after the last complete line.
inline std::string gzipPrefix(const std::string& path, std::size_t limit) {
  std::string out;
  gzFile g = gzopen(path.c_str(), "rb");
  if (g == nullptr) return out;
  char buf[1 << 16];
  int n;
  while (out.size() < limit && (n = gzread(g, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  gzclose(g);
  const std::size_t cut = out.rfind('\n');
  out.resize(cut == std::string::npos ? 0 : cut + 1);
  return out;
}
