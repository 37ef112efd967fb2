// Header search: games chosen by what their index entry and names say
// (players, event, site, round, date, result, ratings, titles, side to move
// at the end, ECO, length, game numbers, index flags) and, when asked, by what
// only the record tells (an extra tag, a final mate or stalemate, comments at
// the start and the end, texts of the game's PGN).
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "search/search_frame.h"
#include "slots/base_slot.h"

// The players' titles that the title lists name, one bit each.
constexpr unsigned kTitleGm = 1u << 0;
constexpr unsigned kTitleIm = 1u << 1;
constexpr unsigned kTitleFm = 1u << 2;
constexpr unsigned kTitleCm = 1u << 3;
constexpr unsigned kTitleWgm = 1u << 4;
constexpr unsigned kTitleWim = 1u << 5;
constexpr unsigned kTitleWfm = 1u << 6;
constexpr unsigned kTitleNone = 1u << 7;  // players without a title
constexpr unsigned kAllTitles = 0xFF;

// The bits of the words of a title list ("gm im fm cm wgm wim wfm none",
// case-blind); other words are ignored.
unsigned parseTitleList(const char* text);

struct HeaderSearchRequest {
  std::string pattern[5];  // white, black, event, site, round
  std::uint32_t dateMin = 0;
  std::uint32_t dateMax = 0;                   // set to 2047.12.31 by the defaults
  bool results[4] = {true, true, true, true};  // by result code: none, white, black, draw
  std::uint32_t welo[2] = {0, 4000};
  std::uint32_t belo[2] = {0, 4000};
  std::int32_t delo[2] = {-4000, 4000};
  std::int32_t moyelo[2] = {0, 4000};
  unsigned wtitles = kAllTitles;
  unsigned btitles = kAllTitles;
  bool whiteToMove = true;
  bool blackToMove = true;
  std::uint32_t ecoMin = 0;
  std::uint32_t ecoMax = 0;  // the last sub-code of E99 by the defaults
  bool ecoNone = true;
  std::uint32_t length[2] = {0, 999};
  std::int32_t gameNumber[2] = {1, -1};
  bool flip = false;
  FilterOp op = FilterOp::Reset;
  int flags[25];  // parseYesNoBoth values, in the order of the option table
  std::string extraTag;
  std::string tagValue;
  std::vector<std::string> pgnTexts;
  bool ignoreCase = false;
  char gameEnd = 0;  // 'C' checkmate, 'S' stalemate, else no condition
  bool preComment = false;
  bool postComment = false;

  HeaderSearchRequest();
};

// Reads the option pairs of `ko_search header` (argv[2] on) into request.
// TCL_ERROR with the answer set ("Odd number of parameters.", the option
// listing, the list error of -pgn) when they cannot be read.
int parseHeaderSearch(Tcl_Interp* interp, int argc, const char* argv[],
                      HeaderSearchRequest& request);

struct HeaderSearchOutcome {
  bool stopped = false;
  std::uint32_t tested = 0;
};

// Progress and stop checks every this many games walked.
constexpr std::uint32_t kHeaderSearchProgressInterval = 5000;

// Walks the slot's games and writes its database filter. Games whose record
// cannot be read or decoded get byte 0; the walk goes on.
HeaderSearchOutcome runHeaderSearch(SearchFrame& frame, BaseSlot* slot,
                                    const HeaderSearchRequest& request);
