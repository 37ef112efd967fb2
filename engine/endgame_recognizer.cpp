#include "engine/endgame_recognizer.h"

#include <cstdint>
#include <iterator>

#include "core/position.h"

namespace EndgameRecognizer {
namespace {

using Sq = std::uint8_t;

constexpr int fileOf(int sq) { return sq & 7; }
constexpr int rankOf(int sq) { return sq >> 3; }
constexpr int absDiff(int a, int b) { return a > b ? a - b : b - a; }
constexpr int distance(int a, int b) {
  const int df = absDiff(fileOf(a), fileOf(b)), dr = absDiff(rankOf(a), rankOf(b));
  return df > dr ? df : dr;
}
constexpr bool adjacent(int a, int b) { return distance(a, b) <= 1; }
constexpr bool onEdge(int sq) {
  return fileOf(sq) == 0 || fileOf(sq) == 7 || rankOf(sq) == 0 || rankOf(sq) == 7;
}
constexpr int mirrorRank(int sq) { return sq ^ 56; }
constexpr int mirrorFile(int sq) { return sq ^ 7; }
constexpr int swapRankFile(int sq) { return fileOf(sq) * 8 + rankOf(sq); }

// "a1" .. "h8" at compile time.
constexpr Sq sq(const char* name) { return Sq((name[1] - '1') * 8 + (name[0] - 'a')); }

// A blank-separated list of square names as a set of bits, at compile time.
constexpr std::uint64_t squareSet(const char* text) {
  std::uint64_t set = 0;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    set |= std::uint64_t{1} << sq(p);
    p += 2;
  }
  return set;
}

// A win for the strong side: S as a lower bound when it is to move, -S as an
// upper bound for the weak side to move.
constexpr std::int32_t win(int score, bool strongToMove) {
  return strongToMove ? makeResult(score, kKindLower) : makeResult(-score, kKindUpper);
}

// The one piece of the code in the colour's list (the first when several).
Sq findPiece(const Position& pos, std::uint8_t code) {
  const std::uint8_t colour = pieceColour(code);
  for (std::uint32_t i = 1; i < pos.pieceCount[colour]; ++i)
    if (pos.board[pos.pieceList[colour][i]] == code) return pos.pieceList[colour][i];
  return NO_SQUARE;
}

// The squares of the position seen with `strong` as White: ranks mirrored
// when the strong side is Black.
struct Normal {
  bool flip;
  int operator()(int square) const { return flip ? mirrorRank(square) : square; }
};

// ---------------------------------------------------------------------------

std::int32_t cornerRule(const Position& pos) {
  const int k = pos.KingSquare(pos.sideToMove ^ 1);
  if (k == 0 || k == 7 || k == 56 || k == 63) return kUnknown;
  return kDraw;
}

std::int32_t ruleKPK(const Position& pos, std::uint8_t strong) {
  const Normal n{strong == BLACK};
  const int wk = n(pos.KingSquare(strong)), bk = n(pos.KingSquare(strong ^ 1));
  const int pawn = n(findPiece(pos, makePiece(strong, PAWN)));
  const bool whiteToMove = pos.sideToMove == strong;
  const int p = rankOf(pawn);
  const int score = 500 + 5 * p;
  if (rankOf(bk) <= p) {
    if (whiteToMove && rankOf(bk) < p) return win(score, true);
    if (!whiteToMove && rankOf(bk) + 1 < p) return win(score, false);
    return kUnknown;
  }
  const int dW = distance(wk, pawn);
  const int dB = distance(bk, pawn) + (whiteToMove ? 1 : 0);
  if (dB + 1 < dW && p + dB <= 8) return kDraw;
  const bool inFront = fileOf(bk) == fileOf(pawn);
  if (fileOf(pawn) == 0 || fileOf(pawn) == 7) return inFront ? kDraw : kUnknown;
  int keyRank = p + 2;
  if (inFront && p < 5) {
    if (rankOf(bk) == p + 1 || rankOf(bk) == p + 2) return kDraw;
  } else if (inFront && p == 5) {
    if (rankOf(bk) == 6) return kDraw;
    keyRank = 7;
  }
  if (rankOf(wk) == keyRank && dB > dW && absDiff(fileOf(wk), fileOf(pawn)) <= 1)
    return win(score, whiteToMove);
  if (fileOf(wk) == fileOf(pawn) && rankOf(wk) == p + 1 && inFront && rankOf(bk) == p + 3)
    return whiteToMove && p < 4 ? kDraw : win(score, whiteToMove);
  return kUnknown;
}

// Two bishops. The bonus for the defending king's distance e from the
// nearest corner is subtracted, as in KBNK: the score rises as the king is
// driven into a corner.
std::int32_t ruleKBBK(const Position& pos, std::uint8_t strong) {
  const std::uint8_t bishop = makePiece(strong, BISHOP);
  if (pos.squareColourCount[bishop][0] == 2 || pos.squareColourCount[bishop][1] == 2) return kDraw;
  const int wk = pos.KingSquare(strong), bk = pos.KingSquare(strong ^ 1);
  const bool strongToMove = pos.sideToMove == strong;
  if (!strongToMove) {
    for (std::uint32_t i = 1; i < pos.pieceCount[strong]; ++i)
      if (adjacent(bk, pos.pieceList[strong][i])) return kUnknown;
    if (onEdge(bk) && distance(wk, bk) == 2) return kUnknown;
  }
  const int rankEdge = rankOf(bk) < 4 ? rankOf(bk) : 7 - rankOf(bk);
  const int fileEdge = fileOf(bk) < 4 ? fileOf(bk) : 7 - fileOf(bk);
  const int e = rankEdge > fileEdge ? rankEdge : fileEdge;
  return win(900 - 25 * e - 10 * distance(wk, bk), strongToMove);
}

std::int32_t ruleKBNK(const Position& pos, std::uint8_t strong) {
  const int wk = pos.KingSquare(strong), bk = pos.KingSquare(strong ^ 1);
  const int bishop = findPiece(pos, makePiece(strong, BISHOP));
  const int knight = findPiece(pos, makePiece(strong, KNIGHT));
  const bool strongToMove = pos.sideToMove == strong;
  if (adjacent(bk, knight) || adjacent(bk, bishop)) return kUnknown;
  if (!strongToMove && onEdge(bk) && distance(wk, bk) == 2) return kUnknown;
  const bool dark = squareColour(Sq(bishop)) == 1;
  const int c1 = distance(bk, dark ? 0 : 7), c2 = distance(bk, dark ? 63 : 56);
  const int c = c1 < c2 ? c1 : c2;
  return win(700 - 25 * c - 10 * distance(wk, bk), strongToMove);
}

// Bishop and one to three pawns of one side, all on the rook file whose
// promotion corner the bishop does not control, against the bare king.
std::int32_t ruleKBPK(const Position& pos, std::uint8_t strong) {
  const std::uint8_t pawn = makePiece(strong, PAWN);
  const int bishop = findPiece(pos, makePiece(strong, BISHOP));
  const bool dark = squareColour(Sq(bishop)) == 1;
  // White: dark bishop with a-pawns, light with h-pawns; Black the reverse.
  const int file = (strong == WHITE) == dark ? 0 : 7;
  if (pos.fileCount[pawn][file] != pos.material[pawn]) return kUnknown;
  const int k = Normal{strong == BLACK}(pos.KingSquare(strong ^ 1));
  if (rankOf(k) >= 6 && absDiff(fileOf(k), file) <= 1) return kDraw;
  return kUnknown;
}

std::int32_t ruleKPKM(const Position& pos, std::uint8_t minorSide) {
  if (pos.sideToMove != minorSide) return makeResult(0, kKindLower);
  const int bk = pos.KingSquare(minorSide ^ 1), wk = pos.KingSquare(minorSide);
  const int pawn = findPiece(pos, makePiece(minorSide ^ 1, PAWN));
  const bool corner = bk == 0 || bk == 7 || bk == 56 || bk == 63;
  if (corner && adjacent(bk, pawn) && distance(wk, bk) == 2) return kUnknown;
  return makeResult(0, kKindUpper);
}

// The common normalisation of rook against a minor piece: the defending
// king c brought into the triangle a1-d1-d4 by mirroring and exchanging rank
// and file, every piece alike.
struct RookMinor {
  int wk, bk, rook, minor;
};
RookMinor normaliseRookMinor(const Position& pos, std::uint8_t strong, std::uint8_t minorType) {
  const Normal n{strong == BLACK};
  RookMinor r{n(pos.KingSquare(strong)), n(pos.KingSquare(strong ^ 1)),
              n(findPiece(pos, makePiece(strong, ROOK))),
              n(findPiece(pos, makePiece(strong ^ 1, minorType)))};
  int* all[4] = {&r.wk, &r.bk, &r.rook, &r.minor};
  if (rankOf(r.bk) >= 4)
    for (int* s : all) *s = mirrorRank(*s);
  if (fileOf(r.bk) >= 4)
    for (int* s : all) *s = mirrorFile(*s);
  if (fileOf(r.bk) < rankOf(r.bk))
    for (int* s : all) *s = swapRankFile(*s);
  return r;
}

std::int32_t ruleKRKB(const Position& pos, std::uint8_t strong) {
  const RookMinor r = normaliseRookMinor(pos, strong, BISHOP);
  const int c = r.bk, d = distance(r.wk, c);
  const bool guarded = adjacent(r.minor, c);
  if (pos.sideToMove != strong) {
    const bool onRookLine = fileOf(c) == fileOf(r.rook) || rankOf(c) == rankOf(r.rook);
    if (d > 2 && ((guarded && c != sq("a1") && c != sq("b1")) ||
                  (!onEdge(c) && c != sq("b2") && !onRookLine)))
      return kDraw;
    return kUnknown;
  }
  if (d > 2 && guarded && (c == sq("c2") || c == sq("c3") || c == sq("d3") || c == sq("d4")))
    return kDraw;
  return kUnknown;
}

std::int32_t ruleKRKN(const Position& pos, std::uint8_t strong) {
  const RookMinor r = normaliseRookMinor(pos, strong, KNIGHT);
  const int c = r.bk, d = distance(r.wk, c);
  const bool guarded = adjacent(r.minor, c);
  const bool onRookLine = fileOf(c) == fileOf(r.rook) || rankOf(c) == rankOf(r.rook);
  if (pos.sideToMove != strong) {
    if (c != sq("a1") && c != sq("b1") && d >= 3 && guarded) return kDraw;
    if (!onEdge(c)) {
      if (c == sq("b2")) return kUnknown;
      if (guarded && !onRookLine) return kDraw;
    }
    if (c == sq("a1") || c == sq("b1") || c == sq("c1") || c == sq("b2") ||
        adjacent(r.wk, r.minor) || !guarded || onRookLine)
      return kUnknown;
    return kDraw;
  }
  if (d <= 2 || onEdge(c) || c == sq("b2") || !guarded || onRookLine) return kUnknown;
  return kDraw;
}

// ---------------------------------------------------------------------------
// Queen or rook against a pawn: fixed tables of the attacking king's drawing
// squares, keyed by the pawn and the defending king (normalised: the pawn is
// Black's, moving down, on files a-d).

struct DrawKey {
  Sq pawn;
  Sq king;
  std::uint64_t drawSquares;
};

constexpr std::uint64_t kRanks78 = 0xFFFF000000000000ull;

constexpr DrawKey kQueenPawnDraws[] = {
    {sq("a2"), sq("b1"),
     squareSet("g1 h1 f2 g2 h2 g3 h3 f4 g4 h4 e5 f5 g5 h5 a6 c6 d6 e6 f6 g6 h6") | kRanks78},
    {sq("a2"), sq("b2"),
     squareSet("f1 g1 h1 g2 h2 f3 g3 h3 f4 g4 h4 f5 g5 h5 a6 c6 d6 e6 f6 g6 h6") | kRanks78},
    {sq("c2"), sq("c1"), squareSet("h6") | kRanks78},
    {sq("c2"), sq("d1"), squareSet("f6 g6 h6") | kRanks78},
    {sq("c2"), sq("d2"), squareSet("f6 g6 h6") | kRanks78},
};

constexpr DrawKey kRookPawnDraws[] = {
#include "engine/krkp_draws.inc"
};
static_assert(sizeof(kRookPawnDraws) / sizeof(kRookPawnDraws[0]) == 75);

std::int32_t lookUpDraw(const DrawKey* table, std::size_t n, int pawn, int king, int attacker) {
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].pawn == pawn && table[i].king == king)
      return (table[i].drawSquares >> attacker) & 1 ? kDraw : kUnknown;
  return kUnknown;
}

