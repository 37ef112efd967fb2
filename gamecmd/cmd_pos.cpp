// ko_pos <minor> ...: one small handler per minor command, reached through
// the table at the end in its fixed order. "The last played move" is the
// node before the location (the line's start marker at the start of a line,
// which holds the comment before its first move).
#include "gamecmd/cmd_pos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/dynamic_string.h"
#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "engine/builtin_engine.h"
#include "engine/tablebase.h"
#include "gamecmd/cmd_eco.h"
#include "gamecmd/game_writer_settings.h"
#include "gamecmd/tablebase_report.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/watchdog_state.h"
#include "storage/pgn_parser.h"
#include "storage/position_book.h"

namespace {

using PosMinorHandler = int (*)(Tcl_Interp* interp, int argc, const char* argv[]);

// The token buffer of a bare move text in pgnBoard: a longer word is
// refused, never overrun.
constexpr std::uint32_t kPgnBoardTokenBuffer = 8000;
// analyze: a board text is 64 letters, a blank and the side letter.
constexpr std::size_t kBoardTextLength = 66;

// The slot is looked up anew at each call, so the helpers follow a change of the current slot.
// Neither pointer is tested, so a slot with a game must be current.
Game& currentGame() { return *currentSlot->game; }
Position& currentPosition() { return *currentGame().currentPosition; }
MoveNode* lastPlayed() { return currentGame().LastPlayedNode(); }

// Tests answer the texts "1" and "0", which Tcl scripts can use directly as conditions.
int okBool(Tcl_Interp* interp, bool value) { return textResult(interp, value ? "1" : "0"); }
void markAltered() { currentSlot->altered = 1; }

// A square given as a name ("e4") or a number 0-63; -1 for anything else.
int squareArgument(const char* text) {
  // The name is tried first. A number must then begin with a digit, which keeps out the blanks and
  // signs strtol would accept, and must use up the whole text: "28" gives 28, while "64", "-1" and
  // "28x" give -1.
  const int named = parseSquareName(text);
  if (named < 64) return named;
  if (text[0] < '0' || text[0] > '9') return -1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return *end == '\0' && n >= 0 && n < 64 ? int(n) : -1;
}

// Leaves the list empty when a king is missing, so callers read such a position as having no moves
// and need no king test of their own.
void legalMoves(Position& pos, MoveList& list) {
  list.Clear();
  if (pos.HasBothKings()) pos.GenerateMoves(&list);
}

// The other square of a move that touches `square`.
std::uint32_t otherSquare(const ChessMove& m, int square) {
  // The move must touch the square, as it does after KeepSquare. For a move from 12 to 28, square
  // 12 gives 28 and square 28 gives 12; an unrelated square would give 12 as well.
  return m.from == square ? m.to : m.from;
}

// ---------------------------------------------------------------- NAGs and comments

int posAddNag(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_pos addNag <nagvalue>");
  const std::uint8_t nag = nagFromText(argv[2]);
  // A zero is not stored because posGetNags takes a zero entry as the end of the list.
  if (nag != 0) lastPlayed()->AddNag(nag);
  markAltered();
  return TCL_OK;
}

int posClearNags(Tcl_Interp*, int, const char*[]) {
  MoveNode* node = lastPlayed();
  // Both the count and the first entry are reset, since posGetNags looks at the count and at a
  // zero entry to find the end.
  node->nagCount = 0;
  node->nags[0] = 0;
  markAltered();
  return TCL_OK;
}

int posGetNags(Tcl_Interp* interp, int, const char*[]) {
  const MoveNode* node = lastPlayed();
  // A move without NAGs answers "0", not an empty text. Otherwise each NAG is followed by a blank,
  // the last one included.
  if (node->nagCount == 0) return textResult(interp, "0");
  std::string text;
  char buffer[64];
  for (unsigned i = 0; i < node->nagCount && node->nags[i] != 0; ++i) {
    text += nagToText(node->nags[i], TextFormat::Plain, true, buffer);
    text += ' ';
  }
  return textResult(interp, text.c_str());
}

int posGetComment(Tcl_Interp* interp, int, const char*[]) {
  const char* comment = lastPlayed()->comment;
  // Without a comment no result is set; Tcl clears the result before it calls a command, so the
  // script gets an empty text.
  return comment != nullptr ? textResult(interp, comment) : TCL_OK;
}

int posGetCleanComment(Tcl_Interp* interp, int, const char*[]) {
  const char* comment = lastPlayed()->comment;
  if (comment == nullptr) return TCL_OK;
  // The stripping works in place, so it is done on a copy and the node keeps its full comment.
  std::string clean = comment;
  stripAllAnnotations(clean.data());
  // The stripped text can end before the string's old length; the resize brings the length back to
  // the new terminator.
  clean.resize(std::strlen(clean.c_str()));
  // If a signed number is left after the stripping, the whole comment is withheld, not just the
  // number.
  if (textHasSignedNumber(clean.c_str())) return TCL_OK;
  return textResult(interp, clean.c_str());
}

int posSetComment(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_pos setComment <comment-text>");
  const char* text = argv[2];
  const char* present = lastPlayed()->comment;
  // Empty text and a single blank, tab or line break both mean no comment. Two blanks already
  // count as a comment and are stored.
  const bool empty =
      text[0] == '\0' || (text[1] == '\0' && std::strchr(" \t\r\n", text[0]) != nullptr);
  if (empty) {
    // Removing a comment that is not there, or setting the same text again below, returns before
    // markAltered, so a script that writes back an unchanged comment does not mark the game as
    // altered.
    if (present == nullptr) return TCL_OK;
    currentGame().SetComment(nullptr);
  } else {
    if (present != nullptr && std::strcmp(present, text) == 0) return TCL_OK;
    currentGame().SetComment(text);
  }
  markAltered();
  return TCL_OK;
}

// The first sign of the comment decides: a '+' or '-' with a digit after
// it, and not a hyphen right after a digit (a date, a score line "1-0").
int posGetScore(Tcl_Interp* interp, int, const char*[]) {
  const char* comment = lastPlayed()->comment;
  if (comment == nullptr) return TCL_OK;
  // Later signs are not tried: "1-0, +0.50" answers nothing, because its first sign is the hyphen
  // between two digits.
  const char* sign = std::strpbrk(comment, "+-");
  if (sign == nullptr || !(sign[1] >= '0' && sign[1] <= '9')) return TCL_OK;
  // Testing sign > comment first keeps sign[-1] inside the text when the sign is its first
  // character.
  if (*sign == '-' && sign > comment && sign[-1] >= '0' && sign[-1] <= '9') return TCL_OK;
  float value = 0;
  if (std::sscanf(sign, "%f", &value) != 1) return TCL_OK;
  char text[64];
  // The answer has two decimals and drops a plus: "+0.5 is better" gives "0.50" and "-1.257" gives
  // "-1.26". Even the largest float, with 39 digits before the point, fits the buffer.
  std::snprintf(text, sizeof text, "%.2f", double(value));
  return textResult(interp, text);
}

// ---------------------------------------------------------------- texts of the position

int posBoard(Tcl_Interp* interp, int, const char*[]) {
  char text[80];
  currentPosition().WriteBoardText(text);
  return textResult(interp, text);
}

int posFen(Tcl_Interp* interp, int, const char*[]) {
  char text[128];
  currentPosition().WriteFen(text, 3);
  return textResult(interp, text);
}

int posHash(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage = "Usage: ko_pos hash [full|pawn]";
  // Just the first letter of the word is tested, so "p" is enough for the pawn hash. Without a
  // word the full hash is answered.
  if (argc > 3 || (argc == 3 && argv[2][0] != 'f' && argv[2][0] != 'p'))
    return usageError(interp, usage);
  const Position& pos = currentPosition();
  return resultFromUnsigned(interp, argc == 3 && argv[2][0] == 'p' ? pos.pawnHash : pos.hash);
}

int posHtml(Tcl_Interp* interp, int argc, const char* argv[]) {
  // The arguments are taken in this fixed order, each one optional. A -flip placed after -path
  // reaches the style test, fails there because it does not begin with a digit, and gives the
  // usage error.
  constexpr const char* usage = "Usage: ko_pos html [-flip <boolean>] [-path <path>] [<style:0|1>]";
  bool flip = false;
  const char* path = nullptr;
  // The shared setting holds unless the call names a style, and a style given here does not change
  // that setting.
  unsigned style = htmlBoardStyle;
  int i = 2;
  if (i < argc && std::strcmp(argv[i], "-flip") == 0) {
    if (i + 1 >= argc) return usageError(interp, usage);
    flip = parseBooleanWord(argv[i + 1]);
    i += 2;
  }
  if (i < argc && std::strcmp(argv[i], "-path") == 0) {
    if (i + 1 >= argc) return usageError(interp, usage);
    path = argv[i + 1];
    i += 2;
  }
  if (i < argc) {
    if (argv[i][0] < '0' || argv[i][0] > '9') return usageError(interp, usage);
    style = parseUnsigned(argv[i]);
    ++i;
  }
  // Anything left over after the three steps is refused, so a misplaced or extra word is not
  // silently dropped.
  if (i != argc) return usageError(interp, usage);
  TextBuffer& text = *currentSlot->textBuffer;
  // The slot has one text buffer, which the HTML, LaTeX and written-game commands all fill, so
  // each of them clears it first and overwrites what the one before left there.
  text.Clear();
  currentPosition().WriteHtmlDiagram(text, style, path, flip);
  return textResult(interp, text.Text());
}

int posTex(Tcl_Interp* interp, int argc, const char* argv[]) {
  // The word may be shortened, as in "fl". Any other word is ignored and gives the unflipped
  // diagram.
  const bool flip = argc >= 3 && stringIsPrefix(argv[2], "flip");
  TextBuffer& text = *currentSlot->textBuffer;
  text.Clear();
  currentPosition().WriteLatexDiagram(text, flip);
  return textResult(interp, text.Text());
}

int posSide(Tcl_Interp* interp, int, const char*[]) {
  return textResult(interp, currentPosition().sideToMove == WHITE ? "white" : "black");
}

int posMoveNumber(Tcl_Interp* interp, int, const char*[]) {
  // The ply counts from 0 and two plies make one move: plies 0 and 1 give 1, ply 5 gives 5 / 2 + 1
  // = 3.
  return resultFromUnsigned(interp, currentPosition().ply / 2u + 1u);
}

int posPieceCount(Tcl_Interp* interp, int, const char*[]) {
  const Position& pos = currentPosition();
  return resultFromUnsigned(interp, pos.pieceCount[WHITE] + pos.pieceCount[BLACK]);
}

int posLocation(Tcl_Interp* interp, int, const char*[]) {
  return resultFromUnsigned(interp, currentGame().currentPly);
}

// The item number of the last played move (or with "next" of the move after
// it) in the current game as the scripts last had it written.
int posPgnOffset(Tcl_Interp* interp, int argc, const char* argv[]) {
  TextBuffer& text = *currentSlot->textBuffer;
  text.Clear();
  // Width, slot settings and language must stay the same as in movePgn. The number answered here
  // is meant to be handed to "ko_move pgn", and a difference in the written text could shift the
  // item numbers.
  text.wrapWidth = 99999;
  WriterSettings settings = slotWriterSettings(currentSlot);
  settings.language = languageIndex.load();
  // The game is written out in full just to learn the place of the location; the text itself is
  // not part of the answer.
  const WriterPlace place = currentGame().WritePgnFull(text, settings);
  // The test for an empty word comes first, so that an empty argument asks for the current item
  // and not the next.
  const bool next = argc >= 3 && argv[2][0] != '\0' && stringIsPrefixNoCase(argv[2], "next");
  return resultFromUnsigned(interp, next ? place.nextMoveNumber : place.currentMoveNumber);
}

int posPgnBoard(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_pos pgnBoard <pgn-text>");
  // Reading into the scratch game leaves the current game as it is, but overwrites whatever the
  // scratch game held.
  Game& game = *scratchGame;
  PgnParser parser;
  parser.InitText(argv[2]);
  // The text is first tried as a complete game. When none is found, the scratch game is cleared
  // and the same text is read again as bare moves.
  if (parser.ParseGame(&game) == ERROR_NotFound) {
    game.Clear();
    parser.SetSourceText(argv[2]);
    // Bare moves normally carry no result, so the reports about a missing or different result are
    // turned off.
    parser.reportMissingResult = 0;
    parser.reportResultMismatch = 0;
    auto buffer = std::make_unique<char[]>(kPgnBoardTokenBuffer);
    // The code returned is not looked at: the answer is the board the scratch game stands on when
    // the reading stops, and the command itself does not fail on unreadable moves.
    parser.ParseMoveText(&game, buffer.get(), kPgnBoardTokenBuffer);
  }
  char text[80];
  game.currentPosition->WriteBoardText(text);
  return textResult(interp, text);
}

// ---------------------------------------------------------------- tests of the position

int posIsAt(Tcl_Interp* interp, int argc, const char* argv[]) {
  // The order of the words is the order of the cases below; a new word needs its case at the same
  // index.
  static constexpr const char* places[] = {"start", "end", "vstart", "vend", nullptr};
  const int which = argc == 3 ? findUniqueWord(argv[2], places) : -1;
  if (which < 0) return usageError(interp, "Usage: ko_pos isAt start|end|vstart|vend");
  const Game& game = currentGame();
  // At the start of a line the node before the location is the line's start marker. Depth 0 is the
  // main line, so "start" and "end" need it, while "vstart" and "vend" hold in a variation and in
  // the main line alike.
  const bool lineStart = game.LastPlayedNode()->IsLineStart();
  const bool lineEnd = game.AtLineEnd();
  switch (which) {
    case 0: return okBool(interp, game.depth == 0 && lineStart);
    case 1: return okBool(interp, game.depth == 0 && lineEnd);
    case 2: return okBool(interp, lineStart);
    default: return okBool(interp, lineEnd);
  }
}

int posIsCheck(Tcl_Interp* interp, int, const char*[]) {
  const Position& pos = currentPosition();
  const std::uint8_t side = pos.sideToMove;
  // This comes before KingSquare, which needs a king of the side to move on the board.
  if (!pos.HasBothKings()) return okBool(interp, false);
  // The side to move is in check when the other side attacks its king at least once; 1 - side
  // turns one colour into the other.
  return okBool(interp, pos.CalcAttacks(std::uint8_t(1 - side), pos.KingSquare(side)) > 0);
}

int posIsInsufficient(Tcl_Interp* interp, int argc, const char*[]) {
  if (argc != 2) return usageError(interp, "Usage: ko_pos isInsufficient");
  const Position& pos = currentPosition();
  // The count takes in both sides. Three pieces qualify if one side has a material value of 3,
  // four only if each side has 3; 6 against 0 does not qualify.
  const unsigned n = pos.pieceCount[WHITE] + pos.pieceCount[BLACK];
  const unsigned w = pos.MaterialValue(WHITE);
  const unsigned b = pos.MaterialValue(BLACK);
  return okBool(interp, n < 3 || (n == 3 && (w == 3 || b == 3)) || (n == 4 && w == 3 && b == 3));
}

int posIsLegal(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_pos isLegal <square> <square>");
  const std::uint32_t a = parseUnsigned(argv[2]);
  const std::uint32_t b = parseUnsigned(argv[3]);
  // Squares are numbers here, not names. One off the board answers "0", where isPromotion gives a
  // usage error.
  if (a >= 64 || b >= 64) return okBool(interp, false);
  MoveList list;
  legalMoves(currentPosition(), list);
  // The second call filters what the first one left, so the remaining move touches both squares.
  // Their order does not matter: 12 28 and 28 12 get the same answer.
  list.KeepSquare(std::uint8_t(a));
  list.KeepSquare(std::uint8_t(b));
  return okBool(interp, list.count == 1);
}

int posIsPromotion(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage = "Usage: ko_move isPromo <square> <square>";
  if (argc != 4) return usageError(interp, usage);
  const std::uint32_t a = parseUnsigned(argv[2]);
  const std::uint32_t b = parseUnsigned(argv[3]);
  if (a >= 64 || b >= 64) return usageError(interp, usage);
  return okBool(interp, currentPosition().IsPromotion(std::uint8_t(a), std::uint8_t(b)));
}

// ---------------------------------------------------------------- moves

int posMoves(Tcl_Interp* interp, int argc, const char*[], bool coordinates) {
  if (argc != 2) return usageError(interp, "Usage: ko_pos moves");
  // The list stays empty when a king is missing, and the script then gets an empty list, not an
  // error.
  MoveTextList texts;
  Position& pos = currentPosition();
  if (pos.HasBothKings()) {
    if (coordinates)
      pos.ListCoordMoves(texts);
    else
      pos.ListSanMoves(texts, 0);
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (unsigned i = 0; i < texts.count; ++i)
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(texts.texts[i], -1));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}
// The table takes handlers without the extra flag, so these two bind it: false for SAN, true for
// coordinate texts.
int posMovesSan(Tcl_Interp* interp, int argc, const char* argv[]) {
  return posMoves(interp, argc, argv, false);
}
int posMovesUci(Tcl_Interp* interp, int argc, const char* argv[]) {
  return posMoves(interp, argc, argv, true);
}

// Completion of typed move text: the reduced SANs (no 'x', '=', '+', '#')
// that begin with it, the words the scripts take for castling, piece moves
// for a lower-case letter and, when asked, coordinate texts.
int posMatchMoves(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 4)
    return usageError(interp, "Usage: ko_pos matchMoves <movetext-prefix>");
  const char* typed = argv[2];
  // Only a text beginning with a to h can be a pawn move, a coordinate text or a lower-case piece
  // letter that needs the second search below.
  const bool fileLetter = typed[0] >= 'a' && typed[0] <= 'h';
  Position& pos = currentPosition();
  MoveTextList sans;
  if (pos.HasBothKings()) pos.ListSanMoves(sans, 0);
  std::vector<std::string> reduced;
  for (unsigned i = 0; i < sans.count; ++i) {
    char text[MoveTextList::kTextSize];
    // Leaving characters out can only shorten the text, so a buffer of the list's own text size is
    // enough. A castling move that gives check loses its '+' here and so still equals "O-O" or
    // "O-O-O" below.
    strCopyExclude(text, sans.texts[i], "x=+#");
    reduced.emplace_back(text);
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Each candidate passes through this test, so the castling words too are offered only when they
  // begin with the typed text. The typed text itself is not reduced.
  auto answer = [&](const std::string& word) {
    if (stringIsPrefix(typed, word.c_str()))
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(word.c_str(), -1));
  };
  bool shortCastleSeen = false;
  for (const std::string& san : reduced) {
    if (san == "O-O") {
      shortCastleSeen = true;
      answer("OO");
      answer("OK");
    } else if (san == "O-O-O") {
      // "OO" stands for castling in general and is offered for the long side only if the short
      // side has not offered it already. This avoids a double entry as long as "O-O" comes before
      // "O-O-O" in the list.
      if (!shortCastleSeen) answer("OO");
      answer("OQ");
    } else {
      answer(san);
    }
  }
  if (fileLetter) {
    std::string upper = typed;
    // "bc" becomes "Bc" and so finds "Bc4", in addition to the b-pawn moves found above. The
    // comparison uses the raised text, which is why it does not go through answer.
    upper[0] = char(upper[0] - 'a' + 'A');
    for (const std::string& san : reduced)
      if (stringIsPrefix(upper.c_str(), san.c_str()))
        Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(san.c_str(), -1));
  }
  if (argc == 4 && parseBooleanWord(argv[3]) && fileLetter) {
    MoveList moves;
    legalMoves(pos, moves);
    for (unsigned i = 0; i < moves.count; ++i) {
      // Room for two squares, a promotion letter and the terminator.
      char text[6];
      pos.WriteCoordMove(moves.moves[i], text);
      answer(text);
    }
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// ---------------------------------------------------------------- tablebases

int posProbe(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage = "Usage: ko_pos probe [score|report|optimal|board <sq>]";
  static constexpr const char* words[] = {"score", "report", "optimal", "board", nullptr};
  // Without a word the score is probed. The words are in the order of the cases, with "board"
  // handled after the switch.
  const int which = argc >= 3 ? findUniqueWord(argv[2], words) : 0;
  if (which < 0) return usageError(interp, usage);
  Position& pos = currentPosition();
  switch (which) {
    case 0: {
      if (argc > 3) return usageError(interp, usage);
      int score = 0;
      // A position the tablebases cannot answer is no error: the script gets an empty result and
      // can tell it from a score of 0.
      if (tbProbe(pos, &score) != OK) return TCL_OK;
      char text[32];
      std::snprintf(text, sizeof text, "%d", score);
      return textResult(interp, text);
    }
    case 1:
    case 2: {
      if (argc != 3) return usageError(interp, usage);
      DynamicString text;
      if (tablebaseReport(interp, which == 1 ? 3 : 4, text))
        return textResult(interp, text.data != nullptr ? text.data : "");
      return TCL_OK;
    }
    default: break;
  }
  if (argc != 4) return usageError(interp, "Usage: ko_pos probe board <square>");
  const int square = squareArgument(argv[3]);
  if (square < 0) return usageError(interp, "Usage: ko_pos probe board <square>");
  Position& scratch = *scratchPosition;
  // The piece is moved about on the scratch copy, so the current position is never disturbed.
  scratch.CopyFrom(pos);
  if (scratch.board[square] == EMPTY) return TCL_OK;
  char marks[65];
  for (int target = 0; target < 64; ++target) {
    // A nonzero code means the piece could not be put there. The loop then goes on without moving
    // it back, since it is still on its own square.
    if (scratch.RelocatePiece(std::uint8_t(square), std::uint8_t(target)) != 0) {
      marks[target] = 'X';
      continue;
    }
    int score = 0;
    // The marks are '?' for no answer from the tablebases, then '+', '-' and '=' for a score
    // above, below and equal to zero. The index is the square number: index 28 is e4, as 28 % 8 =
    // 4 is the e-file and 28 / 8 = 3 the fourth rank.
    marks[target] = tbProbe(scratch, &score) != OK ? '?' : score > 0 ? '+' : score < 0 ? '-' : '=';
    // The piece must go back before the next target, because each round starts from its original
    // square.
    scratch.RelocatePiece(std::uint8_t(target), std::uint8_t(square));
  }
  marks[64] = '\0';
  return textResult(interp, marks);
}

// ---------------------------------------------------------------- the engine

int posAnalyze(Tcl_Interp* interp, int argc, const char* argv[]) {
  // The position in this list is the case number in the switch below, so both must change
  // together.
  static constexpr const char* options[] = {"-time",        "-hashkb",  "-pawnkb",
                                            "-post",        "-pruning", "-mindepth",
                                            "-searchdepth", "-board",   nullptr};
  // Options come in pairs, which makes argv[i + 1] valid in the loop.
  if ((argc - 2) % 2 != 0)
    return usageError(interp, "Usage: ko_pos analyze [<option> <value> ...]");
  std::uint32_t timeLimit = 1000, hashKb = 1024, pawnKb = 32, minDepth = 4, searchDepth = 0;
  bool post = false, pruning = false;
  std::string boardText;
  bool hasBoard = false;
  for (int i = 2; i < argc; i += 2) {
    const int option = findUniqueWord(argv[i], options);
    if (option < 0) return minorCommandError(interp, "ko_pos analyze", options);
    const char* value = argv[i + 1];
    switch (option) {
      case 0: timeLimit = parseUnsigned(value); break;
      case 1: hashKb = parseUnsigned(value); break;
      case 2: pawnKb = parseUnsigned(value); break;
      case 3: post = parseBooleanWord(value); break;
      case 4: pruning = parseBooleanWord(value); break;
      case 5: minDepth = parseUnsigned(value); break;
      case 6: searchDepth = parseUnsigned(value); break;
      default:
        // Text beyond the 66 characters of a board is cut off before it is read.
        boardText.assign(value, strnlen(value, kBoardTextLength));
        hasBoard = true;
        break;
    }
  }
  auto position = std::make_unique<Position>();
  if (hasBoard) {
    position->Init();
    if (position->ReadBoardText(boardText.c_str()) != OK || !position->HasBothKings()) {
      // A board that cannot be read or lacks a king fails with an empty error message.
      Tcl_ResetResult(interp);
      return TCL_ERROR;
    }
  } else {
    // The engine works on a copy, so the search does not touch the game's position.
    position->CopyFrom(currentPosition());
  }
  MoveList roots;
  legalMoves(*position, roots);
  auto engine = std::make_unique<BuiltinEngine>();
  engine->SetSignOfLife(watchdogRefreshHeartbeat);
  engine->SetHashSize(hashKb);
  engine->SetPawnHashSize(pawnKb);
  engine->SetTimeLimits(std::int32_t(timeLimit), std::int32_t(timeLimit), std::int32_t(timeLimit));
  engine->SetMinDepth(minDepth);
  // Zero means that no depth was asked for and leaves the engine's own maximum in place.
  if (searchDepth != 0) engine->SetMaxDepth(searchDepth);
  engine->SetPosition(position.get());
  engine->SetPost(post);
  engine->SetPruning(pruning);
  // Think also orders the root moves; its choice is read from the front of the list afterwards.
  std::int32_t score = engine->Think(roots);
  engine.reset();
  // Only a board given by the caller has its score negated when Black is to move: 35 becomes -35
  // if the letter at index 65 is 'b'. Without -board the engine's sign stands. The size test comes
  // first, as a shorter text has no side letter.
  if (hasBoard && boardText.size() >= kBoardTextLength && boardText[kBoardTextLength - 1] == 'b')
    score = -score;
  char san[16] = "";
  // With no legal move the list is empty and the move text stays empty, but the answer still has
  // its two elements.
  if (roots.count > 0) position->WriteSan(roots.moves[0], san, 2);
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(interp, answer, Tcl_NewIntObj(score));
  Tcl_ListObjAppendElement(interp, answer, Tcl_NewStringObj(san, -1));
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

// The ECO code of the position after the move, 0 when the book has none.
std::uint32_t ecoAfter(Position& pos, ChessMove& move) {
  // The move is played on the position passed in, which posBestSquare takes from the current game,
  // so each path through this function must reach the take-back.
  pos.PlayMove(move);
  DynamicString text;
  std::uint32_t code = 0;
  if (ecoBook->FindOpcode(pos, "eco", &text) == OK && text.data != nullptr)
    code = ecoFromString(text.data);
  pos.TakeBackMove(move);
  return code;
}

// A move for a clicked square: the only legal move touching it, else the one
// leading deepest into the ECO book, else the engine's choice among them.
int posBestSquare(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage = "Usage: ko_pos bestSquare <square>";
  if (argc != 3) return usageError(interp, usage);
  const int square = squareArgument(argv[2]);
  if (square < 0) return usageError(interp, usage);
  Position& pos = currentPosition();
  MoveList moves;
  legalMoves(pos, moves);
  moves.KeepSquare(std::uint8_t(square));
  // No legal move touches the square. This is not an error, so that scripts can ask about any
  // square.
  if (moves.count == 0) return textResult(interp, "-1");
  if (moves.count == 1) return resultFromUnsigned(interp, otherSquare(moves.moves[0], square));
  if (ecoBook != nullptr && ecoBook->Size() > 0) {
    std::uint32_t best = 0, before = 0;
    for (std::uint32_t i = 0; i < moves.count; ++i) {
      const std::uint32_t code = ecoAfter(pos, moves.moves[i]);
      // A tie also counts, so that before ends up equal to best when the highest code is shared.
      // Codes 5, 7, 3 end with best 7 and before 5, and the book decides; codes 5, 7, 7 end with 7
      // and 7, and the engine does.
      if (code >= best) {
        moves.MoveToFront(i);
        before = best;
        best = code;
      }
    }
    // A best code of 0 means that the book knows none of the moves.
    if (best != 0 && best != before)
      return resultFromUnsigned(interp, otherSquare(moves.moves[0], square));
  }
  auto engine = std::make_unique<BuiltinEngine>();
  engine->SetSignOfLife(watchdogRefreshHeartbeat);
  engine->SetHashSize(32);
  engine->SetPawnHashSize(1);
  // The limits are a tenth of the default in posAnalyze, and the hash tables are smaller too, as
  // this answers a click on the board.
  engine->SetTimeLimits(100, 100, 100);
  engine->SetPosition(&pos);
  // The search is confined to the moves touching the square and leaves its choice at the front.
  engine->Think(moves);
  return resultFromUnsigned(interp, otherSquare(moves.moves[0], square));
}

struct PosMinor {
  const char* name;
  PosMinorHandler handler;
};

constexpr PosMinor kMinors[] = {
    {"addNag", posAddNag},
    {"analyze", posAnalyze},
    {"bestSquare", posBestSquare},
    {"board", posBoard},
    {"clearNags", posClearNags},
    {"fen", posFen},
    {"getComment", posGetComment},
    {"getCleanComment", posGetCleanComment},
    {"getNags", posGetNags},
    {"hash", posHash},
    {"html", posHtml},
    {"isAt", posIsAt},
    {"isCheck", posIsCheck},
    {"isInsufficient", posIsInsufficient},
    {"isLegal", posIsLegal},
    {"isPromotion", posIsPromotion},
    {"matchMoves", posMatchMoves},
    {"moveNumber", posMoveNumber},
    {"pgnBoard", posPgnBoard},
    {"pgnOffset", posPgnOffset},
    {"pieceCount", posPieceCount},
    {"probe", posProbe},
    {"setComment", posSetComment},
    {"side", posSide},
    {"tex", posTex},
    {"moves", posMovesSan},
    {"movesUci", posMovesUci},
    {"location", posLocation},
    {"getScore", posGetScore},
};

// The names are taken from the table itself, so an index found among them fits the same row of
// handlers.
constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

// Handlers get the whole argument list, so their own arguments begin at argv[2]. For an unknown or
// missing minor command the index is negative and no handler runs.
int cmdPos(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_pos", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
