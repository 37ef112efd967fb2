/*
 * Checks the layer between Tcl scripts and the C++ command handlers: registration and nesting
 * depth, minor command lookup, error texts, translated messages and the parsing of arguments. Most
 * tests register a small handler, run a script through the fixture's interpreter and compare the
 * return code and the result string; others call the helpers directly. The recording handlers
 * leave what they saw in one global, which a test reads after the script has returned. The slot
 * test sets up the global slots and must free them itself.
 */
#include "slots/command_layer.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "slots/base_slot.h"
#include "tests/support/tcl_fixture.h"

namespace {

using CommandLayer = TclTest;

// What a handler saw, recorded by the handlers below.
struct Seen {
  bool clientDataNull = false;
  std::string argv0;
  // No running command can have depth -1, so a handler that never ran is not mistaken for one at
  // depth 0.
  std::int32_t depth = -1;
  std::vector<std::string> stack;
};
// Handlers get a null ClientData, so they have no other way to hand their findings to the test.
// Each recording overwrites the one before.
Seen seen;

// The argument count picks the answer: "rec" gives "none" and TCL_OK, one argument "args" and
// TCL_OK, two arguments "args" and TCL_ERROR. One handler thus shows that both code and result
// pass through.
int recordingHandler(ClientData clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  seen.clientDataNull = clientData == nullptr;
  seen.argv0 = argv[0];
  seen.depth = runningCommandDepth.load();
  seen.stack.clear();
  // The depth goes on counting past the slots, so both limits are needed: at depth 10 only the
  // stored entries may be read.
  for (int i = 0; i < kRunningCommandSlots && i < seen.depth; ++i)
    seen.stack.emplace_back(RunningCommandStack.Read(i).data());
  // TCL_STATIC lets Tcl keep the pointer without copying, which suits literals that live as long
  // as the program.
  Tcl_SetResult(interp, const_cast<char*>(argc > 1 ? "args" : "none"), TCL_STATIC);
  return argc > 2 ? TCL_ERROR : TCL_OK;
}

// nest <n>: runs "nest <n-1>" through the interpreter until n is 0, where it
// records what it sees.
int nestingHandler(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int n = std::atoi(argv[1]);
  (void)argc;
  // A direct call, not one through the interpreter, so it adds no level of its own. The count 2
  // makes the recorder answer TCL_OK.
  if (n == 0) return recordingHandler(nullptr, interp, 2, argv);
  const std::string script = "nest " + std::to_string(n - 1);
  // Going through the interpreter makes each level a registered command call that raises the depth
  // by one.
  return Tcl_Eval(interp, script.c_str());
}

TEST_F(CommandLayer, TrampolineRecordsTheCommandAndRestoresTheDepth) {
  registerCommand(interp_, "rec", recordingHandler);
  ASSERT_EQ(Eval("rec first second"), TCL_ERROR);  // the handler's code is answered unchanged
  EXPECT_EQ(Result(), "args");
  EXPECT_TRUE(seen.clientDataNull);
  EXPECT_EQ(seen.argv0, "rec");
  EXPECT_EQ(seen.depth, 1);
  ASSERT_EQ(seen.stack.size(), 1u);
  EXPECT_EQ(seen.stack[0], "rec first");
  // The depth must fall back even though the handler answered an error.
  EXPECT_EQ(runningCommandDepth.load(), 0);

  // Without an argument the text ends with a blank.
  ASSERT_EQ(Eval("rec"), TCL_OK);
  EXPECT_EQ(seen.stack[0], "rec ");

  // A long first argument is cut to 95 bytes.
  ASSERT_EQ(Eval("rec " + std::string(200, 'x')), TCL_OK);
  // "rec " takes 4 of the 95 bytes, which leaves 91 for the argument.
  EXPECT_EQ(seen.stack[0], "rec " + std::string(91, 'x'));
}

TEST_F(CommandLayer, NestingTenDeepKeepsTheEightOutermost) {
  registerCommand(interp_, "nest", nestingHandler);
  // Runs nest 9 down to nest 0, ten calls in all.
  ASSERT_EQ(Eval("nest 9"), TCL_OK);
  EXPECT_EQ(seen.depth, 10);
  ASSERT_EQ(seen.stack.size(), 8u);
  // Slot 0 holds "nest 9" and slot 7 "nest 2"; "nest 1" and "nest 0" are counted but not stored.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(seen.stack[i], "nest " + std::to_string(9 - i));
  EXPECT_EQ(runningCommandDepth.load(), 0);
}

TEST_F(CommandLayer, NotAvailableStubNamesTheCommand) {
  registerCommand(interp_, "ko_later", commandNotAvailable);
  EXPECT_EQ(Eval("ko_later open x"), TCL_ERROR);
  EXPECT_EQ(Result(), "ko_later: this command is not available yet");
}

// The closing nullptr ends the loops over the table. The order matters as well: lookups answer a
// position in it, and the error text lists the names in this order.
const char* const kFilterTable[] = {
    "copy",       "count",    "first",  "frequency", "index",   "last",     "locate",  "negate",
    "next",       "previous", "remove", "reset",     "end",     "size",     "stats",   "textfind",
    "textfilter", "value",    "ply",    "clear",     "cadence", "snapshot", "restore", nullptr};

int filterLike(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_filter", kFilterTable);
  if (index < 0) return TCL_ERROR;
  // Answers the full name, so a test that passes a prefix can see which entry it selected.
  Tcl_SetResult(interp, const_cast<char*>(kFilterTable[index]), TCL_STATIC);
  return TCL_OK;
}

TEST_F(CommandLayer, MinorCommandDispatch) {
  registerCommand(interp_, "ko_filter", filterLike);
  // Built from the table itself, so the expected text follows when names are added. The prefix
  // cases below still depend on which names share a beginning.
  std::string list = "Invalid command: ko_filter has the following minor commands:\n";
  for (const char* const* name = kFilterTable; *name; ++name)
    list += std::string("   ") + *name + "\n";

  struct Case {
    const char* script;
    int code;
    std::string result;
  } cases[] = {
      {"ko_filter neg", TCL_OK, "negate"},     // a unique prefix
      {"ko_filter negate", TCL_OK, "negate"},  // the exact name
      {"ko_filter text", TCL_ERROR, list},     // textfind and textfilter
      {"ko_filter c", TCL_ERROR, list},        // copy, count, clear, cadence
      {"ko_filter", TCL_ERROR, list},          // no minor command
      {"ko_filter Copy", TCL_ERROR, list},     // names are case-sensitive
      {"ko_filter xyz", TCL_ERROR, list},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(c.script), c.code) << c.script;
    EXPECT_EQ(Result(), c.result) << c.script;
  }
}

