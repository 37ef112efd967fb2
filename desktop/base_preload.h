// The background pre-read of a database (ko_base prepa): a thread opens the
// database's index and names into private objects, loads every entry and
// computes the statistics, so that a following `ko_base open` of the same,
// unchanged database takes them instead of reading again.
#pragma once

#include <tcl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "slots/base_slot.h"

// What identifies the contents of a file for adoption: size, modification
// and status-change times to the nanosecond (a write in place changes the
// second even when the first is set back), device and inode (a file
// replaced by a rename is another file); -1 and 0 when the file cannot be
// examined.
struct FileIdentity {
  std::int64_t size = -1;
  std::int64_t modifiedSeconds = -1;
  std::int64_t modifiedNanoseconds = -1;
  std::int64_t changedSeconds = -1;
  std::int64_t changedNanoseconds = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity fileIdentity(const std::string& path);

struct PreloadJob {
  std::string fileName;  // the database path without extension, as given
  // Receives index, nameBase, numGames and the statistics; only those.
  BaseSlot spareSlot;
  std::int32_t fileMode = kFileModeReadWrite;  // read-only when read-write could not be opened
  // The database's three files when the job was made.
  FileIdentity indexFile, nameFile, gameFile;
  std::atomic<bool> done{false};
  bool ok = false;  // written by the thread before done; read after it
  std::jthread thread;

  PreloadJob() = default;
  PreloadJob(const PreloadJob&) = delete;
  PreloadJob& operator=(const PreloadJob&) = delete;
  // Joins the thread, then frees what the job still owns (closing the index).
  ~PreloadJob();
};

// ko_base prepa ?<filename>|oublier?
int basePrepa(Tcl_Interp* interp, int argc, const char* argv[]);

// Starts a pre-read of the database (nothing when a slot holds it or a job
// for exactly this name exists; a job for another name is dropped first).
// false when the thread cannot be started.
bool preloadStart(const char* fileName);
// The job for exactly this name, finished (waited for), with everything
// loaded, read in this mode, and whose three files are still the ones it
// read; its ownership passes to the caller. Null otherwise, the job then
// dropped when one existed for this name.
std::unique_ptr<PreloadJob> preloadMatches(const char* fileName, std::int32_t fileMode);
// Waits for the thread and drops the job with everything it owns.
void preloadDiscard();
// "encours", "pret" or "erreur" and the name; empty without a job.
std::string preloadState();
