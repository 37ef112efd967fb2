// The PGN tokenizer: header tokens, move-text words and comments. See
// storage/pgn_tokenizer.h.
#include "storage/pgn_tokenizer.h"

#include <cstdio>
#include <cstring>

#include "core/string_helpers.h"
#include "core/white_space.h"

namespace {

constexpr int kNoBreakSpace = 0xA0;

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A comment, a variation or a NAG may follow a word without a blank between
// them ("e4{good}", "Bb5+(5.Nc3)", "e4$1"): these characters end every move,
// sign and symbol word, so the comment or variation is never swallowed into
// the word.
constexpr bool isSelfDelimiting(int c) { return c == '{' || c == '}' || c == '(' || c == ';'; }

// The characters that end a word (given back): white space, A0, ')', and
// the self-delimiting '{', '}', '('; words of digits, signs, NAGs and symbols
// end at '.' too.
constexpr std::uint8_t kOtherWordStops = 1;
constexpr std::uint8_t kSymbolWordStops = 2;
struct WordStopTable {
  std::uint8_t v[256];
};
constexpr WordStopTable makeWordStops() {
  WordStopTable t{};
  for (int c = 0; c < 256; ++c) {
    const bool both = isWhiteSpaceOrNoBreak(c) || c == ')' || c == '{' || c == '}' || c == '(';
    t.v[c] = static_cast<std::uint8_t>((both ? kOtherWordStops | kSymbolWordStops : 0) |
                                       (c == '.' ? kSymbolWordStops : 0));
  }
  return t;
}
constexpr WordStopTable kWordStops = makeWordStops();

// The three bytes of a UTF-8 byte-order mark.
bool startsWithBom(const char* s) {
  return static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
         static_cast<unsigned char>(s[2]) == 0xBF;
}

}  // namespace

void PgnTokenizer::ResetTokens() {
  state = PGNSTATE_BeforeTags;
  commentNewlinesAsBlanks = 1;
  pendingTagLine_.clear();
  tokenOverflow_ = false;
}

// ---------------------------------------------------------------------------
// Header

int PgnTokenizer::NextHeaderToken(char* buf, std::uint32_t size) {
  if (state == PGNSTATE_BeforeTags && !pendingTagLine_.empty()) {
    copyCutUtf8(buf, pendingTagLine_.data(), pendingTagLine_.size(), size - 1);
    pendingTagLine_.clear();
    return PGN_Tag;
  }
  if (state == PGNSTATE_BeforeTags) {
    const int c = GetChar();
    if (c == endChar) return PGN_End;
    UngetChar(c);
    const bool fits = ReadLine(buf, size);
    // A byte-order mark of a file joined into the stream may stand before the
    // first tag of a game; it is not part of the line.
    char* p = buf;
    for (;;) {
      if (isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p)))
        ++p;
      else if (startsWithBom(p))
        p += 3;
      else
        break;
    }
    if (*p != '[') return PGN_LineComment;
    if (p != buf) std::memmove(buf, p, std::strlen(p) + 1);
    if (!fits) {
      SkipRestOfLine();
      LogError(kPgnLineTooLong, buf);
    }
    return PGN_Tag;
  }
  // Line ends skipped here follow the end of the previous line: one of
  // them means an empty line lies between the tags.
  int c;
  blankLineBeforeToken_ = false;
  for (;;) {
    c = GetChar();
    if (c == endChar || !(isWhiteSpaceOrNoBreak(c) || c == '.')) break;
    if (c == '\n' || c == '\r') blankLineBeforeToken_ = true;
  }
  if (c == endChar) return PGN_End;
  if (c == 0) return PGN_MoveTextStart;  // a NUL byte in a stream
  if (c == '%' || c == ';') {
    buf[0] = static_cast<char>(c);
    if (!ReadLine(buf + 1, size - 1)) SkipRestOfLine();
    return PGN_LineComment;
  }
  if (c == '[') {
    buf[0] = '[';
    if (!ReadLine(buf + 1, size - 1)) {
      SkipRestOfLine();
      LogError(kPgnLineTooLong, buf);
    }
    return PGN_Tag;
  }
  UngetChar(c);
  return PGN_MoveTextStart;
}

// ---------------------------------------------------------------------------
// Move-text tokenizer

void PgnTokenizer::LogTokenTooLong(const char* buf) {
  char shown[65];
  copyCutUtf8(shown, buf, std::strlen(buf), 64);
  LogError(kPgnTokenTooLong, shown);
}

