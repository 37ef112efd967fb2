// Collecting an opening or player report and writing its sections.
#include "gamecmd/report_collection.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/dynamic_string.h"
#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/material_signature.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "storage/position_book.h"
#include "storage/rating_formulas.h"

namespace {

// White's half-points by result code: an unknown result counts as a draw.
constexpr std::uint32_t kWhiteHalfPoints[4] = {1, 2, 0, 1};
// Swaps wins and losses and keeps codes 0 and 3. A Black win, code 2, becomes code 1, so
// kWhiteHalfPoints then gives Black its two half-points.
constexpr std::uint8_t kReversedResult[4] = {0, 2, 1, 3};

// The position must be the one before the move, because SAN depends on which pieces can reach the
// square. Callers step back first, or read the move before stepping forward.
std::string sanOf(Position& pos, ChessMove& move) {
  char san[kSanSize];
  pos.WriteSan(move, san, 1);
  return san;
}

// The name up to its first comma.
std::string surname(const std::string& name) {
  const std::size_t comma = name.find(',');
  // A name without a comma, such as a single word, comes back whole.
  return comma == std::string::npos ? name : name.substr(0, comma);
}

}  // namespace

// Drops '-' and '=', so "O-O" becomes "OO" and "e8=Q" becomes "e8Q". The stored moves have this
// form, and AddLine compares excludedMove with them character for character, so an excluded move
// has to be in this form too.
std::string reportMoveText(const char* san) {
  std::string out;
  for (const char* c = san; *c != '\0'; ++c)
    if (*c != '-' && *c != '=') out += *c;
  return out;
}

// Builds a class from 0 to 7 out of three bits: 1 for a minor piece, 2 for a rook, 4 for a queen,
// on either side. Rook against bishop gives 2 + 1 = 3, and 0 means kings and pawns alone.
// WriteEndMaterial's column heads stand in this order.
std::uint8_t endMaterialClass(std::uint32_t s) {
  using namespace material_sig;
  std::uint8_t c = 0;
  if (whiteBishops(s) || whiteKnights(s) || blackBishops(s) || blackKnights(s)) c |= 1;
  if (whiteRooks(s) || blackRooks(s)) c |= 2;
  if (whiteQueens(s) || blackQueens(s)) c |= 4;
  return c;
}

// Returns a bit set in which bit i is theme i. MakeLine counts the bits, and WriteThemes prints
// them under names given in the same order, so a bit can't move without its name. One pass over
// the board gathers the facts, and the tests after it need no further scan.
std::uint32_t positionThemes(const std::uint8_t* board) {
  int whiteKingFile = -1, blackKingFile = -1, queens = 0, whiteBishops = 0, blackBishops = 0;
  bool whitePawnFile[8] = {}, blackPawnFile[8] = {};
  bool whiteAdvanced = false, blackAdvanced = false;
  for (int sq = 0; sq < 64; ++sq) {
    const int file = sq % 8, rank = sq / 8;
    switch (board[sq]) {
      case WK: whiteKingFile = file; break;
      case BK: blackKingFile = file; break;
      case WQ:
      case BQ: ++queens; break;
      case WB: ++whiteBishops; break;
      case BB: ++blackBishops; break;
      case WP:
        whitePawnFile[file] = true;
        // Ranks count from 0 here, so 4 to 6 are White's fifth to seventh ranks. Black's 1 to 3
        // below are the mirror image, the fourth rank down to the second.
        if (rank >= 4 && rank <= 6) whiteAdvanced = true;
        break;
      case BP:
        blackPawnFile[file] = true;
        if (rank >= 1 && rank <= 3) blackAdvanced = true;
        break;
      default: break;
    }
  }
  // A king on the d or e file belongs to neither wing and so sets neither of the two king bits.
  // The lower bound in queenSide keeps out -1, the value for a king that was not found.
  auto queenSide = [](int f) { return f >= 0 && f <= 2; };
  auto kingSide = [](int f) { return f >= 5 && f <= 7; };
  std::uint32_t t = 0;
  if ((queenSide(whiteKingFile) && queenSide(blackKingFile)) ||
      (kingSide(whiteKingFile) && kingSide(blackKingFile)))
    t |= 1u << 0;
  if ((queenSide(whiteKingFile) && kingSide(blackKingFile)) ||
      (kingSide(whiteKingFile) && queenSide(blackKingFile)))
    t |= 1u << 1;
  if (queens == 0) t |= 1u << 2;
  // Set when exactly one side has two or more bishops. If both have the pair, the two tests are
  // equal and the bit stays clear.
  if ((whiteBishops >= 2) != (blackBishops >= 2)) t |= 1u << 3;
  // g2 14, h2 15, g3 22, h3 23; g7 54, h7 55, g6 46, h6 47.
  const bool whiteShelter =
      board[14] == WP || board[15] == WP || board[22] == WP || board[23] == WP;
  // A shelter is at least one own pawn on the g or h file that has moved no further than one step.
  // The test below also asks for a g or h pawn somewhere, so a side with no pawn left on either
  // file doesn't set the bit.
  const bool blackShelter =
      board[54] == BP || board[55] == BP || board[46] == BP || board[47] == BP;
  if (((whitePawnFile[6] || whitePawnFile[7]) && !whiteShelter) ||
      ((blackPawnFile[6] || blackPawnFile[7]) && !blackShelter))
    t |= 1u << 4;
  // An isolated d-pawn: a pawn on the d file with no pawn of the same colour on the c or e file.
  if (whitePawnFile[3] && !whitePawnFile[2] && !whitePawnFile[4]) t |= 1u << 5;
  if (blackPawnFile[3] && !blackPawnFile[2] && !blackPawnFile[4]) t |= 1u << 6;
  if (whiteAdvanced) t |= 1u << 7;
  if (blackAdvanced) t |= 1u << 8;
  // One of the c, d and e files without pawns is enough, so the search stops at the first.
  for (int f = 2; f <= 4; ++f)
    if (!whitePawnFile[f] && !blackPawnFile[f]) {
      t |= 1u << 9;
      break;
    }
  return t;
}

// Takes the report's position from where the game stands and walks back to the start to collect
// the moves that led there. The game is moved during this, and the saved location puts it back at
// the end.
OpeningReport::OpeningReport(int number, const char* kindName, Game& game, const PositionBook* book)
    : baseNumber(number), kind(kindName) {
  game.SaveLocation();
  // Inside a variation, stepping back would stay in that variation, so the walk first climbs out
  // to the main line. The side to move is read after this climb.
  while (game.depth > 0 && game.LeaveVariation() == OK) {
  }
  whiteToMove = game.currentPosition->sideToMove == WHITE;
  std::vector<std::string> backwards;
  bool ecoFound = false;
  auto lookUp = [&]() {
    if (ecoFound || book == nullptr) return;
    DynamicString eco;
    // The first hit is kept. As the walk goes backwards from the report's position, that is the
    // latest position on the line which the book knows, and so the most specific code. The cast is
    // there because FindOpcode is called on a book held as const.
    if (const_cast<PositionBook*>(book)->FindOpcode(*game.currentPosition, "eco", &eco) == OK) {
      ecoText = eco.data != nullptr ? eco.data : "";
      ecoFound = true;
    }
  };
  lookUp();
  while (backwards.size() < kReportMaxBasePlies && game.StepBack() == OK) {
    backwards.push_back(sanOf(*game.currentPosition, game.currentNode->move));
    lookUp();
  }
  // The moves were collected last to first, so they are copied in reverse.
  baseLine.assign(backwards.rbegin(), backwards.rend());
  game.RestoreLocation();
}

