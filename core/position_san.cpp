// Move text: SAN and coordinate moves written and read, plain move sequences.
// Reading is tolerant of capture marks, check signs, hyphens and abbreviated
// pawn captures, but always ends in exactly one legal move or ERROR_InvalidMove.
#include <cstring>

#include "core/pgn_token.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/white_space.h"

namespace {

// With the side in bit 3 cleared by the XOR, an own piece leaves 1 to 6. Subtracting 1 as unsigned
// folds both bounds into one compare, and code 0 fails for either side: it gives a huge value for
// side 0 and 7 for side 1.
inline bool isOwnPiece(std::uint8_t code, std::uint8_t side) {
  return static_cast<unsigned>((code ^ (side << 3)) - 1) < 6;
}
// An enemy piece keeps bit 3 set after the XOR, so it falls in 9 to 14. Code 0 becomes 0 or 8, and
// both wrap to huge values and fail.
inline bool isEnemyPiece(std::uint8_t code, std::uint8_t side) {
  return static_cast<unsigned>((code ^ (side << 3)) - 9) < 6;
}
constexpr bool isDigitChar(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetterChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns the position after the two characters and writes no terminator, so callers can chain
// pieces of text and must add the final NUL themselves.
inline char* writeSquare(char* out, std::uint8_t sq) {
  *out++ = static_cast<char>('a' + squareFile(sq));
  *out++ = static_cast<char>('1' + squareRank(sq));
  return out;
}

// Promotion type of a letter (either case) among Q, R, B, N; 0 for none.
inline std::uint8_t promotionOfLetter(char c) {
  switch (c) {
    case 'Q':
    case 'q': return QUEEN;
    case 'R':
    case 'r': return ROOK;
    case 'B':
    case 'b': return BISHOP;
    case 'N':
    case 'n': return KNIGHT;
    default: return 0;
  }
}

// Buffers are declared one byte larger, so that a word of exactly this length still has room for
// its NUL.
constexpr std::size_t kMaxWord = 255;

// What move reading does with each byte of a move word: keeps it (letters
// other than 'x', digits, '='), skips it, or stops there (white space, NUL).
enum : std::uint8_t { kMoveCharSkip, kMoveCharKeep, kMoveCharStop };
constexpr struct MoveCharClasses {
  std::uint8_t v[256];
  constexpr MoveCharClasses() : v() {
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      // The conditional binds looser than ||, so the whole chain of tests decides between keep and
      // the rest. Only lower-case 'x' is dropped.
      v[c] = (isLetterChar(ch) && ch != 'x') || isDigitChar(ch) || ch == '=' ? kMoveCharKeep
             : c == 0 || isWhiteSpace(c)                                     ? kMoveCharStop
                                                                             : kMoveCharSkip;
    }
  }
} kMoveChars;

}  // namespace

// ---------------------------------------------------------------------------
// Writing

