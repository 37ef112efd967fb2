// Position set-up, copies and counts; the standard start template; the move
// list helpers and the 13-byte move record.
#include "core/position.h"
#include "core/big_endian.h"
#include "core/pawn_home.h"

#include <cstring>
#include <type_traits>

namespace {

// The standard initial position, built at compile time. Each colour's piece
// list reads king, a-rook, b-knight, c-bishop, queen, f-bishop, g-knight,
// h-rook, then the pawns of files a to h: the generator walks the list in
// this order, so it fixes the order in which the initial moves come out.
constexpr Position buildStartTemplate() {
  Position p;
  for (int sq = 0; sq < 64; ++sq) p.board[sq] = EMPTY;
  p.board[65] = 0;
  constexpr std::uint8_t backRank[8] = {KING, ROOK, KNIGHT, BISHOP, QUEEN, BISHOP, KNIGHT, ROOK};
  // Files matching backRank entry by entry. The king comes first, so PlacePiece puts it at index 0
  // without having to displace another piece.
  constexpr std::uint8_t backFile[8] = {4, 0, 1, 2, 3, 5, 6, 7};
  for (std::uint8_t colour = 0; colour < 2; ++colour) {
    const unsigned homeRank = colour == WHITE ? 0 : 7;
    const unsigned pawnRank = colour == WHITE ? 1 : 6;
    for (int i = 0; i < 8; ++i)
      p.PlacePiece(makePiece(colour, backRank[i]), makeSquare(backFile[i], homeRank));
    for (unsigned f = 0; f < 8; ++f) p.PlacePiece(makePiece(colour, PAWN), makeSquare(f, pawnRank));
  }
  p.castling = 15;
  p.epSquare = NO_SQUARE;
  p.sideToMove = WHITE;
  p.halfMoveClock = 0;
  p.ply = 0;
  p.strictCastling = 1;
  p.legalMoves.count = 0;
  return p;
}

constexpr Position kStartTemplate = buildStartTemplate();
// PlacePiece's error codes are ignored above, so these checks prove at compile time that all 32
// pieces were accepted and that the kings (e1 = 4, e8 = 60) head their lists.
static_assert(kStartTemplate.pieceCount[WHITE] == 16 && kStartTemplate.pieceCount[BLACK] == 16);
static_assert(kStartTemplate.pieceList[WHITE][0] == 4 && kStartTemplate.pieceList[BLACK][0] == 60);

// Copies everything but the unused tail of the legal-move cache.
inline void copyPosition(Position& dst, const Position& src) {
  static_assert(std::is_standard_layout_v<Position>);
  // One block copy takes every member declared before legalMoves, so that member must stay last: a
  // field added after it would not be copied.
  std::memcpy(static_cast<void*>(&dst), &src, offsetof(Position, legalMoves));
  dst.legalMoves.count = src.legalMoves.count;
  std::memcpy(dst.legalMoves.moves, src.legalMoves.moves, sizeof(ChessMove) * src.legalMoves.count);
}

// Flipping bit 3 for Black brings enemy codes to 9-14, and the unsigned subtraction turns anything
// below 9 into a huge number. For White, a black pawn gives 14 - 9 = 5 (true) and an empty square
// 7 - 9 wraps (false); for Black, empty becomes 15 - 9 = 6 (false).
inline bool isEnemyOf(std::uint8_t code, std::uint8_t colour) {
  return static_cast<unsigned>((code ^ (colour << 3)) - 9) < 6;
}

}  // namespace

// ---------------------------------------------------------------------------
// MoveList

void MoveList::MoveToFront(std::uint32_t n) {
  // Index 0 is already in front, and an index past the end is ignored. The moves before n shift
  // back by one and keep their relative order, unlike in SwapWithFirst.
  if (n == 0 || n >= count) return;
  const ChessMove m = moves[n];
  std::memmove(&moves[1], &moves[0], sizeof(ChessMove) * n);
  moves[0] = m;
}

void MoveList::SwapWithFirst(std::uint32_t n) {
  if (n == 0 || n >= count) return;
  const ChessMove m = moves[n];
  moves[n] = moves[0];
  moves[0] = m;
}

// Only from, to and promotion decide a match; piece, capture and score are not compared. Answers
// the first index, or -1.
int MoveList::Find(const ChessMove& m) const {
  for (std::uint32_t i = 0; i < count; ++i)
    if (moves[i].from == m.from && moves[i].to == m.to && moves[i].promotion == m.promotion)
      return static_cast<int>(i);
  return -1;
}

