// A chess position with redundant indexes for fast move generation, attack
// tests and recognizers, two incremental 32-bit hashes over the placement of
// the pieces, and a cache of its legal moves.
//
// Squares: 0 (a1) .. 63 (h8), square = rank * 8 + file. 64 is the null square
// (never holds a piece; some callers store a side letter there), 65 "no
// square". Piece codes are those of core/piece_codes.h.
// Directions: north 1, south 2, west 4, east 8 and their sums for the
// diagonals (5 NW, 6 SW, 9 NE, 10 SE).
//
// The static tables below are constant data, complete before any code runs,
// so positions on any number of threads can read them without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/chess_move.h"
#include "core/error_codes.h"
#include "core/piece_codes.h"

class TextBuffer;

// ---------------------------------------------------------------------------
// Squares, directions, castling flags

constexpr std::uint8_t NULL_SQUARE = 64;
constexpr std::uint8_t NO_SQUARE = 65;

constexpr std::uint8_t DIR_NONE = 0;
constexpr std::uint8_t DIR_N = 1;
constexpr std::uint8_t DIR_S = 2;
constexpr std::uint8_t DIR_W = 4;
constexpr std::uint8_t DIR_E = 8;
constexpr std::uint8_t DIR_NW = 5;
constexpr std::uint8_t DIR_SW = 6;
constexpr std::uint8_t DIR_NE = 9;
constexpr std::uint8_t DIR_SE = 10;

constexpr std::uint8_t CASTLE_WHITE_QUEENSIDE = 1;  // O-O-O
constexpr std::uint8_t CASTLE_WHITE_KINGSIDE = 2;   // O-O
constexpr std::uint8_t CASTLE_BLACK_QUEENSIDE = 4;
constexpr std::uint8_t CASTLE_BLACK_KINGSIDE = 8;

// Generation modes: bit 2 includes moves that capture nothing.
constexpr std::uint8_t GEN_CAPTURES = 1;
constexpr std::uint8_t GEN_ALL = 3;

constexpr std::uint8_t squareFile(std::uint8_t sq) { return sq & 7; }
constexpr std::uint8_t squareRank(std::uint8_t sq) { return sq >> 3; }
constexpr std::uint8_t makeSquare(unsigned file, unsigned rank) {
  return static_cast<std::uint8_t>(rank * 8 + file);
}
// 0 for a light square (rank + file odd), 1 for a dark one.
constexpr std::uint8_t squareColour(std::uint8_t sq) {
  return ((squareRank(sq) + squareFile(sq)) & 1) ? 0 : 1;
}

// Square steps by direction code 0..10.
inline constexpr std::int8_t directionStep[11] = {0, 8, -8, 0, -1, 7, -9, 0, 1, 9, -7};
// The opposite direction of each code (0 for the non-directions 0, 3, 7).
inline constexpr std::uint8_t oppositeDirection[11] = {0, 2, 1, 0, 8, 10, 9, 0, 4, 6, 5};
constexpr bool isDiagonal(std::uint8_t dir) {
  return dir == 5 || dir == 6 || dir == 9 || dir == 10;
}
constexpr bool isOrthogonal(std::uint8_t dir) {
  return dir == 1 || dir == 2 || dir == 4 || dir == 8;
}

// ---------------------------------------------------------------------------
// Static tables, built at compile time

