// The query records of the piece-placement, material and move-sequence
// searches, the per-game move signature of the search accelerator file, and
// the position tests that the searches run on every candidate game.
//
// The search commands build the query records; the tests here only read
// them. The tests that walk a game are members of Game (core/game.h:
// FindPosition, ContainsPosition, MatchMaterial, MatchPatterns,
// MatchPatternsAtPly, MoveMatchVorq, ComputeMoveSignature); their bodies are
// in core/game_search.cpp.
//
// Threads: up to 16 search workers run these tests at once, each on its own
// Game, RecordBuffer and positions. Nothing here keeps state between calls:
// every table read is constant data, every scratch area lives on the caller's
// stack or in the call's own heap block.
//
// Side letters: before a position is compared, the letter of its side to
// move is written into its null square (board[64]): 'W' when White is to
// move, 'B' when Black is. A PositionPattern entry on square 64 therefore
// tests the side to move.
#pragma once

#include <cstddef>
#include <cstdint>

class Position;
struct MoveNode;

constexpr std::uint8_t kSideLetterWhite = 'W';  // 87
constexpr std::uint8_t kSideLetterBlack = 'B';  // 66

// One pattern of a piece-placement search. Arrays are read only up to their
// counts, and counts beyond an array's size are read as the size.
struct PositionPattern {
  std::uint32_t pieceCount;       // used entries of the next two arrays
  std::uint8_t pieceSquares[64];  // 0-63, or 64 for the side-to-move letter
  std::uint8_t pieces[64];        // the piece code (or letter) required there
  std::uint8_t exactPawns;        // 1: no pawns besides those the pattern names
  std::uint8_t whitePawns;        // exact counts with exactPawns and no groups;
  std::uint8_t blackPawns;        //   also lower bounds for MatchPatterns' early stop
  std::uint8_t minCounts[16];     // per piece code
  std::uint8_t maxCounts[16];
  std::int32_t whitePiecesMin, whitePiecesMax;  // White's queens+rooks+bishops+knights+pawns
  std::int32_t blackPiecesMin, blackPiecesMax;
  std::int32_t whiteMinorsMin, whiteMinorsMax;  // White's bishops+knights
  std::int32_t blackMinorsMin, blackMinorsMax;
  std::int32_t balanceMin, balanceMax;  // White's material value minus Black's
  std::uint8_t emptyCount;              // used entries of emptySquares
  std::uint8_t emptySquares[64];        // squares that must be empty
  std::uint32_t groupCount;             // at most kMaxPatternGroups
  std::uint8_t groupPieces[6];          // the piece of each group
  std::uint8_t groupSizes[6];           // squares of each group
  std::uint8_t groupSquares[6][64];     // the group's piece must stand on one of them
};
constexpr unsigned kMaxPatternGroups = 6;

// One condition of a material search; a singly linked list.
struct PiecePattern {
  std::uint8_t piece;    // piece code
  std::uint8_t rank;     // 0-7, kPatternAny (64) any
  std::uint8_t file;     // 0-7, kPatternAny (64) any
  std::uint8_t present;  // 1 must be there, 0 must not
  PiecePattern* next;    // null after the last
};
constexpr std::uint8_t kPatternAny = 64;

// One move motif; an array of them is a motif sequence. Twelve 32-bit
// fields, the first holding one byte.
struct vorqMotifT {
  std::uint8_t anyMove;       // non-zero matches any move
  std::int32_t pieceType;     // 0 any, else 1-6 (king ... pawn)
  std::int32_t fromSquare;    // -1 any, else 0-63
  std::int32_t fromFile;      // -1 any, else 0-7
  std::int32_t fromRank;      // -1 any, else 0-7
  std::int32_t toSquare;      // -1 any, else 0-63
  std::int32_t toRank;        // -1 any, else 0-7
  std::int32_t capture;       // 0 must not capture, 1 must capture, other either
  std::int32_t capturedType;  // 0 any, else 1-6
  std::int32_t promotion;     // 0 any, -1 an under-promotion, else the promoted type
  std::int32_t check;         // 0 none, 1 gives check (or mate), 2 mates
  std::int32_t castling;      // 0 none, 1 king side, other queen side; then nothing else counts
};
static_assert(sizeof(vorqMotifT) == 48, "twelve 32-bit fields");
static_assert(offsetof(vorqMotifT, pieceType) == 4);

// Modes of Game::MoveMatchVorq.
constexpr int MOTIF_Consecutive = 0;  // the motifs on consecutive plies
constexpr int MOTIF_InOrder = 1;      // in order, with gaps
constexpr int MOTIF_AnyOrder = 2;     // (and every other value) each at its own ply, any order
// Only the first this many main-line moves are tested.
constexpr unsigned kMotifMaxPlies = 2048;

// Modes of Game::FindPosition and Game::ContainsPosition.
constexpr unsigned FINDPOS_Exact = 0;      // same board and side
constexpr unsigned FINDPOS_Pawns = 1;      // same pawns and side, same piece counts
constexpr unsigned FINDPOS_PawnFiles = 2;  // same pawns per file, same piece counts
constexpr unsigned FINDPOS_Material = 3;   // (and above) same piece counts and side

// The move signature: 512 bits, bit b is bit (b % 8) of byte b / 8. Bits
// 0-255 hold single moves, bits 256-511 pairs of consecutive moves.
constexpr std::size_t kMoveSignatureSize = 64;

// The code of a move: colour * 384 + piece type * 64 + destination - 63
// (colour 0 White, 1 Black; type 1-6), so 1-768.
constexpr std::uint32_t moveSignatureCode(unsigned colour, unsigned pieceType,
                                          unsigned destination) {
  return colour * 384u + pieceType * 64u + destination - 63u;
}
// Bit 0-255 of a single move.
constexpr unsigned moveSignatureBit(std::uint32_t code) {
  return static_cast<unsigned>((code * 0x9E3779B1u) >> 24);
}
// Bit 256-511 of a move with code `code` right after one with code `previous`.
constexpr unsigned movePairSignatureBit(std::uint32_t previous, std::uint32_t code) {
  return static_cast<unsigned>(((previous * 769u + code) * 0x85EBCA77u) >> 24) + 256u;
}
constexpr bool moveSignatureHasBit(const std::uint8_t* signature, unsigned bit) {
  return (signature[bit >> 3] >> (bit & 7)) & 1;
}

// Whether the position satisfies every part of the pattern. Writes the side
// letter into the position's null square.
bool positionMatchesPattern(Position& pos, const PositionPattern& pattern);
// Whether every condition of the list holds (an empty list holds).
bool positionMatchesPiecePatterns(const Position& pos, const PiecePattern* first);
// Whether the node's move satisfies the motif; the check requirement is not
// part of this test (Game::MoveMatchVorq tests it on the position).
bool moveMatchesMotif(const MoveNode& node, const vorqMotifT& motif);
