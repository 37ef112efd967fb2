// ko_game: moves from outside into the current game and comparisons with a
// database: import (a game from PGN text), fusion (another game joined at
// the common position), merge (a stored game's continuation as a
// variation), novelty (the first move to a position no stored game
// reaches), find (a stored game's number from its header data).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/game_search.h"
#include "core/material_signature.h"
#include "core/packed_date.h"
#include "core/pawn_home.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "gamecmd/cmd_eco.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/watchdog_state.h"
#include "storage/game_standard_tags.h"
#include "storage/name_base.h"
#include "storage/pgn_parser.h"

namespace {

// PGN text into the game: a whole game, or, when the text has no tag, bare
// move text read without the result checks.
ErrorCode readPgnText(PgnParser& parser, const char* text, Game& game) {
  parser.InitText(text);
  ErrorCode code = parser.ParseGame(&game);
  // The first attempt has already run through the text and may have touched the game, so both
  // start afresh for the second one. The two report switches must be off before ParseMoves, as
  // bare moves commonly come without a result.
  if (code == ERROR_NotFound) {
    game.Clear();
    parser.SetSourceText(text);
    parser.reportMissingResult = 0;
    parser.reportResultMismatch = 0;
    code = parser.ParseMoves(&game);
  }
  return code;
}

// The slot a database-number argument names, 1 to 9; any other value names
// the current slot.
BaseSlot* slotOrCurrent(const char* text) {
  const std::int32_t n = parseDatabaseNumber(text);
  // The number is signed, so a negative one fails the lower bound and gives the current slot
  // instead of wrapping. Number 1 is slotArray[0].
  return n >= 1 && n <= kSlotCount ? &slotArray[n - 1] : currentSlot;
}

// "White vs. Black, year" (", ?" for year 0): the comment a joined game
// leaves at the end of its line.
std::string gameLabel(const char* white, const char* black, unsigned year) {
  std::string label = std::string(white) + " vs. " + black + ", ";
  label += year == 0 ? std::string("?") : std::to_string(year);
  return label;
}

// An empty name and the placeholder "?" both count as unknown.
bool knownName(const std::string& name) { return !name.empty() && name != "?"; }

// Turns a null name into an empty text, because the callers build a std::string from it, which
// must not be done with a null pointer.
const char* nameOrEmpty(const NameBase& names, std::uint32_t type, std::uint32_t id) {
  const char* name = names.GetName(type, id);
  return name != nullptr ? name : "";
}

// Reads stored game n (1-based, checked) of the slot into the scratch game.
// 0, or the error answer already set.
int loadIntoScratch(Tcl_Interp* interp, BaseSlot& slot, std::uint32_t n, unsigned flags) {
  // The scratch game is shared, so whatever an earlier command left in it goes first. Callers must
  // have excluded n = 0, since n - 1 would wrap around.
  scratchGame->Clear();
  switch (readStoredGame(slot, n - 1, *scratchGame, flags)) {
    case StoredGameRead::ReadFailed: return errorResult(interp, "Error loading game.");
    case StoredGameRead::DecodeFailed: return errorResult(interp, "Error decoding game.");
    case StoredGameRead::Ok: break;
  }
  return TCL_OK;
}

}  // namespace

// ---------------------------------------------------------------- import

// The game is read into a game of its own and replaces the current game only
// when the text was read, so that a bad text loses nothing.
int gameImport(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_game import <pgn-text>");
  BaseSlot& slot = *currentSlot;
  PgnParser parser;
  auto imported = std::make_unique<Game>();
  const ErrorCode code = readPgnText(parser, argv[2], *imported);
  slot.altered = 1;
  std::string heading = std::string("Errors/warnings importing PGN text:\n") + parser.ErrorText();
  if (code != OK) {
    if (code == ERROR_NotFound)
      heading += "ERROR: No PGN header tag (e.g. [Result \"1-0\"]) found.";
    return errorResult(interp, heading.c_str());
  }
  // The games saved beneath the current one hang on its stackedGame pointer. It must be handed
  // over before the assignment below releases the old game, or the way back to them would be lost.
  // Pointers and references to the old game are dead after that assignment.
  imported->stackedGame = slot.game->stackedGame;
  imported->stackedAltered = slot.game->stackedAltered;
  slot.game = std::move(imported);
  // The text was read but with complaints: the import stands and the call succeeds, with the
  // messages as its result.
  if (parser.errorCount > 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(heading.c_str(), -1));
    return TCL_OK;
  }
  return textResult(interp, "PGN text imported with no errors or warnings.");
}

