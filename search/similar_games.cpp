/*
 * Ranks the games that reach a position resembling a target. findSimilarGames rejects games on
 * their index entry first, then reads the record and lets FindPosition decide whether the game
 * counts as found. A found game is decoded and stepped through to pick its closest position, which
 * similarityScore turns into a ranking value where lower is better. compareSimilarGames orders the
 * kept games, and the list is cut back as it grows.
 */
#include "search/similar_games.h"

#include <algorithm>
#include <ctime>

#include "core/game.h"
#include "core/game_search.h"
#include "core/material_signature.h"
#include "core/record_buffer.h"

namespace {

bool isPawn(std::uint8_t piece) { return piece == WP || piece == BP; }
bool isKing(std::uint8_t piece) { return piece == WK || piece == BK; }

// Squares without a pawn on either board are ignored; a pawn facing a piece, an empty square or a
// pawn of the other colour is a mismatch.
bool samePawnSquares(const Position& a, const Position& b) {
  for (int sq = 0; sq < 64; ++sq) {
    if ((isPawn(a.board[sq]) || isPawn(b.board[sq])) && a.board[sq] != b.board[sq]) return false;
  }
  return true;
}

// Ranks do not matter: a white pawn on e2 matches one on e4, but two on the e-file do not match
// one.
bool samePawnsPerFile(const Position& a, const Position& b) {
  for (int file = 0; file < 8; ++file) {
    int counts[4] = {0, 0, 0, 0};
    for (int rank = 0; rank < 8; ++rank) {
      const int sq = rank * 8 + file;
      counts[0] += a.board[sq] == WP;
      counts[1] += a.board[sq] == BP;
      counts[2] += b.board[sq] == WP;
      counts[3] += b.board[sq] == BP;
    }
    if (counts[0] != counts[2] || counts[1] != counts[3]) return false;
  }
  return true;
}

// Pawns weigh nothing here because they are counted separately. A moved piece changes two squares,
// so a knight elsewhere costs 2.0 and a king 3.0.
double pieceWeight(std::uint8_t piece) {
  if (piece == EMPTY || isPawn(piece)) return 0;
  return isKing(piece) ? 1.5 : 1.0;
}

unsigned pawnClass(std::uint32_t differences) {
  return differences == 0 ? 0 : differences <= 2 ? 1 : 2;
}

}  // namespace

std::uint32_t averageRatingOf(const IndexEntry& entry) {
  const unsigned w = entry.GetWhiteRating();
  const unsigned b = entry.GetBlackRating();
  if (w != 0 && b != 0) return (w + b) / 2;
  return w != 0 ? w : b;
}

double similarityScore(std::uint32_t pawnDifferences, double pieceDifference,
                       std::uint32_t averageRating, unsigned year, unsigned currentYear) {
  int rating = averageRating == 0 ? 2000 : static_cast<int>(averageRating);
  // The test keeps the unsigned subtraction from wrapping and skips ageing when either year is 0.
  // A 2500 average from 2010, seen in 2020, becomes 2480; with 1 pawn difference and piece
  // difference 2.0 the score is 2 + 2 - 1.8 = 2.2.
  if (year != 0 && year < currentYear)
    rating -= static_cast<int>(std::min(2u * (currentYear - year), 100u));
  return 2.0 * pawnDifferences + pieceDifference - (rating - 2300) / 100.0;
}

bool compareSimilarGames(const SimilarGame& a, const SimilarGame& b) {
  const unsigned ca = pawnClass(a.pawnDifferences);
  const unsigned cb = pawnClass(b.pawnDifferences);
  // The class outweighs the score: a game with 3 pawn differences ranks below one with 2, however
  // strong its players.
  if (ca != cb) return ca < cb;
  if (a.score != b.score) return a.score < b.score;
  return a.averageRating > b.averageRating;
}

unsigned currentLocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<unsigned>(local.tm_year + 1900);
}

