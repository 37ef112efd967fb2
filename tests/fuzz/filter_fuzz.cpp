// libFuzzer target over the packed filter reader: every input is read as the
// file form of a packed filter (count, selected, length, packed bytes) and
// the packed form alone is unpacked for several counts. A packed filter that
// reads must unpack into a filter of its count and pack again to the same
// values; the input's bytes, taken as filter values, must pack and unpack
// to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "storage/filter.h"

namespace {

constexpr std::uint32_t kMaxGames = 1u << 20;

void checkRoundTrip(const std::uint8_t* values, std::uint32_t n) {
  const std::vector<std::uint8_t> packed = packFilterBytes(values, n);
  fuzz::check(packed.size() <= std::size_t(n) + 1, "a packed form is at most N + 1 bytes");
  std::vector<std::uint8_t> back(n);
  fuzz::check(unpackFilterBytes(packed.data(), back.data(),
                                static_cast<std::uint32_t>(packed.size()), n) == OK,
              "a packed form unpacks");
  fuzz::check(n == 0 || std::memcmp(back.data(), values, n) == 0,
              "pack then unpack gives the values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const auto length = static_cast<std::uint32_t>(size);

  // The file form, through a stream over the bytes.
  if (size > 0) {
    FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    fuzz::check(f != nullptr, "a memory stream opens");
    CompressedFilter packed;
    const ErrorCode e = packed.ReadFile(f, kMaxGames);
    std::fclose(f);
    fuzz::check(e == OK || e == ERROR_Corrupt, "a packed filter reads or is corrupt");
    if (e != OK) {
      fuzz::check(packed.count == 0 && packed.bytes.empty(),
                  "a failed read leaves the filter empty");
    } else {
      fuzz::check(packed.count <= kMaxGames && packed.selected <= packed.count,
                  "counts within bounds");
      fuzz::check(packed.PackedLength() <= packed.count + 1 && packed.PackedLength() + 12 <= size,
                  "the packed bytes came from the file");
      Filter filter(packed.count);
      fuzz::check(packed.UncompressTo(filter) == OK, "a packed filter that reads unpacks");
      std::uint32_t selected = 0;
      for (std::uint32_t i = 0; i < filter.count; ++i) selected += filter.values[i] != 0;
      fuzz::check(selected == filter.selected, "the unpacked filter counts its selected games");
      checkRoundTrip(filter.values.get(), filter.count);
    }
  }

  // The packed form alone, for counts near and far from its length.
  std::vector<std::uint8_t> values;
  for (std::uint32_t n : {0u, 1u, length > 0 ? length - 1 : 0u, length, 8 * length + 7}) {
    if (n > kMaxGames) continue;
    values.assign(n, 0xAA);
    const ErrorCode e = unpackFilterBytes(data, values.data(), length, n);
    fuzz::check(e == OK || e == ERROR_Corrupt, "a packed form unpacks or is corrupt");
    fuzz::check(unpackFilterBytes(data, nullptr, length, n) == e,
                "checking alone gives the same answer");
  }

  checkRoundTrip(data, length);
  return 0;
}
