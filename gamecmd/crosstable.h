// The crosstable of one tournament: players and results are added game by
// game, then the table is printed in one of three layouts (all-play-all,
// swiss, knockout) and four formats (plain text, the scripts' colour mark-up,
// HTML, a LaTeX longtable). Scores are kept in half-points.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_codes.h"
#include "core/packed_date.h"
#include "core/text_format.h"

class NameSpellChecker;

constexpr std::uint32_t kCrosstableMaxPlayers = 1000;
constexpr std::uint32_t kCrosstableMaxRound = 59;

enum class CrosstableLayout { AllPlayAll, Swiss, Knockout, Auto };
enum class CrosstableSort { Name = 0, Rating = 1, Score = 2, Country = 3 };

// Results from a player's view.
constexpr std::uint8_t kCrossUnknown = 0, kCrossWin = 1, kCrossLoss = 2, kCrossDraw = 3;

struct CrosstableResult {
  std::uint8_t result = kCrossUnknown;
  std::uint32_t gameNumber = 0;
  std::uint32_t opponent = 0;  // player index
  std::uint8_t colour = 0;     // 0 White, 1 Black
  std::uint32_t round = 0;     // 0 when not 1-59
};

struct CrosstablePlayer {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t rating = 0;  // highest seen
  std::uint32_t score = 0;   // half-points (three points for a win: 6 and 2)
  std::uint32_t gamesPlayed = 0;
  std::uint32_t tiebreak = 0;
  std::uint32_t wins = 0, losses = 0, draws = 0;
  std::uint32_t headToHead = 0;
  std::uint32_t ratedGames = 0;
  std::uint64_t opponentRatingSum = 0;
  std::uint32_t ratedScore = 0;                       // half-points against rated opponents
  std::vector<CrosstableResult> results;              // in the order added
  std::int32_t roundResult[kCrosstableMaxRound + 1];  // index into results, -1 none
  std::string title, country;
  PackedDate birthDate = 0;
  int age = -1;  // -1 unknown

  CrosstablePlayer() {
    for (auto& r : roundResult) r = -1;
  }
};

struct CrosstableOptions {
  bool titles = true, ratings = true, countries = true, tallies = true, ages = true;
  bool breaks = false, colours = true, groups = false, numColumns = false;
  bool threeWin = false, tieWins = false, tieHead = false;
  CrosstableSort sort = CrosstableSort::Score;
  TextFormat format = TextFormat::Plain;  // Colour is the scripts' hypertext
};

class Crosstable {
 public:
  explicit Crosstable(const NameSpellChecker* spelling = nullptr) : spelling_(spelling) {}

  CrosstableOptions options;

  // 0, or ERROR_Full (201) when 1000 players exist already. A known id keeps
  // the higher rating.
  ErrorCode AddPlayer(std::uint32_t id, const char* name, std::uint32_t rating);
  // result: 0 unknown, 1 White wins, 2 Black wins, 3 draw. 0, 202 (a player
  // not added) or 152 (the same player twice).
  ErrorCode AddResult(std::uint32_t gameNumber, std::uint32_t whiteId, std::uint32_t blackId,
                      std::uint32_t result, std::uint32_t round, PackedDate date);
  // Mean of the non-zero ratings, 0 when none.
  std::uint32_t AverageRating() const;
  CrosstableLayout ChooseMode() const;
  // Appends the table; currentGame is the 1-based number of the game shown
  // (highlighted in hypertext). Nothing for fewer than two players.
  void Print(std::string& text, CrosstableLayout layout, std::uint32_t playerLimit,
             std::uint32_t currentGame);

  std::uint32_t NumPlayers() const { return std::uint32_t(players_.size()); }
  std::uint32_t NumGames() const { return games_; }
  const CrosstablePlayer& Player(std::uint32_t i) const { return players_[i]; }
  // Wins, losses, draws, head-to-head points and tie-breaks for the layout
  // (Print computes them itself).
  void ComputeTiebreaks(CrosstableLayout layout);

 private:
  struct Printer;
  friend struct Printer;
  int FindPlayer(std::uint32_t id) const;

  const NameSpellChecker* spelling_;
  std::vector<CrosstablePlayer> players_;
  std::uint32_t games_ = 0;
  std::uint32_t resultCounts_[4] = {};
  std::uint32_t maxPairGames_ = 0;
  std::uint32_t maxRound_ = 0;
  PackedDate earliestDate_ = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> pairGames_;  // by lower x 2^32 + higher index
};

// The number of characters (UTF-8 code points) of a text.
std::size_t utf8Length(const std::string& text);
