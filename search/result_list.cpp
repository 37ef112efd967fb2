/*
 * Reads a slot's current filter for display: one function builds a page of rows with names,
 * ratings, result and the moves around the match, another sums up results and ratings. Both skip
 * games whose filter byte is 0 and take the rest from the index entries. Only the page opens game
 * records, because the moves and the board are not in the index.
 */
#include "search/result_list.h"

#include "core/dynamic_string.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "storage/name_base.h"

const char* resultText(unsigned code) {
  static constexpr const char* kTexts[4] = {"*", "1-0", "0-1", "=-="};
  return code < 4 ? kTexts[code] : "*";
}

// Asking past the last selected game, for no rows or on a slot not in use gives an empty list, not
// an error.
Tcl_Obj* filterGameList(BaseSlot* slot, std::uint32_t from, std::uint32_t count,
                        std::uint32_t plies) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  if (!slot->inUse) return list;
  if (from == 0) from = 1;
  if (plies == 0) plies = 1;
  Filter& filter = *slot->currentFilter();
  if (filter.selected < from || count == 0) return list;
  const std::optional<std::uint32_t> start = filter.IndexOfNth(from);
  if (!start || *start >= slot->numGames) return list;

  // Decoded into a game of its own, never the host's scratch game.
  Game game;
  RecordBuffer record;
  DynamicString moves;
  moves.Init(64);
  std::uint32_t added = 0;
  for (std::uint32_t i = *start; i < slot->numGames && added < count; ++i) {
    const std::uint8_t b = filter.Get(i);
    if (b == 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    char date[kDateTextSize];
    dateToText(entry.GetDate(), date);
    moves.Clear();
    char board[80] = "";
    // The filter byte is the matching ply plus 1: 21 means ply 20, so the text starts with the
    // move at index 19, which led there. A byte of 1 is the start position and needs no record. If
    // reading or decoding fails, the row still appears, with moves and board blank.
    if (b > 1 && entry.GetLength() != 0 &&
        slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) == OK &&
        game.DecodeRecord(record, 0) == OK) {
      game.AppendMoveText(moves, static_cast<std::uint16_t>(b - 2), plies);
      game.GoToPly(static_cast<std::uint16_t>(b - 1));
      game.currentPosition->WriteBoardText(board);
    }
    const char* text = moves.Text();
    while (*text == ' ') ++text;
    const NameBase& names = *slot->nameBase;
    // Scripts get the row by position, so the order and the count of 11, repeated in the call
    // below, must stay in step.
    Tcl_Obj* items[11] = {
        Tcl_NewWideIntObj(i + 1),
        Tcl_NewStringObj(names.GetName(kNamePlayer, entry.GetWhite()), -1),
        Tcl_NewIntObj(static_cast<int>(entry.GetWhiteRating())),
        Tcl_NewStringObj(names.GetName(kNamePlayer, entry.GetBlack()), -1),
        Tcl_NewIntObj(static_cast<int>(entry.GetBlackRating())),
        Tcl_NewStringObj(resultText(entry.GetResult()), -1),
        Tcl_NewStringObj(date, -1),
        Tcl_NewStringObj(names.GetName(kNameEvent, entry.GetEvent()), -1),
        Tcl_NewStringObj(text, -1),
        Tcl_NewIntObj(b - 1),
        Tcl_NewStringObj(board, -1),
    };
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(11, items));
    ++added;
  }
  return list;
}

ResultStats filterResultStats(const BaseSlot* slot) {
  ResultStats stats;
  if (!slot->inUse) return stats;
  const Filter& filter = *slot->currentFilter();
  std::uint64_t sum = 0;
  std::uint64_t rated = 0;
  for (std::uint32_t i = 0; i < slot->numGames; ++i) {
    if (filter.Get(i) == 0) continue;
    const IndexEntry& entry = *slot->index->GetEntry(i);
    ++stats.games;
    // Other result codes count in `games` only, so wins and draws may add up to less.
    switch (entry.GetResult()) {
      case 1: ++stats.whiteWins; break;
      case 2: ++stats.blackWins; break;
      case 3: ++stats.draws; break;
      default: break;
    }
    // Both players go into one average; a rating of 0 means none and is left out.
    for (unsigned r : {entry.GetWhiteRating(), entry.GetBlackRating()}) {
      if (r == 0) continue;
      sum += r;
      ++rated;
    }
  }
  // Adding half the divisor rounds halves up: a sum of 4001 over 2 ratings gives 8004 / 4 = 2001.
  if (rated != 0) stats.averageRating = static_cast<std::uint32_t>((2 * sum + rated) / (2 * rated));
  return stats;
}
