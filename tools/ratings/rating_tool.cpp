/*
 * Rates the players of a chess database and reports the work as lines of text. The arguments fill
 * the options, the index and name file are read, and spelling variants and birth years feed the
 * table that maps names to players. The three classes are then computed in turn into one shared
 * run state, whose rows go to the ratings file and to the printed player lines. That state points
 * at the options, the index and the player table, so these must be filled before the first class
 * and stay in place until the last. A fatal step prints one line and ends the run with 1.
 */
#include "tools/ratings/rating_tool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/utf8_file.h"
#include "storage/game_index.h"
#include "storage/name_base.h"
#include "storage/time_control.h"
#include "tools/ratings/rating_fit.h"
#include "tools/ratings/rating_names.h"
#include "tools/ratings/ratings_file.h"

namespace {

constexpr const char* kUsage =
    "Usage: vqclassement [--ancre-depuis YEAR] [--ancre-rapide-depuis YEAR] [--joueur NAME]... "
    "[--orthographe spelling.ksp] [--fusion|--sans-fusion] [--naissances F] [--sans-fichier] "
    "base[.ki4]";

// The order is that of RatingRow::classes and of the time control values below kRatingClasses,
// because both index this table.
constexpr const char* kClassWords[kRatingClasses] = {"classical", "rapid", "blitz"};

// Automatic merges name variants unless the base is an online one; the other two values override
// that test.
enum class MergeMode { Automatic, Merge, Keep };

// An empty spellingPath means that the usual places are searched, while an empty birthsPath means
// that no births file is read.
struct ToolOptions {
  RatingSettings fit;
  std::vector<std::string> players;
  std::string spellingPath;
  MergeMode merge = MergeMode::Automatic;
  std::string birthsPath;
  bool noFile = false;
  std::string base;
};

// Where a spelling file is looked for, after the program's own directory.
constexpr const char* kSpellingPlaces[] = {"/spelling.ksp", "/data/spelling.ksp",
                                           "/../share/kord/spelling.ksp", "/../spelling.ksp"};

// Reading stops at the first character that is no digit: "2005x" gives 2005 and "abc" gives 0.
int readInteger(const char* text) { return int(std::strtol(text, nullptr, 10)); }
double readNumber(const char* text) {
  // Decimal numbers only: "inf", "nan" and hexadecimal forms read as 0.
  const char* p = text;
  // The sign is skipped for the test alone; strtod gets the text from its start and so still sees
  // it.
  if (*p == '+' || *p == '-') ++p;
  // "-.5" passes, while a lone "-" or "." gives 0. A leading blank also gives 0, although strtod
  // by itself would skip it.
  if (!(*p >= '0' && *p <= '9') && !(*p == '.' && p[1] >= '0' && p[1] <= '9')) return 0;
  return std::strtod(text, nullptr);
}

// False when the usage line must be printed.
bool parseArguments(int argc, char** argv, ToolOptions* o) {
  if (argc < 2) return false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last fails its own branch, reaches the test for a
    // leading '-' and so brings up the usage line.
    const bool hasValue = i + 1 < argc;
    // Moves i onto the value, so the loop does not read it again as an argument. It must be called
    // once per option, and only after hasValue was tested.
    auto value = [&]() { return argv[++i]; };
    if (a == "--fusion") {
      o->merge = MergeMode::Merge;
    } else if (a == "--sans-fusion") {
      o->merge = MergeMode::Keep;
    } else if (a == "--sans-fichier") {
      o->noFile = true;
    } else if (a == "--masquer") {
      o->fit.hide = true;
    } else if (a == "--sans-tournoi-inconnu") {
      o->fit.noUnknownEvents = true;
    } else if (hasValue && a == "--ancre-depuis") {
      o->fit.anchorFrom = unsigned(readInteger(value()));
    } else if (hasValue && a == "--ancre-rapide-depuis") {
      o->fit.rapidAnchorFrom = unsigned(readInteger(value()));
    } else if (hasValue && a == "--joueur") {
      o->players.push_back(value());
    } else if (hasValue && a == "--orthographe") {
      o->spellingPath = value();
    } else if (hasValue && a == "--naissances") {
      o->birthsPath = value();
    } else if (hasValue && a == "--lien") {
      o->fit.link = readNumber(value());
    } else if (hasValue && a == "--rappel") {
      o->fit.recall = readNumber(value());
    } else if (hasValue && a == "--ancre") {
      o->fit.anchor = readNumber(value());
    } else if (hasValue && a == "--lien-classique") {
      o->fit.classicalLink = readNumber(value());
    } else if (hasValue && a == "--min-parties") {
      o->fit.minGames = readNumber(value());
    } else if (hasValue && a == "--ecart-carriere") {
      o->fit.careerGap = readInteger(value());
    } else if (hasValue && a == "--marge-max") {
      o->fit.maxDeviation = readNumber(value());
    } else if (hasValue && a == "--min-adversaires") {
      o->fit.minOpponents = readInteger(value());
    } else if (hasValue && a == "--score-max") {
      o->fit.scoreMax = readNumber(value());
    } else if (hasValue && a == "--min-fenetre") {
      o->fit.minWindow = readNumber(value());
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      // With several bare arguments the last one wins.
      o->base = a;
    }
  }
  if (o->base.empty()) return false;
  // The other files of the base are named by adding a suffix to this stem: "games/club.ki4"
  // becomes "games/club".
  if (o->base.size() >= 4 && o->base.compare(o->base.size() - 4, 4, ".ki4") == 0)
    o->base.resize(o->base.size() - 4);
  return true;
}