// Copies what the report needs from a game standing at the report's position. It changes nothing
// in the report itself, since counting is left to AddLine, and it returns the game to its place.
// The caller owns the line until it hands it to AddLine.
std::unique_ptr<ReportLine> OpeningReport::MakeLine(Game& game, std::uint32_t gameNumber,
                                                    std::uint32_t extraMoves) const {
  auto line = std::make_unique<ReportLine>();
  line->white = game.GetWhite();
  line->black = game.GetBlack();
  line->site = game.GetSite();
  line->gameNumber = gameNumber;
  line->whiteElo = game.whiteElo;
  line->blackElo = game.blackElo;
  line->sortKey = std::uint16_t(game.GetAverageElo());
  line->date = game.date;
  // The mask keeps the code within 0 to 3, the range of the four-entry result tables indexed with
  // it later.
  line->result = game.result & 3;
  // Plies become full moves, rounded up: a game of 61 plies has 31 moves.
  line->moves = (game.plyCount + 1u) / 2u;
  line->eco = game.eco;
  game.SaveLocation();
  line->reportPly = game.currentPly;
  // Stored moves begin with a White move, so that even places are White's throughout the table
  // code. With Black to move, the line therefore starts one ply earlier, with the move that led to
  // the position.
  if (game.currentPosition->sideToMove == BLACK) game.StepBack();
  // Sixteen plies fill the eight move columns of the table, and the extra moves are for the notes.
  // With extraMoves 3 the limit is 22 plies, unless kReportStoredMoves is smaller.
  const std::uint32_t limit = std::min<std::uint32_t>(2 * extraMoves + 16, kReportStoredMoves);
  std::uint32_t n = 0;
  for (; n < limit; ++n) {
    if (game.AtLineEnd()) break;
    const std::string san =
        reportMoveText(sanOf(*game.currentPosition, game.currentNode->move).c_str());
    std::snprintf(line->stored[n], kReportSanSize, "%s", san.c_str());
    game.StepForward();
  }
  line->storedCount = n;
  // True when the stored moves reach the end of the game. WriteGame then leaves out the move count
  // unless told otherwise, as the reader already sees the whole game.
  line->endsEarly = game.AtLineEnd();
  game.GoToStart();
  // Themes are counted per position from the start of the game, the starting position included,
  // for at most 2 * kReportThemeMoves positions. A shorter game stops at its last position.
  for (std::uint32_t ply = 0; ply < 2 * kReportThemeMoves; ++ply) {
    const std::uint32_t themes = positionThemes(game.currentPosition->board);
    for (std::uint32_t i = 0; i < kReportThemes; ++i)
      if (themes & (1u << i)) ++line->themes[i];
    if (game.AtLineEnd() || game.StepForward() != OK) break;
  }
  game.RestoreLocation();
  return line;
}

// Takes over the line and counts it. The result is true when the line displaced another in a full
// store. It is false when the line was simply appended, was left out for its excluded move, or was
// rated too low to enter.
bool OpeningReport::AddLine(std::unique_ptr<ReportLine> line) {
  // The game may have reached the position by another move order, so its own last move can differ.
  // Writing the base line's last move here gives the stored lines the same first entry, and the
  // table doesn't split on it.
  if (!whiteToMove && !baseLine.empty())
    std::snprintf(line->stored[0], kReportSanSize, "%s",
                  reportMoveText(baseLine.back().c_str()).c_str());
  // A theme belongs to a game when it stood in at least four of the counted positions, so a
  // passing moment doesn't count.
  for (std::uint32_t i = 0; i < kReportThemes; ++i)
    if (line->themes[i] > 3) ++themeCounts[i];
  ++resultCounts[line->result];
  ++reportGames;
  // The move played from the report's position. With Black to move, place 0 holds White's move
  // before it. Games with the excluded move have by now been added to the report's totals, but
  // they stay out of the table's totals and the store.
  const char* next = line->stored[whiteToMove ? 0 : 1];
  if (!excludedMove.empty() && excludedMove == next) return false;
  ++tableGames;
  ++tableResults[line->result];
  if (lines.size() < maxGames) {
    lines.push_back(std::move(line));
    return false;
  }
  // The store is full: the new line takes the place of the lowest-rated one
  // (the first of equal keys), found through a min-heap of the places, each
  // with its line's key beside it (a look at the lines themselves missed the
  // cache at every step).
  const auto placeOf = [](std::uint64_t key, std::uint32_t place) { return key << 32 | place; };
  // The heap is built the first time a line arrives at a full store. The key fills the upper 32
  // bits and the place the lower, so plain number comparison orders by rating first and then by
  // the lower place.
  if (lowHeap_.empty()) {
    for (std::uint32_t i = 0; i < lines.size(); ++i)
      lowHeap_.push_back(placeOf(lines[i]->sortKey, i));
    std::make_heap(lowHeap_.begin(), lowHeap_.end(), std::greater<>());
  }
  // The cast keeps the lower 32 bits, which are the place in the store.
  const std::uint32_t lowest = std::uint32_t(lowHeap_.front());
  // An equal rating doesn't displace: the new line must be rated strictly higher than the lowest
  // one kept.
  if ((lowHeap_.front() >> 32) >= line->sortKey) return false;
  std::pop_heap(lowHeap_.begin(), lowHeap_.end(), std::greater<>());
  // After pop_heap the smallest entry is the last, and it is overwritten in place. The new line
  // takes over the same place number, so the other entries of the heap remain right.
  lowHeap_.back() = placeOf(line->sortKey, lowest);
  lines[lowest] = std::move(line);
  std::push_heap(lowHeap_.begin(), lowHeap_.end(), std::greater<>());
  return true;
}

std::uint32_t OpeningReport::AddMoveOrder(Game& game) {
  return AddMoveOrderText(MoveOrderText(game));
}

// The moves from the start of the game to where it stands. One leading space is removed, so the
// text begins with its first move. Nothing is counted here, which lets a caller prepare the text
// apart from adding it.
std::string OpeningReport::MoveOrderText(Game& game) const {
  DynamicString text;
  game.AppendMoveText(text, 0, game.currentPly);
  std::string order = text.data != nullptr ? text.data : "";
  if (!order.empty() && order[0] == ' ') order.erase(0, 1);
  return order;
}

// Counts one game for a move order and returns the order's id. The list is kept sorted by games,
// most first, then by text, while orderAt_ maps each text to its present place. An id is the place
// at creation plus 1 and doesn't change when the order later moves up.
std::uint32_t OpeningReport::AddMoveOrderText(const std::string& order) {
  std::uint32_t place;
  const auto found = orderAt_.find(order);
  if (found != orderAt_.end()) {
    place = found->second;
    ++moveOrders_[place].games;
  } else {
    // With maxGames orders stored, a new one is not recorded. Ids start at 1, so 0 is free to say
    // so.
    if (moveOrders_.size() >= maxGames) return 0;
    place = std::uint32_t(moveOrders_.size());
    moveOrders_.push_back({place + 1, 1, order});
    orderAt_.emplace(order, place);
  }
  // One more game can only move an order up, so it is swapped upwards until the order above ranks
  // higher. With counts 5, 3, 3, a game for the last makes it 4, and it passes the middle one and
  // stops below the 5. Both map entries follow every swap, as a stale place would count the next
  // game for the wrong order.
  while (place > 0) {
    MoveOrder& above = moveOrders_[place - 1];
    MoveOrder& mine = moveOrders_[place];
    if (!(above.games < mine.games || (above.games == mine.games && !(above.text < mine.text))))
      break;
    std::swap(above, mine);
    orderAt_[above.text] = place - 1;
    orderAt_[mine.text] = place;
    --place;
  }
  return moveOrders_[place].id;
}

// Each call counts towards the whole database's row, and with `added` also towards the report's
// row. WriteEndMaterial prints the two for comparison.
void OpeningReport::CountEndMaterial(std::uint32_t signature, bool added) {
  const std::uint8_t c = endMaterialClass(signature);
  ++allMaterial[c];
  if (added) ++reportMaterial[c];
}

// ------------------------------------------------------------------ texts

