// The layer every script command of the GUI program shares: the registry
// record, the common entry procedure that keeps the stack of running commands
// for the watchdog, the misuse answers, the translated messages of the script
// array `tr`, tri-state words and database numbers.
#pragma once

#include <tcl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A command handler: (client data, interpreter, argument count, argument
// texts) answering TCL_OK or TCL_ERROR; it sets the result itself. The
// trampoline passes a null client data; argument 0 is the command name.
using CommandHandler = int (*)(ClientData, Tcl_Interp*, int, const char*[]);

// One record per registered command, made at start-up and never freed.
struct CommandEntry {
  CommandHandler handler;
  const char* name;
};

// What the watchdog quotes when the interpreter freezes: text i describes
// the command running at nesting depth i ("name firstArgument").
constexpr int kRunningCommandSlots = 8;
constexpr std::size_t kRunningCommandTextSize = 96;

// The texts are written by the interpreter thread and read by the watchdog
// thread. Each is kept in atomic words behind a sequence counter of its own
// (odd while a write is under way), so a reader always gets a text as it
// stood between two writes, with no lock and no data race.
class RunningCommandTexts {
 public:
  using Text = std::array<char, kRunningCommandTextSize>;

  // Interpreter thread only: text `depth` becomes "name firstArgument", cut
  // to kRunningCommandTextSize - 1 bytes. Depths outside 0-7 are ignored.
  void Write(int depth, const char* name, const char* firstArgument);
  // Any thread: a copy of text `depth` (NUL-terminated; empty outside 0-7 and
  // before the first write).
  Text Read(int depth) const;

 private:
  static constexpr std::size_t kWords = kRunningCommandTextSize / sizeof(std::uint64_t);
  static_assert(kRunningCommandTextSize % sizeof(std::uint64_t) == 0);
  struct Slot {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<std::uint64_t> words[kWords] = {};
  };
  Slot slots_[kRunningCommandSlots];
};
extern RunningCommandTexts RunningCommandStack;
// The nesting depth of running commands (every level counts; only depths 0-7
// have a text). Written with atomic exchanges, read atomically by any thread.
extern std::atomic<std::int32_t> runningCommandDepth;

// Called by a long command when it takes the progress bar: the running
// command stops at progress points, which the trampoline tells the watchdog
// when it returns. Interpreter thread only.
void markRunningCommandProgressPoints();

// The procedure the interpreter calls for every command; answers the
// handler's result code unchanged.
int commandTrampoline(ClientData entry, Tcl_Interp* interp, int argc, const char* argv[]);

// Makes a CommandEntry {handler, name} and creates the command with the
// trampoline as its procedure. `name` must live as long as the program.
void registerCommand(Tcl_Interp* interp, const char* name, CommandHandler handler);

// The shared handler of commands that this build does not provide yet:
// answers "<name>: this command is not available yet" with TCL_ERROR.
int commandNotAvailable(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

// Appends "Invalid command: <command> has the following minor commands:\n"
// and "   <name>\n" for each entry of the null-ended table; answers TCL_ERROR.
int minorCommandError(Tcl_Interp* interp, const char* command, const char* const* names);

// Sub-command dispatch of a command with minor commands: answers the index of
// argv[1] in the null-ended table (exact name, else the only name it is a
// prefix of), or -1 after setting the minorCommandError answer (also when
// there is no argv[1]).
int findMinorCommand(Tcl_Interp* interp, int argc, const char* argv[], const char* command,
                     const char* const* names);

// The names of a table of rows that each begin with `const char* name`, in
// the table's order and null-ended, as findMinorCommand, findUniqueWord and
// minorCommandError take them. Built at compile time:
//   constexpr auto kNames = rowNames(kRows);  ...  kNames.data()
template <typename Row, std::size_t N>
constexpr std::array<const char*, N + 1> rowNames(const Row (&rows)[N]) {
  std::array<const char*, N + 1> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = rows[i].name;
  return names;
}

// Sets the result to a static usage text ("Usage: ...") and answers TCL_ERROR.
int usageError(Tcl_Interp* interp, const char* usage);

// The handlers' results. Each copies its text into the interpreter's result
// (so the text may be a buffer of the caller's, or the result itself) and
// answers the code a handler returns.
// A text: TCL_OK.
int textResult(Tcl_Interp* interp, std::string_view text);
// A number written as "%lld": TCL_OK.
int signedResult(Tcl_Interp* interp, long long value);
// An error text: TCL_ERROR, or the code the command answers with it.
int errorResult(Tcl_Interp* interp, std::string_view text, int code = TCL_ERROR);
// The text of tr(ErrNotOpen), for a database that is not open: TCL_ERROR,
// or the code the command answers with it.
int notOpenError(Tcl_Interp* interp, int code = TCL_ERROR);

// The element `key` of the global array `tr`, else the fallback. Looked up at
// the moment of the call, so a change of the array takes effect at once. The
// answer stays valid until the script changes that element.
const char* trMessage(Tcl_Interp* interp, const char* key, const char* fallback);
// The same with the English text of the system's table of keys as the
// fallback (the key itself for a key outside the table).
const char* trMessage(Tcl_Interp* interp, const char* key);
// The same with the key itself as the fallback.
const char* trOrKey(Tcl_Interp* interp, const char* key);

// The English fallback of a key of the table, or null for an unknown key.
const char* trFallback(const char* key);

struct TrKey {
  const char* key;
  const char* fallback;
};
constexpr std::size_t kTrKeyCount = 54;
extern const TrKey kTrKeys[kTrKeyCount];

// 0 (combine with AND) for '0', 'A', 'a'; 1 (OR) for '1', 'O', 'o';
// 2 (reset) for anything else, the empty text included.
int parseTriState(const char* text);

// Sets the result to the value written with "%u"; answers TCL_OK.
int resultFromUnsigned(Tcl_Interp* interp, std::uint32_t value);

// A database-number argument read as a decimal number: leading white space
// and a sign accepted, trailing text ignored, no digits give 0. Values beyond
// the 32-bit range saturate (never wrap into 1-9).
std::int32_t parseDatabaseNumber(const char* text);

constexpr const char* kInvalidDatabaseNumber = "Invalid database number.";
