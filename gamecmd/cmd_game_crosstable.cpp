// ko_game crosstable: finds the games of the current game's tournament in the
// current database and answers their crosstable, puts them into the filter,
// counts them or lists them as data.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/text_format.h"
#include "gamecmd/crosstable.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/spell_loaders.h"
#include "storage/rating_formulas.h"

namespace {

constexpr const char* kUsage =
    "Usage: ko_game crosstable plain|html|hypertext|filter|count [name|rating|score|country] "
    "[allplay|swiss] [(+|-)(colors|countries|tallies|ratings|titles|groups|breaks|numcolumns)] "
    "[-gameNumber GAME|-round ROUND]";

// The order matters twice: findUniqueWord answers a position in kModes that is used as a Mode, and
// the first four values also index kFormats at the end of gameCrosstable. A new table mode belongs
// before kFilter, with its word and its format added at the same position.
enum Mode { kPlain, kHtml, kHypertext, kLatex, kFilter, kCount, kData };
constexpr const char* kModes[] = {"plain",  "html",  "hypertext", "latex",
                                  "filter", "count", "data",      nullptr};

// readOptions compares the spelling in this table, not the argument as typed, so a word added here
// also needs a branch there; without one it would be accepted and do nothing.
constexpr const char* kOptions[] = {
    "allplay",    "knockout",   "swiss",    "auto",     "name",     "rating",      "score",
    "country",    "+ages",      "-ages",    "+breaks",  "-breaks",  "+colors",     "-colors",
    "+countries", "-countries", "+tallies", "-tallies", "+ratings", "-ratings",    "+titles",
    "-titles",    "+groups",    "-groups",  "+deleted", "-deleted", "+numcolumns", "-numcolumns",
    "+threewin",  "-threewin",  "+tiewin",  "-tiewin",  "+tiehead", "-tiehead",    "-gameNumber",
    "-round",     nullptr};

// Serves both as the threshold of the warning in answerTable and as the limit handed to the
// table's Print for the all-play-all layout.
constexpr std::uint32_t kAllPlayAllLimit = 300;
// Indexed by an entry's result value: 0 is "*", 1 is "1-0", 2 is "0-1" and 3 is "=".
constexpr const char* kResultData[4] = {"*", "1-0", "0-1", "="};

// The date as text without its unknown parts ("2012.05.??" is "2012.05").
std::string shortDate(PackedDate date) {
  char text[kDateTextSize];
  dateToText(date, text);
  std::string s = text;
  const std::size_t question = s.find('?');
  if (question != std::string::npos) s.erase(question == 0 ? 0 : question - 1);
  return s;
}

// A round name read as a number: its leading digits, 0 when none.
std::uint32_t roundNumber(const char* round) {
  // A missing name or one without a leading digit gives 0, the same as a round named "0"; "3.1"
  // gives 3.
  if (round == nullptr || *round < '0' || *round > '9') return 0;
  return parseUnsigned(round);
}

// What identifies the tournament. A known eventDate decides alone; otherwise either low and high
// are set or yearOnly is true, depending on whether the reference game's date has a month or a
// day.
struct Reference {
  std::uint32_t eventId = 0, siteId = 0;
  PackedDate date = 0, eventDate = 0;
  PackedDate low = 0, high = 0;  // the window of dates
  bool yearOnly = false;
};

bool inTournament(const IndexEntry& e, const Reference& ref, bool withDeleted) {
  if (!withDeleted && e.GetDeleted()) return false;
  if (e.GetEvent() != ref.eventId || e.GetSite() != ref.siteId) return false;
  // An entry with one and the same player on both sides gives no pairing for a table.
  if (e.GetWhite() == e.GetBlack()) return false;
  // With a known event date the game's own date is not looked at, so a long event is not cut off
  // by the window of months.
  if (ref.eventDate != 0) return e.GetEventDate() == ref.eventDate;
  const PackedDate d = e.GetDate();
  if (ref.yearOnly) return dateYear(d) == dateYear(ref.date);
  // A game dated by year alone is taken only if the whole window lies in that year. For a
  // reference of 2012.06.10 the window runs from March to September 2012 and a game dated 2012
  // fits; for 2012.02.10 it starts in November 2011 and the same game is left out.
  if (dateMonth(d) == 0 && dateDay(d) == 0)
    return dateYear(ref.low) == dateYear(d) && dateYear(ref.high) == dateYear(d);
  // Both ends of the window belong to it.
  return d >= ref.low && d <= ref.high;
}

// The arguments after the mode word.
struct Request {
  // The values that hold when no option word changes them: an all-play-all table without the
  // deleted games.
  CrosstableLayout layout = CrosstableLayout::AllPlayAll;
  bool withDeleted = false;
  bool haveGameNumber = false, haveRound = false;
  std::uint32_t gameNumber = 0, round = 0;
};

// Reads the option words into the table's options and the request; false
// for a word that is none of them.
bool readOptions(int argc, const char* argv[], CrosstableOptions& opt, Request& request) {
  // The words before index 3 are the command, the subcommand and the mode. Options are applied
  // from left to right, so of two layouts or two sort orders the later one wins.
  for (int i = 3; i < argc; ++i) {
    const int option = findUniqueWord(argv[i], kOptions);
    if (option < 0) return false;
    const std::string word = kOptions[option];
    // Has a meaning only for the signed switches: "+ages" gives true and "-ages" false. The plain
    // words get false here and don't use it.
    const bool on = word[0] == '+';
    if (word == "allplay")
      request.layout = CrosstableLayout::AllPlayAll;
    else if (word == "knockout")
      request.layout = CrosstableLayout::Knockout;
    else if (word == "swiss")
      request.layout = CrosstableLayout::Swiss;
    else if (word == "auto")
      request.layout = CrosstableLayout::Auto;
    else if (word == "name")
      opt.sort = CrosstableSort::Name;
    else if (word == "rating")
      opt.sort = CrosstableSort::Rating;
    else if (word == "score")
      opt.sort = CrosstableSort::Score;
    else if (word == "country")
      opt.sort = CrosstableSort::Country;
    else if (word == "-gameNumber" || word == "-round") {
      // These two options take the next argument as their value. The increment of i steps over it,
      // so the number is not read as an option word in the next round of the loop.
      if (i + 1 >= argc) return false;
      const std::uint32_t value = parseUnsigned(argv[++i]);
      if (word == "-round") {
        request.haveRound = true;
        request.round = value;
      } else {
        request.haveGameNumber = true;
        request.gameNumber = value;
      }
    } else {
      // Reached only after -gameNumber and -round were ruled out; they begin with a minus as well,
      // but are not switches. Dropping the sign lets one branch serve both forms of a switch.
      const std::string what = word.substr(1);
      if (what == "ages")
        opt.ages = on;
      else if (what == "breaks")
        opt.breaks = on;
      else if (what == "colors")
        opt.colours = on;
      else if (what == "countries")
        opt.countries = on;
      else if (what == "tallies")
        opt.tallies = on;
      else if (what == "ratings")
        opt.ratings = on;
      else if (what == "titles")
        opt.titles = on;
      else if (what == "groups")
        opt.groups = on;
      else if (what == "deleted")
        request.withDeleted = on;
      else if (what == "numcolumns")
        opt.numColumns = on;
      else if (what == "threewin")
        opt.threeWin = on;
      else if (what == "tiewin")
        opt.tieWins = on;
      else if (what == "tiehead")
        opt.tieHead = on;
    }
  }
  return true;
}

// The data mode's answer: the tournament, then one row per game.
int answerData(Tcl_Interp* interp, const Game& reference, const Reference& ref,
               const std::vector<std::uint32_t>& games, GameIndex& index, NameBase& names) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  char dateText[kDateTextSize];
  // Tcl_NewStringObj copies its text, which is why the one dateText buffer can be used again for
  // each row below.
  Tcl_Obj* head[3] = {Tcl_NewStringObj(reference.GetEvent(), -1),
                      Tcl_NewStringObj(reference.GetSite(), -1),
                      Tcl_NewStringObj(dateToText(ref.eventDate, dateText), -1)};
  Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(3, head));
  for (std::uint32_t g : games) {
    // Dereferenced without a test because gameCrosstable puts only numbers with a non-null entry
    // into the list.
    const IndexEntry& e = *index.GetEntry(g);
    // Game numbers count from 0 in the index and from 1 in answers: index 41 is listed as 42.
    Tcl_Obj* row[8] = {Tcl_NewWideIntObj(g + 1),
                       Tcl_NewStringObj(names.GetName(kNameRound, e.GetRound()), -1),
                       Tcl_NewStringObj(names.GetName(kNamePlayer, e.GetWhite()), -1),
                       Tcl_NewStringObj(names.GetName(kNamePlayer, e.GetBlack()), -1),
                       Tcl_NewWideIntObj(e.GetWhiteRating()),
                       Tcl_NewWideIntObj(e.GetBlackRating()),
                       Tcl_NewStringObj(kResultData[e.GetResult() & 3], -1),
                       Tcl_NewStringObj(dateToText(e.GetDate(), dateText), -1)};
    Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(8, row));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// The table modes' answer: the heading (the event, site, dates and average
