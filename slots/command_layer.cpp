/*
 * Connects script commands to their C++ handlers and gives those handlers shared ways to answer.
 * Registration passes a record to the interpreter as client data; the trampoline gets it back on
 * each call, publishes the command's text and depth for the watchdog thread, runs the handler,
 * restores the depth and reports the return. The other functions set the interpreter's result or
 * read arguments, and translated messages come from the script array first, then from the fallback
 * table.
 */
#include "slots/command_layer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "core/string_helpers.h"
#include "slots/watchdog_state.h"

RunningCommandTexts RunningCommandStack;
std::atomic<std::int32_t> runningCommandDepth{0};

namespace {
// Per nesting depth: whether the command running there took the progress
// bar. Interpreter thread only; deeper commands are not followed.
constexpr std::int32_t kMarkedDepths = 64;
bool progressPointsAt[kMarkedDepths] = {};
}  // namespace

void markRunningCommandProgressPoints() {
  // The depth counts running commands, so the innermost one has index depth - 1. With no command
  // running this is -1 and the call does nothing.
  const std::int32_t depth = runningCommandDepth.load() - 1;
  if (depth >= 0 && depth < kMarkedDepths) progressPointsAt[depth] = true;
}

void RunningCommandTexts::Write(int depth, const char* name, const char* firstArgument) {
  if (depth < 0 || depth >= kRunningCommandSlots) return;
  // Zero-filled so that the bytes behind a short text are defined when the whole array is copied
  // into words.
  Text text{};
  std::snprintf(text.data(), text.size(), "%s %s", name, firstArgument);
  std::uint64_t words[kWords];
  std::memcpy(words, text.data(), sizeof words);
  Slot& slot = slots_[depth];
  // Relaxed is enough because one thread does all the writing. A write takes the count from, say,
  // 6 to 7 while the words change, then to 8.
  const std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  // Each word is released, so a reader that sees it sees the odd count too.
  for (std::size_t i = 0; i < kWords; ++i) slot.words[i].store(words[i], std::memory_order_release);
  // Release order makes the new words visible to a reader that acquires this even count.
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

RunningCommandTexts::Text RunningCommandTexts::Read(int depth) const {
  Text text{};
  if (depth < 0 || depth >= kRunningCommandSlots) return text;
  const Slot& slot = slots_[depth];
  std::uint64_t words[kWords];
  for (;;) {
    const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      // Acquired words: the recheck below cannot be read before them.
      for (std::size_t i = 0; i < kWords; ++i)
        words[i] = slot.words[i].load(std::memory_order_acquire);
      // If the count was 6 before the copy and is 7 or 8 now, the words may mix two texts, so the
      // copy is dropped and the loop starts again.
      if (slot.sequence.load(std::memory_order_relaxed) == before) break;
    }
    std::this_thread::yield();  // a write is under way: it takes a few nanoseconds
  }
  std::memcpy(text.data(), words, sizeof words);
  text.back() = '\0';
  return text;
}

int commandTrampoline(ClientData clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const auto* entry = static_cast<const CommandEntry*>(clientData);
  const std::int32_t depth = runningCommandDepth.load();
  RunningCommandStack.Write(depth, entry->name, argc > 1 ? argv[1] : "");
  const bool marked = depth >= 0 && depth < kMarkedDepths;
  // Clears a mark left by an earlier command at the same depth; otherwise this one would be
  // reported as having taken the progress bar.
  if (marked) progressPointsAt[depth] = false;
  // Raised only after the text is written, so a thread that sees the new depth does not find the
  // previous command's text in that slot.
  runningCommandDepth.exchange(depth + 1);
  const int code = entry->handler(nullptr, interp, argc, argv);
  // Puts back the saved depth, which must happen before the watchdog is told that the command
  // returned.
  runningCommandDepth.exchange(depth);
  // The first argument is true only for an outermost command. From depth 64 on, the second is
  // always false, since no mark is kept there.
  watchdogCommandReturned(depth == 0, marked && progressPointsAt[depth]);
  return code;
}

void registerCommand(Tcl_Interp* interp, const char* name, CommandHandler handler) {
  // The entries live until the process ends; a deque never moves them.
  static auto* entries = new std::deque<CommandEntry>;
  CommandEntry* entry = &entries->emplace_back(CommandEntry{handler, name});
  // No delete procedure is given, so deleting or replacing the command leaves its record in place.
  // Registering a name twice adds a second record.
  Tcl_CreateCommand(interp, name, commandTrampoline, entry, nullptr);
}

int commandNotAvailable(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  // The append below adds to whatever the result holds, so it is emptied first.
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, argc > 0 ? argv[0] : "command", ": this command is not available yet",
                   nullptr);
  return TCL_ERROR;
}

// The result is not reset here, so text already in it stays in front of the message. A null table
// gives the heading alone.
int minorCommandError(Tcl_Interp* interp, const char* command, const char* const* names) {
  Tcl_AppendResult(interp, "Invalid command: ", command, " has the following minor commands:\n",
                   nullptr);
  for (const char* const* name = names; name != nullptr && *name != nullptr; ++name)
    Tcl_AppendResult(interp, "   ", *name, "\n", nullptr);
  return TCL_ERROR;
}

int findMinorCommand(Tcl_Interp* interp, int argc, const char* argv[], const char* command,
                     const char* const* names) {
  int index = -1;
  if (argc >= 2) index = findUniqueWord(argv[1], names, 0);
  if (index < 0) minorCommandError(interp, command, names);
  return index;
}

int usageError(Tcl_Interp* interp, const char* usage) {
  // TCL_STATIC makes the interpreter keep the pointer without copying, so the usage text must stay
  // valid and unchanged, as a string literal does.
  Tcl_SetResult(interp, const_cast<char*>(usage), TCL_STATIC);
  return TCL_ERROR;
}

