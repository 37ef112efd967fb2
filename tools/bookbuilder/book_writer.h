// One book file under construction (storage/book_file.h has the format).
// Entries and game references stay in memory; the move records, the bulk
// of a book, go to a file of their own while the book is filled, so that
// finish can write the entries first without holding every record.
//
// Nothing stands under the final name until finish has written, flushed and
// closed the whole file: it is built under a temporary name of this process
// and renamed over the old book in one step, so a reader sees the old book
// or the new one, never none. A writer dropped before finish removes its
// temporary files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "storage/book_file.h"
#include "tools/bookbuilder/book_fatal.h"

// What the run puts in the header beside the counts that the writer keeps.
struct BookHeaderValues {
  std::uint32_t games = 0;
  std::uint32_t depth = 0;
  std::uint32_t threshold = 0;
  std::uint32_t bestGames = 0;
  std::uint64_t fingerprint = 0;
  std::uint32_t content = kBookContentOrdinary;
  std::uint32_t mainGames = 0;       // addition books only
  std::uint64_t allFingerprint = 0;  // addition books only
};

class BookWriter {
 public:
  BookWriter() = default;
  ~BookWriter();
  BookWriter(const BookWriter&) = delete;
  BookWriter& operator=(const BookWriter&) = delete;

  // Creates the temporary file (96 zero bytes for the header) and the
  // move-record file. False with "writing " and the path that failed.
  bool open(const std::string& finalPath, BookFatal* fatal);
  // One position, keys in ascending order: its move records sorted most
  // played first (only the first 60 are kept) and its game ranks in any
  // order (the low 32 bits of a rank are the game number inverted).
  bool addPosition(std::uint64_t key, const BookMoveRecord* const* moves, std::size_t moveCount,
                   std::vector<std::uint64_t> ranks, BookFatal* fatal);
  // Writes the whole file and puts it under the final name.
  bool finish(const BookHeaderValues& values, BookFatal* fatal);

  std::uint64_t entries() const { return entries_.size() / kBookEntrySize; }
  std::uint64_t moveRecords() const { return moveRecords_; }
  const std::string& temporaryPath() const { return tempPath_; }
  const std::string& moveRecordPath() const { return movesPath_; }

 private:
  void discard();

  std::string finalPath_;
  std::string tempPath_;
  std::string movesPath_;
  std::FILE* file_ = nullptr;
  std::FILE* moves_ = nullptr;
  std::vector<std::uint8_t> entries_;     // encoded, 24 bytes each
  std::vector<std::uint8_t> references_;  // encoded, 4 bytes each
  std::uint64_t moveRecords_ = 0;
  bool finished_ = false;
};

// path + "." + process id + ".tmp": two runs on one base never share a
// temporary file.
std::string bookTemporaryPath(const std::string& path);