SimilarSearchResult findSimilarGames(BaseSlot* slot, const Position& target, unsigned mode,
                                     std::uint32_t max, std::uint32_t minAverageRating,
                                     unsigned currentYear) {
  SimilarSearchResult result;
  const MaterialSignature targetMaterial = materialFromCounts(target.material);
  Game game;
  RecordBuffer record;
  // Sorting waits until the list outgrows this bound: for max 10, passing 144 entries cuts it to
  // the best 40. Keeping at least max entries means no game of the final answer is lost.
  const std::uint64_t pruneAbove = 8ull * max + 64;
  auto prune = [&](std::size_t keep) {
    std::sort(result.best.begin(), result.best.end(), compareSimilarGames);
    if (result.best.size() > keep) result.best.resize(keep);
  };
  for (std::uint32_t i = 0; i < slot->numGames; ++i) {
    const IndexEntry& entry = *slot->index->GetEntry(i);
    const std::uint32_t average = averageRatingOf(entry);
    // An unknown average is 0, so such a game passes only when the minimum is 0 too.
    if (entry.GetLength() == 0 || entry.GetFlag(kFlagNonStandardStart) ||
        average < minAverageRating ||
        !materialCanBecome(targetMaterial, entry.GetMaterial(), entry.GetFlag(kFlagPromotions),
                           entry.GetFlag(kFlagUnderPromotions)))
      continue;
    if (slot->gameFile->ReadRecord(record, entry.GetOffset(), entry.GetLength()) != OK) continue;
    if (game.FindPosition(target, &record, nullptr, mode, nullptr) == 0) continue;
    // Counted before the replay, so found can exceed the number of scored games, and the three
    // result tallies can add up to less than it.
    ++result.found;
    switch (entry.GetResult()) {
      case 1: ++result.whiteWins; break;
      case 2: ++result.blackWins; break;
      case 3: ++result.draws; break;
      default: break;
    }
    record.Rewind();
    if (game.DecodeRecord(record, 0) != OK) continue;
    game.GoToPly(0);
    SimilarGame best;
    best.game = i;
    bool haveBest = false;
    for (;;) {
      const Position& pos = *game.currentPosition;
      bool candidate = materialFromCounts(pos.material) == targetMaterial;
      // In this mode a candidate has zero pawn differences, so pieces and side to move decide.
      if (candidate && mode == FINDPOS_Pawns) candidate = samePawnSquares(target, pos);
      if (candidate && mode == FINDPOS_PawnFiles) candidate = samePawnsPerFile(target, pos);
      if (candidate) {
        std::uint32_t pawns = 0;
        double pieces = pos.sideToMove != target.sideToMove ? 0.5 : 0.0;
        for (int sq = 0; sq < 64; ++sq) {
          if (pos.board[sq] == target.board[sq]) continue;
          // Counted from the target's side alone: a pawn wanted on e4 but standing on e3 adds 1,
          // not 2.
          if (isPawn(target.board[sq])) ++pawns;
          pieces += pieceWeight(target.board[sq]) + pieceWeight(pos.board[sq]);
        }
        // Strict comparisons keep the earliest ply when positions tie.
        if (!haveBest || pawns < best.pawnDifferences ||
            (pawns == best.pawnDifferences && pieces < best.pieceDifference)) {
          haveBest = true;
          best.bestPly = game.currentPly;
          best.pawnDifferences = pawns;
          best.pieceDifference = pieces;
          char fen[100];
          pos.WriteFen(fen, 3);
          best.fen = fen;
          char san[kSanSize];
          game.GetNextMoveSan(san);
          best.nextMove = san;
        }
      }
      if (game.StepForward() != OK) break;
    }
    if (!haveBest) continue;
    best.averageRating = average;
    best.score = similarityScore(best.pawnDifferences, best.pieceDifference, average,
                                 entry.GetYear(), currentYear);
    result.best.push_back(std::move(best));
    if (result.best.size() > pruneAbove) prune(4ull * max);
  }
  prune(max);
  return result;
}
