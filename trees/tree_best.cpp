/*
 * Picks up to a requested number of games from a base's tree and answers one formatted line for
 * each. treeBest gathers the request in a BestContext and takes the list from one of three
 * sources: the book's own list, a ranking by rating and recency, or the latest games. Each source
 * filters by result and returns zero-based game numbers in display order. When the format asks for
 * moves, nextMoves decodes each game and finds where it meets the position on the current board.
 * The index entries must be loaded before a list is built.
 */
#include "trees/tree_best.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/dynamic_string.h"
#include "core/game.h"
#include "core/record_buffer.h"
#include "core/string_helpers.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/rating_cache.h"
#include "storage/name_base.h"
#include "storage/time_control.h"
#include "trees/tree_search.h"

namespace {

constexpr const char* kBestUsage =
    "Usage: ko_tree best <baseNum> <count> <results> <sort> <formatStr>";
constexpr std::uint32_t kMaxBestGames = 1000;
// Added to the rank of each game that has an index entry. The largest penalty is 500, so such a
// game stays above the 0 that bookGames gives to one without an entry.
constexpr std::int32_t kRankBase = 1800;
constexpr std::int32_t kUnknownRatingBound = 4000;  // the highest rating without a ratings file
constexpr std::uint32_t kMovesShown = 6;

struct Ranked {
  std::int32_t rank;
  std::uint32_t game;
};
// Higher ranks first; of equal ranks the lower game number.
bool rankedBefore(const Ranked& a, const Ranked& b) {
  return a.rank != b.rank ? a.rank > b.rank : a.game < b.game;
}

std::uint16_t peakRating(const NameBase& names, std::uint32_t id) {
  const NameNode* node = names.GetNode(kNamePlayer, id);
  return node != nullptr ? node->peakRating : 0;
}

// The word is searched for substrings, so several results can be joined: "1-0=" selects White wins
// and draws. A word with no known part selects nothing and gives an empty list.
void selectedResults(const char* word, bool selected[4]) {
  if (strCaseCompare(word, "all") == 0) {
    std::fill(selected, selected + 4, true);
    return;
  }
  selected[kResultNone] = std::strchr(word, '*') != nullptr;
  selected[kResultWhite] = std::strstr(word, "1-0") != nullptr;
  selected[kResultBlack] = std::strstr(word, "0-1") != nullptr;
  selected[kResultDraw] = std::strstr(word, "1/2") != nullptr || std::strchr(word, '=') != nullptr;
}

// Filled once by treeBest and then only read. count is between 1 and kMaxBestGames when a list
// function gets it.
struct BestContext {
  BaseSlot* slot;
  std::uint32_t count;
  bool selected[4];
  bool online;
  YearMonth now;
};

bool resultSelected(const BestContext& c, const IndexEntry& entry) {
  return c.selected[entry.GetResult() & 3];
}

// Rule for a base whose tree came from the book files: the book's list.
std::vector<std::uint32_t> bookGames(const BestContext& c) {
  // A copy, so that the new order below leaves the slot's own list as it was.
  std::vector<std::uint32_t> games = c.slot->bookBestGames;
  const NameBase& names = *c.slot->nameBase;
  if (c.online) {
    std::vector<Ranked> ranked;
    for (std::uint32_t g : games) {
      std::int32_t rank = 0;
      if (const IndexEntry* e = c.slot->index->GetEntry(g)) {
        // A missing rating is replaced by the player's peak rating alone; unlike rankedGames, this
        // path does not ask the ratings file.
        const std::int32_t w = e->GetWhiteRating() ? std::int32_t(e->GetWhiteRating())
                                                   : peakRating(names, e->GetWhite());
        const std::int32_t b = e->GetBlackRating() ? std::int32_t(e->GetBlackRating())
                                                   : peakRating(names, e->GetBlack());
        rank = ((w + b) & ~1) + gameRecency(e->GetDate(), c.now) - onlinePenalty(*e) + kRankBase;
      }
      ranked.push_back({rank, g});
    }
    // Only ranks are compared and the sort is stable, so games of equal rank keep the book's
    // order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.rank > b.rank; });
    for (std::size_t i = 0; i < ranked.size(); ++i) games[i] = ranked[i].game;
  }
  std::vector<std::uint32_t> list;
  for (std::uint32_t g : games) {
    if (list.size() >= c.count) break;
    if (g >= c.slot->numGames) continue;
    const IndexEntry* e = c.slot->index->GetEntry(g);
    if (e != nullptr && resultSelected(c, *e)) list.push_back(g);
  }
  return list;
}

// The tree's games ranked by ratings, recency and time control.
std::vector<std::uint32_t> rankedGames(const BestContext& c) {
  BaseSlot* slot = c.slot;
  // treeBest calls this only when the slot has a tree filter; the dereference relies on it.
  const Filter& tree = *slot->treeFilter();
  const NameBase& names = *slot->nameBase;
  RatingEstimates estimates;
  estimates.names = &names;
  estimates.online = c.online;
  estimates.fileServes = !slot->memoryOnly && openRatingsFile(slot->baseName.c_str());
  std::int32_t highest = kUnknownRatingBound;
  if (estimates.fileServes) highest = ratingsFileHighest();

  // A min-ordered list of at most count games: the last is the lowest.
  std::vector<Ranked> best;
  const std::uint32_t n = std::min(slot->numGames, tree.count);
  for (std::uint32_t g = 0; g < n; ++g) {
    if (tree.Get(g) == 0) continue;
    const IndexEntry* e = slot->index->GetEntry(g);
    if (e == nullptr || !resultSelected(c, *e)) continue;
    const std::int32_t recency = gameRecency(e->GetDate(), c.now);
    const std::int32_t penalty = c.online ? onlinePenalty(*e) : 0;
    std::int32_t white = std::int32_t(e->GetWhiteRating());
    std::int32_t black = std::int32_t(e->GetBlackRating());
    // Estimating a rating is the costly step, so once the list is full a game that cannot enter it
    // even with the highest ratings is passed over.
    if ((white == 0 || black == 0) && best.size() >= c.count) {
      // The most this game could rank: each missing rating as high as any.
      auto bound = [&](std::int32_t rating, std::uint32_t id) {
        return rating != 0 ? rating : std::max<std::int32_t>(highest, peakRating(names, id));
      };
      const std::int32_t upper =
          ((bound(white, e->GetWhite()) + bound(black, e->GetBlack())) & ~1) + recency + kRankBase;
      // Equality is enough to skip: games come in increasing number, so this one would lose the
      // tie against the game already listed.
      if (penalty >= upper || best.back().rank >= upper - penalty) continue;
    }
    int classHint = kClassHintUnknown;
    auto estimate = [&](std::uint32_t id) {
      std::int32_t r = ratingForPlayerYear(estimates, id, *e, classHint);
      return r != 0 ? r : std::int32_t(peakRating(names, id));
    };
    if (white == 0) white = estimate(e->GetWhite());
    if (black == 0) black = estimate(e->GetBlack());
    // Ratings 2500 and 2401 add up to 4901, made even as 4900. With recency 162 and no penalty the
    // rank is 162 + 4900 + 1800 = 6862.
    const Ranked entry{recency + ((white + black) & ~1) - penalty + kRankBase, g};
    if (best.size() >= c.count) {
      // The list is sorted with the best game in front, so back() is the one to give way, and a
      // full list never grows.
      if (!rankedBefore(entry, best.back())) continue;
      best.pop_back();
    }
    best.insert(std::upper_bound(best.begin(), best.end(), entry, rankedBefore), entry);
  }
  std::vector<std::uint32_t> list;
  for (const Ranked& r : best) list.push_back(r.game);
  return list;
}

// The latest games of the tree, in increasing number.
std::vector<std::uint32_t> latestGames(const BestContext& c) {
  const Filter& tree = *c.slot->treeFilter();
  std::vector<std::uint32_t> list;
  // Walks down from the highest number, then reverses: of tree games 3, 7, 9 and 12 with count 2
  // it takes 12 and 9 and returns 9, 12. The test reads g before the decrement, so game 0 is still
  // visited.
  for (std::uint32_t g = std::min(c.slot->numGames, tree.count);
       g-- > 0 && list.size() < c.count;) {
    if (tree.Get(g) == 0) continue;
    const IndexEntry* e = c.slot->index->GetEntry(g);
    if (e != nullptr && resultSelected(c, *e)) list.push_back(g);
  }
  std::reverse(list.begin(), list.end());
  return list;
}

// Up to six moves of the game from where it reaches the tree's position.
std::string nextMoves(BaseSlot* slot, std::uint32_t g, Game& game, RecordBuffer& record) {
  // A game without a record, or one that fails to read or decode, gives empty text; its line is
  // still listed.
  const IndexEntry* e = slot->index->GetEntry(g);
  if (e == nullptr || e->GetLength() == 0) return "";
  if (slot->gameFile->ReadRecord(record, e->GetOffset(), e->GetLength()) != OK) {
    std::printf("mybadbest handling game %u\n", g);
    std::fflush(stdout);
    return "";
  }
  // The same Game object serves every line, so the previous game must be cleared out first.
  game.Clear();
  if (game.DecodeRecord(record, 0) != OK) {
    std::printf("mybadbest decoding game %u\n", g);
    std::fflush(stdout);
    return "";
  }
  const Game& current = *currentSlot->game;
  const std::uint16_t currentPly = current.currentPly;
  // The filter byte is the ply plus one: 13 means the position is reached after 12 plies, and 0
  // means the game is not in the tree.
  const std::uint8_t byte = slot->treeFilter()->Get(g);
  std::uint16_t p = byte != 0 ? std::uint16_t(byte - 1) : 0;
  // For the game that is open on the board, the board's own ply decides.
  if (slot == currentSlot && g == slot->currentGameNumber) {
    p = currentPly;
  } else if (!e->GetFlag(kFlagNonStandardStart) && !current.nonStandardStart && p != currentPly) {
    // The same position may also stand at the board's ply, which is then preferred. A shorter game
    // may not reach that ply, so it is checked before the boards are compared.
    game.GoToPly(currentPly);
    if (game.currentPly == currentPly &&
        game.currentPosition->CompareBoards(*current.currentPosition) == 0)
      p = currentPly;
  }
  DynamicString text;
  game.AppendMoveText(text, p, kMovesShown);
  return text.Text();
}

}  // namespace

