/*
 * Shares a list of games among several lanes that work at the same time. A caller gets a lane
 * count from gamePoolLanes, builds a GamePool with it and calls Run, where the lanes draw ranges
 * of the list from one shared counter. Each range is announced to the lane's own reader before its
 * items are worked on. Lanes stay open from one run to the next and close with the pool.
 */
#include "slots/game_pool.h"

#include <algorithm>
#include <atomic>

#include "storage/game_index.h"
#include "storage/index_entry.h"

unsigned gamePoolLanes(const BaseSlot& slot, std::uint32_t games, unsigned processors) {
  if (slot.memoryOnly || games < kGamePoolMinimumGames || processors < 3) return 1;
  // With 8 processors this gives 7 + 1 = 8 lanes, with 64 it gives 16 + 1 = 17.
  return std::min(processors - 1, kGamePoolMaxHelpers) + 1;
}

void announceRecordSpan(const BaseSlot& slot, GameFile& reader, const std::uint32_t* games,
                        std::uint32_t first, std::uint32_t end) {
  std::int64_t block = -1;
  std::uint32_t low = 0;
  std::uint64_t high = 0;
  for (std::uint32_t i = first; i < end; ++i) {
    const IndexEntry& entry = *slot.index->GetEntry(games[i]);
    const std::uint32_t length = entry.GetLength();
    if (length == 0) continue;
    const std::uint32_t offset = entry.GetOffset();
    if (block < 0) {
      block = offset >> kGameBlockShift;
      low = offset;
      // Summed in 64 bits, since an offset near the top of the 32-bit range plus its length would
      // wrap.
      high = std::uint64_t(offset) + length;
    } else if (offset >> kGameBlockShift == block) {
      low = std::min(low, offset);
      high = std::max<std::uint64_t>(high, std::uint64_t(offset) + length);
    }
  }
  reader.AnnounceSpan(low, high);
}

GameLane::~GameLane() {
  if (usable) (void)reader.Close();
}

bool GameLane::Read(const BaseSlot& slot, std::uint32_t g) {
  const IndexEntry& entry = *slot.index->GetEntry(g);
  record.ResetForWrite();
  return reader.ReadRecord(record, entry.GetOffset(), entry.GetLength()) == OK;
}

GamePool::GamePool(const BaseSlot& slot, unsigned lanes) : slot_(slot), lanes_(lanes) {
  // With one lane state_ stays empty, so Run returns at once and the work is left to the caller.
  if (lanes_ <= 1) {
    lanes_ = 1;
    return;
  }
  kept_.emplace();
  for (unsigned k = 0; k < lanes_; ++k) state_.push_back(std::make_unique<GameLane>());
  // The lanes' readers must see every record written so far.
  (void)slot.gameFile->FlushBlock(slot.gameFile->cache);
}

void GamePool::Run(const std::uint32_t* games, std::uint32_t count, std::uint32_t claim,
                   const std::function<void(GameLane& lane, std::uint32_t k)>& work) {
  if (count == 0 || state_.empty()) return;
  std::atomic<std::uint32_t> next{0};
  auto take = [&](unsigned lane) {
    GameLane& l = *state_[lane];
    if (!l.ready) {
      // Opened on the lane's own thread at its first run.
      l.ready = true;
      l.reader.spanReads = true;
      l.record.Allocate(kSlotRecordBufferSize);
      // Because ready is already set, a failed open is not tried again in later runs.
      l.usable = l.reader.Open(slot_.baseName.c_str(), kFileModeReadOnly) == OK;
    }
    // An unusable lane leaves before claiming anything, so the items go to the other lanes.
    if (!l.usable) return;
    for (;;) {
      // The atomic add gives each range to one lane: with count 100 and claim 32 the ranges start
      // at 0, 32, 64 and 96, and the last ends at 100.
      const std::uint32_t first = next.fetch_add(claim);
      if (first >= count) break;
      const std::uint32_t end = std::min(count, first + claim);
      announceRecordSpan(slot_, l.reader, games, first, end);
      for (std::uint32_t k = first; k < end; ++k) work(l, k);
    }
  };
  // Fewer lanes for a short list, so that starting them costs no more
  // than they save.
  const unsigned lanes = std::max<std::uint32_t>(1, std::min<std::uint32_t>(lanes_, count / 16));
  runOnLanes(kept_->Set(), lanes, take);
}
