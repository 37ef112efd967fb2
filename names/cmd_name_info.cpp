// ko_name info [-ratings[:YEAR] [-elo:ELO] | -rateAll:YEAR | -htext | -f|-F|-o<letters>] <player>
//
// The player information report: the spelling data of the player (titles,
// countries, birth, biography), the player's results in the current
// database (all games, the current filter, against the opponent of the
// current game), the openings most played with each colour and the rating
// history from the games. With -htext in the scripts' mark-up, with links
// that re-run the report with a filter option; -f, -F and -o set the
// database filter to the player's games of the chosen results. The rating
// options answer a rating history alone, as a list (-ratings) or as the
// spelling data's text (-rateAll:).
//
// The player's name is remembered: an empty player word reports on the last
// one named. Every count comes from one walk over the index entries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "core/text_format.h"
#include "names/cmd_name_parts.h"
#include "slots/app_globals.h"
#include "slots/spell_loaders.h"
#include "storage/filter.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/name_spell_checker.h"

namespace {

// Returned through usageError for a wrong word count and for any option parseInfoOptions refuses.
constexpr const char* kInfoUsage =
    "Usage: ko_name info [-ratings[:YEAR] -elo:ELO|-htext] <player> ";

// One row of the two lookup tables below: the short code from the spelling data and the English
// text the report prints for it.
struct CodeName {
  const char* code;
  const char* name;
};

constexpr CodeName kTitleNames[] = {
    {"gm", "Grandmaster"},
    {"im", "International Master"},
    {"fm", "FIDE Master"},
    {"cm", "Candidate Master"},
    {"wgm", "Woman Grandmaster"},
    {"wim", "Woman International Master"},
    {"wfm", "Woman FIDE Master"},
    {"wcm", "Woman Candidate Master"},
    {"cgm", "Correspondence GM"},
    {"cim", "Correspondence IM"},
    {"csm", "Correspondence Senior Master"},
    {"clg", "Correspondence Woman Grandmaster"},
    {"clm", "Correspondence Woman Master"},
    {"hgm", "Honorary Grandmaster"},
    {"comp", "Computer"},
};

constexpr CodeName kCountryNames[] = {
    {"AHO", "Netherlands Antilles"},
    {"AND", "Andorra"},
    {"ARG", "Argentina"},
    {"ARM", "Armenia"},
    {"AUS", "Australia"},
    {"AUT", "Austria"},
    {"AZE", "Azerbaijan"},
    {"BAN", "Bangladesh"},
    {"BAR", "Barbados"},
    {"BEL", "Belgium"},
    {"BER", "Bermuda"},
    {"BIH", "Bosnia & Herzogovina"},
    {"BLR", "Belarus"},
    {"BOL", "Bolivia"},
    {"BRA", "Brazil"},
    {"BUL", "Bulgaria"},
    {"CAN", "Canada"},
    {"CHI", "Chile"},
    {"CHN", "China"},
    {"COL", "Columbia"},
    {"CRC", "Costa Rica"},
    {"CRO", "Croatia"},
    {"CUB", "Cuba"},
    {"CZE", "Czechoslovakia"},
    {"DEN", "Denmark"},
    {"DOM", "Dominican Republic"},
    {"ECU", "Ecuador"},
    {"EGY", "Egypt"},
    {"ENG", "England"},
    {"ESA", "El Salvador"},
    {"ESP", "Spain"},
    {"EST", "Estonia"},
    {"FAI", "Faroe Islands"},
    {"FIN", "Finland"},
    {"FRA", "France"},
    {"GCI", "Guernsey"},
    {"GEO", "Georgia"},
    {"GER", "Germany"},
    {"GRE", "Greece"},
    {"GRL", "Greenland"},
    {"GUA", "Guatemala"},
    {"HUN", "Hungary"},
    {"HKG", "Hong Kong"},
    {"INA", "Indonesia"},
    {"IND", "India"},
    {"INT", "Internet"},
    {"IOM", "Isle of Man"},
    {"IRI", "Iran"},
    {"IRL", "Ireland"},
    {"IRQ", "Iraq"},
    {"ISL", "Iceland"},
    {"ISR", "Israel"},
    {"ITA", "Italy"},
    {"JAM", "Jamaica"},
    {"JCI", "Jersey"},
    {"JPN", "Japan"},
    {"KAZ", "Kazakhstan"},
    {"KGZ", "Kyrgyzstan"},
    {"LAT", "Latvia"},
    {"LIB", "Lebanon"},
    {"LIE", "Liechtenstein"},
    {"LTU", "Lithuania"},
    {"LUX", "Luxembourg"},
    {"MAR", "Morocco"},
    {"MAS", "Malaysia"},
    {"MDA", "Moldova"},
    {"MEX", "Mexico"},
    {"MGL", "Mongolia"},
    {"MKD", "Macedonia"},
    {"MLT", "Malta"},
    {"MNC", "Monaco"},
    {"MYA", "Myanmar"},
    {"NCA", "Nicaragua"},
    {"NCL", "New Caledonia"},
    {"NED", "Netherlands"},
    {"NGR", "Nigeria"},
    {"NOR", "Norway"},
    {"NZL", "New Zealand"},
    {"PAN", "Panama"},
    {"PAR", "Paraguay"},
    {"PER", "Peru"},
    {"PHI", "Philippines"},
    {"PNG", "Papua New Guinea"},
    {"POL", "Poland"},
    {"POR", "Portugal"},
    {"PUR", "Puerto Rico"},
    {"QAT", "Qatar"},
    {"ROM", "Romania"},
    {"RSA", "South Africa"},
    {"RUS", "Russia"},
    {"SCG", "Serbia & Montenegro"},
    {"SCO", "Scotland"},
    {"SIN", "Singapore"},
    {"SLO", "Slovenia"},
    {"SUI", "Switzerland"},
    {"SVK", "Slovakia"},
    {"SWE", "Sweden"},
    {"SYR", "Syria"},
    {"TJK", "Tajikistan"},
    {"TKM", "Turkmenistan"},
    {"TUN", "Tunisia"},
    {"TUR", "Turkey"},
    {"UAE", "United Arab Emirates"},
    {"UKR", "Ukraine"},
    {"URU", "Uruguay"},
    {"USA", "United States of America"},
    {"UZB", "Uzbekistan"},
    {"VEN", "Venezuela"},
    {"VIE", "Vietnam"},
    {"WLS", "Wales"},
    {"YEM", "Yemen"},
    {"SCG", "Yugoslavia - most are now SCG (Serbia and Montenegro)"},
    {"FIJ", "Fiji"},
    {"YUG", "Yugoslavia"},
};
// The count is fixed here on purpose: adding or dropping a row without changing this number stops
// the build.
static_assert(std::size(kCountryNames) == 114);

// The array length is deduced from the argument, so one function serves both tables. The result
// points at a string literal and needs no freeing.
template <std::size_t N>
const char* lookUpCode(const CodeName (&table)[N], const std::string& code) {
  // The first matching row wins, so the order matters where a code stands twice: SCG is answered
  // with the earlier row, "Serbia & Montenegro".
  for (const CodeName& row : table) {
    if (strCaseCompare(row.code, code.c_str()) == 0) return row.name;
  }
  // Null tells the caller that the code is unknown. appendSpellingData then prints the code itself
  // in escaped form.
  return nullptr;
}

// The mark-up words of one report, chosen once per call by its format: the
// scripts' hypertext (colour) tags, or plain text.
struct Markup {
  // The two constants below fill these fields by position, and all but this one are plain strings.
  // A field added or moved here must be moved in both of them, as the compiler would not notice
  // two swapped strings.
  TextFormat format;
  const char* bold;
  const char* boldEnd;
  const char* label;
  const char* labelEnd;
  const char* br;
  const char* tt;
  const char* ttEnd;
  const char* linkEnd;

