// The game record decoder: the full reader (DecodeRecord) and the cheap
// incremental reader of the main line (DecodeStartBoard, DecodeNextMainMove)
// that the searches use. Records come from disks that fail and from other
// people, so every byte is checked before it can touch a position: a move
// byte is played only when it names a piece of the side to move and a
// destination that piece can reach on the board. Nesting of variations is
// followed by the game's own tree and a counter, never by recursion.
#include <cstring>

#include "core/big_endian.h"
#include "core/board_masks.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/game_record_walk.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/string_pool.h"

using game_record_detail::walkRecordOrder;

namespace {

// Marks a node as having a comment until decodeComments reads its text. The
// text is never written through this pointer; a mark left behind would read
// as an empty comment.
char* commentMark() {
  static const char mark[1] = {'\0'};
  return const_cast<char*>(mark);
}

bool onBoard(int sq) { return sq >= 0 && sq < 64; }
int fileDistance(int a, int b) {
  const int d = (a & 7) - (b & 7);
  return d < 0 ? -d : d;
}
int rankDistance(int a, int b) {
  const int d = (a >> 3) - (b >> 3);
  return d < 0 ? -d : d;
}

// Squares strictly between two squares on one line are empty.
bool pathClear(const Position& pos, int from, int to) {
  const std::uint8_t dir = directionTable[from][to];
  if (dir == DIR_NONE) return false;
  for (std::uint8_t sq = stepTable[from][dir]; sq != to; sq = stepTable[sq][dir]) {
    if (sq >= 64) return false;
    if (pos.board[sq] != EMPTY) return false;
  }
  return true;
}

// Castling by the king on its start square with its own rook in the corner
// and the squares between them empty. Castling rights are not asked for:
// games read with relaxed castling may castle without them.
bool castlingInPlace(const Position& pos, int from, bool kingSide) {
  const std::uint8_t side = pos.sideToMove;
  if (from != (side == WHITE ? 4 : 60)) return false;
  const int rook = kingSide ? from + 3 : from - 4;
  if (pos.board[rook] != makePiece(side, ROOK)) return false;
  return pathClear(pos, from, rook);
}

ErrorCode tagEntry(RecordBuffer& buffer, std::uint8_t b, char* name, char* value,
                   std::uint32_t* dateOut) {
  if (b == REC_TagEventDate) {
    std::uint8_t d[3];
    buffer.GetBytes(d, 3);
    if (buffer.Error() != OK) return buffer.Error();
    if (dateOut != nullptr) *dateOut = loadBigEndian24(d);
    return OK;
  }
  if (b > REC_TagLastCode) return ERROR_GameSyntax;  // 251-254: never written
  if (b <= REC_TagNameMax) {
    if (name != nullptr) {
      buffer.GetBytes(name, b);
      name[buffer.Error() == OK ? b : 0] = '\0';
    } else {
      buffer.Skip(b);
    }
  } else if (name != nullptr) {
    std::strcpy(name, recordCommonTagNames[b - REC_TagFirstCode]);
  }
  const std::uint8_t length = buffer.GetByte();
  if (value != nullptr) {
    buffer.GetBytes(value, length);
    value[buffer.Error() == OK ? length : 0] = '\0';
  } else {
    buffer.Skip(length);
  }
  return buffer.Error();
}

}  // namespace

// ---------------------------------------------------------------------------
// Move bytes

namespace {

// The square and code of the piece a move byte's high nibble names in the
// side to move's list: false when the list has no such entry or it does not
// hold a piece of that side.
inline bool movedPiece(const Position& pos, unsigned index, int* from, std::uint8_t* piece) {
  const std::uint8_t side = pos.sideToMove;
  if (side > BLACK || index >= pos.pieceCount[side]) return false;
  *from = pos.pieceList[side][index];
  if (!onBoard(*from)) return false;
  *piece = pos.board[*from];
  return isPieceCode(*piece) && pieceColour(*piece) == side;
}

}  // namespace

