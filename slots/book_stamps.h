// Writes into the files that vqbiblio builds beside a database (book files,
// positions file, accelerator file) after the database changed: re-stamping
// the books when their content still holds, forgetting what renumbered games
// made wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class GameIndex;

// Writes length bytes at the offset of an existing file (opened "r+b"): true
// when the seek, the write and the close all succeeded.
bool writeFileAt(const char* path, std::uint64_t offset, const void* bytes, std::size_t length);

enum class BookStampOutcome { Done, SizeDiffers, Renumbered, WriteFailed };
struct BookStampResult {
  BookStampOutcome outcome = BookStampOutcome::Done;
  std::string path;  // the book that stopped the stamping
};
// Writes the fingerprint of all the base's games into each main and online
// book of every cadence that reads as a book, in a fixed order; `stamped`
// hears the path of each one stamped. Stops at a book of another game count
// (SizeDiffers), at a book whose games were renumbered since it was built
// (its fingerprint is 0: Renumbered) or at a failed write; the books
// stamped before it stay stamped.
BookStampResult stampBooks(const std::string& basePath, GameIndex& index, std::uint32_t games,
                           const std::function<void(const std::string&)>& stamped);
// Deletes the additions books of every cadence.
void removeAdditionsBooks(const std::string& basePath);

// The base's games were given other numbers (sorted, moved, or dropped by a
// repair): the positions and accelerator files, which describe games by
// number, are deleted, and every book gets the fingerprint 0, which no base
// has, so that it counts as out of date and ko_nvq tamponner refuses it.
void forgetRenumberedGames(const std::string& basePath);
