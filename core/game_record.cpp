// The game record encoder: tags, flags, start position, move section and
// comments section (the format is described in core/game_record.h).
#include "core/game_record.h"

#include <algorithm>
#include <cstring>

#include "core/game.h"
#include "core/game_record_walk.h"
#include "core/position.h"
#include "core/record_buffer.h"

using game_record_detail::walkRecordOrder;

// The position in the name table gives the code: "PlyCount" at index 3 becomes 241 + 3 = 244. A
// result of 0 cannot clash with a code, so encodeRecordTags can test it directly.
std::uint8_t recordCommonTagCode(const char* name) {
  if (name == nullptr) return 0;
  for (unsigned i = 0; i < kRecordCommonTagCount; ++i)
    if (std::strcmp(name, recordCommonTagNames[i]) == 0)
      return static_cast<std::uint8_t>(REC_TagFirstCode + i);
  return 0;
}

// ---------------------------------------------------------------------------
// Tags section

void encodeRecordTags(RecordBuffer& buffer, const Game& game) {
  for (std::uint32_t i = 0; i < game.extraTagCount && i < kMaxExtraTags; ++i) {
    const ExtraTag& tag = game.extraTags[i];
    if (tag.name.empty()) continue;  // no length byte can say 0
    const std::uint8_t code = recordCommonTagCode(tag.name.c_str());
    if (code != 0) {
      // Codes lie above 240, so this one byte replaces both the name's length and its text, and
      // the reader tells the two forms apart by range.
      buffer.PutByte(code);
    } else {
      // A length of 241 or more would be read back as a common-name code, so the cut must come
      // before the cast.
      const std::size_t n = std::min<std::size_t>(tag.name.size(), REC_TagNameMax);
      buffer.PutByte(static_cast<std::uint8_t>(n));
      buffer.PutBytes(tag.name.data(), static_cast<std::uint32_t>(n));
    }
    // Without the cut, a 300-byte value would get the length byte 44, and the reader would take
    // the remaining bytes for new tag entries.
    const std::size_t n = std::min<std::size_t>(tag.value.size(), kRecordTagValueMax);
    buffer.PutByte(static_cast<std::uint8_t>(n));
    buffer.PutBytes(tag.value.data(), static_cast<std::uint32_t>(n));
  }
  // Written even for a game without tags, because the reader loops until it meets this byte.
  buffer.PutByte(REC_TagEnd);
}

// ---------------------------------------------------------------------------
// Move bytes

namespace {

// Index 3 with code 10 gives 0x3A. The masks keep either value from spilling into the other's
// nibble.
std::uint8_t moveByte(const ChessMove& m, unsigned code) {
  return static_cast<std::uint8_t>(((m.pieceIndex & 0x0F) << 4) | (code & 0x0F));
}

ErrorCode putMoveByte(RecordBuffer& buffer, const ChessMove& m, unsigned code) {
  buffer.PutByte(moveByte(m, code));
  return buffer.Error();
}

// Squares run 0-63 along the ranks, so square 28 is file 4, rank 3, both counted from 0.
int fileOf(int sq) { return sq & 7; }
int rankOf(int sq) { return sq >> 3; }

}  // namespace

ErrorCode encodeKingMove(RecordBuffer& buffer, const MoveNode& node) {
  const ChessMove& m = node.move;
  const int diff = int{m.to} - int{m.from};
  if (m.pieceIndex != 0) return ERROR_BadMoveByte;  // the king is always index 0
  // The matching table index is the code: 4 to 6 differs by +2 and gives code 10, while equal
  // squares give 0, the null move. With piece index 0 the byte stays at 10 or below, clear of the
  // markers 11-15.
  for (unsigned code = 0; code <= REC_KingCastleKingSide; ++code)
    if (kRecordKingSteps[code] == diff) return putMoveByte(buffer, m, code);
  return ERROR_BadMoveByte;
}

