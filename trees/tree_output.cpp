/*
 * Finishes a tree after the search has counted its games, and writes it as the command's answer.
 * finishTree gives each node its score and ECO code and then sorts; writeTreeAnswer needs those
 * scores and keeps the order. The answer is either a text table with a title, one row per move and
 * a total row, or a Tcl list with one element per move and a last one for the totals. Both
 * functions work out positions in the shared scratchPosition, whose content they overwrite.
 */
#include "trees/tree_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/dynamic_string.h"
#include "core/eco_code.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "slots/app_globals.h"
#include "slots/command_layer.h"
#include "storage/rating_formulas.h"

namespace {

constexpr const char* kTitle =
    "      Move        Frequency    Score  %Draws AvElo Perf  Last played  ECO ";
// Averages and performances from fewer rated games than this are left blank.
constexpr std::uint32_t kMinRatedGames = 10;
constexpr unsigned kMoveTextSize = 6;
constexpr unsigned kEpdColumnWidth = 5;

// The result is in tenths of a percent for White, with draws and games without a result counting
// half. In 10 games with 4 White wins, 2 losses and 4 draws, (4 + 8) * 500 / 10 = 600, or 60.0%.
// The 64-bit sum keeps the multiplication from overflowing.
std::uint32_t whiteScore(const std::uint32_t results[4], std::uint32_t games) {
  if (games == 0) return 0;
  return static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(results[0]) + results[3] + 2ull * results[1]) * 500 / games);
}

// The scratch position after the node's move (the position itself for the
// node of games that end there).
void positionAfter(const TreeNode& node, const Position& position) {
  // Starts from a fresh copy each time, because the previous node's move was played on the same
  // scratch position.
  scratchPosition->CopyFrom(position);
  if (node.move.from < 64) {
    ChessMove m = node.move;
    scratchPosition->PlayMove(m);
  }
}

// Equal keys never precede each other, so no swap is made for them. Scores are White's, so with
// Black to move the lowest comes first. Higher ECO codes come first, which puts nodes without one
// (0) at the end.
bool precedes(const TreeNode& j, const TreeNode& i, TreeSort sort, bool whiteToMove) {
  switch (sort) {
    case TreeSort::Alpha: return strCompare(j.san, i.san) < 0;
    case TreeSort::Eco: return j.eco > i.eco;
    case TreeSort::Frequency: return j.games > i.games;
    case TreeSort::Score: return whiteToMove ? j.score > i.score : j.score < i.score;
  }
  return false;
}

// "1990", "1990.05" or "1990.05.17"; empty for no date or no year.
std::string lastPlayed(std::uint32_t date) {
  // The text has the year at 0, the month at 5 and the day at 8. An unknown month cuts it to four
  // characters, an unknown day to seven.
  if (date == 0 || dateYear(date) == 0) return "";
  char text[kDateTextSize];
  dateToText(date, text);
  if (std::strncmp(text + 5, "??", 2) == 0)
    text[4] = '\0';
  else if (std::strncmp(text + 8, "??", 2) == 0)
    text[7] = '\0';
  return text;
}

// The performance of a side against opponents of this average with White's
// score in tenths of a percent; 0 for none.
std::uint32_t performance(std::uint64_t opponentSum, std::uint32_t opponentRated,
                          std::uint32_t score, bool whiteToMove) {
  if (opponentRated < kMinRatedGames) return 0;
  // Rounds to whole percent and turns to the mover's side: 625 becomes 63 for White and 37 for
  // Black.
  std::int32_t q = static_cast<std::int32_t>((score + 5) / 10);
  if (!whiteToMove) q = 100 - q;
  const std::int32_t p = performanceRating(static_cast<std::uint32_t>(opponentSum / opponentRated),
                                           static_cast<std::uint32_t>(q));
  return p > 0 ? static_cast<std::uint32_t>(p) : 0;
}

// Exactly five characters: cut, or filled with blanks.
std::string fiveWide(std::string text) {
  text.resize(kEpdColumnWidth, ' ');
  return text;
}

std::string epdTitle(const PositionBook& book) {
  std::string name = book.FileName();
  // The directory goes first, so that a dot in its name is not taken for the extension:
  // "my.books/main.epd" becomes "main" and one blank.
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return fiveWide(name);
}

}  // namespace

