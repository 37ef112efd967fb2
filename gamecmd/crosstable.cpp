// Crosstables: collecting a tournament's results and printing the table.
#include "gamecmd/crosstable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/game_writer.h"
#include "core/string_helpers.h"
#include "storage/name_spell_checker.h"
#include "storage/rating_formulas.h"

// Counts characters by skipping continuation bytes, whose top bits are 10. The half sign, bytes C2
// BD, counts as one. Column widths rely on this, since the byte size would make names with accents
// too long.
std::size_t utf8Length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

// A rating that counts for a rated player: at most 350 points from its own.
std::uint32_t clampedOpponentRating(std::uint32_t own, std::uint32_t opponent) {
  if (own == 0) return opponent;
  // Adding to the opponent's side avoids an unsigned wrap: with an own rating below 350 this test
  // can't hold, so own - 350 is never negative. An own rating of 2400 turns 1900 into 2050 and
  // 2800 into 2750.
  if (opponent + 350 < own) return own - 350;
  if (opponent > own + 350) return own + 350;
  return opponent;
}

// Makes one key for a pair whichever way round it is given: (7, 3) and (3, 7) both become 3 in the
// upper half and 7 in the lower. Games with either colour thus share a counter.
std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

// The first `width` characters of a UTF-8 text.
std::string utf8Prefix(const std::string& text, std::size_t width) {
  // The loop stops at the first byte of the character after the last wanted one, not right after
  // that one's first byte, so a character of several bytes is never cut in two.
  std::size_t n = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == width) break;
      ++n;
    }
  }
  return text.substr(0, i);
}

// Takes a signed number so that callers can subtract widths freely: a text already wider than its
// column gives a negative count and no blanks.
std::string blanks(long n) { return n > 0 ? std::string(std::size_t(n), ' ') : std::string(); }

}  // namespace

// Returns the place in players_, or -1. Results store these places, not the ids, so players_ may
// be appended to but not reordered or thinned out once results exist.
int Crosstable::FindPlayer(std::uint32_t id) const {
  for (std::size_t i = 0; i < players_.size(); ++i)
    if (players_[i].id == id) return int(i);
  return -1;
}

// Adding a known id again only raises its rating to the higher of the two; name, title and country
// stay as first given. The limit therefore stops new players only, and a full table still accepts
// known ones.
ErrorCode Crosstable::AddPlayer(std::uint32_t id, const char* name, std::uint32_t rating) {
  const int known = FindPlayer(id);
  if (known >= 0) {
    players_[std::size_t(known)].rating = std::max(players_[std::size_t(known)].rating, rating);
    return OK;
  }
  if (players_.size() >= kCrosstableMaxPlayers) return ERROR_Full;
  CrosstablePlayer player;
  player.id = id;
  player.name = name != nullptr ? name : "";
  player.rating = rating;
  if (spelling_ != nullptr) {
    // The looser lookup is tried only when the exact one finds nothing. Without a spelling file or
    // an entry the player simply has no title, country or birth date.
    const char* comment = spelling_->GetCommentExact(player.name.c_str());
    if (comment == nullptr) comment = spelling_->GetComment(player.name.c_str());
    if (comment != nullptr) {
      player.title = std::string(titleOfComment(comment)).substr(0, 8);
      player.country = countryOfComment(comment).substr(0, 8);
      player.birthDate = birthDateOfComment(comment);
    }
  }
  players_.push_back(std::move(player));
  return OK;
}

