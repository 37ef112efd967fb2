#include "storage/accel_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/game.h"
#include "core/game_search.h"
#include "core/record_buffer.h"
#include "core/utf8_file.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/little_endian.h"

void encodeAccelHeader(const AccelHeader& header, std::uint8_t out[kAccelHeaderSize]) {
  std::memcpy(out, kAccelMagic, sizeof kAccelMagic);
  storeLittleEndian32(out + kAccelOffsetGames, header.games);
  storeLittleEndian32(out + kAccelOffsetFingerprint, header.fingerprint);
  storeLittleEndian32(out + kAccelOffsetDataEnd, header.gameDataEnd);
  storeLittleEndian32(out + kAccelOffsetZero, 0);
}

bool decodeAccelHeader(const std::uint8_t bytes[kAccelHeaderSize], AccelHeader* header) {
  if (std::memcmp(bytes, kAccelMagic, sizeof kAccelMagic) != 0) return false;
  header->games = loadLittleEndian32(bytes + kAccelOffsetGames);
  header->fingerprint = loadLittleEndian32(bytes + kAccelOffsetFingerprint);
  header->gameDataEnd = loadLittleEndian32(bytes + kAccelOffsetDataEnd);
  return true;
}

namespace {

constexpr std::uint32_t kFnvPrime = 16777619u;

std::uint32_t fnvWord(std::uint32_t h, std::uint32_t word) { return (h ^ word) * kFnvPrime; }

std::uint32_t sampleGame(std::uint32_t h, const IndexEntry& entry) {
  h = fnvWord(h, entry.GetOffset());
  return fnvWord(h, entry.GetLength());
}

// The header's two sums over the first n entries, entry(g) giving entry g.
template <typename EntryOf>
std::uint32_t sampleHashOf(const EntryOf& entry, std::uint32_t n) {
  std::uint32_t h = kAccelEmptyFingerprint;
  for (std::uint64_t g = 0; g < n; g += kAccelFingerprintStep)
    h = sampleGame(h, entry(static_cast<std::uint32_t>(g)));
  if (n > 0) h = sampleGame(h, entry(n - 1));
  return h;
}

template <typename EntryOf>
std::uint32_t gameDataEndOf(const EntryOf& entry, std::uint32_t n) {
  std::uint64_t end = 0;
  for (std::uint32_t g = 0; g < n; ++g) {
    const IndexEntry& e = entry(g);
    end = std::max<std::uint64_t>(end, std::uint64_t(e.GetOffset()) + e.GetLength());
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFu));
}

}  // namespace

std::uint32_t indexSampleHash(const GameIndex& index, std::uint32_t n) {
  return sampleHashOf([&index](std::uint32_t g) -> const IndexEntry& { return *index.GetEntry(g); },
                      n);
}

std::uint32_t lastGameDataEnd(const GameIndex& index, std::uint32_t n) {
  return gameDataEndOf(
      [&index](std::uint32_t g) -> const IndexEntry& { return *index.GetEntry(g); }, n);
}

AccelHeader accelHeaderOf(const GameIndex& index, std::uint32_t n) {
  AccelHeader header;
  header.games = n;
  header.fingerprint = indexSampleHash(index, n);
  header.gameDataEnd = lastGameDataEnd(index, n);
  return header;
}

AccelHeader accelHeaderOf(const IndexEntry* entries, std::uint32_t n) {
  auto entry = [entries](std::uint32_t g) -> const IndexEntry& { return entries[g]; };
  AccelHeader header;
  header.games = n;
  header.fingerprint = sampleHashOf(entry, n);
  header.gameDataEnd = gameDataEndOf(entry, n);
  return header;
}

const char* accelStateWord(AccelState state) {
  switch (state) {
    case AccelState::Ok: return "ok";
    case AccelState::Update: return "update";
    case AccelState::Stale: return "stale";
    case AccelState::None: break;
  }
  return "none";
}

