/*
 * Computes SHA-256 digests of memory or files. Update cuts the input into 64-byte blocks, holding
 * an unfinished one in block_ between calls, and passes each full block to sha256Transform, which
 * folds it into the eight state words. Final pads and compresses what is left, and ToHex turns the
 * words into text. sha256Hex and sha256OfFile wrap that sequence for one buffer and for one file.
 */
#include "core/sha256.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/big_endian.h"
#include "core/utf8_file.h"

namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must lie between 1 and 31: at 0 the left shift would be by 32 bits, which is undefined for a
// 32-bit value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void sha256Transform(std::uint32_t state[8], const std::uint8_t block[64]) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = loadBigEndian32(block + 4 * i);
  // Each further word mixes four earlier ones: w[16] comes from w[0], w[1], w[9] and w[14]. The
  // sums wrap at 32 bits, as the standard requires.
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    std::uint32_t ch = (e & f) ^ (~e & g);
    std::uint32_t t1 = h + s1 + ch + kRoundConstants[i] + w[i];
    std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    std::uint32_t t2 = s0 + maj;
    // Only a and e get new values; the other words move one place along. The moves run from h down
    // to a so that each word is read before it is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The result of the rounds is added to the state that came in, which chains this block to all
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

Sha256::Sha256() { std::memcpy(state_.data(), kInitialState, sizeof kInitialState); }

void Sha256::Update(const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  totalBytes_ += length;
  // Tops up the held block first: with 60 bytes held and 10 given, 4 complete the block and 6 are
  // left for the code below. blockUsed_ is therefore below 64 whenever Update returns.
  if (blockUsed_ > 0) {
    std::size_t take = 64 - blockUsed_;
    if (take > length) take = length;
    std::memcpy(block_ + blockUsed_, p, take);
    blockUsed_ += take;
    p += take;
    length -= take;
    if (blockUsed_ < 64) return;
    sha256Transform(state_.data(), block_);
    blockUsed_ = 0;
  }
  while (length >= 64) {
    sha256Transform(state_.data(), p);
    p += 64;
    length -= 64;
  }
  // No bytes are held at this point, so the rest, at most 63 bytes, goes to the start of block_.
  if (length > 0) {
    std::memcpy(block_, p, length);
    blockUsed_ = length;
  }
}

std::array<std::uint32_t, 8> Sha256::Final() {
  const std::uint64_t bits = totalBytes_ * 8;
  block_[blockUsed_++] = 0x80;
  // The length needs the last 8 bytes of a block. After 55 message bytes the marker brings
  // blockUsed_ to 56 and everything fits; after 60 it is 61, so this block is filled with zeros
  // and a further one carries the length.
  if (blockUsed_ > 56) {
    std::memset(block_ + blockUsed_, 0, 64 - blockUsed_);
    sha256Transform(state_.data(), block_);
    blockUsed_ = 0;
  }
  std::memset(block_ + blockUsed_, 0, 56 - blockUsed_);
  // Writes the highest byte first: a 3-byte message has 24 bits, so only block_[63] is nonzero,
  // with 0x18.
  for (int i = 0; i < 8; ++i) block_[56 + i] = std::uint8_t(bits >> (56 - 8 * i));
  sha256Transform(state_.data(), block_);
  blockUsed_ = 0;
  return state_;
}

std::string Sha256::ToHex(const std::array<std::uint32_t, 8>& words) {
  char text[65];
  // Each call writes 8 digits and a NUL that the next call overwrites; the last NUL is why text
  // has 65 bytes.
  for (int i = 0; i < 8; ++i) std::snprintf(text + 8 * i, 9, "%08x", unsigned(words[i]));
  return std::string(text, 64);
}

std::string sha256Hex(const void* data, std::size_t length) {
  Sha256 hash;
  hash.Update(data, length);
  return Sha256::ToHex(hash.Final());
}

ErrorCode sha256OfFile(const char* path, std::string* hexDigest) {
  FILE* file = openUtf8File(path, "rb");
  if (file == nullptr) return ERROR_FileOpen;
  // Each call has its own buffer, so digests may run on several threads.
  std::vector<std::uint8_t> buffer(64 * 1024);
  Sha256 hash;
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    hash.Update(buffer.data(), got);
    if (got < buffer.size()) break;
  }
  // A short read means either the end of the file or an error. The stream has to be asked which
  // before it is closed.
  const bool failed = std::ferror(file) != 0;
  fileClose(file);  // read-only: nothing buffered can be lost
  if (failed) return ERROR_FileRead;
  *hexDigest = Sha256::ToHex(hash.Final());
  return OK;
}
