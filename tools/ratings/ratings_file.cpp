/*
 * Turns rating rows into the sorted text file and recognises computer players by name. The writer
 * first sorts row numbers, then formats and writes one line at a time into a temporary file that
 * takes the final name at the end. A row's player number indexes both the names and the birth
 * years, so these two vectors must run parallel.
 */
#include "tools/ratings/ratings_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/utf8_file.h"

// Entries are compared with a name already put in lower case, so an entry with a capital would not
// match.
const std::vector<std::string_view> engineNames = {
    "hydra",        "deep blue",    "deeper blue", "deep thought",  "deep fritz",
    "fritz",        "x3d fritz",    "deep junior", "junior",        "rybka",
    "deep rybka",   "stockfish",    "shredder",    "deep shredder", "houdini",
    "komodo",       "crafty",       "craftynovus", "leela",         "leela chess zero",
    "lc",           "alphazero",    "hiarcs",      "deep hiarcs",   "chessmaster",
    "chess tiger",  "gambit tiger", "zappa",       "naum",          "toga",
    "sjeng",        "deep sjeng",   "glaurung",    "critter",       "gull",
    "hitech",       "cray blitz",   "belle",       "kaissa",        "mephisto",
    "chess genius", "rebel",        "pro deo",     "nimzo"};

bool isComputerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // The blank in "comp " keeps a name such as "Compton" out. A name shorter than five bytes simply
  // compares unequal.
  if (lower.compare(0, 5, "comp ") == 0 || lower.find("(comp") != std::string::npos) return true;
  const std::size_t digit = lower.find_first_of("0123456789");
  // "Deep Fritz 10.1" is cut to "deep fritz " here, and the loop below removes the blank left at
  // its end.
  if (digit != std::string::npos) lower.resize(digit);
  while (!lower.empty() && (lower.back() == '-' || lower.back() == '.' || lower.back() == ' '))
    lower.pop_back();
  // The whole remaining text must equal an entry, so "Fritz, Anna" is not taken for the engine
  // "fritz".
  return std::find(engineNames.begin(), engineNames.end(), lower) != engineNames.end();
}

std::string formatRatingsLine(const std::string& name, const RatingRow& row, unsigned birthYear) {
  const ClassRecord& c = row.classes[0];
  const ClassRecord& r = row.classes[1];
  const ClassRecord& b = row.classes[2];
  // Fifteen numbers of at most 11 characters with a tab each, a line feed and the final zero make
  // 182 bytes. The name is added outside the buffer, so its length does not matter.
  char numbers[256];
  std::snprintf(numbers, sizeof numbers,
                "\t%u\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", row.year,
                c.rating, c.games, c.deviation, c.headerElo, int(birthYear), r.rating, r.games,
                r.deviation, r.headerElo, b.rating, b.games, b.deviation, b.headerElo,
                isComputerName(name) ? 1 : 0);
  return name + numbers;
}

std::vector<std::size_t> ratingsFileOrder(const std::vector<RatingRow>& rows,
                                          const std::vector<std::string>& names) {
  // Row numbers are sorted instead of the rows, which stay where they are. Each number answered is
  // an index into the caller's rows.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // std::string compares as unsigned bytes (char_traits<char>::compare).
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int byName = names[rows[a].player].compare(names[rows[b].player]);
    if (byName != 0) return byName < 0;
    return rows[a].year < rows[b].year;
  });
  return order;
}

ErrorCode writeRatingsFile(const std::string& base, const std::vector<RatingRow>& rows,
                           const std::vector<std::string>& names,
                           const std::vector<unsigned>& birthYears, std::string* failedPath,
                           bool* replacing) {
  const std::string path = base + kRatingsFileSuffix;
  // The process number keeps two runs on the same base from writing into one temporary file.
  const std::string tempSuffix = std::string(kTempSuffix) + "." + std::to_string(getpid());
  const std::vector<std::size_t> order = ratingsFileOrder(rows, names);
  const ErrorCode code = writeFileAtomically(
      path.c_str(),
      [&](FILE* file) -> ErrorCode {
        for (std::size_t i : order) {
          const RatingRow& row = rows[i];
          const std::string line =
              formatRatingsLine(names[row.player], row, birthYears[row.player]);
          // The first failed write stops the loop, and its error becomes the result of the whole
          // call.
          if (const ErrorCode e = fileWriteBlock(file, line.data(), line.size()); e != OK) return e;
        }
        return OK;
      },
      tempSuffix.c_str());
  // ERROR_FileMode is read as a failure to put the new file in place, any other error as a failure
  // to write the temporary one. On success neither output is touched, so the caller sets its own
  // starting values.
  if (code != OK) {
    *replacing = code == ERROR_FileMode;
    *failedPath = *replacing ? path : path + tempSuffix;
  }
  return code;
}