YearMonth currentYearMonth() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return {2026, 1};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 mean May 2024.
  return {local.tm_year + 1900, local.tm_mon + 1};
}

std::int32_t gameRecency(PackedDate date, YearMonth now) {
  const int year = static_cast<int>(dateYear(date));
  if (year == 0 || year > now.year) return 0;
  int month = static_cast<int>(dateMonth(date));
  if (month < 1 || month > 12) month = 6;
  // In March 2024 a game of March 2023 is 12 months old: left is 108, and 108 * 108 / 72 gives
  // 162. A game of this month gets 200, one of ten years ago or more gets 0.
  const int m = (now.year * 12 + now.month) - (year * 12 + month);
  if (m < 0) return 200;
  const int left = 120 - std::min(m, 120);
  return left * left / 72;
}

std::int32_t onlinePenalty(const IndexEntry& entry) {
  auto flag = [&](unsigned n) { return entry.GetFlag(kFlagCustom1 + n - 1); };
  // Flag 2 takes precedence over flag 3. The results are 0, 150 or 300, and with flag 4 or 5 set
  // 200, 350 or 500.
  const std::int32_t z = flag(2) ? 75 : flag(3) ? 150 : 0;
  return flag(4) || flag(5) ? 2 * (z + 100) : 2 * z;
}