namespace position_tables {

struct SquareDirTable {
  std::uint8_t v[65][11];
};
struct TargetTable {
  std::uint8_t v[65][9];
};
struct DirectionTable {
  std::uint8_t v[66][66];
};
struct HashKeyTable {
  std::uint32_t v[16][64];
};
struct DistanceTable {
  std::uint8_t v[8][8];
};

constexpr SquareDirTable makeStepTable() {
  SquareDirTable t{};
  for (int sq = 0; sq < 65; ++sq) {
    for (int d = 0; d < 11; ++d) {
      t.v[sq][d] = 65;
      if (sq == 64 || d == 0 || d == 3 || d == 7) continue;
      int f = sq & 7, r = sq >> 3;
      if (d & 1) ++r;
      if (d & 2) --r;
      if (d & 4) --f;
      if (d & 8) ++f;
      if (f >= 0 && f < 8 && r >= 0 && r < 8) t.v[sq][d] = static_cast<std::uint8_t>(r * 8 + f);
    }
  }
  return t;
}
inline constexpr SquareDirTable stepTableData = makeStepTable();

constexpr SquareDirTable makeRayEndTable() {
  SquareDirTable t{};
  for (int sq = 0; sq < 65; ++sq) {
    for (int d = 0; d < 11; ++d) {
      t.v[sq][d] = 65;
      if (sq == 64 || d == 0 || d == 3 || d == 7) continue;
      int cur = sq;
      while (stepTableData.v[cur][d] != 65) cur = stepTableData.v[cur][d];
      t.v[sq][d] = static_cast<std::uint8_t>(cur);
    }
  }
  return t;
}

constexpr TargetTable makeTargets(bool knight) {
  TargetTable t{};
  constexpr int kn[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
  constexpr int kg[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (int sq = 0; sq < 65; ++sq) {
    for (int i = 0; i < 9; ++i) t.v[sq][i] = 65;
    if (sq == 64) continue;
    bool hit[64] = {};
    for (int i = 0; i < 8; ++i) {
      int f = (sq & 7) + (knight ? kn[i][0] : kg[i][0]);
      int r = (sq >> 3) + (knight ? kn[i][1] : kg[i][1]);
      if (f >= 0 && f < 8 && r >= 0 && r < 8) hit[r * 8 + f] = true;
    }
    int n = 0;
    for (int to = 0; to < 64; ++to)
      if (hit[to]) t.v[sq][n++] = static_cast<std::uint8_t>(to);
  }
  return t;
}

constexpr DirectionTable makeDirectionTable() {
  DirectionTable t{};
  constexpr int order[8] = {1, 2, 4, 8, 5, 9, 6, 10};
  for (int sq = 0; sq < 64; ++sq) {
    for (int d : order) {
      int cur = stepTableData.v[sq][d];
      while (cur != 65) {
        t.v[sq][cur] = static_cast<std::uint8_t>(d);
        cur = stepTableData.v[cur][d];
      }
    }
  }
  return t;
}

// Fixed pseudo-random keys (SplitMix64, upper halves) for the twelve piece
// codes; the rows of the codes 0, 7, 8 and 15 stay 0.
constexpr HashKeyTable makeHashKeys() {
  HashKeyTable t{};
  std::uint64_t state = 0x766F72712D6B6579ull;  // fixed seed
  for (int code = 0; code < 16; ++code) {
    if ((code & 7) == 0 || (code & 7) == 7) continue;
    for (int sq = 0; sq < 64; ++sq) {
      state += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      z ^= z >> 31;
      t.v[code][sq] = static_cast<std::uint32_t>(z >> 32);
    }
  }
  return t;
}

constexpr DistanceTable makeDistance() {
  DistanceTable t{};
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) t.v[a][b] = static_cast<std::uint8_t>(a > b ? a - b : b - a);
  return t;
}

// The lines of each square as the count tables index them: rank, file,
// rank + file, rank - file + 7 and colour (0 light, 1 dark), so that moving
// a piece updates its counts without working them out again.
struct SquareLines {
  std::uint8_t rank, file, diag, antiDiag, colour;
};
struct SquareLinesTable {
  SquareLines v[64];
};
constexpr SquareLinesTable makeSquareLines() {
  SquareLinesTable t{};
  for (int sq = 0; sq < 64; ++sq) {
    const int r = sq >> 3, f = sq & 7;
    t.v[sq] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(f),
               static_cast<std::uint8_t>(r + f), static_cast<std::uint8_t>(r - f + 7),
               squareColour(static_cast<std::uint8_t>(sq))};
  }
  return t;
}

inline constexpr SquareDirTable rayEndTableData = makeRayEndTable();
inline constexpr SquareLinesTable squareLinesData = makeSquareLines();
inline constexpr TargetTable knightTargetsData = makeTargets(true);
inline constexpr TargetTable kingTargetsData = makeTargets(false);
inline constexpr DirectionTable directionTableData = makeDirectionTable();
inline constexpr HashKeyTable hashKeysData = makeHashKeys();
inline constexpr DistanceTable distanceData = makeDistance();

}  // namespace position_tables

// hashKeys[code][square]: key of a piece code on a square (0 for non-pieces).
inline constexpr const std::uint32_t (&hashKeys)[16][64] = position_tables::hashKeysData.v;
// stepTable[square][dir]: neighbouring square in that direction, or 65.
inline constexpr const std::uint8_t (&stepTable)[65][11] = position_tables::stepTableData.v;
// rayEndTable[square][dir]: last square on the board in that direction (the
// square itself on that edge), 65 for non-directions and square 64.
inline constexpr const std::uint8_t (&rayEndTable)[65][11] = position_tables::rayEndTableData.v;
// knightTargets / kingTargets[square]: targets in ascending order, ended by 65.
inline constexpr const std::uint8_t (&knightTargets)[65][9] = position_tables::knightTargetsData.v;
inline constexpr const std::uint8_t (&kingTargets)[65][9] = position_tables::kingTargetsData.v;
// directionTable[a][b]: direction of the line from a to b, 0 when they share
// no line or either is 64 or 65.
inline constexpr const std::uint8_t (&directionTable)[66][66] =
    position_tables::directionTableData.v;
