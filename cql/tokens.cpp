#include "cql/tokens.h"

#include <cctype>
#include <cstring>
#include <string_view>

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
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 103);

constexpr std::size_t kMaxLexeme = 998;     // a quoted string's lexeme
constexpr std::size_t kMaxWord = 501;       // a word's lexeme
constexpr std::size_t kMaxTokenSize = 100;  // any token, quotation marks included

bool isOneCharacter(char c) { return std::strchr("(){}*+?", c) != nullptr && c != '\0'; }
bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The scanner over one query text.
class Scanner {
 public:
  Scanner(RunState& r, const char* text) : r_(r), text_(text) {}

  // The next lexeme; false at the end of the text.
  bool Next(std::string& lexeme) {
    lexeme.clear();
    for (;;) {
      char c = Peek();
      while (isWhite(c)) {
        Get();
        c = Peek();
      }
      if (c == ';') {
        while (Peek() != '\0' && Peek() != '\n') Get();
        continue;
      }
      break;
    }
    char c = Peek();
    if (c == '\0') return false;
    uassert(!isHighByte(c), "Lexer: a byte of 0x80 or above outside a quoted string");
    if (c == '"') {
      Get();
      ++column;  // the opening mark counts twice
      lexeme += '"';
      for (;;) {
        c = Peek();
        uassert(c != '\0', "Unterminated quoted string: ", lexeme.c_str());
        uassert(c != '\n', "Unexpected newline inside quoted string");
        uassert(lexeme.size() < kMaxLexeme, "Token too long here");
        Get();
        lexeme += c;
        if (c == '"') return true;
      }
    }
    if (isOneCharacter(c)) {
      Get();
      lexeme += c;
      return true;
    }
    for (;;) {
      c = Peek();
      if (c == '\0' || isWhite(c) || isOneCharacter(c)) break;
      uassert(!isHighByte(c), "Lexer: a byte of 0x80 or above outside a quoted string");
      uassert(lexeme.size() < kMaxWord, "token too long: readstring");
      Get();
      lexeme += c;
    }
    return true;
  }

  int line = 1;
  int column = 0;

