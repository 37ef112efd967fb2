// ko_report opening|player <command> ...: the report of the database
// filter's games at the current game's position, and its sections.
#include "gamecmd/cmd_report.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/game.h"
#include "core/scan_threads.h"
#include "core/string_helpers.h"
#include "gamecmd/cmd_eco.h"
#include "gamecmd/report_collection.h"
#include "gamecmd/report_collection_walk.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"

namespace {

constexpr const char* kUsage = "Usage: ko_report opening|player <command> [<options...>]";
constexpr const char* kSelectBase = "ko_report: please select report base.";

// The opening report and the player report; each lives until the next
// create of its kind.
std::unique_ptr<OpeningReport> reports[2];

// Whether a create of each kind runs: one of the same kind run from its
// progress events, on whatever database, would have its report replaced
// when the running one ends.
bool creatingReport[2] = {false, false};
// Holds the flag of its kind up for as long as it lives, so every return of reportCreate lowers it
// again, the failing ones too. Copying is deleted because the copy's destructor would lower the
// flag while the create still runs.
class CreatingReport {
 public:
  explicit CreatingReport(int which) : which_(which) { creatingReport[which_] = true; }
  ~CreatingReport() { creatingReport[which_] = false; }
  CreatingReport(const CreatingReport&) = delete;
  CreatingReport& operator=(const CreatingReport&) = delete;

 private:
  int which_;
};

// A row of the sub-command table. A null handler marks the one sub-command that needs no existing
// report; cmdReport tests for it and calls reportCreate instead, so a null handler is never
// called.
struct ReportMinor {
  const char* name;
  int (*handler)(Tcl_Interp*, OpeningReport&, int, const char*[]);
};

int error(Tcl_Interp* interp, const char* text) { return errorResult(interp, text); }
// Values go in as wide integers because they are unsigned 32-bit: one above 2147483647 would turn
// negative in a plain int.
int listResult(Tcl_Interp* interp, std::initializer_list<std::uint32_t> values) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::uint32_t v : values) Tcl_ListObjAppendElement(interp, list, Tcl_NewWideIntObj(v));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// ------------------------------------------------------------------ queries

int reportAvgLength(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_report player|opening avgLength 1|=|0|*");
  const int result = parseResultString(argv[3]);
  std::uint64_t sum = 0;
  std::uint32_t n = 0;
  for (const auto& l : r.lines)
    if (l->result == result) {
      sum += l->moves;
      ++n;
    }
  // This average is cut off while the database's below is rounded to the nearest move: lengths 30
  // and 31 give 61 / 2 = 30 here, but (61 + 1) / 2 = 31 there. Without games of the result both
  // are 0.
  const std::uint32_t reportAverage = n == 0 ? 0 : std::uint32_t(sum / n);
  BaseSlot* slot = currentSlot;
  sum = 0;
  n = 0;
  for (std::uint32_t g = 0; g < slot->numGames; ++g) {
    const IndexEntry* e = slot->index->GetEntry(g);
    if (e == nullptr || int(e->GetResult()) != result) continue;
    // Turns plies into full moves, counting a last move by White alone as a move: 60 plies give 30
    // and 61 plies give 31.
    sum += (e->plyCount + 1u) / 2u;
    ++n;
  }
  const std::uint32_t baseAverage = n == 0 ? 0 : std::uint32_t((sum + n / 2) / n);
  return listResult(interp, {reportAverage, baseAverage});
}

int reportBest(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 5)
    return usageError(interp, "Usage: ko_report opening|player best w|b|a|o|n <count>");
  return textResult(interp, r.WriteBest(argv[3][0], parseUnsigned(argv[4])));
}

int reportCounts(Tcl_Interp* interp, OpeningReport& r, int, const char*[]) {
  return listResult(interp, {r.reportGames, r.tableGames});
}

// With a count the table is written afresh; without one the answer is the text already stored in
// the report.
int reportEco(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc > 3) return textResult(interp, r.WriteEco(parseUnsigned(argv[3])));
  return textResult(interp, r.ecoText);
}

// Only the first letter is looked at: b or B selects Black and anything else White. EloStats fills
// all four numbers, which are passed on in its order.
int reportElo(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_report opening|player elo white|black");
  std::uint32_t stats[4];
  r.EloStats(argv[3][0] == 'b' || argv[3][0] == 'B', stats);
  return listResult(interp, {stats[0], stats[1], stats[2], stats[3]});
}

