// ko_game list and summary: the game list of the current slot's filter and
// the game browser's header, boards and moves of any game.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dynamic_string.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "gamecmd/game_location.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "storage/stored_lines.h"

namespace {

// Sets the pace of both the progress display and the check for a stop request, in listed games.
constexpr std::uint32_t kListProgressEvery = 5000;
// Counted in plies: six are three moves by each side.
constexpr std::uint32_t kListMovePlies = 6;

// What the listed game plays next from the position of the opening tree:
// " " and up to six moves in SAN, or an empty text.
std::string nextMovesText(BaseSlot& slot, std::uint32_t g, const IndexEntry& entry) {
  const Game& current = *slot.game;
  const bool currentStandard = !current.nonStandardStart;
  const bool listedStandard = !entry.GetFlag(kFlagNonStandardStart);
  // With the board at the normal start, a listed game that has a stored line gets its text from
  // the table. This spares reading and decoding the record, the costly part of each list line.
  if (currentStandard && current.currentPly == 0 && listedStandard && entry.GetStoredLine() != 0 &&
      entry.GetStoredLine() <= storedLineCount)
    return std::string(" ") + storedLineText(entry.GetStoredLine());

  // The tree filter holds 0 for a game without the position, otherwise the ply plus one. The
  // current game needs no such entry, as its own ply is known.
  const unsigned treeValue = slot.treeFilter()->Get(g);
  const bool isCurrent = g == slot.currentGameNumber;
  if (!isCurrent && treeValue == 0) return "";
  if (entry.GetLength() == 0) {
    std::printf("Oops ie->GetLength() == 0\n");
    return "";
  }
  // The slot's record buffer and the shared scratch game are overwritten here, so nothing in them
  // survives a listing with moves. A failed read or decode costs only the move text; the game
  // keeps its line in the list.
  RecordBuffer& record = *slot.recordBuffer;
  record.ResetForWrite();
  if (slot.gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) {
    std::printf("mybad handling game %u\n", g);
    return "";
  }
  Game& listed = *scratchGame;
  if (listed.DecodeRecord(record, 0) != OK) {
    std::printf("mybad decoding game %u\n", g);
    return "";
  }
  // A filter value of 9 means that the position was reached at ply 8. The zero case has already
  // returned above, so the subtraction cannot wrap.
  std::uint16_t ply = isCurrent ? current.currentPly : std::uint16_t(treeValue - 1);
  if (!isCurrent && currentStandard && listedStandard && ply != current.currentPly) {
    // The same position may stand at another ply of the listed game (a
    // transposition): then its moves from there are the ones to show.
    listed.GoToPly(current.currentPly);
    // A shorter game may stop before the wanted ply, so the ply is checked before the boards are
    // compared. Unless both agree, the ply from the filter stands.
    if (listed.currentPly == current.currentPly &&
        listed.currentPosition->CompareBoards(*current.currentPosition) == 0)
      ply = current.currentPly;
  }
  DynamicString text;
  listed.AppendMoveText(text, ply, kListMovePlies);
  return text.Text();
}

// The lower-cased first letters of the six custom flag names.
void customFlagSymbols(const GameIndex& index, char* symbols) {
  // Writes one character for each flag and no terminator, so the array must hold kCustomFlagCount
  // and is not a C string. The cast is needed because tolower is undefined for negative char
  // values.
  for (unsigned i = 0; i < kCustomFlagCount; ++i)
    symbols[i] = char(std::tolower(static_cast<unsigned char>(index.header.customFlagNames[i][0])));
}

// ---------------------------------------------------------------- summary

std::string summaryDate(PackedDate date) {
  char text[kDateTextSize];
  dateToText(date, text);
  // The text has the form YYYY.MM.DD and is cut before the first unknown part: without a month
  // only "2004" is left, without a day "2004.05". The month is tested first, so a day without a
  // month is dropped too.
  if (dateMonth(date) == 0)
    text[4] = '\0';
  else if (dateDay(date) == 0)
    text[7] = '\0';
  return text;
}

// Builds three lines: players with ratings, event with round and site, then date, length and
// result. Ratings of 0 and an unknown round or site leave out their brackets and spaces as well.
void summaryHeader(Tcl_Interp* interp, const Game& game) {
  std::string text = game.GetWhite();
  auto appendElo = [&](unsigned elo) {
    if (elo == 0) return;
    text.append(" (").append(std::to_string(elo)).append(")");
  };
  appendElo(game.whiteElo);
  text.append("  --  ").append(game.GetBlack());
  appendElo(game.blackElo);
  text.append("\n").append(game.GetEvent());
  if (!isUnknownValue(game.GetRound()))
    text.append(" (")
        .append(trMessage(interp, "Round", "Round"))
        .append(" ")
        .append(game.GetRound())
        .append(")");
  if (!isUnknownValue(game.GetSite())) text.append("  ").append(game.GetSite());
  text.append("\n").append(summaryDate(game.date)).append("  ");
  // Rounded up, so a game that ends on White's move counts that move in full.
  text.append("  ")
      .append(std::to_string((game.plyCount + 1) / 2))
      .append(" ")
      .append(trMessage(interp, "Moves", "Moves"));
  text.append("   (").append(gameResultTexts[game.result & 3]).append(")");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

void summaryBoards(Tcl_Interp* interp, Game& game) {
  // The game may be the slot's current one, which the user has on the board. Walking through it
  // moves its position, so the place is noted first and restored before the result is set.
  const GameLocation location = captureLocation(game);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  game.GoToPly(0);
  char board[72];
  // The board is written before the first step, so a game without moves still gives its start
  // position, and a game of n plies gives n + 1 boards.
  do {
    game.currentPosition->WriteBoardText(board);
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(board, -1));
  } while (game.StepForward() == OK);
  restoreLocation(game, location);
  Tcl_SetObjResult(interp, list);
}

// A comment as the browser shows it: embedded commands removed, and
// nothing for a comment that holds an evaluation.
Tcl_Obj* summaryComment(const char* comment) {
  // An empty object, not a missing one: summaryMoves relies on one comment element after each
  // move.
  if (comment == nullptr) return Tcl_NewObj();
  std::string text = comment;
  stripAllAnnotations(text.data());
  text.resize(std::strlen(text.c_str()));
  if (text.empty() || textHasSignedNumber(text.c_str())) return Tcl_NewObj();
  return Tcl_NewStringObj(text.data(), int(text.size()));
}

void summaryMoves(Tcl_Interp* interp, Game& game) {
  const GameLocation location = captureLocation(game);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  game.GoToPly(0);
  // The list starts with the comment before the first move, goes on with a move and its comment in
  // turn, and ends with the result. A game of two plies thus gives six elements.
  Tcl_ListObjAppendElement(interp, list, summaryComment(game.firstNode->comment));
  while (game.currentNode->IsMove()) {
    const MoveNode* node = game.currentNode;
    char san[kSanSize];
    game.GetNextMoveSan(san);
    std::string text;
    // Only White's moves carry a number, so the texts run "1.e4", "e5", "2.Nf3".
    if (game.currentPosition->sideToMove == WHITE)
      text = std::to_string(game.currentPosition->ply / 2 + 1) + ".";
    text += san;
    for (unsigned i = 0; i < node->nagCount; ++i) {
      char nag[48];
      nagToText(node->nags[i], TextFormat::Plain, true, nag);
      // A first mark such as "!" is joined to the move, as in "e4!"; other NAG texts are set off
      // by a space.
      if (!(i == 0 && (nag[0] == '!' || nag[0] == '?'))) text += ' ';
      text += nag;
    }
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(text.data(), int(text.size())));
    Tcl_ListObjAppendElement(interp, list, summaryComment(node->comment));
    // If the step fails the current node stays a move, and without this exit the loop would add it
    // again and again.
    if (game.StepForward() != OK) break;
  }
  Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(gameResultTexts[game.result & 3], -1));
  restoreLocation(game, location);
  Tcl_SetObjResult(interp, list);
}

}  // namespace

