// Similar games: the games of a database that pass through a position like
// the current one (same pawns, same pawns per file, or same material), each
// scored by its most similar position, the players' strength and its age.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/position.h"
#include "slots/base_slot.h"

struct SimilarGame {
  std::uint32_t game = 0;  // 0-based
  std::uint32_t bestPly = 0;
  std::uint32_t pawnDifferences = 99;
  double pieceDifference = 1e9;
  std::uint32_t averageRating = 0;
  double score = 0;
  std::string fen;
  std::string nextMove;
};

struct SimilarSearchResult {
  std::uint32_t found = 0;
  std::uint32_t whiteWins = 0;
  std::uint32_t draws = 0;
  std::uint32_t blackWins = 0;
  std::vector<SimilarGame> best;  // sorted, at most `max`
};

// (White + Black) / 2 when both are known, else the one known, else 0.
std::uint32_t averageRatingOf(const IndexEntry& entry);

// The ranking value: 2 × pawn differences + piece difference − (rating −
// 2300) / 100, the rating being the average (2000 when 0) lowered by 2 per
// year of age, by at most 100.
double similarityScore(std::uint32_t pawnDifferences, double pieceDifference,
                       std::uint32_t averageRating, unsigned year, unsigned currentYear);

// Lower pawn-difference class first (0; 1-2; more), then lower score, then
// higher average rating.
bool compareSimilarGames(const SimilarGame& a, const SimilarGame& b);

// The calendar year now, in local time.
unsigned currentLocalYear();

// mode: FINDPOS_Pawns, FINDPOS_PawnFiles or FINDPOS_Material.
SimilarSearchResult findSimilarGames(BaseSlot* slot, const Position& target, unsigned mode,
                                     std::uint32_t max, std::uint32_t minAverageRating,
                                     unsigned currentYear);
