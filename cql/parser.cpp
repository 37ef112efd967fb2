#include "cql/parser.h"

#include <string>
#include <vector>

#include "cql/board_bridge.h"
#include "cql/cql_node.h"
#include "cql/echo_filter.h"
#include "cql/error_exit.h"
#include "cql/header_filters.h"
#include "cql/piece_loc.h"
#include "cql/position_filters.h"
#include "cql/run_state.h"
#include "cql/sequence_filters.h"
#include "cql/set_filters.h"
#include "cql/tokens.h"
#include "cql/transforms.h"
#include "cql/variables.h"

namespace cql {

namespace {

class Parser {
 public:
  Parser(RunState& r, Tokens& t) : r_(r), t_(t) {}

  CqlNode* MatchCqlNode() {
    if (!MatchKeyword("cql"))
      SyntaxError("Expected 'cql' word to start the query's cql header but got: ");
    if (!MatchOne('(')) SyntaxError("Expected left paren following the 'cql' keyword");
    std::vector<Node*> parameters;
    while (Node* p = MatchCqlParameter()) parameters.push_back(p);
    if (!MatchOne(')'))
      SyntaxError("Syntax error while parsing the cql header. Expected right paren.");
    std::vector<Node*> filters = MatchFilterList();
    if (filters.empty())
      SyntaxError("Expected one or more filters following the cql header, got none");
    if (!t_.AtEnd())
      SyntaxError(
          "Extra text following the filters after the cql header, or unknown syntax "
          "error");
    Node* filter = filters.size() == 1 ? filters[0] : r_.Make<PositionNode>(filters);
    return r_.Make<CqlNode>(r_, parameters, filter);
  }

 private:
  // ---- shared productions ----------------------------------------------------

  KeywordToken* KeywordAt() const { return dynamic_cast<KeywordToken*>(t_.Current()); }
  bool PeekKeyword(const char* word) const {
    KeywordToken* k = KeywordAt();
    return k != nullptr && k->Eq(word);
  }
  bool MatchKeyword(const char* word) {
    if (!PeekKeyword(word)) return false;
    t_.Advance();
    return true;
  }
  bool MatchOne(char c) {
    auto* o = dynamic_cast<OneToken*>(t_.Current());
    if (o == nullptr || o->character != c) return false;
    t_.Advance();
    return true;
  }
  bool PeekOne(char c) const {
    auto* o = dynamic_cast<OneToken*>(t_.Current());
    return o != nullptr && o->character == c;
  }
  IntToken* MatchInt() {
    auto* i = dynamic_cast<IntToken*>(t_.Current());
    if (i != nullptr) t_.Advance();
    return i;
  }
  Range* MatchRange() {
    const std::int32_t start = t_.Position();
    IntToken* a = MatchInt();
    IntToken* b = a != nullptr ? MatchInt() : nullptr;
    if (b == nullptr) {
      t_.Restore(start);
      return nullptr;
    }
    return r_.Make<Range>(a->value, b->value);
  }
  Range* MatchRangeOrInt() {
    if (Range* range = MatchRange()) return range;
    if (IntToken* i = MatchInt()) return r_.Make<Range>(i->value);
    return nullptr;
  }
  QuotedStringToken* MatchQuoted() {
    auto* q = dynamic_cast<QuotedStringToken*>(t_.Current());
    if (q != nullptr) t_.Advance();
    return q;
  }
  PieceDesignatorToken* MatchBareVariable() {
    auto* d = dynamic_cast<PieceDesignatorToken*>(t_.Current());
    if (d == nullptr || !d->IsBareVariable()) return nullptr;
    t_.Advance();
    return d;
  }
  SquareVariable* MatchSquareVariable() {
    PieceDesignatorToken* d = MatchBareVariable();
    return d != nullptr ? squareVariable(r_, d->variables[0]->text.c_str()) : nullptr;
  }
  TagVariable* MatchTagVariable() {
    PieceDesignatorToken* d = MatchBareVariable();
    return d != nullptr ? tagVariable(r_, d->variables[0]->text.c_str()) : nullptr;
  }
  PieceLoc* PieceLocOf(PieceDesignatorToken* d) {
    if (d->node == nullptr) d->node = r_.Make<PieceLoc>(r_, *d);
    return static_cast<PieceLoc*>(d->node);
  }

  [[noreturn]] void SyntaxError(const char* message) {
    r_.Print("\n**SYNTAX ERROR** %s\n", message);
    if (t_.AtEnd()) {
      r_.Print("unexpected end of file\n");
    } else {
      r_.Print("Unable to parse the following token: ");
      t_.Current()->Print(r_);
      r_.Print("\n");
    }
    cqlError(message);
  }

  // ---- parameters ------------------------------------------------------------

