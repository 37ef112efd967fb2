/*
 * Keeps what a run shares between its filters: the printed text, the squares by piece code, the
 * stack bound and the step count. The masks are computed from the current position and tagged with
 * its node and epoch; piecesMoved then patches them for as long as the tag fits. The guards leave
 * through the error exit when the stack or the step limit runs out, and by an exception when an
 * interrupt is asked for.
 */
#include "cql/run_state.h"

#include "core/string_helpers.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "core/game.h"
#include "core/position.h"
#include "cql/board_bridge.h"
#include "cql/error_exit.h"
#include "cql/variables.h"

namespace cql {

RunState::RunState() = default;
RunState::~RunState() = default;

void RunState::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendVPrintf(out, format, args);
  va_end(args);
}

// Keyed by the run's game epoch as well as the node: node addresses are
// reused from one game to the next.
const std::uint64_t* RunState::computePiecesByCode() {
  const Position& p = *game->currentPosition;
  std::uint64_t masks[16] = {};
  std::uint64_t occupied = 0;
  for (unsigned colour = 0; colour < 2; ++colour)
    for (unsigned i = 0; i < p.pieceCount[colour] && i < 16; ++i) {
      const std::uint8_t q = p.pieceList[colour][i];
      masks[p.board[q] & 15] |= std::uint64_t{1} << q;
      occupied |= std::uint64_t{1} << q;
    }
  // The piece lists name no empty square, so this mask is the complement of the occupied ones.
  masks[EMPTY] = ~occupied;
  std::copy(std::begin(masks), std::end(masks), piecesByCode_);
  piecesNode_ = game->currentNode;
  piecesEpoch_ = gameEpoch;
  return piecesByCode_;
}

void RunState::piecesMoved(const std::uint8_t* squares, const std::uint8_t* before, unsigned n) {
  // The flips are right only for masks that describe this node; masks of another node or game are
  // left untouched.
  if (piecesNode_ != game->currentNode || piecesEpoch_ != gameEpoch) return;
  const std::uint8_t* board = game->currentPosition->board;
  // The board must already hold the new codes and before the old ones. For a knight going from g1
  // to f3, g1 moves from the knight mask to the empty one and f3 the other way.
  for (unsigned i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << squares[i];
    // A square whose code is unchanged is flipped twice.
    piecesByCode_[before[i] & 15] ^= bit;
    piecesByCode_[board[squares[i]] & 15] ^= bit;
  }
}

void RunState::checkStack() {
  const char here = 0;
  // The bounds are asked for once and kept, but another thread has another stack and needs them
  // anew.
  if (stackFloor == nullptr || stackThread != std::this_thread::get_id()) {
    stackThread = std::this_thread::get_id();
    stackFloor = nullptr;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &low, &size) == 0) stackFloor = static_cast<char*>(low);
      pthread_attr_destroy(&attr);
    }
    // Without the thread's bounds, a guess: 1 MB below the first check.
    if (stackFloor == nullptr)
      stackFloor =
          reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(&here) - (1u << 20));
  }
  // The stack grows downwards, so the address of a local shows how deep the calls are. Stopping
  // above the reserve leaves room to report the error.
  if (reinterpret_cast<std::uintptr_t>(&here) <
      reinterpret_cast<std::uintptr_t>(stackFloor) + kStackReserve)
    cqlError("the sequence search goes too deep for the stack (a longer match than it can hold)");
}

void RunState::printIndent() {
  for (int i = 0; i < indentLevel; ++i) out += ' ';
}

void RunState::countStep() {
  ++steps;
  if (steps > stepLimit) {
    const unsigned number = game != nullptr ? game->gameNumber : 0;
    cqlError("game " + std::to_string(number) + " needs more than " + std::to_string(stepLimit) +
             " moves of matching (the step limit of a game)");
  }
  // Polls at step 1 and then once per interval, so an interrupt already pending is seen at the
  // first step.
  if (interruptCheck && steps % kInterruptPollSteps == 1 && interruptCheck())
    throw CqlInterrupted{};
}

void RunState::countSteps(std::uint64_t n) {
  if (n == 0) return;
  // A poll is due when (steps - 1) / interval changes. With an interval of 1000, going from 990 to
  // 1010 compares 0 with 1 and polls once. From zero steps, the all-ones value differs from the
  // new quotient, so the first step polls as in countStep.
  const std::uint64_t before = steps;
  steps += n;
  if (steps > stepLimit) {
    const unsigned number = game != nullptr ? game->gameNumber : 0;
    cqlError("game " + std::to_string(number) + " needs more than " + std::to_string(stepLimit) +
             " moves of matching (the step limit of a game)");
  }
  // Polled when one of the steps counted is one that countStep polls at.
  if (interruptCheck &&
      (steps - 1) / kInterruptPollSteps !=
          (before == 0 ? ~std::uint64_t{0} : (before - 1) / kInterruptPollSteps) &&
      interruptCheck())
    throw CqlInterrupted{};
}

}  // namespace cql
