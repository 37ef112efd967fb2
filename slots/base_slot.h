// The database slots of the GUI program: nine records in one block, database
// numbers 1 to 8 for files and 9 for the clipbase, a memory-only database that
// is always open. A slot owns the objects through which every command reaches
// one database (index, names, game-data file, buffers), the game being edited
// with its undo history, three filters, the statistics the scripts show, the
// last opening tree and two tree caches. The objects are made once by the
// slot's constructor and reused by every database the slot holds.
//
// Commands reach a database only through these globals: `currentSlot` for
// commands without a database number, `slotArray[n - 1]` for database n
// (slotFromDatabaseArgument parses the argument).
//
// Long commands and the slot's files. Progress reports run script events, so
// a script can call commands while a long command works on a slot. A long
// command holds a SlotBusyGuard on its slot for its whole run; every command
// that would close, rewrite or replace that slot's files checks
// slotIsBusy first and answers refuseBusySlot ("This database is busy; try
// again in a moment.", result code 1).
//
// Names added to a database by saving games are written to its name file by
// the command that saved them; a command that leaves them for later (an
// import with "-later") sets namesDirty, and closing the database writes them
// (writeSlotFiles).
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/record_buffer.h"
#include "core/text_buffer.h"
#include "slots/tree_cache.h"
#include "slots/tree_result.h"
#include "storage/filter.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/name_base.h"

constexpr int kSlotCount = 9;
constexpr int kClipbaseIndex = 8;
constexpr int kFileSlotCount = 8;  // slots 1 to 8 hold files
constexpr std::int32_t kFileModeReadOnly = 1;
constexpr std::int32_t kFileModeReadWrite = 3;
constexpr std::uint32_t kNoGameNumber = 0xFFFFFFFFu;
constexpr int kUndoGames = 20;
constexpr std::uint32_t kSlotRecordBufferSize = 256000;
constexpr std::uint32_t kSlotTextBufferSize = 1280000;
constexpr std::uint32_t kClipbaseBaseType = 2;
constexpr const char* kClipbaseDescription = "Temporary database, not kept on disk.";
constexpr const char* kEmptyBaseName = "<empty>";
constexpr const char* kBusySlotMessage = "This database is busy; try again in a moment.";
// Progress of the statistics and frequency passes every so many games.
constexpr std::uint32_t kSlotProgressInterval = 131072;
// From this many games on, opening a database gives its players no rating
// from the spelling data and reports the loading every games/50.
constexpr std::uint32_t kLargeBase = 1000000;

// ECO statistics: four levels one after the other, each cell the number of
// games and then the games by result code 0 to 3.
//   level 1: letter (A = 0 .. E = 4)                           5 cells
//   level 2: letter x 10 + first digit                        50 cells
//   level 3: level-2 index x 10 + second digit               500 cells
//   level 4: level-3 index x 26 + sub-letter - 'a'        13,000 cells
constexpr unsigned kEcoLevel1Start = 0;
constexpr unsigned kEcoLevel2Start = 5;
constexpr unsigned kEcoLevel3Start = 55;
constexpr unsigned kEcoLevel4Start = 555;
constexpr unsigned kEcoCells = 13555;
constexpr unsigned kEcoCellGames = 0;  // then kEcoCellGames + 1 + result

struct SlotStatistics {
  std::uint32_t flagCounts[kFlagCount];  // games with each flag bit 0-21
  std::uint32_t minDate;                 // PackedDate
  std::uint32_t maxDate;
  std::uint64_t datedGames;  // games whose date has a year
  std::uint64_t yearSum;
  std::uint32_t resultCounts[4];
  std::uint32_t ratingCount;  // non-zero ratings, White's and Black's apart
  std::uint64_t ratingSum;
  std::uint32_t minRating;  // smallest non-zero rating, 0 when none
  std::uint32_t maxRating;
  std::uint32_t ecoGames;  // games with an ECO code
  std::uint32_t ecoResults[4];
  std::uint32_t ecoTable[kEcoCells][5];
};

