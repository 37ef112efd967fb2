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
  virtual void Print(RunState& r) const = 0;
  virtual const char* KindName() const = 0;
  virtual bool GetSquare(RunState& r, std::uint8_t& square) = 0;

  std::string name;
  bool bound = false;
};

class SquareVariable : public Variable {
 public:
  using Variable::Variable;
  void Print(RunState& r) const override;
  const char* KindName() const override { return "SquareVariable"; }
  bool GetSquare(RunState& r, std::uint8_t& square) override;
  void BindSquare(std::uint8_t s);
  void Unbind();

  std::uint8_t square = 65;
  bool used = false;
};

class TagVariable : public Variable {
 public:
  using Variable::Variable;
  void Print(RunState& r) const override;
  const char* KindName() const override { return "TagVariable"; }
  bool GetSquare(RunState& r, std::uint8_t& square) override;
  void BindId(RunState& r, std::int32_t identity);
  std::uint8_t GetOrigin() const;
  void Unbind();

  std::int32_t id = -1;
  std::int32_t origin = 65;
};

constexpr std::int32_t kNumericLimit = 100000;

class NumericVariable : public Variable {
 public:
  NumericVariable(std::string name, bool isMax) : Variable(std::move(name)), isMax(isMax) {
    Reset();
  }
  void Print(RunState& r) const override;
  const char* KindName() const override { return "NumericVariable"; }
  bool GetSquare(RunState& r, std::uint8_t& square) override;
  std::int32_t BestValue() const { return best; }
  std::int32_t CurrentValue() const { return current; }
  void BindNumeric(std::int32_t v);
  void Increment();
  void Reset() { current = best = isMax ? -kNumericLimit : kNumericLimit; }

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
  void Print(RunState& r) const override;
  std::vector<Node*> Children() const override { return {countableNode}; }
  void Deepify(RunState& r) override;
  bool Match(RunState& r) override;

  NumericVariable* variable;
  Node* countableNode;
  Countable* countable;
};

}  // namespace cql
