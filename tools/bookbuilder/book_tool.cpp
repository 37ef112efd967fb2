/*
 * Picks one of three modes from the command line and turns its outcome into an exit code.
 * runBookTool looks first for --sha256 and --accel, which need exactly one further argument;
 * everything else goes through parseArguments into a BookOptions that runBookMain carries out. A
 * failing mode fills a BookFatal, and printBookFatal prints it and supplies the exit code.
 */
#include "tools/bookbuilder/book_tool.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/sha256.h"
#include "tools/bookbuilder/accel_build.h"
#include "tools/bookbuilder/book_fatal.h"
#include "tools/bookbuilder/book_main.h"

namespace {

constexpr const char* kUsage =
    "Usage: vqbiblio [--profondeur N] [--seuil N] [--meilleures N] [--si-perime] "
    "[--sans-positions|--positions-seulement] [--cadence N] base[.ki4]";

long readInteger(const char* text) { return std::strtol(text, nullptr, 10); }

// False when the usage line must be printed.
bool parseArguments(int argc, char** argv, BookOptions* o) {
  if (argc < 2) return false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value is only recognised when another argument follows; as the last
    // argument it falls through to the '-' test and gives the usage line.
    const bool hasValue = i + 1 < argc;
    if (a == "--si-perime") {
      o->ifStale = true;
    } else if (a == "--sans-positions") {
      o->noPositions = true;
    } else if (a == "--positions-seulement") {
      o->positionsOnly = true;
    } else if (hasValue && a == "--profondeur") {
      // The increment consumes the value here, so a negative number such as "-1" is not taken for
      // an unknown option.
      o->depth = readInteger(argv[++i]);
    } else if (hasValue && a == "--seuil") {
      o->threshold = readInteger(argv[++i]);
    } else if (hasValue && a == "--meilleures") {
      o->bestGames = readInteger(argv[++i]);
    } else if (hasValue && a == "--cadence") {
      o->cadence = readInteger(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      // When several paths are given, the last one stands.
      o->base = a;
    }
  }
  if (o->base.empty()) return false;
  // "games.ki4" becomes "games"; the length test keeps the start of the comparison from wrapping
  // below zero.
  if (o->base.size() >= 4 && o->base.compare(o->base.size() - 4, 4, ".ki4") == 0)
    o->base.resize(o->base.size() - 4);
  return true;
}

int fatal(std::FILE* out, const char* text, const std::string& path) {
  return printBookFatal(out, BookFatal{text, path});
}

}  // namespace

int runBookTool(int argc, char** argv, std::FILE* out) {
  if (argc == 3 && std::strcmp(argv[1], "--sha256") == 0) {
    std::string digest;
    if (sha256OfFile(argv[2], &digest) != OK) return fatal(out, "opening ", argv[2]);
    std::fprintf(out, "SHA256 %s\n", digest.c_str());
    std::fflush(out);
    return 0;
  }
  BookOptions o;
  const bool accel = argc == 3 && std::strcmp(argv[1], "--accel") == 0;
  if (!accel && !parseArguments(argc, argv, &o)) {
    std::fprintf(out, "%s\n", kUsage);
    std::fflush(out);
    return 1;
  }
  // Zero is the default and passes as no choice, even when it was typed.
  if (!accel && o.cadence != 0 && (o.cadence < 1 || o.cadence > 3))
    return fatal(out, "--cadence: 1, 2 or 3", "");
  if (accel) {
    std::string base = argv[2];
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".ki4") == 0)
      base.resize(base.size() - 4);
    BookFatal failure;
    return buildAccelFile(base, out, &failure) ? 0 : printBookFatal(out, failure);
  }
  BookFatal failure;
  if (!runBookMain(o, out, &failure)) return printBookFatal(out, failure);
  return 0;
}
