/*
 * Builds text piece by piece in one heap block. The appends of several pieces run left to right
 * through Append and AppendUnsigned; Append and AppendChar call Reserve before they write, so
 * growth is decided in one place. Reserve may replace the block, so a pointer taken from data
 * earlier can dangle after an append.
 */
#include "core/dynamic_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::uint32_t kMinimumCapacity = 64;

std::uint32_t textLength(const char* text) { return static_cast<std::uint32_t>(std::strlen(text)); }
}  // namespace

void DynamicString::Init(std::uint32_t n) {
  Free();
  // Here n counts the NUL, unlike in Reserve: Init(64) leaves room for 63 characters.
  capacity = n > kMinimumCapacity ? n : kMinimumCapacity;
  data = new char[capacity];
  data[0] = '\0';
  length = 0;
}

void DynamicString::Reserve(std::uint32_t n) {
  // Equality has to grow, since the NUL needs a byte too: n = 64 in a 64-byte block goes on and
  // gets 128.
  if (data != nullptr && n < capacity) return;
  std::uint64_t grown = capacity ? capacity : kMinimumCapacity;
  while (grown <= n) grown *= 2;
  // The length is 32-bit: a text that cannot hold its NUL any more ends the
  // process, as an allocation failure does.
  if (n == 0xFFFFFFFFU) std::abort();
  // Doubling 2^31 gives 2^32, which capacity cannot hold; the cut still leaves a byte for the NUL,
  // as n is at most 2^32 - 2 here.
  if (grown > 0xFFFFFFFFULL) grown = 0xFFFFFFFFULL;
  char* block = new char[grown];
  if (data != nullptr) {
    std::memcpy(block, data, length + 1);
    delete[] data;
  } else {
    block[0] = '\0';
    length = 0;
  }
  data = block;
  capacity = static_cast<std::uint32_t>(grown);
}

void DynamicString::AppendChar(char c) {
  Reserve(length + 1);
  data[length++] = c;
  data[length] = '\0';
}

void DynamicString::Append(const char* text) {
  const std::uint32_t n = textLength(text);
  // The text may lie inside this string's own block, which Reserve can move.
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  const auto base = reinterpret_cast<std::uintptr_t>(data);
  const bool inside = data != nullptr && at >= base && at < base + capacity;
  const std::uintptr_t offset = at - base;
  Reserve(length + n);
  const char* source = inside ? data + offset : text;
  // The n + 1 bytes bring the NUL along. Appending "abc" to itself reads bytes 0-3 and writes 3-6,
  // an overlap memcpy does not allow.
  std::memmove(data + length, source, n + 1);
  length += n;
}

void DynamicString::AppendUnsigned(std::uint32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", number);
  Append(digits);
}

void DynamicString::Append2(const char* a, const char* b) {
  Append(a);
  Append(b);
}

void DynamicString::Append3(const char* a, const char* b, const char* c) {
  Append2(a, b);
  Append(c);
}

void DynamicString::Append4(const char* a, const char* b, const char* c, const char* d) {
  Append3(a, b, c);
  Append(d);
}

void DynamicString::Append5(const char* a, const char* b, const char* c, const char* d,
                            const char* e) {
  Append4(a, b, c, d);
  Append(e);
}

void DynamicString::AppendStrUint(const char* a, std::uint32_t n) {
  Append(a);
  AppendUnsigned(n);
}

void DynamicString::AppendUintStr(std::uint32_t n, const char* a) {
  AppendUnsigned(n);
  Append(a);
}

void DynamicString::AppendStrUintStr(const char* a, std::uint32_t n, const char* b) {
  Append(a);
  AppendUnsigned(n);
  Append(b);
}

void DynamicString::AppendUintStrStr(std::uint32_t n, const char* a, const char* b) {
  AppendUnsigned(n);
  Append(a);
  Append(b);
}

void DynamicString::AppendStrUintStrStr(const char* a, std::uint32_t n, const char* b,
                                        const char* c) {
  Append(a);
  AppendUnsigned(n);
  Append(b);
  Append(c);
}

void DynamicString::Clear() {
  length = 0;
  if (data != nullptr) data[0] = '\0';
}

void DynamicString::Free() {
  delete[] data;
  // The null pointer turns a second Free into a no-op and makes the next Reserve allocate afresh.
  data = nullptr;
  length = 0;
  capacity = 0;
}
