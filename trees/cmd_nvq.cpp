// ko_nvq <sub-command> ...: the book files and positions file of a base as
// the scripts see them, and the rating estimate of a player.
//
//   ko_nvq servi <base>       "1" when the base's last tree came from its books
//   ko_nvq socle <base>       "baseServed baseTreeCount" of the base
//   ko_nvq vqcrepli <path>    sets the fallback base path of ratings files
//   ko_nvq tamponner <base>   re-stamps the books and the positions file with
//                             the base's present fingerprint and block hashes
//                             (when their games are the base's); the paths
//   ko_nvq etat <base> [<cadence>]
//       book state, book games, base games, book path, positions file state
//   ko_nvq eloestime <base|courante> <game> <w|b>   estimated rating, "%u"
//
// A base is 1 to 9. Sub-command words are compared exactly.
#include "trees/cmd_nvq.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/base_slot.h"
#include "slots/book_stamps.h"
#include "slots/command_layer.h"
#include "slots/rating_cache.h"
#include "trees/book_road.h"
#include "trees/positions_state.h"
#include "trees/tree_search.h"

namespace {

constexpr const char* kUsage =
    "Usage: ko_nvq etat <base> [<cadence 1-3>] | ko_nvq tamponner <base>";
constexpr const char* kInvalidBase = "ko_nvq: invalid database";
constexpr const char* kBadCadence = "ko_nvq: cadence 1, 2 or 3";

// The slot of a base argument 1-9, else null after the invalid-base answer.
BaseSlot* baseArgument(Tcl_Interp* interp, const char* word) {
  // Base numbers count from 1 and slots from 0, so base 9 is slotArray[8]. The slot returned may
  // have no open base; callers that need one test inUse themselves.
  const std::int32_t n = parseDatabaseNumber(word);
  if (n < 1 || n > kSlotCount) {
    errorResult(interp, kInvalidBase);
    return nullptr;
  }
  return &slotArray[n - 1];
}

int nvqServi(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, kUsage);
  BaseSlot* slot = baseArgument(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  // Reads what the slot's tree source state records; no book is opened and inUse is not tested.
  const bool served = slot->treeSource.bookServed != 0;
  return textResult(interp, served ? "1" : "0");
}

int nvqSocle(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, kUsage);
  BaseSlot* slot = baseArgument(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  const TreeSourceState& source = slot->treeSource;
  char text[32];
  std::snprintf(text, sizeof text, "%d %u", int(source.baseServed), source.baseTreeCount);
  Tcl_SetResult(interp, text, TCL_VOLATILE);
  return TCL_OK;
}

int nvqVqcrepli(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, kUsage);
  // One path shared by all bases. It is stored as given, without a check that anything exists
  // there.
  ratingCache.fallbackPath = argv[2];
  return TCL_OK;
}

// The books come first, then the additions books are removed, then the positions file is stamped.
// A failure at the books returns before the two later steps. The answer is the list of stamped
// paths, and a memory-only base answers empty.
int nvqTamponner(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, kUsage);
  BaseSlot* slot = baseArgument(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  if (!slot->inUse) return errorResult(interp, kInvalidBase);
  if (slot->memoryOnly) return TCL_OK;
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  // The books are compared with the index and its entries, so these must all be in memory before
  // stampBooks gets the index.
  if (!slot->index->entriesLoaded && slot->index->LoadAllEntries() != OK)
    return errorResult(interp, "Error reading index file.");

  Tcl_Obj* stamped = Tcl_NewListObj(0, nullptr);
  // Our own reference keeps the list alive while paths are added. Every way out from here must
  // release it once: fail does so for the errors, the last lines do so on success.
  Tcl_IncrRefCount(stamped);
  auto fail = [&](const char* text, const std::string& path) {
    Tcl_DecrRefCount(stamped);
    return errorResult(interp, (text + path).c_str());
  };
  const std::string base = slot->baseName;
  const BookStampResult books =
      stampBooks(base, *slot->index, slot->numGames, [&](const std::string& path) {
        // Called with the path of a book; the paths collect in the list and become the answer only
        // if the later steps succeed too.
        Tcl_ListObjAppendElement(interp, stamped, Tcl_NewStringObj(path.c_str(), -1));
      });
  switch (books.outcome) {
    case BookStampOutcome::Done: break;
    case BookStampOutcome::SizeDiffers:
      return fail("Library and database differ in size: ", books.path);
    case BookStampOutcome::Renumbered:
      return fail("Library and database differ in game order: ", books.path);
    case BookStampOutcome::WriteFailed: return fail("Cannot write ", books.path);
  }
  // Reached only when the outcome is Done, so additions books are kept when the books could not be
  // stamped.
  removeAdditionsBooks(base);

  std::string path;
  switch (restampPositionsFile(slot, &path)) {
    // Not an error: the positions file is just left out of the answered list.
    case RestampResult::NotStamped: break;
    case RestampResult::Stamped:
      Tcl_ListObjAppendElement(interp, stamped, Tcl_NewStringObj(path.c_str(), -1));
      break;
    case RestampResult::WriteFailed: return fail("Cannot write ", path);
  }
  // The result must take its own reference before ours is released, or the list would be freed
  // first.
  Tcl_SetObjResult(interp, stamped);
  Tcl_DecrRefCount(stamped);
  return TCL_OK;
}

