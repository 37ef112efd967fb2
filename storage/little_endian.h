#pragma once
// Little-endian numbers in byte buffers, for the formats that store their
// fields least significant byte first (the search accelerator file and the
// positions file).

#include <cstdint>

constexpr std::uint32_t loadLittleEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
constexpr std::uint64_t loadLittleEndian64(const std::uint8_t* p) {
  return std::uint64_t(loadLittleEndian32(p)) | std::uint64_t(loadLittleEndian32(p + 4)) << 32;
}
constexpr void storeLittleEndian32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
constexpr void storeLittleEndian64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
