// The search of the built-in engine: iterative deepening at the root,
// principal-variation alpha-beta below it, quiescence over captures, the
// transposition table, repetition and fifty-move draws, time control and
// the progress lines. The evaluation is in builtin_engine_eval.cpp.
#include "engine/builtin_engine.h"

#include <time.h>

#include <cstring>
#include <new>

#include "engine/endgame_recognizer.h"

namespace {

constexpr std::int32_t kInfinity = 32001;
constexpr std::int32_t kHashMoveScore = 100000000;
// The bonuses keep the kinds of moves apart: history reaches at most 99999, a killer lies between
// 100000 and 199999, and a capture that loses nothing starts at 200000.
constexpr std::int32_t kKillerBonus = 100000;
constexpr std::int32_t kGoodCaptureBonus = 200000;
constexpr std::int32_t kHistoryLimit = 99999;

// Leaves out score, capture and promotion, so a killer still matches after its score has changed.
bool sameKiller(const ChessMove& a, const ChessMove& b) {
  return a.from == b.from && a.to == b.to && a.piece == b.piece;
}

// Six bits for the from square, six for the target and four for the promotion: from 12 to 28 with
// promotion 0 gives 12 * 1024 + 28 * 16 = 12736. The value 0 stands for no move, as no move goes
// from square 0 to itself.
std::uint16_t encodeMove(const ChessMove& m) {
  return std::uint16_t((m.from << 10) | (m.to << 4) | (m.promotion & 15));
}

}  // namespace

BuiltinEngine::BuiltinEngine() {
  root_.SetStandardStart();
  pos_.SetStandardStart();
  for (PvLine& line : pv_) line.end = 0;
  std::memset(killers_, 0, sizeof killers_);
  std::memset(path_, 0, sizeof path_);
  (void)SetHashSize(32);
  (void)SetPawnHashSize(1);
}

// The new table is allocated before the old one is let go, so a failure leaves the old table and
// its count in use. A size of 0 turns the table off, and an unchanged size just clears it.
ErrorCode BuiltinEngine::SetHashSize(std::uint64_t kilobytes) {
  if (kilobytes > kMaxTableKb) return ERROR_Full;
  const auto count = std::uint32_t(kilobytes * 1024 / sizeof(HashEntry));
  if (count != hashCount_) {
    std::unique_ptr<HashEntry[]> table;
    if (count != 0) {
      table.reset(new (std::nothrow) HashEntry[count]);
      if (!table) return ERROR_Full;
    }
    hash_ = std::move(table);
    hashCount_ = count;
  }
  if (hashCount_) std::memset(hash_.get(), 0, sizeof(HashEntry) * hashCount_);
  return OK;
}

// The evaluation reads one pawn entry at all times, so even a size of 0
// keeps a table of one entry.
ErrorCode BuiltinEngine::SetPawnHashSize(std::uint64_t kilobytes) {
  if (kilobytes > kMaxTableKb) return ERROR_Full;
  auto count = std::uint32_t(kilobytes * 1024 / sizeof(PawnHashEntry));
  if (count == 0) count = 1;
  if (count != pawnCount_) {
    std::unique_ptr<PawnHashEntry[]> table(new (std::nothrow) PawnHashEntry[count]);
    if (!table) return ERROR_Full;
    pawnTable_ = std::move(table);
    pawnCount_ = count;
  }
  std::memset(pawnTable_.get(), 0, sizeof(PawnHashEntry) * pawnCount_);
  return OK;
}

// A null pointer means the standard start. The path is emptied, so positions from before this call
// do not count as repetitions. The hash table is kept, and the new age marks its entries as older
// ones for StoreHash.
void BuiltinEngine::SetPosition(const Position* pos) {
  if (pos) {
    root_.CopyFrom(*pos);
  } else {
    root_.SetStandardStart();
  }
  pos_.CopyFrom(root_);
  pathCount_ = 0;
  for (PvLine& line : pv_) line.end = 0;
  ++age_;
}

// ---------------------------------------------------------------------------
// Time

BuiltinEngine::Clock BuiltinEngine::Now() {
  // The monotonic clock does not jump when the system time is set.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {std::uint32_t(ts.tv_sec), std::uint32_t(ts.tv_nsec / 1000000)};
}