  // A link that re-runs the report with an option; "" in plain text.
  std::string Link(const char* option) const {
    if (!Hyper()) return {};
    // The {} is an empty Tcl word in the player's place. When the link runs, nameInfo finds an
    // empty player and falls back to the remembered one, so the name itself never has to be quoted
    // inside the tag.
    return std::string("<green><run ko_name info ") + option + " {}; ::playerInfoRefresh>";
  }
  // Text from the database or the spelling file: in hypertext it must not
  // open or close a tag.
  std::string Text(const char* text) const { return escapeText(format, text); }
  std::string Text(const std::string& text) const { return Text(text.c_str()); }
  bool Hyper() const { return format == TextFormat::Colour; }
};

// Plain text keeps the line break and leaves the other words empty, so the report code can append
// m.bold or m.linkEnd without asking for the format.
constexpr Markup kPlainMarkup = {TextFormat::Plain, "", "", "", "", "\n", "", "", ""};
constexpr Markup kHyperMarkup = {TextFormat::Colour, "<b>",  "</b>", "<darkblue>",
                                 "</darkblue>",      "<br>", "<tt>", "</tt>",
                                 "</run></green>"};

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, and callers must skip the empty ones themselves.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The titles, countries, birth and biography lines of the player's spelling data.
void appendSpellingData(Tcl_Interp* interp, const Markup& m, const NameSpellChecker& checker,
                        const char* player, std::string* out) {
  // Null means there is no comment for the player. It is turned into an empty string, which
  // switches off the title, country and birth lines, while the biography is still looked up.
  const char* commentText = checker.GetComment(player);
  const std::string comment = commentText != nullptr ? commentText : "";
  // The first four words separated by blanks or tabs: titles, countries, a rating word and the
  // birth text. Missing words stay empty and anything after the fourth is ignored.
  std::string words[4];
  {
    std::size_t p = 0;
    for (std::string& word : words) {
      while (p < comment.size() && (comment[p] == ' ' || comment[p] == '\t')) ++p;
      const std::size_t start = p;
      while (p < comment.size() && comment[p] != ' ' && comment[p] != '\t') ++p;
      word = comment.substr(start, p - start);
    }
  }
  // Printed as it stands behind the last title, or without its brackets on an Elo line.
  const std::string& third = words[2];
  const std::string label = std::string(m.label);
  auto heading = [&](const char* key, const char* after) {
    return label + trOrKey(interp, key) + after + m.labelEnd;
  };
  if (!comment.empty()) {
    // Known titles share one line. "gm+im" with the third word [2600] gives "Title:", a tab, then
    // "Grandmaster,  International Master  [2600]" and a line break.
    const std::vector<std::string> titles = splitAt(words[0], '+');
    bool lineOpen = false;
    for (std::size_t k = 0; k < titles.size(); ++k) {
      const bool last = k + 1 == titles.size();
      if (const char* name = lookUpCode(kTitleNames, titles[k])) {
        *out += lineOpen ? std::string(",  ") : heading("Title", ":\t");
        *out += name;
        // lineOpen says that a title line still lacks its break. The last title closes the line
        // itself in the next step, and an unknown title closes it before starting its own, so no
        // line is left open after the loop.
        lineOpen = true;
        if (last) *out += "  " + m.Text(third) + m.br;
        continue;
      }
      if (lineOpen) *out += m.br;
      lineOpen = false;
      // A title starting with a minus means no title, so the third word is shown as a bare rating:
      // "[2345]" loses its first character and is then cut at the closing bracket, leaving "2345".
      // Text without brackets passes unchanged.
      if (!titles[k].empty() && titles[k][0] == '-') {
        std::string elo = third;
        if (!elo.empty() && elo[0] == '[') elo.erase(0, 1);
        const std::size_t close = elo.find(']');
        if (close != std::string::npos) elo.resize(close);
        *out += heading("Elo", ":\t") + m.Text(elo) + m.br;
      } else {
        *out += heading("Title", ":\t") + m.Text(titles[k]) + "  " + m.Text(third) + m.br;
      }
    }
    bool shown = false;
    // Countries are separated by slashes. Empty parts and those starting with a minus are skipped,
    // so a player without a usable country gets no country line, and shown keeps the closing break
    // in step with the heading.
    for (const std::string& part : splitAt(words[1], '/')) {
      if (part.empty() || part[0] == '-') continue;
      *out += shown ? std::string(",  ") : heading("Country", ":\t");
      const char* name = lookUpCode(kCountryNames, part);
      *out += name != nullptr ? std::string(name) : m.Text(part);
      shown = true;
    }
    if (shown) *out += m.br;
    if (!words[3].empty()) *out += label + "Born:\t" + m.labelEnd + m.Text(words[3]) + m.br;
  }
  const std::vector<const char*>* bio = checker.GetBio(player);
  // Independent of the comment: a player may have a biography without titles, and the reverse.
  if (bio != nullptr && !bio->empty()) {
    *out += heading("Biography", ":") + m.br;
    for (const char* line : *bio) *out += std::string("\t") + m.Text(line) + m.br;
  }
  if (!comment.empty()) *out += m.br;
}

// Results by the player's result: 0 none, 1 won, 2 lost, 3 drawn.
struct Results {
  // Results index this array directly, so a value passed to Add must be 0 to 3. The four counters
  // sum to games.
  std::uint32_t byResult[4] = {};
  std::uint32_t games = 0;
  void Add(unsigned result) {
    ++byResult[result];
    ++games;
  }
};
// By colour: 0 White, 1 Black, 2 both.
struct ColourResults {
  // Add counts a game under its colour and again under 2, so the last entry is the sum of the
  // first two. The side passed in must be 0 or 1.
  Results colour[3];
  void Add(int side, unsigned result) {
    colour[side].Add(result);
    colour[2].Add(result);
  }
};

// Scores are kept in half points to stay in whole numbers. A game without a result counts as half
// a point here, and appendResultLine weighs byResult[0] the same way; the two must agree, or
// opening percentages and result lines would differ for the same games.
constexpr unsigned kHalfPoints[4] = {1, 2, 0, 1};  // none, won, lost, drawn
constexpr unsigned kOpeningGroups = 50;            // A0 .. E9
// Bounds the rating table of PlayerSummary, which has 2047 * 12 = 24564 cells. Both the walk and
// the list check a year against it before using it as an index.
constexpr unsigned kRatingYears = 2047;            // years 0 to 2046

// The filter options: the results chosen per colour (bit r of the mask for
// result r).
struct FilterChoice {
  // Stays 0 when no filter option was given, and scanPlayerGames then leaves the filter alone.
  char kind = 0;  // 'f', 'F', 'o' or 0
  unsigned mask[2] = {};
};

// Lower-case letters choose results of the player's White games, upper-case ones those of the
// Black games. "-fwD" gives mask[0] = 2 (won) and mask[1] = 8 (drawn). No letters at all is valid
// and leaves both masks empty. An unknown letter returns false with the choice partly filled, so
// the caller must then drop it.
bool parseFilterOption(const char* word, FilterChoice* choice) {
  if (word[0] != '-' || (word[1] != 'f' && word[1] != 'F' && word[1] != 'o')) return false;
  choice->kind = word[1];
  for (const char* p = word + 2; *p != '\0'; ++p) {
    switch (*p) {
      case 'w': choice->mask[0] |= 1u << 1; break;
      case 'l': choice->mask[0] |= 1u << 2; break;
      case 'd': choice->mask[0] |= 1u << 3; break;
      // Sets bits 0 to 3, so it takes in games without a result, which no other lower-case letter
      // can choose.
      case 'a': choice->mask[0] |= 0xF; break;
      case 'W': choice->mask[1] |= 1u << 1; break;
      case 'L': choice->mask[1] |= 1u << 2; break;
      case 'D': choice->mask[1] |= 1u << 3; break;
      case 'A': choice->mask[1] |= 0xF; break;
      default: return false;
    }
  }
  return true;
}

// The byte length that aligns a label of the width by characters.
int labelWidth(const char* label, int width) {
  // printf pads by bytes, so the extra bytes of multi-byte characters are added to the width.
  // "Weiß" has 4 characters in 5 bytes: for width 5 the answer is 5 + 5 - 4 = 6 bytes, which shows
  // as 5 characters.
  return width + static_cast<int>(std::strlen(label)) - Tcl_NumUtfChars(label, -1);
}

// The filter options behind the four numbers of a result line; null leaves that number without a
// link.
struct LineLinks {
  const char* won;
  const char* lost;
  const char* drawn;
  const char* all;
  // Must be true exactly when all is set, because the closing text ends the link around the game
  // count as well as the tt tag. A mismatch would leave a tag open or close one that was never
  // opened.
  bool linkedClose;  // closing text "</run></green></tt>", else "</tt>"
};

void appendResultLine(const Markup& m, const char* label, int width, const Results& r,
                      const LineLinks& links, std::string* out) {
  const std::uint32_t won = r.byResult[1];
  const std::uint32_t lost = r.byResult[2];
  const std::uint32_t drawn = r.byResult[3];
  // Half points: 3 won, 1 lost and 2 drawn give 8. Games without a result add one each, as in
  // kHalfPoints.
  const std::uint32_t halves = 2 * won + drawn + r.byResult[0];
  // The score in hundredths of a percent. 8 half points from 6 games give 8 * 5000 / 6 = 6666,
  // printed as 66.66%. The product is taken in 64 bits because it would overflow 32 bits from
  // 858994 half points on. An empty line shows 0 instead of dividing by zero.
  const std::uint32_t share =
      r.games == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t(halves) * 5000 / r.games);
  const char sep = filterDecimalSeparator;
  auto link = [&](const char* option) { return option ? m.Link(option) : std::string(); };
  auto close = [&](const char* option) { return option && m.Hyper() ? m.linkEnd : ""; };
  const char* closing = !m.Hyper() ? "" : links.linkedClose ? "</run></green></tt>" : "</tt>";
  const std::string wl = link(links.won), ll = link(links.lost), dl = link(links.drawn),
                    al = link(links.all);
  // Sized from the parts that vary, the links and the label, with 512 bytes on top for the
  // numbers, tags and padding.
  std::vector<char> line(512 + wl.size() + ll.size() + dl.size() + al.size() + std::strlen(label));
  // The arguments must follow the order of the conversions: the %-*s takes two of them, the width
  // and then the label. The score is printed as halves / 2 with a 5 or 0 behind the separator, so
  // 8 half points read 4.0 and 7 read 3.5.
  std::snprintf(line.data(), line.size(),
                "%s  %-*s %3u%c%02u%%   +%s%4u%s  -%s%4u%s  =%s%4u%s  %4u%c%c /%s%4u%s", m.tt,
                labelWidth(label, width), label, share / 100, sep, share % 100, wl.c_str(), won,
                close(links.won), ll.c_str(), lost, close(links.lost), dl.c_str(), drawn,
                close(links.drawn), halves / 2, sep, halves % 2 != 0 ? '5' : '0', al.c_str(),
                r.games, closing);
  *out += line.data();
  *out += m.br;
}

