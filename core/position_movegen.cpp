// Legal move generation, attack and pin detection, check tests, and making
// and taking back moves. Generation is legal by construction: pinned pieces
// keep to their pin lines, king moves and en-passant captures are tried on the
// board, and in check only evasions come out. The order of the moves is fixed
// by the piece lists and is what users see, so it must not change.
#include <cstring>
#include <initializer_list>

#include "core/position.h"

namespace {

// Flipping bit 3 when side is Black brings both colours to one range: the other side's pieces land
// on 9 to 14. Less 9, that is 0 to 5; anything lower goes negative and wraps to a huge unsigned
// value, so one comparison does for both bounds. EMPTY fails this test and isOwn alike.
inline bool isEnemy(std::uint8_t code, std::uint8_t side) {
  return static_cast<unsigned>((code ^ (side << 3)) - 9) < 6;
}
inline bool isOwn(std::uint8_t code, std::uint8_t side) {
  return static_cast<unsigned>((code ^ (side << 3)) - 1) < 6;
}
// sq must be below 64, since a shift by NO_SQUARE is undefined. Callers test the square before
// they ask about the set.
inline SquareSet bit(std::uint8_t sq) { return SquareSet{1} << sq; }
inline bool inSet(SquareSet set, std::uint8_t sq) { return (set >> sq) & 1; }

// These tables are indexed by side, White first.
constexpr std::uint8_t kForward[2] = {DIR_N, DIR_S};
// Left and right are seen from White for both sides, so the left capture goes one file towards a
// whichever side moves.
constexpr std::uint8_t kLeftCapture[2] = {DIR_NW, DIR_SW};
constexpr std::uint8_t kRightCapture[2] = {DIR_NE, DIR_SE};
constexpr std::uint8_t kLastRank[2] = {7, 0};
constexpr std::uint8_t kStartRank[2] = {1, 6};
// The order inside these two arrays decides the order in which slider moves come out.
constexpr std::uint8_t kRookDirs[4] = {DIR_N, DIR_S, DIR_W, DIR_E};
constexpr std::uint8_t kBishopDirs[4] = {DIR_NW, DIR_SW, DIR_NE, DIR_SE};

// Castling rights that survive a move from or onto each square.
constexpr struct CastleMask {
  std::uint8_t v[64];
  constexpr CastleMask() : v() {
    for (int i = 0; i < 64; ++i) v[i] = 15;
    // Only the rook corners lose a right here. The king squares 4 and 60 keep 15 because PlayMove
    // drops both rights of a side by piece type when its king moves.
    v[0] = 15 & ~CASTLE_WHITE_QUEENSIDE;
    v[7] = 15 & ~CASTLE_WHITE_KINGSIDE;
    v[56] = 15 & ~CASTLE_BLACK_QUEENSIDE;
    v[63] = 15 & ~CASTLE_BLACK_KINGSIDE;
  }
} kCastleMask;

// Scans from sq in direction d; answers the first occupied square or 65.
inline std::uint8_t firstPiece(const std::uint8_t* board, std::uint8_t sq, std::uint8_t d) {
  std::uint8_t cur = stepTable[sq][d];
  while (cur != NO_SQUARE && board[cur] == EMPTY) cur = stepTable[cur][d];
  return cur;
}

// Pieces of colour c (kings not counted) attacking square s, in the fixed
// order: rook lines, bishop lines, knights, pawns. With kStopAtFirst the scan
// ends at the first attacker (the answer is then 0 or 1).
template <bool kStopAtFirst>
unsigned attackersOf(const Position& p, std::uint8_t c, std::uint8_t s, SquareList* list) {
  // The list is emptied before the scans, so a caller may pass one that was never set up; null
  // means that only the number is wanted.
  if (list) list->count = 0;
  unsigned n = 0;
  const std::uint8_t* board = p.board;
  const std::uint8_t Q = makePiece(c, QUEEN), R = makePiece(c, ROOK), B = makePiece(c, BISHOP),
                     N = makePiece(c, KNIGHT), P = makePiece(c, PAWN);
  const std::uint8_t r = squareRank(s), f = squareFile(s);
  auto hit = [&](std::uint8_t sq) {
    ++n;
    if (list) list->Add(sq);
  };
  // The material and line counts serve only to skip work. A count may be too high, as during a
  // board trial, and then a scan finds nothing; a count that was too low would hide an attacker.
  if (p.material[Q] | p.material[R]) {
    if (p.fileCount[Q][f] | p.fileCount[R][f]) {
      for (std::uint8_t d : {DIR_N, DIR_S}) {
        const std::uint8_t t = firstPiece(board, s, d);
        if (t != NO_SQUARE && (board[t] == Q || board[t] == R)) {
          hit(t);
          if (kStopAtFirst) return n;
        }
      }
    }
    if (p.rankCount[Q][r] | p.rankCount[R][r]) {
      for (std::uint8_t d : {DIR_W, DIR_E}) {
        const std::uint8_t t = firstPiece(board, s, d);
        if (t != NO_SQUARE && (board[t] == Q || board[t] == R)) {
          hit(t);
          if (kStopAtFirst) return n;
        }
      }
    }
  }
  if (p.material[Q] | p.material[B]) {
    if (p.diagCount[Q][r + f] | p.diagCount[B][r + f]) {
      for (std::uint8_t d : {DIR_NW, DIR_SE}) {
        const std::uint8_t t = firstPiece(board, s, d);
        if (t != NO_SQUARE && (board[t] == Q || board[t] == B)) {
          hit(t);
          if (kStopAtFirst) return n;
        }
      }
    }
    if (p.antiDiagCount[Q][r - f + 7] | p.antiDiagCount[B][r - f + 7]) {
      for (std::uint8_t d : {DIR_NE, DIR_SW}) {
        const std::uint8_t t = firstPiece(board, s, d);
        if (t != NO_SQUARE && (board[t] == Q || board[t] == B)) {
          hit(t);
          if (kStopAtFirst) return n;
        }
      }
    }
  }
  // A knight's move changes the square colour, so only knights standing on the opposite colour to
  // s can attack it.
  if (p.squareColourCount[N][squareColour(s) ^ 1]) {
    for (const std::uint8_t* t = knightTargets[s]; *t != NO_SQUARE; ++t) {
      if (board[*t] == N) {
        hit(*t);
        if (kStopAtFirst) return n;
      }
    }
  }
  if (p.material[P]) {
    // The look-up runs backwards from the target: a White pawn attacks upwards, so it must stand
    // diagonally below s, and a Black one diagonally above. That is why rank 0 has no White pawn
    // attackers and rank 7 no Black ones.
    if (c == WHITE) {
      if (r != 0) {
        for (std::uint8_t d : {DIR_SW, DIR_SE}) {
          const std::uint8_t t = stepTable[s][d];
          if (t != NO_SQUARE && board[t] == P) {
            hit(t);
            if (kStopAtFirst) return n;
          }
        }
      }
    } else if (r != 7) {
      for (std::uint8_t d : {DIR_NW, DIR_NE}) {
        const std::uint8_t t = stepTable[s][d];
        if (t != NO_SQUARE && board[t] == P) {
          hit(t);
          if (kStopAtFirst) return n;
        }
      }
    }
  }
  return n;
}

// Kings are left out of the scan, so a caller for whom the enemy king matters must test
// KingsAdjacent as well.
inline bool isAttacked(const Position& p, std::uint8_t c, std::uint8_t s) {
  return attackersOf<true>(p, c, s, nullptr) != 0;
}

// Whether the line through sq in direction d holds any queen or rook
// (orthogonal) / queen or bishop (diagonal) of colour c.
inline bool lineHasSlider(const Position& p, std::uint8_t c, std::uint8_t sq, std::uint8_t d) {
  // Only a hint that a scan is worthwhile: the slider may stand on either side of sq or behind
  // another piece. The caller still has to walk the line.
  const std::uint8_t Q = makePiece(c, QUEEN);
  const std::uint8_t r = squareRank(sq), f = squareFile(sq);
  switch (d) {
    case DIR_N:
    case DIR_S: return (p.fileCount[Q][f] | p.fileCount[makePiece(c, ROOK)][f]) != 0;
    case DIR_W:
    case DIR_E: return (p.rankCount[Q][r] | p.rankCount[makePiece(c, ROOK)][r]) != 0;
    case DIR_NW:
    case DIR_SE: return (p.diagCount[Q][r + f] | p.diagCount[makePiece(c, BISHOP)][r + f]) != 0;
    case DIR_NE:
    case DIR_SW:
      return (p.antiDiagCount[Q][r - f + 7] | p.antiDiagCount[makePiece(c, BISHOP)][r - f + 7]) !=
             0;
    default: return false;
  }
}

// List slot 0 is read as the king's square throughout, which holds only while that king is on the
// board. The generators ask this before they index the lists.
inline bool bothKingsPresent(const Position& p) {
  return p.material[WK] == 1 && p.material[BK] == 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attacks, pins, checks

unsigned Position::CalcAttacks(std::uint8_t colour, std::uint8_t square, SquareList* list) const {
  // An invalid square has no attackers, and the list is emptied so that the caller does not read
  // old entries.
  if (square >= 64) {
    if (list) list->count = 0;
    return 0;
  }
  return attackersOf<false>(*this, colour & 1, square, list);
}

// Looks from the square outwards in dir and judges only the first piece met. Anything else in the
// way, of either colour, blocks the attack.
bool Position::IsAttackedAlong(std::uint8_t attacker, std::uint8_t from, std::uint8_t dir) const {
  // Codes that have no step are not directions and are refused before they are used in the scan.
  if (from >= 64 || dir > 10 || directionStep[dir] == 0) return false;
  if (!lineHasSlider(*this, attacker, from, dir)) return false;
  const std::uint8_t t = firstPiece(board, from, dir);
  if (t == NO_SQUARE) return false;
  const std::uint8_t code = board[t];
  if (code == makePiece(attacker, QUEEN)) return true;
  if (isOrthogonal(dir)) return code == makePiece(attacker, ROOK);
  return code == makePiece(attacker, BISHOP);
}

// Fills pinned, indexed by place in the mover's piece list, with the direction from the king to
// the pinned piece, or 0 for a piece that is free. With the king on e1, an own rook on e3 and an
// enemy rook on e8, the e3 rook's entry becomes DIR_N. The entries fit only the present position,
// so this must run again after a move before anyone reads them.
void Position::CalcPins() {
  std::memset(pinned, 0, sizeof pinned);
  const std::uint8_t s = sideToMove, o = s ^ 1;
  if (material[makePiece(s, KING)] == 0) return;
  const std::uint8_t k = pieceList[s][0];
  static constexpr std::uint8_t order[8] = {DIR_N,  DIR_S,  DIR_W,  DIR_E,
                                            DIR_NW, DIR_SE, DIR_NE, DIR_SW};
  const std::uint8_t Q = makePiece(o, QUEEN);
  for (std::uint8_t d : order) {
    if (!lineHasSlider(*this, o, k, d)) continue;
    const std::uint8_t own = firstPiece(board, k, d);
    // If the first piece from the king is an enemy, there is no pin on this line; it may be a
    // check, which is found elsewhere.
    if (own == NO_SQUARE || !isOwn(board[own], s)) continue;
    const std::uint8_t beyond = firstPiece(board, own, d);
    if (beyond == NO_SQUARE) continue;
    const std::uint8_t code = board[beyond];
    const bool pinner =
        code == Q || (isOrthogonal(d) ? code == makePiece(o, ROOK) : code == makePiece(o, BISHOP));
    if (pinner) pinned[listIndex[own]] = d;
  }
}

// Tells whether the side to move stands in check. Given the move just played, it looks only at
// what that move can have changed, which is right only if this king was not in check before it.
// Without a usable move it falls back on the full attack scan.
bool Position::IsKingInCheck(const ChessMove* lastMove) const {
  const std::uint8_t s = sideToMove, o = s ^ 1;
  if (material[makePiece(s, KING)] == 0) return false;
  const std::uint8_t k = pieceList[s][0];
  if (!lastMove || lastMove->from >= 64 || lastMove->to >= 64 || lastMove->from == lastMove->to)
    return isAttacked(*this, o, k);
  const ChessMove& m = *lastMove;
  // The type is read from the board, so a pawn that has just promoted is judged as the new piece,
  // while m.piece below still names the pawn.
  const std::uint8_t moved = board[m.to];
  if (!isOwn(moved, o)) return isAttacked(*this, o, k);
  const std::uint8_t t = pieceType(moved);
  // Castling and en passant move a second piece or empty a second square.
  if (t == KING && squareFile(m.from) == 4 && (squareFile(m.to) == 2 || squareFile(m.to) == 6))
    return isAttacked(*this, o, k);
  // In an ordinary capture the captured piece stands on the to square, a rank away from the pawn's
  // start. In e5xd6 en passant it stood on d5, the same rank as e5, and its removal can open a
  // line that the two tests below do not look at.
  if (pieceType(m.piece) == PAWN && squareFile(m.from) != squareFile(m.to) &&
      squareRank(m.captureSquare) == squareRank(m.from))
    return isAttacked(*this, o, k);
  bool check = false;
  switch (t) {
    case PAWN: {
      const std::uint8_t P = makePiece(o, PAWN);
      if (o == WHITE) {
        // The king's square is the target, so White pawns that check it stand diagonally below.
        const std::uint8_t a = stepTable[k][DIR_SW], b = stepTable[k][DIR_SE];
        check = (a != NO_SQUARE && board[a] == P) || (b != NO_SQUARE && board[b] == P);
      } else {
        const std::uint8_t a = stepTable[k][DIR_NW], b = stepTable[k][DIR_NE];
        check = (a != NO_SQUARE && board[a] == P) || (b != NO_SQUARE && board[b] == P);
      }
      break;
    }
    case KNIGHT: {
      const unsigned df = fileRankDistance[squareFile(k)][squareFile(m.to)];
      const unsigned dr = fileRankDistance[squareRank(k)][squareRank(m.to)];
      check = (df == 1 && dr == 2) || (df == 2 && dr == 1);
      break;
    }
    case QUEEN:
    case ROOK:
    case BISHOP: {
      // The direction runs from the king to the moved piece, and 0 means that no line joins them.
      // IsAttackedAlong then makes sure that nothing stands between.
      const std::uint8_t d = directionTable[k][m.to];
      if (d && (t == QUEEN || (t == ROOK ? isOrthogonal(d) : isDiagonal(d))))
        check = IsAttackedAlong(o, k, d);
      break;
    }
    default: break;
  }
  if (check) return true;
  // What is left is a discovered check through the vacated square. With the king on e8 and a rook
  // on e1, a knight going from e4 to c3 opens the e-file: the direction from e8 to e4 is south,
  // and the first piece that way is now the rook.
  const std::uint8_t d = directionTable[k][m.from];
  return d != 0 && IsAttackedAlong(o, k, d);
}

// Accepts the two squares in either order and looks only at the pawn and the two ranks. Whether
// the pawn can reach the other square is not tested, so a7 with h8 also answers true.
bool Position::IsPromotion(std::uint8_t a, std::uint8_t b) const {
  if (a >= 64 || b >= 64) return false;
  const std::uint8_t s = sideToMove;
  const std::uint8_t P = makePiece(s, PAWN);
  const std::uint8_t seventh = s == WHITE ? 6 : 1, eighth = kLastRank[s];
  return (board[a] == P && squareRank(a) == seventh && squareRank(b) == eighth) ||
         (board[b] == P && squareRank(b) == seventh && squareRank(a) == eighth);
}

// ---------------------------------------------------------------------------
// Board trials: make a move on the board only (counts untouched: the attack
// scans read the board and use the counts only to skip lines, and the pieces
// moved or removed here never decide such a skip wrongly), test the own king,
// put everything back.

bool Position::TryKingMove(std::uint8_t from, std::uint8_t to) {
  // The from square must be empty during the test, or the king would shield itself. A king on e4
  // checked by a rook on e8 would otherwise seem able to step back to e3.
  const std::uint8_t king = board[from], saved = board[to];
  board[from] = EMPTY;
  board[to] = king;
  // The test names the to square because the piece list still holds the king's old one. The enemy
  // king is not seen here; GenerateKingMoves rules it out first.
  const bool ok = !isAttacked(*this, sideToMove ^ 1, to);
  board[from] = king;
  board[to] = saved;
  return ok;
}

// Tried on the board because two pawns leave one rank at once, which CalcPins cannot see. With the
// king on a5, a Black pawn on d5, a White pawn on e5 and a Black rook on h5, e5xd6 clears both
// pawns and exposes the king, yet the e5 pawn is not marked as pinned.
bool Position::TryEnPassant(std::uint8_t from, std::uint8_t to) {
  const std::uint8_t s = sideToMove;
  const std::uint8_t passed = s == WHITE ? to - 8 : to + 8;
  if (board[passed] != makePiece(s ^ 1, PAWN) || board[to] != EMPTY) return false;
  const std::uint8_t pawn = board[from];
  board[from] = EMPTY;
  board[to] = pawn;
  board[passed] = EMPTY;
  const bool ok = !isAttacked(*this, s ^ 1, pieceList[s][0]);
  board[from] = pawn;
  board[to] = EMPTY;
  board[passed] = makePiece(s ^ 1, PAWN);
  return ok;
}

// For pieces other than the king: the square tested comes from the piece list, which a trial
// leaves alone.
bool Position::TryMove(std::uint8_t from, std::uint8_t to) {
  const std::uint8_t piece = board[from], saved = board[to];
  board[from] = EMPTY;
  board[to] = piece;
  const bool ok = !isAttacked(*this, sideToMove ^ 1, pieceList[sideToMove][0]);
  board[from] = piece;
  board[to] = saved;
  return ok;
}

// ---------------------------------------------------------------------------
// Generators

void Position::AddPromotions(MoveList& list, std::uint8_t from, std::uint8_t to) {
  AddMove(list, from, to, QUEEN);
  AddMove(list, from, to, ROOK);
  AddMove(list, from, to, BISHOP);
  AddMove(list, from, to, KNIGHT);
}

// Walks until the first piece or the edge. An empty square outside targets is passed over but does
// not stop the walk, so a slider can still reach a blocking square further along.
void Position::GenerateSliderAlong(MoveList& list, std::uint8_t sq, std::uint8_t dir,
                                   SquareSet targets, bool capturesOnly) {
  const std::uint8_t s = sideToMove;
  std::uint8_t cur = stepTable[sq][dir];
  while (cur != NO_SQUARE) {
    const std::uint8_t code = board[cur];
    if (code == EMPTY) {
      if (!capturesOnly && inSet(targets, cur)) AddMove(list, sq, cur);
      cur = stepTable[cur][dir];
      continue;
    }
    if (isEnemy(code, s) && inSet(targets, cur)) AddMove(list, sq, cur);
    return;
  }
}

// Kings and pawns fall through to the default and yield nothing, as they have generators of their
// own. Pins are not looked at here either; the callers deal with them.
void Position::GeneratePieceMoves(std::uint8_t square, MoveList& list, SquareSet targets,
                                  bool capturesOnly) {
  const std::uint8_t s = sideToMove;
  switch (pieceType(board[square])) {
    case KNIGHT:
      for (const std::uint8_t* t = knightTargets[square]; *t != NO_SQUARE; ++t) {
        const std::uint8_t code = board[*t];
        if (code == EMPTY ? !capturesOnly : isEnemy(code, s))
          if (inSet(targets, *t)) AddMove(list, square, *t);
      }
      break;
    case ROOK:
      for (std::uint8_t d : kRookDirs) GenerateSliderAlong(list, square, d, targets, capturesOnly);
      break;
    case BISHOP:
      for (std::uint8_t d : kBishopDirs)
        GenerateSliderAlong(list, square, d, targets, capturesOnly);
      break;
    case QUEEN:
      for (std::uint8_t d : kRookDirs) GenerateSliderAlong(list, square, d, targets, capturesOnly);
      for (std::uint8_t d : kBishopDirs)
        GenerateSliderAlong(list, square, d, targets, capturesOnly);
      break;
    default: break;
  }
}

void Position::GeneratePawnMoves(std::uint8_t square, MoveList& list, std::uint8_t allowedDir,
                                 SquareSet targets, std::uint8_t mode) {
  // allowedDir is 0 for a free pawn, otherwise its pin direction from the king; moves along that
  // line either way are kept. Bit 2 of mode admits pushes, promotions by a push included, while
  // captures come out without it.
  const std::uint8_t s = sideToMove;
  const std::uint8_t fwd = kForward[s];
  const std::uint8_t lastRank = kLastRank[s];
  const bool pushAllowed =
      allowedDir == 0 || allowedDir == fwd || allowedDir == oppositeDirection[fwd];
  if ((mode & 2) && pushAllowed) {
    const std::uint8_t a = stepTable[square][fwd];
    if (a != NO_SQUARE && board[a] == EMPTY) {
      // A first square outside targets does not rule out the double step. With the king on h4 and
      // a rook checking from a4, a pawn on e2 cannot help on e3 but can block on e4.
      if (inSet(targets, a)) {
        if (squareRank(a) == lastRank)
          AddPromotions(list, square, a);
        else
          AddMove(list, square, a);
      }
      if (squareRank(square) == kStartRank[s]) {
        const std::uint8_t b = stepTable[a][fwd];
        if (board[b] == EMPTY && inSet(targets, b)) AddMove(list, square, b);
      }
    }
  }
  for (std::uint8_t d : {kLeftCapture[s], kRightCapture[s]}) {
    // A pawn pinned on a diagonal may still take along it, the pinning piece included; one pinned
    // on a file or rank fails this for both captures.
    if (allowedDir != 0 && allowedDir != d && allowedDir != oppositeDirection[d]) continue;
    const std::uint8_t t = stepTable[square][d];
    if (t == NO_SQUARE || !inSet(targets, t)) continue;
    // An enemy piece on the square makes an ordinary capture. An empty one counts only if it is
    // epSquare and TryEnPassant finds the king unexposed.
    if (isEnemy(board[t], s)) {
      if (squareRank(t) == lastRank)
        AddPromotions(list, square, t);
      else
        AddMove(list, square, t);
    } else if (t == epSquare && TryEnPassant(square, t)) {
      AddMove(list, square, t);
    }
  }
}

// Does not test whether the king is in check now, so callers must have settled that: GenerateMoves
// comes here past its check test or on the caller's word, and IsLegalMove tests the king's square
// first.
void Position::GenerateCastling(MoveList& list) {
  const std::uint8_t s = sideToMove, o = s ^ 1;
  const std::uint8_t k = pieceList[s][0];
  const std::uint8_t home = s == WHITE ? 4 : 60;
  if (material[makePiece(s, KING)] == 0 || k != home) return;
  const std::uint8_t rook = makePiece(s, ROOK);
  const std::uint8_t ek = pieceList[o][0];
  const std::uint8_t kingSide = s == WHITE ? CASTLE_WHITE_KINGSIDE : CASTLE_BLACK_KINGSIDE;
  const std::uint8_t queenSide = s == WHITE ? CASTLE_WHITE_QUEENSIDE : CASTLE_BLACK_QUEENSIDE;
  // Without strictCastling the stored rights are ignored, and a king and rook on their home
  // squares are enough.
  if (!strictCastling || (castling & kingSide)) {
    // For White these are f1, g1 and h1. One test against the enemy king will do: a king touching
    // f1 from e2 or f2 would also touch e1, and one on g2 touches g1.
    const std::uint8_t f = k + 1, g = k + 2, h = k + 3;
    if (board[f] == EMPTY && board[g] == EMPTY && board[h] == rook && !isAttacked(*this, o, g) &&
        !isAttacked(*this, o, f) && !KingsAdjacent(g, ek))
      AddMove(list, k, g);
  }
  if (!strictCastling || (castling & queenSide)) {
    // The b square must be empty for the rook to pass, but it may be attacked, as the king does
    // not cross it.
    const std::uint8_t d = k - 1, c = k - 2, b = k - 3, a = k - 4;
    if (board[c] == EMPTY && board[d] == EMPTY && board[b] == EMPTY && board[a] == rook &&
        !isAttacked(*this, o, c) && !isAttacked(*this, o, d) && !KingsAdjacent(c, ek))
      AddMove(list, k, c);
  }
}

// Each step is tried on the board, so this serves both in and out of check. Castling needs mode
// bit 2 as well as castlingAllowed, which the evasions pass as false.
void Position::GenerateKingMoves(MoveList& list, std::uint8_t mode, bool castlingAllowed) {
  const std::uint8_t s = sideToMove, o = s ^ 1;
  const std::uint8_t k = pieceList[s][0];
  const std::uint8_t ek = pieceList[o][0];
  for (const std::uint8_t* t = kingTargets[k]; *t != NO_SQUARE; ++t) {
    const std::uint8_t code = board[*t];
    if (code == EMPTY ? !(mode & 2) : !isEnemy(code, s)) continue;
    // The attack scan does not count kings, so this is the only test that keeps the two apart.
    if (KingsAdjacent(*t, ek)) continue;
    if (TryKingMove(k, *t)) AddMove(list, k, *t);
  }
  if ((mode & 2) && castlingAllowed) GenerateCastling(list);
}

// Needs up-to-date pins and the complete list of checkers. One checker can be taken or blocked;
// with two, no single move of another piece answers both, so only the king moves.
void Position::GenerateEvasions(MoveList& list, std::uint8_t type, std::uint8_t mode,
                                const SquareList& attackers) {
  const std::uint8_t s = sideToMove;
  const std::uint8_t k = pieceList[s][0];
  if (attackers.count == 1) {
    const std::uint8_t a = attackers.squares[0];
    SquareSet targets = bit(a);
    // For a rook on e8 (60) checking a king on e1 (4), the targets are 60 and the squares between:
    // 12, 20, 28, 36, 44 and 52. A knight's check gives direction 0, leaving its own square as the
    // only target.
    const std::uint8_t d = directionTable[k][a];
    if (d) {
      for (std::uint8_t sq = stepTable[k][d]; sq != a && sq != NO_SQUARE; sq = stepTable[sq][d])
        targets |= bit(sq);
    }
    const std::uint32_t n = pieceCount[s];
    for (std::uint32_t i = 1; i < n; ++i) {
      // A pinned piece cannot answer a check from elsewhere: its pin line meets the checking line
      // only at the king.
      if (pinned[i]) continue;
      const std::uint8_t sq = pieceList[s][i];
      const std::uint8_t t = pieceType(board[sq]);
      if (type != ALL_PIECES && t != type) continue;
      if (t == PAWN)
        GeneratePawnMoves(sq, list, 0, targets, mode);
      else
        GeneratePieceMoves(sq, list, targets, !(mode & 2));
    }
    // When the checker is the pawn that has just made a double step, it can also be taken en
    // passant. The to square is then not its own, so the pass above, aimed at the checker's
    // square, would miss the capture.
    if (epSquare != NO_SQUARE && (type == ALL_PIECES || type == PAWN) &&
        a == (s == WHITE ? epSquare - 8 : epSquare + 8)) {
      // With this single target only en-passant captures can come out: the square directly behind
      // it holds the checking pawn, so no own pawn can push there.
      const SquareSet epTarget = bit(epSquare);
      for (std::uint32_t i = 1; i < n; ++i) {
        if (pinned[i]) continue;
        const std::uint8_t sq = pieceList[s][i];
        if (pieceType(board[sq]) == PAWN) GeneratePawnMoves(sq, list, 0, epTarget, mode);
      }
    }
  }
  if (type == ALL_PIECES || type == KING) GenerateKingMoves(list, mode, false);
}

// Fills the caller's list, or legalMoves when list is null. Passing checkTest as false is the
// caller's word that the king is not in check; pins alone would then let through moves that ignore
// a check.
void Position::GenerateMoves(MoveList* list, std::uint8_t type, std::uint8_t mode, bool checkTest) {
  const bool full = type == ALL_PIECES && mode == GEN_ALL;
  // Only a request for the whole move list may be answered from the cache. A count of 0 means that
  // nothing is stored, so a position without moves is worked out again each time.
  if (full && legalMoves.count != 0) {
    if (list && list != &legalMoves) {
      list->count = legalMoves.count;
      std::memcpy(list->moves, legalMoves.moves, sizeof(ChessMove) * legalMoves.count);
    }
    return;
  }
  MoveList& out = list ? *list : legalMoves;
  out.count = 0;
  if (!bothKingsPresent(*this)) return;
  CalcPins();
  const std::uint8_t s = sideToMove;
  if (checkTest) {
    SquareList attackers;
    if (attackersOf<false>(*this, s ^ 1, pieceList[s][0], &attackers) != 0) {
      GenerateEvasions(out, type, mode, attackers);
      return;  // evasions into a caller's list are not cached
    }
  }
  const bool capturesOnly = !(mode & 2);
  const std::uint32_t n = pieceCount[s];
  // Slot 0 is the king, whose moves are added after those of the other pieces.
  for (std::uint32_t i = 1; i < n; ++i) {
    const std::uint8_t sq = pieceList[s][i];
    const std::uint8_t t = pieceType(board[sq]);
    if (type != ALL_PIECES && t != type) continue;
    const std::uint8_t d = pinned[i];
    if (!d) {
      if (t == PAWN)
        GeneratePawnMoves(sq, out, 0, ALL_SQUARES, mode);
      else
        GeneratePieceMoves(sq, out, ALL_SQUARES, capturesOnly);
      continue;
    }
    // A pinned piece stays on its line. A knight, a rook pinned on a diagonal or a bishop pinned
    // on a file or rank has no move there and adds nothing.
    if (t == PAWN) {
      GeneratePawnMoves(sq, out, d, ALL_SQUARES, mode);
    } else if (t == QUEEN || (t == ROOK && isOrthogonal(d)) || (t == BISHOP && isDiagonal(d))) {
      GenerateSliderAlong(out, sq, d, ALL_SQUARES, capturesOnly);
      // Back towards the king the first piece met is the king itself, so that direction holds
      // quiet moves only and is left out when captures are wanted.
      if (!capturesOnly) GenerateSliderAlong(out, sq, oppositeDirection[d], ALL_SQUARES, false);
    }
  }
  if (type == ALL_PIECES || type == KING) GenerateKingMoves(out, mode, true);
  if (full && list && list != &legalMoves) {
    legalMoves.count = out.count;
    std::memcpy(legalMoves.moves, out.moves, sizeof(ChessMove) * out.count);
  }
}

// Counts the legal moves of one kind of piece, queen to knight, onto a square, and lists them if a
// list is given. Pins and checks are settled by TryMove for each candidate, so CalcPins need not
// have run.
unsigned Position::GenerateMovesTo(MoveList* list, std::uint8_t type, std::uint8_t square) {
  if (list) list->count = 0;
  const std::uint8_t s = sideToMove;
  if (square >= 64 || type < QUEEN || type > KNIGHT || !bothKingsPresent(*this)) return 0;
  if (isOwn(board[square], s) || pieceCount[s] <= 1) return 0;
  const std::uint8_t code = makePiece(s, type);
  const unsigned total = material[code];
  if (total == 0) return 0;
  unsigned seen = 0, found = 0;
  // Stops once as many pieces of the kind have been seen as material counts, rather than walking
  // the rest of the list.
  for (std::uint32_t i = 1; i < pieceCount[s] && seen < total; ++i) {
    const std::uint8_t from = pieceList[s][i];
    if (board[from] != code) continue;
    ++seen;
    bool reaches = false;
    if (type == KNIGHT) {
      const unsigned df = fileRankDistance[squareFile(from)][squareFile(square)];
      const unsigned dr = fileRankDistance[squareRank(from)][squareRank(square)];
      reaches = (df == 1 && dr == 2) || (df == 2 && dr == 1);
    } else {
      const std::uint8_t d = directionTable[from][square];
      if (d && (type == QUEEN || (type == ROOK ? isOrthogonal(d) : isDiagonal(d)))) {
        reaches = true;
        // No edge test is needed: a non-zero direction means that the target lies on this line and
        // will be reached.
        for (std::uint8_t sq = stepTable[from][d]; sq != square; sq = stepTable[sq][d])
          if (board[sq] != EMPTY) {
            reaches = false;
            break;
          }
      }
    }
    if (!reaches || !TryMove(from, square)) continue;
    ++found;
    if (list) AddMove(*list, from, square);
  }
  return found;
}

// Mate is a check without evasions. The evasions go to a local list, so legalMoves keeps what it
// had, while pinned is recomputed because the generator reads it.
bool Position::IsCheckmate() {
  if (!bothKingsPresent(*this)) return false;
  const std::uint8_t s = sideToMove;
  SquareList attackers;
  if (attackersOf<false>(*this, s ^ 1, pieceList[s][0], &attackers) == 0) return false;
  CalcPins();
  MoveList moves;
  GenerateEvasions(moves, ALL_PIECES, GEN_ALL, attackers);
  return moves.count == 0;
}

bool Position::IsStalemate() {
  if (!bothKingsPresent(*this)) return false;
  const std::uint8_t s = sideToMove;
  // Besides telling mate from stalemate, this makes it right to skip the check test in the
  // generation below.
  if (isAttacked(*this, s ^ 1, pieceList[s][0])) return false;
  CalcPins();
  MoveList moves;
  GenerateMoves(&moves, ALL_PIECES, GEN_ALL, false);
  return moves.count == 0;
}

// Tests a move that may come from anywhere: first the piece and the shape of the move, then the
// safety of the king by playing it. The position is as before on return, apart from what is noted
// at the end.
bool Position::IsLegalMove(const ChessMove& m) {
  const std::uint8_t from = m.from, to = m.to;
  if (from >= 64 || to >= 64 || from == to || !bothKingsPresent(*this)) return false;
  const std::uint8_t s = sideToMove, o = s ^ 1;
  const std::uint8_t code = board[from];
  // The piece named in the move must be the one on the from square, so a move meant for another
  // position is mostly refused here.
  if (!isOwn(code, s) || code != m.piece || isOwn(board[to], s)) return false;
  const std::uint8_t t = pieceType(code);
  switch (t) {
    case PAWN: {
      const std::uint8_t fwd = kForward[s];
      // At the edge a step gives NO_SQUARE, which cannot equal to, since to is known to be below
      // 64.
      const std::uint8_t one = stepTable[from][fwd];
      bool shape = false;
      if (to == one && board[to] == EMPTY) {
        shape = true;
      } else if (squareRank(from) == kStartRank[s] && one != NO_SQUARE && board[one] == EMPTY &&
                 to == stepTable[one][fwd] && board[to] == EMPTY) {
        shape = true;
      } else if (to == stepTable[from][kLeftCapture[s]] ||
                 to == stepTable[from][kRightCapture[s]]) {
        shape =
            isEnemy(board[to], s) || (to == epSquare && board[to] == EMPTY &&
                                      board[s == WHITE ? to - 8 : to + 8] == makePiece(o, PAWN));
      }
      if (!shape) return false;
      const bool last = squareRank(to) == kLastRank[s];
      // A pawn reaching the last rank must name a piece, and one that stops short must not.
      if (last ? !m.IsPromotion() : m.promotion != EMPTY) return false;
      break;
    }
    case KNIGHT: {
      if (m.promotion != EMPTY) return false;
      const unsigned df = fileRankDistance[squareFile(from)][squareFile(to)];
      const unsigned dr = fileRankDistance[squareRank(from)][squareRank(to)];
      if (!((df == 1 && dr == 2) || (df == 2 && dr == 1))) return false;
      break;
    }
    case QUEEN:
    case ROOK:
    case BISHOP: {
      if (m.promotion != EMPTY) return false;
      const std::uint8_t d = directionTable[from][to];
      if (!d || (t == ROOK && !isOrthogonal(d)) || (t == BISHOP && !isDiagonal(d))) return false;
      for (std::uint8_t sq = stepTable[from][d]; sq != to; sq = stepTable[sq][d])
        if (board[sq] != EMPTY) return false;
      break;
    }
    case KING: {
      if (m.promotion != EMPTY) return false;
      // A king move of more than one step can only be castling. It is accepted if GenerateCastling
      // offers it; that already tests the squares crossed, so no trial follows.
      if (!KingsAdjacent(from, to)) {
        if (isAttacked(*this, o, from)) return false;
        MoveList castles;
        castles.count = 0;
        GenerateCastling(castles);
        for (const ChessMove& c : castles)
          if (c.from == from && c.to == to) return true;
        return false;
      }
      if (KingsAdjacent(to, pieceList[o][0])) return false;
      break;
    }
    default: return false;
  }
  // Make the move, look at the own king, take it back; the cache survives.
  const std::uint32_t cached = legalMoves.count;
  // The trial is a copy because PlayMove writes its undo data into the move. Playing and taking
  // back only set the cache's count to 0 and leave its moves alone, so putting the count back
  // revives it.
  ChessMove trial = m;
  PlayMove(trial);
  const bool ok = !isAttacked(*this, o, pieceList[s][0]);
  TakeBackMove(trial);
  legalMoves.count = cached;
  return ok;
}

// ---------------------------------------------------------------------------
// Making and taking back moves

void Position::PlayMove(ChessMove& m) {
  // Plays the move without testing it. Everything TakeBackMove cannot work out again is stored in
  // m first, so the same object must be kept for the way back.
  const std::uint8_t s = sideToMove, o = s ^ 1;
  const std::uint8_t from = m.from, to = m.to;
  m.pieceIndex = listIndex[from];
  m.captureSquare = to;
  m.captured = board[to];
  m.savedCastling = castling;
  m.savedEpSquare = epSquare;
  m.savedHalfMoveClock = halfMoveClock;
  ++ply;
  ++halfMoveClock;
  legalMoves.count = 0;

  // The to square holds the mover's own piece here, so the capture noted above is cleared. Board,
  // lists and hash stay as they are, while ply and the half-move clock have gone up.
  if (from == to) {  // null move
    m.captured = EMPTY;
    epSquare = NO_SQUARE;
    sideToMove = o;
    return;
  }

  std::uint8_t piece = board[from];
  m.piece = piece;
  const std::uint8_t type = pieceType(piece);

  std::uint8_t captured = m.captured;
  std::uint8_t capSq = to;
  if (type == PAWN && captured == EMPTY && squareFile(from) != squareFile(to)) {
    // En passant: the passed pawn stands behind the to square. Only a pawn
    // of the other side is ever taken there.
    const int passed = s == WHITE ? to - 8 : to + 8;
    if (passed >= 0 && passed < 64 && board[passed] == makePiece(o, PAWN)) {
      capSq = static_cast<std::uint8_t>(passed);
      captured = board[passed];
      m.captureSquare = capSq;
      m.captured = captured;
    }
  }

  // The captured piece goes first, while listIndex still gives its slot and before the mover
  // arrives on the square.
  if (captured != EMPTY) {
    const std::uint8_t idx = listIndex[capSq];
    m.capturedIndex = idx;
    // The last entry fills the gap, so the list stays dense. With 5 pieces and slot 2 taken, the
    // entry in slot 4 moves to slot 2 and the count becomes 4. This alters the order of the list,
    // which TakeBackMove must undo exactly.
    const std::uint32_t last = pieceCount[o] - 1;
    const std::uint8_t lastSq = pieceList[o][last];
    pieceList[o][idx] = lastSq;
    listIndex[lastSq] = idx;
    pieceCount[o] = last;
    --material[captured];
    AddCounts(captured, capSq, -1);
    board[capSq] = EMPTY;
    const std::uint32_t k = hashKeys[captured][capSq];
    hash ^= k;
    if (pieceType(captured) == PAWN) pawnHash ^= k;
    halfMoveClock = 0;
  }

  // The pawn is exchanged on its from square and the new piece then makes the move. It keeps the
  // pawn's list slot, so pieceCount does not change; pawnHash loses the pawn and gains nothing.
  if (type == PAWN && m.IsPromotion()) {
    const std::uint8_t promoted = makePiece(s, m.promotion);
    --material[piece];
    AddCounts(piece, from, -1);
    hash ^= hashKeys[piece][from];
    pawnHash ^= hashKeys[piece][from];
    board[from] = promoted;
    ++material[promoted];
    AddCounts(promoted, from, 1);
    hash ^= hashKeys[promoted][from];
    piece = promoted;
  }

  MovePieceOnBoard(from, to);

  // A king moving two squares towards a rook on its corner is castling, so the rook follows: for
  // White 7 goes to 5, or 0 goes to 3.
  if (type == KING) {
    if (to == from + 2 && board[from + 3] == makePiece(s, ROOK))
      MovePieceOnBoard(from + 3, from + 1);
    else if (to + 2 == from && board[from - 4] == makePiece(s, ROOK))
      MovePieceOnBoard(from - 4, from - 1);
  }

  if (castling) {
    // 12 keeps Black's two rights and 3 keeps White's. The corner masks work on both squares, so a
    // rook taking from h1 to h8 ends the king-side right of both sides.
    if (type == KING) castling &= s == WHITE ? 12 : 3;
    castling &= kCastleMask.v[from] & kCastleMask.v[to];
  }

  // The right to take en passant lasts for one reply, so it is dropped before a new one may be
  // set.
  epSquare = NO_SQUARE;
  if (type == PAWN) {
    halfMoveClock = 0;
    // A double step from e2 (12) to e4 (28) gives e3 (20), but only if an enemy pawn stands on d4
    // or f4. Whether that pawn may legally take is left to TryEnPassant.
    if (to == from + 16 || from == to + 16) {
      const std::uint8_t enemyPawn = makePiece(o, PAWN);
      const std::uint8_t w = stepTable[to][DIR_W], e = stepTable[to][DIR_E];
      if ((w != NO_SQUARE && board[w] == enemyPawn) || (e != NO_SQUARE && board[e] == enemyPawn))
        epSquare = static_cast<std::uint8_t>((from + to) / 2);
    }
  }
  sideToMove = o;
}

// Undoes the last move played, and only that one: the lists, counts and hash must stand as
// PlayMove left them. The steps run in reverse order, and the hash returns by applying the same
// keys again.
void Position::TakeBackMove(const ChessMove& m) {
  epSquare = m.savedEpSquare;
  castling = m.savedCastling;
  halfMoveClock = m.savedHalfMoveClock;
  --ply;
  sideToMove ^= 1;
  legalMoves.count = 0;
  const std::uint8_t from = m.from, to = m.to;
  if (from == to) return;
  const std::uint8_t s = sideToMove, o = s ^ 1;
  const std::uint8_t type = pieceType(m.piece);

  // The rook goes back before the king. It is found next to the king's from square, where castling
  // put it.
  if (type == KING) {
    if (to == from + 2 && board[from + 1] == makePiece(s, ROOK))
      MovePieceOnBoard(from + 1, from + 3);
    else if (to + 2 == from && board[from - 1] == makePiece(s, ROOK))
      MovePieceOnBoard(from - 1, from - 4);
  }

  MovePieceOnBoard(to, from);

  // The piece is back on its from square but still the promoted one, so it is turned into a pawn
  // there, the mirror of the exchange in PlayMove.
  if (type == PAWN && m.IsPromotion()) {
    const std::uint8_t promoted = board[from];
    const std::uint8_t pawn = makePiece(s, PAWN);
    --material[promoted];
    AddCounts(promoted, from, -1);
    hash ^= hashKeys[promoted][from];
    board[from] = pawn;
    ++material[pawn];
    AddCounts(pawn, from, 1);
    hash ^= hashKeys[pawn][from];
    pawnHash ^= hashKeys[pawn][from];
  }

  const std::uint8_t captured = m.captured;
  if (captured != EMPTY) {
    const std::uint8_t capSq = m.captureSquare;
    const std::uint8_t idx = m.capturedIndex;
    // n is the slot freed by the capture. With slot 2 taken out of 5, n is 4: the entry now in
    // slot 2 returns to slot 4 and the captured piece gets slot 2 again. If it was the last entry,
    // idx equals n and nothing has to move. The restored order keeps later move lists the same.
    const std::uint32_t n = pieceCount[o];
    if (idx < n) {
      const std::uint8_t movedSq = pieceList[o][idx];
      pieceList[o][n] = movedSq;
      listIndex[movedSq] = static_cast<std::uint8_t>(n);
    }
    pieceList[o][idx] = capSq;
    listIndex[capSq] = idx;
    pieceCount[o] = n + 1;
    board[capSq] = captured;
    ++material[captured];
    AddCounts(captured, capSq, 1);
    const std::uint32_t k = hashKeys[captured][capSq];
    hash ^= k;
    if (pieceType(captured) == PAWN) pawnHash ^= k;
  }
}
