// ko_prepa <sub-command> ...: a memory-only index of the positions reached by
// games that the scripts add one by one (the games of one opponent, for
// preparation), with the games that reached each position and the moves
// played from it.
//
//   ko_prepa reset                 empties the index
//   ko_prepa add <gameNum> <colour> <id> <col> <date> <elos> <maxPlies>
//       adds a game of the current database; answers its main line's SANs
//   ko_prepa ici <key>             {san {count count1 count2 count3 latestDate {elos}}} ...
//   ko_prepa parties <key>         {id ply} per game that reached the position
//   ko_prepa nb <key>              the number of such records
//
// A key is the colour given to add, a comma, the 64 squares' letters from a1
// and the side to move ('w' or 'b').
#include "names/cmd_prepa.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/string_helpers.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/game_file.h"
#include "storage/game_index.h"

namespace {

constexpr const char* kUsage = "Usage: ko_prepa reset|add|ici|parties|nb ...";
constexpr const char* kAddUsage =
    "Usage: ko_prepa add <gameNum> <colour> <id> <col> <date> <elos> <maxPlies>";

struct PrepaMove {
  std::string san;
  std::uint32_t count = 0;
  std::uint32_t countByCol[3] = {0, 0, 0};
  std::string latestDate;
  std::vector<std::uint32_t> eloIndexes;
};

struct PrepaGame {
  std::uint32_t game;
  std::uint16_t ply;
};

struct PrepaPosition {
  std::vector<PrepaGame> games;
  std::vector<PrepaMove> moves;
};

struct PrepaIndex {
  std::unordered_map<std::string, PrepaPosition> positions;
  std::vector<std::string> ids;
  std::vector<std::string> elos;
};

// Interpreter thread only.
PrepaIndex prepaIndex;

bool beginsWithYear(const std::string& d) {
  return d.size() >= 4 && std::isdigit(static_cast<unsigned char>(d[0])) &&
         std::isdigit(static_cast<unsigned char>(d[1])) &&
         std::isdigit(static_cast<unsigned char>(d[2])) &&
         std::isdigit(static_cast<unsigned char>(d[3]));
}

// Whether the date text given with a game replaces the latest one so far:
// a text without a year never does, and unknown parts ('?') count as 0.
bool laterDate(const std::string& candidate, const std::string& latest) {
  if (candidate == latest) return false;
  if (!beginsWithYear(candidate)) return false;
  if (!beginsWithYear(latest)) return true;
  const std::size_t n = std::min(candidate.size(), latest.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char a = candidate[i] == '?' ? '0' : candidate[i];
    const char b = latest[i] == '?' ? '0' : latest[i];
    if (a != b) return static_cast<unsigned char>(a) > static_cast<unsigned char>(b);
  }
  return candidate.size() >= latest.size();
}

std::string positionKey(const char* colour, const Position& position) {
  char board[72];
  position.WriteBoardText(board);  // 64 letters, a blank, the side to move
  std::string key = colour;
  key += ',';
  key.append(board, 64);
  key += board[65];
  return key;
}

int prepaAdd(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 9) return usageError(interp, kAddUsage);
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) {
    return notOpenError(interp);
  }
  const std::uint32_t number = parseUnsigned(argv[2]);
  if (number == 0 || number > slot->numGames) {
    return errorResult(interp, "Invalid game number.");
  }
  const char* colour = argv[3];
  const std::int32_t col = parseSigned(argv[5]);
  const std::string date = argv[6];
  const std::string elos = argv[7];
  const std::uint32_t maxPlies = parseUnsigned(argv[8]);

  const IndexEntry& entry = *slot->index->GetEntry(number - 1);
  if (entry.GetLength() == 0) return TCL_OK;
  // A game and buffer of its own: the slot's belong to the game shown.
  RecordBuffer record;
  if (slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) {
    return errorResult(interp, "Error reading game.");
  }
  Game game;
  if (game.DecodeRecord(record, DECODE_All) != OK) {
    return errorResult(interp, "Error decoding game.");
  }

  const std::uint32_t n = static_cast<std::uint32_t>(prepaIndex.ids.size());
  prepaIndex.ids.push_back(argv[4]);
  prepaIndex.elos.push_back(elos);

  struct Noted {
    std::string key;
    std::string san;  // empty: no move from it
  };
  std::vector<Noted> noted;
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  game.GoToPly(0);
  for (std::uint32_t k = 0;; ++k) {
    if (k <= maxPlies) noted.push_back({positionKey(colour, *game.currentPosition), ""});
    char san[kSanSize];
    game.GetNextMoveSan(san);
    if (san[0] == '\0' || game.StepForward() != OK) break;
    Tcl_ListObjAppendElement(nullptr, answer, Tcl_NewStringObj(san, -1));
    if (k <= maxPlies) noted.back().san = san;
  }

  std::unordered_set<std::string> seen;
  for (std::size_t k = 0; k < noted.size(); ++k) {
    if (!seen.insert(noted[k].key).second) continue;
    PrepaPosition& position = prepaIndex.positions[noted[k].key];
    position.games.push_back({n, static_cast<std::uint16_t>(k)});
    if (k + 1 == noted.size() || noted[k].san.empty()) continue;
    PrepaMove* move = nullptr;
    for (PrepaMove& m : position.moves) {
      if (m.san == noted[k].san) move = &m;
    }
    if (move == nullptr) {
      position.moves.push_back(PrepaMove{});
      move = &position.moves.back();
      move->san = noted[k].san;
    }
    ++move->count;
    if (col >= 1 && col <= 3) ++move->countByCol[col - 1];
    if (laterDate(date, move->latestDate)) move->latestDate = date;
    if (!elos.empty()) move->eloIndexes.push_back(n);
  }
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