struct BaseSlot {
  std::unique_ptr<GameIndex> index;             // made once, kept for the life of the program
  std::unique_ptr<NameBase> nameBase;           // made once
  std::unique_ptr<Game> game;                   // the game shown and edited in this slot
  std::unique_ptr<Game> undoGames[kUndoGames];  // earlier states of game, null where empty
  std::int32_t undoCursor = -1;                 // the state an undo restores; -1 none
  std::int32_t undoTop = -1;                    // the newest state a redo can reach; -1 none
  std::int32_t savedUndoIndex = -1;             // undoCursor when the game was last saved
  std::uint8_t savedAltered = 0;  // altered value when undo returns to the saved state
  std::uint32_t currentGameNumber = kNoGameNumber;  // 0-based; kNoGameNumber when not stored
  std::uint8_t altered = 0;                         // game differs from its stored version
  std::uint8_t inUse = 0;                           // holds an open database
  std::uint32_t numGames = 0;                       // kept equal to the index's game count
  std::uint8_t memoryOnly = 0;  // lives only in memory (the clipbase among them)
  SlotStatistics statistics{};
  TreeResult treeResult{};     // the opening tree last computed here
  TreeSourceState treeSource;  // where that tree came from
  // Game numbers of the best games of a tree from the book files.
  std::vector<std::uint32_t> bookBestGames;
  std::unique_ptr<TreeCache> treeCache;  // 1000 trees; null until the slot first holds a database
  std::unique_ptr<TreeCache> recentTreeCache;  // 100 trees in rotation; made with treeCache
  std::uint32_t lastTreeTime = 0;              // milliseconds of the last tree computation
  // The games stand in memory in another order than in the files (a read-only
  // database sorted in memory): the tree cache file describes the files' order
  // and must not be loaded. prepareTreeCaches clears it.
  std::uint8_t orderDiffersFromFiles = 0;
  std::string baseName;                        // path without extension; "<empty>" after a close
  std::string indexFileName;                   // slot key: the database's name + ".ki4"
  std::int32_t fileMode = kFileModeReadWrite;  // kFileModeReadOnly or kFileModeReadWrite
  std::unique_ptr<GameFile> gameFile;          // made once
  std::unique_ptr<RecordBuffer> recordBuffer;  // 256,000 bytes: this slot's game records
  std::unique_ptr<TextBuffer> textBuffer;      // 1,280,000 bytes: this slot's game texts
  // The filters, owned by the slot and replaced through resetFilters,
  // setDatabaseFilter, setTreeFilter and joinFilters. The filter the scripts
  // see is the database filter itself, or its combination with the tree
  // filter (then a separate object).
  Filter* currentFilter() const {
    return combinedFilter_ ? combinedFilter_.get() : databaseFilter_.get();
  }
  // The result of searches and filter commands.
  Filter* databaseFilter() const { return databaseFilter_.get(); }
  // The games of the last tree's position; null when none.
  Filter* treeFilter() const { return treeFilter_.get(); }
  std::unique_ptr<std::int32_t[]>
      duplicateLinks;  // numGames values of the duplicate search, or null
  // Selections saved by the filter commands, kept from start-up to exit and
  // not dropped when the database closes: each use checks the game count or
  // the filter first. Empty when none.
  std::vector<std::uint8_t> filterSnapshot;   // "snapshot": the database filter
  std::vector<std::uint8_t> cadenceBase;      // "cadence": the filter it started from
  std::vector<std::uint8_t> cadenceProduced;  //   and the filter it last produced
  // The folded player names of the database, by player id, kept between
  // calls of the loose name match (the scripts ask on every key press) while
  // the slot holds the same database: the same path, player count and names
  // (a digest of every player name).
  struct LooseMatchNames {
    std::string path;
    std::uint32_t count = 0;
    std::uint64_t digest = 0;
    std::vector<std::string> folded;
  } looseMatchNames;
  std::uint8_t namesDirty = 0;  // names not written to the name file yet
  std::int32_t busyDepth = 0;   // long commands running on this slot

  // An empty slot: its objects made (index, names, game, game file, the two
  // buffers, one filter of 0 games), no database, no tree caches.
  BaseSlot();
  ~BaseSlot();
  BaseSlot(const BaseSlot&) = delete;
  BaseSlot& operator=(const BaseSlot&) = delete;

