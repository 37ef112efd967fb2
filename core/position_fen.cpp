// The text and compact forms of a position: FEN, board text, the 36-byte
// compact board, HTML and LaTeX diagrams, and random positions of a given
// material. Every reader sets up a scratch position and copies it over the
// target only when the whole text was good, so a refused text never leaves a
// half-built position behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/position.h"
#include "core/text_buffer.h"
#include "core/white_space.h"

namespace {

inline const char* skipBlanks(const char* p) {
  while (isWhiteSpace(*p)) ++p;
  return p;
}

// An en-passant square is kept only where a capture onto it is possible in
// this position: on the sixth rank with White to move (third with Black),
// empty, with the square the pawn came from empty, the passed pawn of the
// other side behind it, and a pawn of the side to move beside that pawn.
// Anything else is dropped, so an en-passant capture can only ever take a pawn.
std::uint8_t plausibleEpSquare(const Position& p, std::uint8_t ep) {
  if (ep >= 64) return NO_SQUARE;
  const std::uint8_t s = p.sideToMove;
  const int rank = squareRank(ep), file = squareFile(ep);
  if (rank != (s == WHITE ? 5 : 2)) return NO_SQUARE;
  const int passed = s == WHITE ? ep - 8 : ep + 8;
  const int origin = s == WHITE ? ep + 8 : ep - 8;
  if (p.board[ep] != EMPTY || p.board[origin] != EMPTY) return NO_SQUARE;
  if (p.board[passed] != makePiece(s ^ 1, PAWN)) return NO_SQUARE;
  const std::uint8_t own = makePiece(s, PAWN);
  if ((file > 0 && p.board[passed - 1] == own) || (file < 7 && p.board[passed + 1] == own))
    return ep;
  return NO_SQUARE;
}

// A scratch position for the readers: empty board, the caller's side and
// castling strictness kept as Position::Clear keeps them.
void startScratch(Position& tmp, const Position& from) {
  tmp.sideToMove = from.sideToMove;
  tmp.strictCastling = from.strictCastling;
  tmp.board[64] = from.board[64];
  tmp.Clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// FEN

ErrorCode Position::ReadFen(const char* text) {
  if (!text) return ERROR_InvalidFEN;
  Position tmp;
  startScratch(tmp, *this);
  const char* p = text;

  // 1. The board, rank 8 to rank 1; squares are counted straight through.
  unsigned filled = 0;
  while (filled < 64) {
    const char c = *p++;
    if (c == '/') {
      if (filled % 8 != 0) return ERROR_InvalidFEN;
      while (*p == '/') ++p;
    } else if (c >= '1' && c <= '8') {
      filled += static_cast<unsigned>(c - '0');
      if (filled > 64) return ERROR_InvalidFEN;
    } else if (const std::uint8_t code = pieceOfLetter(c)) {
      const std::uint8_t sq = makeSquare(filled % 8, 7 - filled / 8);
      if (tmp.PlacePiece(code, sq) != OK) return ERROR_PieceCount;
      ++filled;
    } else {
      return ERROR_InvalidFEN;
    }
  }
  // 2. One king a side.
  if (tmp.material[WK] != 1 || tmp.material[BK] != 1) return ERROR_InvalidFEN;
  // 3. Side to move.
  p = skipBlanks(p);
  if (*p == 'w')
    tmp.sideToMove = WHITE;
  else if (*p == 'b')
    tmp.sideToMove = BLACK;
  else
    return ERROR_InvalidFEN;
  ++p;
  if (*p && !isWhiteSpace(*p)) return ERROR_InvalidFEN;
  // 4. A legal placement.
  if (!tmp.IsLegal()) return ERROR_InvalidFEN;
  // 5. Castling; inferred from kings and rooks at home when the text ends here.
  p = skipBlanks(p);
  if (!*p) {
    std::uint8_t flags = 0;
    if (tmp.board[4] == WK) {
      if (tmp.board[0] == WR) flags |= CASTLE_WHITE_QUEENSIDE;
      if (tmp.board[7] == WR) flags |= CASTLE_WHITE_KINGSIDE;
    }
    if (tmp.board[60] == BK) {
      if (tmp.board[56] == BR) flags |= CASTLE_BLACK_QUEENSIDE;
      if (tmp.board[63] == BR) flags |= CASTLE_BLACK_KINGSIDE;
    }
    tmp.castling = flags;
  } else if (*p == '-') {
    ++p;
    if (*p && !isWhiteSpace(*p)) return ERROR_InvalidFEN;
  } else {
    for (; *p && !isWhiteSpace(*p); ++p) {
      switch (*p) {
        case 'K': tmp.castling |= CASTLE_WHITE_KINGSIDE; break;
        case 'Q': tmp.castling |= CASTLE_WHITE_QUEENSIDE; break;
        case 'k': tmp.castling |= CASTLE_BLACK_KINGSIDE; break;
        case 'q': tmp.castling |= CASTLE_BLACK_QUEENSIDE; break;
        default: return ERROR_InvalidFEN;
      }
    }
  }
  // 6. En passant.
  p = skipBlanks(p);
  if (*p) {
    if (*p == '-') {
      ++p;
    } else if (*p >= 'a' && *p <= 'h' && (p[1] == '3' || p[1] == '6')) {
      tmp.epSquare = plausibleEpSquare(tmp, makeSquare(*p - 'a', p[1] - '1'));
      p += 2;
    } else {
      return ERROR_InvalidFEN;
    }
    if (*p && !isWhiteSpace(*p)) return ERROR_InvalidFEN;
  }
  // 7. The clocks, each when present (EPD operations may follow instead).
  auto readNumber = [&](unsigned& value) {
    p = skipBlanks(p);
    if (*p < '0' || *p > '9') return false;
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9') {
      if (v < 100000) v = v * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    value = static_cast<unsigned>(v);
    return true;
  };
  unsigned clock = 0, moveNumber = 0;
  if (readNumber(clock)) {
    tmp.halfMoveClock = static_cast<std::uint16_t>(clock > 65535 ? 65535 : clock);
    if (readNumber(moveNumber) && moveNumber > 0) {
      if (moveNumber > 32767) moveNumber = 32767;  // keeps ply within 16 bits
      tmp.ply = static_cast<std::uint16_t>(2 * (moveNumber - 1));
    }
  }
  if (tmp.sideToMove == BLACK) ++tmp.ply;
  tmp.legalMoves.count = 0;
  CopyFrom(tmp);
  return OK;
}

void Position::WriteFen(char* out, int mode) const {
  if (mode < 0) mode = 0;
  if (mode > 3) mode = 3;
  char* o = out;
  for (int rank = 7; rank >= 0; --rank) {
    int run = 0;
    for (int file = 0; file < 8; ++file) {
      const std::uint8_t code = board[rank * 8 + file];
      if (code == EMPTY) {
        ++run;
        continue;
      }
      if (run) *o++ = static_cast<char>('0' + run);
      run = 0;
      *o++ = pieceLetters[code & 15];
    }
    if (run) *o++ = static_cast<char>('0' + run);
    if (mode != 0 && rank > 0) *o++ = '/';
  }
  if (mode != 0) *o++ = ' ';
  *o++ = sideToMove == WHITE ? 'w' : 'b';
  if (mode >= 2) {
    *o++ = ' ';
    if (castling & 15) {
      if (castling & CASTLE_WHITE_KINGSIDE) *o++ = 'K';
      if (castling & CASTLE_WHITE_QUEENSIDE) *o++ = 'Q';
      if (castling & CASTLE_BLACK_KINGSIDE) *o++ = 'k';
      if (castling & CASTLE_BLACK_QUEENSIDE) *o++ = 'q';
    } else {
      *o++ = '-';
    }
    *o++ = ' ';
    if (epSquare < 64) {
      *o++ = static_cast<char>('a' + squareFile(epSquare));
      *o++ = static_cast<char>('1' + squareRank(epSquare));
    } else {
      *o++ = '-';
    }
  }
  if (mode == 3) o += std::sprintf(o, " %u %u", unsigned{halfMoveClock}, unsigned{ply} / 2 + 1);
  *o = 0;
}

// ---------------------------------------------------------------------------
// Board text and compact board

ErrorCode Position::ReadBoardText(const char* text) {
  if (!text) return ERROR_Corrupt;
  Position tmp;
  startScratch(tmp, *this);
  for (int i = 0; i < 64; ++i) {
    const char c = text[i];
    if (c == '.') continue;
    const std::uint8_t code = pieceOfLetter(c);
    if (!code) return ERROR_Corrupt;  // also the end of a short text
    if (tmp.PlacePiece(code, static_cast<std::uint8_t>(i)) != OK) return ERROR_Corrupt;
  }
  if (text[64] == 0) return ERROR_Corrupt;  // too short to hold the side letter
  if (text[65] == 'w')
    tmp.sideToMove = WHITE;
  else if (text[65] == 'b')
    tmp.sideToMove = BLACK;
  else
    return ERROR_Corrupt;
  // Exactly one king a side, or nothing can be played on it.
  if (!tmp.HasBothKings()) return ERROR_Corrupt;
  tmp.legalMoves.count = 0;
  CopyFrom(tmp);
  return OK;
}

void Position::WriteBoardText(char* out) const {
  for (int sq = 0; sq < 64; ++sq) out[sq] = pieceLetters[board[sq] & 15];
  out[64] = ' ';
  out[65] = sideToMove == WHITE ? 'w' : 'b';
  out[66] = 0;
}

// | byte  | content                                                       |
// |-------|---------------------------------------------------------------|
// | 0-31  | two squares a byte: square 2k high nibble, 2k+1 low nibble    |
// | 32    | side to move + 1                                              |
// | 33    | castling flags + 1                                            |
// | 34    | en-passant square + 1; 66 none (or no pawn could take there) |
// | 35    | 0                                                             |
ErrorCode Position::ReadCompactBoard(const std::uint8_t* in) {
  if (!in) return ERROR_Corrupt;
  Position tmp;
  startScratch(tmp, *this);
  for (int k = 0; k < 32; ++k) {
    const std::uint8_t nibbles[2] = {static_cast<std::uint8_t>(in[k] >> 4),
                                     static_cast<std::uint8_t>(in[k] & 15)};
    for (int j = 0; j < 2; ++j) {
      const std::uint8_t code = nibbles[j];
      if (code == EMPTY) continue;
      if (!isPieceCode(code)) return ERROR_Corrupt;  // 0, 8 and 15 are no pieces
      if (tmp.PlacePiece(code, static_cast<std::uint8_t>(2 * k + j)) != OK) return ERROR_Corrupt;
    }
  }
  if (!tmp.HasBothKings()) return ERROR_Corrupt;
  if (in[32] != 1 && in[32] != 2) return ERROR_Corrupt;
  tmp.sideToMove = static_cast<std::uint8_t>(in[32] - 1);
  if (in[33] < 1 || in[33] > 16) return ERROR_Corrupt;
  tmp.castling = static_cast<std::uint8_t>(in[33] - 1);
  if (in[34] == NO_SQUARE + 1) {
    tmp.epSquare = NO_SQUARE;
  } else if (in[34] >= 1 && in[34] <= 64) {
    tmp.epSquare = plausibleEpSquare(tmp, static_cast<std::uint8_t>(in[34] - 1));
  } else {
    return ERROR_Corrupt;
  }
  tmp.legalMoves.count = 0;
  CopyFrom(tmp);
  return OK;
}

void Position::WriteCompactBoard(std::uint8_t* out) const {
  for (int k = 0; k < 32; ++k)
    out[k] = static_cast<std::uint8_t>(((board[2 * k] & 15) << 4) | (board[2 * k + 1] & 15));
  out[32] = static_cast<std::uint8_t>(sideToMove + 1);
  out[33] = static_cast<std::uint8_t>(castling + 1);
  std::uint8_t ep = NO_SQUARE + 1;
  if (epSquare < 64) {
    // A pawn of the side to move diagonally behind the square could take there.
    const std::uint8_t own = makePiece(sideToMove, PAWN);
    const std::uint8_t a = stepTable[epSquare][sideToMove == WHITE ? DIR_SW : DIR_NW];
    const std::uint8_t b = stepTable[epSquare][sideToMove == WHITE ? DIR_SE : DIR_NE];
    if ((a != NO_SQUARE && board[a] == own) || (b != NO_SQUARE && board[b] == own))
      ep = static_cast<std::uint8_t>(epSquare + 1);
  }
  out[34] = ep;
  out[35] = 0;
}

void Position::WriteCompactBoardFlipped(std::uint8_t* out) const {
  auto flipped = [&](int sq) -> std::uint8_t {
    const std::uint8_t code = board[(7 - sq / 8) * 8 + sq % 8] & 15;
    return isPieceCode(code) ? static_cast<std::uint8_t>(code ^ 8) : code;
  };
  for (int k = 0; k < 32; ++k)
    out[k] = static_cast<std::uint8_t>((flipped(2 * k) << 4) | flipped(2 * k + 1));
  out[32] = static_cast<std::uint8_t>((sideToMove ^ 1) + 1);
  out[33] = static_cast<std::uint8_t>(castling + 1);
  out[34] = static_cast<std::uint8_t>(epSquare + 1);
  out[35] = 0;
}

// ---------------------------------------------------------------------------
// Diagrams

ErrorCode Position::WriteHtmlDiagram(TextBuffer& tb, unsigned style, const char* imageDir,
                                     bool flip) const {
  const char* dir = style == 1 ? "bitmaps2" : "bitmaps";
  const unsigned width = style == 1 ? 36 : 40, height = style == 1 ? 35 : 40;
  if (imageDir) dir = imageDir;
  const bool savedNoTranslation = tb.noTranslation;
  tb.noTranslation = true;  // the diagram's mark-up is written as it is
  ErrorCode err = OK;
  auto line = [&](const char* text) {
    const ErrorCode e = tb.PrintLine(text);
    if (err == OK) err = e;
  };
  line("<br><br><center>");
  line("<table Border=1 CellSpacing=0 CellPadding=0>");
  for (int row = 0; row < 8; ++row) {
    line("<tr>");
    for (int col = 0; col < 8; ++col) {
      const int rank = flip ? row : 7 - row;
      const int file = flip ? 7 - col : col;
      const std::uint8_t sq = makeSquare(file, rank);
      const std::uint8_t code = board[sq];
      const char squareLetter = squareColour(sq) == 0 ? 'w' : 'b';
      // The cell text is bounded by the directory name, which is the caller's.
      char size[32] = "";
      char* sp = size;
      if (width) sp += std::snprintf(sp, sizeof size - (sp - size), "width=%u ", width);
      if (height) sp += std::snprintf(sp, sizeof size - (sp - size), "height=%u ", height);
      char image[8], alt[4];
      if (isPieceCode(code)) {
        const char letter = pieceLetters[makePiece(WHITE, pieceType(code))];  // upper case
        image[0] = squareLetter;
        image[1] = pieceColour(code) == WHITE ? 'w' : 'b';
        image[2] = static_cast<char>(letter - 'A' + 'a');
        image[3] = 0;
        alt[0] = pieceColour(code) == WHITE ? 'W' : 'B';
        alt[1] = letter;
        alt[2] = 0;
      } else {
        image[0] = squareLetter;
        image[1] = 's';
        image[2] = 'q';
        image[3] = 0;
        std::strcpy(alt, squareLetter == 'b' ? "::" : "");
      }
      const std::size_t need = std::strlen(dir) + 128;
      char stackCell[512];
      char* cell = need <= sizeof stackCell ? stackCell : static_cast<char*>(std::malloc(need));
      if (!cell) {
        if (err == OK) err = ERROR_BufferFull;
        continue;
      }
      std::snprintf(cell, need, "  <td><img border=0 %ssrc=\"%s/%s.gif\" alt=\"%s\"></td>", size,
                    dir, image, alt);
      line(cell);
      if (cell != stackCell) std::free(cell);
    }
    line("</tr>");
  }
  line("</table>");
  const ErrorCode e = tb.PrintWord("</center><br>");
  if (err == OK) err = e;
  tb.noTranslation = savedNoTranslation;
  return err;
}

ErrorCode Position::WriteLatexDiagram(TextBuffer& tb, bool flip) const {
  const bool savedNoTranslation = tb.noTranslation;
  tb.noTranslation = true;
  ErrorCode err = OK;
  for (int row = 0; row < 8; ++row) {
    char text[24];
    char* o = text;
    if (row == 0) {
      std::strcpy(o, "\\board{");
      o += 7;
    } else {
      *o++ = ' ';
      *o++ = '{';
    }
    for (int col = 0; col < 8; ++col) {
      const int rank = flip ? row : 7 - row;
      const int file = flip ? 7 - col : col;
      const std::uint8_t sq = makeSquare(file, rank);
      const std::uint8_t code = board[sq];
      if (isPieceCode(code))
        *o++ = pieceLetters[code];
      else
        *o++ = squareColour(sq) == 1 ? '*' : ' ';
    }
    *o++ = '}';
    *o = 0;
    const ErrorCode e = row < 7 ? tb.PrintLine(text) : tb.PrintWord(text);
    if (err == OK) err = e;
  }
  tb.noTranslation = savedNoTranslation;
  return err;
}

// ---------------------------------------------------------------------------
// Random positions

ErrorCode Position::MakeRandom(const char* text) {
  if (!text || (text[0] != 'K' && text[0] != 'k')) return ERROR_Corrupt;
  std::uint8_t pieces[2][15];
  unsigned count[2] = {0, 0};
  unsigned side = 0;
  bool secondKing = false;
  for (const char* p = text + 1; *p; ++p) {
    char c = *p;
    if (c == ' ' || c == ',' || c == '-' || c == '.' || c == ':') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::uint8_t type;
    switch (c) {
      case 'K':
        if (secondKing) return ERROR_Corrupt;
        secondKing = true;
        side = 1;
        continue;
      case 'Q': type = QUEEN; break;
      case 'R': type = ROOK; break;
      case 'B': type = BISHOP; break;
      case 'N': type = KNIGHT; break;
      case 'P': type = PAWN; break;
      default: return ERROR_Corrupt;
    }
    if (count[side] == 15) return ERROR_Corrupt;
    pieces[side][count[side]++] = makePiece(static_cast<std::uint8_t>(side), type);
  }
  if (!secondKing) return ERROR_Corrupt;

  std::uint8_t wk, bk;
  do {
    wk = static_cast<std::uint8_t>(std::rand() % 64);
    bk = static_cast<std::uint8_t>(std::rand() % 64);
  } while (wk == bk || KingsAdjacent(wk, bk));

  Position tmp;
  startScratch(tmp, *this);
  // Material such as fifteen queens a side may almost never leave the side not
  // to move out of check; give up after a bounded number of tries.
  for (int attempt = 0; attempt < 200000; ++attempt) {
    tmp.Clear();
    tmp.sideToMove = static_cast<std::uint8_t>(std::rand() % 2);
    tmp.PlacePiece(WK, wk);
    tmp.PlacePiece(BK, bk);
    for (unsigned c = 0; c < 2; ++c) {
      for (unsigned i = 0; i < count[c]; ++i) {
        const bool pawn = pieceType(pieces[c][i]) == PAWN;
        std::uint8_t sq;
        do {
          sq = pawn ? static_cast<std::uint8_t>(8 + std::rand() % 48)
                    : static_cast<std::uint8_t>(std::rand() % 64);
        } while (tmp.board[sq] != EMPTY);
        tmp.PlacePiece(pieces[c][i], sq);
      }
    }
    const std::uint8_t waiting = tmp.sideToMove ^ 1;
    if (tmp.CalcAttacks(tmp.sideToMove, tmp.pieceList[waiting][0]) == 0) {
      tmp.castling = 0;
      tmp.epSquare = NO_SQUARE;
      tmp.halfMoveClock = 0;
      tmp.ply = 0;
      tmp.legalMoves.count = 0;
      CopyFrom(tmp);
      return OK;
    }
  }
  return ERROR_Corrupt;
}