// Both players must have been added before. The ratings and the scoring option are read as they
// stand now: a rating raised later by AddPlayer, or a change of threeWin, does not alter sums
// already made.
ErrorCode Crosstable::AddResult(std::uint32_t gameNumber, std::uint32_t whiteId,
                                std::uint32_t blackId, std::uint32_t result, std::uint32_t round,
                                PackedDate date) {
  const int w = FindPlayer(whiteId), b = FindPlayer(blackId);
  if (w < 0 || b < 0) return ERROR_NotFound;
  if (w == b) return ERROR_Corrupt;
  CrosstablePlayer& white = players_[std::size_t(w)];
  CrosstablePlayer& black = players_[std::size_t(b)];
  result &= 3;
  // Black's view of the result, by White's: 1 becomes a loss, 2 a win, and the draw and the
  // unknown result stay what they are.
  static constexpr std::uint8_t kReversed[4] = {kCrossUnknown, kCrossLoss, kCrossWin, kCrossDraw};
  // A round outside the range is stored as 0, meaning none. Such a game still counts in scores and
  // in the all-play-all table, but the Swiss and knockout tables, which go by round, do not show
  // it.
  const std::uint32_t storedRound = round >= 1 && round <= kCrosstableMaxRound ? round : 0;
  white.results.push_back({std::uint8_t(result), gameNumber, std::uint32_t(b), 0, storedRound});
  black.results.push_back({kReversed[result], gameNumber, std::uint32_t(w), 1, storedRound});
  if (storedRound != 0) {
    // Remembers where the round's result lies in the list. A second game in the same round
    // replaces the first here, so the Swiss table shows the later one, while knockout goes through
    // the whole list and shows both.
    white.roundResult[storedRound] = std::int32_t(white.results.size() - 1);
    black.roundResult[storedRound] = std::int32_t(black.results.size() - 1);
    maxRound_ = std::max(maxRound_, storedRound);
  }
  // Counts the games between these two. The highest count over all pairs becomes the width of a
  // cell in the all-play-all and knockout tables.
  const std::uint32_t pair = ++pairGames_[pairKey(std::uint32_t(w), std::uint32_t(b))];
  maxPairGames_ = std::max(maxPairGames_, pair);
  ++white.gamesPlayed;
  ++black.gamesPlayed;
  // A date of 0 is unknown and must not win as the smallest. The earliest date is the day on which
  // the players' ages are worked out.
  if (date != 0 && (earliestDate_ == 0 || date < earliestDate_)) earliestDate_ = date;
  if (result != kCrossUnknown) {
    // A game enters a player's performance only if the opponent is rated; the player's own rating
    // may be missing. Both the rating sum and ratedGames follow this test, as does ratedScore
    // below, so that the later divisions match.
    if (black.rating != 0) {
      white.opponentRatingSum += clampedOpponentRating(white.rating, black.rating);
      ++white.ratedGames;
    }
    if (white.rating != 0) {
      black.opponentRatingSum += clampedOpponentRating(black.rating, white.rating);
      ++black.ratedGames;
    }
    // Scores are kept in half points to stay whole: a win is 2 and a draw 1, or 6 and 2 when a win
    // is worth three points. The ratedScore keeps 2 and 1 in both systems, since the performance
    // needs a plain percentage.
    const std::uint32_t win = options.threeWin ? 6 : 2, draw = options.threeWin ? 2 : 1;
    if (result == 1) {
      white.score += win;
      if (black.rating != 0) white.ratedScore += 2;
    } else if (result == 2) {
      black.score += win;
      if (white.rating != 0) black.ratedScore += 2;
    } else {
      white.score += draw;
      black.score += draw;
      if (black.rating != 0) white.ratedScore += 1;
      if (white.rating != 0) black.ratedScore += 1;
    }
  }
  ++resultCounts_[result];
  ++games_;
  return OK;
}

// Players without a rating are left out of both the sum and the divisor. The average is cut off,
// and is 0 if nobody is rated.
std::uint32_t Crosstable::AverageRating() const {
  std::uint64_t sum = 0;
  std::uint32_t n = 0;
  for (const auto& p : players_)
    if (p.rating != 0) {
      sum += p.rating;
      ++n;
    }
  return n == 0 ? 0 : std::uint32_t(sum / n);
}

CrosstableLayout Crosstable::ChooseMode() const {
  const std::uint32_t n = NumPlayers();
  if (n < 13) return CrosstableLayout::AllPlayAll;
  if (n > 30) return CrosstableLayout::Swiss;
  // Between 13 and 30 players the table must be well filled for all-play-all: five games per
  // player and half of a single round robin. With 16 players the first rule decides, at 80 games;
  // with 24 the second, at 24 * 23 / 4 = 138. No players at all have returned above, before the
  // division.
  if (games_ / n < 5 || games_ < n * (n - 1) / 4) return CrosstableLayout::Swiss;
  return CrosstableLayout::AllPlayAll;
}

// Needs the final scores, so it runs at print time after all results are in. The counters start
// from zero on each call, or a second print would add to the first; for a knockout they stay zero.
void Crosstable::ComputeTiebreaks(CrosstableLayout layout) {
  for (auto& p : players_) {
    p.wins = p.losses = p.draws = p.headToHead = p.tiebreak = 0;
  }
  if (layout == CrosstableLayout::Knockout) return;
  for (auto& p : players_) {
    for (const auto& r : p.results) {
      const CrosstablePlayer& opponent = players_[r.opponent];
      // Head-to-head points count only against players who finished on the same score, 2 for a win
      // and 1 for a draw.
      const bool equal = opponent.score == p.score;
      switch (r.result) {
        case kCrossWin:
          ++p.wins;
          if (equal) p.headToHead += 2;
          // A win brings the opponent's whole score and a draw half of it, kept in quarter points
          // because scores are already in half points. Beating a player on 3 points (6) and
          // drawing with one on 2.5 (5) gives 12 + 5 = 17, that is 4.25.
          if (layout == CrosstableLayout::AllPlayAll) p.tiebreak += 2 * opponent.score;
          break;
        case kCrossLoss: ++p.losses; break;
        case kCrossDraw:
          ++p.draws;
          if (equal) p.headToHead += 1;
          if (layout == CrosstableLayout::AllPlayAll) p.tiebreak += opponent.score;
          break;
        default: break;
      }
      // In a Swiss the opponents' scores are added whatever the result, unknown ones included. The
      // sum is in half points here, not quarters, and each layout prints its own unit.
      if (layout == CrosstableLayout::Swiss) p.tiebreak += opponent.score;
    }
  }
}

