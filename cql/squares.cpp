/*
 * Converts between the numeric forms of squares, piece codes, colours and results and their text,
 * and does the board geometry. A square index is rank * 8 + file, so the low three bits give the
 * file and the next three the rank; naming, stepping and line tests all take it apart that way.
 * Piece characters become bit sets indexed by piece code. squaresBetween builds its mask by
 * repeated calls to stepSquare.
 */
#include "cql/squares.h"

#include <cstring>

#include "core/piece_codes.h"
#include "cql/error_exit.h"

namespace cql {

char fileLetter(int file) {
  cqlAssert(file >= 0 && file < 8);
  return static_cast<char>('a' + file);
}

char rankDigit(int rank) {
  cqlAssert(rank >= 0 && rank < 8);
  return static_cast<char>('1' + rank);
}

std::string squareName(unsigned sq) {
  cqlAssert(sq < 64);
  // Square 28 gives 28 & 7 = 4 and 28 >> 3 = 3, hence "e4".
  return {fileLetter(static_cast<int>(sq & 7)), rankDigit(static_cast<int>(sq >> 3))};
}

std::string squareMaskText(SquareMask m) {
  if (m == kAllSquares) return "<all>";
  if (m == 0) return "<none>";
  std::string s = "[";
  bool first = true;
  for (unsigned sq = 0; sq < 64; ++sq) {
    if (!(m & squareBit(sq))) continue;
    if (!first) s += ',';
    s += squareName(sq);
    first = false;
  }
  return s + "]";
}

bool validPieceCode(unsigned code) { return code == EMPTY || isPieceCode(code); }

char pieceCodeLetter(unsigned code) {
  uassert(validPieceCode(code), "bad piece");
  return pieceLetters[code];
}

std::uint64_t pieceCodesOfCharacter(char c) {
  // Bits 1 to 6 and bits 9 to 14. 'U' therefore means a piece of either colour, while '?' also
  // takes bit 7, the empty square.
  constexpr std::uint64_t white = 0x7E, black = 0x7E00;
  switch (c) {
    case 'K': return 1u << 1;
    case 'Q': return 1u << 2;
    case 'R': return 1u << 3;
    case 'B': return 1u << 4;
    case 'N': return 1u << 5;
    case 'P': return 1u << 6;
    case 'k': return 1u << 9;
    case 'q': return 1u << 10;
    case 'r': return 1u << 11;
    case 'b': return 1u << 12;
    case 'n': return 1u << 13;
    case 'p': return 1u << 14;
    case 'A': return white;
    case 'a': return black;
    case 'U': return white | black;
    case '_': return 1u << 7;
    case '?': return white | black | (1u << 7);
    default: uassert(false, "invalid piece character"); return 0;
  }
}

const char* colorName(int color) {
  switch (color) {
    case 0: return "White";
    case 1: return "Black";
    case 2: return " ";
    default: uassert(false, "bad color color_string"); return "";
  }
}

const char* resultText(int result) {
  static constexpr const char* texts[4] = {"No_Result", "1-0", "0-1", "1/2-1/2"};
  // Must come before the lookup, since the table has just four entries.
  uassert(result >= 0 && result < 4, "bad result");
  return texts[result];
}

std::uint8_t stepSquare(Direction d, std::uint8_t sq, int k) {
  cqlAssert(sq < 64 && k >= -7 && k <= 7);
  cqlAssert(d.dx >= -1 && d.dx <= 1 && d.dy >= -1 && d.dy <= 1 && (d.dx != 0 || d.dy != 0));
  // File and rank move separately so that a step cannot wrap round the board edge: one step right
  // from h1 (7) gives file 8 and kNoSquare, not a2 (8).
  const int f = (sq & 7) + k * d.dx, r = (sq >> 3) + k * d.dy;
  if (f < 0 || f > 7 || r < 0 || r > 7) return kNoSquare;
  return static_cast<std::uint8_t>(r * 8 + f);
}

std::vector<Direction> directionsOfWord(const char* word) {
  struct Entry {
    const char* word;
    std::vector<Direction> dirs;
  };
  const Direction up{0, 1}, down{0, -1}, left{-1, 0}, right{1, 0}, ne{1, 1}, nw{-1, 1}, se{1, -1},
      sw{-1, -1};
  const Entry table[] = {
      {"up", {up}},
      {"down", {down}},
      {"left", {left}},
      {"right", {right}},
      {"northeast", {ne}},
      {"northwest", {nw}},
      {"southeast", {se}},
      {"southwest", {sw}},
      {"diagonal", {nw, ne, sw, se}},
      {"orthogonal", {up, down, left, right}},
      {"vertical", {up, down}},
      {"horizontal", {left, right}},
      {"maindiagonal", {ne, sw}},
      {"offdiagonal", {nw, se}},
      {"anydirection", {nw, ne, sw, se, up, down, left, right}},
  };
  // A null word gives the empty list; the comparison is exact, case included.
  if (word != nullptr)
    for (const Entry& e : table)
      if (std::strcmp(e.word, word) == 0) return e.dirs;
  return {};
}

SquareMask squaresBetween(std::uint8_t a, std::uint8_t b) {
  cqlAssert(a < 64 && b < 64);
  if (a == b) return 0;
  const int df = (b & 7) - (a & 7), dr = (b >> 3) - (a >> 3);
  const int adf = df < 0 ? -df : df, adr = dr < 0 ? -dr : dr;
  // Off a shared line, as from a1 to b3 (1 file, 2 ranks), nothing lies between.
  if (df != 0 && dr != 0 && adf != adr) return 0;
  const Direction d{(df > 0) - (df < 0), (dr > 0) - (dr < 0)};
  SquareMask m = 0;
  // The longer of the two distances is the number of steps from a to b. The loop stops one short:
  // a1 to d4 gives n = 3 and the squares b2 and c3. Adjacent squares give n = 1 and an empty mask.
  const int n = adf > adr ? adf : adr;
  for (int k = 1; k < n; ++k) m |= squareBit(stepSquare(d, a, k));
  return m;
}

}  // namespace cql