void Position::WriteSan(ChessMove& m, char* out, int checkMode) {
  // The text is worked out from the position before the move, so m must not have been played yet.
  // Castling, captures and rival pieces are all read from the board as it stands.
  char* o = out;
  const std::uint8_t from = m.from, to = m.to;
  if (from >= 64 || to >= 64) {
    *out = 0;
    return;
  }
  // Refreshed from the board because the trial copy played below carries this index; the caller's
  // move is changed in this field only.
  m.pieceIndex = listIndex[from];
  if (from == to) {
    std::strcpy(out, "--");
    return;
  }
  const std::uint8_t code = board[from];
  const std::uint8_t type = pieceType(code);
  if (type == PAWN) {
    // A change of file is what marks a pawn capture. Testing the target square instead would miss
    // en passant, where that square is empty.
    if (squareFile(from) != squareFile(to)) {
      *o++ = static_cast<char>('a' + squareFile(from));
      *o++ = 'x';
    }
    o = writeSquare(o, to);
    if ((squareRank(to) == 0 || squareRank(to) == 7) && m.IsPromotion()) {
      *o++ = '=';
      *o++ = pieceLetters[m.promotion];
    }
  } else if (type == KING && squareFile(from) == 4 && (to == from + 2 || to + 2 == from)) {
    // A king on the e-file moving two squares can only be castling: from 4, a target of 6 gives
    // "O-O" and 2 gives "O-O-O".
    std::strcpy(o, to == from + 2 ? "O-O" : "O-O-O");
    o += std::strlen(o);
  } else {
    *o++ = pieceLetters[type];
    // A lone piece of its type can have no rival, so the cost of generating moves to the square is
    // spent only when two or more exist.
    if (type != KING && material[code] >= 2) {
      MoveList others;
      GenerateMovesTo(&others, type, to);
      // These flags gather over all rivals before anything is written, since one rival may share
      // the file and another the rank. Queens on a1, a5 and e1 that can all reach e5 force "Qa1e5"
      // for the one on a1.
      bool ambiguous = false, sameFile = false, sameRank = false;
      for (const ChessMove& c : others) {
        if (c.from == from) continue;
        ambiguous = true;
        if (squareFile(c.from) == squareFile(from)) sameFile = true;
        if (squareRank(c.from) == squareRank(from)) sameRank = true;
      }
      if (ambiguous) {
        // The file is preferred, then the rank, then both. Knights on b1 and f3 give "Nbd2"; rooks
        // on a1 and a5 give "R1a3".
        if (!sameFile) {
          *o++ = static_cast<char>('a' + squareFile(from));
        } else if (!sameRank) {
          *o++ = static_cast<char>('1' + squareRank(from));
        } else {
          o = writeSquare(o, from);
        }
      }
    }
    if (board[to] != EMPTY) *o++ = 'x';
    o = writeSquare(o, to);
  }
  // Mode 1 marks every check with '+', mode 2 also tells mate apart with '#', and other values add
  // no suffix.
  if (checkMode == 1 || checkMode == 2) {
    const std::uint32_t cached = legalMoves.count;
    // A copy is played so that the caller's move, which may be an entry of legalMoves itself, is
    // not altered by playing it.
    ChessMove trial = m;
    PlayMove(trial);
    // Both tests must run between PlayMove and TakeBackMove. The mate test runs only in mode 2 and
    // only once a check is found.
    if (IsKingInCheck(&trial)) *o++ = (checkMode == 2 && IsCheckmate()) ? '#' : '+';
    TakeBackMove(trial);
    legalMoves.count = cached;  // the cached moves themselves were not touched
  }
  *o = 0;
}

// Castling comes out as the king's two squares, captures are not marked, and a promotion letter
// follows with no '='.
void Position::WriteCoordMove(const ChessMove& m, char* out) const {
  if (m.from >= 64 || m.to >= 64) {
    *out = 0;
    return;
  }
  if (m.from == m.to) {
    std::strcpy(out, "0000");
    return;
  }
  char* o = writeSquare(out, m.from);
  o = writeSquare(o, m.to);
  // The moving piece is looked up on its origin square, so the text has to be written before the
  // move is played.
  if (pieceType(board[m.from]) == PAWN && (squareRank(m.to) == 0 || squareRank(m.to) == 7) &&
      m.IsPromotion())
    *o++ = pieceLetters[m.promotion];
  *o = 0;
}

void Position::ListSanMoves(MoveTextList& list, int checkMode) {
  // A count of zero stands for a cache not yet filled. A position with no legal moves is simply
  // generated again and gives an empty list.
  if (legalMoves.count == 0) GenerateMoves(nullptr, ALL_PIECES, GEN_ALL, true);
  // Taken once before the loop, because WriteSan may play and take back a trial move on each pass.
  // Text i belongs to legalMoves.moves[i].
  const std::uint32_t n = legalMoves.count;
  for (std::uint32_t i = 0; i < n; ++i) WriteSan(legalMoves.moves[i], list.texts[i], checkMode);
  list.count = static_cast<std::uint16_t>(n);
  list.valid = 1;
}

void Position::ListCoordMoves(MoveTextList& list) {
  if (legalMoves.count == 0) GenerateMoves(nullptr, ALL_PIECES, GEN_ALL, true);
  const std::uint32_t n = legalMoves.count;
  // WriteCoordMove is const, so unlike the SAN listing no trial move is played while the cache is
  // being read.
  for (std::uint32_t i = 0; i < n; ++i) WriteCoordMove(legalMoves.moves[i], list.texts[i]);
  list.count = static_cast<std::uint16_t>(n);
  list.valid = 1;
}

