// Databases for the positions-file and accelerator tests of vqbiblio:
// index and game files written through the storage layer from a few encoded
// games, numbered as the test chooses, so that bases of hundreds of
// thousands of games are made in seconds.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/record_buffer.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/game_record_entry.h"
#include "storage/index_entry.h"
#include "storage/pgn_parser.h"
#include "tools/bookbuilder/book_tool.h"

struct EncodedGame {
  std::vector<std::uint8_t> record;
  IndexEntry entry;
  std::string numberTag;  // the value of its [VorqGame] tag, if any
};

// The games of a PGN text, encoded with their index entries.
inline std::vector<EncodedGame> encodePgn(const std::string& text) {
  static const bool tclReady = (Tcl_FindExecutable(nullptr), true);
  (void)tclReady;
  std::vector<EncodedGame> out;
  PgnParser parser;
  parser.InitText(text.c_str());
  auto game = std::make_unique<Game>();
  RecordBuffer buffer;
  buffer.Allocate(1 << 20);
  // Every game the parser finds, with what was read of it, as the import
  // stores it.
  while (parser.ParseGame(game.get()) != ERROR_NotFound) {
    EncodedGame e;
    e.entry.Init();
    if (encodeRecordWithEntry(*game, buffer, &e.entry) != OK) continue;
    e.record.assign(buffer.Data(), buffer.Data() + buffer.Length());
    if (const char* tag = game->FindExtraTag("VorqGame")) e.numberTag = tag;
    out.push_back(std::move(e));
  }
  return out;
}

// What game g of a base holds.
struct GameSlot {
  int record = 0;        // index into the records; -1: record length 0
  bool pastEnd = false;  // an offset beyond the end of the game file
  bool atEnd = false;    // the record is written again after all others
};

// Writes base.ki4 and base.kg4: the records once each in order (so bases
// written with the same records and a longer game list are appends), then
// the records of the games marked atEnd, and n index entries.
inline void writeFilesBase(const std::string& base, const std::vector<EncodedGame>& records,
                           std::uint32_t n, const std::function<GameSlot(std::uint32_t)>& slotOf) {
  GameIndex index;
  index.Init();
  index.fileName = base;
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  GameFile data;
  ASSERT_EQ(data.Create(base.c_str(), FMODE_Both), OK);
  RecordBuffer buffer;
  buffer.Allocate(1 << 17);
  std::vector<std::uint32_t> offsets;
  auto add = [&](const EncodedGame& g) {
    buffer.ResetForWrite();
    EXPECT_EQ(buffer.PutBytes(g.record.data(), static_cast<std::uint32_t>(g.record.size())), OK);
    std::uint32_t offset = 0;
    EXPECT_EQ(data.AddRecord(buffer, &offset), OK);
    return offset;
  };
  for (const EncodedGame& g : records) offsets.push_back(add(g));
  std::vector<IndexEntry> entries(n);
  for (std::uint32_t g = 0; g < n; ++g) {
    const GameSlot slot = slotOf(g);
    IndexEntry& e = entries[g];
    if (slot.record < 0) {
      e.Init();
      e.SetLength(0);
    } else {
      e = records[slot.record].entry;
      e.SetOffset(slot.atEnd ? add(records[slot.record]) : offsets[slot.record]);
      e.SetLength(static_cast<std::uint32_t>(records[slot.record].record.size()));
      if (slot.pastEnd) e.SetOffset(2000u << 17);
    }
  }
  for (std::uint32_t g = 0; g < n; ++g) {
    std::uint32_t number = 0;
    ASSERT_EQ(index.AddEntry(&number, nullptr, false), OK);
  }
  constexpr std::uint32_t kBatch = 65536;
  for (std::uint32_t g = 0; g < n; g += kBatch)
    ASSERT_EQ(index.WriteEntries(entries.data() + g, g, std::min(kBatch, n - g)), OK);
  ASSERT_EQ(data.Close(), OK);
  ASSERT_EQ(index.Close(), OK);
}

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// vqbiblio run in this process on the arguments.
inline ToolRun runVqbiblio(std::vector<std::string> args) {
  args.insert(args.begin(), "vqbiblio");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  ToolRun run;
  run.exitCode = runBookTool(static_cast<int>(args.size()), argv.data(), out);
  std::fclose(out);
  run.output.assign(text, size);
  std::free(text);
  return run;
}