void PgnTokenizer::ReadWordRest(char* buf, std::uint32_t size, std::uint32_t& len,
                                std::uint8_t stops) {
  for (;;) {
    const int c = GetChar();
    if (c == endChar || c < 0 || (kWordStops.v[c] & stops) != 0) {
      UngetChar(c);
      return;
    }
    PutTokenChar(buf, size, len, c);
  }
}

namespace {
// Characters that end a piece move, a castling or a pawn move (given back).
bool endsMove(int c, int endChar) {
  return c == endChar || isWhiteSpaceOrNoBreak(c) || c == '!' || c == '#' || c == ')' || c == '+' ||
         c == '?' || c == '$' || isSelfDelimiting(c);
}
}  // namespace

int PgnTokenizer::ReadPieceMove(char* buf, std::uint32_t size, std::uint32_t& len,
                                bool& nothingFollowed) {
  nothingFollowed = true;
  for (;;) {
    const int c = GetChar();
    if (c == ':' || c == 'x') {
      nothingFollowed = false;
      continue;
    }
    if (isFileLetter(c) || isRankDigit(c)) {
      nothingFollowed = false;
      PutTokenChar(buf, size, len, c);
      continue;
    }
    if (c == '-') {
      const int d = GetChar();
      if (d == '+' || d == '/') {
        UngetChar(d);
        UngetChar('-');
        return PGN_Word;
      }
      UngetChar(d);
      nothingFollowed = false;
      continue;
    }
    if (endsMove(c, endChar) || c == '=') {
      UngetChar(c);
      return nothingFollowed ? PGN_Symbol : PGN_PieceMove;
    }
    PutTokenChar(buf, size, len, c);
    return PGN_Word;
  }
}

int PgnTokenizer::ReadCastling(char* buf, std::uint32_t size, std::uint32_t& len) {
  int count = 1;
  for (;;) {
    const int c = GetChar();
    if (c == 'O' || c == 'o' || c == '0') {
      PutTokenChar(buf, size, len, c);
      ++count;
      continue;
    }
    if (c == '-') {
      const int d = GetChar();
      UngetChar(d);
      PutTokenChar(buf, size, len, c);
      if (d == '+' || d == '/') {
        ReadWordRest(buf, size, len, kOtherWordStops);
        return PGN_Word;
      }
      continue;
    }
    if (endsMove(c, endChar) || c == '=') {
      UngetChar(c);
      return count == 2 ? PGN_ShortCastle : count == 3 ? PGN_LongCastle : PGN_Word;
    }
    PutTokenChar(buf, size, len, c);
    ReadWordRest(buf, size, len, kOtherWordStops);
    return PGN_Word;
  }
}

int PgnTokenizer::ReadPawnMove(char* buf, std::uint32_t size, std::uint32_t& len) {
  {
    const int c = GetChar();
    if (buf[0] == 'e' && (c == 'p' || c == '.')) {
      PutTokenChar(buf, size, len, c);
      ReadWordRest(buf, size, len, kOtherWordStops);
      return PGN_EnPassant;
    }
    UngetChar(c);
  }
  bool rankSeen = false;
  bool fileStored = false;  // the further file letter (capture target or destination file)
  for (;;) {
    const int c = GetChar();
    if (isRankDigit(c)) {
      PutTokenChar(buf, size, len, c);
      rankSeen = true;
      continue;
    }
    if (isFileLetter(c)) {
      if (rankSeen && c == 'e') {
        const int d = GetChar();
        if (d == 'p') continue;  // "ep" after the square: skipped ('p' dropped with it)
        UngetChar(d);
      }
      if (c == 'b' && fileStored) {  // lower-case promotion letter after a capture
        PutTokenChar(buf, size, len, '=');
        PutTokenChar(buf, size, len, 'B');
        return PGN_Promotion;
      }
      if (!fileStored) {
        fileStored = true;
        PutTokenChar(buf, size, len, c);
        continue;
      }
      PutTokenChar(buf, size, len, c);
      return PGN_Word;
    }
    if (rankSeen && (c == 'p' || c == '.')) continue;
    if (c == ':' || c == 'x') continue;
    if (c == '-') {
      const int d = GetChar();
      UngetChar(d);
      if (d == '+' || d == '/') {
        UngetChar('-');
        return PGN_PawnMove;
      }
      continue;
    }
    if (c == '=') {
      const int d = GetChar();
      if (d == 'Q' || d == 'R' || d == 'B' || d == 'N') {
        PutTokenChar(buf, size, len, '=');
        PutTokenChar(buf, size, len, d);
        return PGN_Promotion;
      }
      UngetChar(d);
      UngetChar('=');
      return PGN_PawnMove;
    }
    if (c == 'Q' || c == 'R' || c == 'B' || c == 'N' ||
        (fileStored && (c == 'q' || c == 'r' || c == 'n'))) {
      PutTokenChar(buf, size, len, '=');
      PutTokenChar(buf, size, len, c >= 'a' ? c - 'a' + 'A' : c);
      return PGN_Promotion;
    }
    if (endsMove(c, endChar)) {
      UngetChar(c);
      return PGN_PawnMove;
    }
    PutTokenChar(buf, size, len, c);
    return PGN_Word;
  }
}

