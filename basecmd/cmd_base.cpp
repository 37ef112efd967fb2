// ko_base: dispatch of the minor commands, and the ones that open, create,
// close and switch databases and answer questions about the slots.
#include "basecmd/cmd_base.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "basecmd/base_import_export.h"
#include "basecmd/base_info.h"
#include "basecmd/base_maintenance.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "desktop/base_preload.h"
#include "desktop/watchdog.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "storage/index_entry.h"
#include "storage/rewrite_recovery.h"

std::int32_t openDepth = 0;

namespace {

constexpr const char* kAlreadyOpen = "The database you selected is already opened.";
constexpr const char* kOpeningBusy = "Another database is being opened; try again in a moment.";
constexpr std::uint32_t kLoadProgressEvery = 20000;

int intResult(Tcl_Interp* interp, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  Tcl_SetResult(interp, text, TCL_VOLATILE);
  return TCL_OK;
}

// ---------------------------------------------------------------- open

// For the duration of one open: the open depth and the progress bar's
// elapsed-only display.
class OpenScope {
 public:
  OpenScope() {
    ++openDepth;
    progressBar.elapsedOnly = 1;
  }
  ~OpenScope() {
    --openDepth;
    progressBar.elapsedOnly = 0;
  }
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;
};

const char* const kOpenOptions[] = {"-fast", "-readonly", nullptr};

const char* indexOpenMessage(ErrorCode code) {
  if (code == ERROR_OldVersion) return "Old database format, now out of date.";
  if (code == ERROR_NewVersion) return "Database version newer than Vorq; please upgrade Vorq.";
  return "Error opening index file";
}

void setBand(Tcl_Interp* interp, bool armed, std::uint32_t start, std::uint32_t end) {
  progressBar.bandStart = start;
  progressBar.bandEnd = end;
  progressBar.bandInterp = armed ? interp : nullptr;
}

// Games whose records lie (wholly or in part) beyond the end of the
// game-data file: a file cut short by a crash, a copy or a full disk.
std::uint32_t recordsPastEnd(const GameIndex& index, const GameFile& games) {
  const std::uint64_t size = games.GetFileSize();
  std::atomic<std::uint32_t> missing{0};
  runEntryPass(index.NumGames(), entryPassLanes(index.NumGames()),
               [&](unsigned, std::uint32_t first, std::uint32_t end) {
                 std::uint32_t here = 0;
                 for (std::uint32_t g = first; g < end; ++g) {
                   const IndexEntry* entry = index.GetEntry(g);
                   if (entry != nullptr && entry->GetLength() > 0 &&
                       std::uint64_t(entry->GetOffset()) + entry->GetLength() > size)
                     ++here;
                 }
                 missing.fetch_add(here);
               });
  return missing.load();
}

// A database whose index points past the end of its game-data file stays
// readable, but read-only: records appended at the file's end would take
// the offsets of the missing ones, and those games would then read the new
// games' bytes.
void refuseWritesOverMissingRecords(BaseSlot* slot, const char* name, std::uint32_t missing) {
  if (missing == 0) return;
  std::fprintf(stderr, "vorq: %s: %u games lie beyond the end of the game file; opened read-only\n",
               name, missing);
  slot->fileMode = kFileModeReadOnly;
  slot->index->SetReadOnly();
  slot->gameFile->fileMode = kFileModeReadOnly;
}

// Whether a name leaves no file name once its directories are taken off
// ("", "/", "games/"): files named ".ki4" would be made in odd places.
bool lacksFileName(const char* name) {
  const std::size_t length = std::strlen(name);
  return length == 0 || name[length - 1] == '/';
}

int finishOpen(Tcl_Interp* interp, BaseSlot* slot, const char* name, const std::string& key,
               const std::string& recovered);

// ko_base open ?-readonly? ?-fast? <name>
int baseOpen(Tcl_Interp* interp, int argc, const char* argv[]) {
  OpenScope scope;
  const bool armed = progressTakeArmed();
  if (argc < 3) return usageError(interp, "Usage: ko_base open [-readonly] [-fast] <filename>");
  int mode = kFileModeReadWrite;
  bool fast = false;
  for (int i = 2; i < argc - 1; ++i) {
    const int option = findUniqueWord(argv[i], kOpenOptions, false);
    if (option < 0) return usageError(interp, "Usage: ko_base open [-readonly] [-fast] <filename>");
    if (option == 0)
      fast = true;
    else
      mode = kFileModeReadOnly;
  }
  const char* name = argv[argc - 1];
  const std::string key = slotKeyOfBaseName(name);
  if (findSlotByFileName(key.c_str()) >= 0) return errorResult(interp, kAlreadyOpen);
  // A compaction, repair or upgrade stopped half-way left files of two
  // generations: one whole generation is put back before anything reads them.
  std::string recovered;
  recoverInterruptedRewrite(name, &recovered);

  const int previous = currentSlotIndex;
  if (currentSlot->inUse) {
    const int free = firstFreeSlot();
    if (free < 0) return errorResult(interp, "Too many databases are open; close one first.");
    setCurrentSlot(free);
  }
  BaseSlot* slot = currentSlot;
  slot->index->fileName = name;
  slot->nameBase->fileName = name;
  slot->memoryOnly = 0;
  slot->fileMode = mode;

  if (std::unique_ptr<PreloadJob> prepared = preloadMatches(name, mode)) {
    // The pre-read's index (open), names and statistics take the place of
    // a reading; only the game file is opened here.
    slot->index->Reset();
    slot->nameBase->Clear();
    slot->index = std::move(prepared->spareSlot.index);
    slot->nameBase = std::move(prepared->spareSlot.nameBase);
    slot->statistics = prepared->spareSlot.statistics;
    prepared.reset();
    if (slot->gameFile->Open(name, slot->fileMode, kGameFileSuffix) != OK) {
      closeCurrentSlot(previous);
      return errorResult(interp, "Error opening game file.");
    }
    slot->numGames = slot->index->NumGames();
    refuseWritesOverMissingRecords(slot, name, recordsPastEnd(*slot->index, *slot->gameFile));
    if (!fast && slot->numGames < kLargeBase) fillPlayerElo(*slot->nameBase);
    if (armed) progressUpdate(interp, 100, 100, true);
    return finishOpen(interp, slot, name, key, recovered);
  }

  ErrorCode code = slot->index->Open(slot->fileMode);
  if (code == ERROR_FileOpen && slot->fileMode == kFileModeReadWrite) {
    slot->fileMode = kFileModeReadOnly;
    code = slot->index->Open(slot->fileMode);
  }
  if (code != OK) {
    setCurrentSlot(previous);
    return errorResult(interp, indexOpenMessage(code));
  }
  if (slot->nameBase->ReadFile(kNameFileSuffix) != OK) {
    closeCurrentSlot(previous);
    return errorResult(interp, "Error opening name file.");
  }
  code = slot->gameFile->Open(name, slot->fileMode, kGameFileSuffix);
  if (code == ERROR_FileOpen && slot->fileMode == kFileModeReadWrite) {
    slot->fileMode = kFileModeReadOnly;
    code = slot->gameFile->Open(name, slot->fileMode, kGameFileSuffix);
  }
  if (code != OK) {
    closeCurrentSlot(previous);
    return errorResult(interp, "Error opening game file.");
  }

  // The name ids and record places are checked, and the name frequencies
  // and statistics gathered, while the entries load: each lane goes over the
  // run it has just decoded.
  GameIndex& index = *slot->index;
  const NameBase& names = *slot->nameBase;
  const std::uint32_t games = index.NumGames();
  std::unique_ptr<EntryGatherer> gatherer;
  if (!fast) gatherer = std::make_unique<EntryGatherer>(names, entryPassLanes(games));
  const std::uint64_t gameFileSize = slot->gameFile->GetFileSize();
  std::atomic<std::uint32_t> badNames{0}, missing{0};
  const EntryRangeTask visit = [&](unsigned lane, std::uint32_t first, std::uint32_t end) {
    std::uint32_t bad = 0, past = 0;
    for (std::uint32_t g = first; g < end; ++g) {
      IndexEntry* entry = index.GetEntry(g);
      if (entry->FixNameIds(names) != OK) ++bad;
      if (entry->GetLength() > 0 &&
          std::uint64_t(entry->GetOffset()) + entry->GetLength() > gameFileSize)
        ++past;
    }
    badNames.fetch_add(bad);
    missing.fetch_add(past);
    if (gatherer) gatherer->Gather(index, lane, first, end);
  };
  if (armed) {
    const std::uint32_t every = games < kLargeBase ? kLoadProgressEvery : games / 50;
    code = index.LoadAllEntries(every, openLoadProgressCallback, interp, &visit);
  } else {
    code = index.LoadAllEntries(0, nullptr, nullptr, &visit);
  }
  if (code != OK) {  // entries the header counts but the file cannot give
    closeCurrentSlot(previous);
    return errorResult(interp, "Error opening index file");
  }
  if (badNames.load() > 0) {
    closeCurrentSlot(previous);
    return errorResult(interp,
                       "Error: name corruption in index file.\n"
                       "Run \"kordt -N\" on this database to fix it.");
  }
  slot->numGames = index.NumGames();
  refuseWritesOverMissingRecords(slot, name, missing.load());
  if (!fast) {
    gatherer->GiveFrequencies(*slot->nameBase);
    gatherer->GiveStatistics(*slot);
    if (slot->numGames < kLargeBase) {
      setBand(interp, armed, 85, 100);
      fillPlayerElo(*slot->nameBase);
    }
    progressBar.bandInterp = nullptr;
  }
  if (armed) progressUpdate(interp, 100, 100, true);
  return finishOpen(interp, slot, name, key, recovered);
}

// The end of an open, read or adopted: filters, names, tree caches, the
// answer.
int finishOpen(Tcl_Interp* interp, BaseSlot* slot, const char* name, const std::string& key,
               const std::string& recovered) {
  resetFilters(slot, slot->numGames);
  slot->baseName = name;
  slot->indexFileName = key;
  slot->namesDirty = 0;
  slot->inUse = 1;
  slot->currentGameNumber = kNoGameNumber;
  prepareTreeCaches(slot);
  std::string note = recovered;
  const std::string merge = takeInterruptedMergeNote(*slot);
  if (!merge.empty()) note += (note.empty() ? "" : "\n") + merge;
  if (note.empty()) return intResult(interp, currentSlotIndex + 1);
  // The number first, as every caller reads it; the note after it.
  Tcl_Obj* answer[2] = {Tcl_NewIntObj(currentSlotIndex + 1), Tcl_NewStringObj(note.c_str(), -1)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, answer));
  return TCL_OK;
}

