// The LaTeX game writer: a fragment for the xskak, chessboard,
// tikz/pgfplots, tabularx, longfbox and scrextend packages (the document
// around it comes from the scripts): header table, score graph, the moves as
// \mainline and \variation macros, diagrams with the arrows and coloured
// squares of the comments' drawing commands, and the result.
//
// Like the text writer it walks the tree with an explicit stack of lines.
// Numbers are formatted with std::to_chars, which ignores the locale.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"

namespace {

// One row of the colour table: a colour as the drawing commands spell it, and the LaTeX colour
// written for it.
struct ColourName {
  const char* name;
  const char* latex;
};

// Keys match exactly and in the given case, so "R" and "red" each need a row. The one-letter keys
// serve the first character of the items in cal and csl commands.
constexpr ColourName kColours[] = {
    {"cornsilk2", "pink"},
    {"wheat2", "magenta"},
    {"burlyWood3", "olive"},
    {"grey50", "lightgray"},
    {"gray10", "black"},
    {"rosyBrown", "brown"},
    {"mediumPurple1", "purple"},
    {"royalBlue3", "blue"},
    {"skyBlue", "cyan"},
    {"cadetBlue2", "teal"},
    {"paleGreen2", "green"},
    {"red", "red"},
    {"yellow3", "yellow"},
    {"darkOrange1", "orange"},
    {"firebrick", "red"},
    {"Y", "yellow"},
    {"G", "green"},
    {"B", "blue"},
    {"R", "red"},
    {"black", "black"},
    {"yellow", "yellow"},
    {"green", "green"},
    {"blue", "blue"},
};

// A square name as the drawing commands may give it: exactly [a-h][1-8].
bool isSquareName(const std::string& s) {
  // Names that pass are printed into the \chessboard options without escaping, so the exact length
  // matters as much as the two ranges.
  return s.size() == 2 && s[0] >= 'a' && s[0] <= 'h' && s[1] >= '1' && s[1] <= '8';
}

// Works on the half-open range [b, e); a text of blanks only ends with b == e and gives an empty
// string.
std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\n' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\n' || s[e - 1] == '\r'))
    --e;
  return s.substr(b, e - b);
}

// Gives one part more than there are commas, so empty parts are kept: "a,,b" gives "a", "", "b",
// and an empty text gives one empty part. Callers can rely on part 0 being there.
std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    parts.push_back(
        trimmed(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// Every "[%" ... "]" command of a comment as (name, argument).
struct Command {
  std::string name;
  std::string argument;
};

// "[%draw arrow,e2,e4,red]" gives the name "draw" and the argument "arrow,e2,e4,red". The cut is
// at the first blank; without one the whole text is the name and the argument is empty.
std::vector<Command> bracketCommands(const char* comment) {
  std::vector<Command> out;
  if (comment == nullptr) return out;
  const char* p = comment;
  while ((p = std::strstr(p, "[%")) != nullptr) {
    const char* body = p + 2;
    const char* end = std::strchr(body, ']');
    // A command that is never closed ends the scan, and the commands found before it are still
    // returned.
    if (end == nullptr) break;
    std::string text(body, end);
    const std::size_t blank = text.find(' ');
    Command c;
    c.name = text.substr(0, blank);
    c.argument = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    out.push_back(std::move(c));
    // Going on behind the ']' means that a "[%" inside an argument does not start a command of its
    // own.
    p = end + 1;
  }
  return out;
}

// "%.1f" / "%.2f" without the locale.
std::string fixed(double v, int decimals) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  // std::to_chars writes no terminating NUL, so the string is built from the range that ends at
  // r.ptr.
  return std::string(buf, r.ptr);
}

}  // namespace

// The answer is always one of the table's literals or "black", so colour text from a comment never
// reaches the output itself.
const char* latexColourName(const char* name) {
  if (name == nullptr) return "black";
  for (const ColourName& c : kColours)
    if (std::strcmp(c.name, name) == 0) return c.latex;
  return "black";
}

