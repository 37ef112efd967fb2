/*
 * Parses a query once into a tree kept in the run's state, then matches that tree against one game
 * after another. A game comes either as a built Game or as the bytes of its record, which a
 * positions-only query can play through without building the game's tree. Parsing and both ways of
 * matching clear the run's error text and work inside one wrapper that turns exceptions into
 * answers. Parsing has to come first, and cleanup replaces the state, after which a query must be
 * parsed again.
 */
#include "cql/cql_run.h"

#include <new>

#include "core/game.h"
#include "core/game_record.h"
#include "core/record_buffer.h"
#include "cql/board_bridge.h"
#include "cql/cql_node.h"
#include "cql/error_exit.h"
#include "cql/parser.h"
#include "cql/run_state.h"
#include "cql/tokens.h"
#include "cql/variables.h"

using namespace cql;

CqlRun::CqlRun() : state_(std::make_unique<RunState>()), stepLimit_(kDefaultStepLimit) {}
CqlRun::~CqlRun() = default;

// Read when a query is parsed, so it has to be set before cqlParseBuffer.
void CqlRun::SetSilent(bool silent) { silent_ = silent; }
void CqlRun::SetInterruptCheck(std::function<bool()> check) { interruptCheck_ = std::move(check); }
void CqlRun::SetStepLimit(std::uint64_t steps) { stepLimit_ = steps; }
// Meaningful after a match; a first match inside a variation gives 1, not its ply.
int CqlRun::FirstMatchPly() const { return state_->firstMatchPly; }
std::string CqlRun::TakeOutput() { return std::exchange(state_->out, std::string()); }
std::size_t CqlRun::LiveObjects() const { return state_->registry.size(); }
int CqlRun::BoundVariables() const { return boundVariableCount(*state_); }
int CqlRun::IndentLevel() const { return state_->indentLevel; }

namespace {

// Runs one engine call, turning its failures into an answer.
template <class F>
int guarded(CqlRun& run, std::string& error, F&& f) {
  (void)run;
  try {
    return f();
  } catch (const CqlFailure& failure) {
    error = failure.message;
    return CQL_Failed;
  } catch (const CqlInterrupted&) {
    // An interruption is told by its code alone, without a message.
    error.clear();
    return CQL_Interrupted;
  } catch (const std::bad_alloc&) {
    error = "CQL error: out of memory";
    return CQL_Failed;
  }
}

// Nothing a failed game left bound or moved carries into the next one.
void forgetGameState(RunState& r) {
  for (const auto& v : r.variables) v->bound = false;
  r.indentLevel = 0;
  r.steps = 0;
  // An exception can leave matchRecordMainLine with this still pointing at its local move, which
  // no longer exists.
  r.followingMove = nullptr;
  r.recordWalk = false;
}

}  // namespace

bool cqlParseBuffer(CqlRun& run, const char* text) {
  run.error_.clear();
  RunState& r = *run.state_;
  const int result = guarded(run, run.error_, [&] {
    // One query per state: a second parse fails here until cqlCleanup has put a fresh state in
    // place.
    uassert(r.root == nullptr, "parser: expecting a null CqlParseRoot");
    r.silentFlag = run.silent_;
    if (findVariable(r, "matchcount") == nullptr) newNumericVariable(r, "matchcount", true);
    r.tokens = r.make<Tokens>(lexTokens(r, text));
    CqlNode* root = parseQuery(r, *r.tokens);
    uassert(root, "CQL: Unable to parse buffer");
    root->setVariations(r, root->variationsValue());
    // With usemarks set, match_game starts the piece-identity board for each game and
    // positionsOnly answers false.
    for (Node* n : subtreeNodes(root))
      if (dynamic_cast<PieceIdNode*>(n) != nullptr) root->usemarks = true;
    if (root->silent) expandSilent(root);
    notSilentRecursive(root);
    root->expand(r);
    root->collectVariables(root->sortVariables);
    // Set last, so a parse that fails part way leaves no root and both match calls refuse to run.
    r.root = root;
    return 1;
  });
  return result == 1;
}

int cqlMatchGame(CqlRun& run, Game& game) {
  run.error_.clear();
  RunState& r = *run.state_;
  return guarded(run, run.error_, [&] {
    uassert(r.root != nullptr, "no parsed query to match");
    forgetGameState(r);
    r.stepLimit = run.stepLimit_;
    r.interruptCheck = run.interruptCheck_;
    r.game = &game;
    ++r.gameEpoch;
    const Range* numbers = r.root->gameNumberRange;
    // A number outside the range is answered before any position is walked.
    if (numbers != nullptr && !numbers->contains(static_cast<std::int32_t>(game.gameNumber)))
      return CQL_NoMatch;
    return r.root->match_game(r) ? CQL_Match : CQL_NoMatch;
  });
}

bool cqlPositionsOnly(const CqlRun& run) {
  const CqlNode* root = run.state_->root;
  return root != nullptr && root->positionsOnly();
}

int cqlMatchRecord(CqlRun& run, Game& board, const std::uint8_t* bytes, std::uint32_t length) {
  run.error_.clear();
  RunState& r = *run.state_;
  RecordBuffer record;
  record.WrapBytes(bytes, length);
  const int answer = guarded(run, run.error_, [&] {
    uassert(r.root != nullptr && r.root->positionsOnly(), "no positions-only query to match");
    forgetGameState(r);
    r.stepLimit = run.stepLimit_;
    r.interruptCheck = run.interruptCheck_;
    r.game = &board;
    ++r.gameEpoch;
    if (r.root->gameNumberRange != nullptr) return CQL_NeedsGame;
    // With three matching positions and no match count range the walk returns 1, a match; a range
    // of 5 to 6 does not contain 3, so it returns 0.
    switch (r.root->matchRecordMainLine(r, record)) {
      case CqlNode::kRecordNeedsGame: return CQL_NeedsGame;
      case CqlNode::kRecordUnreadable: return CQL_BadRecord;
      case 0: return CQL_NoMatch;
      default: return CQL_Match;
    }
  });
  if (answer == CQL_Failed || answer == CQL_Interrupted) {
    // The full decoding reads the whole record before the first position is
    // matched: a record it refuses fails as unreadable whatever the query did.
    record.WrapBytes(bytes, length);
    if (board.DecodeRecord(record, DECODE_All) != OK) {
      // The answer is now about the record, so the query's own message is dropped.
      run.error_.clear();
      return CQL_BadRecord;
    }
  }
  return answer;
}

// Output not yet taken moves to the new state, followed by the count of deleted objects; silence,
// step limit and interrupt check belong to the run and stay.
void cqlCleanup(CqlRun& run) {
  RunState& r = *run.state_;
  std::string out = std::move(r.out);
  const std::size_t deleted = r.registry.cleanup();
  r.markBoard.reset();
  r.variables.clear();
  run.state_ = std::make_unique<RunState>();
  run.state_->out = std::move(out);
  run.state_->print("deleteableCleanup: deleted %d instances\n", static_cast<int>(deleted));
}
