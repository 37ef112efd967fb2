/*
 * Turns the headers, position entries and move records of book files into fixed-layout bytes and
 * back, and computes the keys and fingerprints that those files store. The encoders and decoders
 * work on the caller's buffers and must mirror each other offset by offset; only readBookHeader
 * reads a book's bytes from disk itself. A position's key comes from a table fixed at compile
 * time, so it is the same in each program and run. The base fingerprint is chained from sampled
 * index entries. The last functions build the file names and rename files that carry older
 * suffixes.
 */
#include "storage/book_file.h"

#include <cstring>
#include <limits>

#include "core/position.h"
#include "core/utf8_file.h"
#include "storage/game_index.h"
#include "storage/little_endian.h"

namespace {

// Both bytes are promoted to int before the shift and the or, so the result is at most 65535 and
// the cast back loses nothing.
constexpr std::uint16_t loadLittleEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
constexpr void storeLittleEndian16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The eight characters fill the 64-bit state exactly. Each key then advances the state by the
// increment and stores its finalised value, so the order of the keys is part of the file format:
// changing the seed, the order or the table size's meaning would make the keys in existing books
// unfindable.
constexpr PositionKeyTable makePositionKeyTable() {
  PositionKeyTable table{};
  // "LumeKord", most significant byte first.
  std::uint64_t state = 0;
  for (char c : {'L', 'u', 'm', 'e', 'K', 'o', 'r', 'd'})
    state = state << 8 | static_cast<std::uint8_t>(c);
  for (auto& key : table) {
    state += splitmix64Increment;
    key = splitmix64Finaliser(state);
  }
  return table;
}

// Built at compile time, so that worker threads and both programs share one
// table without a first-use race.
constexpr PositionKeyTable kPositionKeyTable = makePositionKeyTable();

// Accepts codes 1 to 6 and 9 to 14. The highest index a piece can reach is therefore 16 × 63 + 14
// = 1022, which stays clear of the side-to-move key at 1024.
constexpr bool isKeyedPiece(std::uint8_t code) {
  return (code >= 1 && code <= 6) || (code >= 9 && code <= 14);
}

}  // namespace

void encodeBookHeader(const BookFileHeader& h, std::uint8_t out[kBookHeaderSize]) {
  // Clears the whole header first, so that the 16 bytes from offset 80, which no store below
  // touches, are written as zero.
  std::memset(out, 0, kBookHeaderSize);
  std::memcpy(out, kBookMagic, 4);
  storeLittleEndian32(out + 4, kBookVersion);
  storeLittleEndian32(out + kBookOffsetGames, h.games);
  storeLittleEndian32(out + kBookOffsetDepth, h.depth);
  storeLittleEndian32(out + kBookOffsetThreshold, h.threshold);
  storeLittleEndian32(out + kBookOffsetBestGames, h.bestGames);
  storeLittleEndian64(out + kBookOffsetFingerprint, h.fingerprint);
  storeLittleEndian64(out + kBookOffsetEntries, h.entries);
  storeLittleEndian64(out + kBookOffsetMoveRecords, h.moveRecords);
  storeLittleEndian64(out + kBookOffsetReferences, h.references);
  // The signed time is stored as its 64-bit two's complement pattern; decodeBookHeader casts it
  // back, so times before 1970 survive the round trip.
  storeLittleEndian64(out + kBookOffsetWrittenAt, static_cast<std::uint64_t>(h.writtenAt));
  storeLittleEndian32(out + kBookOffsetContent, h.content);
  storeLittleEndian32(out + kBookOffsetMainGames, h.mainGames);
  storeLittleEndian64(out + kBookOffsetAllFingerprint, h.allFingerprint);
}

bool decodeBookHeader(const std::uint8_t bytes[kBookHeaderSize], BookFileHeader* h) {
  // Tested before any field is assigned, so a refused header leaves *h as the caller had it.
  if (std::memcmp(bytes, kBookMagic, 4) != 0 || loadLittleEndian32(bytes + 4) != kBookVersion)
    return false;
  h->games = loadLittleEndian32(bytes + kBookOffsetGames);
  h->depth = loadLittleEndian32(bytes + kBookOffsetDepth);
  h->threshold = loadLittleEndian32(bytes + kBookOffsetThreshold);
  h->bestGames = loadLittleEndian32(bytes + kBookOffsetBestGames);
  h->fingerprint = loadLittleEndian64(bytes + kBookOffsetFingerprint);
  h->entries = loadLittleEndian64(bytes + kBookOffsetEntries);
  h->moveRecords = loadLittleEndian64(bytes + kBookOffsetMoveRecords);
  h->references = loadLittleEndian64(bytes + kBookOffsetReferences);
  h->writtenAt = static_cast<std::int64_t>(loadLittleEndian64(bytes + kBookOffsetWrittenAt));
  h->content = loadLittleEndian32(bytes + kBookOffsetContent);
  h->mainGames = loadLittleEndian32(bytes + kBookOffsetMainGames);
  h->allFingerprint = loadLittleEndian64(bytes + kBookOffsetAllFingerprint);
  return true;
}

