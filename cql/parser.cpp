/*
 * Turns the token list of a query into a tree of nodes by recursive descent with backtracking.
 * parseQuery runs match_cqlnode, which reads the header parameters and then the filters;
 * match_filterinfix is the centre that nearly every nested production comes back to. An optional
 * production that does not apply answers null with the token position unchanged, while one that
 * has recognised its opening words throws when the rest is wrong. Nodes and variables made during
 * an attempt that is then undone stay with the run, so backtracking costs memory but leaves
 * nothing dangling.
 */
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

// Holds no state of its own beyond two references: the position is in Tokens, while the nesting
// depth and the counter for unnamed sort variables are in RunState. The order in which
// alternatives are tried is part of the grammar, because several of them start with the same
// keyword.
class Parser {
 public:
  Parser(RunState& r, Tokens& t) : r(r), t(t) {}

  // Reads the word cql, the parameters in parentheses, then the filters up to the end of the text.
  // The parameter loop stops at the first token that starts no parameter, so an unknown word in
  // the header is reported as a missing right paren.
  CqlNode* match_cqlnode() {
    if (!match_keyword("cql"))
      syntaxError("Expected 'cql' word to start the query's cql header but got: ");
    if (!matchOne('(')) syntaxError("Expected left paren following the 'cql' keyword");
    std::vector<Node*> parameters;
    while (Node* p = match_cqlparameter()) parameters.push_back(p);
    if (!matchOne(')'))
      syntaxError("Syntax error while parsing the cql header. Expected right paren.");
    std::vector<Node*> filters = match_filterlist();
    if (filters.empty())
      syntaxError("Expected one or more filters following the cql header, got none");
    // match_filterlist simply stops at a token it cannot use. Without this check the remainder of
    // such a query would be dropped silently.
    if (!t.atEnd())
      syntaxError(
          "Extra text following the filters after the cql header, or unknown syntax "
          "error");
    // A single filter becomes the root directly; two or more are joined in a PositionNode, just as
    // match_bracefilter does.
    Node* filter = filters.size() == 1 ? filters[0] : r.make<PositionNode>(filters);
    return r.make<CqlNode>(r, parameters, filter);
  }

 private:
  // ---- shared productions ----------------------------------------------------

  KeywordToken* keywordAt() const { return dynamic_cast<KeywordToken*>(t.current()); }
  // Looks without consuming, for callers that have to choose between productions or give a special
  // message before they commit to the word.
  bool peek_keyword(const char* word) const {
    KeywordToken* k = keywordAt();
    return k != nullptr && k->eq(word);
  }
  bool match_keyword(const char* word) {
    if (!peek_keyword(word)) return false;
    t.advance();
    return true;
  }
  bool matchOne(char c) {
    auto* o = dynamic_cast<OneToken*>(t.current());
    if (o == nullptr || o->character != c) return false;
    t.advance();
    return true;
  }
  bool peekOne(char c) const {
    auto* o = dynamic_cast<OneToken*>(t.current());
    return o != nullptr && o->character == c;
  }
  IntToken* matchInt() {
    auto* i = dynamic_cast<IntToken*>(t.current());
    if (i != nullptr) t.advance();
    return i;
  }
  // Needs two integers in a row: "1 20" gives the range 1 to 20, while for "5 (" the 5 is put back
  // and null returned. "20 1" throws in the Range constructor.
  Range* match_range() {
    const std::int32_t start = t.position();
    IntToken* a = matchInt();
    IntToken* b = a != nullptr ? matchInt() : nullptr;
    if (b == nullptr) {
      t.restore(start);
      return nullptr;
    }
    return r.make<Range>(a->value, b->value);
  }
  // The pair has to be tried before the single number. The other way round, "1 20" would be read
  // as the range 1 to 1 and leave 20 behind as an unexpected token.
  Range* match_rangeorint() {
    if (Range* range = match_range()) return range;
    if (IntToken* i = matchInt()) return r.make<Range>(i->value);
    return nullptr;
  }
  QuotedStringToken* matchQuoted() {
    auto* q = dynamic_cast<QuotedStringToken*>(t.current());
    if (q != nullptr) t.advance();
    return q;
  }
  // Takes a piece designator token only when it is nothing but a variable; any other designator is
  // left in place, so the caller can report it or try another production.
  PieceDesignatorToken* matchBareVariable() {
    auto* d = dynamic_cast<PieceDesignatorToken*>(t.current());
    if (d == nullptr || !d->isBareVariable()) return nullptr;
    t.advance();
    return d;
  }
  SquareVariable* match_squarevariable() {
    PieceDesignatorToken* d = matchBareVariable();
    return d != nullptr ? squareVariable(r, d->variables[0]->text.c_str()) : nullptr;
  }
  TagVariable* match_tagvariable() {
    PieceDesignatorToken* d = matchBareVariable();
    return d != nullptr ? tagVariable(r, d->variables[0]->text.c_str()) : nullptr;
  }
  PieceLoc* pieceLocOf(PieceDesignatorToken* d) {
    // The node is remembered in the token. When a filter is read again after a restore, the same
    // PieceLoc is handed out instead of building a second one.
    if (d->node == nullptr) d->node = r.make<PieceLoc>(r, *d);
    return static_cast<PieceLoc*>(d->node);
  }

  // Prints the message with the token at the current position, then throws. What the user sees as
  // the offending token therefore depends on where the position stands, and code after a call can
  // rely on the tested condition. The thrown text carries the message alone, without the token.
  [[noreturn]] void syntaxError(const char* message) {
    r.print("\n**SYNTAX ERROR** %s\n", message);
    if (t.atEnd()) {
      r.print("unexpected end of file\n");
    } else {
      r.print("Unable to parse the following token: ");
      t.current()->print(r);
      r.print("\n");
    }
    cqlError(message);
  }

  // ---- parameters ------------------------------------------------------------

