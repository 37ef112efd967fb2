/*
 * Turns query text into the typed tokens that a parser reads. lexTokens runs the loop: Scanner
 * cuts off one lexeme at a time while counting lines and columns, and makeToken tries the token
 * kinds in a fixed order, giving piece and square text to DesignatorReader. The whole text is
 * lexed before the vector is returned, so a malformed lexeme near the end raises its error before
 * the caller has a single token. The remaining code prints tokens, compares keywords and moves the
 * Tokens cursor, forward one step at a time or back to an earlier position.
 */
#include "cql/tokens.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "core/string_helpers.h"
#include "cql/error_exit.h"
#include "cql/run_state.h"

namespace cql {

namespace {

constexpr const char* kReservedWords[] = {"all",
                                          "ancestor",
                                          "any",
                                          "attack",
                                          "attacks",
                                          "beginvariation",
                                          "between",
                                          "black",
                                          "btm",
                                          "check",
                                          "cql",
                                          "comment",
                                          "countsquares",
                                          "depth",
                                          "descendant",
                                          "dihedral",
                                          "echodihedral",
                                          "echoflip",
                                          "echoflipdihedral",
                                          "echoflipvertical",
                                          "echofliphorizontal",
                                          "echorotate45",
                                          "echorotate90",
                                          "echoshift",
                                          "echoshifthorizontal",
                                          "echoshiftvertical",
                                          "elo",
                                          "enpassant",
                                          "enpassantsquare",
                                          "event",
                                          "extension",
                                          "flip",
                                          "flipcolor",
                                          "flipdihedral",
                                          "fliphorizontal",
                                          "flipvertical",
                                          "from",
                                          "gamenumber",
                                          "hascomment",
                                          "in",
                                          "initial",
                                          "input",
                                          "lcamax",
                                          "lcasource",
                                          "lcasubstring",
                                          "lcasum",
                                          "lcatarget",
                                          "legal",
                                          "mainline",
                                          "match",
                                          "matchcount",
                                          "mate",
                                          "max",
                                          "min",
                                          "mismatch",
                                          "move",
                                          "movenumber",
                                          "nestban",
                                          "next",
                                          "next2",
                                          "next*",
                                          "not",
                                          "null",
                                          "number",
                                          "on",
                                          "or",
                                          "origin",
                                          "output",
                                          "pgn",
                                          "piece",
                                          "player",
                                          "power",
                                          "powerdifference",
                                          "previous",
                                          "previous2",
                                          "previous*",
                                          "primary",
                                          "promote",
                                          "ray",
                                          "relation",
                                          "result",
                                          "rotate45",
                                          "rotate90",
                                          "secondary",
                                          "shift",
                                          "shifthorizontal",
                                          "shiftvertical",
                                          "silent",
                                          "site",
                                          "sort",
                                          "sourcesquares",
                                          "square",
                                          "stalemate",
                                          "targetsquares",
                                          "terminal",
                                          "to",
                                          "tomove",
                                          "variation",
                                          "variations",
                                          "white",
                                          "wtm",
                                          "year",
                                          "."};
// A comma lost between two entries would silently join them into one string; the fixed count turns
// that into a build error. Change it together with the table.
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 103);

// The first two limits stop the scanner, the third applies later in makeToken and is tighter: a
// word of 100 to 501 characters leaves the scanner whole and is then rejected.
constexpr std::size_t kMaxLexeme = 998;     // a quoted string's lexeme
constexpr std::size_t kMaxWord = 501;       // a word's lexeme
constexpr std::size_t kMaxTokenSize = 100;  // any token, quotation marks included

// strchr also finds the terminating NUL, so without the second test the end of the text would
// count as a one-character token.
bool isOneCharacter(char c) { return std::strchr("(){}*+?", c) != nullptr && c != '\0'; }
bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// The cast matters where char is signed: there such bytes are negative and would compare below
// 0x80.
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The scanner over one query text.
class Scanner {
 public:
  // Keeps the pointer without copying, so the text must be NUL-terminated and outlive the scanner.
  Scanner(RunState& r, const char* text) : r_(r), text_(text) {}