// ---------------------------------------------------------------- create

// ko_base create <name> ?memoryOnly?
int baseCreate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 4) return errorResult(interp, "No file selected");
  const char* name = argv[2];
  const bool memoryOnly = argc == 4 && parseBooleanWord(argv[3]) != 0;
  if (!memoryOnly && lacksFileName(name)) return errorResult(interp, "No file selected");
  // Every spelling of an open database's path is refused before anything
  // is created, so its files are never truncated under it.
  const std::string key = slotKeyOfBaseName(name);
  if (findSlotByFileName(key.c_str()) >= 0) return errorResult(interp, kAlreadyOpen);
  const int target = currentSlot->inUse ? firstFreeSlot() : currentSlotIndex;
  if (target < 0) return errorResult(interp, "You have too many open databases; close one first.");
  BaseSlot* slot = slotArray + target;
  if (createBaseInSlot(interp, name, slot, memoryOnly) != 0) return TCL_ERROR;
  setCurrentSlot(target);
  slot->indexFileName = key;
  slot->inUse = 1;
  return intResult(interp, target + 1);
}

// ---------------------------------------------------------------- close

// Empties a slot whose index and game file are closed: afterwards it holds
// no database, no names, filters, undo steps or tree caches.
void clearClosedSlot(Tcl_Interp* interp, BaseSlot* slot) {
  slot->nameBase->Clear();
  slot->ClearUndoHistory();
  slot->index->SetDescription(trMessage(interp, "ErrNotOpen"));
  resetFilters(slot, 0);
  slot->duplicateLinks.reset();
  slot->namesDirty = 0;
  slot->inUse = 0;
  slot->currentGameNumber = kNoGameNumber;
  slot->numGames = 0;
  slot->RecomputeStatistics();
  slot->baseName = kEmptyBaseName;
  clearTreeCaches(slot);
}