  Node* match_cqlparameter() {
    if (match_keyword("pgn") || match_keyword("input")) {
      // A filename token is required and skipped, but its text is not used: the node gets the
      // run's own input file. The output parameter below works the same way with the run's output
      // file.
      if (dynamic_cast<StringToken*>(t.current()) == nullptr)
        syntaxError("Missing filename in the :pgn parameter");
      t.advance();
      return r.make<PgnNode>(r.inputFile);
    }
    if (Node* header = matchHeaderFilter()) return header;
    {
      const std::int32_t start = t.position();
      if (match_keyword("gamenumber")) {
        if (Range* range = match_rangeorint()) return r.make<GameNumberNode>(range);
        // Without a range the keyword is put back. No later alternative takes it, so the header
        // ends here and match_cqlnode reports gamenumber as the token it could not parse.
        t.restore(start);
        return nullptr;
      }
    }
    if (match_keyword("output")) {
      if (dynamic_cast<StringToken*>(t.current()) == nullptr)
        syntaxError("Missing filename in the :output parameter");
      t.advance();
      r.print("Using command line argument for filename: %s\n", r.outputFile);
      return r.make<OutputNode>(r.outputFile);
    }
    if (match_keyword("variations")) return r.make<VariationsNode>();
    {
      // The word sort belongs to matchcount here and is read ahead of it. If matchcount does not
      // follow, the restore below gives the word back, so a lone sort is not swallowed.
      const std::int32_t start = t.position();
      const bool sort = match_keyword("sort");
      if (match_keyword("matchcount")) {
        Range* range = match_rangeorint();
        if (range == nullptr)
          syntaxError("missing range, eg. '1 20', following 'matchcount' keyword");
        // The Range constructor has already ensured max >= min, so testing min covers both ends.
        uassert(range->min >= 0, "matchcount range must not be negative");
        return r.make<MatchCountNode>(range, sort);
      }
      t.restore(start);
    }
    if (match_keyword("silent")) return r.make<SilentFeatureNode>();
    return nullptr;
  }

  // ---- filters ---------------------------------------------------------------

  struct DepthGuard {
    // Counts one level of nesting for as long as the object lives. The destructor also runs when a
    // CqlFailure unwinds the stack, so the count in the run returns to its former value on every
    // way out.
    explicit DepthGuard(RunState& r) : r(r) { ++r.parseDepth; }
    ~DepthGuard() { --r.parseDepth; }
    RunState& r;
  };

  // Reads one operand and then an optional or/on with everything to its right. Prefix filters
  // fetch their argument through this method too, so they take in a following or: "not a or b"
  // becomes Not(Or(a, b)), while "{not a} or b" gives Or(Not(a), b).
  Node* match_filterinfix() {
    DepthGuard guard(r);
    // The guard has already counted this level, so kMaxParseDepth levels are accepted and the next
    // one fails. The limit keeps the recursion from exhausting the call stack on deeply nested
    // input.
    if (r.parseDepth > kMaxParseDepth) syntaxError("Filters are nested too deeply");
    Node* node = matchSimple();
    if (node == nullptr) node = match_filter();
    if (node == nullptr) return nullptr;
    if (match_keyword("or")) return match_ornode(node);
    if (match_keyword("on")) return match_onnode(node);
    return node;
  }

  // or and on chain to the right: a or b on c is Or(a, On(b, c)).
  Node* match_ornode(Node* left) {
    Node* right = match_filterinfix();
    if (right == nullptr) syntaxError("expecting a filter following 'or'");
    // The casts test the classes, since nodes are passed around as plain Node pointers. Both sides
    // must be filters that can be matched at a position.
    auto* a = dynamic_cast<MFilter*>(left);
    auto* b = dynamic_cast<MFilter*>(right);
    if (a == nullptr || b == nullptr)
      syntaxError("invalid form of 'or' clause: illegal left or right clause");
    return r.make<OrNode>(a, b);
  }

  // Checks the left side before anything more is read, then reads the whole right side, which may
  // itself contain on: "a on b on c" is On(a, On(b, c)).
  Node* match_onnode(Node* left) {
    if (!left->isSet()) syntaxError("left argument to 'on' is not a set filter");
    const std::int32_t start = t.position();
    Node* right = match_filterinfix();
    if (right == nullptr) syntaxError("missing right argument to 'on'");
    if (!right->isSet()) {
      // Going back makes the message name the first token of the right argument instead of the
      // token after it.
      t.restore(start);
      syntaxError("right argument to 'on' is not a set filter");
    }
    return r.make<OnNode>(left, right);
  }

  // Handles the filters that consist of one keyword and take no argument. Null means nothing was
  // consumed, and match_filterinfix goes on to match_filter.
  Node* matchSimple() {
    if (match_keyword("check")) return r.make<CheckNode>();
    if (match_keyword("stalemate")) return r.make<StalemateNode>();
    if (match_keyword("mate")) return r.make<MateNode>();
    if (match_keyword("wtm")) return r.make<ColorNode>(0);
    if (match_keyword("btm")) return r.make<ColorNode>(1);
    if (match_keyword("initial")) return r.make<InitialNode>();
    if (match_keyword("variation")) return r.make<InVariationNode>();
    if (match_keyword("beginvariation")) return r.make<BeginVariationNode>();
    if (match_keyword("mainline")) return r.make<InMainlineNode>();
    if (match_keyword("terminal")) return r.make<TerminalNode>();
    return nullptr;
  }

  // Takes filters for as long as one can be read, so it runs up to a closing bracket, the end of
  // the text or a token that starts no filter. An empty list is a valid answer; callers that need
  // at least one filter check for it.
  std::vector<Node*> match_filterlist() {
    std::vector<Node*> list;
    while (Node* n = match_filterinfix()) list.push_back(n);
    return list;
  }

  // Reads a complete filter, including or and on, and keeps it if it is a set. Otherwise the
  // position is put back and null returned, leaving the message to the caller. An error inside the
  // filter still throws, so this is no way to test arbitrary text for validity.
  SetBase* match_setfilter() {
    const std::int32_t start = t.position();
    Node* n = match_filterinfix();
    if (n != nullptr && n->isSet()) return dynamic_cast<SetBase*>(n);
    t.restore(start);
    return nullptr;
  }

