// ko_game park, push and pop: games kept in memory besides a slot's current
// game. Parked games live in one map for the whole program, each under an id
// that is never reused, and remember the database game they came from;
// pushed games form a stack under each slot's current game.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/game.h"
#include "core/game_record.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "gamecmd/game_location.h"
#include "gamecmd/game_minor.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/name_base.h"

namespace {

struct ParkedGame {
  std::unique_ptr<Game> game;
  std::int32_t slotIndex = 0;    // 0-based slot that was current when it was parked
  std::int32_t gameNumber = -1;  // 0-based stored game it was; -1 none
  std::uint8_t altered = 0;
  std::string key;  // parkKey of that slot and number at parking time
};

// Interpreter thread only.
std::map<std::int32_t, ParkedGame> parkedGames;
std::int32_t nextParkId = 1;

// What identifies stored game n of the slot: the database and the game's
// players, date, round and result. A game parked from a database that was
// sorted or changed since finds other data at its number and is no longer
// taken for that stored game. Empty when the slot holds no such game.
std::string parkKey(const BaseSlot& slot, std::int32_t n) {
  if (!slot.inUse || n < 0 || std::uint32_t(n) >= slot.numGames) return "";
  GameIndex& index = *slot.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK) return "";
  const IndexEntry* entry = index.GetEntry(std::uint32_t(n));
  if (entry == nullptr) return "";
  auto name = [&](std::uint32_t type, std::uint32_t id) {
    const char* text = slot.nameBase->GetName(type, id);
    return std::string(text != nullptr ? text : "");
  };
  return slot.baseName + "|" + name(kNamePlayer, entry->GetWhite()) + "|" +
         name(kNamePlayer, entry->GetBlack()) + "|" + std::to_string(entry->GetDate()) + "|" +
         name(kNameRound, entry->GetRound()) + "|" + std::to_string(entry->GetResult());
}

std::int32_t gameNumberOf(const BaseSlot& slot) {
  return slot.currentGameNumber == kNoGameNumber ? -1 : std::int32_t(slot.currentGameNumber);
}

// Parks the current game of the current slot, which gets an empty game that
// keeps the push stack; answers the id.
std::int32_t parkCurrentGame() {
  BaseSlot& slot = *currentSlot;
  const std::int32_t id = nextParkId++;
  ParkedGame parked;
  parked.slotIndex = currentSlotIndex;
  parked.gameNumber = gameNumberOf(slot);
  parked.altered = slot.altered;
  parked.key = parkKey(slot, parked.gameNumber);
  auto empty = std::make_unique<Game>();
  empty->stackedGame = slot.game->stackedGame;
  slot.game->stackedGame = nullptr;
  parked.game = std::move(slot.game);
  slot.game = std::move(empty);
  parkedGames.emplace(id, std::move(parked));
  slot.currentGameNumber = kNoGameNumber;
  slot.altered = 0;
  slot.ClearUndoHistory();
  return id;
}

int answerInt(Tcl_Interp* interp, std::int32_t n) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(std::to_string(n).c_str(), -1));
  return TCL_OK;
}

int restoreParked(Tcl_Interp* interp, std::map<std::int32_t, ParkedGame>::iterator it) {
  ParkedGame parked = std::move(it->second);
  parkedGames.erase(it);
  BaseSlot& slot = *currentSlot;
  Tcl_ResetResult(interp);
  if (slot.altered) answerInt(interp, parkCurrentGame());
  parked.game->stackedGame = slot.game->stackedGame;
  slot.game->stackedGame = nullptr;
  slot.game = std::move(parked.game);
  const bool kept = parked.slotIndex == currentSlotIndex && parked.gameNumber >= 0 &&
                    parkKey(slot, parked.gameNumber) == parked.key;
  slot.currentGameNumber = kept ? std::uint32_t(parked.gameNumber) : kNoGameNumber;
  slot.altered = parked.altered;
  // A stored game that can no longer be saved over its old number is a
  // changed game: saving it must make a new one.
  if (!kept && parked.gameNumber >= 0) slot.altered = 1;
  slot.ClearUndoHistory();
  return TCL_OK;
}

}  // namespace

