#include "desktop/watchdog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/utf8_file.h"
#include "desktop/watchdog_dialog.h"
#include "slots/command_layer.h"
#include "slots/watchdog_state.h"
#include "storage/game_index.h"

namespace {

// What the thread reads while a script may change it: the dialog texts and
// the journal path, guarded together. The marker directory is read by the
// index writers, on whichever thread writes an index.
struct SharedTexts {
  std::mutex mutex;
  WatchdogDialogTexts dialog;
  std::string journalPath;
  std::string basesDirectory;
};
SharedTexts& sharedTexts() {
  // Never destroyed: the thread may still read it while the program's
  // statics go at exit.
  static SharedTexts* texts = new SharedTexts;
  return *texts;
}

std::atomic<std::int32_t> threshold{20};
std::atomic<std::int32_t> pauseCount{0};
std::atomic<std::int64_t> frozenSince{0};
std::atomic<std::uint8_t> freezeReported{0};
bool started = false;  // interpreter thread only
Tcl_AsyncHandler asyncHandler = nullptr;
std::atomic<Tcl_Interp*> watchedInterp{nullptr};

constexpr std::int64_t kReviveMilliseconds = 2000;
constexpr std::int64_t kStopSnoozeMilliseconds = 10000;
constexpr std::int64_t kWaitSnoozeMilliseconds = 60000;

std::int64_t heartbeatAge(std::int64_t now) { return now - watchdogHeartbeat.load(); }

void requestStop() {
  watchdogStopRequest.store(1);
  watchdogStopPolled.store(1);
  Tcl_AsyncMark(asyncHandler);
}

[[noreturn]] void quitFromWatchdog() {
  std::fputs("Vorq: quit from the watchdog\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);  // at once: no exit handlers, the interpreter is stuck
}

void idleFreezeReport(ClientData) {
  if (Tcl_Interp* interp = watchedInterp.load())
    Tcl_EvalEx(interp, "catch ::moderne::rapport::gel", -1, TCL_EVAL_GLOBAL);
}

// Fails the running script with the stop text.
int failStoppedScript(Tcl_Interp* interp, bool commandsBeneath) {
  if (!commandsBeneath) watchdogStopPolled.store(0);
  watchdogStopRequest.store(0);
  return errorResult(interp, "Vorq: calculation stopped");
}

int freezeAsyncHandler(ClientData, Tcl_Interp* interp, int code) {
  // At a safe point inside a command (a script its progress events run),
  // the stop is owed to that command too: its polled flag stays set, and
  // the command stops at its next progress point.
  const bool commandsBeneath = runningCommandDepth.load() > 0;
  if (freezeReported.exchange(0) != 0) {
    if (interp == nullptr) {
      Tcl_DoWhenIdle(idleFreezeReport, nullptr);
    } else {
      Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
      Tcl_EvalEx(interp, "catch ::moderne::rapport::gel", -1, TCL_EVAL_GLOBAL);
      code = Tcl_RestoreInterpState(interp, state);
      if (watchdogStopRequest.load() != 0) return failStoppedScript(interp, commandsBeneath);
      return code;
    }
  }
  if (watchdogStopRequest.load() != 0) {
    if (interp != nullptr) return failStoppedScript(interp, commandsBeneath);
    // No script to fail here (the event loop's safe point): the running
    // commands still see the stop at their progress points.
    if (!commandsBeneath) watchdogStopPolled.store(0);
  }
  watchdogStopRequest.store(0);
  return code;
}

void heartbeatTimer(ClientData) {
  watchdogRefreshHeartbeat();
  Tcl_CreateTimerHandler(250, heartbeatTimer, nullptr);
}

// The watchdog thread. Joined when the program ends normally; a stop
// request also ends a dialog that is being shown.
class WatchdogThread {
 public:
  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  ~WatchdogThread() { Stop(); }
  void Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  // Sleeps, answering false when the program ends meanwhile.
  bool Sleep(std::stop_token& stop, int milliseconds) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, std::chrono::milliseconds(milliseconds), [] { return false; });
    return !stop.stop_requested();
  }

