// The built-in engine's static evaluation, pawn structure with its table,
// material count and static exchange evaluation.
//
// Square tables are written as a chess player reads a diagram from the
// owner's side: the first row is the owner's eighth rank, files a to h left
// to right. Index = (7 - relative rank) * 8 + file, where the relative rank
// of a White piece is its rank and of a Black piece 7 - rank.
#include <algorithm>
#include <cstdlib>

#include "engine/builtin_engine.h"

namespace {

// Indexed by piece type from the position header. The king counts as 0 here because both sides
// have one, while the exchange table below gives it 10000 so that losing it outweighs any other
// gain.
constexpr std::int32_t kValue[8] = {0, 0, 900, 500, 300, 300, 100, 0};  // by piece type
constexpr std::int32_t kExchangeValue[8] = {0, 10000, 900, 500, 300, 300, 100, 0};

// clang-format off
constexpr std::int32_t kKingEndgame[64] = {
  -10, -5,  0,  5,  5,  0, -5,-10,
   -5,  0,  5, 10, 10,  5,  0, -5,
    0,  5, 10, 15, 15, 10,  5,  0,
    5, 10, 15, 20, 20, 15, 10,  5,
    5, 10, 15, 20, 20, 15, 10,  5,
    0,  5, 10, 15, 15, 10,  5,  0,
   -5,  0,  5, 10, 10,  5,  0, -5,
  -10, -5,  0,  5,  5,  0, -5,-10,
};
constexpr std::int32_t kKingMiddlegame[64] = {
  -50,-50,-50,-50,-50,-50,-50,-50,
  -50,-50,-50,-50,-50,-50,-50,-50,
  -50,-50,-50,-50,-50,-50,-50,-50,
  -50,-50,-50,-60,-60,-50,-50,-50,
  -40,-40,-40,-60,-60,-40,-40,-40,
  -15,-15,-15,-20,-20,-15,-15,-15,
    5,  5,  0,  0,  0,  0,  5,  5,
   20, 20, 15,  5,  5,  5, 20, 20,
};
constexpr std::int32_t kQueen[64] = {
   -5,  0,  0,  0,  0,  0,  0, -5,
   -5,  0,  3,  3,  3,  3,  0, -5,
    0,  3,  6,  9,  9,  6,  3,  0,
    0,  3,  9, 12, 12,  9,  3,  0,
   -5,  3,  9, 12, 12,  9,  3, -5,
   -5,  3,  6,  9,  9,  6,  3, -5,
   -5,  0,  3,  3,  3,  3,  0, -5,
  -10, -5,  0,  0,  0,  0, -5,-10,
};
constexpr std::int32_t kRookFile[8] = {0, 0, 4, 8, 8, 4, 0, 0};
constexpr std::int32_t kBishop[64] = {
  -10, -5,  0,  0,  0,  0, -5,-10,
   -5,  8,  0,  5,  5,  0,  8, -5,
    0,  0,  5,  5,  5,  5,  0,  0,
    0,  5, 10,  5,  5, 10,  5,  0,
    0,  5, 10,  5,  5, 10,  5,  0,
    0,  0,  5,  5,  5,  5,  0,  0,
   -5,  8,  0,  5,  5,  0,  8, -5,
  -10, -5, -2, -2, -2, -2, -5,-10,
};
constexpr std::int32_t kKnight[64] = {
  -24,-12, -6, -6, -6, -6,-12,-24,
   -8,  0,  0,  0,  0,  0,  0, -8,
   -6,  5, 10, 10, 10, 10,  5, -6,
   -6,  0, 10, 10, 10, 10,  0, -6,
   -6,  0,  5,  8,  8,  5,  0, -6,
   -6,  0,  5,  5,  5,  5,  0, -6,
   -6,  0,  0,  0,  0,  0,  0, -8,
  -10, -8, -5, -6, -6, -6, -6,-10,
};
constexpr std::int32_t kPawn[64] = {
    0,  0,  0,  0,  0,  0,  0,  0,
    4,  8, 12, 16, 16, 12,  8,  4,
    4,  8, 12, 16, 16, 12,  8,  4,
    3,  6,  9, 12, 12,  9,  6,  3,
    2,  4,  6,  8,  8,  6,  4,  2,
    1,  2,  3,  4,  4,  3,  2,  1,
    0,  0,  0, -4, -4,  0,  0,  0,
    0,  0,  0,  0,  0,  0,  0,  0,
};
// Written for a king on files a to c: pawns there lose value as they leave home (12, 8, 4), while
// pawns on f to h start at -12 and gain by advancing. A king on the other wing reads the same rows
// with the files mirrored.
constexpr std::int32_t kPawnStorm[64] = {
    0,  0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  0,  2,  2,  2,  2,
    0,  0,  0,  0,  4,  2,  2,  2,
    0,  0,  0,  4,  6,  0,  0,  0,
    4,  4,  4,  4,  4, -4, -4, -4,
    8,  8,  8,  0,  0, -8, -8, -8,
   12, 12, 12,  0,  0,-12,-12,-12,
    0,  0,  0,  0,  0,  0,  0,  0,
};
// clang-format on
constexpr std::int32_t kQueenTropism[8] = {0, 15, 12, 9, 6, 3, 0, 0};
// The tropism tables are indexed by distance to the enemy king. Entry 0 is never reached, since
// two pieces cannot share a square.
constexpr std::int32_t kRookBishopTropism[8] = {0, 8, 6, 4, 2, 1, 0, 0};
constexpr std::int32_t kKnightTropism[8] = {0, 10, 14, 10, 5, 2, 0, 0};
// Indexed by the slider's mobility count, which the caller caps at 15 to stay inside the sixteen
// entries. Rook mobility counts in the endgame score alone, bishop mobility in both phases.
constexpr std::int32_t kRookMobility[16] = {-25, -20, -15, -10, -5, 2, 0, 2,
                                            4,   6,   8,   8,   8,  8, 8, 8};
constexpr std::int32_t kBishopMobility[16] = {-20, -15, -10, -6, -3, 0,  3,  6,
                                              9,   12,  15,  15, 15, 15, 15, 15};
// Indexed by relative rank. A pawn never stands on its first or last rank, so the two outer zeros
// are only padding.
constexpr std::int32_t kPassedPawn[8] = {0, 10, 15, 25, 50, 80, 120, 0};

constexpr int fileOf(int sq) { return sq & 7; }
constexpr int rankOf(int sq) { return sq >> 3; }
constexpr int relativeRank(int sq, int colour) {
  return colour == WHITE ? rankOf(sq) : 7 - rankOf(sq);
}
// Index into a square table from the owner's view.
constexpr int tableIndex(int sq, int colour) {
  // Mirrors ranks but not files, so both colours share one table. A White knight on f3 (square 21)
  // gives (7 - 2) * 8 + 5 = 45, and a Black knight on f6 has relative rank 2 and also gives 45.
  return (7 - relativeRank(sq, colour)) * 8 + fileOf(sq);
}
// The number of king moves between two squares on an empty board: the larger of the file and rank
// differences.
constexpr int distance(int a, int b) {
  const int df = std::abs(fileOf(a) - fileOf(b)), dr = std::abs(rankOf(a) - rankOf(b));
  return df > dr ? df : dr;
}

std::int32_t materialOf(const Position& pos, int colour) {
  std::int32_t sum = 0;
  for (int type = QUEEN; type <= PAWN; ++type)
    sum += kValue[type] * pos.material[makePiece(std::uint8_t(colour), std::uint8_t(type))];
  return sum;
}

std::int32_t nonPawnMaterial(const Position& pos, int colour) {
  // The 100 must stay equal to the pawn entry of kValue, or pawns would leak into the game phase
  // that Evaluate derives from this sum.
  return materialOf(pos, colour) - 100 * pos.material[makePiece(std::uint8_t(colour), PAWN)];
}

bool onlyKingAndPawns(const Position& pos, int colour) {
  // pieceCount includes the king, hence the 1. A bare king satisfies this too.
  return pos.pieceCount[colour] == 1u + pos.material[makePiece(std::uint8_t(colour), PAWN)];
}

}  // namespace