void finishTree(TreeResult& tree, const Position& position, TreeSort sort) {
  for (std::uint32_t i = 0; i < tree.count; ++i) {
    TreeNode& node = tree.nodes[i];
    // Scores and codes must be set for all nodes before the sort, which may use either as its key.
    node.score = whiteScore(node.results, node.games);
    node.eco = 0;
    if (ecoBook) {
      positionAfter(node, position);
      DynamicString text;
      if (ecoBook->FindOpcode(*scratchPosition, "eco", &text) == OK)
        node.eco = ecoFromString(text.Text());
    }
  }
  const bool whiteToMove = position.sideToMove == WHITE;
  if (tree.count < 2) return;
  // Exchanges in place, which can reorder equal nodes: with game counts 5a, 5b, 9 the first pass
  // swaps 5a and 9 and leaves 9, 5b, 5a. Another sorting method could show ties in a different
  // order.
  for (std::uint32_t i = 0; i + 1 < tree.count; ++i)
    for (std::uint32_t j = i + 1; j < tree.count; ++j)
      if (precedes(tree.nodes[j], tree.nodes[i], sort, whiteToMove))
        std::swap(tree.nodes[i], tree.nodes[j]);
}

void writeTreeAnswer(Tcl_Interp* interp, TreeResult& tree, const Position& position,
                     const TreeSearchOptions& o) {
  const char sep = filterDecimalSeparator;
  const bool whiteToMove = position.sideToMove == WHITE;
  // Read once, so that all rows use the same piece letters even if the setting changes meanwhile.
  const std::int32_t language = languageIndex.load();
  // Only the text table has columns for the open EPD books; for a list this stays empty.
  std::vector<PositionBook*> epd;
  if (o.epd && !o.list)
    for (auto& book : epdSlots)
      if (book) epd.push_back(book.get());

  std::string text;
  Tcl_Obj* list = o.list ? Tcl_NewListObj(0, nullptr) : nullptr;
  if (!o.list) {
    text = trMessage(interp, o.shortDisplay ? "TreeTitleRowShort" : "TreeTitleRow", kTitle);
    for (PositionBook* book : epd) text += "  " + epdTitle(*book);
    if (tree.count == 0) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
      return;
    }
  } else if (tree.count == 0) {
    Tcl_SetObjResult(interp, list);
    return;
  }

  // The totals add up the raw sums of the nodes, so a move with many rated games weighs more in
  // the average than a rare one.
  std::uint32_t sumResults[4] = {};
  std::uint64_t moverSum = 0, opponentSum = 0;
  std::uint32_t moverRated = 0, opponentRated = 0, latest = 0;
  const std::uint32_t total = tree.total;
  for (std::uint32_t i = 0; i < tree.count; ++i) {
    TreeNode& node = tree.nodes[i];
    for (int r = 0; r < 4; ++r) sumResults[r] += node.results[r];
    moverSum += node.moverEloSum;
    moverRated += node.moverRated;
    opponentSum += node.opponentEloSum;
    opponentRated += node.opponentRated;
    if (node.latestDate > latest) latest = node.latestDate;

    char move[kTreeSanSize];
    // With hidden moves the ECO code is left out too, as it could give the move away.
    if (o.hideMoves) {
      std::snprintf(move, sizeof move, "---");
    } else {
      node.san[kMoveTextSize] = '\0';
      std::snprintf(move, sizeof move, "%s", node.san);
      translateSanPieces(move, language);
    }
    const std::uint32_t games = node.games;
    // The share is truncated: 1 game of 3 gives 33 and 333 % 10 = 3, shown as 33.3%.
    const unsigned p1 = total ? static_cast<unsigned>(std::uint64_t(games) * 100 / total) : 0;
    const unsigned d1 = total ? static_cast<unsigned>(std::uint64_t(games) * 1000 / total % 10) : 0;
    const unsigned s1 = node.score / 10, s2 = node.score % 10;
    // Draws are rounded to whole percent instead: 2 of 3 give (666 + 5) / 10 = 67.
    const unsigned draws =
        games ? static_cast<unsigned>((std::uint64_t(node.results[3]) * 1000 / games + 5) / 10) : 0;
    const bool hasAverage = node.moverRated >= kMinRatedGames;
    const std::uint32_t average =
        hasAverage ? static_cast<std::uint32_t>(node.moverEloSum / node.moverRated) : 0;
    const std::uint32_t perf =
        performance(node.opponentEloSum, node.opponentRated, node.score, whiteToMove);
    const std::string date = lastPlayed(node.latestDate);
    char eco[kEcoTextSize] = "";
    if (!o.hideMoves) ecoToString(node.eco, eco, true);

    std::string line;
    if (!o.list) {
      appendPrintf(line, "\n%2u: %-6s%7u:%3d%c%1d%%  %3d%c%1d%%", i + 1, move, games, p1, sep, d1,
                   s1, sep, s2);
      appendPrintf(line, " %3d%%", draws);
      if (!o.shortDisplay) {
        // Absent values are filled with blanks of the same width, six for a number and twelve for
        // the date, so the columns stay aligned.
        if (hasAverage)
          appendPrintf(line, "  %4u", average);
        else
          line += "      ";
        if (perf != 0)
          appendPrintf(line, "  %4u", perf);
        else
          line += "      ";
        if (!date.empty())
          appendPrintf(line, "  %-10s", date.c_str());
        else
          line += std::string(12, ' ');
        for (PositionBook* book : epd) {
          positionAfter(node, position);
          DynamicString value;
          // A position the book does not know leaves a blank cell of five characters.
          if (book->DisplayValue(*scratchPosition, &value) != OK) value.Clear();
          line += "   " + fiveWide(value.Text());
        }
      }
      appendPrintf(line, " %-5s", o.hideMoves ? "{}" : eco);
      text += line;
    } else {
      // Each row is itself readable as a Tcl list. An absent value is written as {} and not left
      // out, since a reader finds the fields by their place.
      appendPrintf(line, "%2u %-6s%7u %3d%c%1d %3d%c%1d", i + 1, move, games, p1, sep, d1, s1, sep,
                   s2);
      appendPrintf(line, " %3d%%", draws);
      if (!o.shortDisplay) {
        if (hasAverage)
          appendPrintf(line, "  %4u", average);
        else
          line += " {}";
        if (perf != 0)
          appendPrintf(line, "  %4u", perf);
        else
          line += " {}";
        if (!date.empty())
          appendPrintf(line, "  %s", date.c_str());
        else
          line += " {}";
      }
      appendPrintf(line, " %-5s", o.hideMoves || eco[0] == '\0' ? "{}" : eco);
      // The list was created here and is not yet shared, so it can be appended to in place; the
      // interpreter takes it over at the end.
      Tcl_ListObjAppendElement(nullptr, list,
                               Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
    }
  }

  const std::uint32_t t = whiteScore(sumResults, total);
  const unsigned totalDraws =
      total ? static_cast<unsigned>((std::uint64_t(sumResults[3]) * 1000 / total + 5) / 10) : 0;
  const bool hasAverage = moverRated >= kMinRatedGames;
  const std::uint64_t average = hasAverage ? moverSum / moverRated : 0;
  const std::uint32_t perf = performance(opponentSum, opponentRated, t, whiteToMove);
  const std::string date = lastPlayed(latest);
  std::string line;
  if (!o.list) {
    // The short rule is as wide as a short row: 4 + 6 + 7 + 7 + 8 + 5 + 6 = 43.
    line += "\n" + std::string(o.shortDisplay ? 43 : 66, '_') + "\n";
    // The label takes ten characters, the width of the row number and move together, so the counts
    // stand below those of the rows.
    appendPrintf(line, "%-10s%7u:100%c0%%  %3d%c%1d%%", trMessage(interp, "TreeTotal:", "TOTAL:"),
                 total, sep, t / 10, sep, t % 10);
    appendPrintf(line, " %3d%%", totalDraws);
    if (!o.shortDisplay) {
      if (hasAverage)
        appendPrintf(line, "  %4" PRIu64, average);
      else
        line += "      ";
      if (perf != 0)
        appendPrintf(line, "  %4u", perf);
      else
        line += "      ";
      if (!date.empty())
        appendPrintf(line, "  %-10s", date.c_str());
      else
        line += std::string(12, ' ');
    }
    line += "\n";
    text += line;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    return;
  }
  // The totals element of a list begins with the draws; it has no number, move, game count or
  // score, so its fields stand at other places than in the move rows.
  appendPrintf(line, " %3d%%", totalDraws);
  if (!o.shortDisplay) {
    if (hasAverage)
      appendPrintf(line, "  %4" PRIu64, average);
    else
      line += " {}";
    if (perf != 0)
      appendPrintf(line, "  %4u", perf);
    else
      line += " {} ";
    if (!date.empty())
      appendPrintf(line, "  %s", date.c_str());
    else
      line += " {}";
  }
  Tcl_ListObjAppendElement(nullptr, list,
                           Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
  Tcl_SetObjResult(interp, list);
}
