/*
 * Patches the headers of existing book files in place and leaves the rest of their content alone.
 * Stamping and forgetting share one write helper: the first rewrites the whole header from offset
 * 0, the second overwrites just the fingerprint field. The zero left by forgetting is what a later
 * stamping recognises, and it stops there instead of covering the zero with a valid fingerprint.
 */
#include "slots/book_stamps.h"

#include <sys/types.h>

#include <cstdio>

#include "core/utf8_file.h"
#include "storage/accel_file.h"
#include "storage/book_file.h"
#include "storage/positions_file.h"

namespace {

constexpr unsigned kCadences = 4;  // all games, classical, rapid, blitz

}  // namespace

bool writeFileAt(const char* path, std::uint64_t offset, const void* bytes, std::size_t length) {
  FILE* file = openUtf8File(path, "r+b");
  if (file == nullptr) return false;
  bool good = ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
              fileWriteBlock(file, bytes, length) == OK;
  // The close stands first in the expression so that it also runs after a failed seek or write.
  // Buffered bytes may reach the disk only here, so its failure counts as a failed write.
  good = fileClose(file) == OK && good;
  return good;
}

BookStampResult stampBooks(const std::string& basePath, GameIndex& index, std::uint32_t games,
                           const std::function<void(const std::string&)>& stamped) {
  BookStampResult result;
  const std::uint64_t fingerprint = computeBaseFingerprint(index, games);
  for (unsigned cadence = 0; cadence < kCadences; ++cadence) {
    const BookPaths paths = bookPaths(bookFileStem(basePath, cadence));
    for (const std::string* path : {&paths.main, &paths.online}) {
      BookFileHeader header;
      // A path that yields no readable header is skipped and does not count as a failure.
      if (!readBookHeader(*path, &header)) continue;
      // Set before the checks so that each early return names the book at fault; a full run clears
      // it at the end.
      result.path = *path;
      if (header.games != games) {
        result.outcome = BookStampOutcome::SizeDiffers;
        return result;
      }
      if (header.fingerprint == 0) {
        result.outcome = BookStampOutcome::Renumbered;
        return result;
      }
      header.fingerprint = fingerprint;
      std::uint8_t bytes[kBookHeaderSize];
      encodeBookHeader(header, bytes);
      if (!writeFileAt(path->c_str(), 0, bytes, sizeof bytes)) {
        result.outcome = BookStampOutcome::WriteFailed;
        return result;
      }
      stamped(*path);
    }
  }
  result.path.clear();
  return result;
}

void removeAdditionsBooks(const std::string& basePath) {
  for (unsigned cadence = 0; cadence < kCadences; ++cadence) {
    const std::string stem = bookFileStem(basePath, cadence);
    removeFileExt(stem.c_str(), kBookAdditionsSuffix);
    removeFileExt(stem.c_str(), kBookOnlineAdditionsSuffix);
  }
}

void forgetRenumberedGames(const std::string& basePath) {
  renameOldBookFiles(basePath);
  removeFileExt(basePath.c_str(), kPositionsSuffix);
  removeFileExt(basePath.c_str(), kAccelSuffix);
  // Zero bytes read as 0 in either byte order, so the field needs no header encoding.
  const std::uint8_t zero[8] = {};
  for (unsigned cadence = 0; cadence < kCadences; ++cadence) {
    const BookPaths paths = bookPaths(bookFileStem(basePath, cadence));
    for (const std::string* path :
         {&paths.main, &paths.online, &paths.mainAdditions, &paths.onlineAdditions}) {
      BookFileHeader header;
      // A book that cannot be marked must not outlive the numbering it describes.
      if (readBookHeader(*path, &header) &&
          !writeFileAt(path->c_str(), kBookOffsetFingerprint, zero, sizeof zero))
        removeUtf8File(path->c_str());
    }
  }
}
