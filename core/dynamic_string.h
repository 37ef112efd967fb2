// A growable NUL-ended string for results, logs and reports. Its block
// doubles as it grows and is at least 64 bytes; the text is always
// NUL-ended, so capacity > length. A default-built string is empty and
// usable; Init sizes it, Free releases it (the destructor frees too).
#pragma once

#include <cstdint>

struct DynamicString {
  char* data = nullptr;
  std::uint32_t length = 0;    // without the NUL
  std::uint32_t capacity = 0;  // size of the block (0 before the first use)

  DynamicString() = default;
  ~DynamicString() { Free(); }
  DynamicString(const DynamicString&) = delete;
  DynamicString& operator=(const DynamicString&) = delete;

  void Init(std::uint32_t n);     // frees any old block; max(64, n) bytes, empty
  void Reserve(std::uint32_t n);  // room for n bytes of text plus the NUL
  void AppendChar(char c);
  void Append(const char* text);
  void AppendUnsigned(std::uint32_t number);
  void Append2(const char* a, const char* b);
  void Append3(const char* a, const char* b, const char* c);
  void Append4(const char* a, const char* b, const char* c, const char* d);
  void Append5(const char* a, const char* b, const char* c, const char* d, const char* e);
  void AppendStrUint(const char* a, std::uint32_t n);
  void AppendUintStr(std::uint32_t n, const char* a);
  void AppendStrUintStr(const char* a, std::uint32_t n, const char* b);
  void AppendUintStrStr(std::uint32_t n, const char* a, const char* b);
  void AppendStrUintStrStr(const char* a, std::uint32_t n, const char* b, const char* c);
  void Clear();  // empty text; the block stays
  void Free();   // releases the block

  const char* Text() const { return data ? data : ""; }
  std::uint32_t Length() const { return length; }
  std::uint32_t Capacity() const { return capacity; }
};
