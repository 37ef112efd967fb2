/*
 * Keeps one signature file per database: checks it, completes it, writes it whole or removes it,
 * and answers the Tcl sub-command for these tasks. buildAccelerator lets the state from
 * checkAccelerator pick the path: Ok and Update are patched in place, and other states get a full
 * rewrite through a temporary file. Both paths take fixed-size records from runSignatureScan and
 * write the final header after the records, so the header's figures come last. An interrupted scan
 * never reaches the existing file.
 */
#include "search/accel_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "search/search_frame.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"

namespace {

constexpr const char* kAccelUsage = "Usage: ko_search accel info|build|delete";
constexpr const char* kCannotWrite = "Cannot write the search accelerator file.";

bool seekTo(FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// Rewrites the signatures of the listed games in place and then the header.
AccelBuildOutcome buildIncremental(BaseSlot* slot, const AccelCheck& check, bool progress,
                                   const ScanHost& host) {
  // The default outcome is Built with 0 computed, which is also the answer when nothing needs
  // computing; the file is then not even opened.
  AccelBuildOutcome outcome;
  std::vector<std::uint32_t> list;
  // Games the header covers are listed only if rewritten, and games beyond it always. With a
  // header of 100 games, games 3 and 50 rewritten and 102 games now, the list is 3, 50, 100, 101:
  // ascending and without duplicates.
  for (std::uint32_t g = 0; g < check.header.games; ++g)
    if (accelGameRewritten(*slot->index, check.header, g)) list.push_back(g);
  for (std::uint32_t g = check.header.games; g < slot->numGames; ++g) list.push_back(g);
  if (list.empty()) return outcome;
  const auto count = static_cast<std::uint32_t>(list.size());
  // Signatures lie here by place in the list, not by game number; the write loop maps them back
  // through list[i].
  std::vector<std::uint8_t> signatures(std::size_t(count) * kAccelRecordSize, 0);
  const ScanOutcome scan =
      runSignatureScan(slot, list.data(), count, signatures.data(), progress, 0, count, host);
  if (!scan.completed) {
    outcome.result = AccelBuildResult::Interrupted;
    return outcome;
  }
  // Set ahead of the file work so that each early return below reports the failure; Built is
  // restored only after a successful close.
  outcome.result = AccelBuildResult::CannotWrite;
  // "r+b" keeps the existing content, which the unlisted games' records depend on; "wb" would
  // empty the file.
  FILE* file = openUtf8File(accelFilePath(slot).c_str(), "r+b");
  if (file == nullptr) return outcome;
  bool good = true;
  for (std::uint32_t i = 0; good && i < count; ++i) {
    good = seekTo(file, accelRecordOffset(list[i])) &&
           fileWriteBlock(file, signatures.data() + std::size_t(i) * kAccelRecordSize,
                          kAccelRecordSize) == OK;
  }
  std::uint8_t header[kAccelHeaderSize];
  encodeAccelHeader(accelHeaderOf(*slot->index, slot->numGames), header);
  // The header is skipped once a record write has failed, so it never announces records that were
  // refused.
  good = good && seekTo(file, 0) && fileWriteBlock(file, header, sizeof header) == OK;
  good = good && fileFlush(file) == OK;
  // fileClose stands left of the && so that the file is closed even when an earlier step failed.
  good = fileClose(file) == OK && good;
  if (!good) return outcome;
  outcome.result = AccelBuildResult::Built;
  outcome.computed = count;
  return outcome;
}

// Writes every signature to a temporary file of this process, then moves
// it over the file in one rename.
AccelBuildOutcome buildFull(BaseSlot* slot, bool progress, const ScanHost& host) {
  AccelBuildOutcome outcome;
  const std::string path = accelFilePath(slot);
  const std::string temporary = accelTemporaryPath(path);
  FILE* file = openUtf8File(temporary.c_str(), "wb");
  if (file == nullptr) {
    outcome.result = AccelBuildResult::CannotWrite;
    return outcome;
  }
  // Usable only while the file is open, since it closes it; a failure after the final close
  // therefore does its own removal below.
  auto fail = [&](AccelBuildResult result) {
    fileClose(file);
    (void)removeUtf8File(temporary.c_str());
    outcome.result = result;
    return outcome;
  };
  // Holds the header's place so that the records start at their right offset. It carries the magic
  // followed by zeros until the real header overwrites it.
  std::uint8_t provisional[kAccelHeaderSize] = {};
  std::memcpy(provisional, kAccelMagic, sizeof kAccelMagic);
  if (fileWriteBlock(file, provisional, sizeof provisional) != OK)
    return fail(AccelBuildResult::CannotWrite);

  const std::uint32_t games = slot->numGames;
  std::vector<std::uint32_t> list;
  std::vector<std::uint8_t> block;
  // Working in blocks bounds the memory to kAccelBuildBlockGames records; the last block is
  // shorter when the count does not divide evenly. The 64-bit counter cannot wrap when the game
  // count is near the 32-bit limit. With no games the loop is skipped and the file is a header
  // alone.
  for (std::uint64_t first = 0; first < games; first += kAccelBuildBlockGames) {
    const auto length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kAccelBuildBlockGames, games - first));
    list.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) list[i] = static_cast<std::uint32_t>(first) + i;
    block.assign(std::size_t(length) * kAccelRecordSize, 0);
    const ScanOutcome scan = runSignatureScan(slot, list.data(), length, block.data(), progress,
                                              static_cast<std::uint32_t>(first), games, host);
    if (!scan.completed) return fail(AccelBuildResult::Interrupted);
    if (fileWriteBlock(file, block.data(), block.size()) != OK)
      return fail(AccelBuildResult::CannotWrite);
  }
  std::uint8_t header[kAccelHeaderSize];
  encodeAccelHeader(accelHeaderOf(*slot->index, games), header);
  // The sync comes before the rename, so the new content is handed to the disk before it takes the
  // final name.
  if (!seekTo(file, 0) || fileWriteBlock(file, header, sizeof header) != OK || fileSync(file) != OK)
    return fail(AccelBuildResult::CannotWrite);
  // Closed before the rename because Windows can refuse to replace a file with one that is still
  // open.
  const ErrorCode closed = fileClose(file);
  file = nullptr;
  if (closed != OK || replaceUtf8File(temporary.c_str(), path.c_str()) != OK) {
    (void)removeUtf8File(temporary.c_str());
    outcome.result = AccelBuildResult::CannotWrite;
    return outcome;
  }
  outcome.computed = games;
  return outcome;
}

}  // namespace

