/*
 * Fills a request from option pairs, then walks a slot's games and writes one filter byte per
 * game. Names are judged once per name id, by pattern and title, into byte tables, so that the
 * walk itself looks names up by id. A game meets the cheap tests first: number range, length and
 * flags, then the index entry in its straight and, when asked, colour-exchanged orientation; its
 * record is read and decoded last, and just when some condition needs it. The walk reads old
 * filter bytes to choose the games to test, so the filter operation has to be applied before it
 * starts.
 */
#include "search/header_search.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "slots/command_layer.h"
#include "slots/spell_loaders.h"
#include "storage/filter.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/game_standard_tags.h"
#include "storage/name_base.h"
#include "storage/name_spell_checker.h"

namespace {

// In this order: the order is part of the command's interface (the listing).
constexpr const char* kOptionNames[] = {
    "white",       "black",         "event",          "site",
    "round",       "date",          "results",        "welo",
    "belo",        "delo",          "wtitles",        "btitles",
    "toMove",      "eco",           "length",         "gameNumber",
    "flip",        "filter",        "fStdStart",      "fPromotions",
    "fUnderPromo", "fComments",     "fVariations",    "fAnnotations",
    "fDelete",     "fWhiteOpening", "fBlackOpening",  "fMiddlegame",
    "fEndgame",    "fNovelty",      "fPawnStructure", "fTactics",
    "fKingside",   "fQueenside",    "fBrilliancy",    "fBlunder",
    "fUser",       "fCustom1",      "fCustom2",       "fCustom3",
    "extratag",    "tagvalue",      "fCustom4",       "fCustom5",
    "fCustom6",    "pgn",           "ignoreCase",     "gameend",
    "preComment",  "postComment",   "moyelo",         nullptr};
// parseHeaderSearch switches on bare indexes into this table, so an inserted or moved name shifts
// the cases behind it. The count, 51 names and the end mark, catches an addition but not a swap.
static_assert(sizeof kOptionNames / sizeof kOptionNames[0] == 52);

// Indexes into kOptionNames; they have to move along with the names they point at.
constexpr int kOptionFirstFlag = 18;  // fStdStart .. fCustom3: flags 0-21
constexpr int kOptionLastFlag = 39;
constexpr int kOptionFirstLateFlag = 42;  // fCustom4 .. fCustom6: flags 22-24
constexpr int kOptionLastLateFlag = 44;
// 22 tests from the first option run and 3 from the late one; the request's flags array has this
// size.
constexpr int kFlagTests = 25;

// Room left at the end of the text buffer below which a game's PGN is taken
// as cut.
constexpr std::uint32_t kHeaderSearchTextMargin = 1024;

// The words of a value holding several, split at white space.
std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// The index-entry test of flag test i (0-24, the order of the option table).
bool entryFlag(const IndexEntry& entry, int i) {
  // Tests 6-18 map onto thirteen consecutive index flags from kFlagDeleted on, tests 19-24 onto
  // six from kFlagCustom1 on. So fBlackOpening, option 26, is test 26 - 18 = 8 and reads
  // kFlagDeleted + 2. The option names and the flag numbers must therefore keep the same sequence.
  switch (i) {
    case 0: return entry.GetFlag(kFlagNonStandardStart);
    case 1: return entry.GetFlag(kFlagPromotions);
    case 2: return entry.GetFlag(kFlagUnderPromotions);
    case 3: return entry.GetCommentCode() != 0;
    case 4: return entry.GetVariationCode() != 0;
    case 5: return entry.GetNagCode() != 0;
    default:
      if (i <= 18) return entry.GetFlag(kFlagDeleted + static_cast<unsigned>(i - 6));
      return entry.GetFlag(kFlagCustom1 + static_cast<unsigned>(i - 19));
  }
}

// A value of 3 sets no condition, 1 wants the test true and 2 wants it false. Any other value
// refuses the game, which is why the request's constructor has to fill the array with 3.
bool flagsPass(const IndexEntry& entry, const int* flags) {
  for (int i = 0; i < kFlagTests; ++i) {
    switch (flags[i]) {
      case 3: break;
      case 1:
        if (!entryFlag(entry, i)) return false;
        break;
      case 2:
        if (entryFlag(entry, i)) return false;
        break;
      default: return false;
    }
  }
  return true;
}

// "hgm" is not a word of the title lists, so it is counted as "gm" here. A title that the lists do
// not know gives no bit at all, and removeTitles then drops its player under any restricted list.
unsigned titleBitOfComment(const char* comment) {
  const char* title = titleOfComment(comment);
  if (title[0] == '\0') return kTitleNone;
  if (std::strcmp(title, "hgm") == 0) return kTitleGm;
  return parseTitleList(title);
}

// One byte per name id of a type: whether the pattern allows the name. Empty
// when the pattern is no condition.
std::vector<std::uint8_t> patternTable(const NameBase& names, std::uint32_t type,
                                       const std::string& pattern) {
  std::vector<std::uint8_t> table;
  if (pattern.empty()) return table;
  const std::uint32_t count = names.count[type];
  table.resize(count);
  // A pattern in double quotes is a glob over the whole name, any other text is looked for loosely
  // inside it: "*Open" with its quotes wants names that end in Open. The size test keeps a lone
  // quote character an ordinary text, since it would otherwise be both the opening and the closing
  // quote.
  const bool glob = pattern.size() > 1 && pattern.front() == '"' && pattern.back() == '"';
  const std::string inner = glob ? pattern.substr(1, pattern.size() - 2) : pattern;
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* name = names.GetName(type, id);
    table[id] =
        glob ? Tcl_StringMatch(name, inner.c_str()) != 0 : strContainsLoose(name, inner.c_str());
  }
  return table;
}

