// The book files of a database, written by vqbiblio and read by vorq's
// opening tree and ko_nvq: for every position that the games reach within
// their first plies often enough, the moves played from it with their
// statistics and the numbers of the best games that reached it.
//
// A book file is the header, E position entries, M move records and R game
// references. Every number is unsigned little-endian unless marked signed.
//
//   entry k          at 96 + 24k
//   move record m    at 96 + 24E + 72m
//   reference r      at 96 + 24E + 72M + 4r
//   file size        96 + 24E + 72M + 4R
//
// Header (96 bytes):
//
// | offset | size | field                                                      |
// |--------|------|------------------------------------------------------------|
// | 0      | 4    | magic "NVQ1"                                               |
// | 4      | 4    | version, 3                                                 |
// | 8      | 4    | games of the base when built (all games, also for class    |
// |        |      | and online books)                                          |
// | 12     | 4    | depth in plies                                             |
// | 16     | 4    | threshold: least games of a position                       |
// | 20     | 4    | best games stored per position (0-200)                     |
// | 24     | 8    | base fingerprint of the games at 8; an addition book holds |
// |        |      | the fingerprint of the main book it extends                |
// | 32     | 8    | E, position entries                                        |
// | 40     | 8    | M, move records                                            |
// | 48     | 8    | R, game references                                         |
// | 56     | 8    | time of writing, signed, seconds since 1970 UTC            |
// | 64     | 4    | content: 0 main book of an ordinary base, 1 main book of   |
// |        |      | an online base, 2 online book (an addition book carries    |
// |        |      | the code of the book it extends)                           |
// | 68     | 4    | addition books: games of the main book extended, else 0    |
// | 72     | 8    | addition books: fingerprint of all games when written      |
// | 80     | 16   | zero                                                       |
//
// Position entry (24 bytes), entries in strictly ascending key order:
//
// | offset | size | field                                            |
// |--------|------|--------------------------------------------------|
// | 0      | 8    | position key                                     |
// | 8      | 4    | index of its first move record                   |
// | 12     | 4    | index of its first game reference                |
// | 16     | 2    | move records, at most 60                         |
// | 18     | 2    | game references, at most the header's best games |
// | 20     | 4    | zero                                             |
//
// Move record (72 bytes), an entry's records contiguous and most played
// first:
//
// | offset | size  | field                                                 |
// |--------|-------|-------------------------------------------------------|
// | 0      | 1     | from square (numbered as Position numbers them)       |
// | 1      | 1     | to square                                             |
// | 2      | 1     | promotion piece as ChessMove stores it (7 for none)   |
// | 3      | 1     | zero                                                  |
// | 4      | 4 x 4 | games by result code 0-3 (none, White, Black, draw)   |
// | 20     | 4     | games in which the move was played here               |
// | 24     | 4     | games in which the player of the move had an Elo      |
// | 28     | 4     | games in which the opponent had an Elo                |
// | 32     | 4     | games with a known year                               |
// | 36     | 4     | latest game date (PackedDate)                         |
// | 40     | 8     | zero                                                  |
// | 48     | 8     | sum of the mover's Elo over the games at 24           |
// | 56     | 8     | sum of the opponent's Elo over the games at 28        |
// | 64     | 8     | sum of the years over the games at 32                 |
//
// Game reference (4 bytes): a game number (0-based), best-ranked first.
//
// A reader treats a file shorter than 96 bytes, or whose first 8 bytes are
// not the magic and version, as absent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "storage/splitmix64.h"

class GameIndex;
class Position;
struct IndexEntry;

constexpr char kBookMagic[4] = {'N', 'V', 'Q', '1'};
constexpr std::uint32_t kBookVersion = 3;
constexpr std::uint32_t kBookHeaderSize = 96;
constexpr std::uint32_t kBookEntrySize = 24;
constexpr std::uint32_t kBookMoveRecordSize = 72;
constexpr std::uint32_t kBookReferenceSize = 4;
constexpr unsigned kBookMaxMoves = 60;       // move records of one entry
constexpr unsigned kBookMaxBestGames = 200;  // game references of one entry
constexpr std::uint32_t kBookContentOrdinary = 0;
constexpr std::uint32_t kBookContentOnlineMain = 1;  // the other games of an online base
constexpr std::uint32_t kBookContentOnline = 2;      // the games with custom flag 5

// Header field offsets, for readers and for stamping a header in place.
constexpr unsigned kBookOffsetGames = 8;
constexpr unsigned kBookOffsetDepth = 12;
constexpr unsigned kBookOffsetThreshold = 16;
constexpr unsigned kBookOffsetBestGames = 20;
constexpr unsigned kBookOffsetFingerprint = 24;
constexpr unsigned kBookOffsetEntries = 32;
constexpr unsigned kBookOffsetMoveRecords = 40;
constexpr unsigned kBookOffsetReferences = 48;
constexpr unsigned kBookOffsetWrittenAt = 56;
constexpr unsigned kBookOffsetContent = 64;
constexpr unsigned kBookOffsetMainGames = 68;
constexpr unsigned kBookOffsetAllFingerprint = 72;

// File names: the stem is the base path (no ".ki4"), followed by
// ".classical", ".rapid" or ".blitz" for a time-control class 1-3.
constexpr const char* kBookSuffix = ".vql";
constexpr const char* kBookOnlineSuffix = ".online.vql";
constexpr const char* kBookAdditionsSuffix = ".ajouts.vql";
constexpr const char* kBookOnlineAdditionsSuffix = ".ajouts.online.vql";