// From square 0, a move to 5 keeps the rank and gives code 5; a move to 56 keeps the file and
// gives 8 + 7 = 15. Equal squares must be refused first, since they would pass the rank test.
ErrorCode encodeRookMove(RecordBuffer& buffer, const MoveNode& node) {
  const ChessMove& m = node.move;
  if (m.from == m.to) return ERROR_BadMoveByte;
  if (rankOf(m.from) == rankOf(m.to)) return putMoveByte(buffer, m, fileOf(m.to));
  if (fileOf(m.from) == fileOf(m.to)) return putMoveByte(buffer, m, 8 + rankOf(m.to));
  return ERROR_BadMoveByte;
}

// Straight moves share the rook's codes. For a diagonal such as 3 to 39, both differences are 4,
// so the code is the origin file 3 and the second byte is 39 + 64 = 103.
ErrorCode encodeQueenMove(RecordBuffer& buffer, const MoveNode& node) {
  const ChessMove& m = node.move;
  if (m.from == m.to || m.to >= 64) return ERROR_BadMoveByte;
  if (rankOf(m.from) == rankOf(m.to) || fileOf(m.from) == fileOf(m.to))
    return encodeRookMove(buffer, node);
  const int df = fileOf(m.to) - fileOf(m.from), dr = rankOf(m.to) - rankOf(m.from);
  if (df != dr && df != -dr) return ERROR_BadMoveByte;
  // A diagonal move takes the queen's own file, which no move along the
  // rank can take, and the destination in a second byte.
  buffer.PutByte(moveByte(m, fileOf(m.from)));
  // The base puts this byte in 64-127, so a reader skipping a variation byte by byte cannot
  // mistake it for a marker.
  buffer.PutByte(static_cast<std::uint8_t>(m.to + REC_QueenDiagonalBase));
  return buffer.Error();
}

// From square 2, a move to 20 has differences +2 and +2 and gives code 4; a move to 16 has -2 and
// +2 and gives 8 + 0 = 8. The df == 0 test also refuses a bishop that stays put, which would
// otherwise count as a diagonal.
ErrorCode encodeBishopMove(RecordBuffer& buffer, const MoveNode& node) {
  const ChessMove& m = node.move;
  const int df = fileOf(m.to) - fileOf(m.from), dr = rankOf(m.to) - rankOf(m.from);
  if (df == 0 || (df != dr && df != -dr) || m.to >= 64) return ERROR_BadMoveByte;
  // Rank and file changing in opposite senses take bit 3.
  return putMoveByte(buffer, m, (df == dr ? 0 : 8) + fileOf(m.to));
}

ErrorCode encodeKnightMove(RecordBuffer& buffer, const MoveNode& node) {
  const ChessMove& m = node.move;
  const int diff = int{m.to} - int{m.from};
  // Starts at 1 because entry 0 is a zero step, which a move with equal squares would match.
  for (unsigned code = 1; code <= 8; ++code)
    if (kRecordKnightSteps[code] == diff) return putMoveByte(buffer, m, code);
  return ERROR_BadMoveByte;
}

// The sign of the step is dropped because the decoder takes the direction from the side to move. A
// pawn going 52 to 60 and promoting to a rook (type 3) has step 8, so the code is 1 + 3 * 2 = 7.
ErrorCode encodePawnMove(RecordBuffer& buffer, const MoveNode& node) {
  const ChessMove& m = node.move;
  const int diff = int{m.to} - int{m.from};
  const int step = diff < 0 ? -diff : diff;
  const bool promotes = m.IsPromotion();
  // Promotions reach at most 2 + 3 * 4 = 14, which leaves 15 free for the double step.
  if (step == 16) return promotes ? ERROR_BadMoveByte : putMoveByte(buffer, m, REC_PawnDoubleStep);
  if (step < 7 || step > 9) return ERROR_BadMoveByte;
  unsigned code = static_cast<unsigned>(step - 7);
  if (promotes) code += 3u * (m.promotion - 1u);
  return putMoveByte(buffer, m, code);
}

const RecordMoveWriter recordMoveWriters[7] = {nullptr,        encodeKingMove,   encodeQueenMove,
                                               encodeRookMove, encodeBishopMove, encodeKnightMove,
                                               encodePawnMove};

// ---------------------------------------------------------------------------
// Move section

namespace {

// Visitor for walkRecordOrder that writes the move section. A callback that returns false has
// first stored the cause in error, where encodeMoveTree picks it up after the walk.
struct MoveSectionWriter {
  RecordBuffer& buffer;
  std::uint32_t* variations;
  std::uint32_t* nags;
  ErrorCode error = OK;