int reportEndMaterial(Tcl_Interp* interp, OpeningReport& r, int, const char*[]) {
  return textResult(interp,
                    r.WriteEndMaterial(trMessage(interp, "OprepReportGames", "Report games"),
                                       trMessage(interp, "OprepAllGames", "All games")));
}

int reportFormat(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 4)
    return usageError(interp, "Usage: ko_report opening|player format latex|html|text|ctext");
  switch (argv[3][0]) {
    case 'h':
    case 'H': r.format = TextFormat::Html; break;
    case 'l':
    case 'L': r.format = TextFormat::Latex; break;
    case 'c':
    case 'C': r.format = TextFormat::Colour; break;
    default: r.format = TextFormat::Plain;
  }
  return TCL_OK;
}

int reportFrequency(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_report opening|player frequency 1|=|0|*");
  // The mask keeps the index inside the four result counters whatever number the parser returns.
  const int result = parseResultString(argv[3]) & 3;
  // No per mille divides by zero: without games the plain product (0) stands.
  const std::uint64_t product = std::uint64_t(r.resultCounts[result]) * 1000;
  const auto reportShare = std::uint32_t(r.reportGames == 0 ? product : product / r.reportGames);
  BaseSlot* slot = currentSlot;
  // The product is made in 64 bits, since a count above 4294967 times 1000 no longer fits in 32.
  // The share is cut off, not rounded: 2 of 3 games give 666.
  const std::uint32_t baseShare =
      slot->numGames == 0 ? 0
                          : std::uint32_t(std::uint64_t(slot->statistics.resultCounts[result]) *
                                          1000 / slot->numGames);
  return listResult(interp, {reportShare, baseShare});
}

int reportLine(Tcl_Interp* interp, OpeningReport& r, int, const char*[]) {
  return textResult(interp, r.WriteLine(false));
}

// Answers fixed numbers without looking at the report, yet cmdReport still demands that one exists
// before it calls any handler.
int reportMax(Tcl_Interp* interp, OpeningReport&, int argc, const char* argv[]) {
  constexpr const char* kUsageMax = "Usage: ko_report opening|player max games|rows";
  if (argc != 4) return usageError(interp, kUsageMax);
  if (argv[3][0] == 'g') return textResult(interp, "10000");
  if (argv[3][0] == 'r') return textResult(interp, "20");
  return usageError(interp, kUsageMax);
}

int reportMoveOrders(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_report opening|player moveOrders <count>");
  return textResult(interp, r.WriteMoveOrders(parseUnsigned(argv[3])));
}

int reportPlayers(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, "Usage: ko_report opening|player players w|b <count>");
  return textResult(interp,
                    r.WritePlayers(argv[3][0] == 'b' || argv[3][0] == 'B', parseUnsigned(argv[4])));
}

int reportScore(Tcl_Interp* interp, OpeningReport& r, int, const char*[]) {
  // Scores are per mille from the side of result 1: such a game counts 1000, a result 3 game 500
  // and a result 2 game nothing, while games with result 0 stay out of the divisor. Three, one and
  // two games of results 1, 2 and 3 give 4000 / 6 = 666.
  const std::uint32_t known = r.resultCounts[1] + r.resultCounts[2] + r.resultCounts[3];
  const std::uint32_t sum = r.resultCounts[1] * 1000 + r.resultCounts[3] * 500;
  const std::uint32_t reportScore = known == 0 ? sum : sum / known;
  const std::uint32_t* base = currentSlot->statistics.resultCounts;
  const std::uint64_t baseKnown = std::uint64_t(base[1]) + base[2] + base[3];
  // The same score as above, with the 500 drawn out of the sum and 64-bit arithmetic for large
  // databases: (2 * 3 + 2) * 500 / 6 is again 666.
  const std::uint32_t baseScore =
      baseKnown == 0 ? 0 : std::uint32_t((2ull * base[1] + base[3]) * 500 / baseKnown);
  return listResult(interp, {reportScore, baseScore});
}

