// ko_tree <sub-command> ...: the opening tree of the current position and
// what the tree window reads of it.
//
//   ko_tree search [-option value]...   the tree (trees/tree_search.h)
//   ko_tree best <base> <count> <results> <sort> <format>
//       lines of the best games of the base's tree (trees/tree_best.h)
//   ko_tree move <base> <line|random>   SAN of a line of the tree, or empty
//   ko_tree positions | size            entries in use, capacity of the
//                                       current base's main tree cache
//   ko_tree time [<base>]               milliseconds of the last tree search
//   ko_tree write [<base>]              bytes of the tree cache file written
//   ko_tree free                        frees the parsed stored lines
//   ko_tree cachesize <base> <size>     resizes the base's main tree cache
//   ko_tree cacheinfo <base>            "used capacity" of that cache
//   ko_tree clean <base> [updateFilter] drops the tree filter; with
//       updateFilter the filter the tree restricted becomes the database filter
//
// A base argument is 1 to 9; another number means the current base, except
// for cachesize and cacheinfo, which answer "Invalid database number.".
#include "trees/cmd_tree.h"

#include <cstdint>
#include <cstdlib>

#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/stored_lines.h"
#include "trees/tree_best.h"
#include "trees/tree_search.h"

namespace {

constexpr const char* kMoveUsage = "Usage: ko_tree move <baseNum> <lineNum>";
constexpr const char* kCleanUsage = "Usage: ko_tree clean <baseNum> [updateFilter]";
constexpr const char* kCacheSizeUsage = "Usage: ko_tree cachesize <base> <size>";
constexpr const char* kCacheInfoUsage = "Usage: ko_tree cacheinfo <base>";

// The slot of a base word, the current one for a number outside 1 to 9.
BaseSlot* baseOrCurrent(const char* word) {
  const std::int32_t n = parseSigned(word);
  return n >= 1 && n <= kSlotCount ? &slotArray[n - 1] : currentSlot;
}

int treeSearch(Tcl_Interp* interp, int argc, const char* argv[]) {
  TreeSearchOptions options;
  bool cancel = false;
  if (parseTreeSearchOptions(interp, argc, argv, options, &cancel) != TCL_OK) return TCL_ERROR;
  if (cancel) return TCL_OK;
  return runTreeSearch(interp, options);
}

int treeMove(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, kMoveUsage);
  BaseSlot* slot = baseOrCurrent(argv[2]);
  if (!slot->inUse) return notOpenError(interp, TCL_OK);
  const TreeResult& tree = slot->treeResult;
  std::int64_t line = 0;
  if (argv[3][0] == 'r' && stringIsPrefix(argv[3], "random")) {
    if (tree.total == 0) return TCL_OK;
    const std::uint32_t r1 = static_cast<std::uint32_t>(std::rand());
    const std::uint32_t r2 = static_cast<std::uint32_t>(std::rand());
    const std::uint32_t r3 = static_cast<std::uint32_t>(std::rand());
    const std::uint32_t x = ((r2 << 16) ^ (r3 >> 16) ^ r1) % tree.total;
    std::uint64_t running = 0;
    for (std::uint32_t i = 0; i < tree.count; ++i) {
      running += tree.nodes[i].games;
      if (running >= x) {
        line = i + 1;
        break;
      }
    }
  } else {
    line = parseSigned(argv[3]);
  }
  if (line <= 0 || line > tree.count) return TCL_OK;
  const char* san = tree.nodes[line - 1].san;
  if (std::isalpha(static_cast<unsigned char>(san[0])))
    Tcl_SetObjResult(interp, Tcl_NewStringObj(san, -1));
  return TCL_OK;
}

// The current slot's main cache; "0" for a slot that never held a database.
int treePositions(Tcl_Interp* interp, int, const char*[]) {
  const TreeCache* cache = currentSlot->treeCache.get();
  return resultFromUnsigned(interp, cache ? cache->used : 0);
}