// ko_base close ?base?
int baseClose(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  if (!slot->inUse) return notOpenError(interp);
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  if (slot == clipbaseSlot) {
    slot->ClearUndoHistory();
    return clearClipbase(interp);
  }
  // Whatever the database still holds in memory reaches its files first.
  // When a write fails the slot is freed all the same (a disk that stays
  // full would keep it open for ever): nothing more is written, and the
  // files stay as the last write that succeeded left them, which the order
  // of the writes keeps consistent.
  const char* writeError = writeSlotFilesQuietly(slot);
  slot->ClearUndoHistory();
  if (writeError != nullptr) slot->gameFile->cache.dirty = false;

  const std::string baseName = slot->index->fileName;
  const ErrorCode indexClosed = slot->index->Close(writeError != nullptr);
  slot->index->Reset();
  const ErrorCode gamesClosed = slot->gameFile->Close();
  clearClosedSlot(interp, slot);
  if (writeError != nullptr) return errorResult(interp, writeError);
  // Closed cleanly: the watchdog's marker of a written database goes.
  if (indexClosed == OK && (gamesClosed == OK || gamesClosed == ERROR_FileNotOpen))
    forgetModifiedBase(baseName.c_str());
  if (indexClosed != OK) return errorResult(interp, "Error writing index file.");
  if (gamesClosed != OK && gamesClosed != ERROR_FileNotOpen)
    return errorResult(interp, "Error writing game file.");
  return TCL_OK;
}