// ------------------------------------------------------------------ printing

namespace {

// The mark-up strings of a table in one format. The plain and colour
// tables are laid out in blanks, HTML and LaTeX ones in cells.
struct CrosstableMarkup {
  const char* tableEnd;
  const char* rowStart;
  const char* rowEnd;
  const char* lineEnd;
  const char* groupSeparator;  // between the score groups
  const char* cellStart;
  const char* cellEnd;
  const char* numStart;  // around a number's cell
  const char* numEnd;
  const char* headStart;  // around a column's head
  const char* headEnd;
};

constexpr PerFormat<CrosstableMarkup> kCrosstableMarkup = {
    .plain = {"", "", "", "\n", "\n", "", "", "", "", "", ""},
    .html = {"</table></p>\n", "<tr>", "</tr>", "\n", "<tr></tr>\n", "<td>", "</td>",
             "<td align=right>", "</td>", "<th>", "</th>"},
    .latex = {"\\end{longtable}\n", "", " \\\\", "\n", "\\\\\n", "", " &", "", " &", "\\bfseries ",
              " &"},
    .colour = {"", "", "", "<br>", "<br>", "", "", "", "", "", ""},
};

}  // namespace

// The state of one print. Run settles the layout, the order and ranks, the columns and the widths,
// in that order, and only then calls the layout's method, which appends to out. The layout methods
// rely on all of these being filled.
struct Crosstable::Printer {
  Crosstable& table;
  std::string& out;
  CrosstableLayout layout;
  std::uint32_t shown = 0;
  std::uint32_t currentGame = 0;
  std::vector<std::uint32_t> order;  // display order: player indices
  std::vector<std::uint32_t> rank;   // by player index, 1-based
  bool ratingColumn = false, titleColumn = false, countryColumn = false, ageColumn = false;
  bool talliesColumn = false, tiebreakColumn = false;
  std::size_t nameWidth = 0;
  int rankWidth = 2;
  std::size_t ruleWidth = 0;
  // Members are initialised in the order they are declared, so this one must stay below table,
  // from which it reads the format.
  const CrosstableMarkup& m = kCrosstableMarkup[table.options.format];

  const CrosstableOptions& opt() const { return table.options; }
  TextFormat format() const { return opt().format; }
  bool plainOrHyper() const {
    return format() == TextFormat::Plain || format() == TextFormat::Colour;
  }
  bool hyper() const { return format() == TextFormat::Colour; }
  bool html() const { return format() == TextFormat::Html; }
  bool latex() const { return format() == TextFormat::Latex; }

  std::string escape(const std::string& text) const { return escapeText(format(), text); }
  // A text from outside padded with blanks to `width` characters.
  std::string padded(const std::string& text, std::size_t width) const {
    // The width is taken from the text before escaping, as the reader sees it: an escaped sign
    // takes several bytes but shows as one character.
    return escape(text) + blanks(long(width) - long(utf8Length(text)));
  }
  void cell(const std::string& s) { out += m.cellStart + s + m.cellEnd; }
  void number(const std::string& s) { out += m.numStart + s + m.numEnd; }
  void head(const std::string& s) { out += m.headStart + s + m.headEnd; }
  // HTML and LaTeX tables draw their own lines, so only the two blank-aligned formats get a row of
  // dashes.
  void rule() {
    if (plainOrHyper()) {
      out += std::string(ruleWidth, '-');
      out += m.lineEnd;
    }
  }
  void hyperRun(const std::string& script, const std::string& label) {
    out += "<blue><run " + script + ">" + label + "</run></blue>";
  }

  // Column letters of the player columns in a LaTeX table head.
  std::string LatexPlayerColumns(const char* ratingLetter) const {
    std::string s;
    if (ratingColumn) s += ratingLetter;
    if (titleColumn) s += "r";
    if (ageColumn) s += "r";
    if (countryColumn) s += "l";
    return s;
  }

  // Column letters after the result columns of an all-play-all or swiss
  // table: performance and rating change, tallies, and the empty cell that
  // the last " &" of every row opens. Every cell a row writes has its column.
  std::string LatexTailColumns() const {
    std::string s;
    if (ratingColumn) s += "rr";
    if (talliesColumn) s += "l";
    return s + "r}\n";
  }