namespace {
// What the quick tokenizer skips between tokens: blanks, tabs, vertical tabs,
// form feeds, '.' and A0 (kGapBlank), and the line ends, each of which
// counts a line except a '\n' right after a '\r'.
constexpr std::uint8_t kNotGap = 0, kGapBlank = 1, kGapLineFeed = 2, kGapCarriageReturn = 3;
constexpr struct GapChars {
  std::uint8_t v[256];
  constexpr GapChars() : v() {
    for (const int c : {int{' '}, int{'.'}, int{'\t'}, int{'\v'}, int{'\f'}, kNoBreakSpace})
      v[c] = kGapBlank;
    v['\n'] = kGapLineFeed;
    v['\r'] = kGapCarriageReturn;
  }
} kGapChars;

// The characters after which a move or a move number read in one piece ends
// exactly as the character-by-character reading would end it.
constexpr bool endsPlainToken(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '+' || c == '#' || c == '!' ||
         c == '?' || c == ')' || c == '$' || isSelfDelimiting(c);
}
}  // namespace

// The common tokens (move numbers, piece moves, plain pawn moves and
// captures) straight from the input when no character is pushed back and
// the token with its terminator lies in the text or the current block. White
// space before the token is consumed in any case. Answers the token kind,
// or -1 (nothing of the token consumed) for every other case, which the
// character-by-character reading then handles.
int PgnTokenizer::FastToken(char* buf, std::uint32_t size) {
  if (size < 16) return -1;
  // The terminator of the previous token is usually back on the stack.
  while (pushBackCount > 0) {
    const int top = pushBack[pushBackCount - 1];
    if (top == endChar || !(isWhiteSpaceOrNoBreak(top) || top == '.')) return -1;
    GetChar();
  }
  // A text ends in its NUL and the stream's block in the NUL put after it
  // (see PgnInput::Ahead); no scan below goes on over a NUL, so the scans
  // need no end test of their own, and a token cut by either end (or by a
  // NUL in the input) is left to the character reading.
  if (AheadLength() == 0) return -1;
  const unsigned char* p = Ahead();

  // White space, '.' and A0.
  const unsigned char* q = p;
  int prev = PreviousChar();
  std::uint8_t delta = 0;
  for (;;) {
    const int c = *q;
    const std::uint8_t gap = kGapChars.v[c];
    if (gap == kNotGap) break;
    if (gap != kGapBlank) {
      delta = gap == kGapCarriageReturn || prev != '\r';
      lineNumber += delta;
    } else {
      delta = 0;
    }
    prev = c;
    ++q;
  }
  if (q != p) Consume(static_cast<std::size_t>(q - p), delta);

  p = q;
  const int c = *p;
  std::uint32_t n = 0;
  int kind;
  if (isDigit(c)) {
    while (isDigit(*q)) {
      if (n + 1 >= size) return -1;
      buf[n++] = static_cast<char>(*q++);
    }
    if (*q == 0 || (kWordStops.v[*q] & kSymbolWordStops) == 0) return -1;
    kind = PGN_MoveNumber;
  } else if (c == 'K' || c == 'Q' || c == 'R' || c == 'B' || c == 'N') {
    buf[n++] = static_cast<char>(*q++);
    for (;;) {
      if (*q == 'x') {
        ++q;
      } else if (isFileLetter(*q) || isRankDigit(*q)) {
        if (n + 1 >= size) return -1;
        buf[n++] = static_cast<char>(*q++);
      } else {
        break;
      }
    }
    if (n == 1 || !endsPlainToken(*q)) return -1;
    kind = PGN_PieceMove;
  } else if (isFileLetter(c)) {
    // "e4", "exd5", "ed5": a file, optionally 'x' and a second file, a rank.
    buf[n++] = static_cast<char>(*q++);
    if (*q == 'x') ++q;
    if (isFileLetter(*q)) buf[n++] = static_cast<char>(*q++);
    if (!isRankDigit(*q)) return -1;
    buf[n++] = static_cast<char>(*q++);
    if (!endsPlainToken(*q)) return -1;
    kind = PGN_PawnMove;
  } else {
    return -1;
  }
  buf[n] = '\0';
  Consume(static_cast<std::size_t>(q - p));
  quickTokenLength_ = n;
  return kind;
}