// Removes from a player table (made whole when there is none) every player
// whose title in the spelling data is one the list leaves out.
void removeTitles(const NameBase& names, unsigned allowed, std::vector<std::uint8_t>& table) {
  const NameSpellChecker* spelling = spellCheckers[kNamePlayer].get();
  // Without spelling data no title is known, so a title list then restricts nobody.
  if (allowed == kAllTitles || spelling == nullptr) return;
  const std::uint32_t count = names.count[kNamePlayer];
  // An empty table stands for no condition; it needs one entry per player before single players
  // can be struck out.
  if (table.empty()) table.assign(count, 1);
  for (std::uint32_t id = 0; id < count; ++id) {
    // Players that the name pattern already refused are spared the spelling lookup.
    if (!table[id]) continue;
    const char* comment = spelling->GetCommentExact(names.GetName(kNamePlayer, id));
    // A player missing from the spelling data is judged like one whose comment is empty.
    if (comment == nullptr) comment = "";
    if ((titleBitOfComment(comment) & allowed) == 0) table[id] = 0;
  }
}

// A name id at or beyond the name count is tested as the empty name.
bool tableAllows(const std::vector<std::uint8_t>& table, bool emptyPasses, std::uint32_t id) {
  if (table.empty()) return true;
  return id < table.size() ? table[id] != 0 : emptyPasses;
}

// The verdicts of one name pattern, indexed by name id, with the verdict for the empty name kept
// apart because ids past the end of the table need it. Without a pattern that verdict stays true.
struct NameTable {
  std::vector<std::uint8_t> bytes;
  bool emptyPasses = true;
};

NameTable makeTable(const NameBase& names, std::uint32_t type, const std::string& pattern) {
  NameTable t;
  t.bytes = patternTable(names, type, pattern);
  if (!pattern.empty()) {
    // The same quote rule as in patternTable; the two must agree, or the empty name would be
    // judged by another kind of match than the rest.
    const bool glob = pattern.size() > 1 && pattern.front() == '"' && pattern.back() == '"';
    t.emptyPasses = glob ? Tcl_StringMatch("", pattern.substr(1, pattern.size() - 2).c_str()) != 0
                         : strContainsLoose("", pattern.c_str());
  }
  return t;
}

// One orientation of the header test: straight, or with the colours
// exchanged.
struct Side {
  // Points into the Tables of the running search, which must outlive the side. The ranges below
  // include both of their ends.
  const NameTable* white;
  const NameTable* black;
  std::uint32_t welo[2];
  std::uint32_t belo[2];
  std::int32_t delo[2];
  bool results[4];
  bool whiteToMove;
  bool blackToMove;
};

// Owns the name tables of one search; both sides share the player tables, each in its own order.
struct Tables {
  NameTable white, black, event, site, round;
};

// A game without a stored rating takes the player's peak rating from the name base, so a stored 0
// with a peak of 2450 is tested as 2450. The result is 0 when neither is known.
unsigned ratingOf(const IndexEntry& entry, const NameBase& names, bool white) {
  const unsigned stored = white ? entry.GetWhiteRating() : entry.GetBlackRating();
  if (stored != 0) return stored;
  const NameNode* node = names.GetNode(kNamePlayer, white ? entry.GetWhite() : entry.GetBlack());
  return node != nullptr ? node->peakRating : 0;
}