const PrepaPosition* findPosition(const char* key) {
  const auto it = prepaIndex.positions.find(key);
  return it == prepaIndex.positions.end() ? nullptr : &it->second;
}

int prepaIci(Tcl_Interp* interp, const char* key) {
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  if (const PrepaPosition* p = findPosition(key)) {
    for (const PrepaMove& m : p->moves) {
      Tcl_ListObjAppendElement(nullptr, answer, Tcl_NewStringObj(m.san.c_str(), -1));
      Tcl_Obj* values = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, values, Tcl_NewWideIntObj(m.count));
      for (std::uint32_t c : m.countByCol)
        Tcl_ListObjAppendElement(nullptr, values, Tcl_NewWideIntObj(c));
      Tcl_ListObjAppendElement(nullptr, values, Tcl_NewStringObj(m.latestDate.c_str(), -1));
      Tcl_Obj* eloTexts = Tcl_NewListObj(0, nullptr);
      for (std::uint32_t g : m.eloIndexes) {
        Tcl_ListObjAppendElement(nullptr, eloTexts,
                                 Tcl_NewStringObj(prepaIndex.elos[g].c_str(), -1));
      }
      Tcl_ListObjAppendElement(nullptr, values, eloTexts);
      Tcl_ListObjAppendElement(nullptr, answer, values);
    }
  }
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

int prepaParties(Tcl_Interp* interp, const char* key) {
  Tcl_Obj* answer = Tcl_NewListObj(0, nullptr);
  if (const PrepaPosition* p = findPosition(key)) {
    for (const PrepaGame& g : p->games) {
      Tcl_Obj* pair[2] = {Tcl_NewStringObj(prepaIndex.ids[g.game].c_str(), -1),
                          Tcl_NewIntObj(g.ply)};
      Tcl_ListObjAppendElement(nullptr, answer, Tcl_NewListObj(2, pair));
    }
  }
  Tcl_SetObjResult(interp, answer);
  return TCL_OK;
}

}  // namespace

int cmdPrepa(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) return usageError(interp, kUsage);
  const std::string word = argv[1];
  if (word == "reset") {
    prepaIndex = PrepaIndex{};
    return TCL_OK;
  }
  if (word == "add") return prepaAdd(interp, argc, argv);
  if (word != "ici" && word != "parties" && word != "nb") return usageError(interp, kUsage);
  if (argc != 3) return usageError(interp, kUsage);
  if (word == "ici") return prepaIci(interp, argv[2]);
  if (word == "parties") return prepaParties(interp, argv[2]);
  const PrepaPosition* p = findPosition(argv[2]);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(p != nullptr ? p->games.size() : 0));
  return TCL_OK;
}
