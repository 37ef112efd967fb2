// ko_brix compares its minor command exactly:
//   ko_brix memoire                      available physical memory in MB, -1 unknown
//   ko_brix sha256 <file>                64 lower-case hexadecimal digits
//   ko_brix tags <base> <first> <last> <tag>...   one list per game: number, tag values
// Anything else answers the usage text.
//
// strIsPrefix <shortStr> <longStr>       "1" when the first is a prefix of the second
// strPrefixLen <str> <str>               length of the common prefix
#include "basecmd/cmd_brix.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/game.h"
#include "core/packed_date.h"
#include "core/record_buffer.h"
#include "core/sha256.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

constexpr const char* kBrixUsage =
    "Usage: ko_brix sha256 <file> | ko_brix tags <base> <first> <last> <tag>...";

// A file that cannot be opened and one that fails while being read give different error texts. The
// digest becomes the result only when the whole hash succeeded.
int brixSha256(Tcl_Interp* interp, const char* path) {
  std::string hex;
  const ErrorCode code = sha256OfFile(path, &hex);
  if (code == ERROR_FileOpen) {
    return errorResult(interp, "ko_brix sha256: cannot open the file");
  }
  if (code != OK) {
    return errorResult(interp, "ko_brix sha256: cannot read the file");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(hex.data(), int(hex.size())));
  return TCL_OK;
}

enum class BrixField { White, Black, Event, Site, Round, Date, Result, WhiteElo, BlackElo, Extra };

// Sorts a tag name into a field of the index entry or into Extra. A name such as "white" is not in
// the table, so it becomes Extra and is looked up among the extra tags. brixTags uses the same
// answer to decide whether records must be read at all.
BrixField brixTagField(const char* name) {
  static constexpr struct {
    const char* name;
    BrixField field;
  } kFields[] = {{"White", BrixField::White},      {"Black", BrixField::Black},
                 {"Event", BrixField::Event},      {"Site", BrixField::Site},
                 {"Round", BrixField::Round},      {"Date", BrixField::Date},
                 {"Result", BrixField::Result},    {"WhiteElo", BrixField::WhiteElo},
                 {"BlackElo", BrixField::BlackElo}};
  for (const auto& f : kFields)
    if (std::strcmp(name, f.name) == 0) return f.field;  // exact: case matters
  return BrixField::Extra;
}

// One tag value of a game for ko_brix tags; extra tags come from the game
// decoded from its record, null when the record could not be read.
std::string brixTagValue(const BaseSlot& slot, const IndexEntry& entry, const char* name,
                         const Game* extras) {
  const NameBase& names = *slot.nameBase;
  switch (brixTagField(name)) {
    case BrixField::White: return names.GetName(kNamePlayer, entry.GetWhite());
    case BrixField::Black: return names.GetName(kNamePlayer, entry.GetBlack());
    case BrixField::Event: return names.GetName(kNameEvent, entry.GetEvent());
    case BrixField::Site: return names.GetName(kNameSite, entry.GetSite());
    case BrixField::Round: return names.GetName(kNameRound, entry.GetRound());
    case BrixField::Date: {
      // The text lives in this local array, and the returned std::string is built from it before
      // the array goes out of scope.
      char text[kDateTextSize];
      return dateToText(entry.GetDate(), text);
    }
    case BrixField::Result: {
      // The order is that of the stored result codes: 1 gives "1-0", 3 gives "1/2-1/2".
      static constexpr const char* kResults[] = {"*", "1-0", "0-1", "1/2-1/2"};
      const unsigned result = entry.GetResult();
      return result < 4 ? kResults[result] : "*";  // a damaged entry: no result
    }
    // Ratings are written as the stored number, so a rating of 0 answers "0" and not an empty
    // text.
    case BrixField::WhiteElo: return std::to_string(entry.GetWhiteRating());
    case BrixField::BlackElo: return std::to_string(entry.GetBlackRating());
    case BrixField::Extra: {
      // A record that could not be read and a tag the game does not have both give an empty value.
      const char* value = extras != nullptr ? extras->FindExtraTag(name) : nullptr;
      return value != nullptr ? value : "";
    }
  }
  return "";
}

