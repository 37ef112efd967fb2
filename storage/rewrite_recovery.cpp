#include "storage/rewrite_recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "core/utf8_file.h"

namespace {

constexpr const char* kSuffixes[3] = {".ki4", ".kg4", ".kn4"};
constexpr const char* kIndexSuffix4 = ".ki4";
constexpr int kIndex = 0;

struct FileSet {
  std::string base;
  bool has[3] = {false, false, false};

  explicit FileSet(std::string b) : base(std::move(b)) {
    for (int i = 0; i < 3; ++i) has[i] = fileExists(Path(i).c_str());
  }
  std::string Path(int i) const { return base + kSuffixes[i]; }
  bool Any() const { return has[0] || has[1] || has[2] || Begun(); }
  bool Begun() const {
    for (int i = 0; i < 3; ++i)
      if (fileExists((Path(i) + kTempSuffix).c_str())) return true;
    return false;
  }
  bool All() const { return has[0] && has[1] && has[2]; }
  // Leftovers of a rewrite: some files, never a whole database.
  bool Leftover() const { return Any() && !All(); }
};

struct FileCloser {
  void operator()(FILE* file) const { fileClose(file); }
};
using LockHolder = std::unique_ptr<FILE, FileCloser>;

// Takes an exclusive lock on the file for the time of the recovery; false
// when another program holds it (or it cannot be opened).
bool lockFile(const std::string& path, std::vector<LockHolder>* held) {
  FILE* file = openUtf8RegularFile(path.c_str(), "rb", FileLock::Exclusive);
  if (file == nullptr) return false;
  held->emplace_back(file);
  return true;
}

bool move(const std::string& from, const std::string& to) {
  return renameUtf8File(from.c_str(), to.c_str()) == OK;
}

void removeAll(const FileSet& set) {
  for (int i = 0; i < 3; ++i) {
    if (set.has[i]) removeUtf8File(set.Path(i).c_str());
    // What a writer of the new generation had begun.
    const std::string begun = set.Path(i) + kTempSuffix;
    if (fileExists(begun.c_str())) removeUtf8File(begun.c_str());
  }
}

RecoveryOutcome recoverOne(const std::string& base, const std::string& oldBase,
                           const std::string& tempBase) {
  FileSet b(base), o(oldBase), t(tempBase);
  const bool oursOld = o.Leftover();
  const bool oursTemp = t.Leftover();
  if (!oursOld && !oursTemp) return RecoveryOutcome::Nothing;

  std::vector<LockHolder> held;
  for (const FileSet* set : {&b, &o, &t})
    if (set->has[kIndex] && !lockFile(set->Path(kIndex), &held)) return RecoveryOutcome::InUse;

  if (!oursOld) {
    // Interrupted while the new files were written: the database is whole.
    removeAll(t);
    return RecoveryOutcome::RolledBack;
  }
  // The second file of the rewrite: the one the leftovers hold besides the index.
  int x = -1;
  for (int i = 1; i < 3; ++i)
    if (o.has[i] || (oursTemp && t.has[i])) x = i;

  if (b.has[kIndex] && (x < 0 || b.has[x])) {
    // Steps 4 and 5 done or under way: the new generation is in place.
    removeAll(o);
    if (oursTemp) removeAll(t);
    return RecoveryOutcome::RolledForward;
  }
  if (b.has[kIndex]) {
    // Between steps 3 and 4: the new index is in place, its partner waits.
    if (oursTemp && t.has[x] && move(t.Path(x), b.Path(x))) {
      removeAll(o);
      removeAll(FileSet(tempBase));
      return RecoveryOutcome::RolledForward;
    }
    if (o.has[kIndex] && o.has[x] &&
        replaceUtf8File(o.Path(kIndex).c_str(), b.Path(kIndex).c_str()) == OK &&
        move(o.Path(x), b.Path(x))) {
      if (oursTemp) removeAll(FileSet(tempBase));
      return RecoveryOutcome::RolledBack;
    }
    return RecoveryOutcome::Failed;
  }
  // Steps 1 and 2: the old files are aside; they go back.
  if (o.has[kIndex]) {
    if (!move(o.Path(kIndex), b.Path(kIndex))) return RecoveryOutcome::Failed;
    if (x >= 0 && !b.has[x] && o.has[x] && !move(o.Path(x), b.Path(x)))
      return RecoveryOutcome::Failed;
    if (oursTemp) removeAll(FileSet(tempBase));
    return RecoveryOutcome::RolledBack;
  }
  return RecoveryOutcome::Failed;
}

const char* describe(RecoveryOutcome outcome) {
  switch (outcome) {
    case RecoveryOutcome::RolledBack:
      return "An interrupted rewrite of this database was undone; its files are as before it.";
    case RecoveryOutcome::RolledForward:
      return "An interrupted rewrite of this database was completed.";
    case RecoveryOutcome::InUse: return "";
    case RecoveryOutcome::Failed:
      return "The files of an interrupted rewrite of this database could not be put back.";
    case RecoveryOutcome::Nothing: break;
  }
  return "";
}

}  // namespace

