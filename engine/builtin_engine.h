// The built-in engine: a small single-threaded alpha-beta searcher with
// iterative deepening, aspiration windows, a transposition table, a pawn
// structure table, null-move pruning, killer and history ordering, a
// quiescence search over captures ordered by static exchange, and the
// endgame recognizers for positions with six pieces or fewer.
//
// One engine object serves one search: create, size the tables, set the
// position, Think once, read the score and the reordered root list. Scores
// are centipawns for the side to move; a mate found at ply p scores
// p - 32000 for the mated side, and anything beyond +-31960 is a mate score.
//
// Nothing is allocated while it searches: every node keeps its move list in
// its own frame, all other state lives in the object. It runs on the
// calling thread and stops on its own time limits (the clock is read every
// 1024 nodes and at the start of each iteration).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/error_codes.h"
#include "core/position.h"

class BuiltinEngine {
 public:
  static constexpr std::uint32_t kMaxPly = 40;
  static constexpr std::uint32_t kMaxPath = 1024;
  static constexpr std::int32_t kMateScore = 32000;
  static constexpr std::int32_t kMateBound = 31960;
  // Largest table the engine accepts, in kilobytes (1 GiB).
  static constexpr std::uint64_t kMaxTableKb = 1024 * 1024;

  // One move made on the search position since the root: the position
  // before it.
  struct PathEntry {
    std::uint32_t hash;
    std::uint32_t pawnHash;
    std::uint32_t pieces;  // both sides, kings included
    std::uint8_t sideToMove;
  };

  // A triangular principal-variation row: the line of ply p holds its moves
  // at indices p .. end - 1.
  struct PvLine {
    std::uint32_t end;
    ChessMove moves[kMaxPly];
  };

  // | field  | bytes | meaning                                                 |
  // |--------|-------|---------------------------------------------------------|
  // | key    | 4     | position hash, all bits inverted when Black is to move  |
  // | lock   | 4     | pawn hash                                               |
  // | score  | 2     | score, mate scores relative to the node                 |
  // | move   | 2     | from << 10 | to << 4 | promotion code; 0 no move        |
  // | depth  | 1     | remaining depth of the search that stored it            |
  // | flags  | 1     | bits 0-1 kind (0 empty, 1 exact, 2 lower, 3 upper),     |
  // |        |       | bit 2 single reply, bit 3 side to move, 4-7 castling    |
  // | age    | 1     | engine age when stored                                  |
  // | ep     | 1     | en-passant square (65 none)                             |
  struct HashEntry {
    std::uint32_t key;
    std::uint32_t lock;
    std::int16_t score;
    std::uint16_t move;
    std::uint8_t depth;
    std::uint8_t flags;
    std::uint8_t age;
    std::uint8_t epSquare;
  };
  static_assert(sizeof(HashEntry) == 16);

  // The pawn table's entry. lock: White pawns on light squares << 12, Black
  // pawns on dark squares << 8, White pawn count << 4, Black pawn count.
  struct PawnHashEntry {
    std::uint32_t key;
    std::uint32_t lock;
    std::int16_t pawnScore;       // White minus Black
    std::int16_t stormA;          // White king on files a-c, Black king on f-h
    std::int16_t stormB;          // White king on files f-h, Black king on a-c
    std::uint8_t passedFiles[2];  // bit f: a passed pawn of that colour on file f
  };
  static_assert(sizeof(PawnHashEntry) == 16);

  enum HashKind : std::uint8_t { kHashEmpty = 0, kHashExact = 1, kHashLower = 2, kHashUpper = 3 };

  BuiltinEngine();
  BuiltinEngine(const BuiltinEngine&) = delete;
  BuiltinEngine& operator=(const BuiltinEngine&) = delete;

  // Tables of kilobytes * 1024 / 16 entries, cleared. 0 gives no main table
  // (storing and probing then do nothing); the pawn table keeps at least one
  // entry. ERROR_Full (the old table kept) when the size exceeds kMaxTableKb
  // or the memory cannot be had.
  ErrorCode SetHashSize(std::uint64_t kilobytes);
  ErrorCode SetPawnHashSize(std::uint64_t kilobytes);

  // Copies the position (none: the standard start) into the root and the
  // search position, empties the path and the PV, and ages the table.
  void SetPosition(const Position* pos);

  // Searches the search position over the candidate root moves and answers
  // the score of the best; the list is left reordered with it first.
  std::int32_t Think(MoveList& rootMoves);

