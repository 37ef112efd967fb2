// The tokens of a query and the lexer that makes them. The lexer reads the
// query text as bytes: ASCII outside quoted strings (any other byte there is
// an error), any byte but NUL and newline inside them, so a quoted player or
// event name may be UTF-8. Tokens are engine objects owned by the run's
// registry; `Tokens` hands them to the parser with a position it can move
// back to when a production backtracks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cql/registry.h"

namespace cql {

class RunState;
class Node;

class Token : public Deleteable {
 public:
  Token(int line, int column) : line(line), column(column) {}
  virtual std::size_t length() const { return 1; }
  virtual void print(RunState& r) const = 0;
  virtual const char* name() const = 0;
  std::string positionText() const;

  std::int32_t line;
  std::int32_t column;
};

class OneToken : public Token {
 public:
  OneToken(int line, int column, char c) : Token(line, column), character(c) {}
  void print(RunState& r) const override;
  const char* name() const override;
  char character;
};

class KeywordToken : public Token {
 public:
  KeywordToken(int line, int column, std::string text)
      : Token(line, column), text(std::move(text)) {}
  std::size_t length() const override { return text.size(); }
  void print(RunState& r) const override;
  const char* name() const override { return "KeywordToken"; }
  // The name without a leading ':' equals the keyword.
  bool eq(const char* word) const;
  std::string text;
};

class IntToken : public Token {
 public:
  IntToken(int line, int column, std::int32_t value) : Token(line, column), value(value) {}
  void print(RunState& r) const override;
  const char* name() const override { return "IntToken"; }
  std::int32_t value;
};

class StringToken : public Token {
 public:
  StringToken(int line, int column, std::string text)
      : Token(line, column), text(std::move(text)) {}
  std::size_t length() const override { return text.size(); }
  void print(RunState& r) const override;
  bool eq(const char* other) const { return text == other; }
  std::string text;
};

class NameToken : public StringToken {
 public:
  using StringToken::StringToken;
  const char* name() const override { return "NameToken"; }
};

class QuotedStringToken : public StringToken {
 public:
  using StringToken::StringToken;
  const char* name() const override { return "QuotedStringToken"; }
};

class VariableToken : public StringToken {
 public:
  using StringToken::StringToken;
  const char* name() const override { return "VariableToken"; }
};

class PieceToken : public Token {
 public:
  PieceToken(int line, int column, char c) : Token(line, column), piece(c) {}
  void print(RunState& r) const override;
  const char* name() const override { return "PieceToken"; }
  char piece;
};

// A rectangle of squares: files and ranks 0-7, first <= last.
class SquareToken : public Token {
 public:
  SquareToken(int line, int column, int f0, int f1, int r0, int r1)
      : Token(line, column), firstFile(f0), lastFile(f1), firstRank(r0), lastRank(r1) {}
  void print(RunState& r) const override;
  const char* name() const override { return "SquareToken"; }
  std::int32_t firstFile, lastFile, firstRank, lastRank;
};

class PieceDesignatorToken : public Token {
 public:
  using Token::Token;
  void print(RunState& r) const override;
  const char* name() const override { return "PieceDesignatorToken"; }
  // The node the parser built from this token, so that reading the token
  // again after backtracking gives the same node.
  Node* node = nullptr;
  std::vector<PieceToken*> pieces;
  std::vector<SquareToken*> squares;
  std::vector<VariableToken*> variables;
  // A lone $name: piece '?', every square, one variable.
  bool isBareVariable() const;
};

class Tokens : public Deleteable {
 public:
  explicit Tokens(std::vector<Token*> tokens) : tokens(std::move(tokens)) {}
  Token* current() const {
    return index < static_cast<std::int32_t>(tokens.size()) ? tokens[index] : nullptr;
  }
  bool atEnd() const { return current() == nullptr; }
  void advance();
  std::int32_t position() const { return index; }
  void restore(std::int32_t position);

  std::vector<Token*> tokens;
  std::int32_t index = 0;
};

// The reserved words (without a leading ':'), searched in table order.
bool isReservedWord(const char* text);

// Lexes the whole text into tokens made in the run's registry.
std::vector<Token*> lexTokens(RunState& r, const char* text);

}  // namespace cql