// Normalised squares of the heavy-piece side's king, the pawn side's king and
// the pawn: ranks mirrored when the pawn is White's, files when it stands on
// files e-h.
struct HeavyPawn {
  int wk, bk, pawn;
};
HeavyPawn normaliseHeavyPawn(const Position& pos, std::uint8_t strong) {
  const Normal n{strong == BLACK};
  HeavyPawn h{n(pos.KingSquare(strong)), n(pos.KingSquare(strong ^ 1)),
              n(findPiece(pos, makePiece(strong ^ 1, PAWN)))};
  if (fileOf(h.pawn) >= 4) {
    h.wk = mirrorFile(h.wk);
    h.bk = mirrorFile(h.bk);
    h.pawn = mirrorFile(h.pawn);
  }
  return h;
}

std::int32_t ruleKQKP(const Position& pos, std::uint8_t strong) {
  const HeavyPawn h = normaliseHeavyPawn(pos, strong);
  if (rankOf(h.pawn) != 1 || !adjacent(h.bk, h.pawn)) return kUnknown;
  return lookUpDraw(kQueenPawnDraws, std::size(kQueenPawnDraws), h.pawn, h.bk, h.wk);
}

std::int32_t ruleKRKP(const Position& pos, std::uint8_t strong) {
  const HeavyPawn h = normaliseHeavyPawn(pos, strong);
  if (!adjacent(h.bk, h.pawn) || h.pawn < 8 || h.pawn > 33) return kUnknown;
  return lookUpDraw(kRookPawnDraws, std::size(kRookPawnDraws), h.pawn, h.bk, h.wk);
}

