// Databases for the rating tool's tests: index and name files written from a
// list of games (the tool reads no game records, so the game file is empty).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/file_stream.h"
#include "core/packed_date.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

struct RatedGame {
  RatedGame(std::string w, std::string b, unsigned y = 2000, unsigned r = 3, std::string e = "Open")
      : white(std::move(w)), black(std::move(b)), year(y), result(r), event(std::move(e)) {}
  std::string white;
  std::string black;
  unsigned year;
  unsigned result;  // 1 white wins, 2 black wins, 3 draw, 0 none
  std::string event;
  unsigned whiteElo = 0;
  unsigned blackElo = 0;
  unsigned plies = 40;
  unsigned month = 1;
  unsigned day = 1;
  std::vector<unsigned> customFlags;  // 1-6
  bool deleted = false;
};

// Writes base.ki4, base.kn4 and an empty base.kg4; `fifthFlagName` names
// custom flag 5 ("Online" makes an online base).
inline void writeRatedBase(const std::string& base, const std::vector<RatedGame>& games,
                           const char* fifthFlagName = "") {
  NameBase names;
  names.fileName = base;
  GameIndex index;
  index.fileName = base;
  ASSERT_EQ(index.Create(FMODE_Both), OK);
  std::strncpy(index.header.customFlagNames[4], fifthFlagName, kCustomFlagNameSize - 1);
  GameFile file;
  ASSERT_EQ(file.Create(base.c_str(), FMODE_Both), OK);
  std::uint32_t site = 0, round = 0;
  ASSERT_EQ(names.AddName(kNameSite, "?", &site), OK);
  ASSERT_EQ(names.AddName(kNameRound, "?", &round), OK);
  for (const RatedGame& g : games) {
    std::uint32_t w = 0, b = 0, ev = 0;
    ASSERT_EQ(names.AddName(kNamePlayer, g.white.c_str(), &w), OK);
    ASSERT_EQ(names.AddName(kNamePlayer, g.black.c_str(), &b), OK);
    ASSERT_EQ(names.AddName(kNameEvent, g.event.c_str(), &ev), OK);
    IndexEntry e;
    e.Init();
    e.SetWhite(w);
    e.SetBlack(b);
    e.SetEvent(ev);
    e.SetSite(site);
    e.SetRound(round);
    e.SetDate(makeDate(g.year, g.month, g.day));
    e.SetResult(g.result);
    e.SetPlyCount(g.plies);
    e.SetWhiteRating(g.whiteElo);
    e.SetBlackRating(g.blackElo);
    for (unsigned f : g.customFlags) e.SetFlag(kFlagCustom1 + f - 1, true);
    e.SetDeleted(g.deleted);
    std::uint32_t number = 0;
    ASSERT_EQ(index.AddEntry(&number, nullptr, false), OK);
    ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
    for (std::uint32_t id : {w, b}) ++names.GetNode(kNamePlayer, id)->frequency;
    ++names.GetNode(kNameEvent, ev)->frequency;
  }
  ASSERT_EQ(names.WriteFile(), OK);
  ASSERT_EQ(file.Close(), OK);
  ASSERT_EQ(index.Close(), OK);
}
