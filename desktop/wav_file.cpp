/*
 * Reads a sound file into memory and walks its chunks up to the first data chunk. The loader
 * collects the bytes and hands them to the parser, which remembers the latest usable format block
 * on the way. The caller's sound is written just before success is returned, so a failed call
 * leaves it as it was.
 */
#include "desktop/wav_file.h"

#include <cstdio>

#include "core/utf8_file.h"

namespace {

// Built byte by byte, so neither the byte order of the machine nor the alignment of the pointer
// matters.
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t load16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// The first letter goes into the low byte, as load32 does it, so the two can be compared directly.
constexpr std::uint32_t fourCc(const char (&code)[5]) {
  return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
         std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

constexpr std::uint64_t kChunkHeaderSize = 8;

}  // namespace

bool parseWav(const std::uint8_t* bytes, std::size_t size, SoundData* sound) {
  if (size < kWavMinimumSize || load32(bytes) != fourCc("RIFF") ||
      load32(bytes + 8) != fourCc("WAVE"))
    return false;
  bool haveFormat = false;
  WavFormat format;
  // 64-bit positions: a chunk size near 2^32 cannot wrap around.
  std::uint64_t at = 12;
  while (at + kChunkHeaderSize <= size) {
    const std::uint32_t id = load32(bytes + at);
    const std::uint64_t length = load32(bytes + at + 4);
    const std::uint64_t body = at + kChunkHeaderSize;
    // A format chunk that is too short or cut off is passed over like an unknown one.
    if (id == fourCc("fmt ") && length >= kWavFormatBlockSize &&
        body + kWavFormatBlockSize <= size) {
      const std::uint8_t* f = bytes + body;
      format = {load16(f),     load16(f + 2),  load32(f + 4),
                load32(f + 8), load16(f + 12), load16(f + 14)};
      haveFormat = true;
    } else if (id == fourCc("data")) {
      // The first data chunk ends the walk; it is cut at the end of the file.
      if (!haveFormat || format.formatTag != 1 || format.bitsPerSample != 16 ||
          format.blockAlignment == 0 || format.averageBytesPerSecond == 0)
        return false;
      // Cannot go below 0, since the loop condition keeps body within size. With 100 bytes, a body
      // at 44 and a stated length of 1000, 56 bytes are taken.
      const std::uint64_t available = size - body;
      const std::uint64_t taken = length < available ? length : available;
      if (taken == 0) return false;
      sound->samples.assign(bytes + body, bytes + body + taken);
      sound->format = format;
      return true;
    }
    // Skips the pad byte of an odd chunk: a body at 20 with length 5 puts the next header at 26.
    at = body + length + (length & 1);
  }
  return false;
}

bool loadWavFile(const std::string& path, SoundData* sound) {
  FILE* file = openUtf8File(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t piece[65536];
  std::size_t n = 0;
  while ((n = std::fread(piece, 1, sizeof piece, file)) > 0)
    bytes.insert(bytes.end(), piece, piece + n);
  // fread gives 0 both at the end and on an error, so the error flag is read before the file is
  // closed.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  return !readError && parseWav(bytes.data(), bytes.size(), sound);
}