// ---------------------------------------------------------------------------
// Reading

ErrorCode Position::ParseCoordMove(ChessMove& out, const char* text, bool reversedAllowed) {
  // The text is matched against a freshly generated list of legal moves, so a call also refills
  // legalMoves. On failure out is left as it was.
  if (!text) return ERROR_InvalidMove;
  const std::size_t len = std::strlen(text);
  if (len != 4 && len != 5) return ERROR_InvalidMove;
  std::uint8_t promotion = EMPTY;
  if (len == 5) {
    switch (text[4]) {
      case 'B':
      case 'b': promotion = BISHOP; break;
      case 'K':
      case 'k': promotion = KING; break;
      case 'N':
      case 'n': promotion = KNIGHT; break;
      case 'Q':
      case 'q': promotion = QUEEN; break;
      case 'R':
      case 'r': promotion = ROOK; break;
      default: break;
    }
  }
  // Checked before the subtractions below, so makeSquare receives only coordinates from the board.
  if (!isFileLetter(text[0]) || !isRankDigit(text[1]) || !isFileLetter(text[2]) ||
      !isRankDigit(text[3]))
    return ERROR_InvalidMove;
  const std::uint8_t from = makeSquare(text[0] - 'a', text[1] - '1');
  const std::uint8_t to = makeSquare(text[2] - 'a', text[3] - '1');
  GenerateMoves(nullptr, ALL_PIECES, GEN_ALL, true);
  for (const ChessMove& m : legalMoves) {
    if (m.promotion != promotion) continue;
    // With reversedAllowed, "e4e2" also finds the move e2 to e4. The first match in list order
    // wins.
    if ((m.from == from && m.to == to) || (reversedAllowed && m.from == to && m.to == from)) {
      out = m;
      return OK;
    }
  }
  return ERROR_InvalidMove;
}

ErrorCode Position::FindPawnMove(MoveList& list, std::uint8_t fromFile, std::uint8_t to,
                                 std::uint8_t promotion) {
  // Cleared first, so every error return leaves the list empty and OK leaves exactly one move in
  // it. The origin is not searched for: it follows from the file, the target and the side to move.
  list.count = 0;
  if (fromFile > 7 || to >= 64) return ERROR_InvalidMove;
  const std::uint8_t s = sideToMove;
  const std::uint8_t toFile = squareFile(to), toRank = squareRank(to);
  if (fileRankDistance[fromFile][toFile] > 1) return ERROR_InvalidMove;
  const bool push = fromFile == toFile;
  std::uint8_t from;
  if (s == WHITE) {
    // White pawns start on rank index 1, so no pawn move can end on index 0 or 1. This also keeps
    // toRank - 1 on the board.
    if (toRank < 2) return ERROR_InvalidMove;
    from = makeSquare(fromFile, toRank - 1);
    // For e4 with e3 empty the origin becomes e2, so a double step is considered only when the
    // square passed over is free. If e3 is occupied, the origin stays there and must prove to be
    // an own pawn.
    if (push && toRank == 3 && board[from] == EMPTY) from = makeSquare(fromFile, 1);
    // A last-rank move without a promotion piece becomes a queen, while a promotion piece on any
    // other rank is an error.
    if (toRank == 7) {
      if (promotion == EMPTY) promotion = QUEEN;
    } else if (promotion != EMPTY) {
      return ERROR_InvalidMove;
    }
  } else {
    // Mirror image for Black: the origin lies one rank higher, and a double step to rank index 4
    // starts from index 6.
    if (toRank > 5) return ERROR_InvalidMove;
    from = makeSquare(fromFile, toRank + 1);
    if (push && toRank == 4 && board[from] == EMPTY) from = makeSquare(fromFile, 6);
    if (toRank == 0) {
      if (promotion == EMPTY) promotion = QUEEN;
    } else if (promotion != EMPTY) {
      return ERROR_InvalidMove;
    }
  }
  // Relies on the four promotion types lying between QUEEN and KNIGHT in the enumeration.
  if (promotion != EMPTY && (promotion < QUEEN || promotion > KNIGHT)) return ERROR_InvalidMove;
  if (board[from] != makePiece(s, PAWN) || !HasBothKings()) return ERROR_InvalidMove;
  if (push) {
    // A push needs an empty target, since pawns do not capture straight ahead.
    if (board[to] != EMPTY || !TryMove(from, to)) return ERROR_InvalidMove;
  } else if (isEnemyPiece(board[to], s)) {
    if (!TryMove(from, to)) return ERROR_InvalidMove;
  } else if (to == epSquare && board[to] == EMPTY) {
    // En passant has its own trial because the captured pawn does not stand on the target square.
    if (!TryEnPassant(from, to)) return ERROR_InvalidMove;
  } else {
    return ERROR_InvalidMove;
  }
  AddMove(list, from, to, promotion);
  return OK;
}