struct BookFileHeader {
  std::uint32_t games = 0;
  std::uint32_t depth = 0;
  std::uint32_t threshold = 0;
  std::uint32_t bestGames = 0;
  std::uint64_t fingerprint = 0;
  std::uint64_t entries = 0;
  std::uint64_t moveRecords = 0;
  std::uint64_t references = 0;
  std::int64_t writtenAt = 0;
  std::uint32_t content = 0;
  std::uint32_t mainGames = 0;
  std::uint64_t allFingerprint = 0;
};

struct BookPositionEntry {
  std::uint64_t key = 0;
  std::uint32_t firstMove = 0;
  std::uint32_t firstReference = 0;
  std::uint16_t moveCount = 0;
  std::uint16_t referenceCount = 0;
};

struct BookMoveRecord {
  std::uint8_t from = 0;
  std::uint8_t to = 0;
  std::uint8_t promotion = 7;
  std::uint32_t results[4] = {};
  std::uint32_t games = 0;
  std::uint32_t moverElos = 0;
  std::uint32_t opponentElos = 0;
  std::uint32_t years = 0;
  std::uint32_t latestDate = 0;
  std::uint64_t moverEloSum = 0;
  std::uint64_t opponentEloSum = 0;
  std::uint64_t yearSum = 0;
};

// Field by field to and from the file's bytes. decodeBookHeader answers
// false (and fills nothing) unless the bytes start with the magic and
// version.
void encodeBookHeader(const BookFileHeader& header, std::uint8_t out[kBookHeaderSize]);
bool decodeBookHeader(const std::uint8_t bytes[kBookHeaderSize], BookFileHeader* header);
void encodeBookEntry(const BookPositionEntry& entry, std::uint8_t out[kBookEntrySize]);
BookPositionEntry decodeBookEntry(const std::uint8_t bytes[kBookEntrySize]);
void encodeBookMoveRecord(const BookMoveRecord& record, std::uint8_t out[kBookMoveRecordSize]);
BookMoveRecord decodeBookMoveRecord(const std::uint8_t bytes[kBookMoveRecordSize]);

constexpr std::uint64_t bookEntryOffset(std::uint64_t k) {
  return kBookHeaderSize + kBookEntrySize * k;
}
constexpr std::uint64_t bookMoveRecordOffset(std::uint64_t entries, std::uint64_t m) {
  return bookEntryOffset(entries) + kBookMoveRecordSize * m;
}
constexpr std::uint64_t bookReferenceOffset(std::uint64_t entries, std::uint64_t moveRecords,
                                            std::uint64_t r) {
  return bookMoveRecordOffset(entries, moveRecords) + kBookReferenceSize * r;
}
// The size a file of this header must have; a reader refuses any other.
// Counts so large that the size would not fit in 64 bits answer 0, which no
// book has.
std::uint64_t bookFileSize(const BookFileHeader& header);

// Reads the 96-byte header of a book file: true only when all of it was read
// and it starts with the magic and version. An absent file answers false.
bool readBookHeader(const std::string& path, BookFileHeader* header);

// The 1025 keys of the position key: the outputs of a splitmix64 generator
// whose state starts at "LumeKord" read big-endian. Key 16 x square + piece
// code for a piece on a square, key 1024 for Black to move.
constexpr unsigned kPositionKeyCount = 1025;
constexpr unsigned kPositionKeyBlackToMove = 1024;
using PositionKeyTable = std::array<std::uint64_t, kPositionKeyCount>;
const PositionKeyTable& positionKeyTable();
// The 64-bit key of a position: pieces and side to move only (castling
// rights, en-passant square and move counters do not enter it).
std::uint64_t positionKey(const Position& position);

// The base fingerprint ties a book to the first n games of a base: about
// 4000 index entries sampled, each mixed by indexEntryMix, so a base that
// only grew keeps the fingerprint of its first games. Its seed and the
// multiplier of the black player's id are fixed here for every program.
constexpr std::uint64_t kBaseFingerprintSeed = 0x564F52512D4E5651ull;  // "VORQ-NVQ"
constexpr std::uint32_t kIndexEntryMixMultiplier = 0x9E3779B1u;
std::uint64_t indexEntryMix(const IndexEntry& entry);
// The fingerprint of entries 0 .. n-1 (n at most the index's game count);
// an entry that cannot be read contributes 0.
std::uint64_t computeBaseFingerprint(GameIndex& index, std::uint32_t n);

// The book stem of a base path for a time-control class (0 all games, 1
// classical, 2 rapid, 3 blitz).
std::string bookFileStem(const std::string& basePath, unsigned cadence);
struct BookPaths {
  std::string main;             // stem + ".vql"
  std::string online;           // stem + ".online.vql"
  std::string mainAdditions;    // stem + ".ajouts.vql"
  std::string onlineAdditions;  // stem + ".ajouts.online.vql"
};
BookPaths bookPaths(const std::string& stem);
// Gives the books and positions file of older installations (".nvq",
// ".online.nvq", ".nvp") their present names (".vql", ".online.vql",
// ".vqp"), each only when the old file opens and the new one does not.
// Failures are ignored: the old file then stays where it was.
void renameOldBookFiles(const std::string& basePath);
