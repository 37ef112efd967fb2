/*
 * Sorts a game into classical, rapid, blitz or excluded by searching its event text for
 * substrings. The text is first lowered, since the word tables are lower case. Exclusion words are
 * tested before any time-control word, so they win over it. In an online database the custom
 * flags, not the text, choose between the three classes.
 */
#include "storage/time_control.h"

#include <cstring>
#include <string>

namespace {

constexpr std::string_view semiFastEventWords[] = {"semiblitz", "semi-blitz", "semi blitz",
                                                   "semilampo", "semi-lampo"};

constexpr std::string_view excludedEventWords[] = {
    "simul",        "armageddon", "blindfold", "blind",        "odds",           "handicap",
    "consultation", "960",        "9lx",       "fischerandom", "fischer random", "freestyle"};

// Online and correspondence play.
constexpr std::string_view onlineEventWords[] = {
    "bullet",         "speed", "online", "internet", "lichess", "chess.com", "titled", "arena",
    "correspondence", "corr ", "iccf",   "email",    "e-mail",  "playchess", "icc ",   "fics"};

// Matches inside longer words too, so "blind" also hits "blindness"; the trailing space in "corr "
// keeps "corrado" from matching.
bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view w : words)
    if (contains(text, w)) return true;
  return false;
}

}  // namespace

int timeControlOfText(std::string_view lowerText) {
  std::string text(lowerText);
  bool semi = false;
  // Cut out first because "semi-blitz" contains "blitz": "semi-blitz open" leaves " open" and
  // gives 1, while "semi-blitz and blitz" still holds "blitz" and gives 99.
  for (std::string_view w : semiFastEventWords) {
    for (std::size_t at = text.find(w); at != std::string::npos; at = text.find(w, at)) {
      text.erase(at, w.size());
      semi = true;
    }
  }
  if (contains(text, "blitz") || contains(text, "lightning"))
    return (contains(text, "rapid") || semi) ? kTimeControlContradictory : kTimeControlBlitz;
  if (contains(text, "rapid"))
    return contains(text, "lampo") ? kTimeControlContradictory : kTimeControlRapid;
  if (semi) return contains(text, "lampo") ? kTimeControlContradictory : kTimeControlRapid;
  return contains(text, "lampo") ? kTimeControlBlitz : kTimeControlNone;
}

namespace {

// Null becomes an empty text; bytes outside A-Z, including those of UTF-8 sequences, stay as they
// are.
std::string lowerAscii(const char* text) {
  std::string lower = text != nullptr ? text : "";
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

bool eventHasExcludedWord(const char* event) {
  return containsAny(lowerAscii(event), excludedEventWords);
}

bool isOnlineBase(const char* fifthFlagName) {
  if (fifthFlagName == nullptr) return false;
  // Reads at most 15 bytes, so the name needs no terminator within them.
  std::string name(fifthFlagName, strnlen(fifthFlagName, 15));
  name = lowerAscii(name.c_str());
  return name == "online" || name == "en ligne";
}

int classifyEvent(const char* event, bool onlineDatabase, bool rapidFlag, bool blitzFlag,
                  bool excludeFlagA, bool excludeFlagB) {
  const std::string text = lowerAscii(event);

  // The online words are not tested here, as they would exclude ordinary games of such a database.
  if (onlineDatabase) {
    if (excludeFlagA || excludeFlagB) return kEventExcluded;
    if (containsAny(text, excludedEventWords)) return kEventExcluded;
    if (rapidFlag && blitzFlag) return kEventExcluded;
    if (rapidFlag) return kEventRapid;
    if (blitzFlag) return kEventBlitz;
    return kEventClassical;
  }

  if (containsAny(text, excludedEventWords) || containsAny(text, onlineEventWords))
    return kEventExcluded;
  // The part after the last bar decides first: "rapid open | blitz" gives 2, though the whole text
  // would be contradictory. Without a time-control word there, the whole text is judged.
  std::size_t bar = text.rfind('|');
  if (bar != std::string::npos) {
    int tc = timeControlOfText(std::string_view(text).substr(bar + 1));
    if (tc == kTimeControlContradictory) return kEventExcluded;
    if (tc == kTimeControlRapid || tc == kTimeControlBlitz) return tc;
  }
  int tc = timeControlOfText(text);
  if (tc == kTimeControlContradictory) return kEventExcluded;
  if (tc == kTimeControlNone) return kEventClassical;
  // Returned unconverted, which relies on the rapid and blitz constants having equal values in
  // both sets.
  return tc;
}