int treeSize(Tcl_Interp* interp, int, const char*[]) {
  const TreeCache* cache = currentSlot->treeCache.get();
  return resultFromUnsigned(interp, cache ? cache->capacity : 0);
}

int treeTime(Tcl_Interp* interp, int argc, const char* argv[]) {
  const BaseSlot* slot = argc == 3 ? baseOrCurrent(argv[2]) : currentSlot;
  return resultFromUnsigned(interp, slot->lastTreeTime);
}

int treeWrite(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = argc == 3 ? baseOrCurrent(argv[2]) : currentSlot;
  if (!slot->inUse) return notOpenError(interp, TCL_ERROR);
  if (slot->memoryOnly || !slot->treeCache) return TCL_OK;
  if (slot->treeCache->WriteFile(slot->baseName.c_str()) != OK) {
    return errorResult(interp, "Error writing tree cache file.");
  }
  return resultFromUnsigned(interp,
                            fileSizeWithSuffix(slot->baseName.c_str(), kTreeCacheFileSuffix));
}

int treeFree(Tcl_Interp*, int, const char*[]) {
  freeStoredLines();
  return TCL_OK;
}

// The slot of a required base number 1 to 9, else null after the error.
BaseSlot* strictBase(Tcl_Interp* interp, const char* word) {
  const std::int32_t n = parseSigned(word);
  if (n < 1 || n > kSlotCount) {
    textResult(interp, kInvalidDatabaseNumber);
    return nullptr;
  }
  return &slotArray[n - 1];
}

int treeCacheSize(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, kCacheSizeUsage);
  BaseSlot* slot = strictBase(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  const std::uint32_t size = parseUnsigned(argv[3]);
  // A cache of no entries could hold no tree at all.
  if (size == 0) return usageError(interp, kCacheSizeUsage);
  if (slot->inUse && slot->treeCache) slot->treeCache->Resize(size);
  return TCL_OK;
}

int treeCacheInfo(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, kCacheInfoUsage);
  const BaseSlot* slot = strictBase(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  std::uint32_t used = 0, capacity = 0;
  if (slot->inUse && slot->treeCache) {
    used = slot->treeCache->used;
    capacity = slot->treeCache->capacity;
  }
  Tcl_Obj* pair[2] = {Tcl_NewWideIntObj(used), Tcl_NewWideIntObj(capacity)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
  return TCL_OK;
}

int treeClean(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 4) return usageError(interp, kCleanUsage);
  BaseSlot* slot = baseOrCurrent(argv[2]);
  if (!slot->inUse) return notOpenError(interp, TCL_OK);
  Filter* current = slot->currentFilter();
  Filter* database = slot->databaseFilter();
  if (argc == 3) {
    setTreeFilter(slot, nullptr);
    if (database != nullptr && current != nullptr && database != current) {
      const std::uint32_t n = std::min(current->count, database->count);
      for (std::uint32_t i = 0; i < n; ++i) current->Set(i, database->Get(i));
      joinFilters(slot);
    }
    return TCL_OK;
  }
  if (slot->treeFilter() != nullptr && database != nullptr && current != nullptr &&
      database != current) {
    const std::uint32_t n = std::min(current->count, database->count);
    for (std::uint32_t i = 0; i < n; ++i) database->Set(i, current->Get(i));
  }
  return TCL_OK;
}

struct TreeMinor {
  const char* name;
  int (*handler)(Tcl_Interp*, int, const char*[]);
};

constexpr TreeMinor kMinors[] = {
    {"best", treeBest},           {"move", treeMove},   {"positions", treePositions},
    {"search", treeSearch},       {"size", treeSize},   {"time", treeTime},
    {"write", treeWrite},         {"free", treeFree},   {"cachesize", treeCacheSize},
    {"cacheinfo", treeCacheInfo}, {"clean", treeClean},
};
constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int cmdTree(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_tree", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
