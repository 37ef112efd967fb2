// The rating fit: one rating per player and calendar year (a period) for one
// time-control class, by maximum likelihood under the logistic Elo model,
// tied down by virtual draws (between consecutive periods of a player,
// towards the period's mean header Elo, towards the classical rating of the
// same year, towards 2000). The games are read once and reduced to a table
// of pairs of periods; the Newton iterations work on periods and pairs only
// and never form the Hessian.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_codes.h"
#include "tools/ratings/ratings_file.h"

class GameIndex;

// The settings of one run of the rating tool, with their defaults.
struct RatingSettings {
  unsigned anchorFrom = 1971;       // first year whose header Elo anchors classical
  unsigned rapidAnchorFrom = 2012;  // the same for rapid and blitz
  double link = 10;                 // virtual draw between consecutive periods / years apart
  double recall = 0.002;            // virtual draw of every period towards 2000
  double anchor = 8;                // virtual draw towards a period's mean header Elo
  double classicalLink = 3;         // rapid/blitz towards the classical rating of the year
  double minGames = 10;             // of a career
  bool hide = false;                // careers under the minimums stay in the fit, unpublished
  int careerGap = 15;               // more years than this between periods: a new career
  double maxDeviation = 0;          // largest published deviation; 0 or less: no limit
  int minOpponents = 2;             // distinct opponents of a career
  double scoreMax = 0.99;           // a win; a loss counts 1 minus it
  bool noUnknownEvents = false;     // leave out missing, unnamed and casual events
  double minWindow = 20;            // games within two years either side of a period
};

// What the fit needs of one event name, decided once per program run.
struct EventClass {
  std::uint8_t timeControl = 0;  // 0 classical, 1 rapid, 2 blitz, kEventClassExcluded
  bool excludedWord = false;     // simultaneous, blindfold, odds, Fischer random, ...
  bool casual = false;           // no real event: empty, "?", "unknown", casual, training, ...
};
constexpr std::uint8_t kEventClassExcluded = 255;
EventClass classifyEventName(const char* name);

// The state of one program run that the three class runs share and add to.
struct RatingRun {
  const RatingSettings* settings = nullptr;
  GameIndex* index = nullptr;
  const std::vector<std::uint32_t>* playerOf = nullptr;  // player index per player name id
  std::vector<EventClass> events;                        // per event name id
  bool online = false;

  std::vector<RatingRow> rows;                           // in order of creation
  std::unordered_map<std::uint64_t, std::size_t> rowOf;  // player << 16 | year

  std::uint64_t games[kRatingClasses] = {};
  std::uint64_t excluded = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t underMinimum = 0;  // careers dropped or hidden
  int iterations[kRatingClasses] = {};
  std::vector<std::uint64_t> disagreements;  // per event name id (online bases)
  std::uint64_t disagreementTotal = 0;

  // Called with the whole percent (0-99) each time it changes.
  std::function<void(int)> progress;
  int lastPercent = -1;
};

// Fits class `timeControl` (0 classical first, then 1 rapid and 2 blitz,
// which use the classical rows) with header Elo from `anchorYear` on, and
// adds its published values to the rows. OK, or the index read error.
ErrorCode computeRatings(RatingRun& run, int timeControl, unsigned anchorYear);

// Rounds halves away from zero.
int roundRating(double value);