  // Tries the remaining filters in turn. Each branch either consumes its keyword and commits to
  // it, or leaves the position alone so that the next can try. New alternatives must respect the
  // words shared by several productions, such as square, next and previous.
  Node* match_filter() {
    if (match_keyword(".")) return r.make<AnyNode>();
    if (peek_keyword("any"))
      syntaxError(
          "The 'any' keyword has been replaced by the '.' character since version 5.2. Use '_' "
          "instead of '.' to denote an empty square");
    if (match_keyword("attack") || match_keyword("attacks")) return matchAttack();
    if (match_keyword("between")) return matchBetween();
    if (match_keyword("comment")) {
      // The string is tried first, then a set. Its length is limited to 199 bytes here, the same
      // bound that CommentBase::match puts on the finished text.
      if (QuotedStringToken* q = matchQuoted()) {
        uassert(q->text.size() < 200, "comment too long");
        return r.make<CommentString>(q->text.c_str());
      }
      if (SetBase* set = match_setfilter()) return r.make<CommentSet>(set);
      syntaxError("'comment' must be followed by either a quoted string or a set filter");
    }
    if (match_keyword("countsquares")) {
      Range* range = match_rangeorint();
      if (range == nullptr) syntaxError("The 'countsquares' keyword must be followed by a range");
      SetBase* set = match_setfilter();
      if (set == nullptr) syntaxError("Expected a set filter following 'countsquares range'");
      return r.make<CountSquaresNode>(set, range);
    }
    // Both square forms begin with the same keyword. matchSquare declines when all follows, and
    // matchSquareAll, tried further down, takes that form.
    if (Node* exists = matchSquare()) return exists;
    if (match_keyword("extension")) return r.make<ExtensionNode>();
    if (Node* forall = matchSquareAll()) return forall;
    if (match_keyword("hascomment")) {
      QuotedStringToken* q = matchQuoted();
      if (q == nullptr) syntaxError("Expected a quoted string following 'hascomment'");
      return r.make<MatchCommentNode>(q->text.c_str());
    }
    if (match_keyword("move")) return matchMove();
    if (match_keyword("movenumber")) {
      Range* range = match_rangeorint();
      if (range == nullptr) syntaxError(":movenumber expected range but got: ");
      return r.make<MoveNumberNode>(range);
    }
    if (match_keyword("not")) {
      Node* f = match_filterinfix();
      // One cast covers two failures: a missing argument is null and stays null through the cast,
      // and a node that is not an MFilter becomes null.
      uassert(dynamic_cast<MFilter*>(f), "Missing or illegal argument after :not");
      return r.make<NotNode>(f);
    }
    if (match_keyword("origin")) {
      TagVariable* v = match_tagvariable();
      if (v == nullptr) syntaxError("expected a piece id following 'origin'");
      return r.make<OriginNode>(v);
    }
    if (match_keyword("piece")) return matchPiece();
    if (auto* d = dynamic_cast<PieceDesignatorToken*>(t.current())) {
      t.advance();
      return pieceLocOf(d);
    }
    if (Node* braces = match_bracefilter()) return braces;
    if (match_keyword("powerdifference")) return matchPowerDifference();
    if (match_keyword("power")) {
      Range* range = match_rangeorint();
      if (range == nullptr) syntaxError("Expected a range following 'power' ");
      SetBase* set = match_setfilter();
      if (set == nullptr) syntaxError("Expected a set following 'power' and the range");
      return r.make<PowerNode>(set, range);
    }
    if (match_keyword("ray")) return matchRay();
    if (match_keyword("silent")) {
      Node* f = match_filterinfix();
      if (f == nullptr)
        syntaxError(
            "silent keyword must be followed by a filter to make silent (relation, next, next*, "
            "previous, previous*");
      // CommentFlags is a second base beside the filter classes, so the cast tells whether this
      // filter can be silenced. The flag is set on the filter itself and no wrapping node is made.
      auto* flags = dynamic_cast<CommentFlags*>(f);
      if (flags == nullptr)
        syntaxError(
            "silent keyword must be followed by one of: relation, next, next*, previous, "
            "previous*");
      flags->silent = true;
      return f;
    }
    if (match_keyword("sort")) return matchSort();
    if (Node* header = matchHeaderFilter()) return header;
    if (Node* transform = matchTransform()) return transform;
    // Has to come before match_sequence. That method commits as soon as it sees next or previous
    // and would throw on the '*', whereas matchStarSearch gives the keyword back when no '*'
    // follows.
    if (Node* star = matchStarSearch()) return star;
    if (Node* sequence = match_sequence()) return sequence;
    if (Node* relation = match_relation()) return relation;
    if (Node* vector = matchVector()) return vector;
    return nullptr;
  }

  // A transform keyword, [range], a filter.
  Node* matchTransform() {
    KeywordToken* k = keywordAt();
    if (k == nullptr) return nullptr;
    // Keywords may be written with a leading colon, which the lookup table is asked about without.
    // An empty list means that the word is no transform, and nothing has been consumed yet.
    const std::string word = k->text[0] == ':' ? k->text.substr(1) : k->text;
    TransformList list = transformListOfKeyword(word.c_str());
    if (list.empty()) return nullptr;
    t.advance();
    // The range is optional; null is passed on when it is absent. The filter is read with its or
    // and on parts, so a transform applies to "a or b" as a whole.
    Range* range = match_rangeorint();
    Node* f = match_filterinfix();
    if (f == nullptr)
      syntaxError(isShiftKeyword(word.c_str()) ? "After a shift keyword expecting a filter"
                                               : "After a flip keyword, expecting a filter");
    return createTransformNode(r, list, f, range);
  }

