// SHA-256 (FIPS 180-4), used to recognise files that the console tools built:
// `ko_brix sha256` in the GUI program and the digest printer of the book tool.
// Incremental: Update any number of times, then Final once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error_codes.h"

class Sha256 {
 public:
  Sha256();

  // Feeds length bytes; whole 64-byte blocks are compressed as they fill.
  void Update(const void* data, std::size_t length);

  // Appends the padding (0x80, zero bytes up to 56 in the last block, the
  // message length in bits as a big-endian 64-bit number) and answers the
  // eight state words. The object is spent afterwards.
  std::array<std::uint32_t, 8> Final();

  // The digest as 64 lower-case hexadecimal digits (each word as "%08x").
  static std::string ToHex(const std::array<std::uint32_t, 8>& words);

 private:
  std::array<std::uint32_t, 8> state_;
  std::uint8_t block_[64];
  std::size_t blockUsed_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// The standard compression function: one 64-byte block into the state.
void sha256Transform(std::uint32_t state[8], const std::uint8_t block[64]);

// Digest of a whole string in hexadecimal.
std::string sha256Hex(const void* data, std::size_t length);

// Digest of a file's bytes in hexadecimal, read in pieces of 64 KB.
// ERROR_FileOpen when the file cannot be opened, ERROR_FileRead when a read
// fails part-way (no digest of a partial file is ever answered).
ErrorCode sha256OfFile(const char* path, std::string* hexDigest);