  // Just the marker goes here; CommentWriter writes the text in a later walk.
  bool LineStart(const MoveNode* start, std::uint32_t) {
    if (start->comment != nullptr) buffer.PutByte(REC_Comment);
    return Check();
  }
  bool Move(const MoveNode* node, std::uint32_t) {
    // A null move is the king's code 0, whatever piece its maker noted.
    const std::uint8_t type = node->move.from == node->move.to ? KING : pieceType(node->move.piece);
    if (type < KING || type > PAWN) {
      error = ERROR_BadMoveByte;
      return false;
    }
    // The range check above keeps the null entry 0 and anything past the table from being called.
    const ErrorCode e = recordMoveWriters[type](buffer, *node);
    if (e != OK) {
      error = e;
      return false;
    }
    const unsigned count = node->nagCount < kMaxNags ? node->nagCount : kMaxNags;
    for (unsigned i = 0; i < count; ++i) {
      if (node->nags[i] == 0) continue;  // 0 is no NAG; the reader drops it anyway
      buffer.PutByte(REC_Nag);
      buffer.PutByte(node->nags[i]);
      if (nags != nullptr) ++*nags;
    }
    // NAGs and this marker must come before the node's variations, because the decoder attaches
    // both to the move it appended last.
    if (node->comment != nullptr) buffer.PutByte(REC_Comment);
    return Check();
  }
  // Depth 1000 is accepted and 1001 refused. The too-large code lets EncodeWithFallback retry with
  // the variations removed.
  bool VariationStart(std::uint32_t newDepth) {
    if (newDepth > kRecordMaxVariationDepth) {
      error = ERROR_GameTooLarge;
      return false;
    }
    if (variations != nullptr) ++*variations;
    buffer.PutByte(REC_VariationStart);
    return Check();
  }
  bool LineEnd(std::uint32_t depth) {
    buffer.PutByte(depth > 0 ? REC_VariationEnd : REC_GameEnd);
    return Check();
  }
  bool Check() {
    if (buffer.Error() == OK) return true;
    error = buffer.Error();
    return false;
  }
};

// Second visitor over the same tree. Texts are matched to markers by order alone, so its test for
// a comment and its order of visits must stay the same as MoveSectionWriter's. A non-null empty
// comment still gets its marker and a lone NUL.
struct CommentWriter {
  RecordBuffer& buffer;
  std::uint32_t* count;

  bool Put(const MoveNode* node) {
    if (node->comment == nullptr) return true;
    buffer.PutCString(node->comment);
    if (count != nullptr) ++*count;
    return buffer.Error() == OK;
  }
  bool LineStart(const MoveNode* start, std::uint32_t) { return Put(start); }
  bool Move(const MoveNode* node, std::uint32_t) { return Put(node); }
  bool VariationStart(std::uint32_t) { return true; }
  bool LineEnd(std::uint32_t) { return true; }
};

}  // namespace

ErrorCode encodeMoveTree(RecordBuffer& buffer, const MoveNode* lineStart, std::uint32_t* variations,
                         std::uint32_t* nags, std::uint32_t depth) {
  MoveSectionWriter writer{buffer, variations, nags};
  walkRecordOrder(lineStart, depth, writer);
  // The writer's error comes first, since a refused move or nesting depth need not show up as a
  // buffer error.
  if (writer.error != OK) return writer.error;
  return buffer.Error();
}

ErrorCode recordPutComments(RecordBuffer& buffer, const MoveNode* lineStart, std::uint32_t* count) {
  CommentWriter writer{buffer, count};
  walkRecordOrder(lineStart, 0, writer);
  return buffer.Error();
}

// ---------------------------------------------------------------------------
// Game

