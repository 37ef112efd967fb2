// ko_info: dispatch and the minor commands.
#include "basecmd/cmd_info.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "basecmd/cmd_filter.h"
#include "core/file_stream.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "desktop/sound_player.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/save_game.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/name_base.h"

namespace {

using InfoHandler = int (*)(Tcl_Interp*, int, const char*[]);

// The version of this program and the date of this version.
constexpr const char* kVersion = "1.00";
constexpr const char* kVersionDate = "Dec 26, 2026";

// Nice values of the two priority classes the scripts set.
constexpr int kNiceNormal = 0;
// On Linux 19 is the highest nice value, so the `>=` test in infoPriority is met by exactly this
// one.
constexpr int kNiceIdle = 19;

// fsize reads at most this many bytes and estimates from them.
constexpr std::uint32_t kFsizeSample = 65535;

int infoAsserts(Tcl_Interp* interp, int, const char*[]) { return textResult(interp, "0"); }

int infoClipbase(Tcl_Interp* interp, int, const char*[]) {
  return signedResult(interp, kClipbaseIndex + 1);
}

// Without an argument this answers the current separator; with one it sets it and leaves the
// result alone. One char is kept, so ",x" sets ','.
int infoDecimal(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) {
    const char text[2] = {filterDecimalSeparator, 0};
    return textResult(interp, text);
  }
  // An empty argument has no first character to take.
  if (argv[2][0] != 0) filterDecimalSeparator = argv[2][0];
  return TCL_OK;
}

// ---------------------------------------------------------------- fsize

const char* lastExtension(const char* name) {
  const char* slash = std::strrchr(name, '/');
  // A dot before the last slash belongs to a directory: "a.b/games" gives "", while
  // "a.b/games.pgn" gives ".pgn".
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && (slash == nullptr || dot > slash) ? dot : "";
}

// Works from the file size alone, without reading entries. With a header of 128 and entries of 46,
// 588 bytes give (588 - 128) / 46 = 10; a partial entry at the end is dropped by the division. The
// sizes are unsigned, so a file shorter than its header must be caught before the subtraction,
// which would wrap.
std::uint32_t indexFileGames(const char* name, std::uint32_t header, std::uint32_t entry) {
  const std::uint32_t size = fileSizeOf(name);
  return size < header ? 0 : (size - header) / entry;
}

// Blank or newline, then '+' or '-', then a blank: a game line of an order file.
std::uint32_t countOrderLines(const char* p, std::uint32_t n) {
  std::uint32_t count = 0;
  // The bound is written as a sum because n - 2 would wrap for n below 2.
  for (std::uint32_t i = 0; i + 2 < n; ++i)
    if ((p[i] == ' ' || p[i] == '\n') && (p[i + 1] == '+' || p[i + 1] == '-') && p[i + 2] == ' ')
      ++count;
  return count;
}

std::uint32_t countResultTags(const char* p, std::uint32_t n) {
  static constexpr char kTag[] = "[Result ";
  // The NUL that sizeof counts is left out, which makes 8. The blank at the end of the tag is part
  // of the match, so a longer tag name starting with "Result" does not count.
  constexpr std::uint32_t kLength = sizeof kTag - 1;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i + kLength <= n; ++i)
    if (p[i] == '[' && std::memcmp(p + i, kTag, kLength) == 0) ++count;
  return count;
}

// An estimate rounded to tens, hundreds or thousands by its size, halves up.
std::int64_t roundEstimate(std::uint64_t f) {
  // 1234 has unit 100 and gives (1234 + 50) / 100 * 100 = 1200; 10500 has unit 1000 and gives
  // 11000.
  const std::uint64_t unit = f <= 1000 ? 10 : f <= 10000 ? 100 : 1000;
  return std::int64_t((f + unit / 2) / unit * unit);
}