  // The next lexeme; false at the end of the text.
  bool next(std::string& lexeme) {
    lexeme.clear();
    // Repeats because white space and comments can alternate. A comment is skipped up to its
    // newline, which the white space loop then consumes, so that get() counts the line.
    for (;;) {
      char c = peek();
      while (isWhite(c)) {
        get();
        c = peek();
      }
      // A semicolon opens a comment only here, between lexemes; inside a word it is an ordinary
      // character, so "a;b" stays one lexeme. Bytes of 0x80 or above in a comment are skipped
      // without an error.
      if (c == ';') {
        while (peek() != '\0' && peek() != '\n') get();
        continue;
      }
      break;
    }
    char c = peek();
    if (c == '\0') return false;
    uassert(!isHighByte(c), "Lexer: a byte of 0x80 or above outside a quoted string");
    if (c == '"') {
      get();
      ++column;  // the opening mark counts twice
      lexeme += '"';
      for (;;) {
        c = peek();
        uassert(c != '\0', "Unterminated quoted string: ", lexeme.c_str());
        uassert(c != '\n', "Unexpected newline inside quoted string");
        // Tested before the append, so a lexeme reaches at most 998 characters, the opening mark
        // included.
        uassert(lexeme.size() < kMaxLexeme, "Token too long here");
        get();
        lexeme += c;
        // There is no escape: the next quotation mark ends the string. Both marks stay in the
        // lexeme, which is how makeToken tells a quoted "mate" from the keyword.
        if (c == '"') return true;
      }
    }
    // These characters need no space around them: "(mate)" yields three lexemes.
    if (isOneCharacter(c)) {
      get();
      lexeme += c;
      return true;
    }
    for (;;) {
      c = peek();
      // The character that ends the word is only peeked at, so it is left for the next call and
      // the column stays on the last character of the word.
      if (c == '\0' || isWhite(c) || isOneCharacter(c)) break;
      uassert(!isHighByte(c), "Lexer: a byte of 0x80 or above outside a quoted string");
      uassert(lexeme.size() < kMaxWord, "token too long: readstring");
      get();
      lexeme += c;
    }
    return true;
  }

  int line = 1;
  int column = 0;

 private:
  // Callers peek for the NUL before each get(), which keeps pos_ from passing the end of the text.
  char peek() const { return text_[pos_]; }
  void get() {
    if (text_[pos_] == '\n') {
      column = 0;
      ++line;
    } else {
      ++column;
    }
    ++pos_;
  }

  RunState& r_;
  const char* text_;
  std::size_t pos_ = 0;
};

// Reads a piece designator; false when the lexeme is none.
class DesignatorReader {
 public:
  DesignatorReader(RunState& r, std::string_view text, int line, int column)
      : r_(r), s_(text), line_(line), column_(column) {}

  bool read(PieceDesignatorToken& token) {
    std::size_t start = pos_;
    // Squares are tried before pieces because 'a' and 'b' are also piece characters: "b3" must be
    // a square, not a piece b followed by a stray 3. "ba1" fails as a square at its second
    // character and is then read as piece b on a1.
    bool hasSquares = squarePart(token);
    bool hasPieces = false;
    if (!hasSquares) {
      pos_ = start;
      // A failed list may already have added tokens, as "[a1,x]" adds a1, so the vector is emptied
      // along with resetting the position. The same holds for the two clears below.
      token.squares.clear();
      hasPieces = piecePart(token);
      if (!hasPieces) {
        pos_ = start;
        token.pieces.clear();
      } else {
        const std::size_t afterPieces = pos_;
        hasSquares = squarePart(token);
        if (!hasSquares) {
          pos_ = afterPieces;
          token.squares.clear();
        }
      }
    }
    bool hasVariables = false;
    // Several variables may follow one another, as in "Ra1$x$y".
    while (pos_ < s_.size() && s_[pos_] == '$') {
      if (!variable(token)) break;
      hasVariables = true;
    }
    // The whole lexeme has to be used up. "Kevin" starts with the piece K but leaves "evin", so it
    // is no designator and makeToken can go on to make it a name.
    if (pos_ != s_.size()) return false;
    if (!hasPieces && !hasSquares && !hasVariables) return false;
    // An omitted part gets its widest meaning: "a1" takes piece '?', which covers both colours and
    // the empty square, and "R" takes files and ranks 0 to 7. After a successful read both vectors
    // are therefore non-empty.
    if (!hasPieces) token.pieces.push_back(r_.make<PieceToken>(line_, column_, '?'));
    if (!hasSquares) token.squares.push_back(r_.make<SquareToken>(line_, column_, 0, 7, 0, 7));
    return true;
  }