// The directory of the running program (/proc/self/exe), else ".".
std::string programDirectory(const char* argv0) {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the length n.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string program = n > 0 ? std::string(path, std::size_t(n)) : std::string(argv0);
  const std::size_t slash = program.find_last_of("/\\");
  // The slash itself is dropped, which is why each entry of kSpellingPlaces begins with one. A
  // program at "/tool" gives an empty directory, and "/spelling.ksp" then still names a file in
  // the root.
  return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

// Opening the file is the test, so an unreadable one is passed over for the next place. The first
// hit wins; an empty answer makes Run go on without spellings.
std::string findSpellingFile(const char* argv0) {
  const std::string dir = programDirectory(argv0);
  for (const char* place : kSpellingPlaces) {
    const std::string path = dir + place;
    if (FILE* f = openUtf8File(path.c_str(), "rb")) {
      std::fclose(f);
      return path;
    }
  }
  return "";
}

// Bytes of multi-byte UTF-8 characters lie outside A-Z and stay as they are, so accented capitals
// keep their case and match only themselves.
std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Holds the state of one run. run_ keeps pointers to other members and its progress callback
// captures this, so the object must not be copied or moved once Run has set them.
class RatingTool {
 public:
  explicit RatingTool(std::FILE* out) : out_(out) {}

  int Run(int argc, char** argv) {
    if (!parseArguments(argc, argv, &o_)) {
      std::fprintf(out_, "%s\n", kUsage);
      std::fflush(out_);
      return 1;
    }
    index_.fileName = o_.base;
    if (index_.Open(FMODE_Read) != OK) return Fatal("opening the index ", o_.base + ".ki4");
    names_.fileName = o_.base;
    if (names_.ReadFile(kNameFileSuffix) != OK)
      return Fatal("reading the names ", o_.base + kNameFileSuffix);
    // Taken after the index and the names are read, so the seconds on the OK line leave that time
    // out.
    const std::time_t start = std::time(nullptr);

    VariantTable variants;
    BirthTable spellingBirths;
    const std::string spelling =
        o_.spellingPath.empty() ? findSpellingFile(argv[0]) : o_.spellingPath;
    // The result is not tested: spellings are optional, unlike a births file named on the command
    // line, whose failure ends the run.
    if (!spelling.empty()) readSpellingPlayers(spelling.c_str(), &variants, &spellingBirths);

    // The extra byte keeps the text terminated when the flag name fills its whole field.
    char fifthFlag[kCustomFlagNameSize + 1] = {};
    std::memcpy(fifthFlag, index_.header.customFlagNames[4], kCustomFlagNameSize);
    const bool online = isOnlineBase(fifthFlag);
    const bool merge =
        o_.merge == MergeMode::Merge || (o_.merge == MergeMode::Automatic && !online);

    BirthTable births;
    if (!o_.birthsPath.empty() && !readBirthsFile(o_.birthsPath.c_str(), &births))
      return Fatal("reading ", o_.birthsPath);

    players_ = buildPlayers(names_, merge, variants, spellingBirths, births);
    std::fprintf(out_, "NOMS %u players, %u after spelling (%u known variants)%s\n",
                 unsigned(players_.playerOf.size()), unsigned(players_.names.size()),
                 unsigned(players_.variantCount), merge ? "" : ", names kept (Brix)");
    std::fflush(out_);

    run_.settings = &o_.fit;
    run_.index = &index_;
    run_.playerOf = &players_.playerOf;
    run_.online = online;
    const std::uint32_t eventCount = names_.count[kNameEvent];
    run_.events.reserve(eventCount);
    // Events are stored by their id in the name file; PrintDisagreements uses the same id for the
    // event, its count and its name.
    for (std::uint32_t id = 0; id < eventCount; ++id)
      run_.events.push_back(classifyEventName(names_.GetName(kNameEvent, id)));
    run_.disagreements.assign(eventCount, 0);
    run_.progress = [this](int percent) {
      std::fprintf(out_, "PROGRES 0 %d\n", percent);
      // Flushed at each step, because output to a pipe is normally held back in a buffer and the
      // reader would see no progress.
      std::fflush(out_);
    };

    for (int c = 0; c < kRatingClasses; ++c) {
      // Rapid and blitz share one anchor year: --ancre-rapide-depuis 2012 passes 2012 for classes
      // 1 and 2, and class 0 keeps its own.
      const unsigned anchor = c == 0 ? o_.fit.anchorFrom : o_.fit.rapidAnchorFrom;
      if (computeRatings(run_, c, anchor) != OK) return Fatal("reading the index", "");
    }

    // The file comes before the player lines, so a failed write ends the output with the ERREUR
    // line and no results are listed.
    if (!o_.noFile) {
      std::string failed;
      bool replacing = false;
      if (writeRatingsFile(o_.base, run_.rows, players_.names, players_.birthYears, &failed,
                           &replacing) != OK)
        return Fatal(replacing ? "replacing " : "writing ", failed);
    }
    PrintPlayers();
    PrintDisagreements();
    std::fprintf(out_, "PROGRES 3 1 1\n");
    std::fprintf(out_,
                 "OK %u lines, games: %llu classical, %llu rapid, %llu blitz (%llu excluded, "
                 "%llu duplicates), %llu career periods under the minimum, iterations "
                 "%d/%d/%d, %ld s\n",
                 unsigned(run_.rows.size()), (unsigned long long)run_.games[0],
                 (unsigned long long)run_.games[1], (unsigned long long)run_.games[2],
                 (unsigned long long)run_.excluded, (unsigned long long)run_.duplicates,
                 (unsigned long long)run_.underMinimum, run_.iterations[0], run_.iterations[1],
                 run_.iterations[2], long(std::time(nullptr) - start));
    std::fflush(out_);
    return 0;
  }

 private:
  // Answers the exit code, so that a failing step can return this call directly.
  int Fatal(const char* text, const std::string& path) {
    std::fprintf(out_, "ERREUR %s%s\n", text, path.c_str());
    std::fflush(out_);
    return 1;
  }

  // Each wanted name is a part of a name, compared without ASCII case, so "carl" may list several
  // players. File order brings a player's years together, which lets one JOUEUR line head them.
  void PrintPlayers() {
    if (o_.players.empty()) return;
    const std::vector<std::size_t> order = ratingsFileOrder(run_.rows, players_.names);
    for (const std::string& wanted : o_.players) {
      const std::string needle = lowerAscii(wanted);
      // Stands for no player yet, so the first match prints its heading.
      std::uint32_t shown = UINT32_MAX;
      for (std::size_t i : order) {
        const RatingRow& row = run_.rows[i];
        const std::string& name = players_.names[row.player];
        if (lowerAscii(name).find(needle) == std::string::npos) continue;
        if (row.player != shown) {
          std::fprintf(out_, "JOUEUR %s\n", name.c_str());
          shown = row.player;
        }
        for (int c = 0; c < kRatingClasses; ++c) {
          const ClassRecord& r = row.classes[c];
          // A class without games has no value in this year and gets no line.
          if (r.games <= 0) continue;
          // The two escaped bytes are the plus-minus sign in UTF-8; the blank after them also ends
          // the hexadecimal escape.
          std::fprintf(out_, "  %u\t%s\t%d\t%d games\t\xC2\xB1 %d%s\n", row.year, kClassWords[c],
                       r.rating, r.games, r.deviation, r.headerElo != 0 ? "\t(Elo FIDE)" : "");
        }
      }
    }
  }

  void PrintDisagreements() {
    if (run_.disagreementTotal == 0) return;
    std::fprintf(out_,
                 "DESACCORDS %llu games whose Brix flags and event name give different time "
                 "controls (flags kept)\n",
                 (unsigned long long)run_.disagreementTotal);
    std::vector<std::uint32_t> events;
    for (std::uint32_t id = 0; id < run_.disagreements.size(); ++id)
      if (run_.disagreements[id] > 0) events.push_back(id);
    // Highest count first, with equal counts left in id order: counts 3, 7, 7 for ids 0, 1, 2 list
    // as 1, 2, 0. The total printed above still includes events cut after the twentieth.
    std::stable_sort(events.begin(), events.end(), [&](std::uint32_t a, std::uint32_t b) {
      return run_.disagreements[a] > run_.disagreements[b];
    });
    if (events.size() > 20) events.resize(20);
    for (std::uint32_t id : events) {
      const int c = run_.events[id].timeControl;
      // A time control outside the three classes has no word and prints as an empty one.
      std::fprintf(out_, "  %u\t%s (name: %s)\n", unsigned(run_.disagreements[id]),
                   names_.GetName(kNameEvent, id), c < kRatingClasses ? kClassWords[c] : "");
    }
  }

  // Belongs to the caller and is flushed here but not closed.
  std::FILE* out_;
  ToolOptions o_;
  GameIndex index_;
  NameBase names_;
  RatingPlayers players_;
  RatingRun run_;
};

}  // namespace

int runRatingTool(int argc, char** argv, std::FILE* out) { return RatingTool(out).Run(argc, argv); }