namespace {

// The sections after the tags. Answers the code; *complete tells whether the
// flags, start position and move section fitted (the summary's counts are
// then set and the main line recounted).
ErrorCode encodeBody(Game& game, RecordBuffer& buffer, RecordSummary* summary) {
  std::uint8_t flags = 0;
  if (game.nonStandardStart) flags |= REC_FlagNonStandardStart;
  if (game.hasPromotions) flags |= REC_FlagPromotions;
  if (game.hasUnderPromotions) flags |= REC_FlagUnderPromotions;
  buffer.PutByte(flags);
  // This test must agree with the flag bit set above, because the reader expects a NUL-ended
  // string here exactly when that bit is set.
  if (game.nonStandardStart) {
    char fen[128];
    fen[0] = '\0';
    if (game.startPosition != nullptr) game.startPosition->WriteFen(fen, 3);
    buffer.PutCString(fen);
  }
  if (buffer.Error() != OK) return buffer.Error();

  std::uint32_t variations = 0, nags = 0, comments = 0;
  const ErrorCode moves = encodeMoveTree(buffer, game.firstNode, &variations, &nags, 0);
  if (moves != OK) return moves;
  // The result is not tested here: a failure shows up in the buffer's error at the end, after the
  // summary has been filled.
  recordPutComments(buffer, game.firstNode, &comments);

  // Filled before the length check, so complete can be true although the function answers an
  // error. Callers must look at the returned code as well.
  if (summary != nullptr) {
    summary->nagCount = nags;
    summary->commentCount = comments;
    summary->variationCount = variations;
    std::memset(summary->pawnHome, 0, sizeof summary->pawnHome);
    game.ComputePawnHomeList(summary->pawnHome);
    summary->complete = true;
  }
  if (buffer.Length() > kRecordMaxLength) return ERROR_GameTooLarge;
  return buffer.Error();
}

}  // namespace

// Appends without resetting the buffer, which is what lets EncodeRecord put the tags in front.
ErrorCode Game::EncodeMoves(RecordBuffer& buffer) { return encodeBody(*this, buffer, nullptr); }

ErrorCode Game::EncodeMoves(RecordBuffer& buffer, RecordSummary& summary) {
  // Cleared first so that an early error return leaves complete false and the counts at 0.
  summary = RecordSummary{};
  return encodeBody(*this, buffer, &summary);
}

ErrorCode Game::EncodeRecord(RecordBuffer& buffer) {
  buffer.ResetForWrite();
  encodeRecordTags(buffer, *this);
  return EncodeMoves(buffer);
}

ErrorCode Game::EncodeRecord(RecordBuffer& buffer, RecordSummary& summary) {
  buffer.ResetForWrite();
  summary = RecordSummary{};
  encodeRecordTags(buffer, *this);
  return EncodeMoves(buffer, summary);
}

// Answers how much had to be removed for the game to fit: 0 nothing, 1 variations, 2 comments too,
// 3 still too large. The removals change the game itself. The buffer is reset after each attempt,
// so the caller must encode again to get the bytes. Errors other than size end the attempts too,
// so a result below 3 does not prove that encoding succeeded.
int Game::EncodeWithFallback(RecordBuffer& buffer) {
  auto tooLarge = [](ErrorCode e) { return e == ERROR_GameTooLarge || e == ERROR_BufferFull; };
  RecordSummary summary;
  ErrorCode e = EncodeRecord(buffer, summary);
  buffer.ResetForWrite();
  if (!tooLarge(e)) return 0;

  // Without the variations of the main line (their nodes stay idle in
  // their chunks until the game is cleared).
  GoToStart();
  // Starts after the start marker and ends at the line-end node. Unlinking at main-line moves is
  // enough, since deeper variations hang from the ones removed.
  for (MoveNode* node = firstNode->next; node != nullptr && node->marker == NODE_Move;
       node = node->next) {
    node->variationCount = 0;
    node->nextVariation = nullptr;
  }
  e = EncodeRecord(buffer, summary);
  buffer.ResetForWrite();
  if (!tooLarge(e)) return 1;

  // Without the comments of the main line, its opening comment included.
  for (MoveNode* node = firstNode; node != nullptr; node = node->next) {
    // With the variations gone, the main line holds the last comments the encoder could reach. The
    // line-end node is cleared as well before the loop stops.
    node->comment = nullptr;
    if (node->marker == NODE_LineEnd) break;
  }
  e = EncodeRecord(buffer, summary);
  buffer.ResetForWrite();
  return tooLarge(e) ? 3 : 2;
}