ErrorCode decodeMoveByte(RecordBuffer& buffer, ChessMove& out, std::uint8_t byte,
                         const Position& pos) {
  const std::uint8_t side = pos.sideToMove;
  const unsigned index = byte >> 4, code = byte & 0x0F;
  int from = 0;
  std::uint8_t piece = EMPTY;
  if (!movedPiece(pos, index, &from, &piece)) return ERROR_BadMoveByte;

  int to = -1;
  std::uint8_t promotion = EMPTY;
  switch (pieceType(piece)) {
    case KING:
      if (code > REC_KingCastleKingSide) return ERROR_BadMoveByte;
      to = from + kRecordKingSteps[code];
      if (code == REC_KingNullMove) break;
      if (code >= REC_KingCastleQueenSide) {
        if (!castlingInPlace(pos, from, code == REC_KingCastleKingSide)) return ERROR_BadMoveByte;
      } else if (!onBoard(to) || fileDistance(from, to) > 1) {
        return ERROR_BadMoveByte;
      }
      break;
    case QUEEN:
      if (code < 8 && code == static_cast<unsigned>(from & 7)) {
        const std::uint8_t second = buffer.GetByte();
        if (buffer.Error() != OK) return buffer.Error();
        if (second < REC_QueenDiagonalBase || second >= REC_QueenDiagonalBase + 64)
          return ERROR_BadMoveByte;
        to = second - REC_QueenDiagonalBase;
        if (!isDiagonal(directionTable[from][to])) return ERROR_BadMoveByte;
        break;
      }
      [[fallthrough]];
    case ROOK:
      to = code < 8 ? (from & ~7) + static_cast<int>(code)
                    : static_cast<int>(code - 8) * 8 + (from & 7);
      break;
    case BISHOP: {
      const int f = static_cast<int>(code & 7) - (from & 7);
      to = code < 8 ? from + 9 * f : from - 7 * f;
      if (!onBoard(to)) return ERROR_BadMoveByte;  // on the board, the file is code & 7
      break;
    }
    case KNIGHT:
      if (code < 1 || code > 8) return ERROR_BadMoveByte;
      to = from + kRecordKnightSteps[code];
      if (!onBoard(to) || fileDistance(from, to) + rankDistance(from, to) != 3 ||
          fileDistance(from, to) == 0 || rankDistance(from, to) == 0)
        return ERROR_BadMoveByte;
      break;
    case PAWN: {
      const int forward = side == WHITE ? 1 : -1;
      if (code == REC_PawnDoubleStep) {
        to = from + 16 * forward;
        if ((from >> 3) != (side == WHITE ? 1 : 6)) return ERROR_BadMoveByte;
        if (pos.board[from + 8 * forward] != EMPTY || pos.board[to] != EMPTY)
          return ERROR_BadMoveByte;
        break;
      }
      const int step = kRecordPawnSteps[code % 3];
      const unsigned promo = code / 3;  // 0 none, 1 queen ... 4 knight
      // White's +7 and Black's -7 go one file towards the a-file for White
      // and the h-file for Black; the file may not wrap round the board.
      to = from + step * forward;
      if (!onBoard(to)) return ERROR_BadMoveByte;
      if (fileDistance(from, to) != (step == 8 ? 0 : 1)) return ERROR_BadMoveByte;
      const bool lastRank = (to >> 3) == (side == WHITE ? 7 : 0);
      if (lastRank != (promo != 0)) return ERROR_BadMoveByte;
      if (promo != 0) promotion = static_cast<std::uint8_t>(promo + 1);
      if (step == 8) {
        if (pos.board[to] != EMPTY) return ERROR_BadMoveByte;
      } else if (pos.board[to] == EMPTY && to != pos.epSquare) {
        return ERROR_BadMoveByte;  // a diagonal step captures, or takes en passant
      }
      break;
    }
    default: return ERROR_BadMoveByte;
  }
  if (!onBoard(to)) return ERROR_BadMoveByte;
  if (to != from) {
    const std::uint8_t target = pos.board[to];
    if (target != EMPTY) {
      if (!isPieceCode(target) || pieceColour(target) == side || pieceType(target) == KING)
        return ERROR_BadMoveByte;
    }
    const std::uint8_t type = pieceType(piece);
    if ((type == QUEEN || type == ROOK || type == BISHOP) && !pathClear(pos, from, to))
      return ERROR_BadMoveByte;
  } else if (pieceType(piece) != KING) {
    return ERROR_BadMoveByte;  // only the king's code 0 stands still (the null move)
  }

  out = ChessMove{};
  out.pieceIndex = static_cast<std::uint8_t>(index);
  out.piece = piece;
  out.from = static_cast<std::uint8_t>(from);
  out.to = static_cast<std::uint8_t>(to);
  out.captured = EMPTY;
  out.promotion = promotion;
  out.captureSquare = static_cast<std::uint8_t>(to);
  out.savedEpSquare = NO_SQUARE;
  return OK;
}