// ---------------------------------------------------------------- fusion

int gameFusion(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage = "Usage: ko_game fusion pgn <text> | game <baseNum> <gameNum>";
  // The pgn form ignores arguments after the text, while the game form needs exactly its two
  // numbers.
  const bool pgn = argc >= 4 && std::strcmp(argv[2], "pgn") == 0;
  const bool stored = argc == 5 && std::strcmp(argv[2], "game") == 0;
  if (!pgn && !stored) return usageError(interp, kUsage);
  scratchGame->Clear();
  std::string white, black;
  unsigned year = 0;
  if (pgn) {
    PgnParser parser;
    if (readPgnText(parser, argv[3], *scratchGame) != OK) {
      scratchGame->Clear();
      return errorResult(interp, "The PGN text could not be read.");
    }
    // A game without a name tag gives a null pointer; "?" stands in for it and is later treated as
    // unknown by knownName.
    white = scratchGame->GetWhite() ? scratchGame->GetWhite() : "?";
    black = scratchGame->GetBlack() ? scratchGame->GetBlack() : "?";
    year = dateYear(scratchGame->date);
  } else {
    BaseSlot& slot = *slotOrCurrent(argv[3]);
    // Tested before the game number, which is only meaningful against the game count of an open
    // database.
    if (!slot.inUse) return errorResult(interp, "The selected database is not open.");
    const std::uint32_t n = parseUnsigned(argv[4]);
    if (n == 0 || n > slot.numGames) return errorResult(interp, "Invalid game number.");
    if (loadIntoScratch(interp, slot, n, DECODE_All) != TCL_OK) return TCL_ERROR;
    const IndexEntry& entry = *slot.index->GetEntry(n - 1);
    white = nameOrEmpty(*slot.nameBase, kNamePlayer, entry.GetWhite());
    black = nameOrEmpty(*slot.nameBase, kNamePlayer, entry.GetBlack());
    year = entry.GetYear();
  }
  Game& game = *currentSlot->game;
  const MergeResult merged = game.FindMergePoint(*scratchGame);
  if (merged.code != OK) {
    scratchGame->Clear();
    return errorResult(interp, "startpos");
  }
  if (merged.added > 0) {
    currentSlot->altered = 1;
    if (knownName(white) || knownName(black)) {
      const std::string label = gameLabel(white.c_str(), black.c_str(), year);
      game.MergeGame(*scratchGame, label.c_str(), merged.point);
    }
  }
  scratchGame->Clear();
  // A game that brings nothing new is no error: the answer is 0.
  return resultFromUnsigned(interp, merged.added);
}

// ---------------------------------------------------------------- merge

