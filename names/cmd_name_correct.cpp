// ko_name spellcheck and ko_name correct: proposing corrections of the
// current database's names from the spelling data, and applying a text of
// corrections that the user may have edited.
//
//   ko_name spellcheck [-surnames <bool>] [-ambiguous <bool>] players|events|sites|rounds
//       answers "Vorq found N <type> name corrections." and the correction
//       lines; changes nothing
//   ko_name correct p|e|s|r <corrections>
//       adds the new names, rewrites the name file, moves the games of every
//       old name to the new one (players only within their lifetime),
//       rewrites the index and recounts what the names' games give them:
//       frequencies, and the players' highest ratings and years
//
// A correction line: "old"<tab>>> "new" (frequency), for players optionally
// followed by two blanks and birth--death dates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "names/cmd_name_parts.h"
#include "slots/progress_bar.h"
#include "slots/spell_loaders.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/name_spell_checker.h"
#include "storage/string_tree.h"

namespace {

constexpr const char* kSpellcheckUsage =
    "Usage: ko_name spellcheck [-surnames <boolean>] [-ambiguous <boolean>] "
    "players|events|sites|rounds";
constexpr const char* kCorrectUsage = "Usage: ko_name correct p|e|s|r <corrections>";
constexpr const char* kSpellcheckOptions[] = {"-surnames", "-ambiguous", nullptr};
constexpr const char* kNoSpelling =
    "A spellcheck file has not been loaded.\n\nYou can load one from the Options menu.";
constexpr std::uint32_t kMaxCorrectNames = 10;
constexpr std::size_t kCorrectionLineBytes = 511;  // of each line only these count

// "the part after the last blank, a blank, the part before it"; the name
// itself without a blank.
std::string swapNameAtBlank(const std::string& name) {
  const std::size_t blank = name.rfind(' ');
  if (blank == std::string::npos) return name;
  return name.substr(blank + 1) + " " + name.substr(0, blank);
}

// A player name ending in " (XYZ)", a country in parentheses.
bool endsInCountry(const std::string& name) {
  const std::size_t n = name.size();
  if (n <= 6) return false;
  const char* tail = name.c_str() + n - 6;
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  return tail[0] == ' ' && tail[1] == '(' && capital(tail[2]) && capital(tail[3]) &&
         capital(tail[4]) && tail[5] == ')';
}

// The proposal of the first rule that matches the name, or false.
bool ruleProposal(const NameSpellChecker& checker, const char* name, std::string* out) {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  if (const char* r = checker.CorrectPrefix(name, &length)) {
    *out = std::string(r) + (name + length);
    return true;
  }
  if (const char* r = checker.CorrectSuffix(name, &start)) {
    *out = std::string(name, start) + r;
    return true;
  }
  if (const char* r = checker.CorrectInfix(name, &start, &length)) {
    *out = std::string(name, start) + r + (name + start + length);
    return true;
  }
  return false;
}

// The correct names the spelling data holds for a name: for players also
// without a country ending and with the two parts swapped at the last blank.
std::vector<const char*> correctNamesOf(const NameSpellChecker& checker, std::uint32_t type,
                                        const char* name) {
  const char* found[kMaxCorrectNames] = {};
  std::uint32_t n = 0;
  if (type != kNamePlayer) {
    n = checker.GetCorrectNames(name, found, kMaxCorrectNames);
  } else {
    std::string lookup = name;
    if (endsInCountry(lookup)) lookup.resize(lookup.size() - 6);
    n = checker.GetCorrectNames(lookup.c_str(), found, kMaxCorrectNames);
    if (n < kMaxCorrectNames) {
      const std::string swapped = swapNameAtBlank(lookup);
      n += checker.GetCorrectNames(swapped.c_str(), found + n, kMaxCorrectNames - n);
    }
  }
  // A name both lookups find is proposed once (a name without a blank is
  // its own swapped form).
  std::vector<const char*> names;
  for (std::uint32_t k = 0; k < n; ++k) {
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const char* c) { return std::strcmp(c, found[k]) == 0; });
    if (!seen) names.push_back(found[k]);
  }
  return names;
}

// "  birth--death" of a correct player name whose comment gives either date.
std::string lifeDatesOf(const NameSpellChecker& checker, const char* correct) {
  const char* comment = checker.GetCommentExact(correct);
  if (comment == nullptr) return {};
  const PackedDate birth = birthDateOfComment(comment);
  const PackedDate death = deathDateOfComment(comment);
  if (birth == 0 && death == 0) return {};
  char text[kDateTextSize];
  std::string out = "  ";
  if (birth != 0) out += dateToText(birth, text);
  out += "--";
  if (death != 0) out += dateToText(death, text);
  return out;
}

