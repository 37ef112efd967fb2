/*
 * Rewrites the current database without its deleted games or its unused names, and reports how
 * much either would save. Both rewrites follow one path: prepareRewrite flushes the slot and
 * checks that it may be changed, a new generation is written under temporary names and synced,
 * moveGenerationIn puts it in place, and reopenSlotFiles loads it again. Until the move, a failure
 * or a user stop only removes the temporary files. After it, what the slot holds in memory is
 * brought back in line with the files, and a slot that cannot be reopened is given up.
 */
#include "basecmd/cmd_compact.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basecmd/cmd_base.h"
#include "core/file_stream.h"
#include "core/scan_threads.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/book_stamps.h"
#include "slots/command_layer.h"
#include "slots/game_pool.h"
#include "slots/progress_bar.h"
#include "storage/accel_file.h"
#include "storage/rewrite_recovery.h"

namespace {

// Also the unit of the parallel stretches in compactGamesOn, which end on a multiple of it or at
// the last game.
constexpr std::uint32_t kGamesProgressEvery = 500;
constexpr std::uint32_t kNamesProgressEvery = 5000;

// The second suffix names the file rewritten along with the index: the game file or the name file.
void removeTemp(const std::string& temp, const char* second) {
  removeFileExt(temp.c_str(), kIndexSuffix);
  removeFileExt(temp.c_str(), second);
}

const char* giveUpSlot(Tcl_Interp* interp, BaseSlot* slot);

// Opens the slot's files again after they were moved; on failure the slot
// is given up (as a close would, writing nothing) and the answer is the
// text saying so, else null.
const char* reopenSlotFiles(Tcl_Interp* interp, BaseSlot* slot) {
  GameIndex& index = *slot->index;
  index.Close(true);
  // The index object is used again for the file now standing under the database's own name,
  // whichever generation that is.
  index.fileName = slot->baseName;
  ErrorCode code = index.Open(slot->fileMode);
  if (code == OK) code = index.LoadAllEntries();
  // compactGamesOn closes the game file before the move, compactNames leaves it open because it
  // does not replace it; only a closed one is opened here.
  if (code == OK && !slot->gameFile->stream)
    code = slot->gameFile->Open(slot->baseName.c_str(), slot->fileMode, kGameFileSuffix);
  if (code == OK) return nullptr;
  return giveUpSlot(interp, slot);
}

// Callers must return at once with this text, since the slot is empty afterwards.
const char* giveUpSlot(Tcl_Interp* interp, BaseSlot* slot) {
  abandonSlot(interp, slot);
  return "The compacted database could not be opened again and was closed; open it again.";
}

// What every rewrite checks first: the database's pending writes reach its
// files, and the names of the temporary and old generations are free.
int prepareRewrite(Tcl_Interp* interp, BaseSlot* slot) {
  // These refusals come before anything is written, so a refused rewrite leaves the files as they
  // were.
  if (slot->IsReadOnly()) return errorResult(interp, trMessage(interp, "ErrReadOnly"));
  if (slotIsBusy(slot)) return refuseBusySlot(interp);
  if (rewriteNamesTaken(slot->baseName.c_str()))
    return errorResult(interp,
                       "Files named like this database with \"TEMP\" or \"OLD\" added exist "
                       "already; compaction cancelled.");
  // The rewrite copies from the slot's index and game file, so changes still pending have to be in
  // the files first.
  return writeSlotFiles(interp, slot);
}

// The header of a new index made from the slot's.
void copyHeader(const GameIndex& from, GameIndex* to) {
  to->header.baseType = from.header.baseType;
  std::memcpy(to->header.description, from.header.description, kIndexDescriptionSize);
  for (unsigned f = 0; f < kCustomFlagCount; ++f) {
    std::memset(to->header.customFlagNames[f], 0, kCustomFlagNameSize);
    // At most 8 bytes of the name are copied; the memset above leaves the rest of the field zero.
    std::strncpy(to->header.customFlagNames[f], from.header.customFlagNames[f], 8);
  }
  // An autoload value of 0 becomes 2 and other values are kept. compactNames puts the slot's own
  // value back afterwards.
  to->header.autoLoad = from.header.autoLoad == 0 ? 2 : from.header.autoLoad;
  to->headerDirty = true;
}

// Closes and syncs the temporary files; false when any of it fails.
bool finishTempFiles(GameIndex* index, GameFile* games, const std::string& temp,
                     const char* second) {
  // The game file is closed even when closing the index failed, because the call stands before "&&
  // ok". Syncing starts only once both closed well; games may be null.
  bool ok = index->Close() == OK;
  if (games != nullptr) ok = games->Close() == OK && ok;
  return ok && syncClosedFile((temp + kIndexSuffix).c_str()) == OK &&
         syncClosedFile((temp + second).c_str()) == OK;
}

// ---------------------------------------------------------------- games

// A game's ply count from the lanes, or one of these.
constexpr std::int32_t kPliesNotComputed = -1;  // the walk decodes it itself
// Both markers are negative, so a value of 0 or more is a real ply count.
constexpr std::int32_t kPliesUndecodable = -2;  // the game is dropped
// A stretch holds a whole number of progress intervals, as many as take
// about this long, at most kCompactMaxStretch, and no more once their
// records hold kCompactStretchBytes (a base of long annotated games).
constexpr auto kCompactStretchTarget = std::chrono::milliseconds(60);
// At most 128 * 500 = 64000 games in one stretch.
constexpr std::uint32_t kCompactMaxStretch = 128;
// 32 MiB. It is tested only where a progress interval begins, so a stretch can exceed it by the
// records of its last interval.
constexpr std::uint64_t kCompactStretchBytes = std::uint64_t(32) << 20;
// The new index entries are written this many at a time.
constexpr std::size_t kCompactEntryRun = 4096;

}  // namespace

