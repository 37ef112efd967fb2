#include "storage/filter.h"

#include <algorithm>
#include <cstring>

#include "core/big_endian.h"
#include "core/utf8_file.h"

// ---------------------------------------------------------------- Filter

Filter::Filter(std::uint32_t n)
    : count(n),
      selected(n),
      capacity(n),
      values(std::make_unique<std::uint8_t[]>(n)),
      saved(std::make_unique<std::uint8_t[]>(n)) {
  std::memset(values.get(), 1, n);
}

std::unique_ptr<Filter> Filter::Clone() const {
  auto copy = std::make_unique<Filter>();
  copy->count = count;
  copy->selected = selected;
  copy->capacity = capacity;
  copy->values = std::make_unique<std::uint8_t[]>(capacity);
  copy->saved = std::make_unique<std::uint8_t[]>(capacity);
  if (count != 0) std::memcpy(copy->values.get(), values.get(), count);
  return copy;
}

void Filter::Fill(std::uint8_t v) {
  if (count != 0) std::memset(values.get(), v, count);
  selected = v != 0 ? count : 0;
  cachedN = 0;
}

std::optional<std::uint32_t> Filter::Append(std::uint8_t v) {
  if (count >= kMaxCount) return std::nullopt;
  if (count >= capacity) Reallocate(count + kGrowStep);
  std::uint32_t index = count;
  values[index] = v;
  ++count;
  if (v != 0) ++selected;
  cachedN = 0;
  return index;
}

void Filter::Reallocate(std::uint32_t newCapacity) {
  auto newValues = std::make_unique<std::uint8_t[]>(newCapacity);
  auto newSaved = std::make_unique<std::uint8_t[]>(newCapacity);
  if (count > newCapacity) {
    // Games beyond the new size are gone: keep selected true to what is left.
    count = newCapacity;
    selected = 0;
    for (std::uint32_t i = 0; i < count; ++i) selected += values[i] != 0;
  }
  if (count != 0) std::memcpy(newValues.get(), values.get(), count);
  values = std::move(newValues);
  saved = std::move(newSaved);
  capacity = newCapacity;
  savedFlag = 0;
  cachedN = 0;
}

void Filter::EnsureCapacity(std::uint32_t n) {
  if (capacity < n) Reallocate(n);
}

std::uint32_t Filter::CountSelectedIn(std::uint32_t n) const {
  if (n == 0 || n > count) return 0;
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < n; ++i) total += values[i] != 0;
  return total;
}

std::optional<std::uint32_t> Filter::IndexOfNth(std::uint32_t n) {
  if (n == 0 || selected < n) return std::nullopt;
  if (n == cachedN) return cachedIndex;
  // Stepping forward through the filter (n, n + 1, ...) resumes after the
  // cached answer instead of walking from the first game again.
  std::uint32_t i = 0, seen = 0;
  if (cachedN != 0 && cachedN < n) {
    i = cachedIndex + 1;
    seen = cachedN;
  }
  for (; i < count; ++i) {
    if (values[i] != 0 && ++seen == n) {
      cachedN = n;
      cachedIndex = i;
      return i;
    }
  }
  return std::nullopt;
}

void Filter::SaveCopy(std::uint16_t tag) {
  if (count != 0) std::memcpy(saved.get(), values.get(), count);
  savedFlag = 1;
  savedTag = tag;
}

// ---------------------------------------------------------------- packing

namespace {

constexpr std::uint8_t kLiteralForm = 0;
constexpr std::uint8_t kCodedForm = 1;
constexpr std::uint8_t kCodeZero = 0, kCodeLast = 1, kCodeRun = 2, kCodeLiteral = 3;
constexpr std::uint32_t kMinRun = 9;

std::vector<std::uint8_t> literalForm(const std::uint8_t* values, std::uint32_t n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 1);
  out[0] = kLiteralForm;
  if (n != 0) std::memcpy(out.data() + 1, values, n);
  return out;
}

}  // namespace

std::vector<std::uint8_t> packFilterBytes(const std::uint8_t* values, std::uint32_t n) {
  if (n <= 1) return literalForm(values, n);
  // Work area of N + 8 bytes: no single step writes more than 8 bytes
  // (a code-byte slot, a value, a 0 and a 4-byte length), and packing stops
  // as soon as more than N bytes are written.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 8, 0);
  std::size_t len = 0;
  out[len++] = kCodedForm;
  std::size_t codeSlot = len++;  // the code byte being filled
  unsigned codesInByte = 0;
  std::uint8_t lastLiteral = 0;

  std::uint32_t i = 0;
  while (i < n) {
    std::uint8_t v = values[i];
    std::uint32_t run = 1;
    while (i + run < n && values[i + run] == v) ++run;
    std::uint8_t code;
    if (run >= kMinRun)
      code = kCodeRun;
    else if (v == 0)
      code = kCodeZero;
    else if (v == lastLiteral)
      code = kCodeLast;
    else
      code = kCodeLiteral;

    out[codeSlot] = static_cast<std::uint8_t>(out[codeSlot] | (code << (2 * codesInByte)));
    if (++codesInByte == 4) {
      codeSlot = len++;  // placed now, before this code's data bytes
      codesInByte = 0;
    }
    if (code == kCodeRun) {
      out[len++] = v;
      if (run <= 255) {
        out[len++] = static_cast<std::uint8_t>(run);
      } else {
        out[len++] = 0;
        storeBigEndian32(out.data() + len, run);
        len += 4;
      }
      i += run;
    } else {
      if (code == kCodeLiteral) {
        out[len++] = v;
        lastLiteral = v;
      }
      ++i;
    }
    if (len > n) return literalForm(values, n);
  }
  out.resize(len);
  return out;
}

