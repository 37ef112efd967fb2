// ko_base tag and tournaments.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "basecmd/base_info.h"
#include "basecmd/cmd_base.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/string_helpers.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/save_game.h"
#include "storage/game_standard_tags.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

namespace {

constexpr std::uint32_t kTagProgressEvery = 1000;
constexpr unsigned kDecodeTagsAndComments = 3;

void appendUnsigned(Tcl_Interp* interp, std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  Tcl_AppendElement(interp, text);
}

int unsignedResult(Tcl_Interp* interp, std::uint32_t value) {
  Tcl_ResetResult(interp);
  return resultFromUnsigned(interp, value);
}

// The extra tag names of a database in the order they were first met.
struct TagCounts {
  std::vector<std::pair<std::string, std::uint32_t>> names;
  std::unordered_map<std::string, std::size_t> position;

  void Count(const char* name) {
    auto [at, added] = position.emplace(name, names.size());
    if (added) names.emplace_back(name, 0);
    ++names[at->second].second;
  }
};

}  // namespace

// ---------------------------------------------------------------- tag

int baseTag(Tcl_Interp* interp, int argc, const char* argv[]) {
  static const char* const kWords[] = {"find", "list", "strip", "add", nullptr};
  constexpr const char* usage =
      "Usage: ko_base tag [list | [find | strip] <tagname> [filter|all] | add <tagname> "
      "<tagvalue> [filter|all]]";
  enum { kFind, kList, kStrip, kAdd };
  const bool armed = progressTakeArmed();
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  const int which = argc >= 3 ? findUniqueWord(argv[2], kWords) : -1;
  constexpr int kArgCounts[] = {5, 3, 5, 6};
  if (which < 0 || argc != kArgCounts[which]) return usageError(interp, usage);
  if (which == kStrip && slot->IsReadOnly())
    return errorResult(interp, trMessage(interp, "ErrReadOnly"));
  if (which != kList && slotIsBusy(slot)) return refuseBusySlot(interp);
  SlotBusyGuard busy(slot);
  const char* tagName = which == kList ? "" : argv[3];
  const char* tagValue = which == kAdd ? argv[4] : "";
  const bool filterOnly = which != kList && argv[argc - 1][0] == 'f';

  TagCounts counts;
  std::uint32_t rewritten = 0;
  int code = TCL_OK;
  Game& game = *scratchGame;
  const std::uint32_t n = slot->numGames;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The stop is seen without a bar too (a watchdog stop).
    if (i % kTagProgressEvery == 0) {
      if (progressStopRequested()) break;
      if (armed) progressUpdate(interp, i, n, false);
    }
    const Filter& current = *slot->currentFilter();
    if (filterOnly && (i >= current.count || current.Get(i) == 0)) continue;
    const IndexEntry* entry = slot->index->GetEntry(i);
    if (entry == nullptr || entry->GetLength() == 0) continue;
    if (slot->gameFile->ReadRecord(*slot->recordBuffer, entry->GetOffset(), entry->GetLength()) !=
        OK)
      continue;
    if (game.DecodeRecord(*slot->recordBuffer, kDecodeTagsAndComments) != OK) continue;
    if (which == kFind) {
      if (i < slot->databaseFilter()->count)
        slot->databaseFilter()->Set(i, game.FindExtraTag(tagName) != nullptr ? 1 : 0);
      continue;
    }
    if (which == kList) {
      for (std::uint32_t t = 0; t < game.extraTagCount; ++t)
        counts.Count(game.extraTags[t].name.c_str());
      continue;
    }
    if (which == kStrip) {
      if (!game.RemoveExtraTag(tagName)) continue;
    } else if (game.AddExtraTag(tagName, tagValue) != OK) {
      continue;  // a game already holding every extra tag it can
    }
    gameLoadStandardTags(game, *entry, *slot->nameBase);
    if (saveGameToSlot(interp, &game, i + 1, slot) != 0) {
      code = TCL_ERROR;
      break;
    }
    ++rewritten;
  }
  game.Clear();
  if (armed) progressFinish(interp);

  if (which == kList) {
    Tcl_ResetResult(interp);
    for (const auto& [name, count] : counts.names) {
      if (name == "SetUp") continue;
      Tcl_AppendElement(interp, name.c_str());
      appendUnsigned(interp, count);
    }
    return TCL_OK;
  }
  if (slot->currentFilter() != slot->databaseFilter()) copyDatabaseFilter(slot);
  if (which == kFind) return TCL_OK;
  if (rewritten == 0) return code == TCL_OK ? unsignedResult(interp, 0) : code;
  // Whichever way the loop ended, the games rewritten so far are in the
  // files (each record before the entry that points to it); the header and
  // the name frequencies follow. After a failure, memory returns to what
  // the files hold, so that nothing counts or shows a write that did not
  // happen and closing has nothing left to write.
  slot->index->headerDirty = true;
  const std::string message = code != TCL_OK ? Tcl_GetStringResult(interp) : "";
  Tcl_ResetResult(interp);
  bool written = writeSlotFiles(interp, slot) == TCL_OK;
  if (code != TCL_OK || !written) {
    if (const char* lost = reloadSlotFromFiles(interp, slot)) {
      Tcl_AppendResult(interp, written ? "" : "\n", lost, nullptr);
      written = false;
    }
    if (code != TCL_OK) Tcl_AppendResult(interp, written ? "" : "\n", message.c_str(), nullptr);
    return TCL_ERROR;
  }
  return unsignedResult(interp, rewritten);
}

