// ko_base duplicates: finds pairs of games of the current database that are
// one game entered twice, marks one of each pair deleted (unless it carries
// annotations the criteria protect), links the partners and can copy
// ratings to the kept game.
//
// Only games whose two players give the same bucket are compared: the
// player keys are folded from the names' first four characters (or are the
// name ids), and the bucket is their sum modulo 32768, computed in unsigned
// arithmetic so that no name makes it negative.
#include <cstring>
#include <vector>

#include "basecmd/base_maintenance.h"
#include "core/chess_move.h"
#include "core/eco_code.h"
#include "core/pawn_home.h"
#include "core/string_helpers.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"

namespace {

constexpr std::uint32_t kBuckets = 32768;
constexpr std::uint32_t kBucketsPerReport = 256;
// Comparisons between two stop checks inside one bucket: a database whose
// players are all "?" puts every game into one bucket.
constexpr std::uint32_t kComparisonsPerCheck = 1u << 16;
constexpr unsigned kMovesCompared = 120;
constexpr unsigned kShortGamePlies = 10;

enum Option {
  OPT_Players,
  OPT_Colors,
  OPT_Event,
  OPT_Site,
  OPT_Round,
  OPT_Year,
  OPT_Month,
  OPT_Day,
  OPT_Result,
  OPT_Eco,
  OPT_Moves,
  OPT_SkipShort,
  OPT_Comments,
  OPT_Variations,
  OPT_SetFilter,
  OPT_UseFilter,
  OPT_CopyRatings,
  OPT_Delete,
  OPT_Count
};

const char* const kOptionNames[] = {
    "-players",   "-colors",    "-event",       "-site",   "-round",     "-year",     "-month",
    "-day",       "-result",    "-eco",         "-moves",  "-skipshort", "-comments", "-variations",
    "-setfilter", "-usefilter", "-copyratings", "-delete", nullptr};
constexpr bool kDefaults[OPT_Count] = {false, true, true,  true, true, true,  true,  false, false,
                                       false, true, false, true, true, false, false, false, false};

enum class DeleteRule { Shorter, Older, Newer };

struct Criteria {
  bool on[OPT_Count];
  DeleteRule rule = DeleteRule::Shorter;
};

struct Candidate {
  std::uint32_t game;
  std::uint32_t whiteKey;
  std::uint32_t blackKey;
  std::int32_t next;  // the next record of the bucket, -1 at its end
};

std::uint32_t playerNameKey(const NameBase& names, std::uint32_t id, bool byId) {
  if (byId) return id;
  const char* name = id < names.count[kNamePlayer] ? names.GetName(kNamePlayer, id) : "";
  std::uint32_t key = 0;
  for (int i = 0; i < 4 && name[i] != '\0'; ++i)
    key = key * 128 + std::uint32_t(std::int32_t(static_cast<signed char>(name[i])));
  return key;
}

// The main line of a game, up to `limit` moves; false when it cannot be
// read or decoded, or (with exact) ends before `limit` moves.
bool mainLineMoves(BaseSlot* slot, const IndexEntry& entry, unsigned limit, bool exact,
                   std::vector<ChessMove>* moves) {
  RecordBuffer& record = *slot->recordBuffer;
  record.ResetForWrite();
  if (slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) return false;
  Game& game = *scratchGame;
  game.Clear();
  game.buildTree = 0;
  bool ok = game.DecodeStartBoard(record) == OK;
  moves->clear();
  while (ok && moves->size() < limit) {
    ChessMove move;
    const ErrorCode code = game.DecodeNextMainMove(record, &move);
    if (code == ERROR_EndOfMoveList) {
      ok = !exact;
      break;
    }
    if (code != OK)
      ok = false;
    else
      moves->push_back(move);
  }
  game.buildTree = 1;
  return ok;
}

bool sameMainLineStart(BaseSlot* slot, const IndexEntry& a, const IndexEntry& b) {
  const bool aShorter = a.GetPlyCount() <= b.GetPlyCount();
  const IndexEntry& shorter = aShorter ? a : b;
  const IndexEntry& longer = aShorter ? b : a;
  std::vector<ChessMove> first, second;
  if (!mainLineMoves(slot, shorter, kMovesCompared, false, &first)) return false;
  if (!mainLineMoves(slot, longer, unsigned(first.size()), true, &second)) return false;
  for (std::size_t i = 0; i < first.size(); ++i)
    if (first[i].from != second[i].from || first[i].to != second[i].to ||
        first[i].promotion != second[i].promotion)
      return false;
  return true;
}

PawnHomeList pawnHomeOf(const IndexEntry& entry) {
  PawnHomeList list;
  list.count = std::uint8_t(entry.GetPawnHomeCount());
  std::memcpy(list.nibbles, entry.pawnHomeList, sizeof list.nibbles);
  return list;
}

bool isDuplicatePair(BaseSlot* slot, const IndexEntry& a, const IndexEntry& b, const Candidate& qa,
                     const Candidate& qb, const Criteria& c) {
  if (a.GetDeleted() || b.GetDeleted()) return false;
  const bool sameColours = qa.whiteKey == qb.whiteKey && qa.blackKey == qb.blackKey;
  const bool swapped = qa.whiteKey == qb.blackKey && qa.blackKey == qb.whiteKey;
  if (!(sameColours || (!c.on[OPT_Colors] && swapped))) return false;
  const PackedDate da = a.GetDate(), db = b.GetDate();
  if (c.on[OPT_Event] && a.GetEvent() != b.GetEvent()) return false;
  if (c.on[OPT_Site] && a.GetSite() != b.GetSite()) return false;
  if (c.on[OPT_Round] && a.GetRound() != b.GetRound()) return false;
  if (c.on[OPT_Year] && ((da >> 9) & 0x7FF) != ((db >> 9) & 0x7FF)) return false;
  if (c.on[OPT_Month] && ((da >> 5) & 0xF) != ((db >> 5) & 0xF)) return false;
  if (c.on[OPT_Day] && (da & 0x1F) != (db & 0x1F)) return false;
  if (c.on[OPT_Result] && a.GetResult() != b.GetResult()) return false;
  if (c.on[OPT_Eco]) {
    char ea[kEcoTextSize + 4] = {}, eb[kEcoTextSize + 4] = {};
    ecoToString(a.GetEcoCode(), ea, false);
    ecoToString(b.GetEcoCode(), eb, false);
    if (std::strncmp(ea, eb, 3) != 0) return false;
  }
  if (a.GetPlyCount() <= 2 || b.GetPlyCount() <= 2) {
    const NameBase& names = *slot->nameBase;
    const bool unknown = std::strcmp(names.GetName(kNamePlayer, a.GetWhite()), "?") == 0 ||
                         std::strcmp(names.GetName(kNameEvent, a.GetEvent()), "?") == 0;
    const bool sameOccasion =
        a.GetYear() == b.GetYear() && a.GetSite() == b.GetSite() && a.GetRound() == b.GetRound();
    if (!unknown && sameOccasion) return true;
  }
  if (!c.on[OPT_Moves]) return true;
  if (!pawnHomePrefixEqual(pawnHomeOf(a), pawnHomeOf(b))) return false;
  return sameMainLineStart(slot, a, b);
}

int fail(Tcl_Interp* interp, const char* message) {
  Tcl_SetResult(interp, const_cast<char*>(message), TCL_VOLATILE);
  return TCL_ERROR;
}

}  // namespace

