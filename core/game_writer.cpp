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

const char* nagToText(std::uint8_t nag, std::uint32_t format, bool symbols, char* out) {
  out[0] = '\0';
  if (nag == 0) return out;
  if (!symbols) {
    std::snprintf(out, 48, "%s$%d", format == FORMAT_Latex ? "\\" : "", nag);
    return out;
  }
  if (nag > 215) {
    std::snprintf(out, 48, "$%i", nag);
    return out;
  }
  if (nag == 201) {
    std::snprintf(out, 48, "%s",
                  format == FORMAT_Html    ? "<i>(D)</i>"
                  : format == FORMAT_Latex ? ""
                                           : "D");
    return out;
  }
  if (format == FORMAT_Latex) {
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
// Format words and escaping

bool gameFormatFromWord(const char* word, std::uint32_t* format) {
  if (word == nullptr) return false;
  static constexpr struct {
    const char* name;
    std::uint32_t format;
  } kWords[] = {{"Plain", FORMAT_Pgn},
                {"PGN", FORMAT_Pgn},
                {"HTML", FORMAT_Html},
                {"Latex", FORMAT_Latex},
                {"Color", FORMAT_Colour}};
  for (const auto& w : kWords) {
    if (stringIsPrefixNoCase(word, w.name)) {
      if (format != nullptr) *format = w.format;
      return true;
    }
  }
  return false;
}

std::string escapeColourText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '<')
      out += "<lt>";
    else if (*c == '>')
      out += "<gt>";
    else
      out += *c;
  }
  return out;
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

std::string escapeHtmlText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *c;
    }
  }
  return out;
}

std::string escapeLatexText(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '\\': out += "\\textbackslash{}"; break;
      case '{': out += "\\{"; break;
      case '}': out += "\\}"; break;
      case '$': out += "\\$"; break;
      case '^': out += "\\textasciicircum{}"; break;
      case '~': out += "\\textasciitilde{}"; break;
      case '#': out += "\\#"; break;
      case '%': out += "\\%"; break;
      case '&': out += "\\&"; break;
      case '_': out += "\\_"; break;
      case '<': out += "$<$"; break;
      case '>': out += "$>$"; break;
      default: out += *c;
    }
  }
  return out;
}

