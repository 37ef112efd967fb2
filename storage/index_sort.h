// Index sorting: the sort words and their field codes. The operations are
// members of GameIndex (ParseSortCriteria, Sort, SiftDown, GetSortOrder,
// WriteInOrder) and of IndexEntry (CompareByCriteria); this header names the
// codes they use.
//
// A sort parses a list of sort words into the index's criteria, orders the
// games with a heap sort over an order array of game numbers (the
// comparison is not a strict weak order: Random and Country answer at once,
// so no library sort may be used), and rewrites the index file with its
// entries in the new order. The game-data file and the names do not change.
#pragma once

#include <cstdint>

#include "storage/game_index.h"

// Field codes: positions of the words in kSortWords.
constexpr std::uint32_t kSortDate = 0;
constexpr std::uint32_t kSortYear = 1;
constexpr std::uint32_t kSortEvent = 2;
constexpr std::uint32_t kSortSite = 3;
constexpr std::uint32_t kSortRound = 4;
constexpr std::uint32_t kSortWhite = 5;
constexpr std::uint32_t kSortBlack = 6;
constexpr std::uint32_t kSortEco = 7;
constexpr std::uint32_t kSortResult = 8;
constexpr std::uint32_t kSortLength = 9;
constexpr std::uint32_t kSortRating = 10;
constexpr std::uint32_t kSortWhiteElo = 11;
constexpr std::uint32_t kSortBlackElo = 12;
constexpr std::uint32_t kSortCountry = 13;
constexpr std::uint32_t kSortMonth = 14;
constexpr std::uint32_t kSortDeleted = 15;
constexpr std::uint32_t kSortEventDate = 16;
constexpr std::uint32_t kSortVariations = 17;
constexpr std::uint32_t kSortComments = 18;
constexpr std::uint32_t kSortRandom = 19;
static_assert(kSortEnd == 20);

// The sort words, null-ended (for findUniqueWord).
inline constexpr const char* kSortWords[] = {
    "Date",  "Year",    "Event",     "Site",       "Round",    "White",  "Black",
    "Eco",   "Result",  "Length",    "Rating",     "WElo",     "BElo",   "Country",
    "Month", "Deleted", "Eventdate", "Variations", "Comments", "Random", nullptr};

// The longest sort word the parser accepts, in letters.
constexpr unsigned kMaxSortWordLength = 254;
