// The rating tool on databases written by the tests: the command line, its
// lines and exit codes, and the fit on tournaments whose strengths are known.
#include "tools/ratings/rating_tool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "tests/support/scratch_dir.h"
#include "tests/tools/rating_base.h"

namespace {

// The result of one run of the tool, whether called in this process or started as a program.
struct ToolRun {
  // Stays -1 when the program could not be started or did not exit normally, so it never equals an
  // expected 0 or 1.
  int exitCode = -1;
  std::string output;
};

// The tool in this process (sanitizers see it), its lines caught in a file.
ToolRun runTool(std::vector<std::string> args) {
  // A program name goes first, as in the argv of a real process. It must be inserted before the
  // loop takes pointers, because inserting moves the strings.
  args.insert(args.begin(), "vqclassement");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the call
  // returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  FILE* out = std::tmpfile();
  ToolRun run;
  // The count is taken from args and so leaves out the closing null pointer in argv.
  run.exitCode = runRatingTool(int(args.size()), argv.data(), out);
  // The tool left the position at the end of what it wrote. Going back to the start also makes the
  // switch from writing to reading valid.
  std::rewind(out);
  // c is an int, so that a byte of 0xFF, once read, still differs from EOF.
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) run.output.push_back(char(c));
  std::fclose(out);
  return run;
}