ErrorCode Position::FindPieceMove(MoveList& list, std::uint8_t type, std::uint8_t to, int wantFile,
                                  int wantRank) {
  list.count = 0;
  const std::uint8_t s = sideToMove;
  if (to >= 64 || type < QUEEN || type > KNIGHT || !HasBothKings()) return ERROR_InvalidMove;
  // A count of one or less leaves nothing besides the king, so there is no piece to look for.
  if (isOwnPiece(board[to], s) || pieceCount[s] <= 1) return ERROR_InvalidMove;
  const std::uint8_t code = makePiece(s, type);
  if (material[code] == 0) return ERROR_InvalidMove;
  // Reading moves is the import's inner loop: rather than walk the piece list,
  // look from the square at the few places a piece of the type can come from
  // (lines the count tables show empty of it are skipped), and play only the
  // candidates that the file and rank written in the move admit.
  std::uint8_t candidates[8];
  // Eight slots are enough: a knight has at most eight origin squares, and each of at most eight
  // directions yields no more than its first piece.
  unsigned n = 0;
  // A negative wanted file or rank means the move text gave none, and so admits any.
  auto consider = [&](std::uint8_t from) {
    if (wantFile >= 0 && squareFile(from) != wantFile) return;
    if (wantRank >= 0 && squareRank(from) != wantRank) return;
    candidates[n++] = from;
  };
  const std::uint8_t r = squareRank(to), f = squareFile(to);
  if (type == KNIGHT) {
    // A knight always changes square colour, so only knights on the colour opposite to the target
    // matter. If none stand there, the walk is skipped.
    if (squareColourCount[code][squareColour(to) ^ 1])
      for (const std::uint8_t* t = knightTargets[to]; *t != NO_SQUARE; ++t)
        if (board[*t] == code) consider(*t);
  } else {
    // The directions to look along are gathered first, so that one loop
    // follows them all in place of a call per direction.
    std::uint8_t dirs[8];
    unsigned nd = 0;
    auto both = [&](std::uint8_t d) {
      dirs[nd++] = d;
      dirs[nd++] = oppositeDirection[d];
    };
    // The two tests overlap for the queen, which passes both and gets all eight directions; rook
    // and bishop pass one each.
    if (type != BISHOP) {
      if (fileCount[code][f]) both(DIR_N);
      if (rankCount[code][r]) both(DIR_W);
    }
    if (type != ROOK) {
      // Both diagonal indices run from 0 to 14. For d4, with r and f both 3, they are 6 and 7.
      if (diagCount[code][r + f]) both(DIR_NW);
      if (antiDiagCount[code][r - f + 7]) both(DIR_NE);
    }
    for (unsigned i = 0; i < nd; ++i) {
      const std::uint8_t d = dirs[i];
      std::uint8_t cur = stepTable[to][d];
      while (cur != NO_SQUARE && board[cur] == EMPTY) cur = stepTable[cur][d];
      // Only the first piece met counts, since it blocks those behind it. NO_SQUARE marks the
      // board edge and has to be tested before it is used as an index.
      if (cur != NO_SQUARE && board[cur] == code) consider(cur);
    }
  }
  int found = -1;
  for (unsigned i = 0; i < n; ++i) {
    // A candidate whose trial fails does not count towards ambiguity, so two knights that both
    // reach the square still give one move if only one passes.
    if (!TryMove(candidates[i], to)) continue;
    if (found >= 0) return ERROR_InvalidMove;  // ambiguous
    found = candidates[i];
  }
  if (found < 0) return ERROR_InvalidMove;
  AddMove(list, static_cast<std::uint8_t>(found), to);
  return OK;
}

