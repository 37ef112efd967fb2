#include "gamecmd/cmd_eco.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/scan_threads.h"
#include "core/string_helpers.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/game_pool.h"
#include "slots/progress_bar.h"

namespace {

struct EcoTranslation {
  char language;
  std::string from;
  std::string to;
};
// Newest first; never emptied.
std::vector<EcoTranslation> ecoTranslations;

// The summary or find lines as hypertext for the scripts: the code, the name
// in a tab, and the moves as a link that imports them. The moves inside the
// run tag are one Tcl list element; what the user sees is escaped mark-up.
std::string toHypertext(const char* text) {
  std::string out;
  std::string code, moves, shown;
  bool collecting = true, inMoves = false, hadBracket = false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == '\n') {
      if (hadBracket) {
        Tcl_Obj* element = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(element);
        Tcl_Obj* movesObj = Tcl_NewStringObj(moves.c_str(), -1);
        Tcl_ListObjAppendElement(nullptr, element, movesObj);
        out += Tcl_GetString(element);
        Tcl_DecrRefCount(element);
        out += " " + code + ">" + escapeColourText(shown.c_str());
      }
      out += "</run></blue></tab><br>\n";
      collecting = hadBracket;
      if (collecting) code.clear();
      inMoves = hadBracket = false;
      moves.clear();
      shown.clear();
      continue;
    }
    if (inMoves) {
      moves.push_back(c);
      shown.push_back(translatePieceLetter(c, languageIndex.load()));
      continue;
    }
    if (c == '[' && collecting) {
      collecting = false;
      out += "<tab>[";
      continue;
    }
    if (c == ']' && !collecting) {
      out += "]<blue><run ::windows::eco::importMoveList ";
      inMoves = hadBracket = true;
      continue;
    }
    if (collecting) code.push_back(c);
    const char one[2] = {c, 0};
    out += escapeColourText(one);
  }
  return out;
}

// Which games `base` classifies, by the first character of its selection
// word.
struct EcoSelection {
  char kind = 'a';      // '0': games without a code; 'd': dated from; 'f': in the filter
  PackedDate from = 0;  // 'd': the first date
};

EcoSelection ecoSelection(const char* word) {
  EcoSelection selection;
  if (word[0] == '0' || word[0] == 'n') {
    selection.kind = '0';
  } else if (word[0] == 'd') {
    selection.kind = 'd';
    // "date:2020.01.01": the date follows the first five characters; a
    // shorter word gives an empty date.
    selection.from = dateFromText(std::strlen(word) > 5 ? word + 5 : "");
  } else if (word[0] == 'f') {
    selection.kind = 'f';
  }
  return selection;
}

bool ecoSelects(const EcoSelection& selection, const BaseSlot& slot, std::uint32_t i,
                const IndexEntry& entry) {
  switch (selection.kind) {
    case '0': return entry.GetEcoCode() == kNoEco;
    case 'd': return entry.GetDate() >= selection.from;
    case 'f': return slot.currentFilter() != nullptr && slot.currentFilter()->Get(i) != 0;
    default: return true;
  }
}

// The code of the game whose start the record buffer holds: the book
// position deepest in its first 60 plies (the one a walk back from the last
// of them would meet first), 0 when none is in the book. The positions are
// looked up on the way forward, so that no move tree is built.
EcoCode classifyRecord(PositionBook& book, RecordBuffer& record, Game& game, bool extensions) {
  constexpr unsigned kMaxPlies = 60;
  const std::uint32_t lowest = book.LowestPieceCount();
  game.buildTree = 0;
  DynamicString value;
  std::string deepest;
  bool found = false;
  for (unsigned ply = 0;; ++ply) {
    const Position& pos = *game.currentPosition;
    value.Clear();
    if (book.FindOpcode(pos, "eco", &value) == OK) {
      deepest = value.Text();
      found = true;
    }
    if (ply == kMaxPlies || pos.pieceCount[0] + pos.pieceCount[1] < lowest) break;
    if (game.DecodeNextMainMove(record, nullptr) != OK) break;
  }
  if (!found) return kNoEco;
  const EcoCode code = ecoFromString(deepest.c_str());
  return extensions ? code : ecoBasicCode(code);
}

// A game's result from the lanes: its code, or one of these.
constexpr std::int32_t kEcoNotComputed = -1;  // the walk computes it itself
constexpr std::int32_t kEcoSkipped = -2;      // no record could be read or no start decoded
// A stretch of the classification holds a whole number of progress
// intervals, as many as take about this long, at most kEcoMaxStretch.
constexpr auto kEcoStretchTarget = std::chrono::milliseconds(60);
constexpr std::uint32_t kEcoMaxStretch = 64;

// The code of a game with a record, read through `games` into `record`;
// `unreadable` when the record cannot be read.
std::int32_t classifyGame(PositionBook& book, GameFile& games, RecordBuffer& record, Game& game,
                          const IndexEntry& entry, bool extensions, std::int32_t unreadable) {
  record.ResetForWrite();
  if (games.ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) return unreadable;
  game.Clear();
  if (game.DecodeStartBoard(record) != OK) return kEcoSkipped;
  return classifyRecord(book, record, game, extensions);
}

}  // namespace

