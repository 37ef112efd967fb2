// The PGN import of a large file on several threads. One thread reads the
// file (and inflates a gzip file) and cuts it into pieces of about a
// megabyte at game boundaries; workers parse and encode the pieces' games,
// each with a parser of its own; the importing thread (the interpreter's)
// takes the games in file order and commits them (names, records, index
// entries) as the serial import does, so that the database gets the same
// bytes.
//
// What a parser carries from one game to the next is made to agree with a
// reading of the whole file by one parser:
// - A piece is cut only before a line starting with '[' that follows an
//   empty line, and it counts as cut at a game boundary only when the
//   worker's reading of it never looked at its end before its last game
//   was finished and logged nothing after that game: a reading of the
//   whole file is then between two games at the cut, with nothing read
//   ahead, as a new parser is at the start of the next piece. Where that
//   does not hold (a comment or a game running across the cut, a game
//   without its result), the importing thread reads on from the start of
//   the piece with one parser over the following pieces, until that parser
//   is again between games at the start of a piece; the workers' readings
//   of the pieces from there on are used again.
// - Game and line numbers of the log count from each piece's start; the
//   importing thread adds the games and lines of the pieces before it.
// - The encoding detection carries only its sticky choices from game to
//   game. A worker starts a piece with the choices the importing thread
//   had when the worker took it; a piece whose reading started with other
//   choices than the file's reading had there is read again.
// - A byte-order mark at the start of the file makes every reading take the
//   file as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "storage/index_entry.h"
#include "storage/pgn_parser.h"

class FileStream;
class RecordBuffer;
struct Game;

// One game as a worker parsed and encoded it.
struct ImportedGame {
  // Encoded: the record, the entry the encoder filled and the five names
  // (White, Black, event, site, round, "?" for a missing one).
  std::vector<std::uint8_t> record;
  IndexEntry entry;
  std::string names[5];
  // Not encoded (the encoder refused it, as for a game too large): the
  // game itself, for the importing thread to save as the serial import does.
  std::unique_ptr<Game> game;
  // The parser's game and line numbers after reading it, as a reading of
  // the whole file has them (for the log lines of saving it).
  std::uint32_t gameNumber = 0;
  std::uint32_t lineNumber = 0;
  // Where the reading stands after it, for the progress bar: the bytes of
  // the file read (a gzip file's compressed bytes).
  std::uint64_t progress = 0;
  // What the parser logged while reading it, in order, numbered as above.
  std::vector<PgnRemark> remarks;
};

// At least this many processors for the pool (one is the importing
// thread's), and at most this many workers.
constexpr unsigned kImportMinimumProcessors = 3;
constexpr unsigned kImportMaxWorkers = 16;
constexpr std::size_t kImportChunkBytes = 1 << 20;

// The processors this process may run on (its affinity mask).
unsigned importProcessors();

class ImportPool {
 public:
  // Takes over an open stream at its start; `chunkBytes` is the size a
  // piece reaches before it is cut.
  ImportPool(std::unique_ptr<FileStream> stream, unsigned workers,
             std::size_t chunkBytes = kImportChunkBytes);
  // Stops the threads (also before the last game was taken) and joins them.
  ~ImportPool();
  ImportPool(const ImportPool&) = delete;
  ImportPool& operator=(const ImportPool&) = delete;

  // The next game in file order into `game`: true, or false at the end of
  // the file. Either way game.remarks holds what was logged before it (at
  // the end: what the last reading logged after the last game).
  bool Next(ImportedGame& game);

  // The threads' shared state and a piece of the file (import_pool.cpp).
  struct Shared;
  struct Chunk;

 private:
  bool NextFromChunk(ImportedGame& game);
  bool NextFromSerial(ImportedGame& game);
  bool TakeChunk();
  void StartSerial();

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Chunk> chunk_;  // the piece whose games are being taken
  std::size_t chunkGame_ = 0;     // the next of its games
  std::uint64_t nextSeq_ = 0;     // the piece to take after it
  std::uint32_t gameBase_ = 0;    // games and lines of the file before the piece
  std::uint32_t lineBase_ = 0;
  std::uint8_t sticky_ = 0;  // the file reading's sticky encoding choices there
  bool ended_ = false;
  // The reading over several pieces, while the pieces' own do not fit.
  std::unique_ptr<PgnParser> serial_;
  std::unique_ptr<Game> serialGame_;
  std::unique_ptr<RecordBuffer> serialBuffer_;
  std::unique_ptr<Chunk> serialHeld_;  // the piece it reads
  std::uint64_t serialStart_ = 0;      // the file offset of that piece
  std::vector<PgnRemark> serialRemarks_;
  bool serialStopped_ = false;  // it stopped before a piece that its reading fits
};