std::int32_t BuiltinEngine::Material() const {
  const std::int32_t diff = materialOf(pos_, WHITE) - materialOf(pos_, BLACK);
  return pos_.sideToMove == BLACK ? -diff : diff;
}

// ---------------------------------------------------------------------------
// Pawn structure

BuiltinEngine::PawnHashEntry BuiltinEngine::ScorePawns() {
  const Position& p = pos_;
  // In a pure pawn ending the score also depends on the kings' squares and the side to move,
  // neither of which the lock covers. Such positions therefore neither read the table nor write
  // it.
  const bool pureEnding = onlyKingAndPawns(p, WHITE) && onlyKingAndPawns(p, BLACK);
  // Each count is at most eight, so four bits per field are enough. A lock of 0 means no pawns at
  // all, so a cleared slot that happens to match still returns the right answer: all zeros.
  const std::uint32_t lock = std::uint32_t(p.squareColourCount[WP][0]) << 12 |
                             std::uint32_t(p.squareColourCount[BP][1]) << 8 |
                             std::uint32_t(p.material[WP]) << 4 | p.material[BP];
  PawnHashEntry& slot = pawnTable_[p.pawnHash % pawnCount_];
  if (!pureEnding && slot.key == p.pawnHash && slot.lock == lock) return slot;

  // Per side and file (index 1-8, 0 and 9 are the missing outer files): pawn
  // count, most advanced and most backward relative rank.
  int count[2][10] = {}, advanced[2][10], backward[2][10];
  std::int32_t score[2] = {}, stormNormal[2] = {}, stormMirrored[2] = {};
  int unstoppable[2] = {0, 0};
  PawnHashEntry out{};
  for (int c = 0; c < 2; ++c)
    for (int f = 0; f < 10; ++f) {
      // The defaults make an empty file harmless in the comparisons below: 7 is behind no real
      // pawn, and -1 can never equal the rank just behind a passed pawn.
      advanced[c][f] = -1;
      backward[c][f] = 7;
    }
  for (int c = 0; c < 2; ++c) {
    const std::uint8_t pawn = makePiece(std::uint8_t(c), PAWN);
    for (std::uint32_t i = 1; i < p.pieceCount[c]; ++i) {
      const int sq = p.pieceList[c][i];
      if (p.board[sq] != pawn) continue;
      const int idx = tableIndex(sq, c);
      score[c] += kPawn[idx];
      stormNormal[c] += kPawnStorm[idx];
      // Keeps the table row and reflects the file, so a pawn on the a-file reads the h-file
      // column.
      stormMirrored[c] += kPawnStorm[(idx & ~7) | (7 - fileOf(sq))];
      const int f = fileOf(sq) + 1, r = relativeRank(sq, c);
      ++count[c][f];
      if (r > advanced[c][f]) advanced[c][f] = r;
      if (r < backward[c][f]) backward[c][f] = r;
    }
  }
  for (int c = 0; c < 2; ++c) {
    const int o = c ^ 1;
    for (int f = 1; f <= 8; ++f) {
      const int n = count[c][f];
      if (n == 0) continue;
      // The penalty covers every pawn on the file, not just the extra ones: two cost 16, three
      // cost 24.
      if (n > 1) score[c] -= 8 * n;
      const bool isolated = count[c][f - 1] == 0 && count[c][f + 1] == 0;
      const bool enemyOnFile = count[o][f] != 0;
      if (isolated) {
        // An isolated pawn costs more on a file without enemy pawns, and the cost is multiplied by
        // the number of pawns on the file. Two isolated pawns there lose 48, on top of the 16 for
        // doubling.
        score[c] -= (enemyOnFile ? 16 : 24) * n;
      } else if (backward[c][f] < backward[c][f - 1] && backward[c][f] < backward[c][f + 1]) {
        score[c] -= enemyOnFile ? 10 : 20;
      }
      // The enemy's most backward pawns, seen from this side.
      const int lead = advanced[c][f];
      // 7 - backward[o][g] is the enemy's rearmost pawn in this side's ranks. A White pawn on e5
      // (lead 4) is stopped by a Black pawn on d6 (7 - 2 = 5) but not by one on d5 (7 - 3 = 4),
      // which it has already drawn level with. Only the foremost pawn of a file is tested.
      bool passed = true;
      for (int g = f - 1; g <= f + 1 && passed; ++g)
        if (lead < 7 - backward[o][g]) passed = false;
      if (!passed) continue;
      // With lead 4 the base is 50. On an edge file or isolated it falls to 37; otherwise, if a
      // neighbouring file's foremost pawn stands exactly one rank behind, it rises to 75.
      std::int32_t value = kPassedPawn[lead];
      if (f == 1 || f == 8 || isolated) {
        value = value * 3 / 4;
      } else if (advanced[c][f - 1] == lead - 1 || advanced[c][f + 1] == lead - 1) {
        value = value * 3 / 2;
      }
      score[c] += value;
      out.passedFiles[c] |= std::uint8_t(1u << (f - 1));
      if (pureEnding) {
        const int promotion = c == WHITE ? 56 + f - 1 : f - 1;
        // Moves the pawn needs to promote, plus one if the enemy moves first. A White pawn on e5
        // with White to move needs 3, so a Black king four steps from e8 is too late; with Black
        // to move the figure is 4 and the king arrives in time. Blockers and the pawn's own king
        // are not considered.
        const int toGo = 7 - lead + (p.sideToMove == c ? 0 : 1);
        if (toGo < distance(p.KingSquare(std::uint8_t(o)), promotion)) unstoppable[c] = lead;
      }
    }
  }
  std::int32_t pawnScore = score[WHITE] - score[BLACK];
  // The kings stand on opposite wings in both cases, so one side reads the table as written and
  // the other mirrored. Evaluate chooses between the two values, because king squares are not part
  // of the cached key.
  out.stormA = std::int16_t(stormNormal[WHITE] - stormMirrored[BLACK]);
  out.stormB = std::int16_t(stormMirrored[WHITE] - stormNormal[BLACK]);
  if (pureEnding) {
    // A pawn race that one side wins by more than a tempo.
    if (unstoppable[WHITE] > unstoppable[BLACK] + 1) pawnScore += 500;
    if (unstoppable[BLACK] > unstoppable[WHITE] + 1) pawnScore -= 500;
    out.pawnScore = std::int16_t(pawnScore);
    return out;
  }
  out.pawnScore = std::int16_t(pawnScore);
  // The entry is stored only after all its fields are filled in, replacing whatever shared the
  // slot. There is no second probe and no chain.
  out.key = p.pawnHash;
  out.lock = lock;
  slot = out;
  return out;
}