int reportSelect(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 5)
    return usageError(interp,
                      "Usage: ko_report opening|player select <eg|note|mo|theme|all> <number>");
  // Only the first letter counts, in either case, so "theme" and "t" select alike.
  const char kind = char(std::tolower(static_cast<unsigned char>(argv[3][0])));
  const std::uint32_t number = parseUnsigned(argv[4]);
  BaseSlot* slot = currentSlot;
  Filter& filter = *slot->databaseFilter();
  // The old selection is dropped before matching starts, so an unknown kind or a number that no
  // line carries leaves an empty filter.
  filter.Fill(0);
  for (const auto& l : r.lines) {
    bool match = false;
    switch (kind) {
      case 'e': match = l->endMaterial == number; break;
      case 'm': match = l->moveOrderId == number; break;
      case 'n': match = l->noteNumber == number; break;
      // The range test must stand before the array access, as the number comes straight from the
      // script. A line belongs to a theme only when its value for it is above 3.
      case 't': match = number < kReportThemes && l->themes[number] > 3; break;
      case 'a': match = true; break;
      default: break;
    }
    // A game number beyond the database (which may have changed since the
    // report was made) is never written.
    if (!match || l->gameNumber == 0 || l->gameNumber > filter.count) continue;
    // Game numbers start at 1 and filter places at 0. The ply is stored plus one so that a match
    // at ply 0 differs from the 0 of an excluded game, and is capped to fit the byte: ply 12 is
    // stored as 13, ply 300 as 255.
    filter.Set(l->gameNumber - 1, std::uint8_t(std::min<std::uint32_t>(l->reportPly + 1, 255)));
  }
  copyDatabaseFilter(slot);
  return TCL_OK;
}

int reportThemes(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  // Kept as scripts may rely on it: a wrong count answers an empty text.
  if (argc != 14) return TCL_OK;
  // The count of 14 checked above means that argv[3] is followed by exactly ten words, argv[4] to
  // argv[13]. WriteThemes is given no length, so a change to either side must keep the two in
  // step.
  return textResult(interp, r.WriteThemes(argv[3], argv + 4));
}

int reportNotes(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc != 4 && argc != 5)
    return usageError(interp, "Usage: ko_report opening|player notes <0|1> [numrows]");
  // Old notes go first in both cases, so an argument of 0 just clears them.
  r.ClearNotes();
  if (parseBooleanWord(argv[3]) && r.TableLineCount() > 0) {
    std::uint32_t rows = r.DefaultRows();
    if (argc == 5 && parseUnsigned(argv[4]) != 0) rows = parseUnsigned(argv[4]);
    // The returned text is dropped: the call is made for what Print records in the report while it
    // writes. The rows should therefore match those of the later print, or the notes belong to
    // another table.
    r.Print(rows, "", nullptr);
  }
  return TCL_OK;
}

int reportPrint(Tcl_Interp* interp, OpeningReport& r, int argc, const char* argv[]) {
  if (argc > 6)
    return usageError(interp, "Usage: ko_report opening|players print [numrows] [title] [comment]");
  // A row number of 0 means the default, as does leaving it out. A missing title becomes an empty
  // text, but a missing comment is passed as null.
  std::uint32_t rows = r.DefaultRows();
  if (argc > 3 && parseUnsigned(argv[3]) != 0) rows = parseUnsigned(argv[3]);
  return textResult(interp, r.Print(rows, argc > 4 ? argv[4] : "", argc > 5 ? argv[5] : nullptr));
}

// ------------------------------------------------------------------ create

