// GameIndex: the index file of a database (base name + ".ki4"): a 182-byte
// header and one 47-byte IndexEntry per game (entry n at 182 + n x 47). The
// object reads and writes the header, reads entries a range at a time or
// loads all of them into memory in blocks of 1024, appends and rewrites
// entries, and sorts (index_sort.h). It also serves memory-only databases
// (empty fileName, a memory stream).
//
// Header, big-endian:
//
// | offset | size | content                                                |
// |--------|------|--------------------------------------------------------|
// | 0      | 8    | magic "Kord.ki" and a NUL                              |
// | 8      | 2    | version, 400                                           |
// | 10     | 4    | base type (set by the scripts), 0 for a new index      |
// | 14     | 3    | number of games                                        |
// | 17     | 3    | auto-load game number, 2 for a new index               |
// | 20     | 108  | description, NUL-ended, at most 107 bytes              |
// | 128    | 54   | six custom flag names of 9 bytes (8 characters, NUL)   |
//
// An old ".ki3" file starts like this header up to the end of the
// description and holds a version below 400 (only its game count is used).
//
// Beyond the plain format, the object guards the database against broken
// files and failing disks: Open refuses a header whose game count needs more
// bytes than the file holds, or whose texts lack their NUL (ERROR_Corrupt); every write
// and flush failure is answered with ERROR_FileWrite, and an append whose write fails is
// taken back, so the header never counts an entry the file does not hold;
// the sorted index is written to name + ".ki4.tmp" and moved over the old file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "core/utf8_file.h"
#include "storage/index_entry.h"

class FileStream;
class NameBase;

// A block of 1024 loaded entries: its own allocation, or (owned false) a
// part of the one mapping that a whole load decodes into.
struct IndexEntryBlockDeleter {
  bool owned = true;
  void operator()(IndexEntry* block) const {
    if (owned) delete[] block;
  }
};
using IndexEntryBlock = std::unique_ptr<IndexEntry[], IndexEntryBlockDeleter>;

constexpr unsigned kIndexHeaderSize = 182;
constexpr unsigned kIndexVersion = 400;
constexpr unsigned kIndexEntriesPerBlock = 1024;
constexpr std::uint32_t kIndexMaxGames = 16777214;  // the 3-byte count could hold one more
constexpr unsigned kIndexDescriptionSize = 108;
constexpr unsigned kCustomFlagCount = 6;
constexpr unsigned kCustomFlagNameSize = 9;
constexpr std::uint32_t kIndexDefaultAutoLoad = 2;
constexpr const char* kIndexMagic = "Kord.ki";
constexpr const char* kIndexSuffix = ".ki4";
constexpr const char* kOldIndexSuffix = ".ki3";

// Sort criteria: up to 15 field codes ended by kSortEnd (index_sort.h).
constexpr unsigned kMaxSortCriteria = 15;
constexpr std::uint32_t kSortEnd = 20;

// Progress of long operations: (user data, done, total); (1, 1) when finished.
using ProgressFunction = void (*)(void* userData, std::uint64_t done, std::uint64_t total);

// Called with the base file name before the header or entries are written,
// when set and the index has a file name and a stream (the watchdog marks the
// database as written). Atomic: `ko_veille` sets it on the interpreter
// thread, and whichever thread writes an index reads it.
using IndexWriteHook = void (*)(const char* baseFileName);
extern std::atomic<IndexWriteHook> indexWriteHook;

// Passes over every loaded entry (the load itself, the name-id check, the
// statistics and name frequencies of an open) share the games out among
// threads the process keeps, in disjoint runs of kEntryPassRun games taken
// in turn; each lane gathers what it finds on its own and the caller merges
// the lanes. entryPassLanes answers how many lanes a pass over `games` takes:
// one below kEntryPassMinGames, else one per processor this process may run
// on (at most 16), or entryPassProcessors when that is set (the tests).
constexpr std::uint32_t kEntryPassRun = 4 * 1024;
constexpr std::uint32_t kEntryPassMinGames = 65536;
extern unsigned entryPassProcessors;
unsigned entryPassLanes(std::uint32_t games);
// Runs task(lane, first, end) over the runs of [0, games) on `lanes` lanes
// (lane 0 the calling thread), and returns when every run is done.
using EntryRangeTask = std::function<void(unsigned lane, std::uint32_t first, std::uint32_t end)>;
void runEntryPass(std::uint32_t games, unsigned lanes, const EntryRangeTask& task);