  Node* MatchCqlParameter() {
    if (MatchKeyword("pgn") || MatchKeyword("input")) {
      if (dynamic_cast<StringToken*>(t_.Current()) == nullptr)
        SyntaxError("Missing filename in the :pgn parameter");
      t_.Advance();
      return r_.Make<PgnNode>(r_.inputFile);
    }
    if (Node* header = MatchHeaderFilter()) return header;
    {
      const std::int32_t start = t_.Position();
      if (MatchKeyword("gamenumber")) {
        if (Range* range = MatchRangeOrInt()) return r_.Make<GameNumberNode>(range);
        t_.Restore(start);
        return nullptr;
      }
    }
    if (MatchKeyword("output")) {
      if (dynamic_cast<StringToken*>(t_.Current()) == nullptr)
        SyntaxError("Missing filename in the :output parameter");
      t_.Advance();
      r_.Print("Using command line argument for filename: %s\n", r_.outputFile);
      return r_.Make<OutputNode>(r_.outputFile);
    }
    if (MatchKeyword("variations")) return r_.Make<VariationsNode>();
    {
      const std::int32_t start = t_.Position();
      const bool sort = MatchKeyword("sort");
      if (MatchKeyword("matchcount")) {
        Range* range = MatchRangeOrInt();
        if (range == nullptr)
          SyntaxError("missing range, eg. '1 20', following 'matchcount' keyword");
        uassert(range->min >= 0, "matchcount range must not be negative");
        return r_.Make<MatchCountNode>(range, sort);
      }
      t_.Restore(start);
    }
    if (MatchKeyword("silent")) return r_.Make<SilentFeatureNode>();
    return nullptr;
  }

  // ---- filters ---------------------------------------------------------------

  struct DepthGuard {
    explicit DepthGuard(RunState& r) : r(r) { ++r.parseDepth; }
    ~DepthGuard() { --r.parseDepth; }
    RunState& r;
  };

  Node* MatchFilterInfix() {
    DepthGuard guard(r_);
    if (r_.parseDepth > kMaxParseDepth) SyntaxError("Filters are nested too deeply");
    Node* node = MatchSimple();
    if (node == nullptr) node = MatchFilter();
    if (node == nullptr) return nullptr;
    if (MatchKeyword("or")) return MatchOrNode(node);
    if (MatchKeyword("on")) return MatchOnNode(node);
    return node;
  }

  // or and on chain to the right: a or b on c is Or(a, On(b, c)).
  Node* MatchOrNode(Node* left) {
    Node* right = MatchFilterInfix();
    if (right == nullptr) SyntaxError("expecting a filter following 'or'");
    auto* a = dynamic_cast<MFilter*>(left);
    auto* b = dynamic_cast<MFilter*>(right);
    if (a == nullptr || b == nullptr)
      SyntaxError("invalid form of 'or' clause: illegal left or right clause");
    return r_.Make<OrNode>(a, b);
  }

  Node* MatchOnNode(Node* left) {
    if (!left->IsSet()) SyntaxError("left argument to 'on' is not a set filter");
    const std::int32_t start = t_.Position();
    Node* right = MatchFilterInfix();
    if (right == nullptr) SyntaxError("missing right argument to 'on'");
    if (!right->IsSet()) {
      t_.Restore(start);
      SyntaxError("right argument to 'on' is not a set filter");
    }
    return r_.Make<OnNode>(left, right);
  }

  Node* MatchSimple() {
    if (MatchKeyword("check")) return r_.Make<CheckNode>();
    if (MatchKeyword("stalemate")) return r_.Make<StalemateNode>();
    if (MatchKeyword("mate")) return r_.Make<MateNode>();
    if (MatchKeyword("wtm")) return r_.Make<ColorNode>(0);
    if (MatchKeyword("btm")) return r_.Make<ColorNode>(1);
    if (MatchKeyword("initial")) return r_.Make<InitialNode>();
    if (MatchKeyword("variation")) return r_.Make<InVariationNode>();
    if (MatchKeyword("beginvariation")) return r_.Make<BeginVariationNode>();
    if (MatchKeyword("mainline")) return r_.Make<InMainlineNode>();
    if (MatchKeyword("terminal")) return r_.Make<TerminalNode>();
    return nullptr;
  }

  std::vector<Node*> MatchFilterList() {
    std::vector<Node*> list;
    while (Node* n = MatchFilterInfix()) list.push_back(n);
    return list;
  }

  SetBase* MatchSetFilter() {
    const std::int32_t start = t_.Position();
    Node* n = MatchFilterInfix();
    if (n != nullptr && n->IsSet()) return dynamic_cast<SetBase*>(n);
    t_.Restore(start);
    return nullptr;
  }

