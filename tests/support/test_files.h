// Whole-file reads and writes, gzip prefixes and game numbering for tests that
// hand files to the oracles and read their output back.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// Puts [<indexTag> "n"] (n from 0) before the first tag of every game of a
// pgn-extract output, where each game starts with "[Event " after a blank
// line, so that the oracle's games can be matched to ours; `count` gets the
// number of games.
inline std::string numberGames(const std::string& text, const char* indexTag,
                               unsigned* count = nullptr) {
  std::string out;
  unsigned n = 0;
  bool previousBlank = true;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (previousBlank && text.compare(pos, 7, "[Event ") == 0)
      out.append("[").append(indexTag).append(" \"").append(std::to_string(n++)).append("\"]\n");
    out.append(text, pos, end - pos);
    out += '\n';
    previousBlank = end == pos;
    pos = end + 1;
  }
  if (count != nullptr) *count = n;
  return out;
}

// The value of a tag line: the text between its first and last '"'.
inline std::string tagValue(const std::string& line) {
  const std::size_t a = line.find('"'), b = line.rfind('"');
  return (a != std::string::npos && b > a) ? line.substr(a + 1, b - a - 1) : std::string();
}

// `slices` runs of `perSlice` games spread over a PGN text; a game starts at
// an "[Event " line after a blank line, and the last game, which a prefix
// of a file may cut short, is never taken.
inline std::string gameSlices(const std::string& text, std::size_t perSlice, std::size_t slices) {
  std::vector<std::size_t> starts;
  bool previousBlank = true;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (previousBlank && text.compare(pos, 7, "[Event ") == 0) starts.push_back(pos);
    previousBlank = text.find_first_not_of(" \t\r", pos) >= end;
    pos = end + 1;
  }
  std::string out;
  if (starts.size() < 2) return out;
  const std::size_t games = starts.size() - 1;
  for (std::size_t s = 0; s < slices; ++s) {
    const std::size_t first =
        (games - std::min(games, perSlice)) * s / (slices > 1 ? slices - 1 : 1);
    const std::size_t last = std::min(games, first + perSlice);
    out.append(text, starts[first], starts[last] - starts[first]);
    out += "\n";
  }
  return out;
}

// Runs a shell command and answers what it wrote on standard output.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Runs Debian's pgn-extract with the arguments (its messages dropped);
// true when it ends with status 0.
inline bool pgnExtract(const std::string& arguments) {
  const std::string cmd = "/usr/games/pgn-extract " + arguments + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}