// Relies on cmdBrix having checked argc >= 6, so argv[2] to argv[4] and at least one tag exist.
int brixTags(Tcl_Interp* interp, int argc, const char* argv[]) {
  const std::int32_t base = parseDatabaseNumber(argv[2]);
  // Scripts count databases from 1 while slotArray starts at 0, so database 1 is slotArray[0].
  if (base < 1 || base > kSlotCount) {
    return errorResult(interp, "ko_brix: invalid database");
  }
  const BaseSlot* slot = slotArray + (base - 1);
  if (!slot->inUse) {
    return notOpenError(interp);
  }
  std::uint32_t first = parseUnsigned(argv[3]);
  std::uint32_t last = parseUnsigned(argv[4]);
  // The range is cut to the games that exist: 0 to 500 in a base of 100 games becomes 1 to 100. In
  // an empty base last becomes 0 and first 1, which the test below turns into an empty result.
  if (last > slot->numGames) last = slot->numGames;
  if (first == 0) first = 1;
  if (first > last) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  // The list has no owner until Tcl_SetObjResult takes it, so a new early return between here and
  // there would have to free it.
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  const int tagCount = argc - 5;
  const char* const* tags = argv + 5;
  // One tag outside the index is enough to need the records; without one, the whole table comes
  // from the index and the name base.
  bool needsRecord = false;
  for (int t = 0; t < tagCount; ++t)
    needsRecord = needsRecord || brixTagField(tags[t]) == BrixField::Extra;

  // Extra tags come from the game's record, read once per game into a game
  // of this command's own; a failure leaves them all empty.
  const std::unique_ptr<Game> game = needsRecord ? std::make_unique<Game>() : nullptr;
  for (std::uint32_t number = first; number <= last; ++number) {
    const IndexEntry* entry = slot->index->GetEntry(number - 1);
    bool haveExtras = false;
    // An entry of length 0 has no record to read, so its extra tags stay empty.
    if (needsRecord && entry != nullptr && entry->GetLength() != 0) {
      // This is the slot's own shared buffer, and whatever it held is overwritten. The decoded
      // game is separate, so the slot's current game is not touched.
      RecordBuffer& buffer = *slot->recordBuffer;
      buffer.ResetForWrite();
      // The steps stop at the first failure. The game is cleared before each decoding, and
      // haveExtras stays false on failure, so the tags of the previous game cannot show up in this
      // row.
      haveExtras =
          slot->gameFile->ReadRecord(buffer, entry->GetOffset(), entry->GetLength()) == OK &&
          (game->Clear(), game->DecodeTags(buffer, true) == OK);
    }
    // A row is added even when the entry is missing, with empty values, so row k of the answer is
    // game first + k, counting k from 0.
    Tcl_Obj* row = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(interp, row, Tcl_NewWideIntObj(number));
    for (int t = 0; t < tagCount; ++t) {
      std::string value;
      if (entry != nullptr)
        value = brixTagValue(*slot, *entry, tags[t], haveExtras ? game.get() : nullptr);
      Tcl_ListObjAppendElement(interp, row, Tcl_NewStringObj(value.data(), int(value.size())));
    }
    Tcl_ListObjAppendElement(interp, answer, row);
  }
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

}  // namespace

// Takes the figure from /proc/meminfo, so a system without that file answers -1. The file gives
// kB, and shifting by 10 makes MB: 8388608 kB gives 8192.
long long availableMemoryMegabytes() {
  FILE* file = openUtf8File("/proc/meminfo", "rb");
  if (file == nullptr) return -1;
  long long result = -1;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kilobytes = 0;
    // sscanf answers 1 only when the label matched and a number followed, so the other lines of
    // the file are passed over.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
      result = (long long)(kilobytes >> 10);
      break;
    }
  }
  fileClose(file);
  return result;
}

// The argument count is tested together with the word, so a known minor command with the wrong
// number of arguments also ends in the usage text.
int cmdBrix(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "memoire") == 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", availableMemoryMegabytes());
    // TCL_VOLATILE makes Tcl copy the text, which is needed because the array ends with this
    // block.
    Tcl_SetResult(interp, text, TCL_VOLATILE);
    return TCL_OK;
  }
  if (argc == 3 && std::strcmp(argv[1], "sha256") == 0) return brixSha256(interp, argv[2]);
  if (argc >= 6 && std::strcmp(argv[1], "tags") == 0) return brixTags(interp, argc, argv);
  return usageError(interp, kBrixUsage);
}

int cmdStrIsPrefix(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: strIsPrefix <shortStr> <longStr>");
  return textResult(interp, stringIsPrefix(argv[1], argv[2]) ? "1" : "0");
}

int cmdStrPrefixLen(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: strPrefixLen <str> <str>");
  return resultFromUnsigned(interp, std::uint32_t(commonPrefixLength(argv[1], argv[2])));
}