// The program itself, for what only a process shows (its exit status).
ToolRun runProgram(const std::string& args) {
  ToolRun run;
  // The shell splits args at spaces, so paths with spaces would break apart. Error output is
  // joined to the normal output, and a test sees both as one text.
  FILE* pipe = popen((std::string(VQCLASSEMENT) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads until the program closes its end. Waiting for its exit first could block both sides once
  // the pipe is full.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, n);
  // pclose waits for the program and returns a wait status, not the exit code. A program ended by
  // a signal has no exit code and is reported as -1.
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops one closing newline before searching, so "a\nb\n" gives "b" and not an empty line. Text
// without a newline is returned whole.
std::string lastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  const std::size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// The ratings file as fields: name -> year -> the 15 numbers.
using RatingsTable = std::map<std::string, std::map<unsigned, std::vector<int>>>;
// Cuts a line at its first tab, since names may hold spaces, and reads the rest as integers. The
// first of these is the year, which is also the inner key, so a second line for the same name and
// year would replace the first.
RatingsTable readRatings(const std::string& path) {
  RatingsTable table;
  std::istringstream in(readText(path));
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    std::istringstream fields(line.substr(tab + 1));
    std::vector<int> numbers;
    for (int v; fields >> v;) numbers.push_back(v);
    EXPECT_EQ(numbers.size(), 15u) << line;
    table[line.substr(0, tab)][unsigned(numbers[0])] = numbers;
  }
  return table;
}
// Positions in the 15 numbers, with the year at 0. Position 3 is the margin printed after the
// plus-minus sign.
constexpr int kRating = 1, kGames = 2, kHeaderElo = 4;
// Offsets, not positions: the rapid rating is at 5 + 1 = 6 and the blitz games are at 9 + 2 = 11.
// Position 5 itself holds the birth year.
constexpr int kRapid = 5, kBlitz = 9;  // added to a classical field number

const std::string kUsage =
    "Usage: vqclassement [--ancre-depuis YEAR] [--ancre-rapide-depuis YEAR] [--joueur NAME]... "
    "[--orthographe spelling.ksp] [--fusion|--sans-fusion] [--naissances F] [--sans-fichier] "
    "base[.ki4]\n";

// Options that publish every fitted period of even the smallest fixture.
const std::vector<std::string> kSmall = {"--min-parties", "1", "--min-adversaires", "1",
                                         "--min-fenetre", "0"};
// The first list is taken by value, so kSmall stays as it is for the next test.
std::vector<std::string> withArgs(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The score expected at a lead of d points: 0.5 for d = 0 and 1 / 1.1 = 0.909 for d = 400. The
// values for d and -d add up to 1.
double expectedScore(double d) { return 1 / (1 + std::pow(10.0, -d / 400)); }

TEST(RatingTool, CommandLine) {
  ScratchDir dir;
  const std::string base = dir.File("b");
  writeRatedBase(base, {{"A", "B", 2000, 1}, {"B", "A", 2000, 3}});
  // Wrong usage and unreadable files both end with 1, and the text tells them apart. The two
  // "missing" cases expect the same message, so a given .ki4 suffix must not be doubled.
  const struct {
    std::string args;
    int exitCode;
    std::string output;
  } cases[] = {
      {"", 1, kUsage},
      {"--sans-fichier --fusion", 1, kUsage},
      {base + " --lien", 1, kUsage},
      {"--lien", 1, kUsage},
      {"--unknown " + base, 1, kUsage},
      {"-x " + base, 1, kUsage},
      {dir.File("missing"), 1, "ERREUR opening the index " + dir.File("missing") + ".ki4\n"},
      {dir.File("missing.ki4"), 1, "ERREUR opening the index " + dir.File("missing") + ".ki4\n"},
      {"--naissances " + dir.File("none") + " " + base, 1,
       "ERREUR reading " + dir.File("none") + "\n"},
  };
  for (const auto& c : cases) {
    const ToolRun run = runProgram(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
    // The whole output is compared, so no progress or name line may come before the error.
    EXPECT_EQ(run.output, c.output) << c.args;
  }
  // Of two bases the last counts, with or without its suffix.
  for (const std::string& args : {dir.File("missing") + " " + base, base + ".ki4"}) {
    // The option stands after the base here, so options have to be accepted in that place too.
    const ToolRun run = runProgram(args + " --sans-fichier");
    EXPECT_EQ(run.exitCode, 0) << args;
    EXPECT_EQ(lastLine(run.output).compare(0, 3, "OK "), 0) << run.output;
  }
  // An index without its name file.
  std::remove((base + ".kn4").c_str());
  // This comes last because it damages the base that the runs above need.
  const ToolRun names = runProgram(base);
  EXPECT_EQ(names.exitCode, 1);
  EXPECT_EQ(names.output, "ERREUR reading the names " + base + ".kn4\n");
}

TEST(RatingTool, TwoPlayersMatchTheClosedForm) {
  ScratchDir dir;
  const std::string base = dir.File("b");
  // A scores 3 wins and a draw out of 4 against B.
  RatedGame again{"A", "B", 2000, 1};
  // Another month keeps this game from being counted as a copy of the first one, which has the
  // same players, year and result.
  again.month = 2;
  writeRatedBase(base, {{"A", "B", 2000, 1}, {"B", "A", 2000, 2}, again, {"B", "A", 2000, 3}});
  const ToolRun run = runTool(withArgs(kSmall, {base}));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The solution is symmetric about 2000: R = 2000 +- d/2 with
  // s - n E(d) + w/2 - w E(d/2) = 0 (w the recall towards 2000).
  const double s = 3 * 0.99 + 0.5, n = 4, w = 0.002;
  // Bisection: f falls as d grows, is 1.47 at d = 0 and negative at d = 2000, so the root lies
  // between. It is near d = 326, which puts A at about 2163 and B at about 1837.
  double lo = 0, hi = 2000;
  for (int i = 0; i < 200; ++i) {
    const double d = (lo + hi) / 2;
    // Above zero, A scored more than a lead of d predicts, so the lead must be larger and lo moves
    // up.
    const double f = s - n * expectedScore(d) + w / 2 - w * expectedScore(d / 2);
    (f > 0 ? lo : hi) = d;
  }
  const RatingsTable table = readRatings(base + ".vqc");
  ASSERT_EQ(table.size(), 2u);
  // The file holds whole numbers, hence a tolerance of one point.
  EXPECT_NEAR(table.at("A").at(2000)[kRating], 2000 + lo / 2, 1);
  EXPECT_NEAR(table.at("B").at(2000)[kRating], 2000 - lo / 2, 1);
  EXPECT_EQ(table.at("A").at(2000)[kGames], 4);
  EXPECT_EQ(lastLine(run.output)
                .compare(0, 55, "OK 2 lines, games: 4 classical, 0 rapid, 0 blitz (0 exc"),
            0)
      << run.output;
}

// Maximum likelihood of one period per player with the same virtual draws
// (the recall towards 2000), by Newton steps on the dense Hessian.
std::vector<double> bradleyTerry(int players, const std::vector<RatedGame>& games) {
  // k is the slope factor of the logistic curve: the expected score changes by k * e * (1 - e) for
  // one rating point. w must equal the weight in the closed form test.
  const double k = std::log(10.0) / 400, w = 0.002;
  // Turns "P12" into 12, so the games must carry the names that tournament() gives.
  auto index = [](const std::string& name) { return std::stoi(name.substr(1)); };
  std::vector<double> r(std::size_t(players), 2000);
  // A fixed number of steps with no test for convergence. Once the gradient is practically zero,
  // further steps change nothing that matters here.
  for (int iteration = 0; iteration < 100; ++iteration) {
    // g is the gradient of the log likelihood and h is its Hessian with the sign turned, so the
    // step x is added to the ratings.
    std::vector<double> g(std::size_t(players), 0);
    std::vector<std::vector<double>> h(std::size_t(players),
                                       std::vector<double>(std::size_t(players), 0));
    for (const RatedGame& game : games) {
      const int a = index(game.white), b = index(game.black);
      // The same 0.99 and 0.01 as in the closed form. With full points, a player who won every
      // game would be held back by the weak recall alone.
      const double sa = game.result == 1 ? 0.99 : game.result == 3 ? 0.5 : 0.01;
      const double e = expectedScore(r[a] - r[b]);
      // What one player gains the other loses, so the games alone leave the sum of the gradient at
      // zero.
      g[a] += k * (sa - e);
      g[b] -= k * (sa - e);
      // The four entries add up to zero in each row, because a game depends on the difference of
      // two ratings only. From games alone h would be singular.
      const double c = e * (1 - e) * k * k;
      h[a][a] += c;
      h[b][b] += c;
      h[a][b] -= c;
      h[b][a] -= c;
    }
    // The recall ties each player to 2000. This fixes the common level that the games leave open
    // and makes h invertible.
    for (int i = 0; i < players; ++i) {
      const double e = expectedScore(r[i] - 2000);
      // Equal to k * w * (0.5 - e): it pulls down above 2000 and up below it. At 2400, e is 0.909
      // and the pull is -0.409 * k * w.
      g[i] += k * (w / 2 - w * e);
      h[i][i] += w * e * (1 - e) * k * k;
    }
    // Gaussian elimination of h x = g.
    for (int col = 0; col < players; ++col) {
      // No rows are exchanged: h is symmetric and positive definite, so the diagonal stays above
      // zero during elimination.
      for (int row = col + 1; row < players; ++row) {
        const double f = h[row][col] / h[col][col];
        for (int j = col; j < players; ++j) h[row][j] -= f * h[col][j];
        g[row] -= f * g[col];
      }
    }
    std::vector<double> x(std::size_t(players), 0);
    // Back substitution from the last row up, since row i needs the x of the rows below it.
    for (int row = players - 1; row >= 0; --row) {
      double sum = g[row];
      for (int j = row + 1; j < players; ++j) sum -= h[row][j] * x[j];
      x[row] = sum / h[row][row];
    }
    // The ratings change only after the whole system is solved, so g and h were built from one and
    // the same r.
    for (int i = 0; i < players; ++i) r[i] += x[i];
  }
  return r;
}

// A seeded round of games among players of known strength, results drawn
// from the logistic model (a win or a loss, or a draw when `draws`).
std::vector<RatedGame> tournament(const std::vector<double>& strength, int games, unsigned seed,
                                  bool draws) {
  // The fixed seed gives the same games on every run with the same standard library. The
  // distributions below may differ between libraries.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, int(strength.size()) - 1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<RatedGame> out;
  for (int i = 0; i < games; ++i) {
    const int a = pick(random);
    // Drawn again until the players differ, so strength needs at least two entries or the loop
    // would not end.
    int b = pick(random);
    while (b == a) b = pick(random);
    const double e = expectedScore(strength[a] - strength[b]);
    const double u = unit(random);
    // u is below e with probability e, so White wins as often as the model says.
    unsigned result = u < e ? 1 : 2;
    // The band takes 0.15 from the wins and 0.15 from the losses, which keeps White's mean score
    // at e while e is between 0.15 and 0.85. For e = 0.6, White wins below 0.45 and draws up to
    // 0.75: 0.45 + 0.15 = 0.6.
    if (draws && std::fabs(u - e) < 0.15) result = 3;
    RatedGame g{"P" + std::to_string(a), "P" + std::to_string(b), 2005, result};
    // Distinct dates and plies, so that no two games are one game.
    g.month = 1 + unsigned(i % 12);
    // Month and day together repeat after 12 * 28 = 336 games, and then the plies go up by one.
    // Game 336 has the date of game 0 but 21 plies instead of 20.
    g.day = 1 + unsigned((i / 12) % 28);
    g.plies = 20 + unsigned(i / 336);
    out.push_back(g);
  }
  return out;
}

TEST(RatingTool, RecoversKnownStrengths) {
  const std::vector<double> strength = {-300, -200, -100, 0, 50, 150, 250, 350};
  const std::vector<RatedGame> games = tournament(strength, 4000, 12345, false);
  ScratchDir dir;
  const std::string base = dir.File("t");
  writeRatedBase(base, games);
  const ToolRun run = runTool({base});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const RatingsTable table = readRatings(base + ".vqc");
  ASSERT_EQ(table.size(), strength.size());
  // Games determine differences between players, not the level. Both lists are therefore centred
  // on their means before comparing: the true mean is 25, while the fit lies around 2000.
  double meanTrue = 0, meanFit = 0;
  for (std::size_t i = 0; i < strength.size(); ++i) {
    meanTrue += strength[i];
    meanFit += table.at("P" + std::to_string(i)).at(2005)[kRating];
  }
  meanTrue /= double(strength.size());
  meanFit /= double(strength.size());
  double squares = 0;
  for (std::size_t i = 0; i < strength.size(); ++i) {
    const double fitted = table.at("P" + std::to_string(i)).at(2005)[kRating] - meanFit;
    squares += std::pow(fitted - (strength[i] - meanTrue), 2);
  }
  // The root of the mean squared error, in rating points. It leaves room for chance in the drawn
  // results.
  EXPECT_LT(std::sqrt(squares / double(strength.size())), 20);

  // The same games as a plain maximum-likelihood fit computes them.
  const std::vector<double> plain = bradleyTerry(int(strength.size()), games);
  // Much stricter than the bound above, because both fits see the same results and chance in the
  // draw cancels out.
  for (std::size_t i = 0; i < strength.size(); ++i)
    EXPECT_NEAR(table.at("P" + std::to_string(i)).at(2005)[kRating], plain[i], 1) << i;
}

TEST(RatingTool, ThreePlayersWithDrawsAgreeWithThePlainFit) {
  // Draws enter both fits as 0.5, a case that the test above, with wins and losses only, leaves
  // out.
  const std::vector<RatedGame> games = tournament({0, 120, 300}, 60, 7, true);
  ScratchDir dir;
  const std::string base = dir.File("t");
  writeRatedBase(base, games);
  ASSERT_EQ(runTool(withArgs(kSmall, {base})).exitCode, 0);
  const RatingsTable table = readRatings(base + ".vqc");
  const std::vector<double> plain = bradleyTerry(3, games);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(table.at("P" + std::to_string(i)).at(2005)[kRating], plain[std::size_t(i)], 1);
}

TEST(RatingTool, ColoursDoNotMatter) {
  const std::vector<RatedGame> games = tournament({0, 100, 200, 250}, 300, 99, true);
  std::vector<RatedGame> swapped = games;
  for (RatedGame& g : swapped) {
    std::swap(g.white, g.black);
    // 3 - result turns 1 into 2 and 2 into 1; a draw, 3, has no side to turn.
    if (g.result != 3) g.result = 3 - g.result;
  }
  ScratchDir dir;
  writeRatedBase(dir.File("a"), games);
  writeRatedBase(dir.File("b"), swapped);
  ASSERT_EQ(runTool({dir.File("a")}).exitCode, 0);
  ASSERT_EQ(runTool({dir.File("b")}).exitCode, 0);
  // Compared byte for byte, so game counts, margins and line order must agree too, not just the
  // ratings.
  EXPECT_EQ(readText(dir.File("a.vqc")), readText(dir.File("b.vqc")));
  // Two missing files would also compare equal, since both read as empty.
  EXPECT_NE(readText(dir.File("a.vqc")), "");
}

// Games of `player` against `opponents`, `each` games against each, in one
// year, alternating colours and results.
std::vector<RatedGame> schedule(const std::string& player,
                                const std::vector<std::string>& opponents, int each, unsigned year,
                                unsigned elo = 0) {
  std::vector<RatedGame> out;
  unsigned day = 1;
  for (const std::string& o : opponents) {
    for (int i = 0; i < each; ++i, ++day) {
      // Colours repeat every two games and results every three, so six games give the player two
      // wins, a draw, two losses and a draw. With `each` at 2 the player wins both.
      RatedGame g{i % 2 ? o : player, i % 2 ? player : o, year, unsigned(1 + i % 3)};
      // day runs on across the opponents, so dates stay distinct for up to 336 games.
      g.month = 1 + (day / 28) % 12;
      g.day = 1 + day % 28;
      g.whiteElo = elo;
      g.blackElo = elo;
      out.push_back(g);
    }
  }
  return out;
}
std::vector<RatedGame> operator+(std::vector<RatedGame> a, const std::vector<RatedGame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RatingTool, CareerMinimums) {
  ScratchDir dir;
  const std::string base = dir.File("m");
  // "Lone" only ever met "B"; B, C, D meet each other.
  writeRatedBase(base, schedule("Lone", {"B"}, 20, 2000) + schedule("B", {"C", "D"}, 15, 2000) +
                           schedule("C", {"D"}, 15, 2000));
  ToolRun run = runTool({base});
  ASSERT_EQ(run.exitCode, 0);
  RatingsTable table = readRatings(base + ".vqc");
  EXPECT_EQ(table.count("Lone"), 0u);
  // 15 games against C and 15 against D. The 20 against Lone left the fit together with Lone.
  EXPECT_EQ(table.at("B").at(2000)[kGames], 30);
  EXPECT_NE(run.output.find(", 1 career periods under the minimum,"), std::string::npos)
      << run.output;
  // Hidden instead of dropped: still in the fit, so B's games count it.
  run = runTool({"--masquer", base});
  table = readRatings(base + ".vqc");
  EXPECT_EQ(table.count("Lone"), 0u);
  // 30 + 20: Lone's games now count for B, although Lone has no line of its own.
  EXPECT_EQ(table.at("B").at(2000)[kGames], 50);
  EXPECT_NE(run.output.find(", 1 career periods under the minimum,"), std::string::npos);

  // 2001 and 2020 are two careers of 12 games each: under 15 both go; with
  // a gap of 20 allowed they are one career of 24 games.
  const std::string gap = dir.File("gap");
  // B and C meet 30 times in both years, which keeps them above the minimum of 15, so X alone
  // depends on the gap.
  writeRatedBase(gap, schedule("X", {"B", "C"}, 6, 2001) + schedule("X", {"B", "C"}, 6, 2020) +
                          schedule("B", {"C"}, 30, 2001) + schedule("B", {"C"}, 30, 2020));
  runTool({"--min-parties", "15", "--min-fenetre", "0", gap});
  EXPECT_EQ(readRatings(gap + ".vqc").count("X"), 0u);
  // 2020 is 19 years after 2001, within the allowed 20, and 24 games pass the minimum of 15. The
  // window is off in both runs, so it cannot be what removes X.
  runTool({"--min-parties", "15", "--min-fenetre", "0", "--ecart-carriere", "20", gap});
  table = readRatings(gap + ".vqc");
  ASSERT_EQ(table.count("X"), 1u);
  EXPECT_EQ(table.at("X").size(), 2u);
}

TEST(RatingTool, DuplicatesAnchorsAndExclusions) {
  ScratchDir dir;
  const std::string base = dir.File("d");
  RatedGame twice{"A", "B", 2000, 1};
  // Same players, date and result as `twice`, but the event name excludes it, and it is not
  // counted as a duplicate.
  RatedGame simul{"A", "B", 2000, 1, "Simul Paris"};
  RatedGame deleted{"A", "B", 2000, 2};
  deleted.deleted = true;
  RatedGame blitz{"A", "B", 2000, 1, "World Blitz"};
  RatedGame casual{"A", "B", 2000, 1, "Casual game"};
  casual.day = 9;
  RatedGame unknownEvent{"A", "B", 2000, 3, "?"};
  unknownEvent.day = 10;
  writeRatedBase(
      base, schedule("A", {"B"}, 4, 1960, 2500) + schedule("A", {"B"}, 4, 2000, 2400) +
                std::vector<RatedGame>{twice, twice, simul, deleted, blitz, casual, unknownEvent});
  ToolRun run = runTool(withArgs(kSmall, {base}));
  ASSERT_EQ(run.exitCode, 0);
  // 11 is 8 scheduled games, one of the two copies of `twice`, the casual game and the one with
  // event "?". The simul and the deleted game are the 2 excluded.
  EXPECT_NE(run.output.find("games: 11 classical, 0 rapid, 1 blitz (2 excluded, 1 duplicates)"),
            std::string::npos)
      << run.output;
  RatingsTable table = readRatings(base + ".vqc");
  // Header Elo only from the anchor year (1971) on.
  EXPECT_EQ(table.at("A").at(1960)[kHeaderElo], 0);
  EXPECT_EQ(table.at("A").at(2000)[kHeaderElo], 2400);
  EXPECT_EQ(table.at("A").at(2000)[kBlitz + kGames], 1);
  EXPECT_EQ(table.at("A").at(2000)[kRapid + kGames], 0);
  run = runTool(withArgs(kSmall, {"--ancre-depuis", "1950", "--sans-tournoi-inconnu", base}));
  // The casual game and the one with event "?" move from classical to excluded: 11 - 2 = 9 and 2 +
  // 2 = 4. Scheduled games, which name no event, stay.
  EXPECT_NE(run.output.find("games: 9 classical, 0 rapid, 1 blitz (4 excluded, 1 duplicates)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readRatings(base + ".vqc").at("A").at(1960)[kHeaderElo], 2500);
}

TEST(RatingTool, OnlineBaseClassesComeFromTheFlags) {
  ScratchDir dir;
  const std::string base = dir.File("o");
  std::vector<RatedGame> games = schedule("A", {"B"}, 6, 2020);
  for (RatedGame& g : games) g.customFlags = {3};  // blitz
  RatedGame both{"A", "B", 2020, 1};
  // Flags 2 and 3 together give no clear class, and the game is excluded.
  both.customFlags = {2, 3};
  both.day = 20;
  RatedGame flagged{"A", "B", 2020, 1, "Rapid Cup"};  // the name says rapid, the flag blitz
  flagged.customFlags = {3};
  flagged.day = 21;
  RatedGame excluded{"A", "B", 2020, 1};
  excluded.customFlags = {4};
  excluded.day = 22;
  games.push_back(both);
  games.push_back(flagged);
  games.push_back(excluded);
  writeRatedBase(base, games, "Online");
  const ToolRun run = runTool(withArgs(kSmall, {base}));
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("NOMS 2 players, 2 after spelling (0 known variants), names kept "
                            "(Brix)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("DESACCORDS 1 games whose Brix flags and event name give different "
                            "time controls (flags kept)\n  1\tRapid Cup (name: rapid)\n"),
            std::string::npos)
      << run.output;
  // Six scheduled games and the flagged one make 7 blitz. The game with two flags and the one with
  // flag 4 are the 2 excluded.
  EXPECT_NE(run.output.find("games: 0 classical, 0 rapid, 7 blitz (2 excluded, 0 duplicates)"),
            std::string::npos)
      << run.output;
  const std::vector<int> a = readRatings(base + ".vqc").at("A").at(2020);
  for (int f : {kRating, kGames, kRating + kRapid, kGames + kRapid}) EXPECT_EQ(a[f], 0) << f;
  EXPECT_EQ(a[kBlitz + kGames], 7);
}

TEST(RatingTool, WindowInterpolationAndPlayerLines) {
  ScratchDir dir;
  const std::string base = dir.File("w");
  writeRatedBase(base, schedule("P", {"B", "C"}, 15, 2000) + schedule("P", {"B"}, 2, 2003) +
                           schedule("P", {"B", "C"}, 15, 2006, 2450) +
                           schedule("B", {"C"}, 30, 2000) + schedule("B", {"C"}, 30, 2003) +
                           schedule("B", {"C"}, 30, 2006));
  // "p" finds the player P, so case does not matter, and a name that nobody has is no error.
  ToolRun run = runTool({"--joueur", "p", "--joueur", "nobody", base});
  ASSERT_EQ(run.exitCode, 0);
  RatingsTable table = readRatings(base + ".vqc");
  const auto p = table.at("P");
  // 2003 has 2 games within two years: its value lies between its neighbours.
  ASSERT_EQ(p.size(), 3u);
  // 2003 lies halfway between 2000 and 2006, so interpolation gives the plain mean of the two
  // ratings.
  EXPECT_NEAR(p.at(2003)[kRating], (p.at(2000)[kRating] + p.at(2006)[kRating]) / 2.0, 1);
  EXPECT_EQ(p.at(2003)[kGames], 2);
  std::ostringstream lines;
  lines << "JOUEUR P\n";
  // The expected lines are built from the numbers in the file, so the printed lines and the file
  // must agree. The Elo mark is expected for 2006 alone, the one year whose games with P carry
  // header ratings.
  for (unsigned year : {2000u, 2003u, 2006u})
    lines << "  " << year << "\tclassical\t" << p.at(year)[kRating] << "\t" << p.at(year)[kGames]
          << " games\t\xC2\xB1 " << p.at(year)[3] << (year == 2006 ? "\t(Elo FIDE)" : "") << "\n";
  EXPECT_NE(run.output.find(lines.str() + "PROGRES 3 1 1\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("JOUEUR B"), std::string::npos);

  // Without the window 2003 stands on its own two wins, well above the
  // midpoint of its neighbours.
  run = runTool({"--min-fenetre", "0", base});
  // Three players with three years each.
  EXPECT_NE(run.output.find("OK 9 lines,"), std::string::npos) << run.output;
  table = readRatings(base + ".vqc");
  const auto& own = table.at("P");
  EXPECT_GT(own.at(2003)[kRating], (own.at(2000)[kRating] + own.at(2006)[kRating]) / 2.0 + 5);
}

TEST(RatingTool, ProgressLinesRiseAndAreNotRepeated) {
  ScratchDir dir;
  const std::string base = dir.File("p");
  writeRatedBase(base, tournament({0, 100, 200}, 300, 3, true));
  const ToolRun run = runTool({"--sans-fichier", base});
  ASSERT_EQ(run.exitCode, 0);
  std::istringstream in(run.output);
  // Starting at -1 lets the first line report 0 percent.
  int last = -1, count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 10, "PROGRES 0 ") != 0) continue;
    const int percent = std::stoi(line.substr(10));
    EXPECT_GT(percent, last) << line;
    EXPECT_LE(percent, 99);
    last = percent;
    ++count;
  }
  // Without this the test would pass on an output with no progress lines at all.
  EXPECT_GT(count, 3);
  EXPECT_EQ(run.output.compare(0, 13, "NOMS 3 player"), 0);
  EXPECT_FALSE(std::ifstream(base + ".vqc").good());
}

}  // namespace
