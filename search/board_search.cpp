/*
 * Walks the games in order and leaves in the database filter 0 for no match or a byte derived from
 * the ply where the position was found. Each game passes the cheapest decision first: its present
 * filter value, then its index entry, and only then its record. Games with variations, when these
 * are searched, are decoded whole, while the others are searched straight from the record buffer.
 */
#include "search/board_search.h"

#include <algorithm>
#include <cstring>

#include "core/game.h"
#include "core/game_search.h"
#include "core/material_signature.h"
#include "core/pawn_home.h"
#include "core/record_buffer.h"

namespace {

// One colour view of the target, with the figures canReach needs worked out once per search. The
// position is borrowed and must outlive this object.
struct Orientation {
  const Position* target;
  MaterialSignature material;
  PawnHomeMask homePawns;
};

// The 1 added keeps 0 free for "no match", and the cap keeps the value within a byte: ply 0 gives
// 1, ply 30 gives 31, ply 300 gives 255.
std::uint8_t plyByte(unsigned ply) { return static_cast<std::uint8_t>(std::min(ply + 1, 255u)); }

// Whether a game with this entry can reach the orientation's position.
bool canReach(const IndexEntry& entry, const Orientation& o, unsigned mode) {
  // The pawn test runs only for the two modes that fix the pawns' squares, and only for games from
  // the standard start. A target with all pawns at home asks for no departure, so the list could
  // exclude nothing.
  if ((mode == FINDPOS_Exact || mode == FINDPOS_Pawns) && !entry.GetFlag(kFlagNonStandardStart) &&
      o.homePawns != kAllPawnsHome) {
    PawnHomeList list;
    list.count = static_cast<std::uint8_t>(entry.GetPawnHomeCount());
    std::memcpy(list.nibbles, entry.pawnHomeList, sizeof list.nibbles);
    if (!pawnHomeCanMatch(o.homePawns, list)) return false;
  }
  return materialCanBecome(o.material, entry.GetMaterial(), entry.GetFlag(kFlagPromotions),
                           entry.GetFlag(kFlagUnderPromotions));
}

}  // namespace

BoardSearchOutcome runBoardSearch(SearchFrame& frame, BaseSlot* slot,
                                  const BoardSearchRequest& request) {
  BoardSearchOutcome outcome;
  // The operation returned here, not request.op, steers the walk below.
  const FilterOp op = applyFilterOp(slot, request.op);
  Filter& filter = *slot->databaseFilter();
  outcome.tested = gamesToTest(slot, op);

  const Position& target = *request.target;
  const Orientation straight{&target, materialFromCounts(target.material), target.HomePawnMask()};
  // Declared at this level because flipped keeps a pointer to it. Without request.flip both stay
  // unused.
  Position reversed;
  Orientation flipped{};
  if (request.flip) {
    std::uint8_t compact[36];
    target.WriteCompactBoardFlipped(compact);
    reversed.ReadCompactBoard(compact);
    flipped = {&reversed, materialFromCounts(reversed.material), reversed.HomePawnMask()};
  }

  // The search's own game and buffer: nested commands run by the progress
  // events may use the host's scratch game and the slot's buffer.
  Game game;
  RecordBuffer record;
  const std::uint32_t n = slot->numGames;
  std::uint32_t i = 0;
  for (; i < n; ++i) {
    if (i % kBoardSearchProgressInterval == 0 && i > 0 && frame.Stop(i, n)) break;
    // And only narrows, so a game already out stays out. Otherwise games already in keep their
    // value and only the others are tested.
    if (op == FilterOp::And) {
      if (filter.Get(i) == 0) continue;
    } else {
      if (filter.Get(i) != 0) continue;
      filter.Set(i, 1);
    }
    const IndexEntry& entry = *slot->index->GetEntry(i);
    std::uint8_t byte = 0;
    if (entry.GetLength() == 0) {
      filter.Set(i, 0);
      continue;
    }
    // canReach is not consulted on this path, so each such game costs a read. A game without
    // variations takes the cheaper path even when variations are asked for.
    if (request.searchInVars && entry.GetVariationCode() != 0) {
      outcome.error = slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength());
      if (outcome.error != OK) break;
      ++outcome.recordsRead;
      // A record that cannot be decoded whole is searched as far as it goes.
      (void)game.DecodeRecord(record, 0);
      bool found = false;
      // Every attempt starts again from ply 0, since the one before has moved the game.
      // FindPosition is tried in both colours before ContainsPosition, and the ply comes from the
      // attempt that succeeded.
      game.GoToPly(0);
      found = game.FindPosition(target, nullptr, nullptr, request.mode, nullptr) != 0;
      if (!found && request.flip) {
        game.GoToPly(0);
        found = game.FindPosition(reversed, nullptr, nullptr, request.mode, nullptr) != 0;
      }
      if (!found) {
        game.GoToPly(0);
        found = game.ContainsPosition(target, static_cast<int>(request.mode)) != 0;
      }
      if (!found && request.flip) {
        game.GoToPly(0);
        found = game.ContainsPosition(reversed, static_cast<int>(request.mode)) != 0;
      }
      if (found) byte = plyByte(game.currentPly);
    } else {
      const bool straightPossible = !request.indexTests || canReach(entry, straight, request.mode);
      const bool flippedPossible =
          request.flip && (!request.indexTests || canReach(entry, flipped, request.mode));
      if (straightPossible || flippedPossible) {
        outcome.error = slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength());
        if (outcome.error != OK) break;
        ++outcome.recordsRead;
        bool found = false;
        if (straightPossible) {
          found = game.FindPosition(target, &record, nullptr, request.mode, nullptr) != 0;
        }
        if (!found && flippedPossible) {
          // The first attempt has read on through the buffer, so the second needs it back at the
          // start.
          record.Rewind();
          found = game.FindPosition(reversed, &record, nullptr, request.mode, nullptr) != 0;
        }
        if (found) byte = plyByte(game.currentPly);
      }
    }
    filter.Set(i, byte);
  }
  frame.Finish();
  // A read error also leaves the loop early but is reported through error alone. If Stop answers
  // at game 10000 of 12000, stopped is true and games from 10000 on keep the values that
  // applyFilterOp left.
  outcome.stopped = i < n && outcome.error == OK;
  return outcome;
}