std::uint32_t MoveList::KeepSquare(std::uint8_t square) {
  std::uint32_t kept = 0;
  // Compacts in place: kept never exceeds i, so no move is overwritten before it has been read.
  // The order of the remaining moves is preserved.
  for (std::uint32_t i = 0; i < count; ++i)
    if (moves[i].from == square || moves[i].to == square) moves[kept++] = moves[i];
  count = kept;
  return kept;
}

// One step of a selection sort: brings the best move of n..count-1 to n. A caller going through n
// = 0, 1, 2... gets the moves best first without sorting the rest. On equal scores the earliest
// one wins.
void MoveList::SelectBest(std::uint32_t n) {
  if (n >= count) return;
  std::uint32_t best = n;
  for (std::uint32_t i = n + 1; i < count; ++i)
    if (moves[i].score > moves[best].score) best = i;
  if (best != n) {
    const ChessMove m = moves[n];
    moves[n] = moves[best];
    moves[best] = m;
  }
}

// Sorts by descending score in quadratic time. The swaps can reorder equals: scores 5a, 5b, 9
// become 9, 5b, 5a.
void MoveList::SortByScore() {
  for (std::uint32_t i = 0; i < count; ++i) SelectBest(i);
}

// ---------------------------------------------------------------------------
// The 13-byte move record

void encodeChessMove(const ChessMove& m, std::uint8_t* out) {
  out[0] = m.pieceIndex;
  out[1] = m.piece;
  out[2] = m.from;
  out[3] = m.to;
  out[4] = m.capturedIndex;
  out[5] = m.captured;
  out[6] = m.promotion;
  // Byte 7 is written as zero and skipped by decodeChessMove, which keeps the later offsets fixed.
  // The clock fills bytes 11 and 12; the score is not stored.
  out[7] = 0;
  out[8] = m.captureSquare;
  out[9] = m.savedCastling;
  out[10] = m.savedEpSquare;
  storeBigEndian16(out + 11, m.savedHalfMoveClock);
}

// Must mirror encodeChessMove byte for byte. The score of m keeps whatever value it had before.
void decodeChessMove(const std::uint8_t* in, ChessMove& m) {
  m.pieceIndex = in[0];
  m.piece = in[1];
  m.from = in[2];
  m.to = in[3];
  m.capturedIndex = in[4];
  m.captured = in[5];
  m.promotion = in[6];
  m.captureSquare = in[8];
  m.savedCastling = in[9];
  m.savedEpSquare = in[10];
  m.savedHalfMoveClock = static_cast<std::uint16_t>(loadBigEndian16(in + 11));
}

ErrorCode writeChessMove(std::FILE* fp, const ChessMove& m) {
  std::uint8_t rec[kChessMoveRecordSize];
  encodeChessMove(m, rec);
  if (std::fwrite(rec, 1, sizeof rec, fp) != sizeof rec) return ERROR_FileWrite;
  return OK;
}

ErrorCode readChessMove(std::FILE* fp, ChessMove& m) {
  std::uint8_t rec[kChessMoveRecordSize];
  // A short read returns before decoding, so m is left untouched.
  if (std::fread(rec, 1, sizeof rec, fp) != sizeof rec) return ERROR_FileRead;
  decodeChessMove(rec, m);
  return OK;
}

// ---------------------------------------------------------------------------