ErrorCode Position::FindKingMove(MoveList& list, std::uint8_t to) {
  list.count = 0;
  const std::uint8_t s = sideToMove, o = s ^ 1;
  if (to >= 64 || !HasBothKings()) return ERROR_InvalidMove;
  // Slot 0 of each piece list holds the king, which is why HasBothKings is checked first.
  const std::uint8_t k = pieceList[s][0];
  const std::uint8_t ek = pieceList[o][0];
  const int diff = static_cast<int>(to) - static_cast<int>(k);
  // An ordinary king step changes the square number by 1, 7, 8 or 9, so a difference of 2 can only
  // be meant as castling.
  if (diff == 2 || diff == -2) {
    // Squares 4 and 60 are e1 and e8. Fixing the king there keeps the offsets from k - 4 to k + 3
    // on its own rank.
    if (k != (s == WHITE ? 4 : 60)) return ERROR_InvalidMove;
    const bool kingSide = diff == 2;
    const std::uint8_t flag = s == WHITE
                                  ? (kingSide ? CASTLE_WHITE_KINGSIDE : CASTLE_WHITE_QUEENSIDE)
                                  : (kingSide ? CASTLE_BLACK_KINGSIDE : CASTLE_BLACK_QUEENSIDE);
    // Without strictCastling the recorded rights are ignored, but the rook, empty-square and
    // attack conditions below still apply.
    if (strictCastling && !(castling & flag)) return ERROR_InvalidMove;
    const std::uint8_t rook = makePiece(s, ROOK);
    if (kingSide) {
      if (board[k + 3] != rook || board[k + 1] != EMPTY || board[k + 2] != EMPTY)
        return ERROR_InvalidMove;
      // The king may not start on, cross or land on an attacked square.
      if (CalcAttacks(o, k) || CalcAttacks(o, k + 1) || CalcAttacks(o, k + 2))
        return ERROR_InvalidMove;
    } else {
      if (board[k - 4] != rook || board[k - 1] != EMPTY || board[k - 2] != EMPTY ||
          board[k - 3] != EMPTY)
        return ERROR_InvalidMove;
      // The b-file square, k - 3, must be empty but may be attacked, because only the rook passes
      // over it.
      if (CalcAttacks(o, k) || CalcAttacks(o, k - 1) || CalcAttacks(o, k - 2))
        return ERROR_InvalidMove;
    }
    if (KingsAdjacent(to, ek)) return ERROR_InvalidMove;
    AddMove(list, k, to);
    return OK;
  }
  if (!KingsAdjacent(k, to)) return ERROR_InvalidMove;
  // The own-piece test also turns away a target equal to the king's present square.
  if (isOwnPiece(board[to], s) || KingsAdjacent(to, ek)) return ERROR_InvalidMove;
  if (!TryKingMove(k, to)) return ERROR_InvalidMove;
  AddMove(list, k, to);
  return OK;
}

ErrorCode Position::ParseMove(ChessMove& out, const char* token, int kind) {
  const std::uint8_t s = sideToMove;
  // Handled before the token is looked at, so a null move needs no text. It is stored as the king
  // staying on its square, which WriteSan writes as "--".
  if (kind == PGN_NullMove) {
    const std::uint8_t k = pieceList[s][0];
    out = ChessMove{};
    out.pieceIndex = 0;
    out.piece = makePiece(s, KING);
    out.from = out.to = out.captureSquare = k;
    out.captured = EMPTY;
    out.promotion = EMPTY;
    out.savedEpSquare = NO_SQUARE;
    return OK;
  }
  if (!token) return ERROR_InvalidMove;
  // Keep letters other than 'x', digits and '='; stop at the first blank.
  char text[kMaxWord + 1];
  std::size_t n = 0;
  for (const char* p = token;; ++p) {
    // The cast keeps bytes above 127 from becoming negative indices. This kind is the byte's class
    // and hides the parameter only inside the loop.
    const std::uint8_t kind = kMoveChars.v[static_cast<unsigned char>(*p)];
    if (kind == kMoveCharStop) break;
    if (kind == kMoveCharKeep) {
      if (n == kMaxWord) return ERROR_InvalidMove;  // far too long to be a move
      text[n++] = *p;
    }
  }
  text[n] = 0;
  // By now "exd5+" has become "ed5", "e8=Q#" has become "e8=Q" and "O-O" has become "OO".
  return ParseReducedMove(out, text, n, kind);
}

