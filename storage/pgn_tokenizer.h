// PgnTokenizer cuts the PGN reader's input into tokens: in the header the
// tag lines and the other lines, in the move text the words (token kinds:
// core/pgn_token.h), and comments.
//
// Move words are read tolerantly and reduced to what move reading keeps:
// capture signs and '-' between squares are dropped, "ep" after a square is
// skipped, a promotion is written "=Q" whatever its spelling; a comment, a
// variation or a NAG written right after a word ("e4{...}", "Bb5+(...)",
// "e4$1") is not swallowed into it. The common tokens (move numbers, piece
// moves, plain pawn moves) are taken straight from the input in one piece.
//
// Every word, line and comment is bounded by the caller's buffer: what does
// not fit is cut and logged, never written past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/pgn_token.h"
#include "storage/pgn_input.h"

// Parser states: which part of a game the tokens are read in.
constexpr int PGNSTATE_BeforeTags = 0;
constexpr int PGNSTATE_InTags = 1;
constexpr int PGNSTATE_InMoves = 2;

inline constexpr const char* kPgnTokenTooLong = "Warning: word too long, truncated: ";
inline constexpr const char* kPgnLineTooLong = "Warning: line too long, truncated: ";

// Copies at most max bytes of [src, src + n) into dst (NUL-ended), cutting
// before a UTF-8 continuation byte so that a valid text stays valid: how the
// reader cuts a text that does not fit. Answers the length copied.
inline std::size_t copyCutUtf8(char* dst, const char* src, std::size_t n, std::size_t max) {
  if (n > max) {
    n = max;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

class PgnTokenizer : public PgnInput {
 public:
  int state = PGNSTATE_BeforeTags;
  std::uint8_t commentNewlinesAsBlanks = 1;  // option 4: a line end in a comment reads as a blank

  // Whether the reading stands between two games at the start of a line:
  // in the text before a game's first tag, with nothing given back and no
  // tag of the next game read ahead. A reading that stops here (the input
  // ends) has read what a reading of the same text with more after it reads.
  bool BetweenGames() const {
    return state == PGNSTATE_BeforeTags && pushBackCount == 0 && pendingTagLine_.empty();
  }

  // ---- tokens (public for the tests) ----------------------------------------------
  // The next token of the header: before the tags a whole line, PGN_Tag
  // when it is a tag line (blanks and byte-order marks before its '['
  // dropped) and PGN_LineComment otherwise; among the tags PGN_Tag (the tag
  // line from its '['), PGN_LineComment ('%' and ';' lines),
  // PGN_MoveTextStart (anything else, given back) or PGN_End.
  int NextHeaderToken(char* buf, std::uint32_t size);
  // The next token of the move text, its text in buf (reduced for moves).
  int NextToken(char* buf, std::uint32_t size);
  // A comment up to '}' into buf (the '{' already read), with white space
  // collapsed as it is read when `collapse` (as strCollapseSpace would);
  // answers the length stored, and in *highBytes whether the comment holds
  // a byte of 0x7F or above (one the charset detector would notice).
  std::uint32_t ReadComment(char* buf, std::uint32_t size, bool collapse = false,
                            bool* highBytes = nullptr);

 protected:
  PgnTokenizer() = default;
  ~PgnTokenizer() = default;

  // Back to the first header token of a game: state BeforeTags, no tag line
  // kept, options on.
  void ResetTokens();
  // A tag line read ahead that starts the next game: the first header token
  // that the next game's reading gets.
  void KeepTagLineForNextGame(const char* line) { pendingTagLine_ = line; }
  // Whether an empty line came before the header token read last.
  bool BlankLineBeforeToken() const { return blankLineBeforeToken_; }
  // The length of the token that NextToken took in one piece last, 0 when
  // it was read character by character: such a token is already reduced to
  // what move reading keeps.
  std::uint32_t QuickTokenLength() const { return quickTokenLength_; }

 private:
  // Reads the rest of a word: characters up to white space, A0, the end and
  // the stop characters of its kind (given back); cut at the buffer.
  void ReadWordRest(char* buf, std::uint32_t size, std::uint32_t& len, std::uint8_t stops);
  void PutTokenChar(char* buf, std::uint32_t size, std::uint32_t& len, int c) {
    if (len + 1 < size)
      buf[len++] = static_cast<char>(c);
    else
      tokenOverflow_ = true;
  }
  void LogTokenTooLong(const char* buf);
  int FastToken(char* buf, std::uint32_t size);
  int ReadPieceMove(char* buf, std::uint32_t size, std::uint32_t& len, bool& nothingFollowed);
  int ReadCastling(char* buf, std::uint32_t size, std::uint32_t& len);
  int ReadPawnMove(char* buf, std::uint32_t size, std::uint32_t& len);

  std::uint32_t quickTokenLength_ = 0;  // length of the token FastToken read last, 0 otherwise
  bool tokenOverflow_ = false;          // the last token was cut
  bool blankLineBeforeToken_ = false;   // an empty line before the header token
  std::string pendingTagLine_;          // the first tag of the next game
};
