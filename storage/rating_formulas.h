// Rating arithmetic shared by the crosstable, the opening report and the tree
// search: the FIDE conversion between a percentage score and a rating
// difference, the rating change of a player over some games, and the
// category of an all-play-all tournament.
#pragma once

#include <cstdint>

// The rating of a player who scored `percentage` (0..100; anything above 100
// counts as 100) against opponents of `averageOpponentRating` on average.
int32_t performanceRating(uint32_t averageOpponentRating, uint32_t percentage);

// The rating change of a player of `ownRating` who scored `percentage` in
// `games` games against opponents of `averageOpponentRating` on average:
// games x (percentage - expected percentage) / 10, rounded to the nearest
// whole number, halves away from zero.
int32_t ratingChange(uint32_t ownRating, uint32_t averageOpponentRating, uint32_t percentage,
                     uint32_t games);

// The category of an all-play-all tournament: 0 up to an average of 2250,
// then one more for each 25 points.
uint32_t tournamentCategory(uint32_t averageRating);