  // Settings (time limits in milliseconds).
  void SetTimeLimits(std::int32_t normal, std::int32_t easy, std::int32_t extended) {
    normalLimit_ = normal;
    easyLimit_ = easy;
    extendedLimit_ = extended;
  }
  void SetMinDepth(std::uint32_t depth) { minDepth_ = depth; }
  void SetMaxDepth(std::uint32_t depth) { maxDepth_ = depth > kMaxPly ? kMaxPly : depth; }
  void SetPost(bool on) { post_ = on; }
  void SetPruning(bool on) { pruning_ = on; }
  // Where progress lines go (standard output unless changed).
  void SetOutput(std::FILE* out) { out_ = out; }
  // Called at every 1024-node check: the host's sign of life, so that a long
  // analysis on the interpreter thread is no freeze for its watchdog.
  void SetSignOfLife(void (*hook)()) { signOfLife_ = hook; }

  std::uint32_t Nodes() const { return nodes_; }
  std::uint32_t QuiescenceNodes() const { return qNodes_; }
  const PvLine& PrincipalVariation() const { return pv_[0]; }

  // Evaluation and static exchange of the search position.
  std::int32_t Material() const;
  std::int32_t Evaluate(std::int32_t alpha, std::int32_t beta);
  PawnHashEntry ScorePawns();
  std::int32_t StaticExchange(std::uint8_t from, std::uint8_t to) const;

  // The position the search works on (tests set it up through SetPosition).
  const Position& SearchPosition() const { return pos_; }

 private:
  struct Clock {
    std::uint32_t seconds;
    std::uint32_t millis;
  };
  static Clock Now();

  std::int32_t SearchRoot(std::uint32_t depth, std::int32_t alpha, std::int32_t beta,
                          MoveList& list);
  std::int32_t Search(std::int32_t depth, std::int32_t alpha, std::int32_t beta, bool nullAllowed);
  std::int32_t Quiesce(std::int32_t alpha, std::int32_t beta);
  void ScoreMoves(MoveList& list);
  void Reward(const ChessMove& m, std::int32_t depth);
  void UpdatePv(const ChessMove& m);
  void StoreHash(std::int32_t depth, std::uint8_t kind, std::int32_t score, const ChessMove* move,
                 bool singleReply);
  std::uint8_t ProbeHash(std::int32_t depth, std::int32_t& score, ChessMove& hashMove,
                         bool& singleReply);
  std::uint32_t RepetitionCount() const;
  bool IsFiftyMoveDraw() const;
  bool OutOfTime();
  bool TimeCheck() { return stop_ || ((nodes_ & 1023) == 0 && OutOfTime()); }
  std::int32_t Recognized(std::int32_t& alpha, std::int32_t& beta, bool& done);
  void PushMove(ChessMove& m);
  void PopMove(const ChessMove& m);
  void PrintLine(std::uint32_t depth, std::int32_t score, const char* marker);
  std::uint32_t ElapsedMillis() const;
  std::uint32_t PieceTotal() const { return pos_.pieceCount[WHITE] + pos_.pieceCount[BLACK]; }

  Position root_;
  Position pos_;
  std::uint32_t maxDepth_ = kMaxPly;
  std::int32_t normalLimit_ = 1000, easyLimit_ = 1000, extendedLimit_ = 1000;
  std::uint32_t minDepth_ = 4;
  bool post_ = false;
  bool pruning_ = false;
  std::uint32_t qNodes_ = 0, nodes_ = 0;
  Clock start_{};
  bool stop_ = false;
  void (*signOfLife_)() = nullptr;
  std::uint32_t ply_ = 0;
  bool easyMove_ = false, extended_ = false;
  std::uint32_t nullDepth_ = 0;
  std::uint32_t pathCount_ = 0;
  PathEntry path_[kMaxPath];
  bool inCheck_[kMaxPly + 1] = {};
  PvLine pv_[kMaxPly];
  ChessMove killers_[kMaxPly][2];
  std::int32_t history_[16][64] = {};
  std::uint8_t age_ = 0;
  std::uint32_t hashCount_ = 0;
  std::unique_ptr<HashEntry[]> hash_;
  std::uint32_t pawnCount_ = 0;
  std::unique_ptr<PawnHashEntry[]> pawnTable_;
  std::FILE* out_ = stdout;
};
