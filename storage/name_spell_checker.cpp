/*
 * Loads a spelling text for one name type and answers which listed name a given spelling stands
 * for, with its comment, biography and ratings by year. The text is cut into lines and ParseLine
 * acts on each by its first character; a correct name becomes the current entry, to which the "=",
 * rating, biography and render lines after it attach. Entries are chained by the first byte of
 * their key (the name without the ignored characters), newest first, and lookups walk one chain
 * for an equal key or one that begins with the key sought. nameType must be set before reading,
 * and pointers handed out last until Clear or Destroy. The free functions at the end pick single
 * facts out of a player's comment.
 */
#include "storage/name_spell_checker.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "core/white_space.h"
#include "storage/name_base.h"

// --------------------------------------------------------------- current year

namespace {

// 0 means not yet set. The constant initialiser takes effect before any dynamic one runs, so
// currentYear() can test for 0 even during start-up.
std::atomic<std::uint32_t> g_currentYear{0};

// Before main, so that the value is set before any worker thread exists.
const bool g_currentYearSet = (initCurrentYear(), true);

}  // namespace

// Rating histories are sized and bounds-checked by this year, so it must not change once a history
// is allocated: a later year would let reads run past the older arrays.
void initCurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  std::uint32_t year = kEloFirstYear;
  // When the clock cannot be converted or lies before the first rating year, the first year
  // stands, so that differences from kEloFirstYear cannot wrap below zero.
  if (localtime_r(&now, &local) != nullptr &&
      local.tm_year + 1900 > static_cast<int>(kEloFirstYear))
    year = static_cast<std::uint32_t>(local.tm_year + 1900);
  g_currentYear.store(year, std::memory_order_relaxed);
}

std::uint32_t currentYear() {
  std::uint32_t year = g_currentYear.load(std::memory_order_relaxed);
  if (year == 0) {  // asked by another initialiser that ran before this file's
    initCurrentYear();
    year = g_currentYear.load(std::memory_order_relaxed);
  }
  return year;
}

// Subtracting kEloFirstYear - 1 counts both the first and the current year, so the current year
// has its slots too.
std::uint32_t eloHistorySlotCount() {
  return kEloSlotsPerYear * (currentYear() - (kEloFirstYear - 1));
}

// How many slots of a year eloSlotOfMonth can answer: its highest slot plus 1. The two must change
// together, as FormatEloHistory divides by this number.
std::uint32_t eloListsPerYear(std::uint32_t year) {
  if (year <= 2000) return 2;
  if (year <= 2008) return 4;
  if (year == 2009) return 5;
  if (year <= 2011) return 6;
  if (year == 2012) return 9;
  return 12;
}

// Maps a month to the rating list in force, counted from 0 within its year. May gives slot 0 in
// 2000, 1 in 2005, 2 in 2011 and 4 in 2013. A month above 12 is treated as January.
std::uint32_t eloSlotOfMonth(std::uint32_t year, std::uint32_t month) {
  // Slot by month 0 (not given) to 12.
  static constexpr std::uint8_t upTo2000[13] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
  static constexpr std::uint8_t upTo2008[13] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  static constexpr std::uint8_t in2009[13] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4};
  static constexpr std::uint8_t upTo2011[13] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
  // Two-month steps up to June, then one slot a month: June is slot 2, July 3 and December 8.
  static constexpr std::uint8_t in2012[13] = {0, 0, 0, 1, 1, 2, 2, 3, 4, 5, 6, 7, 8};
  if (month > 12) month = 1;
  if (year <= 2000) return upTo2000[month];
  if (year <= 2008) return upTo2008[month];
  if (year == 2009) return in2009[month];
  if (year <= 2011) return upTo2011[month];
  if (year == 2012) return in2012[month];
  return month == 0 ? 0 : month - 1;
}

// --------------------------------------------------------------- helpers

