// The players of the rating tool: the player names of a database's name file,
// merged into one player per person through the variant table of a spelling
// file, with the birth years that file, a births file or the name itself
// give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class NameBase;

// Birth years outside this range are ignored wherever they come from.
constexpr unsigned kFirstBirthYear = 1501;
constexpr unsigned kLastBirthYear = 2099;

// The comparison key of a name: tabs, blanks, '*', ',', '-', '.' and '_'
// removed, A-Z lower-cased, every other byte (UTF-8 included) kept.
std::string nameKey(std::string_view name);

// nameKey of a variant -> its canonical name; nameKey of a canonical name
// -> its birth year.
using VariantTable = std::unordered_map<std::string, std::string>;
using BirthTable = std::unordered_map<std::string, unsigned>;

// Reads the player section of a spelling file: canonical names (mapped to
// themselves), their "=" variants and the birth year after a comment's ']'.
// A file that cannot be opened leaves both tables empty.
void readSpellingPlayers(const char* path, VariantTable* variants, BirthTable* births);

// Reads a births file (name, tab, year per line; a later line replaces an
// earlier one). False when it cannot be opened.
bool readBirthsFile(const char* path, BirthTable* births);

struct RatingPlayers {
  std::vector<std::string> names;       // published name per player index
  std::vector<unsigned> birthYears;     // 0 when unknown
  std::vector<std::uint32_t> playerOf;  // player index per player name id
  std::size_t variantCount = 0;         // entries of the variant table used
};

// One player per distinct nameKey of the published names, in the order of
// the name ids. With `merge`, variants publish their canonical name.
RatingPlayers buildPlayers(const NameBase& names, bool merge, const VariantTable& variants,
                           const BirthTable& spellingBirths, const BirthTable& births);