// ko_info fsize <filename>: the games in a file, negative when estimated
// from its first 65,535 bytes.
int infoFsize(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_info fsize <filename>");
  const char* name = argv[2];
  const char* extension = lastExtension(name);
  // Both kinds of index file are answered here from their size, exactly and so never negative. The
  // suffix must match in full, including case.
  if (std::strcmp(extension, kOldIndexSuffix) == 0) {
    return resultFromUnsigned(interp, indexFileGames(name, 128, 46));
  }
  if (std::strcmp(extension, kIndexSuffix) == 0) {
    return resultFromUnsigned(interp, indexFileGames(name, kIndexHeaderSize, kIndexEntryDiskSize));
  }
  // For a gzip file the size has to be the uncompressed one, because it is compared below with the
  // number of bytes the stream hands over after inflating.
  const std::uint32_t d =
      std::strcmp(extension, ".gz") == 0 ? gzipStoredLength(name) : fileSizeOf(name);
  FileStream stream;
  if (stream.Open(name, FMODE_Read) != OK) return errorResult(interp, "Error opening file");
  const std::uint32_t wanted = std::min(d, kFsizeSample);
  std::vector<char> bytes(wanted + 1, 0);
  std::uint32_t got = 0;
  if (wanted > 0 && stream.ReadBytes(bytes.data(), wanted, &got) != OK)
    return errorResult(interp, "Error reading file");
  // Covers an empty file, for which no read was tried, and keeps the division by `got` below from
  // dividing by zero.
  if (got == 0) return signedResult(interp, 0);

  std::uint32_t count;
  // The whole name is searched here rather than the extension, so that "x.epd.gz" is still counted
  // by its lines. A name matching neither test is counted as PGN.
  if (strContainsLoose(name, ".epd"))
    count = std::uint32_t(std::count(bytes.begin(), bytes.begin() + got, '\n'));
  else if (strContainsLoose(name, ".kor"))
    count = countOrderLines(bytes.data(), got);
  else
    count = countResultTags(bytes.data(), got);
  // The sample held the whole file, so the count is exact and stays positive.
  if (got >= d) return signedResult(interp, count);
  // Scales the count by size in floating point, as the product may not fit 32 bits: 123 games in
  // 65,535 of 655,350 bytes give 1230, which is rounded to 1200 and answered as -1200.
  const auto f = std::uint64_t(double(count) * double(d) / double(got));
  return signedResult(interp, -roundEstimate(f));
}

// ---------------------------------------------------------------- the small ones

int infoGzip(Tcl_Interp* interp, int, const char*[]) { return textResult(interp, "1"); }

int infoHtml(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return resultFromUnsigned(interp, htmlBoardStyle);
  htmlBoardStyle = parseUnsigned(argv[2]);
  return TCL_OK;
}

struct Limit {
  const char* name;
  std::uint32_t value;
};
// These rows only report limits; changing a literal here changes the answer to scripts and nothing
// else in this table's users.
constexpr Limit kLimits[] = {
    {"clipbase", kClipbaseGameLimit},
    {"elo", 4000},
    {"epd", 4},
    {"events", 524287},
    {"games", kIndexMaxGames},
    {"nags", 8},
    {"players", 1048575},
    {"rounds", 262143},
    {"sites", 524287},
    {"treeCache", 1000},
    {"year", 2047},
};
// Derived from the table, so a position found among the names is also the row in kLimits.
constexpr auto kLimitNames = rowNames(kLimits);

int infoLimit(Tcl_Interp* interp, int argc, const char* argv[]) {
  // A wrong argument count takes the same path as an unknown word, and both end in the error built
  // from the names.
  const int which = argc == 3 ? findUniqueWord(argv[2], kLimitNames.data()) : -1;
  if (which < 0) return minorCommandError(interp, "ko_info limit", kLimitNames.data());
  return resultFromUnsigned(interp, kLimits[which].value);
}

// ko_info priority <pid> ?normal|idle?: the idle class is nice 19, the
// normal class nice 0. Raising a process's priority again (idle to normal)
// needs CAP_SYS_NICE on Linux; without it the set fails.
int infoPriority(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage = "Usage: ko_info priority <pid> [normal|idle]";
  if (argc != 3 && argc != 4) return usageError(interp, usage);
  // Process ids are positive: 0 would name this program itself.
  const long number = std::strtol(argv[2], nullptr, 10);
  // Text that is not a number reads as 0 and fails here. The upper bound keeps a long from being
  // narrowed into the id of some other process.
  const bool valid = number > 0 && number <= std::numeric_limits<int>::max();
  const auto pid = id_t(valid ? number : 0);
  if (argc == 4) {
    int nice;
    // Only the first letter of the class is looked at, and a wrong one gives the usage text even
    // when the pid is invalid too.
    if (argv[3][0] == 'n')
      nice = kNiceNormal;
    else if (argv[3][0] == 'i')
      nice = kNiceIdle;
    else
      return usageError(interp, usage);
    // The validity test comes first so that setpriority is never called with 0, which means the
    // calling process.
    if (!valid || setpriority(PRIO_PROCESS, pid, nice) != 0)
      return errorResult(interp, "Unable to set process priority.");
  }
  // A successful set also runs on from here, so its answer is the class read back from the system.
  if (!valid) return errorResult(interp, "Unable to get process priority.");
  // -1 is a legitimate nice value as well as getpriority's failure return; only an errno cleared
  // beforehand tells them apart.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, pid);
  if (nice == -1 && errno != 0) return errorResult(interp, "Unable to get process priority.");
  // Nice values 1 to 18 belong to no class: 5 answers "unknown", -5 "high".
  const char* answer = nice >= kNiceIdle ? "idle"
                       : nice == 0       ? "normal"
                       : nice < 0        ? "high"
                                         : "unknown";
  return textResult(interp, answer);
}