// One correction line with the empty line that parts groups of initial bytes.
void appendCorrectionLine(std::string* lines, char* lastInitial, const char* prefix,
                          const char* oldName, const std::string& newName, std::uint32_t frequency,
                          const std::string& dates) {
  if (oldName[0] != *lastInitial) *lines += '\n';
  *lastInitial = oldName[0];
  char count[16];
  std::snprintf(count, sizeof count, " (%u)", frequency);
  *lines += prefix;
  *lines += '"';
  *lines += oldName;
  *lines += "\"\t>> \"";
  *lines += newName;
  *lines += '"';
  *lines += count;
  *lines += dates;
  *lines += '\n';
}

}  // namespace

int nameSpellcheck(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  if (argc < 3) return usageError(interp, kSpellcheckUsage);
  bool surnames = false;
  bool ambiguous = true;
  int i = 2;
  for (; i < argc - 1; i += 2) {
    const int option = argv[i][0] == '-' ? findUniqueWord(argv[i], kSpellcheckOptions) : -1;
    if (option < 0) return minorCommandError(interp, "ko_name spellcheck", kSpellcheckOptions);
    (option == 0 ? surnames : ambiguous) = parseBooleanWord(argv[i + 1]);
  }
  if (i != argc - 1) return usageError(interp, kSpellcheckUsage);
  const std::uint32_t type = nameTypeFromWord(argv[argc - 1]);
  if (type >= kNameTypes) return usageError(interp, kSpellcheckUsage);
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) return nameReadOnly(interp);
  const NameSpellChecker* checker = spellCheckers[type].get();
  if (checker == nullptr) return nameFailure(interp, kNoSpelling);
  // Progress runs script events: no command may close or rewrite the
  // database under the walk.
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(slot);
  const bool armed = progressTakeArmed();

  // Name order: the order of the type's name tree and of the name file.
  NameBase& names = *slot->nameBase;
  const std::uint32_t count = names.count[type];
  std::vector<const NameNode*> nodes;
  nodes.reserve(count);
  for (std::uint32_t id = 0; id < count; ++id) {
    if (const NameNode* node = names.GetNode(type, id)) nodes.push_back(node);
  }
  std::sort(nodes.begin(), nodes.end(), [](const NameNode* a, const NameNode* b) {
    return compareTreeKeys(a->name, b->name) < 0;
  });

  std::string lines;
  std::uint32_t corrections = 0;
  char lastInitial = '\0';
  std::uint32_t walked = 0;
  for (const NameNode* node : nodes) {
    if (++walked % 1000 == 0) {
      if (armed) progressUpdate(interp, walked, count, false);
      if (progressStopRequested()) break;
    }
    if (node->frequency == 0) continue;
    const char* name = node->name;
    if (type == kNamePlayer && !surnames && isLettersOneCapital(name)) continue;
    std::string proposal;
    if (ruleProposal(*checker, name, &proposal)) {
      appendCorrectionLine(&lines, &lastInitial, "", name, proposal, node->frequency, {});
      ++corrections;
      continue;
    }
    const std::vector<const char*> correct = correctNamesOf(*checker, type, name);
    if (correct.empty() || (correct.size() > 1 && !ambiguous)) continue;
    const char* prefix = correct.size() > 1 ? "Ambiguous: " : "";
    for (const char* c : correct) {
      if (std::strcmp(c, name) == 0) continue;
      const std::string dates = type == kNamePlayer ? lifeDatesOf(*checker, c) : std::string();
      appendCorrectionLine(&lines, &lastInitial, prefix, name, c, node->frequency, dates);
      ++corrections;
    }
  }
  if (armed) progressFinish(interp);

  char head[96];
  std::snprintf(head, sizeof head, "Vorq found %u %s name correction%s.\n", corrections,
                nameTypeWord(type), corrections == 1 ? "" : "s");
  Tcl_SetObjResult(interp, Tcl_NewStringObj((head + lines).c_str(), -1));
  return TCL_OK;
}

namespace {

// One correction line read back: "old" >> "new" (n)  birth--death, white
// space around ">>" and the parenthesis free. At least the two names, each
// one character or more without a double quote; the dates only after the
// frequency, each possibly empty.
struct CorrectionLine {
  std::string oldName;
  std::string newName;
  std::string birth;
  std::string death;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool readQuoted(const char*& p, const char* end, std::string* out) {
  if (p == end || *p != '"') return false;
  const char* start = ++p;
  while (p != end && *p != '"') ++p;
  if (p == end || p == start) return false;
  out->assign(start, p);
  ++p;
  return true;
}

bool readCorrectionLine(const char* p, const char* end, CorrectionLine* line) {
  if (!readQuoted(p, end, &line->oldName)) return false;
  while (p != end && isBlank(*p)) ++p;
  if (end - p < 2 || p[0] != '>' || p[1] != '>') return false;
  p += 2;
  while (p != end && isBlank(*p)) ++p;
  if (!readQuoted(p, end, &line->newName)) return false;
  while (p != end && isBlank(*p)) ++p;
  if (p == end || *p != '(') return true;
  ++p;
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* digits = p;
  while (p != end && *p >= '0' && *p <= '9') ++p;
  if (p == digits || p == end || *p != ')') return true;
  ++p;
  while (p != end && isBlank(*p)) ++p;
  auto dateRun = [&](std::string* out) {
    const char* start = p;
    while (p != end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == '?')) ++p;
    out->assign(start, p);
  };
  std::string birth;
  dateRun(&birth);
  if (end - p < 2 || p[0] != '-' || p[1] != '-') return true;
  p += 2;
  line->birth = birth;
  dateRun(&line->death);
  return true;
}

}  // namespace