  // Recomputes the statistics from the index (loading its entries first
  // when needed) and raises the players' highest ratings and date ranges in
  // the name base; reports through the progress band every 131,072 games.
  void RecomputeStatistics();
  // currentFilter = databaseFilter combined with treeFilter (requires one):
  // the tree filter's value where both select a game, else 0.
  void ApplyTreeFilter();
  // ApplyTreeFilter only when currentFilter is a separate object.
  void ApplyTreeFilterIfSeparate();
  // Marks in currentFilter the games both databaseFilter and treeFilter
  // select (with the tree filter's value), leaving the others.
  void AddTreeMatches();
  // Every game of databaseFilter, and of a separate currentFilter, gets the
  // value; nothing for a slot not in use.
  void FillFilters(std::uint8_t value);
  // Drops the undo history of the slot's game.
  void ClearUndoHistory();
  bool IsReadOnly() const { return fileMode == kFileModeReadOnly; }

 private:
  friend void resetFilters(BaseSlot* slot, std::uint32_t n);
  friend void setDatabaseFilter(BaseSlot* slot, std::unique_ptr<Filter> filter);
  friend void setTreeFilter(BaseSlot* slot, std::unique_ptr<Filter> filter);
  friend void joinFilters(BaseSlot* slot);

  std::unique_ptr<Filter> databaseFilter_ = std::make_unique<Filter>(0);
  std::unique_ptr<Filter> combinedFilter_;  // null while the current filter is the database filter
  std::unique_ptr<Filter> treeFilter_;
};

// The slots (allocated once by initSlots; database number n is element n - 1).
extern BaseSlot* slotArray;
extern std::int32_t currentSlotIndex;
extern BaseSlot* currentSlot;   // always slotArray + currentSlotIndex
extern BaseSlot* clipbaseSlot;  // element 8, database number 9

// Makes slot `index` (0-8) current.
void setCurrentSlot(int index);

// Start-up: allocates the nine slots, empty, and gives each index the
// description "ErrNotOpen" of the script array `tr`, in order (currentSlot
// points at each while it is initialised), sets up the clipbase
// (memory-only game file and index, base type 2, "Temporary database, not
// kept on disk.", in use, memory-only, both tree caches) and makes database 1
// current. Calling it again frees the old slots first.
void initSlots(Tcl_Interp* interp);

// The 0-based index of the first slot not in use, or -1 (the clipbase is
// always in use, so the answer is 0 to 7 or -1).
int firstFreeSlot();

// The slot that a database-number argument names (1 to 9), or null after
// setting the result "Invalid database number.".
BaseSlot* slotFromDatabaseArgument(Tcl_Interp* interp, const char* text);
// The slot named by argv[position] when the argument is there, else the
// current slot; null after setting "Invalid database number.".
BaseSlot* optionalSlotArgument(Tcl_Interp* interp, int argc, const char* argv[], int position);
// The number (1-9) of a slot.
int slotNumber(const BaseSlot* slot);

// The key by which an open database is known: the database's name (its path
// without extension) plus ".ki4", for file and memory-only databases alike.
std::string slotKeyOfBaseName(const char* baseName);
// The key of a file name given by the scripts: the name itself when it ends
// in ".ki4", else the name plus ".ki4".
std::string slotKeyOfFileName(const char* fileName);
// The slot (0-7) of the open database known by this key, or -1. The clipbase
// is never considered. A key matches a slot's key exactly, or, for a file
// database, when both name one existing file (same device and inode), under
// whatever spelling of its path.
int findSlotByFileName(const char* key);
// The slot (0-7) of the open file database one of whose files (index, name
// or game-data file) the path names, by its name or as the same file (same
// device and inode) under any spelling; -1 when none. Commands that write a
// file the user names refuse these: writing one destroys the database.
int slotOwningFile(const char* path);

// Gives up a half-opened current slot: closes its index (writing a changed
// header), names and game-data file, marks it empty and makes slot
// `previous` current. Filters, tree caches and indexFileName stay.
void closeCurrentSlot(int previous);