  // next* and previous*: the keyword, a '*', [range], [depth n], a filter.
  Node* matchStarSearch() {
    const bool forward = peek_keyword("next");
    if (!forward && !peek_keyword("previous")) return nullptr;
    const std::int32_t start = t.position();
    t.advance();
    if (!matchOne('*')) {
      t.restore(start);
      return nullptr;
    }
    Range* range = match_rangeorint();
    // -1 marks that no depth was given; a given depth cannot collide with it, as negative numbers
    // are refused.
    std::int32_t depth = -1;
    if (match_keyword("depth")) {
      Range* d = match_rangeorint();
      // match_rangeorint also accepts pairs, so equality of the ends is what enforces a single
      // number: "depth 3" yields 3 to 3 and passes, "depth 2 4" is refused.
      if (d == nullptr || d->min < 0 || d->min != d->max)
        syntaxError("the 'depth' keyword must be followed by a single nonnegative integer");
      depth = d->min;
    }
    Node* f = match_filterinfix();
    if (f == nullptr)
      syntaxError(forward ? "expecting a valid filter following 'next*'"
                          : "expecting a valid filter following 'previous*' ");
    if (forward) return r.make<FutureStarNode>(f, range, depth);
    return r.make<PastStarNode>(f, range, depth);
  }

  // Reads next, next2, previous or previous2, then an optional range, an optional nestban and the
  // list in parentheses. The keyword sets two independent switches, direction and twoPly;
  // previous2, for example, gives forward false and twoPly true.
  Node* match_sequence() {
    bool forward = true, twoPly = false;
    // Plain next needs no change to the defaults, hence the empty branch; the call is there to
    // consume the word.
    if (match_keyword("next")) {
    } else if (match_keyword("next2")) {
      twoPly = true;
    } else if (match_keyword("previous")) {
      forward = false;
    } else if (match_keyword("previous2")) {
      forward = false;
      twoPly = true;
    } else {
      return nullptr;
    }
    Range* range = match_rangeorint();
    bool nestBan = false;
    if (forward)
      nestBan = match_keyword("nestban");
    else if (peek_keyword("nestban"))
      syntaxError("the 'nestban' keyword can only be used with 'next'");
    VectorConstituent* list = match_vectorconstituent();
    if (list == nullptr) syntaxError("invalid or missing argument list in next/previous");
    // The members are handed over without the VectorConstituent around them, which served just to
    // read the outer parentheses.
    if (forward) return r.make<FutureNode>(r, list->members, range, twoPly, nestBan);
    return r.make<PastNode>(r, list->members, range, twoPly, nestBan);
  }

  // Reads a parenthesised list, both as the argument of next or previous and as a group inside
  // one. Null means that there was no '('; after it, a missing ')' or an empty group throws.
  VectorConstituent* match_vectorconstituent() {
    if (!matchOne('(')) return nullptr;
    std::vector<SeqConstituent*> list = match_constituentlist();
    if (!matchOne(')')) syntaxError("malformed expression inside next/previous: expected ')'");
    if (list.empty()) syntaxError("unexpected null length sequence in next/previous");
    return r.make<VectorConstituent>(std::move(list));
  }

  std::vector<SeqConstituent*> match_constituentlist() {
    std::vector<SeqConstituent*> list;
    for (;;) {
      // Nested groups recurse through match_vectorconstituent without passing match_filterinfix,
      // so they need a guard of their own. It lives for one round of the loop, which means that
      // neighbouring members do not add up, only nested ones.
      DepthGuard guard(r);
      if (r.parseDepth > kMaxParseDepth) syntaxError("Filters are nested too deeply");
      // A group is tried first, then a filter. No filter starts with '(', so the two cannot be
      // confused.
      SeqConstituent* c = match_vectorconstituent();
      if (c == nullptr) c = match_holderconstituent();
      if (c == nullptr) break;
      list.push_back(match_constituentsuffixes(c));
    }
    return list;
  }

  SeqConstituent* match_holderconstituent() {
    Node* f = match_filterinfix();
    if (f == nullptr) return nullptr;
    if (dynamic_cast<MFilter*>(f) == nullptr)
      syntaxError("Invalid and unexpected entry in next/previous");
    return r.make<HolderConstituent>(f);
  }

  // Wraps the constituent once for each suffix, from the inside out: "a+{2 3}" becomes a Repeat of
  // 2 to 3 around a Plus around a. It returns c unchanged when no suffix follows.
  SeqConstituent* match_constituentsuffixes(SeqConstituent* c) {
    for (;;) {
      if (matchOne('*')) {
        c = r.make<StarConstituent>(c);
      } else if (matchOne('+')) {
        c = r.make<PlusConstituent>(r, c);
      } else if (matchOne('?')) {
        c = r.make<OptionalConstituent>(c);
      } else if (Range* range = match_repeatrange()) {
        c = r.make<RepeatConstituent>(c, range->min, range->max);
      } else {
        return c;
      }
    }
  }

  // Accepts {3} or {2 5}. If the brace holds something else, all of it is put back: in "(a {b c})"
  // the brace is then read as a filter and becomes the next member of the sequence.
  Range* match_repeatrange() {
    const std::int32_t start = t.position();
    if (!matchOne('{')) return nullptr;
    Range* range = match_rangeorint();
    if (range == nullptr || !matchOne('}')) {
      t.restore(start);
      return nullptr;
    }
    if (range->min < 0 || range->min > range->max)
      syntaxError(
          "Invalid range to repeat expression: min must be nonnegative and smaller than max");
    return range;
  }

  // ---- relation --------------------------------------------------------------

  // relation, its filters, then one or more parenthesised clauses.
  Node* match_relation() {
    if (!match_keyword("relation")) return nullptr;
    // The list ends at the '(' of the first clause, because no filter begins with that character.
    std::vector<Node*> filters = match_filterlist();
    for (Node* f : filters)
      uassert(dynamic_cast<MFilter*>(f), "Bad argument to echonode, expected MFilter");
    std::vector<EchoSpec*> specs;
    while (EchoSpec* s = match_relationspec()) specs.push_back(s);
    if (specs.empty())
      syntaxError(
          "Syntax error parsing 'relation'. Expected a relation clause enclosed in parens, or an "
          "echo transform and its clause, following the filters after the relation keyword\n");
    return r.make<EchoNode>(std::move(filters), std::move(specs));
  }