// What a move byte may mean for a piece on a square, by geometry alone: the
// destination and what it may hold. A reader that keeps the occupied squares
// as a mask then checks a move with a few loads and no walk along its path.
namespace {

constexpr std::uint8_t kTargetBad = 0;      // the byte is no move of the piece there
constexpr std::uint8_t kTargetSpecial = 1;  // castling, the null move, a diagonal queen move
constexpr std::uint8_t kTargetEmpty = 2;    // the destination may be empty
constexpr std::uint8_t kTargetEnemy = 4;    // it may hold an enemy piece other than the king
constexpr std::uint8_t kTargetPassant = 8;  // it may be empty when it is the en-passant square

struct MoveTarget {
  std::uint8_t to = 0;
  std::uint8_t kind = kTargetBad;
};

// By table row (king, queen, rook, bishop, knight, white pawn, black pawn),
// move code and origin.
struct MoveTargets {
  MoveTarget t[7][16][64] = {};

  static constexpr int distance(int a, int b) { return a < b ? b - a : a - b; }

  constexpr MoveTargets() {
    for (int from = 0; from < 64; ++from) {
      const int file = from & 7, rank = from >> 3;
      for (int code = 0; code < 16; ++code) {
        auto set = [&](int row, int to, std::uint8_t kind) {
          if (to >= 0 && to < 64 && to != from)
            t[row][code][from] = {static_cast<std::uint8_t>(to), kind};
        };
        const std::uint8_t anyTarget = kTargetEmpty | kTargetEnemy;
        // King
        if (code == REC_KingNullMove || code == REC_KingCastleQueenSide ||
            code == REC_KingCastleKingSide) {
          t[0][code][from].kind = kTargetSpecial;
        } else if (code <= 8) {
          const int to = from + kRecordKingSteps[code];
          if (to >= 0 && to < 64 && distance(to & 7, file) <= 1) set(0, to, anyTarget);
        }
        // Queen and rook
        const int line = code < 8 ? rank * 8 + code : (code - 8) * 8 + file;
        set(2, line, anyTarget);
        if (code < 8 && code == file)
          t[1][code][from].kind = kTargetSpecial;
        else
          set(1, line, anyTarget);
        // Bishop
        const int f = (code & 7) - file;
        set(3, code < 8 ? from + 9 * f : from - 7 * f, anyTarget);
        // Knight
        if (code >= 1 && code <= 8) {
          const int to = from + kRecordKnightSteps[code];
          if (to >= 0 && to < 64) {
            const int df = distance(to & 7, file), dr = distance(to >> 3, rank);
            if (df + dr == 3 && df != 0 && dr != 0) set(4, to, anyTarget);
          }
        }
        // Pawns
        for (int side = 0; side < 2; ++side) {
          const int row = 5 + side, forward = side == 0 ? 1 : -1;
          if (code == REC_PawnDoubleStep) {
            if (rank == (side == 0 ? 1 : 6)) set(row, from + 16 * forward, kTargetEmpty);
            continue;
          }
          const int step = kRecordPawnSteps[code % 3];
          const int to = from + step * forward;
          if (to < 0 || to >= 64 || distance(to & 7, file) != (step == 8 ? 0 : 1)) continue;
          if (((to >> 3) == (side == 0 ? 7 : 0)) != (code / 3 != 0)) continue;
          set(row, to, step == 8 ? kTargetEmpty : kTargetEnemy | kTargetPassant);
        }
      }
    }
  }
};

constexpr MoveTargets kMoveTargets;

}  // namespace

ErrorCode decodeMoveByte(RecordBuffer& buffer, ChessMove& out, std::uint8_t byte,
                         const Position& pos, std::uint64_t occupied) {
  const std::uint8_t side = pos.sideToMove;
  const unsigned index = byte >> 4, code = byte & 0x0F;
  int from = 0;
  std::uint8_t piece = EMPTY;
  if (!movedPiece(pos, index, &from, &piece)) return ERROR_BadMoveByte;
  const std::uint8_t type = pieceType(piece);
  const MoveTarget target = kMoveTargets.t[type == PAWN ? 5 + side : type - 1][code][from];
  if (target.kind == kTargetSpecial) return decodeMoveByte(buffer, out, byte, pos);
  const std::uint8_t there = pos.board[target.to];
  const bool empty = there == EMPTY;
  const bool enemy = isPieceCode(there) && pieceColour(there) != side && pieceType(there) != KING;
  const bool allowed = (empty && (target.kind & kTargetEmpty) != 0) ||
                       (enemy && (target.kind & kTargetEnemy) != 0) ||
                       (empty && target.to == pos.epSquare && (target.kind & kTargetPassant) != 0);
  if (!allowed || (boardMasks.between[from][target.to] & occupied) != 0) return ERROR_BadMoveByte;

  out = ChessMove{};
  out.pieceIndex = static_cast<std::uint8_t>(index);
  out.piece = piece;
  out.from = static_cast<std::uint8_t>(from);
  out.to = target.to;
  out.captured = EMPTY;
  out.promotion = type == PAWN && code >= 3 && code < REC_PawnDoubleStep
                      ? static_cast<std::uint8_t>(code / 3 + 1)
                      : EMPTY;
  out.captureSquare = target.to;
  out.savedEpSquare = NO_SQUARE;
  return OK;
}