int gamePark(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* kUsage = "Usage: ko_game park ?restore|drop|info|rebase|list? ?id?";
  if (argc == 2) return answerInt(interp, parkCurrentGame());
  const char* word = argv[2];
  if (std::strcmp(word, "list") == 0) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& [id, parked] : parkedGames)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(std::to_string(id).c_str(), -1));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  const bool rebase = std::strcmp(word, "rebase") == 0;
  const bool known = rebase || std::strcmp(word, "info") == 0 || std::strcmp(word, "pgn") == 0 ||
                     std::strcmp(word, "drop") == 0 || std::strcmp(word, "restore") == 0;
  if (!known || argc < 4) return usageError(interp, kUsage);
  if (rebase && argc < 6) return usageError(interp, "Usage: ko_game park rebase id base number");
  const auto it = parkedGames.find(parseSigned(argv[3]));
  if (it == parkedGames.end()) return errorResult(interp, "No such parked game.");
  ParkedGame& parked = it->second;
  if (std::strcmp(word, "info") == 0) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    const std::string numbers[3] = {std::to_string(parked.slotIndex + 1),
                                    std::to_string(parked.gameNumber + 1),
                                    parked.altered ? "1" : "0"};
    for (const std::string& n : numbers)
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(n.c_str(), -1));
    const char* white = parked.game->GetWhite();
    const char* black = parked.game->GetBlack();
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(white ? white : "", -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(black ? black : "", -1));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (std::strcmp(word, "pgn") == 0) {
    TextBuffer& text = *currentSlot->textBuffer;
    text.Clear();
    text.wrapWidth = 80;
    parked.game->WritePgnFull(text, WriterSettings{});
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.Text(), -1));
    return TCL_OK;
  }
  if (std::strcmp(word, "drop") == 0) {
    parkedGames.erase(it);
    return TCL_OK;
  }
  if (rebase) {
    const std::int32_t base = parseSigned(argv[4]);
    if (base < 1 || base > kSlotCount) return errorResult(interp, kInvalidDatabaseNumber);
    parked.slotIndex = base - 1;
    parked.gameNumber = parseSigned(argv[5]) - 1;
    parked.key = parkKey(slotArray[parked.slotIndex], parked.gameNumber);
    return TCL_OK;
  }
  return restoreParked(interp, it);
}

// push [copy|copyfast]: a new current game on top of the current one, empty
// or a copy standing at the same place (copyfast: without tags and comments).
int gamePush(Tcl_Interp*, int argc, const char* argv[]) {
  BaseSlot& slot = *currentSlot;
  const bool copy = argc > 2 && std::strcmp(argv[2], "copy") == 0;
  const bool copyFast = argc > 2 && std::strcmp(argv[2], "copyfast") == 0;
  auto pushed = std::make_unique<Game>();
  Game& below = *slot.game;
  below.stackedAltered = slot.altered;
  if (copy || copyFast) {
    const GameLocation location = captureLocation(below);
    RecordBuffer& record = *slot.recordBuffer;
    record.ResetForWrite();
    if (below.EncodeRecord(record) == OK) {
      record.Rewind();
      pushed->DecodeRecord(record, copy ? DECODE_All : 0);
    }
    restoreLocation(below, location);
    pushed->CopyStandardTags(below);
    restoreLocation(*pushed, location);
  }
  pushed->stackedGame = slot.game.release();
  slot.game = std::move(pushed);
  slot.altered = 0;
  return TCL_OK;
}

// pop: back to the game below the current one, with the altered flag it had.
int gamePop(Tcl_Interp*, int, const char*[]) {
  BaseSlot& slot = *currentSlot;
  Game* below = slot.game->stackedGame;
  if (below == nullptr) return TCL_OK;
  slot.game->stackedGame = nullptr;
  slot.game.reset(below);
  slot.altered = below->stackedAltered;
  return TCL_OK;
}