 private:
  static bool isPieceChar(char c) { return c != '\0' && std::strchr("RNBQKPrnbqkpAaU?_", c); }
  // Gives NUL past the end, which matches no character class here, so the parsing code can look
  // ahead without checking bounds.
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  bool piecePart(PieceDesignatorToken& token) {
    if (isPieceChar(at(pos_))) {
      token.pieces.push_back(r_.make<PieceToken>(line_, column_, at(pos_)));
      ++pos_;
      return true;
    }
    // A bracketed list holds piece characters with nothing between them: "[RN]" makes two tokens.
    // An empty or unclosed list fails, and read() removes what was already added.
    if (at(pos_) != '[') return false;
    std::size_t i = pos_ + 1;
    std::size_t n = 0;
    while (isPieceChar(at(i))) {
      token.pieces.push_back(r_.make<PieceToken>(line_, column_, at(i)));
      ++i;
      ++n;
    }
    if (n == 0 || at(i) != ']') return false;
    pos_ = i + 1;
    return true;
  }

  // One square designator at pos_; false (pos_ unchanged) when none.
  bool squareSpec(PieceDesignatorToken& token) {
    // Works on a local index and moves pos_ only on success. "a-c1-2" gives files 0 to 2 and ranks
    // 0 to 1, a single rectangle of six squares.
    std::size_t i = pos_;
    if (!isFileLetter(at(i))) return false;
    int f0 = at(i) - 'a', f1 = f0;
    ++i;
    if (at(i) == '-' && isFileLetter(at(i + 1))) {
      f1 = at(i + 1) - 'a';
      // A reversed range such as "c-a1" is an error at once; it does not fall back to another kind
      // of token. Ranks follow the same rule.
      uassert(f1 >= f0, "Unexpected filerange", std::string(s_.substr(i)).c_str());
      i += 2;
    }
    if (!isRankDigit(at(i))) return false;
    int r0 = at(i) - '1', r1 = r0;
    ++i;
    if (at(i) == '-' && isRankDigit(at(i + 1))) {
      r1 = at(i + 1) - '1';
      uassert(r1 >= r0, "Unexpected rankrange", std::string(s_.substr(i)).c_str());
      i += 2;
    }
    token.squares.push_back(r_.make<SquareToken>(line_, column_, f0, f1, r0, r1));
    pos_ = i;
    return true;
  }

  bool squarePart(PieceDesignatorToken& token) {
    if (squareSpec(token)) return true;
    if (at(pos_) != '[') return false;
    const std::size_t start = pos_;
    ++pos_;
    for (;;) {
      // A square is required after the bracket and after each comma, so "[]" and "[a1,]" both
      // fail. Elements may be ranges, as in "[a1,c-d4]".
      if (!squareSpec(token)) {
        pos_ = start;
        return false;
      }
      if (at(pos_) == ',') {
        ++pos_;
        continue;
      }
      if (at(pos_) == ']') {
        ++pos_;
        return true;
      }
      pos_ = start;
      return false;
    }
  }

  bool variable(PieceDesignatorToken& token) {
    // Starts after the '$'. The count n leaves that sign out, but the stored text keeps it, hence
    // the length n + 1 below.
    std::size_t i = pos_ + 1;
    while (std::isalnum(static_cast<unsigned char>(at(i)))) ++i;
    const std::size_t n = i - pos_ - 1;
    if (n == 0) return false;
    cqlAssert(n != 40);
    if (n > 40) {
      r_.print("error\n");
      uassert(false, "matchalphanums");
    }
    token.variables.push_back(
        r_.make<VariableToken>(line_, column_, std::string(s_.substr(pos_, n + 1))));
    pos_ = i;
    return true;
  }

