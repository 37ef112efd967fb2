// The game text writer: PGN, HTML and colour mark-up (LaTeX is in
// core/latex_writer.cpp), NAG texts, piece-letter languages, format words
// and the escaping helpers.
//
// Item numbers: the writer's counter starts at 1 and rises once for every
// move written (and every null move skipped) and once for every variation
// opened; the colour mark-up shows them as links, and writing with a limit
// stops right after the item of that number, leaving the game there.
//
// The walk over the tree keeps an explicit stack of the lines it is inside,
// so a game nested any number of variations deep costs heap, not call stack.
#include "core/game_writer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dynamic_string.h"
#include "core/eco_code.h"
#include "core/game.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "core/white_space.h"

std::atomic<std::int32_t> languageIndex{0};

// ---------------------------------------------------------------------------
// Piece-letter languages

namespace {

// Per language the local letters of P, K, Q, R, B, N.
constexpr char kEnglishPieces[] = "PKQRBN";
constexpr const char* kLocalPieces[13] = {
    "PKQRBN",  // 0 en
    "PRDTFC",  // 1 fr
    "PRDTAC",  // 2 es
    "BKDTLS",  // 3 de
    "PRDTAC",  // 4 it
    "pKDTLP",  // 5 ne
    "PKDVSJ",  // 6 cz
    "GKVBFH",  // 7 hu
    "BKDTLS",  // 8 no
    "BKDTLS",  // 9 sw
    "SPB[AI",  // 10 gr
    "PSVKFA",  // 11 tr
    "PRDTBC",  // 12 po
};

const char* localPieces(std::int32_t language) {
  if (language <= 0 || language > 12) return nullptr;
  return kLocalPieces[language];
}

}  // namespace

char translatePieceLetter(char letter, std::int32_t language) {
  const char* local = localPieces(language);
  if (local == nullptr || letter == '\0') return letter;
  const char* p = std::strchr(kEnglishPieces, letter);
  return p != nullptr ? local[p - kEnglishPieces] : letter;
}

void translateSanPieces(char* san, std::int32_t language) {
  const char* local = localPieces(language);
  if (local == nullptr || san == nullptr) return;
  for (char* c = san; *c != '\0'; ++c) {
    if (*c < 'A' || *c > 'Z') continue;
    const char* p = std::strchr(kEnglishPieces, *c);
    if (p != nullptr) *c = local[p - kEnglishPieces];
  }
}

// ---------------------------------------------------------------------------
// NAG texts

namespace {

struct NagText {
  std::uint8_t nag;
  const char* text;
};

constexpr NagText kNagSymbols[] = {
    {1, "!"},
    {2, "?"},
    {3, "!!"},
    {4, "??"},
    {5, "!?"},
    {6, "?!"},
    {7, "forced"},
    {8, "\u25A1"},
    {9, "worst"},
    {10, "="},
    {11, "="},
    {12, "\u21B9"},
    {13, "~"},
    {14, "+="},
    {15, "=+"},
    {16, "+/-"},
    {17, "-/+"},
    {18, "+-"},
    {19, "-+"},
    {20, "+--"},
    {21, "--+"},
    {22, "\u2299"},
    {23, "\u2299"},
    {24, "\u25EF"},
    {25, "\u25EF"},
    {26, "\u25EF\u25EF"},
    {27, "\u25EF\u25EF"},
    {28, "\u25EF\u25EF\u25EF"},
    {29, "\u25EF\u25EF\u25EF"},
    {30, "\u21BB"},
    {31, "\u21BA"},
    {32, "\u21BB\u21BB"},
    {33, "\u21BA\u21BA"},
    {34, "\u21BB\u21BB\u21BB"},
    {35, "\u21BA\u21BA\u21BA"},
    {36, "\u2191"},
    {37, "\u2193"},
    {38, "\u21D1"},
    {39, "\u21D3"},
    {40, "\u2192"},
    {41, "\u2190"},
    {42, "&/-"},
    {43, "&/+"},
    {44, "=/&"},
    {45, "=/&"},
    {46, "+/&"},
    {47, "-/&"},
    {48, "\u229E"},
    {49, "\u229E"},
    {50, "\u229E\u229E"},
    {51, "\u229E\u229E"},
    {52, "\u229E\u229E\u229E"},
    {53, "\u229E\u229E\u229E"},
    {54, "\u27E9"},
    {55, "\u27E9"},
    {56, "\u27EB"},
    {57, "\u27EB"},
    {58, "\u22D9"},
    {59, "\u22D9"},
    {60, "\u27E8"},
    {61, "\u27E8"},
    {62, "\u27EA"},
    {63, "\u27EA"},
    {64, "\u22D8"},
    {65, "\u22D8"},
    {92, "\u2197"},
    {93, "\u2196"},
    {96, "\u21C8"},
    {97, "\u21CA"},
    {130, "\u21C4"},
    {131, "\u21C6"},
    {132, "\u21C4\u21C4"},
    {133, "\u21C6\u21C6"},
    {134, "\u21C4\u21C4\u21C4"},
    {135, "\u21C6\u21C6\u21C6"},
    {136, "\u2295"},
    {137, "\u2296"},
    {138, "\u2295\u2295"},
    {139, "\u2296\u2296"},
    {140, "\u25B3"},
    {142, "\u2313"},
    {144, "R"},
    {145, "RR"},
    {146, "N"},
    {147, "\u00D7"},
    {148, "\u22A5"},
    {149, "\u27FA"},
    {150, "\u21D7"},
    {151, "\u25EB"},
    {153, "\u25E8"},
    {154, "\u22B6"},
    {190, "\u01C1"},
    {191, "\u2841"},
    {192, "\u26AF"},
    {193, "\u26AE"},
    {201, "D"},
    {210, "\u2014"},
    {211, "#"},
    {212, "\u26A8"},
    {213, "$213"},
    {214, "\u230A"},
    {215, "\u230B"},
};

// The LaTeX forms; every NAG not listed has an empty form.
constexpr NagText kNagLatex[] = {
    {1, "!"},
    {2, "?"},
    {3, "!!"},
    {4, "??"},
    {5, "!?"},
    {6, "?!"},
    {7, "forced"},
    {8, " \\xskakcomment{\\onlymove}"},
    {9, "worst"},
    {10, " \\xskakcomment{\\equal}"},
    {12, "{$\\leftrightarrows$}"},
    {13, " \\xskakcomment{\\unclear}"},
    {14, " \\xskakcomment{\\wbetter}"},
    {15, " \\xskakcomment{\\bbetter}"},
    {16, " \\xskakcomment{\\wupperhand}"},
    {17, " \\xskakcomment{\\bupperhand}"},
    {18, " \\xskakcomment{\\wdecisive}"},
    {19, " \\xskakcomment{\\bdecisive}"},
    {22, " \\xskakcomment{\\zugzwang}"},
    {23, " \\xskakcomment{\\zugzwang}"},
    {26, " \\xskakcomment{\\moreroom}"},
    {30, "{$\\circlearrowleft$}"},
    {31, "{$\\circlearrowright$}"},
    {35, " \\xskakcomment{\\devadvantage}"},
    {36, " \\xskakcomment{\\withinit}"},
    {40, " \\xskakcomment{\\withattack}"},
    {44, " \\xskakcomment{\\compensation}"},
    {48, "{$\\boxplus$}"},
    {49, "{$\\boxplus$}"},
    {50, " \\xskakcomment{\\centre}"},
    {51, " \\xskakcomment{\\centre}"},
    {58, " \\xskakcomment{\\kside}"},
    {62, " \\xskakcomment{\\qside}"},
    {132, " \\xskakcomment{\\counterplay}"},
    {136, " \\xskakcomment{\\timelimit}"},
    {140, " \\xskakcomment{\\withidea}"},
    {142, " \\xskakcomment{\\betteris}"},
    {144, " \\xskakcomment{\\various}"},
    {145, " \\xskakcomment{\\comment}"},
    {146, " \\xskakcomment{\\novelty}"},
    {147, " \\xskakcomment{\\weakpt}"},
    {148, " \\xskakcomment{\\ending}"},
    {149, " \\xskakcomment{\\file}"},
    {150, " \\xskakcomment{\\diagonal}"},
    {151, " \\xskakcomment{\\bishoppair}"},
    {153, " \\xskakcomment{\\opposbishops}"},
    {154, " \\xskakcomment{\\samebishops}"},
    {190, " \\xskakcomment{\\etc}"},
    {191, " \\xskakcomment{\\doublepawns}"},
    {192, " \\xskakcomment{\\seppawns}"},
    {193, " \\xskakcomment{\\unitedpawns}"},
    {210, " \\xskakcomment{\\chesssee}"},
    {211, " \\xskakcomment{\\mate}"},
    {212, " \\xskakcomment{\\passedpawn}"},
    {213, " \\xskakcomment{\\morepawns}"},
    {214, " \\xskakcomment{\\with}"},
    {215, " \\xskakcomment{\\without}"},
};

template <std::size_t N>
const char* findNagText(const NagText (&table)[N], std::uint8_t nag) {
  for (const NagText& e : table)
    if (e.nag == nag) return e.text;
  return nullptr;
}

}  // namespace