  // Tries the clause forms one after another. They nearly all start with '(', so each must look
  // ahead or restore the position before it answers null; a form that kept the '(' would make the
  // later ones fail.
  EchoSpec* match_relationspec() {
    {
      const std::int32_t start = t.position();
      if (matchOne('(')) {
        // Caught here for a clear message, since an empty pair of parentheses fits none of the
        // forms below.
        if (peekOne(')')) syntaxError("Invalid empty 'relation' clause");
        t.restore(start);
      }
    }
    if (EchoSpec* s = match_descendantspec("descendant")) return s;
    if (EchoSpec* s = match_squarespec()) return s;
    if (EchoSpec* s = match_lcasubstringspec()) return s;
    for (const char* word : {"lcamax", "lcasum", "lcasource", "lcatarget"})
      if (EchoSpec* s = match_lcadistancespec(word)) return s;
    if (EchoSpec* s = match_descendantspec("ancestor")) return s;
    if (EchoSpec* s = match_echotransformspec()) return s;
    return match_tomovespec();
  }

  // (descendant) and (ancestor): the distance of the source, or of the
  // target, from the last common position is 0.
  EchoSpec* match_descendantspec(const char* word) {
    const std::int32_t start = t.position();
    if (!matchOne('(') || !match_keyword(word)) {
      t.restore(start);
      return nullptr;
    }
    const bool descendant = std::string(word) == "descendant";
    if (!matchOne(')'))
      syntaxError(descendant ? "expecting ')' following 'descendant' keyword in a relation clause"
                             : "expecting ')' following 'ancestor' keyword in a relation clause");
    // The clause is shorthand for a distance of zero: (descendant) builds the same kind of node as
    // (lcasource 0). The null stands for the sort variable, which this form cannot have.
    Range* zero = r.make<Range>(0, 0);
    if (descendant) return r.make<EchoSourceDistanceSpec>(nullptr, zero);
    return r.make<EchoTargetDistanceSpec>(nullptr, zero);
  }

  // Reads any mix of sourcesquares, targetsquares, match and mismatch in any order. A part given
  // twice does not fail; the later one replaces the earlier.
  EchoSpec* match_squarespec() {
    const std::int32_t start = t.position();
    if (!matchOne('(')) return nullptr;
    SetBase *sourceSet = nullptr, *targetSet = nullptr;
    Range *matchRange = nullptr, *mismatchRange = nullptr;
    bool any = false;
    for (;;) {
      if (match_keyword("sourcesquares")) {
        sourceSet = match_setfilter();
        if (sourceSet == nullptr) syntaxError("missing set specifier after 'sourcesquares'");
      } else if (match_keyword("targetsquares")) {
        targetSet = match_setfilter();
        if (targetSet == nullptr) syntaxError("missing set specifier after 'targetsquares'");
      } else if (match_keyword("match")) {
        matchRange = match_rangeorint();
        if (matchRange == nullptr) syntaxError("missing range following 'match' in relation");
      } else if (match_keyword("mismatch")) {
        mismatchRange = match_rangeorint();
        if (mismatchRange == nullptr) syntaxError("missing range following 'mismatch' in relation");
      } else {
        break;
      }
      any = true;
    }
    // No part was recognised, so this may be another kind of clause. Once a single part has been
    // read the clause is committed, and a missing ')' is an error.
    if (!any) {
      t.restore(start);
      return nullptr;
    }
    if (!matchOne(')'))
      syntaxError("Expected ')' or relation specifier constituent: illegal relation specifier");
    // Parts left out place no limit: all squares for a set, and 0 to 64 for a count, which spans
    // every possible number of squares on the board.
    if (sourceSet == nullptr) sourceSet = r.make<AnyNode>();
    if (targetSet == nullptr) targetSet = r.make<AnyNode>();
    if (matchRange == nullptr) matchRange = r.make<Range>(0, 64);
    if (mismatchRange == nullptr) mismatchRange = r.make<Range>(0, 64);
    return r.make<EchoSquareSpec>(sourceSet, targetSet, matchRange, mismatchRange);
  }

  // An optional sort prefix, sort [max|min] ["name"]: its variable, found or
  // made; null with nothing consumed when there is none.
  NumericVariable* match_sortprefix() {
    if (!match_keyword("sort")) return nullptr;
    return match_sortvariable();
  }

  // What follows "sort": [max|min] ["name"], its variable found or made (a
  // name of its own when none is given).
  NumericVariable* match_sortvariable() {
    // Without max or min the variable is created as a maximum.
    bool isMax = true;
    if (match_keyword("max"))
      isMax = true;
    else if (match_keyword("min"))
      isMax = false;
    std::string name;
    // An unnamed sort gets a name from the run's counter, which then moves on: with the counter at
    // 3 the name is "CQL ID-3" and the next one ends in 4. This keeps two unnamed sorts from
    // sharing one variable, as two with equal names would.
    if (QuotedStringToken* q = matchQuoted())
      name = q->text;
    else
      name = "CQL ID-" + std::to_string(r.anonymousVariableCounter++);
    return numericVariable(r, name.c_str(), isMax);
  }

  // Whether '(' [sort prefix] word follows; nothing consumed.
  bool peek_lcaspec(const char* word) {
    // Skips the sort prefix by hand instead of calling match_sortprefix. That call would create a
    // variable and advance the counter for each word tried, even when the clause turns out to be
    // another one.
    const std::int32_t start = t.position();
    bool here = matchOne('(');
    if (here && match_keyword("sort")) {
      if (!match_keyword("max")) match_keyword("min");
      matchQuoted();
    }
    here = here && peek_keyword(word);
    t.restore(start);
    return here;
  }