// ---------------------------------------------------------------------------
// Comments

namespace {

struct CommentReader {
  StringPool& pool;
  RecordBuffer& buffer;
  bool failed = false;

  void Fill(MoveNode* node) {
    if (node->comment != commentMark()) return;
    if (failed) {
      node->comment = nullptr;
      return;
    }
    const char* text = nullptr;
    buffer.GetCString(&text);
    if (buffer.Error() != OK) {
      failed = true;
      node->comment = nullptr;
      return;
    }
    node->comment = pool.Duplicate(text);
  }
  bool LineStart(MoveNode* start, std::uint32_t) {
    Fill(start);
    return true;
  }
  bool Move(MoveNode* node, std::uint32_t) {
    Fill(node);
    return true;
  }
  bool VariationStart(std::uint32_t) { return true; }
  bool LineEnd(std::uint32_t) { return true; }
};

// Removes every comment mark (after a decoding error).
struct MarkRemover {
  void Clear(MoveNode* node) {
    if (node->comment == commentMark()) node->comment = nullptr;
  }
  bool LineStart(MoveNode* start, std::uint32_t) {
    Clear(start);
    return true;
  }
  bool Move(MoveNode* node, std::uint32_t) {
    Clear(node);
    return true;
  }
  bool VariationStart(std::uint32_t) { return true; }
  bool LineEnd(std::uint32_t) { return true; }
};

}  // namespace

ErrorCode decodeComments(StringPool& pool, RecordBuffer& buffer, MoveNode* mainLineStart) {
  CommentReader reader{pool, buffer};
  walkRecordOrder(mainLineStart, 0, reader);
  return buffer.Error();
}

// ---------------------------------------------------------------------------
// Game

ErrorCode Game::DecodeTags(RecordBuffer& buffer, bool add) {
  char name[REC_TagNameMax + 1];
  char value[kRecordTagValueMax + 1];
  for (;;) {
    const std::uint8_t b = buffer.GetByte();
    if (buffer.Error() != OK) return buffer.Error();
    if (b == REC_TagEnd) return OK;
    const ErrorCode e =
        tagEntry(buffer, b, add ? name : nullptr, add ? value : nullptr, &eventDate);
    if (e != OK) return e;
    // A record with more than 40 tags was not written by this format's
    // encoder; the surplus is dropped.
    if (add && b != REC_TagEventDate) AddExtraTag(name, value);
  }
}

ErrorCode recordSkipTags(RecordBuffer& buffer) {
  for (;;) {
    const std::uint8_t b = buffer.GetByte();
    if (buffer.Error() != OK) return buffer.Error();
    if (b == REC_TagEnd) return OK;
    const ErrorCode e = tagEntry(buffer, b, nullptr, nullptr, nullptr);
    if (e != OK) return e;
  }
}

ErrorCode Game::DecodeMoves(RecordBuffer& buffer, unsigned flags, std::uint32_t lineDepth) {
  const bool wantComments = (flags & DECODE_Comments) != 0;
  // Nesting relative to where this line started; the tree itself remembers
  // the way back out of each variation.
  std::uint32_t nesting = 0;
  for (;;) {
    const std::uint8_t b = buffer.GetByte();
    if (buffer.Error() != OK) return buffer.Error();
    switch (b) {
      case REC_GameEnd:
      case REC_VariationEnd: {
        const bool inVariation = lineDepth + nesting > 0;
        if ((b == REC_VariationEnd) != inVariation) return ERROR_BadMoveByte;
        if (nesting == 0) return buffer.Error();
        const ErrorCode left = LeaveVariation();
        if (left != OK) return left;
        --nesting;
        // Back before the move the variation replaced: play it again.
        const ErrorCode again = StepForward();
        if (again != OK) return again;
        break;
      }
      case REC_Comment:
        if (wantComments) {
          MoveNode* last = currentNode->prev;
          if (last->comment == nullptr) last->comment = commentMark();
        }
        break;
      case REC_VariationStart: {
        if (lineDepth + nesting + 1 > kRecordMaxVariationDepth) return ERROR_BadMoveByte;
        const ErrorCode opened = OpenVariation();
        if (opened != OK) return opened;
        ++nesting;
        break;
      }
      case REC_Nag: {
        const std::uint8_t nag = buffer.GetByte();
        if (buffer.Error() != OK) return buffer.Error();
        MoveNode* last = currentNode->prev;
        if (last->marker == NODE_Move) last->AddNag(nag);  // drops 0 and an eighth NAG
        break;
      }
      default: {
        ChessMove m;
        const ErrorCode e = decodeMoveByte(buffer, m, b, *currentPosition);
        if (e != OK) return e;
        AppendMove(m, nullptr);
        break;
      }
    }
  }
}

