// The variables of a query: square variables (bound by the filters that try
// one square after another), piece-identity variables (one piece wherever it
// moves) and numeric variables (the values of `sort` and the count of
// matching positions, "matchcount"). The table is the run's own: it starts
// with "matchcount" and goes with the run, so nothing stays bound or
// registered after a run, whether it succeeded or failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cql/node.h"

namespace cql {

class RunState;

class Variable {
 public:
  explicit Variable(std::string name) : name(std::move(name)) {}
  virtual ~Variable() = default;
  virtual void print(RunState& r) const = 0;
  virtual const char* kindName() const = 0;
  virtual bool getSquare(RunState& r, std::uint8_t& square) = 0;

  std::string name;
  bool bound = false;
};

class SquareVariable : public Variable {
 public:
  using Variable::Variable;
  void print(RunState& r) const override;
  const char* kindName() const override { return "SquareVariable"; }
  bool getSquare(RunState& r, std::uint8_t& square) override;
  void bindSquare(std::uint8_t s);
  void unbind();

  std::uint8_t square = 65;
  bool used = false;
};

class TagVariable : public Variable {
 public:
  using Variable::Variable;
  void print(RunState& r) const override;
  const char* kindName() const override { return "TagVariable"; }
  bool getSquare(RunState& r, std::uint8_t& square) override;
  void bindId(RunState& r, std::int32_t identity);
  std::uint8_t getOrigin() const;
  void unbind();

  std::int32_t id = -1;
  std::int32_t origin = 65;
};

constexpr std::int32_t kNumericLimit = 100000;

class NumericVariable : public Variable {
 public:
  NumericVariable(std::string name, bool isMax) : Variable(std::move(name)), isMax(isMax) {
    reset();
  }
  void print(RunState& r) const override;
  const char* kindName() const override { return "NumericVariable"; }
  bool getSquare(RunState& r, std::uint8_t& square) override;
  std::int32_t bestValue() const { return best; }
  std::int32_t currentValue() const { return current; }
  void bindNumeric(std::int32_t v);
  void increment();
  void reset() { current = best = isMax ? -kNumericLimit : kNumericLimit; }

  std::int32_t current;
  std::int32_t best;
  bool isMax;
};

Variable* findVariable(RunState& r, const char* name);
NumericVariable* newNumericVariable(RunState& r, const char* name, bool isMax);
NumericVariable* numericVariable(RunState& r, const char* name, bool isMax);
SquareVariable* newSquareVariable(RunState& r, const char* name);
SquareVariable* squareVariable(RunState& r, const char* name);
TagVariable* newTagVariable(RunState& r, const char* name);
TagVariable* tagVariable(RunState& r, const char* name);
void resetNumericVariables(RunState& r);
void unbindAllTags(RunState& r);
NumericVariable* matchcountVariable(RunState& r);
// Square and piece-identity variables bound now (0 between positions).
int boundVariableCount(const RunState& r);

// The filter of `sort`: binds the variable to the countable filter's value
// wherever that filter matches.
class AssignNode : public MFilter {
 public:
  AssignNode(NumericVariable* variable, Node* countable);
  CQL_NODE_COMMON(AssignNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override { return {countableNode}; }
  void deepify(RunState& r) override;
  bool match(RunState& r) override;

  NumericVariable* variable;
  Node* countableNode;
  Countable* countable;
};

}  // namespace cql