// fileRankDistance[a][b] = |a - b| for two files or two ranks.
inline constexpr const std::uint8_t (&fileRankDistance)[8][8] = position_tables::distanceData.v;

// Number of squares a rook-like (type 3) or bishop-like (any other type)
// piece of the colour on the square reaches: per direction the empty squares
// up to the first piece, plus one when that piece is the other colour's.
unsigned countSliderMobility(const std::uint8_t* board, std::uint8_t type, std::uint8_t colour,
                             std::uint8_t square);

// Target set of the inner generators: a bit per square; all bits = no limit.
using SquareSet = std::uint64_t;
constexpr SquareSet ALL_SQUARES = ~SquareSet{0};

// ---------------------------------------------------------------------------

class Position {
 public:
  // ---- data, in this order ------------------------------------------------
  std::uint8_t board[66] = {};                 // piece code per square; [64] null square, [65] 0
  std::uint32_t pieceCount[2] = {};            // pieces per colour, kings included
  std::uint8_t material[16] = {};              // pieces per piece code
  std::uint8_t listIndex[64] = {};             // index in its colour's piece list
  std::uint8_t pieceList[2][16] = {};          // squares; index 0 the king
  std::uint8_t rankCount[16][8] = {};          // per code, pieces per rank
  std::uint8_t fileCount[16][8] = {};          // per code, pieces per file
  std::uint8_t diagCount[16][16] = {};         // per code, per rank + file
  std::uint8_t antiDiagCount[16][16] = {};     // per code, per rank - file + 7
  std::uint8_t squareColourCount[16][2] = {};  // per code, [0] light, [1] dark
  std::uint8_t pinned[16] = {};  // per list index of the side to move: pin direction or 0
  std::uint8_t epSquare = NO_SQUARE;
  std::uint8_t sideToMove = WHITE;
  std::uint16_t halfMoveClock = 0;
  std::uint16_t ply = 0;  // move number = ply / 2 + 1
  std::uint8_t castling = 0;
  std::uint8_t strictCastling = 1;  // 0: castling needs only king and rook in place
  std::uint32_t hash = 0;           // XOR of the keys of all pieces
  std::uint32_t pawnHash = 0;       // XOR of the keys of all pawns
  MoveList legalMoves{};            // cache; count 0 = not computed

  // A fresh position is in the state Init leaves (not yet set up).
  constexpr Position() { board[64] = EMPTY; }

  // ---- set-up, copies, counts --------------------------------------------
  void Init();
  void Clear();
  void SetStandardStart();
  // 0, or ERROR_PieceCount (nothing changed) for a 17th piece of a colour or
  // a second king. The square must be empty.
  constexpr ErrorCode PlacePiece(std::uint8_t code, std::uint8_t square);
  // Board editing: 0 moved (or from == to), 1 refused or illegal result.
  int RelocatePiece(std::uint8_t from, std::uint8_t to);
  // Kings apart, no pawn on rank 1 or 8, side not to move not in check.
  bool IsLegal() const;
  // Queen 9, rook 5, bishop 3, knight 3, pawn 1.
  unsigned MaterialValue(std::uint8_t colour) const;
  // Appends the squares of every piece of the code; answers material[code].
  unsigned GetPieceSquares(std::uint8_t code, SquareList& list) const;
  // Full copies, the legal-move cache included.
  void CopyFrom(const Position& src);
  void CopyConstruct(const Position& src);

  std::uint8_t KingSquare(std::uint8_t colour) const { return pieceList[colour][0]; }
  // The 16-bit mask of the pawns still on their start squares (bit 15 a2 ..
  // bit 8 h2, bit 7 a7 .. bit 0 h7); the layout belongs to core/pawn_home.h.
  std::uint16_t HomePawnMask() const;
  // Every operation that generates or reads moves needs both kings.
  bool HasBothKings() const { return material[WK] == 1 && material[BK] == 1; }