ErrorCode Position::ParseReducedMove(ChessMove& out, char* text, std::size_t n, int kind) {
  // This cannot loop, because ParseMove answers a null move itself and never comes back here for
  // it.
  if (kind == PGN_NullMove) return ParseMove(out, text, kind);
  if (n < 2 || n > kMaxWord) return ERROR_InvalidMove;
  const std::uint8_t s = sideToMove;
  MoveList list;
  list.count = 0;

  switch (kind) {
    case PGN_PawnMove:
    case PGN_Promotion: {
      std::uint8_t promotion = EMPTY;
      if (kind == PGN_Promotion) {
        // The promotion letter and an optional '=' are cut off the end in place, so the caller's
        // buffer changes: "ed8=Q" becomes "ed8" with n equal to 3.
        promotion = promotionOfLetter(text[n - 1]);
        if (!promotion) return ERROR_InvalidMove;
        text[--n] = 0;
        if (n > 0 && text[n - 1] == '=') text[--n] = 0;
        if (n < 2) return ERROR_InvalidMove;
      } else if (n > 3 && text[0] >= 'a' && text[0] <= 'z' && text[n - 2] >= 'a' &&
                 text[n - 2] <= 'z' && isDigitChar(text[1]) && isDigitChar(text[n - 1])) {
        // Long algebraic ("e2e4", "e2-e4", "e4xd5"): read as coordinates.
        return ParseCoordMove(out, text, false);
      }
      if (!isFileLetter(text[0])) return ERROR_InvalidMove;
      const std::uint8_t fromFile = static_cast<std::uint8_t>(text[0] - 'a');
      if (n == 2 && isFileLetter(text[1])) {
        const std::uint8_t toFile = static_cast<std::uint8_t>(text[1] - 'a');
        // An abbreviated capture such as "ed" names no rank, so each is tried from the first rank
        // upwards and the first that gives a legal move is taken.
        for (unsigned rank = 0; rank < 8; ++rank) {
          if (FindPawnMove(list, fromFile, makeSquare(toFile, rank), promotion) == OK) {
            out = list.moves[0];
            return OK;
          }
        }
        return ERROR_InvalidMove;
      }
      // Just the first character and the last two are used, so "e7e8=Q", cut to "e7e8", still
      // reads as file e and target e8.
      if (!isFileLetter(text[n - 2]) || !isRankDigit(text[n - 1])) return ERROR_InvalidMove;
      const std::uint8_t to = makeSquare(text[n - 2] - 'a', text[n - 1] - '1');
      if (kind == PGN_PawnMove && (squareRank(to) == 0 || squareRank(to) == 7)) promotion = QUEEN;
      if (FindPawnMove(list, fromFile, to, promotion) != OK) return ERROR_InvalidMove;
      out = list.moves[0];
      return OK;
    }
    case PGN_PieceMove: {
      std::uint8_t type;
      switch (text[0]) {
        case 'B': type = BISHOP; break;
        case 'K': type = KING; break;
        case 'N': type = KNIGHT; break;
        case 'Q': type = QUEEN; break;
        case 'R': type = ROOK; break;
        default: return ERROR_InvalidMove;
      }
      // Three characters suit "Nf3", four "Nbd2" and five "Ng1f3".
      if (n < 3 || n > 5) return ERROR_InvalidMove;
      if (!isFileLetter(text[n - 2]) || !isRankDigit(text[n - 1])) return ERROR_InvalidMove;
      const std::uint8_t to = makeSquare(text[n - 2] - 'a', text[n - 1] - '1');
      int wantFile = -1, wantRank = -1;
      // Visits what lies between the piece letter and the target square. In "Ng1f3" the 'g' sets
      // wantFile to 6 and the '1' sets wantRank to 0.
      for (std::size_t i = 1; i + 2 < n; ++i) {
        const char c = text[i];
        if (isFileLetter(c))
          wantFile = c - 'a';
        else if (isDigitChar(c))
          wantRank = isRankDigit(c) ? c - '1' : 99;  // "0" and "9" match nothing
        else
          return ERROR_InvalidMove;
      }
      // A side has one king, so any origin file or rank given in the text is not needed to find
      // it.
      if (type == KING) {
        if (FindKingMove(list, to) != OK) return ERROR_InvalidMove;
        out = list.moves[0];
        return OK;
      }
      if (FindPieceMove(list, type, to, wantFile, wantRank) != OK) return ERROR_InvalidMove;
      out = list.moves[0];
      return OK;
    }
    case PGN_ShortCastle:
    case PGN_LongCastle: {
      const std::uint8_t home = s == WHITE ? 4 : 60;
      // Without the home test, "O-O" with the king on f1 would ask for g1 and could pass as an
      // ordinary king step.
      if (material[makePiece(s, KING)] == 0 || pieceList[s][0] != home) return ERROR_InvalidMove;
      const std::uint8_t to = kind == PGN_ShortCastle ? home + 2 : home - 2;
      if (FindKingMove(list, to) != OK) return ERROR_InvalidMove;
      out = list.moves[0];
      return OK;
    }
    default: return ERROR_InvalidMove;
  }
}