// The words of one call: the mode, its options and the player word.
struct InfoOptions {
  bool ratingList = false;                // -ratings or -rateAll: a rating history alone
  bool spellingHistory = false;           // -rateAll: the spelling data's history text
  TextFormat format = TextFormat::Plain;  // -htext: Colour
  std::uint32_t firstYear = 1900;
  // Limits which games feed the rating history. The game counts and result lines ignore it.
  std::uint32_t minElo = 0;
  FilterChoice choice;
  const char* player = "";  // the last word; empty: the player named last
};

bool parseInfoOptions(int argc, const char* argv[], InfoOptions* options) {
  // Five words are valid only with -elo: in fourth place. It is accepted behind whatever option
  // comes before it.
  if (argc == 5) {
    if (!stringIsPrefix("-elo:", argv[3])) return false;
    options->minElo = parseUnsigned(argv[3] + 5);
  }
  if (argc >= 4) {
    const char* option = argv[2];
    // Any word starting with -r asks for a rating history. The year is read only after the colon,
    // and both long forms are 9 characters up to there, so "-ratings:1995" reads "1995". Without a
    // colon the first year stays 1900.
    if (stringIsPrefix("-r", option)) {
      options->ratingList = true;
      if (stringIsPrefix("-ratings:", option) || stringIsPrefix("-rateAll:", option))
        options->firstYear = parseUnsigned(option + 9);
      options->spellingHistory = stringIsPrefix("-rateAll:", option);
    } else if (stringIsPrefix("-h", option) && stringIsPrefix(option, "-htext")) {
      // Abbreviations are accepted from -h up to the full -htext. As there is room for one such
      // option, the filter options answer in plain text.
      options->format = TextFormat::Colour;
    } else if (!parseFilterOption(option, &options->choice)) {
      return false;
    }
  }
  // With three words no option is looked for, so a lone word starting with a minus is taken as a
  // player's name.
  options->player = argv[argc - 1];
  return true;
}

