// The LaTeX game writer. Expected texts are written out by hand from the
// writer's rules.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/eco_code.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/text_buffer.h"
#include "game_line_builder.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/scratch_dir.h"

namespace {

using game_lines::play;

// Each test runs on its own fixture object, so every test begins with a new game and a new buffer,
// and nothing played or written in one test reaches the next.
struct LatexTest : ::testing::Test {
  Game g;
  TextBuffer tb;
  void SetUp() override {
    tb.Allocate(1 << 20);
    // Wide enough that no line wraps, so the expected texts can be compared character for
    // character. NagsStayWithTheirMoves sets its own widths instead.
    tb.wrapWidth = 99999;
  }
  // Clears the buffer first, so a test may call this several times and each result holds one
  // document only. The text is copied into the returned string, which therefore outlives the next
  // Clear.
  std::string write(std::uint32_t options) {
    tb.Clear();
    WriterSettings settings;
    settings.format = TextFormat::Latex;
    settings.options = options;
    g.WritePgnFull(tb, settings);  // format 2 goes to the LaTeX writer
    return tb.Text();
  }
};

TEST_F(LatexTest, OperaGameWithoutComments) {
  game_lines::buildOperaGame(g);
  // buildOperaGame adds this tag, and the expected header has no row for it.
  g.RemoveExtraTag("Annotator");
  // With these two options the expected text is the bare main line: the comments, the NAGs and
  // also the variations played by buildOperaGame are absent. The date has month and day 0, so only
  // 1858 is printed, and the mate sign comes out escaped as "\#".
  EXPECT_EQ(write(WRITE_Tags | WRITE_Variations),
            "\\twocolumn[\n"
            "\\begin{@twocolumnfalse}\n"
            "{\n"
            "\\center\n"
            "\\begin{tabularx}{0.9\\textwidth}{rllXr}\n"
            "White: & Morphy, Paul &  & & Paris\\\\\n"
            "Black: & Duke Karl / Count Isouard &  & & Paris FRA\\\\\n"
            "Opening ECO: & C41 & & & 1858\\\\\n"
            "Result: & 1-0\\\\\n"
            "\\end{tabularx}\n"
            "\\\\[1ex]}\n"
            "\\hrulefill\n"
            "\\\\\n"
            "\\end{@twocolumnfalse}\n"
            "]\n"
            "\n"
            "\\newchessgame\n"
            "\\begin{addmargin}[0pt]{0pt}\n"
            "\\mainline{1. e4 e5  2. Nf3 d6  3. d4 Bg4  4. dxe5 Bxf3  5. Qxf3 dxe5  6. Bc4 Nf6  7. "
            "Qb3 Qe7  "
            "8. Nc3 c6  9. Bg5 b5  10. Nxb5 cxb5  11. Bxb5+ Nbd7  12. O-O-O Rd8  13. Rxd7 Rxd7  "
            "14. Rd1 Qe6  "
            "15. Bxd7+ Nxd7  16. Qb8+ Nxb8  17. Rd8\\# }\n"
            "\\end{addmargin}\n"
            "\n"
            "\\textbf{1-0}\n"
            " \\hrule \n");
}

TEST_F(LatexTest, CommentsVariationsDiagramsAndDrawings) {
  g.SetEvent("London");
  // The round is joined to the event in the White row, giving "London (1)". No site is set, so the
  // last cell of the Black row stays empty.
  g.SetRound("1");
  g.date = makeDate(1851, 6, 21);
  g.SetWhite("Anderssen, Adolf");
  g.SetBlack("Kieseritzky, L.");
  g.result = 1;
  // Covers what splits the main line: an opening comment with a drawing gets a board of its own,
  // the variation replaces 2. f4, and NAG 201 puts a board after 2... exf4.
  play(g, "{Opening [%csl Ge4]} e4 e5 $1 f4 {gambit [%cal Gf2f4,Rz9e4]} (Nf3 Nc6) exf4 $201 Bc4");
  // No ECO code is set, so the date row begins with an empty cell. The comment after 2. f4 is
  // printed as text with its "%" escaped and brings no board. After the variation the main line
  // resumes with Black's number, "2... exf4".
  EXPECT_EQ(write(7),
            "\\twocolumn[\n"
            "\\begin{@twocolumnfalse}\n"
            "{\n"
            "\\center\n"
            "\\begin{tabularx}{0.9\\textwidth}{rllXr}\n"
            "White: & Anderssen, Adolf &  & & London (1)\\\\\n"
            "Black: & Kieseritzky, L. &  & & \\\\\n"
            " & & & & 1851.06.21\\\\\n"
            "Result: & 1-0\\\\\n"
            "\\end{tabularx}\n"
            "\\\\[1ex]}\n"
            "\\hrulefill\n"
            "\\\\\n"
            "\\end{@twocolumnfalse}\n"
            "]\n"
            "\n"
            "\\newchessgame\n"
            "\\begin{center}\n"
            "\\vspace{1ex}\n"
            "\\chessboard[showmover=true\n"
            ",pgfstyle=circle,padding=-0.1em,color=green,backfields=e4\n"
            "]\\vspace{1ex}\n"
            "\\end{center}\n"
            "\\begin{addmargin}[0pt]{0pt}\n"
            "Opening [\\%csl Ge4]\\\\[1ex]\n"
            " \\mainline{1. e4 e5!  2. f4}\n"
            "gambit [\\%cal Gf2f4,Rz9e4]\\\\[1ex]\n"
            "\n"
            "\\begin{longfbox}[margin-left=2em, breakable=true, border-right-style=none, "
            "border-top-style=none,]\n"
            " \\textcolor{VariationColor}{ \\variation{2. Nf3 Nc6  } }\n"
            "\n"
            "\\end{longfbox}\n"
            "\\mainline{2... exf4}\n"
            "\\begin{center}\n"
            "\\vspace{1ex}\n"
            "\\chessboard[showmover=true,lastmoveid,pgfstyle=border,color=gray,"
            "markfields={\\xskakget{moveto},\\xskakget{movefrom}},"
            "pgfstyle=straightmove,markmove=\\xskakget{movefrom}-\\xskakget{moveto}]\\vspace{1ex}\n"
            "\\end{center}\n"
            "  \\mainline{3. Bc4 }\n"
            "\\end{addmargin}\n"
            "\n"
            "\\textbf{1-0}\n"
            " \\hrule \n");
}

TEST_F(LatexTest, DiagramsInVariationsReturnToTheMainLine) {
  // The variation replaces 1. e4 and has its diagram in the middle, after 1. d4, so the writer
  // must show a position that is not on the main line and then carry on.
  play(g, "e4 (d4 $201 d5) e5 Nf3 Nc6 Bc4 Bc5 O-O $201 {#}");
  const std::string text = write(7);
  // Two set-ups surround the small board: the first loads the position after 1. d4 for the
  // diagram, the second restores the one after 1. e4. Without the second, the main line would go
  // on from the wrong position. The rest of the variation, 1... d5, follows only then.
  EXPECT_NE(
      text.find(
          "\\textcolor{VariationColor}{ \\variation{1. d4} }\n\n"
          "\\newchessgame[moveid=1b,setfen=rnbqkbnr/pppppppp/8/8/3P4/8/PPP1PPPP/RNBQKBNR b KQkq - "
          "0 1]\n"
          "\\begin{center}\n\\vspace{1ex}\n\\chessboard[showmover=true,tinyboard]\\vspace{1ex}\n"
          "\\end{center}\n"
          "\\newchessgame[moveid=1b,setfen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - "
          "0 1]\n"
          " \\textcolor{VariationColor}{ \\variation{1... d5  } }\n"),
      std::string::npos)
      << text;
  // Castling gets no last-move marks; a comment "#" is only a comment here.
  EXPECT_NE(text.find("4. O-O}\n\\begin{center}\n\\vspace{1ex}\n\\chessboard[showmover=true\n]"
                      "\\vspace{1ex}\n\\end{center}\n\\#\\end{addmargin}\n"),
            std::string::npos)
      << text;
  // Seen from Black's side with 0x200.
  EXPECT_NE(write(7 | WRITE_KordFlags).find("\\chessboard[showmover=true,inverse,tinyboard]"),
            std::string::npos);
}

TEST_F(LatexTest, GameFromAPositionStartsWithItsDiagram) {
  // Black is to move at move 30, which tests both the "30b" move id and the dots in "30... Kd7".
  ASSERT_EQ(g.SetStartFen("4k3/8/8/8/8/8/4P3/4K3 b - - 0 30"), OK);
  play(g, "Kd7 e4");
  const std::string text = write(7);
  // The board appears though no NAG or comment asks for one, and it comes before the first move,
  // so it has no last-move marks.
  EXPECT_NE(text.find("\n\\newchessgame\n"
                      "Fen: 4k3/8/8/8/8/8/4P3/4K3 b - - 0 30"
                      "\\newchessgame[moveid=30b,setfen=4k3/8/8/8/8/8/4P3/4K3 b - - 0 30]\n"
                      "\\begin{center}\n\\vspace{1ex}\n\\chessboard[showmover=true]\\vspace{1ex}"
                      "\n\\end{center}\n"
                      "\\begin{addmargin}[0pt]{0pt}\n"
                      "\\mainline{30... Kd7  31. e4 }\n"),
            std::string::npos)
      << text;
}

TEST_F(LatexTest, ScoreGraph) {
  // In the expected points x is the move number, with a half added for Black: 1... e5 is 1.5 and
  // 2. Nf3 is 2.0. The +0.00 after 1... e5 is drawn as 0.50, the value before it, and the last
  // value, -0.30, is repeated at 2.5.
  play(g, "e4 {+0.5} e5 {+0.00} Nf3 {-0.3}");
  tb.Clear();
  tb.newlineAsSpace = false;  // as the LaTeX writer sets it
  g.WriteScoreGraph(tb);
  EXPECT_STREQ(
      tb.Text(),
      "\\begin{minipage}{\\textwidth/2}\n"
      "Analysis Scoregraph:\n"
      "\\begin{center}\n"
      "\\begin{tikzpicture}\n"
      "\\begin{axis}[\n"
      "ymajorgrids = true,\n"
      "xtick align=inside,\n"
      "],\n"
      "\\addplot+[sharp plot, no markers] coordinates{ (1.5,0.50) (2.0,-0.30) (2.5,-0.30)};\n"
      "\\end{axis}\n"
      "\\end{tikzpicture} \n"
      "\\end{center}\n"
      "\\end{minipage}\n");
  EXPECT_STREQ(g.firstNode->next->next->comment, "+0.00");  // the comments are not touched

  // Compression of large values; fewer than three values give no graph.
  g.Clear();
  play(g, "e4 {+1} e5 {+35} Nf3 {-60} Nc6 {+5}");
  tb.Clear();
  g.WriteScoreGraph(tb);
  // The points belong to 1... e5, 2. Nf3 and 2... Nc6: +35 is drawn at 12.50, -60 at -15.00 and +5
  // at 3.82. The +1 after 1. e4 has no point of its own.
  EXPECT_NE(std::string(tb.Text()).find("coordinates{ (1.5,12.50) (2.0,-15.00) (2.5,3.82)};"),
            std::string::npos)
      << tb.Text();
  g.Clear();
  // Only two moves carry a value, so the buffer must stay empty, without even the frame of a
  // graph.
  play(g, "e4 {+1} e5 {+35} Nf3");
  tb.Clear();
  g.WriteScoreGraph(tb);
  EXPECT_STREQ(tb.Text(), "");
}

// The decimal point of the score graph is a point whatever the locale. When
// no locale with a decimal comma is installed, one is compiled into a
// temporary directory.
TEST_F(LatexTest, ScoreGraphIgnoresTheLocale) {
  const char* chosen = nullptr;
  // setlocale returns null and changes nothing when a name is not installed, so the loop ends with
  // the first usable locale already in force.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  // Declared outside the block below because LOCPATH points into this directory and the locale is
  // used until later in the test.
  std::optional<ScratchDir> dir;
  if (chosen == nullptr) {
    dir.emplace("vorq-locale");
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + dir->File("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      // The C library looks in LOCPATH for a directory with the locale's name, so the name
      // compiled above and the one requested next must be the same.
      setenv("LOCPATH", dir->Path().c_str(), 1);
      if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) chosen = "de_DE.UTF-8";
    }
  }
  if (chosen == nullptr) SKIP_OR_FAIL_IN_CI("no locale with a decimal comma could be set up");
  char probe[16];
  // Formatted while the locale is in force, but checked only after the reset. A "0.5" here would
  // mean that the test proves nothing about decimal commas.
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  play(g, "e4 {+0.5} e5 {+1.25} Nf3 {-0.3}");
  tb.Clear();
  g.WriteScoreGraph(tb);
  // The locale belongs to the whole process, so it is reset before the checks; otherwise later
  // tests would also format numbers with a comma.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_STREQ(probe, "0,5");  // the locale is really in force
  EXPECT_NE(std::string(tb.Text()).find("coordinates{ (1.5,1.25) (2.0,-0.30) (2.5,-0.30)};"),
            std::string::npos)
      << chosen << ": " << tb.Text();
}

