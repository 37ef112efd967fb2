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
    const Filter& current = *slot->currentFilter;
    if (filterOnly && (i >= current.count || current.Get(i) == 0)) continue;
    const IndexEntry* entry = slot->index->GetEntry(i);
    if (entry == nullptr || entry->GetLength() == 0) continue;
    if (slot->gameFile->ReadRecord(*slot->recordBuffer, entry->GetOffset(), entry->GetLength()) !=
        OK)
      continue;
    if (game.DecodeRecord(*slot->recordBuffer, kDecodeTagsAndComments) != OK) continue;
    if (which == kFind) {
      if (i < slot->databaseFilter->count)
        slot->databaseFilter->Set(i, game.FindExtraTag(tagName) != nullptr ? 1 : 0);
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
  if (slot->currentFilter != slot->databaseFilter) copyDatabaseFilter(slot);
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

// A tournament that a game joins: same site and event, and either the same
// event date or a date inside its window.
struct TournamentKey {
  std::uint32_t siteId, eventId;
  bool operator==(const TournamentKey&) const = default;
};
struct TournamentKeyHash {
  std::size_t operator()(const TournamentKey& k) const { return (k.siteId + k.eventId) & 32767; }
};

}  // namespace

int baseTournaments(Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->numGames == 0) return TCL_OK;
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
  PackedDate start = 0, end = dateFromText("2047.12.31");
  std::uint32_t minElo = 0, maxElo = 4000, minGames = 1, maxGames = 9999, minPlayers = 2,
                maxPlayers = 999, size = 100;
  const char *country = "", *siteText = "", *eventText = "", *playerText = "", *sortWord = "";
  for (int i = 2; i < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kTournamentOptions);
    if (option < 0) return minorCommandError(interp, "ko_base tournaments", kTournamentOptions);
    if (i + 1 >= argc)
      return usageError(interp, "Usage: ko_base tournaments [-<option> <value> ...]");
    const char* value = argv[i + 1];
    switch (option) {
      case kStart: start = dateFromText(value); break;
      case kEnd: end = dateFromText(value); break;
      case kCountry: country = value; break;
      case kMinElo: minElo = parseUnsigned(value); break;
      case kMaxElo: maxElo = parseUnsigned(value); break;
      case kMinGames: minGames = parseUnsigned(value); break;
      case kMaxGames: maxGames = parseUnsigned(value); break;
      case kMinPlayers: minPlayers = parseUnsigned(value); break;
      case kMaxPlayers: maxPlayers = parseUnsigned(value); break;
      case kSize: size = parseUnsigned(value); break;
      case kSite: siteText = value; break;
      case kEvent: eventText = value; break;
      case kPlayer: playerText = value; break;
      default: sortWord = value; break;
    }
  }

  const NameBase& names = *slot->nameBase;
  // The sites and events a game may come from.
  const std::uint32_t siteCount = names.count[kNameSite];
  const std::uint32_t eventCount = names.count[kNameEvent];
  std::vector<std::uint8_t> siteOk(siteCount, 1), eventOk(eventCount, 1);
  const bool byCountry = country[0] != 0 && std::strcmp(country, "---") != 0;
  for (std::uint32_t id = 0; id < siteCount; ++id) {
    const char* name = names.GetName(kNameSite, id);
    if (byCountry) {
      const std::size_t length = std::strlen(name);
      if (std::strcmp(length > 3 ? name + length - 3 : name, country) != 0) siteOk[id] = 0;
    }
    if (siteText[0] != 0 && !strContainsLoose(name, siteText)) siteOk[id] = 0;
  }
  if (eventText[0] != 0)
    for (std::uint32_t id = 0; id < eventCount; ++id)
      eventOk[id] = strContainsLoose(names.GetName(kNameEvent, id), eventText) ? 1 : 0;

  std::vector<Tournament> tournaments;
  std::unordered_multimap<TournamentKey, std::uint32_t, TournamentKeyHash> byKey;
  for (std::uint32_t i = 0; i < slot->numGames; ++i) {
    const IndexEntry* e = slot->index->GetEntry(i);
    if (e == nullptr) continue;
    const PackedDate d = e->GetDate();
    const std::uint32_t site = e->GetSite(), event = e->GetEvent();
    if (d < start || d > end || site >= siteCount || !siteOk[site] || event >= eventCount ||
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

  std::vector<const Tournament*> kept;
  for (Tournament& t : tournaments) {
    const std::uint32_t avg = t.AverageElo();
    const std::uint32_t playerCount = std::uint32_t(t.players.size());
    if (avg < minElo || (t.eloCount != 0 && avg > maxElo)) continue;
    if (playerCount < minPlayers || playerCount > maxPlayers) continue;
    if (t.gameCount < minGames || t.gameCount > maxGames) continue;
    if (playerText[0] != 0 &&
        std::none_of(t.players.begin(), t.players.end(), [&](const TournamentPlayer& p) {
          return strContainsLoose(names.GetName(kNamePlayer, p.playerId), playerText);
        }))
      continue;
    t.winner = leader(t, -1);
    t.runnerUp = t.winner < 0 ? -1 : leader(t, t.winner);
    kept.push_back(&t);
  }

  auto playerName = [&](const Tournament& t, int p) {
    return names.GetName(kNamePlayer, t.players[p].playerId);
  };
  // A negative answer puts a first; ties keep the order of creation (a stable sort).
  auto compare = [&](const Tournament& a, const Tournament& b) -> int {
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
        const int c = nameOrder(playerName(a, a.winner), playerName(b, b.winner));
        if (c != 0) return c;
        if (a.runnerUp >= 0 && b.runnerUp >= 0)
          return nameOrder(playerName(a, a.runnerUp), playerName(b, b.runnerUp));
      }
      return 0;
    }
    return int(b.startDate > a.startDate) - int(b.startDate < a.startDate);
  };
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const Tournament* a, const Tournament* b) { return compare(*a, *b) < 0; });

  Tcl_ResetResult(interp);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  const std::size_t shown = size == 0 ? kept.size() : std::min<std::size_t>(size, kept.size());
  auto addText = [&](Tcl_Obj* row, const char* text) {
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(text, -1));
  };
  auto addNumber = [&](Tcl_Obj* row, std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    addText(row, text);
  };
  auto addScore = [&](Tcl_Obj* row, std::uint32_t halfPoints) {
    char text[24];
    std::snprintf(text, sizeof text, "%d%s", int(halfPoints / 2), halfPoints % 2 ? ".5" : "");
    addText(row, text);
  };
  for (std::size_t k = 0; k < shown; ++k) {
    const Tournament& t = *kept[k];
    Tcl_Obj* row = Tcl_NewListObj(0, nullptr);
    char date[kDateTextSize];
    dateToText(t.startDate, date);
    dateTextTrimUnknown(date);
    addText(row, date);
    addText(row, names.GetName(kNameSite, t.siteId));
    addText(row, names.GetName(kNameEvent, t.eventId));
    addNumber(row, t.players.size());
    addNumber(row, t.gameCount);
    addNumber(row, t.AverageElo());
    addNumber(row, std::uint64_t(t.firstGame) + 1);
    for (int who : {t.winner, t.runnerUp}) {
      if (who < 0) {
        addText(row, "");
        addText(row, "0");
        addText(row, "0");
        continue;
      }
      addText(row, playerName(t, who));
      addNumber(row, t.players[who].elo);
      addScore(row, t.players[who].score);
    }
    Tcl_ListObjAppendElement(nullptr, list, row);
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}
