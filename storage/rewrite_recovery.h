// Whole-database rewrites and how an interrupted one is undone or completed.
//
// Compaction, name compaction, repair and upgrade never rewrite a database's
// files in place. They write the new generation beside it under the base
// name + "TEMP" (index and the one other file they change), then move the
// files in this order, each move an atomic rename:
//
//   1. base.ki4  -> old.ki4        old = base + "OLD" (repair: base + "_OLD")
//   2. base.X    -> old.X          X = ".kg4" (games) or ".kn4" (names)
//   3. temp.ki4  -> base.ki4
//   4. temp.X    -> base.X
//   5. remove old.ki4, then old.X
//
// A crash between two steps leaves files from which one whole generation
// can be put back: before step 3 the old one (moved back), from step 3 on
// the new one (completed). A rewrite's leftovers never include all three
// files of a database (".ki4", ".kg4", ".kn4"), which tells them from a
// user's own database called "fooTEMP" or "fooOLD": those are never touched,
// and the rewrites refuse to start while such a database exists.
//
// Every rewrite holds an exclusive lock on an index file of the set (the
// database's own, or the one moved aside) from before step 1 to after
// step 5, so a second program never "recovers" files that are being moved.
#pragma once

#include <string>

#include "core/error_codes.h"

constexpr const char* kTempBaseSuffix = "TEMP";
constexpr const char* kOldBaseSuffix = "OLD";
constexpr const char* kRepairOldBaseSuffix = "_OLD";

enum class RecoveryOutcome {
  Nothing,        // no leftovers of a rewrite
  RolledBack,     // the old generation was put back
  RolledForward,  // the new generation was completed
  InUse,          // another program holds the files: left as they are
  Failed,         // leftovers that could not be sorted out (a move failed)
};

// Looks for the leftovers of an interrupted rewrite of database `base`
// (path without extension) and puts back one whole generation. Answers what
// was done; *report (when given) gets a one-line description for the user
// when something was done or failed, else it is emptied.
RecoveryOutcome recoverInterruptedRewrite(const char* base, std::string* report = nullptr);

// Whether files that a rewrite of `base` would use as its temporary or old
// generation exist already (a user's "fooTEMP" or "fooOLD" database, or
// leftovers that recovery could not clear).
bool rewriteNamesTaken(const char* base);

// Flushes a closed file's data to the disk (opened again and fsync'd): 0, or
// ERROR_FileOpen / ERROR_FileWrite.
ErrorCode syncClosedFile(const char* path);

// Moves oldBase + suffix to newBase + suffix (refusing an existing target),
// tried up to 30 times 100 ms apart, since another program may hold the file
// briefly: 1 on success, 0 after 30 failures.
int renameWithRetry(const char* oldBase, const char* newBase, const char* suffix);

enum class SwapOutcome {
  Done,       // the new generation is in place and the old files are gone
  Unchanged,  // a move failed and every file is back where it was
  Broken,     // a move back failed too: recoverInterruptedRewrite sorts it out
};

// Steps 1 to 5 above for a rewrite whose new files are tempBase + ".ki4"
// and tempBase + second (".kg4" or ".kn4"), complete and closed. A failed
// move puts back what was moved, as recovery would.
SwapOutcome moveGenerationIn(const char* base, const char* oldBase, const char* tempBase,
                             const char* second);
