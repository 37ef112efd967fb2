#include "storage/index_sort.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/file_stream.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "storage/name_base.h"

namespace {

// Rank of a result: White wins, Black wins, draw, then no result.
int resultRank(const IndexEntry& e) {
  const unsigned r = e.GetResult();
  return r == kResultNone ? 4 : int(r);
}

// A site carries a country when it is longer than three characters, its
// fourth-last character is a blank and its third-last an upper-case letter;
// the country is its last three characters.
const char* countryOfSite(const char* site) {
  const std::size_t n = std::strlen(site);
  if (n <= 3) return nullptr;
  if (site[n - 4] != ' ' || !std::isupper(static_cast<unsigned char>(site[n - 3]))) return nullptr;
  return site + n - 3;
}

PackedDate eventDateKey(const IndexEntry& e) {
  const PackedDate d = e.GetEventDate();
  return d != 0 ? d : e.GetDate();
}

constexpr std::uint32_t kDone = 0xFFFFFFFFu;  // marks a finished position of the order array

}  // namespace

std::int32_t IndexEntry::CompareByCriteria(const IndexEntry& b, const std::uint32_t* criteria,
                                           const NameBase& names) const {
  const IndexEntry& a = *this;
  const std::int32_t sign = names.sortDescending ? -1 : 1;
  for (const std::uint32_t* code = criteria; code < criteria + kMaxSortCriteria && *code < kSortEnd;
       ++code) {
    std::int32_t d = 0;
    switch (*code) {
      case kSortDate: d = std::int32_t(a.GetDate()) - std::int32_t(b.GetDate()); break;
      case kSortYear: d = std::int32_t(a.GetYear()) - std::int32_t(b.GetYear()); break;
      case kSortEvent:
        d = strCompare(names.GetName(kNameEvent, a.GetEvent()),
                       names.GetName(kNameEvent, b.GetEvent()));
        break;
      case kSortSite:
        d = strCompare(names.GetName(kNameSite, a.GetSite()),
                       names.GetName(kNameSite, b.GetSite()));
        break;
      case kSortWhite:
        d = strCompare(names.GetName(kNamePlayer, a.GetWhite()),
                       names.GetName(kNamePlayer, b.GetWhite()));
        break;
      case kSortBlack:
        d = strCompare(names.GetName(kNamePlayer, a.GetBlack()),
                       names.GetName(kNamePlayer, b.GetBlack()));
        break;
      case kSortRound:
        d = compareRoundStrings(names.GetName(kNameRound, a.GetRound()),
                                names.GetName(kNameRound, b.GetRound()));
        break;
      case kSortEco: d = std::int32_t(a.GetEcoCode()) - std::int32_t(b.GetEcoCode()); break;
      case kSortResult: d = resultRank(a) - resultRank(b); break;
      case kSortLength: d = std::int32_t(a.GetPlyCount()) - std::int32_t(b.GetPlyCount()); break;
      // Ratings compare by their 12-bit values, higher first: the rating-type
      // bits above them would let a Rapid 1500 outrank an Elo 2800.
      case kSortRating:
        d = std::int32_t((b.GetWhiteRating() + b.GetBlackRating()) / 2) -
            std::int32_t((a.GetWhiteRating() + a.GetBlackRating()) / 2);
        break;
      case kSortWhiteElo:
        d = std::int32_t(b.GetWhiteRating()) - std::int32_t(a.GetWhiteRating());
        break;
      case kSortBlackElo:
        d = std::int32_t(b.GetBlackRating()) - std::int32_t(a.GetBlackRating());
        break;
      case kSortCountry: {
        const char* ca = countryOfSite(names.GetName(kNameSite, a.GetSite()));
        if (!ca) return sign;  // games without a country go last, whatever b is
        const char* cb = countryOfSite(names.GetName(kNameSite, b.GetSite()));
        if (!cb) return -sign;
        d = strCompare(ca, cb);
        break;
      }
      case kSortMonth:
        d = std::int32_t(dateMonth(a.GetDate())) - std::int32_t(dateMonth(b.GetDate()));
        break;
      case kSortDeleted: d = std::int32_t(a.GetDeleted()) - std::int32_t(b.GetDeleted()); break;
      case kSortEventDate: d = std::int32_t(eventDateKey(a)) - std::int32_t(eventDateKey(b)); break;
      case kSortVariations:
        d = std::int32_t(b.GetVariationCount()) - std::int32_t(a.GetVariationCount());
        break;
      case kSortComments:
        d = std::int32_t(b.GetCommentCount()) - std::int32_t(a.GetCommentCount());
        break;
      case kSortRandom: return (std::rand() & 1) ? sign : -sign;
      default: break;
    }
    if (d != 0) return d * sign;
  }
  return 0;
}