  // The peek has established '(' , the optional prefix and the word, so the calls that consume
  // them need no check of their results. From there on any mismatch is an error, not a reason to
  // try another form.
  EchoSpec* match_lcadistancespec(const char* word) {
    if (!peek_lcaspec(word)) return nullptr;
    matchOne('(');
    NumericVariable* variable = match_sortprefix();
    match_keyword(word);
    Range* range = match_rangeorint();
    if (range == nullptr)
      syntaxError(
          (std::string("missing range in range specifier following '") + word + "'").c_str());
    if (!matchOne(')')) syntaxError("illegal specifier constituent, expecting ')'");
    // Compared as strings, because == on the two char pointers would compare addresses. The last
    // case needs no test: match_relationspec passes four words, and lcatarget is the one left.
    const std::string w = word;
    if (w == "lcamax") return r.make<EchoMaxDistanceSpec>(variable, range);
    if (w == "lcasum") return r.make<EchoSumDistanceSpec>(variable, range);
    if (w == "lcasource") return r.make<EchoSourceDistanceSpec>(variable, range);
    return r.make<EchoTargetDistanceSpec>(variable, range);
  }

  // Works like match_lcadistancespec but builds its node from the longest common substring. The
  // variable stays null when there is no sort prefix.
  EchoSpec* match_lcasubstringspec() {
    if (!peek_lcaspec("lcasubstring")) return nullptr;
    matchOne('(');
    NumericVariable* variable = match_sortprefix();
    match_keyword("lcasubstring");
    Range* range = match_rangeorint();
    if (range == nullptr) syntaxError("Expected range following 'lcasubstring'");
    if (!matchOne(')')) syntaxError("expected ')' following range after 'lcasubstring'");
    return r.make<EchoLongestSubstringSpec>(variable, range);
  }

  EchoSpec* match_tomovespec() {
    const std::int32_t start = t.position();
    if (!matchOne('(') || !match_keyword("tomove")) {
      t.restore(start);
      return nullptr;
    }
    // Left without a value on purpose of the branches below: two assign it and the third does not
    // return, as syntaxError throws.
    bool same;
    if (match_keyword("match"))
      same = true;
    else if (match_keyword("mismatch"))
      same = false;
    else
      syntaxError("'tomove' in relation must be followed by either 'match' or 'mismatch'");
    if (!matchOne(')')) syntaxError("missing ')' after '(tomove match' or '(tomove mismatch'");
    return r.make<EchoSideToMoveSpec>(same);
  }

  EchoSpec* match_echotransformspec() {
    KeywordToken* k = keywordAt();
    if (k == nullptr) return nullptr;
    const std::string word = k->text[0] == ':' ? k->text.substr(1) : k->text;
    TransformList list = echoTransformsOfKeyword(word.c_str());
    if (list.empty()) return nullptr;
    t.advance();
    // The clause after the transform is read by the same method, so transforms can be stacked;
    // each one wraps the clause to its right.
    EchoSpec* inner = match_relationspec();
    if (inner == nullptr)
      syntaxError("an echo transform must be followed by a relation clause: expecting '('");
    return r.make<EchoTransformSpec>(std::move(list), inner);
  }

  // The header filters, the same among the parameters and the filters.
  Node* matchHeaderFilter() {
    if (match_keyword("result")) {
      auto* s = dynamic_cast<StringToken*>(t.current());
      // A quoted string is a StringToken as well, so it has to be excluded explicitly: result 1-0
      // is accepted, result "1-0" in quotes is not. The text is checked before the token is
      // consumed.
      const bool known = s != nullptr && dynamic_cast<QuotedStringToken*>(s) == nullptr &&
                         (s->eq("1-0") || s->eq("0-1") || s->eq("1/2-1/2"));
      uassert(known, "expecting 1-0 or 0-1 or 1/2-1/2 following :result");
      t.advance();
      return r.make<ResultNode>(s->text.c_str());
    }
    if (match_keyword("player")) {
      // The colour is optional and comes before the text or range. Without one the filter applies
      // to either player.
      const std::uint8_t side = matchSide();
      QuotedStringToken* q = matchQuoted();
      if (q == nullptr) syntaxError("'player' must be followed by a quoted string");
      return r.make<PlayerNode>(q->text.c_str(), side);
    }
    if (match_keyword("elo")) {
      const std::uint8_t side = matchSide();
      Range* range = match_rangeorint();
      if (range == nullptr) syntaxError("'elo' must be followed by an optional color and a range");
      return r.make<EloNode>(range, side);
    }
    if (match_keyword("year")) {
      Range* range = match_rangeorint();
      if (range == nullptr) syntaxError("'year' must be followed by a range");
      return r.make<YearNode>(range);
    }
    if (match_keyword("site")) {
      QuotedStringToken* q = matchQuoted();
      if (q == nullptr) syntaxError("'site' must be followed by a quoted string");
      return r.make<SiteNode>(q->text.c_str());
    }
    if (match_keyword("event")) {
      QuotedStringToken* q = matchQuoted();
      if (q == nullptr) syntaxError("'event' must be followed by a quoted string");
      return r.make<EventNode>(q->text.c_str());
    }
    return nullptr;
  }
  std::uint8_t matchSide() {
    if (match_keyword("white")) return kWhiteSide;
    if (match_keyword("black")) return kBlackSide;
    return kEitherSide;
  }

  // The directions of a list of direction words at the current token, or
  // none (nothing consumed).
  std::vector<Direction> matchDirections() {
    auto* s = dynamic_cast<StringToken*>(t.current());
    // Quoted strings are excluded so that a text which happens to spell a direction word is not
    // read as a direction.
    if (s == nullptr || dynamic_cast<QuotedStringToken*>(s) != nullptr) return {};
    std::vector<Direction> d = directionsOfWord(s->text.c_str());
    if (!d.empty()) t.advance();
    return d;
  }

  // Reads one direction word, an optional range and a set. It is tried last in match_filter, and a
  // word that names no direction is left unconsumed.
  Node* matchVector() {
    std::vector<Direction> directions = matchDirections();
    if (directions.empty()) return nullptr;
    Range* range = match_rangeorint();
    // The default of 1 to 7 steps reaches across the whole board from edge to edge, and leaves out
    // the starting square itself.
    if (range == nullptr) range = r.make<Range>(1, 7);
    SetBase* set = match_setfilter();
    if (set == nullptr) syntaxError("expecting a set specifier following the direction parameter");
    return r.make<VectorNode>(DirectionParameter(std::move(directions), range), set);
  }