int ecoBaseOn(Tcl_Interp* interp, int argc, const char* argv[], unsigned processors) {
  if (argc != 4) return usageError(interp, "Usage: ko_eco <bool:all_games> <bool:extensions>");
  if (!ecoBook) return errorResult(interp, "No ECO Book is loaded.");
  BaseSlot& slot = *currentSlot;
  if (!slot.inUse) return notOpenError(interp);
  if (slotIsBusy(&slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(&slot);
  GameIndex& index = *slot.index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK)
    return errorResult(interp, "Error reading index file.");
  PositionBook* const book = ecoBook.get();
  const EcoSelection selection = ecoSelection(argv[2]);
  const bool extensions = parseBooleanWord(argv[3]);
  const bool armed = progressTakeArmed();
  const ProgressClock start = progressClockNow();
  const bool readOnly = slot.IsReadOnly();
  RecordBuffer& record = *slot.recordBuffer;
  Game game;
  std::uint32_t classified = 0;
  bool writeFailed = false;
  // On a base on disk with enough games and processors, the games of a
  // stretch are classified ahead on the pool's lanes; the walk below stays
  // the serial one and takes each code from them. The book is only read
  // meanwhile; a script that runs at a progress point may free it, which
  // ends the walk before the next stretch.
  GamePool pool(slot, gamePoolLanes(slot, slot.numGames, processors));
  if (pool.Lanes() > 1) book->PrepareConcurrentLookups();
  std::vector<std::uint32_t> stretchGames;
  std::vector<std::int32_t> codes;
  std::uint32_t stretchEnd = 0;
  std::size_t nextCode = 0;
  std::uint32_t intervals = 1;
  for (std::uint32_t i = 0; i < slot.numGames; ++i) {
    if (i % 1000 == 0 && i != 0) {
      if (armed) progressUpdate(interp, i, slot.numGames, false);
      // A script that ran meanwhile may have read another book or freed it.
      if (progressStopRequested() || ecoBook.get() != book) break;
    }
    if (pool.Lanes() > 1 && i == stretchEnd) {
      stretchEnd = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(slot.numGames, std::uint64_t(i) + intervals * 1000));
      stretchGames.clear();
      for (std::uint32_t g = i; g < stretchEnd; ++g) {
        const IndexEntry* e = index.GetEntry(g);
        if (e != nullptr && e->GetLength() != 0 && ecoSelects(selection, slot, g, *e))
          stretchGames.push_back(g);
      }
      codes.assign(stretchGames.size(), kEcoNotComputed);
      const auto begun = std::chrono::steady_clock::now();
      pool.Run(stretchGames.data(), static_cast<std::uint32_t>(stretchGames.size()), 16,
               [&](GameLane& lane, std::uint32_t k) {
                 // A record this reader cannot read is left to the walk.
                 codes[k] =
                     classifyGame(*book, lane.reader, lane.record, lane.game,
                                  *index.GetEntry(stretchGames[k]), extensions, kEcoNotComputed);
               });
      nextCode = 0;
      if (std::chrono::steady_clock::now() - begun < kEcoStretchTarget / 2 &&
          intervals < kEcoMaxStretch)
        intervals *= 2;
    }
    IndexEntry* entry = index.GetEntry(i);
    if (entry == nullptr || entry->GetLength() == 0 || !ecoSelects(selection, slot, i, *entry))
      continue;
    std::int32_t result = kEcoNotComputed;
    if (nextCode < stretchGames.size() && stretchGames[nextCode] == i) result = codes[nextCode++];
    if (result == kEcoNotComputed)
      result = classifyGame(*book, *slot.gameFile, record, game, *entry, extensions, kEcoSkipped);
    if (result == kEcoSkipped) continue;
    const auto code = static_cast<EcoCode>(result);
    ++classified;
    if (code == entry->GetEcoCode()) continue;
    if (readOnly) {
      entry->SetEcoCode(code);  // in memory only
      continue;
    }
    // A copy is written: when the write fails, the loaded entry keeps what
    // the file holds.
    IndexEntry classifiedEntry = *entry;
    classifiedEntry.SetEcoCode(code);
    if (index.WriteEntries(&classifiedEntry, i, 1) != OK) {
      writeFailed = true;
      break;
    }
  }
  if (!writeFailed && !readOnly && index.WriteHeader() != OK) writeFailed = true;
  slot.RecomputeStatistics();
  if (armed) progressFinish(interp);
  if (writeFailed) return errorResult(interp, "Error writing index file.");
  const std::int64_t centiseconds = progressCentiseconds(start, progressClockNow());
  char text[96];
  std::snprintf(text, sizeof text, "Classified %u game%s in %d%c%02d seconds", classified,
                classified == 1 ? "" : "s", int(centiseconds / 100), filterDecimalSeparator,
                int(centiseconds % 100));
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_OK;
}

