// GameFile: the game-data file of a database (base name + ".kg4"). It holds
// the encoded game records back to back in blocks of 131072 bytes; a record
// never crosses a block boundary, so a game is read by loading one block and
// pointing a RecordBuffer at the record's bytes inside it. A record's offset
// is block << 17 | position in the block; the index entry keeps the offset
// and the length.
//
// | part        | size   | content                                         |
// |-------------|--------|-------------------------------------------------|
// | block k     | 131072 | records back to back, zero after the last one   |
// | last block  | 1..131072 | records, stored up to lastBlockUsed           |
//
// No header. Offsets are 32 bits, so the file holds at most 4 GB (32768
// blocks); an append that would pass that is refused. One block is cached;
// appends collect in it and it is written when full, before another block is
// loaded, or at Close.
//
// Reads: a disk file is also mapped read-only at Open, over the size it had
// then. A record of that part that the cached block does not hold is copied
// from the mapping alone, not with its whole block: after a sort the index
// visits the records in no file order, and a block per game read (and
// copied) 128 KB for a few hundred bytes. A record read from a block other
// than the last one mapped first touches the page of the block's last byte,
// so a file cut short by another program answers ERROR_FileRead for the
// blocks it cut, as a whole-block read did; a record that reaches into that
// last page also looks at the file's size, for a cut inside the page. The
// touches and copies are guarded: the bus error of a page beyond the file's
// end is a read error, never a signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error_codes.h"

class FileStream;
class RecordBuffer;

constexpr std::uint32_t kGameBlockSize = 131072;
constexpr unsigned kGameBlockShift = 17;
constexpr std::uint32_t kGameMaxBlocks = 32768;  // 32768 x 131072 bytes = 4 GB
constexpr const char* kGameFileSuffix = ".kg4";

struct GameFileBlock {
  std::int32_t number = -1;  // -1: holds nothing
  bool dirty = false;
  std::uint32_t length = 0;  // valid bytes
  // While dirty: the first byte that the file may lack. Bytes before it
  // are on the file as they are here, so a flush writes only the rest.
  std::uint32_t dirtyFrom = 0;
  // After a span read: only bytes [first, length) were read.
  bool partial = false;
  std::uint32_t first = 0;
  std::unique_ptr<std::uint8_t[]> data;  // kGameBlockSize bytes once used
};

class GameFile {
 public:
  std::string fileName;                // full name, extension included
  std::unique_ptr<FileStream> stream;  // null when closed
  int fileMode = 0;                    // 1 read-only, 2 write-only, 3 read-write
  std::uint32_t filePosition = 0;      // where the stream stands
  std::uint32_t blockCount = 0;
  std::uint32_t lastBlockUsed = 0;  // bytes used in the last block (1..131072)
  GameFileBlock cache;
  // Set before Open, for a read-only reader of a scan's worker: the stream
  // is unbuffered, and a record of the span last announced is read with the
  // rest of that span in its block, not with the whole block. The records
  // of one worker's claim lie close together, while the claims between them
  // go to the other workers: whole blocks would be read again by every one.
  bool spanReads = false;

  GameFile();  // closed
  ~GameFile();
  GameFile(const GameFile&) = delete;
  GameFile& operator=(const GameFile&) = delete;

