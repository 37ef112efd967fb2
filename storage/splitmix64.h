// The splitmix64 generator's two pieces, shared by the file formats that
// hash positions and index entries (book files, positions file): the state
// increment and the finaliser that turns a state into a well-mixed value.
#pragma once

#include <cstdint>

constexpr std::uint64_t splitmix64Increment = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t splitmix64Finaliser(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