// The player named last, for the links' empty player argument. It belongs
// to the interpreter whose ko_name command was given it and goes with it.
std::string& rememberedPlayer(Tcl_Interp* interp) {
  constexpr const char* kKey = "ko_name info player";
  // The string is made on first use and owned by the interpreter. Tcl calls the lambda when the
  // interpreter is deleted, so the returned reference holds until then and callers must not delete
  // it.
  auto* name = static_cast<std::string*>(Tcl_GetAssocData(interp, kKey, nullptr));
  if (name == nullptr) {
    name = new std::string;
    Tcl_SetAssocData(
        interp, kKey, [](ClientData data, Tcl_Interp*) { delete static_cast<std::string*>(data); },
        name);
  }
  return *name;
}

// What one walk over the index entries finds about the player.
struct PlayerSummary {
  // all counts each game of the player, inFilter those in the current filter, and against those
  // with the current game's opponent.
  ColourResults all, inFilter, against;
  // Indexed by side, 0 White and 1 Black, then by opening group. openingHalves holds the half
  // points scored in the games that openingGames counts.
  std::uint32_t openingGames[2][kOpeningGroups] = {};
  std::uint32_t openingHalves[2][kOpeningGroups] = {};
  PackedDate firstDate = 0;
  PackedDate lastDate = 0;
  // The rating of the month's last game, by year * 12 + month - 1; 0 none.
  std::vector<std::uint16_t> ratings = std::vector<std::uint16_t>(kRatingYears * 12, 0);
  // Does not promise a filled cell: with a minimum of 0 an unrated game sets it too. Readers must
  // still skip the zero cells.
  bool ratingsPresent = false;
};