int baseDuplicates(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  auto finish = [&](int code) {
    if (armed) progressFinish(interp);
    return code;
  };
  if ((argc - 2) % 2 != 0)
    return finish(usageError(interp, "Usage: ko_base duplicates [-option value ...]"));
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return finish(fail(interp, trMessage(interp, "ErrNotOpen")));
  if (slot->IsReadOnly()) return finish(fail(interp, trMessage(interp, "ErrReadOnly")));
  if (slotIsBusy(slot)) return finish(refuseBusySlot(interp));

  Criteria c;
  std::memcpy(c.on, kDefaults, sizeof c.on);
  for (int i = 2; i < argc; i += 2) {
    const int option = findUniqueWord(argv[i], kOptionNames);
    if (option < 0) return finish(minorCommandError(interp, "ko_base duplicates", kOptionNames));
    if (option != OPT_Delete) {
      c.on[option] = parseBooleanWord(argv[i + 1]);
      continue;
    }
    const char* value = argv[i + 1];
    if (value[0] != '\0' && stringIsPrefixNoCase(value, "shorter"))
      c.rule = DeleteRule::Shorter;
    else if (value[0] != '\0' && stringIsPrefixNoCase(value, "older"))
      c.rule = DeleteRule::Older;
    else if (value[0] != '\0' && stringIsPrefixNoCase(value, "newer"))
      c.rule = DeleteRule::Newer;
    else
      return finish(fail(interp, "Invalid option."));
  }
  SlotBusyGuard busy(slot);
  const std::uint32_t games = slot->numGames;
  // Made anew: the number of games may have changed since the last search.
  slot->duplicateLinks.reset(new std::int32_t[games > 0 ? games : 1]);
  std::fill(slot->duplicateLinks.get(), slot->duplicateLinks.get() + games, 0);

  GameIndex& index = *slot->index;
  const NameBase& names = *slot->nameBase;
  std::vector<Candidate> records;
  std::vector<std::int32_t> heads(kBuckets, -1);
  for (std::uint32_t g = 0; g < games; ++g) {
    const IndexEntry* e = index.GetEntry(g);
    if (e == nullptr || e->GetDeleted()) continue;
    if (c.on[OPT_SkipShort] && e->GetPlyCount() < kShortGamePlies) continue;
    if (c.on[OPT_UseFilter] &&
        (g >= slot->currentFilter->count || slot->currentFilter->Get(g) == 0))
      continue;
    Candidate r{g, playerNameKey(names, e->GetWhite(), c.on[OPT_Players]),
                playerNameKey(names, e->GetBlack(), c.on[OPT_Players]), 0};
    const std::uint32_t bucket = (r.whiteKey + r.blackKey) % kBuckets;
    r.next = heads[bucket];
    heads[bucket] = std::int32_t(records.size());
    records.push_back(r);
  }
  if (c.on[OPT_SetFilter]) slot->databaseFilter->Fill(0);
  if (armed) {
    progressBar.operationStart = progressClockNow();
    progressUpdate(interp, 0, 1, false);
  }

  std::uint32_t deleted = 0;
  std::uint32_t comparisons = 0;
  bool stopped = false;
  const char* writeError = nullptr;
  for (std::uint32_t b = 0; b < kBuckets && !stopped && writeError == nullptr; ++b) {
    if (b % kBucketsPerReport == 0) {
      if (progressStopRequested()) break;
      if (armed) progressUpdate(interp, b, kBuckets, false);
    }
    for (std::int32_t q = heads[b]; q >= 0 && !stopped && writeError == nullptr;
         q = records[q].next) {
      for (std::int32_t l = records[q].next; l >= 0; l = records[l].next) {
        if (++comparisons % kComparisonsPerCheck == 0) {
          if (armed) progressUpdate(interp, b, kBuckets, false);
          if (progressStopRequested()) {
            stopped = true;
            break;
          }
        }
        const Candidate& cq = records[q];
        const Candidate& cl = records[l];
        const IndexEntry& eq = *index.GetEntry(cq.game);
        const IndexEntry& el = *index.GetEntry(cl.game);
        if (!isDuplicatePair(slot, eq, el, cq, cl, c)) continue;
        slot->duplicateLinks[cq.game] = std::int32_t(cl.game + 1);
        slot->duplicateLinks[cl.game] = std::int32_t(cq.game + 1);
        // cq has the higher game number.
        bool dropFirst = true;
        if (c.rule == DeleteRule::Older)
          dropFirst = false;
        else if (c.rule == DeleteRule::Shorter)
          dropFirst = eq.GetPlyCount() < el.GetPlyCount();
        const std::uint32_t dropGame = dropFirst ? cq.game : cl.game;
        const std::uint32_t keepGame = dropFirst ? cl.game : cq.game;
        IndexEntry drop = *index.GetEntry(dropGame);
        IndexEntry keep = *index.GetEntry(keepGame);
        if ((c.on[OPT_Comments] && drop.GetCommentCode() != 0) ||
            (c.on[OPT_Variations] && drop.GetVariationCode() != 0))
          continue;
        drop.SetDeleted(true);
        bool keepChanged = false;
        if (c.on[OPT_CopyRatings]) {
          if (keep.GetWhiteRating() == 0 && drop.GetWhiteRating() != 0) {
            keep.SetWhiteRatingWord(drop.GetWhiteRatingWord());
            keepChanged = true;
          }
          if (keep.GetBlackRating() == 0 && drop.GetBlackRating() != 0) {
            keep.SetBlackRatingWord(drop.GetBlackRatingWord());
            keepChanged = true;
          }
        }
        if (index.WriteEntries(&drop, dropGame, 1) != OK ||
            (keepChanged && index.WriteEntries(&keep, keepGame, 1) != OK)) {
          writeError = "Error writing index file.";
          break;
        }
        if (c.on[OPT_SetFilter] && dropGame < slot->databaseFilter->count)
          slot->databaseFilter->Set(dropGame, 1);
        ++deleted;
        if (dropGame == cq.game) break;  // q is out of the scan
      }
    }
  }
  if (c.on[OPT_SetFilter]) copyDatabaseFilter(slot);
  if (index.WriteHeader() != OK && writeError == nullptr) writeError = "Error writing index file.";
  slot->RecomputeStatistics();
  if (writeError != nullptr) return finish(fail(interp, writeError));
  finish(TCL_OK);
  return resultFromUnsigned(interp, deleted);
}