  Node* MatchFilter() {
    if (MatchKeyword(".")) return r_.Make<AnyNode>();
    if (PeekKeyword("any"))
      SyntaxError(
          "The 'any' keyword has been replaced by the '.' character since version 5.2. Use '_' "
          "instead of '.' to denote an empty square");
    if (MatchKeyword("attack") || MatchKeyword("attacks")) return MatchAttack();
    if (MatchKeyword("between")) return MatchBetween();
    if (MatchKeyword("comment")) {
      if (QuotedStringToken* q = MatchQuoted()) {
        uassert(q->text.size() < 200, "comment too long");
        return r_.Make<CommentString>(q->text.c_str());
      }
      if (SetBase* set = MatchSetFilter()) return r_.Make<CommentSet>(set);
      SyntaxError("'comment' must be followed by either a quoted string or a set filter");
    }
    if (MatchKeyword("countsquares")) {
      Range* range = MatchRangeOrInt();
      if (range == nullptr) SyntaxError("The 'countsquares' keyword must be followed by a range");
      SetBase* set = MatchSetFilter();
      if (set == nullptr) SyntaxError("Expected a set filter following 'countsquares range'");
      return r_.Make<CountSquaresNode>(set, range);
    }
    if (Node* exists = MatchSquare()) return exists;
    if (MatchKeyword("extension")) return r_.Make<ExtensionNode>();
    if (Node* forall = MatchSquareAll()) return forall;
    if (MatchKeyword("hascomment")) {
      QuotedStringToken* q = MatchQuoted();
      if (q == nullptr) SyntaxError("Expected a quoted string following 'hascomment'");
      return r_.Make<MatchCommentNode>(q->text.c_str());
    }
    if (MatchKeyword("move")) return MatchMove();
    if (MatchKeyword("movenumber")) {
      Range* range = MatchRangeOrInt();
      if (range == nullptr) SyntaxError(":movenumber expected range but got: ");
      return r_.Make<MoveNumberNode>(range);
    }
    if (MatchKeyword("not")) {
      Node* f = MatchFilterInfix();
      uassert(dynamic_cast<MFilter*>(f), "Missing or illegal argument after :not");
      return r_.Make<NotNode>(f);
    }
    if (MatchKeyword("origin")) {
      TagVariable* v = MatchTagVariable();
      if (v == nullptr) SyntaxError("expected a piece id following 'origin'");
      return r_.Make<OriginNode>(v);
    }
    if (MatchKeyword("piece")) return MatchPiece();
    if (auto* d = dynamic_cast<PieceDesignatorToken*>(t_.Current())) {
      t_.Advance();
      return PieceLocOf(d);
    }
    if (Node* braces = MatchBraceFilter()) return braces;
    if (MatchKeyword("powerdifference")) return MatchPowerDifference();
    if (MatchKeyword("power")) {
      Range* range = MatchRangeOrInt();
      if (range == nullptr) SyntaxError("Expected a range following 'power' ");
      SetBase* set = MatchSetFilter();
      if (set == nullptr) SyntaxError("Expected a set following 'power' and the range");
      return r_.Make<PowerNode>(set, range);
    }
    if (MatchKeyword("ray")) return MatchRay();
    if (MatchKeyword("silent")) {
      Node* f = MatchFilterInfix();
      if (f == nullptr)
        SyntaxError(
            "silent keyword must be followed by a filter to make silent (relation, next, next*, "
            "previous, previous*");
      auto* flags = dynamic_cast<CommentFlags*>(f);
      if (flags == nullptr)
        SyntaxError(
            "silent keyword must be followed by one of: relation, next, next*, previous, "
            "previous*");
      flags->silent = true;
      return f;
    }
    if (MatchKeyword("sort")) return MatchSort();
    if (Node* header = MatchHeaderFilter()) return header;
    if (Node* transform = MatchTransform()) return transform;
    if (Node* star = MatchStarSearch()) return star;
    if (Node* sequence = MatchSequence()) return sequence;
    if (Node* relation = MatchRelation()) return relation;
    if (Node* vector = MatchVector()) return vector;
    return nullptr;
  }

  // A transform keyword, [range], a filter.
  Node* MatchTransform() {
    KeywordToken* k = KeywordAt();
    if (k == nullptr) return nullptr;
    const std::string word = k->text[0] == ':' ? k->text.substr(1) : k->text;
    TransformList list = transformListOfKeyword(word.c_str());
    if (list.empty()) return nullptr;
    t_.Advance();
    Range* range = MatchRangeOrInt();
    Node* f = MatchFilterInfix();
    if (f == nullptr)
      SyntaxError(isShiftKeyword(word.c_str()) ? "After a shift keyword expecting a filter"
                                               : "After a flip keyword, expecting a filter");
    return createTransformNode(r_, list, f, range);
  }

  // next* and previous*: the keyword, a '*', [range], [depth n], a filter.
  Node* MatchStarSearch() {
    const bool forward = PeekKeyword("next");
    if (!forward && !PeekKeyword("previous")) return nullptr;
    const std::int32_t start = t_.Position();
    t_.Advance();
    if (!MatchOne('*')) {
      t_.Restore(start);
      return nullptr;
    }
    Range* range = MatchRangeOrInt();
    std::int32_t depth = -1;
    if (MatchKeyword("depth")) {
      Range* d = MatchRangeOrInt();
      if (d == nullptr || d->min < 0 || d->min != d->max)
        SyntaxError("the 'depth' keyword must be followed by a single nonnegative integer");
      depth = d->min;
    }
    Node* f = MatchFilterInfix();
    if (f == nullptr)
      SyntaxError(forward ? "expecting a valid filter following 'next*'"
                          : "expecting a valid filter following 'previous*' ");
    if (forward) return r_.Make<FutureStarNode>(f, range, depth);
    return r_.Make<PastStarNode>(f, range, depth);
  }

