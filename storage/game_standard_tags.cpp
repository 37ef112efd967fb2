#include "storage/game_standard_tags.h"

#include "core/game.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"

void gameLoadStandardTags(Game& game, const IndexEntry& entry, const NameBase& names) {
  // GetName answers "" for an id beyond the names of its type.
  game.SetWhite(names.GetName(kNamePlayer, entry.GetWhite()));
  game.SetBlack(names.GetName(kNamePlayer, entry.GetBlack()));
  game.SetEvent(names.GetName(kNameEvent, entry.GetEvent()));
  game.SetSite(names.GetName(kNameSite, entry.GetSite()));
  game.SetRound(names.GetName(kNameRound, entry.GetRound()));
  game.date = entry.GetDate();
  game.eventDate = entry.GetEventDate();
  // The rating type has 4 bits on disk but names one of kRatingTypeCount words;
  // the writers index ratingWords by it, so an unknown type reads as Elo.
  auto ratingType = [](unsigned type) {
    return static_cast<std::uint8_t>(type < kRatingTypeCount ? type : 0);
  };
  game.whiteElo = static_cast<std::uint16_t>(entry.GetWhiteRating());
  game.whiteRatingType = ratingType(entry.GetWhiteRatingType());
  game.blackElo = static_cast<std::uint16_t>(entry.GetBlackRating());
  game.blackRatingType = ratingType(entry.GetBlackRatingType());
  // A hostile entry can hold result codes 4-15; only 0-3 mean something.
  unsigned result = entry.GetResult();
  game.result = static_cast<std::uint8_t>(result <= 3 ? result : 0);
  game.eco = entry.GetEcoCode();
  entry.GetFlagLetters(game.flagLetters, nullptr);
}
