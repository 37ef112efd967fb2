// ko_base fusion: merges open databases (the parts) into an empty open one
// (the target) in the order that each part's order file prescribes.
//
// Order file (".kor"), no header:
//
// | offset | size | content                                               |
// |--------|------|-------------------------------------------------------|
// | 4 k    | 4    | little-endian: the merged position of the part's game k |
//
// The numbers of a file are strictly increasing; bytes after the last whole
// number are ignored. The order files are only read.
//
// Every call ends by committing what it copied (game-data block, name file,
// the entries that waited for their records, index header), so that a crash
// between calls keeps every game copied so far, and each call first checks
// that the parts and the target are still the databases the merge began
// with. A write that fails takes the target's memory back to what its
// files hold.
//
// A committed prefix opens like any database, so the merge leaves a marker
// beside the target (base name + ".kfu") from "debut" to its end: the open
// that finds it tells that the merge was interrupted and how far it came.
// The marker, a text line "merge <games to merge>", is only ever written
// here and read by that open.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basecmd/base_maintenance.h"
#include "basecmd/cmd_base.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/save_game.h"

namespace {

constexpr const char* kUsage =
    "Usage: ko_base fusion debut <target> {ord base ...} | etape <n> | fin | annuler";
constexpr std::int32_t kDefaultStep = 20000;

struct MergePart {
  std::int32_t base = 0;  // database number 1-9
  std::string baseName;   // what it held at "debut"
  std::uint32_t numGames = 0;
  std::vector<std::uint32_t> order;
  std::uint64_t cursor = 0;
};

struct MergeState {
  bool inProgress = false;
  std::int32_t target = 0;
  std::string targetName;
  std::uint32_t merged = 0;
  std::uint32_t total = 0;
  std::vector<MergePart> parts;

  void Reset() {
    inProgress = false;
    target = 0;
    targetName.clear();
    merged = 0;
    total = 0;
    parts.clear();
  }
};

MergeState mergeState;

int answerMerged(Tcl_Interp* interp) { return resultFromUnsigned(interp, mergeState.merged); }

// Reads an order file; false when it cannot be read or is not increasing.
bool readOrderFile(const char* name, std::vector<std::uint32_t>* out) {
  FILE* file = openUtf8File(name, "rb");
  if (file == nullptr) return false;
  bool ok = true;
  std::uint8_t bytes[4096];
  std::uint32_t carry = 0;
  std::uint8_t partial[4];
  for (;;) {
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, file);
    for (std::size_t i = 0; i < n; ++i) {
      partial[carry++] = bytes[i];
      if (carry < 4) continue;
      carry = 0;
      const std::uint32_t value = std::uint32_t(partial[0]) | std::uint32_t(partial[1]) << 8 |
                                  std::uint32_t(partial[2]) << 16 | std::uint32_t(partial[3]) << 24;
      if (!out->empty() && value <= out->back()) ok = false;
      out->push_back(value);
    }
    if (n < sizeof bytes) break;
  }
  if (std::ferror(file)) ok = false;
  fileClose(file);
  return ok;
}

// The entries of the games copied wait in the batch until their records are
// written.
SaveBatch mergeBatch;

// The target's pending writes reach its files after every call, in the
// order of an import's commits (records, names, entries, then the header
// that counts the games), so that a crash keeps what was copied.
const char* commitTarget(Tcl_Interp* interp, BaseSlot* target) {
  GameFile& games = *target->gameFile;
  if (games.stream && games.cache.dirty && games.FlushBlock(games.cache) != OK)
    return "Error writing game file.";
  // The names before the entries and the header that counts the games
  // using them.
  if (!target->memoryOnly) {
    if (target->nameBase->WriteFile() != OK) return "Error writing name file.";
    target->namesDirty = 0;
  }
  if (mergeBatch.pendingCount > 0) {
    const std::string before = Tcl_GetStringResult(interp);
    if (flushSaveBatch(interp, mergeBatch) != 0) {
      textResult(interp, before.c_str());
      return "Error writing index file.";
    }
  }
  if (target->index->WriteHeader() != OK) return "Error writing index file.";
  return nullptr;
}

std::string markerPath(const BaseSlot& target) {
  std::string path;
  if (!joinPath(target.baseName.c_str(), kMergeMarkerSuffix, &path)) return "";
  return path;
}

// The merge into this file database has begun: its marker says so, with
// the number of games to merge.
bool markMergeBegun(const BaseSlot& target, std::uint32_t total) {
  if (target.memoryOnly) return true;
  const std::string path = markerPath(target);
  if (path.empty()) return false;
  return writeFileAtomically(path.c_str(), [total](FILE* file) {
           return filePrintf(file, "merge %u\n", total);
         }) == OK;
}

