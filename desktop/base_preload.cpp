#include "desktop/base_preload.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/spell_loaders.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/name_base.h"

namespace {

// Interpreter thread only; the job's own fields are the thread's until done.
std::unique_ptr<PreloadJob> currentPreload;

void waitUntilDone(const PreloadJob& job) {
  while (!job.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void sleepMilliseconds(long milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void preloadThread(PreloadJob* job) {
  setNoProgress(true);
  job->ok = false;
  if (const char* delay = std::getenv("VORQ_PREPA_DELAI")) {
    const long milliseconds = std::atol(delay);
    if (milliseconds > 0) sleepMilliseconds(milliseconds);
  }
  // The spelling loaders share the name-lookup structures with the
  // recomputation: wait for them (about 30 s at most), and when they still
  // run, finish without a result rather than race with them.
  for (int i = 0; i < 3000 && spellLoadsPending.load() > 0; ++i) sleepMilliseconds(10);
  const bool loadersDone = spellLoadsPending.load() <= 0;

  BaseSlot& spare = job->spareSlot;
  GameIndex& index = *spare.index;
  NameBase& names = *spare.nameBase;
  index.fileName = job->fileName;
  names.fileName = job->fileName;
  job->fileMode = kFileModeReadWrite;
  ErrorCode code = loadersDone ? index.Open(job->fileMode) : ERROR_FileOpen;
  if (loadersDone && code == ERROR_FileOpen) {
    job->fileMode = kFileModeReadOnly;
    code = index.Open(job->fileMode);
  }
  if (code == OK && names.ReadFile(kNameFileSuffix) == OK && index.LoadAllEntries() == OK &&
      index.FixAllNameIds(names) == 0) {
    spare.numGames = index.NumGames();
    recomputeNameFrequencies(names, index);
    spare.RecomputeStatistics();
    job->ok = true;
  }
  job->done.store(true);
}

}  // namespace

FileIdentity fileIdentity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {std::int64_t(info.st_size),         std::int64_t(info.st_mtim.tv_sec),
          std::int64_t(info.st_mtim.tv_nsec), std::int64_t(info.st_ctim.tv_sec),
          std::int64_t(info.st_ctim.tv_nsec), std::uint64_t(info.st_dev),
          std::uint64_t(info.st_ino)};
}

PreloadJob::~PreloadJob() {
  if (thread.joinable()) thread.join();
  // Never written by the pre-read: the header is not rewritten on close.
  if (spareSlot.index) spareSlot.index->Close(true);
  if (spareSlot.nameBase) spareSlot.nameBase->Clear();
}

bool preloadStart(const char* fileName) {
  if (findSlotByFileName(slotKeyOfBaseName(fileName).c_str()) >= 0) return true;
  if (currentPreload) {
    if (currentPreload->fileName == fileName) return true;
    preloadDiscard();
  }
  auto job = std::make_unique<PreloadJob>();
  job->fileName = fileName;
  job->spareSlot.index = std::make_unique<GameIndex>();
  job->spareSlot.nameBase = std::make_unique<NameBase>();
  job->indexFile = fileIdentity(job->fileName + kIndexSuffix);
  job->nameFile = fileIdentity(job->fileName + kNameFileSuffix);
  job->gameFile = fileIdentity(job->fileName + kGameFileSuffix);
  try {
    PreloadJob* raw = job.get();
    job->thread = std::jthread([raw] { preloadThread(raw); });
  } catch (const std::system_error&) {
    return false;
  }
  currentPreload = std::move(job);
  return true;
}

std::unique_ptr<PreloadJob> preloadMatches(const char* fileName, std::int32_t fileMode) {
  if (!currentPreload || currentPreload->fileName != fileName) return nullptr;
  PreloadJob& job = *currentPreload;
  waitUntilDone(job);
  // Sizes alone miss a change in place: the times, the inodes and the game
  // file as well make sure the prepared objects describe the files as they
  // are.
  const bool fits = job.ok && job.fileMode == fileMode &&
                    job.indexFile == fileIdentity(job.fileName + kIndexSuffix) &&
                    job.nameFile == fileIdentity(job.fileName + kNameFileSuffix) &&
                    job.gameFile == fileIdentity(job.fileName + kGameFileSuffix);
  if (!fits) {
    preloadDiscard();
    return nullptr;
  }
  if (job.thread.joinable()) job.thread.join();
  return std::move(currentPreload);
}

void preloadDiscard() {
  if (!currentPreload) return;
  waitUntilDone(*currentPreload);
  currentPreload.reset();
}

std::string preloadState() {
  if (!currentPreload) return "";
  const PreloadJob& job = *currentPreload;
  const char* state = !job.done.load() ? "encours" : job.ok ? "pret" : "erreur";
  Tcl_Obj* words[2] = {Tcl_NewStringObj(state, -1),
                       Tcl_NewStringObj(job.fileName.c_str(), int(job.fileName.size()))};
  Tcl_Obj* list = Tcl_NewListObj(2, words);
  Tcl_IncrRefCount(list);
  std::string text = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return text;
}

// ko_base prepa                 the job's state and name, or empty
// ko_base prepa oublier         drops the job (waiting for its thread)
// ko_base prepa <filename>      starts a pre-read of that database
int basePrepa(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc == 2) {
    const std::string state = preloadState();
    Tcl_SetObjResult(interp, Tcl_NewStringObj(state.c_str(), int(state.size())));
    return TCL_OK;
  }
  if (argc != 3) return usageError(interp, "Usage: ko_base prepa [<filename>|oublier]");
  Tcl_ResetResult(interp);
  if (std::strcmp(argv[2], "oublier") == 0) {
    preloadDiscard();
    return TCL_OK;
  }
  if (!preloadStart(argv[2])) return usageError(interp, "Cannot start the background reading.");
  return TCL_OK;
}
