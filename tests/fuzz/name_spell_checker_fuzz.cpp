// libFuzzer target over the spelling-file reader: every input is read as the
// spelling text of the name type its first section line names (players when
// none does; a checker costs a 2 MB table, so one type per input keeps the
// runs fast), and then every line of it,
// taken as a name, is looked up the ways the name commands look names up
// (correct names, comments and what the player comments hold, biographies,
// rating histories, prefix, suffix and infix rules).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/packed_date.h"
#include "fuzz_support.h"
#include "storage/name_base.h"
#include "storage/name_spell_checker.h"

namespace {

constexpr std::size_t kMaxLookups = 64;

// The lines of the text (up to a NUL), with their leading marker and the
// part from '#' on, as names a caller might ask about.
std::vector<std::string> namesOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names;
  std::string line;
  for (std::size_t i = 0; i <= size && names.size() < kMaxLookups; ++i) {
    const char c = i < size ? static_cast<char>(data[i]) : '\n';
    if (c != '\n' && c != '\0') {
      line += c;
      continue;
    }
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::size_t start = line.find_first_not_of(" \t\r=");
    names.push_back(start == std::string::npos ? std::string() : line.substr(start));
    line.clear();
    if (c == '\0') break;
  }
  return names;
}

void lookUp(const NameSpellChecker& checker, const std::string& text) {
  const char* name = text.c_str();
  const std::size_t length = text.size();
  if (const char* comment = checker.GetComment(name)) {
    titleOfComment(comment);
    countryOfComment(comment);
    idNumberOfComment(comment);
    birthDateOfComment(comment);
    deathDateOfComment(comment);
  }
  checker.GetCorrectName(name);
  checker.GetCommentExact(name);
  if (const auto* bio = checker.GetBio(name))
    for (const char* line : *bio) fuzz::check(line != nullptr, "biography lines are texts");
  const char* candidates[8];
  const std::uint32_t n = checker.GetCorrectNames(name, candidates, 8);
  fuzz::check(n <= 8, "no more candidates than asked for");
  for (std::uint32_t i = 0; i < n; ++i)
    fuzz::check(candidates[i] != nullptr, "candidates are names");

  std::uint32_t at = 0, matched = 0;
  if (checker.CorrectPrefix(name, &matched))
    fuzz::check(matched <= length, "a prefix lies in the name");
  if (checker.CorrectSuffix(name, &at)) fuzz::check(at <= length, "a suffix lies in the name");
  if (checker.CorrectInfix(name, &at, &matched))
    fuzz::check(at <= length && matched <= length - at, "an infix lies in the name");

  for (unsigned month : {0u, 1u, 6u, 12u, 15u}) {
    checker.GetEloOnDate(name, makeDate(1990, month, 1), false);
    checker.GetEloOnDate(name, makeDate(currentYear(), month, 0), true);
  }
  checker.FormatEloHistory(name, 0, 0);
  checker.FormatEloHistory(name, 2000, 2500);
}

// The type named by the first line that starts with '@'.
std::uint32_t firstSectionType(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size && data[i] != 0; ++i) {
    if (data[i] != '@' || (i > 0 && data[i - 1] != '\n')) continue;
    std::string word;
    for (std::size_t k = i + 1; k < size && data[k] != '\n' && data[k] != 0 && word.size() < 32;
         ++k)
      word += static_cast<char>(data[k]);
    const std::uint32_t type = nameTypeFromWord(word.c_str());
    return type < kNameTypes ? type : kNamePlayer;
  }
  return kNamePlayer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  static NameSpellChecker checker;
  const std::vector<std::string> names = namesOf(data, size);
  checker.Clear();
  checker.nameType = firstSectionType(data, size);
  const ErrorCode e = checker.ReadSpellingText(reinterpret_cast<const char*>(data), size, false);
  fuzz::check(e == OK || e == ERROR_Corrupt, "a spelling text reads or is corrupt");
  for (const std::string& name : names) lookUp(checker, name);
  return 0;
}