namespace {

// The mark-up strings of the report's sections in one format. Texts with
// "%u" take a number (the best games' note mark takes it twice).
struct ReportMarkup {
  // A game: its result, the link around it, the players and their ratings.
  const char* results[4];  // by result code
  const char* gameOpen;    // "%u" the game's number
  const char* gameClose;
  const char* playerOpen;
  const char* playerClose;
  const char* elo;
  const char* versus;
  // The best games and the move orders: rank, note mark, line end.
  const char* rankOpen;
  const char* bestRankClose;
  const char* orderRankClose;
  const char* bestNote;
  const char* listEnd;
  // The players' and ECO tables (LaTeX's tabularx names its columns per
  // table): HTML's table, the colour mark-up's monospace, a row and its cells.
  const char* tableOpen;
  const char* tableClose;
  const char* monospaceOpen;
  const char* monospaceClose;
  const char* rowOpen;
  const char* rankClose;
  const char* rowClose;
  const char* playerCell;  // between the cells of a players' row
  const char* numberCell;  // between the cells of an ECO row
  const char* rating;      // a player's highest rating, "%4u"
  const char* notesOpen;   // the notes of a player
  const char* notesClose;
  // Numbers.
  const char* percent;
  const char* range;  // years, ECO groups, and the score's losses
  // The notes under the theory table.
  const char* notesHead;
  const char* noteBetween;
  const char* noteContinued;
  const char* noteEnd;
  const char* notesEnd;
  const char* noteMovesOpen;  // around a note line's first moves
  const char* noteMovesClose;
};

// Indexed by the report's format. Texts containing "%u" or "%4u" are formats and go through
// withNumber, while the others are appended as they stand. That is why the percent mark is a
// single "%" here.
constexpr PerFormat<ReportMarkup> kReportMarkup = {
    .plain =
        {
            .results = {"*", "1-0", "0-1", "=-="},
            .gameOpen = "",
            .gameClose = "",
            .playerOpen = "",
            .playerClose = "",
            .elo = " %u",
            .versus = " - ",
            .rankOpen = " ",
            .bestRankClose = ":  ",
            .orderRankClose = ":  ",
            .bestNote = " [%u]",
            .listEnd = "\n",
            .tableOpen = "",
            .tableClose = "",
            .monospaceOpen = "",
            .monospaceClose = "",
            .rowOpen = " ",
            .rankClose = ":",
            .rowClose = "\n",
            .playerCell = " ",
            .numberCell = " ",
            .rating = "%4u",
            .notesOpen = " [",
            .notesClose = "]",
            .percent = "%",
            .range = "-",
            .notesHead = "\n",
            .noteBetween = ";\n        ",
            .noteContinued = "\n     ",
            .noteEnd = "\n\n",
            .notesEnd = "\n",
            .noteMovesOpen = "",
            .noteMovesClose = "",
        },
    .html =
        {
            .results = {"*", "1-0", "0-1", "=-="},
            .gameOpen = "",
            .gameClose = "",
            .playerOpen = "<span class=\"player\">",
            .playerClose = "</span>",
            .elo = " <span class=\"elo\">%u</span>",
            .versus = " -- ",
            .rankOpen = "",
            .bestRankClose = ":  ",
            .orderRankClose = ":  ",
            .bestNote = " [<a href=\"#note%u\">%u</a>]",
            .listEnd = "<br>\n",
            .tableOpen = "<table border=0 cellspacing=0 cellpadding=4>\n",
            .tableClose = "</table>\n",
            .monospaceOpen = "",
            .monospaceClose = "",
            .rowOpen = "<tr><td align=\"right\"> ",
            .rankClose = ":",
            .rowClose = "</td></tr>\n",
            .playerCell = "</td><td>",
            .numberCell = "</td><td align=\"right\">",
            .rating = "%4u",
            .notesOpen = " [",
            .notesClose = "]",
            .percent = "%",
            .range = "-",
            .notesHead = "\n\n<ol>\n",
            .noteBetween = ";\n",
            .noteContinued = "<br>\n",
            .noteEnd = "</a><p>\n",
            .notesEnd = "</ol>\n",
            .noteMovesOpen = "<b>",
            .noteMovesClose = "</b>",
        },
    .latex =
        {
            .results = {"*", "{\\win}", "{\\loss}", "{\\draw}"},
            .gameOpen = "",
            .gameClose = "",
            .playerOpen = "",
            .playerClose = "",
            .elo = " \\emph{%u}",
            .versus = " -- ",
            .rankOpen = "\\textbf{",
            .bestRankClose = ":}  &",
            .orderRankClose = ":} & ",
            .bestNote = " $^{%u}$",
            .listEnd = "\\\\\n",
            .tableOpen = "",
            .tableClose = "",
            .monospaceOpen = "",
            .monospaceClose = "",
            .rowOpen = "  \\textbf{",
            .rankClose = ":}",
            .rowClose = " \\\\ \n",
            .playerCell = " & ",
            .numberCell = " & ",
            .rating = " \\emph{%4u}",
            .notesOpen = " $^{",
            .notesClose = "}$",
            .percent = "\\%",
            .range = "--",
            .notesHead = "\n",
            .noteBetween = ";\n",
            .noteContinued = "\n\n",
            .noteEnd = "\n\n",
            .notesEnd = "\n",
            .noteMovesOpen = "\\textbf{",
            .noteMovesClose = "}",
        },
    .colour =
        {
            .results = {"*", "1-0", "0-1", "=-="},
            .gameOpen = "<g_%u>",
            .gameClose = "</g>",
            .playerOpen = "<darkblue>",
            .playerClose = "</darkblue>",
            .elo = " <green>%u</green>",
            .versus = " - ",
            .rankOpen = " ",
            .bestRankClose = ":  ",
            .orderRankClose = ":  ",
            .bestNote = " <red><go n%u>[%u]</go></red>",
            .listEnd = "\n",
            .tableOpen = "",
            .tableClose = "",
            .monospaceOpen = "<tt>",
            .monospaceClose = "</tt>",
            .rowOpen = " ",
            .rankClose = ":",
            .rowClose = "\n",
            .playerCell = " ",
            .numberCell = " ",
            .rating = "%4u",
            .notesOpen = " <red>[",
            .notesClose = "]</red>",
            .percent = "%",
            .range = "-",
            .notesHead = "\n",
            .noteBetween = ";  ",
            .noteContinued = "\n       ",
            .noteEnd = "</tab>\n\n",
            .notesEnd = "\n",
            .noteMovesOpen = "<b>",
            .noteMovesClose = "</b>",
        },
};

// A mark-up text with a number ("" stays "").
std::string withNumber(const char* markup, unsigned n) {
  // The number is passed twice for HTML's bestNote, which has it in the link and in the visible
  // text. A format with one "%u" ignores the second argument.
  return markup[0] == '\0' ? std::string() : stringPrintf(markup, n, n);
}

}  // namespace

std::string OpeningReport::Escape(const std::string& text) const {
  return escapeText(format, text);
}

std::string OpeningReport::Move(const std::string& san) const {
  // xskak reads LaTeX's moves with English letters.
  if (format == TextFormat::Latex) return san;
  // The translation edits its text in place, so it works on a copy. A move longer than 31
  // characters would be cut.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s", san.c_str());
  translateSanPieces(buffer, languageIndex.load());
  return buffer;
}

// Gives the opening tag alone, and the caller adds the text and "</run>". The tag belongs to the
// colour mark-up, so callers use it in that format.
std::string OpeningReport::SelectRun(const std::string& what) const {
  return "<run ko_report " + kind + " select " + what + "; ::windows::stats::Refresh>";
}

// A space goes before each move, the first included, and a number before White's moves: " 1.e4 e5
// 2.Nf3".
std::string OpeningReport::WriteLine(bool withExcluded) const {
  std::string out;
  for (std::size_t i = 0; i < baseLine.size(); ++i) {
    out += " ";
    if (i % 2 == 0) out += stringPrintf("%u.", unsigned(i / 2 + 1));
    out += Move(baseLine[i]);
  }
  if (withExcluded && !excludedMove.empty()) {
    // The excluded move would be the next ply. After 1.e4 e5 2.Nf3 there are 3 plies, and 3 / 2 +
    // 1 gives 2, so an excluded Nc6 is written " (X 2...Nc6)".
    const std::size_t ply = baseLine.size();
    out += " (X ";
    out += stringPrintf(whiteToMove ? "%u." : "%u...", unsigned(ply / 2 + 1));
    out += Move(excludedMove) + ")";
  }
  return out;
}