 private:
  char Peek() const { return text_[pos_]; }
  void Get() {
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

  bool Read(PieceDesignatorToken& token) {
    std::size_t start = pos_;
    bool hasSquares = SquarePart(token);
    bool hasPieces = false;
    if (!hasSquares) {
      pos_ = start;
      token.squares.clear();
      hasPieces = PiecePart(token);
      if (!hasPieces) {
        pos_ = start;
        token.pieces.clear();
      } else {
        const std::size_t afterPieces = pos_;
        hasSquares = SquarePart(token);
        if (!hasSquares) {
          pos_ = afterPieces;
          token.squares.clear();
        }
      }
    }
    bool hasVariables = false;
    while (pos_ < s_.size() && s_[pos_] == '$') {
      if (!VariablePart(token)) break;
      hasVariables = true;
    }
    if (pos_ != s_.size()) return false;
    if (!hasPieces && !hasSquares && !hasVariables) return false;
    if (!hasPieces) token.pieces.push_back(r_.Make<PieceToken>(line_, column_, '?'));
    if (!hasSquares) token.squares.push_back(r_.Make<SquareToken>(line_, column_, 0, 7, 0, 7));
    return true;
  }

 private:
  static bool IsPieceChar(char c) { return c != '\0' && std::strchr("RNBQKPrnbqkpAaU?_", c); }
  static bool IsFile(char c) { return c >= 'a' && c <= 'h'; }
  static bool IsRank(char c) { return c >= '1' && c <= '8'; }
  char At(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  bool PiecePart(PieceDesignatorToken& token) {
    if (IsPieceChar(At(pos_))) {
      token.pieces.push_back(r_.Make<PieceToken>(line_, column_, At(pos_)));
      ++pos_;
      return true;
    }
    if (At(pos_) != '[') return false;
    std::size_t i = pos_ + 1;
    std::size_t n = 0;
    while (IsPieceChar(At(i))) {
      token.pieces.push_back(r_.Make<PieceToken>(line_, column_, At(i)));
      ++i;
      ++n;
    }
    if (n == 0 || At(i) != ']') return false;
    pos_ = i + 1;
    return true;
  }

  // One square designator at pos_; false (pos_ unchanged) when none.
  bool SquareSpec(PieceDesignatorToken& token) {
    std::size_t i = pos_;
    if (!IsFile(At(i))) return false;
    int f0 = At(i) - 'a', f1 = f0;
    ++i;
    if (At(i) == '-' && IsFile(At(i + 1))) {
      f1 = At(i + 1) - 'a';
      uassert(f1 >= f0, "Unexpected filerange", std::string(s_.substr(i)).c_str());
      i += 2;
    }
    if (!IsRank(At(i))) return false;
    int r0 = At(i) - '1', r1 = r0;
    ++i;
    if (At(i) == '-' && IsRank(At(i + 1))) {
      r1 = At(i + 1) - '1';
      uassert(r1 >= r0, "Unexpected rankrange", std::string(s_.substr(i)).c_str());
      i += 2;
    }
    token.squares.push_back(r_.Make<SquareToken>(line_, column_, f0, f1, r0, r1));
    pos_ = i;
    return true;
  }

  bool SquarePart(PieceDesignatorToken& token) {
    if (SquareSpec(token)) return true;
    if (At(pos_) != '[') return false;
    const std::size_t start = pos_;
    ++pos_;
    for (;;) {
      if (!SquareSpec(token)) {
        pos_ = start;
        return false;
      }
      if (At(pos_) == ',') {
        ++pos_;
        continue;
      }
      if (At(pos_) == ']') {
        ++pos_;
        return true;
      }
      pos_ = start;
      return false;
    }
  }

  bool VariablePart(PieceDesignatorToken& token) {
    std::size_t i = pos_ + 1;
    while (std::isalnum(static_cast<unsigned char>(At(i)))) ++i;
    const std::size_t n = i - pos_ - 1;
    if (n == 0) return false;
    cqlAssert(n != 40);
    if (n > 40) {
      r_.Print("error\n");
      uassert(false, "matchalphanums");
    }
    token.variables.push_back(
        r_.Make<VariableToken>(line_, column_, std::string(s_.substr(pos_, n + 1))));
    pos_ = i;
    return true;
  }

  RunState& r_;
  std::string_view s_;
  std::size_t pos_ = 0;
  int line_, column_;
};

constexpr const char* kDarkSquares =
    "[a1,a3,a5,a7,b2,b4,b6,b8,c1,c3,c5,c7,d2,d4,d6,d8,e1,e3,e5,e7,f2,f4,f6,f8,g1,g3,g5,g7,h2,h4,"
    "h6,h8]";
constexpr const char* kLightSquares =
    "[a2,a4,a6,a8,b1,b3,b5,b7,c2,c4,c6,c8,d1,d3,d5,d7,e2,e4,e6,e8,f1,f3,f5,f7,g2,g4,g6,g8,h1,h3,"
    "h5,h7]";

bool isInteger(const std::string& s) {
  std::size_t i = s[0] == '-' ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool isNameCharacters(const std::string& s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '/' &&
        c != '_')
      return false;
  return true;
}

Token* makeToken(RunState& r, const std::string& lexeme, int line, int column) {
  uassert(!lexeme.empty(), "makeToken bad arg");
  uassert(lexeme.size() < kMaxTokenSize, "Max token size too large");
  if (isOneCharacter(lexeme[0])) return r.Make<OneToken>(line, column, lexeme[0]);
  if (isReservedWord(lexeme.c_str()))
    return r.Make<KeywordToken>(line, column, lexeme[0] == ':' ? lexeme.substr(1) : lexeme);
  if (isInteger(lexeme)) {
    // Digits beyond the 32-bit range are an error, not a wrapped value.
    long long v = 0;
    const bool negative = lexeme[0] == '-';
    for (std::size_t i = negative ? 1 : 0; i < lexeme.size(); ++i) {
      v = v * 10 + (lexeme[i] - '0');
      uassert(v <= 2147483648LL, "Integer out of range: ", lexeme.c_str());
    }
    if (negative) v = -v;
    uassert(v <= 2147483647LL, "Integer out of range: ", lexeme.c_str());
    return r.Make<IntToken>(line, column, static_cast<std::int32_t>(v));
  }
  const std::string designator = lexeme == "darksquares"    ? kDarkSquares
                                 : lexeme == "lightsquares" ? kLightSquares
                                                            : lexeme;
  {
    auto* token = r.Make<PieceDesignatorToken>(line, column);
    if (DesignatorReader(r, designator, line, column).Read(*token)) return token;
  }
  if (lexeme.size() > 2 && lexeme.front() == '"' && lexeme.back() == '"')
    return r.Make<QuotedStringToken>(line, column, lexeme.substr(1, lexeme.size() - 2));
  if (isNameCharacters(lexeme)) return r.Make<NameToken>(line, column, lexeme);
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
  if (text[0] == ':') ++text;
  for (const char* w : kReservedWords)
    if (std::strcmp(w, text) == 0) return true;
  return false;
}

bool KeywordToken::Eq(const char* word) const {
  uassert(word != nullptr && word[0] != '\0', "eq: internal");
  if (word[0] == ':') ++word;
  return text == word;
}

std::string Token::PositionText() const {
  return "{Line " + std::to_string(line) + ", Character " + std::to_string(column) + "}";
}

const char* OneToken::Name() const {
  switch (character) {
    case '(': return "LParenToken";
    case ')': return "RParenToken";
    case '{': return "LBraceToken";
    case '}': return "RBraceToken";
    case '*': return "StarToken";
    case '+': return "PlusToken";
    default: return "QuestionMarkToken";
  }
}

void OneToken::Print(RunState& r) const {
  r.Print("'%c' at %s\n", character, PositionText().c_str());
}
void KeywordToken::Print(RunState& r) const {
  r.Print("<%s: %s %s>", Name(), PositionText().c_str(), text.c_str());
}
void IntToken::Print(RunState& r) const {
  r.Print("<%s: %s %d>", Name(), PositionText().c_str(), value);
}
void StringToken::Print(RunState& r) const {
  r.Print("<%s %s %s>", Name(), PositionText().c_str(), text.c_str());
}
void PieceToken::Print(RunState& r) const { r.Print("%c", piece); }
void SquareToken::Print(RunState& r) const {
  if (firstFile == lastFile)
    r.Print("%c", 'a' + firstFile);
  else
    r.Print("%c-%c", 'a' + firstFile, 'a' + lastFile);
  if (firstRank == lastRank)
    r.Print("%c", '1' + firstRank);
  else
    r.Print("%c-%c", '1' + firstRank, '1' + lastRank);
}

void PieceDesignatorToken::Print(RunState& r) const {
  r.Print("<%s %s", Name(), PositionText().c_str());
  r.Print(" pieces: ");
  for (const PieceToken* p : pieces) p->Print(r);
  r.Print(" squares: ");
  for (const SquareToken* s : squares) s->Print(r);
  if (!variables.empty()) {
    r.Print(" Vars: ");
    for (const VariableToken* v : variables) r.Print("%s", v->text.c_str());
  }
  r.Print(">");
}

bool PieceDesignatorToken::IsBareVariable() const {
  if (pieces.size() != 1 || pieces[0]->piece != '?' || squares.size() != 1 || variables.size() != 1)
    return false;
  const SquareToken* s = squares[0];
  return s->firstFile == 0 && s->lastFile == 7 && s->firstRank == 0 && s->lastRank == 7;
}

void Tokens::Advance() {
  cqlAssert(!AtEnd());
  ++index;
}

void Tokens::Restore(std::int32_t position) {
  uassert(position >= 0 && position <= index, "internal stack error");
  index = position;
}

std::vector<Token*> lexTokens(RunState& r, const char* text) {
  uassert(text, "Could not find syntax");
  std::vector<Token*> tokens;
  Scanner scanner(r, text);
  std::string lexeme;
  while (scanner.Next(lexeme)) tokens.push_back(makeToken(r, lexeme, scanner.line, scanner.column));
  return tokens;
}

}  // namespace cql