void encodeBookEntry(const BookPositionEntry& e, std::uint8_t out[kBookEntrySize]) {
  storeLittleEndian64(out, e.key);
  storeLittleEndian32(out + 8, e.firstMove);
  storeLittleEndian32(out + 12, e.firstReference);
  storeLittleEndian16(out + 16, e.moveCount);
  storeLittleEndian16(out + 18, e.referenceCount);
  // There is no memset here, so the four reserved bytes must be written explicitly or they would
  // keep whatever the buffer held.
  storeLittleEndian32(out + 20, 0);
}

// The indices and counts are returned as read. Nothing here compares them with the header's totals
// or with the limits per entry.
BookPositionEntry decodeBookEntry(const std::uint8_t bytes[kBookEntrySize]) {
  BookPositionEntry e;
  e.key = loadLittleEndian64(bytes);
  e.firstMove = loadLittleEndian32(bytes + 8);
  e.firstReference = loadLittleEndian32(bytes + 12);
  e.moveCount = loadLittleEndian16(bytes + 16);
  e.referenceCount = loadLittleEndian16(bytes + 18);
  return e;
}

void encodeBookMoveRecord(const BookMoveRecord& r, std::uint8_t out[kBookMoveRecordSize]) {
  // Zeroes the gaps at byte 3 and bytes 40 to 47, which the stores below skip.
  std::memset(out, 0, kBookMoveRecordSize);
  out[0] = r.from;
  out[1] = r.to;
  out[2] = r.promotion;
  // The four counts land at offsets 4, 8, 12 and 16, so a draw (result code 3) is at 16, just
  // before the game count at 20.
  for (int i = 0; i < 4; ++i) storeLittleEndian32(out + 4 + 4 * i, r.results[i]);
  storeLittleEndian32(out + 20, r.games);
  storeLittleEndian32(out + 24, r.moverElos);
  storeLittleEndian32(out + 28, r.opponentElos);
  storeLittleEndian32(out + 32, r.years);
  storeLittleEndian32(out + 36, r.latestDate);
  storeLittleEndian64(out + 48, r.moverEloSum);
  storeLittleEndian64(out + 56, r.opponentEloSum);
  storeLittleEndian64(out + 64, r.yearSum);
}

BookMoveRecord decodeBookMoveRecord(const std::uint8_t bytes[kBookMoveRecordSize]) {
  BookMoveRecord r;
  r.from = bytes[0];
  r.to = bytes[1];
  r.promotion = bytes[2];
  for (int i = 0; i < 4; ++i) r.results[i] = loadLittleEndian32(bytes + 4 + 4 * i);
  r.games = loadLittleEndian32(bytes + 20);
  r.moverElos = loadLittleEndian32(bytes + 24);
  r.opponentElos = loadLittleEndian32(bytes + 28);
  r.years = loadLittleEndian32(bytes + 32);
  r.latestDate = loadLittleEndian32(bytes + 36);
  r.moverEloSum = loadLittleEndian64(bytes + 48);
  r.opponentEloSum = loadLittleEndian64(bytes + 56);
  r.yearSum = loadLittleEndian64(bytes + 64);
  return r;
}

std::uint64_t bookFileSize(const BookFileHeader& h) {
  // Each count bounded so that the sum cannot wrap.
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max() / 256;
  // One entry, one move record and one reference take 24 + 72 + 4 = 100 bytes. With each count at
  // most 1/256 of the 64-bit range, the sum stays below 100/256 of it plus the 96 header bytes.
  if (h.entries > kLimit || h.moveRecords > kLimit || h.references > kLimit) return 0;
  // The offset of the reference just past the last one is also the file size.
  return bookReferenceOffset(h.entries, h.moveRecords, h.references);
}

