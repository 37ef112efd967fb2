// Per-game filters of a database and their packed copies.
//
// A Filter holds one byte per game: 0 when the game is out of the filter,
// otherwise the ply at which it matched plus one (at most 255). Searches write
// it; trees and reports read the ply back; every database slot keeps three.
//
// A CompressedFilter is the packed copy that tree caches keep per position.
// Packed form of N values (length L):
//   literal form: byte 0 is 0, then the N values (L = N + 1);
//   coded form:   byte 0 is 1, byte 1 the first code byte, then data bytes and
//                 further code bytes. A code byte holds four 2-bit codes, the
//                 first in the lowest bits:
//                   0  one value 0                            (no data)
//                   1  one value equal to the last literal    (no data; 0 before any literal)
//                   2  a run of equal values                  value, then length as one byte
//                                                             (9-255), or 0 and a 32-bit
//                                                             big-endian length
//                   3  one new literal value                  value
//                 When a code byte takes its fourth code, the next code byte's
//                 slot is placed at once, before that code's data bytes (it
//                 stays 0 when no value follows). A run leaves the last literal
//                 as it was.
// The packer uses the coded form unless it would be longer than N bytes, and
// always the literal form for N = 0 or 1.
// File form (inside the tree cache file): count, selected and L as 32-bit
// big-endian numbers, then the L packed bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "core/error_codes.h"

class Filter {
 public:
  // An appended game beyond this many is refused: as many games as an index
  // file can hold.
  static constexpr std::uint32_t kMaxCount = 16777214;
  static constexpr std::uint32_t kGrowStep = 1000;

  std::uint32_t count = 0;                 // number of games
  std::uint32_t selected = 0;              // number of non-zero values among the first count
  std::uint32_t capacity = 0;              // size of the two arrays
  std::unique_ptr<std::uint8_t[]> values;  // index = game number - 1
  std::unique_ptr<std::uint8_t[]> saved;   // the saved copy
  std::uint32_t cachedN = 0;               // last IndexOfNth question (0: none)
  std::uint32_t cachedIndex = 0;           // and its answer
  std::uint8_t savedFlag = 0;              // 1 once a copy was saved
  std::uint16_t savedTag = 0;              // stored with the saved copy by its caller

  Filter() = default;  // no games
  // N games, every value 1, nothing saved, no cached question.
  explicit Filter(std::uint32_t n);
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  Filter(Filter&&) noexcept = default;
  Filter& operator=(Filter&&) noexcept = default;

  // A new filter with the same count, selected, capacity and values (no saved copy).
  std::unique_ptr<Filter> Clone() const;
  // Every value set to v.
  void Fill(std::uint8_t v);
  // Adds one game with value v (growing the arrays by 1000 when full) and
  // answers its 0-based index; nothing when kMaxCount games are held.
  std::optional<std::uint32_t> Append(std::uint8_t v);
  // New arrays of `newCapacity` bytes with the first count values (count is
  // cut to the new capacity); the saved copy is dropped.
  void Reallocate(std::uint32_t newCapacity);
  void EnsureCapacity(std::uint32_t n);
  // Number of non-zero values among the first n; 0 when n is 0 or above count.
  std::uint32_t CountSelectedIn(std::uint32_t n) const;
  // 0-based index of the n-th (from 1) selected game; nothing when there is
  // none (so "none" is told apart from the first game).
  std::optional<std::uint32_t> IndexOfNth(std::uint32_t n);
  // Copies the count values into the saved array; savedFlag 1, savedTag set.
  void SaveCopy(std::uint16_t tag);
  // Sets one value keeping selected and the cached question right. Callers may
  // also write `values` directly, keeping `selected` themselves and calling
  // ForgetCachedIndex.
  void Set(std::uint32_t index, std::uint8_t v) {
    std::uint8_t old = values[index];
    selected = selected - (old != 0) + (v != 0);
    values[index] = v;
    cachedN = 0;
  }
  std::uint8_t Get(std::uint32_t index) const { return values[index]; }
  void ForgetCachedIndex() { cachedN = 0; }
};

// Packs n values (the form described above).
std::vector<std::uint8_t> packFilterBytes(const std::uint8_t* values, std::uint32_t n);

// Unpacks a packed form of `packedLength` bytes into n values at dest: 0, or
// ERROR_Corrupt when the form is empty or bad, a literal form's length is not n + 1, a
// run is longer than the values left, or values or bytes are left over. dest
// may hold partial output on failure.
ErrorCode unpackFilterBytes(const std::uint8_t* packed, std::uint8_t* dest,
                            std::uint32_t packedLength, std::uint32_t n);

class CompressedFilter {
 public:
  std::uint32_t count = 0;
  std::uint32_t selected = 0;
  std::vector<std::uint8_t> bytes;  // the packed form; its size is the packed length

  std::uint32_t PackedLength() const { return static_cast<std::uint32_t>(bytes.size()); }
  // Frees the packed bytes; count and selected 0.
  void Clear();
  // Replaces the packed copy by the packed form of the filter's values.
  void CompressFrom(const Filter& filter);
  // Unpacks into a filter of the same count (selected and the cached question
  // kept right); ERROR_Corrupt, the filter unchanged, when the counts differ or the
  // packed form is bad.
  ErrorCode UncompressTo(Filter& filter) const;
  // Writes the file form: 0, or ERROR_FileWrite when a write fails.
  ErrorCode WriteFile(std::FILE* file) const;
  // Replaces the contents by the file form read from the file: 0; ERROR_FileRead on a
  // read error; ERROR_Corrupt when the data ends before the form is complete, when
  // count exceeds `maxCount` (the caller's number of games), when selected
  // exceeds count, when the packed length is 0 or exceeds count + 1, or when
  // the packed form is bad. Never allocates more than the bytes the file
  // really holds. On failure the filter is left empty.
  ErrorCode ReadFile(std::FILE* file, std::uint32_t maxCount = 0xFFFFFFFFu);
};
