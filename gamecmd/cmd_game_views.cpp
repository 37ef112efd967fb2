// ko_game: the game as text for the scripts (pgn, moves, firstMoves, boards,
// fens, edges, scores, values) and strip, which rewrites games without their
// comments or variations through their PGN text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/dynamic_string.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "core/utf8_file.h"
#include "gamecmd/game_location.h"
#include "gamecmd/game_minor.h"
#include "gamecmd/game_writer_settings.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/save_game.h"
#include "storage/game_standard_tags.h"
#include "storage/pgn_parser.h"

constexpr std::uint32_t kNoWrap = 99999;

static void appendElement(Tcl_Obj* list, const char* text) {
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text, -1));
}

// The "%.1f" move number of ply k (1.0, 1.5, 2.0, ...) that scores and
// values answer for the move of that ply.
static void appendMoveNumber(Tcl_Obj* list, unsigned ply) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ply * 0.5 + 0.5);
  appendElement(list, text);
}

// ---------------------------------------------------------------- pgn

struct PgnViewOption {
  const char* name;
  std::uint32_t bit;  // 0: not a flag
};

constexpr PgnViewOption kPgnOptions[] = {
    {"-column", WRITE_Column},
    {"-comments", WRITE_Comments},
    {"-base", 0},
    {"-gameNumber", 0},
    {"-format", 0},
    {"-shortHeader", WRITE_ShortHeader},
    {"-indentComments", WRITE_IndentComments},
    {"-indentVariations", WRITE_IndentVariations},
    {"-symbols", WRITE_Symbols},
    {"-tags", WRITE_Tags},
    {"-variations", WRITE_Variations},
    {"-width", 0},
    {"-space", WRITE_SpaceAfterNumber},
    {"-markCodes", WRITE_NoMarkCodes},
    {"-kordFlags", WRITE_KordFlags},
    {"-unicode", WRITE_Unicode},
    {"-stripbraces", WRITE_StripBraces},
    {"-oneline", WRITE_OneLine},
    {"-clocks", WRITE_KeepClocks},
    {"-noClocks", WRITE_NoClocks},
};
constexpr auto kPgnOptionNames = rowNames(kPgnOptions);

int gamePgn(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  Game* game = slot->game.get();
  WriterSettings* settings = &slotWriterSettings(slot);
  settings->format = TextFormat::Plain;
  settings->options = kDefaultWriterOptions;
  std::uint32_t width = kNoWrap;
  bool oneLine = false;
  for (int i = 2; i < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kPgnOptionNames.data());
    if (option < 0) {
      std::string text =
          std::string("Invalid option to ko_game pgn: ") + argv[i] + "; valid options are: ";
      for (const PgnViewOption& row : kPgnOptions) text += std::string(row.name) + " ";
      return errorResult(interp, text.c_str());
    }
    const char* name = kPgnOptions[option].name;
    if (i + 1 >= argc) {
      const std::string text =
          std::string("Invalid option value: ko_game pgn ") + name + " requires a value.";
      return errorResult(interp, text.c_str());
    }
    const char* value = argv[i + 1];
    if (kPgnOptions[option].bit != 0) {
      const std::uint32_t bit = kPgnOptions[option].bit;
      if (parseUnsigned(value) != 0)
        settings->options |= bit;
      else
        settings->options &= ~bit;
      if (bit == WRITE_OneLine) oneLine = parseUnsigned(value) != 0;
    } else if (std::strcmp(name, "-base") == 0) {
      const std::int32_t n = parseDatabaseNumber(value);
      if (n >= 1 && n <= kSlotCount) {
        slot = &slotArray[n - 1];
        // Kept as the scripts know it: an OK answer carrying the message.
        if (!slot->inUse) return textResult(interp, "The selected database is not in use.");
        game = slot->game.get();
        settings = &slotWriterSettings(slot);
      }
    } else if (std::strcmp(name, "-gameNumber") == 0) {
      const std::uint32_t n = parseUnsigned(value);
      if (!slot->inUse || n == 0 || n > slot->numGames)
        return textResult(interp, "Invalid game number");
      const IndexEntry* entry = slot->index->entriesLoaded || slot->index->LoadAllEntries() == OK
                                    ? slot->index->GetEntry(n - 1)
                                    : nullptr;
      if (entry == nullptr) return errorResult(interp, "Error reading game file.");
      if (entry->GetLength() == 0) return errorResult(interp, "Error: empty game file record.");
      switch (readStoredGame(*slot, n - 1, *scratchGame, DECODE_All)) {
        case StoredGameRead::ReadFailed: return errorResult(interp, "Error reading game file.");
        case StoredGameRead::DecodeFailed: return errorResult(interp, "Error decoding game.");
        case StoredGameRead::Ok: break;
      }
      game = scratchGame;
      settings = &scratchWriterSettings();
    } else if (std::strcmp(name, "-format") == 0) {
      TextFormat format = TextFormat::Plain;
      if (!gameFormatFromWord(value, &format))
        return errorResult(interp, "Invalid -format option.");
      settings->format = format;
    } else {  // -width
      width = parseUnsigned(value);
    }
  }
  if (oneLine) width = kNoWrap;
  TextBuffer& text = *currentSlot->textBuffer;
  text.Clear();
  text.wrapWidth = width;
  WriterSettings writing = *settings;
  writing.language = languageIndex.load();
  game->WritePgnFull(text, writing);
  return textResult(interp, text.Text());
}