int gameMerge(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 4 || argc > 5)
    return usageError(interp, "Usage: ko_game merge <baseNum> <gameNum> [<endPly>]");
  BaseSlot& base = *slotOrCurrent(argv[2]);
  const std::uint32_t n = parseUnsigned(argv[3]);
  // Without an end ply the limit is 9999, counted in plies of the stored game and not of the
  // variation.
  const std::uint32_t endPly = argc == 5 ? parseUnsigned(argv[4]) : 9999;
  BaseSlot& slot = *currentSlot;
  Game& game = *slot.game;
  if (!base.inUse) return errorResult(interp, "The selected database is not open.");
  if (n == 0 || n > base.numGames) return errorResult(interp, "Invalid game number.");
  // currentGameNumber counts from 0 and n from 1: with a current number of 4, n = 5 is the same
  // game.
  if (&base == &slot && n == slot.currentGameNumber + 1)
    return errorResult(interp, "Game cannot be merged into itself.");
  // The node after firstNode is the first move, or a node that is no move in an empty game. The
  // variation is opened beside an existing move, so there has to be one.
  if (!game.firstNode->next->IsMove()) return errorResult(interp, "The current game has no moves.");
  if (game.nonStandardStart)
    return errorResult(interp, "The current game has a non-standard start position.");
  // No decode flags here, unlike in fusion: only the moves of the stored game's main line are
  // used.
  if (loadIntoScratch(interp, base, n, 0) != TCL_OK) return TCL_ERROR;
  Game& other = *scratchGame;

  // The stored game's positions as compact boards (side to move, castling
  // and en-passant square included), plies 0 to its end.
  constexpr std::size_t kBoard = 36;
  std::vector<std::string> boards;
  other.GoToPly(0);
  // The position is stored before each step, so boards[0] is the start position and the index of a
  // board equals its ply.
  for (;;) {
    std::uint8_t compact[kBoard];
    other.currentPosition->WriteCompactBoard(compact);
    // The length is given because the board is binary: a zero byte would otherwise end the string,
    // and boards differing after it would compare as equal.
    boards.emplace_back(reinterpret_cast<const char*>(compact), kBoard);
    if (other.StepForward() != OK) break;
  }

  // v: the last position of the current main line found in the stored game;
  // w: the last ply of the stored game with that position.
  std::uint32_t v = 0, w = 0, c = 0;
  // The start position itself is not compared: c is already 1 at the first comparison. That is why
  // v can use 0 for "nothing found".
  game.GoToPly(0);
  for (bool more = true; more;) {
    more = game.StepForward() == OK;
    ++c;
    std::uint8_t compact[kBoard];
    game.currentPosition->WriteCompactBoard(compact);
    const std::string board(reinterpret_cast<const char*>(compact), kBoard);
    // The search runs on after a hit, so later matches overwrite earlier ones. If the stored game
    // has the position at plies 8 and 12, w ends as 12, and the continuation starts after the
    // repetition.
    for (std::uint32_t i = 0; i < boards.size(); ++i)
      if (boards[i] == board) v = c, w = i;
  }
  if (v == 0) {
    other.Clear();
    return errorResult(interp, "No matching position found.");
  }

  // GoToPly takes 16 bits; a larger value is held at the maximum so that the cast can't wrap it to
  // an early ply.
  game.GoToPly(std::uint16_t(v > 0xFFFF ? 0xFFFF : v));
  // The current node is the move about to be played. A variation replaces the move just played, so
  // the game steps over that move first: for a match after ply 10 it steps over ply 11, and the
  // variation begins with another ply 11.
  if (game.currentNode->IsMove()) {
    game.StepForward();
    game.OpenVariation();
  } else {
    // The stored game goes on from the current game's last position: the
    // variation repeats the last move and continues after it.
    game.StepBack();
    // Stepping back makes the last move the current node, where it can be copied; stepping forward
    // again restores the place at which the variation is opened.
    const ChessMove last = game.currentNode->move;
    game.StepForward();
    game.OpenVariation();
    game.AppendMove(last, nullptr);
  }
  // Set only here, after all the checks that can refuse the merge, so a refused call doesn't mark
  // the slot.
  slot.altered = 1;
  other.GoToPly(std::uint16_t(w));
  // At least one move after the common position is allowed, however small the end ply: with w = 20
  // and an end ply of 15 the copy stops at 21.
  const std::uint32_t stop = std::max(endPly, w + 1);
  bool copied = false;
  while (other.currentPly < stop && other.currentNode->IsMove()) {
    // The move is copied before StepForward, which moves currentNode on. It is tested against the
    // current game's own position, and the first illegal move ends the copy.
    ChessMove move = other.currentNode->move;
    if (!game.currentPosition->IsLegalMove(move)) break;
    if (other.StepForward() != OK) break;
    game.AppendMove(move, nullptr);
    copied = true;
  }
  // The second condition covers the repeated last move, which can carry the label even if nothing
  // was copied after it. A variation without any move gets no label.
  if (copied || game.LastPlayedNode()->IsMove()) {
    const IndexEntry& entry = *base.index->GetEntry(n - 1);
    const std::string label =
        gameLabel(nameOrEmpty(*base.nameBase, kNamePlayer, entry.GetWhite()),
                  nameOrEmpty(*base.nameBase, kNamePlayer, entry.GetBlack()), entry.GetYear());
    const char* old = game.LastPlayedNode()->comment;
    // The new text is complete before SetComment is called, since old points at the comment that
    // is being replaced.
    const std::string comment =
        old != nullptr && old[0] != '\0' ? std::string(old) + " " + label : label;
    game.SetComment(comment.c_str());
  }
  game.LeaveVariation();
  other.Clear();
  return TCL_OK;
}

