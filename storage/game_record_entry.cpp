#include "storage/game_record_entry.h"

#include <cstring>

#include "core/game.h"
#include "core/game_record.h"
#include "core/record_buffer.h"
#include "storage/index_entry.h"
#include "storage/stored_lines.h"

static_assert(kRecordMaxLength == kMaxRecordLength,
              "the encoder refuses what the entry cannot hold");

namespace {

// The number of the longest stored opening line that this game's main line
// begins with; 0 for none (storage/stored_lines.h, which reads only constant
// data, so encoders on any thread may ask).
unsigned storedOpeningLineOf(const Game& game) { return storedLineOfGame(game); }

std::uint16_t ratingWord(std::uint16_t rating, std::uint8_t type) {
  // A rating beyond what the entry keeps is stored as the highest kept
  // value, as reading an entry caps it, rather than wrapped to a low one.
  const unsigned r = rating > kMaxStoredRating ? kMaxStoredRating : rating;
  return static_cast<std::uint16_t>((r & 0x0FFF) | ((type & 0x0Fu) << 12));
}

void fillEntry(IndexEntry& entry, const Game& game, const RecordSummary& summary) {
  entry.SetDate(game.date & 0xFFFFF);
  entry.SetEventDate(game.eventDate);
  entry.SetResult(game.result);
  entry.SetEcoCode(game.eco);
  entry.SetWhiteRatingWord(ratingWord(game.whiteElo, game.whiteRatingType));
  entry.SetBlackRatingWord(ratingWord(game.blackElo, game.blackRatingType));

  // The letters first: a character that is no flag letter sets bit 0, which
  // must not make a standard-start game look like a set-up one. Bits 0-2
  // are then set from the game itself.
  entry.SetFlagLetters(game.flagLetters);
  entry.SetFlag(kFlagNonStandardStart, game.nonStandardStart != 0);
  entry.SetFlag(kFlagPromotions, game.hasPromotions != 0);
  entry.SetFlag(kFlagUnderPromotions, game.hasUnderPromotions != 0);

  entry.SetNagCode(recordCountCode(summary.nagCount));
  entry.SetCommentCode(recordCountCode(summary.commentCount));
  entry.SetVariationCode(recordCountCode(summary.variationCount));

  entry.SetMaterial(game.finalMaterial);
  entry.SetStoredLine(game.nonStandardStart ? 0 : storedOpeningLineOf(game));
  // The field has 10 bits: a longer game shows the largest count it can
  // hold rather than a wrapped, small one.
  entry.SetPlyCount(game.plyCount > kMaxPlyCount ? kMaxPlyCount : game.plyCount);
  entry.SetPawnHomeCount(summary.pawnHome[0]);
  std::memcpy(entry.pawnHomeList, summary.pawnHome + 1, sizeof entry.pawnHomeList);
}

}  // namespace

ErrorCode encodeMovesWithEntry(Game& game, RecordBuffer& buffer, IndexEntry* entry) {
  if (entry == nullptr) return game.EncodeMoves(buffer);
  RecordSummary summary;
  const ErrorCode e = game.EncodeMoves(buffer, summary);
  if (summary.complete) fillEntry(*entry, game, summary);
  return e;
}

ErrorCode encodeRecordWithEntry(Game& game, RecordBuffer& buffer, IndexEntry* entry) {
  buffer.ResetForWrite();
  encodeRecordTags(buffer, game);
  return encodeMovesWithEntry(game, buffer, entry);
}