// Walks the games in order and appends each live, decodable record to the temporary game file,
// with a new index entry beside it. The number of processors only affects how much is read ahead;
// the order and the content of the new files do not depend on it.
int compactGamesOn(Tcl_Interp* interp, BaseSlot* slot, unsigned processors) {
  // Once taken, an armed progress bar must be finished on each way out, also when the rewrite is
  // refused.
  const bool armed = progressTakeArmed();
  if (prepareRewrite(interp, slot) != TCL_OK) {
    if (armed) progressFinish(interp);
    return TCL_ERROR;
  }
  // Taken after prepareRewrite, which refuses a busy slot and would otherwise refuse this
  // command's own guard.
  SlotBusyGuard busy(slot);
  const std::string base = slot->baseName;
  const std::string temp = base + kTempBaseSuffix;
  const std::string old = base + kOldBaseSuffix;

  auto index = std::make_unique<GameIndex>();
  auto games = std::make_unique<GameFile>();
  // Gives up before the move: the cached game block is marked clean so that closing does not write
  // it, and both files are closed before they are removed. The slot's own files have not been
  // touched at this point.
  auto cancel = [&](const char* message) {
    index->Close(true);
    games->cache.dirty = false;
    games->Close();
    removeTemp(temp, kGameFileSuffix);
    if (armed) progressFinish(interp);
    return errorResult(interp, message);
  };
  index->fileName = temp;
  if (index->Create(FMODE_Write) != OK)
    return cancel("Error creating temporary file; compaction cancelled");
  if (games->Create(temp.c_str(), FMODE_Write) != OK)
    return cancel("Error creating temporary file; compaction cancelled.");

  GameIndex& source = *slot->index;
  RecordBuffer& record = *slot->recordBuffer;
  const std::uint32_t total = slot->numGames;
  std::uint32_t dropped = 0;
  // On a base on disk with enough games and processors, the games of a
  // stretch are read and decoded ahead on the pool's lanes (the check that
  // a record decodes, and its ply count), each record's bytes copied to its
  // place in `bytes`; the walk below stays the serial one and appends the
  // records in game order from there.
  GamePool pool(*slot, gamePoolLanes(*slot, total, processors));
  // Filled by each stretch in game order; plies and placed run parallel to it, so element k of all
  // three is the same game. With a single lane they stay empty and the walk reads each game
  // itself.
  std::vector<std::uint32_t> stretchGames;
  std::vector<std::int32_t> plies;
  std::vector<std::uint64_t> placed;  // where game k's record lies in `bytes`
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint64_t bytesSize = 0;
  std::uint32_t stretchEnd = 0;
  std::size_t nextPlies = 0;
  std::uint32_t intervals = 1;
  // It points into the stretch's buffer without owning it, so it must be used before the next
  // stretch overwrites or replaces that buffer.
  RecordBuffer handed;  // a record of `bytes`, read in place
  // The new entries not yet written, of games pendingFrom onward: one write
  // for a run of them.
  std::vector<IndexEntry> pending;
  pending.reserve(kCompactEntryRun);
  std::uint32_t pendingFrom = 0;
  // The run is cleared even when the write failed; callers must then cancel, as those entries are
  // gone.
  auto writePending = [&] {
    const ErrorCode code =
        index->WriteEntries(pending.data(), pendingFrom, std::uint32_t(pending.size()));
    pending.clear();
    return code == OK;
  };
  for (std::uint32_t i = 0; i < total; ++i) {
    if (i % kGamesProgressEvery == 0 && i > 0) {
      if (armed) progressUpdate(interp, i, total, false);
      if (progressStopRequested()) return cancel("User interruption; compaction cancelled.");
    }
    // A new stretch begins when the walk reaches the end of the last one. If the first was quick,
    // the stretches are games 0 to 499, then 500 to 1499.
    if (pool.Lanes() > 1 && i == stretchEnd) {
      // The sum is made in 64 bits so that it cannot wrap for game numbers near the 32-bit limit.
      stretchEnd = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(total, std::uint64_t(i) + intervals * kGamesProgressEvery));
      stretchGames.clear();
      placed.clear();
      std::uint64_t size = 0;
      for (std::uint32_t g = i; g < stretchEnd; ++g) {
        // The condition g > i lets a stretch have at least one interval, however large its records
        // are; without it the walk could stand still on an empty stretch.
        if (g % kGamesProgressEvery == 0 && g > i && size >= kCompactStretchBytes) {
          stretchEnd = g;
          break;
        }
        const IndexEntry* e = source.GetEntry(g);
        // The walk below skips the same entries, which keeps nextPlies in step with the game
        // number.
        if (e == nullptr || e->GetDeleted()) continue;
        stretchGames.push_back(g);
        // Each place is the sum of the lengths before it: records of 100, 250 and 80 bytes lie at
        // 0, 100 and 350, and size ends at 430.
        placed.push_back(size);
        size += e->GetLength();
      }
      // The buffer only grows. Its old content can go, because the walk has already used up the
      // previous stretch.
      if (size > bytesSize) {
        bytes.reset(new std::uint8_t[size]);
        bytesSize = size;
      }
      // Preset so that a lane that returns early leaves its game to the walk.
      plies.assign(stretchGames.size(), kPliesNotComputed);
      const auto begun = std::chrono::steady_clock::now();
      // Lanes need no lock among themselves: game k writes only plies[k] and its own range of the
      // buffer.
      pool.Run(stretchGames.data(), static_cast<std::uint32_t>(stretchGames.size()), 16,
               [&](GameLane& lane, std::uint32_t k) {
                 // A record this reader cannot read is left to the walk.
                 if (!lane.Read(*slot, stretchGames[k])) return;
                 const std::uint32_t length = lane.record.Length();
                 // The record must fill its place exactly. A longer one would run into the next
                 // game's bytes, and a shorter one would be handed on with stale bytes at its end.
                 const std::uint64_t end = k + 1 < placed.size() ? placed[k + 1] : size;
                 if (placed[k] + length != end) return;
                 // The length test also avoids a copy into a null buffer when all records of the
                 // stretch are empty.
                 if (length > 0) std::memcpy(bytes.get() + placed[k], lane.record.Data(), length);
                 plies[k] = lane.game.DecodeRecord(lane.record, 0) != OK
                                ? kPliesUndecodable
                                : static_cast<std::int32_t>(lane.game.plyCount);
               });
      nextPlies = 0;
      // A stretch done in under 30 ms, half the target, doubles the next one: 1, 2, 4 and so on up
      // to 128 intervals. The number never goes down again.
      if (std::chrono::steady_clock::now() - begun < kCompactStretchTarget / 2 &&
          intervals < kCompactMaxStretch)
        intervals *= 2;
    }
    const IndexEntry* entry = source.GetEntry(i);
    if (entry == nullptr || entry->GetDeleted()) continue;
    std::int32_t computed = kPliesNotComputed;
    RecordBuffer* from = &record;
    // The list is in ascending order, so comparing with its next element is enough to find this
    // game's result.
    if (nextPlies < stretchGames.size() && stretchGames[nextPlies] == i) {
      computed = plies[nextPlies];
      // Only a finished ply count proves that the bytes were copied; otherwise from still points
      // at the slot's record buffer.
      if (computed >= 0) {
        handed.WrapBytes(bytes.get() + placed[nextPlies], entry->GetLength());
        from = &handed;
      }
      ++nextPlies;
    }
    if (computed == kPliesUndecodable) {
      ++dropped;
      continue;
    }
    // The serial path, for a single lane or a game the lanes left undone. Decoding checks the
    // record and gives the ply count; the undecoded bytes are what gets copied.
    if (computed == kPliesNotComputed) {
      record.ResetForWrite();
      if (slot->gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK) {
        ++dropped;
        continue;
      }
      if (scratchGame->DecodeRecord(record, 0) != OK) {
        ++dropped;
        continue;
      }
      computed = static_cast<std::int32_t>(scratchGame->plyCount);
    }
    IndexEntry copy = *entry;
    std::uint32_t number = 0;
    // This takes the next number in the new index; the entry itself goes out later with its run.
    if (index->AddEntry(&number, nullptr, false) != OK)
      return cancel("Error in compaction operation; compaction cencelled.");
    std::uint32_t offset = 0;
    if (games->AddRecord(*from, &offset) != OK)
      return cancel("Error writing temporary file; compaction cancelled.");
    // Only the place changes. The record's bytes are copied as they are, so the length in the
    // copied entry still holds.
    copy.SetOffset(offset);
    copy.SetPlyCount(static_cast<std::uint32_t>(computed));
    // The first entry of a run fixes its start. Numbers follow each other without gaps even where
    // games were skipped, so one start is enough for the whole run.
    if (pending.empty()) pendingFrom = number;
    pending.push_back(copy);
    if (pending.size() == kCompactEntryRun && !writePending())
      return cancel("Error writing temporary file; compaction cancelled.");
  }
  // Writes the last run, which is normally shorter than a full one.
  if (!pending.empty() && !writePending())
    return cancel("Error writing temporary file; compaction cancelled.");
  // From here on cancel must not be used, as it would finish the progress bar a second time; the
  // failure below removes the files itself.
  if (armed) progressFinish(interp);
  copyHeader(source, index.get());
  if (!finishTempFiles(index.get(), games.get(), temp, kGameFileSuffix)) {
    removeTemp(temp, kGameFileSuffix);
    return errorResult(interp, "Error writing temporary file; compaction cancelled.");
  }
  index.reset();
  games.reset();

  // The slot's index stays open, and locked, while the files move.
  slot->gameFile->Close();
  const SwapOutcome moved =
      moveGenerationIn(base.c_str(), old.c_str(), temp.c_str(), kGameFileSuffix);
  // Nothing was moved, so the finished temporary files are still there. Left behind, they would
  // make the next prepareRewrite refuse.
  if (moved == SwapOutcome::Unchanged) removeTemp(temp, kGameFileSuffix);
  if (moved == SwapOutcome::Broken) {
    // The files are in a state that recovery puts right: let it, now.
    slot->index->Close(true);
    recoverInterruptedRewrite(base.c_str());
  }
  // Done whatever the outcome of the move, since the game file was closed for it and the slot
  // needs its files back in either case.
  if (const char* lost = reopenSlotFiles(interp, slot)) return errorResult(interp, lost);
  if (moved != SwapOutcome::Done)
    return errorResult(interp,
                       "The database files could not be replaced (in use by another program?); "
                       "the database is unchanged.");

  resetFilters(slot, slot->index->NumGames());
  // The game on the board may have been dropped or renumbered, so it no longer counts as a stored
  // game.
  slot->currentGameNumber = kNoGameNumber;
  slot->numGames = slot->index->NumGames();
  // Dropping games can bring the frequency of a name to 0, which is what compactNames looks for.
  recomputeNameFrequencies(*slot->nameBase, *slot->index);
  slot->RecomputeStatistics();
  discardTrees(slot);
  // The accelerator's fingerprint samples few games and misses games that
  // changed places: renumbered games make it useless.
  removeFileExt(base.c_str(), kAccelSuffix);
  // Games left out renumber those after them: what the book builder wrote
  // by game number no longer holds.
  if (slot->numGames != total) forgetRenumberedGames(base);
  slot->duplicateLinks.reset();
  // Dropped games are reported as the result of a successful command. Deleted games are not in
  // this count.
  if (dropped > 0) {
    char text[128];
    std::snprintf(text, sizeof text, "%u unreadable games were dropped.", dropped);
    Tcl_SetResult(interp, text, TCL_VOLATILE);
  }
  return TCL_OK;
}