// ---------------------------------------------------------------- novelty

namespace {

// Links the search to the user interface. Without a label both methods only refresh the heartbeat
// and answer true, so no scripts run and no stop request is seen. It is filled by position in
// gameNovelty, so the order of the fields counts.
struct NoveltyProgress {
  Tcl_Interp* interp;
  Tcl_Obj* label;  // null: no progress shown
  // The game being searched: scripts run while progress is shown, and a
  // search whose game they replaced or whose slot they changed stops.
  const BaseSlot* slot;
  const Game* game;
  // The label's text, then an event pass; false when the user or the
  // watchdog asked to stop.
  bool Show(const char* text) {
    watchdogRefreshHeartbeat();
    if (label == nullptr) return true;
    // The command is passed as separate words, so Tcl does not parse the label or the text, and
    // spaces or brackets in them do no harm.
    Tcl_Obj* words[4] = {label, Tcl_NewStringObj("configure", -1), Tcl_NewStringObj("-text", -1),
                         Tcl_NewStringObj(text, -1)};
    // Tcl_EvalObjv needs words that are referenced. Releasing them afterwards frees the new ones,
    // while the label survives through the reference gameNovelty holds.
    for (Tcl_Obj* word : words) Tcl_IncrRefCount(word);
    // The return code is not used, so a label that can't be configured does not end the search;
    // Update clears the message left in the result.
    Tcl_EvalObjv(interp, 4, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* word : words) Tcl_DecrRefCount(word);
    return Update();
  }
  bool Update() {
    watchdogRefreshHeartbeat();
    if (label == nullptr) return true;
    Tcl_Obj* update = Tcl_NewStringObj("update", -1);
    Tcl_IncrRefCount(update);
    Tcl_EvalObjv(interp, 1, &update, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(update);
    Tcl_ResetResult(interp);
    // Only the pointers are compared, because the scripts may have destroyed the game. For the
    // same reason a caller that gets false must return without touching the game.
    if (currentSlot != slot || slot->game.get() != game) return false;
    return !progressStopRequested();
  }
};

// "12." or "12..." and the SAN of the move from the game's location.
std::string nextMoveText(Game& game) {
  char san[kSanSize];
  game.GetNextMoveSan(san);
  const Position& pos = *game.currentPosition;
  // Two plies make one move: ply 22 with White to move gives "12.", ply 23 with Black to move
  // gives "12...".
  return std::to_string(pos.ply / 2 + 1) + (pos.sideToMove == BLACK ? "..." : ".") + san;
}

// Whether a game other than the current one reaches the position.
enum class Reached { Yes, No, Interrupted, ReadFailed };

Reached anyGameReaches(BaseSlot& base, const Position& target, bool older, NoveltyProgress& shown) {
  BaseSlot& slot = *currentSlot;
  const Game& current = *slot.game;
  // A stored copy of the current game would reach each of its own positions, and no novelty would
  // be found. In another database there is no such game to skip.
  const std::uint32_t skip = &base == &slot ? slot.currentGameNumber : kNoGameNumber;
  // Pawn mask and material of the target are worked out once. In the loop they sort out games by
  // their index entry alone, so the costly reading and replaying of a record is left for the few
  // that pass.
  const PawnHomeMask homePawns = target.HomePawnMask();
  const MaterialSignature material = materialFromCounts(target.material);
  GameIndex& index = *base.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK) return Reached::ReadFailed;
  RecordBuffer& record = *slot.recordBuffer;
  Game probe;
  for (std::uint32_t i = 0; i < base.numGames; ++i) {
    // Events are handled after each 65536 games, the first time at i = 65535; a smaller database
    // is searched without a break.
    if ((i + 1) % 65536 == 0 && !shown.Update()) return Reached::Interrupted;
    if (i == skip) continue;
    const IndexEntry* entry = index.GetEntry(i);
    if (entry == nullptr || entry->GetLength() == 0 || entry->GetFlag(kFlagNonStandardStart))
      continue;
    // Games of the same date as the current one don't count as older.
    if (older && entry->GetDate() >= current.date) continue;
    // With all pawns at home the test could exclude nothing, since each standard game starts that
    // way.
    if (homePawns != kAllPawnsHome) {
      PawnHomeList list;
      list.count = static_cast<std::uint8_t>(entry->GetPawnHomeCount());
      std::memcpy(list.nibbles, entry->pawnHomeList, sizeof list.nibbles);
      if (!pawnHomeCanMatch(homePawns, list)) continue;
    }
    // Material only shrinks in the course of a game unless a pawn promotes, which is why the two
    // promotion flags are needed to judge whether the final material can follow from the target's.
    if (!materialCanBecome(material, entry->GetMaterial(), entry->GetFlag(kFlagPromotions),
                           entry->GetFlag(kFlagUnderPromotions)))
      continue;
    record.ResetForWrite();
    // A failed read ends the search instead of skipping the game, as a No would otherwise rest on
    // games that were not looked at.
    if (base.gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK)
      return Reached::ReadFailed;
    if (probe.FindPosition(target, &record, nullptr, FINDPOS_Exact, nullptr)) return Reached::Yes;
  }
  return Reached::No;
}

}  // namespace

