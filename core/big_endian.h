#pragma once
// Big-endian numbers in byte buffers: every file format of the project stores
// its 16-, 24- and 32-bit fields most significant byte first. Files read and
// written through FileStream use its U16/U24/U32 calls, which come here too;
// code that builds or parses a whole record in memory calls these directly.

#include <cstdint>

// Reads `width` bytes (1 to 4) at p as one big-endian number.
constexpr std::uint32_t loadBigEndian(const std::uint8_t* p, unsigned width) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Writes the low `width` bytes (1 to 4) of v at p, most significant first.
constexpr void storeBigEndian(std::uint8_t* p, std::uint32_t v, unsigned width) {
  for (unsigned i = width; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t loadBigEndian16(const std::uint8_t* p) { return loadBigEndian(p, 2); }
constexpr std::uint32_t loadBigEndian24(const std::uint8_t* p) { return loadBigEndian(p, 3); }
constexpr std::uint32_t loadBigEndian32(const std::uint8_t* p) { return loadBigEndian(p, 4); }
constexpr void storeBigEndian16(std::uint8_t* p, std::uint32_t v) { storeBigEndian(p, v, 2); }
constexpr void storeBigEndian24(std::uint8_t* p, std::uint32_t v) { storeBigEndian(p, v, 3); }
constexpr void storeBigEndian32(std::uint8_t* p, std::uint32_t v) { storeBigEndian(p, v, 4); }