int treeBest(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 7) return usageError(interp, kBestUsage);
  const std::int32_t number = parseSigned(argv[2]);
  BaseSlot* slot = number >= 1 && number <= kSlotCount ? &slotArray[number - 1] : currentSlot;
  if (!slot->inUse) {
    return notOpenError(interp);
  }
  BestContext c{slot, std::min(parseUnsigned(argv[3]), kMaxBestGames), {}, false, {}};
  // A count of zero must end here: rankedGames would otherwise treat its empty list as full and
  // call back() on it.
  if (c.count == 0) return TCL_OK;
  selectedResults(argv[4], c.selected);
  // One byte longer than the stored name and zeroed, so the text is terminated even when the name
  // fills its whole field.
  char fifth[kCustomFlagNameSize + 1] = {};
  std::memcpy(fifth, slot->index->header.customFlagNames[4], kCustomFlagNameSize);
  c.online = isOnlineBase(fifth);
  c.now = currentYearMonth();
  // Entries that cannot be loaded give an empty answer, not a Tcl error.
  if (!slot->index->entriesLoaded && slot->index->LoadAllEntries() != OK) return TCL_OK;

  const bool fromBooks = slot->treeSource.bookServed == 1;
  std::vector<std::uint32_t> list;
  if (fromBooks)
    list = bookGames(c);
  else if (slot->treeFilter() == nullptr)
    list.clear();  // no tree, no games
  else if (argv[5][0] == 'B')
    list = rankedGames(c);
  else
    list = latestGames(c);

  const char* format = argv[6];
  const bool withMoves = format[0] == '!';
  if (withMoves) ++format;
  Game game;
  RecordBuffer record;
  std::string answer;
  for (std::uint32_t g : list) {
    const IndexEntry* e = slot->index->GetEntry(g);
    if (e == nullptr) continue;
    std::string moves;
    // Games from the books have no ply in the tree filter to start from, so they get no moves even
    // with the '!' prefix.
    if (withMoves && !fromBooks && slot->treeFilter() != nullptr)
      moves = nextMoves(slot, g, game, record);
    char head[16];
    // Game numbers are zero-based inside and shown from 1.
    std::snprintf(head, sizeof head, "%u ", g + 1);
    answer += head;
    e->FormatListLineBasic(answer, g + 1, g + 1, *slot->nameBase, format, moves.c_str());
    answer += "\n";
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(answer.data(), static_cast<int>(answer.size())));
  return TCL_OK;
}