namespace {

int compactGames(Tcl_Interp* interp, BaseSlot* slot) {
  return compactGamesOn(interp, slot, processorsOfThisProcess());
}

// ---------------------------------------------------------------- names

int compactNames(Tcl_Interp* interp, BaseSlot* slot) {
  const bool armed = progressTakeArmed();
  auto finish = [&](int code) {
    if (armed) progressFinish(interp);
    return code;
  };
  if (slot->IsReadOnly()) return finish(errorResult(interp, trMessage(interp, "ErrReadOnly")));
  NameBase& names = *slot->nameBase;
  // A first look that stops at the first unused name. When there is none, the command succeeds
  // without writing anything, even before the busy check.
  bool unused = false;
  for (std::uint32_t t = 0; t < kNameTypes && !unused; ++t)
    for (std::uint32_t id = 0; id < names.count[t] && !unused; ++id) {
      const NameNode* node = names.GetNode(t, id);
      unused = node != nullptr && node->frequency == 0;
    }
  if (!unused) return finish(TCL_OK);
  if (prepareRewrite(interp, slot) != TCL_OK) return finish(TCL_ERROR);
  SlotBusyGuard busy(slot);

  auto fresh = std::make_unique<NameBase>();
  std::vector<std::uint32_t> map[kNameTypes];
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    // Ids of names left out stay mapped to 0. No game should use them, as their frequency is 0.
    map[t].assign(names.count[t], 0);
    for (std::uint32_t id = 0; id < names.count[t]; ++id) {
      const NameNode* node = names.GetNode(t, id);
      if (node == nullptr || node->frequency == 0) continue;
      std::uint32_t newId = 0;
      if (fresh->AddName(t, node->name, &newId) != OK)
        return finish(errorResult(interp, "Error compacting namebase."));
      NameNode* added = fresh->GetNode(t, newId);
      // Added and not set, so that if two old ids come out as the same new one, their uses sum up:
      // 3 and 4 give 7.
      added->frequency += node->frequency;
      // Strictly greater, so among equally frequent names the one added first stays the most
      // frequent.
      if (added->frequency > fresh->maxFrequency[t]) {
        fresh->maxFrequency[t] = added->frequency;
        fresh->mostFrequent[t] = added;
      }
      map[t][id] = newId;
    }
  }
  auto mapped = [&](std::uint32_t t, std::uint32_t id) {
    // An id beyond the old table, as a damaged entry may hold, becomes 0 instead of reading past
    // the map.
    return id < map[t].size() ? map[t][id] : 0;
  };