  Node* MatchSequence() {
    bool forward = true, twoPly = false;
    if (MatchKeyword("next")) {
    } else if (MatchKeyword("next2")) {
      twoPly = true;
    } else if (MatchKeyword("previous")) {
      forward = false;
    } else if (MatchKeyword("previous2")) {
      forward = false;
      twoPly = true;
    } else {
      return nullptr;
    }
    Range* range = MatchRangeOrInt();
    bool nestBan = false;
    if (forward)
      nestBan = MatchKeyword("nestban");
    else if (PeekKeyword("nestban"))
      SyntaxError("the 'nestban' keyword can only be used with 'next'");
    VectorConstituent* list = MatchVectorConstituent();
    if (list == nullptr) SyntaxError("invalid or missing argument list in next/previous");
    if (forward) return r_.Make<FutureNode>(r_, list->members, range, twoPly, nestBan);
    return r_.Make<PastNode>(r_, list->members, range, twoPly, nestBan);
  }

  VectorConstituent* MatchVectorConstituent() {
    if (!MatchOne('(')) return nullptr;
    std::vector<SeqConstituent*> list = MatchConstituentList();
    if (!MatchOne(')')) SyntaxError("malformed expression inside next/previous: expected ')'");
    if (list.empty()) SyntaxError("unexpected null length sequence in next/previous");
    return r_.Make<VectorConstituent>(std::move(list));
  }

  std::vector<SeqConstituent*> MatchConstituentList() {
    std::vector<SeqConstituent*> list;
    for (;;) {
      DepthGuard guard(r_);
      if (r_.parseDepth > kMaxParseDepth) SyntaxError("Filters are nested too deeply");
      SeqConstituent* c = MatchVectorConstituent();
      if (c == nullptr) c = MatchHolderConstituent();
      if (c == nullptr) break;
      list.push_back(MatchConstituentSuffixes(c));
    }
    return list;
  }

  SeqConstituent* MatchHolderConstituent() {
    Node* f = MatchFilterInfix();
    if (f == nullptr) return nullptr;
    if (dynamic_cast<MFilter*>(f) == nullptr)
      SyntaxError("Invalid and unexpected entry in next/previous");
    return r_.Make<HolderConstituent>(f);
  }

  SeqConstituent* MatchConstituentSuffixes(SeqConstituent* c) {
    for (;;) {
      if (MatchOne('*')) {
        c = r_.Make<StarConstituent>(c);
      } else if (MatchOne('+')) {
        c = r_.Make<PlusConstituent>(r_, c);
      } else if (MatchOne('?')) {
        c = r_.Make<OptionalConstituent>(c);
      } else if (Range* range = MatchRepeatRange()) {
        c = r_.Make<RepeatConstituent>(c, range->min, range->max);
      } else {
        return c;
      }
    }
  }

  Range* MatchRepeatRange() {
    const std::int32_t start = t_.Position();
    if (!MatchOne('{')) return nullptr;
    Range* range = MatchRangeOrInt();
    if (range == nullptr || !MatchOne('}')) {
      t_.Restore(start);
      return nullptr;
    }
    if (range->min < 0 || range->min > range->max)
      SyntaxError(
          "Invalid range to repeat expression: min must be nonnegative and smaller than max");
    return range;
  }

  // ---- relation --------------------------------------------------------------

  // relation, its filters, then one or more parenthesised clauses.
  Node* MatchRelation() {
    if (!MatchKeyword("relation")) return nullptr;
    std::vector<Node*> filters = MatchFilterList();
    for (Node* f : filters)
      uassert(dynamic_cast<MFilter*>(f), "Bad argument to echonode, expected MFilter");
    std::vector<EchoSpec*> specs;
    while (EchoSpec* s = MatchRelationSpec()) specs.push_back(s);
    if (specs.empty())
      SyntaxError(
          "Syntax error parsing 'relation'. Expected a relation clause enclosed in parens, or an "
          "echo transform and its clause, following the filters after the relation keyword\n");
    return r_.Make<EchoNode>(std::move(filters), std::move(specs));
  }

  EchoSpec* MatchRelationSpec() {
    {
      const std::int32_t start = t_.Position();
      if (MatchOne('(')) {
        if (PeekOne(')')) SyntaxError("Invalid empty 'relation' clause");
        t_.Restore(start);
      }
    }
    if (EchoSpec* s = MatchDescendantSpec("descendant")) return s;
    if (EchoSpec* s = MatchSquareSpec()) return s;
    if (EchoSpec* s = MatchLcaSubstringSpec()) return s;
    for (const char* word : {"lcamax", "lcasum", "lcasource", "lcatarget"})
      if (EchoSpec* s = MatchLcaDistanceSpec(word)) return s;
    if (EchoSpec* s = MatchDescendantSpec("ancestor")) return s;
    if (EchoSpec* s = MatchEchoTransformSpec()) return s;
    return MatchToMoveSpec();
  }

