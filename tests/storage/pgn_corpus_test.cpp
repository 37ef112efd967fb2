// The PGN parser against Debian's pgn-extract on the real-game corpus.
//
// Both read the same text: a sample of each corpus file (three runs of 1000
// games spread over the file, or the whole file when it is smaller), and the
// whole corpus in the DISABLED_ test (run it with
// --gtest_also_run_disabled_tests; CI does not). For every game pgn-extract
// accepts, our game must agree on the tags, the main line in SAN (check signs
// included), the ply count and the final position. Games pgn-extract rejects
// are error recovery, which is ours; they only have to parse.
//
// Known, deliberate differences the comparison allows for:
// - we keep player names normalised (blanks around commas, "Van", a rating
//   in parentheses moved to the Elo field) and store an empty name tag as "?";
// - dates, results, ECO codes and ratings are compared as values;
// - legacy-encoded values are ours in UTF-8: the oracle's bytes are decoded
//   with iconv from the usual Western code pages and one must match;
// - an en-passant square in the final FEN that pgn-extract omits (ours marks
//   it whenever a pawn stands beside the double step);
// - games of other variants (Chess960, Atomic, Crazyhouse, ...) are skipped:
//   the system reads standard chess.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/eco_code.h"
#include "core/packed_date.h"
#include "tests/storage/pgn_extract_oracle.h"
#include "tests/storage/pgn_test_support.h"
#include "tests/support/missing_oracle.h"