  const std::string base = slot->baseName;
  const std::string temp = base + kTempBaseSuffix;
  const std::string old = base + kOldBaseSuffix;
  auto index = std::make_unique<GameIndex>();
  auto cancel = [&](const char* message) {
    index->Close(true);
    removeTemp(temp, kNameFileSuffix);
    return finish(errorResult(interp, message));
  };
  index->fileName = temp;
  if (index->Create(FMODE_Write) != OK) return cancel("Error writing index file.");
  copyHeader(*slot->index, index.get());
  // Overrides the change from 0 to 2 made by copyHeader, since the game numbers stay the same
  // here.
  index->header.autoLoad = slot->index->header.autoLoad;
  const std::uint32_t total = slot->numGames;
  std::vector<IndexEntry> block;
  block.reserve(kIndexEntriesPerBlock);
  for (std::uint32_t i = 0; i < total;) {
    if (i % kNamesProgressEvery == 0 && i > 0) {
      if (armed) progressUpdate(interp, i, total, false);
      if (progressStopRequested()) return cancel("User interruption; compaction cancelled.");
    }
    block.clear();
    const std::uint32_t start = i;
    // A block also ends at a multiple of 5000, because progress and the stop request are looked at
    // only between blocks. The test i == start lets a block begin on such a multiple; without it
    // the loop would never advance there.
    for (; i < total && block.size() < kIndexEntriesPerBlock &&
           (i == start || i % kNamesProgressEvery != 0);
         ++i) {
      // The ids are changed in a copy, so a cancelled run leaves the slot's entries matching its
      // old names.
      IndexEntry entry = *slot->index->GetEntry(i);
      entry.SetWhite(mapped(kNamePlayer, entry.GetWhite()));
      entry.SetBlack(mapped(kNamePlayer, entry.GetBlack()));
      entry.SetEvent(mapped(kNameEvent, entry.GetEvent()));
      entry.SetSite(mapped(kNameSite, entry.GetSite()));
      entry.SetRound(mapped(kNameRound, entry.GetRound()));
      block.push_back(entry);
    }
    if (index->WriteEntries(block.data(), start, std::uint32_t(block.size())) != OK)
      return cancel("Error writing index file.");
  }
  if (index->Close() != OK || syncClosedFile((temp + kIndexSuffix).c_str()) != OK)
    return cancel("Error writing index file.");
  // WriteFile goes by this name, so it must be the temporary one here; it becomes the database's
  // own only once the files are in place.
  fresh->fileName = temp;
  if (fresh->WriteFile() != OK || syncClosedFile((temp + kNameFileSuffix).c_str()) != OK)
    return cancel("Error writing name file.");