// ---------------------------------------------------------------- switch and queries

// ko_base switch <number>|clipbase
int baseSwitch(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_base switch <number>");
  const char* word = argv[2];
  if ((word[0] == 'c' || word[0] == 'C') && stringIsPrefixNoCase(word, "clipbase")) {
    setCurrentSlot(kClipbaseIndex);
    return TCL_OK;
  }
  const std::int32_t number = parseDatabaseNumber(word);
  if (number < 1 || number > kSlotCount)
    return errorResult(interp, "ko_base switch: Invalid base number.");
  setCurrentSlot(number - 1);
  return TCL_OK;
}

// ko_base current
int baseCurrent(Tcl_Interp* interp, int, const char*[]) {
  return intResult(interp, currentSlotIndex + 1);
}

// ko_base count ?free|used|total?
int baseCount(Tcl_Interp* interp, int argc, const char* argv[]) {
  static const char* const kWords[] = {"free", "used", "total", nullptr};
  constexpr const char* usage = "Usage: ko_base count [free|used|total]";
  if (argc > 3) return usageError(interp, usage);
  const int which = argc == 3 ? findUniqueWord(argv[2], kWords, false) : 1;
  if (which < 0) return usageError(interp, usage);
  if (which == 2) return resultFromUnsigned(interp, kSlotCount);
  int used = 0;
  for (int i = 0; i < kSlotCount; ++i) used += slotArray[i].inUse ? 1 : 0;
  return intResult(interp, which == 0 ? kSlotCount - used : used);
}

// ko_base slot <filename>
int baseSlot(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_base slot <filename>");
  const std::string key = slotKeyOfFileName(argv[2]);
  return intResult(interp, findSlotByFileName(key.c_str()) + 1);
}

// ko_base inUse ?base?
int baseInUse(Tcl_Interp* interp, int argc, const char* argv[]) {
  const BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  return intResult(interp, slot->inUse ? 1 : 0);
}

// ko_base numGames ?base?
int baseNumGames(Tcl_Interp* interp, int argc, const char* argv[]) {
  const BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  return resultFromUnsigned(interp, slot->inUse ? slot->numGames : 0);
}