// ---------------------------------------------------------------- moves

int gameMoves(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool coord = argc == 3 && std::strcmp(argv[2], "coord") == 0;
  const bool noNumbers = argc == 3 && std::strcmp(argv[2], "nonums") == 0;
  if (argc > 3 || (argc == 3 && !coord && !noNumbers))
    return usageError(interp, "Usage: ko_game moves [coord | nonums]");
  Game& game = *currentSlot->game;
  const GameLocation location = captureLocation(game);
  // Collected backwards, from the location to the start of the main line.
  std::vector<std::string> moves;
  bool nullMove = false;
  for (;;) {
    char text[kSanSize];
    if (game.LastPlayedNode()->IsMove()) {
      if (coord) {
        game.GetPrevMoveCoord(text);
        if (std::strcmp(text, "0000") == 0) nullMove = true;
      } else {
        game.GetPrevMoveSan(text);
      }
      moves.emplace_back(text);
      game.StepBack();
      continue;
    }
    if (game.depth == 0 || game.LeaveVariation() != OK) break;
  }
  restoreLocation(game, location);
  if (nullMove) return textResult(interp, "0000");
  std::string answer;
  unsigned number = 0;
  for (std::size_t i = moves.size(); i-- > 0;) {
    const std::size_t k = moves.size() - 1 - i;
    if (!answer.empty()) answer += ' ';
    if (!coord && !noNumbers && k % 2 == 0) answer += std::to_string(++number) + ".";
    answer += moves[i];
  }
  return textResult(interp, answer.c_str());
}

// ---------------------------------------------------------------- stored games

enum class StoredGameText { Ok, Empty, Error };

// Reads stored game n (1-based, already checked) into the scratch game
// without tags or comments; Empty for a record of length 0; Error after
// setting the error text.
static StoredGameText readIntoScratch(Tcl_Interp* interp, BaseSlot& slot, std::uint32_t n) {
  GameIndex& index = *slot.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK) {
    errorResult(interp, "Error reading game.");
    return StoredGameText::Error;
  }
  const IndexEntry* entry = index.GetEntry(n - 1);
  if (entry != nullptr && entry->GetLength() == 0) return StoredGameText::Empty;
  switch (readStoredGame(slot, n - 1, *scratchGame, 0)) {
    case StoredGameRead::ReadFailed: errorResult(interp, "Error reading game."); break;
    case StoredGameRead::DecodeFailed: errorResult(interp, "Error decoding game."); break;
    case StoredGameRead::Ok: return StoredGameText::Ok;
  }
  return StoredGameText::Error;
}

int gameFirstMoves(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_game firstMoves <gameNum> <numMoves>");
  BaseSlot& slot = *currentSlot;
  if (!slot.inUse) return notOpenError(interp);
  const std::uint32_t n = parseUnsigned(argv[2]);
  if (n > slot.numGames) return errorResult(interp, "Invalid game number.");
  Game* game = slot.game.get();
  if (n != 0) {
    switch (readIntoScratch(interp, slot, n)) {
      case StoredGameText::Empty: return textResult(interp, "(This game has no move data)");
      case StoredGameText::Error: return TCL_ERROR;
      case StoredGameText::Ok: break;
    }
    game = scratchGame;
  }
  std::int32_t plies = parseSigned(argv[3]);
  if (plies < 0 || plies > 80) plies = game->currentPly;
  DynamicString out;
  game->AppendMoveText(out, 0, std::uint32_t(plies));
  return textResult(interp, out.Text());
}