const char* nagToText(std::uint8_t nag, TextFormat format, bool symbols, char* out) {
  // The diagram NAG's text, and what precedes a NAG's number.
  static constexpr PerFormat<const char*> kDiagram = {"D", "<i>(D)</i>", "", "D"};
  static constexpr PerFormat<const char*> kNumberPrefix = {"", "", "\\", ""};
  out[0] = '\0';
  if (nag == 0) return out;
  if (!symbols) {
    std::snprintf(out, 48, "%s$%d", kNumberPrefix[format], nag);
    return out;
  }
  if (nag > 215) {
    std::snprintf(out, 48, "$%i", nag);
    return out;
  }
  if (nag == 201) {
    std::snprintf(out, 48, "%s", kDiagram[format]);
    return out;
  }
  if (format == TextFormat::Latex) {
    const char* t = findNagText(kNagLatex, nag);
    std::snprintf(out, 48, "%s", t != nullptr ? t : "");
    return out;
  }
  const char* t = findNagText(kNagSymbols, nag);
  if (t != nullptr)
    std::snprintf(out, 48, "%s", t);
  else
    std::snprintf(out, 48, "$%d", nag);
  return out;
}

namespace {

struct NagWord {
  const char* text;
  std::uint8_t nag;
  bool prefix;  // the rest of the text is not examined
};

constexpr NagWord kNagWords[] = {
    {"!", 1, false},      {"!!", 3, false},      {"!?", 5, false},      {"?", 2, false},
    {"??", 4, false},     {"?!", 6, false},      {"=", 10, false},      {"=+", 15, false},
    {"=/+", 15, true},    {"=/&", 44, true},     {"~=", 44, false},     {"+=", 14, true},
    {"+/=", 14, true},    {"+/-", 16, true},     {"+-", 18, false},     {"+--", 20, true},
    {"+>", 40, true},     {"-/+", 17, true},     {"-+", 19, true},      {"--+", 21, true},
    {"--", 210, false},   {"->", 41, true},      {"/", 150, false},     {"/\\", 140, false},
    {"(_)", 142, false},  {"(_", 142, true},     {"<", 60, false},      {"<<", 62, false},
    {"<<<", 64, false},   {"<+>", 130, false},   {"<->", 131, false},   {"<++>", 132, false},
    {"<-->", 133, false}, {"<+++>", 134, false}, {"<--->", 135, false}, {"<=>", 149, false},
    {">", 54, false},     {">>", 56, false},     {">>>", 58, false},    {"[]", 8, false},
    {"[+]", 48, false},   {"[++]", 50, false},   {"BB", 151, true},     {"Bb", 153, true},
    {"D", 201, false},    {"N", 146, false},     {"R", 144, false},     {"RR", 145, true},
    {"ZZ", 22, true},     {"zz", 23, true},      {"x", 147, true},      {"_|_", 148, false},
    {"_|", 215, false},   {"o-o", 192, false},   {"oo", 193, false},    {"o^", 212, false},
    {"||", 190, false},   {"|_", 214, false},
};

}  // namespace