  RunState& r_;
  std::string_view s_;
  std::size_t pos_ = 0;
  // The position of the whole lexeme, shared by each piece, square and variable token made from
  // it.
  int line_, column_;
};

// These two lists are parsed by DesignatorReader as if they had been typed, so they must keep its
// syntax: brackets, commas, no spaces.
constexpr const char* kDarkSquares =
    "[a1,a3,a5,a7,b2,b4,b6,b8,c1,c3,c5,c7,d2,d4,d6,d8,e1,e3,e5,e7,f2,f4,f6,f8,g1,g3,g5,g7,h2,h4,"
    "h6,h8]";
constexpr const char* kLightSquares =
    "[a2,a4,a6,a8,b1,b3,b5,b7,c2,c4,c6,c8,d1,d3,d5,d7,e2,e4,e6,e8,f1,f3,f5,f7,g2,g4,g6,g8,h1,h3,"
    "h5,h7]";

bool isInteger(const std::string& s) {
  // One leading minus is allowed, but a lone "-" has no digits and is not an integer.
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Lets results such as "1-0" and "1/2-1/2" stand without quotation marks.
bool isNameCharacters(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '/' &&
        c != '_')
      return false;
  return true;
}

// The order of the tests decides what an ambiguous lexeme becomes: reserved words come before
// designators, and designators before names. "b4" is thus a designator, though its characters
// would also make a name.
Token* makeToken(RunState& r, const std::string& lexeme, int line, int column) {
  uassert(!lexeme.empty(), "makeToken bad arg");
  uassert(lexeme.size() < kMaxTokenSize, "Max token size too large");
  if (isOneCharacter(lexeme[0])) return r.make<OneToken>(line, column, lexeme[0]);
  if (isReservedWord(lexeme.c_str()))
    return r.make<KeywordToken>(line, column, lexeme[0] == ':' ? lexeme.substr(1) : lexeme);
  if (isInteger(lexeme)) {
    // Digits beyond the 32-bit range are an error, not a wrapped value.
    long long v = 0;
    const bool negative = lexeme[0] == '-';
    for (std::size_t i = negative ? 1 : 0; i < lexeme.size(); ++i) {
      v = v * 10 + (lexeme[i] - '0');
      // Checked after each digit, so v cannot overflow however many digits follow. The bound is
      // one above the largest positive value so that -2147483648 gets through; the test after the
      // sign is applied then rejects +2147483648.
      uassert(v <= 2147483648LL, "Integer out of range: ", lexeme.c_str());
    }
    if (negative) v = -v;
    uassert(v <= 2147483647LL, "Integer out of range: ", lexeme.c_str());
    return r.make<IntToken>(line, column, static_cast<std::int32_t>(v));
  }
  // Only the designator reader sees the expanded list; the steps after it and the error texts use
  // the lexeme as written.
  const std::string designator = lexeme == "darksquares"    ? kDarkSquares
                                 : lexeme == "lightsquares" ? kLightSquares
                                                            : lexeme;
  {
    auto* token = r.make<PieceDesignatorToken>(line, column);
    // After a failed read the token is simply not returned; it still belongs to the registry, so
    // it must not be deleted here.
    if (DesignatorReader(r, designator, line, column).read(*token)) return token;
  }
  // The content must have at least one character: "" has size 2, matches none of the later tests
  // and ends in the error below.
  if (lexeme.size() > 2 && lexeme.front() == '"' && lexeme.back() == '"')
    return r.make<QuotedStringToken>(line, column, lexeme.substr(1, lexeme.size() - 2));
  if (isNameCharacters(lexeme)) return r.make<NameToken>(line, column, lexeme);
  // A '.' is allowed in names, so this message appears only when the lexeme also holds a character
  // that names do not allow, as in "[.]".
  if (lexeme.find('.') != std::string::npos)
    uassert(false,
            "A lexer error involving a token with a '.' in it was observed. The '.' means 'any' "
            "since version 5.2. Use '_' to denote an empty square: ",
            lexeme.c_str());
  uassert(false, "Lexer: Unknown or not understood sequence of characters: ", lexeme.c_str());
  return nullptr;
}

}  // namespace

