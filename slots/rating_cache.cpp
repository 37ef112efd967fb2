/*
 * Looks up player ratings in a sorted text file and picks the one that suits a game's year and
 * time-control class. An estimate first classifies the event, then has ratingsOfPlayer fetch the
 * player's records, from the map or by a search of the file, and lets chooseRating select one. The
 * single global ratingCache holds the open file and the results read from it, so opening another
 * file drops those results. Lookups move the file position freely, and each search therefore seeks
 * before it reads. estimatePlayerElo opens the file it needs, while ratingForPlayerYear relies on
 * the caller having done so.
 */
#include "slots/rating_cache.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/utf8_file.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/time_control.h"

RatingCache ratingCache;

RatingCache::~RatingCache() {
  if (file != nullptr) fileClose(file);
}

namespace {

constexpr std::size_t kLineSize = 1024;
// Below this size the file is read from its start; the halving stops when
// its window is at most this wide.
constexpr std::uint64_t kSmallFile = 4097;
constexpr std::uint64_t kWindow = 4096;
constexpr std::size_t kMaxCandidates = 20;
constexpr std::int32_t kMaxYearDistance = 5;

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

// Reads to the end of the line (a line that did not fit the buffer).
void skipRestOfLine(std::FILE* file) {
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
  }
}

// Drops what is left of the line at the file's position.
void dropPartialLine(std::FILE* file, char* line) {
  // The buffer is only scratch space here. If the position is already at the start of a line, that
  // whole line is dropped.
  if (std::fgets(line, int(kLineSize), file) != nullptr && std::strchr(line, '\n') == nullptr)
    skipRestOfLine(file);
}

// Reads one line into line and cuts it at its tab (or its line end); answers
// the text after the tab, null when the line has none, and sets *ok. A line
// longer than the buffer is passed over whole: a piece of it is no record.
const char* readNameLine(std::FILE* file, char* line, bool* ok) {
  for (;;) {
    *ok = std::fgets(line, int(kLineSize), file) != nullptr;
    if (!*ok) return nullptr;
    // A last line without a line end is still accepted, because the end of the file was reached.
    if (std::strchr(line, '\n') != nullptr || std::feof(file)) break;
    skipRestOfLine(file);
  }
  char* tab = std::strchr(line, '\t');
  if (tab != nullptr) {
    *tab = '\0';
    // Points into the caller's buffer, so it is valid only until the next line is read.
    return tab + 1;
  }
  line[std::strcspn(line, "\r\n")] = '\0';
  return nullptr;
}

// Where the sequential reading for `target` starts: the file is halved until
// the window is at most 4096 bytes. Names compare as unsigned bytes.
std::uint64_t readingStart(const char* target) {
  RatingCache& cache = ratingCache;
  if (cache.size < kSmallFile) return 0;
  // lo is either 0 or a position whose next whole line sorts before target. Reading from lo
  // therefore cannot miss a line of target, however many years it has.
  std::uint64_t lo = 0;
  std::uint64_t hi = cache.size;
  char line[kLineSize];
  for (;;) {
    // With size 20000 the first probe is at 10000. If that is below, the next is at 15000; if that
    // is not, 12500 decides: below returns 12500, otherwise 10000.
    const std::uint64_t mid = (lo + hi) / 2;
    bool below = false;
    bool ok = seekTo(cache.file, mid);
    if (ok) dropPartialLine(cache.file, line);
    if (ok) readNameLine(cache.file, line, &ok);
    // A failed seek, or no whole line after mid, leaves below false and moves the search towards
    // the start.
    if (ok) below = std::strcmp(line, target) < 0;
    if (below) {
      if (hi - mid <= kWindow) return mid;
      lo = mid;
    } else {
      if (mid - lo < kSmallFile) return lo;
      hi = mid;
    }
  }
}

// Positions the file at the first whole line at or after start.
bool startReading(std::uint64_t start) {
  if (!seekTo(ratingCache.file, start)) return false;
  // Offset 0 is a true line start, so dropping a line there would lose the first record.
  if (start != 0) {
    char line[kLineSize];
    dropPartialLine(ratingCache.file, line);
  }
  return true;
}