TEST_F(LatexTest, DrawingCommandsAcceptOnlySquareNames) {
  tb.Clear();
  // Entries that do not fit are dropped whole: e9 and z9 are no squares, "star" is no known shape,
  // and the entries with braces leave nothing behind in the board options. In a list the first
  // entry kept sets the style and the next ones only change the colour, so Bd1h5 gives just
  // ",color=blue,markmoves=d1-h5".
  g.WriteLatexMarkup(tb,
                     "[%draw arrow,e2,e4,red] [%draw circle,d5,yellow3] [%draw disk,a1,G] "
                     "[%draw full,h8,firebrick] [%draw arrow,e2,e9,red] [%draw star,e4,red] "
                     "[%cal Ge2e4,Rz9e4,Bd1h5,Ge2e4}\\input{x}] [%csl Ge4,Y}x,Rh1] [%clk 0:01]");
  EXPECT_STREQ(tb.Text(),
               "\n"
               ",pgfstyle=straightmove,color=red,markmoves=e2-e4\n"
               ",pgfstyle=circle,padding=-0.1em,color=yellow,backfields=d5\n"
               ",pgfstyle={[fill]circle},padding=-0.1em,color=green,backfields=a1\n"
               ",pgfstyle=color,color=red,backfields=h8\n"
               ",pgfstyle=straightmove,color=green,markmoves=e2-e4\n"
               ",color=blue,markmoves=d1-h5\n"
               ",pgfstyle=circle,padding=-0.1em,color=green,backfields=e4\n"
               ",color=red,backfields=h1\n");

  // A drawing needs the bracket, the percent sign and the exact command word: "[%calx]" and a
  // plain "cal" do not count.
  struct {
    const char* comment;
    int drawing;
  } cases[] = {{"[%draw arrow,e2,e4,red]", 1},
               {"x [%cal Ge2e4]", 1},
               {"[%csl Ge4]", 1},
               {"[%clk 0:01]", 0},
               {"[%calx]", 0},
               {"cal Ge2e4", 0}};
  for (const auto& c : cases) EXPECT_EQ(commentHasDrawing(c.comment), c.drawing) << c.comment;
  EXPECT_EQ(commentHasDrawing(nullptr), 0);
  // Shades are reduced to a base colour. A name that is not recognised gives black, and "Red" with
  // a capital is one of these.
  EXPECT_STREQ(latexColourName("royalBlue3"), "blue");
  EXPECT_STREQ(latexColourName("Red"), "black");
}