std::string escapeForFormat(std::uint32_t format, const char* text) {
  switch (format) {
    case FORMAT_Html: return escapeHtmlText(text);
    case FORMAT_Latex: return escapeLatexText(text);
    case FORMAT_Colour: return escapeColourText(text);
    default: return text != nullptr ? std::string(text) : std::string();
  }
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
        options_(options),
        diagramStyle_(settings.htmlDiagramStyle),
        language_(settings.language),
        limit_(limit) {}

  void WriteHeader();
  // The moves of the line at the location, with all variations.
  void WriteMoves(bool numberNext, bool insideConvertedComment);
  const WriterPlace& Place() const { return place_; }

 private:
  struct Line {
    bool numberNext;
    bool convertedHere;  // a converted null-move comment was opened in this line
    bool inVariations;   // writing the variations of the current move
    std::uint32_t nextVariation;
    bool commentOnOwnLine;  // the current move's comment went on its own line
  };

  bool Html() const { return format_ == FORMAT_Html; }
  bool Colour() const { return format_ == FORMAT_Colour; }
  bool Pgn() const { return format_ == FORMAT_Pgn; }
  bool ColumnMode() const { return (options_ & WRITE_Column) && g_.depth == 0; }
  // HTML writes the main line in bold; in column mode its cells carry the
  // bold themselves, so the main line opens none around the table.
  bool MainBold() const { return Html() && g_.depth == 0 && !(options_ & WRITE_Column); }

  void Word(const char* w) { tb_.PrintWord(w); }
  void Word(const std::string& w) { tb_.PrintWord(w.c_str()); }
  void Text(const char* t) { tb_.PrintString(t); }
  void Text(const std::string& t) { tb_.PrintString(t.c_str()); }
  // Text from the game (names, tag values), escaped for the format.
  void Untrusted(const char* t) { Text(escapeForFormat(format_, t)); }
  void Space() { tb_.PrintSpace(); }
  void LineEnd();
  void TagLine(const char* name, const char* value);

  // Column mode (main line only).
  void PutRole(const char* pgn, const char* html, const char* colour);
  void WriteTableStart() { PutRole("\n", "<table width=\"50%\" cellpadding=5>\n", "<br>"); }
  void WriteRowStart() { PutRole("\t", "<tr align=left>\n  <td width=\"15%\"><b>", "\t"); }
  void WriteCellSeparator() {
    PutRole("\t", "</b></td>\n  <td width=\"45%\" align=left><b>", "\t");
  }
  void WriteRowEnd() { PutRole("\n", "</b></td>\n</tr>\n", "<br>"); }
  void WriteTableEnd() { PutRole("\n", "</table>\n", "\n"); }
  void CloseRow();

  void BeginLine(Line& line);
  void EndLine(Line& line);
  // Steps of one move; false when the walk stops.
  bool WriteMove(Line& line);
  void BeginVariations(Line& line);
  void OpenVariation(Line& line);
  void CloseVariation(Line& line);
  void EndVariations(Line& line);
  void FinishMove(Line& line);

  void WriteMoveComment(Line& line, MoveNode* m);
  // One comment after option processing, between the opening and closing texts.
  void WriteComment(const char* open, const char* comment, const char* close);
  bool CommentBlank(const char* comment) const { return Game::IsCommentBlank(comment, options_); }
  bool LimitReached() const { return limit_ != 0 && moveCount_ >= limit_; }

  Game& g_;
  TextBuffer& tb_;
  MoveNode* location_;
  std::uint32_t format_;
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

void TextWriter::WriteComment(const char* open, const char* comment, const char* close) {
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
  if (Colour()) {
    Word(formatNumber("<c_%u>", moveCount_));
    Text(escapeColourText(text.c_str()));
    Word("</c>");
    return;
  }
  Word(open);
  Text(escapeForFormat(format_, text.c_str()));
  Word(close);
}

void TextWriter::PutRole(const char* pgn, const char* html, const char* colour) {
  const char* t = Html() ? html : Colour() ? colour : pgn;
  // The role texts hold tabs and line ends; write them piece by piece so a
  // line end becomes a line break of the buffer.
  std::string piece;
  for (const char* c = t;; ++c) {
    if (*c == '\n' || *c == '\0') {
      if (!piece.empty()) Word(piece);
      piece.clear();
      if (*c == '\0') break;
      // In PGN a table's line ends never leave an empty line: that would
      // end the game.
      if (!(Pgn() && tb_.AtLineStart())) tb_.NewLine();
    } else {
      piece += *c;
    }
  }
}

void TextWriter::LineEnd() {
  if (Html()) {
    Word("<br>");
    tb_.NewLine();
  } else if (Colour()) {
    Word("<br>");
  } else {
    tb_.NewLine();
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
  char fen[256];
  char date[kDateTextSize];
  char eco[kEcoTextSize];
  const char* resultText = gameResultTexts[g_.result & 3];

  if (Html()) {
    Word("<p><b>");
    tb_.NewLine();
  }
  if (options_ & WRITE_ShortHeader) {
    const char* sep = Html() ? " &nbsp; &nbsp; " : "  ";
    if (Html()) Word("<center>");
    if (Colour()) Word("<tag>");
    Untrusted(g_.GetWhite());
    if (g_.whiteElo) Text(formatNumber("  (%u)", g_.whiteElo));
    Text(Html() ? " &nbsp;&nbsp; -- &nbsp;&nbsp; " : "   --   ");
    Untrusted(g_.GetBlack());
    if (g_.blackElo) Text(formatNumber("  (%u)", g_.blackElo));
    if (Html()) Word("<br>");
    LineEnd();
    Untrusted(g_.GetEvent());
    if (g_.GetRound()[0] != '\0' && std::strcmp(g_.GetRound(), "?") != 0) {
      Text(Html() ? "&nbsp;&nbsp;(Round&nbsp;" : "  (Round ");
      Untrusted(g_.GetRound());
      Word(")");
    }
    Text(Html() ? "&nbsp;&nbsp; " : "  ");
    if (g_.GetSite()[0] != '\0' && std::strcmp(g_.GetSite(), "?") != 0) {
      Untrusted(g_.GetSite());
      Text(sep);
    }
    dateToText(g_.date, date);
    dateTextTrimUnknown(date);
    Word(date);
    Text(sep);
    Word(resultText);
    if (g_.eco != 0) {
      Text(sep);
      Word(ecoToString(g_.eco, eco, true));
    }
    LineEnd();
    if (Colour()) Word("</tag>");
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
    if (Html()) Word("</center>");
  } else {
    const std::uint32_t savedWidth = tb_.wrapWidth;
    tb_.wrapWidth = 99999;
    if (Colour()) Word("<tag>");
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
    if (Colour()) Word("</tag>");
    tb_.wrapWidth = savedWidth;
  }
  if (Html()) {
    Word("</b></p>");
    tb_.NewLine();
  }
  LineEnd();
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
    if (MainBold()) Word("<b>");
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
    const bool braces = !Colour() && !convertedOpen_;
    WriteComment(braces ? "{" : "", start->comment, braces ? "}" : "");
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
    if (MainBold()) Word("</b>");
    if (options_ & WRITE_Column) WriteTableEnd();
  }
}

bool TextWriter::WriteMove(Line& line) {
  MoveNode* m = g_.currentNode;
  Position& pos = *g_.currentPosition;
  line.commentOnOwnLine = false;

  // a. The move after the caller's location; the limit.
  if (m == location_) place_.nextMoveNumber = moveCount_;
  if (LimitReached()) {
    stopped_ = true;
    return false;
  }
  // b. SAN, kept in the node.
  if (m->san[0] == '\0') pos.WriteSan(m->move, m->san, 2);
  const bool blackMove = pos.sideToMove == BLACK;
  const bool nullMove = m->move.IsNullMove() && pieceType(m->move.piece) == KING;

  unsigned cellChars = 0;
  std::string text;
  // c. Null moves are not written in HTML, nor in PGN that converts them.
  if (nullMove && (Html() || (Pgn() && (options_ & WRITE_ConvertNullMoves)))) {
    if (Pgn() && !convertedOpen_) {
      Word("{");
      convertedOpen_ = true;
      line.convertedHere = true;
    }
    ++moveCount_;
    line.numberNext = true;
  } else {
    // d. The item number.
    const std::uint32_t item = ++moveCount_;
    if (Colour()) Word(formatNumber("<m_%u>", item));
    // e. The move number.
    const unsigned moveNumber = pos.ply / 2u + 1u;
    if (line.numberNext || !blackMove) {
      if (ColumnMode()) {
        // A comment written inside the row leaves it open; HTML closes it
        // before the next, so that rows and their bold cells stay nested.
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
          if (!Html()) Word("        ");
        }
      } else {
        Word(formatNumber(blackMove ? "%u..." : "%u.", moveNumber));
        if (options_ & WRITE_SpaceAfterNumber) Space();
      }
    }
    // f. Item numbers of the caller's location.
    MoveNode* lastPlayed = location_ != nullptr ? location_->prev : nullptr;
    if (lastPlayed != nullptr && lastPlayed->marker == NODE_Move && m == lastPlayed)
      place_.currentMoveNumber = item;
    if (m == location_) place_.nextMoveNumber = item;
    if (ColumnMode()) {
      WriteCellSeparator();
      if (blackMove) blackWritten_ = true;
    }
    // g. The move text.
    char san[kSanSize];
    std::memcpy(san, m->san, kSanSize);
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
    Word(text);
    if (Colour()) Word("</m>");
    cellChars = displayLength(text.c_str());
    line.numberNext = false;
  }

  // h. NAGs.
  bool diagram = false;
  if ((options_ & WRITE_Comments) && m->nagCount > 0) {
    if (Colour()) Word("<nag>");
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
    if (Colour()) Word("</nag>");
  }
  // i. Column cells are 12 characters wide.
  if (ColumnMode() && !Html()) {
    unsigned blanks = cellChars < 12 ? 12 - cellChars : 1;
    while (blanks-- > 0) Space();
  } else {
    Space();
  }
  // j. Diagrams (HTML): NAG 201 or a comment starting with '#'.
  if (Html() && (options_ & WRITE_Comments) && m->comment != nullptr && m->comment[0] == '#')
    diagram = true;
  if (diagram) {
    if (ColumnMode()) CloseRow();
    if (MainBold()) Word("</b>");
    g_.StepForward();
    g_.currentPosition->WriteHtmlDiagram(tb_, diagramStyle_, nullptr, false);
    g_.StepBack();
    if (MainBold()) Word("<b>");
    line.numberNext = true;
  }
  // k. The comment.
  if ((options_ & WRITE_Comments) && !CommentBlank(m->comment)) WriteMoveComment(line, m);
  // l. The limit reached after this move.
  if (LimitReached()) {
    g_.StepForward();
    stopped_ = true;
    return false;
  }
  return true;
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
  const bool braces = !Colour() && !convertedOpen_;
  const char* open = braces ? "{" : "";
  const char* close = braces ? "}" : "";
  if (g_.depth == 0 && (options_ & WRITE_IndentComments) && !clockOnly) {
    if (Colour()) {
      Word("<br><ip1>");
      WriteComment(open, m->comment, close);
      Word("</ip1><br>");
    } else {
      if (Html()) Word("</b><dl><dd>");
      tb_.indent += 4;
      tb_.FreshLine();
      WriteComment(open, m->comment, close);
      tb_.indent -= 4;
      tb_.FreshLine();
      if (Html()) Word("</dl><b>");
    }
    line.commentOnOwnLine = true;
  } else {
    if (Html() && g_.depth == 0) Word("</b>");
    WriteComment(open, m->comment, close);
    if (Html() && g_.depth == 0) Word("<b>");
    Space();
  }
  if (!clockOnly) line.numberNext = true;
}