// Writes result, move count, players, site and date as one run of text. A game number of 0 means
// there is no stored game to link to. The opening and closing link marks test the same condition,
// so they stay paired.
std::string OpeningReport::WriteGame(const ReportLine& line, bool fullDate, bool forceMoves) const {
  const ReportMarkup& m = kReportMarkup[format];
  std::string out;
  if (line.gameNumber != 0) out += withNumber(m.gameOpen, line.gameNumber);
  out += m.results[line.result];
  if (forceMoves || !line.endsEarly) out += stringPrintf("(%u)", line.moves);
  out += " ";
  auto player = [&](const std::string& name, std::uint16_t elo) {
    std::string s = m.playerOpen + Escape(surname(name)) + m.playerClose;
    if (elo) s += withNumber(m.elo, elo);
    return s;
  };
  out += player(line.white, line.whiteElo);
  out += m.versus;
  out += player(line.black, line.blackElo);
  out += ", " + Escape(line.site) + " ";
  if (fullDate) {
    char text[kDateTextSize];
    std::string date = dateToText(line.date, text);
    const std::size_t q = date.find('?');
    if (q != std::string::npos) date.erase(q == 0 ? 0 : q - 1);
    out += date;
  } else {
    out += stringPrintf("%u", dateYear(line.date));
  }
  if (line.gameNumber != 0) out += m.gameClose;
  return out;
}

// Picks the best remaining line `count` times by the key that `which` selects, and stops early
// when no line is left that fits. An unknown letter gives an empty text. Note marks appear for
// lines that have a note number, which Print assigns, so they need Print to have run first.
std::string OpeningReport::WriteBest(char which, std::uint32_t count) const {
  const ReportMarkup& m = kReportMarkup[format];
  std::string out;
  std::vector<bool> shown(lines.size(), false);
  for (std::uint32_t i = 1; i <= count; ++i) {
    long best = -1;
    long bestKey = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (shown[j]) continue;
      const ReportLine& l = *lines[j];
      long key;
      switch (which) {
        case 'w':
          if (l.result != 1) continue;
          // Shorter wins come first, and the rating decides between wins of equal length, as one
          // move weighs 4096. A win in 20 moves with key 2500 gives 4016580, ahead of 4012684 for
          // one in 21 moves with 2700.
          key = long(l.sortKey) - long(l.moves) * 4096 + 4096000;
          break;
        case 'b':
          if (l.result != 2) continue;
          key = long(l.sortKey) - long(l.moves) * 4096 + 4096000;
          break;
        case 'a': key = l.sortKey; break;
        // Subtracting makes the earliest date the largest key. An undated game gets 0, so that it
        // falls behind the dated ones instead of counting as the oldest.
        case 'o': key = l.date == 0 ? 0 : 0xfff9f - long(l.date); break;
        case 'n': key = long(l.date); break;
        default: return out;
      }
      // With ">=" the later stored line wins among equal keys.
      if (best < 0 || key >= bestKey) {
        best = long(j);
        bestKey = key;
      }
    }
    if (best < 0) break;
    shown[std::size_t(best)] = true;
    const ReportLine& l = *lines[std::size_t(best)];
    out += m.rankOpen;
    out += stringPrintf("%2u", i);
    out += m.bestRankClose;
    out += WriteGame(l, which == 'o' || which == 'n', true);
    if (l.noteNumber != 0) out += withNumber(m.bestNote, l.noteNumber);
    out += m.listEnd;
  }
  return out;
}

// Gathers the stored lines by player id, then writes the players with the most games. The note
// numbers it lists come from Print, as in WriteBest.
std::string OpeningReport::WritePlayers(bool black, std::uint32_t count) const {
  struct Player {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t games = 0, halfPoints = 0, lowRating = 0, highRating = 0;
    unsigned firstYear = 0, lastYear = 0;
    std::vector<std::uint32_t> notes;
    bool moreNotes = false;
  };
  std::vector<Player> players;
  std::unordered_map<std::uint32_t, std::size_t> at;
  for (const auto& lp : lines) {
    const ReportLine& l = *lp;
    const std::uint32_t id = black ? l.blackId : l.whiteId;
    // The map holds places in `players`, not pointers, because the vector moves its elements as it
    // grows. A new id is given the place that the push_back below fills.
    auto [it, added] = at.emplace(id, players.size());
    if (added) {
      Player fresh;
      fresh.id = id;
      fresh.name = black ? l.black : l.white;
      players.push_back(std::move(fresh));
    }
    Player& p = players[it->second];
    ++p.games;
    p.halfPoints += kWhiteHalfPoints[black ? kReversedResult[l.result] : l.result];
    const std::uint32_t rating = black ? l.blackElo : l.whiteElo;
    // A rating of 0 means unrated and must not lower the range. The year below is treated the same
    // way.
    if (rating != 0) {
      if (p.lowRating == 0 || rating < p.lowRating) p.lowRating = rating;
      p.highRating = std::max(p.highRating, rating);
    }
    const unsigned year = dateYear(l.date);
    if (year != 0) {
      if (p.firstYear == 0 || year < p.firstYear) p.firstYear = year;
      p.lastYear = std::max(p.lastYear, year);
    }
    if (l.noteNumber != 0 &&
        std::find(p.notes.begin(), p.notes.end(), l.noteNumber) == p.notes.end()) {
      // Nine notes are kept though at most eight are printed: the ninth merely shows that there
      // are more, which prints as ",...".
      if (p.notes.size() < 9)
        p.notes.push_back(l.noteNumber);
      else
        p.moreNotes = true;
    }
  }
  const ReportMarkup& m = kReportMarkup[format];
  const bool colour = format == TextFormat::Colour;
  std::string out = m.tableOpen;
  if (format == TextFormat::Latex) out += "\n\\begin{tabularx}{0.9\\textwidth}{rrrrrX}\n";
  const char* separator = m.playerCell;
  std::vector<bool> taken(players.size(), false);
  for (std::uint32_t i = 1; i <= count; ++i) {
    long best = -1;
    for (std::size_t j = 0; j < players.size(); ++j) {
      if (taken[j]) continue;
      if (best < 0) {
        best = long(j);
        continue;
      }
      const Player& b = players[std::size_t(best)];
      const Player& p = players[j];
      // More games win, then the higher peak rating. If both are equal, the player met first in
      // the store stays ahead.
      if (p.games > b.games || (p.games == b.games && p.highRating > b.highRating)) best = long(j);
    }
    if (best < 0) break;
    taken[std::size_t(best)] = true;
    const Player& p = players[std::size_t(best)];
    // In the colour mark-up each row's numbers are monospace, up to the
    // name, which is a link to the player's information.
    out += m.monospaceOpen;
    out += m.rowOpen;
    out += stringPrintf("%2u", i);
    out += m.rankClose;
    out += separator;
    out += stringPrintf("%3u", p.games);
    out += separator;
    // The three cases fill the same nine columns in the plain format: blanks, one year set to the
    // right, or "1998-2004".
    if (p.firstYear == 0)
      out += "         ";
    else if (p.firstYear == p.lastYear)
      out += stringPrintf("     %4u", p.firstYear);
    else
      out += stringPrintf("%4u", p.firstYear) + m.range + stringPrintf("%4u", p.lastYear);
    out += separator;
    // Half-points times 50 over games is the percentage, and adding half the divisor rounds it.
    // Three games with 5 half-points give (250 + 1) / 3 = 83. A player is created together with a
    // first game, so the divisor is not 0.
    out += stringPrintf("%3u", (p.halfPoints * 50 + p.games / 2) / p.games) + m.percent;
    out += separator;
    if (p.highRating != 0)
      out += withNumber(m.rating, p.highRating);
    else
      out += "    ";
    out += separator;
    if (colour)
      out += m.monospaceClose + ("<pi " + Escape(p.name) + ">") + Escape(p.name) + "</pi>";
    else
      out += Escape(p.name);
    if (!p.notes.empty()) {
      out += m.notesOpen;
      for (std::size_t k = 0; k < p.notes.size() && k < 8; ++k) {
        if (k > 0) out += ",";
        out += colour ? stringPrintf("<go n%u>%u</go>", p.notes[k], p.notes[k])
                      : stringPrintf("%u", p.notes[k]);
      }
      if (p.notes.size() > 8 || p.moreNotes) out += ",...";
      out += m.notesClose;
    }
    out += m.rowClose;
  }
  out += m.tableClose;
  if (format == TextFormat::Latex) out += "\\end{tabularx}\n";
  return out;
}