  void Run(std::stop_token stop) {
    std::int64_t lastDecision = 0;
    std::int64_t snoozeUntil = 0;
    while (Sleep(stop, 500)) {
      std::int64_t now = watchdogNowMs();
      if (pauseCount.load() > 0) {
        watchdogHeartbeat.store(now);
        continue;
      }
      const std::int64_t since = frozenSince.load();
      if (since > 0 && heartbeatAge(now) < kReviveMilliseconds) {
        journalAppend("Vorq froze: answering again after " + std::to_string((now - since) / 1000) +
                      " s");
        frozenSince.store(0);
      }
      if (lastDecision < watchdogHeartbeat.load()) snoozeUntil = 0;
      if (now < snoozeUntil || heartbeatAge(now) < std::int64_t(threshold.load()) * 1000) continue;
      if (frozenSince.load() == 0) {
        const std::int64_t beat = watchdogHeartbeat.load();
        frozenSince.store(beat);
        journalAppend(freezeText(now - beat));
        freezeReported.store(1);
        Tcl_AsyncMark(asyncHandler);
      }

      WatchdogAnswer answer = WATCHDOG_Wait;
      const char* automatic = std::getenv("VORQ_VEILLE_AUTO");
      if (automatic != nullptr && *automatic != '\0') {
        answer = std::strcmp(automatic, "arreter") == 0   ? WATCHDOG_Stop
                 : std::strcmp(automatic, "quitter") == 0 ? WATCHDOG_Quit
                                                          : WATCHDOG_Wait;
        std::fprintf(stderr, "VEILLE: %s\n", automatic);
        std::fflush(stderr);
        lastDecision = now;
      } else {
        WatchdogDialogTexts texts;
        {
          std::lock_guard lock(sharedTexts().mutex);
          texts = sharedTexts().dialog;
        }
        // The dialog ends itself, as a wait, once the interpreter revives.
        answer = askWatchdogDialog(texts, stop);
        lastDecision = watchdogNowMs();
      }
      now = watchdogNowMs();
      if (heartbeatAge(now) < kReviveMilliseconds) continue;  // revived meanwhile
      switch (answer) {
        case WATCHDOG_Quit: quitFromWatchdog();
        case WATCHDOG_Stop:
          requestStop();
          snoozeUntil = now + kStopSnoozeMilliseconds;
          break;
        case WATCHDOG_Wait: snoozeUntil = now + kWaitSnoozeMilliseconds; break;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};
WatchdogThread watchdogThread;

// The interpreter ends: the thread stops before the asynchronous handler it
// marks goes with the interpreter's library.
void stopWatchdogAtExit(ClientData) { watchdogThread.Stop(); }

std::string localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void watchdogStart(Tcl_Interp* interp, int thresholdSeconds, const WatchdogDialogTexts& texts) {
  threshold.store(std::max(thresholdSeconds, 3));
  {
    std::lock_guard lock(sharedTexts().mutex);
    sharedTexts().dialog = texts;
  }
  watchdogRefreshHeartbeat();
  watchedInterp.store(interp);
  if (started) return;
  started = true;
  asyncHandler = Tcl_AsyncCreate(freezeAsyncHandler, nullptr);
  Tcl_CreateExitHandler(stopWatchdogAtExit, nullptr);
  Tcl_CreateTimerHandler(250, heartbeatTimer, nullptr);
  try {
    watchdogThread.Start();
  } catch (const std::system_error&) {
    // Not reported: the program runs on without a watchdog.
  }
}

void watchdogSetJournal(const std::string& path) {
  std::lock_guard lock(sharedTexts().mutex);
  sharedTexts().journalPath = path;
}

void watchdogSetBasesDirectory(const std::string& directory) {
  {
    std::lock_guard lock(sharedTexts().mutex);
    sharedTexts().basesDirectory = directory;
  }
  indexWriteHook.store(directory.empty() ? nullptr : recordModifiedBase);
}

void watchdogPause() { pauseCount.fetch_add(1); }

void watchdogResume() {
  std::int32_t count = pauseCount.load();
  while (count > 0 && !pauseCount.compare_exchange_weak(count, count - 1)) {
  }
  watchdogRefreshHeartbeat();
}

int watchdogThreshold() { return threshold.load(); }

std::uint64_t modifiedBaseHash(const char* baseFileName) {
  std::uint64_t hash = 0x14650fb0739d0383ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(baseFileName); *p; ++p) {
    hash ^= *p;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string modifiedBaseMarkerPath(const std::string& directory, const char* baseFileName) {
  char name[32];
  std::snprintf(name, sizeof name, "/%016llx.txt",
                static_cast<unsigned long long>(modifiedBaseHash(baseFileName)));
  return directory + name;
}

void recordModifiedBase(const char* baseFileName) {
  std::string directory;
  {
    std::lock_guard lock(sharedTexts().mutex);
    directory = sharedTexts().basesDirectory;
  }
  if (directory.empty()) return;
  const std::string path = modifiedBaseMarkerPath(directory, baseFileName);
  if (FILE* existing = openUtf8File(path.c_str(), "rb")) {
    std::fclose(existing);
    return;
  }
  // Failures are skipped: the marker only helps to notice an unclean end.
  if (FILE* marker = openUtf8File(path.c_str(), "wb")) {
    filePrintf(marker, "%s\n", baseFileName);
    fileClose(marker);
  }
}

void forgetModifiedBase(const char* baseFileName) {
  std::string directory;
  {
    std::lock_guard lock(sharedTexts().mutex);
    directory = sharedTexts().basesDirectory;
  }
  if (directory.empty() || *baseFileName == '\0') return;
  const std::string path = modifiedBaseMarkerPath(directory, baseFileName);
  if (fileExists(path.c_str())) removeUtf8File(path.c_str());
}

void journalAppend(const std::string& text) {
  std::string path;
  {
    std::lock_guard lock(sharedTexts().mutex);
    path = sharedTexts().journalPath;
  }
  if (path.empty()) return;
  FILE* journal = openUtf8File(path.c_str(), "ab");
  if (journal == nullptr) return;
  filePrintf(journal, "%s %s\n", localTimeStamp().c_str(), text.c_str());
  fileClose(journal);
}

std::string freezeText(std::int64_t silentMilliseconds) {
  std::string text =
      "Vorq froze: no answer for " + std::to_string(silentMilliseconds / 1000) + " s";
  const std::int32_t depth = runningCommandDepth.load();
  if (depth >= 1) {
    text += ", in";
    for (int i = 0; i < std::min<std::int32_t>(depth, kRunningCommandSlots); ++i) {
      RunningCommandTexts::Text running = RunningCommandStack.Read(i);
      running.back() = '\0';  // bounded, whatever the copy holds
      text += " [";
      text += running.data();
      text += "]";
    }
  } else {
    text += ", in Vorq's scripts";
  }
  return text;
}