bool accelGameRewritten(const GameIndex& index, const AccelHeader& header, std::uint32_t game) {
  return index.GetEntry(game)->GetOffset() >= header.gameDataEnd;
}

AccelCheck checkAcceleratorFile(const std::string& path, const GameIndex& index,
                                std::uint32_t games, bool memoryOnly) {
  AccelCheck check;
  check.toCompute = games;
  if (memoryOnly) return check;
  FILE* file = openUtf8File(path.c_str(), "rb");
  if (file == nullptr) return check;
  std::uint8_t bytes[kAccelHeaderSize];
  const bool whole = fileReadBytes(file, bytes, sizeof bytes) == OK;
  FileInfo info;
  const bool sized = statUtf8File(path.c_str(), &info);
  fileClose(file);
  AccelHeader header;
  check.state = AccelState::Stale;
  // A short header or another magic: not a file of ours, or a cut one.
  if (!whole || !decodeAccelHeader(bytes, &header)) return check;
  // Records missing or extra: cut or appended without a new header.
  if (!sized || info.size != accelFileSize(header.games) || header.games > games) return check;
  if (header.games == 0) {
    if (header.fingerprint != kAccelEmptyFingerprint) return check;
  } else if (indexSampleHash(index, header.games) != header.fingerprint) {
    return check;  // the covered games are not the ones the file was written for
  }
  std::uint32_t rewritten = 0;
  for (std::uint32_t g = 0; g < header.games; ++g)
    rewritten += accelGameRewritten(index, header, g);
  check.header = header;
  check.toCompute = games - header.games + rewritten;
  check.state = check.toCompute == 0 ? AccelState::Ok : AccelState::Update;
  return check;
}

RecordSignature recordMoveSignature(GameFile& reader, RecordBuffer& buffer, Game& game,
                                    const IndexEntry& entry, std::uint8_t* out) {
  std::memset(out, 0, kMoveSignatureSize);
  if (entry.GetLength() == 0) return RecordSignature::NoRecord;
  buffer.ResetForWrite();
  if (reader.ReadRecord(buffer, entry.GetOffset(), entry.GetLength()) != OK) {
    std::memset(out, 0xFF, kMoveSignatureSize);
    return RecordSignature::Unreadable;
  }
  if (game.DecodeRecord(buffer, 0) != OK) return RecordSignature::Undecodable;
  game.ComputeMoveSignature(out);
  return RecordSignature::Computed;
}

std::string accelTemporaryPath(const std::string& path) {
  return path + "." + std::to_string(static_cast<long>(getpid())) + kTempSuffix;
}

std::uint32_t removeDeadTemporaries(const std::string& path) {
  const std::filesystem::path whole(path);
  const std::string prefix = whole.filename().string() + ".";
  const std::string suffix = kTempSuffix;
  std::filesystem::path folder = whole.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return 0;
  std::vector<std::string> dead;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(digits);
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    // Only a process that is surely gone: one that lives (or that this user
    // may not signal) may still be writing its file.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    dead.push_back(it->path().string());
  }
  std::uint32_t removed = 0;
  for (const std::string& file : dead) removed += removeUtf8File(file.c_str()) == OK;
  return removed;
}