// ---------------------------------------------------------------- tournaments

namespace {

struct TournamentPlayer {
  std::uint32_t playerId;
  std::uint32_t elo;
  std::uint32_t score;  // half points
};

struct Tournament {
  std::uint32_t siteId, eventId;
  PackedDate startDate, windowLow, windowHigh, eventDate;
  std::uint32_t gameCount = 0;
  std::vector<TournamentPlayer> players;  // in order of arrival: the newest is the front
  std::uint64_t eloSum = 0;
  std::uint32_t eloCount = 0;
  std::uint32_t firstGame = 0;
  std::uint32_t order = 0;  // creation order, which breaks ties of the sort
  int winner = -1, runnerUp = -1;

  std::uint32_t AverageElo() const {
    return eloCount == 0 ? 0 : std::uint32_t((eloSum + eloCount / 2) / eloCount);
  }
  void AddPlayer(std::uint32_t id, std::uint32_t rating, std::uint32_t points) {
    for (TournamentPlayer& p : players) {
      if (p.playerId != id) continue;
      p.elo = std::max(p.elo, rating);
      p.score += points;
      return;
    }
    players.push_back({id, rating, points});
  }
};

// A leader: the highest score, then the higher rating, then the player
// nearest the front of the list (the one who joined last).
int leader(const Tournament& t, int except) {
  int best = -1;
  for (int i = int(t.players.size()) - 1; i >= 0; --i) {
    if (i == except) continue;
    const TournamentPlayer& p = t.players[i];
    if (best < 0) {
      best = i;
      continue;
    }
    const TournamentPlayer& b = t.players[best];
    if (p.score > b.score || (p.score == b.score && p.elo > b.elo)) best = i;
  }
  return best;
}

int nameOrder(const char* a, const char* b) {
  const int c = strCaseCompare(a, b);
  return c != 0 ? c : std::strcmp(a, b);
}

const char* kTournamentOptions[] = {"-start",      "-end",      "-country",  "-minElo",
                                    "-maxElo",     "-minGames", "-maxGames", "-minPlayers",
                                    "-maxPlayers", "-size",     "-site",     "-event",
                                    "-player",     "-sort",     nullptr};

// What ko_base tournaments asks for, with the defaults of an option not given.
struct TournamentQuery {
  PackedDate start = 0, end = dateFromText("2047.12.31");
  std::uint32_t minElo = 0, maxElo = 4000, minGames = 1, maxGames = 9999, minPlayers = 2,
                maxPlayers = 999, size = 100;
  const char *country = "", *siteText = "", *eventText = "", *playerText = "", *sortWord = "";
};

// The option pairs from argv[2] on; TCL_ERROR with the usage or the option
// list in the result.
int parseTournamentQuery(Tcl_Interp* interp, int argc, const char* argv[], TournamentQuery& q) {
  enum {
    kStart,
    kEnd,
    kCountry,
    kMinElo,
    kMaxElo,
    kMinGames,
    kMaxGames,
    kMinPlayers,
    kMaxPlayers,
    kSize,
    kSite,
    kEvent,
    kPlayer,
    kSort
  };
  for (int i = 2; i < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kTournamentOptions);
    if (option < 0) return minorCommandError(interp, "ko_base tournaments", kTournamentOptions);
    if (i + 1 >= argc)
      return usageError(interp, "Usage: ko_base tournaments [-<option> <value> ...]");
    const char* value = argv[i + 1];
    switch (option) {
      case kStart: q.start = dateFromText(value); break;
      case kEnd: q.end = dateFromText(value); break;
      case kCountry: q.country = value; break;
      case kMinElo: q.minElo = parseUnsigned(value); break;
      case kMaxElo: q.maxElo = parseUnsigned(value); break;
      case kMinGames: q.minGames = parseUnsigned(value); break;
      case kMaxGames: q.maxGames = parseUnsigned(value); break;
      case kMinPlayers: q.minPlayers = parseUnsigned(value); break;
      case kMaxPlayers: q.maxPlayers = parseUnsigned(value); break;
      case kSize: q.size = parseUnsigned(value); break;
      case kSite: q.siteText = value; break;
      case kEvent: q.eventText = value; break;
      case kPlayer: q.playerText = value; break;
      default: q.sortWord = value; break;
    }
  }
  return TCL_OK;
}