// Tests one orientation: what depends on the colours comes from the side, everything else from the
// request and the tables. The first condition that fails ends the test.
bool headerPasses(const IndexEntry& entry, const NameBase& names, const HeaderSearchRequest& r,
                  const Tables& t, const Side& s) {
  // The mask keeps the index within the four entries of the table.
  if (!s.results[entry.GetResult() & 3]) return false;
  const unsigned plies = entry.GetPlyCount();
  if (plies < r.length[0] || plies > r.length[1]) return false;
  // Parity tells who would move next, counted from a first move by White: after 41 plies White has
  // just moved and Black is to move.
  if ((plies & 1) ? !s.blackToMove : !s.whiteToMove) return false;
  const PackedDate date = entry.GetDate();
  if (date < r.dateMin || date > r.dateMax) return false;
  const unsigned w = ratingOf(entry, names, true);
  const unsigned b = ratingOf(entry, names, false);
  if (w < s.welo[0] || w > s.welo[1]) return false;
  if (b < s.belo[0] || b > s.belo[1]) return false;
  // The ratings are unsigned, so both are converted before the subtraction; 2300 against 2500 has
  // to give -200 and not a huge number.
  const std::int32_t difference = static_cast<std::int32_t>(w) - static_cast<std::int32_t>(b);
  if (difference < s.delo[0] || difference > s.delo[1]) return false;
  // Rounded down: 2401 and 2500 average 2450.
  const std::int32_t average = static_cast<std::int32_t>((w + b) / 2);
  // With no lower bound, an upper bound above 3999 is no condition either, so the default of 0 to
  // 4000 lets unrated games through. A smaller upper bound needs both ratings: with 0 to 2400, the
  // pair 2300 and 2500 passes and an unrated player fails the game.
  if (r.moyelo[0] <= 0) {
    if (!(r.moyelo[1] > 3999 || (w != 0 && b != 0 && average <= r.moyelo[1]))) return false;
  } else {
    if (w == 0 || b == 0 || average < r.moyelo[0] || average > r.moyelo[1]) return false;
  }
  const std::uint32_t eco = entry.GetEcoCode();
  // A game without a code is decided by ecoNone alone; the range is for games that have one.
  if (eco == kNoEco ? !r.ecoNone : (eco < r.ecoMin || eco > r.ecoMax)) return false;
  if (!tableAllows(t.event.bytes, t.event.emptyPasses, entry.GetEvent())) return false;
  if (!tableAllows(t.site.bytes, t.site.emptyPasses, entry.GetSite())) return false;
  if (!tableAllows(t.round.bytes, t.round.emptyPasses, entry.GetRound())) return false;
  // For the exchanged side this is the table of the black pattern, applied to the player who had
  // White.
  if (!tableAllows(s.white->bytes, s.white->emptyPasses, entry.GetWhite())) return false;
  return tableAllows(s.black->bytes, s.black->emptyPasses, entry.GetBlack());
}

// Tells remarks from comments that are wholly a bracketed command, such as "[%clk 0:10:00]". Just
// the first and last characters are compared, so "[%eval 0.3] good" counts as a remark.
bool commentOutsideBrackets(const char* comment) {
  if (comment == nullptr || comment[0] == '\0') return false;
  const std::size_t n = std::strlen(comment);
  return !(comment[0] == '[' && comment[n - 1] == ']');
}