  const SwapOutcome moved =
      moveGenerationIn(base.c_str(), old.c_str(), temp.c_str(), kNameFileSuffix);
  if (moved == SwapOutcome::Unchanged) removeTemp(temp, kNameFileSuffix);
  if (moved == SwapOutcome::Broken) {
    slot->index->Close(true);
    recoverInterruptedRewrite(base.c_str());
  }
  // The names in memory follow the name file that is now in place.
  const bool newNames = moved == SwapOutcome::Done;
  // After the assignment the old name base is destroyed and the reference names is dead, so its
  // sort order is taken over first.
  if (newNames) {
    fresh->fileName = base;
    fresh->sortDescending = names.sortDescending;
    slot->nameBase = std::move(fresh);
  }
  // The reloaded entries carry the ids of the index now in place, which must match the name base
  // chosen just above.
  if (const char* lost = reopenSlotFiles(interp, slot)) return finish(errorResult(interp, lost));
  // Recovery may have left either generation in place, so the names are read from the file again
  // to fit the index.
  if (moved == SwapOutcome::Broken && slot->nameBase->ReadFile(kNameFileSuffix) != OK)
    return finish(errorResult(interp, giveUpSlot(interp, slot)));
  // Also done when the move failed: the entries were loaded again, and the counts have to match
  // them before the error is reported.
  recomputeNameFrequencies(*slot->nameBase, *slot->index);
  slot->RecomputeStatistics();
  // Only names and frequencies were carried over to the new name base, so the players' ratings
  // have to be filled in again.
  fillPlayerElo(*slot->nameBase);
  if (!newNames)
    return finish(errorResult(interp,
                              "The database files could not be replaced (in use by another "
                              "program?); the database is unchanged."));
  return finish(TCL_OK);
}