// ---------------------------------------------------------------------------
// Evaluation

std::int32_t BuiltinEngine::Evaluate(std::int32_t alpha, std::int32_t beta) {
  // Terms are gathered from cheap to costly, with two early exits in between. Array s counts in
  // both phases, mg and eg in one phase each, all from each colour's own view; only the results
  // are turned to the side to move.
  const Position& p = pos_;
  const bool black = p.sideToMove == BLACK;
  const auto forMover = [black](std::int32_t v) { return black ? -v : v; };
  const std::int32_t phase = nonPawnMaterial(p, WHITE) + nonPawnMaterial(p, BLACK);
  // Phase is the non-pawn material of both sides, 6200 at the start of a game. Up to 2400 only the
  // endgame score is used, from 4000 only the middlegame score, and between them the last line
  // blends the two.
  const bool endgameOnly = phase<2401, middlegameOnly = phase> 3999;

  std::int32_t s[2] = {materialOf(p, WHITE), materialOf(p, BLACK)};
  std::int32_t mg[2] = {0, 0}, eg[2] = {0, 0};
  // Keeps the plain material, since s is changed from here on and later tests need to know who is
  // really ahead.
  const std::int32_t material[2] = {s[0], s[1]};

  if (p.material[WP] && p.material[BP]) {
    // A queen counts as two rooks. The side that is short loses 80 more only when the other class
    // of piece is level, so rook against bishop triggers neither rule.
    const int heavyW = p.material[WR] + 2 * p.material[WQ];
    const int heavyB = p.material[BR] + 2 * p.material[BQ];
    const int minorW = p.material[WB] + p.material[WN];
    const int minorB = p.material[BB] + p.material[BN];
    if (heavyW != heavyB && minorW == minorB) s[heavyW < heavyB ? WHITE : BLACK] -= 80;
    if (heavyW == heavyB && minorW != minorB) s[minorW < minorB ? WHITE : BLACK] -= 80;
  }
  if (p.material[WB] >= 2) s[WHITE] += 25;
  if (p.material[BB] >= 2) s[BLACK] += 25;
  // Without pawns, a lead of one minor piece rarely wins. Rook and bishop against rook goes from
  // 800 - 500 to 200 - 125, a lead of 75 instead of 300.
  if (!p.material[WP] && !p.material[BP] && std::abs(material[0] - material[1]) == 300) {
    s[WHITE] /= 4;
    s[BLACK] /= 4;
  }
  if (p.board[48] == WB && p.board[41] == BP) s[WHITE] -= 120;  // Ba7 with ...b6
  if (p.board[55] == WB && p.board[46] == BP) s[WHITE] -= 120;  // Bh7 with ...g6
  if (p.board[8] == BB && p.board[17] == WP) s[BLACK] -= 120;   // ...Ba2 with b3
  if (p.board[15] == BB && p.board[22] == WP) s[BLACK] -= 120;  // ...Bh2 with g3

  const bool kingsAndPawns = onlyKingAndPawns(p, WHITE) && onlyKingAndPawns(p, BLACK);
  {
    const std::int32_t r = forMover(s[WHITE] - s[BLACK]);
    // The margin allows for terms not yet added. It is widest in pawn endings, where ScorePawns
    // can add a 500 point race bonus. In other endgames, with beta at 100, the exit needs r above
    // 500.
    const std::int32_t margin = kingsAndPawns ? 800 : endgameOnly ? 400 : 250;
    if (r - margin > beta || r + margin < alpha) return r;
  }

  const PawnHashEntry pawns = ScorePawns();
  const std::int32_t d = pawns.pawnScore;

  // A pawn still on d2 or e2 with the square ahead occupied, by either colour, costs 15 because it
  // cannot advance; the same goes for d7 and e7.
  if (p.board[11] == WP && p.board[19] != EMPTY) s[WHITE] -= 15;
  if (p.board[12] == WP && p.board[20] != EMPTY) s[WHITE] -= 15;
  if (p.board[51] == BP && p.board[43] != EMPTY) s[BLACK] -= 15;
  if (p.board[52] == BP && p.board[44] != EMPTY) s[BLACK] -= 15;

  // Trading down when ahead.
  const auto pieces = [&p](int c) {
    // The king is included in this count. Against a bare king the leader gets 25 - 5 = 20, and
    // against a full set of eight it gets -15, so each piece traded off is worth 5.
    return std::int32_t(p.pieceCount[c]) - p.material[makePiece(std::uint8_t(c), PAWN)];
  };
  if (material[WHITE] > material[BLACK]) s[WHITE] += 25 - 5 * pieces(BLACK);
  if (material[BLACK] > material[WHITE]) s[BLACK] += 25 - 5 * pieces(WHITE);

  {
    const std::int32_t r = forMover(s[WHITE] + d - s[BLACK]);
    if (r > beta + 200 || r < alpha - 200) return r;
  }

  const int wkFile = fileOf(p.KingSquare(WHITE)), bkFile = fileOf(p.KingSquare(BLACK));
  if (!endgameOnly) {
    // The storm values are already White minus Black, so White's slot takes the whole difference.
    // These are plain assignments and must come before the loops that add to mg.
    if (wkFile <= 2 && bkFile >= 5) mg[WHITE] = pawns.stormA;
    if (wkFile >= 5 && bkFile <= 2) mg[WHITE] = pawns.stormB;
  }

  for (int c = 0; c < 2; ++c) {
    const int o = c ^ 1;
    const int enemyKing = p.KingSquare(std::uint8_t(o));
    const std::uint8_t enemyPawn = makePiece(std::uint8_t(o), PAWN);
    for (std::uint32_t i = 0; i < p.pieceCount[c]; ++i) {
      const int sq = p.pieceList[c][i];
      const int idx = tableIndex(sq, c);
      const int kd = distance(sq, enemyKing);
      switch (pieceType(p.board[sq])) {
        case KING:
          if (p.pieceCount[c] == 1) {
            // A bare king is scored on its endgame table alone, magnified: -50 in the centre (20 *
            // 5 - 150) and -200 in a corner, which rewards driving it to the edge.
            s[c] += kKingEndgame[idx] * 5 - 150;
          } else {
            mg[c] += kKingMiddlegame[idx];
            eg[c] += kKingEndgame[idx];
          }
          break;
        case ROOK:
          s[c] += kRookFile[fileOf(sq)];
          // A rook on its seventh rank earns 25, or 50 when the enemy king is confined to the rank
          // behind it.
          if (relativeRank(sq, c) == 6) s[c] += relativeRank(enemyKing, c) == 7 ? 50 : 25;
          mg[c] += kRookBishopTropism[kd];
          eg[c] += kRookMobility[std::min(
              15u, countSliderMobility(p.board, ROOK, std::uint8_t(c), std::uint8_t(sq)))];
          break;
        case BISHOP: {
          s[c] +=
              kBishop[idx] +
              kBishopMobility[std::min(
                  15u, countSliderMobility(p.board, BISHOP, std::uint8_t(c), std::uint8_t(sq)))];
          mg[c] += kRookBishopTropism[kd];
          const int f = fileOf(sq), r = rankOf(sq);
          const int kf = fileOf(enemyKing), kr = rankOf(enemyKing);
          // Equal rank-file sums or differences mean a shared diagonal, and up to 2 off still
          // counts as bearing on the king. A bishop on b2 and a king on g8 differ by 1, so it gets
          // 12. Pieces in between are ignored.
          if (std::abs((f + r) - (kf + kr)) <= 2 || std::abs((r - f) - (kr - kf)) <= 2) mg[c] += 12;
          break;
        }
        case KNIGHT: {
          s[c] += kKnight[idx];
          mg[c] += kKnightTropism[kd];
          const int f = fileOf(sq), rr = relativeRank(sq, c);
          // The file test keeps f - 1 and f + 1 on the board; without it, the pawn lookups would
          // wrap round to a neighbouring rank.
          if (f != 0 && f != 7 && rankOf(sq) != 0 && rankOf(sq) != 7 && rr >= 3 && rr <= 5) {
            // Enemy pawns that could still come to attack the square.
            const int second = c == WHITE ? 6 : 1, third = c == WHITE ? 5 : 2;
            bool outpost = p.board[second * 8 + f - 1] != enemyPawn &&
                           p.board[second * 8 + f + 1] != enemyPawn;
            if (outpost && rr == 4)
              outpost = p.board[third * 8 + f - 1] != enemyPawn &&
                        p.board[third * 8 + f + 1] != enemyPawn;
            if (outpost) mg[c] += 15;
          }
          const auto& files = p.fileCount[enemyPawn];
          const bool kingside = files[5] || files[6] || files[7];
          const bool queenside = files[0] || files[1] || files[2];
          // A knight is too short-ranged to handle enemy pawns on both wings at once, so it loses
          // 30 in the endgame. Pawns on the d- and e-files count for neither wing.
          if (kingside && queenside) eg[c] -= 30;
          break;
        }
        case QUEEN: s[c] += kQueen[idx] + kQueenTropism[kd]; break;
        default: break;
      }
    }
  }

  const std::uint8_t passedAny = pawns.passedFiles[0] | pawns.passedFiles[1];
  for (int c = 0; c < 2; ++c) {
    const std::uint8_t rook = makePiece(std::uint8_t(c), ROOK);
    if (!p.material[rook]) continue;
    const int o = c ^ 1;
    const int enemyKingFile = fileOf(p.KingSquare(std::uint8_t(o)));
    for (int f = 0; f < 8; ++f) {
      // Files are scored once however many rooks stand on them; a second rook adds its 20 and
      // nothing more.
      const int n = p.fileCount[rook][f];
      if (n == 0) continue;
      if (n >= 2) s[c] += 20;
      // A passed pawn of either colour makes the file worth 25 and replaces the open-file terms.
      // Otherwise a file without own pawns gives 20, or 8 if enemy pawns remain on it.
      if (passedAny & (1u << f)) {
        s[c] += 25;
      } else if (!p.fileCount[makePiece(std::uint8_t(c), PAWN)][f]) {
        s[c] += p.fileCount[makePiece(std::uint8_t(o), PAWN)][f] ? 8 : 20;
        if (f == enemyKingFile || f == enemyKingFile - 1) s[c] += 12;
      }
    }
  }

  if (!endgameOnly) {
    static constexpr std::uint8_t kRights[2][2] = {{CASTLE_WHITE_QUEENSIDE, CASTLE_WHITE_KINGSIDE},
                                                   {CASTLE_BLACK_QUEENSIDE, CASTLE_BLACK_KINGSIDE}};
    for (int c = 0; c < 2; ++c) {
      const int o = c ^ 1;
      if (p.material[makePiece(std::uint8_t(o), QUEEN)])
        for (std::uint8_t right : kRights[c])
          if (p.castling & right) mg[c] += 10;
      // Shelter of a king on its first rank, away from the centre files.
      const int k = p.KingSquare(std::uint8_t(c));
      const int home = c == WHITE ? 0 : 7;
      if (rankOf(k) == home && fileOf(k) != 3 && fileOf(k) != 4) {
        const int front = c == WHITE ? 1 : 6;
        for (int f = fileOf(k) - 1; f <= fileOf(k) + 1; ++f) {
          if (f < 0 || f > 7) continue;
          const std::uint8_t code = p.board[front * 8 + f];
          // A bishop on the pawn's square shelters the king as well as a pawn does. A king on g1
          // behind f2, g2 and h2 collects 36; a king in the corner can collect 24 at most.
          if (code == makePiece(std::uint8_t(c), PAWN) ||
              code == makePiece(std::uint8_t(c), BISHOP))
            mg[c] += 12;
        }
      }
    }
    const auto at = [&p](int sq, std::uint8_t code) { return p.board[sq] == code; };
    // The king on f1 or g1 shuts in its own rook on g1, h1 or h2. After castling the rook is on
    // f1, so the penalty does not apply.
    if ((at(5, WK) || at(6, WK)) && (at(6, WR) || at(7, WR) || at(15, WR))) mg[WHITE] -= 35;
    if ((at(1, WK) || at(2, WK)) && (at(1, WR) || at(0, WR) || at(8, WR))) mg[WHITE] -= 35;
    if ((at(61, BK) || at(62, BK)) && (at(62, BR) || at(63, BR) || at(55, BR))) mg[BLACK] -= 35;
    if ((at(57, BK) || at(58, BK)) && (at(57, BR) || at(56, BR) || at(48, BR))) mg[BLACK] -= 35;
    if ((at(27, WP) || at(35, WP)) && (at(28, WP) || at(36, WP))) mg[WHITE] += 15;
    if ((at(27, BP) || at(35, BP)) && (at(28, BP) || at(36, BP))) mg[BLACK] += 15;
    // Counts departures from the home squares, so a minor piece that has been exchanged earns the
    // same 8 as a developed one.
    if (!at(1, WN)) mg[WHITE] += 8;
    if (!at(2, WB)) mg[WHITE] += 8;
    if (!at(5, WB)) mg[WHITE] += 8;
    if (!at(6, WN)) mg[WHITE] += 8;
    if (!at(57, BN)) mg[BLACK] += 8;
    if (!at(58, BB)) mg[BLACK] += 8;
    if (!at(61, BB)) mg[BLACK] += 8;
    if (!at(62, BN)) mg[BLACK] += 8;
  }

  std::int32_t egScore = s[WHITE] + eg[WHITE] - s[BLACK] - eg[BLACK] + d * 5 / 4;
  // With one bishop each the light-square counts are 0 or 1, so unequal counts mean bishops of
  // opposite colours. If the other pieces match as well, the ending is drawish and the score
  // shrinks: 160 becomes 100.
  if (p.material[WB] == 1 && p.material[BB] == 1 &&
      p.squareColourCount[WB][0] != p.squareColourCount[BB][0] &&
      p.material[WQ] == p.material[BQ] && p.material[WR] == p.material[BR] &&
      p.material[WN] == p.material[BN])
    egScore = egScore * 5 / 8;
  std::int32_t mgScore = d + s[WHITE] + mg[WHITE] - s[BLACK] - mg[BLACK];
  egScore = forMover(egScore);
  mgScore = forMover(mgScore);
  if (middlegameOnly) return mgScore;
  if (endgameOnly) return egScore;
  // The weights add up to 1600. A phase of 3000 takes 600 parts middlegame and 1000 parts endgame,
  // and the ends of the range meet the pure scores without a jump.
  return (mgScore * (phase - 2400) + egScore * (4000 - phase)) / 1600;
}