ErrorCode Position::PlayMoveText(const char* text) {
  // Null or empty text counts as a sequence of no moves. If a later word fails, the moves before
  // it stay played.
  if (!text) return OK;
  const char* p = text;
  for (;;) {
    while (*p && !isLetterChar(*p)) ++p;
    // Skipping to the next letter drops move numbers, so "1.e4 e5 2.Nf3" yields e4, e5 and Nf3. A
    // trailing "1-0" holds no letter and ends the text normally.
    if (!*p) return OK;
    char word[kMaxWord + 1];
    std::size_t n = 0;
    bool tooLong = false;
    // Runs to the next white space even when the word is too long, and drops hyphens and check
    // signs. An 'x' is kept here and removed later by ParseMove.
    for (; *p && !isWhiteSpace(*p); ++p) {
      const char c = *p;
      if (isLetterChar(c) || isDigitChar(c) || c == '=') {
        if (n == kMaxWord)
          tooLong = true;
        else
          word[n++] = c;
      }
    }
    word[n] = 0;
    if (tooLong) return ERROR_InvalidMove;
    int kind;
    // The scan stopped on a letter, so the word holds at least one character and word[n - 1] below
    // is valid.
    const char first = word[0];
    switch (first) {
      case 'B':
      case 'K':
      case 'N':
      case 'Q':
      case 'R': kind = PGN_PieceMove; break;
      // Lower-case piece letters are accepted and raised, since ParseReducedMove knows only
      // capitals. 'b' is absent because it names a file and starts a pawn move.
      case 'k':
      case 'n':
      case 'q':
      case 'r':
        kind = PGN_PieceMove;
        word[0] = static_cast<char>(first - 'a' + 'A');
        break;
      case 'O':
        if (std::strcmp(word, "OO") == 0)
          kind = PGN_ShortCastle;
        else if (std::strcmp(word, "OOO") == 0)
          kind = PGN_LongCastle;
        else
          return ERROR_InvalidMove;
        break;
      default:
        if (isFileLetter(first)) {
          // A pawn move ends in its target rank, as in "e4", while a promotion ends in a letter,
          // as in "e8=Q".
          kind = isDigitChar(word[n - 1]) ? PGN_PawnMove : PGN_Promotion;
          break;
        }
        return ERROR_InvalidMove;
    }
    ChessMove m;
    const ErrorCode err = ParseMove(m, word, kind);
    if (err != OK) return err;
    // Each word is read against the current position, so its move must be played before the next
    // word is parsed.
    PlayMove(m);
  }
}