// Counts the player's games into the summary and, for a filter option,
// sets the database filter to the chosen games on the way.
void scanPlayerGames(BaseSlot* slot, std::uint32_t playerId, bool withOpponent,
                     std::uint32_t opponentId, const InfoOptions& options, PlayerSummary* s) {
  const FilterChoice& choice = options.choice;
  Filter* databaseFilter = slot->databaseFilter();
  // -f and -o start from an empty filter and switch on the chosen games. -F starts from the filter
  // as it is: it switches off games without the player and switches on chosen ones, and the
  // player's other games keep their state. A bare -F thus narrows the filter to the player.
  if (choice.kind == 'f' || choice.kind == 'o') databaseFilter->Fill(0);
  const GameIndex& index = *slot->index;
  for (std::uint32_t g = 0; g < slot->numGames; ++g) {
    const IndexEntry& entry = *index.GetEntry(g);
    // White is tested first, so an entry with the player's id on both sides counts once, as a
    // White game.
    const int side = entry.GetWhite() == playerId ? 0 : entry.GetBlack() == playerId ? 1 : -1;
    if (side < 0) {
      if (choice.kind == 'F') databaseFilter->Set(g, 0);
      if (options.minElo == 0) s->ratingsPresent = true;
      continue;
    }
    unsigned result = entry.GetResult();
    // The entry tells the result from White's view. For Black, 3 - result swaps won (1) and lost
    // (2); none and drawn read the same from both sides.
    if (side == 1 && (result == 1 || result == 2)) result = 3 - result;
    // opponentId has no meaning unless withOpponent is true, so the flag is tested first.
    const bool otherIsOpponent =
        withOpponent && (side == 0 ? entry.GetBlack() : entry.GetWhite()) == opponentId;
    s->all.Add(side, result);
    if (slot->currentFilter()->Get(g) != 0) s->inFilter.Add(side, result);
    if (otherIsOpponent) s->against.Add(side, result);
    // Games without an opening code are left out here but stay in the other counts. The letter
    // number times 10 plus a digit forms the group; the digit is the remainder within the letter
    // in steps of 1310, so a remainder of 2700 falls in digit 2.
    if (const EcoCode eco = entry.GetEcoCode(); eco != kNoEco) {
      const unsigned code = eco - 1u;
      const unsigned group = code / kEcoCodesPerLetter * 10 + code % kEcoCodesPerLetter / 1310;
      // Keeps a code beyond the last group from writing past the arrays.
      if (group < kOpeningGroups) {
        ++s->openingGames[side][group];
        s->openingHalves[side][group] += kHalfPoints[result];
      }
    }
    // The mask is tested with the result already turned to the player's view, so 'W' means games
    // the player won as Black.
    const bool chosen = (choice.mask[side] >> result) & 1u;
    if (chosen &&
        (choice.kind == 'f' || choice.kind == 'F' || (choice.kind == 'o' && otherIsOpponent)))
      databaseFilter->Set(g, 1);
    // A date of 0 is unknown and must not become the first date, which uses 0 for "none yet".
    if (const PackedDate date = entry.GetDate(); date != 0) {
      if (s->firstDate == 0 || date < s->firstDate) s->firstDate = date;
      if (date > s->lastDate) s->lastDate = date;
    }
    // The player's own rating, not the opponent's.
    const unsigned rating = side == 0 ? entry.GetWhiteRating() : entry.GetBlackRating();
    if (rating >= options.minElo) {
      s->ratingsPresent = true;
      const PackedDate date = entry.GetDate();
      unsigned month = dateMonth(date);
      // A missing or impossible month is filed under January, so a 1998 game without a month goes
      // to cell 1998 * 12 = 23976. A later game in the walk overwrites its month's cell, so "last"
      // goes by game number and not by day.
      if (month == 0 || month > 12) month = 1;
      // A year past the table is dropped, as its cell would lie outside the vector.
      if (dateYear(date) < kRatingYears)
        s->ratings[dateYear(date) * 12 + month - 1] = static_cast<std::uint16_t>(rating);
    }
  }
  // Runs after the walk, when databaseFilter holds the complete choice, and is skipped when no
  // filter option was given.
  if (choice.kind != 0) copyDatabaseFilter(slot);
}

