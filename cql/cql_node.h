// The root of a parsed query: its parameters (variations, silent, game
// number and match count ranges, header filters, sort variables) and the
// filter matched at every position, with the walk over one game.
#pragma once

#include <vector>

#include "cql/node.h"

class RecordBuffer;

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
  // Whether the query looks at nothing but each position of the
  // main line on its own (its board, side to move and ply): no variations,
  // moves, comments, header fields, piece identities or other positions.
  bool positionsOnly() const;
  // For a query that is positionsOnly: matches the game whose record is at
  // the buffer's cursor by playing its main line on the run's game's board,
  // without building its tree. Answers 1 or 0 as match_game does, or
  // kRecordNeedsGame when the record holds comments or variations (the
  // buffer is then left part read), or kRecordUnreadable when its moves do
  // not decode.
  int matchRecordMainLine(RunState& r, RecordBuffer& record);
  static constexpr int kRecordNeedsGame = -1;
  static constexpr int kRecordUnreadable = -2;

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
  NumericVariable* matchCounter(RunState& r);
  // Found at the first asking (the tree is complete after parsing).
  mutable bool positionsOnlyKnown_ = false;
  mutable bool positionsOnly_ = false;
  NumericVariable* matchcount_ = nullptr;
  bool finishGame(RunState& r);
};

}  // namespace cql