int reportCreate(Tcl_Interp* interp, int which, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  // Without arguments the report follows one extra move and both game limits stand at their
  // maximum. Given limits are brought into the range from 1 to that maximum, with a notice on
  // standard output only when one is lowered.
  std::uint32_t maxExtraMoves = 1, maxTableGames = kReportMaxTableLines, maxGames = kReportMaxLines;
  std::string excluded;
  if (argc > 3) maxExtraMoves = parseUnsigned(argv[3]);
  if (argc > 4) {
    maxTableGames = parseUnsigned(argv[4]);
    if (maxTableGames > kReportMaxTableLines) {
      std::printf("maxTableLines %u reduced to limit of %u\n", maxTableGames, kReportMaxTableLines);
      maxTableGames = kReportMaxTableLines;
    }
    if (maxTableGames == 0) maxTableGames = 1;
  }
  if (argc > 5) {
    maxGames = parseUnsigned(argv[5]);
    if (maxGames > kReportMaxLines) {
      std::printf("maxLines %u reduced to limit of %u\n", maxGames, kReportMaxLines);
      maxGames = kReportMaxLines;
    }
    if (maxGames == 0) maxGames = 1;
  }
  // Both a missing argument and the word "none" leave the text empty.
  if (argc > 6 && std::strcmp(argv[6], "none") != 0) excluded = reportMoveText(argv[6]);
  std::fflush(stdout);

  // The progress bar's events may run scripts: the slot stays busy, so none
  // can close or rewrite the database under the collection. A create run
  // from them is refused too: its report would be replaced by this one's.
  if (slotIsBusy(slot) || creatingReport[which]) return refuseBusySlot(interp);
  // Both guards are set only after the test above, which would otherwise find the marks of this
  // very call. They are released on each return below.
  SlotBusyGuard busy(slot);
  const CreatingReport creating(which);
  // Taking the armed state makes this call responsible for the bar, so each return from here on
  // must call progressFinish when armed is set.
  const bool armed = progressTakeArmed();
  // The old report goes before the new one is built. Until the collection ends, and after a
  // failure to load the index, queries of this kind answer that no report has been created.
  reports[which].reset();
  auto report = std::make_unique<OpeningReport>(slotNumber(slot), which == 0 ? "opening" : "player",
                                                *slot->game, ecoBook.get());
  // The index file name is kept beside the slot number because a slot can be given another
  // database later; fromCurrentBase compares both.
  report->baseKey = slot->indexFileName;
  report->maxTableGames = maxTableGames;
  report->maxGames = maxGames;
  report->excludedMove = excluded;

  GameIndex& index = *slot->index;
  // The collection needs the index entries in memory, so they are loaded here if they are not yet.
  // An empty database skips this and goes on to make an empty report.
  if (!index.entriesLoaded && slot->numGames > 0 && index.LoadAllEntries() != OK) {
    if (armed) progressFinish(interp);
    return error(interp, "Error reading game file.");
  }
  const ReportCollection collection =
      collectReportGames(interp, *slot, *report, maxExtraMoves, armed, processorsOfThisProcess());
  if (collection == ReportCollection::ReadFailed || collection == ReportCollection::DecodeFailed) {
    // A report cut short by a read or decode error is still kept, so that its queries work on what
    // was collected, although the command itself fails.
    reports[which] = std::move(report);
    if (armed) progressFinish(interp);
    return error(interp, collection == ReportCollection::ReadFailed ? "Error reading game file."
                                                                    : "Error decoding game.");
  }
  reports[which] = std::move(report);
  if (armed) progressFinish(interp);
  // Clears what scripts run from the progress events may have left as the result, so that a
  // successful create answers an empty text.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

constexpr ReportMinor kMinors[] = {
    {"avgLength", reportAvgLength},
    {"best", reportBest},
    {"counts", reportCounts},
    {"create", nullptr},
    {"eco", reportEco},
    {"elo", reportElo},
    {"endmaterial", reportEndMaterial},
    {"format", reportFormat},
    {"frequency", reportFrequency},
    {"line", reportLine},
    {"max", reportMax},
    {"moveOrders", reportMoveOrders},
    {"notes", reportNotes},
    {"players", reportPlayers},
    {"print", reportPrint},
    {"score", reportScore},
    {"select", reportSelect},
    {"themes", reportThemes},
};
// The names are derived from the rows, so an index found in one array is valid in the other. A new
// sub-command needs only a row.
constexpr auto kMinorNames = rowNames(kMinors);

// Whether the report was made from the current slot's database.
bool fromCurrentBase(const OpeningReport& r) {
  return r.baseNumber == slotNumber(currentSlot) && r.baseKey == currentSlot->indexFileName;
}

}  // namespace

int cmdReport(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return usageError(interp, kUsage);
  int which;
  switch (argv[1][0]) {
    case 'o':
    case 'O': which = 0; break;
    case 'p':
    case 'P': which = 1; break;
    default: return usageError(interp, kUsage);
  }
  // A negative index means no match, but it is not reported at once: a closed slot, and a report
  // made from another database, are answered first.
  const int index = findUniqueWord(argv[2], kMinorNames.data());
  if (!currentSlot->inUse) return error(interp, trMessage(interp, "ErrNotOpen"));
  // Create is sent off before the report is looked at, because it must work when there is none or
  // when the present one belongs to another database.
  if (index >= 0 && kMinors[index].handler == nullptr)
    return reportCreate(interp, which, argc, argv);
  OpeningReport* report = reports[which].get();
  if (index < 0) {
    if (report != nullptr && !fromCurrentBase(*report)) return error(interp, kSelectBase);
    Tcl_ResetResult(interp);
    return minorCommandError(interp, "ko_report", kMinorNames.data());
  }
  if (report == nullptr) return error(interp, "No report has been created yet.");
  if (!fromCurrentBase(*report)) return error(interp, kSelectBase);
  Tcl_ResetResult(interp);
  return kMinors[index].handler(interp, *report, argc, argv);
}