  // The range stands before the parenthesis and may be absent, in which case null is passed on.
  // The two sets follow each other without a separator: "(A on B C)" is read as the sets A on B
  // and C.
  Node* matchAttack() {
    Range* range = match_rangeorint();
    if (!matchOne('('))
      syntaxError("'attack' expects left paren before the attacker and attacked sets");
    SetBase* attackers = match_setfilter();
    if (attackers == nullptr) syntaxError("missing set filter following 'attack' after the '('");
    SetBase* attacked = match_setfilter();
    uassert(attacked, "Two set specifiers must follow :attack but only one was found");
    if (!matchOne(')'))
      syntaxError("'attack' expects right paren following the attacker and attacked sets");
    return r.make<AttackNode>(attackers, attacked, range);
  }

  Node* matchBetween() {
    if (!matchOne('('))
      syntaxError("arguments to 'between' should be enclosed in parens: missing '('");
    SetBase* source = match_setfilter();
    if (source == nullptr) syntaxError("Expected a source set following 'between'");
    SetBase* target = match_setfilter();
    if (target == nullptr) syntaxError("Expected a target set following 'between' and the source");
    if (!matchOne(')'))
      syntaxError("arguments to 'between' should be enclosed in parens: missing ')'");
    return r.make<BetweenNode>(source, target);
  }

  // square [range] $x in set filters; `square all` is left to matchSquareAll.
  Node* matchSquare() {
    if (!peek_keyword("square")) return nullptr;
    const std::int32_t start = t.position();
    t.advance();
    // The whole form is given back, including the word square, since matchSquareAll expects to
    // read it again from the start.
    if (peek_keyword("all")) {
      t.restore(start);
      return nullptr;
    }
    Range* range = match_rangeorint();
    SquareVariable* v = match_squarevariable();
    if (v == nullptr) syntaxError("Expecting a square variable after the 'square' keyword");
    if (!match_keyword("in"))
      syntaxError("Missing 'in' following the variable name in 'square' expression");
    SetBase* set = match_setfilter();
    if (set == nullptr)
      syntaxError("Expecting a set expression following the 'in' keyword in 'square' expression");
    // Takes every filter that follows, not just the next one: in "square $x in A f g" both f and g
    // belong to the body. Braces around the whole form are needed to end it earlier.
    std::vector<Node*> filters = match_filterlist();
    if (filters.empty()) syntaxError("expected a nonzero number of nodes to test in square filter");
    auto* exists = r.make<ExistsNode>(v, set, filters);
    // With a range, the ExistsNode becomes the set whose squares are counted; without one, it is
    // the result itself.
    if (range == nullptr) return exists;
    return r.make<CountSquaresNode>(exists, range);
  }

  Node* matchSquareAll() {
    const std::int32_t start = t.position();
    if (!match_keyword("square")) return nullptr;
    if (!match_keyword("all")) {
      t.restore(start);
      return nullptr;
    }
    SquareVariable* v = match_squarevariable();
    uassert(v, "Expecting a square variable after the 'forall' keyword");
    // The set is optional here, unlike in matchSquare, and null tells the node that none was
    // given. The list of filters may also be empty.
    SetBase* set = nullptr;
    if (match_keyword("in")) {
      set = match_setfilter();
      if (set == nullptr)
        syntaxError("Expecting a set expression following the 'in' keyword in 'square' expression");
    }
    return r.make<ForallNode>(v, set, match_filterlist());
  }

  Node* matchPowerDifference() {
    Range* range = match_rangeorint();
    if (range == nullptr) syntaxError("Expected a range following 'powerdifference' ");
    if (!matchOne('(')) syntaxError("Expected '(' following 'powerdifference' and range");
    SetBase* a = match_setfilter();
    if (a == nullptr) syntaxError("Expected a set following 'powerdifference range <'");
    SetBase* b = match_setfilter();
    if (b == nullptr) syntaxError("Expected another set following 'powerdifference range < set1 '");
    if (!matchOne(')')) syntaxError("Expected ')' following 'powerdifference range < set1 set2'");
    return r.make<PowerDifferenceNode>(r, a, b, range);
  }

  Node* matchRay() {
    Range* range = match_rangeorint();
    std::vector<Direction> directions;
    bool isAttack = false;
    if (match_keyword("attack") || match_keyword("attacks")) {
      isAttack = true;
      // The attack form stands in place of direction words and covers all of them. A direction
      // word after it is not read and fails at the check for '('.
      directions = directionsOfWord("anydirection");
    } else {
      // Several direction words may follow each other. Each can stand for more than one direction,
      // so the lists are merged one direction at a time and an overlap throws, as when
      // anydirection is followed by another direction word.
      for (std::vector<Direction> more = matchDirections(); !more.empty();
           more = matchDirections()) {
        for (const Direction& d : more) {
          for (const Direction& seen : directions)
            uassert(!(seen == d), "Duplicate directions in a ray");
          directions.push_back(d);
        }
      }
      // No word at all means the same directions as anydirection.
      if (directions.empty()) directions = directionsOfWord("anydirection");
    }
    if (!matchOne('(')) syntaxError("Expecting '(' character after list of directions in the ray");
    std::vector<SetBase*> sets;
    for (Node* n : match_filterlist()) {
      auto* set = dynamic_cast<SetBase*>(n);
      // All filters up to ')' are read first and then checked one by one. A filter of another kind
      // is an error here, not the end of the list.
      if (set == nullptr || !n->isSet()) syntaxError("All parameters to ray must be sets");
      sets.push_back(set);
    }
    if (!matchOne(')')) syntaxError("Expected ')' character after arguments to ray");
    // A ray needs two ends at least, so one set or none throws, even with correct parentheses.
    uassert(sets.size() >= 2, "Must have at least two arguments to a ray");
    return r.make<RayNode>(std::move(directions), std::move(sets), isAttack, range);
  }