// Looks only for the opening and the blank after the name; arguments and the closing bracket are
// left to WriteLatexMarkup. A true answer therefore does not promise that any mark is drawn.
bool commentHasDrawing(const char* comment) {
  if (comment == nullptr) return false;
  for (const char* p = comment; (p = std::strstr(p, "[%")) != nullptr; p += 2) {
    const char* name = p + 2;
    if (std::strncmp(name, "draw ", 5) == 0 || std::strncmp(name, "cal ", 4) == 0 ||
        std::strncmp(name, "csl ", 4) == 0)
      return true;
  }
  return false;
}

namespace {

// Both functions are declared ahead because the LatexWriter methods call them before their
// definitions.
void writeLatexDiagram(Game& g, TextBuffer& tb, std::uint32_t options, const char* moveText,
                       const char* comment, const Position& scratch);
void writeLatexComment(TextBuffer& tb, std::uint32_t options, const char* open, const char* comment,
                       const char* close, bool lineBreak);

// One writing of the moves of one game: the options it was given, the item
// counter and the item numbers it finds for the caller's location.
class LatexWriter {
 public:
  // The game must already stand at the first move to write, since scratch_ starts as a copy of its
  // current position and WriteMoves begins at its current node.
  LatexWriter(Game& game, TextBuffer& tb, MoveNode* location, std::uint32_t options,
              std::int32_t language, std::uint32_t limit)
      : g_(game),
        tb_(tb),
        location_(location),
        options_(options),
        language_(language),
        limit_(limit) {
    scratch_.Init();
    scratch_.CopyFrom(*game.currentPosition);
  }

  void WriteMoves(bool numberNext);
  const WriterPlace& Place() const { return place_; }

 private:
  // The state of one line of play on the stack in WriteMoves: the main line at the bottom, and
  // above it each variation that is still being written.
  struct Line {
    // The next move prints its number even when it is Black's, as after a comment, a diagram or a
    // variation.
    bool numberNext;
    // A \mainline or \variation group is open and still needs its closing braces.
    bool macroOpen;
    // The game stands on a move already written, whose variations are now being worked through.
    bool inVariations;
    // Index of the variation to write next; it goes up only after the one before has been
    // finished.
    std::uint32_t nextVariation;
  };

  void Text(const char* t) { tb_.PrintString(t); }
  void Word(const char* w) { tb_.PrintWord(w); }
  void OpenMacro(Line& line);
  void CloseMacro(Line& line);
  bool WriteMove(Line& line);
  void BeginLine(Line& line);
  // The counter starts at 1, so a limit of 1 stops before any move, and a limit of 2 stops after
  // the first move, which is item 2.
  bool LimitReached() const { return limit_ != 0 && moveCount_ >= limit_; }

