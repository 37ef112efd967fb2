/*
 * Keeps the game index: a header and then one fixed-size entry per game, read from a file or
 * memory stream and optionally held decoded in blocks. Open or Create sets up the stream,
 * LoadAllEntries fills the blocks, through the stream or with several threads, and GetEntry then
 * reaches into them. Methods that use the stream share filePosition, which spares needless seeks
 * and turns to "unknown" after a failure, so that the next access seeks anew. Changes to the
 * header only mark it dirty; WriteHeader or Close puts it on the file. header.numGames counts the
 * games in memory, while diskGames_ counts those known to be on the file, and the lower of the two
 * is what a failed entry write falls back to.
 */
#include "storage/game_index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/big_endian.h"
#include "core/file_stream.h"
#include "core/scan_threads.h"
#include "core/utf8_file.h"
#include "storage/name_base.h"

std::atomic<IndexWriteHook> indexWriteHook{nullptr};
// 0 lets entryPassLanes choose by game count and processors; another value forces that many lanes,
// still no more than there are runs.
unsigned entryPassProcessors = 0;

// Runs are rounded up, so a short rest counts as a run. A forced value of 8 with 3 runs gives 3
// lanes, and with no games the outer max still gives 1.
unsigned entryPassLanes(std::uint32_t games) {
  constexpr unsigned kMaxLanes = 16;
  const std::uint32_t runs = (games + kEntryPassRun - 1) / kEntryPassRun;
  if (entryPassProcessors > 0) return std::max(1u, std::min<unsigned>(entryPassProcessors, runs));
  if (games < kEntryPassMinGames) return 1;
  return std::min({processorsOfThisProcess(), kMaxLanes, unsigned(runs)});
}

// Lanes take runs from a shared counter, so a lane that finishes early takes more and no game is
// handed out twice. The order of runs across lanes is not fixed, and task must cope with being
// called on several lanes at once. With one lane the whole range comes in a single call, longer
// than kEntryPassRun if there are that many games.
void runEntryPass(std::uint32_t games, unsigned lanes, const EntryRangeTask& task) {
  if (lanes <= 1) {
    if (games > 0) task(0, 0, games);
    return;
  }
  std::atomic<std::uint32_t> next{0};
  auto lane = [&](unsigned l) {
    for (;;) {
      // The fetch_add is the claim: two lanes cannot get the same value. A lane that draws a start
      // at or past the end stops, and the last run is cut to the number of games.
      const std::uint32_t first = next.fetch_add(kEntryPassRun);
      if (first >= games) break;
      task(l, first, std::min(games, first + kEntryPassRun));
    }
  };
  KeptScanThreads threads;
  runOnLanes(threads.Set(), lanes, lane);
}

