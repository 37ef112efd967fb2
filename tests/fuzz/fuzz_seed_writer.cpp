// Writes the seed corpus of a binary-file fuzz target with the project's own
// writers, so the seeds always follow the formats as the code writes them:
//   fuzz_seed_writer record|index|names|filter|position <directory>
// Each seed is one file, named seed-<n>.
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/utf8_file.h"
#include "storage/filter.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/pgn_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Set once by main before a writer runs; seeds and temporary files alike are placed under it.
std::string outDir;
// Shared by the writers and counted from 0 in each process, so a second run into the same
// directory overwrites seed-0 onwards. It advances even when the file cannot be opened, which
// leaves a gap in the numbers.
int seedNumber = 0;

// The file is closed before ok is looked at, so a short write still releases it. The result of
// fclose counts too, because buffered bytes may fail only when they are flushed. Empty input skips
// fwrite and gives a file of zero bytes.
bool writeSeed(const Bytes& bytes) {
  const std::string path = outDir + "/seed-" + std::to_string(seedNumber++);
  FILE* f = openUtf8File(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened gives empty bytes rather than an error, so callers must learn of
// failures from the calls that wrote the file.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Games with what the record format holds: tags, a set-up start, NAGs,
// comments before and after moves, nested variations, castling, en passant,
// promotions and under-promotions, and a null move.
const char* const kGames[] = {
    "[Event \"e\"]\n\n*\n",
    "[Event \"\"]\n1. e4 *\n",
    ("[Annotator \"a\"]\n[Opening \"Sicilian\"]\n[MyTag \"value\"]\n\n"
     "{start} 1. e4 $1 c5 {a comment} (1... e5 2. Nf3 (2. f4 exf4 {gambit}) Nc6 $2 $14) "
     "2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 6. Be2 e5 7. Nb3 Be7 8. O-O O-O 1-0\n"),
    ("[Round \"1\"]\n1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 5. e3 O-O 6. Nf3 h6 7. Bh4 b6 8. cxd5 "
     "Nxd5 "
     "9. Bxe7 Qxe7 10. Nxd5 exd5 11. Rc1 Be6 12. Qa4 c5 13. Qa3 Rc8 14. Bb5 a6 15. dxc5 bxc5 "
     "16. O-O Ra7 17. Be2 Nd7 18. Nd4 Qf8 19. Nxe6 fxe6 20. e4 d4 21. f4 Qe7 22. e5 Rb8 0-1\n"),
    ("[FEN \"4k3/1P6/8/3pP3/8/8/6p1/4K2R w K d6 0 40\"]\n[SetUp \"1\"]\n\n"
     "40. exd6 g1=N 41. b8=Q+ Kd7 42. O-O Ne2+ 43. Kh2 -- 44. Qb5+ 1/2-1/2\n"),
    "[FEN \"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 20\"]\n\n20... O-O-O 21. O-O-O Rd2 22. Rxd2 *\n",
    "[Site \"s\"]\n1. e4 (1. d4 (1. c4 (1. Nf3 (1. g3)))) 1... e5 *\n",
};

const char* const kFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 50",
    "7k/1P6/8/8/8/8/6p1/K7 b - - 0 1",
};

// One buffer and one Game serve all the texts. A text that fails to parse or encode is reported
// and skipped: the later ones still become seeds, but the result stays false.
bool writeRecords() {
  Game game;
  RecordBuffer buffer;
  buffer.Allocate(kRecordMaxLength + 1);
  bool ok = true;
  for (const char* text : kGames) {
    PgnParser parser;
    parser.InitText(text);
    if (parser.ParseGame(&game) != OK || game.EncodeRecord(buffer) != OK) {
      std::fprintf(stderr, "cannot encode seed game: %s\n%s\n", text, parser.ErrorText());
      ok = false;
      continue;
    }
    // writeSeed stands left of && so that it runs even after an earlier failure; the other way
    // round, one bad game would suppress the seeds after it.
    ok = writeSeed(Bytes(buffer.Data(), buffer.Data() + buffer.Length())) && ok;
  }
  return ok;
}

// Values depend on i alone, so each run writes the same entries. For i = 3 the length is 100040,
// black is 70003, the date is made from 2003, 4, 4, and the flags are bit 3 plus the deleted flag.
// The black and round ids are above 65535, so they do not fit in 16 bits.
IndexEntry sampleEntry(unsigned i) {
  IndexEntry e;
  e.Init();
  e.SetOffset(1000 * i);
  e.SetLength(40 + 100000 * (i % 2));
  e.SetWhite(i);
  e.SetBlack(70000 + i);
  e.SetEvent(1 + 2 * i);
  e.SetSite(i % 3);
  e.SetRound(200000 + i);
  e.SetEcoCode(static_cast<std::uint16_t>(100 * i + 1));
  // The remainders keep the month in 1 to 12 and the day in 1 to 28, which exists in every month.
  e.SetDate(makeDate(2000 + i, i % 12 + 1, i % 28 + 1));
  e.SetWhiteRating(2000 + 50 * i);
  e.SetWhiteRatingType(i % 7);
  e.SetBlackRating(1500 + 7 * i);
  e.SetResult(i % 4);
  e.SetNagCode(i % 16);
  // The offsets 5 and 9 keep the NAG, comment and variation codes different from each other for
  // every i: 0, 5 and 9 for i = 0, and 11, 0 and 4 for i = 11.
  e.SetCommentCode((i + 5) % 16);
  e.SetVariationCode((i + 9) % 16);
  e.SetFlags(1u << (i % kFlagCount) | (i % 2 ? 1u << kFlagDeleted : 0));
  e.SetPlyCount(80 + 300 * i);
  e.SetPawnHomeCount(i % 17);
  e.SetMaterial(kStandardStartMaterial - i);
  e.SetStoredLine(i);
  return e;
}

bool writeIndexes() {
  const std::string base = outDir + "/tmp-index";
  bool ok = true;
  for (unsigned games : {0u, 1u, 5u}) {
    GameIndex index;
    index.fileName = base;
    if (index.Create(FMODE_Both) != OK) return false;
    index.SetDescription(games == 0 ? "" : "A seed index");
    if (games > 0) std::strcpy(index.header.customFlagNames[0], "Seeded");
    std::vector<IndexEntry> entries;
    for (unsigned i = 0; i < games; ++i) entries.push_back(sampleEntry(i));
    if (games > 0 && index.WriteEntries(entries.data(), 0, games) != OK) ok = false;
    // Close comes before the file is read, so that whatever closing writes is part of the seed.
    if (index.Close() != OK) ok = false;
    ok = writeSeed(readFile(base + kIndexSuffix)) && ok;
    // The temporary index lies in the corpus directory and would otherwise stay there as an extra
    // input.
    removeUtf8File((base + kIndexSuffix).c_str());
  }
  return ok;
}

bool writeNameFiles() {
  const std::string base = outDir + "/tmp-names";
  // Names of each type, with frequencies that need 1, 2 and 3 bytes.
  struct Set {
    // The outer index is the name type, so each set needs a list for every type below kNameTypes,
    // even an empty one.
    std::vector<std::vector<const char*>> names;
    std::uint32_t frequency;
  };
  const Set sets[] = {
      {{{}, {}, {}, {}}, 0},
      {{{"Carlsen, Magnus", "Caruana, Fabiano", "Anand, Viswanathan", "Anand, V."},
        {"Olympiad"},
        {"Wijk aan Zee", "Wien"},
        {"1", "1.1", "10", "2"}},
       3},
      {{{"a", "ab", "abc", "b", "\xc3\xa9tienne", "Z"}, {"?"}, {}, {"?"}}, 300},
      {{{"Smith, J."}, {"Open"}, {"Bled"}, {"7"}}, 70000},
  };
  bool ok = true;
  for (const Set& set : sets) {
    NameBase names;
    names.fileName = base;
    for (std::uint32_t t = 0; t < kNameTypes; ++t) {
      std::uint32_t n = 0;
      for (const char* name : set.names[t]) {
        std::uint32_t id = 0;
        if (names.AddName(t, name, &id) != OK) ok = false;
        // The id that AddName filled in leads to the node. Frequencies rise by one within a type:
        // the four players of the second set get 3, 4, 5 and 6.
        names.GetNode(t, id)->frequency = set.frequency + n++;
      }
    }
    if (names.WriteFile() != OK) ok = false;
    ok = writeSeed(readFile(base + kNameFileSuffix)) && ok;
    removeUtf8File((base + kNameFileSuffix).c_str());
  }
  return ok;
}

bool writeFilters() {
  // Value patterns that give the literal form, every code of the coded
  // form, short runs and a run longer than a length byte holds.
  std::vector<std::vector<std::uint8_t>> patterns = {{}, {5}, {1, 2, 3, 4, 5, 6, 7}};
  std::vector<std::uint8_t> mixed;
  // Zeros at multiples of 7 cut the early values into runs of at most six, such as the ones at 1
  // to 6. From 60 on, i % 5 changes at each step: 61 gives 1, 62 gives 2, 63 gives 0.
  for (unsigned i = 0; i < 300; ++i)
    mixed.push_back(i % 7 == 0 ? 0 : i < 40 ? 1 : i < 60 ? 9 : i % 5);
  patterns.push_back(mixed);
  patterns.push_back(std::vector<std::uint8_t>(700, 0));
  // Becomes a 3, then 598 ones, then a 0, so the long run has a different value at both ends.
  std::vector<std::uint8_t> run(600, 1);
  run[0] = 3;
  run[599] = 0;
  patterns.push_back(run);
  bool ok = true;
  const std::string path = outDir + "/tmp-filter";
  for (const auto& values : patterns) {
    Filter filter(static_cast<std::uint32_t>(values.size()));
    for (std::uint32_t i = 0; i < values.size(); ++i) filter.Set(i, values[i]);
    CompressedFilter packed;
    packed.CompressFrom(filter);
    FILE* f = openUtf8File(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool wrote = packed.WriteFile(f) == OK;
    // fclose is evaluated first, so the file is closed even when WriteFile failed, and its bytes
    // are complete before they are read back.
    ok = std::fclose(f) == 0 && wrote && ok;
    ok = writeSeed(readFile(path)) && ok;
  }
  removeUtf8File(path.c_str());
  return ok;
}

// Each FEN that reads gives three seeds: the FEN itself, the board text and the compact board. The
// two texts are stored without their terminating NUL.
bool writePositions() {
  bool ok = true;
  for (const char* fen : kFens) {
    Position pos;
    if (pos.ReadFen(fen) != OK) {
      std::fprintf(stderr, "cannot read seed FEN: %s\n", fen);
      ok = false;
      continue;
    }
    ok = writeSeed(Bytes(fen, fen + std::strlen(fen))) && ok;
    char text[80];
    pos.WriteBoardText(text);
    ok = writeSeed(Bytes(text, text + std::strlen(text))) && ok;
    // The whole array is stored whatever the position, so these seeds are 36 bytes each.
    std::uint8_t compact[36];
    pos.WriteCompactBoard(compact);
    ok = writeSeed(Bytes(compact, compact + sizeof compact)) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s record|index|names|filter|position directory\n", argv[0]);
    return 2;
  }
  Tcl_FindExecutable(argv[0]);  // the PGN parser converts text through Tcl's encodings
  outDir = argv[2];
  std::error_code ec;
  // With an error code the call does not throw; a directory that could not be made shows up when a
  // writer fails to open its first file.
  std::filesystem::create_directories(outDir, ec);
  const std::string kind = argv[1];
  // Stays false for an unknown kind, which therefore exits with 1 like a failed writer; a wrong
  // argument count exits with 2.
  bool ok = false;
  if (kind == "record")
    ok = writeRecords();
  else if (kind == "index")
    ok = writeIndexes();
  else if (kind == "names")
    ok = writeNameFiles();
  else if (kind == "filter")
    ok = writeFilters();
  else if (kind == "position")
    ok = writePositions();
  else
    std::fprintf(stderr, "unknown seed kind %s\n", argv[1]);
  return ok ? 0 : 1;
}