// Sorts the stored lines into 50 groups by the letter and first digit of their ECO code and writes
// the fullest groups with White's score. Lines without a code are left out.
std::string OpeningReport::WriteEco(std::uint32_t count) const {
  std::uint32_t games[50] = {}, halfPoints[50] = {};
  for (const auto& l : lines) {
    if (l->eco == 0) continue;
    char text[16];
    ecoToString(l->eco, text, false);
    if (text[0] < 'A' || text[0] > 'E' || text[1] < '0' || text[1] > '9') continue;
    // The check above keeps this within 0 to 49. "B42" gives 1 * 10 + 4 = 14, and group 14 is
    // later written as "B40" to "B49".
    const int g = (text[0] - 'A') * 10 + (text[1] - '0');
    ++games[g];
    halfPoints[g] += kWhiteHalfPoints[l->result];
  }
  const ReportMarkup& m = kReportMarkup[format];
  const bool latex = format == TextFormat::Latex;
  std::string out = m.tableOpen;
  if (latex) out += "\n\\begin{tabularx}{0.9\\textwidth}{rlrr}\n";
  out += m.monospaceOpen;
  const char* separator = m.numberCell;
  bool taken[50] = {};
  for (std::uint32_t i = 1; i <= count; ++i) {
    int best = -1;
    // The strict comparison gives equal groups to the lower code.
    for (int g = 0; g < 50; ++g)
      if (!taken[g] && games[g] > 0 && (best < 0 || games[g] > games[best])) best = g;
    if (best < 0) break;
    taken[best] = true;
    out += m.rowOpen;
    out += stringPrintf("%2u", i);
    out += m.rankClose;
    out += separator;
    const char letter = char('A' + best / 10);
    const int digit = best % 10;
    out += stringPrintf("%c%d0", letter, digit) + m.range + stringPrintf("%c%d9", letter, digit);
    out += separator;
    out += stringPrintf("%3u", games[best]);
    out += separator;
    out += stringPrintf("%3u", (halfPoints[best] * 50 + games[best] / 2) / games[best]) + m.percent;
    out += m.rowClose;
  }
  out += m.tableClose;
  if (latex) out += "\\end{tabularx}\n";
  out += m.monospaceClose;
  return out;
}

std::string OpeningReport::WriteMoveOrders(std::uint32_t count) const {
  // A count of 0 asks for the number of different orders instead of the list.
  if (count == 0) return stringPrintf("%u", MoveOrderCount());
  const ReportMarkup& mark = kReportMarkup[format];
  std::string out;
  for (std::uint32_t i = 0; i < count && i < moveOrders_.size(); ++i) {
    const MoveOrder& m = moveOrders_[i];
    out += mark.rankOpen;
    out += stringPrintf("%2u", i + 1);
    out += mark.orderRankClose;
    // The colour mark-up links the move order to its games, LaTeX sets it
    // as a game of its own.
    switch (format) {
      // The link uses the id that AddMoveOrderText returned, not the rank shown, because ranks
      // shift as games are added.
      case TextFormat::Colour:
        out += "<tab><darkblue>" + SelectRun(stringPrintf("mo %u", m.id)) + m.text +
               "</run></darkblue></tab>";
        break;
      case TextFormat::Latex:
        out += stringPrintf("\\newchessgame[id=%u]\\mainline{", i + 1) + m.text + "}";
        break;
      default: out += m.text;
    }
    out += format == TextFormat::Latex ? stringPrintf(" & \\textbf{(%u)}", m.games)
                                       : stringPrintf(" (%u)", m.games);
    out += mark.listEnd;
  }
  return out;
}

// The names must follow the bit order of positionThemes. The percentages are of the report's
// games, those with the excluded move included.
std::string OpeningReport::WriteThemes(const char* title,
                                       const char* const names[kReportThemes]) const {
  // The title's "%u" is replaced as text: a script's text is never a format.
  // It reaches the mark-up escaped, as the theme names and the table's title.
  std::string heading = title;
  const std::size_t at = heading.find("%u");
  if (at != std::string::npos) heading.replace(at, 2, std::to_string(kReportThemeMoves));
  heading = Escape(heading);
  const ReportMarkup& m = kReportMarkup[format];
  const bool latex = format == TextFormat::Latex, html = format == TextFormat::Html,
             colour = format == TextFormat::Colour;
  std::string out;
  if (latex)
    out += "\\begin{center}\n" + heading + "\n\\end{center}\n";
  else
    out += heading + (html ? "<br>\n" : "\n");
  std::size_t width = 0;
  for (std::uint32_t i = 0; i < kReportThemes; ++i) width = std::max(width, std::strlen(names[i]));
  out += m.tableOpen;
  if (latex) out += "\n\\begin{tabularx}{0.9\\textwidth}{XrXr} \\hline \n";
  out += m.monospaceOpen;
  auto cell = [&](std::uint32_t i) {
    std::string name = Escape(names[i]);
    // Padding is measured on the name before escaping, as an escaped character takes several
    // characters in the text but one on the page.
    std::string pad(width - std::strlen(names[i]), ' ');
    if (colour)
      name = "<darkblue>" + SelectRun(stringPrintf("theme %u", i)) + name + "</run></darkblue>";
    const std::uint32_t pct =
        reportGames == 0 ? 0 : (themeCounts[i] * 100 + reportGames / 2) / reportGames;
    const std::string value = stringPrintf("%3u", pct) + m.percent;
    if (html) return "<td>" + name + pad + "</td><td align=\"right\">" + value + "</td>";
    if (latex) return name + pad + " & " + value;
    return name + pad + value;
  };
  // Two themes share a row, i on the left and i + 5 on the right, so the ten themes take five
  // rows.
  for (std::uint32_t i = 0; i < 5; ++i) {
    if (html)
      out += "<tr>" + cell(i) + "<td>" + "  " + "</td>" + cell(i + 5) + "</tr>\n";
    else if (latex)
      out += cell(i) + " & " + cell(i + 5) + " \\\\ \n";
    else
      out += "  " + cell(i) + "  " + cell(i + 5) + "\n";
  }
  out += m.tableClose;
  if (latex) out += "\\end{tabularx}\n";
  out += m.monospaceClose;
  return out;
}