// ko_base filename ?base?
int baseFilename(Tcl_Interp* interp, int argc, const char* argv[]) {
  const BaseSlot* slot = optionalSlotArgument(interp, argc, argv, 2);
  if (slot == nullptr) return TCL_ERROR;
  if (slot->inUse && slot != clipbaseSlot) {
    Tcl_AppendResult(interp, slot->baseName.c_str(), nullptr);
  } else {
    const char* word = trOrKey(interp, slot == clipbaseSlot ? "clipbase" : "empty");
    Tcl_AppendResult(interp, "[", word, "]", nullptr);
  }
  return TCL_OK;
}

// ko_base autoload ?gameNumber?
int baseAutoload(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  IndexHeader& header = slot->index->header;
  if (argc < 3) return resultFromUnsigned(interp, header.autoLoad == 0 ? 1 : header.autoLoad - 1);
  if (!slot->inUse) return notOpenError(interp);
  if (slot->IsReadOnly()) return errorResult(interp, trMessage(interp, "ErrReadOnly"));
  header.autoLoad = parseUnsigned(argv[2]) + 1;
  slot->index->headerDirty = true;
  if (slot->index->WriteHeader() != OK) return errorResult(interp, "Error writing index file.");
  return TCL_OK;
}

// ko_base description ?text?
int baseDescription(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc > 3) return usageError(interp, "Usage: ko_base description [<text>]");
  BaseSlot* slot = currentSlot;
  if (argc == 3) {
    // Refused without an error code: the scripts show the text.
    if (!slot->inUse) {
      return textResult(interp, trMessage(interp, "ErrNotOpen"));
    }
    if (slot->IsReadOnly()) {
      return textResult(interp, trMessage(interp, "ErrReadOnly"));
    }
    slot->index->SetDescription(argv[2]);
    if (slot->index->WriteHeader() != OK) return errorResult(interp, "Error writing index file.");
  }
  Tcl_AppendResult(interp, slot->index->header.description, nullptr);
  return TCL_OK;
}

// ko_base type <base> ?type?
int baseType(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 4) return usageError(interp, "Usage: ko_base type <number> [<type>]");
  BaseSlot* slot = slotFromDatabaseArgument(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  if (argc == 3) return resultFromUnsigned(interp, slot->index->header.baseType);
  if (!slot->inUse) return notOpenError(interp);
  slot->index->header.baseType = parseUnsigned(argv[3]);
  if (!slot->IsReadOnly() && !slot->memoryOnly) {
    slot->index->headerDirty = true;
    if (slot->index->WriteHeader() != OK) return errorResult(interp, "Error writing index file.");
  }
  return TCL_OK;
}

// ---------------------------------------------------------------- isReadOnly

int makeReadOnly(Tcl_Interp* interp, BaseSlot* slot) {
  if (!slot->inUse) return notOpenError(interp);
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  if (slot->IsReadOnly()) return errorResult(interp, "This database is already read-only.");
  // A read-only index writes no header: what an import "-later" left in
  // memory must reach the files now, or a later close would lose it.
  if (writeSlotFiles(interp, slot) != TCL_OK) return TCL_ERROR;
  if (slot->index->SetReadOnly() != 0)
    return errorResult(interp, "Unable to make this database read-only.");
  slot->fileMode = kFileModeReadOnly;
  return TCL_OK;
}