std::uint32_t BuiltinEngine::ElapsedMillis() const {
  const Clock now = Now();
  // The unsigned sum comes out right even when the millisecond part goes down: from 5 s 900 ms to
  // 7 s 100 ms it is 2000 + 100 - 900 = 1200.
  return (now.seconds - start_.seconds) * 1000 + now.millis - start_.millis;
}

bool BuiltinEngine::OutOfTime() {
  if (signOfLife_ != nullptr) signOfLife_();
  const std::int64_t elapsed = ElapsedMillis();
  // An easy move takes the easy limit even while the extension flag is set.
  const std::int32_t limit = easyMove_ ? easyLimit_ : extended_ ? extendedLimit_ : normalLimit_;
  stop_ = elapsed > limit;
  return stop_;
}

// ---------------------------------------------------------------------------
// Moves on the search position

void BuiltinEngine::PushMove(ChessMove& m) {
  // Records the position before the move, so this must come before PlayMove changes the hashes.
  // Beyond kMaxPath nothing is recorded, but the count goes on, which keeps it in step with
  // PopMove.
  if (pathCount_ < kMaxPath) {
    PathEntry& e = path_[pathCount_];
    e.hash = pos_.hash;
    e.pawnHash = pos_.pawnHash;
    e.pieces = PieceTotal();
    e.sideToMove = pos_.sideToMove;
  }
  ++pathCount_;
  pos_.PlayMove(m);
  ++ply_;
}

// Undoes PushMove in reverse order and needs the same move, with the latest one taken back first.
void BuiltinEngine::PopMove(const ChessMove& m) {
  --ply_;
  pos_.TakeBackMove(m);
  --pathCount_;
}

// Counts the present position as 1 and walks back along the path. A different piece total or pawn
// hash ends the walk, because captures and pawn moves cannot be undone and nothing older can
// match. Two equal entries on the path give 3.
std::uint32_t BuiltinEngine::RepetitionCount() const {
  std::uint32_t count = 1;
  const std::uint32_t pieces = PieceTotal();
  const std::uint32_t n = pathCount_ < kMaxPath ? pathCount_ : kMaxPath;
  for (std::uint32_t i = n; i-- > 0;) {
    const PathEntry& e = path_[i];
    if (e.pieces != pieces || e.pawnHash != pos_.pawnHash) break;
    if (e.hash == pos_.hash && e.sideToMove == pos_.sideToMove) ++count;
  }
  return count;
}

// The search position's half-move clock starts at the root's and is kept by
// every move made, so it counts the moves before the root as well.
bool BuiltinEngine::IsFiftyMoveDraw() const { return pos_.halfMoveClock >= 100; }

// ---------------------------------------------------------------------------
// Transposition table

