/*
 * Fits a rating for each player and year of one time-control class, by maximising a logistic
 * likelihood with Newton steps. Games are reduced to periods (a player in a year) and scores
 * between pairs of periods; virtual draws then tie a period to the player's neighbouring years, to
 * header ratings and to a common level. ClassFit::Run fixes the order of the steps, since each
 * uses what the one before left in the shared vectors. Results and counters go to the RatingRun,
 * which outlives the fit: the other classes read the class 0 ratings from its rows, so class 0 has
 * to be computed before them.
 */
#include "tools/ratings/rating_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/time_control.h"

namespace {

constexpr std::uint32_t kReadBlock = 65536;
constexpr int kMaxIterations = 60;
constexpr int kMaxSolveSteps = 5000;
constexpr int kMaxMinimumPasses = 20;
constexpr double kClampStep = 400;
constexpr double kSmallStep = 0.05;
constexpr double kMaxDeviationValue = 999;
constexpr unsigned kWindowYears = 2;
constexpr unsigned kInterpolationYears = 5;
constexpr double kStartRating = 2000;
// Puts the logistic curve on the scale where 400 points mean odds of ten to one.
const double kLogistic = std::log(10.0) / 400.0;

// Where the progress of each class starts and how much of it the class takes.
constexpr double kProgressBase[kRatingClasses] = {0, 80, 90};
constexpr double kProgressShare[kRatingClasses] = {80, 10, 10};

// One unknown of the fit. gradient and diagonal are rebuilt in every Newton iteration; games is
// first counted while reading and counted again once dropped careers are known.
struct Period {
  std::uint32_t player = 0;
  unsigned year = 0;
  std::uint32_t games = 0;
  double eloSum = 0;
  std::uint32_t eloCount = 0;
  double rating = 0;
  double gradient = 0;
  double diagonal = 0;
  double deviation = kMaxDeviationValue;
  std::uint32_t career = 0;
  // False takes the period out of the equations altogether, while published only decides whether
  // its own rating is shown.
  bool inFit = true;
  bool published = false;
};

// An opponent or a link of a period: n games (or a link's weight) with the
// period's own score s over them.
struct Opponent {
  // Index into periods_, not a player number.
  std::uint32_t other;
  double n;
  double s;
};

struct PairScore {
  std::uint32_t n = 0;
  double s = 0;  // of the period with the smaller index
};

// Two games are the same game when date, result, plies and both players are.
struct GameKey {
  PackedDate date;
  unsigned result;
  unsigned plies;
  std::uint32_t white;
  std::uint32_t black;
  bool operator==(const GameKey&) const = default;
};
// Only spreads the keys over the buckets; equality is decided by all five fields, so two different
// games with one hash are not merged.
struct GameKeyHash {
  std::size_t operator()(const GameKey& k) const {
    std::uint64_t h = (std::uint64_t(k.date) << 40) ^ (std::uint64_t(k.result) << 60) ^
                      (std::uint64_t(k.plies) << 20) ^ (std::uint64_t(k.white) << 32) ^ k.black;
    h ^= std::uint64_t(k.white) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return std::size_t(h);
  }
};

// Expected score for a rating difference: 0 gives 0.5, 400 gives 10/11 or about 0.91, and -400
// gives about 0.09.
double expected(double difference) { return 1.0 / (1.0 + std::exp(-kLogistic * difference)); }

// Expects a name already in lower case. Trailing dots and blanks are cut first, so "unknown."
// counts as unknown; the words match anywhere in the name, so "simultan" also catches
// "simultaneous".
bool casualEventName(const std::string& lower) {
  std::string name = lower;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '\t'))
    name.pop_back();
  if (name.empty() || name == "?" || name == "-" || name == "*" || name == "unknown" ||
      name == "inconnu")
    return true;
  static constexpr const char* words[] = {"casual",   "offhand",    "off-hand", "friendly",
                                          "training", "exhibition", "simultan", "partie libre"};
  for (const char* w : words)
    if (name.find(w) != std::string::npos) return true;
  return false;
}

// The state of one fit, meant for a single call of Run. It keeps references to the run and its
// settings, which must outlive it.
class ClassFit {
 public:
  ClassFit(RatingRun& run, int timeControl, unsigned anchorYear)
      : run_(run), s_(*run.settings), c_(timeControl), anchorYear_(anchorYear) {}

