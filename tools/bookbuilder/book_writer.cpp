/*
 * Assembles a book in the order header, entries, move records, references, although the header's
 * counts are known only at the end. open reserves the header and starts a side file for move
 * records; addPosition, called once per position in key order, appends to that side file and to
 * two buffers in memory. finish joins the parts, fills in the header and renames the result.
 * finished_ tells the destructor whether temporary files are still to be removed.
 */
#include "tools/bookbuilder/book_writer.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>

#include "core/utf8_file.h"
#include "storage/little_endian.h"

namespace {

constexpr std::size_t kCopyPiece = 1 << 20;

bool fail(BookFatal* fatal, const char* text, const std::string& path) {
  *fatal = BookFatal{text, path};
  return false;
}

}  // namespace

std::string bookTemporaryPath(const std::string& path) {
  return path + "." + std::to_string(static_cast<long>(getpid())) + kTempSuffix;
}

BookWriter::~BookWriter() {
  if (!finished_) discard();
}

void BookWriter::discard() {
  // Also reached after a failed finish, which may have closed either file already; the null tests
  // keep a stream from being closed twice.
  if (file_ != nullptr) fileClose(file_);
  if (moves_ != nullptr) fileClose(moves_);
  file_ = moves_ = nullptr;
  // An empty path means open was never called, so there is nothing to remove.
  if (!tempPath_.empty()) {
    removeUtf8File(tempPath_.c_str());
    removeUtf8File(movesPath_.c_str());
  }
}

bool BookWriter::open(const std::string& finalPath, BookFatal* fatal) {
  finalPath_ = finalPath;
  tempPath_ = bookTemporaryPath(finalPath);
  movesPath_ = tempPath_ + ".coups";
  file_ = openUtf8File(tempPath_.c_str(), "wb");
  if (file_ == nullptr) return fail(fatal, "writing ", tempPath_);
  // Holds the header's place, so that the entries start at their final offset; finish seeks back
  // and overwrites these zeros.
  const std::uint8_t zero[kBookHeaderSize] = {};
  if (fileWriteBlock(file_, zero, sizeof zero) != OK) return fail(fatal, "writing ", tempPath_);
  moves_ = openUtf8File(movesPath_.c_str(), "w+b");
  if (moves_ == nullptr) return fail(fatal, "writing ", movesPath_);
  return true;
}

bool BookWriter::addPosition(std::uint64_t key, const BookMoveRecord* const* moves,
                             std::size_t moveCount, std::vector<std::uint64_t> ranks,
                             BookFatal* fatal) {
  const std::size_t kept = std::min<std::size_t>(moveCount, kBookMaxMoves);
  std::uint8_t bytes[kBookMoveRecordSize];
  for (std::size_t i = 0; i < kept; ++i) {
    encodeBookMoveRecord(*moves[i], bytes);
    if (fileWriteBlock(moves_, bytes, sizeof bytes) != OK)
      return fail(fatal, "writing ", movesPath_);
  }
  // Highest rank first, so the cut below drops the lowest ones. With the game number inverted in
  // the low bits, ranks that agree in their high bits put the lower game number first.
  std::sort(ranks.begin(), ranks.end(), std::greater<>());
  const std::size_t refs = std::min<std::size_t>(ranks.size(), kBookMaxBestGames);
  BookPositionEntry entry;
  entry.key = key;
  // Both indices count the records stored before this position: after two positions with 60 and 10
  // moves, the third starts at move record 70.
  entry.firstMove = static_cast<std::uint32_t>(moveRecords_);
  entry.firstReference = static_cast<std::uint32_t>(references_.size() / kBookReferenceSize);
  entry.moveCount = static_cast<std::uint16_t>(kept);
  entry.referenceCount = static_cast<std::uint16_t>(refs);
  for (std::size_t i = 0; i < refs; ++i) {
    std::uint8_t ref[kBookReferenceSize];
    // Undoes the inversion: low bits 0xFFFFFFFA are stored as game number 5.
    storeLittleEndian32(ref, ~static_cast<std::uint32_t>(ranks[i]));
    references_.insert(references_.end(), ref, ref + sizeof ref);
  }
  std::uint8_t entryBytes[kBookEntrySize];
  encodeBookEntry(entry, entryBytes);
  entries_.insert(entries_.end(), entryBytes, entryBytes + sizeof entryBytes);
  moveRecords_ += kept;
  return true;
}

bool BookWriter::finish(const BookHeaderValues& values, BookFatal* fatal) {
  // The move records go back through the same open file: a closed and
  // reopened file could be missing, and the book must never be completed
  // without them.
  if (fileFlush(moves_) != OK) return fail(fatal, "writing ", movesPath_);
  if (fileWriteBlock(file_, entries_.data(), entries_.size()) != OK)
    return fail(fatal, "writing ", tempPath_);
  if (std::fseek(moves_, 0, SEEK_SET) != 0) return fail(fatal, "reading ", movesPath_);
  const auto piece = std::make_unique<std::uint8_t[]>(kCopyPiece);
  // Copies by the count of records added, not up to the end of the file, so a side file that is
  // too short shows as a read error.
  for (std::uint64_t left = moveRecords_ * kBookMoveRecordSize; left > 0;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kCopyPiece));
    if (fileReadBytes(moves_, piece.get(), n) != OK) return fail(fatal, "reading ", movesPath_);
    if (fileWriteBlock(file_, piece.get(), n) != OK) return fail(fatal, "writing ", tempPath_);
    left -= n;
  }
  fileClose(moves_);
  moves_ = nullptr;
  removeUtf8File(movesPath_.c_str());
  if (fileWriteBlock(file_, references_.data(), references_.size()) != OK)
    return fail(fatal, "writing ", tempPath_);

  BookFileHeader header;
  header.games = values.games;
  header.depth = values.depth;
  header.threshold = values.threshold;
  header.bestGames = values.bestGames;
  header.fingerprint = values.fingerprint;
  header.entries = entries();
  header.moveRecords = moveRecords_;
  header.references = references_.size() / kBookReferenceSize;
  header.writtenAt = static_cast<std::int64_t>(std::time(nullptr));
  header.content = values.content;
  header.mainGames = values.mainGames;
  header.allFingerprint = values.allFingerprint;
  std::uint8_t bytes[kBookHeaderSize];
  encodeBookHeader(header, bytes);
  // The header goes in last, and the sync comes before the rename, so that the final name is not
  // given to data still waiting to be written.
  if (std::fseek(file_, 0, SEEK_SET) != 0 || fileWriteBlock(file_, bytes, sizeof bytes) != OK ||
      fileSync(file_) != OK)
    return fail(fatal, "writing ", tempPath_);
  // Closing can report a late write error. The pointer is cleared before the test because the
  // stream is gone either way and discard must not close it again.
  const ErrorCode closed = fileClose(file_);
  file_ = nullptr;
  if (closed != OK) return fail(fatal, "writing ", tempPath_);
  // One atomic rename over the old book: it is never deleted first.
  if (replaceUtf8File(tempPath_.c_str(), finalPath_.c_str()) != OK)
    return fail(fatal, "replacing ", finalPath_);
  // Set only after the rename; every earlier return leaves the clean-up to the destructor.
  finished_ = true;
  return true;
}