std::string accelFilePath(const BaseSlot* slot) { return slot->baseName + kAccelSuffix; }

AccelCheck checkAccelerator(const BaseSlot* slot) {
  return checkAcceleratorFile(accelFilePath(slot), *slot->index, slot->numGames,
                              slot->memoryOnly != 0);
}

AccelBuildOutcome buildAccelerator(BaseSlot* slot, bool progress, const ScanHost& host) {
  if (slot->memoryOnly) return {AccelBuildResult::MemoryOnly, 0};
  // What builds killed before their end left behind goes first.
  (void)removeDeadTemporaries(accelFilePath(slot));
  // Must follow the memoryOnly return above, as both builders work on a file beside the base. An
  // Ok file also goes to buildIncremental, which returns at once when it lists no game.
  const AccelCheck check = checkAccelerator(slot);
  if (check.state == AccelState::Ok || check.state == AccelState::Update)
    return buildIncremental(slot, check, progress, host);
  return buildFull(slot, progress, host);
}

int searchAccel(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 3) return usageError(interp, kAccelUsage);
  const char* word = argv[2];
  if (std::strcmp(word, "delete") == 0) {
    if (refuseSearchWhileBusy(interp, currentSlot) != TCL_OK) return TCL_ERROR;
    // The removal's result is ignored, so delete succeeds with an empty answer even when there was
    // no file or the base is in memory.
    if (!currentSlot->memoryOnly) (void)removeUtf8File(accelFilePath(currentSlot).c_str());
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (std::strcmp(word, "build") == 0) {
    if (currentSlot->memoryOnly) {
      return errorResult(interp, "No accelerator for a base in memory.");
    }
    if (refuseSearchWhileBusy(interp, currentSlot) != TCL_OK) return TCL_ERROR;
    RunningSearch running;
    SlotBusyGuard busy(currentSlot);
    SearchFrame frame(interp);
    const AccelBuildOutcome outcome =
        buildAccelerator(currentSlot, frame.Armed(), interpreterScanHost(interp));
    frame.Finish();
    // An interruption is an ordinary text result, not a Tcl error, so scripts must compare the
    // answer with "interrupted" before using it as a count. MemoryOnly was already refused above
    // and is listed to complete the switch.
    switch (outcome.result) {
      case AccelBuildResult::Interrupted: return textResult(interp, "interrupted");
      case AccelBuildResult::CannotWrite: return errorResult(interp, kCannotWrite);
      case AccelBuildResult::MemoryOnly:
      case AccelBuildResult::Built: break;
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(outcome.computed));
    return TCL_OK;
  }
  // Any other word is info.
  const BaseSlot* slot = currentSlot;
  // Scripts count bases from 1 and slotArray from 0, so base 1 is slotArray[0]. Without the
  // argument, info describes the current slot.
  if (argc > 3) {
    const std::int32_t base = parseSigned(argv[3]);
    if (base < 1 || base > kSlotCount || !slotArray[base - 1].inUse) {
      return errorResult(interp, "Invalid base number.");
    }
    slot = &slotArray[base - 1];
  }
  const AccelCheck check = checkAccelerator(slot);
  // The header's game count is reported only for a usable file; for other states the answer shows
  // 0.
  const bool covered = check.state == AccelState::Ok || check.state == AccelState::Update;
  char text[128];
  // The fields are state, games covered, games in the base, file size and games to compute. A file
  // covering 100 games of a base of 102 gives 100 and 102 in the middle. The size is worked out
  // from the base's game count, not read from the disk.
  std::snprintf(
      text, sizeof text, "%s %u %u %lu %u", accelStateWord(check.state),
      covered ? check.header.games : 0u, slot->numGames,
      static_cast<unsigned long>(static_cast<std::uint32_t>(accelFileSize(slot->numGames))),
      check.toCompute);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_OK;
}