  ErrorCode Run() {
    if (const ErrorCode e = ReadGames(); e != OK) return e;
    FormCareers();
    ApplyCareerMinimums();
    BuildOpponentLists();
    AddLinks();
    SetTargetsAndStarts();
    Iterate();
    Publish();
    Output();
    return OK;
  }

 private:
  // Finds or creates the period. It hands out an index because periods_ may move its elements when
  // it grows.
  std::uint32_t PeriodIndexOf(std::uint32_t player, unsigned year) {
    // The year fills the low 16 bits, so two different pairs of player and year never share a key.
    const std::uint64_t key = std::uint64_t(player) * 65536 + year;
    const auto [at, added] = periodOf_.try_emplace(key, std::uint32_t(periods_.size()));
    if (added) {
      Period p;
      p.player = player;
      p.year = year;
      periods_.push_back(p);
    }
    return at->second;
  }

  void Progress(double percent) {
    int whole = int(percent);
    if (whole > 99) whole = 99;
    if (whole < 0) whole = 0;
    // The last value is kept in the run, so a percentage is not reported twice in a row, even
    // across classes.
    if (whole == run_.lastPercent) return;
    run_.lastPercent = whole;
    if (run_.progress) run_.progress(whole);
  }

  // The time-control class of a game for this run, or -1 when the game is
  // not this run's; counts exclusions and disagreements in the classical run.
  int GameClass(const IndexEntry& e) {
    const std::uint32_t event = e.GetEvent();
    const bool knownEvent = event < run_.events.size();
    if (!run_.online) {
      // An event number outside the table counts as class 0.
      const int cls = knownEvent ? run_.events[event].timeControl : 0;
      if (cls == kEventClassExcluded) {
        // Each class's fit reads all games again; counting in the class 0 run alone keeps an
        // excluded game from being counted several times.
        if (c_ == 0) ++run_.excluded;
        return -1;
      }
      return cls;
    }
    // Online games get their class from flags instead of the event name; a game marked both rapid
    // and blitz is excluded.
    const bool rapid = e.GetFlag(kFlagCustom1 + 1);
    const bool blitz = e.GetFlag(kFlagCustom1 + 2);
    if (e.GetFlag(kFlagCustom1 + 3) || e.GetFlag(kFlagCustom1 + 4) ||
        (knownEvent && run_.events[event].excludedWord) || (rapid && blitz)) {
      if (c_ == 0) ++run_.excluded;
      return -1;
    }
    const int byFlags = rapid ? 1 : blitz ? 2 : 0;
    if (c_ == 0 && knownEvent) {
      const int byName = run_.events[event].timeControl;
      // Only a name that clearly says 1 or 2 can disagree with the flags; a name of class 0 is no
      // evidence against them.
      if ((byName == 1 || byName == 2) && byName != byFlags) {
        ++run_.disagreements[event];
        ++run_.disagreementTotal;
      }
    }
    return byFlags;
  }

  // A word counts only when its top four bits are zero and the lower twelve hold at least 1000:
  // 0x0960 adds 2400, 0x1960 adds nothing.
  void AddElo(Period& p, std::uint16_t word) {
    const unsigned rating = word & 0x0FFF;
    if ((word >> 12) == 0 && rating >= 1000) {
      p.eloSum += rating;
      ++p.eloCount;
    }
  }

