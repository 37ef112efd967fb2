// The search accelerator file of a database (base name + ".vqa"): for every
// game the 64-byte move signature of its main line (core/game_search.h), so
// that a move search drops, without reading them, the games that cannot
// hold its moves. Written by `ko_search accel build` and by vqbiblio.
//
// All numbers little-endian.
//
// | offset      | size | field                                                 |
// |-------------|------|-------------------------------------------------------|
// | 0           | 8    | magic "VORQACC2"                                      |
// | 8           | 4    | games covered, n                                      |
// | 12          | 4    | fingerprint of the index's first n games              |
// | 16          | 4    | game-data end: largest record offset + length         |
// | 20          | 4    | 0                                                     |
// | 24 + 64 × g | 64   | move signature of game g, g = 0 .. n - 1              |
//
// A complete file is exactly 24 + 64 × n bytes. The fingerprint samples one
// game in 4096 and the last one, so it misses games that changed places:
// every command that renumbers or moves existing games deletes the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/error_codes.h"

struct Game;
class GameFile;
class GameIndex;
struct IndexEntry;
class RecordBuffer;

constexpr const char* kAccelSuffix = ".vqa";
constexpr char kAccelMagic[8] = {'V', 'O', 'R', 'Q', 'A', 'C', 'C', '2'};
constexpr std::uint32_t kAccelHeaderSize = 24;
constexpr std::uint32_t kAccelRecordSize = 64;
constexpr std::uint32_t kAccelOffsetGames = 8;
constexpr std::uint32_t kAccelOffsetFingerprint = 12;
constexpr std::uint32_t kAccelOffsetDataEnd = 16;
constexpr std::uint32_t kAccelOffsetZero = 20;
// The fingerprint of no games: the FNV-1a offset basis.
constexpr std::uint32_t kAccelEmptyFingerprint = 2166136261u;
constexpr std::uint32_t kAccelFingerprintStep = 4096;
// Games per block read by the move search's prefilter, and per block
// computed by a full build.
constexpr std::uint32_t kAccelReadBlockGames = 65536;
constexpr std::uint32_t kAccelBuildBlockGames = 262144;

struct AccelHeader {
  std::uint32_t games = 0;
  std::uint32_t fingerprint = kAccelEmptyFingerprint;
  std::uint32_t gameDataEnd = 0;
};

// The 24 header bytes, and their reading: false for another magic.
void encodeAccelHeader(const AccelHeader& header, std::uint8_t out[kAccelHeaderSize]);
bool decodeAccelHeader(const std::uint8_t bytes[kAccelHeaderSize], AccelHeader* header);

// The byte offset of game g's record (64-bit: bases beyond 33 million games).
constexpr std::uint64_t accelRecordOffset(std::uint32_t game) {
  return kAccelHeaderSize + std::uint64_t(kAccelRecordSize) * game;
}
constexpr std::uint64_t accelFileSize(std::uint32_t games) { return accelRecordOffset(games); }

// FNV-1a over 32-bit words of the offsets and record lengths of games 0,
// 4096, 8192, ... below n, then once more of game n - 1; the basis for n = 0.
// The index's entries must be loaded.
std::uint32_t indexSampleHash(const GameIndex& index, std::uint32_t n);
// The largest record offset + record length over the first n games (cut to
// 32 bits).
std::uint32_t lastGameDataEnd(const GameIndex& index, std::uint32_t n);
// The header describing the index's first n games.
AccelHeader accelHeaderOf(const GameIndex& index, std::uint32_t n);
// The same over the first n entries of an index read into memory by the
// caller.
AccelHeader accelHeaderOf(const IndexEntry* entries, std::uint32_t n);

enum class AccelState : int { None = 0, Ok = 1, Update = 2, Stale = 3 };
const char* accelStateWord(AccelState state);  // none, ok, update, stale

struct AccelCheck {
  AccelState state = AccelState::None;
  AccelHeader header;       // as read, for ok and update
  std::uint32_t toCompute;  // games whose signature is missing or out of date
};