  // (descendant) and (ancestor): the distance of the source, or of the
  // target, from the last common position is 0.
  EchoSpec* MatchDescendantSpec(const char* word) {
    const std::int32_t start = t_.Position();
    if (!MatchOne('(') || !MatchKeyword(word)) {
      t_.Restore(start);
      return nullptr;
    }
    const bool descendant = std::string(word) == "descendant";
    if (!MatchOne(')'))
      SyntaxError(descendant ? "expecting ')' following 'descendant' keyword in a relation clause"
                             : "expecting ')' following 'ancestor' keyword in a relation clause");
    Range* zero = r_.Make<Range>(0, 0);
    if (descendant) return r_.Make<EchoSourceDistanceSpec>(nullptr, zero);
    return r_.Make<EchoTargetDistanceSpec>(nullptr, zero);
  }

  EchoSpec* MatchSquareSpec() {
    const std::int32_t start = t_.Position();
    if (!MatchOne('(')) return nullptr;
    SetBase *sourceSet = nullptr, *targetSet = nullptr;
    Range *matchRange = nullptr, *mismatchRange = nullptr;
    bool any = false;
    for (;;) {
      if (MatchKeyword("sourcesquares")) {
        sourceSet = MatchSetFilter();
        if (sourceSet == nullptr) SyntaxError("missing set specifier after 'sourcesquares'");
      } else if (MatchKeyword("targetsquares")) {
        targetSet = MatchSetFilter();
        if (targetSet == nullptr) SyntaxError("missing set specifier after 'targetsquares'");
      } else if (MatchKeyword("match")) {
        matchRange = MatchRangeOrInt();
        if (matchRange == nullptr) SyntaxError("missing range following 'match' in relation");
      } else if (MatchKeyword("mismatch")) {
        mismatchRange = MatchRangeOrInt();
        if (mismatchRange == nullptr) SyntaxError("missing range following 'mismatch' in relation");
      } else {
        break;
      }
      any = true;
    }
    if (!any) {
      t_.Restore(start);
      return nullptr;
    }
    if (!MatchOne(')'))
      SyntaxError("Expected ')' or relation specifier constituent: illegal relation specifier");
    if (sourceSet == nullptr) sourceSet = r_.Make<AnyNode>();
    if (targetSet == nullptr) targetSet = r_.Make<AnyNode>();
    if (matchRange == nullptr) matchRange = r_.Make<Range>(0, 64);
    if (mismatchRange == nullptr) mismatchRange = r_.Make<Range>(0, 64);
    return r_.Make<EchoSquareSpec>(sourceSet, targetSet, matchRange, mismatchRange);
  }

  // An optional sort prefix, sort [max|min] ["name"]: its variable, found or
  // made; null with nothing consumed when there is none.
  NumericVariable* MatchSortPrefix() {
    if (!MatchKeyword("sort")) return nullptr;
    return MatchSortVariable();
  }

  // What follows "sort": [max|min] ["name"], its variable found or made (a
  // name of its own when none is given).
  NumericVariable* MatchSortVariable() {
    bool isMax = true;
    if (MatchKeyword("max"))
      isMax = true;
    else if (MatchKeyword("min"))
      isMax = false;
    std::string name;
    if (QuotedStringToken* q = MatchQuoted())
      name = q->text;
    else
      name = "CQL ID-" + std::to_string(r_.anonymousVariableCounter++);
    return numericVariable(r_, name.c_str(), isMax);
  }

  // Whether '(' [sort prefix] word follows; nothing consumed.
  bool PeekLcaSpec(const char* word) {
    const std::int32_t start = t_.Position();
    bool here = MatchOne('(');
    if (here && MatchKeyword("sort")) {
      if (!MatchKeyword("max")) MatchKeyword("min");
      MatchQuoted();
    }
    here = here && PeekKeyword(word);
    t_.Restore(start);
    return here;
  }

  EchoSpec* MatchLcaDistanceSpec(const char* word) {
    if (!PeekLcaSpec(word)) return nullptr;
    MatchOne('(');
    NumericVariable* variable = MatchSortPrefix();
    MatchKeyword(word);
    Range* range = MatchRangeOrInt();
    if (range == nullptr)
      SyntaxError(
          (std::string("missing range in range specifier following '") + word + "'").c_str());
    if (!MatchOne(')')) SyntaxError("illegal specifier constituent, expecting ')'");
    const std::string w = word;
    if (w == "lcamax") return r_.Make<EchoMaxDistanceSpec>(variable, range);
    if (w == "lcasum") return r_.Make<EchoSumDistanceSpec>(variable, range);
    if (w == "lcasource") return r_.Make<EchoSourceDistanceSpec>(variable, range);
    return r_.Make<EchoTargetDistanceSpec>(variable, range);
  }

