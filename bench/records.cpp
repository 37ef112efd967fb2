// Database record throughput, one figure per line ("name: value unit").
//
// Sections, each a function called from main:
//   - the index with names: create a database of 1,000,000 entries with
//     their player, event, site and round names (entries written in pieces,
//     as the import writes them), write it, reopen it and load it (entries
//     per second each, the creation also in CPU time; target for the
//     creation: 1,000,000 a second);
//   - the game record codec: 100,000 games of 80 plies from a seeded random
//     legal playout, each with a few comments and variations, encoded with
//     their index entries as saving does, decoded whole as loading does, and
//     read along the main line as the searches do (games per second each).
//
// Usage: bench_records [entries] [games]   (defaults 1000000, 100000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_programs.h"
#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/utf8_file.h"
#include "storage/game_index.h"
#include "storage/game_record_entry.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "tests/support/scratch_dir.h"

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
    static const char* const kSyllables[] = {"an",  "ber", "cho", "dal", "ev",  "fis",
                                             "gor", "hu",  "ir",  "jan", "kas", "lo",
                                             "mir", "nov", "ol",  "pet", "ros", "sv"};
    for (std::uint32_t t = 0; t < kNameTypes; ++t) {
      for (std::uint32_t i = 0; i < sizes[t]; ++i) {
        std::string s;
        if (t == kNameRound) {
          char round[24];
          if (i < 20)
            std::snprintf(round, sizeof round, "%u", 1 + i % 20);
          else
            std::snprintf(round, sizeof round, "%u.%u", 1 + i % 20, i / 20);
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

  // The games' names and fields are drawn first, in the seeded order, so
  // that the timed part is the index's and the name base's own work. Each
  // game's names are copied one after another into one text, as an import
  // holds them in the tags it has just read: the timed part then does not
  // wait on the pool's scattered strings, which no import reads from.
  struct Draw {
    const char* names[5];
    std::uint32_t date;
    std::uint32_t result, whiteRating, blackRating, plies;
  };
  const std::uint32_t types[5] = {kNamePlayer, kNamePlayer, kNameEvent, kNameSite, kNameRound};
  std::vector<Draw> draws(entries);
  std::vector<std::size_t> nameAt(std::size_t(entries) * 5);
  std::vector<char> nameText;
  nameText.reserve(std::size_t(entries) * 5 * 16);
  for (std::uint32_t g = 0; g < entries; ++g) {
    Draw& d = draws[g];
    for (int k = 0; k < 5; ++k) {
      const auto& pool = pools.names[types[k]];
      const std::string& name = pool[rng() % pool.size()];
      nameAt[std::size_t(g) * 5 + k] = nameText.size();
      nameText.insert(nameText.end(), name.c_str(), name.c_str() + name.size() + 1);
    }
    d.date = makeDate(1950 + rng() % 75, 1 + rng() % 12, 1 + rng() % 28);
    d.result = rng() % 4;
    d.whiteRating = 1800 + rng() % 1000;
    d.blackRating = 1800 + rng() % 1000;
    d.plies = 20 + rng() % 150;
  }
  for (std::uint32_t g = 0; g < entries; ++g)
    for (int k = 0; k < 5; ++k)
      draws[g].names[k] = nameText.data() + nameAt[std::size_t(g) * 5 + k];

  // Create: each game's names are looked up or added together and their
  // frequencies raised, its entry added, as saving games does; the entries are written in pieces of
  // 1024, as the import writes them.
  constexpr std::uint32_t kWriteBatch = 1024;
  std::vector<IndexEntry> pending;
  pending.reserve(kWriteBatch);
  std::uint32_t pendingStart = 0;
  auto start = Clock::now();
  const double cpuStart = bench::threadCpuSeconds();
  GameIndex index;
  index.fileName = base;
  NameBase names;
  names.fileName = base;
  if (ErrorCode e = index.Create(FMODE_Both)) fail("GameIndex::Create", e);
  if (ErrorCode e = index.LoadAllEntries()) fail("GameIndex::LoadAllEntries", e);
  for (std::uint32_t g = 0; g < entries; ++g) {
    const Draw& d = draws[g];
    std::uint32_t ids[5];
    NameNode* nodes[5];
    std::size_t done = 0;
    if (ErrorCode e = names.AddNames(5, types, d.names, ids, nodes, &done))
      fail("NameBase::AddNames", e);
    for (int k = 0; k < 5; ++k)
      if (++nodes[k]->frequency > names.maxFrequency[types[k]])
        names.maxFrequency[types[k]] = nodes[k]->frequency;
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
    entry.SetDate(d.date);
    entry.SetResult(d.result);
    entry.SetWhiteRating(d.whiteRating);
    entry.SetBlackRating(d.blackRating);
    entry.SetPlyCount(d.plies);
    if (pending.empty()) pendingStart = number;
    pending.push_back(entry);
    if (pending.size() == kWriteBatch || g + 1 == entries) {
      if (ErrorCode e =
              index.WriteEntries(pending.data(), pendingStart, std::uint32_t(pending.size())))
        fail("GameIndex::WriteEntries", e);
      pending.clear();
    }
  }
  printRate("index_create", entries, secondsSince(start), "entries/s");
  // The same in CPU time, steadier on a shared machine.
  printRate("index_create_cpu", entries, bench::threadCpuSeconds() - cpuStart, "entries/s");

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

// ---- Game record codec ------------------------------------------------------

constexpr unsigned kCodecPlies = 80;
constexpr unsigned kCodecBatch = 1000;  // games built, then encoded, at a time

// A seeded random legal playout of kCodecPlies main-line plies with three
// comments and two variations of three to five plies; false when the
// playout ended early (mate or stalemate).
bool buildPlayout(Game& g, std::mt19937& rng) {
  g.Clear();
  const unsigned commentAt[3] = {unsigned(rng() % kCodecPlies), unsigned(rng() % kCodecPlies),
                                 unsigned(rng() % kCodecPlies)};
  const unsigned variationAt[2] = {1 + unsigned(rng() % (kCodecPlies - 1)),
                                   1 + unsigned(rng() % (kCodecPlies - 1))};
  MoveList list;
  for (unsigned ply = 0; ply < kCodecPlies; ++ply) {
    g.currentPosition->GenerateMoves(&list);
    if (list.count == 0) return false;
    g.AppendMove(list[rng() % list.count], nullptr);
    for (unsigned c : commentAt)
      if (c == ply) g.AppendComment("a comment of a typical length, say forty");
    for (unsigned v : variationAt) {
      if (v != ply) continue;
      g.OpenVariation();
      const unsigned n = 3 + unsigned(rng() % 3);
      for (unsigned i = 0; i < n; ++i) {
        g.currentPosition->GenerateMoves(&list);
        if (list.count == 0) break;
        g.AppendMove(list[rng() % list.count], nullptr);
      }
      g.LeaveVariation();
      g.StepForward();
    }
  }
  return true;
}

void benchRecordCodec(std::uint32_t games) {
  std::mt19937 rng(20261221);
  std::vector<Game> batch(kCodecBatch);
  RecordBuffer buffer;
  buffer.Allocate(kRecordMaxLength + 1);
  std::vector<std::uint8_t> records;
  std::vector<std::uint32_t> ends;  // end offset of each record in `records`
  records.reserve(std::size_t(games) * 128);
  ends.reserve(games);

  // Encode, with the index entry filled as saving a game does.
  double encodeSeconds = 0;
  for (std::uint32_t done = 0; done < games;) {
    const std::uint32_t n = std::min<std::uint32_t>(kCodecBatch, games - done);
    for (std::uint32_t i = 0; i < n; ++i)
      while (!buildPlayout(batch[i], rng)) {
      }
    const auto start = Clock::now();
    for (std::uint32_t i = 0; i < n; ++i) {
      IndexEntry entry;
      entry.Init();
      if (ErrorCode e = encodeRecordWithEntry(batch[i], buffer, &entry))
        fail("encodeRecordWithEntry", e);
      records.insert(records.end(), buffer.Data(), buffer.Data() + buffer.Length());
      ends.push_back(std::uint32_t(records.size()));
    }
    encodeSeconds += secondsSince(start);
    done += n;
  }
  printRate("records_encode", games, encodeSeconds, "games/s");

  // Decode whole: tags, moves with variations, comments, as loading a game does.
  Game& g = batch[0];
  auto start = Clock::now();
  std::uint32_t from = 0;
  std::uint64_t plies = 0;
  for (std::uint32_t i = 0; i < games; ++i) {
    RecordBuffer in;
    in.WrapBytes(records.data() + from, ends[i] - from);
    if (ErrorCode e = g.DecodeRecord(in, DECODE_All)) fail("Game::DecodeRecord", e);
    plies += g.plyCount;
    from = ends[i];
  }
  printRate("records_decode", games, secondsSince(start), "games/s");
  if (plies != std::uint64_t(games) * kCodecPlies)
    fail("Game::DecodeRecord (ply count)", ERROR_Corrupt);

  // The searches' reader: main line only, no tree built.
  start = Clock::now();
  from = 0;
  plies = 0;
  for (std::uint32_t i = 0; i < games; ++i) {
    RecordBuffer in;
    in.WrapBytes(records.data() + from, ends[i] - from);
    g.Clear();
    g.buildTree = 0;
    if (ErrorCode e = g.DecodeStartBoard(in)) fail("Game::DecodeStartBoard", e);
    ErrorCode e;
    while ((e = g.DecodeNextMainMove(in, nullptr)) == OK) ++plies;
    if (e != ERROR_EndOfMoveList) fail("Game::DecodeNextMainMove", e);
    from = ends[i];
  }
  printRate("records_decode_main_line", games, secondsSince(start), "games/s");
  if (plies != std::uint64_t(games) * kCodecPlies)
    fail("Game::DecodeNextMainMove (plies)", ERROR_Corrupt);

  // Signature: the same seed builds the same records.
  std::printf("records_bytes_per_game: %.1f bytes\n", games ? double(records.size()) / games : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t entries = 1000000;
  if (argc > 1) entries = std::uint32_t(std::strtoul(argv[1], nullptr, 10));
  std::uint32_t games = 100000;
  if (argc > 2) games = std::uint32_t(std::strtoul(argv[2], nullptr, 10));
  const ScratchDir dir("vorq-bench");
  benchIndexWithNames(entries, dir.Path());
  benchRecordCodec(games);
  return 0;
}