  Game& g_;
  TextBuffer& tb_;
  MoveNode* location_;
  std::uint32_t options_;
  std::int32_t language_;
  std::uint32_t limit_;          // stop after the item of this number; 0 no limit
  std::uint32_t moveCount_ = 1;  // the item counter
  // Filled by WriteMove when it meets the caller's node (nextMoveNumber) and the move just before
  // it (currentMoveNumber).
  WriterPlace place_;
  // Ends the loop of WriteMoves although lines are still on the stack.
  bool stopped_ = false;
  // The main-line position after the move being written: diagrams inside
  // variations return the xskak game to it.
  Position scratch_;
};

// Calling it again while the macro is open does nothing, so consecutive moves share one macro. The
// main line opens one brace, while variations open two, for \textcolor and \variation.
void LatexWriter::OpenMacro(Line& line) {
  if (line.macroOpen) return;
  if (g_.depth == 0)
    Word("\\mainline{");
  else if (g_.depth == 1)
    Text("\\textcolor{VariationColor}{ \\variation{");
  else
    Text("\\textcolor{VariationColor}{ \\variation[invar]{");
  line.macroOpen = true;
}

// Picks the closing braces by the current depth, so it must run at the depth at which the macro
// was opened: before a variation is entered or left.
void LatexWriter::CloseMacro(Line& line) {
  if (!line.macroOpen) return;
  Text(g_.depth == 0 ? "}\n" : "} }\n\n");
  line.macroOpen = false;
}

// A comment ahead of a line's first move is stored in the line-start node, which is the node
// before the current one. This must therefore run before the line's first move is stepped over.
void LatexWriter::BeginLine(Line&) {
  MoveNode* start = g_.currentNode->prev;
  if (start != nullptr && start->marker == NODE_LineStart && (options_ & WRITE_Comments) &&
      !Game::IsCommentBlank(start->comment, options_)) {
    writeLatexComment(tb_, options_, "", start->comment, "", true);
    tb_.PrintSpace();
  }
}

// One diagram of the current position; `scratch` is the main-line position
// that a diagram inside a variation returns to.
void writeLatexDiagram(Game& g, TextBuffer& tb, std::uint32_t options, const char* moveText,
                       const char* comment, const Position& scratch) {
  char fen[256];
  char head[320];
  const bool inVariation = g.depth > 0;
  // The diagram shows a position inside a variation, so xskak is first given a game set to that
  // position. Ply 7 with Black to move gives moveid=4b.
  if (inVariation) {
    const Position& pos = *g.currentPosition;
    pos.WriteFen(fen, 3);
    std::snprintf(head, sizeof head, "\\newchessgame[moveid=%d%c,setfen=%s]", pos.ply / 2 + 1,
                  pos.sideToMove == WHITE ? 'w' : 'b', fen);
    // The wrap width is raised for this one print because the FEN contains blanks at which the
    // macro could be broken, and is then put back.
    const std::uint32_t width = tb.wrapWidth;
    tb.wrapWidth = 99999;
    tb.PrintString(head);
    tb.wrapWidth = width;
    tb.NewLine();
  }
  tb.PrintString("\\begin{center}\n\\vspace{1ex}\n\\chessboard[showmover=true");
  // The last move is marked only on the main line, where xskak knows it from \mainline. The start
  // diagram passes no move text, and the three-character test leaves out castling on both sides.
  if (!inVariation && moveText != nullptr && std::strncmp(moveText, "O-O", 3) != 0) {
    tb.PrintWord(",lastmoveid,pgfstyle=border,color=gray,");
    tb.PrintWord("markfields={\\xskakget{moveto},\\xskakget{movefrom}},");
    tb.PrintWord("pgfstyle=straightmove,markmove=\\xskakget{movefrom}-\\xskakget{moveto}");
  }
  // The marks are further keys of the option list, each starting with a comma, so they must come
  // before the "]" printed below.
  if (comment != nullptr) g.WriteLatexMarkup(tb, comment);
  if (options & WRITE_KordFlags) tb.PrintWord(",inverse");
  if (inVariation) tb.PrintWord(",tinyboard");
  tb.PrintString("]\\vspace{1ex}\n\\end{center}\n");
  // Sets xskak back to the main-line position, from which the next \mainline moves are read.
  if (inVariation) {
    scratch.WriteFen(fen, 3);
    std::snprintf(head, sizeof head, "\\newchessgame[moveid=%d%c,setfen=%s]", scratch.ply / 2 + 1,
                  scratch.sideToMove == WHITE ? 'w' : 'b', fen);
    const std::uint32_t width = tb.wrapWidth;
    tb.wrapWidth = 99999;
    tb.PrintString(head);
    tb.wrapWidth = width;
    tb.NewLine();
  }
}

// Writes the current move with its annotations, diagram and comment. On true the game still stands
// on that move, so that WriteMoves can look at its variations; on false the limit was reached and
// writing ends.
bool LatexWriter::WriteMove(Line& line) {
  MoveNode* m = g_.currentNode;
  Position& pos = *g_.currentPosition;
  // Taken before the move's variations are written: for 1.e4 with the variation 1.d4, a diagram in
  // the variation returns to the position after 1.e4, where the main line goes on.
  if (g_.depth == 0) {
    g_.StepForward();
    scratch_.CopyFrom(*g_.currentPosition);
    g_.StepBack();
  }
  // A provisional value that stays if the limit stops the writer right here; otherwise the move's
  // own item number replaces it below.
  if (m == location_) place_.nextMoveNumber = moveCount_;
  if (LimitReached()) {
    stopped_ = true;
    return false;
  }
  OpenMacro(line);
  // Counted up before use, so the first move of the game is item 2.
  const std::uint32_t item = ++moveCount_;
  const bool blackMove = pos.sideToMove == BLACK;
  // White's moves always carry a number, Black's only when the line was interrupted: ply 5 with
  // Black to move prints "3...".
  if (line.numberNext || !blackMove) {
    char number[16];
    std::snprintf(number, sizeof number, blackMove ? "%u..." : "%u.", pos.ply / 2u + 1u);
    Word(number);
    tb_.PrintSpace();
  }
  // The node before the caller's counts only when it is a move; at the start of a line it is the
  // line-start node and has no item number.
  MoveNode* lastPlayed = location_ != nullptr ? location_->prev : nullptr;
  if (lastPlayed != nullptr && lastPlayed->marker == NODE_Move && m == lastPlayed)
    place_.currentMoveNumber = item;
  if (m == location_) place_.nextMoveNumber = item;
  // The SAN is made on first use and kept in the node. It has to be written from the position
  // before the move, where the game still stands.
  if (m->san[0] == '\0') pos.WriteSan(m->move, m->san, 2);
  char san[kSanSize];
  // The translation changes the text in place, so it gets a copy and the node keeps the
  // untranslated SAN.
  std::memcpy(san, m->san, kSanSize);
  translateSanPieces(san, language_);
  line.numberNext = false;

  // The move and its NAGs are one word: xskak reads a NAG only directly
  // after its move, so no line may break between them.
  std::string moveWord = san;
  const bool annotations = (options_ & WRITE_Comments) != 0;
  bool diagram = false;
  if (annotations) {
    char nagText[48];
    for (unsigned i = 0; i < m->nagCount && i < kMaxNags; ++i) {
      // NAG 201 asks for a diagram after the move.
      if (m->nags[i] == 201) diagram = true;
      nagToText(m->nags[i], TextFormat::Latex, true, nagText);
      moveWord += nagText;
    }
  }
  Word(moveWord.c_str());
  if (annotations) {
    // The macro is closed first because the diagram is an environment of its own. The step forward
    // makes it show the position after the move, and the step back returns to the node whose
    // variations may follow.
    if (diagram) {
      CloseMacro(line);
      g_.StepForward();
      writeLatexDiagram(g_, tb_, options_, m->san, m->comment, scratch_);
      g_.StepBack();
      line.numberNext = true;
    }
  }
  if (!annotations || Game::IsCommentBlank(m->comment, options_)) {
    // Without comments the moves still need their separating blanks.
    tb_.PrintSpace();
    if (blackMove) tb_.PrintSpace();
  } else {
    // The comment stands outside the move macro, so the next move opens a new one and repeats its
    // number.
    CloseMacro(line);
    if (options_ & WRITE_IndentComments) tb_.NewLine();
    writeLatexComment(tb_, options_, "", m->comment, "", true);
    line.numberNext = true;
  }
  // Stepping forward leaves the game just after the last item written, which is where a caller
  // with a limit finds it.
  if (LimitReached()) {
    CloseMacro(line);
    g_.StepForward();
    stopped_ = true;
    return false;
  }
  return true;
}

// Each pass does one thing for the top line: start its next variation, end its list of variations,
// end the line, or write one move. Nested variations only make the stack deeper, without
// recursion.
void LatexWriter::WriteMoves(bool numberNext) {
  std::vector<Line> lines;
  lines.push_back(Line{numberNext, false, false, 0});
  BeginLine(lines.back());
  while (!lines.empty() && !stopped_) {
    Line& line = lines.back();
    if (line.inVariations) {
      if (line.nextVariation < g_.currentNode->variationCount) {
        Text(
            "\n\\begin{longfbox}[margin-left=2em, breakable=true, border-right-style=none, "
            "border-top-style=none,]\n");
        // Opening a variation takes an item number too: in 1.e4 (1.d4) e5 the numbers are e4 2,
        // the variation 3, d4 4 and e5 5.
        ++moveCount_;
        tb_.PrintSpace();
        g_.EnterVariation(line.nextVariation);
        // push_back may move the stack's elements, so `line` must not be used after it; the code
        // goes on through lines.back().
        lines.push_back(Line{true, false, false, 0});
        BeginLine(lines.back());
      } else {
        line.inVariations = false;
        // After the variations the line resumes in a new macro, so Black's reply reads "1...".
        line.numberNext = true;
        g_.StepForward();
      }
      continue;
    }
    // A node that is not a move marks the end of the line. The macro is closed before
    // LeaveVariation, because its closing braces depend on the depth.
    if (g_.currentNode->marker != NODE_Move) {
      CloseMacro(line);
      lines.pop_back();
      // Something left on the stack means that a variation has ended: its box is closed and the
      // line below moves on to its next variation.
      if (!lines.empty()) {
        Text("\\end{longfbox}\n");
        g_.LeaveVariation();
        ++lines.back().nextVariation;
      }
      continue;
    }
    if (!WriteMove(line)) break;
    // Variations need both options, so without comments the game steps straight to the next move.
    if ((options_ & WRITE_Comments) && (options_ & WRITE_Variations) &&
        g_.currentNode->variationCount > 0) {
      CloseMacro(line);
      line.inVariations = true;
      line.nextVariation = 0;
    } else {
      g_.StepForward();
    }
  }
}

}  // namespace