// The tests that need the record; the record is in `record`, rewound.
bool recordPasses(Game& game, RecordBuffer& record, TextBuffer& text, const IndexEntry& entry,
                  const NameBase& names, const HeaderSearchRequest& r) {
  // The tags are decoded alone first, so that a game without the wanted tag is refused before its
  // moves are decoded.
  if (!r.extraTag.empty()) {
    game.Clear();
    if (game.DecodeTags(record, true) != OK) return false;
    const ExtraTag* found = nullptr;
    for (std::uint32_t i = 0; i < game.extraTagCount; ++i) {
      // Names are compared exactly, case included, and the first tag of that name decides.
      if (game.extraTags[i].name == r.extraTag) {
        found = &game.extraTags[i];
        break;
      }
    }
    if (found == nullptr) return false;
    if (!r.tagValue.empty()) {
      const char* value = found->value.c_str();
      // A wanted value that starts with a digit must equal the whole tag value, any other may be
      // just its beginning: "12" does not find "120", but "Rap" finds "Rapid".
      const bool exact = r.tagValue[0] >= '0' && r.tagValue[0] <= '9';
      if (exact ? std::strcmp(value, r.tagValue.c_str()) != 0
                : !stringIsPrefix(r.tagValue.c_str(), value))
        return false;
    }
    // Reading the tags moved the buffer on; the full decode below has to start at the front again.
    record.Rewind();
  }
  // The location is then at the end of the main line.
  if (game.DecodeRecord(record, DECODE_All) != OK) return false;
  if (r.gameEnd == 'C' && !game.currentPosition->IsCheckmate()) return false;
  if (r.gameEnd == 'S' && !game.currentPosition->IsStalemate()) return false;
  // Has to come before the test of the opening comment, which leaves the end of the game.
  if (r.postComment && !commentOutsideBrackets(game.LastPlayedNode()->comment)) return false;
  if (r.preComment) {
    game.GoToPly(0);
    if (!commentOutsideBrackets(game.LastPlayedNode()->comment)) return false;
  }
  if (!r.pgnTexts.empty()) {
    // Players, event and the like come from the index entry and the name base; they are put into
    // the game so that the written text holds them.
    gameLoadStandardTags(game, entry, names);
    text.Clear();
    // A width this large keeps line breaks from falling inside a phrase that is searched for.
    text.wrapWidth = 99999;
    WriterSettings settings;
    settings.format = TextFormat::Plain;
    settings.options = 39;
    game.WritePgnFull(text, settings);
    // The buffer refuses what does not fit: a text that came close to its
    // end may be cut, and a cut text cannot be searched.
    if (text.Length() + kHeaderSearchTextMargin >= text.Capacity()) return false;
    for (const std::string& needle : r.pgnTexts) {
      const bool found = r.ignoreCase ? strContainsNoCase(text.Text(), needle.c_str())
                                      : strContains(text.Text(), needle.c_str());
      if (!found) return false;
    }
  }
  return true;
}

}  // namespace

// A word's place in the array is its bit number, so the order must match the kTitle constants: "gm
// none" gives 1 + 128 = 129. A list with no known word gives 0, which leaves no player allowed
// once spelling data is loaded.
unsigned parseTitleList(const char* text) {
  static constexpr const char* kWords[] = {"gm", "im", "fm", "cm", "wgm", "wim", "wfm", "none"};
  unsigned bits = 0;
  for (const std::string& word : wordsOf(text)) {
    for (unsigned i = 0; i < 8; ++i) {
      if (strCaseCompare(word.c_str(), kWords[i]) == 0) bits |= 1u << i;
    }
  }
  return bits;
}

// Sets the defaults that have to be computed. The upper code is widened to its last sub-code so
// that all of E99 is inside the range, and 3 in a flag means no condition.
HeaderSearchRequest::HeaderSearchRequest() {
  dateMax = makeDate(kDateMaxYear, 12, 31);
  ecoMin = ecoFromString("A00");
  ecoMax = ecoLastSubCode(ecoFromString("E99"));
  std::fill(std::begin(flags), std::end(flags), 3);
}

