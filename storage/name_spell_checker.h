// Spelling data of one name type (players, events, sites or rounds), read
// from a spelling file ".ksp": correct names and their alternative
// spellings, a comment per correct name (for players: title, country, a
// bracketed number, birth and death dates), biography lines, a display form,
// a rating history per player, and prefix, suffix and infix replacement rules.
// The file is only read; nothing in the system writes it.
//
// Spelling file: lines of at most 1023 characters (a longer line reads as
// several). '#' starts the line's comment; the content before it is trimmed
// of blanks, tabs, CR and LF. By the content's first character:
//   (nothing) or '>'   skipped
//   '@'                section line: the rest names the type of the lines
//                      that follow; in the checker's own section a text
//                      between the first two '"' becomes the ignored
//                      characters of comparison keys
//   '='                alternative spelling of the last correct name of
//                      this section
//   '%'                "%Elo ", "%Bio ", "%Render " for the last correct
//                      name; "%Prefix ", "%Suffix ", "%Infix " rules with
//                      two quoted texts (find, replace)
//   anything else      a correct name, with the line's comment
// Only the checker's own section counts.
//
// Rating history: 12 slots per year from 1970 to the current year. Slot s of
// a year is its s-th rating list; the lists per year (and so the slot of a
// month) change over the years, see eloSlotOfMonth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/packed_date.h"
#include "core/string_pool.h"

// --------------------------------------------------------------- current year

// Sets the current year (local time) and the number of rating-history slots,
// 12 x (current year - 1969). Runs once before main; calling it again is
// harmless.
void initCurrentYear();
std::uint32_t currentYear();
std::uint32_t eloHistorySlotCount();

// First year of the rating histories.
constexpr std::uint32_t kEloFirstYear = 1970;
constexpr std::uint32_t kEloSlotsPerYear = 12;

// Rating lists of a year, and the slot (0-11) of a month (0 not given, 1-12;
// a month above 12 counts as month 1).
std::uint32_t eloListsPerYear(std::uint32_t year);
std::uint32_t eloSlotOfMonth(std::uint32_t year, std::uint32_t month);

// --------------------------------------------------------------- entries

struct SpellEntry {
  const char* key = nullptr;      // comparison key: the name without the ignored characters
  const char* name = nullptr;     // the correct name
  const char* render = nullptr;   // display form from "%Render", null when none
  const char* comment = nullptr;  // comment of the correct name, null when none
  SpellEntry* next = nullptr;     // next entry of its first-byte list
  SpellEntry* correct = nullptr;  // alternative spellings: their correct name's entry
  std::unique_ptr<std::uint16_t[]>
      eloHistory;                  // null until a "%Elo " line; eloHistorySlotCount() slots
  std::vector<const char*> bio;    // biography lines, in file order
  bool isVariant = false;          // an alternative spelling
  SpellEntry* hashNext = nullptr;  // next entry of its hash chain (correct names only)
};

struct AffixRule {
  const char* find = nullptr;
  const char* replace = nullptr;
  std::uint32_t findLength = 0;
  AffixRule* next = nullptr;
};

// --------------------------------------------------------------- checker

class NameSpellChecker {
 public:
  static constexpr std::uint32_t kPoolBlockSize = 32000;
  static constexpr std::uint32_t kHashSize = 262144;  // chains of correct names
  static constexpr std::uint32_t kHashMask = kHashSize - 1;
  static constexpr std::uint32_t kMaxLine = 1023;  // longer lines read as several

  std::uint32_t correctCount = 0;
  std::uint32_t variantCount = 0;
  std::uint32_t nameType = 0;  // 0 player, 1 event, 2 site, 3 round; set before reading
  std::string ignoredChars;
  bool hasRatings = false;

  NameSpellChecker();
  ~NameSpellChecker();
  NameSpellChecker(const NameSpellChecker&) = delete;
  NameSpellChecker& operator=(const NameSpellChecker&) = delete;

  void Init();     // an empty checker (nameType kept)
  void Destroy();  // frees every entry, rule and string
  void Clear();    // Destroy then Init