// Checks of boards, fens and edges: the slot, the game number, the record.
// Answers TCL_OK with *ready set when the game is in the scratch game.
static int storedGameForWalk(Tcl_Interp* interp, const char* number, bool* ready) {
  *ready = false;
  BaseSlot& slot = *currentSlot;
  if (!slot.inUse) return notOpenError(interp);
  const std::uint32_t n = parseUnsigned(number);
  if (n == 0 || n > slot.numGames) return errorResult(interp, "Invalid game number.");
  switch (readIntoScratch(interp, slot, n)) {
    case StoredGameText::Empty: return TCL_OK;
    case StoredGameText::Error: return TCL_ERROR;
    case StoredGameText::Ok: break;
  }
  *ready = true;
  return TCL_OK;
}

static int boardsOrFens(Tcl_Interp* interp, int argc, const char* argv[], bool fen) {
  if (argc < 3 || argc > 4)
    return usageError(interp, "Usage: ko_game boards <gameNum> [<maxPlies>]");
  bool ready = false;
  const int code = storedGameForWalk(interp, argv[2], &ready);
  if (code != TCL_OK || !ready) return code;
  const std::uint32_t maxPlies = argc == 4 ? parseUnsigned(argv[3]) : 0;
  Game& game = *scratchGame;
  game.GoToPly(0);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  char san[kSanSize] = "";
  for (;;) {
    char position[128];
    if (fen)
      game.currentPosition->WriteFen(position, 3);
    else
      game.currentPosition->WriteBoardText(position);
    Tcl_Obj* pair = Tcl_NewListObj(0, nullptr);
    appendElement(pair, san);
    appendElement(pair, position);
    Tcl_ListObjAppendElement(nullptr, list, pair);
    if (maxPlies != 0 && game.currentPly >= maxPlies) break;
    game.GetNextMoveSan(san);
    if (game.StepForward() != OK) break;
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int gameBoards(Tcl_Interp* interp, int argc, const char* argv[]) {
  return boardsOrFens(interp, argc, argv, false);
}
int gameFens(Tcl_Interp* interp, int argc, const char* argv[]) {
  return boardsOrFens(interp, argc, argv, true);
}

// Every move from the location on, each as {board before, SAN, board after},
// a move's variations before the move itself. Variations nested deeper than
// this are not walked.
constexpr unsigned kMaxEdgeNesting = 200;

static void appendEdges(Game& game, Tcl_Obj* list, unsigned nesting) {
  for (;;) {
    char san[kSanSize];
    game.GetNextMoveSan(san);
    if (san[0] == '\0') return;
    char before[80];
    game.currentPosition->WriteBoardText(before);
    if (nesting < kMaxEdgeNesting) {
      const std::uint32_t variations = game.currentNode->variationCount;
      for (std::uint32_t i = 0; i < variations; ++i) {
        if (game.EnterVariation(i) != OK) continue;
        appendEdges(game, list, nesting + 1);
        game.LeaveVariation();
      }
    }
    if (game.StepForward() != OK) return;
    char after[80];
    game.currentPosition->WriteBoardText(after);
    appendElement(list, before);
    appendElement(list, san);
    appendElement(list, after);
  }
}

int gameEdges(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_game edges <gameNum>");
  bool ready = false;
  const int code = storedGameForWalk(interp, argv[2], &ready);
  if (code != TCL_OK || !ready) return code;
  scratchGame->GoToPly(0);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  appendEdges(*scratchGame, list, 0);
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// ---------------------------------------------------------------- scores, values

// The score of a move's comment, when it holds one: the value of an "%eval "
// command (a mate as the largest score), else the first signed number that
// is not the '-' of a result such as 1-0. Appends the move number and the
// score clamped to -10 .. 10.
static void appendCommentScore(Tcl_Obj* list, unsigned ply, const char* comment, bool invert) {
  if (comment == nullptr) return;
  const char* start = nullptr;
  double score = 0;
  bool mate = false;
  if (const char* eval = std::strstr(comment, "%eval ")) {
    const char* p = eval + 6;
    if (*p == '#') {
      mate = true;
      score = p[1] == '-' ? -327 : 327;
    } else if ((*p == '+' || *p == '-') && p[1] >= '0' && p[1] <= '9') {
      start = p;
    } else if (*p >= '0' && *p <= '9') {
      start = p;
    } else {
      return;
    }
  } else {
    const char* sign = std::strpbrk(comment, "+-");
    if (sign == nullptr || sign[1] < '0' || sign[1] > '9') return;
    if (*sign == '-' && sign > comment && sign[-1] >= '0' && sign[-1] <= '9') return;
    start = sign;
  }
  appendMoveNumber(list, ply);
  if (!mate) {
    float value = 0;
    if (std::sscanf(start, "%f", &value) == 1) score = value;
  }
  if (invert) score = -score;
  if (score < -10) score = -10;
  if (score > 10) score = 10;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", score);
  appendElement(list, text);
}

// Walks the main line from its start, calling visit(ply, comment, white to
// move after the move) for every move; the location is kept.
template <typename Visit>
static void walkMainLineComments(Game& game, Visit visit) {
  const GameLocation location = captureLocation(game);
  game.GoToPly(0);
  while (game.StepForward() == OK) {
    const MoveNode* played = game.LastPlayedNode();
    visit(game.currentPly, played->comment, game.currentPosition->sideToMove == WHITE);
  }
  restoreLocation(game, location);
}

int gameScores(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_game scores invert_white invert_black");
  const bool invertBlackMoves = std::atoi(argv[2]) != 0;
  const bool invertWhiteMoves = std::atoi(argv[3]) != 0;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  walkMainLineComments(*currentSlot->game, [&](unsigned ply, const char* comment, bool whiteNext) {
    appendCommentScore(list, ply, comment, whiteNext ? invertBlackMoves : invertWhiteMoves);
  });
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int gameValues(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_game values <type>");
  const std::string command = std::string("[%") + argv[2] + " ";
  constexpr std::size_t kMaxValue = 1023;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  walkMainLineComments(*currentSlot->game, [&](unsigned ply, const char* comment, bool) {
    if (comment == nullptr) return;
    const char* found = std::strstr(comment, command.c_str());
    if (found == nullptr) return;
    const char* value = found + command.size();
    const char* end = value;
    while (*end != '\0' && *end != ']' && std::size_t(end - value) < kMaxValue) ++end;
    if (*end != ']') return;
    appendMoveNumber(list, ply);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(value, int(end - value)));
  });
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// ---------------------------------------------------------------- strip

// Reads a PGN text that this program wrote into the game; false when it
// does not read back as one game without a complaint of the parser. A text
// that reads back with errors has lost something on the way (a comment
// holding a closing brace ends early and its rest is read as moves), and
// the game must then stay as it was.
static bool parseWrittenText(const char* text, Game& game) {
  PgnParser parser;
  parser.InitText(text);
  const std::size_t length = std::strlen(text);
  if (length + 2 > 64000) parser.SetTokenBufferSize(std::uint32_t(length + 2));
  return parser.ParseGame(&game) == OK && parser.errorCount == 0;
}

// The current game rewritten without its comments or its variations; the
// game stays as it was when its text does not read back.
static int stripCurrentGame(Tcl_Interp* interp, std::uint32_t kindBit) {
  BaseSlot& slot = *currentSlot;
  WriterSettings& settings = slotWriterSettings(&slot);
  const std::uint32_t shortHeader = settings.options & WRITE_ShortHeader;
  settings.format = TextFormat::Plain;
  settings.options = kDefaultWriterOptions & ~kindBit;
  TextBuffer& text = *slot.textBuffer;
  text.Clear();
  text.wrapWidth = kNoWrap;
  WriterSettings writing = settings;
  writing.language = 0;  // read back by the parser, which knows English letters
  Game& game = *slot.game;
  const std::uint16_t ply = game.currentPly;
  game.WritePgnFull(text, writing);
  auto stripped = std::make_unique<Game>();
  const bool parsed = parseWrittenText(text.Text(), *stripped);
  settings.options |= shortHeader;
  if (!parsed) return errorResult(interp, "Error: unable to strip this game.");
  stripped->stackedGame = game.stackedGame;
  stripped->stackedAltered = game.stackedAltered;
  slot.game = std::move(stripped);
  slot.game->GoToPly(ply);
  slot.altered = 1;
  return TCL_OK;
}

// What a database strip must do on every way out: the names written, the
// index entries reloaded, statistics and tree caches made anew. Answers the
// name file's error text, or null.
static const char* finishDatabaseStrip(BaseSlot& slot, bool armed, Tcl_Interp* interp) {
  const char* failure = nullptr;
  if (!slot.memoryOnly) {
    if (slot.nameBase->WriteFile() != OK)
      failure = "Error writing name file.";
    else
      slot.namesDirty = 0;
  }
  slot.index->LoadAllEntries();
  slot.RecomputeStatistics();
  discardTrees(&slot);
  if (armed) progressFinish(interp);
  return failure;
}

// Every game of the database (or of its database filter) rewritten without
// its comments or variations. A game that cannot be read back from its text
// keeps its record; what was done before a cancel or an error stays done.
static int stripDatabase(Tcl_Interp* interp, std::uint32_t kindBit, bool filterOnly) {
  BaseSlot& slot = *currentSlot;
  if (!slot.inUse) return notOpenError(interp);
  if (slot.IsReadOnly()) return gameReadOnly(interp);
  if (slotIsBusy(&slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(&slot);
  GameIndex& index = *slot.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading game file.");
  const bool armed = progressTakeArmed();
  WriterSettings writing;
  writing.format = TextFormat::Plain;
  writing.options = kDefaultWriterOptions & ~kindBit;
  writing.language = 0;
  TextBuffer& text = *slot.textBuffer;
  Game stored;
  const char* failure = nullptr;
  bool saveFailed = false;
  const std::uint32_t games = slot.numGames;
  for (std::uint32_t j = 1; j <= games; ++j) {
    if (filterOnly && slot.databaseFilter()->Get(j - 1) == 0) continue;
    if (j % 250 == 0) {
      if (armed) progressUpdate(interp, j - 1, games, false);
      if (progressStopRequested()) break;
    }
    const IndexEntry* entry = index.GetEntry(j - 1);
    if (entry == nullptr) continue;
    const unsigned code =
        kindBit == WRITE_Comments ? entry->GetCommentCode() : entry->GetVariationCode();
    if (code == 0) continue;
    RecordBuffer& record = *slot.recordBuffer;
    record.ResetForWrite();
    if (slot.gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK) {
      failure = "Error reading game file.";
      break;
    }
    if (stored.DecodeRecord(record, DECODE_All) != OK) continue;
    gameLoadStandardTags(stored, *entry, *slot.nameBase);
    text.Clear();
    text.wrapWidth = kNoWrap;
    stored.WritePgnFull(text, writing);
    if (!parseWrittenText(text.Text(), *scratchGame)) continue;
    Tcl_ResetResult(interp);
    if (saveGameToSlot(interp, scratchGame, j, &slot) != 0) {
      saveFailed = true;
      break;
    }
    if (slot.gameFile->FlushBlock(slot.gameFile->cache) != OK) {
      failure = "Error writing game file.";
      break;
    }
    if (index.WriteHeader() != OK) {
      failure = "Error writing index file.";
      break;
    }
  }
  scratchGame->Clear();
  const std::string saveMessage = saveFailed ? Tcl_GetStringResult(interp) : "";
  const char* namesFailure = finishDatabaseStrip(slot, armed, interp);
  if (saveFailed) return errorResult(interp, saveMessage.c_str());
  if (failure != nullptr) return errorResult(interp, failure);
  if (namesFailure != nullptr) return errorResult(interp, namesFailure);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

constexpr const char* kStripKinds[] = {"comments", "variations", nullptr};
constexpr const char* kStripScopes[] = {"all", "filter", nullptr};

int gameStrip(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage = "Usage: ko_game strip [comments|variations] [all|filter]";
  if (argc < 3 || argc > 4) return usageError(interp, kUsage);
  const int kind = findUniqueWord(argv[2], kStripKinds);
  if (kind < 0) return usageError(interp, kUsage);
  const std::uint32_t kindBit = kind == 0 ? WRITE_Comments : WRITE_Variations;
  if (argc == 3) return stripCurrentGame(interp, kindBit);
  const int scope = findUniqueWord(argv[3], kStripScopes);
  if (scope < 0) return usageError(interp, kUsage);
  return stripDatabase(interp, kindBit, scope == 1);
}