// ---------------------------------------------------------------- stats

int compactStats(Tcl_Interp* interp, BaseSlot* slot, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_compact stats games|names");
  const char* what = argv[2];
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  auto add = [&](std::uint64_t n) {
    Tcl_ListObjAppendElement(interp, list, Tcl_NewWideIntObj(Tcl_WideInt(n)));
  };
  // Only the first letter decides, so "names" and "n" are the same. The answer holds two numbers
  // for each name type: all names, then the unused ones.
  if (what[0] == 'n') {
    const NameBase& names = *slot->nameBase;
    for (std::uint32_t t = 0; t < kNameTypes; ++t) {
      std::uint32_t unused = 0;
      for (std::uint32_t id = 0; id < names.count[t]; ++id) {
        const NameNode* node = names.GetNode(t, id);
        if (node != nullptr && node->frequency == 0) ++unused;
      }
      add(names.count[t]);
      add(unused);
    }
  } else if (what[0] == 'g') {
    const bool setFilter = std::strcmp(what, "games_setfilter") == 0;
    // The filter is emptied first and then given the deleted games, so it ends up holding what a
    // compaction would remove.
    if (setFilter) slot->databaseFilter()->Fill(0);
    std::uint32_t live = 0;
    std::uint64_t fullBlocks = 0;
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < slot->numGames; ++i) {
      const IndexEntry* entry = slot->index->GetEntry(i);
      if (entry == nullptr) continue;
      if (entry->GetDeleted()) {
        if (setFilter && i < slot->databaseFilter()->count) slot->databaseFilter()->Set(i, 1);
        continue;
      }
      ++live;
      const std::uint32_t length = entry->GetLength();
      // Works out the size of a packed game file, in which a record never spans two blocks. If a
      // block held 100 bytes, records of 60, 30 and 20 would fill one block and use 20 bytes of
      // the next, giving 120.
      if (used + length > kGameBlockSize) {
        ++fullBlocks;
        used = 0;
      }
      used += length;
    }
    if (setFilter) copyDatabaseFilter(slot);
    // The four numbers are the games now, the file size now, the games left after compaction and
    // the size expected then. Nothing is decoded here, so unreadable games count as kept.
    add(slot->numGames);
    add(slot->gameFile->GetFileSize());
    add(live);
    add(fullBlocks * kGameBlockSize + used);
  } else {
    // The list is still empty here; making it the result hands it to Tcl, which frees it, and the
    // usage text is then appended to it.
    Tcl_SetObjResult(interp, list);
    Tcl_AppendResult(interp, "Usage: ko_compact stats [games|names]", nullptr);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// The position of a word is the case number in cmdCompact, so the order here and the switch must
// change together.
const char* const kMinorWords[] = {"games", "names", "stats", nullptr};

}  // namespace

// The slot is fetched once and passed on, so a handler keeps working on the same database. The
// open and memory-only checks come first and therefore also apply to stats.
int cmdCompact(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->memoryOnly)
    return errorResult(interp, "This is a memory-only database, it cannot be compacted.");
  const int minor = argc < 2 ? -1 : findUniqueWord(argv[1], kMinorWords);
  if (minor < 0) return minorCommandError(interp, "ko_compact", kMinorWords);
  switch (minor) {
    case 0: return compactGames(interp, slot);
    case 1: return compactNames(interp, slot);
    default: return compactStats(interp, slot, argc, argv);
  }
}