  // ERROR_FileInUse when open; creates baseName + ".kg4" (mode 2 or 3): ERROR_FileOpen on failure.
  ErrorCode Create(const char* baseName, int mode);
  ErrorCode CreateInMemory();
  // ERROR_FileInUse when open; opens baseName + extension: ERROR_FileOpen on failure. The size
  // gives the blocks (a file beyond 4 GB is taken as its first 4 GB).
  ErrorCode Open(const char* baseName, int mode, const char* extension = kGameFileSuffix);
  // Reads records through `owner`'s mapping from now on, not its own, when
  // both have the same file open and mapped (true then): readers on several
  // threads of one process fault each page of the file in once, not once
  // each. `owner` must stay open, its file unwritten, while this one reads.
  bool ShareMapping(const GameFile& owner);
  std::uint32_t GetFileSize() const;
  // Points the buffer at the record: ERROR_FileNotOpen, ERROR_Corrupt a range that crosses a
  // block boundary, lies beyond the last block or past its valid bytes, ERROR_FileRead
  // read failure, ERROR_FileWrite when the dirty block could not be written first.
  ErrorCode ReadRecord(RecordBuffer& buffer, std::uint32_t offset, std::uint32_t length);
  // The records read next lie in [offset, end) (with spanReads).
  void AnnounceSpan(std::uint32_t offset, std::uint64_t end) {
    spanStart_ = offset;
    spanEnd_ = end;
  }
  // Appends the buffer's written bytes; their offset goes to *offset. ERROR_FileNotOpen not
  // open, ERROR_FileMode read-only, ERROR_GameTooLarge longer than a block, ERROR_FileWrite a write
  // failure or an append that would pass 4 GB, ERROR_FileRead / ERROR_FileSeek when the last block
  // cannot be loaded. A failure changes nothing.
  ErrorCode AddRecord(const RecordBuffer& buffer, std::uint32_t* offset);
  // AddRecord, and the record written to the file at once (the stream
  // flushed), so that an index entry may point to it as soon as this answers
  // 0. When the write fails (ERROR_FileWrite, ERROR_FileSeek) the record is
  // taken back: the blocks, the cache and what reads see are as before the
  // call, and later reads and appends work on what the file holds.
  ErrorCode AddRecordWritten(const RecordBuffer& buffer, std::uint32_t* offset);
  // Writes a dirty block from its dirtyFrom on: ERROR_FileNotOpen, ERROR_FileMode, ERROR_FileSeek,
  // ERROR_FileWrite write or flush failure (the block stays dirty; in read-write mode what the
  // stream still held of it is dropped, so that a later seek or close does not write it).
  ErrorCode FlushBlock(GameFileBlock& block);
  // Fills the block from the file, writing it first when dirty (ERROR_FileWrite when
  // that fails, and nothing is loaded): ERROR_FileNotOpen, ERROR_FileSeek, ERROR_FileRead,
  // ERROR_Corrupt no such block.
  ErrorCode LoadBlock(GameFileBlock& block, std::uint32_t number);
  // ERROR_FileNotOpen; a dirty block is written first (ERROR_FileWrite when that fails, and
  // the file stays open); 0, or ERROR_FileWrite when the close failed. Closed
  // as a new game file then (spanReads kept), ready for the next Open.
  ErrorCode Close();

 private:
  // Back to a closed game file: no stream, no blocks, no cached block.
  void Forget();
  void PrepareCache();
  // Reads bytes [from, to) of block `number` into the cache, at their place.
  ErrorCode LoadSpan(std::uint32_t number, std::uint32_t from, std::uint32_t to);
  // Seeks to and reads bytes [from, to) of block `number` into the block's
  // data at their place: ERROR_FileSeek, or ERROR_FileRead with the block
  // emptied and the file position unknown.
  ErrorCode ReadIntoBlock(GameFileBlock& block, std::uint32_t number, std::uint32_t from,
                          std::uint32_t to);

  // Maps the file read-only over its first `size` bytes (nothing when the
  // mapping fails: every read goes through the stream then).
  void MapFile(std::uint64_t size);
  void UnmapFile();
  // The record from the mapping into mapped_ at its place: ERROR_FileRead
  // when the file no longer holds its block whole.
  ErrorCode ReadMapped(std::uint32_t offset, std::uint32_t length);

  std::uint32_t spanStart_ = 0;
  std::uint64_t spanEnd_ = 0;
  const std::uint8_t* map_ = nullptr;  // the file's first mapSize_ bytes
  std::uint64_t mapSize_ = 0;
  bool sharedMap_ = false;         // map_ is another game file's (ShareMapping)
  std::uint64_t pageMask_ = 4095;  // the system's page size - 1
  // Records copied from the mapping, each at its place in its block: they
  // stay valid until a record of another block is read from the mapping.
  GameFileBlock mapped_;
};