namespace {

// Reads n bytes at a file offset without moving the stream: the loading
// threads each read their own ranges.
bool readAt(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
#ifdef VORQ_FAULT_INJECTION
  if (faultseam::failsNow(faultseam::Kind::Read)) return false;
#endif
  std::size_t done = 0;
  while (done < n) {
    // pread may deliver less than asked, so the loop goes on from what has arrived. A result of 0
    // is the end of the file and counts as failure, since the caller needs the full range.
    const ssize_t got = ::pread(fd, out + done, n - done, off_t(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += std::size_t(got);
  }
  return true;
}

// Header offsets (see the table in game_index.h).
constexpr unsigned kHdrMagic = 0;
// The fields lie without gaps: magic in bytes 0 to 7, version 8 to 9, base type 10 to 13, game
// count 14 to 16, auto-load 17 to 19, then the description from 20. PackHeader and ReadHeader must
// both follow any change here.
constexpr unsigned kHdrVersion = 8;
constexpr unsigned kHdrBaseType = 10;
constexpr unsigned kHdrNumGames = 14;
constexpr unsigned kHdrAutoLoad = 17;
constexpr unsigned kHdrDescription = 20;
constexpr unsigned kHdrFlagNames = 128;
static_assert(kHdrFlagNames + kCustomFlagCount * kCustomFlagNameSize == kIndexHeaderSize);
constexpr unsigned kOldHeaderSize = 128;        // a ".ki3" header ends after the description
constexpr unsigned kOldEntrySizeVersion = 300;  // ".ki3" entries are 47 bytes from here on
constexpr std::uint32_t kUnknownPosition = 0xFFFFFFFFu;  // after a failure: always seek

// After a failed write the stream's own position may be ahead of the file's
// (it counts bytes that never went out), and a stream that is not read-write
// skips seeks to where it thinks it stands: move away first to force one.
ErrorCode seekStream(FileStream& s, std::uint64_t target, bool positionKnown) {
  if (!positionKnown && s.Mode() != FMODE_Both && s.Seek(target + 1) != OK) return ERROR_FileSeek;
  return s.Seek(target);
}

// Looks at no more than size bytes, so a field without its terminator is not read past.
bool hasNul(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

// Readers may share the index; a mode that can write needs it alone. Open passes the mode it was
// asked for, not the one the stream is opened with.
FileLock indexLockFor(int mode) {
  return mode == FMODE_Read ? FileLock::Shared : FileLock::Exclusive;
}

GameIndex::GameIndex() {
  fileName.clear();
  Init();
}

// A dirty header is not written here; that is the work of Close, which must be called first if the
// changes are to last.
GameIndex::~GameIndex() {
  if (stream) stream->Close();
  entryBlocks.clear();
  FreeArena();
}

// entryBlocks must be cleared before this call, because after a shared load its pointers lead into
// this mapping.
void GameIndex::FreeArena() {
  if (arena_ != nullptr) ::munmap(arena_, arenaBytes_);
  arena_ = nullptr;
  arenaBytes_ = 0;
}

// Forgets everything, the file name, description and flag names included, where Reset keeps those
// three.
void GameIndex::Init() {
  fileName.clear();
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.magic, kIndexMagic, std::strlen(kIndexMagic));
  header.version = kIndexVersion;
  header.autoLoad = kIndexDefaultAutoLoad;
  stream.reset();
  filePosition = 0;
  fileMode = FMODE_Both;
  entriesLoaded = false;
  entryBlocks.clear();
  FreeArena();
  headerDirty = false;
  sortError.clear();
  entrySize = kIndexEntryDiskSize;
  sortOrder.reset();
  std::fill(std::begin(sortCriteria), std::end(sortCriteria), kSortEnd);
  diskGames_ = 0;
}

// Keeps fileName, because Create calls this first and then builds its path from that name.
void GameIndex::Reset() {
  if (stream) {
    stream->Close();
    stream.reset();
  }
  FreeEntries();
  sortOrder.reset();
  fileMode = FMODE_Both;
  header.baseType = 0;
  header.numGames = 0;
  header.version = kIndexVersion;
  header.autoLoad = kIndexDefaultAutoLoad;
  entrySize = kIndexEntryDiskSize;
  filePosition = 0;
  headerDirty = false;
  diskGames_ = 0;
}

void GameIndex::FreeEntries() {
  entryBlocks.clear();
  FreeArena();
  entriesLoaded = false;
}

// The writing methods call this ahead of their mode checks, so the hook may also hear of a write
// that is then refused. An index without a name or stream calls nothing.
void GameIndex::CallWriteHook() const {
  const IndexWriteHook hook = indexWriteHook.load();  // one read: it may change meanwhile
  if (hook != nullptr && !fileName.empty() && stream) hook(fileName.c_str());
}

// fileName must hold the base name without suffix. An index that was open is closed before the new
// file is tried, so a failure after that point leaves no stream.
ErrorCode GameIndex::Open(int mode, bool oldFormat) {
  std::string path;
  if (!joinPath(fileName.c_str(), oldFormat ? kOldIndexSuffix : kIndexSuffix, &path))
    return ERROR_FileOpen;
  fileMode = mode;
  if (stream) {
    stream->Close();
    stream.reset();
  }
  FreeEntries();
  sortOrder.reset();
  auto s = std::make_unique<FileStream>();
  // A write-only index is opened read-write all the same: "wb" would empty
  // the file before its header is read.
  if (s->OpenDatabaseFile(path.c_str(), mode == FMODE_Write ? FMODE_Both : mode,
                          indexLockFor(mode)) != OK)
    return ERROR_FileOpen;

  // The stream stays local until its header is accepted; a refused file is closed and never
  // becomes the member.
  const ErrorCode code = ReadHeader(*s, path, oldFormat);
  if (code != OK) {
    s->Close();
    return code;
  }
  stream = std::move(s);
  return OK;
}

// Takes the header from the file again through the open stream, so its lock is kept. Entries and
// sort order go first, as they may not match the new count. After a failure the stream is still
// open, but its position counts as unknown.
ErrorCode GameIndex::Reread() {
  if (!stream || fileName.empty()) return ERROR_FileNotOpen;
  std::string path;
  if (!joinPath(fileName.c_str(), kIndexSuffix, &path)) return ERROR_FileOpen;
  FreeEntries();
  sortOrder.reset();
  // Where the stream stands is not known after a failed write.
  if (seekStream(*stream, 0, false) != OK) {
    filePosition = kUnknownPosition;
    return ERROR_FileSeek;
  }
  filePosition = 0;
  const ErrorCode code = ReadHeader(*stream, path, false);
  if (code != OK) filePosition = kUnknownPosition;
  return code;
}

// The fields are copied into header before the version and size checks, so after ERROR_OldVersion
// or ERROR_NewVersion header.version shows what the file said. diskGames_ is set just when the
// header is accepted.
ErrorCode GameIndex::ReadHeader(FileStream& in, const std::string& path, bool oldFormat) {
  std::uint8_t buf[kIndexHeaderSize];
  std::memset(buf, 0, sizeof buf);
  std::uint32_t got = 0;
  // The result is not looked at, got decides: an old index without games ends at byte 128, short
  // of the full buffer, and is still valid.
  in.ReadBytes(buf, kIndexHeaderSize, &got);
  // The magic compares as a NUL-ended text.
  if (got < 8 || std::memcmp(buf + kHdrMagic, kIndexMagic, 8) != 0) return ERROR_BadMagic;
  const unsigned needed = oldFormat ? kOldHeaderSize : kIndexHeaderSize;
  if (got < needed) return ERROR_Corrupt;  // the header is cut short

  std::memcpy(header.magic, buf + kHdrMagic, 8);
  header.version = std::uint16_t(loadBigEndian16(buf + kHdrVersion));
  header.baseType = loadBigEndian32(buf + kHdrBaseType);
  header.numGames = loadBigEndian24(buf + kHdrNumGames);
  header.autoLoad = loadBigEndian24(buf + kHdrAutoLoad);
  std::memcpy(header.description, buf + kHdrDescription, kIndexDescriptionSize);
  std::memcpy(header.customFlagNames, buf + kHdrFlagNames, sizeof header.customFlagNames);
  filePosition = kIndexHeaderSize;
  headerDirty = false;

  if (oldFormat) {
    // Only the game count of an old header is used; its entries start at
    // byte 128, so the flag-name bytes are entry bytes: none are kept.
    entrySize =
        header.version >= kOldEntrySizeVersion ? kIndexEntryDiskSize : kIndexEntryDiskSize - 1;
    header.description[kIndexDescriptionSize - 1] = 0;
    std::memset(header.customFlagNames, 0, sizeof header.customFlagNames);
    diskGames_ = header.numGames;
    return OK;
  }
  entrySize = kIndexEntryDiskSize;
  if (header.version > kIndexVersion) return ERROR_NewVersion;
  if (header.version < kIndexVersion) return ERROR_OldVersion;

  // Texts without their terminating NUL would be read past their field.
  if (!hasNul(header.description, kIndexDescriptionSize)) return ERROR_Corrupt;
  for (const auto& name : header.customFlagNames)
    if (!hasNul(name, kCustomFlagNameSize)) return ERROR_Corrupt;

  // A count larger than the file holds would load stale or missing entries.
  FileInfo info;
  if (!statUtf8File(path.c_str(), &info)) return ERROR_FileRead;
  // With 10 games the file needs the header plus 10 * 47 = 470 bytes. A longer file is accepted,
  // as entries may have been appended before the header that counts them was written.
  const std::uint64_t wanted = kIndexHeaderSize + std::uint64_t(header.numGames) * entrySize;
  if (wanted > info.size) return ERROR_Corrupt;
  if (header.numGames > kIndexMaxGames) return ERROR_Corrupt;

  diskGames_ = header.numGames;
  return OK;
}

// Nothing is written yet. The dirty mark makes Close write a header even if no game is added, and
// entries written before that go to their place behind the header's bytes.
ErrorCode GameIndex::Create(int mode) {
  Reset();
  std::string path;
  if (!joinPath(fileName.c_str(), kIndexSuffix, &path)) return ERROR_FileOpen;
  auto s = std::make_unique<FileStream>();
  if (s->CreateDatabaseFile(path.c_str(), mode, FileLock::Exclusive) != OK) return ERROR_FileOpen;
  stream = std::move(s);
  fileMode = mode;
  filePosition = 0;
  headerDirty = true;
  return OK;
}

ErrorCode GameIndex::CreateInMemory() {
  Reset();
  stream = std::make_unique<FileStream>();
  fileMode = FMODE_Both;
  filePosition = 0;
  headerDirty = true;
  return OK;
}

// The counterpart of ReadHeader. The game count takes three bytes, so it can hold at most
// 16777215. Clearing first gives bytes that no field covers a fixed value.
void GameIndex::PackHeader(std::uint8_t* out) const {
  std::memset(out, 0, kIndexHeaderSize);
  std::memcpy(out + kHdrMagic, header.magic, 8);
  storeBigEndian16(out + kHdrVersion, header.version);
  storeBigEndian32(out + kHdrBaseType, header.baseType);
  storeBigEndian24(out + kHdrNumGames, header.numGames);
  storeBigEndian24(out + kHdrAutoLoad, header.autoLoad);
  std::memcpy(out + kHdrDescription, header.description, kIndexDescriptionSize);
  std::memcpy(out + kHdrFlagNames, header.customFlagNames, sizeof header.customFlagNames);
}

ErrorCode GameIndex::WriteHeader() {
  CallWriteHook();
  if (!stream) return ERROR_FileNotOpen;
  if (fileMode == FMODE_Read) return ERROR_FileMode;
  // In read-write mode it seeks even at position 0, since the last call on the stream may have
  // been a read.
  if (filePosition != 0 || fileMode == FMODE_Both) {
    if (seekStream(*stream, 0, filePosition != kUnknownPosition) != OK) {
      filePosition = kUnknownPosition;
      return ERROR_FileSeek;
    }
    filePosition = 0;
  }
  std::uint8_t buf[kIndexHeaderSize];
  PackHeader(buf);
  ErrorCode err = stream->WriteBytes(buf, kIndexHeaderSize);
  if (err == OK && fileMode == FMODE_Both) err = stream->Flush();
  // headerDirty is left as it was, so a dirty header is tried again by a later call or by Close.
  if (err != OK) {
    filePosition = kUnknownPosition;
    return ERROR_FileWrite;
  }
  filePosition = kIndexHeaderSize;
  headerDirty = false;
  return OK;
}

// Copies from memory when the entries are loaded, else reads from the stream. n == 0 answers OK
// before the range and stream checks, which LoadAllEntries relies on for an empty last block.
ErrorCode GameIndex::ReadEntries(IndexEntry* out, std::uint32_t start, std::uint32_t n) {
  if (fileMode == FMODE_Write) return ERROR_FileMode;
  if (n == 0) return OK;
  // The subtraction cannot wrap as start + n could. With 10 games, start 8 and n 3, 3 is more than
  // the 2 left, and the call is refused.
  if (start > header.numGames || n > header.numGames - start) return ERROR_FileRead;
  if (entriesLoaded) {
    for (std::uint32_t i = 0; i < n; ++i) out[i] = *GetEntry(start + i);
    return OK;
  }
  if (!stream) return ERROR_FileNotOpen;
  if (entrySize != kIndexEntryDiskSize) return ERROR_FileMode;  // old 46-byte entries
  const std::uint64_t target = kIndexHeaderSize + std::uint64_t(start) * entrySize;
  if (target != filePosition) {
    if (seekStream(*stream, target, filePosition != kUnknownPosition) != OK) {
      filePosition = kUnknownPosition;
      return ERROR_FileSeek;
    }
    filePosition = std::uint32_t(target);
  }
  // Read in chunks, one stream call each, and decode from memory.
  constexpr std::uint32_t kChunk = kIndexEntriesPerBlock;
  std::vector<std::uint8_t> buf(std::size_t(std::min(n, kChunk)) * entrySize);
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t k = std::min(n - done, kChunk);
    std::uint32_t got = 0;
    const ErrorCode err = stream->ReadBytes(buf.data(), k * entrySize, &got);
    filePosition += got;
    if (err != OK || got != k * entrySize) {
      filePosition = kUnknownPosition;
      return ERROR_FileRead;
    }
    for (std::uint32_t i = 0; i < k; ++i)
      out[done + i].FromDisk(buf.data() + std::size_t(i) * entrySize);
    done += k;
  }
  return OK;
}

// Adds zeroed blocks until the given count fits, by the same formula as the loads, so an exact
// multiple of the block size gets one block more. The vector holds pointers to the blocks, so
// growing it does not move entries, and pointers from GetEntry stay good.
void GameIndex::EnsureBlocks(std::uint32_t games) {
  const std::size_t blocks = games / kIndexEntriesPerBlock + 1;
  while (entryBlocks.size() < blocks) {
    entryBlocks.emplace_back(new IndexEntry[kIndexEntriesPerBlock]);
    std::memset(static_cast<void*>(entryBlocks.back().get()), 0,
                sizeof(IndexEntry) * kIndexEntriesPerBlock);
  }
}

ErrorCode GameIndex::LoadAllEntries(std::uint32_t progressEvery, ProgressFunction progress,
                                    void* userData, const EntryRangeTask* visit) {
  // If the entries are already loaded, it returns OK at once and calls neither progress nor visit.
  if (fileMode == FMODE_Write) return ERROR_FileMode;
  if (entriesLoaded) return OK;
  const std::uint32_t games = header.numGames;
  // The shared load needs a real descriptor to read beside the stream, the current entry size, and
  // enough games for more than one lane; otherwise the blocks are read one after another here.
  if (stream && stream->Descriptor() >= 0 && entrySize == kIndexEntryDiskSize &&
      entryPassLanes(games) > 1)
    return LoadEntriesShared(progressEvery, progress, userData, visit);
  const std::uint32_t blocks = games / kIndexEntriesPerBlock + 1;
  entryBlocks.clear();
  entryBlocks.reserve(blocks);
  std::uint32_t countdown = progressEvery;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    entryBlocks.emplace_back(new IndexEntry[kIndexEntriesPerBlock]);
    IndexEntry* block = entryBlocks.back().get();
    std::memset(static_cast<void*>(block), 0, sizeof(IndexEntry) * kIndexEntriesPerBlock);
    const std::uint32_t first = i * kIndexEntriesPerBlock;
    // When games is an exact multiple of the block size, first equals games in the last round, n
    // is 0 and the block stays zeroed. first never passes games, so the subtraction cannot wrap.
    const std::uint32_t n = std::min<std::uint32_t>(kIndexEntriesPerBlock, games - first);
    const ErrorCode err = ReadEntries(block, first, n);
    if (err != OK) {
      FreeEntries();
      return err;
    }
    // The countdown goes down by whole blocks, so progress is called at block ends only. A
    // progressEvery of one block or less reports after every block.
    if (countdown > kIndexEntriesPerBlock) {
      countdown -= kIndexEntriesPerBlock;
    } else {
      if (progress) progress(userData, std::uint64_t(kIndexEntriesPerBlock) * (i + 1), games);
      countdown = progressEvery;
    }
  }
  if (progress) progress(userData, 1, 1);
  // Set after the loop, because until then ReadEntries must go to the stream, and before visit,
  // which may use GetEntry.
  entriesLoaded = true;
  if (visit != nullptr && games > 0) (*visit)(0, 0, games);
  return OK;
}

// The blocks lie in one mapping, asked for in huge pages: a large index
// would otherwise take a page fault every 4 KB, on top of the kernel zeroing
// the memory. Lanes read and decode disjoint runs straight from the file.
ErrorCode GameIndex::LoadEntriesShared(std::uint32_t progressEvery, ProgressFunction progress,
                                       void* userData, const EntryRangeTask* visit) {
  const std::uint32_t games = header.numGames;
  const std::uint32_t blocks = games / kIndexEntriesPerBlock + 1;
  const std::size_t blockBytes = sizeof(IndexEntry) * kIndexEntriesPerBlock;
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  const std::size_t used = std::size_t(blocks) * blockBytes;
  entryBlocks.clear();
  FreeArena();
  // The spare 2 MB leave room to move the start up to a 2 MB boundary. If 3 MB are used, 6 MB are
  // mapped; a mapping that begins 1 MB past a boundary starts its blocks 1 MB in, and their 4 MB
  // end at 5 MB.
  arenaBytes_ = (used + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  void* map =
      ::mmap(nullptr, arenaBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    arenaBytes_ = 0;
    return ERROR_FileRead;
  }
  arena_ = map;
  const std::uintptr_t start =
      (reinterpret_cast<std::uintptr_t>(map) + kHugePage - 1) / kHugePage * kHugePage;
  ::madvise(reinterpret_cast<void*>(start), (used + kHugePage - 1) / kHugePage * kHugePage,
            MADV_HUGEPAGE);
  // The mapping comes zeroed, as the blocks of a serial load are.
  auto* first = reinterpret_cast<IndexEntry*>(start);
  // These pointers do not own their memory: FreeArena gives it back as a whole.
  entryBlocks.reserve(blocks);
  for (std::uint32_t b = 0; b < blocks; ++b)
    entryBlocks.emplace_back(first + std::size_t(b) * kIndexEntriesPerBlock,
                             IndexEntryBlockDeleter{false});

  // What the stream holds unwritten reaches the file before it is read
  // beside the stream.
  if (fileMode != FMODE_Read && stream->Flush() != OK) {
    FreeEntries();
    return ERROR_FileRead;
  }
  const int fd = stream->Descriptor();
  const unsigned lanes = entryPassLanes(games);
  // One buffer per lane, kept across runs and rounds, so lanes need no lock and seldom allocate.
  std::vector<std::vector<std::uint8_t>> buffers(lanes);
  std::atomic<bool> failed{false};
  // The visitor reaches the entries of its run through GetEntry.
  entriesLoaded = true;
  // Rounds of progressEvery games, reported between them.
  const std::uint32_t round = progress != nullptr && progressEvery > 0 ? progressEvery : games;
  // With 250000 games and progressEvery 100000 the rounds end at 100000, 200000 and 250000. The
  // step is cut to what is left, so from lands exactly on games.
  for (std::uint32_t from = 0; from < games; from += std::min(round, games - from)) {
    const std::uint32_t to = from + std::min(round, games - from);
    runEntryPass(to - from, lanes, [&](unsigned lane, std::uint32_t a, std::uint32_t b) {
      // Just saves work after a failure; the check after the pass decides the result.
      if (failed.load(std::memory_order_relaxed)) return;
      std::vector<std::uint8_t>& buf = buffers[lane];
      const std::uint32_t n = b - a;
      buf.resize(std::size_t(kEntryPassRun) * kIndexEntryDiskSize);
      // a and b count from the start of the round, g is the game's number in the index.
      const std::uint32_t g = from + a;
      if (!readAt(fd, buf.data(), std::size_t(n) * kIndexEntryDiskSize,
                  kIndexHeaderSize + std::uint64_t(g) * kIndexEntryDiskSize)) {
        failed.store(true);
        return;
      }
      for (std::uint32_t k = 0; k < n; ++k)
        first[g + k].FromDisk(buf.data() + std::size_t(k) * kIndexEntryDiskSize);
      // May run on several lanes at once, each with its own run. If a later read fails, earlier
      // runs have already been visited, so what the visitor gathered counts only when the load
      // returns OK.
      if (visit != nullptr) (*visit)(lane, g, g + n);
    });
    if (failed.load()) {
      FreeEntries();
      return ERROR_FileRead;
    }
    if (progress) progress(userData, to, games);
  }
  if (progress) progress(userData, 1, 1);
  return OK;
}

// Null when nothing is loaded or the number is out of range. The pointer is good until the entries
// are freed.
IndexEntry* GameIndex::GetEntry(std::uint32_t gameNumber) {
  if (!entriesLoaded || gameNumber >= header.numGames) return nullptr;
  const std::size_t b = gameNumber / kIndexEntriesPerBlock;
  if (b >= entryBlocks.size()) return nullptr;
  return &entryBlocks[b][gameNumber % kIndexEntriesPerBlock];
}

const IndexEntry* GameIndex::GetEntry(std::uint32_t gameNumber) const {
  return const_cast<GameIndex*>(this)->GetEntry(gameNumber);
}

// Memory is changed first and the file after it; when the write fails, the old entries are put
// back and the count is lowered to what the file holds.
ErrorCode GameIndex::WriteEntries(const IndexEntry* entries, std::uint32_t start, std::uint32_t n) {
  CallWriteHook();
  if (fileMode == FMODE_Read) return ERROR_FileMode;
  if (!stream) return ERROR_FileNotOpen;
  if (start > kIndexMaxGames || n > kIndexMaxGames - start) return ERROR_IndexFull;

  const std::uint32_t oldGames = header.numGames;
  // The two counts differ after AddEntry. With 100 entries on the file and one added, oldGames is
  // 101 and oldDisk 100; if writing entry 100 fails, the count goes back to 100.
  const std::uint32_t oldDisk = diskGames_;
  if (start + n > header.numGames) header.numGames = start + n;
  if (entriesLoaded) EnsureBlocks(header.numGames);

  const std::uint64_t target = kIndexHeaderSize + std::uint64_t(start) * entrySize;
  if (fileMode == FMODE_Both || target != filePosition) {
    if (seekStream(*stream, target, filePosition != kUnknownPosition) != OK) {
      header.numGames = oldGames;
      filePosition = kUnknownPosition;
      return ERROR_FileSeek;
    }
    filePosition = std::uint32_t(target);
  } else if (n == 0) {
    headerDirty = true;
    return OK;
  }

  // Keep the loaded entries that are overwritten, to put them back when the
  // write fails: memory then still matches the file.
  std::vector<IndexEntry> saved;
  if (entriesLoaded) {
    saved.reserve(n);
    // WriteLoadedEntries may pass the loaded entries themselves; each one is then copied onto
    // itself and keeps its value.
    for (std::uint32_t i = 0; i < n; ++i) {
      IndexEntry* slot =
          &entryBlocks[(start + i) / kIndexEntriesPerBlock][(start + i) % kIndexEntriesPerBlock];
      saved.push_back(*slot);
      *slot = entries[i];
    }
  }
  ErrorCode err = OK;
  if (header.version >= kIndexVersion && n > 0) {
    std::vector<std::uint8_t> buf(std::size_t(n) * kIndexEntryDiskSize);
    for (std::uint32_t i = 0; i < n; ++i)
      entries[i].ToDisk(buf.data() + std::size_t(i) * kIndexEntryDiskSize);
    // One stream call per megabyte or so keeps the 32-bit byte counts small.
    constexpr std::size_t kChunk = std::size_t(kIndexEntriesPerBlock) * 16 * kIndexEntryDiskSize;
    for (std::size_t off = 0; off < buf.size() && err == OK; off += kChunk) {
      const std::size_t len = std::min(kChunk, buf.size() - off);
      err = stream->WriteBytes(buf.data() + off, std::uint32_t(len));
    }
  }
  if (err == OK && fileMode == FMODE_Both) err = stream->Flush();
  if (err != OK) {
    // What the stream still holds of these entries must not reach the file
    // at a later seek or at close, or the file would take the entries that
    // memory is about to give back. In mode 3 every write is flushed, so the
    // buffer holds this call's bytes only; in mode 2 (new files written
    // whole) it also holds earlier entries that the header counts.
    if (fileMode == FMODE_Both) stream->DiscardUnwritten();
    if (entriesLoaded) {
      for (std::uint32_t i = 0; i < n; ++i)
        entryBlocks[(start + i) / kIndexEntriesPerBlock][(start + i) % kIndexEntriesPerBlock] =
            saved[i];
    }
    // The header must never count entries that the file may not hold: games
    // added but not yet written are dropped again.
    header.numGames = std::min(oldGames, oldDisk);
    filePosition = kUnknownPosition;
    return err == ERROR_FileSeek ? ERROR_FileSeek : ERROR_FileWrite;
  }
  filePosition = std::uint32_t(target + std::uint64_t(n) * entrySize);
  // Overwriting in the middle must not lower the count: 3 entries written at 10 into a file of 100
  // leave it at 100.
  if (header.version >= kIndexVersion) diskGames_ = std::max(diskGames_, start + n);
  headerDirty = true;
  return OK;
}

// Writes the loaded entries of the listed games to their places. The numbers must ascend and be
// below header.numGames: offsets are taken from the first of a group, and GetEntry's answer is
// used unchecked. *written is how many numbers from the front of the list are done, also after a
// failure.
ErrorCode GameIndex::WriteLoadedEntries(const std::vector<std::uint32_t>& games,
                                        std::size_t* written) {
  if (written != nullptr) *written = 0;
  if (games.empty()) return OK;
  CallWriteHook();
  if (fileMode == FMODE_Read || !entriesLoaded) return ERROR_FileMode;
  if (!stream) return ERROR_FileNotOpen;
  const int fd = stream->Descriptor();
  if (fd < 0 || header.version < kIndexVersion) {
    // A memory stream: run by run through the stream.
    for (std::size_t i = 0; i < games.size();) {
      // A run ends at a block edge too, because the pointer from GetEntry reaches no further than
      // its own block.
      std::size_t j = i + 1;
      while (j < games.size() && games[j] == games[j - 1] + 1 &&
             games[j] % kIndexEntriesPerBlock != 0)
        ++j;
      if (const ErrorCode err = WriteEntries(GetEntry(games[i]), games[i], std::uint32_t(j - i));
          err != OK)
        return err == ERROR_FileSeek ? ERROR_FileWrite : err;
      i = j;
      if (written != nullptr) *written = i;
    }
    return OK;
  }
  // Beside the stream: what it buffers of the file is stale afterwards.
  if (fileMode != FMODE_Read && stream->Flush() != OK) return ERROR_FileWrite;
  ErrorCode result = OK;
  // Games are handled in groups that share a block number, so one block's worth of encoded entries
  // is the most this has to hold.
  std::vector<std::uint8_t> window(std::size_t(kIndexEntriesPerBlock) * kIndexEntryDiskSize);
  auto writeAt = [&](const std::uint8_t* bytes, std::size_t n, std::uint64_t at) {
#ifdef VORQ_FAULT_INJECTION
    if (faultseam::failsNow(faultseam::Kind::Write)) return false;
#endif
    std::size_t done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(fd, bytes + done, n - done, off_t(at + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += std::size_t(put);
    }
    return true;
  };
  // Up to this many runs in a group are written one by one. With more, the stretch from first to
  // last is read, changed in memory and written back in one go.
  constexpr std::size_t kRunsWrittenApart = 8;
  for (std::size_t i = 0; i < games.size() && result == OK;) {
    const std::uint32_t windowOf = games[i] / kIndexEntriesPerBlock;
    std::size_t end = i;
    std::size_t runs = 0;
    while (end < games.size() && games[end] / kIndexEntriesPerBlock == windowOf) {
      // Games 3, 4, 5 and 9 make two runs: one begins at 3, the other at 9.
      if (end == i || games[end] != games[end - 1] + 1) ++runs;
      ++end;
    }
    const std::uint32_t first = games[i], last = games[end - 1];
    if (runs <= kRunsWrittenApart) {
      for (std::size_t k = i; k < end && result == OK;) {
        std::size_t r = k + 1;
        while (r < end && games[r] == games[r - 1] + 1) ++r;
        for (std::size_t e = k; e < r; ++e)
          GetEntry(games[e])->ToDisk(window.data() + (e - k) * kIndexEntryDiskSize);
        if (!writeAt(window.data(), (r - k) * kIndexEntryDiskSize,
                     kIndexHeaderSize + std::uint64_t(games[k]) * kIndexEntryDiskSize))
          result = ERROR_FileWrite;
        k = r;
      }
    } else {
      // For games 10 to 50 this is 41 * 47 = 1927 bytes. The read brings in the entries between
      // the listed ones, so they go back unchanged; it fails if the file ends before the last one.
      const std::size_t span = std::size_t(last - first + 1) * kIndexEntryDiskSize;
      const std::uint64_t at = kIndexHeaderSize + std::uint64_t(first) * kIndexEntryDiskSize;
      if (!readAt(fd, window.data(), span, at)) {
        result = ERROR_FileRead;
      } else {
        for (std::size_t e = i; e < end; ++e)
          GetEntry(games[e])->ToDisk(window.data() +
                                     std::size_t(games[e] - first) * kIndexEntryDiskSize);
        if (!writeAt(window.data(), span, at)) result = ERROR_FileWrite;
      }
    }
    // Progress counts by whole groups. If a group fails midway, some of its runs may be on the
    // file but are not counted.
    if (result == OK) {
      i = end;
      if (written != nullptr) *written = i;
    }
  }
  // The stream's buffer may hold the old bytes: it is dropped, and the next
  // read or write seeks first.
  stream->DiscardUnwritten();
  filePosition = kUnknownPosition;
  if (result == OK) headerDirty = true;
  return result;
}

// Adds the game in memory only; the file gets the entry through WriteEntries. The new number is
// the old count, so the first game is 0. The loaded slot is initialised, not filled from entry,
// and the sort order is dropped because it lacks the new game.
ErrorCode GameIndex::AddEntry(std::uint32_t* number, IndexEntry* entry, bool clear) {
  if (header.numGames >= kIndexMaxGames) return ERROR_IndexFull;
  *number = header.numGames;
  ++header.numGames;
  if (clear && entry) entry->Init();
  if (entriesLoaded) {
    EnsureBlocks(header.numGames);
    entryBlocks[*number / kIndexEntriesPerBlock][*number % kIndexEntriesPerBlock].Init();
  }
  sortOrder.reset();
  headerDirty = true;
  return OK;
}

// Returns how many entries FixNameIds did not answer OK for, or 0 when nothing is loaded. It works
// on memory alone and marks nothing for writing. A lane adds its own tally once per run, which
// keeps the shared counter little used.
std::uint32_t GameIndex::FixAllNameIds(const NameBase& names) {
  if (!entriesLoaded) return 0;
  std::atomic<std::uint32_t> changed{0};
  runEntryPass(header.numGames, entryPassLanes(header.numGames),
               [&](unsigned, std::uint32_t first, std::uint32_t end) {
                 std::uint32_t here = 0;
                 for (std::uint32_t g = first; g < end; ++g)
                   if (GetEntry(g)->FixNameIds(names) != OK) ++here;
                 changed.fetch_add(here);
               });
  return changed.load();
}

// Takes the text up to the first line break or the field size less one. The cleared field thus
// keeps a terminating NUL, without which ReadHeader would refuse the file.
void GameIndex::SetDescription(const char* text) {
  std::memset(header.description, 0, kIndexDescriptionSize);
  std::size_t n = 0;
  while (text[n] && text[n] != '\n' && n < kIndexDescriptionSize - 1) ++n;
  std::memcpy(header.description, text, n);
  headerDirty = true;
}

// Works from read-write mode only and returns 1 otherwise. The stream and its lock stay as they
// are. Close does not write a dirty header in read-only mode, so write it before this call.
int GameIndex::SetReadOnly() {
  if (fileMode != FMODE_Both) return 1;
  fileMode = FMODE_Read;
  return 0;
}

// Goes on after a failure: entries, sort order and stream are released in any case, and the error
// is reported at the end. fileName stays, so Open can follow directly.
ErrorCode GameIndex::Close(bool skipHeader) {
  ErrorCode result = OK;
  if (stream && headerDirty && fileMode != FMODE_Read && !skipHeader) {
    if (WriteHeader() != OK)
      result = ERROR_FileWrite;
    else
      headerDirty = false;
  }
  FreeEntries();
  sortOrder.reset();
  if (stream) {
    // The close may be what sends buffered bytes out, so its failure counts as a write error.
    if (stream->Close() != 0) result = ERROR_FileWrite;
    stream.reset();
  }
  return result;
}