// One writer at a time: a read-write index holds an exclusive lock on its
// file until it is closed, so a second read-write open of the same database
// (by this program or another) fails with 101 and the caller opens it
// read-only; a read-only index takes a shared lock when it can and never
// waits.
FileLock indexLockFor(int mode);

struct IndexHeader {
  char magic[8];
  std::uint16_t version;
  std::uint32_t baseType;
  std::uint32_t numGames;
  std::uint32_t autoLoad;
  char description[kIndexDescriptionSize];
  char customFlagNames[kCustomFlagCount][kCustomFlagNameSize];
};

class GameIndex {
 public:
  std::string fileName;  // base name without extension (up to 511 bytes)
  IndexHeader header;
  std::unique_ptr<FileStream> stream;  // null when closed
  std::uint32_t filePosition;          // where the stream stands
  int fileMode;                        // 1 read-only, 2 write-only, 3 read-write
  bool entriesLoaded;
  std::vector<IndexEntryBlock> entryBlocks;    // 1024 entries each
  bool headerDirty;                            // the header must be written at Close
  std::string sortError;                       // text of the last sort-criteria error
  unsigned entrySize;                          // 47 (46 for a ".ki3" below version 300)
  std::unique_ptr<std::uint32_t[]> sortOrder;  // games + 1 elements, null when none
  std::uint32_t sortCriteria[kMaxSortCriteria + 1];

  GameIndex();
  ~GameIndex();
  GameIndex(const GameIndex&) = delete;
  GameIndex& operator=(const GameIndex&) = delete;

  // Empty index: magic "Kord.ki", version 400, no games, auto-load 2, empty
  // texts, no stream, nothing loaded, entrySize 47. Frees nothing.
  void Init();
  // Closes the stream without writing, frees the entries, and resets mode 3,
  // base type 0, no games, version 400, auto-load 2, entrySize 47; fileName,
  // description and flag names stay.
  void Reset();
  // Opens fileName + ".ki4" (".ki3" when oldFormat) and reads the header:
  // ERROR_FileOpen, ERROR_BadMagic, ERROR_OldVersion version below 400, ERROR_NewVersion above,
  // ERROR_Corrupt a truncated header, a text without its NUL, or more games than the file holds. On
  // failure no stream is left open.
  ErrorCode Open(int mode, bool oldFormat = false);
  // Reads the header again from the open file and drops the loaded entries,
  // so that the object describes what the file holds (after a failed write
  // left memory ahead of it). The answers of Open; the stream stays open.
  ErrorCode Reread();
  // Reset, then creates fileName + ".ki4" (mode 2 or 3): ERROR_FileOpen on failure.
  ErrorCode Create(int mode);
  ErrorCode CreateInMemory();
  // Writes the 182-byte header at offset 0 (flushing in mode 3): 0, ERROR_FileWrite write
  // or flush failure, ERROR_FileSeek seek failure, ERROR_FileNotOpen no stream, ERROR_FileMode in
  // read-only mode.
  ErrorCode WriteHeader();
  // Copies entries start .. start + n - 1 into out: ERROR_FileMode in write-only mode,
  // ERROR_FileRead when the range passes the number of games or the read is short.
  ErrorCode ReadEntries(IndexEntry* out, std::uint32_t start, std::uint32_t n);
  // Reads every entry into blocks: ERROR_FileMode in write-only mode; a failed read
  // leaves nothing loaded and is answered. A large index on disk is read and
  // decoded by several threads in disjoint ranges (progress is reported
  // between rounds of progressEvery games, on the calling thread). `visit`,
  // when given, sees every game once its entry is loaded, in runs on the lane
  // that loaded them (entryPassLanes(NumGames()) lanes at most), the games
  // not yet loaded being no business of it.
  ErrorCode LoadAllEntries(std::uint32_t progressEvery = 0, ProgressFunction progress = nullptr,
                           void* userData = nullptr, const EntryRangeTask* visit = nullptr);
  // The loaded entry of a game; null when not loaded or not below the count.
  IndexEntry* GetEntry(std::uint32_t gameNumber);
  const IndexEntry* GetEntry(std::uint32_t gameNumber) const;
  // Writes n entries at game numbers start onward (and into the loaded slots):
  // ERROR_FileMode in read-only mode, ERROR_IndexFull past the greatest number of games,
  // ERROR_FileWrite / ERROR_FileSeek on a write, flush or seek failure, in which case the loaded
  // slots and the number of games are as they were before the call.
  ErrorCode WriteEntries(const IndexEntry* entries, std::uint32_t start, std::uint32_t n);
  // Writes the loaded entries of `games` (ascending, below the number of
  // games) to the file as memory holds them, one window of 1024 entries after
  // another in game order: a window with few runs of them is written run by
  // run, a fuller one as the span from its first to its last, the entries
  // between taken from the file as it stands (so they are written back
  // unchanged). 0, or ERROR_FileMode (read-only, not loaded), ERROR_FileRead /
  // ERROR_FileWrite; then *written (when given) is how many of `games` lie in
  // the windows that surely reached the file.
  ErrorCode WriteLoadedEntries(const std::vector<std::uint32_t>& games,
                               std::size_t* written = nullptr);
  // Adds one game; its number goes to *number. ERROR_IndexFull when the index is full.
  ErrorCode AddEntry(std::uint32_t* number, IndexEntry* entry, bool clear);
  // FixNameIds over every loaded entry; answers the number changed.
  std::uint32_t FixAllNameIds(const NameBase& names);
  void SetDescription(const char* text);
  int SetReadOnly();  // 0 from mode 3 (now 1), else 1
  // Writes a dirty header (unless read-only or skipHeader), frees entries,
  // sort order and stream: 0, or ERROR_FileWrite when the header write or the close failed.
  ErrorCode Close(bool skipHeader = false);
  void FreeEntries();