namespace {

int ecoBase(Tcl_Interp* interp, int argc, const char* argv[]) {
  return ecoBaseOn(interp, argc, argv, processorsOfThisProcess());
}

int ecoGame(Tcl_Interp* interp, int argc, const char* argv[]) {
  return currentGameEco(interp, currentSlot->game.get(), argc - 2, argv + 2);
}

int ecoRead(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return TCL_OK;
  ecoBook.reset();
  auto book = std::make_unique<PositionBook>();
  book->SetFileName(argv[2]);
  const ErrorCode err = book->ReadEcoFile(argv[2]);
  if (err != OK) {
    std::string msg;
    if (err == ERROR_FileOpen)
      msg = std::string("Unable to open the ECO file:\n") + argv[2];
    else
      msg = std::string("Unable to load the ECO file:\n") + argv[2] + "\n\nError at line " +
            std::to_string(book->LineNumber());
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    return TCL_ERROR;
  }
  ecoBook = std::move(book);
  return resultFromUnsigned(interp, ecoBook->Size());
}

int ecoReset(Tcl_Interp*, int, const char*[]) {
  ecoBook.reset();
  return TCL_OK;
}

int ecoSize(Tcl_Interp* interp, int, const char*[]) {
  return resultFromUnsigned(interp, ecoBook ? ecoBook->Size() : 0);
}

int ecoList(Tcl_Interp* interp, int argc, const char* argv[], bool find) {
  if (argc < 3 || argc > 4)
    return usageError(interp, find ? "Usage: ko_eco find <string> [color]"
                                   : "Usage: ko_eco summary <ECO-prefix> [<bool:color>]");
  if (!ecoBook) return TCL_OK;
  DynamicString lines;
  if (find)
    ecoBook->EcoFind(argv[2], &lines);
  else
    ecoBook->EcoSummary(argv[2], &lines);
  DynamicString translated;
  translateEcoName(interp, lines.Text(), &translated);
  const bool color = argc == 4 && parseBooleanWord(argv[3]);
  const std::string text = color ? toHypertext(translated.Text()) : translated.Text();
  Tcl_AppendResult(interp, text.c_str(), nullptr);
  return TCL_OK;
}

int ecoSummary(Tcl_Interp* interp, int argc, const char* argv[]) {
  return ecoList(interp, argc, argv, false);
}

int ecoFind(Tcl_Interp* interp, int argc, const char* argv[]) {
  return ecoList(interp, argc, argv, true);
}

int ecoTranslate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, "Usage: ko_eco translate <lang> <from> <to>");
  ecoTranslations.insert(ecoTranslations.begin(), {argv[2][0], argv[3], argv[4]});
  return TCL_OK;
}

struct EcoMinor {
  const char* name;
  int (*handler)(Tcl_Interp*, int, const char*[]);
};

constexpr EcoMinor kMinors[] = {
    {"base", ecoBase}, {"game", ecoGame},       {"read", ecoRead},           {"reset", ecoReset},
    {"size", ecoSize}, {"summary", ecoSummary}, {"translate", ecoTranslate}, {"find", ecoFind},
};

constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int currentGameEco(Tcl_Interp* interp, Game* game, int argc, const char* argv[]) {
  if (argc > 1 || (argc == 1 && !stringIsPrefix(argv[0], "ply")))
    return usageError(interp, "Usage: ko_game eco [ply]");
  if (!ecoBook || !game) return TCL_OK;
  const bool wantPly = argc == 1;
  game->SaveLocation();
  game->GoToPly(0);
  while (game->StepForward() == OK) {
  }
  for (;;) {
    DynamicString value;
    if (ecoBook->FindOpcode(*game->currentPosition, "eco", &value) == OK) {
      char text[kEcoTextSize];
      if (wantPly)
        Tcl_AppendResult(interp, std::to_string(game->currentPly).c_str(), nullptr);
      else
        Tcl_AppendResult(interp, ecoToString(ecoFromString(value.Text()), text, true), nullptr);
      break;
    }
    if (game->StepBack() != OK) break;
  }
  game->RestoreLocation();
  return TCL_OK;
}

void translateEcoName(Tcl_Interp* interp, const char* text, DynamicString* out) {
  std::string s = text;
  const char* language = Tcl_GetVar(interp, "language", TCL_GLOBAL_ONLY);
  if (language) {
    for (const EcoTranslation& t : ecoTranslations) {
      if (t.language != language[0] || t.from.empty()) continue;
      std::string replaced;
      std::size_t pos = 0;
      for (std::size_t hit; (hit = s.find(t.from, pos)) != std::string::npos;
           pos = hit + t.from.size())
        replaced += s.substr(pos, hit - pos) + t.to;
      replaced += s.substr(pos);
      s = std::move(replaced);
    }
  }
  out->Clear();
  out->Append(s.c_str());
}

int cmdEco(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_eco", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