bool parseRecord(const char* numbers, RatingRecord* record) {
  int v[13] = {};
  const int n =
      std::sscanf(numbers, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", &v[0], &v[1],
                  &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12]);
  // Year and classical rating are required; a line with only "2015" and "2600" is a valid record
  // with rapid and blitz 0.
  if (n < 2 || v[0] <= 0) return false;
  record->year = v[0];
  record->classical = v[1];
  record->rapid = n >= 7 ? v[6] : 0;
  record->blitz = n >= 11 ? v[10] : 0;
  return true;
}

void makeRoom() {
  // Empties the whole map, which invalidates references and iterators into it. Callers run it
  // before they take a reference, and lists are handed out as copies.
  if (ratingCache.players.size() > kRatingCacheMaxNames) ratingCache.players.clear();
}

bool wordsFit(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Words are compared in pairs up to the shorter list, and each pair fits when one is a prefix of
  // the other: "j" fits "john m", but "j r" does not. An empty list would fit everything, so the
  // caller rules it out.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t j = 0; j < n; ++j) {
    const std::string& shorter = a[j].size() <= b[j].size() ? a[j] : b[j];
    const std::string& longer = a[j].size() <= b[j].size() ? b[j] : a[j];
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  }
  return true;
}

std::vector<RatingRecord> surnameMatch(const std::string& name) {
  const std::size_t comma = name.find(',');
  const std::vector<std::string> words = splitNameWords(name);
  if (comma == std::string::npos || comma == 0 || words.empty() || ratingCache.file == nullptr)
    return {};
  // The comma is kept, so "Smith," does not match "Smithson, A".
  const std::string prefix = name.substr(0, comma + 1);

  struct Candidate {
    std::string name;
    std::size_t wordCount;
  };
  std::vector<Candidate> candidates;
  auto keepSameWordCount = [&] {
    std::erase_if(candidates, [&](const Candidate& c) { return c.wordCount != words.size(); });
  };

  if (startReading(readingStart(prefix.c_str()))) {
    char line[kLineSize];
    std::string previous;
    bool ok;
    for (;;) {
      readNameLine(ratingCache.file, line, &ok);
      if (!ok) break;
      const int order = std::strncmp(line, prefix.c_str(), prefix.size());
      if (order < 0) continue;
      if (order > 0) break;
      // A player has one line per year and these stand together, so repeats are passed over.
      if (previous == line) continue;
      previous = line;
      const std::vector<std::string> theirs = splitNameWords(line);
      if (theirs.empty() || !wordsFit(theirs, words)) continue;
      candidates.push_back({line, theirs.size()});
      // At the 21st candidate reading stops, and only those with the same number of forenames are
      // kept.
      if (candidates.size() > kMaxCandidates) {
        keepSameWordCount();
        break;
      }
    }
  }
  // Several candidates are narrowed by word count, and exactly one must remain. For "Smith, J",
  // "Smith, John" wins over "Smith, John R", but adding "Smith, James" leaves two and so no match.
  // A lone candidate is accepted whatever its word count.
  if (candidates.size() > 1) keepSameWordCount();
  if (candidates.size() != 1) return {};
  auto found = ratingCache.players.find(candidates[0].name);
  if (found != ratingCache.players.end()) return found->second;
  return ratingCacheInsert(candidates[0].name);
}

std::int32_t nearest(const std::vector<RatingRecord>& records, std::int32_t year,
                     std::int32_t RatingRecord::*field) {
  std::int32_t best = 0;
  std::int32_t bestDistance = 0;
  bool found = false;
  for (const RatingRecord& record : records) {
    if (record.*field <= 0) continue;
    const std::int32_t distance = record.year > year ? record.year - year : year - record.year;
    // The strict comparison keeps the earlier record on a tie: for 2012, records of 2010 and 2014
    // are both 2 away and the first in the list wins.
    if (!found || distance < bestDistance) {
      found = true;
      best = record.*field;
      bestDistance = distance;
    }
  }
  return found && bestDistance <= kMaxYearDistance ? best : 0;
}

