// ko_base upgrade and ko_base fixCorrupted: two commands on a database's
// files by name, for databases that are not open.
//
// The old index (".ki3") that upgrade reads, big-endian:
//
// | offset | size      | content                                            |
// |--------|-----------|----------------------------------------------------|
// | 0      | 8         | magic "Kord.ki" and a NUL                          |
// | 8      | 2         | version (any value)                                |
// | 10     | 4         | base type                                          |
// | 14     | 3         | number of games                                    |
// | 17     | 3         | auto-load number                                   |
// | 20     | 108       | description                                        |
// | 128    | 46 x games| entries: the 47-byte entry without its byte 6      |
//
// The ".ki4" written: the same magic, version 400, bytes 10-127, 54 zero
// bytes (no custom flag names), then each entry as its first 6 bytes, a zero
// byte and its other 40.
//
// Both write their new files under the base name + "TEMP" and move them in
// only when complete (storage/rewrite_recovery.h), so a stop at any moment
// leaves the database as it was or wholly rewritten.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basecmd/base_maintenance.h"
#include "core/big_endian.h"
#include "core/file_stream.h"
#include "core/utf8_file.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/rewrite_recovery.h"

namespace {

constexpr unsigned kOldHeaderSize = 128;
constexpr unsigned kOldEntrySize = 46;
constexpr unsigned kOldHeaderFields = 10;  // the 118 bytes copied start here
constexpr unsigned kOldGamesOffset = 14;
constexpr unsigned kUpgradeProgressEvery = 250;
constexpr unsigned kRepairProgressEvery = 500;
constexpr unsigned kEntriesPerRead = 1024;

struct FileCloser {
  void operator()(FILE* file) const { fileClose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The refusals both commands share: the database is open here, or its
// rewrite names are taken.
const char* refuseDatabase(const char* name) {
  if (findSlotByFileName(slotKeyOfBaseName(name).c_str()) >= 0)
    return "This database is open; close it first.";
  if (rewriteNamesTaken(name))
    return "Files named like this database with \"TEMP\" or \"OLD\" added exist already.";
  return nullptr;
}

// One game fewer uses the name (ids beyond the type's names are skipped).
void lowerFrequency(NameBase& names, std::uint32_t type, std::uint32_t id) {
  if (id >= names.count[type]) return;
  NameNode* node = names.GetNode(type, id);
  if (node != nullptr && node->frequency > 0) --node->frequency;
}

// For each game of the loaded index, whether its record lies (wholly or in
// part) beyond the end of the database's game file, as the open finds it;
// empty when the game file cannot be opened.
std::vector<bool> gamesPastGameFileEnd(const char* name, const GameIndex& index) {
  GameFile games;
  if (games.Open(name, FMODE_Read) != OK) return {};
  const std::uint64_t size = games.GetFileSize();
  games.Close();
  std::vector<bool> past(index.NumGames(), false);
  for (std::uint32_t j = 0; j < index.NumGames(); ++j) {
    const IndexEntry* entry = index.GetEntry(j);
    past[j] = entry != nullptr && entry->GetLength() > 0 &&
              std::uint64_t(entry->GetOffset()) + entry->GetLength() > size;
  }
  return past;
}

// ---------------------------------------------------------------- upgrade

int upgradeCancelled(Tcl_Interp* interp, bool armed, const std::string& temp, const char* text) {
  removeFileExt(temp.c_str(), kIndexSuffix);
  if (armed) progressFinish(interp);
  return errorResult(interp, text);
}

}  // namespace

int baseUpgrade(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  auto finish = [&](int code) {
    if (armed) progressFinish(interp);
    return code;
  };
  if (argc != 3) return finish(usageError(interp, "Usage: ko_base upgrade <old-database>"));
  const char* name = argv[2];
  std::string path;
  if (!joinPath(name, kIndexSuffix, &path))
    return finish(errorResult(interp, "Error opening the old database."));
  if (fileExists(path.c_str())) {
    // Whatever it holds, an existing index is never emptied.
    GameIndex current;
    current.fileName = name;
    const bool valid = current.Open(FMODE_Read) == OK;
    current.Close(true);
    return finish(errorResult(interp, valid ? "An upgraded version of this database already exists."
                                            : "A current index of this database exists already but "
                                              "cannot be read; it is left as it is."));
  }
  if (const char* refusal = refuseDatabase(name)) return finish(errorResult(interp, refusal));

  std::string oldPath;
  FileHandle in;
  if (joinPath(name, kOldIndexSuffix, &oldPath))
    in.reset(openUtf8RegularFile(oldPath.c_str(), "rb", FileLock::Shared));
  std::uint8_t header[kOldHeaderSize];
  FileInfo info;
  if (!in || fileReadBytes(in.get(), header, kOldHeaderSize) != OK ||
      std::memcmp(header, "Kord.ki\0", 8) != 0 || !statUtf8File(oldPath.c_str(), &info))
    return finish(errorResult(interp, "Error opening the old database."));
  const std::uint32_t games = loadBigEndian24(header + kOldGamesOffset);
  // The header must not count entries that the file lacks.
  if (info.size < kOldHeaderSize + std::uint64_t(games) * kOldEntrySize)
    return finish(errorResult(interp, "Error opening the old database."));

  const std::string temp = std::string(name) + kTempBaseSuffix;
  std::string tempPath;
  joinPath(temp.c_str(), kIndexSuffix, &tempPath);
  FileHandle out(openUtf8RegularFile(tempPath.c_str(), "wb", FileLock::Exclusive));
  if (!out) return finish(errorResult(interp, "Error creating the new dataabse."));
  auto cancel = [&](const char* text) {
    out.reset();
    return upgradeCancelled(interp, false, temp, text);
  };
  constexpr const char* kWriteError = "Error writing the new database; nothing was changed.";

  std::uint8_t head[kIndexHeaderSize] = {};
  std::memcpy(head, header, 8);
  storeBigEndian16(head + 8, kIndexVersion);
  std::memcpy(head + kOldHeaderFields, header + kOldHeaderFields,
              kOldHeaderSize - kOldHeaderFields);
  if (fileWriteBlock(out.get(), head, sizeof head) != OK) return finish(cancel(kWriteError));

  std::vector<std::uint8_t> oldEntries(std::size_t(kEntriesPerRead) * kOldEntrySize);
  std::vector<std::uint8_t> newEntries(std::size_t(kEntriesPerRead) * kIndexEntryDiskSize);
  for (std::uint32_t done = 0; done < games;) {
    const std::uint32_t n = std::min<std::uint32_t>(kEntriesPerRead, games - done);
    if (fileReadBytes(in.get(), oldEntries.data(), n * kOldEntrySize) != OK)
      return finish(cancel("Error reading the old database; nothing was changed."));
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint8_t* from = oldEntries.data() + std::size_t(k) * kOldEntrySize;
      std::uint8_t* to = newEntries.data() + std::size_t(k) * kIndexEntryDiskSize;
      std::memcpy(to, from, 6);
      to[6] = 0;
      std::memcpy(to + 7, from + 6, kOldEntrySize - 6);
      const std::uint32_t copied = done + k + 1;
      if (copied % kUpgradeProgressEvery == 0) {
        if (progressStopRequested()) return finish(cancel("Upgrading was cancelled."));
        if (armed) progressUpdate(interp, copied, games, false);
      }
    }
    if (fileWriteBlock(out.get(), newEntries.data(), n * kIndexEntryDiskSize) != OK)
      return finish(cancel(kWriteError));
    done += n;
  }
  if (fileSync(out.get()) != OK) return finish(cancel(kWriteError));
  const ErrorCode closed = fileClose(out.release());
  in.reset();
  if (closed != OK) return finish(upgradeCancelled(interp, false, temp, kWriteError));
  // The move refuses a ".ki4" that appeared meanwhile.
  if (renameFileExt(temp.c_str(), name, kIndexSuffix) != OK)
    return finish(upgradeCancelled(interp, false, temp, kWriteError));
  return finish(TCL_OK);
}

// ---------------------------------------------------------------- repair

int baseFixCorrupted(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  auto finish = [&](int code) {
    if (armed) progressFinish(interp);
    return code;
  };
  if (argc != 3) return finish(usageError(interp, "Usage: ko_base fixCorrupted <database>"));
  const char* name = argv[2];
  if (const char* refusal = refuseDatabase(name)) return finish(errorResult(interp, refusal));

  auto oldNames = std::make_unique<NameBase>();
  oldNames->fileName = name;
  if (oldNames->ReadFile(kNameFileSuffix) != OK)
    return finish(errorResult(interp, "Error opening name file."));
  // The repair holds the index locked from here to its end: another program
  // that writes the database refuses it, and is refused.
  std::string indexPath;
  joinPath(name, kIndexSuffix, &indexPath);
  FileHandle lock(openUtf8RegularFile(indexPath.c_str(), "rb", FileLock::Exclusive));
  if (!lock)
    return finish(errorResult(interp, fileExists(indexPath.c_str())
                                          ? "This database is in use by another program."
                                          : "Error opening index file."));
  auto oldIndex = std::make_unique<GameIndex>();
  oldIndex->fileName = name;
  if (oldIndex->Open(FMODE_Read) != OK || oldIndex->LoadAllEntries() != OK)
    return finish(errorResult(interp, "Error opening index file."));
  recomputeNameFrequencies(*oldNames, *oldIndex);
  // Games whose records lie (wholly or in part) beyond the end of the game
  // file (cut by a crash, a full disk or a copy) cannot be read, and keep
  // the database read-only when it opens: the repair drops them, with the
  // names only they used. A game file that cannot be looked at drops nothing.
  const std::vector<bool> lost = gamesPastGameFileEnd(name, *oldIndex);
  std::uint32_t lostGames = 0;
  for (std::uint32_t j = 0; j < lost.size(); ++j) {
    if (!lost[j]) continue;
    ++lostGames;
    const IndexEntry& entry = *oldIndex->GetEntry(j);
    lowerFrequency(*oldNames, kNamePlayer, entry.GetWhite());
    lowerFrequency(*oldNames, kNamePlayer, entry.GetBlack());
    lowerFrequency(*oldNames, kNameEvent, entry.GetEvent());
    lowerFrequency(*oldNames, kNameSite, entry.GetSite());
    lowerFrequency(*oldNames, kNameRound, entry.GetRound());
  }

  auto names = std::make_unique<NameBase>();
  std::vector<std::uint32_t> map[kNameTypes];
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    std::uint32_t unknown = 0;
    if (names->AddName(t, "?", &unknown) != OK)
      return finish(errorResult(interp, "Error compacting namebase."));
    map[t].assign(oldNames->count[t], 0);
    for (std::uint32_t id = 0; id < oldNames->count[t]; ++id) {
      const NameNode* node = oldNames->GetNode(t, id);
      if (node == nullptr || node->frequency == 0) continue;
      std::uint32_t newId = 0;
      if (names->AddName(t, node->name, &newId) != OK)
        return finish(errorResult(interp, "Error compacting namebase."));
      map[t][id] = newId < kNameTypeLimit[t] ? newId : 0;
    }
  }
  std::printf("New: %u players, %u events, %u sites, %u rounds\n", names->count[kNamePlayer],
              names->count[kNameEvent], names->count[kNameSite], names->count[kNameRound]);

