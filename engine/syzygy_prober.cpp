/*
 * Turns a FEN or a 64-square board into Fathom's bit sets and passes the answers back as result
 * words. Both probes take the same path: the board becomes a SquareSets, its piece count is
 * compared with TB_LARGEST, legality is tested, and only then is Fathom called. Until syzygyInit
 * has found tables, TB_LARGEST is 0 and both answer without probing. The root probe also honours
 * the half-move clock and en passant; the board probe passes zeros for them.
 */
#include "engine/syzygy_prober.h"

#include <tbprobe.h>

#include <cstdlib>
#include <cstring>

#include "core/position.h"

// Fathom fills the caller's moves array directly and its failure word is passed on unchanged, so
// the header's constants must equal the library's.
static_assert(TB_MAX_MOVES == kSyzygyMaxMoves);
static_assert(TB_RESULT_FAILED == kSyzygyFailed);

namespace {

// Fathom's eight square sets (bit n = square n, a1 = 0).
struct SquareSets {
  std::uint64_t white = 0, black = 0, kings = 0, queens = 0, rooks = 0, bishops = 0, knights = 0,
                pawns = 0;

  void Add(std::uint8_t code, unsigned square) {
    // The one must be 64 bits wide: shifting an int by 32 or more is undefined.
    const std::uint64_t bit = std::uint64_t{1} << square;
    (pieceColour(code) == WHITE ? white : black) |= bit;
    switch (pieceType(code)) {
      case KING: kings |= bit; break;
      case QUEEN: queens |= bit; break;
      case ROOK: rooks |= bit; break;
      case BISHOP: bishops |= bit; break;
      case KNIGHT: knights |= bit; break;
      default: pawns |= bit; break;
    }
  }
  unsigned Count() const { return unsigned(__builtin_popcountll(white | black)); }
};

// Fathom's answers are only defined for legal positions: one king a side,
// no pawn on the first or eighth rank, the side not to move not in check.
bool isLegalForProbe(const std::uint8_t board[64], bool whiteToMove) {
  Position pos;
  pos.Clear();
  // A piece that cannot be placed already makes the position illegal.
  for (unsigned sq = 0; sq < 64; ++sq)
    if (board[sq] != EMPTY && pos.PlacePiece(board[sq], std::uint8_t(sq)) != OK) return false;
  pos.sideToMove = whiteToMove ? WHITE : BLACK;
  return pos.IsLegal();
}

// The en-passant square is passed only when a pawn of the side to move can
// take there: Fathom would otherwise probe a position that cannot arise.
unsigned usableEnPassant(const std::uint8_t board[64], bool whiteToMove, int ep) {
  if (ep < 0) return 0;
  const int rank = ep >> 3, file = ep & 7;
  if (rank != (whiteToMove ? 5 : 2) || board[ep] != EMPTY) return 0;
  // With White to move and ep = 44 (e6), the pawn that passed stands on 36 (e5), it came from 52
  // (e7), and the takers stand on 35 (d5) or 37 (f5).
  const int passed = whiteToMove ? ep - 8 : ep + 8;
  const int origin = whiteToMove ? ep + 8 : ep - 8;
  if (board[passed] != (whiteToMove ? BP : WP) || board[origin] != EMPTY) return 0;
  const std::uint8_t own = whiteToMove ? WP : BP;
  const int behind = whiteToMove ? -8 : 8;
  // The file tests keep a neighbour from wrapping round to the opposite edge of the board.
  const bool left = file > 0 && board[ep + behind - 1] == own;
  const bool right = file < 7 && board[ep + behind + 1] == own;
  // Zero can mean "none" because a1 is never an en-passant square.
  return left || right ? unsigned(ep) : 0;
}

void fillSets(const std::uint8_t board[64], SquareSets& sets) {
  for (unsigned sq = 0; sq < 64; ++sq)
    if (board[sq] != EMPTY) sets.Add(board[sq], sq);
}

}  // namespace

void syzygyInit(const char* paths) { (void)tb_init(paths); }

unsigned syzygyLargest() { return TB_LARGEST; }

const char* syzygyVerdictWord(unsigned verdict) {
  static constexpr const char* kWords[] = {"loss", "blessed-loss", "draw", "cursed-win", "win"};
  return verdict < 5 ? kWords[verdict] : "?";
}