  std::uint32_t NumGames() const { return header.numGames; }

  // Sorting (index_sort.cpp).
  ErrorCode ParseSortCriteria(const char* text);
  ErrorCode Sort(const NameBase& names, std::uint32_t progressEvery = 0,
                 ProgressFunction progress = nullptr, void* userData = nullptr);
  void SiftDown(std::uint32_t size, std::uint32_t position, const NameBase& names);
  const std::uint32_t* GetSortOrder() const;
  // Permutes the loaded entries by the sort order and rewrites the index file
  // whole (through a ".tmp" file moved over the old one; read-only: memory
  // only). 1 without a sort order. When writing or moving the new file fails
  // (ERROR_FileOpen, ERROR_FileWrite, ERROR_FileMode) the file and the loaded entries are as before
  // and the sort order is kept. When the new, sorted file is in place but closing the replaced one
  // fails (ERROR_FileWrite) or reopening the new one fails (ERROR_FileOpen), the entries are sorted
  // as the file is and the sort order is used up (without a reopened file the index has no stream):
  // callers tell the two kinds of failure apart by whether sortOrder is still set.
  ErrorCode WriteInOrder(std::uint32_t progressEvery = 0, ProgressFunction progress = nullptr,
                         void* userData = nullptr);

 private:
  void CallWriteHook() const;
  ErrorCode ReadHeader(FileStream& in, const std::string& path, bool oldFormat);
  void EnsureBlocks(std::uint32_t games);
  void PackHeader(std::uint8_t* out) const;
  void PermuteEntries();
  ErrorCode LoadEntriesShared(std::uint32_t progressEvery, ProgressFunction progress,
                              void* userData, const EntryRangeTask* visit);
  void FreeArena();
  std::uint32_t diskGames_ = 0;  // entries the file surely holds whole
  void* arena_ = nullptr;        // the mapping the blocks of a shared load lie in
  std::size_t arenaBytes_ = 0;
};
