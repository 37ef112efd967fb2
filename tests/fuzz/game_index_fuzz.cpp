// libFuzzer target over the index file reader: every input is written as an
// index file (".ki4", and once more as an old ".ki3"), opened read-only and
// loaded whole. An index that loads must hold exactly the entries its bytes
// give (written back, each entry keeps its bytes but for the values the
// reader caps), and sorting it by
// every criterion must give a permutation of its games.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "fuzz_support.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

// Every sort criterion word.
const char* const kCriteria[] = {
    "date year event site round white black eco result length rating welo belo country month",
    "deleted eventdate variations comments random",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string base = fuzz::scratchDir() + "/index";
  fuzz::writeFile(base + kIndexSuffix, data, size);
  fuzz::writeFile(base + kOldIndexSuffix, data, size);

  {
    GameIndex old;
    old.fileName = base;
    if (old.Open(FMODE_Read, true) == OK) {
      old.LoadAllEntries();
      old.Close();
    }
  }

  GameIndex index;
  index.fileName = base;
  if (index.Open(FMODE_Read) != OK) return 0;
  fuzz::check(kIndexHeaderSize + std::uint64_t(index.NumGames()) * kIndexEntryDiskSize <= size,
              "an open index holds its games");
  if (index.LoadAllEntries() != OK) fuzz::fail("an index that opens loads");
  for (std::uint32_t g = 0; g < index.NumGames(); ++g) {
    const IndexEntry* entry = index.GetEntry(g);
    fuzz::check(entry != nullptr, "every game has its entry");
    // The reader caps ratings and the pawn-home count to what their fields
    // may hold; every other byte is kept, and what was read writes back and
    // reads again unchanged.
    const std::uint8_t* original = data + kIndexHeaderSize + std::size_t(g) * kIndexEntryDiskSize;
    std::uint8_t disk[kIndexEntryDiskSize], again[kIndexEntryDiskSize];
    entry->ToDisk(disk);
    fuzz::check(entry->GetWhiteRating() <= kMaxStoredRating &&
                    entry->GetBlackRating() <= kMaxStoredRating &&
                    entry->GetPawnHomeCount() <= kMaxPawnHomeCount,
                "an entry read holds values its fields allow");
    for (unsigned i = 0; i < kIndexEntryDiskSize; ++i) {
      const bool capped = (i >= 29 && i < 33) || i == 38;
      fuzz::check(capped || disk[i] == original[i], "an entry written back keeps its bytes");
    }
    IndexEntry copy;
    copy.FromDisk(disk);
    copy.ToDisk(again);
    fuzz::check(std::memcmp(disk, again, kIndexEntryDiskSize) == 0,
                "an entry read writes back and reads unchanged");
  }

  NameBase names;
  for (const char* criteria : kCriteria) {
    if (index.ParseSortCriteria(criteria) != OK) fuzz::fail("the criteria parse");
    if (index.Sort(names) != OK) continue;
    const std::uint32_t* order = index.GetSortOrder();
    fuzz::check(order != nullptr, "a sorted index has an order");
    std::vector<bool> seen(index.NumGames(), false);
    for (std::uint32_t i = 0; i < index.NumGames(); ++i) {
      fuzz::check(order[i] < index.NumGames() && !seen[order[i]],
                  "the sort order is a permutation");
      seen[order[i]] = true;
    }
  }
  index.Close();
  return 0;
}