// Prints chessboard keys for use inside an open \chessboard[...] list. Unknown commands and
// malformed items are skipped without stopping the rest.
void Game::WriteLatexMarkup(TextBuffer& tb, const char* comment) {
  tb.NewLine();
  for (const Command& c : bracketCommands(comment)) {
    if (c.name == "draw") {
      const std::vector<std::string> a = splitCommas(c.argument);
      if (a.empty()) continue;
      const std::string& shape = a[0];
      // "[%draw arrow,e2,e4,red]" becomes ",pgfstyle=straightmove,color=red,markmoves=e2-e4".
      // Parts beyond the fourth are ignored.
      if (shape == "arrow" && a.size() >= 4 && isSquareName(a[1]) && isSquareName(a[2])) {
        tb.PrintWord(",pgfstyle=straightmove");
        tb.PrintWord(",color=");
        tb.PrintWord(latexColourName(a[3].c_str()));
        tb.PrintWord(",markmoves=");
        tb.PrintWord(a[1].c_str());
        tb.PrintWord("-");
        tb.PrintWord(a[2].c_str());
        tb.NewLine();
      } else if ((shape == "circle" || shape == "disk" || shape == "full") && a.size() >= 3 &&
                 isSquareName(a[1])) {
        // "full" colours the whole square, "circle" draws a ring and "disk" a filled circle.
        if (shape == "full") {
          tb.PrintWord(",pgfstyle=color");
        } else {
          tb.PrintWord(shape == "circle" ? ",pgfstyle=circle" : ",pgfstyle={[fill]circle}");
          tb.PrintWord(",padding=-0.1em");
        }
        tb.PrintWord(",color=");
        tb.PrintWord(latexColourName(a[2].c_str()));
        tb.PrintWord(",backfields=");
        tb.PrintWord(a[1].c_str());
        tb.NewLine();
      }
    } else if (c.name == "cal") {
      // An item is a colour letter and two squares: "Gc2c4" is a green arrow from c2 to c4. The
      // style is printed with the first valid item only, as it stays in force for those after it.
      bool first = true;
      for (const std::string& item : splitCommas(c.argument)) {
        if (item.size() != 5) continue;
        const std::string colour = item.substr(0, 1), from = item.substr(1, 2),
                          to = item.substr(3, 2);
        if (!isSquareName(from) || !isSquareName(to)) continue;
        if (first) tb.PrintWord(",pgfstyle=straightmove");
        first = false;
        tb.PrintWord(",color=");
        tb.PrintWord(latexColourName(colour.c_str()));
        tb.PrintWord(",markmoves=");
        tb.PrintWord(from.c_str());
        tb.PrintWord("-");
        tb.PrintWord(to.c_str());
        tb.NewLine();
      }
    } else if (c.name == "csl") {
      // Here an item is a colour letter and one square, such as "Rd5" for a red circle on d5.
      bool first = true;
      for (const std::string& item : splitCommas(c.argument)) {
        if (item.size() != 3) continue;
        const std::string colour = item.substr(0, 1), square = item.substr(1, 2);
        if (!isSquareName(square)) continue;
        if (first) {
          tb.PrintWord(",pgfstyle=circle");
          tb.PrintWord(",padding=-0.1em");
        }
        first = false;
        tb.PrintWord(",color=");
        tb.PrintWord(latexColourName(colour.c_str()));
        tb.PrintWord(",backfields=");
        tb.PrintWord(square.c_str());
        tb.NewLine();
      }
    }
  }
}