unsigned countSliderMobility(const std::uint8_t* board, std::uint8_t type, std::uint8_t colour,
                             std::uint8_t square) {
  // Keeps the index inside the 65 rows of stepTable, since NO_SQUARE (65) would lie past them.
  if (square >= 64) return 0;
  static constexpr std::uint8_t rookDirs[4] = {DIR_N, DIR_S, DIR_W, DIR_E};
  static constexpr std::uint8_t bishopDirs[4] = {DIR_NW, DIR_SW, DIR_NE, DIR_SE};
  const std::uint8_t* dirs = type == ROOK ? rookDirs : bishopDirs;
  unsigned n = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t sq = stepTable[square][dirs[i]];
    // The edge test has to come first, because board[65] is a marker and not a square. A rook
    // alone on a1 counts 7 squares north and 7 east, 14 in all.
    while (sq != NO_SQUARE && board[sq] == EMPTY) {
      ++n;
      sq = stepTable[sq][dirs[i]];
    }
    if (sq != NO_SQUARE && isEnemyOf(board[sq], colour)) ++n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Set-up

void Position::Init() {
  // Touches only the null square, the marker, the move cache and the castling mode. The 64 squares
  // and the piece lists still need Clear or a full copy.
  board[64] = EMPTY;
  board[65] = 0;
  legalMoves.count = 0;
  strictCastling = 1;
}

void Position::Clear() {
  std::memset(board, EMPTY, 64);
  board[65] = 0;
  // With the counts at zero, old entries in pieceList and listIndex are out of use and need no
  // wiping. sideToMove and strictCastling keep their values.
  pieceCount[0] = pieceCount[1] = 0;
  std::memset(material, 0, sizeof material);
  std::memset(rankCount, 0, sizeof rankCount);
  std::memset(fileCount, 0, sizeof fileCount);
  std::memset(diagCount, 0, sizeof diagCount);
  std::memset(antiDiagCount, 0, sizeof antiDiagCount);
  std::memset(squareColourCount, 0, sizeof squareColourCount);
  std::memset(pinned, 0, sizeof pinned);
  epSquare = NO_SQUARE;
  halfMoveClock = 0;
  ply = 0;
  castling = 0;
  hash = 0;
  pawnHash = 0;
  legalMoves.count = 0;
}

void Position::SetStandardStart() { copyPosition(*this, kStartTemplate); }

void Position::CopyFrom(const Position& src) {
  // The guard avoids memcpy on overlapping memory when a position is copied onto itself.
  if (&src != this) copyPosition(*this, src);
}
void Position::CopyConstruct(const Position& src) {
  if (&src != this) copyPosition(*this, src);
}

// Needs a piece on from and an empty to. The piece keeps its list index, so a king stays at index
// 0. Side to move, castling rights and en passant are left alone, and a call with the squares
// swapped undoes the move exactly.
void Position::MovePieceOnBoard(std::uint8_t from, std::uint8_t to) {
  const std::uint8_t code = board[from];
  const std::uint8_t idx = listIndex[from];
  board[from] = EMPTY;
  board[to] = code;
  pieceList[pieceColour(code)][idx] = to;
  listIndex[to] = idx;
  AddCounts(code, from, -1);
  AddCounts(code, to, 1);
  // XOR with the old key removes the piece from the hash and XOR with the new key adds it, so one
  // combined value updates both hashes.
  const std::uint32_t k = hashKeys[code][from] ^ hashKeys[code][to];
  hash ^= k;
  if (pieceType(code) == PAWN) pawnHash ^= k;
}

int Position::RelocatePiece(std::uint8_t from, std::uint8_t to) {
  if (from >= 64 || to >= 64) return 1;
  if (from == to) return 0;
  // Dropped before the checks, so a refused move also empties the cache; only bad squares and from
  // == to leave it alone.
  legalMoves.count = 0;
  if (board[from] == EMPTY || !isPieceCode(board[from]) || board[to] != EMPTY) return 1;
  if (pieceType(board[from]) == PAWN && (squareRank(to) == 0 || squareRank(to) == 7)) return 1;
  MovePieceOnBoard(from, to);
  // Legality can only be judged with the piece on its new square, so the move is made first and
  // taken back when the result is illegal.
  if (IsLegal()) return 0;
  MovePieceOnBoard(to, from);
  return 1;
}

bool Position::IsLegal() const {
  // A position without both kings is not a legal chess position.
  if (material[WK] != 1 || material[BK] != 1) return false;
  // Index 0 is sure to be the king's square only after the test above has found one king of each
  // colour.
  const std::uint8_t wk = pieceList[WHITE][0], bk = pieceList[BLACK][0];
  // CalcAttacks does not count kings as attackers, so touching kings need this test of their own.
  if (KingsAdjacent(wk, bk)) return false;
  if (rankCount[WP][0] || rankCount[WP][7] || rankCount[BP][0] || rankCount[BP][7]) return false;
  const std::uint8_t waiting = sideToMove ^ 1;
  return CalcAttacks(sideToMove, pieceList[waiting][0], nullptr) == 0;
}

// Kings add nothing. In the start position each side has 9 + 10 + 6 + 6 + 8 = 39.
unsigned Position::MaterialValue(std::uint8_t colour) const {
  const std::uint8_t c = colour & 1;
  return 9u * material[makePiece(c, QUEEN)] + 5u * material[makePiece(c, ROOK)] +
         3u * material[makePiece(c, BISHOP)] + 3u * material[makePiece(c, KNIGHT)] +
         material[makePiece(c, PAWN)];
}

// Appends in piece-list order without emptying the list first, so the answer is the number of
// squares added, not the list's length. A code that is no piece adds nothing.
unsigned Position::GetPieceSquares(std::uint8_t code, SquareList& list) const {
  if (!isPieceCode(code)) return 0;
  const std::uint8_t c = pieceColour(code);
  for (std::uint32_t i = 0; i < pieceCount[c]; ++i) {
    const std::uint8_t sq = pieceList[c][i];
    if (board[sq] == code) list.Add(sq);
  }
  return material[code];
}

// Rebuilds from the board what PlacePiece and MovePieceOnBoard maintain step by step. XOR ignores
// order, so the results must agree. Side to move, castling and en passant are not part of either
// hash.
void Position::ComputeHashes(std::uint32_t& h, std::uint32_t& ph) const {
  h = ph = 0;
  for (int sq = 0; sq < 64; ++sq) {
    const std::uint8_t code = board[sq];
    if (!isPieceCode(code)) continue;
    h ^= hashKeys[code][sq];
    if (pieceType(code) == PAWN) ph ^= hashKeys[code][sq];
  }
}

// Recounts everything from the board into local tables and compares them with the stored ones;
// stops at the first mismatch.
bool Position::CheckConsistency() const {
  if (board[65] != 0) return false;
  std::uint8_t mat[16] = {};
  std::uint8_t rc[16][8] = {}, fc[16][8] = {}, dc[16][16] = {}, ac[16][16] = {}, cc[16][2] = {};
  unsigned count[2] = {0, 0};
  for (std::uint8_t sq = 0; sq < 64; ++sq) {
    const std::uint8_t code = board[sq];
    if (code == EMPTY) continue;
    if (!isPieceCode(code)) return false;
    const std::uint8_t c = pieceColour(code);
    ++count[c];
    ++mat[code];
    const int r = squareRank(sq), f = squareFile(sq);
    ++rc[code][r];
    ++fc[code][f];
    ++dc[code][r + f];
    // Adding 7 keeps the index from going negative: h1 gives 0 and a8 gives 14.
    ++ac[code][r - f + 7];
    ++cc[code][squareColour(sq)];
    // Each piece must be found at its own list entry. Different squares then need different
    // indexes, so together with the equal totals checked below, the lists can hold no duplicate or
    // leftover entry.
    if (listIndex[sq] >= pieceCount[c] || pieceList[c][listIndex[sq]] != sq) return false;
  }
  for (int c = 0; c < 2; ++c) {
    if (count[c] != pieceCount[c] || pieceCount[c] > 16) return false;
    if (material[makePiece(c, KING)] > 0 && board[pieceList[c][0]] != makePiece(c, KING))
      return false;
  }
  // Compares all 16 entries, so the counts of codes that are not pieces must be zero too.
  if (std::memcmp(mat, material, sizeof mat) != 0) return false;
  for (int code = 0; code < 16; ++code) {
    if (!isPieceCode(code)) continue;
    // Only 15 of the 16 diagonal slots are in use, as rank + file runs from 0 to 14.
    if (std::memcmp(rc[code], rankCount[code], 8) || std::memcmp(fc[code], fileCount[code], 8) ||
        std::memcmp(dc[code], diagCount[code], 15) ||
        std::memcmp(ac[code], antiDiagCount[code], 15) ||
        std::memcmp(cc[code], squareColourCount[code], 2))
      return false;
  }
  std::uint32_t h, ph;
  ComputeHashes(h, ph);
  if (h != hash || ph != pawnHash) return false;
  if (epSquare != NO_SQUARE && epSquare >= 64) return false;
  return sideToMove <= 1;
}

std::uint16_t Position::HomePawnMask() const { return homePawnMaskOfBoard(board); }

// Usable as an ordering: the first differing square from a1 decides, then the side. A white pawn
// (6) against an empty square (7) gives -1. Castling, en passant and clocks are ignored.
int Position::CompareBoards(const Position& other) const {
  for (int sq = 0; sq < 64; ++sq)
    if (board[sq] != other.board[sq])
      return static_cast<int>(board[sq]) - static_cast<int>(other.board[sq]);
  return static_cast<int>(sideToMove) - static_cast<int>(other.sideToMove);
}