bool isReservedWord(const char* text) {
  uassert(text, "reserved, internal");
  // Skips one leading colon, so ":mate" and "mate" are the same word. Case counts: "Mate" is not
  // reserved.
  if (text[0] == ':') ++text;
  for (const char* w : kReservedWords)
    if (std::strcmp(w, text) == 0) return true;
  return false;
}

bool KeywordToken::eq(const char* word) const {
  uassert(word != nullptr && word[0] != '\0', "eq: internal");
  // makeToken stored the text without its colon, so the argument has to lose its own before the
  // two are compared.
  if (word[0] == ':') ++word;
  return text == word;
}

std::string Token::positionText() const {
  return "{Line " + std::to_string(line) + ", Character " + std::to_string(column) + "}";
}

const char* OneToken::name() const {
  switch (character) {
    case '(': return "LParenToken";
    case ')': return "RParenToken";
    case '{': return "LBraceToken";
    case '}': return "RBraceToken";
    case '*': return "StarToken";
    case '+': return "PlusToken";
    // Of the characters makeToken passes to OneToken, only '?' gets here.
    default: return "QuestionMarkToken";
  }
}

void OneToken::print(RunState& r) const {
  r.print("'%c' at %s\n", character, positionText().c_str());
}
void KeywordToken::print(RunState& r) const {
  r.print("<%s: %s %s>", name(), positionText().c_str(), text.c_str());
}
void IntToken::print(RunState& r) const {
  r.print("<%s: %s %d>", name(), positionText().c_str(), value);
}
void StringToken::print(RunState& r) const {
  // name() is virtual, so names, quoted strings and variables share this method and still print
  // their own kind.
  r.print("<%s %s %s>", name(), positionText().c_str(), text.c_str());
}
void PieceToken::print(RunState& r) const { r.print("%c", piece); }
void SquareToken::print(RunState& r) const {
  // A range of one prints as a single character: files 0 to 2 on rank 0 print as "a-c1", and the
  // full board as "a-h1-8".
  if (firstFile == lastFile)
    r.print("%c", 'a' + firstFile);
  else
    r.print("%c-%c", 'a' + firstFile, 'a' + lastFile);
  if (firstRank == lastRank)
    r.print("%c", '1' + firstRank);
  else
    r.print("%c-%c", '1' + firstRank, '1' + lastRank);
}

void PieceDesignatorToken::print(RunState& r) const {
  r.print("<%s %s", name(), positionText().c_str());
  r.print(" pieces: ");
  for (const PieceToken* p : pieces) p->print(r);
  r.print(" squares: ");
  for (const SquareToken* s : squares) s->print(r);
  if (!variables.empty()) {
    r.print(" Vars: ");
    // The stored text includes the '$', which keeps successive variables apart in the output.
    for (const VariableToken* v : variables) r.print("%s", v->text.c_str());
  }
  r.print(">");
}

bool PieceDesignatorToken::isBareVariable() const {
  // Judged by shape alone, using the defaults that read() fills in for "$x". If those defaults
  // change, this test must change with them. The text "a-h1-8$x" gives the same shape and also
  // counts.
  if (pieces.size() != 1 || pieces[0]->piece != '?' || squares.size() != 1 || variables.size() != 1)
    return false;
  const SquareToken* s = squares[0];
  return s->firstFile == 0 && s->lastFile == 7 && s->firstRank == 0 && s->lastRank == 7;
}

void Tokens::advance() {
  cqlAssert(!atEnd());
  ++index;
}

void Tokens::restore(std::int32_t position) {
  // Moves back or stays put, never forward: the argument should be a value obtained earlier from
  // position().
  uassert(position >= 0 && position <= index, "internal stack error");
  index = position;
}

// An empty text, or one of only white space and comments, gives an empty vector; a null text is an
// error.
std::vector<Token*> lexTokens(RunState& r, const char* text) {
  uassert(text, "Could not find syntax");
  std::vector<Token*> tokens;
  Scanner scanner(r, text);
  std::string lexeme;
  while (scanner.next(lexeme)) tokens.push_back(makeToken(r, lexeme, scanner.line, scanner.column));
  return tokens;
}

}  // namespace cql