void BuiltinEngine::StoreHash(std::int32_t depth, std::uint8_t kind, std::int32_t score,
                              const ChessMove* move, bool singleReply) {
  if (hashCount_ == 0) return;
  // The complement separates equal placements with different sides to move. ProbeHash must build
  // the key in the same way or it finds nothing.
  const std::uint32_t key = pos_.sideToMove == BLACK ? ~pos_.hash : pos_.hash;
  const std::uint32_t lock = pos_.pawnHash;
  // Entries live in pairs, and clearing the low bit gives the first of the pair: a remainder of 7
  // leads to slots 6 and 7.
  const std::uint32_t bucket = (key % hashCount_) & ~1u;
  HashEntry* pair = &hash_[bucket];
  const auto d = std::uint8_t(depth < 0 ? 0 : depth > 255 ? 255 : depth);
  HashEntry* target = nullptr;
  for (int i = 0; i < 2; ++i) {
    HashEntry& e = pair[i];
    if ((e.flags & 3) == kHashEmpty || e.key != key || e.lock != lock) continue;
    // A deeper result for the same position is worth more and stays. It just receives the move if
    // it had none.
    if (e.depth > d) {
      if (e.move == 0 && move) e.move = encodeMove(*move);
      return;
    }
    // At equal depth a bound does not replace an exact score.
    if (e.depth == d && (e.flags & 3) == kHashExact && kind != kHashExact) return;
    target = &e;
    break;
  }
  if (!target) {
    if ((pair[0].flags & 3) == kHashEmpty) {
      target = &pair[0];
    } else if ((pair[1].flags & 3) == kHashEmpty) {
      target = &pair[1];
    } else {
      // With both slots taken by other positions, the shallower one goes, unless it belongs to the
      // present age and the other does not. An entry of depth 3 from this age thus stays and an
      // older one of depth 9 is replaced.
      HashEntry* shallow = pair[0].depth < pair[1].depth ? &pair[0] : &pair[1];
      HashEntry* other = shallow == &pair[0] ? &pair[1] : &pair[0];
      target = shallow->age == age_ && other->age != age_ ? other : shallow;
    }
  }
  // Mate scores count plies from the root, but the table needs them from this node, as it may be
  // reached at another ply. A mate at ply 7 seen from ply 4 is stored as kMateScore - 3, and a
  // probe at ply 6 turns it into kMateScore - 9.
  if (score > kMateBound) score += std::int32_t(ply_);
  if (score < -kMateBound) score -= std::int32_t(ply_);
  target->depth = d;
  target->score = std::int16_t(score);
  target->key = key;
  target->lock = lock;
  // Bits 0 and 1 hold the kind, bit 2 the single reply, bit 3 the side to move and the upper four
  // the castling rights. ProbeHash takes them apart by the same positions.
  target->flags =
      std::uint8_t(kind | (singleReply ? 4 : 0) | (pos_.sideToMove << 3) | (pos_.castling << 4));
  target->age = age_;
  target->move = move ? encodeMove(*move) : 0;
  target->epSquare = pos_.epSquare;
}

std::uint8_t BuiltinEngine::ProbeHash(std::int32_t depth, std::int32_t& score, ChessMove& hashMove,
                                      bool& singleReply) {
  // NO_SQUARE tells Search that there is no hash move.
  hashMove.from = hashMove.to = NO_SQUARE;
  singleReply = false;
  if (hashCount_ == 0) return kHashEmpty;
  const std::uint32_t key = pos_.sideToMove == BLACK ? ~pos_.hash : pos_.hash;
  const std::uint32_t bucket = (key % hashCount_) & ~1u;
  const HashEntry* e = nullptr;
  if (hash_[bucket].key == key) {
    e = &hash_[bucket];
  } else if (hash_[bucket + 1].key == key) {
    e = &hash_[bucket + 1];
  } else {
    return kHashEmpty;
  }
  // The hashes alone do not settle a match. Side, castling rights and en passant square change
  // which moves are legal, so they have to agree too.
  if ((e->flags & 3) == kHashEmpty || e->lock != pos_.pawnHash ||
      ((e->flags >> 3) & 1) != pos_.sideToMove || (e->flags >> 4) != pos_.castling ||
      e->epSquare != pos_.epSquare)
    return kHashEmpty;
  if (e->move != 0) {
    hashMove.from = std::uint8_t(e->move >> 10);
    hashMove.to = std::uint8_t((e->move >> 4) & 63);
    hashMove.promotion = std::uint8_t(e->move & 15);
    // The entry does not hold the piece, so it is read from the board. The captured piece is
    // filled in later by Search.
    hashMove.piece = pos_.board[hashMove.from];
  }
  singleReply = (e->flags & 4) != 0;
  // An entry that is too shallow gives no score, but its move and single-reply mark have already
  // been handed out and still help the search.
  if (e->depth < depth) return kHashEmpty;
  score = e->score;
  if (score > kMateBound) score -= std::int32_t(ply_);
  if (score < -kMateBound) score += std::int32_t(ply_);
  return e->flags & 3;
}

// ---------------------------------------------------------------------------
// Ordering, rewards, principal variation