RecoveryOutcome recoverInterruptedRewrite(const char* base, std::string* report) {
  if (report != nullptr) report->clear();
  const std::string name = base;
  const std::string temp = name + kTempBaseSuffix;
  // The old generation of a compaction, or of a repair; with neither aside,
  // only new files that were being written.
  const std::string repairOld = name + kRepairOldBaseSuffix;
  const bool repair = !FileSet(name + kOldBaseSuffix).Leftover() && FileSet(repairOld).Leftover();
  const RecoveryOutcome outcome =
      recoverOne(name, repair ? repairOld : name + kOldBaseSuffix, temp);
  if (report != nullptr) *report = describe(outcome);
  return outcome;
}

bool rewriteNamesTaken(const char* base) {
  const std::string name = base;
  for (const char* extra : {kTempBaseSuffix, kOldBaseSuffix, kRepairOldBaseSuffix})
    if (FileSet(name + extra).Any()) return true;
  return false;
}

ErrorCode syncClosedFile(const char* path) {
  const int fd = openUtf8Descriptor(path, O_RDONLY);
  if (fd < 0) return ERROR_FileOpen;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced ? OK : ERROR_FileWrite;
}

int renameWithRetry(const char* oldBase, const char* newBase, const char* suffix) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    if (renameFileExt(oldBase, newBase, suffix) == OK) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

SwapOutcome moveGenerationIn(const char* base, const char* oldBase, const char* tempBase,
                             const char* second) {
  if (!renameWithRetry(base, oldBase, kIndexSuffix4)) return SwapOutcome::Unchanged;
  if (!renameWithRetry(base, oldBase, second))
    return renameWithRetry(oldBase, base, kIndexSuffix4) ? SwapOutcome::Unchanged
                                                         : SwapOutcome::Broken;
  if (!renameWithRetry(tempBase, base, kIndexSuffix4)) {
    const bool back =
        renameWithRetry(oldBase, base, second) && renameWithRetry(oldBase, base, kIndexSuffix4);
    return back ? SwapOutcome::Unchanged : SwapOutcome::Broken;
  }
  if (!renameWithRetry(tempBase, base, second)) {
    const bool back = renameWithRetry(base, tempBase, kIndexSuffix4) &&
                      renameWithRetry(oldBase, base, second) &&
                      renameWithRetry(oldBase, base, kIndexSuffix4);
    return back ? SwapOutcome::Unchanged : SwapOutcome::Broken;
  }
  // The new generation is complete; the old one goes, index first (recovery
  // takes a lone old partner file for what is left of this step).
  removeFileExt(oldBase, kIndexSuffix4);
  removeFileExt(oldBase, second);
  return SwapOutcome::Done;
}