// ---------------------------------------------------------------------------

// Counts of one side's non-king pieces by type.
struct Side {
  int q, r, b, n, p, total;
};
Side sideOf(const Position& pos, std::uint8_t c) {
  Side s{pos.material[makePiece(c, QUEEN)],  pos.material[makePiece(c, ROOK)],
         pos.material[makePiece(c, BISHOP)], pos.material[makePiece(c, KNIGHT)],
         pos.material[makePiece(c, PAWN)],   0};
  s.total = s.q + s.r + s.b + s.n + s.p;
  return s;
}

// The four-piece dispatch with `a` the side named first in the rule; false
// when the material is not of these forms.
bool fourPieces(const Position& pos, std::uint8_t a, const Side& sa, const Side& sb,
                std::int32_t& out) {
  const std::uint8_t b = a ^ 1;
  if (sa.total == 1 && sb.total == 1) {
    if (sa.p == 1 && sb.q == 1) return out = ruleKQKP(pos, b), true;
    if (sa.p == 1 && sb.r == 1) return out = ruleKRKP(pos, b), true;
    if (sa.p == 1 && (sb.b == 1 || sb.n == 1)) return out = ruleKPKM(pos, b), true;
    if (sa.r == 1 && sb.b == 1) return out = ruleKRKB(pos, a), true;
    if (sa.r == 1 && sb.n == 1) return out = ruleKRKN(pos, a), true;
    if ((sa.b == 1 || sa.n == 1) && (sb.b == 1 || sb.n == 1)) return out = cornerRule(pos), true;
    return false;
  }
  if (sa.total == 2 && sb.total == 0) {
    if (sa.b == 1 && sa.p == 1) return out = ruleKBPK(pos, a), true;
    if (sa.b == 2) return out = ruleKBBK(pos, a), true;
    if (sa.b == 1 && sa.n == 1) return out = ruleKBNK(pos, a), true;
    if (sa.n == 2) return out = cornerRule(pos), true;
  }
  return false;
}

}  // namespace