  // Reads the optional parts of a move in any order until a token fits none of them, then checks
  // the combinations. A bare "move" is valid and passes nulls for all parts.
  Node* matchMove() {
    const bool past = match_keyword("previous");
    SetBase *from = nullptr, *to = nullptr, *enpassant = nullptr;
    PieceLoc* promote = nullptr;
    bool nullMove = false, primary = false, secondary = false, promoteSeen = false;
    for (;;) {
      if (match_keyword("null")) {
        nullMove = true;
      } else if (match_keyword("primary")) {
        primary = true;
      } else if (match_keyword("secondary")) {
        secondary = true;
      } else if (from == nullptr && match_keyword("from")) {
        // The test for null in the condition lets from be read once. A second from is not
        // consumed; it ends the loop and is left for whoever reads the next token.
        from = match_setfilter();
        if (from == nullptr) syntaxError("missing set specifier in move from");
      } else if (to == nullptr && match_keyword("to")) {
        to = match_setfilter();
        if (to == nullptr) syntaxError("missing set specifier in move to");
      } else if (!promoteSeen && match_keyword("promote")) {
        // Read straight from the token, not through match_setfilter, because a piece type without
        // squares is wanted and a following or or on must not be drawn in.
        auto* d = dynamic_cast<PieceDesignatorToken*>(t.current());
        if (d == nullptr) syntaxError("missing set specifier in :move :promote");
        t.advance();
        promote = pieceLocOf(d);
        if (!promote->piecesOnly())
          syntaxError(
              "The promoted piece must be just a piece or set of pieces without square "
              "designators, e.g. 'promote R' or 'promote [RN]' ");
        promoteSeen = true;
      } else if (enpassant == nullptr && match_keyword("enpassant")) {
        // enpassant and enpassantsquare fill the same variable, so they exclude each other. The
        // plain form accepts any square.
        enpassant = r.make<AnyNode>();
      } else if (enpassant == nullptr && match_keyword("enpassantsquare")) {
        enpassant = match_setfilter();
        if (enpassant == nullptr)
          syntaxError("expecting a set specifier following 'enpassantsquare' in 'move'");
      } else {
        break;
      }
    }
    // These checks come after the loop because the parts may be given in any order. primary and
    // secondary are not restricted by null.
    if (nullMove &&
        (from != nullptr || to != nullptr || promote != nullptr || enpassant != nullptr))
      syntaxError("cannot use null with 'from', 'to', 'promote', or 'enpassant'");
    if (enpassant != nullptr && promote != nullptr)
      syntaxError("cannot have a move that is both an en passant capture and a promotion");
    if (past)
      return r.make<MovePastNode>(from, to, promote, enpassant, nullMove, primary, secondary);
    return r.make<MoveFutureNode>(from, to, promote, enpassant, nullMove, primary, secondary);
  }

  Node* matchPiece() {
    Range* range = match_rangeorint();
    TagVariable* v = match_tagvariable();
    if (v == nullptr) syntaxError("Expecting an id variable in the 'piece' filter");
    if (!match_keyword("in"))
      syntaxError("Expecting 'in', followed by a set, after 'piece' or 'piece' range");
    SetBase* set = match_setfilter();
    if (set == nullptr)
      syntaxError("Expecting a set expression following the 'in' keyword in 'square' expression");
    std::vector<Node*> list = match_filterlist();
    if (list.empty())
      syntaxError("expected a nonzero number of filters following 'in set' in piece filter");
    std::vector<MFilter*> filters;
    // Each entry is checked and cast, since PieceIdNode takes a list of MFilter pointers, not the
    // plain nodes that match_filterlist returns.
    for (Node* n : list) {
      auto* f = dynamic_cast<MFilter*>(n);
      uassert(f, "PieceIdNode: unexpected non-mfilter");
      filters.push_back(f);
    }
    auto* node = r.make<PieceIdNode>(v, set, filters);
    if (range == nullptr) return node;
    return r.make<CountSquaresNode>(node, range);
  }

  // Braces group filters. A brace that holds one or two numbers and nothing else is refused with
  // null, so that match_constituentsuffixes can read it as a repeat range.
  Node* match_bracefilter() {
    const std::int32_t start = t.position();
    if (!matchOne('{')) return nullptr;
    // A repeat range of a sequence ({2 5} or {3}) is left alone.
    if (IntToken* a = matchInt()) {
      IntToken* b = matchInt();
      if (peekOne('}')) {
        if (a->value < 0)
          syntaxError(
              "Invalid range to repeat expression: min must be nonnegative and smaller than max");
        if (b != nullptr) uassert(b->value >= a->value, "Invalid range: max smaller than min");
        t.restore(start);
        return nullptr;
      }
      // Back to the token just after '{', as the position counts tokens and the brace is one of
      // them. The numbers read ahead are then seen again by match_filterlist.
      t.restore(start + 1);
    }
    std::vector<Node*> list = match_filterlist();
    if (list.empty()) syntaxError("syntax error following a '{' : expected a filter");
    if (!matchOne('}'))
      syntaxError("Syntax error while trying to parse list of filters, expecting right brace");
    // One filter is returned as it is, so braces do not change its kind: a set in braces still
    // counts as a set and can stand beside on.
    if (list.size() == 1) return list[0];
    return r.make<PositionNode>(list);
  }

  // The variable is found or made before the filter is read, so an outer unnamed sort gets a lower
  // number than a sort nested in its filter.
  Node* matchSort() {
    NumericVariable* v = match_sortvariable();
    Node* f = match_filterinfix();
    if (f == nullptr)
      syntaxError(
          "'sort' must be followed by optional 'max' or 'min'; then by an optional quoted string; "
          "and last by countable filter. The countable filter is missing");
    // The filter must be able to supply a number for the variable. A missing filter was handled
    // above, since this call needs a node.
    if (!f->isCountable())
      syntaxError(
          "'sort' must be followed by optional 'max' or 'min'; then by an optional quoted string; "
          "and last by countable filter. The final filter is not a countable filter");
    return r.make<AssignNode>(v, f);
  }

  RunState& r;
  Tokens& t;
};

}  // namespace

// The parser is a temporary that ends with this call. The tree it returns does not refer to it,
// and remains owned by the run.
CqlNode* parseQuery(RunState& r, Tokens& tokens) { return Parser(r, tokens).match_cqlnode(); }

}  // namespace cql
