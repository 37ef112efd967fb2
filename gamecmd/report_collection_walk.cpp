/*
 * Fills a report from the slot's filtered games in two steps. Lanes turn a stretch of games into
 * CollectedGame items, and for this they only read the report and the filter. The walk on the
 * calling thread then takes the items in turn and makes the changes to both. Each path goes
 * through collectGame; with a single lane the walk reads the games itself.
 */
#include "gamecmd/report_collection_walk.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/game.h"
#include "gamecmd/slot_game.h"
#include "slots/app_globals.h"
#include "slots/game_pool.h"
#include "slots/progress_bar.h"
#include "storage/filter.h"
#include "storage/game_index.h"
#include "storage/game_standard_tags.h"
#include "storage/index_entry.h"

namespace {

// What the lanes made of one game.
struct CollectedGame {
  // NotComputed has to be the starting state: a lane that cannot read a record just returns, and
  // the walk then reads that game itself.
  enum State : std::uint8_t { NotComputed, DecodeFailed, AtLineEnd, Line } state = NotComputed;
  std::string order;  // the move order's text
  std::unique_ptr<ReportLine> line;
};

// A stretch holds a whole number of progress intervals, as many as take
// about this long, at most kMaxStretch (each holds its games' lines).
constexpr auto kStretchTarget = std::chrono::milliseconds(60);
constexpr std::uint32_t kMaxStretch = 16;

// The game at its report ply, made into the collection's result.
void collectGame(const OpeningReport& report, Game& game, std::uint8_t value,
                 std::uint32_t gameNumber, std::uint32_t maxExtraMoves, CollectedGame& out) {
  // A filter byte is the ply plus one, so 1 gives ply 0 and 25 gives ply 24. Callers must rule out
  // 0, which would wrap to 65535.
  game.GoToPly(std::uint16_t(value - 1));
  if (game.AtLineEnd()) {
    out.state = CollectedGame::AtLineEnd;
    return;
  }
  out.order = report.MoveOrderText(game);
  out.line = report.MakeLine(game, gameNumber, maxExtraMoves);
  out.state = CollectedGame::Line;
}

}  // namespace

// On Stopped or a failure, the lines added so far stay in the report and the filter bytes already
// cleared stay cleared.
ReportCollection collectReportGames(Tcl_Interp* interp, BaseSlot& slot, OpeningReport& report,
                                    std::uint32_t maxExtraMoves, bool armed, unsigned processors) {
  GameIndex& index = *slot.index;
  Filter& filter = *slot.databaseFilter();
  Game& game = *scratchGame;
  GamePool pool(slot, gamePoolLanes(slot, slot.numGames, processors));
  std::vector<std::uint32_t> stretchGames;
  std::vector<CollectedGame> collected;
  std::uint32_t stretchEnd = 0;
  std::size_t next = 0;
  std::uint32_t intervals = 1;
  for (std::uint32_t g = 0; g < slot.numGames; ++g) {
    if (g % kReportProgressInterval == 0 && g > 0) {
      if (armed) progressUpdate(interp, g, slot.numGames, false);
      if (progressStopRequested()) return ReportCollection::Stopped;
    }
    if (pool.Lanes() > 1 && g == stretchEnd) {
      // With 5000 games, a second stretch of two intervals runs from 2000 to 5000, not to 6000.
      stretchEnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          slot.numGames, std::uint64_t(g) + intervals * kReportProgressInterval));
      stretchGames.clear();
      // These conditions must match the walk's below, which pairs items with games by stepping
      // through this list.
      for (std::uint32_t h = g; h < stretchEnd; ++h)
        if (index.GetEntry(h) != nullptr && h < filter.count && filter.Get(h) != 0)
          stretchGames.push_back(h);
      // The texts of the last stretch stay, to be replaced on the lanes:
      // freed here, one by one, they held up the walk.
      collected.resize(stretchGames.size());
      for (CollectedGame& c : collected) {
        // Items are reused, so a state left over would pass off an earlier game's result as this
        // one's.
        c.state = CollectedGame::NotComputed;
        c.line.reset();
      }
      const auto begun = std::chrono::steady_clock::now();
      pool.Run(stretchGames.data(), static_cast<std::uint32_t>(stretchGames.size()), 8,
               [&](GameLane& lane, std::uint32_t k) {
                 const std::uint32_t h = stretchGames[k];
                 // A record this reader cannot read is left to the walk.
                 if (!lane.Read(slot, h)) return;
                 if (lane.game.DecodeRecord(lane.record, 0) != OK) {
                   // Held until the walk reaches this game, so that the games before it are added
                   // first, as without lanes.
                   collected[k].state = CollectedGame::DecodeFailed;
                   return;
                 }
                 gameLoadStandardTags(lane.game, *index.GetEntry(h), *slot.nameBase);
                 collectGame(report, lane.game, filter.Get(h), h + 1, maxExtraMoves, collected[k]);
               });
      next = 0;
      // Under 30 ms the next stretch doubles, from 2000 games up to 32000; it never shrinks.
      if (std::chrono::steady_clock::now() - begun < kStretchTarget / 2 && intervals < kMaxStretch)
        intervals *= 2;
    }
    const IndexEntry* entry = index.GetEntry(g);
    if (entry == nullptr) continue;
    bool added = false;
    const std::uint8_t value = g < filter.count ? filter.Get(g) : 0;
    if (value != 0) {
      CollectedGame serial;
      CollectedGame* item = &serial;
      if (next < stretchGames.size() && stretchGames[next] == g) item = &collected[next++];
      if (item->state == CollectedGame::NotComputed) {
        switch (readStoredGame(slot, g, game, 0)) {
          case StoredGameRead::ReadFailed: return ReportCollection::ReadFailed;
          case StoredGameRead::DecodeFailed: return ReportCollection::DecodeFailed;
          case StoredGameRead::Ok: break;
        }
        collectGame(report, game, value, g + 1, maxExtraMoves, *item);
      }
      switch (item->state) {
        case CollectedGame::DecodeFailed: return ReportCollection::DecodeFailed;
        case CollectedGame::AtLineEnd: filter.Set(g, 0); break;
        default: {
          std::unique_ptr<ReportLine> line = std::move(item->line);
          // Ids are given out here rather than on the lanes, so they follow game order and not
          // which lane finished first.
          line->moveOrderId = report.AddMoveOrderText(item->order);
          line->whiteId = entry->GetWhite();
          line->blackId = entry->GetBlack();
          line->endMaterial = endMaterialClass(entry->GetMaterial());
          report.AddLine(std::move(line));
          added = true;
          break;
        }
      }
    }
    // Games outside the filter, or just dropped from it, are passed too, with added false.
    report.CountEndMaterial(entry->GetMaterial(), added);
  }
  return ReportCollection::Done;
}