ErrorCode Game::DecodeRecord(RecordBuffer& buffer, unsigned flags) {
  Clear();
  ErrorCode e = (flags & DECODE_Tags) ? DecodeTags(buffer, true) : recordSkipTags(buffer);
  if (e != OK) return e;

  const std::uint8_t recordFlags = buffer.GetByte();
  if (buffer.Error() != OK) return buffer.Error();
  hasPromotions = (recordFlags & REC_FlagPromotions) ? 1 : 0;
  hasUnderPromotions = (recordFlags & REC_FlagUnderPromotions) ? 1 : 0;
  if (recordFlags & REC_FlagNonStandardStart) {
    const char* fen = nullptr;
    buffer.GetCString(&fen);
    if (buffer.Error() != OK) return buffer.Error();
    e = SetStartFen(fen);
    if (e != OK) {
      nonStandardStart = 0;
      return e;
    }
  }

  e = DecodeMoves(buffer, flags, 0);
  if (e == OK && (flags & DECODE_Comments)) e = decodeComments(*comments, buffer, firstNode);
  if (e != OK) {
    if (flags & DECODE_Comments) {
      MarkRemover remover;
      walkRecordOrder(firstNode, 0, remover);
    }
    GoToStart();
    return e;
  }
  return OK;
}

ErrorCode Game::DecodeStartBoard(RecordBuffer& buffer) {
  ErrorCode e = recordSkipTags(buffer);
  if (e != OK) return e;
  const std::uint8_t recordFlags = buffer.GetByte();
  if (buffer.Error() != OK) return buffer.Error();
  hasPromotions = (recordFlags & REC_FlagPromotions) ? 1 : 0;
  hasUnderPromotions = (recordFlags & REC_FlagUnderPromotions) ? 1 : 0;
  if (recordFlags & REC_FlagNonStandardStart) {
    const char* fen = nullptr;
    buffer.GetCString(&fen);
    if (buffer.Error() != OK) return buffer.Error();
    const std::uint8_t keepBuildTree = buildTree;
    e = SetStartFen(fen);
    buildTree = keepBuildTree;
    if (e != OK) {
      nonStandardStart = 0;
      return e;
    }
  }
  return OK;
}

ErrorCode Game::DecodeNextMainMove(RecordBuffer& buffer, ChessMove* out) {
  if (buffer.Error() != OK) return ERROR_GameSyntax;
  std::uint32_t nesting = 0;  // inside variations being skipped
  for (;;) {
    const std::uint8_t b = buffer.GetByte();
    if (buffer.Error() != OK) return ERROR_GameSyntax;
    if (nesting > 0) {
      // Inside a variation only markers matter: move bytes, and the second
      // byte of a diagonal queen move (64-127), are never 11-15.
      switch (b) {
        case REC_Nag: buffer.GetByte(); break;
        case REC_VariationStart:
          if (++nesting > kRecordMaxVariationDepth) return ERROR_BadMoveByte;
          break;
        case REC_VariationEnd: --nesting; break;
        case REC_GameEnd: return ERROR_GameSyntax;
        default: break;
      }
      continue;
    }
    switch (b) {
      case REC_GameEnd: return ERROR_EndOfMoveList;
      case REC_VariationEnd: return ERROR_GameSyntax;
      case REC_VariationStart: nesting = 1; continue;
      case REC_Comment: continue;
      case REC_Nag: buffer.GetByte(); continue;
      default: break;
    }
    ChessMove m;
    const ErrorCode e = decodeMoveByte(buffer, m, b, *currentPosition);
    if (e == ERROR_BufferRead) return ERROR_GameSyntax;
    if (e != OK) return e;
    if (buildTree) {
      AppendMove(m, nullptr);
      if (out != nullptr) *out = currentNode->prev->move;
    } else {
      currentPosition->PlayMove(m);
      ++currentPly;
      if (out != nullptr) *out = m;
    }
    return OK;
  }
}