void BuiltinEngine::ScoreMoves(MoveList& list) {
  const ChessMove* killers = killers_[ply_ < kMaxPly ? ply_ : kMaxPly - 1];
  for (ChessMove& m : list) {
    if (m.captured == EMPTY && !m.IsPromotion()) {
      m.score = history_[m.piece & 15][m.to];
      if (sameKiller(m, killers[0]) || sameKiller(m, killers[1])) m.score += kKillerBonus;
    } else {
      // A capture that loses material keeps its negative score and so comes after the quiet moves,
      // whose history is never below 0.
      const std::int32_t s = StaticExchange(m.from, m.to);
      m.score = s >= 0 ? s + kGoodCaptureBonus : s;
    }
  }
}

void BuiltinEngine::Reward(const ChessMove& m, std::int32_t depth) {
  const bool quiet = m.captured == EMPTY && !m.IsPromotion();
  // Captures and promotions with a good score are already tried early and need no reward. A losing
  // one that proved best goes on.
  if (!quiet && m.score >= 0) return;
  std::int32_t& h = history_[m.piece & 15][m.to];
  // Deep results weigh more: depth 6 adds 36, depth 2 just 4.
  h += depth * depth;
  // Halving the whole table keeps the order of its values and brings this one back under the
  // killer bonus.
  if (h > kHistoryLimit)
    for (auto& row : history_)
      for (std::int32_t& v : row) v /= 2;
  if (ply_ >= kMaxPly) return;
  ChessMove* k = killers_[ply_];
  // Without this test both slots could hold the same move and the older killer would be lost.
  if (sameKiller(m, k[0])) return;
  k[1] = k[0];
  k[0] = m;
}

void BuiltinEngine::UpdatePv(const ChessMove& m) {
  // Lines found below a null move contain a pass and cannot be played, so they are not recorded.
  if (ply_ > kMaxPly - 2 || nullDepth_ != 0) return;
  PvLine& line = pv_[ply_];
  const PvLine& next = pv_[ply_ + 1];
  // Lines are indexed by ply from the root, so the child's moves are copied to the same places. At
  // ply 2 with a child line ending at 5, the move goes to 2, moves 3 and 4 are copied and the end
  // is 5. An older, shorter end leaves this move alone in the line.
  line.moves[ply_] = m;
  std::uint32_t end = next.end;
  if (end < ply_ + 1) end = ply_ + 1;
  if (end > kMaxPly) end = kMaxPly;
  for (std::uint32_t j = ply_ + 1; j < end; ++j) line.moves[j] = next.moves[j];
  line.end = end;
}

// ---------------------------------------------------------------------------
// Recognizers: an exact answer ends the node, a bound may end it or narrow
// the window.