TEST_F(CommandLayer, ExactNameWinsOverLongerNames) {
  // "sort" is also the beginning of both its neighbours and stands after one of them, so neither
  // the first match nor a count of prefixes would give the right answer, 1.
  const char* const table[] = {"sortup", "sort", "sortdown", nullptr};
  const char* argv[] = {"cmd", "sort"};
  EXPECT_EQ(findMinorCommand(interp_, 2, argv, "cmd", table), 1);
  const char* argv2[] = {"cmd", "sortd"};
  EXPECT_EQ(findMinorCommand(interp_, 2, argv2, "cmd", table), 2);
}

TEST_F(CommandLayer, MinorCommandErrorAppendsToTheResult) {
  const char* const table[] = {"limit", "language", nullptr};
  // The error text is added to a result already there, so a command can put its own words in
  // front.
  Tcl_SetResult(interp_, const_cast<char*>("before. "), TCL_STATIC);
  EXPECT_EQ(minorCommandError(interp_, "ko_info limit", table), TCL_ERROR);
  EXPECT_EQ(Result(),
            "before. Invalid command: ko_info limit has the following minor commands:\n"
            "   limit\n   language\n");
}

TEST_F(CommandLayer, UsageError) {
  EXPECT_EQ(usageError(interp_, "Usage: ko_filter locate <gameNumber>"), TCL_ERROR);
  EXPECT_EQ(Result(), "Usage: ko_filter locate <gameNumber>");
}

int trQuery(ClientData, Tcl_Interp* interp, int, const char*[]) {
  // TCL_VOLATILE makes Tcl copy the text, which may belong to a script variable that changes
  // later.
  Tcl_SetResult(interp, const_cast<char*>(trMessage(interp, "ErrNotOpen")), TCL_VOLATILE);
  return TCL_OK;
}

TEST_F(CommandLayer, TrMessagesFollowTheScriptArray) {
  // While no tr array exists, the caller's fallback wins over the built-in text, and the built-in
  // text over the bare key.
  EXPECT_STREQ(trMessage(interp_, "ErrNotOpen", "fallback"), "fallback");
  EXPECT_STREQ(trMessage(interp_, "ErrNotOpen"), "This is not an open database.");
  EXPECT_STREQ(trMessage(interp_, "ErrReadOnly"),
               "This database is read-only; it cannot be altered.");
  EXPECT_STREQ(trMessage(interp_, "NotAKey"), "NotAKey");
  EXPECT_STREQ(trOrKey(interp_, "only"), "only");

  ASSERT_EQ(Eval("set tr(ErrNotOpen) {Keine offene Datenbank.}; set tr(only) nur"), TCL_OK);
  EXPECT_STREQ(trMessage(interp_, "ErrNotOpen"), "Keine offene Datenbank.");
  EXPECT_STREQ(trOrKey(interp_, "only"), "nur");
  // A change of the array takes effect at once.
  ASSERT_EQ(Eval("set tr(ErrNotOpen) {Pas de base.}"), TCL_OK);
  EXPECT_STREQ(trMessage(interp_, "ErrNotOpen"), "Pas de base.");
  ASSERT_EQ(Eval("unset tr"), TCL_OK);
  EXPECT_STREQ(trMessage(interp_, "ErrNotOpen"), "This is not an open database.");
  // Only the global array counts, not a local one of a procedure.
  registerCommand(interp_, "trq", trQuery);
  // The procedure does not declare tr global, so its set makes a local array. The lookup runs
  // while that procedure is active and must still pass it by.
  ASSERT_EQ(Eval("proc p {} { set tr(ErrNotOpen) local; trq }; p"), TCL_OK);
  EXPECT_EQ(Result(), "This is not an open database.");
}

