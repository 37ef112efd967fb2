#include "storage/game_index.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/big_endian.h"
#include "core/file_stream.h"
#include "core/utf8_file.h"
#include "storage/name_base.h"

std::atomic<IndexWriteHook> indexWriteHook{nullptr};

namespace {

// Header offsets (see the table in game_index.h).
constexpr unsigned kHdrMagic = 0;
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

bool hasNul(const char* text, std::size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

FileLock indexLockFor(int mode) {
  return mode == FMODE_Read ? FileLock::Shared : FileLock::Exclusive;
}

GameIndex::GameIndex() {
  fileName.clear();
  Init();
}

GameIndex::~GameIndex() {
  if (stream) stream->Close();
}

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
  headerDirty = false;
  sortError.clear();
  entrySize = kIndexEntryDiskSize;
  sortOrder.reset();
  std::fill(std::begin(sortCriteria), std::end(sortCriteria), kSortEnd);
  diskGames_ = 0;
}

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
  entriesLoaded = false;
}

void GameIndex::CallWriteHook() const {
  const IndexWriteHook hook = indexWriteHook.load();  // one read: it may change meanwhile
  if (hook != nullptr && !fileName.empty() && stream) hook(fileName.c_str());
}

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

  const ErrorCode code = ReadHeader(*s, path, oldFormat);
  if (code != OK) {
    s->Close();
    return code;
  }
  stream = std::move(s);
  return OK;
}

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

ErrorCode GameIndex::ReadHeader(FileStream& in, const std::string& path, bool oldFormat) {
  std::uint8_t buf[kIndexHeaderSize];
  std::memset(buf, 0, sizeof buf);
  std::uint32_t got = 0;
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
  const std::uint64_t wanted = kIndexHeaderSize + std::uint64_t(header.numGames) * entrySize;
  if (wanted > info.size) return ERROR_Corrupt;
  if (header.numGames > kIndexMaxGames) return ERROR_Corrupt;

  diskGames_ = header.numGames;
  return OK;
}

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
  if (err != OK) {
    filePosition = kUnknownPosition;
    return ERROR_FileWrite;
  }
  filePosition = kIndexHeaderSize;
  headerDirty = false;
  return OK;
}

ErrorCode GameIndex::ReadEntries(IndexEntry* out, std::uint32_t start, std::uint32_t n) {
  if (fileMode == FMODE_Write) return ERROR_FileMode;
  if (n == 0) return OK;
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

void GameIndex::EnsureBlocks(std::uint32_t games) {
  const std::size_t blocks = games / kIndexEntriesPerBlock + 1;
  while (entryBlocks.size() < blocks) {
    entryBlocks.emplace_back(new IndexEntry[kIndexEntriesPerBlock]);
    std::memset(static_cast<void*>(entryBlocks.back().get()), 0,
                sizeof(IndexEntry) * kIndexEntriesPerBlock);
  }
}

ErrorCode GameIndex::LoadAllEntries(std::uint32_t progressEvery, ProgressFunction progress,
                                    void* userData) {
  if (fileMode == FMODE_Write) return ERROR_FileMode;
  if (entriesLoaded) return OK;
  const std::uint32_t games = header.numGames;
  const std::uint32_t blocks = games / kIndexEntriesPerBlock + 1;
  entryBlocks.clear();
  entryBlocks.reserve(blocks);
  std::uint32_t countdown = progressEvery;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    entryBlocks.emplace_back(new IndexEntry[kIndexEntriesPerBlock]);
    IndexEntry* block = entryBlocks.back().get();
    std::memset(static_cast<void*>(block), 0, sizeof(IndexEntry) * kIndexEntriesPerBlock);
    const std::uint32_t first = i * kIndexEntriesPerBlock;
    const std::uint32_t n = std::min<std::uint32_t>(kIndexEntriesPerBlock, games - first);
    const ErrorCode err = ReadEntries(block, first, n);
    if (err != OK) {
      FreeEntries();
      return err;
    }
    if (countdown > kIndexEntriesPerBlock) {
      countdown -= kIndexEntriesPerBlock;
    } else {
      if (progress) progress(userData, std::uint64_t(kIndexEntriesPerBlock) * (i + 1), games);
      countdown = progressEvery;
    }
  }
  if (progress) progress(userData, 1, 1);
  entriesLoaded = true;
  return OK;
}

IndexEntry* GameIndex::GetEntry(std::uint32_t gameNumber) {
  if (!entriesLoaded || gameNumber >= header.numGames) return nullptr;
  const std::size_t b = gameNumber / kIndexEntriesPerBlock;
  if (b >= entryBlocks.size()) return nullptr;
  return &entryBlocks[b][gameNumber % kIndexEntriesPerBlock];
}

const IndexEntry* GameIndex::GetEntry(std::uint32_t gameNumber) const {
  return const_cast<GameIndex*>(this)->GetEntry(gameNumber);
}

ErrorCode GameIndex::WriteEntries(const IndexEntry* entries, std::uint32_t start, std::uint32_t n) {
  CallWriteHook();
  if (fileMode == FMODE_Read) return ERROR_FileMode;
  if (!stream) return ERROR_FileNotOpen;
  if (start > kIndexMaxGames || n > kIndexMaxGames - start) return ERROR_IndexFull;

  const std::uint32_t oldGames = header.numGames;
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
  if (header.version >= kIndexVersion) diskGames_ = std::max(diskGames_, start + n);
  headerDirty = true;
  return OK;
}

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

std::uint32_t GameIndex::FixAllNameIds(const NameBase& names) {
  if (!entriesLoaded) return 0;
  std::uint32_t changed = 0;
  for (std::uint32_t g = 0; g < header.numGames; ++g)
    if (GetEntry(g)->FixNameIds(names) != OK) ++changed;
  return changed;
}

void GameIndex::SetDescription(const char* text) {
  std::memset(header.description, 0, kIndexDescriptionSize);
  std::size_t n = 0;
  while (text[n] && text[n] != '\n' && n < kIndexDescriptionSize - 1) ++n;
  std::memcpy(header.description, text, n);
  headerDirty = true;
}

int GameIndex::SetReadOnly() {
  if (fileMode != FMODE_Both) return 1;
  fileMode = FMODE_Read;
  return 0;
}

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
    if (stream->Close() != 0) result = ERROR_FileWrite;
    stream.reset();
  }
  return result;
}