bool readBookHeader(const std::string& path, BookFileHeader* header) {
  std::FILE* file = openUtf8File(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::uint8_t bytes[kBookHeaderSize];
  const bool read = fileReadBytes(file, bytes, kBookHeaderSize) == OK;
  fileClose(file);
  return read && decodeBookHeader(bytes, header);
}

const PositionKeyTable& positionKeyTable() { return kPositionKeyTable; }

// Keys are combined by exclusive or, so the order of the squares does not matter, and moving a
// piece changes the key by just its two square keys. White to move adds nothing.
std::uint64_t positionKey(const Position& position) {
  std::uint64_t key = 0;
  for (unsigned square = 0; square < 64; ++square) {
    const std::uint8_t code = position.board[square];
    if (isKeyedPiece(code)) key ^= kPositionKeyTable[16 * square + code];
  }
  if (position.sideToMove == BLACK) key ^= kPositionKeyTable[kPositionKeyBlackToMove];
  return key;
}

// Shifts and the multiplication bind tighter than ^, so five separate terms are combined. The
// date's 20 bits sit at 12 to 31, just below the offset, while White's id at 40 to 59 overlaps the
// offset's bits. The casts come before the shifts and the product, which keeps them in 64 bits.
std::uint64_t indexEntryMix(const IndexEntry& entry) {
  return std::uint64_t(entry.GetOffset()) << 32 ^ std::uint64_t(entry.GetDate() & 0xFFFFF) << 12 ^
         std::uint64_t(entry.GetLength()) ^ std::uint64_t(entry.GetWhite() & 0xFFFFF) << 40 ^
         std::uint64_t(entry.GetBlack() & 0xFFFFF) * kIndexEntryMixMultiplier;
}

std::uint64_t computeBaseFingerprint(GameIndex& index, std::uint32_t n) {
  // Returned early because n - 1 below would wrap round for an empty base.
  if (n == 0) return kBaseFingerprintSeed;
  const auto mixOf = [&index](std::uint32_t i) -> std::uint64_t {
    IndexEntry entry{};
    if (index.ReadEntries(&entry, i, 1) != OK) return 0;
    return indexEntryMix(entry);
  };
  std::uint64_t state = n ^ kBaseFingerprintSeed;
  // Keeps the loop to at most 4000 samples. For n = 10000 the step is 3 and games 0, 3, ..., 9999
  // are read, 3334 in all; for n below 4000 the step is 1 and each game is read.
  const std::uint32_t step = n / 4000 + 1;
  // The counter is 64 bits wide so that adding the step cannot wrap when n is near the 32-bit
  // limit, and so that i << 32 keeps its bits. Each round feeds the previous state in, which makes
  // the result depend on the order of the games.
  for (std::uint64_t i = 0; i < n; i += step)
    state = splitmix64Finaliser((mixOf(static_cast<std::uint32_t>(i)) ^ (i << 32) ^ state) +
                                splitmix64Increment);
  // The last game is mixed in whether or not the step landed on it, so a change at the end of the
  // range is sampled too.
  return splitmix64Finaliser((state ^ mixOf(n - 1)) + splitmix64Increment);
}

std::string bookFileStem(const std::string& basePath, unsigned cadence) {
  static constexpr const char* kClasses[] = {"", ".classical", ".rapid", ".blitz"};
  // Class 0 adds nothing, and a cadence of 4 or more falls back to the same plain stem instead of
  // reading past the array.
  return basePath + (cadence < 4 ? kClasses[cadence] : "");
}

BookPaths bookPaths(const std::string& stem) {
  // The values are positional and must follow the order of the fields in BookPaths.
  return BookPaths{stem + kBookSuffix, stem + kBookOnlineSuffix, stem + kBookAdditionsSuffix,
                   stem + kBookOnlineAdditionsSuffix};
}

void renameOldBookFiles(const std::string& basePath) {
  static constexpr const char* kPairs[][2] = {
      {".nvq", ".vql"}, {".online.nvq", ".online.vql"}, {".nvp", ".vqp"}};
  // Existence is judged by opening for reading, so a file that is there but cannot be opened
  // counts as absent.
  const auto opens = [](const std::string& path) {
    std::FILE* file = openUtf8File(path.c_str(), "rb");
    if (file == nullptr) return false;
    fileClose(file);
    return true;
  };
  for (const auto& pair : kPairs) {
    const std::string oldPath = basePath + pair[0];
    const std::string newPath = basePath + pair[1];
    // renameUtf8File refuses an existing target, so a new file that appears
    // meanwhile is never overwritten.
    if (!opens(newPath) && opens(oldPath)) renameUtf8File(oldPath.c_str(), newPath.c_str());
  }
}