// The columns are the eight classes of endMaterialClass, so head 3, "R,BN", belongs to class 1 +
// 2. Both rows are shares of their own totals, and a total of 0 gives zeros.
std::string OpeningReport::WriteEndMaterial(const char* reportLabel, const char* allLabel) const {
  static constexpr const char* kHeads[8] = {"     P", "    BN", "     R", "  R,BN",
                                            "     Q", "  Q,BN", "   Q,R", "Q,R,BN"};
  const ReportMarkup& m = kReportMarkup[format];
  const bool latex = format == TextFormat::Latex, html = format == TextFormat::Html,
             colour = format == TextFormat::Colour;
  std::uint32_t reportTotal = 0, allTotal = 0;
  for (std::uint32_t c = 0; c < kReportMaterialClasses; ++c) {
    reportTotal += reportMaterial[c];
    allTotal += allMaterial[c];
  }
  auto percent = [](std::uint32_t n, std::uint32_t total) {
    return total == 0 ? 0u : (total / 2 + n * 100) / total;
  };
  std::string out;
  // One more than the longer label, which leaves a gap before the numbers and keeps the padding in
  // the row lambda from going below zero.
  const std::size_t labelWidth = std::max(std::strlen(reportLabel), std::strlen(allLabel)) + 1;
  out += m.tableOpen;
  if (latex) out += "\n\\begin{tabularx}{0.8\\textwidth}{Xl*{7}{p{0.8cm}}}\n\\hline\n";
  out += m.monospaceOpen;
  // The head row.
  if (latex) {
    out +=
        " & \\hspace*{\\fill}{\\R}\\hspace*{\\fill} & \\hspace*{\\fill}{\\Q}\\hspace*{\\fill}"
        " & \\hspace*{\\fill}{\\Q \\R}\\hspace*{\\fill} \\\\\n";
    static constexpr const char* kFigurines[8] = {
        "{{\\p}}", "{\\B \\N}",     "{\\R}",     "{\\R \\B \\N}",
        "{\\Q}",   "{\\Q \\B \\N}", "{\\Q \\R}", "{\\Q \\R \\B \\N}"};
    for (std::uint32_t c = 0; c < 8; ++c)
      out += std::string(" & \\hspace*{\\fill}") + kFigurines[c] + "\\hspace*{\\fill}";
    out += " \\\\\n\\hline\n";
  } else {
    if (html) out += "<tr><td>";
    if (!html) out += std::string(labelWidth, ' ');
    for (std::uint32_t c = 0; c < 8; ++c) {
      char head[16];
      // The heads are constants and translateSanPieces writes into its text, so each head is
      // copied first.
      std::snprintf(head, sizeof head, "%s", kHeads[c]);
      if (!latex) translateSanPieces(head, languageIndex.load());
      if (html) out += "</td><td align=\"right\">";
      out += head;
    }
    out += html ? "</td></tr>\n" : "\n";
  }
  auto row = [&](const char* label, const std::uint32_t* counts, std::uint32_t total, bool links) {
    std::string line;
    if (html) line += "<tr><td>";
    line += Escape(label);
    if (!html && !latex) line += std::string(labelWidth - std::strlen(label), ' ');
    for (std::uint32_t c = 0; c < 8; ++c) {
      std::string value = stringPrintf("%5u", percent(counts[c], total));
      if (latex) value = "\\multicolumn{1}{r}{" + value + "\\%}";
      // The database row is written with links off, because the select command works on the
      // report's own games.
      if (links && colour)
        value = "<darkblue>" + SelectRun(stringPrintf("end %u", c)) + value + "</run></darkblue>";
      if (html) line += "</td><td align=\"right\">";
      if (latex) line += " & ";
      line += value;
    }
    line += html ? "</td></tr>\n" : latex ? " \\\\\n" : "\n";
    return line;
  };
  out += row(reportLabel, reportMaterial, reportTotal, true);
  out += row(allLabel, allMaterial, allTotal, false);
  out += m.tableClose;
  if (latex) out += "\\hline\n\\end{tabularx}\n";
  out += m.monospaceClose;
  return out;
}

// Fills average rating, number of rated games, the other side's score in percent, and the
// performance that score means against the average. For White with 2400 winning and 2500 drawing,
// Black has 1 half-point: average 2450, 2 games, (1 + 50) / 2 = 25 percent. Unrated games are left
// out, and with no rated game all four are 0.
void OpeningReport::EloStats(bool black, std::uint32_t out[4]) const {
  std::uint64_t sum = 0;
  std::uint32_t n = 0, halfPoints = 0;
  for (const auto& l : lines) {
    const std::uint32_t rating = black ? l->blackElo : l->whiteElo;
    if (rating == 0) continue;
    ++n;
    sum += rating;
    // The score of the other side against these ratings.
    halfPoints += kWhiteHalfPoints[black ? l->result : kReversedResult[l->result]];
  }
  if (n == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  const auto average = std::uint32_t((sum + n / 2) / n);
  const std::uint32_t percentage = std::min<std::uint32_t>((n / 2 + halfPoints * 50) / n, 100);
  out[0] = average;
  out[1] = n;
  out[2] = percentage;
  out[3] = std::uint32_t(performanceRating(average, percentage));
}

// ------------------------------------------------------------ theory table

namespace {

// The largest r with r * r <= n, found by counting up, which is quick enough for the small game
// counts it is used on.
std::uint32_t integerSquareRoot(std::uint32_t n) {
  std::uint32_t r = 0;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// The common prefix of two lines' stored moves, stopping at an empty move.
std::uint32_t commonPrefix(const ReportLine& a, const ReportLine& b) {
  // The result is the place of the first difference. If one line ends earlier, its empty text ends
  // the prefix, so unused places must hold empty texts.
  std::uint32_t j = 0;
  while (j < kReportStoredMoves && a.stored[j][0] != '\0' &&
         std::strcmp(a.stored[j], b.stored[j]) == 0)
    ++j;
  return j;
}

// Orders lines[begin, end) by their move at `index`, and each group of two
// or more lines by the following moves.
void sortReportLines(std::vector<ReportLine*>& lines, std::size_t begin, std::size_t end,
                     std::uint32_t index) {
  // The recursion ends at a single line or after the last stored move. Each level handles one ply.
  if (end - begin < 2 || index >= kReportStoredMoves) return;
  struct Group {
    std::string move;
    std::vector<ReportLine*> members;  // in arrival order
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t i = begin; i < end; ++i) {
    const std::string move = lines[i]->stored[index];
    auto [it, added] = at.emplace(move, groups.size());
    if (added) groups.push_back({move, {}});
    groups[it->second].members.push_back(lines[i]);
  }
  // Finished lines come first, then small groups before large ones, so the main branch ends up at
  // the bottom. Single lines go by rating, lowest first, and the move text settles the rest. With
  // one d4 and three e4 lines, d4 stands above e4.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.move.empty() != b.move.empty()) return a.move.empty();
    if (a.members.size() != b.members.size()) return a.members.size() < b.members.size();
    if (a.members.size() == 1 && a.members[0]->sortKey != b.members[0]->sortKey)
      return a.members[0]->sortKey < b.members[0]->sortKey;
    return a.move < b.move;
  });
  std::size_t place = begin;
  for (Group& g : groups) {
    const std::size_t start = place;
    // Members are written back in reverse arrival order, which the next level then takes as their
    // arrival order.
    for (auto it = g.members.rbegin(); it != g.members.rend(); ++it) lines[place++] = *it;
    // Lines that have ended share the empty move and have nothing further to compare, so that
    // group is not sorted again.
    if (!g.move.empty() && g.members.size() >= 2) sortReportLines(lines, start, place, index + 1);
  }
}

}  // namespace

std::uint32_t OpeningReport::TableLineCount() const {
  return std::min<std::uint32_t>(std::uint32_t(lines.size()), maxTableGames);
}

// Grows with the square root of the table's games: 100 games give 75, root 8, and so 11 rows.
// PrepareTable still limits the number to between 5 and 20.
std::uint32_t OpeningReport::DefaultRows() const {
  return integerSquareRoot(TableLineCount() * 3 / 4) + 3;
}

// Takes back what the last table left on the lines. The links and rows are plain pointers to lines
// the store owns, so dropping them frees nothing.
void OpeningReport::ClearNotes() {
  for (auto& l : lines) {
    l->noteNumber = 0;
    l->noteLink = nullptr;
    l->divergencePly = 0;
  }
  noteCounter_ = 0;
  rows_.clear();
}