int gameNovelty(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage =
      "Usage: ko_game novelty [-older|-all] [-updatelabel <label>] [base]";
  int i = 2;
  // Accepts an abbreviation of at least two characters, such as "-o" or "-old". It reads i anew at
  // each call, so the options are recognised only in the order -all, -older, -updatelabel.
  auto starts = [&](const char* two, const char* full) {
    return i < argc && std::strncmp(argv[i], two, 2) == 0 && stringIsPrefix(argv[i], full);
  };
  // Only skipped, because searching all games is the default.
  if (starts("-a", "-all")) ++i;
  bool older = false;
  if (starts("-o", "-older")) older = true, ++i;
  const char* label = nullptr;
  const char* baseWord = nullptr;
  if (starts("-u", "-updatelabel")) {
    // From here at most three words may remain: the option, its label and the database.
    if (i + 1 >= argc || argc - i > 3) return usageError(interp, kUsage);
    label = argv[i + 1];
    if (argc - i == 3) baseWord = argv[i + 2];
  } else if (argc - i == 1) {
    baseWord = argv[i];
  } else if (argc - i != 0) {
    return usageError(interp, kUsage);
  }
  BaseSlot& base = baseWord != nullptr ? *slotOrCurrent(baseWord) : *currentSlot;
  Game& game = *currentSlot->game;
  if (!base.inUse) return errorResult(interp, "The selected database is not open.");
  if (game.nonStandardStart)
    return errorResult(interp, "This game has a non-standard start position.");
  const char* interrupted = trMessage(interp, "NoveltyInterrupt", "Novelty search interrupted");
  // The messages are copied before the search begins, as scripts run during it and the returned
  // pointers need not stay valid that long.
  const std::string interruptedText = interrupted;
  const std::string noneText =
      trMessage(interp, "NoveltyNone", "No novelty was found for this game");
  Tcl_Obj* labelObj = label != nullptr ? Tcl_NewStringObj(label, -1) : nullptr;
  if (labelObj != nullptr) Tcl_IncrRefCount(labelObj);
  // Drops the label's reference on each of the many ways out of the function.
  struct Release {
    Tcl_Obj* obj;
    ~Release() {
      if (obj != nullptr) Tcl_DecrRefCount(obj);
    }
  } release{labelObj};
  NoveltyProgress shown{interp, labelObj, currentSlot, &game};
  // Clears an earlier stop request, which would otherwise end the new search at its first progress
  // step.
  if (labelObj != nullptr) progressBar.cancel = 0;
  // Held until the function returns, because Show and Update let scripts run in the middle of the
  // search.
  SlotBusyGuard busy(&base);

  game.GoToPly(0);
  // With an opening book the search can skip the known part: the game goes to its end and then
  // back until the book has the position or no move is left to take back. Without a book it starts
  // at the beginning.
  if (ecoBook) {
    while (game.StepForward() == OK) {
    }
    for (;;) {
      DynamicString value;
      if (ecoBook->FindOpcode(*game.currentPosition, "eco", &value) == OK) break;
      if (!game.LastPlayedNode()->IsMove()) break;
      if (!shown.Show("Finding last opening position ..."))
        return errorResult(interp, interruptedText.c_str());
      game.StepBack();
    }
  }
  for (;;) {
    if (labelObj != nullptr) {
      const std::string text = "Trying: " + nextMoveText(game) + " ...";
      if (!shown.Show(text.c_str())) return errorResult(interp, interruptedText.c_str());
    }
    Reached reached = Reached::No;
    if (base.numGames > 0) reached = anyGameReaches(base, *game.currentPosition, older, shown);
    if (reached == Reached::Interrupted) return errorResult(interp, interruptedText.c_str());
    if (reached == Reached::ReadFailed) return errorResult(interp, "Error reading game file.");
    if (reached == Reached::No) {
      // The position is new, so the move that led to it is the novelty; one step back makes it the
      // next move. If the position after ply 23 is unreached, the answer is move 12 of White. The
      // game stays at that place.
      game.StepBack();
      const std::string answer = nextMoveText(game);
      Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.c_str(), -1));
      return TCL_OK;
    }
    // No further move means that each position tried was reached by another game; this outcome is
    // reported as an error with its own text.
    if (game.StepForward() != OK) return errorResult(interp, noneText.c_str());
  }
}