void syzygyMoveText(std::uint32_t word, char* out) {
  const unsigned from = TB_GET_FROM(word), to = TB_GET_TO(word);
  out[0] = char('a' + (from & 7));
  out[1] = char('1' + (from >> 3));
  out[2] = char('a' + (to & 7));
  out[3] = char('1' + (to >> 3));
  // Indexed by the three promotion bits; a zero entry ends the text after four characters.
  static constexpr char kPromotion[] = {0, 'q', 'r', 'b', 'n', 0, 0, 0};
  out[4] = kPromotion[TB_GET_PROMOTES(word)];
  out[5] = 0;
}

void syzygyProbeFen(const char* fen, SyzygyRootProbe& out) {
  // Set first, so that every early return leaves a defined answer and an ended move list.
  out.status = SyzygyStatus::NoAnswer;
  out.result = kSyzygyFailed;
  out.moves[0] = kSyzygyFailed;
  if (TB_LARGEST == 0) return;  // no tables: nothing to answer, nothing read

  std::uint8_t board[64];
  std::memset(board, EMPTY, sizeof board);
  int rank = 7, file = 0;
  const char* p = fen;
  for (;; ++p) {
    const char c = *p;
    if (c == ' ') break;
    if (c == 0) {
      out.status = SyzygyStatus::InvalidFen;
      return;
    }
    if (c == '/') {
      --rank;
      file = 0;
    } else if (c >= '1' && c <= '8') {
      file += c - '0';
    } else {
      const std::uint8_t code = pieceOfLetter(c);
      // Checked before the write, which keeps the index within 0 to 63.
      if (code == 0 || file > 7 || rank < 0) {
        out.status = SyzygyStatus::InvalidFen;
        return;
      }
      board[rank * 8 + file] = code;
      ++file;
    }
  }

  // Side, castling, en passant, half-move clock; the move number is not read.
  ++p;
  // Anything other than 'w' counts as Black to move.
  const bool whiteToMove = *p == 'w';
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  bool castling = false;
  for (; *p && *p != ' '; ++p)
    if (*p != '-') castling = true;
  while (*p == ' ') ++p;
  // Stays -1 for "-" or a missing field; "e3" gives 2 * 8 + 4 = 20.
  int ep = -1;
  if (p[0] >= 'a' && p[0] <= 'h' && p[1] >= '1' && p[1] <= '8') ep = (p[1] - '1') * 8 + p[0] - 'a';
  while (*p && *p != ' ') ++p;
  // A missing clock reads as 0.
  const unsigned halfMoves = unsigned(std::strtoul(p, nullptr, 10));

  SquareSets sets;
  fillSets(board, sets);
  // The status is still NoAnswer here, as it is after the legality test.
  if (sets.Count() > TB_LARGEST || castling) return;
  if (!isLegalForProbe(board, whiteToMove)) return;

  const unsigned result = tb_probe_root(
      sets.white, sets.black, sets.kings, sets.queens, sets.rooks, sets.bishops, sets.knights,
      sets.pawns, halfMoves, 0, usableEnPassant(board, whiteToMove, ep), whiteToMove, out.moves);
  out.result = result;
  if (result == TB_RESULT_FAILED) {
    out.moves[0] = kSyzygyFailed;
    return;
  }
  if (result == TB_RESULT_CHECKMATE) {
    out.status = SyzygyStatus::Checkmate;
  } else if (result == TB_RESULT_STALEMATE) {
    out.status = SyzygyStatus::Stalemate;
  } else {
    out.status = SyzygyStatus::Found;
  }
}

std::uint32_t syzygyProbeWdl(const std::uint8_t board[64], bool whiteToMove) {
  SquareSets sets;
  fillSets(board, sets);
  if (TB_LARGEST == 0 || sets.Count() > TB_LARGEST) return kSyzygyFailed;
  if (!isLegalForProbe(board, whiteToMove)) return kSyzygyFailed;
  return tb_probe_wdl(sets.white, sets.black, sets.kings, sets.queens, sets.rooks, sets.bishops,
                      sets.knights, sets.pawns, 0, 0, 0, whiteToMove);
}