// A tournament that a game joins: same site and event, and either the same
// event date or a date inside its window.
struct TournamentKey {
  std::uint32_t siteId, eventId;
  bool operator==(const TournamentKey&) const = default;
};
struct TournamentKeyHash {
  std::size_t operator()(const TournamentKey& k) const { return (k.siteId + k.eventId) & 32767; }
};

// Per site or event id, 1 when a game from it may count: the site's last
// three letters are the country asked for ("---": any), and the site or
// event holds the text asked for.
std::vector<std::uint8_t> allowedSites(const NameBase& names, const TournamentQuery& q) {
  const std::uint32_t count = names.count[kNameSite];
  std::vector<std::uint8_t> ok(count, 1);
  const bool byCountry = q.country[0] != 0 && std::strcmp(q.country, "---") != 0;
  for (std::uint32_t id = 0; id < count; ++id) {
    const char* name = names.GetName(kNameSite, id);
    if (byCountry) {
      const std::size_t length = std::strlen(name);
      if (std::strcmp(length > 3 ? name + length - 3 : name, q.country) != 0) ok[id] = 0;
    }
    if (q.siteText[0] != 0 && !strContainsLoose(name, q.siteText)) ok[id] = 0;
  }
  return ok;
}

std::vector<std::uint8_t> allowedEvents(const NameBase& names, const TournamentQuery& q) {
  const std::uint32_t count = names.count[kNameEvent];
  std::vector<std::uint8_t> ok(count, 1);
  if (q.eventText[0] != 0)
    for (std::uint32_t id = 0; id < count; ++id)
      ok[id] = strContainsLoose(names.GetName(kNameEvent, id), q.eventText) ? 1 : 0;
  return ok;
}