  ErrorCode ReadGames() {
    const std::uint32_t total = run_.index->NumGames();
    std::vector<IndexEntry> block(std::min(total, kReadBlock));
    std::unordered_set<GameKey, GameKeyHash> seen;
    const std::vector<std::uint32_t>& playerOf = *run_.playerOf;
    for (std::uint32_t first = 0; first < total; first += kReadBlock) {
      const std::uint32_t n = std::min(kReadBlock, total - first);
      if (run_.index->ReadEntries(block.data(), first, n) != OK) return ERROR_FileRead;
      for (std::uint32_t i = 0; i < n; ++i) {
        const IndexEntry& e = block[i];
        if (GameClass(e) != c_) continue;
        const std::uint32_t event = e.GetEvent();
        if (s_.noUnknownEvents && (event >= run_.events.size() || run_.events[event].casual)) {
          ++run_.excluded;
          continue;
        }
        if (e.GetDeleted()) {
          if (c_ == 0) ++run_.excluded;
          continue;
        }
        const unsigned year = e.GetYear();
        const unsigned result = e.GetResult();
        const std::uint32_t whiteId = e.GetWhite();
        const std::uint32_t blackId = e.GetBlack();
        // Games without a year or result, from a set-up position or with fewer than two plies are
        // passed over without being counted as excluded.
        if (e.GetFlag(kFlagNonStandardStart) || year == 0 || result == 0 || e.GetPlyCount() < 2 ||
            whiteId >= playerOf.size() || blackId >= playerOf.size())
          continue;
        const std::uint32_t w = playerOf[whiteId];
        const std::uint32_t b = playerOf[blackId];
        // Two name numbers may map to one player, which would make a game against oneself.
        if (w == b) continue;
        // The key uses mapped players, so copies of a game under two spellings mapped to one
        // player are still recognised. The first copy read is kept.
        if (!seen.insert(GameKey{e.GetDate(), result, e.GetPlyCount(), w, b}).second) {
          ++run_.duplicates;
          continue;
        }
        const std::uint32_t p = PeriodIndexOf(w, year);
        const std::uint32_t q = PeriodIndexOf(b, year);
        // With a scoreMax of 0.99, a win counts 0.99 and a loss 0.01. The two sides still add up
        // to 1, and a score below 1 keeps a run of wins from asking for an unlimited rating.
        const double whiteScore = result == 1 ? s_.scoreMax : result == 3 ? 0.5 : 1 - s_.scoreMax;
        // The smaller index goes in the high half and the score is kept from its side. With p = 7
        // and q = 3 the key holds 3 then 7, and 1 - whiteScore is added.
        const std::uint64_t key =
            p < q ? (std::uint64_t(p) << 32 | q) : (std::uint64_t(q) << 32 | p);
        PairScore& pair = pairs_[key];
        ++pair.n;
        pair.s += p < q ? whiteScore : 1 - whiteScore;
        ++periods_[p].games;
        ++periods_[q].games;
        // Header ratings of earlier years are ignored, both as anchors and in the output.
        if (year >= anchorYear_) {
          AddElo(periods_[p], e.GetWhiteRatingWord());
          AddElo(periods_[q], e.GetBlackRatingWord());
        }
        ++run_.games[c_];
      }
      // Reading takes the first 40% of the class's share: class 0 goes from 0 to 32 percent here.
      Progress(kProgressBase[c_] + kProgressShare[c_] * 0.4 * double(first + n) / double(total));
    }
    // Pairs in a fixed order, so that two runs give the same file.
    sortedPairs_.assign(pairs_.begin(), pairs_.end());
    std::sort(sortedPairs_.begin(), sortedPairs_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    pairs_.clear();
    return OK;
  }

  // Numbers the careers along order_, so the periods of one career lie side by side in ascending
  // years. AddLinks and Publish rely on this.
  void FormCareers() {
    order_.resize(periods_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (periods_[a].player != periods_[b].player) return periods_[a].player < periods_[b].player;
      return periods_[a].year < periods_[b].year;
    });
    std::uint32_t career = 0;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      Period& p = periods_[order_[k]];
      if (k > 0) {
        const Period& before = periods_[order_[k - 1]];
        // With a careerGap of 3, the years 2000 and 2003 stay in one career, while 2000 and 2004
        // are split.
        if (before.player != p.player || int(p.year) - int(before.year) > s_.careerGap) ++career;
      }
      p.career = career;
    }
    careerCount_ = order_.empty() ? 0 : career + 1;
    // Filled even when no minimum applies, because Publish looks up every career here.
    careerDropped_.assign(careerCount_, false);
  }

  static std::uint32_t First(std::uint64_t key) { return std::uint32_t(key >> 32); }
  static std::uint32_t Second(std::uint64_t key) { return std::uint32_t(key); }

  // Dropping a career takes games and opponents away from others, which may then fall below the
  // minimum themselves. The passes repeat until nothing more is dropped or the pass limit is
  // reached.
  void ApplyCareerMinimums() {
    minimumsApply_ = s_.minGames > 1 || s_.minOpponents > 1;
    if (!minimumsApply_) return;
    const std::size_t wanted = s_.minOpponents > 1 ? std::size_t(s_.minOpponents) : 0;
    for (int pass = 0; pass < kMaxMinimumPasses; ++pass) {
      std::vector<double> games(careerCount_, 0);
      std::vector<std::vector<std::uint32_t>> opponents(careerCount_);
      auto meet = [&](std::uint32_t career, std::uint32_t otherPlayer) {
        std::vector<std::uint32_t>& list = opponents[career];
        // Only reaching the wanted number matters, so the list stops there and the linear search
        // stays short. With wanted at 0 nothing is collected.
        if (list.size() >= wanted) return;
        if (std::find(list.begin(), list.end(), otherPlayer) == list.end())
          list.push_back(otherPlayer);
      };
      for (const auto& [key, pair] : sortedPairs_) {
        const Period& a = periods_[First(key)];
        const Period& b = periods_[Second(key)];
        if (careerDropped_[a.career] || careerDropped_[b.career]) continue;
        games[a.career] += pair.n;
        games[b.career] += pair.n;
        // Opponents are counted as players: meeting two careers of the same player counts once.
        meet(a.career, b.player);
        meet(b.career, a.player);
      }
      std::uint64_t dropped = 0;
      for (std::uint32_t k = 0; k < careerCount_; ++k) {
        if (careerDropped_[k]) continue;
        if (games[k] < s_.minGames || (s_.minOpponents > 1 && opponents[k].size() < wanted)) {
          careerDropped_[k] = true;
          ++dropped;
        }
      }
      run_.underMinimum += dropped;
      if (dropped == 0) break;
    }
    // With hide set, dropped careers stay in the fit and still affect their opponents' ratings;
    // Publish withholds their own.
    if (s_.hide) return;
    for (Period& p : periods_) {
      if (!careerDropped_[p.career]) continue;
      p.inFit = false;
      p.eloCount = 0;
      p.eloSum = 0;
    }
  }

  void BuildOpponentLists() {
    lists_.assign(periods_.size(), {});
    // The counts from reading include games against dropped periods, so they start again from the
    // games that enter the fit.
    for (Period& p : periods_) p.games = 0;
    for (const auto& [key, pair] : sortedPairs_) {
      const std::uint32_t a = First(key);
      const std::uint32_t b = Second(key);
      if (!periods_[a].inFit || !periods_[b].inFit) {
        run_.games[c_] -= pair.n;
        continue;
      }
      periods_[a].games += pair.n;
      periods_[b].games += pair.n;
      lists_[a].push_back({b, double(pair.n), pair.s});
      // Each pair is entered from both sides with complementary scores: 2.5 out of 4 for one is
      // 1.5 for the other. This symmetry is what the solver's matrix needs.
      lists_[b].push_back({a, double(pair.n), pair.n - pair.s});
    }
  }

  void AddLinks() {
    // Joins consecutive periods of a player by virtual draws, which pull the two ratings together
    // and carry information between years with few games.
    for (std::size_t k = 1; k < order_.size(); ++k) {
      const std::uint32_t a = order_[k - 1];
      const std::uint32_t b = order_[k];
      const Period& pa = periods_[a];
      const Period& pb = periods_[b];
      if (pa.player != pb.player || !pa.inFit || !pb.inFit) continue;
      // Without minimums the links also bridge career gaps; with them each career stands alone.
      if (minimumsApply_ && pa.career != pb.career) continue;
      // A link setting of 3 over two years weighs 1.5 games, with a score of 0.75 for each side. A
      // player has one period per year, so the difference is at least 1.
      const double weight = s_.link / double(pb.year - pa.year);
      lists_[a].push_back({b, weight, weight / 2});
      lists_[b].push_back({a, weight, weight / 2});
    }
  }

  void SetTargetsAndStarts() {
    target_.assign(periods_.size(), -1);
    for (std::size_t i = 0; i < periods_.size(); ++i) {
      Period& p = periods_[i];
      if (c_ != 0) {
        // The same key as in Output, where an earlier class 0 fit stored its rows. A class 0 row
        // with no games gives no target.
        const auto row = run_.rowOf.find(std::uint64_t(p.player) << 16 | p.year);
        if (row != run_.rowOf.end() && run_.rows[row->second].classes[0].games > 0)
          target_[i] = run_.rows[row->second].classes[0].rating;
      }
      // The start is the best guess at hand: the average header rating, then the class 0 rating,
      // then the common level.
      if (p.eloCount > 0)
        p.rating = p.eloSum / p.eloCount;
      else if (target_[i] >= 0)
        p.rating = target_[i];
      else
        p.rating = kStartRating;
    }
  }

  // Adds a virtual draw of weight w towards a fixed rating.
  void DrawTowards(Period& p, double w, double rating) {
    // At 200 points above the target e is about 0.76, so the gradient is negative and pulls the
    // rating down. The target is fixed, so only the diagonal grows and no off-diagonal element is
    // needed.
    const double e = expected(p.rating - rating);
    p.gradient += kLogistic * (w / 2 - w * e);
    p.diagonal += w * e * (1 - e) * kLogistic * kLogistic;
  }

  // Each round takes the gradient and the negated second derivatives at the current ratings,
  // solves for a step of all ratings together, and applies it.
  void Iterate() {
    const std::size_t n = periods_.size();
    std::vector<double> x(n), r(n), z(n), p(n), hp(n);
    // Off-diagonal elements, in the order of the lists.
    std::vector<std::vector<double>> off(n);
    int reported = kMaxIterations;
    for (int iteration = 1; iteration <= kMaxIterations; ++iteration) {
      for (std::size_t i = 0; i < n; ++i) {
        Period& pi = periods_[i];
        pi.gradient = 0;
        pi.diagonal = 0;
        off[i].assign(lists_[i].size(), 0);
        if (!pi.inFit) continue;
        for (std::size_t j = 0; j < lists_[i].size(); ++j) {
          const Opponent& o = lists_[i][j];
          const double e = expected(pi.rating - periods_[o.other].rating);
          // The curvature of the pair's likelihood, greatest at equal ratings. It enters the
          // diagonal with a plus sign and the off-diagonal element with a minus sign.
          const double h = o.n * e * (1 - e) * kLogistic * kLogistic;
          pi.gradient += kLogistic * (o.s - o.n * e);
          pi.diagonal += h;
          off[i][j] = -h;
        }
        // The anchor has its full weight from five header ratings on; two of them give 0.4 of it.
        if (pi.eloCount > 0)
          DrawTowards(pi, s_.anchor * std::min(1.0, pi.eloCount / 5.0), pi.eloSum / pi.eloCount);
        if (target_[i] >= 0) DrawTowards(pi, s_.classicalLink, target_[i]);
        // Game scores fix only rating differences. This pull towards a common level settles the
        // absolute height, also for groups of players who never met each other.
        DrawTowards(pi, s_.recall, kStartRating);
      }
      Solve(off, x, r, z, p, hp);

      double largest = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (!periods_[i].inFit) continue;
        // Far from the solution a Newton step can overshoot, so a single rating moves at most 400
        // points per round.
        const double step = std::clamp(x[i], -kClampStep, kClampStep);
        periods_[i].rating += step;
        largest = std::max(largest, std::fabs(step));
      }
      // Goes on from the 40% used by reading and reaches the full share at iteration 40: iteration
      // 20 stands at 0.7, which is 56 percent for class 0.
      Progress(kProgressBase[c_] +
               kProgressShare[c_] * std::min(1.0, 0.4 + 0.6 * (iteration / 40.0)));
      // The small last step has been applied but is not counted in the reported number.
      if (largest < kSmallStep) {
        reported = iteration - 1;
        break;
      }
    }
    run_.iterations[c_] = reported;
    for (Period& p : periods_) {
      double d = kMaxDeviationValue;
      // Uses the period's own curvature alone and treats the other ratings as known. A hundred
      // games between equals would give about 35 points; a period outside the fit has a zero
      // diagonal and keeps 999.
      if (p.diagonal > 0) d = 1 / std::sqrt(p.diagonal);
      p.deviation = d >= kMaxDeviationValue ? kMaxDeviationValue : d;
    }
  }

  // Solves H x = g by conjugate gradients, the diagonal as preconditioner.
  void Solve(const std::vector<std::vector<double>>& off, std::vector<double>& x,
             std::vector<double>& r, std::vector<double>& z, std::vector<double>& p,
             std::vector<double>& hp) {
    const std::size_t n = periods_.size();
    // The matrix in flat arrays, read in the same order as the lists (the
    // sums, and so the ratings, are the same to the last bit): the products
    // below run up to thousands of times per iteration.
    std::vector<std::size_t> rowStart(n + 1, 0);
    // Prefix sums of the row lengths: lists of 2 and 3 entries with a period outside the fit
    // between them give 0, 2, 2, 5.
    for (std::size_t i = 0; i < n; ++i)
      rowStart[i + 1] = rowStart[i] + (periods_[i].inFit ? lists_[i].size() : 0);
    std::vector<double> offFlat(rowStart[n]), diagonal(n);
    std::vector<std::uint32_t> otherFlat(rowStart[n]);
    std::vector<char> inFit(n), solved(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Period& pi = periods_[i];
      diagonal[i] = pi.diagonal;
      inFit[i] = pi.inFit ? 1 : 0;
      // Rows without curvature are left at a zero step, which also avoids dividing by their
      // diagonal.
      solved[i] = pi.inFit && pi.diagonal > 0 ? 1 : 0;
      if (!pi.inFit) continue;
      for (std::size_t j = 0; j < lists_[i].size(); ++j) {
        offFlat[rowStart[i] + j] = off[i][j];
        otherFlat[rowStart[i] + j] = lists_[i][j].other;
      }
    }
    auto multiply = [&](const std::vector<double>& v, std::vector<double>& out) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!inFit[i]) {
          out[i] = 0;
          continue;
        }
        double sum = diagonal[i] * v[i];
        for (std::size_t k = rowStart[i]; k < rowStart[i + 1]; ++k)
          sum += offFlat[k] * v[otherFlat[k]];
        out[i] = sum;
      }
    };
    double rz = 0, start = 0;
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = 0;
      r[i] = solved[i] ? periods_[i].gradient : 0;
      z[i] = solved[i] ? r[i] / diagonal[i] : 0;
      p[i] = z[i];
      rz += r[i] * z[i];
      start += r[i] * r[i];
    }
    // With no gradient the step, already set to zero, is the solution.
    if (start == 0) return;
    for (int step = 0; step < kMaxSolveSteps; ++step) {
      multiply(p, hp);
      double curvature = 0;
      for (std::size_t i = 0; i < n; ++i) curvature += p[i] * hp[i];
      // Written as a negation so that a NaN also ends the loop; x keeps the steps made so far.
      if (!(curvature > 0)) break;
      const double alpha = rz / curvature;
      double residual = 0;
      for (std::size_t i = 0; i < n; ++i) {
        x[i] += alpha * p[i];
        r[i] -= alpha * hp[i];
        residual += r[i] * r[i];
      }
      // These are squared lengths, so the loop ends when the residual has shrunk to a millionth of
      // its start.
      if (residual <= 1e-12 * start) break;
      double next = 0;
      for (std::size_t i = 0; i < n; ++i) {
        z[i] = solved[i] ? r[i] / diagonal[i] : 0;
        next += r[i] * z[i];
      }
      // Makes the next direction conjugate to the last one; rz must still hold the old product at
      // this point.
      const double beta = next / rz;
      rz = next;
      for (std::size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
  }

  // Decides which periods show their own rating, then fills the others of kept careers from
  // published neighbours. Periods that get neither stay without a value and produce no output.
  void Publish() {
    const std::size_t n = periods_.size();
    value_.assign(n, 0);
    hasValue_.assign(n, false);
    // careerDropped_ is tested beside inFit because hidden careers are still in the fit.
    auto kept = [&](const Period& p) {
      return p.inFit && !careerDropped_[p.career] && p.games > 0;
    };
    // Window games: the period's own and those of its career within two years.
    std::vector<std::uint64_t> window(n, 0);
    if (s_.minWindow > 0) {
      for (std::size_t k = 0; k < order_.size(); ++k) {
        const Period& p = periods_[order_[k]];
        std::uint64_t sum = 0;
        for (std::size_t m = k; m-- > 0;) {
          const Period& q = periods_[order_[m]];
          // The career is compared first: within one career the years ascend, so the unsigned
          // difference cannot wrap.
          if (q.career != p.career || p.year - q.year > kWindowYears) break;
          sum += q.games;
        }
        // Starts at the period itself, which the backward walk left out, so its own games are
        // counted once. The window of 2003 thus covers 2001 to 2005.
        for (std::size_t m = k; m < order_.size(); ++m) {
          const Period& q = periods_[order_[m]];
          if (q.career != p.career || q.year - p.year > kWindowYears) break;
          sum += q.games;
        }
        window[order_[k]] = sum;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      Period& p = periods_[i];
      // A limit of zero or less is switched off.
      p.published = kept(p) && (s_.maxDeviation <= 0 || p.deviation <= s_.maxDeviation) &&
                    (s_.minWindow <= 0 || double(window[i]) >= s_.minWindow);
      if (p.published) {
        value_[i] = p.rating;
        hasValue_[i] = true;
      }
    }
    // Without these limits every kept period is already published, and nothing is left to fill in.
    if (s_.maxDeviation <= 0 && s_.minWindow <= 0) return;
    // Unpublished periods of kept careers take their value from the nearest
    // published periods of the career at most five years away.
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const std::uint32_t i = order_[k];
      const Period& p = periods_[i];
      if (!kept(p) || p.published) continue;
      const Period* before = nullptr;
      const Period* after = nullptr;
      for (std::size_t m = k; m-- > 0;) {
        const Period& q = periods_[order_[m]];
        if (q.career != p.career || p.year - q.year > kInterpolationYears) break;
        if (q.published) {
          before = &q;
          break;
        }
      }
      for (std::size_t m = k + 1; m < order_.size(); ++m) {
        const Period& q = periods_[order_[m]];
        if (q.career != p.career || q.year - p.year > kInterpolationYears) break;
        if (q.published) {
          after = &q;
          break;
        }
      }
      if (before && after) {
        // With 2100 in 2000 and 2200 in 2004, the year 2001 has t = 0.25 and gets 2125.
        const double t = double(p.year - before->year) / double(after->year - before->year);
        value_[i] = before->rating + t * (after->rating - before->rating);
      } else if (before || after) {
        // With a neighbour on one side only, its rating is taken over unchanged.
        value_[i] = (before ? before : after)->rating;
      } else {
        continue;
      }
      hasValue_[i] = true;
    }
  }

  void Output() {
    for (std::size_t i = 0; i < periods_.size(); ++i) {
      if (!hasValue_[i]) continue;
      const Period& p = periods_[i];
      const std::uint64_t key = std::uint64_t(p.player) << 16 | p.year;
      // A row is shared by all classes of one player and year, so a later class adds its record to
      // the row an earlier one made.
      const auto [at, added] = run_.rowOf.try_emplace(key, run_.rows.size());
      if (added) {
        RatingRow row;
        row.player = p.player;
        row.year = p.year;
        run_.rows.push_back(row);
      }
      ClassRecord& record = run_.rows[at->second].classes[c_];
      record.rating = roundRating(value_[i]);
      record.games = int(p.games);
      // The cast cuts the fraction off, so 34.7 is stored as 34, unlike the ratings, which are
      // rounded.
      record.deviation = int(p.deviation);
      record.headerElo = p.eloCount > 0 ? roundRating(p.eloSum / p.eloCount) : 0;
    }
  }

  RatingRun& run_;
  const RatingSettings& s_;
  const int c_;
  const unsigned anchorYear_;
  std::vector<Period> periods_;
  std::unordered_map<std::uint64_t, std::uint32_t> periodOf_;
  std::unordered_map<std::uint64_t, PairScore> pairs_;
  std::vector<std::pair<std::uint64_t, PairScore>> sortedPairs_;
  std::vector<std::uint32_t> order_;  // periods by player, then year
  std::uint32_t careerCount_ = 0;
  std::vector<bool> careerDropped_;
  bool minimumsApply_ = false;
  std::vector<std::vector<Opponent>> lists_;
  std::vector<double> target_;  // classical rating of the same year, -1 none
  std::vector<double> value_;
  std::vector<bool> hasValue_;
};

}  // namespace

// Halves go away from zero: 2100.5 becomes 2101.
int roundRating(double value) { return int(std::lround(value)); }

// A null name is treated as empty, which casualEventName counts as casual. Only the letters A to Z
// are lowered, so the bytes of accented UTF-8 characters stay as they are.
EventClass classifyEventName(const char* name) {
  EventClass event;
  std::string lower = name != nullptr ? name : "";
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const int cls = classifyEvent(lower.c_str(), false, false, false, false, false);
  // A negative class becomes the marker that GameClass tests for.
  event.timeControl = cls < 0 ? kEventClassExcluded : std::uint8_t(cls);
  event.excludedWord = eventHasExcludedWord(lower.c_str());
  event.casual = casualEventName(lower);
  return event;
}

// Each call starts with a fresh ClassFit. A failed index read returns before Output, so no rows
// are added, though the counters in the run may have moved.
ErrorCode computeRatings(RatingRun& run, int timeControl, unsigned anchorYear) {
  return ClassFit(run, timeControl, anchorYear).Run();
}
