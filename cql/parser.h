// The recursive-descent parser of a query: `cql ( parameters ) filters`.
// Each production recognises its form at the current token, consumes it and
// answers the node it built, or answers null having consumed nothing, or
// ends the parse with a syntax error. Filters nest at most kMaxParseDepth
// deep.
#pragma once

namespace cql {

class RunState;
class Tokens;
class CqlNode;

CqlNode* parseQuery(RunState& r, Tokens& tokens);

}  // namespace cql