TEST_F(LatexTest, TextFromTheGameIsEscaped) {
  // The braces that the replacements bring along must not be escaped again: a backslash becomes
  // "\textbackslash{}", not "\textbackslash\{\}". The empty group also keeps LaTeX from swallowing
  // a blank after the command.
  EXPECT_EQ(escapeLatexText("\\ { } $ ^ ~ # % & _ < > a"),
            "\\textbackslash{} \\{ \\} \\$ \\textasciicircum{} \\textasciitilde{} \\# \\% \\& \\_ "
            "$<$ $>$ a");
  g.SetWhite("A_B \\input{x} $^~#%&");
  g.SetEvent("E<1>");
  play(g, "e4");
  // Goes to the move just played, so the text passes through the comment path, while the names
  // above pass through the header.
  g.SetComment("see \\write18{rm} 50%");
  const std::string text = write(7);
  EXPECT_NE(
      text.find(
          "White: & A\\_B \\textbackslash{}input\\{x\\} \\$\\textasciicircum{}\\textasciitilde{}"
          "\\#\\%\\& &  & & E$<$1$>$\\\\\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("see \\textbackslash{}write18\\{rm\\} 50\\%\\\\[1ex]\n"), std::string::npos)
      << text;
  // The escaped form reads "\textbackslash{}input\{x\}", which does not contain the searched text,
  // so a match could only be a raw command.
  EXPECT_EQ(text.find("\\input{"), std::string::npos);
  EXPECT_EQ(text.find("\\write18{"), std::string::npos);
}

TEST_F(LatexTest, LimitsStopTheWalk) {
  play(g, "e4 e5 (c5 Nf3) Nf3");
  tb.Clear();
  WriterSettings settings;
  settings.format = TextFormat::Latex;
  settings.options = 7;
  g.WritePgnLimited(tb, settings, 5);
  // The walk leaves the game where it stopped: one variation deep at ply 2, which is after 1... c5
  // and before the variation's Nf3.
  EXPECT_EQ(g.depth, 1u);
  EXPECT_EQ(g.currentPly, 2u);
  // The result is written even when the walk is cut short.
  EXPECT_NE(std::string(tb.Text()).find("\\textbf{*}"), std::string::npos);
}

// xskak reads a NAG only directly after its move: however the lines wrap,
// no blank or line break comes between a move and its NAG texts.
TEST_F(LatexTest, NagsStayWithTheirMoves) {
  play(g, "e4 $1 e5 $5 Nf3 $12 Nc6 $30 Bb5 $6 a6 $48 Ba4 $2 Nf6 $31 O-O $3 Be7 $4 Re1 $49");
  // Each width moves the line ends to other places, so that breaks fall near many different moves.
  for (std::uint32_t width = 8; width <= 80; ++width) {
    tb.wrapWidth = width;
    const std::string all = write(7);
    // Drops the header. If no main line was written, find gives npos and substr throws, so the
    // test cannot pass on missing output.
    const std::string text = all.substr(all.find("\\mainline{"));  // the moves
    // NAGs appear either as "!" and "?" signs or as a group that opens with "{$".
    for (const char* nag : {"!", "?", "{$"}) {
      // The text begins with "\mainline{", so a match is never at index 0 and the character before
      // it can be read.
      for (std::size_t at = text.find(nag); at != std::string::npos; at = text.find(nag, at + 2))
        ASSERT_FALSE(std::isspace(static_cast<unsigned char>(text[at - 1])))
            << "width " << width << ":\n"
            << text;
    }
  }
}

}  // namespace