// Options that are not given keep the request's defaults, and a repeated option replaces its
// earlier value. On an error the request may already be partly filled.
int parseHeaderSearch(Tcl_Interp* interp, int argc, const char* argv[], HeaderSearchRequest& r) {
  if ((argc - 2) % 2 != 0) {
    return errorResult(interp, "Odd number of parameters.");
  }
  for (int i = 2; i < argc; i += 2) {
    const char* word = argv[i];
    // The index found here drives the switch; a word without its dash gets the same listing as an
    // unknown one.
    const int option = word[0] == '-' ? findUniqueWord(word + 1, kOptionNames) : -1;
    if (option < 0) return minorCommandError(interp, "ko_search header", kOptionNames);
    const char* value = argv[i + 1];
    switch (option) {
      case 0:
      case 1:
      case 2:
      case 3:
      // The first five options stand in the order of the pattern array, so the option number is
      // the index.
      case 4: r.pattern[option] = value; break;
      case 5: {
        const std::vector<std::string> dates = wordsOf(value);
        // A missing word becomes 0 and not the default, so the value has to give both ends of the
        // range.
        r.dateMin = dates.size() > 0 ? dateFromText(dates[0].c_str()) : 0;
        r.dateMax = dates.size() > 1 ? dateFromText(dates[1].c_str()) : 0;
        break;
      }
      case 6: {
        // The words name white wins, draws, black wins, no result; the
        // table is by result code.
        static constexpr int kCodeOfWord[4] = {RESULT_White, RESULT_Draw, RESULT_Black,
                                               RESULT_None};
        const std::vector<std::string> words = wordsOf(value);
        // A missing word counts as false: "1 0 1" allows wins by either colour, but neither draws
        // nor games without a result.
        for (std::size_t k = 0; k < 4; ++k)
          r.results[kCodeOfWord[k]] = k < words.size() && parseBooleanWord(words[k].c_str());
        break;
      }
      case 7: parseUnsignedList(value, r.welo, 2); break;
      case 8: parseUnsignedList(value, r.belo, 2); break;
      case 9:
        parseSignedList(value, r.delo, 2);
        // headerPasses needs the smaller end first.
        if (r.delo[1] < r.delo[0]) std::swap(r.delo[0], r.delo[1]);
        break;
      case 10: r.wtitles = parseTitleList(value); break;
      case 11: r.btitles = parseTitleList(value); break;
      case 12:
        // The letters may stand anywhere in the value: "wb" allows both colours, and a value with
        // neither letter allows no game.
        r.whiteToMove = std::strpbrk(value, "wW") != nullptr;
        r.blackToMove = std::strpbrk(value, "bB") != nullptr;
        break;
      case 13: {
        const std::vector<std::string> words = wordsOf(value);
        r.ecoMin = words.size() > 0 ? ecoFromString(words[0].c_str()) : 0;
        // The upper end is stretched to its last sub-code; otherwise the finer codes below it
        // would fall outside the range.
        r.ecoMax = words.size() > 1 ? ecoLastSubCode(ecoFromString(words[1].c_str())) : 0;
        r.ecoNone = words.size() > 2 && parseBooleanWord(words[2].c_str());
        break;
      }
      case 14: parseUnsignedList(value, r.length, 2); break;
      case 15: parseSignedList(value, r.gameNumber, 2); break;
      case 16: r.flip = parseBooleanWord(value); break;
      case 17: r.op = filterOpOfWord(value); break;
      case 40: r.extraTag = value; break;
      case 41: r.tagValue = value; break;
      case 45: {
        int count = 0;
        const char** items = nullptr;
        if (Tcl_SplitList(interp, value, &count, &items) != TCL_OK) return TCL_ERROR;
        // The strings are copied before the array that Tcl allocated is freed.
        r.pgnTexts.assign(items, items + count);
        Tcl_Free(reinterpret_cast<char*>(items));
        // An empty text is found in every game: no condition.
        std::erase_if(r.pgnTexts, [](const std::string& s) { return s.empty(); });
        break;
      }
      case 46: r.ignoreCase = parseBooleanWord(value); break;
      // Just the first character counts; an empty value gives the zero character, which is no
      // condition.
      case 47: r.gameEnd = value[0]; break;
      case 48: r.preComment = parseBooleanWord(value); break;
      case 49: r.postComment = parseBooleanWord(value); break;
      case 50: parseSignedList(value, r.moyelo, 2); break;
      default:
        if (option >= kOptionFirstFlag && option <= kOptionLastFlag) {
          // Option 18 fills flags[0] and option 39 flags[21]; the late options 42-44 go on with
          // flags[22] to flags[24].
          r.flags[option - kOptionFirstFlag] = parseYesNoBoth(value);
        } else if (option >= kOptionFirstLateFlag && option <= kOptionLastLateFlag) {
          r.flags[22 + option - kOptionFirstLateFlag] = parseYesNoBoth(value);
        }
        break;
    }
  }
  return TCL_OK;
}

