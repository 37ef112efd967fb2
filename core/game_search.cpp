// The position, material, pattern and move-motif tests that the searches run
// on each candidate game, and the move signature of the accelerator file.
//
// Searches test thousands of games per second on up to 16 worker threads,
// each with its own Game and RecordBuffer. The main-line tests read the
// record with the incremental reader (no tree is built) and stop as soon as
// the game can no longer match: pieces and pawns only ever decrease, and a
// pawn that has left its home square never returns. Nothing here keeps
// state between calls, and nothing recurses on the nesting of variations.
#include "core/game_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/game.h"
#include "core/position.h"
#include "core/record_buffer.h"

namespace {

constexpr std::uint8_t kPieceTypes[5] = {QUEEN, ROOK, BISHOP, KNIGHT, PAWN};

void writeSideLetter(Position& pos) {
  pos.board[NULL_SQUARE] = pos.sideToMove == WHITE ? kSideLetterWhite : kSideLetterBlack;
}

int piecesWithoutKing(const Position& pos, std::uint8_t colour) {
  int n = 0;
  for (std::uint8_t t : kPieceTypes) n += pos.material[makePiece(colour, t)];
  return n;
}

int minorPieces(const Position& pos, std::uint8_t colour) {
  return pos.material[makePiece(colour, BISHOP)] + pos.material[makePiece(colour, KNIGHT)];
}

int materialBalance(const Position& pos) {
  return static_cast<int>(pos.MaterialValue(WHITE)) - static_cast<int>(pos.MaterialValue(BLACK));
}

bool within(int value, int low, int high) { return value >= low && value <= high; }

// The part of a position match common to FindPosition and ContainsPosition:
// side to move, pieces per colour and the count of every piece type but the
// king for both sides.
bool sameSideAndCounts(const Position& pos, const Position& target) {
  if (pos.sideToMove != target.sideToMove) return false;
  if (pos.pieceCount[WHITE] != target.pieceCount[WHITE] ||
      pos.pieceCount[BLACK] != target.pieceCount[BLACK])
    return false;
  for (std::uint8_t colour : {WHITE, BLACK})
    for (std::uint8_t t : kPieceTypes)
      if (pos.material[makePiece(colour, t)] != target.material[makePiece(colour, t)]) return false;
  return true;
}

bool sameSquares(const Position& pos, const Position& target) {
  return std::memcmp(pos.board, target.board, 64) == 0;
}

// Every pawn of the position stands where the target has the same pawn.
bool pawnsOnTargetSquares(const Position& pos, const Position& target) {
  for (int sq = 0; sq < 64; ++sq)
    if (pieceType(pos.board[sq]) == PAWN && target.board[sq] != pos.board[sq]) return false;
  return true;
}

// Per file, no more white and no more black pawns than the target has.
bool pawnFilesWithin(const Position& pos, const Position& target) {
  for (int f = 0; f < 8; ++f)
    if (pos.fileCount[WP][f] > target.fileCount[WP][f] ||
        pos.fileCount[BP][f] > target.fileCount[BP][f])
      return false;
  return true;
}

bool pawnFilesEqual(const Position& pos, const Position& target) {
  for (int f = 0; f < 8; ++f)
    if (pos.fileCount[WP][f] != target.fileCount[WP][f] ||
        pos.fileCount[BP][f] != target.fileCount[BP][f])
      return false;
  return true;
}

void setNoMove(ChessMove& m) {
  m = ChessMove{};
  m.piece = EMPTY;
  m.from = m.to = NO_SQUARE;
  m.captured = EMPTY;
  m.promotion = EMPTY;
  m.captureSquare = NO_SQUARE;
  m.savedEpSquare = NO_SQUARE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tests of one position

bool positionMatchesPattern(Position& pos, const PositionPattern& p) {
  writeSideLetter(pos);
  const std::uint32_t pieces = std::min<std::uint32_t>(p.pieceCount, 64);
  for (std::uint32_t i = 0; i < pieces; ++i) {
    const std::uint8_t sq = p.pieceSquares[i];
    if (sq > NULL_SQUARE || pos.board[sq] != p.pieces[i]) return false;
  }
  const unsigned empties = std::min<unsigned>(p.emptyCount, 64);
  for (unsigned i = 0; i < empties; ++i) {
    const std::uint8_t sq = p.emptySquares[i];
    if (sq >= 64 || pos.board[sq] != EMPTY) return false;
  }
  const std::uint32_t groups = std::min<std::uint32_t>(p.groupCount, kMaxPatternGroups);
  for (std::uint32_t g = 0; g < groups; ++g) {
    const unsigned size = std::min<unsigned>(p.groupSizes[g], 64);
    bool found = false;
    for (unsigned i = 0; i < size && !found; ++i) {
      const std::uint8_t sq = p.groupSquares[g][i];
      found = sq < 64 && pos.board[sq] == p.groupPieces[g];
    }
    if (!found) return false;  // also every group of size 0
  }
  for (std::uint8_t colour : {WHITE, BLACK})
    for (std::uint8_t t : kPieceTypes) {
      const std::uint8_t code = makePiece(colour, t);
      if (pos.material[code] < p.minCounts[code] || pos.material[code] > p.maxCounts[code])
        return false;
    }
  if (p.exactPawns) {
    if (groups == 0) {
      if (pos.material[WP] != p.whitePawns || pos.material[BP] != p.blackPawns) return false;
    } else {
      for (std::uint8_t sq = 0; sq < 64; ++sq) {
        const std::uint8_t code = pos.board[sq];
        if (pieceType(code) != PAWN) continue;
        bool named = false;
        for (std::uint32_t i = 0; i < pieces && !named; ++i)
          named = p.pieceSquares[i] == sq && p.pieces[i] == code;
        for (std::uint32_t g = 0; g < groups && !named; ++g) {
          if (p.groupPieces[g] != code) continue;
          const unsigned size = std::min<unsigned>(p.groupSizes[g], 64);
          for (unsigned i = 0; i < size && !named; ++i) named = p.groupSquares[g][i] == sq;
        }
        if (!named) return false;
      }
    }
  }
  if (!within(piecesWithoutKing(pos, WHITE), p.whitePiecesMin, p.whitePiecesMax)) return false;
  if (!within(piecesWithoutKing(pos, BLACK), p.blackPiecesMin, p.blackPiecesMax)) return false;
  if (!within(minorPieces(pos, WHITE), p.whiteMinorsMin, p.whiteMinorsMax)) return false;
  if (!within(minorPieces(pos, BLACK), p.blackMinorsMin, p.blackMinorsMax)) return false;
  if (!within(materialBalance(pos), p.balanceMin, p.balanceMax)) return false;
  return true;
}

bool positionMatchesPiecePatterns(const Position& pos, const PiecePattern* first) {
  for (const PiecePattern* c = first; c != nullptr; c = c->next) {
    const bool rankGiven = c->rank < 8, fileGiven = c->file < 8;
    bool found;
    if (rankGiven && fileGiven) {
      found = pos.board[makeSquare(c->file, c->rank)] == c->piece;
    } else if (rankGiven) {
      found = false;
      for (unsigned f = 0; f < 8 && !found; ++f)
        found = pos.board[makeSquare(f, c->rank)] == c->piece;
    } else if (fileGiven) {
      found = false;
      for (unsigned r = 0; r < 8 && !found; ++r)
        found = pos.board[makeSquare(c->file, r)] == c->piece;
    } else {
      continue;  // neither rank nor file: nothing to test
    }
    if (found != (c->present != 0)) return false;
  }
  return true;
}

bool moveMatchesMotif(const MoveNode& node, const vorqMotifT& motif) {
  const ChessMove& m = node.move;
  const std::uint8_t type = pieceType(m.piece);
  if (motif.castling != 0) {
    if (type != KING || squareFile(m.from) != 4) return false;
    const std::uint8_t file = squareFile(m.to);
    return motif.castling == 1 ? (file == 6 || file == 7) : (file == 0 || file == 2);
  }
  if (motif.pieceType != 0 && type != motif.pieceType) return false;
  if (motif.toSquare != -1 && m.to != motif.toSquare) return false;
  if (motif.toRank != -1 && squareRank(m.to) != motif.toRank) return false;
  if (motif.fromSquare != -1 && m.from != motif.fromSquare) return false;
  if (motif.fromFile != -1 && squareFile(m.from) != motif.fromFile) return false;
  if (motif.fromRank != -1 && squareRank(m.from) != motif.fromRank) return false;
  const bool captures = isPieceCode(m.captured);
  const int capturedType = captures ? pieceType(m.captured) : 0;
  if (motif.capture == 0) {
    if (captures || motif.capturedType != 0) return false;
  } else if (motif.capture == 1) {
    if (!captures) return false;
    if (motif.capturedType != 0 && capturedType != motif.capturedType) return false;
  } else if (motif.capturedType != 0 && capturedType != motif.capturedType) {
    return false;
  }
  if (motif.promotion == -1) {
    if (!m.IsPromotion() || m.promotion == QUEEN) return false;
  } else if (motif.promotion != 0) {
    if (!m.IsPromotion() || m.promotion != motif.promotion) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Move signature

std::uint32_t Game::ComputeMoveSignature(std::uint8_t* out) const {
  std::memset(out, 0, kMoveSignatureSize);
  std::uint32_t previous = 0;
  for (const MoveNode* n = firstNode->next; n != nullptr && n->IsMove(); n = n->next) {
    const std::uint8_t type = pieceType(n->move.piece);
    if (type == 0 || type == EMPTY || n->move.to >= 64) {
      previous = 0;  // no piece: no bits, and the pair chain breaks
      continue;
    }
    const std::uint32_t code = moveSignatureCode(pieceColour(n->move.piece) & 1, type, n->move.to);
    const unsigned bit = moveSignatureBit(code);
    out[bit >> 3] = static_cast<std::uint8_t>(out[bit >> 3] | (1u << (bit & 7)));
    if (previous != 0) {
      const unsigned pair = movePairSignatureBit(previous, code);
      out[pair >> 3] = static_cast<std::uint8_t>(out[pair >> 3] | (1u << (pair & 7)));
    }
    previous = code;
  }
  return previous;
}

// ---------------------------------------------------------------------------
// Move motifs

namespace {

// The motif tests of one MoveMatchVorq call over the collected main line.
// Answers are kept per (motif, ply), so the SAN that a check requirement
// needs is written at most once for each.
class MotifMatcher {
 public:
  MotifMatcher(Game& game, const vorqMotifT* motifs, int motifCount, std::vector<MoveNode*>& plies,
               bool whiteMoves, bool blackMoves, int start, bool cached)
      : game_(game),
        motifs_(motifs),
        count_(motifCount),
        plies_(plies),
        whiteMoves_(whiteMoves),
        blackMoves_(blackMoves),
        start_(start) {
    startSide_ = (game.nonStandardStart && game.startPosition != nullptr)
                     ? game.startPosition->sideToMove
                     : WHITE;
    if (cached) cache_.assign(static_cast<std::size_t>(count_) * plies_.size(), kUnknown);
  }

  int Plies() const { return static_cast<int>(plies_.size()); }

  bool MoverAllowed(int k) const {
    const bool whiteMoves = ((k & 1) == 0) == (startSide_ == WHITE);
    return whiteMoves ? whiteMoves_ : blackMoves_;
  }

  // Every part but the check requirement.
  bool Basic(int j, int k) const {
    if (k < start_ || !MoverAllowed(k)) return false;
    const vorqMotifT& motif = motifs_[j];
    return motif.anyMove != 0 || moveMatchesMotif(*plies_[k], motif) != 0;
  }

  bool CheckOk(int j, int k) {
    const std::int32_t check = motifs_[j].check;
    if (check == 0) return true;
    const bool mate = check == 2;
    GoToPly(k);
    ChessMove m = plies_[k]->move;
    char san[kSanSize] = {};
    game_.currentPosition->WriteSan(m, san, mate ? 2 : 1);
    const std::size_t n = std::strlen(san);
    if (n == 0) return false;
    const char last = san[n - 1];
    return mate ? last == '#' : (last == '+' || last == '#');
  }

  // The whole test, kept in the table.
  bool Full(int j, int k) {
    std::int8_t& answer =
        cache_[static_cast<std::size_t>(j) * plies_.size() + static_cast<std::size_t>(k)];
    if (answer == kUnknown) answer = (Basic(j, k) && CheckOk(j, k)) ? 1 : 0;
    return answer == 1;
  }

 private:
  static constexpr std::int8_t kUnknown = -1;

  // To the position before main-line ply k: forward from the location when it
  // is already on the main line before k, else from the start.
  void GoToPly(int k) {
    if (!onMainLine_ || game_.currentPly > k) {
      game_.GoToPly(static_cast<std::uint16_t>(k));
      onMainLine_ = true;
      return;
    }
    while (game_.currentPly < k && game_.StepForward() == OK) {
    }
  }

  Game& game_;
  const vorqMotifT* motifs_;
  int count_;
  std::vector<MoveNode*>& plies_;
  bool whiteMoves_, blackMoves_;
  int start_;
  std::uint8_t startSide_ = WHITE;
  bool onMainLine_ = false;
  std::vector<std::int8_t> cache_;
};

// Motifs to distinct plies of [first, last] by augmenting paths; answers
// whether every motif got a ply, with owner[p] the motif at ply p (-1 none).
// The search keeps its own stack: one frame per motif on the current path.
bool assignMotifs(MotifMatcher& matcher, int motifCount, int first, int last,
                  std::vector<int>& owner, std::vector<std::uint32_t>& visited,
                  std::uint32_t& stamp) {
  struct Frame {
    int motif;
    int nextPly;  // the next ply this motif may try
    int chosen;   // the ply it holds on the current path
  };
  std::fill(owner.begin() + first, owner.begin() + last + 1, -1);
  std::vector<Frame> path;
  for (int j = 0; j < motifCount; ++j) {
    ++stamp;  // plies are visited once per attempt
    path.clear();
    path.push_back(Frame{j, first, -1});
    bool placed = false;
    while (!path.empty() && !placed) {
      Frame& f = path.back();
      int p = f.nextPly;
      while (p <= last && (visited[p] == stamp || !matcher.Full(f.motif, p))) ++p;
      if (p > last) {
        path.pop_back();  // this motif cannot move; its parent tries its next ply
        continue;
      }
      visited[p] = stamp;
      f.nextPly = p + 1;
      f.chosen = p;
      if (owner[p] == -1) {
        for (const Frame& g : path) owner[g.chosen] = g.motif;
        placed = true;
      } else {
        const int holder = owner[p];
        path.push_back(Frame{holder, first, -1});
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

int Game::MoveMatchVorq(int motifCount, const vorqMotifT* motifs, int mode, bool whiteMoves,
                        bool blackMoves, int window, int start) {
  if (motifCount < 1 || motifs == nullptr) return 0;
  if (start < 0) start = 0;
  std::vector<MoveNode*> plies;
  for (MoveNode* n = firstNode->next; n != nullptr && n->IsMove() && plies.size() < kMotifMaxPlies;
       n = n->next)
    plies.push_back(n);
  const int L = static_cast<int>(plies.size());
  // Every motif needs a ply of its own in each mode.
  if (motifCount > L || start >= L) return 0;
  MotifMatcher matcher(*this, motifs, motifCount, plies, whiteMoves, blackMoves, start,
                       mode != MOTIF_Consecutive);

  if (mode == MOTIF_Consecutive) {
    for (int k = start; k + motifCount <= L; ++k) {
      if (!matcher.MoverAllowed(k)) continue;
      bool all = true;
      for (int j = 0; j < motifCount && all; ++j) all = matcher.Basic(j, k + j);
      for (int j = 0; j < motifCount && all; ++j) all = matcher.CheckOk(j, k + j);
      if (all) return k + 1;
    }
    return 0;
  }

  if (mode == MOTIF_InOrder) {
    for (int k = start; k < L; ++k) {
      if (!matcher.Full(0, k)) continue;
      const int end = window < 1 ? L - 1 : std::min(L - 1, k + window);
      int next = 1;
      for (int p = k + 1; p <= end && next < motifCount; ++p)
        if (matcher.Full(next, p)) ++next;
      if (next == motifCount) return k + 1;
      if (window < 1) return 0;
    }
    return 0;
  }

  std::vector<int> owner(static_cast<std::size_t>(L), -1);
  std::vector<std::uint32_t> visited(static_cast<std::size_t>(L), 0);
  std::uint32_t stamp = 0;
  for (int s = start; s < L; ++s) {
    const int end = window < 1 ? L - 1 : std::min(L - 1, s + window);
    if (window >= 1) {
      bool any = false;
      for (int j = 0; j < motifCount && !any; ++j) any = matcher.Full(j, s);
      if (!any) continue;
    }
    if (assignMotifs(matcher, motifCount, s, end, owner, visited, stamp)) {
      for (int p = s; p <= end; ++p)
        if (owner[p] != -1) return p + 1;
    }
    if (window < 1) return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Positions

bool Game::ContainsPosition(const Position& target, int mode) {
  auto matches = [&](Position& pos) {
    writeSideLetter(pos);
    if (!sameSideAndCounts(pos, target)) return false;
    switch (mode) {
      case 0: return pos.hash == target.hash && sameSquares(pos, target);
      case 1: return pawnsOnTargetSquares(pos, target);
      case 2: return pawnFilesWithin(pos, target);
      default: return true;
    }
  };
  // One entry per line being walked: the next variation of that line's
  // currentNode still to search. The walk of the first line is entry 0.
  std::vector<std::uint32_t> nextVariation{0};
  bool fresh = true;  // the location has not been compared yet
  for (;;) {
    if (fresh) {
      if (matches(*currentPosition)) {
        // A match inside variations leaves every one of them, so the
        // location ends before the branching move of the outermost.
        for (std::size_t n = nextVariation.size(); n > 1; --n) LeaveVariation();
        return true;
      }
      fresh = false;
      nextVariation.back() = 0;
    }
    std::uint32_t& next = nextVariation.back();
    if (currentNode->IsMove() && next < currentNode->variationCount) {
      const ErrorCode entered = EnterVariation(next);
      ++next;
      if (entered != OK) continue;
      nextVariation.push_back(0);
      fresh = true;
      continue;
    }
    if (currentNode->IsMove()) {
      StepForward();
      fresh = true;
      continue;
    }
    if (nextVariation.size() == 1) return false;  // the end of the first line
    LeaveVariation();
    nextVariation.pop_back();
  }
}

bool Game::FindPosition(const Position& target, RecordBuffer* buffer, ChessMove* move,
                        unsigned mode, std::uint8_t* gaveUp) {
  if (gaveUp != nullptr) *gaveUp = 0;
  if (buffer != nullptr) {
    Clear();
    if (DecodeStartBoard(*buffer) != OK) return false;
    buildTree = 0;
  } else {
    GoToStart();
  }
  // Pawns of the target still on White's second and Black's seventh rank:
  // once one of them has left in the game, the exact and pawn modes cannot
  // match any more.
  const bool homeRule = mode <= FINDPOS_Pawns;
  std::uint8_t whiteHome = 0, blackHome = 0;
  if (homeRule)
    for (int f = 0; f < 8; ++f) {
      if (target.board[8 + f] == WP) whiteHome = static_cast<std::uint8_t>(whiteHome | (1u << f));
      if (target.board[48 + f] == BP) blackHome = static_cast<std::uint8_t>(blackHome | (1u << f));
    }
  std::uint8_t lastFrom = NO_SQUARE, lastTo = NO_SQUARE;  // the move that led to the position
  for (;;) {
    Position& pos = *currentPosition;
    writeSideLetter(pos);
    if (pos.pieceCount[WHITE] < target.pieceCount[WHITE] ||
        pos.pieceCount[BLACK] < target.pieceCount[BLACK] ||
        pos.material[WP] < target.material[WP] || pos.material[BP] < target.material[BP]) {
      if (gaveUp != nullptr) *gaveUp = 1;
      return false;
    }
    if (homeRule && lastFrom < 64) {
      bool lost = false;
      if (whiteHome != 0 && (squareRank(lastFrom) == 1 || squareRank(lastTo) == 1))
        for (int f = 0; f < 8 && !lost; ++f)
          lost = ((whiteHome >> f) & 1) != 0 && pos.board[8 + f] != WP;
      if (blackHome != 0 && (squareRank(lastFrom) == 6 || squareRank(lastTo) == 6))
        for (int f = 0; f < 8 && !lost; ++f)
          lost = ((blackHome >> f) & 1) != 0 && pos.board[48 + f] != BP;
      if (lost) {
        if (gaveUp != nullptr) *gaveUp = 1;
        return false;
      }
    }
    bool match = sameSideAndCounts(pos, target);
    if (match) {
      switch (mode) {
        case FINDPOS_Exact: match = pos.hash == target.hash && sameSquares(pos, target); break;
        case FINDPOS_Pawns:
          match = pos.pawnHash == target.pawnHash && pawnsOnTargetSquares(pos, target);
          break;
        case FINDPOS_PawnFiles: match = pawnFilesEqual(pos, target); break;
        default: break;
      }
    }
    if (match) {
      if (move != nullptr) {
        if (buffer != nullptr) {
          ChessMove m;
          if (DecodeNextMainMove(*buffer, &m) == OK) {
            *move = m;
            currentPosition->TakeBackMove(m);
            --currentPly;
          } else {
            setNoMove(*move);
          }
        } else if (currentNode->IsMove()) {
          *move = currentNode->move;
        } else {
          setNoMove(*move);
        }
      }
      return true;
    }
    if (buffer != nullptr) {
      ChessMove m;
      if (DecodeNextMainMove(*buffer, &m) != OK) return false;
      lastFrom = m.from;
      lastTo = m.to;
    } else {
      if (!currentNode->IsMove()) return false;
      lastFrom = currentNode->move.from;
      lastTo = currentNode->move.to;
      StepForward();
    }
  }
}

// ---------------------------------------------------------------------------
// Material and patterns

bool Game::MatchMaterial(RecordBuffer* buffer, const std::uint8_t* minCounts,
                         const std::uint8_t* maxCounts, const PiecePattern* patterns, int firstPly,
                         int lastPly, int consecutive, bool excludeSameBishops,
                         bool excludeOppositeBishops, int balanceMin, int balanceMax) {
  if (buffer != nullptr) {
    Clear();
    if (DecodeStartBoard(*buffer) != OK) return false;
    buildTree = 0;
  }
  constexpr int kWhiteMinors = 16, kBlackMinors = 17;
  int counter = consecutive;
  for (int ply = 0;; ++ply) {
    Position& pos = *currentPosition;
    writeSideLetter(pos);
    if (pos.material[WP] < minCounts[WP] || pos.material[BP] < minCounts[BP] || ply > lastPly)
      return false;
    bool match = ply >= firstPly;
    if (match) {
      // Below a minimum: only a promotion could bring the piece back.
      bool below = minorPieces(pos, WHITE) < minCounts[kWhiteMinors] ||
                   minorPieces(pos, BLACK) < minCounts[kBlackMinors];
      for (std::uint8_t code : {WQ, WR, WB, WN, BQ, BR, BB, BN})
        below = below || pos.material[code] < minCounts[code];
      if (below) {
        if (!hasPromotions) return false;
        match = false;
      }
    }
    if (match) {
      bool above = minorPieces(pos, WHITE) > maxCounts[kWhiteMinors] ||
                   minorPieces(pos, BLACK) > maxCounts[kBlackMinors];
      for (std::uint8_t code : {WQ, WR, WB, WN, WP, BQ, BR, BB, BN, BP})
        above = above || pos.material[code] > maxCounts[code];
      if (above) match = false;
    }
    if (match && pos.material[WB] == 1 && pos.material[BB] == 1 &&
        !(excludeSameBishops && excludeOppositeBishops)) {
      const bool sameColour = pos.squareColourCount[WB][0] == pos.squareColourCount[BB][0];
      // Only this position fails: a trade or a promotion may change the pair.
      if (sameColour ? excludeSameBishops : excludeOppositeBishops) match = false;
    }
    if (match && !within(materialBalance(pos), balanceMin, balanceMax)) match = false;
    if (match && patterns != nullptr && !positionMatchesPiecePatterns(pos, patterns)) match = false;
    if (match) {
      if (--counter <= 0) return true;
    } else {
      counter = consecutive;
    }
    if (buffer != nullptr) {
      if (DecodeNextMainMove(*buffer, nullptr) != OK) return false;
    } else {
      if (StepForward() != OK) return false;
    }
  }
}

bool Game::MatchPatterns(RecordBuffer& buffer, const PositionPattern* patterns, unsigned count,
                         int consecutive) {
  Clear();
  if (DecodeStartBoard(buffer) != OK) return false;
  buildTree = 0;
  if (patterns == nullptr || count == 0) return false;
  int run = 0;
  for (;;) {
    Position& pos = *currentPosition;
    const int whitePawns = pos.material[WP], blackPawns = pos.material[BP];
    bool possible = false;
    for (unsigned i = 0; i < count && !possible; ++i) {
      const PositionPattern& p = patterns[i];
      possible = whitePawns >= p.whitePawns && whitePawns >= p.minCounts[WP] &&
                 blackPawns >= p.blackPawns && blackPawns >= p.minCounts[BP];
    }
    if (!possible) return false;
    bool matched = false;
    for (unsigned i = 0; i < count && !matched; ++i)
      matched = positionMatchesPattern(pos, patterns[i]) != 0;
    if (matched) {
      if (++run >= consecutive) return true;
    } else {
      run = 0;
    }
    if (DecodeNextMainMove(buffer, nullptr) != OK) return false;
  }
}

bool Game::MatchPatternsAtPly(std::uint16_t ply, const PositionPattern& pattern) {
  GoToPly(ply);
  return positionMatchesPattern(*currentPosition, pattern);
}
