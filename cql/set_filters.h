// The set filters. Built so far: `.` (every square), which the move filter's
// `enpassant` also uses.
#pragma once

#include "cql/node.h"

namespace cql {

class AnyNode : public SetBase {
 public:
  CQL_NODE_COMMON(AnyNode)
  SquareMask getSquares(RunState&) override { return kAllSquares; }
};

}  // namespace cql