// rating) and the table of the games, in the table's format; a LaTeX table
// is a whole document.
int answerTable(Tcl_Interp* interp, BaseSlot* slot, Crosstable& table, CrosstableLayout layout,
                const Game& reference, const std::vector<std::uint32_t>& games) {
  static constexpr PerFormat<const char*> kLineEnd = {"\n", "<br>\n", "\\\\\n", "<br>"};
  const CrosstableOptions& opt = table.options;
  const char* lineEnd = kLineEnd[opt.format];
  GameIndex& index = *slot->index;
  NameBase& names = *slot->nameBase;
  // Holds the player limit warning and also tells that it was given: it is set once at most, and a
  // non-empty text suppresses the later warning about too many players.
  std::string text;
  PackedDate firstDate = 0, lastDate = 0;
  for (std::uint32_t g : games) {
    const IndexEntry& e = *index.GetEntry(g);
    // Both players are entered before the result that refers to them. If either is refused, the
    // game is left out of the results and of the span of dates.
    const ErrorCode white =
        table.AddPlayer(e.GetWhite(), names.GetName(kNamePlayer, e.GetWhite()), e.GetWhiteRating());
    const ErrorCode black =
        table.AddPlayer(e.GetBlack(), names.GetName(kNamePlayer, e.GetBlack()), e.GetBlackRating());
    if (white != OK || black != OK) {
      if (text.empty())
        text = "<red>Player limit of " + std::to_string(kCrosstableMaxPlayers) +
               " reached. Table is incomplete</red>\n\n";
      continue;
    }
    const PackedDate date = e.GetDate();
    table.AddResult(g + 1, e.GetWhite(), e.GetBlack(), e.GetResult(),
                    roundNumber(names.GetName(kNameRound, e.GetRound())), date);
    // A firstDate of 0 means that no date has been taken yet.
    if (firstDate == 0 || date < firstDate) firstDate = date;
    if (date > lastDate) lastDate = date;
  }
  if (table.NumPlayers() < 2) {
    return textResult(interp, "No crosstable for this game.");
  }
  // Auto has to be settled after all games are in the table and before the tests below, which
  // compare the layout with AllPlayAll.
  if (layout == CrosstableLayout::Auto) layout = table.ChooseMode();

  std::string document;
  const bool latex = opt.format == TextFormat::Latex;
  if (latex) {
    document +=
        "\\documentclass{scrartcl}\n\n"
        "\\usepackage{booktabs}% provides toprule, midrule, bottomrule\n"
        "\\usepackage{longtable}\n\n"
        "\\begin{document}\n\n"
        "\\setlength{\\parindent}{0cm}\n"
        "\\small\n";
  }
  document += text;
  if (layout == CrosstableLayout::AllPlayAll && table.NumPlayers() > kAllPlayAllLimit &&
      text.empty())
    document +=
        "Warning: Too many players for all-play-all; try displaying as a swiss tournament.\n\n";

  document += escapeText(opt.format, reference.GetEvent()) + lineEnd +
              escapeText(opt.format, reference.GetSite()) + ", ";
  document += shortDate(firstDate);
  // Games that all fall on one day show a single date instead of a span.
  if (lastDate != firstDate) document += " - " + shortDate(lastDate);
  document += lineEnd;
  const std::uint32_t average = table.AverageRating();
  if (opt.ratings && average != 0) {
    document += trMessage(interp, "AverageRating", "Average Rating");
    document += ": " + std::to_string(average);
    const std::uint32_t category = tournamentCategory(average);
    if (layout == CrosstableLayout::AllPlayAll && category != 0) {
      document += "  (";
      document += trMessage(interp, "Category", "Category");
      document += " " + std::to_string(category) + ")";
    }
  }
  document += latex ? "\n\n" : lineEnd;
  // Only the all-play-all layout gets a limit; the others pass 0.
  const std::uint32_t limit = layout == CrosstableLayout::AllPlayAll ? kAllPlayAllLimit : 0;
  // Passed in the same form as the numbers given to AddResult, which count from 1. 0 equals none
  // of them and stands for a current game that has no number.
  const std::uint32_t current =
      slot->currentGameNumber == kNoGameNumber ? 0 : slot->currentGameNumber + 1;
  table.Print(document, layout, limit, current);
  if (latex) document += "\n\\end{document}\n";
  Tcl_SetObjResult(interp, Tcl_NewStringObj(document.c_str(), int(document.size())));
  return TCL_OK;
}

}  // namespace