// ko_base isReadOnly ?set? ?base?
// ko_base isReadOnly unset <base>
// ko_base isReadOnly verrou <base> <boolean>
int baseIsReadOnly(Tcl_Interp* interp, int argc, const char* argv[]) {
  constexpr const char* usage = "Usage: ko_base isReadOnly [set] [basenumber]";
  const int n = argc - 2;
  auto answer = [&](const BaseSlot* slot) {
    return intResult(interp, slot->inUse && slot->IsReadOnly() ? 1 : 0);
  };
  switch (n) {
    case 0: return answer(currentSlot);
    case 1: {
      if (std::strcmp(argv[2], "set") == 0) return makeReadOnly(interp, currentSlot);
      const BaseSlot* slot = slotFromDatabaseArgument(interp, argv[2]);
      return slot == nullptr ? TCL_ERROR : answer(slot);
    }
    case 2: {
      const bool unset = std::strcmp(argv[2], "unset") == 0;
      if (!unset && std::strcmp(argv[2], "set") != 0) return usageError(interp, usage);
      BaseSlot* slot = slotFromDatabaseArgument(interp, argv[3]);
      if (slot == nullptr) return TCL_ERROR;
      if (!unset) return makeReadOnly(interp, slot);
      if (!slot->inUse || !slot->memoryOnly)
        return errorResult(interp, "Only a memory database (PGN file) can be made writable.");
      if (slotIsBusy(slot)) return refuseBusySlot(interp);
      slot->fileMode = kFileModeReadWrite;
      // A memory index made read-only by "set" must take games again.
      slot->index->fileMode = kFileModeReadWrite;
      slot->index->SetDescription("");
      return TCL_OK;
    }
    case 3: {
      if (std::strcmp(argv[2], "verrou") != 0) return usageError(interp, usage);
      BaseSlot* slot = slotFromDatabaseArgument(interp, argv[3]);
      if (slot == nullptr) return TCL_ERROR;
      if (!slot->inUse) return notOpenError(interp);
      if (slotIsBusy(slot)) return refuseBusySlot(interp);
      slot->fileMode = parseBooleanWord(argv[4]) ? kFileModeReadOnly : kFileModeReadWrite;
      return TCL_OK;
    }
    default: return usageError(interp, usage);
  }
}

// ko_base sortup, ko_base sortdown: the direction of later sorts.
int baseSortUp(Tcl_Interp*, int, const char*[]) {
  currentSlot->nameBase->sortDescending = 0;
  return TCL_OK;
}

int baseSortDown(Tcl_Interp*, int, const char*[]) {
  currentSlot->nameBase->sortDescending = 1;
  return TCL_OK;
}

// ---------------------------------------------------------------- the table

// What the dispatch checks before it calls a minor command's handler.
constexpr unsigned kRefusedWhileOpening = 1;  // answers kOpeningBusy while openDepth > 0

struct BaseMinor {
  const char* name;
  BaseMinorHandler handler;
  unsigned flags;
};

// In the order the scripts see in the answer to an unknown minor command.
constexpr BaseMinor kMinors[] = {
    {"autoload", baseAutoload, 0},
    {"check", baseCheck, 0},
    {"close", baseClose, kRefusedWhileOpening},
    {"count", baseCount, 0},
    {"create", baseCreate, kRefusedWhileOpening},
    {"current", baseCurrent, 0},
    {"description", baseDescription, 0},
    {"duplicates", baseDuplicates, 0},
    {"ecoStats", baseEcoStats, 0},
    {"export", baseExport, 0},
    {"filename", baseFilename, 0},
    {"import", baseImport, 0},
    {"inUse", baseInUse, 0},
    {"isReadOnly", baseIsReadOnly, 0},
    {"numGames", baseNumGames, 0},
    {"open", baseOpen, kRefusedWhileOpening},
    {"piecetrack", basePiecetrack, 0},
    {"slot", baseSlot, 0},
    {"sort", baseSort, 0},
    {"stats", baseStats, 0},
    {"switch", baseSwitch, kRefusedWhileOpening},
    {"tag", baseTag, 0},
    {"tournaments", baseTournaments, 0},
    {"type", baseType, 0},
    {"upgrade", baseUpgrade, 0},
    {"fixCorrupted", baseFixCorrupted, 0},
    {"sortup", baseSortUp, 0},
    {"sortdown", baseSortDown, 0},
    {"prepa", basePrepa, 0},
    {"fusion", baseFusion, 0},
};
constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int createBaseInSlot(Tcl_Interp* interp, const char* name, BaseSlot* slot, bool memoryOnly) {
  if (slot->inUse) return 1;
  GameIndex& index = *slot->index;
  index.fileName = name;
  index.SetDescription("");
  // A new index has no custom flag names; those of the database this slot
  // held before are not the new one's (a fifth flag named "online" would
  // make its games count as online play).
  std::memset(index.header.customFlagNames, 0, sizeof index.header.customFlagNames);
  slot->nameBase->Clear();
  slot->nameBase->fileName = name;
  slot->memoryOnly = 0;
  slot->fileMode = kFileModeReadWrite;

  // The files this create made (or emptied), removed again when it fails.
  bool made[3] = {false, false, false};
  constexpr const char* kMadeSuffix[3] = {kIndexSuffix, kNameFileSuffix, kGameFileSuffix};
  auto fail = [&](const char* message) {
    index.Close(true);
    index.Reset();
    slot->gameFile->Close();
    for (int i = 0; i < 3; ++i)
      if (made[i]) removeFileExt(name, kMadeSuffix[i]);
    slot->nameBase->Clear();
    slot->memoryOnly = 0;
    slot->fileMode = kFileModeReadWrite;
    index.SetDescription(trMessage(interp, "ErrNotOpen"));
    textResult(interp, message);
    return 1;
  };
  if (memoryOnly) {
    slot->memoryOnly = 1;
    slot->gameFile->CreateInMemory();
    index.CreateInMemory();
    index.SetDescription(trMessage(interp, "ErrReadOnly"));
    slot->fileMode = kFileModeReadOnly;  // until "isReadOnly unset"
  } else {
    if (index.Create(kFileModeReadWrite) != OK) return fail("Error creating index file.");
    made[0] = true;
    if (index.WriteHeader() != OK) return fail("Error creating index file.");
    if (slot->nameBase->WriteFile() != OK) return fail("Error creating name file.");
    made[1] = true;
    if (index.LoadAllEntries() != OK) return fail("Error creating index file.");
    if (slot->gameFile->Create(name, kFileModeReadWrite) != OK)
      return fail("Error creating game file.");
    made[2] = true;
  }
  slot->numGames = index.NumGames();
  resetFilters(slot, slot->numGames);
  slot->duplicateLinks.reset();
  slot->namesDirty = 0;
  slot->baseName = name;
  slot->inUse = 1;
  slot->currentGameNumber = kNoGameNumber;
  prepareTreeCaches(slot);
  slot->RecomputeStatistics();
  if (!slot->memoryOnly) {
    removeFileExt(name, ".ktc");
    removeFileExt(name, kMergeMarkerSuffix);  // of a merge into the database replaced
  }
  return 0;
}

