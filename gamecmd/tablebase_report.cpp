/*
 * Plays each legal move on a private copy of the position, probes the tablebases after it and
 * sorts the outcomes into four counts. Moves whose probe fails are kept by name and listed in
 * sorted order below the counts. The slot version only finds the current position and the
 * translated heading, then hands over to the position version.
 */
#include "gamecmd/tablebase_report.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/dynamic_string.h"
#include "core/game.h"
#include "core/position.h"
#include "engine/tablebase.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"

bool tablebaseReportOf(const Position& pos, unsigned mode, const char* unknownMovesText,
                       DynamicString& text) {
  // Modes 1, 2 and 4 show verdicts of a position the tablebases know; the
  // interface knows none, so only the full report answers.
  if (mode != 3) return false;

  // Every legal move, probed on a copy of the position.
  auto work = std::make_unique<Position>();
  // The caller's position is const, and playing moves changes a board, so the moves are played on
  // this copy.
  work->CopyFrom(pos);
  MoveList moves;
  work->GenerateMoves(&moves);
  char sans[MoveList::kCapacity][16];
  const char* unknown[MoveList::kCapacity];
  unsigned won = 0, drawn = 0, lost = 0, unknownCount = 0;
  for (std::uint32_t i = 0; i < moves.count; ++i) {
    ChessMove m = moves[i];
    // The move text is written before the move is played, while the board still shows the position
    // it belongs to.
    work->WriteSan(m, sans[i], 2);
    work->PlayMove(m);
    int result = 0;
    const bool known = tbProbe(*work, &result) == OK;
    work->TakeBackMove(m);
    if (!known) {
      // The pointer refers to a row of sans, so the sort below moves pointers and no text.
      unknown[unknownCount++] = sans[i];
    } else if (result > 0) {
      ++won;
    } else if (result == 0) {
      ++drawn;
    } else {
      ++lost;
    }
  }
  text.AppendStrUint("Won ", won);
  text.AppendStrUint("  Drawn ", drawn);
  text.AppendStrUint("  Loss ", lost);
  text.AppendStrUint("  ? ", unknownCount);
  if (unknownCount > 0) {
    std::sort(unknown, unknown + unknownCount,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    text.Append3("\n\n", unknownMovesText, "\n ?      ");
    for (unsigned i = 0; i < unknownCount; ++i) {
      if (i > 0) text.Append(", ");
      text.Append(unknown[i]);
    }
  }
  text.Append("\n");
  return true;
}

bool tablebaseReport(Tcl_Interp* interp, unsigned mode, DynamicString& text) {
  // Without a slot, game or position nothing is appended and the caller shows no report.
  if (!currentSlot || !currentSlot->game || !currentSlot->game->currentPosition) return false;
  return tablebaseReportOf(*currentSlot->game->currentPosition, mode,
                           trMessage(interp, "UnknownMoves", "Unknown-result moves"), text);
}
