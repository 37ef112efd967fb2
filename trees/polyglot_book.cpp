/*
 * Computes PolyGlot position keys, translates moves into the book's 16-bit form and back, and
 * reads, writes and searches the entries of a book file. A lookup can take its key from
 * polyglotKey, find the first entry with findPolyglotPosition, read on with readPolyglotEntry
 * while the key stays the same and turn each move into a legal one with polyglotLegalMove. Between
 * calls only the position of the caller's open file changes, and reading or writing an entry seeks
 * first.
 */
#include "trees/polyglot_book.h"

#include <cstring>

#include "core/position.h"
#include "core/utf8_file.h"

namespace {

// The 781 numbers are 12 piece kinds times 64 squares, 4 castling rights, 8 en-passant files and 1
// for the side to move.
constexpr std::uint64_t kRandom64[781] = {
#include "trees/polyglot_random64.inc"
};
constexpr unsigned kCastleKeys = 768;
constexpr unsigned kEnPassantKeys = 772;
constexpr unsigned kTurnKey = 780;

// PolyGlot's piece kinds: black pawn 0, white pawn 1, black knight 2, ...,
// white king 11; by our piece type (K 1, Q 2, R 3, B 4, N 5, P 6).
constexpr unsigned kKindOfType[8] = {0, 10, 8, 6, 4, 2, 0, 0};

// A white knight gives 2 + 1 = 3, so on g1 (square 6) it uses number 64 * 3 + 6 = 198. Callers
// must rule out empty squares first.
unsigned kindOf(std::uint8_t code) {
  return kKindOfType[pieceType(code)] + (pieceColour(code) == WHITE ? 1 : 0);
}

constexpr std::uint8_t kPromotionType[5] = {EMPTY, KNIGHT, BISHOP, ROOK, QUEEN};

std::uint64_t readBig(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
void writeBig(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = std::uint8_t(v);
}

}  // namespace

std::uint64_t polyglotKey(const Position& pos) {
  std::uint64_t key = 0;
  for (unsigned sq = 0; sq < 64; ++sq) {
    const std::uint8_t code = pos.board[sq];
    if (!isPieceCode(code)) continue;
    key ^= kRandom64[64 * kindOf(code) + sq];
  }
  if (pos.castling & CASTLE_WHITE_KINGSIDE) key ^= kRandom64[kCastleKeys + 0];
  if (pos.castling & CASTLE_WHITE_QUEENSIDE) key ^= kRandom64[kCastleKeys + 1];
  if (pos.castling & CASTLE_BLACK_KINGSIDE) key ^= kRandom64[kCastleKeys + 2];
  if (pos.castling & CASTLE_BLACK_QUEENSIDE) key ^= kRandom64[kCastleKeys + 3];
  if (pos.epSquare < 64) {
    // The file counts only when a pawn of the side to move stands beside
    // the pawn that moved two squares.
    const unsigned file = pos.epSquare % 8;
    // After d7-d5 the en-passant square is d6 (43), so file is 3 and row 4, and the squares tested
    // are c5 (34) and e5 (36). The limits on file stop the test from wrapping onto a neighbouring
    // row.
    const unsigned row = pos.sideToMove == WHITE ? 4 : 3;
    const std::uint8_t pawn = makePiece(pos.sideToMove, PAWN);
    const bool left = file > 0 && pos.board[row * 8 + file - 1] == pawn;
    const bool right = file < 7 && pos.board[row * 8 + file + 1] == pawn;
    if (left || right) key ^= kRandom64[kEnPassantKeys + file];
  }
  if (pos.sideToMove == WHITE) key ^= kRandom64[kTurnKey];
  return key;
}

std::uint16_t polyglotMoveOf(const Position& pos, const ChessMove& move) {
  std::uint8_t to = move.to;
  // Castling e1-g1 (4 to 6) becomes e1-h1 (4 to 7), code 7 | 4 << 6 = 263. Queenside, 4 to 2
  // becomes 4 to 0.
  if (pieceType(move.piece) == KING && (move.from == 4 || move.from == 60) &&
      (to == move.from + 2 || to + 2 == move.from))
    to = to > move.from ? std::uint8_t(move.from + 3) : std::uint8_t(move.from - 4);
  unsigned promotion = 0;
  if (move.IsPromotion()) {
    for (unsigned p = 1; p < 5; ++p)
      if (kPromotionType[p] == pieceType(move.promotion)) promotion = p;
  }
  (void)pos;
  return std::uint16_t((to % 8) | (to / 8) << 3 | (move.from % 8) << 6 | (move.from / 8) << 9 |
                       promotion << 12);
}

bool polyglotLegalMove(Position& pos, std::uint16_t bookMove, ChessMove* out) {
  if (!pos.HasBothKings()) return false;
  MoveList moves;
  pos.GenerateMoves(&moves);
  for (std::uint32_t i = 0; i < moves.count; ++i) {
    // Comparing encoded moves needs no decoder, and castling matches only when it is legal now.
    // *out is written only on a match.
    if (polyglotMoveOf(pos, moves.moves[i]) == bookMove) {
      *out = moves.moves[i];
      return true;
    }
  }
  return false;
}

void packPolyglotEntry(const PolyglotEntry& e, std::uint8_t out[kPolyglotEntrySize]) {
  writeBig(out, e.key, 8);
  writeBig(out + 8, e.move, 2);
  writeBig(out + 10, e.weight, 2);
  writeBig(out + 12, e.learnCount, 2);
  writeBig(out + 14, e.learnSum, 2);
}

ErrorCode readPolyglotEntry(std::FILE* file, std::uint32_t index, PolyglotEntry* entry) {
  std::uint8_t bytes[kPolyglotEntrySize];
  // The index is widened before the multiplication; in 32 bits, entry 268435456 would wrap to
  // offset 0.
  if (fseeko(file, off_t(index) * kPolyglotEntrySize, SEEK_SET) != 0) return ERROR_FileRead;
  if (fileReadBytes(file, bytes, kPolyglotEntrySize) != OK) return ERROR_FileRead;
  entry->key = readBig(bytes, 8);
  entry->move = std::uint16_t(readBig(bytes + 8, 2));
  entry->weight = std::uint16_t(readBig(bytes + 10, 2));
  entry->learnCount = std::uint16_t(readBig(bytes + 12, 2));
  entry->learnSum = std::uint16_t(readBig(bytes + 14, 2));
  return OK;
}

ErrorCode writePolyglotEntry(std::FILE* file, std::uint32_t index, const PolyglotEntry& entry) {
  std::uint8_t bytes[kPolyglotEntrySize];
  packPolyglotEntry(entry, bytes);
  if (fseeko(file, off_t(index) * kPolyglotEntrySize, SEEK_SET) != 0) return ERROR_FileWrite;
  return fileWriteBlock(file, bytes, kPolyglotEntrySize);
}

ErrorCode findPolyglotPosition(std::FILE* file, std::uint32_t count, std::uint64_t key,
                               std::uint32_t* index) {
  *index = count;
  if (count == 0) return OK;
  // The first key not below the wanted one lies between low and high if there is one. If all keys
  // are smaller, low ends on the last entry and the final comparison rejects it.
  std::uint32_t low = 0, high = count - 1;
  PolyglotEntry entry;
  while (low < high) {
    // Rounding down keeps middle below high, so the range shrinks at each step. With keys 3, 5, 5,
    // 9 and key 5, middle is 1, then 0, and low ends at 1, the first of the equal entries.
    const std::uint32_t middle = low + (high - low) / 2;
    if (readPolyglotEntry(file, middle, &entry) != OK) return ERROR_FileRead;
    if (entry.key < key)
      low = middle + 1;
    else
      high = middle;
  }
  if (readPolyglotEntry(file, low, &entry) != OK) return ERROR_FileRead;
  if (entry.key == key) *index = low;
  return OK;
}