// The rating list answer: year.month and rating pairs from the first year on.
void appendRatingList(Tcl_Interp* interp, const PlayerSummary& s, std::uint32_t firstYear) {
  // Leaves the interpreter's result as it is, so the script gets an empty list.
  if (!s.ratingsPresent) return;
  // The clamp makes a first year beyond the table start at its end, so the loop does not run.
  for (std::size_t cell = std::size_t(std::min(firstYear, kRatingYears)) * 12;
       cell < s.ratings.size(); ++cell) {
    if (s.ratings[cell] == 0) continue;
    char text[32];
    // The digits after the point are hundredths of a year, not a month number: January gives 00,
    // March 2 * 100 / 12 = 16 and July 50. The history in the full report prints month numbers
    // instead.
    std::snprintf(text, sizeof text, "%4u.%02u", unsigned(cell / 12),
                  unsigned(cell % 12 * 100 / 12));
    Tcl_AppendElement(interp, text);
    std::snprintf(text, sizeof text, "%4u", unsigned(s.ratings[cell]));
    Tcl_AppendElement(interp, text);
  }
}

// The report's part from the database: game counts and dates, the result
// sections, the openings most played and the rating history.
void appendDatabaseReport(Tcl_Interp* interp, const Markup& m, BaseSlot* slot,
                          const PlayerSummary& summary, const char* opponent, std::string* out) {
  const char* white = trOrKey(interp, "White");
  const char* black = trOrKey(interp, "Black");
  const char* total = trOrKey(interp, "Total");
  // Measured in bytes, so the column can be wider than its characters need. labelWidth corrects
  // each label on printing, which keeps the lines aligned.
  const int width =
      static_cast<int>(std::max({std::strlen(white), std::strlen(black), std::strlen(total)}));
  char text[256];
  const std::uint32_t games = summary.all.colour[2].games;
  // Ends the report early; the sections below would show nothing but zeros.
  if (games == 0) {
    *out += std::string("0 ") + trOrKey(interp, "games");
    return;
  }
  auto gamesWord = [&](std::uint32_t n) { return trOrKey(interp, n == 1 ? "game" : "games"); };
  *out += m.Link("-faA") + std::to_string(games) + " " + gamesWord(games) + m.linkEnd;
  if (summary.firstDate != 0) {
    char date[kDateTextSize];
    dateTextTrimUnknown(dateToText(summary.firstDate, date));
    *out += std::string("\t") + date;
    // One date stands alone when all dated games share it.
    if (summary.lastDate > summary.firstDate) {
      dateTextTrimUnknown(dateToText(summary.lastDate, date));
      *out += std::string("  to  ") + date;
    }
  }
  *out += m.br;
  const std::uint32_t filterGames = summary.inFilter.colour[2].games;
  // Shown only when the filter leaves out some of the player's games. Its link narrows the filter
  // to the player.
  if (filterGames != games) {
    *out += std::string(trOrKey(interp, "Filter")) + ": " + m.Link("-F") +
            std::to_string(filterGames) + " " + gamesWord(filterGames) + m.linkEnd;
  }
  // width + 18 is the length of a result line up to the end of the won count: 2 blanks, the label,
  // a blank, 7 for the percentage, 3 blanks, the plus sign and 4 digits. A change to the format in
  // appendResultLine must be followed here and in the rule below.
  std::snprintf(text, sizeof text, " %s%s%*s%7s %7s%s%s", m.label, m.tt, width + 18, "Won", "Lost",
                "Drawn", m.ttEnd, m.labelEnd);
  *out += std::string(m.br) + text;

  std::string rule;
  // The dashes run from the label to the last digit of a result line, which is width + 44
  // characters. In plain text the rule stays empty and adds no line.
  if (m.Hyper()) rule = "<tt>  " + std::string(std::min(width + 44, 99), '-') + "</tt>" + m.br;
  auto sectionHeading = [&](const char* key) {
    std::string heading = std::string("<b>") + trOrKey(interp, key) + "</b>";
    if (!m.Hyper()) {
      // stripMarkupTags works in place on a terminated buffer, so the heading is copied to one.
      // This removes the bold tags added above along with any in the translated text.
      std::vector<char> bytes(heading.begin(), heading.end());
      bytes.push_back('\0');
      stripMarkupTags(bytes.data());
      heading = bytes.data();
    }
    return std::string(m.label) + heading + m.labelEnd + m.br;
  };
  auto section = [&](const ColourResults& r, const LineLinks(&links)[3]) {
    appendResultLine(m, total, width, r.colour[2], links[0], out);
    *out += rule;
    appendResultLine(m, white, width, r.colour[0], links[1], out);
    appendResultLine(m, black, width, r.colour[1], links[2], out);
  };
  // The total line pairs the letters of both colours, so its won link "-fwW" selects the player's
  // wins as White and as Black.
  constexpr LineLinks kAllLinks[3] = {{"-fwW", "-flL", "-fdD", "-faA", true},
                                      {"-fw", "-fl", "-fd", "-fa", true},
                                      {"-fW", "-fL", "-fD", "-fA", true}};
  // Only the total's game count carries a link here, so only that line has linkedClose set.
  constexpr LineLinks kFilterLinks[3] = {{nullptr, nullptr, nullptr, "-F", true},
                                         {nullptr, nullptr, nullptr, nullptr, false},
                                         {nullptr, nullptr, nullptr, nullptr, false}};
  constexpr LineLinks kOpponentLinks[3] = {{"-owW", "-olL", "-odD", "-oaA", true},
                                           {"-ow", "-ol", "-od", "-oa", true},
                                           {"-oW", "-oL", "-oD", "-oA", true}};
  *out += m.br + sectionHeading("PInfoAll");
  section(summary.all, kAllLinks);
  // A filter that selects the whole database would repeat the section above line for line, so it
  // is left out.
  if (slot->currentFilter()->CountSelectedIn(slot->numGames) == slot->numGames) {
    *out += m.br;
  } else {
    *out += sectionHeading("PInfoFilter");
    section(summary.inFilter, kFilterLinks);
  }
  if (opponent != nullptr) {
    *out += std::string(m.label) + trOrKey(interp, "PInfoAgainst") + " " + m.bold +
            m.Text(opponent) + m.boldEnd + m.labelEnd + m.br;
    section(summary.against, kOpponentLinks);
  }

  for (int side = 0; side < 2; ++side) {
    std::uint32_t openingGames[kOpeningGroups];
    // The picking below zeroes the groups it has used, so it works on a copy and the summary stays
    // intact.
    std::copy(std::begin(summary.openingGames[side]), std::end(summary.openingGames[side]),
              openingGames);
    int shown = 0;
    // Each round takes the largest count left, up to six groups. The strict comparison gives ties
    // to the lower group, so A4 comes before B0 with equal counts.
    for (int pick = 0; pick < 6; ++pick) {
      unsigned best = 0;
      for (unsigned group = 1; group < kOpeningGroups; ++group) {
        if (openingGames[group] > openingGames[best]) best = group;
      }
      const std::uint32_t n = openingGames[best];
      openingGames[best] = 0;
      // No games are left in any group, so the remaining rounds find nothing either. A colour
      // without opening codes gets no heading.
      if (n == 0) continue;
      if (shown == 0) {
        *out += std::string(m.br) + m.label +
                trOrKey(interp, side == 0 ? "PInfoMostWhite" : "PInfoMostBlack") + m.labelEnd +
                m.br;
      }
      // Breaks the line before the fourth opening, giving rows of three.
      if (pick == 3) *out += m.br;
      ++shown;
      // The reverse of the grouping in scanPlayerGames: group 24 becomes 'C' and '4'.
      const char name[3] = {static_cast<char>('A' + best / 10), static_cast<char>('0' + best % 10),
                            '\0'};
      *out += "   ";
      if (m.Hyper())
        *out += std::string("<blue><run ::windows::eco::Refresh ") + name + ">" + name +
                "</run></blue>";
      else
        *out += name;
      // Half points times 50 over games is the score in percent: 3 wins, a draw and a loss give 7
      // * 50 / 5 = 70. Fractions are cut off.
      std::snprintf(text, sizeof text, ":%3u (%u%%)", n,
                    summary.openingHalves[side][best] * 50 / n);
      *out += text;
    }
  }

  if (summary.ratingsPresent) {
    *out += std::string(m.br) + m.br + m.label + trOrKey(interp, "PInfoRating") + m.labelEnd;
    unsigned lastShown = 0;
    int entries = 0;
    for (std::size_t cell = 1900 * 12; cell < summary.ratings.size(); ++cell) {
      // Skips empty months and those that repeat the rating shown last, so the history lists
      // changes only. The comparison is with the last printed value, which lets an old rating
      // appear again after a different one.
      if (summary.ratings[cell] == 0 || summary.ratings[cell] == lastShown) continue;
      lastShown = summary.ratings[cell];
      *out += entries++ % 2 == 0 ? std::string(m.br) : std::string("   ");
      std::snprintf(text, sizeof text, "    %4u.%02u   %4u", unsigned(cell / 12),
                    unsigned(cell % 12 + 1), lastShown);
      *out += text;
    }
  }
}

}  // namespace