namespace {

using pgn_oracle::OracleGame;
using pgn_test::GameFacts;

std::string corpusPath(const std::string& name) {
  return std::string(VORQ_SHARED_DIR) + "/corpus/" + name + ".pgn.gz";
}

std::string stripBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

// Player names compared without blanks (our normalisation moves them) and
// with the case of "van" and of the "De" after it ignored.
std::string looseName(std::string s) {
  s = stripBlanks(s);
  if (s.compare(0, 3, "van") == 0) s[0] = 'V';
  if (s.compare(0, 5, "VanDe") == 0) s[3] = 'd';
  if (s.empty()) s = "?";
  return s;
}

// The candidate UTF-8 forms of an oracle value: itself when it is valid
// UTF-8, else its decodings from the Western code pages.
std::vector<std::string> decodings(const std::string& v) {
  if (pgn_oracle::isValidUtf8(v)) return {v};
  std::vector<std::string> out;
  for (const char* cs : {"ISO-8859-1", "CP1252", "CP850", "CP437", "ISO-8859-2", "ISO-8859-15"}) {
    std::string d = pgn_oracle::iconvToUtf8(v, cs);
    if (!d.empty()) out.push_back(d);
  }
  return out;
}

bool matchesSome(const std::string& ours, const std::string& theirs, bool names) {
  for (const std::string& d : decodings(theirs)) {
    if (names ? looseName(ours) == looseName(d) : ours == d) return true;
  }
  return false;
}

// A date text read independently: year.month.day, '?' parts unknown.
std::uint32_t expectedDate(const std::string& text) {
  unsigned part[3] = {0, 0, 0};
  int i = 0;
  for (std::size_t p = 0; p < text.size() && i < 3; ++p) {
    char c = text[p];
    if (c == '.') {
      ++i;
      continue;
    }
    if (c >= '0' && c <= '9') part[i] = part[i] * 10 + static_cast<unsigned>(c - '0');
    if (part[i] > 100000) part[i] = 100000;
  }
  unsigned y = part[0] >= 2048 ? 0 : part[0];
  if (part[1] > 12) return makeDate(y, 0, 0);
  return makeDate(y, part[1], part[2] < 32 ? part[2] : 0);
}

int expectedResult(const std::string& r) {
  if (r.compare(0, 3, "1-0") == 0) return 1;
  if (r.compare(0, 3, "0-1") == 0) return 2;
  if (r.compare(0, 3, "1/2") == 0) return 3;
  return 0;
}

// ECO code from the layout of the code: letter * 13100 + number * 131 + 1.
bool expectedEco(const std::string& v, std::uint16_t& code) {
  if (v.size() < 3) return false;
  char l = v[0];
  if (l >= 'a' && l <= 'e') l = static_cast<char>(l - 'a' + 'A');
  if (l < 'A' || l > 'E' || !isdigit(static_cast<unsigned char>(v[1])) ||
      !isdigit(static_cast<unsigned char>(v[2])) || v.size() != 3)
    return false;
  code =
      static_cast<std::uint16_t>((l - 'A') * 13100 + ((v[1] - '0') * 10 + (v[2] - '0')) * 131 + 1);
  return true;
}

unsigned numericValue(const std::string& v) {
  unsigned n = 0;
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ')) ++i;
  for (; i < v.size() && isdigit(static_cast<unsigned char>(v[i])); ++i)
    n = std::min(n * 10 + (v[i] - '0'), 100000u);
  return n;
}

bool isStandardVariant(const OracleGame& o) {
  const std::string* v = o.Tag("Variant");
  if (!v) return true;
  for (const char* ok :
       {"Standard", "standard", "normal", "From Position", "King of the Hill", "Three-check"})
    if (*v == ok) return true;
  return false;
}

std::vector<std::string> fields(const std::string& fen) {
  std::vector<std::string> out;
  std::istringstream in(fen);
  std::string f;
  while (in >> f) out.push_back(f);
  return out;
}

// The final positions agree on every field, with three allowances: an
// en-passant square may be ours alone; castling rights written as rook files
// (Shredder-FEN, after a set-up with rooks off the corners) are not compared;
// and after a null move the half-move clocks may differ (ours counts the null
// move as a half-move).
bool sameFinalFen(const std::string& ours, const std::string& theirs, bool nullMoves) {
  std::vector<std::string> a = fields(ours), b = fields(theirs);
  if (a.size() != 6 || b.size() != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (a[i] == b[i]) continue;
    if (i == 2 && b[i].find_first_not_of("KQkq-") != std::string::npos) continue;
    if (i == 3 && b[i] == "-") continue;
    if (i == 4 && nullMoves) continue;
    return false;
  }
  return true;
}

const char* const kRatingWords[] = {"Elo", "Rating", "Rapid", "ICCF", "USCF", "DWZ", "ECF"};

bool isRatingTag(const std::string& name, bool& white, int& type) {
  for (const char* colour : {"White", "Black"}) {
    if (name.compare(0, 5, colour) != 0) continue;
    for (int t = 0; t < 7; ++t)
      if (name.substr(5) == kRatingWords[t]) {
        white = colour[0] == 'W';
        type = t;
        return true;
      }
  }
  return false;
}

// The first difference between the oracle's game and ours, or "".
std::string compareGame(const OracleGame& o, const GameFacts& g) {
  std::ostringstream why;
  auto tagOr = [&](const char* n) {
    const std::string* v = o.Tag(n);
    return v ? *v : std::string("?");
  };

  struct Field {
    const char* name;
    const std::string& ours;
  };
  for (const Field& f : {Field{"Event", g.event}, Field{"Site", g.site}, Field{"Round", g.round}}) {
    std::string t = tagOr(f.name);
    if (t.empty()) t = "?";
    if (!matchesSome(f.ours, t, false))
      return std::string(f.name) + ": ours '" + f.ours + "' theirs '" + t + "'";
  }
  std::uint16_t nameElo[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    std::string t = tagOr(c == 0 ? "White" : "Black");
    const std::string& ours = c == 0 ? g.white : g.black;
    std::string s = stripBlanks(t);
    if (s.size() > 6 && s[s.size() - 6] == '(' && s.back() == ')' &&
        s.find_first_not_of("0123456789", s.size() - 5) == s.size() - 1) {
      nameElo[c] =
          static_cast<std::uint16_t>(std::min(numericValue(s.substr(s.size() - 5, 4)), 4000u));
      t = t.substr(0, t.rfind('('));
    }
    if (!matchesSome(ours, t, true))
      return std::string(c ? "Black" : "White") + ": ours '" + ours + "' theirs '" + t + "'";
  }
  if (g.date != expectedDate(tagOr("Date"))) return "Date: theirs " + tagOr("Date");
  if (const std::string* ed = o.Tag("EventDate")) {
    if (g.eventDate != expectedDate(*ed)) return "EventDate: theirs " + *ed;
  } else if (g.eventDate != 0) {
    return "EventDate: ours set, theirs none";
  }
  const int result = expectedResult(o.result.empty() ? tagOr("Result") : o.result);
  if (g.result != result) return "Result: ours " + std::to_string(g.result) + " theirs " + o.result;
  if (const std::string* eco = o.Tag("ECO")) {
    std::uint16_t code;
    if (expectedEco(*eco, code) && g.eco != code) return "ECO: theirs " + *eco;
  } else if (g.eco != 0) {
    return "ECO: ours set, theirs none";
  }

  // Ratings: each colour's rating comes from one of its rating tags (or the
  // name); the others, and zero ratings, may be extra tags or dropped.
  for (int c = 0; c < 2; ++c) {
    const std::uint16_t elo = c == 0 ? g.whiteElo : g.blackElo;
    const int type = c == 0 ? g.whiteType : g.blackType;
    if (elo == 0) continue;
    bool found = nameElo[c] == elo;
    for (const auto& t : o.tags) {
      bool white;
      int tt;
      if (isRatingTag(t.first, white, tt) && white == (c == 0) && tt == type &&
          std::min(numericValue(t.second), 4000u) == elo)
        found = true;
    }
    if (!found)
      return std::string("rating of ") + (c ? "Black" : "White") + ": ours " + std::to_string(elo);
  }

  // Extra tags: each of theirs is ours too (rating tags may have become the
  // rating); none of ours is missing from theirs.
  static const char* const kStandard[] = {"Event", "Site",   "Date", "Round",     "White",
                                          "Black", "Result", "ECO",  "EventDate", "FEN"};
  std::size_t theirExtras = 0;
  for (const auto& t : o.tags) {
    bool standard = false;
    for (const char* s : kStandard) standard = standard || t.first == s;
    if (standard) continue;
    bool white;
    int type;
    const std::string* ours = g.Extra(t.first);
    if (isRatingTag(t.first, white, type)) {
      if (ours && !matchesSome(*ours, t.second, false)) return "rating tag " + t.first + " differs";
      if (ours) ++theirExtras;
      continue;
    }
    // pgn-extract adds SetUp "1" to every game with a FEN tag.
    if (!ours && t.first == "SetUp" && o.Tag("FEN")) continue;
    ++theirExtras;
    if (!ours) return "extra tag " + t.first + " missing";
    if (!matchesSome(*ours, t.second, false))
      return "extra tag " + t.first + ": ours '" + *ours + "' theirs '" + t.second + "'";
  }
  if (theirExtras != g.extraTags.size())
    return "extra tags: ours " + std::to_string(g.extraTags.size()) + " theirs " +
           std::to_string(theirExtras);

  if (const std::string* fen = o.Tag("FEN")) {
    std::vector<std::string> a = fields(g.startFen), b = fields(*fen);
    if (a.size() < 2 || b.size() < 2 || a[0] != b[0] || a[1] != b[1])
      return "FEN: ours '" + g.startFen + "' theirs '" + *fen + "'";
  } else if (!g.startFen.empty()) {
    return "FEN: ours " + g.startFen + ", theirs none";
  }

  if (g.san != o.san) {
    std::size_t i = 0;
    while (i < g.san.size() && i < o.san.size() && g.san[i] == o.san[i]) ++i;
    why << "moves differ at ply " << i + 1 << ": ours " << (i < g.san.size() ? g.san[i] : "(end)")
        << " theirs " << (i < o.san.size() ? o.san[i] : "(end)");
    return why.str();
  }
  if (g.plyCount != o.san.size()) return "ply count " + std::to_string(g.plyCount);
  const bool nullMoves = std::find(o.san.begin(), o.san.end(), "--") != o.san.end();
  if (!o.finalFen.empty() && !sameFinalFen(g.finalFen, o.finalFen, nullMoves))
    return "final position: ours '" + g.finalFen + "' theirs '" + o.finalFen + "'";
  return "";
}

// The key that pairs a game of pgn-extract with one of ours: the printable
// ASCII characters (blanks left out, letters in lower case) of the event,
// site, players, round and date.
std::string pairingKey(const std::string& event, const std::string& site, const std::string& white,
                       const std::string& black, const std::string& round,
                       const std::string& date) {
  std::string out;
  for (const std::string* s : {&event, &site, &white, &black, &round, &date}) {
    for (char c : *s)
      if (c > ' ' && c < 0x7F) out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    out += '|';
  }
  return out;
}

std::string ourKey(const GameFacts& g) {
  char d[kDateTextSize];
  return pairingKey(g.event, g.site, g.white, g.black, g.round, dateToText(g.date, d));
}

std::string theirKey(const OracleGame& o) {
  auto tag = [&](const char* n) {
    const std::string* v = o.Tag(n);
    return v && !v->empty() ? *v : std::string("?");
  };
  std::string white = tag("White"), black = tag("Black");
  for (std::string* s : {&white, &black}) {  // a rating in parentheses is not part of our name
    std::string t = stripBlanks(*s);
    if (t.size() > 6 && t.back() == ')' && t[t.size() - 6] == '(') *s = s->substr(0, s->rfind('('));
  }
  char d[kDateTextSize];
  return pairingKey(tag("Event"), tag("Site"), white, black, tag("Round"),
                    dateToText(expectedDate(tag("Date")), d));
}

// Games that pgn-extract outputs only after repairing them: a tag value
// holding a double quote (our tags have no escapes, so the value ends
// there), or a result tag it could not fill (its zero-move recovery).
bool isRecoveredByOracle(const OracleGame& o) {
  for (const auto& t : o.tags)
    if (t.second.find('"') != std::string::npos) return true;
  const std::string* r = o.Tag("Result");
  return r && *r != "1-0" && *r != "0-1" && *r != "1/2-1/2" && *r != "*";
}

struct Allowance {
  // pgn-extract games with no partner among ours: fragments that it makes
  // of broken games and accepts, where we read the one broken game.
  std::size_t unpaired;
  // Games pgn-extract accepts but we log errors for, or that it repaired or
  // merged (its recovery keeps them, ours reads them differently); they are
  // listed, not compared.
  std::size_t disputed;
};

struct CorpusCase {
  const char* file;
  Allowance sample;  // over the sample of the test suite
  Allowance whole;   // over the whole file
};

void compareWithOracle(const CorpusCase& c, std::size_t perSlice, const Allowance& allowed) {
  if (!pgn_oracle::pgnExtractAvailable()) SKIP_OR_FAIL_IN_CI("pgn-extract is not installed");
  std::string text;
  ASSERT_TRUE(pgn_oracle::readGzipFile(corpusPath(c.file), text)) << c.file;
  const std::string sample = pgn_oracle::sampleGames(text, perSlice, 3);
  text.clear();
  text.shrink_to_fit();
  const std::string path =
      pgn_test::writeTempFile("pgn_corpus_" + std::to_string(getpid()) + "_" + c.file +
                                  (perSlice > 1000000 ? "_whole" : "") + ".pgn",
                              sample);

  std::string allOut, goodOut;
  ASSERT_TRUE(pgn_oracle::runPgnExtract(path, true, allOut));
  ASSERT_TRUE(pgn_oracle::runPgnExtract(path, false, goodOut));
  const std::vector<OracleGame> all = pgn_oracle::parsePgnExtractOutput(allOut);
  const std::vector<OracleGame> good = pgn_oracle::parsePgnExtractOutput(goodOut);
  allOut.clear();
  goodOut.clear();
  ASSERT_FALSE(good.empty());

  FileStream stream;
  ASSERT_EQ(stream.Open(path.c_str(), FMODE_Read), OK);
  PgnParser parser;
  parser.SetSource(&stream);
  parser.keepPreGameText = 0;
  const std::vector<GameFacts> ours = pgn_test::parseAll(parser);
  std::remove(path.c_str());

  // Where pgn-extract accepts every game, the text is well-formed PGN and
  // both must see the same games, except the games of tags alone (no move
  // text), which pgn-extract merges into the next game and we keep apart.
  auto tagsOnly = [](const GameFacts& g) {
    return g.log.find(kPgnTagsWithoutMoves) != std::string::npos;
  };
  const std::size_t tagsOnlyGames =
      static_cast<std::size_t>(std::count_if(ours.begin(), ours.end(), tagsOnly));
  if (all.size() == good.size()) {
    EXPECT_EQ(ours.size() - tagsOnlyGames, all.size()) << c.file << ": number of games";
  }

  // Pair each accepted game of pgn-extract with the next of ours that has
  // the same event, site, players, round and date (both keep the file's order).
  std::size_t next = 0, compared = 0, skipped = 0, unpaired = 0, disputed = 0;
  std::vector<std::string> differences, notes;
  for (const OracleGame& o : good) {
    const std::string key = theirKey(o);
    std::size_t j = next;
    const std::size_t window = std::min(ours.size(), next + 64);
    while (j < window && ourKey(ours[j]) != key) ++j;
    if (j == window) {
      ++unpaired;
      notes.push_back("unpaired: " + key);
      continue;
    }
    bool merged = false;  // pgn-extract's game holds the tags of games of ours before it
    for (std::size_t k = next; k < j; ++k) merged = merged || tagsOnly(ours[k]);
    if (j > 0 && j == next && tagsOnly(ours[j - 1])) merged = true;
    next = j + 1;
    if (!isStandardVariant(o)) {
      ++skipped;
      continue;
    }
    if (ours[j].errors != 0 || merged || isRecoveredByOracle(o)) {
      ++disputed;
      notes.push_back("disputed: game " + std::to_string(j + 1) + " (" + key + ")");
      continue;
    }
    ++compared;
    const std::string why = compareGame(o, ours[j]);
    if (!why.empty())
      differences.push_back("game " + std::to_string(j + 1) + " (" + key + "): " + why);
  }
  std::ostringstream report;
  for (std::size_t i = 0; i < differences.size() && i < 20; ++i)
    report << "  " << differences[i] << "\n";
  std::ostringstream noteText;
  for (std::size_t i = 0; i < notes.size() && i < 20; ++i) noteText << "  " << notes[i] << "\n";
  EXPECT_EQ(differences.size(), 0u) << c.file << ": " << compared << " games compared\n"
                                    << report.str();
  EXPECT_LE(unpaired, allowed.unpaired) << c.file << "\n" << noteText.str();
  EXPECT_LE(disputed, allowed.disputed) << c.file << "\n" << noteText.str();
  EXPECT_GE(compared + skipped + disputed + unpaired, good.size());
  std::printf(
      "[ corpus   ] %s: %zu games (%zu of tags alone), %zu accepted by pgn-extract, %zu compared, "
      "%zu other variants, %zu disputed, %zu unpaired\n",
      c.file, ours.size(), tagsOnlyGames, good.size(), compared, skipped, disputed, unpaired);
}

// The allowances, with what they stand for: masters, a game whose tags
// pgn-extract merged with a tags-only game before it; online, crazyhouse
// drops split into fragments; annotated, the broken immortal games and
// opening files without results; setups, puzzle headers with quotes inside
// values.
const CorpusCase kCorpus[] = {
    {"masters", {0, 1}, {0, 5}},       {"online", {100, 5}, {250, 10}},
    {"annotated", {80, 30}, {80, 30}}, {"setups", {20, 10}, {20, 10}},
    {"engine", {0, 0}, {0, 0}},        {"latin1", {0, 0}, {0, 0}},
    {"openings", {0, 0}, {0, 0}},
};

class PgnCorpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(PgnCorpus, AgreesWithPgnExtractOnSample) {
  compareWithOracle(GetParam(), 1000, GetParam().sample);
}

// The whole corpus (about 470,000 games); a long run, not part of CI.
TEST_P(PgnCorpus, DISABLED_AgreesWithPgnExtractOnWholeFile) {
  compareWithOracle(GetParam(), ~std::size_t{0} / 4, GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(Files, PgnCorpus, ::testing::ValuesIn(kCorpus),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                           return std::string(info.param.file);
                         });

// Every game of the malformed file parses to its end without a crash, and
// what could not be read is in the log with its game and line.
TEST(PgnCorpusMalformed, EveryGameParsesAndErrorsAreLogged) {
  FileStream stream;
  ASSERT_EQ(stream.Open(corpusPath("malformed").c_str(), FMODE_Read), OK);
  PgnParser parser;
  parser.SetSource(&stream);
  const std::vector<GameFacts> games = pgn_test::parseAll(parser);
  EXPECT_GE(games.size(), 15u);
  EXPECT_GT(parser.errorCount, 0u);
  EXPECT_NE(std::strstr(parser.ErrorText(), ", line "), nullptr);
  EXPECT_TRUE(stream.AtEnd());
}

}  // namespace