  EchoSpec* MatchLcaSubstringSpec() {
    if (!PeekLcaSpec("lcasubstring")) return nullptr;
    MatchOne('(');
    NumericVariable* variable = MatchSortPrefix();
    MatchKeyword("lcasubstring");
    Range* range = MatchRangeOrInt();
    if (range == nullptr) SyntaxError("Expected range following 'lcasubstring'");
    if (!MatchOne(')')) SyntaxError("expected ')' following range after 'lcasubstring'");
    return r_.Make<EchoLongestSubstringSpec>(variable, range);
  }

  EchoSpec* MatchToMoveSpec() {
    const std::int32_t start = t_.Position();
    if (!MatchOne('(') || !MatchKeyword("tomove")) {
      t_.Restore(start);
      return nullptr;
    }
    bool same;
    if (MatchKeyword("match"))
      same = true;
    else if (MatchKeyword("mismatch"))
      same = false;
    else
      SyntaxError("'tomove' in relation must be followed by either 'match' or 'mismatch'");
    if (!MatchOne(')')) SyntaxError("missing ')' after '(tomove match' or '(tomove mismatch'");
    return r_.Make<EchoSideToMoveSpec>(same);
  }

  EchoSpec* MatchEchoTransformSpec() {
    KeywordToken* k = KeywordAt();
    if (k == nullptr) return nullptr;
    const std::string word = k->text[0] == ':' ? k->text.substr(1) : k->text;
    TransformList list = echoTransformsOfKeyword(word.c_str());
    if (list.empty()) return nullptr;
    t_.Advance();
    EchoSpec* inner = MatchRelationSpec();
    if (inner == nullptr)
      SyntaxError("an echo transform must be followed by a relation clause: expecting '('");
    return r_.Make<EchoTransformSpec>(std::move(list), inner);
  }

  // The header filters, the same among the parameters and the filters.
  Node* MatchHeaderFilter() {
    if (MatchKeyword("result")) {
      auto* s = dynamic_cast<StringToken*>(t_.Current());
      const bool known = s != nullptr && dynamic_cast<QuotedStringToken*>(s) == nullptr &&
                         (s->Eq("1-0") || s->Eq("0-1") || s->Eq("1/2-1/2"));
      uassert(known, "expecting 1-0 or 0-1 or 1/2-1/2 following :result");
      t_.Advance();
      return r_.Make<ResultNode>(s->text.c_str());
    }
    if (MatchKeyword("player")) {
      const std::uint8_t side = MatchSide();
      QuotedStringToken* q = MatchQuoted();
      if (q == nullptr) SyntaxError("'player' must be followed by a quoted string");
      return r_.Make<PlayerNode>(q->text.c_str(), side);
    }
    if (MatchKeyword("elo")) {
      const std::uint8_t side = MatchSide();
      Range* range = MatchRangeOrInt();
      if (range == nullptr) SyntaxError("'elo' must be followed by an optional color and a range");
      return r_.Make<EloNode>(range, side);
    }
    if (MatchKeyword("year")) {
      Range* range = MatchRangeOrInt();
      if (range == nullptr) SyntaxError("'year' must be followed by a range");
      return r_.Make<YearNode>(range);
    }
    if (MatchKeyword("site")) {
      QuotedStringToken* q = MatchQuoted();
      if (q == nullptr) SyntaxError("'site' must be followed by a quoted string");
      return r_.Make<SiteNode>(q->text.c_str());
    }
    if (MatchKeyword("event")) {
      QuotedStringToken* q = MatchQuoted();
      if (q == nullptr) SyntaxError("'event' must be followed by a quoted string");
      return r_.Make<EventNode>(q->text.c_str());
    }
    return nullptr;
  }
  std::uint8_t MatchSide() {
    if (MatchKeyword("white")) return kWhiteSide;
    if (MatchKeyword("black")) return kBlackSide;
    return kEitherSide;
  }

  // The directions of a list of direction words at the current token, or
  // none (nothing consumed).
  std::vector<Direction> MatchDirections() {
    auto* s = dynamic_cast<StringToken*>(t_.Current());
    if (s == nullptr || dynamic_cast<QuotedStringToken*>(s) != nullptr) return {};
    std::vector<Direction> d = directionsOfWord(s->text.c_str());
    if (!d.empty()) t_.Advance();
    return d;
  }

  Node* MatchVector() {
    std::vector<Direction> directions = MatchDirections();
    if (directions.empty()) return nullptr;
    Range* range = MatchRangeOrInt();
    if (range == nullptr) range = r_.Make<Range>(1, 7);
    SetBase* set = MatchSetFilter();
    if (set == nullptr) SyntaxError("expecting a set specifier following the direction parameter");
    return r_.Make<VectorNode>(DirectionParameter(std::move(directions), range), set);
  }