// ---------------------------------------------------------------------------
// Static exchange

namespace {

struct Attacker {
  std::uint8_t square;
  std::int32_t value;
};
struct AttackerList {
  Attacker items[32];
  int count = 0;
  void Add(std::uint8_t sq, std::int32_t value) {
    // Attackers beyond the array's size are dropped silently.
    if (count < 32) items[count++] = {sq, value};
  }
};

// The first piece along the ray from `to` in direction dir, looking through
// `skip` (the capturing piece) and, right next to the target on a diagonal,
// through a pawn of the colour that attacks the target from there.
std::uint8_t firstOnRay(const Position& p, std::uint8_t to, std::uint8_t dir, std::uint8_t start,
                        std::uint8_t skip) {
  for (std::uint8_t sq = start; sq < 64; sq = stepTable[sq][dir]) {
    if (sq == skip) continue;
    const std::uint8_t code = p.board[sq];
    if (code == EMPTY) continue;
    // That pawn is already listed from the pawn squares, and the exchange loop only opens lines
    // behind sliders. Stopping at the pawn would leave a bishop or queen behind it out of the
    // exchange.
    if (isDiagonal(dir) && pieceType(code) == PAWN && stepTable[to][dir] == sq) {
      // A White pawn attacks upwards: it stands south of the target.
      const bool attacks = pieceColour(code) == WHITE ? (dir == DIR_SW || dir == DIR_SE)
                                                      : (dir == DIR_NW || dir == DIR_NE);
      if (attacks) continue;
    }
    return sq;
  }
  return NO_SQUARE;
}

bool fitsRay(std::uint8_t code, std::uint8_t dir) {
  const std::uint8_t t = pieceType(code);
  return t == QUEEN || (t == ROOK && isOrthogonal(dir)) || (t == BISHOP && isDiagonal(dir));
}

}  // namespace

