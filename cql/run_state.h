// Everything one run of the engine keeps: the registry of its objects, its
// variable table, the piece-identity board, the parsed root, the per-game
// counters, the diagnostic text and the step budget. One RunState belongs to
// one CqlRun (cql/cql_run.h); there is no state outside it, so runs on
// different threads do not meet.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/game.h"
#include "cql/registry.h"

struct ChessMove;
struct Game;
struct MoveNode;

namespace cql {

class Variable;
class NumericVariable;
class MarkBoard;
class CqlNode;
class Tokens;
class SequenceBase;

// Moves the walk and the filters may play in one game before the run stops
// with a CQL error: far above what any real game needs (every position of a
// game of the longest record visited a few hundred times), low enough that
// a runaway query ends.
constexpr std::uint64_t kDefaultStepLimit = 200'000'000;
// The interrupt check is polled at the first step of a game and every this
// many steps after.
constexpr std::uint64_t kInterruptPollSteps = 1u << 16;
// Deepest nesting of filters the parser accepts.
constexpr int kMaxParseDepth = 200;
// Stack kept free below the deepest level of a recursive search.
constexpr std::size_t kStackReserve = 512 * 1024;

class RunState {
 public:
  RunState();
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  template <class T, class... Args>
  T* make(Args&&... args) {
    return registry.make<T>(std::forward<Args>(args)...);
  }
  // Appends to the diagnostic text (what the engine would print on
  // standard output).
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void printIndent();
  // Counts one move played by the walk or a filter; stops a runaway game
  // and polls the interrupt check.
  void countStep();
  // Counts n steps at once, as n calls of countStep would (a filter that
  // reads from a cache what it would otherwise play move by move).
  void countSteps(std::uint64_t n);
  // Stops the run with a CQL error when the calling thread has less than
  // kStackReserve bytes of stack left: the searches that recurse (the
  // sequence filters) call it at every level, so that no query overflows
  // the stack, whatever the thread's stack size.
  void checkStack();

  Registry registry;
  std::vector<std::unique_ptr<Variable>> variables;  // in order of creation
  bool hasTagVariables = false;
  std::unique_ptr<MarkBoard> markBoard;
  Tokens* tokens = nullptr;
  CqlNode* root = nullptr;
  bool silentFlag = false;
  std::int32_t positionMatchCount = 0;
  std::int32_t firstMatchPly = -1;
  std::uint32_t anonymousVariableCounter = 0;
  std::int64_t truncationNoteGame = -1;
  const char* inputFile = "fileInNull.pgn";
  const char* outputFile = "fileOutNull.pgn";
  std::string out;
  int indentLevel = 0;
  int parseDepth = 0;
  Game* game = nullptr;
  // The main-line move that follows the current position when the walk
  // plays a record on the board alone (the game's tree has none); null
  // otherwise and at the end.
  const ChessMove* followingMove = nullptr;
  // Set while that walk runs: the squares by piece code then follow each
  // move at little cost, and the check test reads them.
  bool recordWalk = false;
  // Changes with every game matched, so that caches keyed by node
  // addresses of one game are not taken for another game reusing them.
  std::uint64_t gameEpoch = 0;
  std::uint64_t steps = 0;
  std::uint64_t stepLimit = kDefaultStepLimit;
  std::function<bool()> interruptCheck;
  // The sequence filters of the query, found at the first game; their nest
  // bans are emptied before every game.
  std::vector<SequenceBase*> sequenceFilters;
  // The lowest usable stack address of the thread that checkStack saw last.
  const char* stackFloor = nullptr;
  std::thread::id stackThread;
  bool sequenceFiltersFound = false;
  // Transformed copies made by the transform filters of the query.
  std::size_t transformCopies = 0;

  // The squares of each piece code (7: the empty squares) in the position
  // the walk stands at, for every piece designator of the query; computed
  // at the first need in each position.
  const std::uint64_t* piecesByCode() {
    if (piecesNode_ == game->currentNode && piecesEpoch_ == gameEpoch) return piecesByCode_;
    return computePiecesByCode();
  }
  // The position changed under the same game node (a walk that plays moves
  // on the board alone): the squares by piece code are computed again.
  void positionChanged() { piecesNode_ = nullptr; }
  // Such a walk brings the squares by piece code, when they were computed,
  // from the board before a move to the board after it: `squares` lists
  // every square the move may have changed, each once, `before` their codes
  // before it.
  void piecesMoved(const std::uint8_t* squares, const std::uint8_t* before, unsigned n);

 private:
  const std::uint64_t* computePiecesByCode();

  std::uint64_t piecesByCode_[16] = {};
  const MoveNode* piecesNode_ = nullptr;
  std::uint64_t piecesEpoch_ = 0;
};

}  // namespace cql