  Node* MatchAttack() {
    Range* range = MatchRangeOrInt();
    if (!MatchOne('('))
      SyntaxError("'attack' expects left paren before the attacker and attacked sets");
    SetBase* attackers = MatchSetFilter();
    if (attackers == nullptr) SyntaxError("missing set filter following 'attack' after the '('");
    SetBase* attacked = MatchSetFilter();
    uassert(attacked, "Two set specifiers must follow :attack but only one was found");
    if (!MatchOne(')'))
      SyntaxError("'attack' expects right paren following the attacker and attacked sets");
    return r_.Make<AttackNode>(attackers, attacked, range);
  }

  Node* MatchBetween() {
    if (!MatchOne('('))
      SyntaxError("arguments to 'between' should be enclosed in parens: missing '('");
    SetBase* source = MatchSetFilter();
    if (source == nullptr) SyntaxError("Expected a source set following 'between'");
    SetBase* target = MatchSetFilter();
    if (target == nullptr) SyntaxError("Expected a target set following 'between' and the source");
    if (!MatchOne(')'))
      SyntaxError("arguments to 'between' should be enclosed in parens: missing ')'");
    return r_.Make<BetweenNode>(source, target);
  }

  // square [range] $x in set filters; `square all` is left to matchSquareAll.
  Node* MatchSquare() {
    if (!PeekKeyword("square")) return nullptr;
    const std::int32_t start = t_.Position();
    t_.Advance();
    if (PeekKeyword("all")) {
      t_.Restore(start);
      return nullptr;
    }
    Range* range = MatchRangeOrInt();
    SquareVariable* v = MatchSquareVariable();
    if (v == nullptr) SyntaxError("Expecting a square variable after the 'square' keyword");
    if (!MatchKeyword("in"))
      SyntaxError("Missing 'in' following the variable name in 'square' expression");
    SetBase* set = MatchSetFilter();
    if (set == nullptr)
      SyntaxError("Expecting a set expression following the 'in' keyword in 'square' expression");
    std::vector<Node*> filters = MatchFilterList();
    if (filters.empty()) SyntaxError("expected a nonzero number of nodes to test in square filter");
    auto* exists = r_.Make<ExistsNode>(v, set, filters);
    if (range == nullptr) return exists;
    return r_.Make<CountSquaresNode>(exists, range);
  }

  Node* MatchSquareAll() {
    const std::int32_t start = t_.Position();
    if (!MatchKeyword("square")) return nullptr;
    if (!MatchKeyword("all")) {
      t_.Restore(start);
      return nullptr;
    }
    SquareVariable* v = MatchSquareVariable();
    uassert(v, "Expecting a square variable after the 'forall' keyword");
    SetBase* set = nullptr;
    if (MatchKeyword("in")) {
      set = MatchSetFilter();
      if (set == nullptr)
        SyntaxError("Expecting a set expression following the 'in' keyword in 'square' expression");
    }
    return r_.Make<ForallNode>(v, set, MatchFilterList());
  }

  Node* MatchPowerDifference() {
    Range* range = MatchRangeOrInt();
    if (range == nullptr) SyntaxError("Expected a range following 'powerdifference' ");
    if (!MatchOne('(')) SyntaxError("Expected '(' following 'powerdifference' and range");
    SetBase* a = MatchSetFilter();
    if (a == nullptr) SyntaxError("Expected a set following 'powerdifference range <'");
    SetBase* b = MatchSetFilter();
    if (b == nullptr) SyntaxError("Expected another set following 'powerdifference range < set1 '");
    if (!MatchOne(')')) SyntaxError("Expected ')' following 'powerdifference range < set1 set2'");
    return r_.Make<PowerDifferenceNode>(r_, a, b, range);
  }

  Node* MatchRay() {
    Range* range = MatchRangeOrInt();
    std::vector<Direction> directions;
    bool isAttack = false;
    if (MatchKeyword("attack") || MatchKeyword("attacks")) {
      isAttack = true;
      directions = directionsOfWord("anydirection");
    } else {
      for (std::vector<Direction> more = MatchDirections(); !more.empty();
           more = MatchDirections()) {
        for (const Direction& d : more) {
          for (const Direction& seen : directions)
            uassert(!(seen == d), "Duplicate directions in a ray");
          directions.push_back(d);
        }
      }
      if (directions.empty()) directions = directionsOfWord("anydirection");
    }
    if (!MatchOne('(')) SyntaxError("Expecting '(' character after list of directions in the ray");
    std::vector<SetBase*> sets;
    for (Node* n : MatchFilterList()) {
      auto* set = dynamic_cast<SetBase*>(n);
      if (set == nullptr || !n->IsSet()) SyntaxError("All parameters to ray must be sets");
      sets.push_back(set);
    }
    if (!MatchOne(')')) SyntaxError("Expected ')' character after arguments to ray");
    uassert(sets.size() >= 2, "Must have at least two arguments to a ray");
    return r_.Make<RayNode>(std::move(directions), std::move(sets), isAttack, range);
  }