int PgnTokenizer::NextToken(char* buf, std::uint32_t size) {
  const int fast = FastToken(buf, size);
  if (fast >= 0) return fast;
  quickTokenLength_ = 0;
  int c;
  do {
    c = GetChar();
  } while (c != endChar && (isWhiteSpaceOrNoBreak(c) || c == '.'));
  buf[0] = '\0';
  if (c == endChar) return PGN_End;
  std::uint32_t len = 0;
  tokenOverflow_ = false;
  PutTokenChar(buf, size, len, c);
  int token = PGN_Word;

  switch (c) {
    case '!':
    case '?':
      for (;;) {
        const int d = GetChar();
        if (d != '!' && d != '?') {
          UngetChar(d);
          break;
        }
        PutTokenChar(buf, size, len, d);
      }
      token = PGN_Symbol;
      break;
    case '-':
    case '=':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      buf[len] = '\0';
      token = std::strcmp(buf, "--") == 0 ? PGN_NullMove : PGN_Symbol;
      break;
    case '%':
    case ';':
      if (!ReadLine(buf + 1, size - 1)) {
        SkipRestOfLine();
        tokenOverflow_ = true;
      }
      len = static_cast<std::uint32_t>(std::strlen(buf));
      token = PGN_LineComment;
      break;
    case '(': token = PGN_VariationStart; break;
    case ')': token = PGN_VariationEnd; break;
    case '{': token = PGN_CommentStart; break;
    case '}': token = PGN_CommentEnd; break;
    case '[':
      UngetChar(c);
      len = 0;
      token = PGN_Tag;
      break;
    case 'K':
    case 'Q':
    case 'R':
    case 'B':
    case 'N': {
      bool nothingFollowed = false;
      token = ReadPieceMove(buf, size, len, nothingFollowed);
      break;
    }
    case 'O':
    case 'o': token = ReadCastling(buf, size, len); break;
    case 'P': {
      const int d = GetChar();
      if (isFileLetter(d)) {
        buf[0] = static_cast<char>(d);
        token = ReadPawnMove(buf, size, len);
      } else {
        UngetChar(d);
        ReadWordRest(buf, size, len, kOtherWordStops);
        token = PGN_Word;
      }
      break;
    }
    case 'n':
      for (;;) {
        const int d = GetChar();
        if (!isLetter(d)) {
          UngetChar(d);
          break;
        }
        PutTokenChar(buf, size, len, d);
      }
      buf[len] = '\0';
      token = std::strcmp(buf, "null") == 0 ? PGN_NullMove : PGN_Word;
      break;
    case 'Z': {
      const int d = GetChar();
      if (d == '0') {
        PutTokenChar(buf, size, len, d);
        token = PGN_NullMove;
      } else {
        UngetChar(d);
        ReadWordRest(buf, size, len, kOtherWordStops);
        token = PGN_Word;
      }
      break;
    }
    case '~':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      token = PGN_Symbol;
      break;
    case '*':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      token = len == 1 ? PGN_ResultNone : PGN_Word;
      break;
    case '+':
    case '#': {
      const int d = GetChar();
      if (c == '+' && d == '+') {
        PutTokenChar(buf, size, len, d);
        token = PGN_Check;
      } else if (d == endChar || isWhiteSpaceOrNoBreak(d) || d == '!' || d == '$' || d == ')' ||
                 d == '?' || isSelfDelimiting(d)) {
        UngetChar(d);
        token = c == '+' ? PGN_Check : PGN_Mate;
      } else {
        UngetChar(d);
        ReadWordRest(buf, size, len, kSymbolWordStops);
        token = PGN_Symbol;
      }
      break;
    }
    case '$':
    case 'D':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      token = PGN_Nag;
      break;
    default:
      if (isDigit(c)) {
        ReadWordRest(buf, size, len, kSymbolWordStops);
        buf[len] = '\0';
        bool allDigits = true;
        for (std::uint32_t i = 0; i < len; ++i)
          if (!isDigit(static_cast<unsigned char>(buf[i]))) allDigits = false;
        if (allDigits)
          token = PGN_MoveNumber;
        else if (c == '0') {
          if (std::strcmp(buf, "0-1") == 0 || std::strcmp(buf, "0:1") == 0)
            token = PGN_ResultBlack;
          else if (std::strncmp(buf, "0-0-0", 5) == 0 || std::strncmp(buf, "000", 3) == 0)
            token = PGN_LongCastle;
          else if (std::strncmp(buf, "0-0", 3) == 0 || std::strncmp(buf, "00", 2) == 0)
            token = PGN_ShortCastle;
          else
            token = PGN_Word;
        } else if (c == '1') {
          if (std::strcmp(buf, "1-0") == 0 || std::strcmp(buf, "1:0") == 0)
            token = PGN_ResultWhite;
          else if (std::strcmp(buf, "1/2") == 0 || std::strcmp(buf, "1/2-1/2") == 0 ||
                   std::strcmp(buf, "1/2:1/2") == 0)
            token = PGN_ResultDraw;
          else
            token = PGN_Word;
        } else {
          token = PGN_Word;
        }
      } else if (isFileLetter(c)) {
        token = ReadPawnMove(buf, size, len);
      } else {
        ReadWordRest(buf, size, len, kOtherWordStops);
        token = PGN_Word;
      }
      break;
  }
  buf[len] = '\0';
  if (tokenOverflow_) {
    tokenOverflow_ = false;
    LogTokenTooLong(buf);
  }
  return token;
}