  void CommonHead() {
    if (latex()) {
      out += "\\toprule\n";
      out += "  & \\bfseries Player & ";
    } else if (hyper()) {
      // The two extra blanks stand for the colon and blank that follow the number in a rank cell.
      // The 6 taken off below is the length of "Player".
      out += blanks(rankWidth + 2);
      hyperRun("set ::crosstab(sort) name ; ::crosstab::Refresh", "Player");
      out += blanks(long(nameWidth) - 6);
    } else if (html()) {
      out += "<th></th> <th>Player</th> ";
    } else {
      out += blanks(long(rankWidth) + long(nameWidth) + 2);
    }
    if (ratingColumn) {
      if (hyper()) {
        out += " ";
        hyperRun("set ::crosstab(sort) rating ; ::crosstab::Refresh", "Rtng");
      } else {
        head(" Rtng");
      }
    }
    if (titleColumn) head("  Ti");
    if (ageColumn) head(" Age");
    if (countryColumn) {
      if (hyper()) {
        out += " ";
        hyperRun("set ::crosstab(sort) country ; ::crosstab::Refresh", "Nat");
      } else {
        head(" Nat");
      }
    }
    if (latex()) {
      // LaTeX returns here because it keeps the score and the number of games in two columns,
      // which this head spans; the other formats put them into one cell.
      out += " \\multicolumn{2}{c}{\\bfseries Score} & ";
      return;
    }
    std::string word = "Score";
    if (hyper())
      word = "<blue><run set ::crosstab(sort) score ; ::crosstab::Refresh>Score</run></blue>";
    // The head is narrower with three points for a win, as ScoreCell then leaves out the number of
    // games.
    if (opt().threeWin) {
      out += "  ";
      head(word);
      out += " ";
    } else {
      out += "   ";
      head(" " + word + " ");
      out += "   ";
    }
  }

  // Rank cell and the player's own columns.
  void PlayerColumns(std::uint32_t p, bool withRank) {
    const CrosstablePlayer& player = table.players_[p];
    if (withRank) number(stringPrintf("%*u: ", rankWidth, rank[p]));
    if (hyper()) out += "<pi " + escape(player.name) + ">";
    cell(padded(player.name, nameWidth) + " ");
    if (ratingColumn) {
      if (player.rating != 0)
        number(stringPrintf("%4u ", player.rating));
      else
        number(html() ? "  -  " : "     ");
    }
    // Titles are set flush right in three places and followed by a blank, which matches the four
    // characters of the "  Ti" head.
    if (titleColumn) cell(blanks(3 - long(utf8Length(player.title))) + escape(player.title) + " ");
    if (ageColumn) cell(player.age >= 0 ? stringPrintf("%3d ", player.age) : std::string("    "));
    if (countryColumn) {
      if (player.country.empty() && html())
        cell(" -  ");
      else
        cell(padded(player.country, 3) + " ");
    }
    if (hyper()) out += "</pi>";
  }

  void ScoreCell(const CrosstablePlayer& player) {
    // The score is in half points, so its last bit is the digit after the point: 7 prints as 3.5.
    // With three-point wins the scores are even and end in .0.
    const char half = player.score % 2 ? '5' : '0';
    if (latex()) {
      number(stringPrintf(" %2u%c%c ", player.score / 2, '.', half));
      number(stringPrintf(" %2u  ", player.gamesPlayed));
    } else if (opt().threeWin) {
      number(stringPrintf(" %2u%c%c  ", player.score / 2, '.', half));
    } else {
      number(stringPrintf(" %2u%c%c / %2u  ", player.score / 2, '.', half, player.gamesPlayed));
    }
  }

  void PerformanceCell(const CrosstablePlayer& player) {
    if (player.ratedGames == 0) {
      // A player without rated games gets filler only when tallies follow, to keep those in line.
      // Nothing needs aligning when this would be the last column.
      if (talliesColumn) {
        out += "   ";
        number(html() ? "     -     " : "           ");
        if (latex()) number("");  // the empty change column keeps the tallies in theirs
      }
      return;
    }
    // ratedScore is in half points, so times 50 gives per cent times games, and half the divisor
    // is added to round: 5 half points from 4 games give (2 + 250) / 4 = 63.
    const std::uint32_t percentage =
        (player.ratedGames / 2 + player.ratedScore * 50) / player.ratedGames;
    const auto average = std::uint32_t(player.opponentRatingSum / player.ratedGames);
    const std::int32_t performance = performanceRating(average, percentage);
    if (performance < 1 || performance > 4999) return;
    std::string text;
    if (player.rating != 0) {
      const std::int32_t change =
          ratingChange(player.rating, average, percentage, player.ratedGames);
      // In LaTeX the performance and the change are two cells, so the text carries a separator of
      // its own. In the others an unrated player's four blanks take the place of the change and
      // keep the width at eight.
      text = stringPrintf(latex() ? "%4d & %+3d" : "%4d %+3d", performance, change);
    } else {
      text = stringPrintf("%4d    ", performance);
    }
    out += "   ";
    number(text);
    if (latex() && player.rating == 0) number("");  // no change: its column stays empty
  }