int textResult(Tcl_Interp* interp, std::string_view text) {
  // The length is passed explicitly because a string_view need not end in NUL.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
  return TCL_OK;
}

int signedResult(Tcl_Interp* interp, long long value) {
  // The longest value, -9223372036854775808, takes 20 characters and a NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  return textResult(interp, text);
}

int errorResult(Tcl_Interp* interp, std::string_view text, int code) {
  (void)textResult(interp, text);
  return code;
}

int notOpenError(Tcl_Interp* interp, int code) {
  return errorResult(interp, trMessage(interp, "ErrNotOpen"), code);
}

// Lookups compare case, so "moves" and "Moves" are separate rows. The row count must match
// kTrKeyCount: with fewer rows the rest would hold null keys, which the search would pass to
// strcmp.
const TrKey kTrKeys[kTrKeyCount] = {
    {"ErrNotOpen", "This is not an open database."},
    {"ErrReadOnly", "This database is read-only; it cannot be altered."},
    {"ErrSearchInterrupted", "[Interrupted search; results are incomplete]"},
    {"clipbase", "clipbase"},
    {"empty", "empty"},
    {"deleted", "deleted"},
    {"flags", "flags"},
    {"twin", "twin"},
    {"WhiteOpFlag", "WhiteOpFlag"},
    {"BlackOpFlag", "BlackOpFlag"},
    {"MiddlegameFlag", "MiddlegameFlag"},
    {"EndgameFlag", "EndgameFlag"},
    {"NoveltyFlag", "NoveltyFlag"},
    {"PawnFlag", "PawnFlag"},
    {"TacticsFlag", "TacticsFlag"},
    {"KsideFlag", "KsideFlag"},
    {"QsideFlag", "QsideFlag"},
    {"BrilliancyFlag", "BrilliancyFlag"},
    {"BlunderFlag", "BlunderFlag"},
    {"UserFlag", "UserFlag"},
    {"AverageRating", "Average Rating"},
    {"Category", "Category"},
    {"White", "White"},
    {"Black", "Black"},
    {"Draw", "Draw"},
    {"WinningMoves", "Winning moves"},
    {"DrawingMoves", "Drawing moves"},
    {"LosingMoves", "Losing moves"},
    {"UnknownMoves", "Unknown-result moves"},
    {"matesIn", "matesIn"},
    {"checkmate", "checkmate"},
    {"stalemate", "stalemate"},
    {"with", "with"},
    {"withAllMoves", "withAllMoves"},
    {"moves", "moves"},
    {"only", "only"},
    {"lose", "lose"},
    {"loses", "loses"},
    {"longest", "longest"},
    {"NoveltyInterrupt", "Novelty search interrupted"},
    {"NoveltyNone", "No novelty was found for this game"},
    {"Round", "Round"},
    {"Moves", "Moves"},
    {"Event", "Event"},
    {"OprepAllGames", "All games"},
    {"OprepReportGames", "Report games"},
    {"Title", "Title"},
    {"Elo", "Elo"},
    {"Country", "Country"},
    {"Biography", "Biography"},
    {"Total", "Total"},
    {"TreeTitleRow", "      Move        Frequency    Score  %Draws AvElo Perf  Last played  ECO "},
    {"TreeTitleRowShort",
     "      Move        Frequency    Score  %Draws AvElo Perf  Last played  ECO "},
    {"TreeTotal:", "TOTAL:"},
};

const char* trMessage(Tcl_Interp* interp, const char* key, const char* fallback) {
  // Without TCL_LEAVE_ERR_MSG a missing element leaves the interpreter's result untouched, so a
  // handler may look up messages while building its answer.
  const char* value = Tcl_GetVar2(interp, "tr", key, TCL_GLOBAL_ONLY);
  return value != nullptr ? value : fallback;
}

const char* trFallback(const char* key) {
  for (const TrKey& entry : kTrKeys)
    if (std::strcmp(entry.key, key) == 0) return entry.fallback;
  return nullptr;
}

const char* trMessage(Tcl_Interp* interp, const char* key) {
  const char* fallback = trFallback(key);
  // With no translation set, "AverageRating" gives "Average Rating", while a key outside the table
  // comes back as itself.
  return trMessage(interp, key, fallback != nullptr ? fallback : key);
}

const char* trOrKey(Tcl_Interp* interp, const char* key) { return trMessage(interp, key, key); }

int parseTriState(const char* text) {
  // Only the first character decides: "and" gives 0 and "10" gives 1. Null is treated like the
  // empty text.
  switch (text != nullptr ? text[0] : '\0') {
    case '0':
    case 'A':
    case 'a': return 0;
    case '1':
    case 'O':
    case 'o': return 1;
    default: return 2;
  }
}

int resultFromUnsigned(Tcl_Interp* interp, std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%u", unsigned(value));
  // TCL_VOLATILE makes the interpreter copy the text, which is needed because the buffer ends with
  // this call.
  Tcl_SetResult(interp, text, TCL_VOLATILE);
  return TCL_OK;
}

std::int32_t parseDatabaseNumber(const char* text) {
  if (text == nullptr) return 0;
  // strtol saturates at LONG_MIN/LONG_MAX instead of overflowing as atoi
  // may; the value is then clamped into 32 bits, so a huge number can never
  // come out as 1 to 9.
  const long value = std::strtol(text, nullptr, 10);
  // Where long has 64 bits, 4294967297 would become 1 if simply cut to 32 bits; here it becomes
  // INT32_MAX. Where long has 32 bits, strtol has already saturated and neither test is true.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return std::int32_t(value);
}