// ---------------------------------------------------------------------------
// Comments

namespace {
// Characters of a comment read in runs: the run stops at '}', a line end and
// NUL (the end of a text; in a stream it is read one by one).
constexpr std::uint8_t kCommentPlain = 0;
constexpr std::uint8_t kCommentWhite = 1;
constexpr std::uint8_t kCommentStop = 2;
struct CommentCharTable {
  std::uint8_t v[256];
};
constexpr CommentCharTable makeCommentChars() {
  CommentCharTable t{};
  for (int c = 0; c < 256; ++c)
    t.v[c] = (c == '}' || c == '\r' || c == '\n' || c == 0) ? kCommentStop
             : isWhiteSpace(c)                              ? kCommentWhite
                                                            : kCommentPlain;
  return t;
}
constexpr CommentCharTable kCommentChars = makeCommentChars();
}  // namespace

std::uint32_t PgnTokenizer::ReadComment(char* buf, std::uint32_t size, bool collapse,
                                        bool* highBytes) {
  const std::uint32_t startLine = lineNumber;
  std::uint32_t raw = 0;  // characters of the comment counted against the buffer
  std::uint32_t out = 0;  // characters stored
  bool pendingBlank = false;
  bool truncated = false;
  bool high = false;  // a byte of 0x7F or above
  char detail[64];
  // One character of the comment; the buffer bounds the comment as written,
  // so a collapsed comment is cut where the written one would be.
  auto put = [&](int c, bool white) {
    if (raw + 1 >= size) {
      truncated = true;
      return;
    }
    ++raw;
    if (!collapse) {
      buf[out++] = static_cast<char>(c);
    } else if (white) {
      pendingBlank = out != 0;
    } else {
      if (pendingBlank) buf[out++] = ' ';
      pendingBlank = false;
      buf[out++] = static_cast<char>(c);
    }
  };
  for (;;) {
    // The plain characters of the comment straight from the input, in runs
    // up to the next '}', line end or end of the text.
    if (pushBackCount == 0) {
      const unsigned char* p = Ahead();
      const std::size_t avail = AheadLength();  // a text's NUL stops the run
      std::size_t n = 0;
      while (n < avail) {
        const int c = p[n];
        const std::uint8_t kind = kCommentChars.v[c];
        if (kind == kCommentStop) break;
        ++n;
        high |= c >= 0x7F;
        put(c, kind == kCommentWhite);
      }
      if (n > 0) Consume(n);
    }
    int c = GetChar();
    high |= c >= 0x7F;
    if (c == endChar) {
      std::snprintf(detail, sizeof detail, "started on line %u\n", startLine);
      LogError("Error: Open Comment at end of input", detail);
      break;
    }
    if (c == '}') break;
    if (commentNewlinesAsBlanks && (c == '\r' || c == '\n')) {
      if (c == '\r') {
        const int d = GetChar();
        if (d != '\n') UngetChar(d);
      }
      c = ' ';
    }
    put(c, isWhiteSpace(c));
  }
  if (size > 0) buf[out] = '\0';
  if (truncated) {
    std::snprintf(detail, sizeof detail, "started on line %u", startLine);
    LogError("Warning: comment too long, truncated: ", detail);
  }
  if (highBytes != nullptr) *highBytes = high;
  return out;
}