namespace {

void writeLatexComment(TextBuffer& tb, std::uint32_t options, const char* open, const char* comment,
                       const char* close, bool lineBreak) {
  std::string text = comment != nullptr ? comment : "";
  if (options & WRITE_NoMarkCodes) {
    // The helpers edit a C string in place, so they get a writable copy with its own NUL.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    stripAllAnnotations(buf.data());
    text = buf.data();
  } else if (options & WRITE_StripBraces) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    replaceBracesWithParens(buf.data());
    text = buf.data();
  }
  // Tested after the stripping: a comment made only of removed codes prints nothing, not even
  // `open` and `close`.
  if (text.empty()) return;
  tb.PrintWord(open);
  // The comment comes from the game: escaped here, and kept from the
  // buffer's translation table so nothing is escaped twice.
  const bool noTranslation = tb.noTranslation;
  tb.noTranslation = true;
  tb.PrintString(escapeLatexText(text.c_str()).c_str());
  tb.noTranslation = noTranslation;
  tb.PrintWord(close);
  const bool endsWithTwoLineEnds =
      text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n';
  if (lineBreak && text.size() > 1 && !endsWithTwoLineEnds) tb.PrintString("\\\\[1ex]\n");
}

}  // namespace

// Collects one value for each main-line move, restores the caller's location, and prints the graph
// only if at least three moves have a score in their comments.
void Game::WriteScoreGraph(TextBuffer& tb) {
  SaveLocation();
  GoToStart();
  std::vector<double> values;
  unsigned found = 0;
  double previous = 0.0;
  bool havePrevious = false;
  for (std::size_t j = 0; currentNode->marker == NODE_Move; ++j) {
    // A move without a score keeps this 0.0 and leaves `previous` as it was.
    values.push_back(0.0);
    const char* comment = currentNode->comment;
    if (comment != nullptr && textHasSignedNumber(comment)) {
      std::vector<char> copy(comment, comment + std::strlen(comment) + 1);
      double v = textSignedNumberValue(copy.data());
      // An infinite value cannot be plotted, so it takes the last score, or 0 when there is none
      // yet.
      if (std::isinf(v)) v = havePrevious ? previous : 0.0;
      // A zero after a score beyond 0.1 counts as no new score: after 1.50 a 0.00 is plotted as
      // 1.50.
      if (v == 0.0 && std::fabs(previous) > 0.1) v = previous;
      values[j] = v;
      previous = v;
      havePrevious = true;
      ++found;
    }
    StepForward();
  }
  if (values.size() % 2 == 1) values.push_back(values.back());
  RestoreLocation();
  if (found < 3) return;
  // Squeezes large scores so that small ones stay readable, keeping the sign: up to 3 unchanged,
  // 3-20 onto 3-10, 20-50 onto 10-15, and 15 beyond. For example, -11.5 becomes -(3 + 8.5 * 7 /
  // 17) = -6.5, and 35 becomes 12.5.
  for (double& x : values) {
    const double a = std::fabs(x);
    double c;
    if (a <= 3)
      c = a;
    else if (a <= 20)
      c = 3 + (a - 3) * 7 / 17;
    else if (a <= 50)
      c = 10 + (a - 20) * 5 / 30;
    else
      c = 15;
    x = x < 0 ? -c : c;
  }
  tb.PrintString("\\begin{minipage}{\\textwidth/2}\n");
  tb.PrintString("Analysis Scoregraph:\n");
  tb.PrintString("\\begin{center}\n");
  tb.PrintString("\\begin{tikzpicture}\n");
  tb.PrintString("\\begin{axis}[\n");
  tb.PrintString("ymajorgrids = true,\n");
  tb.PrintString("xtick align=inside,\n");
  tb.PrintString("],\n");
  tb.PrintString("\\addplot+[sharp plot, no markers] coordinates{");
  // Points begin at index 1, with x = 1 * 0.5 + 1 = 1.5, and each further half-move adds 0.5.
  for (std::size_t k = 1; k < values.size(); ++k) {
    const std::string point = " (" + fixed(k * 0.5 + 1, 1) + "," + fixed(values[k], 2) + ")";
    tb.PrintString(point.c_str());
  }
  tb.PrintString("};\n");
  tb.PrintString("\\end{axis}\n");
  tb.PrintString("\\end{tikzpicture} \n");
  tb.PrintString("\\end{center}\n");
  tb.PrintString("\\end{minipage}\n");
}

