// The independent side of the PGN corpus comparison: Debian's pgn-extract
// reads the same text as our parser, and its output is reduced here to the
// facts both sides can state (tags, main-line SAN, final position).
//
// Nothing here uses the code under test: samples are cut from the gzip
// corpus with zlib directly, the oracle's output is parsed by hand, and
// legacy-encoded oracle values are decoded with the C library's iconv.
#pragma once

#include <iconv.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pgn_oracle {

inline constexpr const char* kPgnExtract = "/usr/games/pgn-extract";

inline bool pgnExtractAvailable() { return access(kPgnExtract, X_OK) == 0; }

struct OracleGame {
  std::vector<std::pair<std::string, std::string>> tags;  // in the oracle's order
  std::vector<std::string> san;                           // main line
  std::string finalFen;                                   // empty when the game has no moves
  std::string result;                                     // the result that closes the move text
  std::string text;  // the whole output of the game, to match two runs

  const std::string* Tag(const std::string& name) const {
    for (const auto& t : tags)
      if (t.first == name) return &t.second;
    return nullptr;
  }
};

inline bool readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return true;
}

inline bool writeWholeFile(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

inline bool readGzipFile(const std::string& path, std::string& out) {
  out.clear();
  gzFile g = gzopen(path.c_str(), "rb");
  if (!g) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(g, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(g);
  return n == 0;
}

// Offsets of the game starts of a PGN text: lines that begin with "[Event "
// at the start of the text or after a blank line. Every corpus game but the
// deliberately malformed ones begins that way; a cut there never splits a game.
inline std::vector<std::size_t> gameStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  bool previousBlank = true;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = n;
    if (previousBlank && text.compare(pos, 7, "[Event ") == 0) starts.push_back(pos);
    bool blank = true;
    for (std::size_t i = pos; i < end; ++i)
      if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
        blank = false;
        break;
      }
    // A byte-order mark in front of a file joined into the stream.
    if (text.compare(pos, 3, "\xEF\xBB\xBF") == 0 && end - pos <= 4) blank = true;
    previousBlank = blank;
    pos = end + 1;
  }
  return starts;
}

// A sample of a corpus text: `slices` runs of `perSlice` games, spread evenly
// over the file (the whole text when it holds no more than slices * perSlice).
inline std::string sampleGames(const std::string& text, std::size_t perSlice, std::size_t slices) {
  std::vector<std::size_t> starts = gameStarts(text);
  if (starts.size() <= perSlice * slices) return text;
  std::string out;
  for (std::size_t s = 0; s < slices; ++s) {
    std::size_t first = (starts.size() - perSlice) * s / (slices > 1 ? slices - 1 : 1);
    std::size_t last = first + perSlice;
    std::size_t from = starts[first];
    std::size_t to = last < starts.size() ? starts[last] : text.size();
    out.append(text, from, to - from);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += '\n';
  }
  return out;
}

// Runs pgn-extract over a file with the options that give one comparable
// record per game: no comments, NAGs or variations, SAN with check signs,
// the final FEN as a comment, null moves allowed, lines never wrapped.
// keepBroken keeps the games it rejects (with their moves up to the error).
inline bool runPgnExtract(const std::string& input, bool keepBroken, std::string& output) {
  std::string outPath = input + (keepBroken ? ".oracle-all" : ".oracle-good");
  std::string cmd =
      std::string(kPgnExtract) + " -s -C -N -V -F -Wsan -w 100000 --nofauxep --allownullmoves " +
      (keepBroken ? "--keepbroken " : "") + "-o '" + outPath + "' '" + input + "' 2>/dev/null";
  int rc = std::system(cmd.c_str());
  bool ok = rc != -1 && readWholeFile(outPath, output);
  std::remove(outPath.c_str());
  return ok;
}

inline std::string unescapeTagValue(const std::string& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == '"' || v[i + 1] == '\\')) ++i;
    out += v[i];
  }
  return out;
}

inline bool isMoveNumberToken(const std::string& t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == 0) return false;
  while (i < t.size() && t[i] == '.') ++i;
  return i == t.size();
}

// Parses pgn-extract's output: tag lines, a blank line, the move text on one
// or more lines, a blank line.
inline std::vector<OracleGame> parsePgnExtractOutput(const std::string& text) {
  std::vector<OracleGame> games;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  OracleGame* cur = nullptr;
  bool inMoves = false;
  std::string moveText;
  std::size_t gameBegin = 0;
  auto finishMoves = [&](std::size_t endPos) {
    if (!cur) return;
    std::size_t i = 0;
    while (i < moveText.size()) {
      while (i < moveText.size() && (moveText[i] == ' ' || moveText[i] == '\r')) ++i;
      if (i >= moveText.size()) break;
      if (moveText[i] == '{') {
        std::size_t close = moveText.find('}', i);
        if (close == std::string::npos) close = moveText.size();
        std::string c = moveText.substr(i + 1, close - i - 1);
        std::size_t q1 = c.find('"'), q2 = c.rfind('"');
        if (q1 != std::string::npos && q2 > q1) cur->finalFen = c.substr(q1 + 1, q2 - q1 - 1);
        i = close + 1;
        continue;
      }
      std::size_t j = i;
      while (j < moveText.size() && moveText[j] != ' ') ++j;
      std::string tok = moveText.substr(i, j - i);
      i = j;
      if (tok == "1-0" || tok == "0-1" || tok == "1/2-1/2" || tok == "*") {
        cur->result = tok;
      } else if (!isMoveNumberToken(tok)) {
        // "1...e5" can only follow a comment; comments are off, so a number
        // glued to a move is not expected, but strip one to be safe.
        std::size_t k = 0;
        while (k < tok.size() && ((tok[k] >= '0' && tok[k] <= '9') || tok[k] == '.')) ++k;
        if (k > 0 && k < tok.size() && tok[k - 1] == '.') tok = tok.substr(k);
        cur->san.push_back(tok);
      }
    }
    cur->text = text.substr(gameBegin, endPos - gameBegin);
    moveText.clear();
    inMoves = false;
    cur = nullptr;
  };
  while (pos < n) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = n;
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inMoves && line.size() > 2 && line[0] == '[' && line.back() == ']') {
      if (!cur) {
        games.emplace_back();
        cur = &games.back();
        gameBegin = pos;
      }
      std::size_t sp = line.find(' ');
      std::size_t q1 = line.find('"');
      std::size_t q2 = line.rfind('"');
      if (sp != std::string::npos && q1 != std::string::npos && q2 > q1)
        cur->tags.emplace_back(line.substr(1, sp - 1),
                               unescapeTagValue(line.substr(q1 + 1, q2 - q1 - 1)));
    } else if (line.empty()) {
      if (inMoves)
        finishMoves(pos);
      else if (cur && !cur->tags.empty())
        inMoves = true;  // the blank line after the tags
    } else if (cur) {
      inMoves = true;
      if (!moveText.empty()) moveText += ' ';
      moveText += line;
    }
    pos = end + 1;
  }
  if (cur) finishMoves(n);
  return games;
}

inline bool isValidUtf8(const std::string& s) {
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned c = p[i];
    std::size_t len;
    unsigned min;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    } else
      return false;
    if (i + len > s.size()) return false;
    unsigned cp = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The text decoded from a legacy encoding by the C library; empty on failure.
inline std::string iconvToUtf8(const std::string& s, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(s.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(s.data());
  std::size_t inLeft = s.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return {};
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace pgn_oracle