int nameInfo(Tcl_Interp* interp, int argc, const char* argv[]) {
  joinSpellLoaders();
  if (argc < 3 || argc > 5) return usageError(interp, kInfoUsage);
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  InfoOptions options;
  if (!parseInfoOptions(argc, argv, &options)) return usageError(interp, kInfoUsage);

  // A reference, so the assignment below changes what later calls find. The name is stored before
  // any lookup, so one missing from the database is remembered too.
  std::string& remembered = rememberedPlayer(interp);
  if (options.player[0] != '\0') remembered = options.player;
  // No player was ever named in this interpreter, so there is nothing to report on. This is an
  // empty answer and not an error.
  if (remembered.empty()) return TCL_OK;
  const std::string player = remembered;
  const NameSpellChecker* checker = spellCheckers[kNamePlayer].get();

  NameBase& names = *slot->nameBase;
  std::uint32_t playerId = 0;
  const bool inBase = names.FindExact(kNamePlayer, player.c_str(), &playerId) == OK;
  // Comes before the test of inBase because this history is taken from the spelling data alone: a
  // player without games in the database still gets an answer. Without a spell checker the answer
  // is empty.
  if (options.spellingHistory) {
    if (checker != nullptr) {
      const std::string history =
          checker->FormatEloHistory(player.c_str(), options.firstYear, options.minElo);
      Tcl_SetObjResult(interp, Tcl_NewStringObj(history.c_str(), -1));
    }
    return TCL_OK;
  }
  // A rating list is built from games, so a name missing from the database gives an empty one.
  if (options.ratingList && !inBase) return TCL_OK;

  const Markup& m = options.format == TextFormat::Colour ? kHyperMarkup : kPlainMarkup;
  std::string out;
  if (!options.ratingList) {
    out += std::string(m.bold) + m.Text(player) + m.boldEnd + m.br + m.br;
    if (checker != nullptr) appendSpellingData(interp, m, *checker, player.c_str(), &out);
  }
  // The heading and the spelling data are the whole answer here. A filter option has no effect on
  // this path, since the walk that sets the filter is not reached.
  if (!inBase) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(out.c_str(), -1));
    return TCL_OK;
  }
  // The walk reads the index entries, so this must succeed first. On failure the text gathered so
  // far is dropped for the error.
  if (!nameEntriesLoaded(slot)) return nameFailure(interp, "Error reading index file.");

  // The opponent: the other player of the current game when the player is one of its two.
  const Game& game = *slot->game;
  const char* opponent = nullptr;
  if (player == game.white)
    opponent = game.GetBlack();
  else if (player == game.black)
    opponent = game.GetWhite();
  std::uint32_t opponentId = 0;
  // An opponent whose name is not found in the name base has no id to compare with, so the section
  // against the opponent is left out.
  const bool withOpponent =
      opponent != nullptr && names.FindExact(kNamePlayer, opponent, &opponentId) == OK;

  PlayerSummary summary;
  // One walk serves both answers and sets the filter as well, so the list and the report differ
  // only in how the summary is printed.
  scanPlayerGames(slot, playerId, withOpponent, opponentId, options, &summary);
  if (options.ratingList) {
    appendRatingList(interp, summary, options.firstYear);
    return TCL_OK;
  }
  // The opponent is passed only when the walk counted games against him; null makes the report
  // drop that section.
  appendDatabaseReport(interp, m, slot, summary, withOpponent ? opponent : nullptr, &out);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(out.c_str(), -1));
  return TCL_OK;
}
