// The game record: the byte format in which the game-data file stores one
// game. The index entry holds the record's offset and length and everything
// lists and searches need without reading it; the record holds the rest: the
// extra tags, a non-standard start position, the whole move tree with NAGs
// and variations, and the comments. Every program that reads or writes a
// database produces and reads exactly these bytes.
//
// A record is four sections, with no header, length or version field:
//
//   1. tags:      tag entries, then a byte 0
//   2. flags:     one byte (REC_Flag* bits)
//   3. start:     the FEN of the start position (Position::WriteFen mode 3),
//                 NUL-ended; only when the flags have REC_FlagNonStandardStart
//   4. moves:     the main line (see below), ending with a byte 15;
//      comments:  the text of every comment, each NUL-ended, in the order of
//                 the 12 markers of the move section
//
// Tag entries, by their first byte B:
//
// | B       | entry                                                      |
// |---------|------------------------------------------------------------|
// | 0       | end of the tags section                                    |
// | 1-240   | B bytes of name, a length byte L, L bytes of value         |
// | 241-250 | a common name by code (recordCommonTagNames), L, value     |
// | 251-254 | malformed (never written)                                  |
// | 255     | three bytes big-endian: the event date; no value (never    |
// |         | written: the event date lives in the index entry)          |
//
// A line (the main line or a variation): a 12 when the line's start marker
// has a comment; then per move node its move byte(s), per NAG 11 and the NAG,
// a 12 when it has a comment, per variation 13 and the variation's line; last
// 14 for a variation, 15 for the main line. Bytes 11-15 are markers and never
// move bytes: a move byte's high nibble is the moving piece's index in its
// side's piece list (the king is index 0 and uses codes 0-10 only), its low
// nibble a code by the piece type:
//
// | piece       | code         | destination                                   |
// |-------------|--------------|-----------------------------------------------|
// | king        | 0            | null move (destination = origin)              |
// | king        | 1-8          | origin -9, -8, -7, -1, +1, +7, +8, +9         |
// | king        | 9, 10        | origin -2, +2 (castling queen / king side)    |
// | rook, queen | 0-7          | same rank, file = code (queen: not own file)  |
// | rook, queen | 8-15         | same file, rank = code - 8                    |
// | queen       | its own file | diagonal: a second byte, destination + 64     |
// | bishop      | 0-7          | F = code - origin file; origin + 9F           |
// | bishop      | 8-15         | F = code - 8 - origin file; origin - 7F       |
// | knight      | 1-8          | origin -17, -15, -10, -6, +6, +10, +15, +17   |
// | pawn        | 0, 1, 2      | one step: origin ±7, ±8, ±9 (+ White, - Black)|
// | pawn        | 3-14         | as code % 3, promoting to Q (3-5), R (6-8),   |
// |             |              | B (9-11), N (12-14)                           |
// | pawn        | 15           | double step: origin ±16                       |
#pragma once

#include <cstdint>

#include "core/error_codes.h"

class Position;
class RecordBuffer;
class StringPool;
struct ChessMove;
struct Game;
struct MoveNode;

// ---- tags section -----------------------------------------------------------
constexpr std::uint8_t REC_TagEnd = 0;
constexpr std::uint8_t REC_TagNameMax = 240;  // longest name written by its length
constexpr std::uint8_t REC_TagFirstCode = 241;
constexpr std::uint8_t REC_TagLastCode = 250;
constexpr std::uint8_t REC_TagEventDate = 255;
constexpr unsigned kRecordTagValueMax = 255;  // longest value a length byte holds

constexpr unsigned kRecordCommonTagCount = 10;
// The names of codes 241-250 in code order.
inline constexpr const char* recordCommonTagNames[kRecordCommonTagCount] = {
    "WhiteCountry", "BlackCountry", "Annotator", "PlyCount", "EventDate",
    "Opening",      "Variation",    "Setup",     "Source",   "SetUp"};

// The code (241-250) of a name that equals a common name exactly (case
// matters), else 0.
std::uint8_t recordCommonTagCode(const char* name);

// ---- flags byte ---------------------------------------------------------------
constexpr std::uint8_t REC_FlagNonStandardStart = 1;
constexpr std::uint8_t REC_FlagPromotions = 2;
constexpr std::uint8_t REC_FlagUnderPromotions = 4;

// ---- markers of the move section ----------------------------------------------
constexpr std::uint8_t REC_Nag = 11;      // the next byte is the NAG (1-255)
constexpr std::uint8_t REC_Comment = 12;  // the node has a comment
constexpr std::uint8_t REC_VariationStart = 13;
constexpr std::uint8_t REC_VariationEnd = 14;
constexpr std::uint8_t REC_GameEnd = 15;

constexpr bool isRecordMarker(std::uint8_t b) { return b >= REC_Nag && b <= REC_GameEnd; }

// ---- move codes -----------------------------------------------------------------
// King codes 0-10: the destination minus the origin.
inline constexpr int kRecordKingSteps[11] = {0, -9, -8, -7, -1, 1, 7, 8, 9, -2, 2};
constexpr std::uint8_t REC_KingNullMove = 0;
constexpr std::uint8_t REC_KingCastleQueenSide = 9;
constexpr std::uint8_t REC_KingCastleKingSide = 10;
// Knight codes 1-8 (0 is not a move).
inline constexpr int kRecordKnightSteps[9] = {0, -17, -15, -10, -6, 6, 10, 15, 17};
// Pawn codes: code % 3 gives the step (7, 8, 9 squares), code / 3 the
// promotion (0 none, then queen, rook, bishop, knight: piece type code / 3 + 1).
inline constexpr int kRecordPawnSteps[3] = {7, 8, 9};
constexpr std::uint8_t REC_PawnDoubleStep = 15;
// The second byte of a diagonal queen move is the destination plus this.
constexpr std::uint8_t REC_QueenDiagonalBase = 64;