  void TalliesCell(const CrosstablePlayer& player) {
    cell(stringPrintf("  (+%u -%u =%u)", player.wins, player.losses, player.draws));
  }

  void GroupSeparator(std::size_t position) {
    // Only a table sorted by score has equal scores side by side; in another order the separators
    // would fall at random. Position 0 has no row before it to compare with.
    if (!opt().groups || opt().sort != CrosstableSort::Score || position == 0) return;
    if (table.players_[order[position]].score != table.players_[order[position - 1]].score)
      out += m.groupSeparator;
  }

  // Wraps a result in a link to its game, green for the current game and blue for the others. The
  // tags take up bytes but no width, so callers pad by counting games.
  std::string GameLink(std::uint32_t gameNumber, const std::string& symbol) const {
    const char* colour = gameNumber == currentGame ? "green" : "blue";
    return stringPrintf("<%s><g_%u>", colour, gameNumber) + symbol +
           stringPrintf("</g></%s>", colour);
  }

  // ------------------------------------------------------------ all-play-all
  void AllPlayAll() {
    const std::uint32_t cellWidth = table.maxPairGames_;
    // A match between two players gets a single column, headed by game numbers, rather than one
    // column per opponent of which half would be empty.
    const bool twoPlayers = shown == 2;
    if (latex()) {
      out += "\\begin{longtable}{rl" + LatexPlayerColumns("c") + "r@{/}r";
      if (tiebreakColumn) out += "r";
      for (std::uint32_t i = 0; i < (twoPlayers ? 1 : shown); ++i) {
        if (i > 0) out += "@{ }";
        out += "c";
      }
      out += LatexTailColumns();
    } else if (html()) {
      out += "\n<p><table border=1 cellspacing=0 cellpadding=4>\n";
    }
    out += m.rowStart;
    CommonHead();
    if (tiebreakColumn) head(" (Tie) ");
    const std::uint32_t columns = twoPlayers ? 1 : shown;
    for (std::uint32_t c = 0; c < columns; ++c) {
      std::string heading;
      if (twoPlayers) {
        // Heads each game of the match with the last digit of its number, up to 50 games; a longer
        // match has blanks over the rest.
        heading = std::string("12345678901234567890123456789012345678901234567890")
                      .substr(0, std::min<std::size_t>(cellWidth, 50));
        heading = padded(heading, cellWidth);
      } else if (opt().numColumns) {
        std::string digits = std::to_string(c + 1);
        // A number wider than the cell keeps its last digits: with one game per pair, column 12 is
        // headed 2.
        if (digits.size() > cellWidth) digits = digits.substr(digits.size() - cellWidth);
        heading = blanks(long(cellWidth) - long(digits.size())) + digits;
      } else {
        const std::string& name = table.players_[order[c]].name;
        heading = padded(utf8Prefix(name, cellWidth), cellWidth);
      }
      if (latex())
        out += " \\ttfamily " + heading + " &";
      else {
        out += " ";
        head(heading);
      }
    }
    if (ratingColumn) {
      out += "   ";
      if (latex())
        out += "\\bfseries Perf & \\bfseries Chg &";
      else
        head("Perf Chg");
    }
    if (html() && talliesColumn) head("+/-/=");
    out += m.rowEnd;
    out += m.lineEnd;
    rule();
    for (std::size_t position = 0; position < shown; ++position) {
      GroupSeparator(position);
      const std::uint32_t p = order[position];
      const CrosstablePlayer& player = table.players_[p];
      out += m.rowStart;
      PlayerColumns(p, true);
      ScoreCell(player);
      // The tiebreak is in quarter points here: 17 prints as 4.25, from 17 / 4 and (17 % 4) * 25.
      if (tiebreakColumn)
        number(stringPrintf("%3u%c%02u ", player.tiebreak / 4, '.', (player.tiebreak % 4) * 25));
      for (std::uint32_t c = 0; c < shown; ++c) {
        const std::uint32_t opponent = order[c];
        if (twoPlayers && opponent == p) continue;
        std::string symbols;
        std::uint32_t count = 0;
        // On the diagonal LaTeX shows a bullet that takes one place. In the other formats the cell
        // fills with dots, as AddResult accepts no game of a player against himself.
        if (opponent == p && latex()) {
          symbols = "$\\bullet$";
          count = 1;
        }
        for (const auto& r : player.results) {
          if (r.opponent != opponent) continue;
          std::string symbol;
          switch (r.result) {
            case kCrossWin: symbol = "1"; break;
            case kCrossLoss: symbol = "0"; break;
            case kCrossDraw: symbol = hyper() ? "=" : "\xC2\xBD"; break;
            default: symbol = "*";
          }
          symbols += hyper() ? GameLink(r.gameNumber, symbol) : symbol;
          ++count;
        }
        // Padding goes by the number of games, not the length of the text, because the half sign
        // has two bytes and a link has tags. In a cell of four, two games are followed by two
        // dots.
        if (count < cellWidth) symbols += std::string(cellWidth - count, '.');
        out += " ";
        cell(symbols);
      }
      if (ratingColumn) PerformanceCell(player);
      if (talliesColumn) TalliesCell(player);
      out += m.rowEnd;
      out += m.lineEnd;
    }
  }