int infoRatings(Tcl_Interp* interp, int, const char*[]) {
  // Each call adds a list element to the interpreter's result, so nothing else may be put there
  // first.
  for (const char* name : {"Elo", "Rating", "Rapid", "ICCF", "USCF", "DWZ", "ECF"})
    Tcl_AppendElement(interp, name);
  return TCL_OK;
}

int infoSuffix(Tcl_Interp* interp, int argc, const char* argv[]) {
  static const char* const kNames[] = {"game", "index", "name", "treecache", nullptr};
  // Parallel to kNames: the position of the word picks the suffix, so both must keep the same
  // order. The closing nullptr belongs to the names only.
  static const char* const kSuffixes[] = {kGameFileSuffix, kIndexSuffix, kNameFileSuffix, ".ktc"};
  const int which = argc == 3 ? findUniqueWord(argv[2], kNames) : -1;
  if (which < 0) return minorCommandError(interp, "ko_info suffix", kNames);
  return textResult(interp, kSuffixes[which]);
}

// This build probes no tablebases of its own here: every question answers
// "nothing found" and the cache size is taken and ignored.
int infoTb(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage =
      "Usage: ko_info tb [<directory>|available <material>|cache <size-kb>]";
  if (argc == 2 || argc == 3) return textResult(interp, "0");
  if (argc != 4) return usageError(interp, usage);
  if (argv[2][0] == 'a') return textResult(interp, "0");
  if (argv[2][0] == 'c') return TCL_OK;
  return usageError(interp, usage);
}

int infoValidDate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_info validDate <datestring>");
  return textResult(interp, dateTextIsValid(argv[2]) ? "1" : "0");
}

int infoVersion(Tcl_Interp* interp, int argc, const char* argv[]) {
  // Any other extra word is not an error and answers the version number.
  if (argc >= 3 && stringIsPrefix(argv[2], "date")) return textResult(interp, kVersionDate);
  return textResult(interp, kVersion);
}

int infoLanguage(Tcl_Interp* interp, int argc, const char* argv[]) {
  static const char* const kCodes[] = {"en", "fr", "es", "de", "it", "ne", "cz",
                                       "hu", "no", "sw", "gr", "tr", "po"};
  if (argc != 3) return usageError(interp, "Usage: ko_info language <lang>");
  // The position in kCodes becomes languageIndex, so reordering the codes changes what the other
  // commands read. An unknown code leaves the setting as it was and still returns TCL_OK.
  for (std::int32_t i = 0; i < std::int32_t(std::size(kCodes)); ++i)
    if (std::strcmp(argv[2], kCodes[i]) == 0) languageIndex = i;
  return TCL_OK;
}

// playsound <file.wav>: "1" when the sound player plays it, else "0" (Linux
// has no system sound to fall back on); -upkeep answers the player's upkeep.
int infoPlaysound(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_info playsound <file.wav>|-upkeep");
  // Tested before the argument is taken as a file name.
  if (std::strcmp(argv[2], "-upkeep") == 0)
    return resultFromUnsigned(interp, std::uint32_t(soundUpkeep()));
  return resultFromUnsigned(interp, playSound(argv[2]) ? 1 : 0);
}

struct InfoMinor {
  const char* name;
  InfoHandler handler;
};
constexpr InfoMinor kMinors[] = {
    {"asserts", infoAsserts},
    {"clipbase", infoClipbase},
    {"decimal", infoDecimal},
    {"fsize", infoFsize},
    {"gzip", infoGzip},
    {"html", infoHtml},
    {"limit", infoLimit},
    {"priority", infoPriority},
    {"ratings", infoRatings},
    {"suffix", infoSuffix},
    {"tb", infoTb},
    {"validDate", infoValidDate},
    {"version", infoVersion},
    {"language", infoLanguage},
    {"playsound", infoPlaysound},
};
// Built from kMinors, so a new row is enough to add a command, and a name's position selects its
// handler.
constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

// Looks up the minor command and passes the arguments on unshifted: a handler finds its own first
// argument in argv[2], and an argc of 3 means one argument.
int cmdInfo(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_info", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
