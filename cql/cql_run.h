// The entry points of the query engine. A run is: cqlParseBuffer once, then
// cqlMatchGame for each candidate game, then cqlCleanup (also after a
// failure). Each CqlRun is independent of every other: all the state of a
// run lives in it, so two runs may work on two threads at once.
//
// Failures never escape as exceptions: the entry points answer them, with
// the engine's message ("CQL error: ..." or "assertion failure") in
// ErrorMessage(). The engine's diagnostic lines (syntax error reports,
// comment notes, the cleanup count) collect in the run's output text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Game;

namespace cql {
class RunState;
}

// Answers of cqlMatchGame.
constexpr int CQL_NoMatch = 0;
constexpr int CQL_Match = 1;
constexpr int CQL_Failed = -1;       // ErrorMessage() tells why; the game's comments may be changed
constexpr int CQL_Interrupted = -2;  // the interrupt check asked to stop
// Answers of cqlMatchRecord only.
constexpr int CQL_NeedsGame = -3;  // decode the game and match it with cqlMatchGame
constexpr int CQL_BadRecord = -4;  // the record does not decode

class CqlRun {
 public:
  CqlRun();
  ~CqlRun();
  CqlRun(const CqlRun&) = delete;
  CqlRun& operator=(const CqlRun&) = delete;

  // Makes the whole query silent (no "MATCH" comments); set before parsing.
  void SetSilent(bool silent);
  // Polled while a game is matched; answering true stops the match with
  // CQL_Interrupted.
  void SetInterruptCheck(std::function<bool()> check);
  // Moves the matching of one game may play before it fails (a runaway
  // query); see kDefaultStepLimit.
  void SetStepLimit(std::uint64_t steps);

  const std::string& ErrorMessage() const { return error_; }
  // After a match: the ply of the first matching position (1 when it lies
  // in a variation).
  int FirstMatchPly() const;
  // The diagnostic lines so far; the text is emptied.
  std::string TakeOutput();
  // State checks for tests: engine objects alive, variables bound, print
  // indentation.
  std::size_t LiveObjects() const;
  int BoundVariables() const;
  int IndentLevel() const;

 private:
  friend bool cqlParseBuffer(CqlRun& run, const char* text);
  friend int cqlMatchGame(CqlRun& run, Game& game);
  friend bool cqlPositionsOnly(const CqlRun& run);
  friend int cqlMatchRecord(CqlRun& run, Game& board, const std::uint8_t* bytes,
                            std::uint32_t length);
  friend void cqlCleanup(CqlRun& run);

  std::unique_ptr<cql::RunState> state_;
  std::string error_;
  bool silent_ = false;
  std::function<bool()> interruptCheck_;
  std::uint64_t stepLimit_;
};

// Lexes and parses the query; false with the error message on failure.
bool cqlParseBuffer(CqlRun& run, const char* text);
// Matches the game (its gameNumber the game's 1-based number in its
// database). Without a parsed query it fails.
int cqlMatchGame(CqlRun& run, Game& game);
// Whether the parsed query can be matched with cqlMatchRecord: it looks at
// nothing but each position of the main line on its own. The record walk
// writes no comment, silent or not.
bool cqlPositionsOnly(const CqlRun& run);
// For such a query: matches the game whose record bytes are given (its
// number in board.gameNumber) with the same answer and first matching ply
// as cqlMatchGame on the decoded game, by playing the record's main line on
// the board of `board` without building the game's tree. CQL_NeedsGame when
// the record holds comments or variations (or the query's game number range
// applies), CQL_BadRecord when the full decoding would refuse the record.
// The game is left cleared or part read.
int cqlMatchRecord(CqlRun& run, Game& board, const std::uint8_t* bytes, std::uint32_t length);
// Ends the run: frees every engine object, the variables and the piece
// board, and makes the run ready for another parse.
void cqlCleanup(CqlRun& run);