std::uint8_t nagFromText(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  const char* digits = nullptr;
  if (text[0] == '$' && text[1] >= '0' && text[1] <= '9') digits = text + 1;
  if (text[0] >= '0' && text[0] <= '9') digits = text;
  if (digits != nullptr) {
    unsigned value = 0;
    for (const char* c = digits; *c >= '0' && *c <= '9'; ++c) {
      value = value * 10 + static_cast<unsigned>(*c - '0');
      if (value > 255) return 0;  // no such NAG
    }
    return static_cast<std::uint8_t>(value);
  }
  // "~" alone or followed by anything but "=".
  if (text[0] == '~' && text[1] != '=') return 13;
  // The longest word that matches: exactly, or as a prefix for the words
  // after which nothing more is examined.
  std::size_t bestLength = 0;
  std::uint8_t best = 0;
  for (const NagWord& w : kNagWords) {
    const std::size_t n = std::strlen(w.text);
    if (std::strncmp(text, w.text, n) != 0) continue;
    if (!w.prefix && text[n] != '\0') continue;
    if (n > bestLength) {
      bestLength = n;
      best = w.nag;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Format words and the PGN tag value's escaping

bool gameFormatFromWord(const char* word, TextFormat* format) {
  if (word == nullptr) return false;
  static constexpr struct {
    const char* name;
    TextFormat format;
  } kWords[] = {{"Plain", TextFormat::Plain},
                {"PGN", TextFormat::Plain},
                {"HTML", TextFormat::Html},
                {"Latex", TextFormat::Latex},
                {"Color", TextFormat::Colour}};
  for (const auto& w : kWords) {
    if (stringIsPrefixNoCase(word, w.name)) {
      if (format != nullptr) *format = w.format;
      return true;
    }
  }
  return false;
}

std::string escapePgnTagValue(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Comments

namespace {

bool isAllWhite(const std::string& s) {
  for (char c : s)
    if (!isWhiteSpace(c)) return false;
  return true;
}

}  // namespace

// The comment as the option bits want it written.
static std::string processComment(std::uint32_t options, const char* comment) {
  std::string text = comment != nullptr ? comment : "";
  if (options & WRITE_NoMarkCodes) {
    std::vector<char> buf(text.size() + kClockTextRoom + 1, '\0');
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    if (options & WRITE_NoClocks) stripClockAnnotations(buf.data());
    if (options & WRITE_KeepClocks)
      keepClockOnly(buf.data(), buf.size());
    else
      stripAllAnnotations(buf.data());
    return std::string(buf.data());
  }
  if (options & (WRITE_NoClocks | WRITE_StripBraces)) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    if (options & WRITE_NoClocks) stripClockAnnotations(buf.data());
    if (options & WRITE_StripBraces) replaceBracesWithParens(buf.data());
    return std::string(buf.data());
  }
  return text;
}

// With 0x400 and 0x8000: a comment that holds a clock and nothing else.
static bool isClockOnlyComment(std::uint32_t options, const char* comment) {
  if ((options & (WRITE_NoMarkCodes | WRITE_KeepClocks)) != (WRITE_NoMarkCodes | WRITE_KeepClocks))
    return false;
  if (comment == nullptr) return false;
  std::vector<char> buf(comment, comment + std::strlen(comment) + 1);
  if (options & WRITE_NoClocks) stripClockAnnotations(buf.data());
  stripAllAnnotations(buf.data());
  if (!strIsBlank(buf.data())) return false;
  return !processComment(options, comment).empty();
}

// An empty line ends a game in PGN: inside a comment, white space that holds
// several line ends becomes one line end.
static std::string joinEmptyLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!isWhiteSpace(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    unsigned lineEnds = 0;
    for (; end < text.size() && isWhiteSpace(text[end]); ++end) lineEnds += text[end] == '\n';
    if (lineEnds >= 2)
      out += '\n';
    else
      out.append(text, i, end - i);
    i = end;
  }
  return out;
}

bool Game::IsCommentBlank(const char* comment, std::uint32_t options) {
  if (comment == nullptr || comment[0] == '\0') return true;
  if (options & (WRITE_NoMarkCodes | WRITE_NoClocks))
    return isAllWhite(processComment(options, comment));
  return false;
}

// ---------------------------------------------------------------------------
// The writer of PGN, HTML and colour mark-up

namespace {

// The figurines of K, Q, R, B, N, P (U+2654 to U+2659).
constexpr char kFigurineLetters[] = "KQRBNP";
constexpr const char* kFigurines[] = {"\u2654", "\u2655", "\u2656", "\u2657", "\u2658", "\u2659"};

// Number of characters (UTF-8 code points) of a text.
unsigned displayLength(const char* s) {
  unsigned n = 0;
  for (; *s != '\0'; ++s)
    if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80) ++n;
  return n;
}

std::string formatNumber(const char* fmt, unsigned value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

// The mark-up strings of one format, chosen once per writing; an empty
// string writes nothing. Texts written with Put may hold line ends; the
// rest are single words, or texts with blanks where noted. Where a format
// does different work (HTML diagrams, colour's own indentation, PGN's rules
// against empty lines), the writer branches instead.
struct GameMarkup {
  const char* headerOpen;   // Put
  const char* headerClose;  // Put, before the header's last line end
  const char* lineEnd;      // Put, never dropped
  const char* tagsOpen;     // around the header's tags and the result
  const char* tagsClose;
  // The short header: its block, and the texts (with blanks) between its fields.
  const char* centreOpen;
  const char* centreClose;
  const char* playersSeparator;
  const char* playersEnd;
  const char* roundOpen;
  const char* afterEvent;
  const char* fieldSeparator;
  // The moves, the main line's bold, the result.
  const char* movesOpen;
  const char* bold;
  const char* boldEnd;
  const char* resultOpen;
  const char* resultClose;
  // Column mode: the table's role texts (Put), and the blanks after "..."
  // in a row that starts with Black's move.
  const char* tableStart;
  const char* rowStart;
  const char* cellSeparator;
  const char* rowEnd;
  const char* tableEnd;
  const char* blackCellPad;
  // Around one move (a format with the item number), its NAGs, a comment
  // (a format with the item number: the colour mark-up links them).
  const char* moveOpen;
  const char* moveClose;
  const char* nagsOpen;
  const char* nagsClose;
  const char* commentOpen;
  const char* commentClose;
  // Around a main-line comment on its own, indented line (not colour).
  const char* commentIndentOpen;
  const char* commentIndentClose;
  // Around the main line's variations of a move, one variation, and (not
  // colour) an indented variation.
  const char* variationsOpen;
  const char* variationsClose;
  const char* variationOpen;
  const char* variationClose;
  const char* variationIndentOpen;
  const char* variationIndentClose;
};

constexpr GameMarkup kPgnMarkup = {
    .headerOpen = "",
    .headerClose = "",
    .lineEnd = "\n",
    .tagsOpen = "",
    .tagsClose = "",
    .centreOpen = "",
    .centreClose = "",
    .playersSeparator = "   --   ",
    .playersEnd = "",
    .roundOpen = "  (Round ",
    .afterEvent = "  ",
    .fieldSeparator = "  ",
    .movesOpen = "",
    .bold = "",
    .boldEnd = "",
    .resultOpen = "",
    .resultClose = "",
    .tableStart = "\n",
    .rowStart = "\t",
    .cellSeparator = "\t",
    .rowEnd = "\n",
    .tableEnd = "\n",
    .blackCellPad = "        ",
    .moveOpen = "",
    .moveClose = "",
    .nagsOpen = "",
    .nagsClose = "",
    .commentOpen = "{",
    .commentClose = "}",
    .commentIndentOpen = "",
    .commentIndentClose = "",
    .variationsOpen = "",
    .variationsClose = "",
    .variationOpen = "",
    .variationClose = "",
    .variationIndentOpen = "",
    .variationIndentClose = "",
};

constexpr PerFormat<GameMarkup> kGameMarkup = {
    .plain = kPgnMarkup,
    .html =
        {
            .headerOpen = "<p><b>\n",
            .headerClose = "</b></p>\n",
            .lineEnd = "<br>\n",
            .tagsOpen = "",
            .tagsClose = "",
            .centreOpen = "<center>",
            .centreClose = "</center>",
            .playersSeparator = " &nbsp;&nbsp; -- &nbsp;&nbsp; ",
            .playersEnd = "<br>",
            .roundOpen = "&nbsp;&nbsp;(Round&nbsp;",
            .afterEvent = "&nbsp;&nbsp; ",
            .fieldSeparator = " &nbsp; &nbsp; ",
            .movesOpen = "<p>",
            .bold = "<b>",
            .boldEnd = "</b>",
            .resultOpen = "<b>",
            .resultClose = "</b><hr></p>",
            .tableStart = "<table width=\"50%\" cellpadding=5>\n",
            .rowStart = "<tr align=left>\n  <td width=\"15%\"><b>",
            .cellSeparator = "</b></td>\n  <td width=\"45%\" align=left><b>",
            .rowEnd = "</b></td>\n</tr>\n",
            .tableEnd = "</table>\n",
            .blackCellPad = "",
            .moveOpen = "",
            .moveClose = "",
            .nagsOpen = "",
            .nagsClose = "",
            .commentOpen = "{",
            .commentClose = "}",
            .commentIndentOpen = "</b><dl><dd>",
            .commentIndentClose = "</dl><b>",
            .variationsOpen = "",
            .variationsClose = "",
            .variationOpen = "",
            .variationClose = "",
            .variationIndentOpen = "<dl><dd>",
            .variationIndentClose = "</dl>",
        },
    // LaTeX has a writer of its own (core/latex_writer.cpp).
    .latex = kPgnMarkup,
    .colour =
        {
            .headerOpen = "",
            .headerClose = "",
            .lineEnd = "<br>",
            .tagsOpen = "<tag>",
            .tagsClose = "</tag>",
            .centreOpen = "",
            .centreClose = "",
            .playersSeparator = "   --   ",
            .playersEnd = "",
            .roundOpen = "  (Round ",
            .afterEvent = "  ",
            .fieldSeparator = "  ",
            .movesOpen = "",
            .bold = "",
            .boldEnd = "",
            .resultOpen = "<tag>",
            .resultClose = "</tag>",
            .tableStart = "<br>",
            .rowStart = "\t",
            .cellSeparator = "\t",
            .rowEnd = "<br>",
            .tableEnd = "\n",
            .blackCellPad = "        ",
            .moveOpen = "<m_%u>",
            .moveClose = "</m>",
            .nagsOpen = "<nag>",
            .nagsClose = "</nag>",
            .commentOpen = "<c_%u>",
            .commentClose = "</c>",
            .commentIndentOpen = "",
            .commentIndentClose = "",
            .variationsOpen = "<var>",
            .variationsClose = "</var>",
            .variationOpen = "<blue>",
            .variationClose = "</blue>",
            .variationIndentOpen = "",
            .variationIndentClose = "",
        },
};

// One writing of one game: the settings it was given, the item counter
// and the item numbers it finds for the caller's location.
class TextWriter {
 public:
  TextWriter(Game& game, TextBuffer& tb, MoveNode* location, const WriterSettings& settings,
             std::uint32_t options, std::uint32_t limit)
      : g_(game),
        tb_(tb),
        location_(location),
        format_(settings.format),
        m_(kGameMarkup[settings.format]),
        options_(options),
        diagramStyle_(settings.htmlDiagramStyle),
        language_(settings.language),
        limit_(limit) {}

  void WriteHeader();
  // The moves of the line at the location, with all variations.
  void WriteMoves(bool numberNext, bool insideConvertedComment);
  // The result after the moves.
  void WriteResult(const char* resultText);
  const WriterPlace& Place() const { return place_; }

 private:
  struct Line {
    bool numberNext;
    bool convertedHere;  // a converted null-move comment was opened in this line
    bool inVariations;   // writing the variations of the current move
    std::uint32_t nextVariation;
    bool commentOnOwnLine;  // the current move's comment went on its own line
  };

  bool Html() const { return format_ == TextFormat::Html; }
  bool Colour() const { return format_ == TextFormat::Colour; }
  bool Pgn() const { return format_ == TextFormat::Plain; }
  bool ColumnMode() const { return (options_ & WRITE_Column) && g_.depth == 0; }
  // The main line is written in bold (HTML's bold strings); in column mode
  // its cells carry the bold themselves, so the main line opens none around
  // the table.
  bool MainBold() const { return g_.depth == 0 && !(options_ & WRITE_Column); }

  // An empty mark-up string writes nothing (and costs no call).
  void Word(const char* w) {
    if (w[0] != '\0') tb_.PrintWord(w);
  }
  void Word(const std::string& w) { Word(w.c_str()); }
  // A mark-up word that holds the item number (nothing when empty).
  void ItemWord(const char* format, unsigned item) {
    if (format[0] != '\0') Word(formatNumber(format, item));
  }
  void Text(const char* t) { tb_.PrintString(t); }
  void Text(const std::string& t) { tb_.PrintString(t.c_str()); }
  // Text from the game (names, tag values), escaped for the format.
  void Untrusted(const char* t) { Text(escapeText(format_, t)); }
  void Space() { tb_.PrintSpace(); }
  // Mark-up with line ends: its words, and each '\n' as a line break of the
  // buffer; for the column table's role texts a PGN line end at the start
  // of a line is dropped, as an empty line would end the game.
  void Put(const char* markup, bool tableRole = false);
  void LineEnd() { Put(m_.lineEnd); }
  void TagLine(const char* name, const char* value);
  void WriteShortHeader(const char* resultText);
  void WriteTags(const char* resultText);

  // Column mode (main line only).
  void WriteTableStart() { Put(m_.tableStart, true); }
  void WriteRowStart() { Put(m_.rowStart, true); }
  void WriteCellSeparator() { Put(m_.cellSeparator, true); }
  void WriteRowEnd() { Put(m_.rowEnd, true); }
  void WriteTableEnd() { Put(m_.tableEnd, true); }
  void CloseRow();

  void BeginLine(Line& line);
  void EndLine(Line& line);
  // Steps of one move; false when the walk stops.
  bool WriteMove(Line& line);
  void WriteMoveNumber(bool blackMove);
  // The move's SAN as written (figurines or the piece letters' language).
  std::string MoveText(const MoveNode* m) const;
  // The NAGs; adds the characters written to cellChars. True when one of
  // them asks for a diagram.
  bool WriteNags(const MoveNode* m, unsigned& cellChars);
  void WriteDiagram(Line& line);
  void BeginVariations(Line& line);
  void OpenVariation(Line& line);
  void CloseVariation(Line& line);
  void EndVariations(Line& line);
  void FinishMove(Line& line);

  void WriteMoveComment(Line& line, MoveNode* m);
  // One comment after option processing, in the format's comment mark-up
  // (PGN's braces left out inside a converted null-move comment).
  void WriteComment(const char* comment);
  bool CommentBlank(const char* comment) const { return Game::IsCommentBlank(comment, options_); }
  bool LimitReached() const { return limit_ != 0 && moveCount_ >= limit_; }

  Game& g_;
  TextBuffer& tb_;
  MoveNode* location_;
  TextFormat format_;
  const GameMarkup& m_;
  std::uint32_t options_;
  std::uint32_t diagramStyle_;
  std::int32_t language_;
  std::uint32_t limit_;          // stop after the item of this number; 0 no limit
  std::uint32_t moveCount_ = 1;  // the item counter
  WriterPlace place_;
  bool convertedOpen_ = false;  // a converted null-move comment is open
  // Column mode state of the main line.
  bool rowOpen_ = false;
  bool blackWritten_ = false;
  bool rowClosed_ = false;
  bool stopped_ = false;
};

void TextWriter::WriteComment(const char* comment) {
  std::string text = processComment(options_, comment);
  if (text.empty()) return;
  if (options_ & WRITE_OneLine)
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
  if (Pgn()) {
    text = joinEmptyLines(text);
    // PGN has no escape inside a comment: a '}' would end it early and the
    // rest would be read as moves. ')' is the nearest mark that reads back;
    // a '{' inside a comment reads back as it stands and is kept.
    for (char& c : text)
      if (c == '}') c = ')';
  }
  // Only PGN opens converted null-move comments.
  if (!convertedOpen_) ItemWord(m_.commentOpen, moveCount_);
  Text(escapeText(format_, text));
  if (!convertedOpen_) Word(m_.commentClose);
}

void TextWriter::Put(const char* markup, bool tableRole) {
  std::string piece;
  for (const char* c = markup;; ++c) {
    if (*c == '\n' || *c == '\0') {
      if (!piece.empty()) Word(piece);
      piece.clear();
      if (*c == '\0') break;
      if (!(tableRole && Pgn() && tb_.AtLineStart())) tb_.NewLine();
    } else {
      piece += *c;
    }
  }
}

void TextWriter::TagLine(const char* name, const char* value) {
  Word("[");
  Untrusted(name);
  Text(" \"");
  if (Pgn())
    Text(escapePgnTagValue(value));
  else
    Untrusted(value);
  Word("\"]");
  LineEnd();
}

void TextWriter::WriteHeader() {
  const char* resultText = gameResultTexts[g_.result & 3];
  Put(m_.headerOpen);
  if (options_ & WRITE_ShortHeader)
    WriteShortHeader(resultText);
  else
    WriteTags(resultText);
  Put(m_.headerClose);
  LineEnd();
}

void TextWriter::WriteShortHeader(const char* resultText) {
  char fen[256];
  char date[kDateTextSize];
  char eco[kEcoTextSize];
  Word(m_.centreOpen);
  Word(m_.tagsOpen);
  Untrusted(g_.GetWhite());
  if (g_.whiteElo) Text(formatNumber("  (%u)", g_.whiteElo));
  Text(m_.playersSeparator);
  Untrusted(g_.GetBlack());
  if (g_.blackElo) Text(formatNumber("  (%u)", g_.blackElo));
  Word(m_.playersEnd);
  LineEnd();
  Untrusted(g_.GetEvent());
  if (g_.GetRound()[0] != '\0' && std::strcmp(g_.GetRound(), "?") != 0) {
    Text(m_.roundOpen);
    Untrusted(g_.GetRound());
    Word(")");
  }
  Text(m_.afterEvent);
  if (g_.GetSite()[0] != '\0' && std::strcmp(g_.GetSite(), "?") != 0) {
    Untrusted(g_.GetSite());
    Text(m_.fieldSeparator);
  }
  dateToText(g_.date, date);
  dateTextTrimUnknown(date);
  Word(date);
  Text(m_.fieldSeparator);
  Word(resultText);
  if (g_.eco != 0) {
    Text(m_.fieldSeparator);
    Word(ecoToString(g_.eco, eco, true));
  }
  LineEnd();
  Word(m_.tagsClose);
  if (g_.nonStandardStart && g_.startPosition != nullptr) {
    g_.startPosition->WriteFen(fen, 3);
    if (Html()) {
      Word("<br>");
      Text(fen);
      g_.startPosition->WriteHtmlDiagram(tb_, diagramStyle_, nullptr, false);
    } else {
      Text("Position: ");
      Text(fen);
      LineEnd();
    }
  }
  Word(m_.centreClose);
}

void TextWriter::WriteTags(const char* resultText) {
  char fen[256];
  char date[kDateTextSize];
  char eco[kEcoTextSize];
  const std::uint32_t savedWidth = tb_.wrapWidth;
  tb_.wrapWidth = 99999;
  Word(m_.tagsOpen);
  dateToText(g_.date, date);
  TagLine("Event", g_.GetEvent());
  TagLine("Site", g_.GetSite());
  TagLine("Date", date);
  TagLine("Round", g_.GetRound());
  TagLine("White", g_.GetWhite());
  TagLine("Black", g_.GetBlack());
  TagLine("Result", resultText);
  std::string whiteRatingTag, blackRatingTag;
  bool ecoWritten = false, eventDateWritten = false, flagsWritten = false;
  if (options_ & WRITE_Tags) {
    if (g_.whiteElo) {
      whiteRatingTag = std::string("White") + ratingWords[g_.whiteRatingType % kRatingTypeCount];
      TagLine(whiteRatingTag.c_str(), formatNumber("%u", g_.whiteElo).c_str());
    }
    if (g_.blackElo) {
      blackRatingTag = std::string("Black") + ratingWords[g_.blackRatingType % kRatingTypeCount];
      TagLine(blackRatingTag.c_str(), formatNumber("%u", g_.blackElo).c_str());
    }
    if (g_.eco != 0) {
      TagLine("ECO", ecoToString(g_.eco, eco, true));
      ecoWritten = true;
    }
    if (g_.eventDate != 0) {
      TagLine("EventDate", dateToText(g_.eventDate, date));
      eventDateWritten = true;
    }
    if ((options_ & WRITE_KordFlags) && g_.flagLetters[0] != '\0') {
      TagLine("KordFlags", g_.flagLetters);
      flagsWritten = true;
    }
    const bool writesFen = g_.nonStandardStart && g_.startPosition != nullptr;
    static constexpr const char* kStandardNames[] = {"Event", "Site",  "Date",   "Round",
                                                     "White", "Black", "Result", "FEN"};
    for (std::uint32_t i = 0; i < g_.extraTagCount; ++i) {
      const char* name = g_.extraTags[i].name.c_str();
      bool skip = false;
      for (const char* s : kStandardNames) skip = skip || std::strcmp(name, s) == 0;
      skip = skip || (!whiteRatingTag.empty() && whiteRatingTag == name);
      skip = skip || (!blackRatingTag.empty() && blackRatingTag == name);
      skip = skip || (ecoWritten && std::strcmp(name, "ECO") == 0);
      skip = skip || (eventDateWritten && std::strcmp(name, "EventDate") == 0);
      skip = skip || (flagsWritten && std::strcmp(name, "KordFlags") == 0);
      // SetUp announces a FEN tag; without one, readers reject the game.
      skip = skip || (!writesFen && std::strcmp(name, "SetUp") == 0);
      if (!skip) TagLine(name, g_.extraTags[i].value.c_str());
    }
  }
  if (g_.nonStandardStart && g_.startPosition != nullptr) {
    g_.startPosition->WriteFen(fen, 3);
    TagLine("FEN", fen);
  }
  Word(m_.tagsClose);
  tb_.wrapWidth = savedWidth;
}

void TextWriter::WriteResult(const char* resultText) {
  Word(m_.resultOpen);
  Word(resultText);
  Word(m_.resultClose);
  tb_.NewLine();
}

void TextWriter::CloseRow() {
  if (rowOpen_) {
    // After a comment on its own line a PGN row has nothing left to close:
    // a lone tab there would make a blank line, which ends the game.
    if (!blackWritten_ && !(Pgn() && tb_.AtLineStart())) WriteCellSeparator();
    WriteRowEnd();
    rowOpen_ = false;
  }
  WriteTableEnd();
  rowClosed_ = true;
}

void TextWriter::WriteMoves(bool numberNext, bool insideConvertedComment) {
  convertedOpen_ = insideConvertedComment;
  Word(m_.movesOpen);
  std::vector<Line> lines;
  lines.push_back(Line{numberNext, false, false, 0, false});
  BeginLine(lines.back());
  while (!lines.empty() && !stopped_) {
    Line& line = lines.back();
    if (line.inVariations) {
      MoveNode* m = g_.currentNode;
      if (line.nextVariation < m->variationCount) {
        OpenVariation(line);  // enters the variation
        lines.push_back(Line{true, false, false, 0, false});
        BeginLine(lines.back());
      } else {
        EndVariations(line);
        FinishMove(line);
      }
      continue;
    }
    if (g_.currentNode->marker != NODE_Move) {
      EndLine(line);
      lines.pop_back();
      if (!lines.empty()) CloseVariation(lines.back());  // leaves the variation
      continue;
    }
    if (!WriteMove(line)) break;
    if ((options_ & WRITE_Variations) && g_.currentNode->variationCount > 0)
      BeginVariations(line);
    else
      FinishMove(line);
  }
}

void TextWriter::BeginLine(Line& line) {
  const bool mainLine = g_.depth == 0;
  if (mainLine) {
    if (MainBold()) Word(m_.bold);
    if (options_ & WRITE_Column) WriteTableStart();
  }
  MoveNode* first = g_.currentNode;
  if (Pgn() && (options_ & WRITE_ConvertNullMoves) && !convertedOpen_ &&
      first->marker == NODE_Move && first->move.IsNullMove() &&
      pieceType(first->move.piece) == KING) {
    Word("{");
    convertedOpen_ = true;
    line.convertedHere = true;
  }
  MoveNode* start = first->prev;
  if (start != nullptr && start->marker == NODE_LineStart && (options_ & WRITE_Comments) &&
      !CommentBlank(start->comment)) {
    WriteComment(start->comment);
    Space();
    if (mainLine && !(options_ & WRITE_OneLine)) {
      // When the blank itself broke a full line, a second break would leave
      // an empty line, and an empty line ends a game in PGN.
      if (!tb_.AtLineStart()) tb_.NewLine();
      if (Colour()) tb_.NewLine();
    }
  }
}

void TextWriter::EndLine(Line& line) {
  if (line.convertedHere) {
    Word("}");
    Space();
    convertedOpen_ = false;
  }
  if (g_.depth == 0) {
    if (MainBold()) Word(m_.boldEnd);
    if (options_ & WRITE_Column) WriteTableEnd();
  }
}

bool TextWriter::WriteMove(Line& line) {
  MoveNode* m = g_.currentNode;
  Position& pos = *g_.currentPosition;
  line.commentOnOwnLine = false;

  // The move after the caller's location; the limit.
  if (m == location_) place_.nextMoveNumber = moveCount_;
  if (LimitReached()) {
    stopped_ = true;
    return false;
  }
  // SAN, kept in the node.
  if (m->san[0] == '\0') pos.WriteSan(m->move, m->san, 2);
  const bool blackMove = pos.sideToMove == BLACK;
  const bool nullMove = m->move.IsNullMove() && pieceType(m->move.piece) == KING;

  unsigned cellChars = 0;
  // Null moves are not written in HTML, nor in PGN that converts them.
  if (nullMove && (Html() || (Pgn() && (options_ & WRITE_ConvertNullMoves)))) {
    if (Pgn() && !convertedOpen_) {
      Word("{");
      convertedOpen_ = true;
      line.convertedHere = true;
    }
    ++moveCount_;
    line.numberNext = true;
  } else {
    const std::uint32_t item = ++moveCount_;
    ItemWord(m_.moveOpen, item);
    if (line.numberNext || !blackMove) WriteMoveNumber(blackMove);
    // Item numbers of the caller's location.
    MoveNode* lastPlayed = location_ != nullptr ? location_->prev : nullptr;
    if (lastPlayed != nullptr && lastPlayed->marker == NODE_Move && m == lastPlayed)
      place_.currentMoveNumber = item;
    if (m == location_) place_.nextMoveNumber = item;
    if (ColumnMode()) {
      WriteCellSeparator();
      if (blackMove) blackWritten_ = true;
    }
    const std::string text = MoveText(m);
    Word(text);
    Word(m_.moveClose);
    cellChars = displayLength(text.c_str());
    line.numberNext = false;
  }

  const bool diagram = WriteNags(m, cellChars);
  // Column cells are 12 characters wide.
  if (ColumnMode() && !Html()) {
    unsigned blanks = cellChars < 12 ? 12 - cellChars : 1;
    while (blanks-- > 0) Space();
  } else {
    Space();
  }
  // Diagrams (HTML): NAG 201 or a comment starting with '#'.
  if (diagram ||
      (Html() && (options_ & WRITE_Comments) && m->comment != nullptr && m->comment[0] == '#'))
    WriteDiagram(line);
  if ((options_ & WRITE_Comments) && !CommentBlank(m->comment)) WriteMoveComment(line, m);
  // The limit reached after this move.
  if (LimitReached()) {
    g_.StepForward();
    stopped_ = true;
    return false;
  }
  return true;
}

void TextWriter::WriteMoveNumber(bool blackMove) {
  const unsigned moveNumber = g_.currentPosition->ply / 2u + 1u;
  if (!ColumnMode()) {
    Word(formatNumber(blackMove ? "%u..." : "%u.", moveNumber));
    if (options_ & WRITE_SpaceAfterNumber) Space();
    return;
  }
  // A comment written inside the row leaves it open; HTML closes it before
  // the next, so that rows and their bold cells stay nested.
  if (Html() && rowOpen_) {
    if (!blackWritten_) WriteCellSeparator();
    WriteRowEnd();
  }
  WriteRowStart();
  rowOpen_ = true;
  blackWritten_ = false;
  Word(formatNumber("%4u.", moveNumber));
  if (blackMove) {
    WriteCellSeparator();
    Word("...");
    Word(m_.blackCellPad);
  }
}

std::string TextWriter::MoveText(const MoveNode* m) const {
  char san[kSanSize];
  std::memcpy(san, m->san, kSanSize);
  std::string text;
  if (Colour() && (options_ & WRITE_Unicode)) {
    for (const char* c = san; *c != '\0'; ++c) {
      const char* p = std::strchr(kFigurineLetters, *c);
      if (p != nullptr)
        text += kFigurines[p - kFigurineLetters];
      else
        text += *c;
    }
  } else {
    translateSanPieces(san, language_);
    text = san;
  }
  return text;
}

bool TextWriter::WriteNags(const MoveNode* m, unsigned& cellChars) {
  if (!(options_ & WRITE_Comments) || m->nagCount == 0) return false;
  bool diagram = false;
  Word(m_.nagsOpen);
  char nagText[48];
  for (unsigned i = 0; i < m->nagCount && i < kMaxNags; ++i) {
    nagToText(m->nags[i], format_, (options_ & WRITE_Symbols) != 0, nagText);
    if (!(i == 0 && (nagText[0] == '!' || nagText[0] == '?'))) {
      Space();
      ++cellChars;
    }
    Word(nagText);
    cellChars += displayLength(nagText);
    if (Html() && m->nags[i] == 201) diagram = true;
  }
  Word(m_.nagsClose);
  return diagram;
}

void TextWriter::WriteDiagram(Line& line) {
  if (ColumnMode()) CloseRow();
  if (MainBold()) Word(m_.boldEnd);
  g_.StepForward();
  g_.currentPosition->WriteHtmlDiagram(tb_, diagramStyle_, nullptr, false);
  g_.StepBack();
  if (MainBold()) Word(m_.bold);
  line.numberNext = true;
}

void TextWriter::WriteMoveComment(Line& line, MoveNode* m) {
  if (Pgn() && (options_ & WRITE_ConvertNullMoves) && !convertedOpen_) {
    const MoveNode* next = m->next;
    if (next != nullptr && next->marker == NODE_Move && next->move.IsNullMove() &&
        pieceType(next->move.piece) == KING &&
        (next->variationCount == 0 || !(options_ & WRITE_Variations))) {
      Word("{");
      convertedOpen_ = true;
      line.convertedHere = true;
    }
  }
  const bool clockOnly = isClockOnlyComment(options_, m->comment);
  if (g_.depth == 0 && (options_ & WRITE_IndentComments) && !clockOnly) {
    if (Colour()) {
      Word("<br><ip1>");
      WriteComment(m->comment);
      Word("</ip1><br>");
    } else {
      Word(m_.commentIndentOpen);
      tb_.indent += 4;
      tb_.FreshLine();
      WriteComment(m->comment);
      tb_.indent -= 4;
      tb_.FreshLine();
      Word(m_.commentIndentClose);
    }
    line.commentOnOwnLine = true;
  } else {
    // A comment of the main line stands outside its bold.
    if (g_.depth == 0) Word(m_.boldEnd);
    WriteComment(m->comment);
    if (g_.depth == 0) Word(m_.bold);
    Space();
  }
  if (!clockOnly) line.numberNext = true;
}

void TextWriter::BeginVariations(Line& line) {
  if (ColumnMode()) CloseRow();
  if (g_.depth == 0) Word(m_.variationsOpen);
  if (options_ & WRITE_IndentVariations) {
    if (Colour()) {
      if (!line.commentOnOwnLine) Word("<br>");
    } else if (Html()) {
      LineEnd();
    }
  }
  line.inVariations = true;
  line.nextVariation = 0;
}

void TextWriter::OpenVariation(Line& line) {
  if (options_ & WRITE_IndentVariations) {
    if (Colour()) {
      Word(formatNumber("<ip%u>", g_.depth + 1));
    } else {
      tb_.indent += 4;
      tb_.FreshLine();
      Word(m_.variationIndentOpen);
    }
  }
  if (MainBold()) Word(m_.boldEnd);
  Word(m_.variationOpen);
  Word("(");
  ++moveCount_;
  g_.EnterVariation(line.nextVariation);
}

void TextWriter::CloseVariation(Line& line) {
  g_.LeaveVariation();
  Word(")");
  Word(m_.variationClose);
  if (MainBold()) Word(m_.bold);
  if (options_ & WRITE_IndentVariations) {
    if (Colour()) {
      Word(formatNumber("</ip%u>", g_.depth + 1));
      Word("<br>");
    } else {
      Word(m_.variationIndentClose);
      tb_.indent -= 4;
      tb_.FreshLine();
    }
  } else {
    Space();
  }
  ++line.nextVariation;
}

void TextWriter::EndVariations(Line& line) {
  line.inVariations = false;
  line.numberNext = true;
  if (g_.depth == 0) Word(m_.variationsClose);
}

void TextWriter::FinishMove(Line&) {
  if (ColumnMode()) {
    const bool blackMove = g_.currentPosition->sideToMove == BLACK;
    if (blackMove && rowOpen_) {
      WriteRowEnd();
      rowOpen_ = false;
    }
    if (rowClosed_) {
      WriteTableStart();
      rowClosed_ = false;
    }
  }
  g_.StepForward();
}

}  // namespace

WriterPlace Game::WritePgn(TextBuffer& tb, const WriterSettings& settings, std::uint32_t limit) {
  if (settings.format == TextFormat::Latex) return WriteLatex(tb, settings, limit);
  std::uint32_t options = settings.options;
  tb.newlineAsSpace = false;
  if (settings.format == TextFormat::Plain && (options & WRITE_OneLine))
    options &= ~(WRITE_IndentComments | WRITE_IndentVariations | WRITE_Column);
  else if (options & WRITE_Column)
    options |= WRITE_IndentComments | WRITE_IndentVariations;

  MoveNode* location = currentNode;
  TextWriter writer(*this, tb, location, settings, options, limit);
  writer.WriteHeader();

  if (limit == 0) SaveLocation();
  GoToStart();
  writer.WriteMoves(true, false);
  writer.WriteResult(gameResultTexts[result & 3]);

  if (limit == 0) RestoreLocation();
  return writer.Place();
}

void Game::AppendMoveText(DynamicString& out, std::uint16_t ply, std::uint32_t count) {
  SaveLocation();
  GoToPly(ply);
  out.AppendChar(' ');
  if (count != 0 && currentNode->marker == NODE_Move) {
    char san[kSanSize];
    char number[16];
    for (std::uint32_t i = 0; i < count && currentNode->marker == NODE_Move; ++i) {
      const bool black = currentPosition->sideToMove == BLACK;
      if (i == 0 || !black) {
        std::snprintf(number, sizeof number, black ? "%u..." : "%u.",
                      currentPosition->ply / 2u + 1u);
        if (i != 0) out.AppendChar(' ');
        out.Append(number);
      } else {
        out.AppendChar(' ');
      }
      if (currentNode->san[0] != '\0') {
        std::memcpy(san, currentNode->san, kSanSize);
      } else {
        currentPosition->WriteSan(currentNode->move, san, 1);
      }
      out.Append(san);
      StepForward();
    }
  }
  RestoreLocation();
}
