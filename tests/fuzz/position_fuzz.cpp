// libFuzzer target over the readers of Position: every input is read as a
// FEN and as a board text (its bytes up to the first NUL), and its first 36
// bytes as a compact board. A position that reads must be consistent, must
// be written back as what was read, and, when it is legal, must play and
// take back each of its legal moves, whose SAN reads back as the same move.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/chess_move.h"
#include "core/position.h"
#include "fuzz_support.h"

namespace {

bool sameBoard(const Position& a, const Position& b) {
  return a.CompareBoards(b) == 0 && a.castling == b.castling && a.epSquare == b.epSquare;
}

// Plays and takes back every legal move, one ply deep and, from the first
// few moves, two plies deep. Only in a legal position (no pawn on the first
// or last rank, the side not to move not in check) must SAN name each move.
void playMoves(Position& pos, int depth, bool legal) {
  fuzz::check(pos.HasBothKings(), "a position that reads has both kings");
  MoveList moves;
  pos.GenerateMoves(&moves);
  for (std::uint32_t i = 0; i < moves.count; ++i) {
    ChessMove m = moves.moves[i];
    Position before;
    before.CopyFrom(pos);
    char san[16];  // WriteSan needs 10 bytes
    pos.WriteSan(m, san, 2);
    fuzz::check(std::strlen(san) < 10, "SAN fits its buffer");

    Position bySan;
    bySan.CopyFrom(pos);
    if (legal) fuzz::check(bySan.PlayMoveText(san) == OK, "a written SAN reads back");

    pos.PlayMove(m);
    fuzz::check(pos.CheckConsistency(), "consistent after a legal move");
    if (legal) fuzz::check(pos.CompareBoards(bySan) == 0, "SAN read back plays the same move");
    if (depth > 1 && i < 4) playMoves(pos, depth - 1, legal);
    pos.TakeBackMove(m);
    fuzz::check(pos.CheckConsistency(), "consistent after taking a move back");
    fuzz::check(sameBoard(pos, before) && pos.hash == before.hash,
                "taking back restores the position");
  }
}

void afterRead(Position& pos) {
  fuzz::check(pos.CheckConsistency(), "a position that reads is consistent");
  char fen[128];
  pos.WriteFen(fen, 3);
  Position again;
  fuzz::check(again.ReadFen(fen) == OK || !pos.IsLegal(), "a legal position's FEN reads back");
  if (pos.IsLegal()) {
    fuzz::check(sameBoard(again, pos), "a FEN read back is the same position");
    char fen2[128];
    again.WriteFen(fen2, 3);
    fuzz::check(std::strcmp(fen, fen2) == 0, "FEN, read, FEN: the same text");
    playMoves(pos, 2, true);
  } else {
    // Board texts and compact boards need not be legal (the engine command
    // takes a board text as it is): moves must still be generated and
    // played without harm.
    playMoves(pos, 1, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data),
                         size);  // ends at its first NUL for the readers

  Position pos;
  pos.Init();
  pos.SetStandardStart();
  if (pos.ReadFen(text.c_str()) == OK) afterRead(pos);

  if (pos.ReadBoardText(text.c_str()) == OK) {
    fuzz::check(pos.CheckConsistency(), "a board text that reads is consistent");
    char board[67];
    pos.WriteBoardText(board);
    fuzz::check(std::memcmp(board, text.c_str(), 64) == 0 && board[65] == text[65],
                "a board text written back is the text read");
    afterRead(pos);
  }

  if (size >= 36 && pos.ReadCompactBoard(data) == OK) {
    fuzz::check(pos.CheckConsistency(), "a compact board that reads is consistent");
    std::uint8_t compact[36];
    pos.WriteCompactBoard(compact);
    fuzz::check(std::memcmp(compact, data, 34) == 0,
                "a compact board written back is its board, side and castling");
    afterRead(pos);
  }
  return 0;
}