void abandonSlot(Tcl_Interp* interp, BaseSlot* slot) {
  slot->index->Close(true);
  slot->index->Reset();
  slot->gameFile->Close();
  clearClosedSlot(interp, slot);
}

const char* reloadSlotFromFiles(Tcl_Interp* interp, BaseSlot* slot) {
  if (!slot->inUse || slot->memoryOnly) return nullptr;
  GameIndex& index = *slot->index;
  GameFile& games = *slot->gameFile;
  NameBase& names = *slot->nameBase;
  // Records that no committed entry names are not part of the database.
  const int gameMode = games.fileMode;
  games.cache.dirty = false;
  games.Close();
  ErrorCode code = index.Reread();
  if (code == OK) code = names.ReadFile(kNameFileSuffix);
  if (code == OK) code = games.Open(slot->baseName.c_str(), gameMode, kGameFileSuffix);
  if (code == OK) code = index.LoadAllEntries();
  if (code == OK && index.FixAllNameIds(names) > 0) code = ERROR_Corrupt;
  if (code != OK) {
    // Nothing trustworthy is left in memory.
    abandonSlot(interp, slot);
    return "The database could not be read again from its files and was closed.";
  }
  slot->numGames = index.NumGames();
  refuseWritesOverMissingRecords(slot, slot->baseName.c_str(), recordsPastEnd(index, games));
  recomputeNameFrequencies(names, index);
  slot->RecomputeStatistics();
  resetFilters(slot, slot->numGames);
  slot->duplicateLinks.reset();
  slot->namesDirty = 0;
  if (slot->currentGameNumber != kNoGameNumber && slot->currentGameNumber >= slot->numGames)
    slot->currentGameNumber = kNoGameNumber;
  clearTreeCaches(slot);
  return nullptr;
}

int cmdBase(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_base", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  const BaseMinor& minor = kMinors[index];
  if (openDepth > 0 && (minor.flags & kRefusedWhileOpening) != 0)
    return errorResult(interp, kOpeningBusy);
  return minor.handler(interp, argc, argv);
}