void markMergeEnded(const BaseSlot& target) {
  if (!target.memoryOnly) removeFileExt(target.baseName.c_str(), kMergeMarkerSuffix);
}

// Whether the slots are still those of "debut": in use, the same database,
// the parts with as many games.
bool mergeSlotsUnchanged() {
  const BaseSlot& target = slotArray[mergeState.target - 1];
  if (!target.inUse || target.baseName != mergeState.targetName || target.IsReadOnly() ||
      target.numGames != mergeState.merged)
    return false;
  for (const MergePart& part : mergeState.parts) {
    const BaseSlot& slot = slotArray[part.base - 1];
    if (!slot.inUse || slot.baseName != part.baseName || slot.numGames != part.numGames)
      return false;
  }
  return true;
}

int fusionDebut(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, kUsage);
  mergeState.Reset();
  const std::int32_t targetNumber = parseDatabaseNumber(argv[3]);
  if (targetNumber < 1 || targetNumber > kSlotCount)
    return errorResult(interp, "The target database must be open, writable and empty.");
  BaseSlot* target = slotArray + targetNumber - 1;
  if (!target->inUse || target->IsReadOnly() || target->numGames != 0)
    return errorResult(interp, "The target database must be open, writable and empty.");
  int count = 0;
  const char** words = nullptr;
  if (Tcl_SplitList(interp, argv[4], &count, &words) != TCL_OK) return TCL_ERROR;
  struct Freer {
    const char** w;
    ~Freer() { Tcl_Free(reinterpret_cast<char*>(w)); }
  } freer{words};
  if (count == 0 || count % 2 != 0) return usageError(interp, kUsage);

  MergeState next;
  for (int i = 0; i < count; i += 2) {
    MergePart part;
    part.base = parseSigned(words[i + 1]);
    if (part.base < 1 || part.base > kSlotCount || !slotArray[part.base - 1].inUse ||
        part.base == targetNumber)
      return errorResult(interp, "A part's database is not open.");
    const BaseSlot& slot = slotArray[part.base - 1];
    if (!readOrderFile(words[i], &part.order)) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Unreadable or unordered order file: ", words[i], nullptr);
      return TCL_ERROR;
    }
    if (part.order.size() != slot.numGames) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Order file and database differ in size: ", words[i], nullptr);
      return TCL_ERROR;
    }
    part.baseName = slot.baseName;
    part.numGames = slot.numGames;
    next.total += slot.numGames;
    next.parts.push_back(std::move(part));
  }
  const BaseSlot& first = slotArray[next.parts.front().base - 1];
  bool flagsChanged = false;
  for (unsigned f = 0; f < kCustomFlagCount; ++f) {
    const char* name = first.index->header.customFlagNames[f];
    if (name[0] == '\0') continue;
    std::memset(target->index->header.customFlagNames[f], 0, kCustomFlagNameSize);
    std::strncpy(target->index->header.customFlagNames[f], name, 8);
    flagsChanged = true;
  }
  if (flagsChanged && !target->memoryOnly && target->index->WriteHeader() != OK)
    return errorResult(interp, "Error writing index file.");
  if (!markMergeBegun(*target, next.total))
    return errorResult(interp, "Error writing the merge's marker file beside the target.");
  for (Filter* filter : {target->currentFilter(), target->databaseFilter(), target->treeFilter()})
    if (filter != nullptr) filter->EnsureCapacity(next.total);
  next.target = targetNumber;
  next.targetName = target->baseName;
  next.inProgress = true;
  mergeState = std::move(next);
  return resultFromUnsigned(interp, mergeState.total);
}

// Ends a failed call: what was copied is committed, the merge forgotten.
// When the commit fails too, the target's memory returns to what its files
// hold (the games of the last commit), so that its count and its close
// agree with the files. The marker stays: the target holds part of the
// merge.
int abandon(Tcl_Interp* interp, const char* message) {
  BaseSlot* target = slotArray + mergeState.target - 1;
  const std::string text = message;
  const char* lost = nullptr;
  if (mergeState.target > 0 && target->inUse && target->baseName == mergeState.targetName) {
    if (commitTarget(interp, target) != nullptr) {
      lost = reloadSlotFromFiles(interp, target);
    } else {
      target->RecomputeStatistics();
      clearTreeCaches(target);
    }
  }
  mergeState.Reset();
  mergeBatch.pendingCount = 0;  // written, or given up with the slot's memory
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, text.c_str(), lost != nullptr ? "\n" : "", lost != nullptr ? lost : "",
                   nullptr);
  return TCL_ERROR;
}