std::int32_t RatingRecord::*classField(int c) {
  switch (c) {
    case 1: return &RatingRecord::rapid;
    case 2: return &RatingRecord::blitz;
    default: return &RatingRecord::classical;
  }
}

}  // namespace

void closeRatingsFile() {
  if (ratingCache.file != nullptr) fileClose(ratingCache.file);
  ratingCache.file = nullptr;
  ratingCache.path.clear();
  ratingCache.size = 0;
  ratingCache.modifiedTime = 0;
  // The lists came from the file being closed and must not answer for the next one.
  ratingCache.players.clear();
}

bool openRatingsFile(const char* basePath) {
  RatingCache& cache = ratingCache;
  std::string path;
  FileInfo info;
  if (!joinPath(basePath, ".vqc", &path) || !statUtf8File(path.c_str(), &info) ||
      info.isDirectory) {
    // Without a file for this base the previous one is closed too, so its ratings are not used for
    // another database.
    closeRatingsFile();
    return false;
  }
  if (cache.file != nullptr && cache.path == path && cache.modifiedTime == info.modifiedTime)
    return true;
  closeRatingsFile();
  cache.file = openUtf8File(path.c_str(), "rb");
  if (cache.file == nullptr) return false;
  cache.path = path;
  cache.size = std::uint32_t(info.size);
  cache.modifiedTime = info.modifiedTime;
  cache.highestRating = -1;
  return true;
}

std::vector<RatingRecord> ratingCacheInsert(const std::string& name) {
  makeRoom();
  // The entry is created even if nothing is found, so an unknown name is remembered as an empty
  // list and not searched for again.
  std::vector<RatingRecord>& list = ratingCache.players[name];
  if (ratingCache.file == nullptr) return list;
  if (startReading(readingStart(name.c_str()))) {
    char line[kLineSize];
    bool ok;
    for (;;) {
      const char* numbers = readNameLine(ratingCache.file, line, &ok);
      if (!ok) break;
      const int order = std::strcmp(line, name.c_str());
      if (order < 0) continue;
      if (order > 0) break;
      RatingRecord record;
      if (numbers != nullptr && parseRecord(numbers, &record)) list.push_back(record);
    }
  }
  return list;
}

std::vector<RatingRecord> ratingsOfPlayer(const std::string& name) {
  auto exact = ratingCache.players.find(name);
  std::vector<RatingRecord> list =
      exact != ratingCache.players.end() ? exact->second : ratingCacheInsert(name);
  if (!list.empty()) return list;
  // The exact name may already be stored with an empty list, so the surname result gets its own
  // key, and an empty result is kept there as well.
  const std::string key = "~" + name;
  auto matched = ratingCache.players.find(key);
  if (matched != ratingCache.players.end()) return matched->second;
  list = surnameMatch(name);
  // surnameMatch can insert into the map or empty it, so room is checked again and the entry is
  // looked up afresh.
  makeRoom();
  ratingCache.players[key] = list;
  return list;
}

