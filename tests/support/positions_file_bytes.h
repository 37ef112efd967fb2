// A positions file written byte by byte from its layout, for one block of a
// base's games: header, block table with the block hash of the index, then
// the planes of the block with every bit set (the truth, whatever the games),
// except the `cleared` bits (games) of plane `plane`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/game_index.h"
#include "storage/index_entry.h"

inline std::string positionsFileBytes(const GameIndex& index, std::uint32_t games,
                                      std::uint32_t plane = 0,
                                      const std::vector<std::uint32_t>& cleared = {}) {
  constexpr std::uint32_t kBlockGames = 262144, kPlaneBytes = 32768, kPlanes = 849;
  // The seed of the block hash that vqbiblio and vorq share.
  constexpr std::uint64_t kSeed = 0x564F52514E565031ull;
  std::string bytes(64 + 16 + std::size_t(kPlanes) * kPlaneBytes, '\0');
  auto put = [&bytes](std::size_t at, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  bytes.replace(0, 4, "NVP1");
  put(4, 2, 4);
  put(8, games, 4);
  put(12, 1, 4);
  put(16, kBlockGames, 4);
  std::uint64_t hash = games ^ kSeed;
  for (std::uint32_t g = 0; g < games; ++g) {
    const IndexEntry& e = *index.GetEntry(g);
    std::uint64_t z =
        (g + 1ull) * 0x9E3779B97F4A7C15ull + (std::uint64_t(e.GetOffset()) << 32) + e.GetLength();
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    hash += z ^ (z >> 31);
  }
  put(64, hash, 8);
  put(72, games, 4);
  for (std::uint32_t p = 0; p < kPlanes; ++p)
    for (std::uint32_t g = 0; g < games; ++g)
      bytes[80 + std::size_t(p) * kPlaneBytes + g / 8] |= static_cast<char>(1 << (g % 8));
  for (std::uint32_t g : cleared)
    bytes[80 + std::size_t(plane) * kPlaneBytes + g / 8] &= static_cast<char>(~(1 << (g % 8)));
  return bytes;
}