// Every game of the database in the date range and from an allowed site and
// event, gathered into tournaments in order of their first game.
std::vector<Tournament> gatherTournaments(const BaseSlot& slot, const TournamentQuery& q) {
  const NameBase& names = *slot.nameBase;
  const std::vector<std::uint8_t> siteOk = allowedSites(names, q);
  const std::vector<std::uint8_t> eventOk = allowedEvents(names, q);
  const std::uint32_t siteCount = std::uint32_t(siteOk.size());
  const std::uint32_t eventCount = std::uint32_t(eventOk.size());

  std::vector<Tournament> tournaments;
  std::unordered_multimap<TournamentKey, std::uint32_t, TournamentKeyHash> byKey;
  for (std::uint32_t i = 0; i < slot.numGames; ++i) {
    const IndexEntry* e = slot.index->GetEntry(i);
    if (e == nullptr) continue;
    const PackedDate d = e->GetDate();
    const std::uint32_t site = e->GetSite(), event = e->GetEvent();
    if (d < q.start || d > q.end || site >= siteCount || !siteOk[site] || event >= eventCount ||
        !eventOk[event])
      continue;
    const PackedDate eventDate = e->GetEventDate();
    Tournament* t = nullptr;
    const auto [from, to] = byKey.equal_range({site, event});
    for (auto it = from; it != to && t == nullptr; ++it) {
      Tournament& c = tournaments[it->second];
      if ((eventDate != 0 && eventDate == c.eventDate) || (c.windowLow <= d && d <= c.windowHigh))
        t = &c;
    }
    if (t == nullptr) {
      Tournament fresh;
      fresh.siteId = site;
      fresh.eventId = event;
      fresh.startDate = d;
      fresh.windowLow = dateAddMonths(d, -3);
      fresh.windowHigh = dateAddMonths(d, 3);
      fresh.eventDate = eventDate;
      fresh.order = std::uint32_t(tournaments.size());
      byKey.emplace(TournamentKey{site, event}, fresh.order);
      tournaments.push_back(std::move(fresh));
      t = &tournaments.back();
    }
    const unsigned result = e->GetResult();
    const std::uint32_t whitePoints = result == 1 ? 2 : result == 2 ? 0 : 1;
    const std::uint32_t whiteElo = e->GetWhiteRating(), blackElo = e->GetBlackRating();
    t->AddPlayer(e->GetWhite(), whiteElo, whitePoints);
    t->AddPlayer(e->GetBlack(), blackElo, 2 - whitePoints);
    for (std::uint32_t r : {whiteElo, blackElo}) {
      if (r == 0) continue;
      t->eloSum += r;
      ++t->eloCount;
    }
    if (t->gameCount == 0 || d < t->startDate) {
      t->startDate = d;
      t->firstGame = i;
    }
    ++t->gameCount;
  }
  return tournaments;
}

// The tournaments within the rating, player and game bounds that have a
// player whose name holds the text asked for, with their winner and
// runner-up found, in order of creation.
std::vector<const Tournament*> keptTournaments(std::vector<Tournament>& tournaments,
                                               const NameBase& names, const TournamentQuery& q) {
  std::vector<const Tournament*> kept;
  for (Tournament& t : tournaments) {
    const std::uint32_t avg = t.AverageElo();
    const std::uint32_t playerCount = std::uint32_t(t.players.size());
    if (avg < q.minElo || (t.eloCount != 0 && avg > q.maxElo)) continue;
    if (playerCount < q.minPlayers || playerCount > q.maxPlayers) continue;
    if (t.gameCount < q.minGames || t.gameCount > q.maxGames) continue;
    if (q.playerText[0] != 0 &&
        std::none_of(t.players.begin(), t.players.end(), [&](const TournamentPlayer& p) {
          return strContainsLoose(names.GetName(kNamePlayer, p.playerId), q.playerText);
        }))
      continue;
    t.winner = leader(t, -1);
    t.runnerUp = t.winner < 0 ? -1 : leader(t, t.winner);
    kept.push_back(&t);
  }
  return kept;
}

const char* playerName(const NameBase& names, const Tournament& t, int p) {
  return names.GetName(kNamePlayer, t.players[p].playerId);
}