  // ---- move generation and attacks ---------------------------------------
  // Fills the list (or, with none, legalMoves); type 7 all pieces or 1-6;
  // mode 3 all moves, 1 captures only. Without checkTest the side to move is
  // assumed not to be in check.
  void GenerateMoves(MoveList* list, std::uint8_t type = ALL_PIECES, std::uint8_t mode = GEN_ALL,
                     bool checkTest = true);
  void CalcPins();
  // Pieces of the colour (kings not counted) that attack the square; their
  // squares go to the list when one is given.
  unsigned CalcAttacks(std::uint8_t colour, std::uint8_t square, SquareList* list = nullptr) const;
  // Whether the side to move is in check; with the move just played only the
  // lines through its squares are examined.
  bool IsKingInCheck(const ChessMove* lastMove = nullptr) const;
  bool IsCheckmate();
  bool IsStalemate();
  // Legality of a move from memory (piece, from, to, promotion).
  bool IsLegalMove(const ChessMove& m);
  // A pawn of the side to move on its seventh rank on one square, the other
  // square on its eighth rank.
  bool IsPromotion(std::uint8_t a, std::uint8_t b) const;

  // Inner generators (targets: ALL_SQUARES for no limit).
  void GeneratePieceMoves(std::uint8_t square, MoveList& list, SquareSet targets,
                          bool capturesOnly);
  void GeneratePawnMoves(std::uint8_t square, MoveList& list, std::uint8_t allowedDir,
                         SquareSet targets, std::uint8_t mode);
  void GenerateKingMoves(MoveList& list, std::uint8_t mode, bool castlingAllowed);
  void GenerateCastling(MoveList& list);
  void GenerateEvasions(MoveList& list, std::uint8_t type, std::uint8_t mode,
                        const SquareList& attackers);
  // Legal moves of pieces of the type (2-5) onto the square; answers their
  // number (the list, when given, is emptied first).
  unsigned GenerateMovesTo(MoveList* list, std::uint8_t type, std::uint8_t square);
  // Whether the first piece on the ray from `from` in direction dir is a
  // queen of the attacking colour, or its rook on an orthogonal ray or its
  // bishop on a diagonal one (the line is skipped at once when the count
  // tables show no such piece on it).
  bool IsAttackedAlong(std::uint8_t attacker, std::uint8_t from, std::uint8_t dir) const;

  // ---- making moves and move text ----------------------------------------
  void PlayMove(ChessMove& m);
  void TakeBackMove(const ChessMove& m);
  // SAN; out needs 10 bytes. checkMode 0 none, 1 "+", 2 "+" or "#".
  void WriteSan(ChessMove& m, char* out, int checkMode);
  // "e2e4", promotion letter appended, "0000" for the null move; 6 bytes.
  void WriteCoordMove(const ChessMove& m, char* out) const;
  ErrorCode ParseCoordMove(ChessMove& out, const char* text, bool reversedAllowed);
  // kind: one of the move kinds of core/pgn_token.h (PGN_PawnMove ... PGN_NullMove).
  ErrorCode ParseMove(ChessMove& out, const char* token, int kind);
  // ParseMove of a token already reduced to its letters other than 'x', its
  // digits and '=' (n of them, NUL-ended; a promotion's letter is cut off in
  // place), as the PGN reader's quick tokens are.
  ErrorCode ParseReducedMove(ChessMove& out, char* text, std::size_t n, int kind);
  ErrorCode PlayMoveText(const char* text);
  void ListSanMoves(MoveTextList& list, int checkMode);
  void ListCoordMoves(MoveTextList& list);
  ErrorCode FindPawnMove(MoveList& list, std::uint8_t fromFile, std::uint8_t to,
                         std::uint8_t promotion);
  ErrorCode FindKingMove(MoveList& list, std::uint8_t to);
  // The one legal move of a queen, rook, bishop or knight to the square whose
  // from-square lies on the wanted file and rank (-1: any): what
  // GenerateMovesTo and a filter on its moves answer, found from the square
  // backwards. ERROR_InvalidMove when no move or more than one matches.
  ErrorCode FindPieceMove(MoveList& list, std::uint8_t type, std::uint8_t to, int wantFile,
                          int wantRank);

