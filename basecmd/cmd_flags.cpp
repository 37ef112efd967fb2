/*
 * Turns a game's flags into text, either as a string of letters or, with a third argument, as
 * translated words. Both forms start from the letters that GetFlagLetters writes for the index
 * entry, and take the names of the custom flags 1 to 6 from the index header. A number without an
 * entry gives "0".
 */
#include "basecmd/cmd_flags.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/index_entry.h"

namespace {

// The translation keys of the word form, for the letters W to U in order.
constexpr const char* kFlagWords[] = {
    "WhiteOpFlag", "BlackOpFlag", "MiddlegameFlag", "EndgameFlag",    "NoveltyFlag", "PawnFlag",
    "TacticsFlag", "KsideFlag",   "QsideFlag",      "BrilliancyFlag", "BlunderFlag", "UserFlag"};
// Parallel to kFlagWords: N is at index 4 here, as NoveltyFlag is there, so both must change
// together.
constexpr const char* kWordLetters = "WBMENPTKQ!?U";

}  // namespace

int cmdFlags(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2 && argc != 3) return usageError(interp, "Usage: ko_flags <gamenumber> [verbose]");
  const long long number = std::strtoll(argv[1], nullptr, 10);
  if (number == 0) return TCL_OK;
  BaseSlot* slot = currentSlot;
  const IndexEntry* entry = nullptr;
  if (number > 0 && slot->inUse && std::uint64_t(number) <= slot->numGames)
    entry = slot->index->GetEntry(std::uint32_t(number - 1));
  if (entry == nullptr) {
    return textResult(interp, "0");
  }
  const std::uint32_t game = std::uint32_t(number - 1);
  char letters[kFlagCount + 1];
  entry->GetFlagLetters(letters, kFlagLetters);
  const auto& names = slot->index->header.customFlagNames;
  // The digits 1 to 6 map to indexes 0 to 5; callers check that range first.
  auto customName = [&](char digit) { return names[digit - '1']; };

  std::string out;
  if (argc == 2) {
    for (const char* p = letters; *p != 0; ++p) {
      if (*p >= '1' && *p <= '6' && customName(*p)[0] != 0)
        out += char(std::tolower(static_cast<unsigned char>(customName(*p)[0])));
      else
        out += *p;
    }
  } else {
    const char* p = letters;
    // The D is looked for in first place and stepped over, so that the list below does not begin
    // with it.
    if (*p == 'D') {
      out += "(";
      out += trMessage(interp, "deleted", "deleted");
      out += ")  ";
      ++p;
    }
    if (*p != 0) {
      out += trMessage(interp, "flags", "flags");
      out += ": ";
      for (const char* q = p; *q != 0; ++q) {
        if (q != p) out += ", ";
        if (*q >= '1' && *q <= '6') {
          if (customName(*q)[0] != 0) {
            // The length is bounded by the field size, so a name that fills its field without a
            // terminator is not read past its end.
            out.append(customName(*q), strnlen(customName(*q), kCustomFlagNameSize));
          } else {
            char text[16];
            std::snprintf(text, sizeof text, "(%i)", *q - '0');
            out += text;
          }
        } else if (const char* at = std::strchr(kWordLetters, *q)) {
          out += trOrKey(interp, kFlagWords[at - kWordLetters]);
        }
      }
    }
    if (slot->duplicateLinks != nullptr && slot->duplicateLinks[game] != 0) {
      out += out.empty() ? "(" : "  (";
      out += trMessage(interp, "twin", "twin");
      out += ")";
    }
  }
  return textResult(interp, out.c_str());
}