int nvqEtat(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3 && argc != 4) return usageError(interp, kUsage);
  BaseSlot* slot = baseArgument(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  // 0 is the value used when no cadence is given; it goes both into the header check and into the
  // book path below, so the two speak of the same book.
  unsigned cadence = 0;
  if (argc == 4) {
    const std::int32_t c = parseSigned(argv[3]);
    if (c < 0 || c > 3) return errorResult(interp, kBadCadence);
    cadence = static_cast<unsigned>(c);
  }
  if (!slot->inUse) return errorResult(interp, trMessage(interp, "ErrNotOpen"));

  BookFileHeader header;
  bool additions = false;
  const BookState state = checkBookHeader(slot, &header, &additions, cadence);
  // The five words have fixed places that scripts read by position. The new objects have no owner
  // yet; the list made from them takes them over.
  Tcl_Obj* words[5];
  words[0] = Tcl_NewStringObj(bookStateWord(state), -1);
  words[1] = Tcl_NewWideIntObj(header.games);
  words[2] = Tcl_NewWideIntObj(slot->numGames);
  // A memory-only base has no book file on disk, so its path is answered as an empty string.
  const std::string path =
      slot->memoryOnly ? std::string() : bookPaths(bookFileStem(slot->baseName, cadence)).main;
  words[3] = Tcl_NewStringObj(path.c_str(), -1);
  words[4] = Tcl_NewStringObj(bookStateWord(positionsFileState(slot)), -1);
  Tcl_SetObjResult(interp, Tcl_NewListObj(5, words));
  return TCL_OK;
}

int nvqEloestime(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 5) return usageError(interp, kUsage);
  // Only the first letter counts, and anything but a small w means Black.
  const bool white = argv[4][0] == 'w';
  // For the current game, names, date and event come from the game in memory, not from the index,
  // so unsaved changes count. The game number argument is not read in this case.
  if (std::strcmp(argv[2], "courante") == 0) {
    BaseSlot* slot = currentSlot;
    const Game& game = *slot->game;
    // currentGameNumber counts from 0. A game that is not stored in the base has no index entry,
    // and the estimate then gets null for it.
    const IndexEntry* entry = slot->currentGameNumber < slot->numGames
                                  ? slot->index->GetEntry(slot->currentGameNumber)
                                  : nullptr;
    const char* name = white ? game.GetWhite() : game.GetBlack();
    return resultFromUnsigned(interp,
                              estimatePlayerElo(slot, name, game.date, game.GetEvent(), entry));
  }
  BaseSlot* slot = baseArgument(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  if (!slot->inUse) return errorResult(interp, kInvalidBase);
  const std::int32_t g = parseSigned(argv[3]);
  // The test for g below 1 comes first, so the cast never sees a negative number. With 50 games, 1
  // to 50 are accepted; 0 or 51 answers a rating of 0, not an error. Entries that cannot be loaded
  // answer 0 as well.
  if (g < 1 || std::uint32_t(g) > slot->numGames) return resultFromUnsigned(interp, 0);
  if (!slot->index->entriesLoaded && slot->index->LoadAllEntries() != OK)
    return resultFromUnsigned(interp, 0);
  // Game 1 is entry 0.
  const IndexEntry* entry = slot->index->GetEntry(std::uint32_t(g - 1));
  if (entry == nullptr) return resultFromUnsigned(interp, 0);
  const NameBase& names = *slot->nameBase;
  const char* name = names.GetName(kNamePlayer, white ? entry->GetWhite() : entry->GetBlack());
  const char* event = names.GetName(kNameEvent, entry->GetEvent());
  return resultFromUnsigned(interp, estimatePlayerElo(slot, name, entry->GetDate(), event, entry));
}

struct SubCommand {
  const char* name;
  int (*run)(Tcl_Interp*, int, const char*[]);
};
constexpr SubCommand kSubCommands[] = {
    {"servi", nvqServi},         {"socle", nvqSocle}, {"vqcrepli", nvqVqcrepli},
    {"tamponner", nvqTamponner}, {"etat", nvqEtat},   {"eloestime", nvqEloestime},
};

}  // namespace

// argv[1] is read only once argc shows that it exists. The table is searched from the top with an
// exact comparison, so abbreviations are refused; an unknown or absent word gets the usage text.
int cmdNvq(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc >= 2)
    for (const SubCommand& sub : kSubCommands)
      if (std::strcmp(argv[1], sub.name) == 0) return sub.run(interp, argc, argv);
  return usageError(interp, kUsage);
}
