// Helpers of the database-file tests: a scratch directory per test, reading
// and writing whole files, and a byte builder for fixtures written from the
// formats' tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Appends literal bytes, texts and zero padding: fixtures are spelled out
// field by field from the format tables.
class ByteBuilder {
 public:
  ByteBuilder& bytes(std::initializer_list<int> list) {
    for (int b : list) data_.push_back(std::uint8_t(b));
    return *this;
  }
  ByteBuilder& text(const char* s) {
    while (*s) data_.push_back(std::uint8_t(*s++));
    return *this;
  }
  // A text in a field of `size` bytes, the rest zero.
  ByteBuilder& field(const char* s, std::size_t size) {
    std::size_t n = 0;
    while (s[n] && n < size) data_.push_back(std::uint8_t(s[n++]));
    for (; n < size; ++n) data_.push_back(0);
    return *this;
  }
  ByteBuilder& zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
  }
  const Bytes& get() const { return data_; }
  std::size_t size() const { return data_.size(); }

 private:
  Bytes data_;
};

// Prints the first difference of two byte strings (gtest shows only sizes).
inline ::testing::AssertionResult sameBytes(const Bytes& got, const Bytes& want) {
  const std::size_t n = std::min(got.size(), want.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure() << "byte " << i << ": got 0x" << std::hex << int(got[i])
                                           << ", want 0x" << int(want[i]);
    }
  }
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
  return ::testing::AssertionSuccess();
}
