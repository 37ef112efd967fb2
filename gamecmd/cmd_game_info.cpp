// ko_game info: the mark-up text of the game information panel (players,
// ratings, result, event, date, ECO and opening, last and next move, length,
// material, comment, variations, tablebase line, FEN), or one field of the
// current game when a query word is given. It only reads the current game.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dynamic_string.h"
#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "gamecmd/cmd_eco.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/tablebase_report.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_index.h"
#include "storage/position_book.h"

namespace {

// The words, in the order in which a prefix picks the first of them.
enum InfoWord {
  // The order here carries two rules. The option words that take a value stand before kWhite, and
  // gameInfo tells them from the query words by comparing with it. Each position must also match
  // the same place in kWords.
  kHideNextMove,
  kMaterialValue,
  kTablebaseMode,
  kFen,
  kCommentFull,
  kCommentWidth,
  kCommentHeight,
  kWhite,
  kBlack,
  kEvent,
  kSite,
  kRound,
  kDate,
  kYear,
  kResult,
  kNextMove,
  kPreviousMove,
  kNextMoveNT,
  kPreviousMoveNT,
  kNextMoveUCI,
  kPreviousMoveUCI,
  kDuplicate,
  kHalfMoves,
  kWordCount
};
// Indexed by InfoWord, so a new word must be put at the same place in both lists. Where one word
// begins another, the shorter has to come first: "nextMove" stands before "nextMoveNT", or the
// full word "nextMove" would pick the wrong entry.
constexpr const char* kWords[kWordCount] = {"-hideNextMove",  "-materialValue", "-tb",
                                            "-fen",           "-cfull",         "-cwidth",
                                            "-cheight",       "white",          "black",
                                            "event",          "site",           "round",
                                            "date",           "year",           "result",
                                            "nextMove",       "previousMove",   "nextMoveNT",
                                            "previousMoveNT", "nextMoveUCI",    "previousMoveUCI",
                                            "duplicate",      "halfmoves"};

// Serves as width and height at once: as a height it turns line breaks into "<br>", as a width it
// still cuts a comment after 99999 characters.
constexpr std::uint32_t kFullComment = 99999;

// The values that hold when an option is not given. The material line is added just for a
// materialValue of 0, so the default of 1 leaves it out.
struct InfoOptions {
  bool hideNextMove = false;
  std::int32_t materialValue = 1;
  std::uint32_t tablebaseMode = 2;
  bool fen = false;
  std::uint32_t commentWidth = 70;
  std::uint32_t commentHeight = 1;
};

// Takes the first match and does not look for ambiguity: "r" gives round, not result, and "-c"
// gives -cfull. A caller who wants a later word must type enough to rule out the earlier ones,
// such as "nextMoveU". Answers -1 when nothing matches.
int pickWord(const char* word) {
  for (int i = 0; i < kWordCount; ++i)
    if (stringIsPrefix(word, kWords[i])) return i;
  return -1;
}

// Works on a copy because the piece letters are replaced in place; the caller's SAN stays in
// English.
std::string translated(const char* san) {
  char text[kSanSize];
  std::snprintf(text, sizeof text, "%s", san);
  translateSanPieces(text, languageIndex.load());
  return text;
}

// Stops at the count or at the first zero entry, whichever comes first. The buffer is reused for
// each NAG, which works because its text is appended to the string before the next round.
std::string nagTexts(const MoveNode* node) {
  std::string out;
  char buffer[64];
  for (unsigned i = 0; i < node->nagCount && node->nags[i] != 0; ++i)
    out += nagToText(node->nags[i], TextFormat::Plain, true, buffer);
  return out;
}

// Answers one field of the current game.
int answerQuery(Tcl_Interp* interp, int word, Game& game) {
  char san[kSanSize];
  switch (word) {
    case kWhite: return textResult(interp, game.white);
    case kBlack: return textResult(interp, game.black);
    case kEvent: return textResult(interp, game.event);
    case kSite: return textResult(interp, game.site);
    case kRound: return textResult(interp, game.round);
    case kDate: {
      char text[kDateTextSize];
      return textResult(interp, dateToText(game.date, text));
    }
    case kYear: return resultFromUnsigned(interp, dateYear(game.date));
    case kResult: {
      // The mask keeps the index within the four texts whatever the stored value. Result 3, the
      // draw, is answered as "=-=".
      static constexpr const char* results[] = {"*", "1-0", "0-1", "=-="};
      return textResult(interp, results[game.result & 3]);
    }
    case kNextMove:
    case kNextMoveNT:
      // Both words fetch the same SAN; the NT form hands it out without the translated piece
      // letters.
      game.GetNextMoveSan(san);
      return textResult(interp, word == kNextMove ? translated(san) : std::string(san));
    case kPreviousMove:
    case kPreviousMoveNT:
      game.GetPrevMoveSan(san);
      return textResult(interp, word == kPreviousMove ? translated(san) : std::string(san));
    case kNextMoveUCI: game.GetNextMoveCoord(san); return textResult(interp, san);
    case kPreviousMoveUCI: game.GetPrevMoveCoord(san); return textResult(interp, san);
    case kDuplicate: {
      const BaseSlot& slot = *currentSlot;
      std::uint32_t value = 0;
      // The link table may be absent and the current game may not be a stored one; both cases
      // answer 0 instead of reading outside the table.
      if (slot.duplicateLinks && slot.currentGameNumber < slot.numGames)
        value = std::uint32_t(slot.duplicateLinks[slot.currentGameNumber]);
      return resultFromUnsigned(interp, value);
    }
    // Only halfmoves gets here, since gameInfo passes no option word. The answer is in plies,
    // unlike the length in the panel text, which is in full moves.
    default: return resultFromUnsigned(interp, game.plyCount);
  }
}

// " <gray>(e 2345)</gray>" and the like, or nothing without a rating.
void appendRating(std::string& out, std::uint16_t elo, const char* name, const Game& game) {
  char text[64];
  // A rating stored in the game wins; the estimate below is asked for only when the stored value
  // is 0.
  if (elo != 0) {
    std::snprintf(text, sizeof text, " <gray>(%u)</gray>", unsigned(elo));
    out += text;
    return;
  }
  const BaseSlot* slot = currentSlot;
  const IndexEntry* entry = nullptr;
  // The entry stays null when the current game has no place in the index, and the estimate is then
  // made without it.
  if (slot->currentGameNumber < slot->numGames && slot->index)
    entry = slot->index->GetEntry(slot->currentGameNumber);
  const std::uint16_t estimate = estimatePlayerElo(slot, name, game.date, game.GetEvent(), entry);
  if (estimate == 0) return;
  std::snprintf(text, sizeof text, " <gray>(e %u)</gray>", unsigned(estimate));
  out += text;
}

void appendPlayer(std::string& out, const char* lead, const char* name, const char* tag) {
  out += lead;
  // Only a name that is exactly "?" becomes the link that opens the save dialogue for that tag.
  // Other names are escaped once and used twice, as the argument of the player link and as its
  // visible text.
  if (std::strcmp(name, "?") == 0) {
    out += std::string("<gbold><run gameSave -1 ") + tag + ">?</run></gbold>";
  } else {
    const std::string shown = escapeColourText(name);
    out += "<gbold><pi " + shown + ">" + shown + "</pi></gbold>";
  }
}

// The comment with its embedded commands removed, '<' and '>' escaped and
// line breaks shown as the height asks, cut after `width` characters at
// the end of the word then running, "..." when more remains.
void appendComment(std::string& out, const char* comment, const InfoOptions& o) {
  std::string text = comment;
  // The stripping shortens the text inside the string's own buffer, so the string still has its
  // old size afterwards. The resize brings it back to the new terminator; without it the loops
  // below would run on into leftover bytes.
  stripAllAnnotations(text.data());
  text.resize(std::strlen(text.c_str()));
  auto put = [&](char c) {
    if (c == '<')
      out += "<lt>";
    else if (c == '>')
      out += "<gt>";
    else if (c == '\n')
      out += o.commentHeight < 2 ? " " : "<br>";
    else
      out += c;
  };
  // The width counts characters: the bytes of one UTF-8 character are never
  // parted.
  auto continuation = [&](std::size_t at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. An é is stored as C3 A9: C3 counts as
    // one character and A9 follows it uncounted.
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  std::size_t i = 0;
  // With a width of 5, "Good move here" first gives "Good " and stops before the "m". The part
  // below then finishes the word, and as text remains the result is "Good move...". With "Good
  // move" the word ends the comment and no dots are added.
  for (std::uint32_t shown = 0; i < text.size() && shown < o.commentWidth; ++shown) {
    put(text[i++]);
    while (continuation(i)) put(text[i++]);
  }
  if (i < text.size()) {
    for (; i < text.size() && text[i] != ' ' && text[i] != '\n'; ++i) put(text[i]);
    if (i < text.size()) out += "...";
  }
}

std::string infoText(Tcl_Interp* interp, Game& game, const InfoOptions& o) {
  const Position& pos = *game.currentPosition;
  // Plies 0 and 1 both belong to move 1, ply 2 starts move 2. This is the number of the move about
  // to be played, which is why the last move needs a correction further down.
  const unsigned moveNumber = pos.ply / 2u + 1u;
  const bool whiteToMove = pos.sideToMove == WHITE;
  const bool inVariation = game.depth > 0;
  const bool shown = !o.hideNextMove;
  char number[64];
  std::string out;

  appendPlayer(out, "<center>", game.GetWhite(), "white");
  appendRating(out, game.whiteElo, game.GetWhite(), game);
  appendPlayer(out, "    --    ", game.GetBlack(), "black");
  appendRating(out, game.blackElo, game.GetBlack(), game);
  // The result is held back together with the next move, as are the variations and the tablebase
  // line.
  if (game.result != 0 && shown)
    out += std::string("    (") + gameResultTexts[game.result & 3] + ")";
  out += "</center>";

  out += std::string("<br>") + trMessage(interp, "Event", "Event") + " : <blue>";
  // Only the first character is tested, so a tag that starts with '?' counts as unknown. The save
  // link appears when event and site are both unknown; a known site is shown even beside an
  // unknown event.
  if (game.event[0] == '?' && game.site[0] == '?')
    out += "<run gameSave -1 event>?</run>";
  else if (game.site[0] == '?')
    out += "<run ::crosstab::Open>" + escapeColourText(game.GetEvent()) + "</run>";
  else
    out += "<run ::crosstab::Open>" + escapeColourText(game.GetEvent()) + ", " +
           escapeColourText(game.GetSite()) + "</run>";
  out += "</blue>";

  char date[kDateTextSize];
  dateToText(game.date, date);
  // Unknown parts are trimmed off before the test, so a leading '?' means that not even the year
  // is known. The bracket opened here is closed by the round branch, which therefore has to follow
  // in both cases.
  dateTextTrimUnknown(date);
  if (date[0] == '?')
    out += "  (<blue><run gameSave -1 date>?</run></blue>";
  else
    out += std::string("  (") + date;
  if (game.round[0] == '?')
    out += ")";
  else
    out += std::string(", ") + trMessage(interp, "Round", "Round") + " " +
           escapeColourText(game.GetRound()) + ")";

  if (game.eco != 0) {
    char code[kEcoTextSize];
    ecoToString(game.eco, code, true);
    // The link takes the three-character code without its extension, while the visible text keeps
    // the full one: "B12c" is shown and B12 is opened.
    const std::string three = std::string(code).substr(0, 3);
    out += "   <blue><run ::windows::eco::Refresh " + three + ">" + code + "</run></blue>";
  }
  // This looks up the position on the board, independently of the code stored in the game above.
  // The two can differ, and the book's name goes into brackets when the stored code is already
  // shown.
  if (ecoBook != nullptr && ecoBook->Size() > 0) {
    DynamicString opcode;
    if (ecoBook->FindOpcode(pos, "eco", &opcode) == OK && opcode.data != nullptr) {
      char code[kEcoTextSize];
      ecoToString(ecoFromString(opcode.data), code, true);
      // "{}" is an empty argument in Tcl, so for A00a the link opens the ECO window without a
      // code. Cutting to three characters leaves it whole.
      std::string three = std::strcmp(code, "A00a") == 0 ? std::string("{}") : std::string(code);
      three = three.substr(0, 3);
      DynamicString name;
      translateEcoName(interp, opcode.data, &name);
      const std::string link = "<blue><run ::windows::eco::Refresh " + three + ">" +
                               escapeColourText(name.data != nullptr ? name.data : "") +
                               "</run></blue>";
      out += game.eco != 0 ? "  (" + link + ")" : "  " + link;
    }
  }

  const MoveNode* last = game.LastPlayedNode();
  if (last->IsMove()) {
    char san[kSanSize];
    game.GetPrevMoveSan(san);
    // If White is to move, the last move was Black's and belongs to the number before. At ply 2
    // moveNumber is 2, and the text reads "1.   ...  e5"; at ply 1 it is 1 and the text reads "1.
    // e4".
    if (whiteToMove)
      std::snprintf(number, sizeof number, "%u.", moveNumber - 1);
    else
      std::snprintf(number, sizeof number, "%u.", moveNumber);
    out += std::string("<br>") + number + "   <blue>" + (whiteToMove ? "...  " : "") +
           translated(san) + "</blue>";
    if (last->nagCount > 0) out += "<gray>" + nagTexts(last) + "</gray>";
  } else {
    out += std::string("<br>") +
           (inVariation ? trMessage(interp, "LineStart", "Start of line")
                        : trMessage(interp, "GameStart", "Start of game")) +
           "</blue>";
  }
  out += "\t";
  if (inVariation) out += "<gray><run ko_var exit; updateBoard -animate>  (Var)</run></gray>";

  char length[64];
  // Full moves, rounded up so that a last move by White counts: 41 plies give 21. The text is
  // built here but added only in the two branches below that show the next move or the end.
  std::snprintf(length, sizeof length, "%s: %-5u   ", trMessage(interp, "Length", "Length"),
                (unsigned(game.plyCount) + 1) / 2);
  const MoveNode* next = game.currentNode;
  // The tabs stand in for the columns of the hidden text, so what follows keeps its place on the
  // line.
  if (!shown) {
    out += "\t\t";
  } else if (!next->IsMove()) {
    out += std::string("\t") + trMessage(interp, "NextMove", "Next") + ":  " +
           (inVariation ? trMessage(interp, "LineEnd", "End of line")
                        : trMessage(interp, "GameEnd", "End of game")) +
           "</blue></run>\t\t" + length;
  } else {
    char san[kSanSize];
    game.GetNextMoveSan(san);
    // No correction is needed for the next move: at ply 1 moveNumber is still 1, and "1." followed
    // by ".." gives "1...e5".
    std::snprintf(number, sizeof number, "%u.", moveNumber);
    out += std::string("\t") + trMessage(interp, "NextMove", "Next") + ":  <run ::move::Forward>" +
           number + "<blue>" + (whiteToMove ? "" : "..") + translated(san) + "</blue>";
    if (next->nagCount > 0) out += "<gray>" + nagTexts(next) + "</gray>";
    out += std::string("</run>\t\t") + length;
  }

  if (o.materialValue == 0) {
    out += std::string(trMessage(interp, "Material", "Material")) + ": ";
    // The sums are unsigned, so the smaller is always taken from the larger and the sign is
    // written by hand. Sums of 39 and 36 give "+3 ", the reverse "-3 ". The padding fills three
    // characters in each case for differences below 100.
    const unsigned w = pos.MaterialValue(WHITE);
    const unsigned b = pos.MaterialValue(BLACK);
    char text[32];
    if (w > b)
      std::snprintf(text, sizeof text, "+%-2u", w - b);
    else if (b > w)
      std::snprintf(text, sizeof text, "-%-2u", b - w);
    else
      std::snprintf(text, sizeof text, "%-3u", 0u);
    out += text;
  }

  // The comment shown is the one on the node just played, or on the start of the game or line when
  // no move precedes the position.
  if (last->comment != nullptr) {
    out += "<br><green><run ::commenteditor::Open>";
    appendComment(out, last->comment, o);
    out += "</run></green>";
  }

  // Variations hang on the move they replace, so they are found at the next node and would give
  // that move away if it is hidden. At most five are listed.
  if (shown && next->IsMove() && next->variationCount > 0) {
    out += std::string("<br>") + trMessage(interp, "Variations", "Variations") + ":";
    const std::uint32_t count = next->variationCount < 5 ? next->variationCount : 5;
    for (std::uint32_t i = 0; i < count; ++i) {
      char text[96];
      // The command counts variations from 0 and the visible label from 1.
      std::snprintf(text, sizeof text, "<green>   <run ko_var enter %u; updateBoard -animate>%u", i,
                    i + 1);
      out += text;
      out += "</green>: ";
      // A variation that cannot be entered must not be left either, so the rest of the round is
      // skipped.
      if (game.EnterVariation(i) != OK) continue;
      const MoveNode* first = game.currentNode;
      if (first->IsMove()) {
        char san[kSanSize];
        game.GetNextMoveSan(san);
        std::snprintf(number, sizeof number, "%u.", moveNumber);
        out += std::string("<blue>") + number + (whiteToMove ? "" : "...  ") + translated(san) +
               "</blue>";
        // Only NAGs 1 to 6, the move marks from "!" to "?!", are shown here. The range test also
        // drops 0, which stands for no NAG.
        if (first->nags[0] >= 1 && first->nags[0] <= 6) {
          char nag[64];
          out += std::string("<gray>") + nagToText(first->nags[0], TextFormat::Plain, true, nag) +
                 "</gray>";
        }
      } else {
        out += "<blue>(empty)</blue>";
      }
      // Brings the game back to the branching point. The next index counts from there, and the FEN
      // below is read from the same position object.
      game.LeaveVariation();
      out += "</run>";
    }
  }

  if (shown) {
    DynamicString report;
    if (tablebaseReport(interp, o.tablebaseMode, report))
      out += std::string("<br>TB: ") + (report.data != nullptr ? report.data : "");
  }
  if (o.fen) {
    char fen[128];
    pos.WriteFen(fen, 3);
    out += std::string("<br><gray>") + fen + "</gray>";
  }
  return out;
}

}  // namespace

// Options count only when they stand before a query word, which answers at once and ignores the
// rest. An unknown word is skipped alone, so the value after it is tried as a word itself: "-foo
// white" answers the white player. An option without a value at the end stops the parsing, and the
// panel is built with what was read so far.
int gameInfo(Tcl_Interp* interp, int argc, const char* argv[]) {
  Game& game = *currentSlot->game;
  InfoOptions o;
  for (int i = 2; i < argc; ++i) {
    const int word = pickWord(argv[i]);
    if (word < 0) continue;
    if (word >= kWhite) return answerQuery(interp, word, game);
    if (i + 1 >= argc) break;
    const char* value = argv[++i];
    switch (word) {
      case kHideNextMove: o.hideNextMove = parseBooleanWord(value); break;
      case kMaterialValue: o.materialValue = parseSigned(value); break;
      case kTablebaseMode: o.tablebaseMode = parseUnsigned(value); break;
      case kFen: o.fen = parseBooleanWord(value); break;
      case kCommentFull:
        // A false value changes nothing, it does not undo an earlier setting. Options apply in the
        // order given, so "-cfull 1 -cwidth 40" gives width 40 with line breaks kept.
        if (parseBooleanWord(value)) o.commentWidth = o.commentHeight = kFullComment;
        break;
      case kCommentWidth: o.commentWidth = parseUnsigned(value); break;
      default: o.commentHeight = parseUnsigned(value); break;
    }
  }
  return textResult(interp, infoText(interp, game, o));
}