// Chooses the table's lines, sorts them so that similar lines are neighbours, and folds neighbours
// together until the wanted number of rows is left. Folded lines hang on their row's line through
// noteLink and become notes. This reorders `lines`, so a place remembered from before no longer
// names the same line.
void OpeningReport::PrepareTable(std::uint32_t wantedRows) {
  const std::uint32_t tableLines = TableLineCount();
  if (lines.size() > tableLines) {
    // The best rated first; among equal keys the later stored line first.
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::partial_sort(order.begin(), order.begin() + tableLines, order.end(),
                      [this](std::size_t a, std::size_t b) {
                        if (lines[a]->sortKey != lines[b]->sortKey)
                          return lines[a]->sortKey > lines[b]->sortKey;
                        return a > b;
                      });
    std::vector<std::unique_ptr<ReportLine>> sorted;
    std::vector<bool> used(lines.size(), false);
    for (std::uint32_t i = 0; i < tableLines; ++i) {
      // A line is moved out here, and `used` records that its place is now empty so that the loop
      // below doesn't carry it over again.
      sorted.push_back(std::move(lines[order[i]]));
      used[order[i]] = true;
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (!used[i]) sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
    // The heap names lines by place, which the reordering has changed. AddLine builds it anew when
    // it finds it empty.
    lowHeap_.clear();
  }
  std::vector<ReportLine*> table;
  for (std::uint32_t i = 0; i < tableLines; ++i) table.push_back(lines[i].get());
  sortReportLines(table, 0, table.size(), 0);
  // Ownership of the whole range is given up before any pointer is set again. The table holds the
  // same lines in another order, and resetting a place that still owned its line would delete a
  // line needed elsewhere.
  for (std::uint32_t i = 0; i < tableLines; ++i) lines[i].release();
  for (std::uint32_t i = 0; i < tableLines; ++i) lines[i].reset(table[i]);

  ClearNotes();
  for (ReportLine* l : table) rows_.push_back({l, 1, kWhiteHalfPoints[l->result]});
  const std::uint32_t limit = std::clamp<std::uint32_t>(wantedRows, 5, 20);
  // Folds row d into the row below it. The upper line and its chain go in front of the chain the
  // lower line already had: if A with note a joins B with note b, B is followed by A, a, b. Games
  // and half-points are added, so no game drops out of the score.
  auto mergeRows = [this](std::size_t d) {
    Row& from = rows_[d];
    Row& into = rows_[d + 1];
    ReportLine* chain = from.line;
    ReportLine* last = chain;
    while (last->noteLink != nullptr) last = last->noteLink;
    last->noteLink = into.line->noteLink;
    into.line->noteLink = chain;
    into.games += from.games;
    into.halfPoints += from.halfPoints;
    rows_.erase(rows_.begin() + long(d));
  };
  // Folds rows that would look alike: equal in all stored moves, equal in the 16 plies shown, or
  // the upper line ending inside the lower one. After a fold r stays, as a new row now stands
  // there and must be compared with the next.
  for (std::size_t r = 0; r + 1 < rows_.size();) {
    const std::uint32_t j = commonPrefix(*rows_[r].line, *rows_[r + 1].line);
    if (j >= kReportStoredMoves || j > 15 || j == rows_[r].line->storedCount)
      mergeRows(r);
    else
      ++r;
  }
  // Folds the pair with the fewest games until the limit is met. The limit is at least 5, so there
  // are six or more rows here and rows_[1] exists.
  while (rows_.size() > limit) {
    std::size_t best = 0;
    std::uint32_t bestGames = rows_[0].games + rows_[1].games;
    for (std::size_t j = 1; j + 1 < rows_.size(); ++j) {
      // A row may join the one below only if it shares more moves with it than with the one above.
      // Otherwise it would be pulled away from its nearer relative.
      if (commonPrefix(*rows_[j].line, *rows_[j + 1].line) <=
          commonPrefix(*rows_[j - 1].line, *rows_[j].line))
        continue;
      const std::uint32_t games = rows_[j].games + rows_[j + 1].games;
      if (games < bestGames) {
        best = j;
        bestGames = games;
      }
    }
    mergeRows(best);
  }
  // Records the ply where each folded line leaves its row's line. MarkNotes puts the note mark at
  // that ply.
  for (Row& row : rows_)
    for (ReportLine* n = row.line->noteLink; n != nullptr; n = n->noteLink)
      n->divergencePly = commonPrefix(*n, *row.line);
}

std::string OpeningReport::ScoreHeader() const {
  // With 10 wins, 5 draws and 5 losses, 25 half-points are written as 12 and ".5", and 625 per
  // mille rounds to 63: " +10 =5 -5 (12.5/20: 63%)".
  const std::uint32_t w = tableResults[1], b = tableResults[2], d = tableResults[3];
  std::string out =
      stringPrintf(" +%u =%u %s%u (%u", w, d, kReportMarkup[format].range, b, (d + 2 * w) / 2);
  if (d % 2) out += ".5";
  const std::uint32_t perMille = tableGames == 0 ? 0 : (w * 1000 + d * 500) / tableGames;
  out += stringPrintf("/%u: %u", tableGames, (perMille + 5) / 10);
  out += format == TextFormat::Latex ? "\\%)}" : "%)\n";
  return out;
}

// The move number text of stored move `index` of a line.
std::string OpeningReport::MoveNumber(std::uint32_t index, bool always) const {
  // With Black to move, stored move 0 repeats the last move of the base line, so counting starts
  // one ply earlier. After 1.e4 e5 2.Nf3 the start is 2: index 0 gives "2." and index 1 gives
  // "2..." or, without `always`, nothing.
  const std::uint32_t start =
      std::uint32_t(baseLine.size()) - (whiteToMove || baseLine.empty() ? 0 : 1);
  const std::uint32_t ply = start + index;
  if (ply % 2 == 0) return stringPrintf("%u.", ply / 2 + 1);
  return always ? stringPrintf("%u...", ply / 2 + 1) : std::string();
}

// One row of the theory table: its 16 moves (the ones it shares with the
// row above as "..."), their note marks, and the row's games and score.
std::string OpeningReport::TableRow(std::size_t r) {
  const bool latex = format == TextFormat::Latex, html = format == TextFormat::Html,
             colour = format == TextFormat::Colour;
  const Row& row = rows_[r];
  const ReportLine& line = *row.line;
  const std::uint32_t repeated = r == 0 ? 0 : commonPrefix(line, *rows_[r - 1].line);
  const std::uint32_t pct = (row.halfPoints * 50 + row.games / 2) / row.games;
  std::string first, second;
  if (latex) first = stringPrintf("\\textbf{%u}", unsigned(r + 1));
  if (html) first = stringPrintf("</tr>\n<tr><th>%u</th>\n", unsigned(r + 1));
  if (!latex && !html) {
    first = stringPrintf("%2u  ", unsigned(r + 1));
    second = "    ";
  }
  // Even plies are White's and go on the first text line, odd plies are Black's and go below.
  // MarkNotes runs for every ply, shown or not, and numbers notes as it goes, so each row must be
  // written once and in order.
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t note = MarkNotes(row, k);
    std::string cell;
    // Counts the characters the reader sees. Tags and links are left out, or the padding to nine
    // columns would come out too short.
    std::size_t visible = 0;
    if (k < repeated) {
      cell = "...";
      visible = 3;
    } else if (line.stored[k][0] != '\0') {
      // Check and capture signs are dropped to keep the cells narrow, while the stored move keeps
      // them.
      std::string compact;
      for (const char* c = line.stored[k]; *c; ++c)
        if (*c != '+' && *c != 'x') compact += *c;
      const std::string shown = Move(compact);
      visible = shown.size();
      if (colour) {
        std::string moves = WriteLine(false);
        // The link replays the whole line from the start of the game. WriteLine already ends with
        // stored move 0 when Black is to move, so that one is skipped.
        const std::uint32_t from = whiteToMove || baseLine.empty() ? 0 : 1;
        for (std::uint32_t m = from; m <= k; ++m) {
          std::string c2;
          for (const char* c = line.stored[m]; *c; ++c)
            if (*c != '+' && *c != 'x') c2 += *c;
          moves += " " + Move(c2);
        }
        cell = "<darkblue><run importMoveListTrans {" + moves + "}>" + shown + "</run></darkblue>";
      } else {
        cell = latex ? compact : shown;
      }
    }
    if (note != 0) {
      const std::string n = std::to_string(note);
      if (latex)
        cell += "$^{" + n + "}$";
      else if (html)
        cell += "<sup><a href=\"#note" + n + "\">" + n + "</a></sup>";
      else if (colour)
        cell += "<red><go n" + n + "><N" + n + ">[" + n + "]</N" + n + "></go></red>";
      else
        cell += "[" + n + "]";
      // The two extra characters are the brackets: "Nf3" with note 12 takes 3 + 4 = 7 columns and
      // gets two spaces.
      visible += n.size() + 2;
    }
    std::string& target = k % 2 == 0 ? first : second;
    if (latex) {
      // LaTeX and HTML put both moves into one cell with a break between them, so `second` stays
      // empty there. LaTeX gets the break when White's move above it is shown.
      if (k % 2 == 0)
        first += " & " + cell;
      else if (line.stored[k - 1][0] != '\0' || k - 1 < repeated)
        first += " \\newline " + cell;
      else
        first += cell;
    } else if (html) {
      if (k % 2 == 0)
        first += " <td> " + cell;
      else
        first += " <br> " + cell + " </td>\n";
    } else {
      target += cell;
      if (visible < 9) target += std::string(9 - visible, ' ');
    }
  }
  if (latex) return first + stringPrintf(" & %u & %u\\%% \\\\\n", row.games, pct);
  if (html) return first + stringPrintf(" <td>%u: %u%% </td> ", row.games, pct);
  return first + stringPrintf("%2u:", row.games) + "\n" + second + stringPrintf("%2u%%", pct) +
         "\n\n";
}