// Frees every filter of the slot and gives it one new filter of n games, all
// selected, as both current and database filter; no tree filter.
void resetFilters(BaseSlot* slot, std::uint32_t n);
// The current filter = a copy of the database filter (nothing when they are
// one object).
void copyDatabaseFilter(BaseSlot* slot);
// Replaces the database filter. The old one is freed, unless it is also the
// current filter: then it stays as the current filter, a separate object
// from now on.
void setDatabaseFilter(BaseSlot* slot, std::unique_ptr<Filter> filter);
// Replaces the tree filter (null for none); the old one is freed.
void setTreeFilter(BaseSlot* slot, std::unique_ptr<Filter> filter);
// A separate current filter becomes the database filter, the old database
// filter freed (nothing when they are one object).
void joinFilters(BaseSlot* slot);

// The slot's tree caches and its tree cache file: slots/tree_cache.h.

// Recounts every name's frequency from the index entries (the highest
// frequency and most frequent name per type only ever rise); reports through
// the progress band every 131,072 games.
void recomputeNameFrequencies(NameBase& names, GameIndex& index);
// The name frequencies and statistics of an index gathered in one pass over
// its entries, lane by lane (the open gathers them while the entries load,
// GameIndex::LoadAllEntries), then given to the names and the slot: the
// numbers recomputeNameFrequencies and RecomputeStatistics give.
class EntryGatherer {
 public:
  EntryGatherer(const NameBase& names, unsigned lanes);
  ~EntryGatherer();
  EntryGatherer(const EntryGatherer&) = delete;
  EntryGatherer& operator=(const EntryGatherer&) = delete;
  void Gather(const GameIndex& index, unsigned lane, std::uint32_t first, std::uint32_t end);
  // What recomputeNameFrequencies does with the counts.
  void GiveFrequencies(NameBase& names);
  // What RecomputeStatistics leaves in the slot and its names.
  void GiveStatistics(BaseSlot& slot);

 private:
  struct Lane;
  std::vector<std::unique_ptr<Lane>> lanes_;
};
// Gives players without a rating, with games and with more than one word in
// their names the number after '[' in their comment of the installed player
// spelling data (after waiting for background spelling loads).
void fillPlayerElo(NameBase& names);

// Brings a database's files up to date with what the slot holds: writes the
// cached block of the game-data file, the index header when it changed, and
// the name file when names are unwritten (file databases only). Answers
// TCL_OK, or TCL_ERROR with "Error writing game file.", "Error writing index
// file." or "Error writing name file." appended to the result; a failure
// leaves everything in memory as it was, so the write can be tried again.
int writeSlotFiles(Tcl_Interp* interp, BaseSlot* slot);
// The same writes without an interpreter: the error text, or null.
const char* writeSlotFilesQuietly(BaseSlot* slot);
// Exit handler (Tcl_CreateExitHandler): writes what every open database still
// holds in memory (names and header left by "import -later"), so that leaving
// the program without closing a database loses nothing.
void writeAllSlotFilesAtExit(ClientData);

// Empties the clipbase: its game, names, game-data file and index become
// empty memory objects again (base type 2, read-write, description kept),
// filters of 0 games, tree caches cleared, statistics zeroed. TCL_OK, or
// TCL_ERROR with "The clipbase is not open." when it is not in use.
int clearClipbase(Tcl_Interp* interp);

// The estimated rating of a player of a game of this slot's database from
// its ratings file (slots/rating_cache.h), 0 when none is known.
std::uint16_t estimatePlayerElo(const BaseSlot* slot, const char* playerName, PackedDate date,
                                const char* eventName, const IndexEntry* entry);

// The busy guard of long commands (see the top of this file).
class SlotBusyGuard {
 public:
  explicit SlotBusyGuard(BaseSlot* slot) : slot_(slot) { ++slot_->busyDepth; }
  ~SlotBusyGuard() { --slot_->busyDepth; }
  SlotBusyGuard(const SlotBusyGuard&) = delete;
  SlotBusyGuard& operator=(const SlotBusyGuard&) = delete;

 private:
  BaseSlot* slot_;
};
inline bool slotIsBusy(const BaseSlot* slot) { return slot->busyDepth > 0; }
// Sets the result "This database is busy; try again in a moment." and
// answers TCL_ERROR.
int refuseBusySlot(Tcl_Interp* interp);