HeaderSearchOutcome runHeaderSearch(SearchFrame& frame, BaseSlot* slot,
                                    const HeaderSearchRequest& r) {
  HeaderSearchOutcome outcome;
  const NameBase& names = *slot->nameBase;

  Tables t;
  t.white = makeTable(names, kNamePlayer, r.pattern[0]);
  t.black = makeTable(names, kNamePlayer, r.pattern[1]);
  t.event = makeTable(names, kNameEvent, r.pattern[2]);
  t.site = makeTable(names, kNameSite, r.pattern[3]);
  t.round = makeTable(names, kNameRound, r.pattern[4]);
  // Works on the tables just built, so a player has to pass both the pattern and the title list.
  removeTitles(names, r.wtitles, t.white.bytes);
  removeTitles(names, r.btitles, t.black.bytes);

  const Side straight{&t.white,
                      &t.black,
                      {r.welo[0], r.welo[1]},
                      {r.belo[0], r.belo[1]},
                      {r.delo[0], r.delo[1]},
                      {r.results[0], r.results[1], r.results[2], r.results[3]},
                      r.whiteToMove,
                      r.blackToMove};
  // The request as seen with the colours exchanged. The rating difference changes its sign, and
  // with it its ends trade places: 100 to 300 becomes -300 to -100. White wins are looked up under
  // black wins and the reverse, while draws and games without a result stay.
  const Side flipped{&t.black,
                     &t.white,
                     {r.belo[0], r.belo[1]},
                     {r.welo[0], r.welo[1]},
                     {-r.delo[1], -r.delo[0]},
                     {r.results[RESULT_None], r.results[RESULT_Black], r.results[RESULT_White],
                      r.results[RESULT_Draw]},
                     r.blackToMove,
                     r.whiteToMove};

  const std::uint32_t n = slot->numGames;
  // A negative number counts from the end: among 500 games -1 is game 500 and -10 is game 491.
  std::int64_t first =
      r.gameNumber[0] < 0 ? std::int64_t(n) + r.gameNumber[0] + 1 : r.gameNumber[0];
  std::int64_t last = r.gameNumber[1] < 0 ? std::int64_t(n) + r.gameNumber[1] + 1 : r.gameNumber[1];
  first = std::clamp<std::int64_t>(first, 0, n);
  last = std::clamp<std::int64_t>(last, 0, n);
  // The ends may be given in either order, which shows only after negative numbers have been
  // resolved.
  if (last < first) std::swap(first, last);

  // Reading and decoding records is the costly part. A tag value without a tag name asks for
  // nothing, so it is not listed here.
  const bool needRecord = !r.extraTag.empty() || !r.pgnTexts.empty() || r.gameEnd == 'C' ||
                          r.gameEnd == 'S' || r.preComment || r.postComment;

  // The operation handed back, not the one requested, steers the walk below.
  const FilterOp op = applyFilterOp(slot, r.op);
  Filter& filter = *slot->databaseFilter();
  outcome.tested = gamesToTest(slot, op);

  // The search's own game and buffers: nested commands run by the progress
  // events may use the slot's.
  Game game;
  RecordBuffer record;
  TextBuffer text;
  // recordPasses touches the text buffer just when there are texts to find, so other searches do
  // without the memory.
  if (!r.pgnTexts.empty()) text.Allocate(kSlotTextBufferSize);

  std::uint32_t i = 0;
  for (; i < n; ++i) {
    // Leaving here keeps the old filter bytes of game i and of those after it.
    if (i % kHeaderSearchProgressInterval == 0 && i > 0 && frame.Stop(i, n)) break;
    const std::uint8_t old = filter.Get(i);
    // And narrows the filter, so games outside it are passed over. Otherwise the games already in
    // it stay untouched and the rest are tested, marked 1 until a failed test puts them back to 0.
    if (op == FilterOp::And) {
      if (old == 0) continue;
    } else {
      if (old != 0) continue;
      filter.Set(i, 1);
    }
    const IndexEntry& entry = *slot->index->GetEntry(i);
    // Users count games from 1, the filter and the index from 0.
    const std::int64_t number = std::int64_t(i) + 1;
    bool pass =
        number >= first && number <= last && entry.GetLength() != 0 && flagsPass(entry, r.flags);
    if (pass) {
      // One orientation is enough; the exchanged one is tried after the straight one has failed.
      pass = headerPasses(entry, names, r, t, straight) ||
             (r.flip && headerPasses(entry, names, r, t, flipped));
    }
    if (pass && needRecord) {
      // One buffer serves the whole walk, so what the previous game left in it has to go first.
      record.ResetForWrite();
      pass = slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) == OK &&
             recordPasses(game, record, text, entry, names, r);
    }
    if (!pass) {
      // A passing game is raised to 1 just when its byte is 0, so under And it keeps the byte it
      // had, such as a ply found by an earlier search.
      filter.Set(i, 0);
    } else if (filter.Get(i) == 0) {
      filter.Set(i, 1);
    }
  }
  frame.Finish();
  // The counter falls short of n just when the loop was left at a stop.
  outcome.stopped = i < n;
  return outcome;
}