// The order of the sort word: negative puts a first. Games, Elo and
// Players sort the largest first, Site, Event and Winner by name, any other
// word the latest start first.
int compareTournaments(const Tournament& a, const Tournament& b, const char* sortWord,
                       const NameBase& names) {
  if (std::strcmp(sortWord, "Games") == 0)
    return int(b.gameCount > a.gameCount) - int(b.gameCount < a.gameCount);
  if (std::strcmp(sortWord, "Elo") == 0)
    return int(b.AverageElo() > a.AverageElo()) - int(b.AverageElo() < a.AverageElo());
  if (std::strcmp(sortWord, "Players") == 0)
    return int(b.players.size() > a.players.size()) - int(b.players.size() < a.players.size());
  if (std::strcmp(sortWord, "Site") == 0)
    return nameOrder(names.GetName(kNameSite, a.siteId), names.GetName(kNameSite, b.siteId));
  if (std::strcmp(sortWord, "Event") == 0)
    return nameOrder(names.GetName(kNameEvent, a.eventId), names.GetName(kNameEvent, b.eventId));
  if (std::strcmp(sortWord, "Winner") == 0) {
    if (a.winner >= 0 && b.winner >= 0) {
      const int c = nameOrder(playerName(names, a, a.winner), playerName(names, b, b.winner));
      if (c != 0) return c;
      if (a.runnerUp >= 0 && b.runnerUp >= 0)
        return nameOrder(playerName(names, a, a.runnerUp), playerName(names, b, b.runnerUp));
    }
    return 0;
  }
  return int(b.startDate > a.startDate) - int(b.startDate < a.startDate);
}

void appendText(Tcl_Obj* row, const char* text) {
  Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(text, -1));
}

void appendNumber(Tcl_Obj* row, std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  appendText(row, text);
}

// One answer row: start date, site, event, players, games, average rating,
// number of the first game, then name, rating and score of the winner and of
// the runner-up ("", 0, 0 when there is none).
Tcl_Obj* tournamentRow(const Tournament& t, const NameBase& names) {
  Tcl_Obj* row = Tcl_NewListObj(0, nullptr);
  char date[kDateTextSize];
  dateToText(t.startDate, date);
  dateTextTrimUnknown(date);
  appendText(row, date);
  appendText(row, names.GetName(kNameSite, t.siteId));
  appendText(row, names.GetName(kNameEvent, t.eventId));
  appendNumber(row, t.players.size());
  appendNumber(row, t.gameCount);
  appendNumber(row, t.AverageElo());
  appendNumber(row, std::uint64_t(t.firstGame) + 1);
  for (int who : {t.winner, t.runnerUp}) {
    if (who < 0) {
      appendText(row, "");
      appendText(row, "0");
      appendText(row, "0");
      continue;
    }
    appendText(row, playerName(names, t, who));
    appendNumber(row, t.players[who].elo);
    const std::uint32_t halfPoints = t.players[who].score;
    char score[24];
    std::snprintf(score, sizeof score, "%d%s", int(halfPoints / 2), halfPoints % 2 ? ".5" : "");
    appendText(row, score);
  }
  return row;
}

}  // namespace

int baseTournaments(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->numGames == 0) return TCL_OK;
  TournamentQuery q;
  if (parseTournamentQuery(interp, argc, argv, q) != TCL_OK) return TCL_ERROR;

  const NameBase& names = *slot->nameBase;
  std::vector<Tournament> tournaments = gatherTournaments(*slot, q);
  std::vector<const Tournament*> kept = keptTournaments(tournaments, names, q);
  // Ties keep the order of creation (a stable sort).
  std::stable_sort(kept.begin(), kept.end(), [&](const Tournament* a, const Tournament* b) {
    return compareTournaments(*a, *b, q.sortWord, names) < 0;
  });

  Tcl_ResetResult(interp);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  const std::size_t shown = q.size == 0 ? kept.size() : std::min<std::size_t>(q.size, kept.size());
  for (std::size_t k = 0; k < shown; ++k)
    Tcl_ListObjAppendElement(nullptr, list, tournamentRow(*kept[k], names));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}