int gameList(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 5)
    return usageError(interp,
                      "Usage: ko_game list <start> <count> <format> [<withMoves> [<file>]]");
  const bool armed = progressTakeArmed();
  BaseSlot* slot = currentSlot;
  const std::uint32_t start = parseUnsigned(argv[2]);
  const std::uint32_t count = parseUnsigned(argv[3]);
  // The start counts from 1 within the filter. A start of 0, one past the games or past the
  // filtered ones, gives an empty answer and no error.
  if (!slot->inUse || start == 0 || start > slot->numGames) return TCL_OK;
  Filter& filter = *slot->currentFilter();
  const std::optional<std::uint32_t> first = filter.IndexOfNth(start);
  if (!first) return TCL_OK;
  GameIndex& index = *slot->index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading index file.");

  const char* format = argv[4];
  const bool withMoves = argc >= 6 && parseBooleanWord(argv[5]) && slot->treeFilter() != nullptr;
  const char* fileName = argc >= 7 ? argv[6] : nullptr;
  FILE* file = nullptr;
  if (fileName != nullptr) {
    // Mode "w" empties an existing file, so it is opened only after the start has been found and
    // the index loaded.
    file = openUtf8File(fileName, "w");
    if (file == nullptr) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Error opening file: ", fileName, nullptr);
      return TCL_ERROR;
    }
  }
  // The guard lives until the function returns, so it covers the whole loop with its progress
  // updates, on every way out from here.
  SlotBusyGuard busy(slot);
  char symbols[kCustomFlagCount];
  customFlagSymbols(index, symbols);
  const std::uint32_t total = std::min(filter.selected, count);
  std::uint32_t lineNumber = start;
  std::string out, line;
  bool writeFailed = false;
  std::uint32_t listed = 0;
  for (std::uint32_t g = *first; g < slot->numGames && listed < count; ++g) {
    // The filter may be shorter than the slot's game count; the bound must be tested before Get.
    if (g >= filter.count || filter.Get(g) == 0) continue;
    const IndexEntry* entry = index.GetEntry(g);
    if (entry == nullptr) break;
    const std::string moves = withMoves ? nextMovesText(*slot, g, *entry) : std::string();
    line.clear();
    // Two numbers go in: lineNumber is the place in the filtered list, g + 1 the game's number in
    // the database, both counted from 1.
    entry->FormatListLine(line, lineNumber, g + 1, *slot->nameBase, format, moves.c_str(), symbols);
    if (file != nullptr) {
      // The file gets the line just as the format made it; the line break below is added for the
      // interpreter's result only.
      if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) writeFailed = true;
    } else {
      out += line;
      out += '\n';
    }
    ++lineNumber;
    ++listed;
    if (armed && listed % kListProgressEvery == 0) {
      // Flushing at each progress step brings out errors of the buffered writes during a long
      // export, not just at its end.
      if (file != nullptr && std::fflush(file) != 0) writeFailed = true;
      progressUpdate(interp, lineNumber, total, false);
    }
    // A failed write ends the loop at once, a stop request is looked for every 5000 games. After a
    // stop the lines gathered so far are still answered as a normal result.
    if (writeFailed || (listed % kListProgressEvery == 0 && progressStopRequested())) break;
  }
  if (armed) progressFinish(interp);
  if (file != nullptr) {
    // Closing writes out what is still buffered and can fail on a full disk, so its result counts
    // like that of any write.
    if (std::fclose(file) != 0) writeFailed = true;
    if (writeFailed) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Error writing file: ", fileName, nullptr);
      return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(out.data(), int(out.size())));
  return TCL_OK;
}

