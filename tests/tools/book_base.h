// Databases for the book builder's tests: games parsed from a PGN text by
// the storage layer and written as index, name and game files, as an import
// would; and games appended by repeating one record, for the large bases
// of the staleness cases.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <cstring>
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
#include "storage/name_base.h"
#include "storage/pgn_parser.h"

// Called for game i (0-based) before its entry is written, to set flags or
// clear ratings that the PGN cannot give.
using EntryEdit = std::function<void(std::uint32_t game, IndexEntry& entry)>;

// Writes base.ki4, base.kn4 and base.kg4 holding the games of the text, each
// repeated `copies` times in a row; answers the number of games.
inline std::uint32_t writeBookBase(const std::string& base, const std::string& pgn,
                                   const char* fifthFlagName = "", const EntryEdit& edit = {},
                                   std::uint32_t copies = 1) {
  NameBase names;
  names.fileName = base;
  GameIndex index;
  index.fileName = base;
  EXPECT_EQ(index.Create(FMODE_Both), OK);
  std::strncpy(index.header.customFlagNames[4], fifthFlagName, kCustomFlagNameSize - 1);
  index.headerDirty = true;
  GameFile file;
  EXPECT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
  // The parser's text codec takes Tcl's encodings, found from here.
  static const bool tclReady = (Tcl_FindExecutable(nullptr), true);
  (void)tclReady;
  PgnParser parser;
  parser.SetSourceText(pgn.c_str());
  auto game = std::make_unique<Game>();
  RecordBuffer record;
  record.Allocate(131072);
  std::uint32_t count = 0;
  while (parser.ParseGame(game.get()) != ERROR_NotFound) {
    IndexEntry e;
    e.Init();
    record.ResetForWrite();
    EXPECT_EQ(encodeRecordWithEntry(*game, record, &e), OK);
    std::uint32_t offset = 0;
    EXPECT_EQ(file.AddRecord(record, &offset), OK);
    e.SetOffset(offset);
    e.SetLength(record.Length());
    std::uint32_t ids[5] = {};
    const std::pair<std::uint32_t, const char*> tags[5] = {{kNamePlayer, game->GetWhite()},
                                                           {kNamePlayer, game->GetBlack()},
                                                           {kNameEvent, game->GetEvent()},
                                                           {kNameSite, game->GetSite()},
                                                           {kNameRound, game->GetRound()}};
    for (int t = 0; t < 5; ++t) {
      EXPECT_EQ(names.AddName(tags[t].first, tags[t].second, &ids[t]), OK);
      ++names.GetNode(tags[t].first, ids[t])->frequency;
    }
    e.SetWhite(ids[0]);
    e.SetBlack(ids[1]);
    e.SetEvent(ids[2]);
    e.SetSite(ids[3]);
    e.SetRound(ids[4]);
    for (std::uint32_t c = 0; c < copies; ++c) {
      IndexEntry copy = e;
      if (edit) edit(count, copy);
      std::uint32_t number = 0;
      EXPECT_EQ(index.AddEntry(&number, nullptr, false), OK);
      EXPECT_EQ(index.WriteEntries(&copy, number, 1), OK);
      ++count;
    }
  }
  EXPECT_EQ(names.WriteFile(), OK);
  EXPECT_EQ(file.Close(), OK);
  EXPECT_EQ(index.Close(), OK);
  return count;
}

// Appends `extra` copies of game `model`'s entry to a base (the same record
// each time, so the file of games does not grow).
inline void appendGameCopies(const std::string& base, std::uint32_t model, std::uint32_t extra) {
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Open(FMODE_Both), OK);
  IndexEntry e;
  ASSERT_EQ(index.ReadEntries(&e, model, 1), OK);
  std::vector<IndexEntry> entries(extra, e);
  const std::uint32_t start = index.header.numGames;
  ASSERT_EQ(index.WriteEntries(entries.data(), start, extra), OK);
  ASSERT_EQ(index.header.numGames, start + extra);
  index.headerDirty = true;
  ASSERT_EQ(index.Close(), OK);
}