std::int32_t BuiltinEngine::StaticExchange(std::uint8_t from, std::uint8_t to) const {
  const Position& p = pos_;
  const std::uint8_t piece = p.board[from];
  const std::uint8_t type = pieceType(piece);
  const std::uint8_t us = pieceColour(piece), them = us ^ 1;
  const std::int32_t captured = kExchangeValue[pieceType(p.board[to])];
  // A legal king capture cannot be answered on the same square, so the captured value is final. An
  // empty target counts as 0, so quiet moves can be tested as well.
  if (type == KING) return captured;
  std::int32_t gain = captured - kExchangeValue[type];
  // What remains if the piece is lost at once with nothing in return. A pawn taking a rook keeps
  // at least 500 - 100 = 400, so the defenders need not be counted.
  if (gain > 300 && type != ROOK) return gain;

  AttackerList lists[2];
  // Pawns: White pawns attack from the squares south-west and south-east of
  // the target, Black pawns from the north.
  const std::uint8_t pawnFrom[2][2] = {{stepTable[to][DIR_SW], stepTable[to][DIR_SE]},
                                       {stepTable[to][DIR_NW], stepTable[to][DIR_NE]}};
  for (int c = 0; c < 2; ++c)
    for (std::uint8_t sq : pawnFrom[c])
      if (sq < 64 && sq != from && p.board[sq] == makePiece(std::uint8_t(c), PAWN))
        lists[c].Add(sq, kExchangeValue[PAWN]);
  if (gain < -100 && lists[them].count > 0) return gain;

  // A knight attacks from squares of the opposite colour to its target, so the scan is skipped if
  // no knight stands on that colour.
  const std::uint8_t knightColour = squareColour(to) ^ 1;
  if (p.squareColourCount[WN][knightColour] + p.squareColourCount[BN][knightColour] > 0) {
    for (const std::uint8_t* t = knightTargets[to]; *t != NO_SQUARE; ++t) {
      const std::uint8_t code = p.board[*t];
      if (*t == from || pieceType(code) != KNIGHT) continue;
      lists[pieceColour(code)].Add(*t, kExchangeValue[KNIGHT]);
      // A cheap defender against a much dearer piece ends the work with an estimate. A queen
      // taking a pawn guarded by a knight gives 100 - 900 + 150 = -650. The bishop and rook exits
      // below work alike.
      if (pieceColour(code) == them && gain < -300) return gain + 150;
    }
  }

  // Lines through the target that hold a slider of either colour.
  const int r = squareRank(to), f = squareFile(to);
  static constexpr std::uint8_t kDirs[8] = {DIR_N,  DIR_S,  DIR_W,  DIR_E,
                                            DIR_NE, DIR_SW, DIR_NW, DIR_SE};
  for (std::uint8_t dir : kDirs) {
    int n;
    if (dir == DIR_N || dir == DIR_S) {
      n = p.fileCount[WQ][f] + p.fileCount[BQ][f] + p.fileCount[WR][f] + p.fileCount[BR][f];
    } else if (dir == DIR_W || dir == DIR_E) {
      n = p.rankCount[WQ][r] + p.rankCount[BQ][r] + p.rankCount[WR][r] + p.rankCount[BR][r];
    } else if (dir == DIR_NW || dir == DIR_SE) {  // rank + file constant
      n = p.diagCount[WQ][r + f] + p.diagCount[BQ][r + f] + p.diagCount[WB][r + f] +
          p.diagCount[BB][r + f];
    } else {  // rank - file constant
      n = p.antiDiagCount[WQ][r - f + 7] + p.antiDiagCount[BQ][r - f + 7] +
          p.antiDiagCount[WB][r - f + 7] + p.antiDiagCount[BB][r - f + 7];
    }
    // The counts only show that some slider is on the line, perhaps on the far side of the target
    // or the moving piece itself, so the ray must still be walked.
    if (n == 0) continue;
    const std::uint8_t sq = firstOnRay(p, to, dir, stepTable[to][dir], from);
    if (sq == NO_SQUARE || !fitsRay(p.board[sq], dir)) continue;
    const std::uint8_t code = p.board[sq];
    const std::uint8_t c = pieceColour(code);
    lists[c].Add(sq, kExchangeValue[pieceType(code)]);
    if (c == them && pieceType(code) == ROOK && gain < -500) return gain + 250;
    if (c == them && pieceType(code) == BISHOP && gain < -300) return gain + 150;
  }

  for (const std::uint8_t* t = kingTargets[to]; *t != NO_SQUARE; ++t) {
    const std::uint8_t code = p.board[*t];
    // Kings go in without a test for whether the square is guarded. Their value of 10000 puts them
    // last and makes the final pass reject any king capture that can be answered.
    if (*t != from && pieceType(code) == KING)
      lists[pieceColour(code)].Add(*t, kExchangeValue[KING]);
  }

  const bool lastRank = r == 0 || r == 7;
  std::int32_t g[40];
  g[0] = captured;
  std::int32_t onTarget = kExchangeValue[type];
  if (lastRank && type == PAWN) {
    // Promotion adds a queen less the pawn, 900 - 100, and leaves a queen on the square for the
    // opponent to capture.
    g[0] += 800;
    onTarget = 900;
  }
  if (lists[them].count == 0) return g[0];

  bool used[2][32] = {};
  int k = 0;
  std::uint8_t side = them;
  for (;;) {
    AttackerList& list = lists[side];
    int pick = -1;
    for (int i = 0; i < list.count; ++i) {
      if (used[side][i]) continue;
      // Nothing is cheaper than a pawn, so the search for the least valuable attacker can stop
      // there.
      if (list.items[i].value == kExchangeValue[PAWN]) {
        pick = i;
        break;
      }
      if (pick < 0 || list.items[i].value < list.items[pick].value) pick = i;
    }
    if (pick < 0 || k + 1 >= 40) break;
    used[side][pick] = true;
    const Attacker a = list.items[pick];
    ++k;
    const std::uint8_t aType = pieceType(p.board[a.square]);
    std::int32_t next = a.value;
    std::int32_t bonus = 0;
    if (aType == PAWN && lastRank) {
      bonus = 800;
      next = 900;
    }
    // g[k] is the balance for the side making capture k if the exchange ended there: what it
    // takes, less what the other side had gained so far.
    g[k] = onTarget + bonus - g[k - 1];
    onTarget = next;
    if (aType == QUEEN || aType == ROOK || aType == BISHOP) {
      // The line behind the used slider, seen from the target.
      const std::uint8_t dir = directionTable[to][a.square];
      // The newly opened slider may belong to either side and joins that side's list. Starting
      // beyond the used square keeps pieces already spent on this line from being found again.
      const std::uint8_t behind = firstOnRay(p, to, dir, stepTable[a.square][dir], from);
      if (behind != NO_SQUARE && fitsRay(p.board[behind], dir)) {
        const std::uint8_t code = p.board[behind];
        lists[pieceColour(code)].Add(behind, kExchangeValue[pieceType(code)]);
      }
    }
    side ^= 1;
  }
  while (k > 0) {
    // Working backwards, each side may decline to capture. Knight takes knight guarded by a pawn
    // gives g[0] = 300 and g[1] = 300 - 300 = 0, so g[0] drops to 0. If a recapture would lose
    // material, g[0] stays as it was.
    if (-g[k] < g[k - 1]) g[k - 1] = -g[k];
    --k;
  }
  return g[0];
}