TEST_F(CommandLayer, TrKeyTable) {
  std::set<std::string> keys;
  for (const TrKey& entry : kTrKeys) {
    // Has to stop the test at once: building a string from a null key is undefined.
    ASSERT_NE(entry.key, nullptr);
    ASSERT_NE(entry.fallback, nullptr);
    keys.insert(entry.key);
  }
  // The set drops repeated keys, so the sizes agree only when each key occurs once.
  EXPECT_EQ(keys.size(), kTrKeyCount);
  const struct {
    const char* key;
    const char* fallback;
  } samples[] = {
      {"ErrSearchInterrupted", "[Interrupted search; results are incomplete]"},
      {"AverageRating", "Average Rating"},
      {"UnknownMoves", "Unknown-result moves"},
      {"NoveltyNone", "No novelty was found for this game"},
      {"OprepAllGames", "All games"},
      {"BlunderFlag", "BlunderFlag"},
      {"TreeTotal:", "TOTAL:"},
      {"TreeTitleRow",
       "      Move        Frequency    Score  %Draws AvElo Perf  Last played  ECO "},
  };
  for (const auto& s : samples) EXPECT_STREQ(trFallback(s.key), s.fallback) << s.key;
  EXPECT_STREQ(trFallback("TreeTitleRowShort"), trFallback("TreeTitleRow"));
  // An unknown key gives null here, whereas trMessage answers the key itself.
  EXPECT_EQ(trFallback("nothing"), nullptr);
}

// Anything but the listed words, the empty text and "2" included, falls to the third value, 2.
TEST(CommandLayerWords, TriState) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"AND", 0}, {"and", 0}, {"0", 0}, {"or", 1}, {"OR", 1},
               {"1", 1},   {"", 2},    {"x", 2}, {"2", 2},  {"reset", 2}};
  for (const auto& c : cases) EXPECT_EQ(parseTriState(c.text), c.value) << c.text;
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// and text without digits gives 0.
TEST(CommandLayerWords, DatabaseNumbers) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"3", 3},
      {" 3", 3},
      {"3x", 3},
      {"+9", 9},
      {"\t7", 7},
      {"abc", 0},
      {"", 0},
      {"-1", -1},
      {"10", 10},
      // Beyond 32 bits: saturated, never wrapped into 1 to 9.
      {"4294967299", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-4294967295", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDatabaseNumber(c.text), c.value) << c.text;
}

TEST_F(CommandLayer, DatabaseArgumentsSelectSlots) {
  initSlots(interp_);
  // Cut to 32 bits, the last two would turn into 3 and 9, which are valid numbers; they must be
  // refused instead.
  for (const char* bad : {"0", "10", "-1", "abc", "4294967299", "-4294967287"}) {
    // Clears the message of the round before, so each refusal has to set its own.
    Tcl_ResetResult(interp_);
    EXPECT_EQ(slotFromDatabaseArgument(interp_, bad), nullptr) << bad;
    EXPECT_EQ(Result(), "Invalid database number.") << bad;
  }
  // Scripts count databases from 1 and the array from 0, so 3 selects the element at offset 2.
  EXPECT_EQ(slotFromDatabaseArgument(interp_, " 3"), slotArray + 2);
  EXPECT_EQ(slotFromDatabaseArgument(interp_, "3x"), slotArray + 2);
  EXPECT_EQ(slotFromDatabaseArgument(interp_, "9"), clipbaseSlot);
  EXPECT_EQ(slotFromDatabaseArgument(interp_, "1"), slotArray);
  delete[] slotArray;
  // All three globals are cleared together, so no later test can reach the freed slots.
  slotArray = currentSlot = clipbaseSlot = nullptr;
}

TEST_F(CommandLayer, ResultFromUnsigned) {
  // The largest 32-bit value would print as -1 if it were formatted as signed.
  EXPECT_EQ(resultFromUnsigned(interp_, 4294967295u), TCL_OK);
  EXPECT_EQ(Result(), "4294967295");
  resultFromUnsigned(interp_, 0);
  EXPECT_EQ(Result(), "0");
}

}  // namespace