bool moveSignatureVouched(const std::uint8_t* signature, unsigned plyCount) {
  constexpr unsigned half = kMoveSignatureSize / 2;
  unsigned moveBits = 0, pairBits = 0;
  for (unsigned i = 0; i < half; ++i) {
    moveBits += static_cast<unsigned>(std::popcount(signature[i]));
    pairBits += static_cast<unsigned>(std::popcount(signature[half + i]));
  }
  // Each ply sets at most one move bit and one pair bit: more bits than the
  // index's plies are bits no build wrote. (The index keeps the plies modulo
  // 1024, which can only make a sound signature look doubtful.)
  if (moveBits > plyCount || pairBits > plyCount) return false;
  // A game with moves sets a move bit, and two moves in a row a pair bit:
  // an empty half is zeroed bytes (a lost page, a hole of a sparse file).
  if (moveBits == 0 || (pairBits == 0 && plyCount >= 2)) return false;
  // The games of kAccelDenseSignaturePlies plies or more set so many bits
  // that a sound signature almost never has an 8-byte word of zeros, while
  // every run of 15 zeroed bytes or more leaves one wherever it starts.
  if (plyCount >= kAccelDenseSignaturePlies) {
    for (std::size_t w = 0; w < kMoveSignatureSize; w += 8) {
      std::uint64_t word;
      std::memcpy(&word, signature + w, sizeof word);
      if (word == 0) return false;
    }
  }
  return true;
}

AccelReader::~AccelReader() { fileClose(file_); }

bool AccelReader::Open(const std::string& path, const GameIndex& index, std::uint32_t games) {
  file_ = openUtf8File(path.c_str(), "rb");
  if (file_ == nullptr) return false;
  std::uint8_t bytes[kAccelHeaderSize];
  if (fileReadBytes(file_, bytes, sizeof bytes) != OK || !decodeAccelHeader(bytes, &header_) ||
      header_.games > games || indexSampleHash(index, header_.games) != header_.fingerprint) {
    fileClose(file_);
    file_ = nullptr;
    return false;
  }
  struct stat status {};
  size_ = ::fstat(::fileno(file_), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(kAccelReadBlockGames) *
                                                           kAccelRecordSize);
  index_ = &index;
  return true;
}

bool AccelReader::BlockInFile(std::uint32_t block) const {
  const std::uint64_t first = std::uint64_t(block) * kAccelReadBlockGames;
  if (first >= header_.games) return false;
  const std::uint64_t end = std::min<std::uint64_t>(header_.games, first + kAccelReadBlockGames);
  return accelRecordOffset(static_cast<std::uint32_t>(end)) <= size_;
}

bool AccelReader::LoadBlock(std::uint32_t block) {
  const std::uint64_t first = std::uint64_t(block) * kAccelReadBlockGames;
  if (first >= header_.games) {
    loadedCount_ = 0;
    return false;
  }
  return LoadGames(static_cast<std::uint32_t>(first),
                   static_cast<std::uint32_t>(
                       std::min<std::uint64_t>(kAccelReadBlockGames, header_.games - first)));
}

bool AccelReader::LoadGames(std::uint32_t first, std::uint32_t count) {
  if (loadedCount_ != 0 && loadedFirst_ == first && loadedCount_ == count) return true;
  loadedCount_ = 0;
  if (file_ == nullptr || count == 0 || count > kAccelReadBlockGames ||
      std::uint64_t(first) + count > header_.games)
    return false;
  if (::fseeko(file_, static_cast<off_t>(accelRecordOffset(first)), SEEK_SET) != 0) return false;
  if (fileReadBytes(file_, buffer_.get(), count * kAccelRecordSize) != OK) return false;
  // A signature that the file cannot vouch for reads as all ones, so that
  // the search reads the game rather than dropping it on damaged bytes. A
  // game without a record keeps its zeros: it holds no move.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* signature = buffer_.get() + std::size_t(i) * kAccelRecordSize;
    const IndexEntry* entry = index_->GetEntry(first + i);
    if (entry == nullptr) {
      std::memset(signature, 0xFF, kAccelRecordSize);
      continue;
    }
    if (entry->GetLength() == 0) continue;
    if (!moveSignatureVouched(signature, entry->GetPlyCount()))
      std::memset(signature, 0xFF, kAccelRecordSize);
  }
  loadedFirst_ = first;
  loadedCount_ = count;
  return true;
}

const std::uint8_t* AccelReader::Signature(std::uint32_t game) const {
  return buffer_.get() + std::size_t(game - loadedFirst_) * kAccelRecordSize;
}