  // ------------------------------------------------------------------ swiss
  void Swiss() {
    if (latex()) {
      out += "\\begin{longtable}{rl" + LatexPlayerColumns("r") + "r@{ / }r";
      if (tiebreakColumn) out += "r";
      for (std::uint32_t r = 1; r <= table.maxRound_; ++r) {
        if (r > 1) out += "@{ }";
        out += "r";
      }
      out += LatexTailColumns();
    } else if (html()) {
      out += "\n<p><table border=1 cellspacing=0 cellpadding=4>\n";
    }
    out += m.rowStart;
    CommonHead();
    if (tiebreakColumn) head("(Tie)");
    for (std::uint32_t r = 1; r <= table.maxRound_; ++r) {
      if (latex()) {
        out += stringPrintf(" \\multicolumn{1}{c}{\\bfseries %u} & ", r);
        continue;
      }
      // As wide as the entries below with their leading blank: rankWidth + 2, and one more when
      // the colour letter is shown.
      const std::string label = stringPrintf(" %s%*u ", opt().colours ? " " : "", rankWidth, r);
      if (hyper())
        hyperRun(stringPrintf("::crosstab::setFilter %u", r), label);
      else
        head(label);
    }
    if (ratingColumn) {
      out += "   ";
      if (latex())
        out += "\\bfseries Perf & \\bfseries Chg &";
      else
        head("Perf Chg");
    }
    if (html() && talliesColumn) head("+/-/=");
    out += m.rowEnd;
    out += m.lineEnd;
    rule();
    for (std::size_t position = 0; position < shown; ++position) {
      GroupSeparator(position);
      const std::uint32_t p = order[position];
      const CrosstablePlayer& player = table.players_[p];
      out += m.rowStart;
      PlayerColumns(p, true);
      ScoreCell(player);
      // Here the tiebreak is in half points, so 17 prints as 8.5.
      if (tiebreakColumn)
        number(stringPrintf("%2u%c%c ", player.tiebreak / 2, '.', player.tiebreak % 2 ? '5' : '0'));
      for (std::uint32_t r = 1; r <= table.maxRound_; ++r) {
        out += " ";
        const std::int32_t at = player.roundResult[r];
        // A negative place means no game in this round. The dots fill the width of an entry, three
        // for a two-digit rank, plus one each for a third digit and the colour letter.
        if (at < 0) {
          std::string none = "...";
          if (rankWidth == 3) none += ".";
          if (opt().colours) none += ".";
          number(none);
          continue;
        }
        const CrosstableResult& result = player.results[std::size_t(at)];
        static constexpr const char* kSymbols[4] = {"*", "+", "-", "="};
        const char* symbol = kSymbols[result.result & 3];
        // An entry is the opponent's rank, the player's own colour and the result: " 7w+" is a win
        // with White against number 7.
        std::string text = opt().colours
                               ? stringPrintf("%*u%c%s", rankWidth, rank[result.opponent],
                                              result.colour == 0 ? 'w' : 'b', symbol)
                               : stringPrintf("%*u%s", rankWidth, rank[result.opponent], symbol);
        if (hyper()) text = GameLink(result.gameNumber, text);
        number(text);
      }
      if (ratingColumn) PerformanceCell(player);
      if (talliesColumn) TalliesCell(player);
      out += m.rowEnd;
      out += m.lineEnd;
    }
  }

