// WAV files for the sound player: the RIFF/WAVE chunk walk that finds the
// format block and the sample bytes of 16-bit PCM sounds.
//
// | offset | size | meaning                                    |
// |--------|------|--------------------------------------------|
// | 0      | 4    | "RIFF"                                     |
// | 4      | 4    | size of the rest (not used)                |
// | 8      | 4    | "WAVE"                                     |
// | 12     | ...  | chunks: 4-byte id, 32-bit LE size, the     |
// |        |      | bytes, one pad byte when the size is odd   |
//
// The "fmt " chunk (at least 16 bytes) begins with the format block:
//
// | offset | size | meaning                         |
// |--------|------|---------------------------------|
// | 0      | 2    | format tag, 1 = PCM             |
// | 2      | 2    | channels                        |
// | 4      | 4    | samples per second              |
// | 8      | 4    | average bytes per second        |
// | 12     | 2    | block alignment                 |
// | 14     | 2    | bits per sample                 |
//
// All numbers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kWavMinimumSize = 44;
constexpr std::size_t kWavFormatBlockSize = 16;

struct WavFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSecond = 0;
  std::uint32_t averageBytesPerSecond = 0;
  std::uint16_t blockAlignment = 0;
  std::uint16_t bitsPerSample = 0;
  bool operator==(const WavFormat&) const = default;
};

struct SoundData {
  std::vector<std::uint8_t> samples;  // the data chunk's bytes
  WavFormat format;
};

// The chunk walk: true when a format block came before the first data chunk
// and describes 16-bit PCM with a block alignment and byte rate above 0, and
// the data chunk (cut at the end of the bytes) holds at least one byte.
bool parseWav(const std::uint8_t* bytes, std::size_t size, SoundData* sound);

// Reads the whole file and parses it; false when it cannot be read or
// parsed.
bool loadWavFile(const std::string& path, SoundData* sound);