ErrorCode GameIndex::ParseSortCriteria(const char* text) {
  // Parsed into a copy: a failed parse leaves the criteria as they were,
  // always ended by the end code.
  std::uint32_t codes[kMaxSortCriteria + 1];
  char word[kMaxSortWordLength + 1];
  unsigned length = 0;
  unsigned stored = 0;
  for (const char* p = text;; ++p) {
    const char c = *p;
    if (std::isalpha(static_cast<unsigned char>(c))) {
      if (length == kMaxSortWordLength) {
        sortError = "Error: sort field too long!";
        return 1;
      }
      word[length++] = char(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (c != 0 && c != ' ' && c != ',' && c != '.') {
      char msg[64];
      std::snprintf(msg, sizeof msg, "Error: invalid character in sort field list: \"%c\"", c);
      sortError = msg;
      return 1;
    }
    if (length > 0) {
      word[length] = 0;
      if (stored == kMaxSortCriteria) {
        sortError = "Error: Too many fields in sort criteria!";
        return ERROR_Full;
      }
      word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
      if (length == 4 && std::strcmp(word + 1, "elo") == 0)
        word[1] = char(std::toupper(static_cast<unsigned char>(word[1])));
      const int code = findUniqueWord(word, kSortWords, false);
      if (code < 0) {
        sortError = std::string("Error: invalid sort field: ") + word;
        return 1;
      }
      codes[stored++] = std::uint32_t(code);
      length = 0;
    }
    if (c == 0) break;
  }
  codes[stored] = kSortEnd;
  std::copy(codes, codes + stored + 1, sortCriteria);
  return OK;
}

void GameIndex::SiftDown(std::uint32_t size, std::uint32_t k, const NameBase& names) {
  std::uint32_t* order = sortOrder.get();
  auto compare = [&](std::uint32_t ga, std::uint32_t gb) {
    return GetEntry(ga)->CompareByCriteria(*GetEntry(gb), sortCriteria, names);
  };
  const std::uint32_t x = order[k];
  // Down to a leaf along the larger children.
  std::uint64_t c = 2 * std::uint64_t(k);
  while (c < size) {
    if (compare(order[c], order[c + 1]) < 0) ++c;
    c *= 2;
  }
  std::uint32_t pos = c == size ? std::uint32_t(c) : std::uint32_t(c / 2);
  // Up again while x belongs above the element there.
  while (pos > k && compare(x, order[pos]) > 0) pos /= 2;
  // The path from k down to pos moves up one level; x takes pos.
  std::uint32_t carry = x;
  for (std::uint32_t cur = pos; cur >= k && cur > 0; cur /= 2) std::swap(carry, order[cur]);
}

ErrorCode GameIndex::Sort(const NameBase& names, std::uint32_t progressEvery,
                          ProgressFunction progress, void* userData) {
  if (!entriesLoaded || entryBlocks.empty()) return 1;
  const std::uint32_t n = header.numGames;
  sortOrder.reset(new std::uint32_t[std::size_t(n) + 1]);
  std::uint32_t* order = sortOrder.get();
  order[0] = 0;
  for (std::uint32_t i = 1; i <= n; ++i) order[i] = i - 1;
  if (n > 1) {
    for (std::uint32_t k = n / 2; k >= 1; --k) SiftDown(n, k, names);
    std::uint32_t countdown = progressEvery;
    for (std::uint32_t size = n; size >= 2; --size) {
      std::swap(order[1], order[size]);
      SiftDown(size - 1, 1, names);
      if (countdown == 1) {
        if (progress) progress(userData, n - (size - 1), n);
        countdown = progressEvery;
      } else if (countdown > 0) {
        --countdown;
      }
    }
  }
  if (progress) progress(userData, 1, 1);
  return OK;
}

const std::uint32_t* GameIndex::GetSortOrder() const {
  return sortOrder ? sortOrder.get() + 1 : nullptr;
}

ErrorCode GameIndex::WriteInOrder(std::uint32_t progressEvery, ProgressFunction progress,
                                  void* userData) {
  if (!sortOrder) return 1;
  if (!entriesLoaded) {
    const ErrorCode err = LoadAllEntries();
    if (err != OK) return err;
  }
  const std::uint32_t n = header.numGames;
  const std::uint32_t* order = sortOrder.get();
  const std::uint32_t every = progressEvery <= 1 ? 1 : progressEvery;

  // The new file is written from the order array before the entries move, so
  // that a failure leaves both the file and the loaded entries as they were.
  if (fileMode != FMODE_Read && stream && header.version >= kIndexVersion) {
    CallWriteHook();
    std::uint8_t head[kIndexHeaderSize];
    PackHeader(head);
    auto writeAll = [&](auto&& writeBytes) -> ErrorCode {
      ErrorCode err = writeBytes(head, kIndexHeaderSize);
      constexpr std::uint32_t kChunk = kIndexEntriesPerBlock;
      std::vector<std::uint8_t> buf(std::size_t(kChunk) * kIndexEntryDiskSize);
      for (std::uint32_t done = 0; done < n && err == OK;) {
        const std::uint32_t k = std::min(n - done, kChunk);
        for (std::uint32_t i = 0; i < k; ++i)
          GetEntry(order[done + i + 1])->ToDisk(buf.data() + std::size_t(i) * kIndexEntryDiskSize);
        err = writeBytes(buf.data(), k * kIndexEntryDiskSize);
        for (std::uint32_t i = 1; i <= k && progress; ++i)
          if ((done + i) % every == 0) progress(userData, done + i, n);
        done += k;
      }
      return err;
    };
    if (fileName.empty()) {
      // Memory-only: rewrite the memory stream in place.
      ErrorCode err = stream->Seek(0);
      if (err == OK)
        err =
            writeAll([&](const void* p, std::uint32_t len) { return stream->WriteBytes(p, len); });
      if (err != OK) {
        filePosition = 0xFFFFFFFFu;
        return ERROR_FileWrite;
      }
      filePosition = kIndexHeaderSize + n * entrySize;
    } else {
      std::string path;
      if (!joinPath(fileName.c_str(), kIndexSuffix, &path)) return ERROR_FileOpen;
      const ErrorCode err = writeFileAtomically(path.c_str(), [&](FILE* f) {
        return writeAll(
            [&](const void* p, std::uint32_t len) { return fileWriteBlock(f, p, len); });
      });
      if (err != OK) return err;
      // The stream still reads the old, replaced file: reopen the new one
      // (read-write even for a write-only index, since "wb" would empty it).
      ErrorCode result = OK;
      if (stream->Close() != 0) result = ERROR_FileWrite;
      stream.reset();
      auto s = std::make_unique<FileStream>();
      if (s->OpenDatabaseFile(path.c_str(), fileMode == FMODE_Write ? FMODE_Both : fileMode,
                              indexLockFor(fileMode)) != OK) {
        result = ERROR_FileOpen;
      } else {
        stream = std::move(s);
      }
      filePosition = 0;
      diskGames_ = n;
      if (result != OK) {
        // The file is sorted; the entries follow it before the failure is told.
        PermuteEntries();
        return result;
      }
    }
  }
  PermuteEntries();
  if (progress) progress(userData, 1, 1);
  headerDirty = true;
  return OK;
}

void GameIndex::PermuteEntries() {
  // Cycle by cycle, in place: position j receives the entry that element
  // j + 1 of the order array names; finished positions are marked there.
  const std::uint32_t n = header.numGames;
  std::uint32_t* order = sortOrder.get();
  auto slot = [&](std::uint32_t g) -> IndexEntry& {
    return entryBlocks[g / kIndexEntriesPerBlock][g % kIndexEntriesPerBlock];
  };
  for (std::uint32_t j = 0; j < n; ++j) {
    if (order[j + 1] == kDone) continue;
    const IndexEntry first = slot(j);
    std::uint32_t cur = j;
    for (;;) {
      const std::uint32_t src = order[cur + 1];
      order[cur + 1] = kDone;
      if (src == j || src >= n || order[src + 1] == kDone) {
        slot(cur) = first;
        break;
      }
      slot(cur) = slot(src);
      cur = src;
    }
  }
  sortOrder.reset();
}
