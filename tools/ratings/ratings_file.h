// The ratings file of a database (base + ".vqc"): UTF-8 text, one line per
// player and year, 16 fields separated by tabs, each line ended by a line
// feed:
//
//   1      name (as the rating tool publishes it)
//   2      year
//   3-6    classical rating, games, deviation, header Elo
//   7      birth year (1501-2099, 0 unknown)
//   8-11   rapid rating, games, deviation, header Elo
//   12-15  blitz rating, games, deviation, header Elo
//   16     1 when the name is a computer program's, else 0
//
// A class without a value has its four fields 0 (games above 0 is the sign of
// a value). Lines are sorted by name, compared byte by byte as unsigned
// bytes, then by year; readers look names up by binary search and rely on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_codes.h"

constexpr const char* kRatingsFileSuffix = ".vqc";
constexpr int kRatingClasses = 3;  // classical, rapid, blitz

struct ClassRecord {
  int rating = 0;
  int games = 0;
  int deviation = 0;
  int headerElo = 0;
};

struct RatingRow {
  std::uint32_t player = 0;
  unsigned year = 0;
  ClassRecord classes[kRatingClasses];
};

// The 44 engine names that mark a computer player.
extern const std::vector<std::string_view> engineNames;

// True for "comp ..." and "...(comp...", and for a name that is an engine
// name once cut before its first digit and stripped of trailing '-', '.'
// and blanks ("Stockfish 16" is).
bool isComputerName(std::string_view name);

// One line of the file, line feed included.
std::string formatRatingsLine(const std::string& name, const RatingRow& row, unsigned birthYear);

// Writes base + ".vqc" through a temporary file of this process renamed over
// the old file, so no half-written file ever stands under the final name.
// On failure answers the error and in *failedPath the path of the fatal
// line ("writing " + temporary path, or "replacing " + final path, as
// *replacing says).
ErrorCode writeRatingsFile(const std::string& base, const std::vector<RatingRow>& rows,
                           const std::vector<std::string>& names,
                           const std::vector<unsigned>& birthYears, std::string* failedPath,
                           bool* replacing);

// The rows in file order: by name byte by byte, then by year.
std::vector<std::size_t> ratingsFileOrder(const std::vector<RatingRow>& rows,
                                          const std::vector<std::string>& names);