std::int32_t BuiltinEngine::Recognized(std::int32_t& alpha, std::int32_t& beta, bool& done) {
  // The returned score counts just when done is set. Otherwise the caller goes on with the changed
  // window: with 10 to 50, a lower bound of 60 ends the node, while 30 raises alpha to 30.
  done = false;
  if (PieceTotal() > 6) return 0;
  const std::int32_t r = EndgameRecognizer::Recognize(pos_);
  const std::int32_t kind = EndgameRecognizer::resultKind(r);
  const std::int32_t score = EndgameRecognizer::resultScore(r);
  switch (kind) {
    case EndgameRecognizer::kKindExact: done = true; return score;
    case EndgameRecognizer::kKindLower:
      if (score >= beta) {
        done = true;
        return score;
      }
      if (score > alpha) alpha = score;
      break;
    case EndgameRecognizer::kKindUpper:
      if (score <= alpha) {
        done = true;
        return score;
      }
      if (score < beta) beta = score;
      break;
    default: break;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Search

std::int32_t BuiltinEngine::Think(MoveList& rootMoves) {
  // Clears what belongs to one search. Killers and history start afresh, while the hash table
  // keeps its entries.
  start_ = Now();
  nodes_ = qNodes_ = 0;
  stop_ = easyMove_ = extended_ = false;
  ply_ = 0;
  nullDepth_ = 0;
  pv_[0].end = 0;
  for (auto& pair : killers_)
    for (ChessMove& k : pair) {
      std::memset(&k, 0, sizeof k);
      k.from = k.to = NO_SQUARE;
    }
  for (int code = 1; code <= 14; ++code)
    for (std::int32_t& v : history_[code]) v = 0;

  inCheck_[0] = pos_.IsKingInCheck();
  if (rootMoves.count == 0) return inCheck_[0] ? -kMateScore : 0;

  // A quiescence search of each root move gives the first order and a result to fall back on.
  for (ChessMove& m : rootMoves) {
    PushMove(m);
    const std::int32_t score = -Quiesce(-kMateScore, kMateScore);
    PopMove(m);
    m.score = score;
  }
  rootMoves.SortByScore();
  // Answered when time runs out before the first iteration completes.
  std::int32_t result = rootMoves[0].score;
  // A lead of more than 200, such as 350 against 100, selects the easy limit. The flag is dropped
  // when the score falls below the window or another move takes the lead.
  if (rootMoves.count >= 2 && rootMoves[0].score - rootMoves[1].score > 200) easyMove_ = true;

  std::uint32_t depth = 1;
  extended_ = false;
  const auto abandoned = [this] { return TimeCheck(); };
  for (;;) {
    // A further iteration would hardly finish late in the budget: with a normal limit of 10000 ms
    // none starts after 7000 ms, once minDepth_ has been passed.
    if (depth > minDepth_ && double(ElapsedMillis()) > 0.7 * double(normalLimit_)) return result;
    // Later iterations expect a score near the last one. A result of 40 gives the window 5 to 75,
    // and a narrow window cuts off more.
    std::int32_t alpha = depth == 1 ? -kInfinity : result - 35;
    std::int32_t beta = depth == 1 ? kInfinity : result + 35;
    std::int32_t v = SearchRoot(depth, alpha, beta, rootMoves);
    // A stopped iteration has no reliable value, so the score of the last complete one is
    // returned.
    if (abandoned()) return result;
    bool research = false;
    // A score outside the window is just a bound, so the search is repeated with that side open. A
    // drop also turns off the easy move and allows the extended limit, as a better move may have
    // to be found.
    if (v >= beta) {
      PrintLine(depth, v, "++");
      alpha = v - 1;
      beta = kInfinity;
      research = true;
    } else if (v <= alpha) {
      PrintLine(depth, v, "--");
      easyMove_ = false;
      extended_ = true;
      alpha = -kInfinity;
      beta = v + 1;
      research = true;
    }
    if (research) {
      v = SearchRoot(depth, alpha, beta, rootMoves);
      if (abandoned()) return result;
      // The second search contradicted the first, so the full window settles it.
      if (v < alpha || v > beta) {
        easyMove_ = false;
        extended_ = true;
        v = SearchRoot(depth, -kMateScore, kMateScore, rootMoves);
        if (abandoned()) return result;
      }
    }
    result = v;
    PrintLine(depth, result, ">>>");
    // Few root moves need little depth: a single legal move is answered after depth 1. A winning
    // mate ends the search from depth 5 on.
    if (depth >= rootMoves.count || (result > kMateBound && depth > 4)) return result;
    // SearchRoot left node counts as scores. The huge value keeps the best move in front while the
    // others are sorted by the size of their subtrees, as hard ones deserve an early look.
    rootMoves[0].score = 1 << 30;
    rootMoves.SortByScore();
    ++depth;
    if (depth > maxDepth_) return result;
    extended_ = false;
  }
}

std::int32_t BuiltinEngine::SearchRoot(std::uint32_t depth, std::int32_t alpha, std::int32_t beta,
                                       MoveList& list) {
  if (list.count == 0) return inCheck_[0] ? -kMateScore : 0;
  std::int32_t best = -kInfinity;
  const auto d = std::int32_t(depth);
  for (std::uint32_t i = 0; i < list.count; ++i) {
    ChessMove& m = list[i];
    const std::uint32_t before = nodes_;
    PushMove(m);
    // Search reads the check state at its own ply, so it has to be stored after PushMove has
    // raised ply_ and before the call.
    inCheck_[ply_] = pos_.IsKingInCheck(&m);
    std::int32_t v;
    if (i == 0) {
      v = -Search(d - 1, -beta, -alpha, true);
    } else {
      // After the first move the others just have to be shown to be no better, which a window of
      // width 1 does cheaply. A value strictly inside the real window calls for a second search to
      // get the true score.
      v = -Search(d - 1, -alpha - 1, -alpha, true);
      if (alpha < v && v < beta) v = -Search(d - 1, -beta, -v, true);
    }
    PopMove(m);
    // The value of an interrupted search is dropped before it can reach the line, the table or the
    // order.
    if (TimeCheck()) return best;
    m.score = std::int32_t(nodes_ - before);
    // The first move is taken even when it fails low, so there is always a line to show. Alpha may
    // then go down to its score.
    if (i == 0 || v > best) {
      UpdatePv(m);
      PrintLine(depth, v, "");
      StoreHash(d, kHashExact, v, &m, list.count == 1);
      // Comes after the uses of m, which refers to slot i and names another move once the list is
      // rearranged.
      list.MoveToFront(i);
      if (i > 0) easyMove_ = false;
      best = v;
      alpha = v;
    }
  }
  return best;
}

std::int32_t BuiltinEngine::Search(std::int32_t depth, std::int32_t alpha, std::int32_t beta,
                                   bool nullAllowed) {
  // Keeps the accesses at ply_ + 1 inside the arrays that have one place per ply.
  if (ply_ >= kMaxPly - 1) return depth <= 0 ? Quiesce(alpha, beta) : alpha;
  // An empty line, so that a node that returns early does not leave moves of an earlier sibling to
  // its parent.
  pv_[ply_].end = ply_;
  if (depth <= 0) return Quiesce(alpha, beta);

  const std::uint32_t pieces = PieceTotal();
  // Two kings alone, or with one bishop or knight between them, cannot give mate.
  if (pieces == 2) return 0;
  if (pieces == 3 &&
      pos_.material[WB] + pos_.material[BB] + pos_.material[WN] + pos_.material[BN] == 1)
    return 0;
  if (IsFiftyMoveDraw()) return 0;
  const std::uint32_t repetitions = RepetitionCount();
  // A third occurrence is a draw at every ply. A second one counts as a draw beyond ply 2 already,
  // which saves searching the cycle again, but near the root it is still looked into.
  if (repetitions > 2 || (repetitions == 2 && ply_ > 2)) return 0;

  ++nodes_;
  if (TimeCheck()) return alpha;

  bool done = false;
  const std::int32_t known = Recognized(alpha, beta, done);
  if (done) return known;

  std::int32_t hashScore = 0;
  ChessMove hashMove{};
  bool singleReply = false;
  switch (ProbeHash(depth, hashScore, hashMove, singleReply)) {
    case kHashExact:
      if (alpha < hashScore && hashScore < beta) {
        // The line below this node is not known: the PV ends with the move.
        if (ply_ + 1 < kMaxPly) pv_[ply_ + 1].end = ply_ + 1;
        UpdatePv(hashMove);
      }
      return hashScore;
    case kHashLower:
      if (hashScore >= beta) return hashScore;
      if (hashScore > alpha) alpha = hashScore;
      break;
    case kHashUpper:
      if (hashScore <= alpha) return hashScore;
      if (hashScore < beta) beta = hashScore;
      break;
    default: break;
  }

  // Set by whoever made the move. The null move below does not raise ply_, so its search reads
  // this same entry, which is false there.
  const bool inCheck = inCheck_[ply_];
  const std::uint8_t side = pos_.sideToMove;
  std::int32_t e0 = 0;
  if (inCheck) {
    e0 = 1;
  } else if (depth > 1 && nullAllowed &&
             pos_.pieceCount[side] - pos_.material[makePiece(side, PAWN)] > 2) {
    // The side passes, and if the opponent still cannot bring the score below beta, a real move is
    // taken to do so as well. More than two men besides pawns, the king included, are required,
    // because in sparse endings having to move can be a drawback and passing would mislead.
    ++nullDepth_;
    const std::uint8_t ep = pos_.epSquare;
    pos_.sideToMove = side ^ 1;
    pos_.epSquare = NO_SQUARE;
    // The position's own move list is emptied at each change of side made by hand, so that moves
    // of one side are not used for the other.
    pos_.legalMoves.count = 0;
    // Searched with less depth: 6 goes to 3, 7 also to 3 and 8 to 4. The last argument forbids a
    // second pass in a row.
    const std::int32_t v = -Search(depth < 7 ? depth - 3 : depth - 4, -beta, -beta + 1, false);
    pos_.sideToMove = side;
    pos_.epSquare = ep;
    --nullDepth_;
    pos_.legalMoves.count = 0;
    if (v >= beta) return beta;
    // Passing would lead to being mated, so there is a threat and the moves here are searched one
    // ply deeper.
    if (v < -kMateBound) e0 = 1;
  }

  MoveList list;
  bool onlyHashMove = false;
  // The hash move is tried before the others are generated, as a cutoff saves that work. It has to
  // be legal here, because a table match is no proof of the same position.
  if (hashMove.from < 64 && pos_.IsLegalMove(hashMove)) {
    list.count = 1;
    list[0] = hashMove;
    list[0].captured = pos_.board[hashMove.to];
    list[0].score = kHashMoveScore;
    onlyHashMove = true;
  } else {
    pos_.GenerateMoves(&list, ALL_PIECES, GEN_ALL, inCheck);
    ScoreMoves(list);
    singleReply = list.count == 1;
  }
  if (singleReply) ++e0;
  // Mate at ply 3 scores 3 - kMateScore, so the losing side prefers a later mate.
  if (list.count == 0) return inCheck ? std::int32_t(ply_) - kMateScore : 0;

  const bool piecesBothSides = pos_.pieceCount[WHITE] - pos_.material[WP] > 1 &&
                               pos_.pieceCount[BLACK] - pos_.material[BP] > 1;
  std::int32_t best = alpha;
  ChessMove bestMove{};
  bool haveBest = false;
  for (std::uint32_t i = 0; i < list.count; ++i) {
    list.SelectBest(i);
    ChessMove& m = list[i];
    // Check, a mate threat, a single reply and a pawn reaching the last two ranks at either end
    // each count as a reason to look deeper. Far from the root the sum is halved, so one reason no
    // longer suffices: at depth 3 and ply 6, 1 becomes 0 and 2 becomes 1. The cap allows at most
    // one ply.
    std::int32_t x = e0;
    if (pieceType(m.piece) == PAWN) {
      const std::uint8_t r = squareRank(m.to);
      if (r <= 1 || r >= 6) ++x;
    }
    if (std::int32_t(ply_) >= 2 * depth) x >>= 1;
    const std::int32_t e = x < 1 ? x : 1;

    PushMove(m);
    inCheck_[ply_] = pos_.IsKingInCheck(&m);
    // Near the leaves, a move without extension or check is skipped when the margin cannot be made
    // up. With best 300 and Material() at 0, it is skipped at depth 1, as 300 > 200, but searched
    // at depth 2, as 300 < 500.
    if (pruning_ && e == 0 && ply_ > 2 && depth <= 2 && !singleReply && !inCheck_[ply_] &&
        best <= kMateBound && piecesBothSides) {
      const std::int32_t material = Material();
      if ((depth == 1 && best > 200 - material) || (depth == 2 && best > 500 - material)) {
        PopMove(m);
        continue;
      }
    }
    std::int32_t v;
    if (i == 0) {
      v = -Search(depth + e - 1, -beta, -best, true);
    } else {
      v = -Search(depth + e - 1, -best - 1, -best, true);
      if (best < v && v < beta) v = -Search(depth + e - 1, -beta, -v, true);
    }
    PopMove(m);

    // Good enough for the opponent to avoid this node. The table keeps the sharper value v as a
    // lower bound, while the caller gets beta.
    if (v >= beta) {
      Reward(m, depth);
      StoreHash(depth, kHashLower, v, &m, singleReply);
      return beta;
    }
    if (v > best) {
      UpdatePv(m);
      bestMove = m;
      haveBest = true;
      best = v;
    }
    // Slot 0 has been searched already, so the generated list must have that move in front again.
    // The loop then goes on at 1 without searching it twice. With a single reply there is nothing
    // more to generate.
    if (i == 0 && onlyHashMove && !singleReply) {
      // The hash move did not cut off: the other moves follow, ordered.
      const ChessMove searched = list[0];
      pos_.GenerateMoves(&list, ALL_PIECES, GEN_ALL, inCheck);
      ScoreMoves(list);
      const int at = list.Find(searched);
      if (at < 0) {
        std::fputs("# Yikes! Hash table move not in move list! Bug?\n", out_);
      } else {
        list.SwapWithFirst(std::uint32_t(at));
      }
      onlyHashMove = false;
    }
  }
  // Nothing exceeded alpha, so the score is just an upper bound and no move is worth keeping.
  if (best == alpha || !haveBest) {
    StoreHash(depth, kHashUpper, best, nullptr, singleReply);
    return best;
  }
  Reward(bestMove, depth);
  StoreHash(depth, kHashExact, best, &bestMove, singleReply);
  return best;
}

std::int32_t BuiltinEngine::Quiesce(std::int32_t alpha, std::int32_t beta) {
  ++qNodes_;
  ++nodes_;
  if (ply_ >= kMaxPly - 1) return alpha;
  pv_[ply_].end = ply_;
  if (TimeCheck()) return alpha;

  bool done = false;
  const std::int32_t known = Recognized(alpha, beta, done);
  if (done) return known;

  // The side to move need not capture, so the plain evaluation serves as a floor for the score.
  const std::int32_t stand = Evaluate(alpha, beta);
  if (stand >= beta) return beta;
  std::int32_t best = alpha > stand ? alpha : stand;
  // Alpha is so far above the evaluation that captures are not even generated: at 1200 against 100
  // the node ends here.
  if (best > stand + 1000) return best;

  MoveList list;
  pos_.GenerateMoves(&list, ALL_PIECES, GEN_CAPTURES, true);
  if (list.count == 0) return best;
  for (ChessMove& m : list) m.score = StaticExchange(m.from, m.to);
  for (std::uint32_t i = 0; i < list.count; ++i) {
    list.SelectBest(i);
    ChessMove& m = list[i];
    // Promotions to lesser pieces are left to the full search.
    if (m.promotion == ROOK || m.promotion == BISHOP || m.promotion == KNIGHT) continue;
    // The moves come best first, so after the first losing exchange the rest would lose as well.
    if (m.score < 0) return best;
    // Even with a margin of 100 the gain does not reach best: a stand of 0 and a capture of 100
    // make 200, too little against 250. Later captures promise no more.
    if (stand + m.score + 100 < best) return best;
    PushMove(m);
    const std::int32_t v = -Quiesce(-beta, -best);
    PopMove(m);
    if (v >= beta) return v;
    if (v > best) {
      UpdatePv(m);
      best = v;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Progress lines

void BuiltinEngine::PrintLine(std::uint32_t depth, std::int32_t score, const char* marker) {
  if (!post_) return;
  std::fprintf(out_, " %2u %-3s %+6d %5u %9u  ", depth, marker, score, ElapsedMillis(), nodes_);
  if (pos_.sideToMove == BLACK) std::fprintf(out_, "%u...", pos_.ply / 2u + 1u);
  ChessMove made[kMaxPly];
  std::uint32_t n = 0;
  const PvLine& line = pv_[0];
  for (std::uint32_t j = 0; j < line.end && j < kMaxPly; ++j) {
    ChessMove m = line.moves[j];
    // A move that does not fit the position ends the line, since playing it would spoil the board.
    if (!pos_.IsLegalMove(m)) {
      std::fputs(" <illegal>", out_);
      break;
    }
    if (n > 0) std::fputc(' ', out_);
    if (pos_.sideToMove == WHITE) std::fprintf(out_, "%u.", pos_.ply / 2u + 1u);
    char san[16];
    // The notation depends on the position before the move, so it is written before PlayMove.
    pos_.WriteSan(m, san, 2);
    std::fputs(san, out_);
    pos_.PlayMove(m);
    // Copied after PlayMove, which takes the move by reference, so that taking back gets the move
    // as it was left.
    made[n++] = m;
  }
  std::fputc('\n', out_);
  while (n > 0) pos_.TakeBackMove(made[--n]);
  // A reader at the other end of a pipe sees the line at once.
  std::fflush(out_);
}