int gameSummary(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage =
      "Usage: ko_game summary [-base <baseNum>] [-gameNumber <gameNum>] header|boards|moves";
  static const char* const kOptions[] = {"-base", "-gameNumber", nullptr};
  // The mode word comes last and the options before it come in pairs, so argc must be odd: 3 for
  // the mode alone, 5 with one option.
  if (argc < 3 || (argc - 3) % 2 != 0) return usageError(interp, kUsage);
  BaseSlot* slot = currentSlot;
  std::uint32_t g = 0;
  for (int i = 2; i < argc - 1; i += 2) {
    switch (findUniqueWord(argv[i], kOptions)) {
      case 0: {
        const std::int32_t base = parseDatabaseNumber(argv[i + 1]);
        // A base number out of range is passed over and the current slot stays chosen. Base
        // numbers count from 1, the slot array from 0.
        if (base >= 1 && base <= kSlotCount) slot = slotArray + (base - 1);
        break;
      }
      case 1: g = parseUnsigned(argv[i + 1]); break;
      default: return usageError(interp, kUsage);
    }
  }
  // Only the first letter of the mode counts, in either case, so "H" and "header" do the same.
  const char mode = char(std::tolower(static_cast<unsigned char>(argv[argc - 1][0])));
  if (mode != 'h' && mode != 'b' && mode != 'm') return usageError(interp, kUsage);
  // Without a game number, or with 0, the summary shows the slot's game as it stands in memory,
  // including changes not yet saved.
  Game* game = slot->game.get();
  if (g != 0) {
    if (!slot->inUse) return errorResult(interp, "This database is not in use.");
    if (g > slot->numGames) return errorResult(interp, "Invalid game number.");
    // The stored game is decoded into the shared scratch game, so the slot's current game and its
    // place on the board stay untouched. Numbers count from 1 for the caller and from 0 in
    // storage.
    switch (readStoredGame(*slot, g - 1, *scratchGame, DECODE_Comments)) {
      case StoredGameRead::ReadFailed: return errorResult(interp, "Error loading game.");
      case StoredGameRead::DecodeFailed: return errorResult(interp, "Error decoding game.");
      case StoredGameRead::Ok: break;
    }
    game = scratchGame;
  }
  if (mode == 'h')
    summaryHeader(interp, *game);
  else if (mode == 'b')
    summaryBoards(interp, *game);
  else
    summaryMoves(interp, *game);
  return TCL_OK;
}
