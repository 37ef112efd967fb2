// Database record throughput, one figure per line ("name: value unit").
//
// Sections, each a function called from main:
//   - the index with names: create a database of 1,000,000 entries with
//     their player, event, site and round names, write it, reopen it and
//     load it (entries per second each);
//   - the game record codec (encode and decode games per second) belongs in
//     its own section beside benchIndexWithNames, added with the codec.
//
// Usage: bench_records [entries]   (default 1000000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/packed_date.h"
#include "core/utf8_file.h"
#include "storage/game_index.h"
#include "storage/name_base.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void printRate(const char* name, std::uint64_t units, double seconds, const char* unit) {
  std::printf("%s: %.0f %s\n", name, seconds > 0 ? double(units) / seconds : 0.0, unit);
}

[[noreturn]] void fail(const char* what, ErrorCode code) {
  std::fprintf(stderr, "bench_records: %s failed with %u\n", what, unsigned(code));
  std::exit(1);
}

// ---- Index with names -------------------------------------------------------

// Name pools of a realistic shape: many players, fewer events and sites,
// few rounds. Seeded, so every run builds the same files.
struct NamePools {
  std::vector<std::string> names[kNameTypes];
  explicit NamePools(std::mt19937& rng) {
    const std::uint32_t sizes[kNameTypes] = {60000, 8000, 5000, 200};
    static const char* const kSyllables[] = {"an", "ber", "cho", "dal", "ev", "fis", "gor", "hu", "ir",
                                             "jan", "kas", "lo", "mir", "nov", "ol", "pet", "ros", "sv"};
    for (std::uint32_t t = 0; t < kNameTypes; ++t) {
      for (std::uint32_t i = 0; i < sizes[t]; ++i) {
        std::string s;
        if (t == kNameRound) {
          char round[24];
          if (i < 20) std::snprintf(round, sizeof round, "%u", 1 + i % 20);
          else std::snprintf(round, sizeof round, "%u.%u", 1 + i % 20, i / 20);
          s = round;
        } else {
          const int parts = 2 + int(rng() % 3);
          for (int p = 0; p < parts; ++p) s += kSyllables[rng() % 18];
          s[0] = char(s[0] - 'a' + 'A');
          char number[16];
          std::snprintf(number, sizeof number, t == kNamePlayer ? ", %u" : " %u", i);
          s += number;
        }
        names[t].push_back(s);
      }
    }
  }
};

void benchIndexWithNames(std::uint32_t entries, const std::string& dir) {
  const std::string base = dir + "/bench";
  std::mt19937 rng(20240601);
  NamePools pools(rng);

  // Create: each game's names are looked up or added, its entry added and
  // written, as saving games does.
  auto start = Clock::now();
  GameIndex index;
  index.fileName = base;
  NameBase names;
  names.fileName = base;
  if (ErrorCode e = index.Create(FMODE_Both)) fail("GameIndex::Create", e);
  if (ErrorCode e = index.LoadAllEntries()) fail("GameIndex::LoadAllEntries", e);
  for (std::uint32_t g = 0; g < entries; ++g) {
    std::uint32_t ids[5];
    const std::uint32_t types[5] = {kNamePlayer, kNamePlayer, kNameEvent, kNameSite, kNameRound};
    for (int k = 0; k < 5; ++k) {
      const auto& pool = pools.names[types[k]];
      if (ErrorCode e = names.AddName(types[k], pool[rng() % pool.size()].c_str(), &ids[k]))
        fail("NameBase::AddName", e);
      NameNode* node = names.GetNode(types[k], ids[k]);
      if (++node->frequency > names.maxFrequency[types[k]]) names.maxFrequency[types[k]] = node->frequency;
    }
    IndexEntry entry;
    std::uint32_t number = 0;
    if (ErrorCode e = index.AddEntry(&number, &entry, true)) fail("GameIndex::AddEntry", e);
    entry.SetOffset(g * 97);
    entry.SetLength(97);
    entry.SetWhite(ids[0]);
    entry.SetBlack(ids[1]);
    entry.SetEvent(ids[2]);
    entry.SetSite(ids[3]);
    entry.SetRound(ids[4]);
    entry.SetDate(makeDate(1950 + rng() % 75, 1 + rng() % 12, 1 + rng() % 28));
    entry.SetResult(rng() % 4);
    entry.SetWhiteRating(1800 + rng() % 1000);
    entry.SetBlackRating(1800 + rng() % 1000);
    entry.SetPlyCount(20 + rng() % 150);
    if (ErrorCode e = index.WriteEntries(&entry, number, 1)) fail("GameIndex::WriteEntries", e);
  }
  printRate("index_create", entries, secondsSince(start), "entries/s");

  // Write: the name file (through its ".tmp") and the index header.
  start = Clock::now();
  if (ErrorCode e = names.WriteFile()) fail("NameBase::WriteFile", e);
  if (ErrorCode e = index.Close()) fail("GameIndex::Close", e);
  printRate("index_write", entries, secondsSince(start), "entries/s");

  // Reopen and load, as opening a database does.
  start = Clock::now();
  GameIndex back;
  back.fileName = base;
  NameBase backNames;
  backNames.fileName = base;
  if (ErrorCode e = back.Open(FMODE_Both)) fail("GameIndex::Open", e);
  if (ErrorCode e = back.LoadAllEntries()) fail("GameIndex::LoadAllEntries", e);
  if (ErrorCode e = backNames.ReadFile(kNameFileSuffix)) fail("NameBase::ReadFile", e);
  if (back.FixAllNameIds(backNames) != 0) fail("GameIndex::FixAllNameIds", ERROR_Corrupt);
  printRate("index_reopen_load", entries, secondsSince(start), "entries/s");

  // Signature: a change that only makes things faster leaves these alone.
  std::uint32_t totalNames = 0;
  for (std::uint32_t t = 0; t < kNameTypes; ++t) totalNames += backNames.count[t];
  std::printf("index_file_size: %u bytes\n", fileSizeWithSuffix(base.c_str(), kIndexSuffix));
  std::printf("name_file_size: %u bytes\n", fileSizeWithSuffix(base.c_str(), kNameFileSuffix));
  std::printf("index_names: %u names\n", totalNames);
  back.Close();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t entries = 1000000;
  if (argc > 1) entries = std::uint32_t(std::strtoul(argv[1], nullptr, 10));
  std::string templ = (std::filesystem::temp_directory_path() / "vorq-bench-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) {
    std::perror("bench_records: mkdtemp");
    return 1;
  }
  const std::string dir = buf.data();
  benchIndexWithNames(entries, dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