namespace {

constexpr const char* kTrimSet = " \t\r\n";

// Trims in place; answers the first kept character.
char* trim(char* s) {
  while (isLineTrimSpace(*s)) ++s;
  // Cuts the tail by shortening the caller's buffer, carriage returns included, so files with CR
  // LF line ends, which are read in binary mode, parse the same.
  strTrimRightChars(s, kTrimSet);
  return s;
}

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// 32-bit FNV-1a over the bytes up to the NUL. NewEntry and GetCommentExact must both apply it to
// the full name, not the key, and mask it alike.
std::uint32_t fnv1a(const char* s) {
  std::uint32_t h = 2166136261u;
  for (; *s != '\0'; ++s) {
    h ^= static_cast<unsigned char>(*s);
    h *= 16777619u;
  }
  return h;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// --------------------------------------------------------------- checker

NameSpellChecker::NameSpellChecker() { Init(); }

NameSpellChecker::~NameSpellChecker() { Destroy(); }

// Sets up an empty checker but does not touch entries_ or rules_. On a filled checker Destroy has
// to come first, as in Clear, since replacing the pool frees the text those objects point to.
// nameType keeps its value.
void NameSpellChecker::Init() {
  correctCount = 0;
  variantCount = 0;
  ignoredChars.clear();
  hasRatings = false;
  pool_ = std::make_unique<StringPool>(kPoolBlockSize);
  std::memset(lists_, 0, sizeof lists_);
  hash_.assign(kHashSize, nullptr);
  prefixRules_ = suffixRules_ = infixRules_ = nullptr;
  inOwnSection_ = false;
  lastCorrect_ = nullptr;
  previousCorrectName_ = nullptr;
}

void NameSpellChecker::Destroy() {
  std::memset(lists_, 0, sizeof lists_);
  // The swap releases the table's memory, which clear() would keep. The empty vector is also how
  // GetCommentExact knows that there is nothing to index.
  std::vector<SpellEntry*>().swap(hash_);
  prefixRules_ = suffixRules_ = infixRules_ = nullptr;
  lastCorrect_ = nullptr;
  previousCorrectName_ = nullptr;
  entries_.clear();
  rules_.clear();
  pool_.reset();
  ignoredChars.clear();
  correctCount = variantCount = 0;
  hasRatings = false;
}

void NameSpellChecker::Clear() {
  Destroy();
  Init();
}

std::string NameSpellChecker::MakeKey(const char* name) const {
  std::string key;
  for (const char* p = name; *p != '\0'; ++p)
    if (ignoredChars.find(*p) == std::string::npos) key.push_back(*p);
  return key;
}

// With a null correct the entry is a correct name, which owns its texts and joins the hash chain.
// Otherwise it is an alternative: its key comes from its own spelling, but name and comment point
// to those of the correct entry, so a lookup that hits it yields the right name directly.
SpellEntry* NameSpellChecker::NewEntry(const char* name, const char* comment, SpellEntry* correct) {
  auto owned = std::make_unique<SpellEntry>();
  SpellEntry* e = owned.get();
  entries_.push_back(std::move(owned));
  std::string key = MakeKey(name);
  e->key = pool_->Duplicate(key.c_str());
  if (correct != nullptr) {
    e->name = correct->name;
    e->comment = correct->comment;
    e->correct = correct;
    e->isVariant = true;
  } else {
    e->name = pool_->Duplicate(name);
    e->comment = (comment != nullptr && *comment != '\0') ? pool_->Duplicate(comment) : nullptr;
    std::uint32_t h = fnv1a(e->name) & kHashMask;
    e->hashNext = hash_[h];
    hash_[h] = e;
  }
  // A name made up of ignored characters alone has an empty key and lands in list 0, where a
  // lookup with an empty key also searches.
  unsigned char first = static_cast<unsigned char>(e->key[0]);
  e->next = lists_[first];
  lists_[first] = e;
  return e;
}

ErrorCode NameSpellChecker::ReadSpellingFile(const char* path, bool orderCheck) {
  FILE* file = openUtf8File(path, "rb");
  if (file == nullptr) return ERROR_FileOpen;
  std::string data;
  char piece[65536];
  std::size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) data.append(piece, got);
  // The error flag must be read before the file is closed. Parsing starts only after the whole
  // file is in memory, so a read error adds no entries.
  bool failed = std::ferror(file) != 0;
  fileClose(file);
  if (failed) return ERROR_FileRead;
  return ReadSpellingText(data.data(), data.size(), orderCheck);
}

// Adds to what earlier calls loaded; only the position within the text starts afresh, so lines
// before the first "@" line are skipped. After an error the entries of the lines before it remain.
ErrorCode NameSpellChecker::ReadSpellingText(const char* data, std::size_t size, bool orderCheck) {
  if (!pool_) Init();  // after a Destroy without Init
  inOwnSection_ = false;
  lastCorrect_ = nullptr;
  previousCorrectName_ = nullptr;
  char line[kMaxLine + 1];
  std::size_t pos = 0;
  while (pos < size) {
    // As a line reader with a 1024-byte buffer: at most 1023 bytes, up to and
    // including a line feed; the rest of a longer line is the next line.
    std::size_t n = 0;
    while (pos < size && n < kMaxLine) {
      char c = data[pos++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = '\0';  // a NUL byte inside the line simply ends its text
    ErrorCode err = ParseLine(line, orderCheck);
    if (err != OK) return err;
  }
  return OK;
}

// Cuts the comment off first, so a "#" ends the content on every kind of line, even inside quotes.
// The comment text itself is kept for correct names only.
ErrorCode NameSpellChecker::ParseLine(char* line, bool orderCheck) {
  const char* comment = "";
  if (char* hash = std::strchr(line, '#')) {
    *hash = '\0';
    comment = trim(hash + 1);
  }
  char* content = trim(line);
  switch (content[0]) {
    case '\0':
    case '>': return OK;

    case '@': {
      // Only a checker of a known type can tell its own section.
      if (nameType > kNameRound) return ERROR_Corrupt;
      inOwnSection_ = nameTypeFromWord(content + 1) == nameType;
      // Without this, "=" or "%" lines that open a section would attach to the last name of the
      // section before.
      lastCorrect_ = nullptr;
      if (inOwnSection_) {
        // The quoted characters are left out of keys from here on. A section line without quotes
        // keeps the set already in force, and keys made earlier are not rebuilt.
        if (char* open = std::strchr(content, '"')) {
          char* close = std::strchr(open + 1, '"');
          if (close == nullptr) return ERROR_Corrupt;  // an opening quote without a closing one
          ignoredChars.assign(open + 1, close);
        }
      }
      return OK;
    }

    // An alternative does not become the current entry, so several may follow one name, and "%"
    // lines after them still go to the correct name.
    case '=': {
      if (!inOwnSection_ || lastCorrect_ == nullptr) return OK;
      const char* alternative = content + 1;
      while (isSpaceOrTab(*alternative)) ++alternative;
      if (*alternative == '\0') return OK;  // nothing to add
      NewEntry(alternative, nullptr, lastCorrect_);
      ++variantCount;
      return OK;
    }

    case '%': {
      if (!inOwnSection_) return OK;
      // Affix rules belong to the section, not to a name, and may stand before its first name. A
      // malformed rule is skipped without an error.
      if (startsWith(content, "%Prefix ") || startsWith(content, "%Suffix ") ||
          startsWith(content, "%Infix ")) {
        AddAffixRule(content);
        return OK;
      }
      if (lastCorrect_ == nullptr) return OK;
      // The line is already trimmed, so a keyword with nothing behind it has lost its blank and
      // matches none of these.
      if (startsWith(content, "%Elo ")) {
        ParseEloLine(lastCorrect_, content);
        hasRatings = true;
      } else if (startsWith(content, "%Bio ")) {
        lastCorrect_->bio.push_back(pool_->Duplicate(content + 5));
      } else if (startsWith(content, "%Render ")) {
        const char* render = content + 8;
        while (isSpaceOrTab(*render)) ++render;
        lastCorrect_->render = pool_->Duplicate(render);
      }
      return OK;
    }

    default: {
      if (!inOwnSection_) return OK;
      // Only reports: the name is added all the same and becomes the next one to compare with. For
      // Miller, Adams, Baker only Adams is printed, since Baker is measured against Adams.
      if (orderCheck && nameType == kNamePlayer && previousCorrectName_ != nullptr &&
          strCompare(content, previousCorrectName_) < 0) {
        std::printf("\"%s\" is out of place.\n", content);
        std::fflush(stdout);
      }
      lastCorrect_ = NewEntry(content, comment, nullptr);
      previousCorrectName_ = lastCorrect_->name;
      ++correctCount;
      return OK;
    }
  }
}

// Takes the text between the first two quotes as what to find and between the next two as its
// replacement: %Prefix "St." "Saint" gives a findLength of 3. New rules go to the front, so later
// lines are tried first.
bool NameSpellChecker::AddAffixRule(const char* line) {
  AffixRule** list;
  if (startsWith(line, "%Prefix "))
    list = &prefixRules_;
  else if (startsWith(line, "%Suffix "))
    list = &suffixRules_;
  else if (startsWith(line, "%Infix "))
    list = &infixRules_;
  else
    return false;
  const char* q1 = std::strchr(line, '"');
  const char* q2 = q1 ? std::strchr(q1 + 1, '"') : nullptr;
  const char* q3 = q2 ? std::strchr(q2 + 1, '"') : nullptr;
  const char* q4 = q3 ? std::strchr(q3 + 1, '"') : nullptr;
  if (q4 == nullptr) return false;  // one of the four quotes is missing
  // An empty search text would match every name. An empty replacement is allowed.
  if (q2 == q1 + 1) return false;   // nothing to find
  std::string find(q1 + 1, q2), replace(q3 + 1, q4);
  auto rule = std::make_unique<AffixRule>();
  rule->find = pool_->Duplicate(find.c_str());
  rule->replace = pool_->Duplicate(replace.c_str());
  rule->findLength = static_cast<std::uint32_t>(find.size());
  rule->next = *list;
  *list = rule.get();
  rules_.push_back(std::move(rule));
  return true;
}

// Fills the slots of each year group: "2005:2700,?,2715" stores 2700, 0 and 2715 in slots 0 to 2
// of 2005. A further line for the same entry reuses the array and overwrites just the slots it
// lists.
void NameSpellChecker::ParseEloLine(SpellEntry* entry, const char* line) {
  if (entry == nullptr) return;
  const std::uint32_t slots = eloHistorySlotCount();
  if (!entry->eloHistory) entry->eloHistory = std::make_unique<std::uint16_t[]>(slots);  // zeroed
  const std::uint32_t lastYear = currentYear();
  const char* p = line;
  if (startsWith(p, "%Elo ")) p += 5;
  for (;;) {
    while (isSpaceOrTab(*p)) ++p;
    if (*p == '\0') return;
    const char* groupEnd = p;
    while (*groupEnd != '\0' && !isSpaceOrTab(*groupEnd)) ++groupEnd;
    // A group: a four-digit year, ':' and values separated by ','.
    bool yearOk = groupEnd - p >= 5 && isDigit(p[0]) && isDigit(p[1]) && isDigit(p[2]) &&
                  isDigit(p[3]) && p[4] == ':';
    if (yearOk) {
      std::uint32_t year = static_cast<std::uint32_t>((p[0] - '0') * 1000 + (p[1] - '0') * 100 +
                                                      (p[2] - '0') * 10 + (p[3] - '0'));
      // Keeps the offset below inside the array; groups of other years are passed over whole.
      if (year >= kEloFirstYear && year <= lastYear) {
        std::uint16_t* history =
            entry->eloHistory.get() + (year - kEloFirstYear) * kEloSlotsPerYear;
        const char* v = p + 5;
        // The test includes groupEnd so that an empty last value, as after a trailing comma, is
        // stored as 0. The step past the last value then makes v groupEnd + 1 and ends the loop.
        for (std::uint32_t i = 0; v <= groupEnd; ++i) {
          const char* valueEnd = v;
          while (valueEnd < groupEnd && *valueEnd != ',') ++valueEnd;
          // Surplus values are dropped, as they would spill into the next year's slots.
          if (i < kEloSlotsPerYear) {
            // Four digits are a rating; '?' (or anything else) is none.
            bool rating = valueEnd - v == 4 && isDigit(v[0]) && isDigit(v[1]) && isDigit(v[2]) &&
                          isDigit(v[3]);
            history[i] = rating
                             ? static_cast<std::uint16_t>((v[0] - '0') * 1000 + (v[1] - '0') * 100 +
                                                          (v[2] - '0') * 10 + (v[3] - '0'))
                             : 0;
          }
          v = valueEnd + 1;
        }
      }
    }
    p = groupEnd;
  }
}

// An equal key wins wherever it stands in the list. Failing that, the earliest entry in file order
// that begins with the key is taken, even when several do: with "Smith, A" listed before "Smith,
// B", "Smith" gives "Smith, A".
const SpellEntry* NameSpellChecker::Lookup(const std::string& key, bool* exact) const {
  *exact = false;
  const SpellEntry* winner = nullptr;
  for (const SpellEntry* e = lists_[static_cast<unsigned char>(key.c_str()[0])]; e != nullptr;
       e = e->next) {
    if (!stringIsPrefix(key.c_str(), e->key)) continue;
    if (std::strcmp(e->key, key.c_str()) == 0) {
      *exact = true;
      return e;
    }
    winner = e;  // the last candidate met: the first in file order
  }
  return winner;
}

const SpellEntry* NameSpellChecker::FindEntry(const char* name) const {
  if (name == nullptr) return nullptr;
  bool exact;
  return Lookup(MakeKey(name), &exact);
}

const char* NameSpellChecker::GetCorrectName(const char* name) const {
  const SpellEntry* e = FindEntry(name);
  return e ? e->name : nullptr;
}

const char* NameSpellChecker::GetComment(const char* name) const {
  const SpellEntry* e = FindEntry(name);
  return e ? e->comment : nullptr;
}

// Biographies are stored on correct entries only. An exactly matched alternative is therefore
// followed to its correct entry, while one reached by a mere prefix answers null.
const std::vector<const char*>* NameSpellChecker::GetBio(const char* name) const {
  if (name == nullptr) return nullptr;
  bool exact;
  const SpellEntry* e = Lookup(MakeKey(name), &exact);
  if (e == nullptr) return nullptr;
  if (exact && e->isVariant && e->correct != nullptr && !e->correct->bio.empty())
    return &e->correct->bio;
  return e->bio.empty() ? nullptr : &e->bio;
}

// Collects every candidate where Lookup settles on one, the latest in the file first. An exact key
// discards what was gathered and answers that name alone.
std::uint32_t NameSpellChecker::GetCorrectNames(const char* name, const char** out,
                                                std::uint32_t size) const {
  if (name == nullptr) return 0;
  std::string key = MakeKey(name);
  std::uint32_t n = 0;
  for (const SpellEntry* e = lists_[static_cast<unsigned char>(key.c_str()[0])]; e != nullptr;
       e = e->next) {
    if (!stringIsPrefix(key.c_str(), e->key)) continue;
    if (std::strcmp(e->key, key.c_str()) == 0) {
      if (size == 0) return 0;
      out[0] = e->name;
      return 1;
    }
    // The walk goes on when out is full, because an exact key may still come. Only neighbours are
    // compared, which merges a name with adjacent alternatives of its own; a repeat further apart
    // stays.
    if (n < size && (n == 0 || std::strcmp(out[n - 1], e->name) != 0)) out[n++] = e->name;
  }
  return n;
}

// Compares full names byte for byte, without dropping ignored characters. Alternatives are not in
// the hash table and so are not found; null also means a name without a comment.
const char* NameSpellChecker::GetCommentExact(const char* name) const {
  if (name == nullptr || hash_.empty()) return nullptr;
  for (const SpellEntry* e = hash_[fnv1a(name) & kHashMask]; e != nullptr; e = e->hashNext)
    if (std::strcmp(e->name, name) == 0) return e->comment;
  return nullptr;
}

// Affix rules are tested against the name as given, not its key. matchLength is written only on a
// match, so the caller must check the answer first.
const char* NameSpellChecker::CorrectPrefix(const char* name, std::uint32_t* matchLength) const {
  for (const AffixRule* r = prefixRules_; r != nullptr; r = r->next) {
    if (stringIsPrefix(r->find, name)) {
      if (matchLength) *matchLength = r->findLength;
      return r->replace;
    }
  }
  return nullptr;
}

const char* NameSpellChecker::CorrectSuffix(const char* name, std::uint32_t* matchStart) const {
  std::size_t len = std::strlen(name);
  for (const AffixRule* r = suffixRules_; r != nullptr; r = r->next) {
    // The length test comes first, as a suffix longer than the name would make memcmp start before
    // it. For "Lyon op" and " op" the match starts at 7 - 3 = 4.
    if (r->findLength <= len &&
        std::memcmp(name + len - r->findLength, r->find, r->findLength) == 0) {
      if (matchStart) *matchStart = static_cast<std::uint32_t>(len - r->findLength);
      return r->replace;
    }
  }
  return nullptr;
}

// The order of the rules decides, not the place in the name: the first rule found anywhere wins,
// at its leftmost occurrence.
const char* NameSpellChecker::CorrectInfix(const char* name, std::uint32_t* matchStart,
                                           std::uint32_t* matchLength) const {
  for (const AffixRule* r = infixRules_; r != nullptr; r = r->next) {
    if (const char* at = std::strstr(name, r->find)) {
      if (matchStart) *matchStart = static_cast<std::uint32_t>(at - name);
      if (matchLength) *matchLength = r->findLength;
      return r->replace;
    }
  }
  return nullptr;
}

// Takes the slot of the date's month, then the year's first slot. With 2005 holding 0, 2600, 0,
// 2610, May gives 2600 and August 0. Without a month the first rating of the year, 2600, is the
// answer, or 0 when strict.
std::uint16_t NameSpellChecker::GetEloOnDate(const char* name, PackedDate date, bool strict) const {
  if (name == nullptr) return 0;
  std::uint32_t year = dateYear(date), month = dateMonth(date);
  // Must precede the slot arithmetic: a year outside this range would point outside the history.
  if (year < kEloFirstYear || year > currentYear()) return 0;
  std::string key = MakeKey(name);
  const SpellEntry* found = nullptr;
  for (const SpellEntry* e = lists_[static_cast<unsigned char>(key.c_str()[0])]; e != nullptr;
       e = e->next) {
    // Needs the exact correct name. Alternatives carry the same name text but no history, so the
    // first test passes over them.
    if (e->eloHistory && std::strcmp(e->name, name) == 0) {
      found = e;
      break;
    }
  }
  if (found == nullptr) return 0;
  const std::uint16_t* slots = found->eloHistory.get() + (year - kEloFirstYear) * kEloSlotsPerYear;
  std::uint16_t rating = slots[eloSlotOfMonth(year, month)];
  if (rating != 0) return rating;
  if (slots[0] != 0 || month != 0) return slots[0];
  if (strict) return 0;
  for (std::uint32_t s = 1; s < kEloSlotsPerYear; ++s)
    if (slots[s] != 0) return slots[s];
  return 0;
}

// Resolves the name as GetCorrectName does, then writes "year.hundredths rating " for each filled
// slot that reaches minRating. Every item ends in a blank; the text is empty when no history is
// found.
std::string NameSpellChecker::FormatEloHistory(const char* name, std::uint32_t firstYear,
                                               std::uint32_t minRating) const {
  std::string text;
  const char* correct = GetCorrectName(name);
  if (correct == nullptr) return text;
  std::string key = MakeKey(correct);
  // The correct name's own entry: an alternative spelling may share its key
  // but never holds the history.
  const SpellEntry* entry = nullptr;
  for (const SpellEntry* e = lists_[static_cast<unsigned char>(key.c_str()[0])]; e != nullptr;
       e = e->next) {
    if (!e->isVariant && std::strcmp(e->key, key.c_str()) == 0) {
      entry = e;
      break;
    }
  }
  if (entry == nullptr || !entry->eloHistory) return text;
  std::uint32_t lastYear = currentYear();
  for (std::uint32_t year = firstYear < kEloFirstYear ? kEloFirstYear : firstYear; year <= lastYear;
       ++year) {
    const std::uint16_t* slots =
        entry->eloHistory.get() + (year - kEloFirstYear) * kEloSlotsPerYear;
    for (std::uint32_t s = 0; s < kEloSlotsPerYear; ++s) {
      if (slots[s] == 0 || slots[s] < minRating) continue;
      char buf[48];
      // The fraction is the slot's share of that year's lists, not a calendar position: slot 2 of
      // 2005 gives 2 * 100 / 4, thus "2005.50", and slot 3 of 2012 gives 300 / 9, thus "2012.33".
      std::snprintf(buf, sizeof buf, "%4u.%02u %4u ", year, s * 100 / eloListsPerYear(year),
                    static_cast<unsigned>(slots[s]));
      text += buf;
    }
  }
  return text;
}

// --------------------------------------------------------------- player comments

const char* titleOfComment(const char* comment) {
  // No title here begins another, so their order does not affect the answer. The match is
  // case-sensitive and starts at the comment's first byte.
  static constexpr const char* kTitles[] = {"gm",  "im",  "fm",  "cm",  "wgm",
                                            "wim", "wfm", "cgm", "cim", "hgm"};
  if (comment == nullptr) return "";
  for (const char* t : kTitles)
    if (startsWith(comment, t)) return t;
  return "";
}

// Answers the last three bytes of the second word, so "gm URS/RUS" gives "RUS". A shorter word
// gives an empty string.
std::string countryOfComment(const char* comment) {
  if (comment == nullptr) return {};
  const char* second = strNextWord(strSkipSpace(comment));
  const char* end = second;
  while (*end != '\0' && !isWhiteSpace(*end)) ++end;
  if (end - second < 3) return {};
  return std::string(end - 3, 3);
}

std::uint32_t idNumberOfComment(const char* comment) {
  if (comment == nullptr) return 0;
  const char* p = std::strchr(comment, '[');
  if (p == nullptr) return 0;
  ++p;
  while (isSpaceOrTab(*p)) ++p;
  std::uint64_t value = 0;
  // Once past 32 bits the value stops growing while the digits are still consumed, so it cannot
  // overflow 64 bits. "[4294967296]" is answered as 4294967295.
  for (; isDigit(*p); ++p)
    if (value <= 0xFFFFFFFFu) value = value * 10 + static_cast<std::uint64_t>(*p - '0');
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

// The date is looked for behind the bracketed id number, so a comment without "]" has none and
// gives 0.
PackedDate birthDateOfComment(const char* comment) {
  if (comment == nullptr) return 0;
  const char* p = std::strchr(comment, ']');
  if (p == nullptr) return 0;
  ++p;
  while (isSpaceOrTab(*p)) ++p;
  return dateFromText(p);
}

// Starts at the first dash after the "]", so the birth date before it must not contain dashes
// itself. A run of dashes counts as one separator.
PackedDate deathDateOfComment(const char* comment) {
  if (comment == nullptr) return 0;
  const char* p = std::strchr(comment, ']');
  if (p == nullptr) return 0;
  p = std::strchr(p + 1, '-');
  if (p == nullptr) return 0;
  while (*p == '-') ++p;
  // "1920.01.01 - 1990.05.05": the blanks around the dash are not part of the date.
  while (isSpaceOrTab(*p)) ++p;
  return dateFromText(p);
}
