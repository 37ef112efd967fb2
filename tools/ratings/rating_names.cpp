/*
 * Reduces the player names of a name base to player indices, joining spellings that mean the same
 * player and giving each a birth year where one is found. The two readers share one line loop and
 * fill hash tables of variants and birth years; buildPlayers then walks the name ids and looks
 * each name up in them. Tables and lookups meet only through nameKey, so a change to that function
 * shifts both sides together. The tables must be filled before buildPlayers runs, because it only
 * reads them.
 */
#include "tools/ratings/rating_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/utf8_file.h"
#include "storage/name_base.h"

namespace {

// Longest lines of the two files; longer lines are skipped whole, never cut
// into pieces that would read as other lines.
constexpr std::size_t kSpellingLineMax = 4095;
constexpr std::size_t kBirthsLineMax = 1023;

// Takes a long so that strtol results are checked before they are narrowed to unsigned. The 0 from
// text without a number and the saturated value of an overflow both fall outside the range.
bool validBirthYear(long year) {
  return year >= long(kFirstBirthYear) && year <= long(kLastBirthYear);
}

// Calls `line` for every line of the file without its line end (trailing
// CR and LF removed); lines longer than `maxBytes` are skipped.
template <typename LineFunction>
bool forEachLine(const char* path, std::size_t maxBytes, LineFunction line) {
  FILE* file = openUtf8File(path, "rb");
  if (file == nullptr) return false;
  std::string text;
  bool tooLong = false;
  // c stays an int so that EOF remains distinct from a 0xFF byte.
  for (int c = std::fgetc(file);; c = std::fgetc(file)) {
    if (c == EOF || c == '\n') {
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      // A last line without a line end is still delivered, while the empty text after a final LF
      // is not counted as another line.
      if (!tooLong && !(c == EOF && text.empty())) line(text);
      text.clear();
      tooLong = false;
      if (c == EOF) break;
      continue;
    }
    // The rest of an overlong line is read but not stored, so text never grows beyond maxBytes +
    // 1. A trailing CR counts towards the limit, as it is removed only at the line end.
    if (tooLong) continue;
    text.push_back(char(c));
    if (text.size() > maxBytes) tooLong = true;
  }
  fileClose(file);
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The number after the first "(*" of a name when a digit follows it, else 0:
// "Smith, John (*1950)" was born in 1950.
long yearAfterBirthMark(const std::string& name) {
  const std::size_t star = name.find("(*");
  if (star == std::string::npos || star + 2 >= name.size()) return 0;
  const char c = name[star + 2];
  if (c < '0' || c > '9') return 0;
  return std::strtol(name.c_str() + star + 2, nullptr, 10);
}

}  // namespace

// "Smith, John (*1950)" becomes "smithjohn(1950)": parentheses and digits stay, so a name with a
// birth mark has a different key from the same name without it.
std::string nameKey(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '\t':
      case ' ':
      case '*':
      case ',':
      case '-':
      case '.':
      case '_': continue;
      default: key.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
  }
  return key;
}

void readSpellingPlayers(const char* path, VariantTable* variants, BirthTable* births) {
  bool inPlayers = false;
  std::string current;
  bool haveCurrent = false;
  forEachLine(path, kSpellingLineMax, [&](const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    if (line[0] == '@') {
      // Only the prefix is compared. Resetting haveCurrent keeps a variant from attaching to a
      // name of an earlier section.
      inPlayers = line.compare(0, 7, "@PLAYER") == 0;
      haveCurrent = false;
      return;
    }
    if (!inPlayers) return;
    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    if (first < line.size() && line[first] == '%') return;
    if (first < line.size() && line[first] == '=') {
      std::size_t at = first + 1;
      while (at < line.size() && isBlank(line[at])) ++at;
      const std::string variant = line.substr(at);
      // Variants with wildcards are skipped because the table is searched by exact key only.
      if (haveCurrent && variant.find_first_of("*?") == std::string::npos)
        (*variants)[nameKey(variant)] = current;
      return;
    }
    if (isBlank(line[0])) return;

    const std::size_t hash = line.find('#');
    std::string name = line.substr(0, hash);
    while (!name.empty() && isBlank(name.back())) name.pop_back();
    current = name;
    haveCurrent = true;
    (*variants)[nameKey(name)] = name;
    if (hash == std::string::npos) return;
    // The year is the first four digits in a row after the bracket: "Smith, John #GM [2500]
    // 1950.01.02" passes over 2500 and builds 1, 19, 195, 1950.
    const std::size_t bracket = line.find(']', hash);
    if (bracket == std::string::npos) return;
    const std::size_t digit = line.find_first_of("0123456789", bracket);
    if (digit == std::string::npos || digit + 4 > line.size()) return;
    long year = 0;
    for (std::size_t i = digit; i < digit + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') return;
      year = year * 10 + (line[i] - '0');
    }
    if (validBirthYear(year)) (*births)[nameKey(name)] = unsigned(year);
  });
}

bool readBirthsFile(const char* path, BirthTable* births) {
  return forEachLine(path, kBirthsLineMax, [&](const std::string& line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    const long year = std::strtol(line.c_str() + tab + 1, nullptr, 10);
    if (!validBirthYear(year)) return;
    (*births)[nameKey(std::string_view(line).substr(0, tab))] = unsigned(year);
  });
}

RatingPlayers buildPlayers(const NameBase& names, bool merge, const VariantTable& variants,
                           const BirthTable& spellingBirths, const BirthTable& births) {
  RatingPlayers players;
  players.variantCount = variants.size();
  const std::uint32_t count = names.count[kNamePlayer];
  players.playerOf.resize(count);
  std::unordered_map<std::string, std::uint32_t> byKey;
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* text = names.GetName(kNamePlayer, id);
    const std::string name = text != nullptr ? text : "";
    const std::string key = nameKey(name);
    const auto variant = variants.find(key);
    const std::string& canonical = variant != variants.end() ? variant->second : name;
    const std::string& published = merge ? canonical : name;

    // The births file comes first, under the name's own key, then the mark in the name, then the
    // spelling file under the canonical name, even when merge is off.
    unsigned birth = 0;
    if (const auto b = births.find(key); b != births.end() && b->second != 0) {
      birth = b->second;
    } else if (const long year = yearAfterBirthMark(name); validBirthYear(year)) {
      birth = unsigned(year);
    } else if (const auto s = spellingBirths.find(nameKey(canonical)); s != spellingBirths.end()) {
      birth = s->second;
    }

    const std::string publishedKey = nameKey(published);
    // The size before the push is the new player's index, so names and birthYears must grow
    // together. The first spelling met is the one published.
    const auto [at, added] = byKey.try_emplace(publishedKey, std::uint32_t(players.names.size()));
    if (added) {
      players.names.push_back(published);
      players.birthYears.push_back(birth);
    } else if (players.birthYears[at->second] == 0) {
      players.birthYears[at->second] = birth;
    }
    players.playerOf[id] = at->second;
  }
  return players;
}