  // ---- position text and board forms -------------------------------------
  // 0, ERROR_InvalidFEN, or ERROR_PieceCount for a 17th piece or second king;
  // on failure the position is left as it was.
  ErrorCode ReadFen(const char* text);
  // Modes: 0 board and side without separators, 1 board and side, 2 plus
  // castling and en passant, 3 plus the two clocks. out needs 100 bytes.
  void WriteFen(char* out, int mode) const;
  // 64 letters a1..h8, a blank, 'w' or 'b'; 0 or ERROR_Corrupt (position unchanged).
  ErrorCode ReadBoardText(const char* text);
  void WriteBoardText(char* out) const;                // 67 bytes
  ErrorCode ReadCompactBoard(const std::uint8_t* in);  // 36 bytes
  void WriteCompactBoard(std::uint8_t* out) const;
  void WriteCompactBoardFlipped(std::uint8_t* out) const;
  // Append a diagram; 0, or ERROR_BufferFull when the text did not fit.
  // HTML style 0: "bitmaps", 40 x 40 images; style 1: "bitmaps2", 36 x 35;
  // a given image directory replaces the style's.
  ErrorCode WriteHtmlDiagram(TextBuffer& tb, unsigned style, const char* imageDir, bool flip) const;
  ErrorCode WriteLatexDiagram(TextBuffer& tb, bool flip) const;
  // 0 when the squares and side agree, else the difference (this - other) of
  // the piece codes at the first differing square or of the sides.
  int CompareBoards(const Position& other) const;
  // A random legal position of the material text ("KQRKR"); 0 or ERROR_Corrupt.
  ErrorCode MakeRandom(const char* text);

  // Consistency of all redundant data with the board (tests, debug builds).
  bool CheckConsistency() const;
  // Hash and pawn hash recomputed from the board.
  void ComputeHashes(std::uint32_t& h, std::uint32_t& ph) const;

 private:
  constexpr void AddCounts(std::uint8_t code, std::uint8_t sq, int delta);
  void MovePieceOnBoard(std::uint8_t from, std::uint8_t to);
  bool KingsAdjacent(std::uint8_t a, std::uint8_t b) const {
    return fileRankDistance[squareFile(a)][squareFile(b)] <= 1 &&
           fileRankDistance[squareRank(a)][squareRank(b)] <= 1;
  }
  bool TryKingMove(std::uint8_t from, std::uint8_t to);
  bool TryEnPassant(std::uint8_t from, std::uint8_t to);
  bool TryMove(std::uint8_t from, std::uint8_t to);
  void AddPromotions(MoveList& list, std::uint8_t from, std::uint8_t to);
  void AddMove(MoveList& list, std::uint8_t from, std::uint8_t to, std::uint8_t promotion = EMPTY) {
    if (list.count < MoveList::kCapacity) {
      ChessMove& m = list.moves[list.count++];
      m.pieceIndex = 0;
      m.piece = board[from];
      m.from = from;
      m.to = to;
      m.capturedIndex = 0;
      m.captured = board[to];
      m.promotion = promotion;
      m.captureSquare = to;
      m.savedCastling = 0;
      m.savedEpSquare = NO_SQUARE;
      m.savedHalfMoveClock = 0;
      m.score = 0;
    }
  }
  void GenerateSliderAlong(MoveList& list, std::uint8_t sq, std::uint8_t dir, SquareSet targets,
                           bool capturesOnly);
};

constexpr void Position::AddCounts(std::uint8_t code, std::uint8_t sq, int delta) {
  const position_tables::SquareLines& l = position_tables::squareLinesData.v[sq];
  rankCount[code][l.rank] = static_cast<std::uint8_t>(rankCount[code][l.rank] + delta);
  fileCount[code][l.file] = static_cast<std::uint8_t>(fileCount[code][l.file] + delta);
  diagCount[code][l.diag] = static_cast<std::uint8_t>(diagCount[code][l.diag] + delta);
  antiDiagCount[code][l.antiDiag] =
      static_cast<std::uint8_t>(antiDiagCount[code][l.antiDiag] + delta);
  squareColourCount[code][l.colour] =
      static_cast<std::uint8_t>(squareColourCount[code][l.colour] + delta);
}

constexpr ErrorCode Position::PlacePiece(std::uint8_t code, std::uint8_t square) {
  const std::uint8_t c = pieceColour(code);
  const std::uint32_t n = pieceCount[c];
  if (n >= 16) return ERROR_PieceCount;
  if (pieceType(code) == KING) {
    if (material[code] != 0) return ERROR_PieceCount;
    if (n > 0) {
      const std::uint8_t moved = pieceList[c][0];
      pieceList[c][n] = moved;
      listIndex[moved] = static_cast<std::uint8_t>(n);
    }
    pieceList[c][0] = square;
    listIndex[square] = 0;
  } else {
    pieceList[c][n] = square;
    listIndex[square] = static_cast<std::uint8_t>(n);
  }
  pieceCount[c] = n + 1;
  ++material[code];
  board[square] = code;
  AddCounts(code, square, 1);
  hash ^= hashKeys[code][square];
  if (pieceType(code) == PAWN) pawnHash ^= hashKeys[code][square];
  legalMoves.count = 0;
  return OK;
}
