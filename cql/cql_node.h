// The root of a parsed query: its parameters (variations, silent, game
// number and match count ranges, header filters, sort variables) and the
// filter matched at every position, with the walk over one game.
#pragma once

#include <vector>

#include "cql/node.h"

namespace cql {

class NumericVariable;
class EchoNode;

class CqlNode : public Node, public VariationFlags, public CommentFlags {
 public:
  CqlNode(RunState& r, const std::vector<Node*>& parameters, Node* filter);
  CQL_NODE_COMMON(CqlNode)
  void print(RunState& r) const override;
  std::vector<Node*> children() const override;
  void deepify(RunState& r) override;
  // 1 when the game matches; the game's location is at its start after.
  bool match_game(RunState& r);

  MFilter* filter = nullptr;
  std::vector<GameFilter*> gameFilters;
  std::vector<Variable*> sortVariables;
  bool usemarks = false;
  const char* inputFile = nullptr;
  const char* outputFile = nullptr;
  const Range* gameNumberRange = nullptr;
  const Range* matchCountRange = nullptr;
  // The relations of the tree, found at the first matching game: they
  // annotate every game that matches.
  std::vector<EchoNode*> echoNodes;
  bool echoNodesFound = false;

 private:
  void matchPositionTree(RunState& r);
};

}  // namespace cql
