// Ratings of players from the ratings file ".vqc" that the rating tool
// writes beside a database: one text line per player and year, sorted by
// name (unsigned bytes), then year:
//   name \t year \t classical \t games \t deviation \t header Elo \t birth year
//        \t rapid \t games \t deviation \t header Elo \t blitz \t games ...
// The GUI program keeps the file of the database asked last open, finds a
// player's lines by halving the file, remembers what it found, matches a name
// that is not in the file against the names with the same surname, and picks
// the rating of the right year and time-control class.
//
// Interpreter thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/packed_date.h"

class NameBase;
struct IndexEntry;

// One line of the file: a player's ratings of one year; <= 0 means none.
struct RatingRecord {
  std::int32_t year = 0;
  std::int32_t classical = 0;
  std::int32_t rapid = 0;  // 0 when the line has fewer than 7 numbers
  std::int32_t blitz = 0;  // 0 when the line has fewer than 11 numbers
};

// Names kept before the map is emptied.
constexpr std::size_t kRatingCacheMaxNames = 20000;

struct RatingCache {
  std::FILE* file = nullptr;  // the open ratings file, read-only
  std::string path;           // its path
  std::uint32_t size = 0;
  std::int64_t modifiedTime = 0;
  // Exact names of the file, and "~" + name for the result of a surname match.
  std::unordered_map<std::string, std::vector<RatingRecord>> players;
  std::int32_t highestRating = -1;  // -1 until computed; back to -1 at every open
  std::string fallbackPath;         // base path used when a database has no file of its own

  RatingCache() = default;
  ~RatingCache();
  RatingCache(const RatingCache&) = delete;
  RatingCache& operator=(const RatingCache&) = delete;
};

extern RatingCache ratingCache;

// Time-control classes of classifyEvent: 0 classical, 1 rapid, 2 blitz.

// True when basePath + ".vqc" is open in ratingCache; a file already open
// under that path with the same modification time stays open.
bool openRatingsFile(const char* basePath);
// Closes the open file and forgets everything it held (not the fallback path).
void closeRatingsFile();
// The records of exactly this name, read from the open file and kept.
std::vector<RatingRecord> ratingCacheInsert(const std::string& name);
// The records of a player: kept, read from the file, or from the only player
// with the same surname whose forenames fit; empty when nothing matches.
std::vector<RatingRecord> ratingsOfPlayer(const std::string& name);
// The forename words of a name: the text after its first comma, split at
// blanks, '-' and '.', in lower case, empty words dropped.
std::vector<std::string> splitNameWords(const std::string& name);
// The rating of class c for year y: the record of that year (its class
// rating, else its classical one), else the nearest year at most 5 away,
// first by class, then classical; 0 when none.
std::int32_t chooseRating(const std::vector<RatingRecord>& records, std::int32_t year, int c);

// What an estimate needs of a database slot.
struct RatingBase {
  bool inUse = false;
  bool memoryOnly = false;
  const char* basePath = "";       // path without extension
  const char* fifthFlagName = "";  // the database's fifth custom flag name
};

// The estimated rating of a player of a game, 0 when none is known: the
// game's time control comes from its event (and, for a database of online
// games, from custom flags 2-5 of its entry), the rating from the database's
// ratings file, else from the one at the fallback path.
std::uint16_t estimatePlayerElo(const RatingBase& base, const char* playerName, PackedDate date,
                                const char* eventName, const IndexEntry* entry);

// The greatest classical, rapid or blitz rating of the open ratings file,
// read once per opened file; -1 when no file is open.
std::int32_t ratingsFileHighest();

// What the estimates of one command share: whether a ratings file serves
// (openRatingsFile answered true for the database), the database's names,
// whether it holds online games, and the estimates made so far, by player
// id x 65536 + year x 4 + class.
struct RatingEstimates {
  bool fileServes = false;
  const NameBase* names = nullptr;
  bool online = false;
  std::unordered_map<std::uint64_t, std::int32_t> table;
};
// The class hint before a game's first estimate: the call fills in its class.
constexpr int kClassHintUnknown = -2;

// The estimated rating of a player of a game from the ratings file, 0 when
// none: the class of the game (computed once per game into classHint from
// its event and, for an online database, custom flags 2-5), then the
// player's rating of that year and class as chooseRating picks it.
std::int32_t ratingForPlayerYear(RatingEstimates& context, std::uint32_t playerId,
                                 const IndexEntry& entry, int& classHint);