  const std::string temp = std::string(name) + kTempBaseSuffix;
  const std::string old = std::string(name) + kRepairOldBaseSuffix;
  auto index = std::make_unique<GameIndex>();
  index->fileName = temp;
  auto removeTemp = [&]() {
    removeFileExt(temp.c_str(), kIndexSuffix);
    removeFileExt(temp.c_str(), kNameFileSuffix);
  };
  if (index->Create(FMODE_Write) != OK) {
    removeTemp();
    return finish(errorResult(interp, "Error creating index file"));
  }
  index->header.baseType = oldIndex->header.baseType;
  std::printf("Writing new name and index files...\n");
  std::fflush(stdout);

  auto raise = [&](std::uint32_t type, std::uint32_t id) {
    NameNode* node = names->GetNode(type, id);
    if (node == nullptr) return;
    ++node->frequency;
    if (node->frequency > names->maxFrequency[type]) {
      names->maxFrequency[type] = node->frequency;
      names->mostFrequent[type] = node;
    }
  };
  auto mapped = [&](std::uint32_t type, std::uint32_t id) {
    return id < map[type].size() ? map[type][id] : 0;
  };
  bool ioError = false;
  const std::uint32_t games = oldIndex->NumGames();
  for (std::uint32_t j = 0; j < games && !ioError; ++j) {
    if (armed && j % kRepairProgressEvery == 0) progressUpdate(interp, j, games, false);
    if (j < lost.size() && lost[j]) continue;
    IndexEntry entry = *oldIndex->GetEntry(j);
    if (entry.FixNameIds(*oldNames) != OK)
      std::fprintf(stderr, "Warning: game %u: names were corrupt, they may be incorrect.\n", j + 1);
    std::uint32_t number = 0;
    if (index->AddEntry(&number, nullptr, false) != OK) {
      ioError = true;
      break;
    }
    entry.SetWhite(mapped(kNamePlayer, entry.GetWhite()));
    entry.SetBlack(mapped(kNamePlayer, entry.GetBlack()));
    entry.SetEvent(mapped(kNameEvent, entry.GetEvent()));
    entry.SetSite(mapped(kNameSite, entry.GetSite()));
    entry.SetRound(mapped(kNameRound, entry.GetRound()));
    raise(kNamePlayer, entry.GetWhite());
    raise(kNamePlayer, entry.GetBlack());
    raise(kNameEvent, entry.GetEvent());
    raise(kNameSite, entry.GetSite());
    raise(kNameRound, entry.GetRound());
    if (index->WriteEntries(&entry, number, 1) != OK) ioError = true;
  }
  oldIndex->Close(true);
  if (!ioError)
    ioError = index->Close() != OK || syncClosedFile((temp + kIndexSuffix).c_str()) != OK;
  else
    index->Close(true);
  names->fileName = temp;
  if (!ioError)
    ioError = names->WriteFile() != OK || syncClosedFile((temp + kNameFileSuffix).c_str()) != OK;
  if (ioError) {
    std::fprintf(stderr, "ERROR: I/O error!\nRestoring original file and aborting.\n");
    removeTemp();
    return finish(
        errorResult(interp, "Error writing the repaired files; the database is unchanged."));
  }

  std::printf("Renaming %s%s to %s%s in case of error...\n", name, kIndexSuffix, old.c_str(),
              kIndexSuffix);
  std::fflush(stdout);
  const SwapOutcome moved = moveGenerationIn(name, old.c_str(), temp.c_str(), kNameFileSuffix);
  if (moved == SwapOutcome::Unchanged) removeTemp();
  lock.reset();
  if (moved == SwapOutcome::Broken) recoverInterruptedRewrite(name);
  if (moved != SwapOutcome::Done)
    return finish(errorResult(interp, "Unable to rename the index file!"));
  std::printf("New index file sucessfully created; old index removed.\n");
  if (lostGames > 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%u games whose records lie beyond the end of the game file could not be kept; "
                  "the other %u games are kept.",
                  lostGames, games - lostGames);
    std::printf("%s\n", text);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  }
  std::fflush(stdout);
  return finish(TCL_OK);
}