  Node* MatchMove() {
    const bool past = MatchKeyword("previous");
    SetBase *from = nullptr, *to = nullptr, *enpassant = nullptr;
    PieceLoc* promote = nullptr;
    bool nullMove = false, primary = false, secondary = false, promoteSeen = false;
    for (;;) {
      if (MatchKeyword("null")) {
        nullMove = true;
      } else if (MatchKeyword("primary")) {
        primary = true;
      } else if (MatchKeyword("secondary")) {
        secondary = true;
      } else if (from == nullptr && MatchKeyword("from")) {
        from = MatchSetFilter();
        if (from == nullptr) SyntaxError("missing set specifier in move from");
      } else if (to == nullptr && MatchKeyword("to")) {
        to = MatchSetFilter();
        if (to == nullptr) SyntaxError("missing set specifier in move to");
      } else if (!promoteSeen && MatchKeyword("promote")) {
        auto* d = dynamic_cast<PieceDesignatorToken*>(t_.Current());
        if (d == nullptr) SyntaxError("missing set specifier in :move :promote");
        t_.Advance();
        promote = PieceLocOf(d);
        if (!promote->PiecesOnly())
          SyntaxError(
              "The promoted piece must be just a piece or set of pieces without square "
              "designators, e.g. 'promote R' or 'promote [RN]' ");
        promoteSeen = true;
      } else if (enpassant == nullptr && MatchKeyword("enpassant")) {
        enpassant = r_.Make<AnyNode>();
      } else if (enpassant == nullptr && MatchKeyword("enpassantsquare")) {
        enpassant = MatchSetFilter();
        if (enpassant == nullptr)
          SyntaxError("expecting a set specifier following 'enpassantsquare' in 'move'");
      } else {
        break;
      }
    }
    if (nullMove &&
        (from != nullptr || to != nullptr || promote != nullptr || enpassant != nullptr))
      SyntaxError("cannot use null with 'from', 'to', 'promote', or 'enpassant'");
    if (enpassant != nullptr && promote != nullptr)
      SyntaxError("cannot have a move that is both an en passant capture and a promotion");
    if (past)
      return r_.Make<MovePastNode>(from, to, promote, enpassant, nullMove, primary, secondary);
    return r_.Make<MoveFutureNode>(from, to, promote, enpassant, nullMove, primary, secondary);
  }

  Node* MatchPiece() {
    Range* range = MatchRangeOrInt();
    TagVariable* v = MatchTagVariable();
    if (v == nullptr) SyntaxError("Expecting an id variable in the 'piece' filter");
    if (!MatchKeyword("in"))
      SyntaxError("Expecting 'in', followed by a set, after 'piece' or 'piece' range");
    SetBase* set = MatchSetFilter();
    if (set == nullptr)
      SyntaxError("Expecting a set expression following the 'in' keyword in 'square' expression");
    std::vector<Node*> list = MatchFilterList();
    if (list.empty())
      SyntaxError("expected a nonzero number of filters following 'in set' in piece filter");
    std::vector<MFilter*> filters;
    for (Node* n : list) {
      auto* f = dynamic_cast<MFilter*>(n);
      uassert(f, "PieceIdNode: unexpected non-mfilter");
      filters.push_back(f);
    }
    auto* node = r_.Make<PieceIdNode>(v, set, filters);
    if (range == nullptr) return node;
    return r_.Make<CountSquaresNode>(node, range);
  }

  Node* MatchBraceFilter() {
    const std::int32_t start = t_.Position();
    if (!MatchOne('{')) return nullptr;
    // A repeat range of a sequence ({2 5} or {3}) is left alone.
    if (IntToken* a = MatchInt()) {
      IntToken* b = MatchInt();
      if (PeekOne('}')) {
        if (a->value < 0)
          SyntaxError(
              "Invalid range to repeat expression: min must be nonnegative and smaller than max");
        if (b != nullptr) uassert(b->value >= a->value, "Invalid range: max smaller than min");
        t_.Restore(start);
        return nullptr;
      }
      t_.Restore(start + 1);
    }
    std::vector<Node*> list = MatchFilterList();
    if (list.empty()) SyntaxError("syntax error following a '{' : expected a filter");
    if (!MatchOne('}'))
      SyntaxError("Syntax error while trying to parse list of filters, expecting right brace");
    if (list.size() == 1) return list[0];
    return r_.Make<PositionNode>(list);
  }

  Node* MatchSort() {
    NumericVariable* v = MatchSortVariable();
    Node* f = MatchFilterInfix();
    if (f == nullptr)
      SyntaxError(
          "'sort' must be followed by optional 'max' or 'min'; then by an optional quoted string; "
          "and last by countable filter. The countable filter is missing");
    if (!f->IsCountable())
      SyntaxError(
          "'sort' must be followed by optional 'max' or 'min'; then by an optional quoted string; "
          "and last by countable filter. The final filter is not a countable filter");
    return r_.Make<AssignNode>(v, f);
  }

  RunState& r_;
  Tokens& t_;
};

}  // namespace

CqlNode* parseQuery(RunState& r, Tokens& tokens) { return Parser(r, tokens).MatchCqlNode(); }

}  // namespace cql