// ---------------------------------------------------------------- find

int gameFind(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 9) return errorResult(interp, "ko_game_find: Incorrect parameters");
  BaseSlot& slot = *currentSlot;
  const std::uint32_t hint = parseUnsigned(argv[2]);
  // Number 0 is answered before the slot is looked at, so it succeeds even without an open
  // database.
  if (hint == 0) return resultFromUnsigned(interp, 0);
  if (!slot.inUse) return notOpenError(interp);
  if (slot.numGames == 0) return resultFromUnsigned(interp, 1);
  NameBase& names = *slot.nameBase;
  auto idOf = [&](std::uint32_t type, const char* name) {
    std::uint32_t id = 0;
    if (names.FindExact(type, name, &id) != OK) id = 0;
    return id;
  };
  const std::uint32_t white = idOf(kNamePlayer, argv[3]);
  const std::uint32_t black = idOf(kNamePlayer, argv[4]);
  const std::uint32_t site = idOf(kNameSite, argv[5]);
  const std::uint32_t round = idOf(kNameRound, argv[6]);
  const std::uint32_t year = parseUnsigned(argv[7]);
  const unsigned result = unsigned(parseResultString(argv[8]));
  GameIndex& index = *slot.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading game file.");
  // Counts the agreeing fields, from 0 to 6; each has the same weight.
  auto score = [&](const IndexEntry& e) {
    return unsigned(e.GetWhite() == white) + unsigned(e.GetBlack() == black) +
           unsigned(e.GetSite() == site) + unsigned(e.GetRound() == round) +
           unsigned(e.GetYear() == year) + unsigned(e.GetResult() == result);
  };
  // A full match at the expected number saves the scan. A hint beyond the last game is no error
  // and leads straight to the scan.
  if (hint <= slot.numGames) {
    const IndexEntry* entry = index.GetEntry(hint - 1);
    if (entry != nullptr && score(*entry) == 6) return resultFromUnsigned(interp, hint);
  }
  std::uint32_t best = 0;
  unsigned bestScore = 0;
  for (std::uint32_t i = 0; i < slot.numGames; ++i) {
    const IndexEntry* entry = index.GetEntry(i);
    if (entry == nullptr) continue;
    const unsigned s = score(*entry);
    // On equal scores the first game wins, except that the hinted one takes over. With hint 7 and
    // the games 3, 7 and 9 all scoring 4, game 3 is taken first, then 7, and 9 no longer replaces
    // it.
    if (s > bestScore || (s == bestScore && i == hint - 1 && i != 0)) {
      best = i;
      bestScore = s;
    }
    // Nothing can score higher than 6, so the rest need not be read.
    if (s == 6) break;
  }
  // Back to counting from 1. When no field of any game agreed, best is still 0 and the answer is
  // 1.
  return resultFromUnsigned(interp, best + 1);
}