  // --------------------------------------------------------------- knockout
  void Knockout() {
    const std::uint32_t cellWidth = table.maxPairGames_;
    if (latex()) {
      out += "\\begin{longtable}[l]{@{}l" + LatexPlayerColumns("r") + "lr@{/}rl" +
             LatexPlayerColumns("r") + "r}\n";
    }
    out += m.rowStart;
    CommonHead();
    out += m.rowEnd;
    out += m.lineEnd;
    for (std::uint32_t round = 1; round <= table.maxRound_; ++round) {
      if (html()) out += "\n<p><table border=1 cellspacing=0 cellpadding=4>\n";
      if (hyper()) {
        hyperRun(stringPrintf("::crosstab::setFilter %u", round), std::to_string(round));
        out += ":";
        out += m.lineEnd;
      } else if (latex()) {
        if (round > 1) out += "\\\\\n";
        out += stringPrintf("%u:\\\\\n", round);
      } else {
        out += stringPrintf("%u:", round);
        out += m.lineEnd;
      }
      rule();
      // Marks both sides of a printed pairing, so that it appears once per round although both
      // players hold its results.
      std::vector<bool> done(table.players_.size(), false);
      for (std::size_t position = 0; position < shown; ++position) {
        const std::uint32_t p = order[position];
        const CrosstablePlayer& player = table.players_[p];
        if (done[p]) continue;
        const CrosstableResult* first = nullptr;
        for (const auto& r : player.results)
          if (r.round == round) {
            first = &r;
            break;
          }
        // A pairing is listed under the player who had White in its first game. The other one is
        // passed over here without being marked, so the row is left for his opponent.
        if (first == nullptr || first->colour != 0) continue;
        const std::uint32_t opponent = first->opponent;
        done[p] = done[opponent] = true;
        std::string symbols;
        std::uint32_t count = 0, score = 0, games = 0;
        // Gathers all the games of these two in this round, so a match of several games makes one
        // row. The score is in half points, counted for the player on the left.
        for (const auto& r : player.results) {
          if (r.round != round || r.opponent != opponent) continue;
          static constexpr const char* kSymbols[4] = {"*", "1", "0", "="};
          symbols += hyper() ? GameLink(r.gameNumber, kSymbols[r.result & 3])
                             : std::string(kSymbols[r.result & 3]);
          ++count;
          ++games;
          if (r.result == kCrossWin) score += 2;
          if (r.result == kCrossDraw) score += 1;
        }
        if (count < cellWidth) symbols += blanks(long(cellWidth - count));
        out += m.rowStart;
        PlayerColumns(p, false);
        cell(" ");
        out += symbols + " ";
        const char half = score % 2 ? '5' : '0';
        if (latex()) {
          number(stringPrintf(" %2u%c%c ", score / 2, '.', half));
          number(stringPrintf(" %2u  ", games));
        } else {
          out += " ";
          number(stringPrintf("%2u%c%c / %2u   ", score / 2, '.', half, games));
        }
        PlayerColumns(opponent, false);
        out += m.rowEnd;
        out += m.lineEnd;
      }
      rule();
      // Every round is a table of its own except in LaTeX, where one long table holds all rounds
      // and may end only after the loop.
      if (!latex()) out += m.tableEnd;
    }
    if (latex()) out += m.tableEnd;
  }