std::int32_t Recognize(const Position& pos) {
  const std::uint32_t pieces = pos.pieceCount[WHITE] + pos.pieceCount[BLACK];
  if (pieces >= 7 || pieces < 2) return kUnknown;
  if (!pos.HasBothKings()) return kUnknown;
  if (pieces == 2) return kDraw;
  const Side w = sideOf(pos, WHITE), b = sideOf(pos, BLACK);
  if (pieces == 3) {
    const Side& s = w.total ? w : b;
    const std::uint8_t strong = w.total ? WHITE : BLACK;
    if (s.b || s.n) return kDraw;
    if (s.p) return ruleKPK(pos, strong);
    return kUnknown;
  }
  if (pieces == 4) {
    std::int32_t r = kUnknown;
    if (!fourPieces(pos, WHITE, w, b, r)) fourPieces(pos, BLACK, b, w, r);
    return r;
  }
  // Five or six pieces: bishop and two or three pawns against the bare king.
  for (std::uint8_t c = WHITE; c <= BLACK; ++c) {
    const Side& s = c == WHITE ? w : b;
    const Side& o = c == WHITE ? b : w;
    if (o.total == 0 && s.b == 1 && s.p == int(pieces) - 3 && s.total == int(pieces) - 2)
      return ruleKBPK(pos, c);
  }
  return kUnknown;
}

}  // namespace EndgameRecognizer
