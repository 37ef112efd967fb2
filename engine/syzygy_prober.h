// Syzygy tablebase probing through Fathom (Debian's libfathom): the prober
// is initialised with a path list (directories joined by ':'), reports the
// largest piece count of the tables it found, and probes a FEN at the root.
//
// Fathom keeps process-wide state and assumes legal positions, so all calls
// are made on the interpreter's thread and positions are checked here before
// they reach it.
#pragma once

#include <cstdint>

// Fathom's initialisation with the path text unchanged (its success flag
// does not matter: a path without tables simply finds none).
void syzygyInit(const char* paths);
// The largest piece count of the tables found; 0 before any init.
unsigned syzygyLargest();

enum class SyzygyStatus {
  InvalidFen,  // the board field is malformed
  NoAnswer,    // no tables, too many pieces, castling rights, an illegal
               // position, or a failed probe
  Checkmate,
  Stalemate,
  Found,
};

// Root-probe result words: bits 0-3 verdict (0 loss, 1 blessed loss, 2 draw,
// 3 cursed win, 4 win), 4-9 to square, 10-15 from square, 16-18 promotion
// (1 queen, 2 rook, 3 bishop, 4 knight), 19 en passant, 20-31 DTZ.
constexpr std::uint32_t kSyzygyFailed = 0xFFFFFFFFu;
constexpr unsigned kSyzygyMaxMoves = 193;

struct SyzygyRootProbe {
  SyzygyStatus status = SyzygyStatus::NoAnswer;
  std::uint32_t result = kSyzygyFailed;
  // One result word per legal move, ended by kSyzygyFailed.
  std::uint32_t moves[kSyzygyMaxMoves];
};

// Reads the FEN's board field, side, castling field, en-passant field and
// half-move clock, and probes.
void syzygyProbeFen(const char* fen, SyzygyRootProbe& out);

// Win/draw/loss of a legal position given as piece squares, for tests and
// the recognizer checks: the verdict (0-4) or kSyzygyFailed. Ignores the
// fifty-move rule (half-move clock 0) and castling; no en-passant square.
std::uint32_t syzygyProbeWdl(const std::uint8_t board[64], bool whiteToMove);

// "loss", "blessed-loss", "draw", "cursed-win", "win", or "?".
const char* syzygyVerdictWord(unsigned verdict);
constexpr unsigned syzygyVerdict(std::uint32_t word) { return word & 0xF; }
constexpr unsigned syzygyDtz(std::uint32_t word) { return word >> 20; }
// Coordinate text of the move of a result word ("e7e8q"); out needs 6 bytes.
void syzygyMoveText(std::uint32_t word, char* out);