int nameCorrect(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, kCorrectUsage);
  const std::uint32_t type = nameTypeFromWord(argv[2]);
  if (type >= kNameTypes) return usageError(interp, kCorrectUsage);
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) return nameReadOnly(interp);
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(slot);

  NameBase& names = *slot->nameBase;
  const std::uint32_t count = names.count[type];
  std::vector<std::uint32_t> newId(count);
  for (std::uint32_t id = 0; id < count; ++id) newId[id] = id;
  std::vector<PackedDate> birth(count, 0);
  std::vector<PackedDate> death(count, 0);

  std::uint32_t valid = 0;
  const char* text = argv[3];
  while (*text != '\0') {
    const char* eol = std::strchr(text, '\n');
    const char* next = eol != nullptr ? eol + 1 : text + std::strlen(text);
    const char* end = eol != nullptr ? eol : next;
    if (static_cast<std::size_t>(end - text) > kCorrectionLineBytes)
      end = text + kCorrectionLineBytes;
    CorrectionLine line;
    if (*text == '"' && readCorrectionLine(text, end, &line)) {
      std::uint32_t oldId = 0;
      std::uint32_t id = 0;
      if (names.FindExact(type, line.oldName.c_str(), &oldId) == OK && oldId < count &&
          nameIdAdding(names, type, line.newName.c_str(), &id) == OK) {
        newId[oldId] = id;
        birth[oldId] = line.birth.empty() ? 0 : dateFromText(line.birth.c_str());
        death[oldId] = line.death.empty() ? 0 : dateFromText(line.death.c_str());
        ++valid;
      }
    }
    text = next;
  }
  if (valid == 0) {
    return textResult(interp, "No valid corrections were found.");
  }
  if (!slot->memoryOnly && names.WriteFile() != OK) {
    namesAsInTheFile(slot);
    return nameFailure(interp, "Error writing name file.");
  }
  if (!nameEntriesLoaded(slot)) return nameFailure(interp, "Error reading index file.");

  std::uint32_t changed = 0;
  std::uint32_t ignored = 0;
  // The players that lose or gain games (the names added above included).
  std::vector<bool> touchedPlayers(type == kNamePlayer ? names.count[kNamePlayer] : 0);
  bool writeFailed = false;
  GameIndex& index = *slot->index;
  for (std::uint32_t g = 0; g < slot->numGames; ++g) {
    const IndexEntry& entry = *index.GetEntry(g);
    IndexEntry copy = entry;
    bool touched = false;
    if (type != kNamePlayer) {
      const std::uint32_t id = entry.GetNameId(type);
      if (id < count && newId[id] != id) {
        switch (type) {
          case kNameEvent: copy.SetEvent(newId[id]); break;
          case kNameSite: copy.SetSite(newId[id]); break;
          default: copy.SetRound(newId[id]); break;
        }
        touched = true;
        ++changed;
      }
    } else {
      const PackedDate date = entry.GetDate();
      for (int side = 0; side < 2; ++side) {
        const std::uint32_t id = side == 0 ? entry.GetWhite() : entry.GetBlack();
        if (id >= count || newId[id] == id) continue;
        // The spelling data's life dates: a game before the birth or after
        // the death is another player's.
        if ((date != 0 && date < birth[id]) || (death[id] != 0 && death[id] < date)) {
          ++ignored;
          continue;
        }
        if (side == 0)
          copy.SetWhite(newId[id]);
        else
          copy.SetBlack(newId[id]);
        touched = true;
        ++changed;
        touchedPlayers[id] = true;
        if (newId[id] < touchedPlayers.size()) touchedPlayers[newId[id]] = true;
      }
    }
    if (touched && index.WriteEntries(&copy, g, 1) != OK) {
      writeFailed = true;
      break;
    }
  }
  // Games changed before a failed write stay changed: the names' figures
  // follow them all the same.
  recomputeNameFrequencies(names, index);
  if (type == kNamePlayer && changed > 0) refreshPlayerFigures(slot, touchedPlayers);
  if (writeFailed || index.WriteHeader() != OK)
    return nameFailure(interp, "Error writing index file.");

  char answer[256];
  int n = std::snprintf(
      answer, sizeof answer, "%u %s name%s occurring %u time%s in total were corrected.", valid,
      nameTypeWord(type), valid == 1 ? "" : "s", changed, changed == 1 ? "" : "s");
  if (ignored > 0) {
    std::snprintf(answer + n, sizeof answer - n,
                  "\n\n%u player name changes were ignored because of player age/game date "
                  "considerations.",
                  ignored);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(answer, -1));
  return TCL_OK;
}