void TextWriter::BeginVariations(Line& line) {
  if (ColumnMode()) CloseRow();
  if (Colour() && g_.depth == 0) Word("<var>");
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
      if (Html()) Word("<dl><dd>");
    }
  }
  if (MainBold()) Word("</b>");
  if (Colour()) Word("<blue>");
  Word("(");
  ++moveCount_;
  g_.EnterVariation(line.nextVariation);
}

void TextWriter::CloseVariation(Line& line) {
  g_.LeaveVariation();
  Word(")");
  if (Colour()) Word("</blue>");
  if (MainBold()) Word("<b>");
  if (options_ & WRITE_IndentVariations) {
    if (Colour()) {
      Word(formatNumber("</ip%u>", g_.depth + 1));
      Word("<br>");
    } else {
      if (Html()) Word("</dl>");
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
  if (Colour() && g_.depth == 0) Word("</var>");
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
  if (settings.format == FORMAT_Latex) return WriteLatex(tb, settings, limit);
  std::uint32_t options = settings.options;
  tb.newlineAsSpace = false;
  if (settings.format == FORMAT_Pgn && (options & WRITE_OneLine))
    options &= ~(WRITE_IndentComments | WRITE_IndentVariations | WRITE_Column);
  else if (options & WRITE_Column)
    options |= WRITE_IndentComments | WRITE_IndentVariations;

  MoveNode* location = currentNode;
  TextWriter writer(*this, tb, location, settings, options, limit);
  writer.WriteHeader();

  if (limit == 0) SaveLocation();
  GoToStart();
  if (settings.format == FORMAT_Html) tb.PrintWord("<p>");
  writer.WriteMoves(true, false);

  if (settings.format == FORMAT_Html) tb.PrintWord("<b>");
  if (settings.format == FORMAT_Colour) tb.PrintWord("<tag>");
  tb.PrintWord(gameResultTexts[result & 3]);
  if (settings.format == FORMAT_Html) tb.PrintWord("</b><hr></p>");
  if (settings.format == FORMAT_Colour) tb.PrintWord("</tag>");
  tb.NewLine();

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