ErrorCode unpackFilterBytes(const std::uint8_t* packed, std::uint8_t* dest,
                            std::uint32_t packedLength, std::uint32_t n) {
  if (packedLength == 0) return ERROR_Corrupt;  // empty packed form
  if (packed[0] == kLiteralForm) {
    if (packedLength - 1 != n) return ERROR_Corrupt;  // literal length must be N + 1
    if (dest != nullptr && n != 0) std::memcpy(dest, packed + 1, n);
    return OK;
  }
  if (packed[0] != kCodedForm) return ERROR_Corrupt;  // unknown form byte

  std::uint32_t pos = 1;
  auto take = [&](std::uint8_t& b) {
    if (pos >= packedLength) return false;
    b = packed[pos++];
    return true;
  };
  std::uint8_t codeByte = 0;
  unsigned codesInByte = 4;  // forces the first code byte to be read
  std::uint8_t lastLiteral = 0;
  std::uint32_t produced = 0;
  if (n != 0 && !take(codeByte)) return ERROR_Corrupt;
  if (n != 0) codesInByte = 0;
  while (produced < n) {
    std::uint8_t code = (codeByte >> (2 * codesInByte)) & 3;
    if (++codesInByte == 4) {
      // The next code byte's slot comes before this code's data bytes.
      if (!take(codeByte)) return ERROR_Corrupt;
      codesInByte = 0;
    }
    std::uint8_t v = 0;
    switch (code) {
      case kCodeZero:
        if (dest != nullptr) dest[produced] = 0;
        ++produced;
        break;
      case kCodeLast:
        if (dest != nullptr) dest[produced] = lastLiteral;
        ++produced;
        break;
      case kCodeLiteral:
        if (!take(v)) return ERROR_Corrupt;
        lastLiteral = v;
        if (dest != nullptr) dest[produced] = v;
        ++produced;
        break;
      default: {  // a run
        std::uint8_t b = 0;
        if (!take(v) || !take(b)) return ERROR_Corrupt;
        std::uint32_t run = b;
        if (b == 0) {
          run = 0;
          for (int k = 0; k < 4; ++k) {
            if (!take(b)) return ERROR_Corrupt;
            run = (run << 8) | b;
          }
        }
        if (run > n - produced) return ERROR_Corrupt;  // a run past the values left
        if (dest != nullptr && run != 0) std::memset(dest + produced, v, run);
        produced += run;
        break;
      }
    }
  }
  if (pos != packedLength) return ERROR_Corrupt;  // packed bytes left over
  return OK;
}

// ---------------------------------------------------------------- CompressedFilter

void CompressedFilter::Clear() {
  count = 0;
  selected = 0;
  std::vector<std::uint8_t>().swap(bytes);
}

void CompressedFilter::CompressFrom(const Filter& filter) {
  count = filter.count;
  selected = filter.selected;
  bytes = packFilterBytes(filter.values.get(), filter.count);
}

ErrorCode CompressedFilter::UncompressTo(Filter& filter) const {
  if (filter.count != count) return ERROR_Corrupt;
  std::vector<std::uint8_t> unpacked(count);
  ErrorCode err = unpackFilterBytes(bytes.data(), unpacked.data(), PackedLength(), count);
  if (err != OK) return err;
  std::uint32_t sel = filter.selected;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t old = filter.values[i], v = unpacked[i];
    sel = sel - (old != 0) + (v != 0);
    filter.values[i] = v;
  }
  filter.selected = sel;
  filter.cachedN = 0;
  return OK;
}

namespace {

bool readU32(std::FILE* f, std::uint32_t& v) {
  std::uint8_t b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  v = loadBigEndian32(b);
  return true;
}

}  // namespace

ErrorCode CompressedFilter::WriteFile(std::FILE* file) const {
  std::uint8_t header[12];
  storeBigEndian32(header, count);
  storeBigEndian32(header + 4, selected);
  storeBigEndian32(header + 8, PackedLength());
  if (fileWriteBlock(file, header, sizeof header) != OK) return ERROR_FileWrite;
  if (!bytes.empty() && fileWriteBlock(file, bytes.data(), bytes.size()) != OK)
    return ERROR_FileWrite;
  return OK;
}

ErrorCode CompressedFilter::ReadFile(std::FILE* file, std::uint32_t maxCount) {
  Clear();
  std::uint32_t n = 0, sel = 0, length = 0;
  // A read error is 103; data that ends before the form is complete is corrupt.
  auto shortRead = [&] { return std::ferror(file) ? ERROR_FileRead : ERROR_Corrupt; };
  if (!readU32(file, n) || !readU32(file, sel) || !readU32(file, length)) return shortRead();
  if (n > maxCount) return ERROR_Corrupt;  // more games than the database has
  if (sel > n) return ERROR_Corrupt;       // more selected than games
  if (length == 0) return ERROR_Corrupt;   // no packed form at all
  if (std::uint64_t{length} > std::uint64_t{n} + 1)
    return ERROR_Corrupt;  // longer than any packed form of N

  // Read in pieces so that a length larger than what the file holds costs no
  // more memory than the bytes that are really there.
  std::vector<std::uint8_t> data;
  constexpr std::size_t kPiece = 65536;
  while (data.size() < length) {
    std::size_t want = std::min<std::size_t>(kPiece, length - data.size());
    std::size_t old = data.size();
    data.resize(old + want);
    std::size_t got = std::fread(data.data() + old, 1, want, file);
    if (got != want) return shortRead();  // the data ends before the stated length
  }
  if (unpackFilterBytes(data.data(), nullptr, length, n) != OK) return ERROR_Corrupt;
  count = n;
  selected = sel;
  bytes = std::move(data);
  return OK;
}
