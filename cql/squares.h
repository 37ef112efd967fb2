// The shared vocabulary of the query filters: squares (a1 = 0 .. h8 = 63,
// 65 for no square), the 64-bit square set every set filter yields, the
// piece codes of Position with their letters, the piece-designator
// characters, colour and result words, and the directions with their words.
// Everything here is constant data or pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cql {

using SquareMask = std::uint64_t;
constexpr SquareMask kAllSquares = ~SquareMask{0};
constexpr std::uint8_t kNoSquare = 65;

inline SquareMask squareBit(unsigned sq) { return SquareMask{1} << sq; }
// Counted in a few register operations: the package baseline has no popcnt
// instruction, and without it the builtin is a call into libgcc.
constexpr int squareCount(SquareMask m) {
  m -= (m >> 1) & 0x5555555555555555u;
  m = (m & 0x3333333333333333u) + ((m >> 2) & 0x3333333333333333u);
  m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((m * 0x0101010101010101u) >> 56);
}
static_assert(squareCount(0) == 0 && squareCount(~SquareMask{0}) == 64 &&
              squareCount(0x8000000000000001u) == 2 && squareCount(0xF0F0u) == 8);
std::string squareName(unsigned sq);
// "<all>", "<none>" or "[a1,h8]" (names in ascending order, no separator
// inside the brackets other than the comma).
std::string squareMaskText(SquareMask m);
char fileLetter(int file);
char rankDigit(int rank);

// Piece codes as Position holds them: 1-6 White K Q R B N P, 9-14 Black, 7 empty.
bool validPieceCode(unsigned code);
char pieceCodeLetter(unsigned code);  // CQL error "bad piece" for another code
// Bit c set for every piece code c that the designator character stands for;
// CQL error "invalid piece character" for another character.
std::uint64_t pieceCodesOfCharacter(char c);
const char* colorName(int color);
const char* resultText(int result);

struct Direction {
  int dx = 0;
  int dy = 0;
  bool operator==(const Direction&) const = default;
};
// k steps from the square along d (k from -7 to 7); 65 off the board.
std::uint8_t stepSquare(Direction d, std::uint8_t sq, int k);
// The list a direction word stands for; empty for any other text.
std::vector<Direction> directionsOfWord(const char* word);
// The squares strictly between a and b on a shared line, else none.
SquareMask squaresBetween(std::uint8_t a, std::uint8_t b);

}  // namespace cql