int fusionEtape(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc > 4) return usageError(interp, kUsage);
  if (!mergeSlotsUnchanged())
    return abandon(interp,
                   "A database of the merge was closed or changed; the merge is forgotten.");
  const std::int32_t n = argc == 4 ? parseSigned(argv[3]) : kDefaultStep;
  BaseSlot* target = slotArray + mergeState.target - 1;
  SlotBusyGuard targetBusy(target);
  std::int32_t copied = 0;
  while (mergeState.merged < mergeState.total && copied < n) {
    MergePart* from = nullptr;
    for (MergePart& part : mergeState.parts)
      if (part.cursor < part.order.size() && part.order[part.cursor] == mergeState.merged) {
        from = &part;
        break;
      }
    if (from == nullptr) {
      char text[96];
      std::snprintf(text, sizeof text, "No part holds game %u of the merged database.",
                    mergeState.merged);
      return abandon(interp, text);
    }
    BaseSlot* source = slotArray + from->base - 1;
    const IndexEntry* entry = source->index->GetEntry(std::uint32_t(from->cursor));
    RecordBuffer& record = *source->recordBuffer;
    record.ResetForWrite();
    if (entry == nullptr ||
        source->gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK)
      return abandon(interp, "Error reading game file.");
    const IndexEntry copy = *entry;
    Tcl_ResetResult(interp);
    if (copyGameRecord(interp, source, record, copy, target, &mergeBatch) != 0) {
      const std::string message = Tcl_GetStringResult(interp);
      return abandon(interp, message.c_str());
    }
    ++from->cursor;
    ++mergeState.merged;
    ++copied;
  }
  if (const char* error = commitTarget(interp, target)) return abandon(interp, error);
  return answerMerged(interp);
}

int fusionFin(Tcl_Interp* interp) {
  if (!mergeSlotsUnchanged())
    return abandon(interp,
                   "A database of the merge was closed or changed; the merge is forgotten.");
  if (mergeState.merged != mergeState.total)
    return errorResult(interp, "The merge is not finished.");
  BaseSlot* target = slotArray + mergeState.target - 1;
  if (const char* error = commitTarget(interp, target)) return abandon(interp, error);
  if (!target->index->entriesLoaded && target->index->LoadAllEntries() != OK)
    return abandon(interp, "Error reading index file.");
  target->RecomputeStatistics();
  clearTreeCaches(target);
  markMergeEnded(*target);
  const std::uint32_t merged = mergeState.merged;
  mergeState.Reset();
  return resultFromUnsigned(interp, merged);
}

}  // namespace

int baseFusion(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return usageError(interp, kUsage);
  const char* word = argv[2];
  if (std::strcmp(word, "annuler") == 0) {
    // Given up on purpose: what was copied is the user's to keep.
    if (mergeState.inProgress && mergeState.target > 0) {
      const BaseSlot& target = slotArray[mergeState.target - 1];
      if (target.inUse && target.baseName == mergeState.targetName) markMergeEnded(target);
    }
    mergeState.Reset();
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (std::strcmp(word, "debut") == 0) return fusionDebut(interp, argc, argv);
  if (!mergeState.inProgress) return errorResult(interp, "No merge in progress.");
  if (std::strcmp(word, "etape") == 0) return fusionEtape(interp, argc, argv);
  if (std::strcmp(word, "fin") == 0) return fusionFin(interp);
  return usageError(interp, kUsage);
}

std::string takeInterruptedMergeNote(const BaseSlot& slot) {
  if (slot.memoryOnly) return "";
  const std::string path = markerPath(slot);
  if (path.empty() || !fileExists(path.c_str())) return "";
  // While a merge of this program runs into the database, it is open here
  // and cannot be opened again: a marker found by an open is one that a
  // stopped program left.
  unsigned long total = 0;
  if (FILE* file = openUtf8File(path.c_str(), "rb")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, file) == nullptr ||
        std::sscanf(line, "merge %lu", &total) != 1)
      total = 0;
    fileClose(file);
  }
  char text[200];
  if (total > 0)
    std::snprintf(text, sizeof text,
                  "A merge into this database was interrupted: it holds %u of the %lu games "
                  "that were to be merged.",
                  slot.numGames, total);
  else
    std::snprintf(text, sizeof text,
                  "A merge into this database was interrupted: it holds %u games, not all the "
                  "games that were to be merged.",
                  slot.numGames);
  if (!slot.IsReadOnly()) removeUtf8File(path.c_str());
  return text;
}