// ---- limits -------------------------------------------------------------------------
// The longest record an index entry can hold (17-bit length).
constexpr std::uint32_t kRecordMaxLength = 131071;
// Deepest nesting of variations written or read. Every level costs at least
// three bytes, so real games stay far below it; a record that nests deeper is
// damaged or hostile and is refused before it could make any reader of the
// tree descend that far. The encoder refuses such a game as too large, so no
// game is stored that could not be read back.
constexpr std::uint32_t kRecordMaxVariationDepth = 1000;

// ---- decoder flags ------------------------------------------------------------------
constexpr unsigned DECODE_Tags = 1;      // read the tags into extra tags
constexpr unsigned DECODE_Comments = 2;  // read the comments
constexpr unsigned DECODE_All = DECODE_Tags | DECODE_Comments;

// ---- what the encoder learns for the index entry ------------------------------------
// Filled by Game::EncodeMoves / Game::EncodeRecord when one is given; the
// storage layer turns it into the index entry's fields.
struct RecordSummary {
  bool complete = false;             // the move section fitted and the counts below are set
  std::uint32_t nagCount = 0;        // every NAG of the game
  std::uint32_t commentCount = 0;    // every comment written to the comments section
  std::uint32_t variationCount = 0;  // every variation at any depth
  std::uint8_t pawnHome[9] = {};     // the pawn-home list: count byte, then 8 bytes
};

// The 4-bit count code of the index entry: the count for 0-10, 10 for 11-12,
// 11 for 13-17, 12 for 18-24, 13 for 25-34, 14 for 35-44, 15 for 45 or more.
constexpr unsigned recordCountCode(std::uint32_t n) {
  if (n <= 10) return n;
  if (n <= 12) return 10;
  if (n <= 17) return 11;
  if (n <= 24) return 12;
  if (n <= 34) return 13;
  if (n <= 44) return 14;
  return 15;
}

// ---- the pieces of the codec ----------------------------------------------------------
// The game's extra tags and the closing 0. A tag with an empty name is not
// written (the format cannot hold it); a name longer than 240 bytes or a
// value longer than 255 bytes is cut, so the length bytes always match.
void encodeRecordTags(RecordBuffer& buffer, const Game& game);

// Skips the tags section: 0, ERROR_BufferRead when it runs past the end, ERROR_GameSyntax for a
// malformed entry (codes 251-254).
ErrorCode recordSkipTags(RecordBuffer& buffer);

// Writes one line (the start marker `lineStart` and everything after it, with
// all variations at any depth) as the move section describes, ending with 14
// when `depth` is above 0, else 15. Adds 1 to *variations per variation and 1
// to *nags per NAG (either may be null). Answers the buffer's error, ERROR_GameTooLarge when
// variations nest deeper than kRecordMaxVariationDepth, ERROR_BadMoveByte for a move node
// that no move byte can express. Walks the tree without recursion.
ErrorCode encodeMoveTree(RecordBuffer& buffer, const MoveNode* lineStart, std::uint32_t* variations,
                         std::uint32_t* nags, std::uint32_t depth);

// The writers of one move, by the type of the moving piece (also reachable
// as recordMoveWriters[type], type 1-6). 0, the buffer's error, or ERROR_BadMoveByte when
// the move does not fit the piece's codes.
ErrorCode encodeKingMove(RecordBuffer& buffer, const MoveNode& node);
ErrorCode encodeQueenMove(RecordBuffer& buffer, const MoveNode& node);
ErrorCode encodeRookMove(RecordBuffer& buffer, const MoveNode& node);
ErrorCode encodeBishopMove(RecordBuffer& buffer, const MoveNode& node);
ErrorCode encodeKnightMove(RecordBuffer& buffer, const MoveNode& node);
ErrorCode encodePawnMove(RecordBuffer& buffer, const MoveNode& node);
using RecordMoveWriter = ErrorCode (*)(RecordBuffer&, const MoveNode&);
extern const RecordMoveWriter recordMoveWriters[7];  // [0] null

// The comments section of a line and its variations, in the order of their
// 12 markers; *count (may be null) grows by one per comment. Answers the
// buffer's error.
ErrorCode recordPutComments(RecordBuffer& buffer, const MoveNode* lineStart, std::uint32_t* count);

// One move byte (and the second byte of a diagonal queen move, read from the
// buffer) as a move of the position's side to move. ERROR_BadMoveByte when the byte names
// no piece of the side's list, or a destination off the board, wrapping
// across a file, held by an own piece or the enemy king, along a blocked
// path, a pawn move its geometry does not allow, a promotion off the last
// rank (or a last-rank move without one), or castling without king and rook
// on their squares and the squares between empty; ERROR_BufferRead when the second byte
// is missing. The move gets captured piece 7 (the board fills it in when the
// move is played) and promotion 7 unless the pawn code promotes.
ErrorCode decodeMoveByte(RecordBuffer& buffer, ChessMove& out, std::uint8_t byte,
                         const Position& pos);
// The same answers, for a reader that keeps the position's occupied squares
// as a mask (bit n: square n): the move's path is checked on the mask.
ErrorCode decodeMoveByte(RecordBuffer& buffer, ChessMove& out, std::uint8_t byte,
                         const Position& pos, std::uint64_t occupied);

// Reads the comments section into the nodes the decoder marked as having a
// comment, depth first, copying the texts into the pool. On ERROR_BufferRead (a text
// missing) the marks not yet filled are removed. Answers the buffer's error.
ErrorCode decodeComments(StringPool& pool, RecordBuffer& buffer, MoveNode* mainLineStart);