// The validity of the file at `path` for the index's first `games` games
// (a memory-only base has no file: pass memoryOnly).
AccelCheck checkAcceleratorFile(const std::string& path, const GameIndex& index,
                                std::uint32_t games, bool memoryOnly);

// Whether game g (below the header's n) must be computed again: its record
// now lies at or beyond the game-data end the file was written for.
bool accelGameRewritten(const GameIndex& index, const AccelHeader& header, std::uint32_t game);

// How the signature of one game came about.
enum class RecordSignature : int {
  Computed = 0,     // from the decoded main line
  NoRecord = 1,     // record length 0: all zeros
  Undecodable = 2,  // the record reads but does not decode: all zeros
  Unreadable = 3,   // the record cannot be read (a failing disk, or past the end of the game
                    // file of a base being written): all ones, so that a move search keeps the
                    // game rather than dropping it for good on a read that may succeed later
};
// The 64 signature bytes of the game of `entry` into `out`, read through the
// caller's own reader, buffer and game (one set per thread). vorq's pool
// and vqbiblio's workers both compute it here, so their files agree.
RecordSignature recordMoveSignature(GameFile& reader, RecordBuffer& buffer, Game& game,
                                    const IndexEntry& entry, std::uint8_t* out);

// The name of the temporary file of a full build: one per process, so that
// vorq and vqbiblio building the same file never write into each other's.
std::string accelTemporaryPath(const std::string& path);
// Removes the temporary files of the builds of `path` (path + "." + process
// id + ".tmp", as accelTemporaryPath and the positions file's build name
// them) whose process no longer lives: a build killed outright leaves its
// file, and nothing else would ever remove it. Answers how many it removed.
std::uint32_t removeDeadTemporaries(const std::string& path);

// Whether the 64 signature bytes of a game of `plyCount` plies (with a
// record) are bytes a build could have written for it: neither half has
// more bits than the game has plies, nor none at all (a game of one ply
// has no pair), and no 8-byte word of a game of 20 plies or more is zero.
// The format has no check of its own; both writers compute every signature
// in recordMoveSignature, so these rules hold for every sound file (but for
// a rare long game, or an undecodable one, which are then read). A doubtful
// signature only costs reading the game; damage that leaves every rule
// standing (a few bits of a game's signature, or part of a short game's)
// is beyond what the format lets a reader see.
constexpr unsigned kAccelDenseSignaturePlies = 20;
bool moveSignatureVouched(const std::uint8_t* signature, unsigned plyCount);

// Reads the file for the move search's prefilter, one block of signatures at
// a time. Open() answers false (and the search runs without a prefilter)
// for a file that cannot be opened, has another magic, more games than the
// base or another fingerprint; the size is not looked at. A signature that
// moveSignatureVouched refuses is read as all ones (the game is kept).
class AccelReader {
 public:
  AccelReader() = default;
  ~AccelReader();
  AccelReader(const AccelReader&) = delete;
  AccelReader& operator=(const AccelReader&) = delete;

  bool Open(const std::string& path, const GameIndex& index, std::uint32_t games);
  const AccelHeader& Header() const { return header_; }
  // The signatures of block b (games 65536 × b onward, up to n) into an
  // owned buffer; the signature of game g then lies at Signature(g). False
  // on a seek or short read.
  bool LoadBlock(std::uint32_t block);
  // The same for the games first .. first + count - 1 (at most 65536, all
  // below n), so that threads with a reader each can share out a block.
  bool LoadGames(std::uint32_t first, std::uint32_t count);
  // Whether the file holds every signature of block b (LoadBlock's reading
  // would not come short), from its size at Open.
  bool BlockInFile(std::uint32_t block) const;
  const std::uint8_t* Signature(std::uint32_t game) const;

 private:
  std::FILE* file_ = nullptr;
  AccelHeader header_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t size_ = 0;
  const GameIndex* index_ = nullptr;  // the base's, for the games' plies; outlives the reader
  std::uint32_t loadedFirst_ = 0;     // the games in the buffer
  std::uint32_t loadedCount_ = 0;
};