int gameCrosstable(Tcl_Interp* interp, int argc, const char* argv[]) {
  // Has to come before spellCheckers is read for the table below.
  joinSpellLoaders();
  const int mode = argc > 2 ? findUniqueWord(argv[2], kModes) : -1;
  if (mode < 0) return usageError(interp, kUsage);

  Crosstable table(spellCheckers[kNamePlayer].get());
  Request request;
  if (!readOptions(argc, argv, table.options, request)) return usageError(interp, kUsage);

  BaseSlot* slot = currentSlot;
  // Only a call whose arguments all read well changes the filter.
  if (request.haveRound && slot->inUse) {
    // With -round the filter starts empty, so the filter mode leaves only that round's games in
    // it. Without -round the games are added to what the filter already holds.
    slot->databaseFilter()->Fill(0);
    if (slot->currentFilter() != slot->databaseFilter()) slot->ApplyTreeFilter();
  }
  Tcl_ResetResult(interp);
  if (!slot->inUse) return TCL_OK;
  GameIndex& index = *slot->index;
  if (!index.entriesLoaded && slot->numGames > 0 && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading game file.");

  const Game* reference = slot->game.get();
  // Without -gameNumber the reference is the current game as it stands in memory. With it, the
  // stored game is read into the shared scratch game, replacing its contents; the tags are enough,
  // since only event, site and dates are needed.
  if (request.haveGameNumber) {
    const std::uint32_t gameNumber = request.gameNumber;
    if (gameNumber == 0 || gameNumber > slot->numGames) {
      return textResult(interp, "Invalid game number");
    }
    const IndexEntry* entry = index.GetEntry(gameNumber - 1);
    if (entry == nullptr || entry->GetLength() == 0)
      return errorResult(interp, "Error: empty game file record.");
    switch (readStoredGame(*slot, gameNumber - 1, *scratchGame, DECODE_Tags)) {
      case StoredGameRead::ReadFailed: return errorResult(interp, "Error reading game file.");
      case StoredGameRead::DecodeFailed: return errorResult(interp, "Error decoding game.");
      case StoredGameRead::Ok: break;
    }
    reference = scratchGame;
  }

  Reference ref;
  NameBase& names = *slot->nameBase;
  // If the database has no such event or site name, no stored game can belong to the tournament,
  // and the answer is empty in all modes.
  if (names.FindExact(kNameEvent, reference->GetEvent(), &ref.eventId) != OK ||
      names.FindExact(kNameSite, reference->GetSite(), &ref.siteId) != OK)
    return TCL_OK;
  ref.date = reference->date;
  ref.eventDate = reference->eventDate;
  // The window reaches three months to each side: 2012.05.10 gives 2012.02.10 to 2012.08.10. A
  // date without month and day can't be shifted that way, so the year is compared instead.
  if (dateMonth(ref.date) != 0 || dateDay(ref.date) != 0) {
    ref.low = dateAddMonths(ref.date, -3);
    ref.high = dateAddMonths(ref.date, 3);
  } else {
    ref.yearOnly = true;
  }

  std::vector<std::uint32_t> games;
  for (std::uint32_t g = 0; g < slot->numGames; ++g) {
    const IndexEntry* e = index.GetEntry(g);
    if (e != nullptr && inTournament(*e, ref, request.withDeleted)) games.push_back(g);
  }

  switch (mode) {
    case kCount: return resultFromUnsigned(interp, std::uint32_t(games.size()));
    case kFilter:
      for (std::uint32_t g : games) {
        if (request.haveRound &&
            roundNumber(names.GetName(kNameRound, index.GetEntry(g)->GetRound())) != request.round)
          continue;
        slot->databaseFilter()->Set(g, 1);
      }
      // Done once, after all games have been set in the database filter.
      copyDatabaseFilter(slot);
      return TCL_OK;
    case kData: return answerData(interp, *reference, ref, games, index, names);
    default: break;
  }
  // The table modes' formats, by mode.
  static constexpr TextFormat kFormats[] = {TextFormat::Plain, TextFormat::Html, TextFormat::Colour,
                                            TextFormat::Latex};
  // Only modes 0 to 3 get this far, because the filter, count and data modes have returned from
  // the switch; kFormats has no entry for them.
  table.options.format = kFormats[mode];
  return answerTable(interp, slot, table, request.layout, *reference, games);
}