// The order of the steps matters: PrepareTable builds the rows, writing the rows numbers the
// notes, and WriteNotes then prints the notes with those numbers. Title and comment are escaped
// for the format.
std::string OpeningReport::Print(std::uint32_t wantedRows, const char* title, const char* comment) {
  PrepareTable(wantedRows);
  const bool latex = format == TextFormat::Latex, html = format == TextFormat::Html,
             colour = format == TextFormat::Colour;
  std::string out;
  const std::string rule = std::string(79, '-') + "\n";
  // The number of the first of the eight move columns. A base line of 3 plies gives 5 / 2 = 2,
  // since the column begins with White's second move, and one of 4 plies gives 3.
  const std::uint32_t firstNumber = (std::uint32_t(baseLine.size()) + 2) / 2;
  const std::string titleText = Escape(title);
  const std::string commentText = comment != nullptr ? Escape(comment) : std::string();
  if (latex) {
    out += "\\renewcommand{\\arraystretch}{1.15}\n\\twocolumn[\n" + titleText +
           "\\begin{center}\n\\begin{tabularx}{0.97\\textwidth}{r*{8}Xr@{: }l}\n\\hline\n"
           "\\multicolumn{11}{p{13cm}}{\\textbf{" +
           WriteLine(true) + "}: \\mbox{" + ScoreHeader() + "} \\\\\n\\hline\n";
    for (std::uint32_t i = 0; i < 8; ++i) out += stringPrintf(" & %u", firstNumber + i);
    out += " & \\multicolumn{2}{c}{} \\\\\n";
  } else if (html) {
    out += titleText + "<center>" + WriteLine(true) + ": " + ScoreHeader();
    out += "<table border=0 cellspacing=0 cellpadding=4>\n<tr><th></th>";
    for (std::uint32_t i = 0; i < 8; ++i)
      out += stringPrintf("<th align=\"left\">%u</th>", firstNumber + i);
  } else {
    out += titleText + "\n";
    if (colour) out += "<tt>";
    out += rule + " ";
    if (!baseLine.empty()) {
      if (colour)
        out += "<darkblue><run importMoveListTrans {" + WriteLine(false) + "}>" + WriteLine(true) +
               "</run></darkblue>";
      else
        out += WriteLine(true);
      out += ":";
    }
    out += ScoreHeader() + rule + "  ";
    for (std::uint32_t i = 0; i < 8; ++i) out += stringPrintf(" %3u     ", firstNumber + i);
    out += "\n" + rule;
  }

  for (std::size_t r = 0; r < rows_.size(); ++r) out += TableRow(r);
  if (latex) {
    out += "\\hline\n";
    if (!commentText.empty()) out += "\\multicolumn{11}{r}{\\em " + commentText + "}\n";
    out += "\\end{tabularx}\n\\end{center}\n]\n";
  } else if (html) {
    out += "</tr>\n</table>";
    if (!commentText.empty()) out += commentText + "\n";
    out += "</center>";
  } else {
    out += rule;
    if (!commentText.empty()) out += commentText + "\n";
    out += "\n";
    if (colour) out += "</tt>";
  }
  out += WriteNotes();
  return out;
}

// Gives the note number to print at ply k of a row, or 0 for none, and numbers the lines that
// belong to it. It counts up noteCounter_, so it depends on plies being asked in rising order.
std::uint32_t OpeningReport::MarkNotes(const Row& row, std::uint32_t k) {
  ReportLine& line = *row.line;
  bool marked = false;
  std::uint32_t number = 0;
  bool ownNumbered = false;
  // The row's own game gets its note at its last stored move, or at the sixteenth ply when it runs
  // on past the table.
  if (line.storedCount == k + 1 || (line.storedCount > 16 && k == 15)) {
    line.noteNumber = ++noteCounter_;
    number = noteCounter_;
    marked = true;
    ownNumbered = true;
  }
  for (ReportLine* n = line.noteLink; n != nullptr; n = n->noteLink) {
    if (n->divergencePly == k) {
      if (!marked) {
        ++noteCounter_;
        marked = true;
      }
      // Lines that leave the row at the same ply share one note, and share it with the row's own
      // game if that is noted here too.
      number = noteCounter_;
      n->noteNumber = number;
    } else if (n->noteNumber == 0 && ownNumbered) {
      // Lines still without a number when the row's own game gets its note follow the row beyond
      // this ply. They join that note, and their moves are written from the ply after it.
      n->noteNumber = line.noteNumber;
      n->divergencePly = k + 1;
    }
  }
  return marked ? number : 0;
}

// Goes through the lines once for each note and writes the games that carry its number. Lines
// without a note have number 0, which the count from 1 never meets.
std::string OpeningReport::WriteNotes() const {
  if (noteCounter_ == 0) return std::string();
  const ReportMarkup& m = kReportMarkup[format];
  std::string out = m.notesHead;
  for (std::uint32_t note = 1; note <= noteCounter_; ++note) {
    const std::string n = std::to_string(note);
    switch (format) {
      case TextFormat::Html: out += "<li><a name=\"note" + n + "\"></a> "; break;
      case TextFormat::Latex: out += "$^{" + n + "}$"; break;
      case TextFormat::Colour:
        // The table's mark leads to "n" plus the number and is itself named "N" plus the number.
        // Here it is the other way round, so each leads to the other.
        out += "<tab><red><go N" + n + "><n" + n + ">[" + n + "]</n" + n + "></go></red>  ";
        break;
      case TextFormat::Plain: out += "[*" + n + "*]  ";
    }
    const ReportLine* previous = nullptr;
    // Backwards through the sorted lines, so the larger branches and higher-rated games come
    // before the small ones.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const ReportLine& l = **it;
      if (l.noteNumber != note) continue;
      std::uint32_t from = l.divergencePly;
      if (previous != nullptr) {
        // A further game is written from where it parts from the game before it. If that is no
        // later than the ply where it left the row, and the earlier game went on there, it starts
        // anew after a full stop. Otherwise it follows after a semicolon.
        const std::uint32_t prefix = commonPrefix(l, *previous);
        if (l.divergencePly >= prefix && prefix < previous->storedCount)
          out += std::string(".") + m.noteContinued;
        else
          out += m.noteBetween;
        from = prefix;
      }
      bool firstMove = true;
      for (std::uint32_t i = from; i < l.storedCount; ++i) {
        const std::string move = Move(l.stored[i]);
        // The first move carries its number even when it is Black's, as in "7...", because nothing
        // before it gives the place. Later Black moves follow White's and need none.
        if (firstMove) {
          out += m.noteMovesOpen + MoveNumber(i, true) + move + m.noteMovesClose;
          firstMove = false;
        } else {
          const std::string number = MoveNumber(i, false);
          out += " " + number + move;
        }
      }
      out += " " + WriteGame(l, false, false);
      previous = &l;
    }
    out += std::string(".") + m.noteEnd;
  }
  out += m.notesEnd;
  return out;
}