std::vector<std::string> splitNameWords(const std::string& name) {
  std::vector<std::string> words;
  const std::size_t comma = name.find(',');
  if (comma == std::string::npos) return words;
  std::string word;
  for (std::size_t i = comma + 1; i <= name.size(); ++i) {
    // The blank supplied one past the end closes the last word: "Smith, John-Paul R" gives "john",
    // "paul" and "r".
    const char c = i < name.size() ? name[i] : ' ';
    if (c == ' ' || c == '-' || c == '.') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return words;
}

std::int32_t chooseRating(const std::vector<RatingRecord>& records, std::int32_t year, int c) {
  // For rapid and blitz, the game's own year comes first, even through its classical rating:
  // classical 2500 in 2012 beats a blitz rating from 2011. Classical needs no such step, as its
  // own year is already the nearest.
  if (c != 0) {
    for (const RatingRecord& record : records) {
      if (record.year != year) continue;
      if (record.*classField(c) > 0) return record.*classField(c);
      if (record.classical > 0) return record.classical;
      break;
    }
  }
  if (const std::int32_t rating = nearest(records, year, classField(c)); rating > 0) return rating;
  if (c != 0) return nearest(records, year, &RatingRecord::classical);
  return 0;
}

std::uint16_t estimatePlayerElo(const RatingBase& base, const char* playerName, PackedDate date,
                                const char* eventName, const IndexEntry* entry) {
  if (!base.inUse || playerName == nullptr || playerName[0] == '\0' || playerName[0] == '?' ||
      dateYear(date) == 0)
    return 0;

  const bool online = entry != nullptr && isOnlineBase(base.fifthFlagName);
  // online is true only with a non-null entry, so testing it first guards the dereference.
  auto customFlag = [&](unsigned n) { return online && entry->GetFlag(kFlagCustom1 + n - 1); };
  const int c = classifyEvent(eventName != nullptr ? eventName : "", online, customFlag(2),
                              customFlag(3), customFlag(4), customFlag(5));
  if (c < 0) return 0;

  std::string path;
  if (!base.memoryOnly && base.basePath != nullptr && base.basePath[0] != '\0') {
    std::string ownFile;
    if (joinPath(base.basePath, ".vqc", &ownFile) && fileExists(ownFile.c_str()))
      path = base.basePath;
  }
  // The fallback is used only when the base has no ratings file of its own, not when the player is
  // missing from it.
  if (path.empty()) path = ratingCache.fallbackPath;
  if (path.empty() || !openRatingsFile(path.c_str())) return 0;

  const std::int32_t rating =
      chooseRating(ratingsOfPlayer(playerName), std::int32_t(dateYear(date)), c);
  return rating > 0 && rating <= 0xFFFF ? std::uint16_t(rating) : 0;
}

std::int32_t ratingsFileHighest() {
  RatingCache& cache = ratingCache;
  if (cache.file == nullptr) return -1;
  // A computed 0, from a file without positive ratings, also counts as known and is not read
  // again.
  if (cache.highestRating >= 0) return cache.highestRating;
  std::int32_t highest = 0;
  if (seekTo(cache.file, 0)) {
    char line[kLineSize];
    bool ok;
    for (;;) {
      const char* numbers = readNameLine(cache.file, line, &ok);
      if (!ok) break;
      RatingRecord record;
      if (numbers == nullptr || !parseRecord(numbers, &record)) continue;
      highest = std::max({highest, record.classical, record.rapid, record.blitz});
    }
  }
  cache.highestRating = highest;
  return highest;
}

std::int32_t ratingForPlayerYear(RatingEstimates& context, std::uint32_t playerId,
                                 const IndexEntry& entry, int& classHint) {
  if (!context.fileServes || context.names == nullptr) return 0;
  const unsigned year = entry.GetYear();
  if (year == 0) return 0;
  // The class is kept in the caller's variable for the game's second player; it must be set back
  // to kClassHintUnknown for the next game, or the old class would be used.
  if (classHint == kClassHintUnknown) {
    const char* event = context.names->GetName(kNameEvent, entry.GetEvent());
    auto flag = [&](unsigned n) { return context.online && entry.GetFlag(kFlagCustom1 + n - 1); };
    classHint = classifyEvent(event != nullptr ? event : "", context.online, flag(2), flag(3),
                              flag(4), flag(5));
  }
  if (classHint < 0) return 0;
  // Player 7, year 2012, class 1 gives 458752 + 8048 + 1 = 466801. Keys stay distinct while the
  // class is below 4 and the year below 16384.
  const std::uint64_t key =
      std::uint64_t(playerId) * 65536 + std::uint64_t(year) * 4 + std::uint64_t(classHint);
  if (auto known = context.table.find(key); known != context.table.end()) return known->second;
  std::int32_t rating = 0;
  const char* name = context.names->GetName(kNamePlayer, playerId);
  if (name != nullptr && name[0] != '\0' && name[0] != '?')
    rating = chooseRating(ratingsOfPlayer(name), std::int32_t(year), classHint);
  // A 0 is stored too, so a player without a rating costs one search per year and class.
  context.table[key] = rating;
  return rating;
}