  // Reads a whole spelling file and adds it to what the checker holds: 0;
  // ERROR_FileOpen when the file cannot be opened, ERROR_FileRead when it cannot be read,
  // ERROR_Corrupt for a bad section line (an unclosed quote in the checker's own section, or a
  // checker whose nameType is not 0-3). For players with `orderCheck`, a
  // correct name sorting before the one read just before it prints
  // "\"%s\" is out of place.\n" on the standard output.
  ErrorCode ReadSpellingFile(const char* path, bool orderCheck);
  // The same over text in memory (the file's bytes).
  ErrorCode ReadSpellingText(const char* data, std::size_t size, bool orderCheck);

  // A "%Prefix ", "%Suffix " or "%Infix " line: true when it added a rule.
  bool AddAffixRule(const char* line);
  // A "%Elo " line for an entry: fills its rating history.
  void ParseEloLine(SpellEntry* entry, const char* line);

  // Lookups by a name's comparison key, among the entries whose key begins
  // with it (in file order, the first wins; an entry whose key equals it wins
  // at once).
  const char* GetCorrectName(const char* name) const;
  const char* GetComment(const char* name) const;
  // The biography lines (null when none); for an exact alternative spelling
  // the biography of its correct name.
  const std::vector<const char*>* GetBio(const char* name) const;
  // The correct names of the candidates (list order, a name equal to the one
  // before skipped), at most `size`; an exact match answers that one alone.
  std::uint32_t GetCorrectNames(const char* name, const char** out, std::uint32_t size) const;
  // The comment of the correct name written exactly so (null when none).
  const char* GetCommentExact(const char* name) const;

  // The first rule (the one read last) whose text begins, ends or occurs in
  // the name: its replacement, with the matched text's length and/or
  // position; null when none. The caller builds the corrected name.
  const char* CorrectPrefix(const char* name, std::uint32_t* matchLength) const;
  const char* CorrectSuffix(const char* name, std::uint32_t* matchStart) const;
  const char* CorrectInfix(const char* name, std::uint32_t* matchStart,
                           std::uint32_t* matchLength) const;

  // The rating of a player on a date (0 when none); see the rating periods.
  std::uint16_t GetEloOnDate(const char* name, PackedDate date, bool strict) const;
  // "%4u.%02u %4u " for every rating slot from `firstYear` on that is not 0
  // and not below `minRating` (year, hundredths of the period, rating).
  std::string FormatEloHistory(const char* name, std::uint32_t firstYear,
                               std::uint32_t minRating) const;

  // The entry a lookup of the name finds (null when none).
  const SpellEntry* FindEntry(const char* name) const;

 private:
  std::string MakeKey(const char* name) const;
  // Walks the first-byte list of key: the winning entry, exact set when its
  // key equals the key.
  const SpellEntry* Lookup(const std::string& key, bool* exact) const;
  SpellEntry* NewEntry(const char* name, const char* comment, SpellEntry* correct);
  ErrorCode ParseLine(char* line, bool orderCheck);

  std::unique_ptr<StringPool> pool_;
  SpellEntry* lists_[256] = {};
  std::vector<SpellEntry*> hash_;
  AffixRule* prefixRules_ = nullptr;
  AffixRule* suffixRules_ = nullptr;
  AffixRule* infixRules_ = nullptr;
  std::vector<std::unique_ptr<SpellEntry>> entries_;  // owner of every entry
  std::vector<std::unique_ptr<AffixRule>> rules_;     // owner of every rule

  // Reading state of one file.
  bool inOwnSection_ = false;
  SpellEntry* lastCorrect_ = nullptr;          // in this section
  const char* previousCorrectName_ = nullptr;  // for the order check
};

// --------------------------------------------------------------- player comments

// The first of "gm", "im", "fm", "cm", "wgm", "wim", "wfm", "cgm", "cim",
// "hgm" that the comment begins with, else "".
const char* titleOfComment(const char* comment);
// The last three characters of the comment's second word when it has at
// least three, else "".
std::string countryOfComment(const char* comment);
// The number after '[', 0 when absent.
std::uint32_t idNumberOfComment(const char* comment);
// The date after ']' (leading blanks skipped), 0 when absent.
PackedDate birthDateOfComment(const char* comment);
// The date after the first '-' that follows the ']' (further '-' skipped), 0
// when absent.
PackedDate deathDateOfComment(const char* comment);