WriterPlace Game::WriteLatex(TextBuffer& tb, const WriterSettings& settings, std::uint32_t limit) {
  std::uint32_t options = settings.options;
  if (options & WRITE_Column) options |= WRITE_IndentComments | WRITE_IndentVariations;
  tb.newlineAsSpace = false;
  tb.SetTranslation('#', "\\#");
  tb.SetTranslation('%', "\\%");
  tb.SetTranslation('<', "$<$");
  tb.SetTranslation('>', "$>$");
  tb.SetTranslation('_', "\\_");
  tb.SetTranslation('&', "\\&");
  // Noted before the score graph and GoToStart move the game; the writer needs it to report the
  // item numbers.
  MoveNode* location = currentNode;
  if (limit == 0) SaveLocation();

  // Text from the game: escaped, and kept from the translation table.
  auto untrusted = [&tb](const char* text) {
    const bool saved = tb.noTranslation;
    tb.noTranslation = true;
    tb.PrintString(escapeLatexText(text).c_str());
    tb.noTranslation = saved;
  };
  // For the table's own " & " separators, which the translation set above would otherwise turn
  // into "\&".
  auto raw = [&tb](const char* text) {
    const bool saved = tb.noTranslation;
    tb.noTranslation = true;
    tb.PrintString(text);
    tb.noTranslation = saved;
  };
  char number[32];

  tb.PrintString("\\twocolumn[\n\\begin{@twocolumnfalse}\n");
  // Five columns, so each full row needs four separators: label, name, rating, an empty stretching
  // column, and the event, site or date.
  tb.PrintString("{\n\\center\n\\begin{tabularx}{0.9\\textwidth}{rllXr}\n");
  tb.PrintString("White:");
  raw(" & ");
  untrusted(GetWhite());
  raw(" & ");
  if (whiteElo) {
    std::snprintf(number, sizeof number, "(%u)", whiteElo);
    tb.PrintWord(number);
  }
  raw(" & & ");
  untrusted(GetEvent());
  if (GetRound()[0] != '\0' && std::strcmp(GetRound(), "?") != 0) {
    tb.PrintString(" (");
    untrusted(GetRound());
    tb.PrintWord(")");
  }
  tb.PrintString("\\\\\n");
  tb.PrintString("Black:");
  raw(" & ");
  untrusted(GetBlack());
  raw(" & ");
  if (blackElo) {
    std::snprintf(number, sizeof number, "(%u)", blackElo);
    tb.PrintWord(number);
  }
  raw(" & & ");
  if (GetSite()[0] != '\0' && std::strcmp(GetSite(), "?") != 0) untrusted(GetSite());
  tb.PrintString("\\\\\n");
  // Both branches print four separators in all, which puts the date in the last column with or
  // without an ECO code.
  if (eco != 0) {
    char ecoText[kEcoTextSize];
    tb.PrintString("Opening ECO:");
    raw(" & ");
    tb.PrintWord(ecoToString(eco, ecoText, true));
    raw(" & & & ");
  } else {
    raw(" & & & & ");
  }
  char dateText[kDateTextSize];
  dateToText(date, dateText);
  dateTextTrimUnknown(dateText);
  tb.PrintWord(dateText);
  tb.PrintString("\\\\\n");
  tb.PrintString("Result:");
  raw(" & ");
  // The mask keeps the index within 0-3.
  tb.PrintWord(gameResultTexts[result & 3]);
  tb.PrintString("\\\\\n");
  tb.PrintString("\\end{tabularx}\n\\\\[1ex]");
  tb.PrintString("}\n");
  tb.PrintString("\\hrulefill\n\\\\\n");
  tb.PrintString("\\end{@twocolumnfalse}\n]\n");

  WriteScoreGraph(tb);

  tb.PrintString("\n\\newchessgame\n");
  // The opening diagram and the LatexWriter both take the game's current position as their start.
  GoToStart();
  const char* openingComment = firstNode->comment;
  // A game from its own start position always gets the FEN and a diagram; one from the standard
  // position gets a diagram only if its opening comment draws something.
  if (nonStandardStart && startPosition != nullptr) {
    char fen[256];
    char head[320];
    startPosition->WriteFen(fen, 3);
    const std::uint32_t width = tb.wrapWidth;
    tb.wrapWidth = 99999;
    tb.PrintString("Fen: ");
    tb.PrintString(fen);
    std::snprintf(head, sizeof head, "\\newchessgame[moveid=%d%c,setfen=%s]",
                  startPosition->ply / 2 + 1, startPosition->sideToMove == WHITE ? 'w' : 'b', fen);
    tb.PrintString(head);
    tb.wrapWidth = width;
    tb.NewLine();
    writeLatexDiagram(*this, tb, options, nullptr, openingComment, *currentPosition);
  } else if (commentHasDrawing(openingComment)) {
    writeLatexDiagram(*this, tb, options, nullptr, openingComment, *currentPosition);
  }

  LatexWriter writer(*this, tb, location, options, settings.language, limit);
  tb.PrintString("\\begin{addmargin}[0pt]{0pt}\n");
  // True makes the first move show its number even when Black begins.
  writer.WriteMoves(true);
  tb.PrintString("\\end{addmargin}\n");
  tb.PrintString("\n\\textbf{");
  tb.PrintWord(gameResultTexts[result & 3]);
  tb.PrintString("}\n \\hrule ");
  tb.NewLine();

  // With a limit the game is left where the writer stopped, so the caller can read that place from
  // it.
  if (limit == 0) RestoreLocation();
  return writer.Place();
}