  void Run() {
    const std::uint32_t n = table.NumPlayers();
    // The layout must be settled first, as the tiebreaks depend on it, and the sort below in turn
    // compares those tiebreaks.
    if (layout == CrosstableLayout::Auto) layout = table.ChooseMode();
    table.ComputeTiebreaks(layout);
    order.resize(shown);
    for (std::uint32_t i = 0; i < shown; ++i) order[i] = i;
    // Sorts indices and leaves players_ alone, since the results refer to its places. A swap
    // happens only when Compare puts the later one first.
    for (std::uint32_t i = 0; i < shown; ++i)
      for (std::uint32_t j = i + 1; j < shown; ++j)
        if (Compare(order[i], order[j]) > 0) std::swap(order[i], order[j]);
    // There is a rank for every player, not just the shown ones, because a shown player's result
    // may name an opponent beyond the limit; such an opponent keeps rank 0.
    rank.assign(n, 0);
    for (std::uint32_t i = 0; i < shown; ++i) rank[order[i]] = i + 1;
    rankWidth = shown >= 100 ? 3 : 2;

    const PackedDate earliest = table.earliestDate_;
    for (std::uint32_t i = 0; i < shown; ++i) {
      CrosstablePlayer& p = table.players_[i];
      nameWidth = std::max(nameWidth, utf8Length(p.name));
      // A column appears only if its option is on and at least one shown player has something to
      // put in it.
      if (opt().ratings && p.rating != 0) ratingColumn = true;
      if (opt().titles && !p.title.empty()) titleColumn = true;
      if (opt().countries && !p.country.empty()) countryColumn = true;
      p.age = -1;
      if (p.birthDate != 0 && earliest != 0 && dateYear(p.birthDate) != 0) {
        // The age at the earliest game, by year and month; the day is not looked at. Born in
        // October 1990 with a first game in May 2020 gives 30 - 1 = 29. If either date is unknown
        // the age stays -1 and prints as blanks.
        int age = int(dateYear(earliest)) - int(dateYear(p.birthDate));
        if (dateMonth(earliest) < dateMonth(p.birthDate)) --age;
        p.age = age;
        if (opt().ages) ageColumn = true;
      }
    }
    talliesColumn = opt().tallies;
    tiebreakColumn = opt().breaks && layout != CrosstableLayout::Knockout;

    // Title, country and age cells take four characters each. The 16 for ratings below is five for
    // the rating and eleven for the performance: three blanks, then eight for the two numbers.
    const long extraColumns = 4 * (long(titleColumn) + long(countryColumn) + long(ageColumn));
    const long w = long(nameWidth) + (ratingColumn ? 16 : 0) + extraColumns;
    const long cellWidth = long(table.maxPairGames_);
    switch (layout) {
      case CrosstableLayout::AllPlayAll:
        // Each result column takes its cell and the blank before it, and the tiebreak adds seven
        // characters, as in "  4.25 ". Widths changed in the cell methods must be changed here
        // too, or the dashes no longer fit the table.
        ruleWidth = std::size_t(rankWidth + w + (cellWidth + 1) * (shown == 2 ? 1 : long(shown)) +
                                16 + (tiebreakColumn ? 7 : 0));
        break;
      case CrosstableLayout::Swiss:
        // Nine rounds with colours and two-digit ranks take (2 + 2 + 1) * 9 = 45 characters. The
        // tiebreak is five wide, as it has one decimal here.
        ruleWidth = std::size_t(rankWidth + w +
                                (rankWidth + 2 + (opt().colours ? 1 : 0)) * long(table.maxRound_) +
                                16 + (tiebreakColumn ? 5 : 0));
        break;
      default:
        // A knockout row shows two players, so names and extra columns count twice. Without
        // ratings ten characters go, five for each side.
        ruleWidth = std::size_t(cellWidth + 2 * long(nameWidth) + 27 - (ratingColumn ? 0 : 10) +
                                2 * extraColumns);
    }

    if (layout == CrosstableLayout::Knockout) {
      Knockout();
    } else {
      if (layout == CrosstableLayout::AllPlayAll)
        AllPlayAll();
      else
        Swiss();
      if (latex()) out += "\\bottomrule\n";
      rule();
      out += m.tableEnd;
    }
    // The totals cover all games of the tournament, also when the player limit hides some rows.
    // Plus and minus are seen from White's side, and unknown results are named only if there are
    // some.
    if (table.games_ >= 2) {
      if (hyper())
        out +=
            stringPrintf("<blue><run ::crosstab::setFilter 0>%u games</run></blue>", table.games_);
      else
        out += stringPrintf("%u games", table.games_);
      out += stringPrintf(": %s%u %s%u %s%u", "+", table.resultCounts_[1], "-",
                          table.resultCounts_[2], "=", table.resultCounts_[3]);
      if (table.resultCounts_[0] != 0) out += stringPrintf(" %s%u", "*", table.resultCounts_[0]);
      out += m.lineEnd;
    }
  }

  // Negative puts a first, positive puts b first. Name, rating and country have no second
  // criterion. By score, the higher comes first, then fewer games played, then the optional
  // head-to-head and wins, and last the tiebreak.
  int Compare(std::uint32_t a, std::uint32_t b) const {
    const CrosstablePlayer& x = table.players_[a];
    const CrosstablePlayer& y = table.players_[b];
    switch (opt().sort) {
      case CrosstableSort::Name: return std::strcmp(x.name.c_str(), y.name.c_str());
      case CrosstableSort::Rating: return int(y.rating) - int(x.rating);
      case CrosstableSort::Country: return std::strcmp(x.country.c_str(), y.country.c_str());
      case CrosstableSort::Score: break;
    }
    if (x.score != y.score) return x.score < y.score ? 1 : -1;
    if (x.gamesPlayed != y.gamesPlayed) return x.gamesPlayed > y.gamesPlayed ? 1 : -1;
    if (opt().tieHead && x.headToHead != y.headToHead) return x.headToHead < y.headToHead ? 1 : -1;
    if (opt().tieWins && x.wins != y.wins) return x.wins < y.wins ? 1 : -1;
    if (x.tiebreak != y.tiebreak) return x.tiebreak < y.tiebreak ? 1 : -1;
    return 0;
  }
};

// Appends to text and leaves it untouched when fewer than two players would be shown. A limit of
// 0, or one not below the number of players, shows them all. Printing also rewrites the tiebreak
// counters and ages stored in the players.
void Crosstable::Print(std::string& text, CrosstableLayout layout, std::uint32_t playerLimit,
                       std::uint32_t currentGame) {
  const std::uint32_t n = NumPlayers();
  const std::uint32_t shown = playerLimit != 0 && playerLimit < n ? playerLimit : n;
  if (shown < 2) return;
  Printer printer{*this, text, layout, shown, currentGame, {}, {}};
  printer.Run();
}
