// The PGN reader: characters, lines, header tokens and tags, the move-text
// tokenizer, move text, comments and the conversion of finished games to
// UTF-8. See storage/pgn_parser.h for the token kinds and the guarantees.
#include "storage/pgn_parser.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/eco_code.h"
#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_writer.h"
#include "core/packed_date.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/string_pool.h"
#include "core/white_space.h"
#include "storage/charset_detector.h"
#include "storage/text_codec.h"

namespace {

constexpr int kNoBreakSpace = 0xA0;
constexpr int kMaxRating = 4000;

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// FNV-1a of a tag name (up to white space or the end).
constexpr std::uint32_t nameHash(const char* p) {
  std::uint32_t h = 2166136261u;
  for (; *p && !isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p)); ++p)
    h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h;
}
constexpr std::uint32_t kEventTagHash = nameHash("Event");

// A comment, a variation or a NAG may follow a word without a blank between
// them ("e4{good}", "Bb5+(5.Nc3)", "e4$1"): these characters end every move,
// sign and symbol word, so the comment or variation is never swallowed into
// the word.
constexpr bool isSelfDelimiting(int c) { return c == '{' || c == '}' || c == '(' || c == ';'; }

// The characters that end a word (given back): white space, A0, ')', and
// the self-delimiting '{', '}', '('; words of digits, signs, NAGs and symbols
// end at '.' too.
constexpr std::uint8_t kOtherWordStops = 1;
constexpr std::uint8_t kSymbolWordStops = 2;
struct WordStopTable {
  std::uint8_t v[256];
};
constexpr WordStopTable makeWordStops() {
  WordStopTable t{};
  for (int c = 0; c < 256; ++c) {
    const bool both = isWhiteSpaceOrNoBreak(c) || c == ')' || c == '{' || c == '}' || c == '(';
    t.v[c] = static_cast<std::uint8_t>((both ? kOtherWordStops | kSymbolWordStops : 0) |
                                       (c == '.' ? kSymbolWordStops : 0));
  }
  return t;
}
constexpr WordStopTable kWordStops = makeWordStops();

// The three bytes of a UTF-8 byte-order mark.
bool startsWithBom(const char* s) {
  return static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
         static_cast<unsigned char>(s[2]) == 0xBF;
}

// Copies at most max bytes of [src, src + n) into dst (NUL-ended), cutting
// before a UTF-8 continuation byte so that a valid text stays valid.
std::size_t copyCut(char* dst, const char* src, std::size_t n, std::size_t max) {
  if (n > max) {
    n = max;
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return n;
}

// Whether a text can change the detector: bytes below 0x7F score 0 in every
// table and never reach uchardet, so a text made only of them is not fed.
bool mayFeed(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x7F) return true;
  return false;
}

// A decimal rating: leading blanks skipped, digits read (saturating), the
// rest ignored; a text without digits reads as 0.
std::uint32_t parseRating(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  std::uint32_t v = 0;
  for (; isDigit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + static_cast<std::uint32_t>(*s - '0');
    if (v > 100000) v = 100000;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Name fields

const NameFieldAccessor nameFieldTable[5] = {
    {[](const Game& g) { return g.GetEvent(); }, [](Game& g, const char* t) { g.SetEvent(t); }},
    {[](const Game& g) { return g.GetSite(); }, [](Game& g, const char* t) { g.SetSite(t); }},
    {[](const Game& g) { return g.GetWhite(); }, [](Game& g, const char* t) { g.SetWhite(t); }},
    {[](const Game& g) { return g.GetBlack(); }, [](Game& g, const char* t) { g.SetBlack(t); }},
    {[](const Game& g) { return g.GetRound(); }, [](Game& g, const char* t) { g.SetRound(t); }},
};

void normalizePlayerName(char* name, std::size_t capacity) {
  if (name == nullptr || capacity == 0) return;
  // A blank written after a comma can make the name longer than it was, so
  // the result is built aside and cut to the capacity.
  std::string out;
  const char* src = name;
  while (*src == ' ') ++src;
  while (*src) {
    if (*src == ',') {
      out += *src++;
      while (*src == ' ') ++src;
      if (*src) out += ' ';
      continue;
    }
    out += *src++;
  }
  const std::size_t n = copyCut(name, out.data(), out.size(), capacity - 1);
  (void)n;
  strTrimRightChars(name, " \t");
  if (std::strncmp(name, "van ", 4) == 0) name[0] = 'V';
  if (std::strncmp(name, "Van Der ", 8) == 0 || std::strncmp(name, "Van Den ", 8) == 0 ||
      std::strncmp(name, "Van De ", 7) == 0)
    name[4] = 'd';
}

// ---------------------------------------------------------------------------
// Construction and sources

PgnParser::PgnParser() { Init(); }

void PgnParser::Init() {
  Destroy();
  source = nullptr;
  textStart = textCursor = nullptr;
  lineNumber = gameNumber = 0;
  endChar = 0;
  charsConsumed = 0;
  errorFile = nullptr;
  errorText = new DynamicString;
  errorText->Init(kPgnErrorTextInitial);
  errorCount = 0;
  state = PGNSTATE_BeforeTags;
  keepPreGameText = reportMissingResult = reportResultMismatch = commentNewlinesAsBlanks = 1;
  pushBackCount = 0;
  pendingTagLine_.clear();
  streamPos_ = streamEnd_ = 0;
  streamData_ = nullptr;
  nextBlock_ = nullptr;
  reachedEnd_ = false;
  previousChar_ = -2;
  lastLineDelta_ = 0;
  errorLogFull_ = false;
  tokenOverflow_ = false;
}

void PgnParser::InitStream(FileStream* stream) {
  Init();
  source = stream;
  endChar = -1;
  ResetCodec();
}

void PgnParser::InitText(const char* text) {
  Init();
  source = nullptr;
  textStart = textCursor = text ? text : "";
  endChar = 0;
  ResetCodec();
}

void PgnParser::Restart() {
  pushBackCount = 0;
  pendingTagLine_.clear();
  streamPos_ = streamEnd_ = 0;
  streamData_ = nullptr;
  nextBlock_ = nullptr;
  reachedEnd_ = false;
  previousChar_ = -2;
  lastLineDelta_ = 0;
  errorCount = 0;
  lineNumber = gameNumber = 0;
  charsConsumed = 0;
  keepPreGameText = reportMissingResult = reportResultMismatch = commentNewlinesAsBlanks = 1;
  ClearIgnoredTags();
  errorFile = nullptr;
  state = PGNSTATE_BeforeTags;
  tokenOverflow_ = false;
  compressedDamageLogged_ = false;
}

void PgnParser::SetSourceText(const char* text) {
  Restart();
  source = nullptr;
  textStart = textCursor = text ? text : "";
  endChar = 0;
  ResetCodec();
}

void PgnParser::SetSource(FileStream* stream) {
  Restart();
  source = stream;
  textStart = textCursor = nullptr;
  endChar = -1;
  if (SkipByteOrderMark())
    DestroyCodec();  // the input says it is UTF-8
  else
    ResetCodec();
}

void PgnParser::SetSourceBlocks(BlockSource next, bool utf8) {
  Restart();
  source = nullptr;
  textStart = textCursor = nullptr;
  endChar = -1;
  if (utf8)
    DestroyCodec();
  else
    ResetCodec();
  nextBlock_ = std::move(next);
}

std::uint8_t PgnParser::StickyEncodings() const {
  if (detector == nullptr) return 0;
  return std::uint8_t((detector->latin1Chosen ? STICKY_Latin1 : 0) |
                      (detector->cp1252Chosen ? STICKY_Cp1252 : 0) |
                      (detector->cp850Chosen ? STICKY_Cp850 : 0));
}

void PgnParser::SetStickyEncodings(std::uint8_t bits) {
  if (detector == nullptr) return;
  detector->latin1Chosen = (bits & STICKY_Latin1) != 0;
  detector->cp1252Chosen = (bits & STICKY_Cp1252) != 0;
  detector->cp850Chosen = (bits & STICKY_Cp850) != 0;
}

namespace {
void codecLog(void* user, const char* message, const char* detail) {
  static_cast<PgnParser*>(user)->LogError(message, detail);
}
}  // namespace

void PgnParser::SetTokenBufferSize(std::uint32_t size) {
  if (size < kPgnTokenBufferSize) size = kPgnTokenBufferSize;
  if (size == tokenBufferSize_) return;
  tokenBufferSize_ = size;
  tokenBuffer_.reset();
}

void PgnParser::ResetCodec() {
  if (codec == nullptr) {
    codec = new TextCodec;
    codec->Init();
    codec->SetLog(codecLog, this);
    detector = codec->detector;
  } else {
    detector->Restart();
  }
}

void PgnParser::DestroyCodec() {
  delete codec;
  codec = nullptr;
  detector = nullptr;
}

void PgnParser::Destroy() {
  delete errorText;
  errorText = nullptr;
  DestroyCodec();
  ClearIgnoredTags();
}

// ---------------------------------------------------------------------------
// Ignored tags

void PgnParser::AddIgnoredTag(const char* name) {
  if (name == nullptr || name[0] == '\0' || ignoredTagCount >= kPgnMaxIgnoredTags) return;
  ignoredTags[ignoredTagCount++] = strDuplicate(name);
}

void PgnParser::ClearIgnoredTags() {
  for (std::uint32_t i = 0; i < ignoredTagCount; ++i) {
    delete[] ignoredTags[i];
    ignoredTags[i] = nullptr;
  }
  ignoredTagCount = 0;
}

bool PgnParser::IsIgnoredTag(const char* name) const {
  for (std::uint32_t i = 0; i < ignoredTagCount; ++i)
    if (std::strcmp(ignoredTags[i], name) == 0) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Error log

void PgnParser::LogError(const char* message, const char* detail) {
  ++errorCount;
  if (message == nullptr) message = "";
  if (detail == nullptr) detail = "";
  char cut[kMaxErrorDetailLength + 1];
  copyCut(cut, detail, std::strlen(detail), kMaxErrorDetailLength);
  if (remarkSink_ != nullptr) {
    remarkSink_->push_back({gameNumber, lineNumber, std::string(message) + cut});
    return;
  }
  if (errorFile != nullptr) {
    std::fprintf(errorFile, "%s:(game %u, line %u) %s%s\n", source ? source->Name() : "",
                 gameNumber, lineNumber, message, cut);
    return;
  }
  AppendToLog(gameNumber, lineNumber, message, cut);
}

void PgnParser::AppendRemark(const PgnRemark& remark) {
  ++errorCount;
  AppendToLog(remark.game, remark.line, remark.text.c_str(), "");
}

void PgnParser::AppendToLog(std::uint32_t game, std::uint32_t line, const char* message,
                            const char* detail) {
  if (errorText == nullptr) return;
  char head[64];
  if (errorText->Length() >= kMaxErrorTextLength) {
    if (!errorLogFull_) {
      std::snprintf(head, sizeof head, "(game %u, line %u) ", game, line);
      errorText->Append3(head, kPgnLogFull, "\n");
      errorLogFull_ = true;
    }
    return;
  }
  errorLogFull_ = false;
  std::snprintf(head, sizeof head, "(game %u, line %u) ", game, line);
  errorText->Append4(head, message, detail, "\n");
}

// ---------------------------------------------------------------------------
// Character input

bool PgnParser::NextBlock() {
  streamPos_ = streamEnd_ = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  while (nextBlock_ && nextBlock_(&data, &length)) {
    if (length == 0) continue;
    streamData_ = data;
    streamEnd_ = length;
    return true;
  }
  nextBlock_ = nullptr;
  reachedEnd_ = true;
  return false;
}

int PgnParser::RefillStream() {
  if (nextBlock_) {
    if (!NextBlock()) {
      LogCompressedDamage();
      return -1;
    }
    streamPos_ = 1;
    return streamData_[0];
  }
  streamPos_ = streamEnd_ = 0;
  if (source == nullptr) {
    reachedEnd_ = true;
    return -1;
  }
  // A memory stream reads up to its capacity while its data ends earlier,
  // and it is cheap byte by byte; disk and gzip files are read in blocks.
  if (source->Kind() == StreamKind::Memory) return source->AtEnd() ? -1 : source->ReadByte();
  // One byte more for the NUL that ends the block for FastToken's scans.
  if (!streamBuffer_) streamBuffer_.reset(new std::uint8_t[kStreamBlockSize + 1]);
  std::uint32_t got = 0;
  source->ReadBytes(streamBuffer_.get(), kStreamBlockSize, &got);
  if (got == 0) {
    reachedEnd_ = true;
    // The end of what could be read: where a damaged gzip file is named,
    // so that the log places it after the last game read from it.
    LogCompressedDamage();
    return -1;
  }
  streamBuffer_[got] = 0;
  streamData_ = streamBuffer_.get();
  streamEnd_ = got;
  streamPos_ = 1;
  return streamData_[0];
}

void PgnParser::LogCompressedDamage() {
  const FileStream::GzipFailure* failure = blockFailure_ != nullptr ? blockFailure_
                                           : source != nullptr      ? source->GzipFailed()
                                                                    : nullptr;
  if (failure == nullptr || compressedDamageLogged_) return;
  compressedDamageLogged_ = true;
  char text[200];
  std::snprintf(text, sizeof text, "Error: the compressed file is %s (%s) at byte %llu of the file",
                failure->cutShort ? "cut short" : "damaged", failure->reason.c_str(),
                static_cast<unsigned long long>(failure->fileOffset));
  // Told even when the log is full: it says why the games around it are
  // wrong or missing.
  if (errorText != nullptr && errorFile == nullptr && errorText->Length() >= kMaxErrorTextLength) {
    ++errorCount;
    char head[64];
    std::snprintf(head, sizeof head, "(game %u, line %u) ", gameNumber, lineNumber);
    errorText->Append3(head, text, "\n");
    return;
  }
  LogError(text, "");
}

bool PgnParser::AtEnd() {
  if (pushBackCount > 0) return pushBack[pushBackCount - 1] == endChar;
  if (streamPos_ < streamEnd_) return false;
  if (nextBlock_) return !NextBlock();
  if (source != nullptr) return source->AtEnd();
  if (endChar != 0) {
    reachedEnd_ = true;
    return true;
  }
  return textCursor == nullptr || *textCursor == '\0';
}

bool PgnParser::ReadLine(char* buf, std::uint32_t size) {
  std::uint32_t len = 0;
  for (;;) {
    // The plain characters of the line straight from the input, in runs up
    // to the line end or the end of the text.
    if (pushBackCount == 0 && len + 1 < size) {
      const unsigned char* p;
      std::size_t n;
      if (TextInput()) {
        p = reinterpret_cast<const unsigned char*>(textCursor);
        n = std::strcspn(textCursor, "\r\n");
      } else {
        p = streamData_ + streamPos_;
        n = streamEnd_ - streamPos_;
        std::size_t i = 0;
        while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
        n = i;
      }
      n = std::min<std::size_t>(n, size - 1 - len);
      if (n > 0) {
        std::memcpy(buf + len, p, n);
        len += static_cast<std::uint32_t>(n);
        if (TextInput())
          textCursor += n;
        else
          streamPos_ += static_cast<std::uint32_t>(n);
        charsConsumed += n;
        previousChar_ = p[n - 1];
        lastLineDelta_ = 0;
      }
    }
    const int c = GetChar();
    if (c == endChar || c == '\n') break;
    if (c == '\r') {
      const int d = GetChar();
      if (d != '\n') UngetChar(d);
      break;
    }
    if (len + 1 >= size) {
      UngetChar(c);
      buf[len] = '\0';
      return false;
    }
    buf[len++] = static_cast<char>(c);
  }
  if (size > 0) buf[len] = '\0';
  return true;
}

void PgnParser::SkipRestOfLine() {
  for (;;) {
    const int c = GetChar();
    if (c == endChar || c == '\n') return;
    if (c == '\r') {
      const int d = GetChar();
      if (d != '\n') UngetChar(d);
      return;
    }
  }
}

int PgnParser::SkipByteOrderMark() {
  static constexpr int kBom[3] = {0xEF, 0xBB, 0xBF};
  int read[3];
  int n = 0;
  while (n < 3) {
    const int c = GetChar();
    read[n++] = c;
    if (c != kBom[n - 1]) break;
  }
  if (n == 3 && read[2] == kBom[2]) return 1;
  for (int i = n - 1; i >= 0; --i) UngetChar(read[i]);
  return 0;
}

// ---------------------------------------------------------------------------
// Header

int PgnParser::NextHeaderToken(char* buf, std::uint32_t size) {
  if (state == PGNSTATE_BeforeTags && !pendingTagLine_.empty()) {
    copyCut(buf, pendingTagLine_.data(), pendingTagLine_.size(), size - 1);
    pendingTagLine_.clear();
    return PGN_Tag;
  }
  if (state == PGNSTATE_BeforeTags) {
    const int c = GetChar();
    if (c == endChar) return PGN_End;
    UngetChar(c);
    const bool fits = ReadLine(buf, size);
    // A byte-order mark of a file joined into the stream may stand before the
    // first tag of a game; it is not part of the line.
    char* p = buf;
    for (;;) {
      if (isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p)))
        ++p;
      else if (startsWithBom(p))
        p += 3;
      else
        break;
    }
    if (*p != '[') return PGN_LineComment;
    if (p != buf) std::memmove(buf, p, std::strlen(p) + 1);
    if (!fits) {
      SkipRestOfLine();
      LogError(kPgnLineTooLong, buf);
    }
    return PGN_Tag;
  }
  // Line ends skipped here follow the end of the previous line: one of
  // them means an empty line lies between the tags.
  int c;
  blankLineBeforeToken_ = false;
  for (;;) {
    c = GetChar();
    if (c == endChar || !(isWhiteSpaceOrNoBreak(c) || c == '.')) break;
    if (c == '\n' || c == '\r') blankLineBeforeToken_ = true;
  }
  if (c == endChar) return PGN_End;
  if (c == 0) return PGN_MoveTextStart;  // a NUL byte in a stream
  if (c == '%' || c == ';') {
    buf[0] = static_cast<char>(c);
    if (!ReadLine(buf + 1, size - 1)) SkipRestOfLine();
    return PGN_LineComment;
  }
  if (c == '[') {
    buf[0] = '[';
    if (!ReadLine(buf + 1, size - 1)) {
      SkipRestOfLine();
      LogError(kPgnLineTooLong, buf);
    }
    return PGN_Tag;
  }
  UngetChar(c);
  return PGN_MoveTextStart;
}

std::uint32_t PgnParser::GameYear(const Game* game) const { return dateYear(game->date); }

ErrorCode PgnParser::ReadTag(Game* game, const char* line) {
  const char* p = line;
  while (isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return ERROR_PgnTag;
  ++p;  // the '['
  while (isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p))) ++p;
  const char* nameStart = p;
  while (*p && !isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return ERROR_PgnTag;  // the line ends inside the name
  const char* q = std::strchr(p, '"');
  if (q == nullptr) return ERROR_PgnTag;
  // The value runs to the first quote that is not escaped; PGN escapes a
  // quote and a backslash inside a value as \" and \\.
  std::string unescaped;
  const char* valueEnd = q + 1;
  for (; *valueEnd != '\0' && *valueEnd != '"'; ++valueEnd) {
    if (*valueEnd == '\\' && (valueEnd[1] == '"' || valueEnd[1] == '\\')) ++valueEnd;
    unescaped += *valueEnd;
  }
  if (*valueEnd == '\0') return ERROR_PgnTag;  // no closing quote

  // Names and values longer than their 255 bytes are cut, not dropped.
  char name[kPgnMaxTagPartLength + 1];
  // A player name may grow by a blank after each comma when normalised.
  char value[2 * kPgnMaxTagPartLength + 2];
  const std::size_t nameLength = static_cast<std::size_t>(p - nameStart);
  const std::size_t valueLength = unescaped.size();
  copyCut(name, nameStart, nameLength, kPgnMaxTagPartLength);
  copyCut(value, unescaped.data(), valueLength, kPgnMaxTagPartLength);
  if (nameLength > kPgnMaxTagPartLength || valueLength > kPgnMaxTagPartLength)
    LogError(kPgnTagValueTooLong, name);
  if (detector != nullptr && mayFeed(value, std::strlen(value)))
    detector->Feed(value, std::strlen(value));

  const bool isWhiteTag = std::strcmp(name, "White") == 0;
  if (isWhiteTag || std::strcmp(name, "Black") == 0) {
    if (value[0] == '\0') return ERROR_PgnTagValue;
    normalizePlayerName(value, sizeof value);
    const std::size_t n = std::strlen(value);
    if (n > 7 && value[n - 7] == ' ' && value[n - 6] == '(' && isDigit(value[n - 5]) &&
        isDigit(value[n - 4]) && isDigit(value[n - 3]) && isDigit(value[n - 2]) &&
        value[n - 1] == ')') {
      std::uint32_t rating = parseRating(value + n - 5);
      if (rating > kMaxRating) {
        LogError("Warning: rating too large: ", value);
        rating = kMaxRating;
      }
      value[n - 7] = '\0';
      if (isWhiteTag) {
        game->whiteElo = static_cast<std::uint16_t>(rating);
        game->whiteRatingType = 0;
      } else {
        game->blackElo = static_cast<std::uint16_t>(rating);
        game->blackRatingType = 0;
      }
    }
    if (isWhiteTag)
      game->SetWhite(value);
    else
      game->SetBlack(value);
    return OK;
  }
  if (std::strcmp(name, "Event") == 0 || std::strcmp(name, "Site") == 0 ||
      std::strcmp(name, "Round") == 0) {
    if (value[0] == '\0') return ERROR_PgnTagValue;
    if (name[0] == 'E')
      game->SetEvent(value);
    else if (name[0] == 'S')
      game->SetSite(value);
    else
      game->SetRound(value);
    return OK;
  }
  if (std::strcmp(name, "Result") == 0) {
    if (std::strncmp(value, "0-1", 3) == 0)
      game->result = 2;
    else if (std::strncmp(value, "1-0", 3) == 0)
      game->result = 1;
    else if (std::strncmp(value, "1/2", 3) == 0)
      game->result = 3;
    else
      game->result = 0;
    return OK;
  }
  if (std::strcmp(name, "Date") == 0) {
    game->date = dateFromText(value);
    return OK;
  }
  if (std::strcmp(name, "EventDate") == 0) {
    game->eventDate = dateFromText(value);
    return OK;
  }
  if (std::strcmp(name, "ECO") == 0) {
    game->eco = ecoFromString(value);
    return OK;
  }
  if (std::strcmp(name, "KordFlags") == 0) {
    copyCut(game->flagLetters, value, std::strlen(value), kFlagLetterSize - 1);
    return OK;
  }
  if (std::strcmp(name, "FEN") == 0) {
    if (game->SetStartFen(value) != OK) {
      char comment[520];
      std::snprintf(comment, sizeof comment, "Error Invalid FEN: %.500s", value);
      game->AppendComment(comment);
      LogError("Error Invalid FEN: ", value);
      return ERROR_InvalidFEN;
    }
    return OK;
  }
  if (std::strncmp(name, "White", 5) == 0 || std::strncmp(name, "Black", 5) == 0) {
    const bool white = name[0] == 'W';
    const char* word = name + 5;
    for (unsigned type = 0; type < kRatingTypeCount; ++type) {
      if (std::strcmp(word, ratingWords[type]) != 0) continue;
      if ((white ? game->whiteElo : game->blackElo) != 0) break;  // a second rating: extra tag
      std::uint32_t rating = parseRating(value);
      if (rating > kMaxRating) {
        LogError("Warning: rating too large: ", value);
        rating = kMaxRating;
      }
      if (white) {
        game->whiteElo = static_cast<std::uint16_t>(rating);
        game->whiteRatingType = static_cast<std::uint8_t>(type);
      } else {
        game->blackElo = static_cast<std::uint16_t>(rating);
        game->blackRatingType = static_cast<std::uint8_t>(type);
      }
      return OK;
    }
  }
  if (!IsIgnoredTag(name) && game->AddExtraTag(name, value) == ERROR_Full)
    LogError(kPgnTooManyTags, name);
  return OK;
}

ErrorCode PgnParser::ParseGame(Game* game) {
  if (!tokenBuffer_) tokenBuffer_.reset(new char[tokenBufferSize_]);
  if (!preGameBuffer_) preGameBuffer_.reset(new char[kPgnPreGameBufferSize]);
  char* buf = tokenBuffer_.get();
  char* preGame = preGameBuffer_.get();
  preGameLength_ = 0;
  preGame[0] = '\0';
  bool preGameStarted = false;
  ++gameNumber;
  state = PGNSTATE_BeforeTags;
  tagNameHashes_.clear();

  for (;;) {
    const int token = NextHeaderToken(buf, tokenBufferSize_);
    switch (token) {
      case PGN_LineComment: {
        if (state != PGNSTATE_BeforeTags) break;  // lines among the tags are not used
        if (!preGameStarted && strIsBlank(buf)) break;
        preGameStarted = true;
        const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(buf));
        if (preGameLength_ + n + 1 <= kPgnPreGameBufferSize - 1) {
          std::memcpy(preGame + preGameLength_, buf, n);
          preGameLength_ += n;
          preGame[preGameLength_++] = '\n';
          preGame[preGameLength_] = '\0';
        }
        break;
      }
      case PGN_Tag: {
        // A game of tags alone: after an empty line, an Event tag or a tag
        // this game already has starts the next game (real files hold games
        // without move text; an empty line inside one game's tags is kept).
        const std::uint32_t hash = tagNameHash(buf);
        if (state == PGNSTATE_InTags && blankLineBeforeToken_ &&
            (hash == kEventTagHash || std::find(tagNameHashes_.begin(), tagNameHashes_.end(),
                                                hash) != tagNameHashes_.end())) {
          pendingTagLine_ = buf;
          FinishGameText(game);
          if (!reportMissingResult) return OK;
          LogError(kPgnTagsWithoutMoves, "");
          return ERROR_GameSyntax;
        }
        tagNameHashes_.push_back(hash);
        if (state == PGNSTATE_BeforeTags) {
          game->Clear();
          if (keepPreGameText && !strIsBlank(preGame)) {
            if (preGameLength_ > 0 && preGame[preGameLength_ - 1] == '\n')
              preGame[--preGameLength_] = '\0';
            if (detector != nullptr && mayFeed(preGame, preGameLength_))
              detector->Feed(preGame, preGameLength_);
            game->SetComment(preGame);
          }
          state = PGNSTATE_InTags;
        }
        const ErrorCode code = ReadTag(game, buf);
        if (code != OK && code != ERROR_PgnTagValue && code != ERROR_InvalidFEN)
          LogError("Error reading tag: ", buf);
        break;
      }
      case PGN_MoveTextStart: {
        state = PGNSTATE_InMoves;
        const ErrorCode code = ParseMoveText(game, buf, tokenBufferSize_);
        FinishGameText(game);
        return code;
      }
      case PGN_End:
        if (state == PGNSTATE_BeforeTags) return ERROR_NotFound;
        if (!reportMissingResult) return OK;
        LogError("Warning: End of input in PGN header tags section", "");
        return ERROR_GameSyntax;
      default: break;
    }
  }
}

void PgnParser::FinishGameText(Game* game) {
  if (codec == nullptr) return;
  detector->Finish();
  if (detector->choiceKind != ENCODING_Utf8) {
    if (detector->highByteSeen != 0)
      ReencodeTags(game);
    else if (game->depth != 0)
      game->GoToPly(0xFFFF);  // pure ASCII: nothing to convert, same end location
  }
  detector->Restart();
}

std::uint32_t PgnParser::tagNameHash(const char* line) {
  const char* p = line;
  while (isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p))) ++p;
  if (*p) ++p;  // the '['
  while (isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p))) ++p;
  return nameHash(p);
}

// ---------------------------------------------------------------------------
// Move-text tokenizer

void PgnParser::LogTokenTooLong(const char* buf) {
  char shown[65];
  copyCut(shown, buf, std::strlen(buf), 64);
  LogError(kPgnTokenTooLong, shown);
}

void PgnParser::ReadWordRest(char* buf, std::uint32_t size, std::uint32_t& len,
                             std::uint8_t stops) {
  for (;;) {
    const int c = GetChar();
    if (c == endChar || c < 0 || (kWordStops.v[c] & stops) != 0) {
      UngetChar(c);
      return;
    }
    PutTokenChar(buf, size, len, c);
  }
}

namespace {
// Characters that end a piece move, a castling or a pawn move (given back).
bool endsMove(int c, int endChar) {
  return c == endChar || isWhiteSpaceOrNoBreak(c) || c == '!' || c == '#' || c == ')' || c == '+' ||
         c == '?' || c == '$' || isSelfDelimiting(c);
}
}  // namespace

int PgnParser::ReadPieceMove(char* buf, std::uint32_t size, std::uint32_t& len,
                             bool& nothingFollowed) {
  nothingFollowed = true;
  for (;;) {
    const int c = GetChar();
    if (c == ':' || c == 'x') {
      nothingFollowed = false;
      continue;
    }
    if (isFileLetter(c) || isRankDigit(c)) {
      nothingFollowed = false;
      PutTokenChar(buf, size, len, c);
      continue;
    }
    if (c == '-') {
      const int d = GetChar();
      if (d == '+' || d == '/') {
        UngetChar(d);
        UngetChar('-');
        return PGN_Word;
      }
      UngetChar(d);
      nothingFollowed = false;
      continue;
    }
    if (endsMove(c, endChar) || c == '=') {
      UngetChar(c);
      return nothingFollowed ? PGN_Symbol : PGN_PieceMove;
    }
    PutTokenChar(buf, size, len, c);
    return PGN_Word;
  }
}

int PgnParser::ReadCastling(char* buf, std::uint32_t size, std::uint32_t& len) {
  int count = 1;
  for (;;) {
    const int c = GetChar();
    if (c == 'O' || c == 'o' || c == '0') {
      PutTokenChar(buf, size, len, c);
      ++count;
      continue;
    }
    if (c == '-') {
      const int d = GetChar();
      UngetChar(d);
      PutTokenChar(buf, size, len, c);
      if (d == '+' || d == '/') {
        ReadWordRest(buf, size, len, kOtherWordStops);
        return PGN_Word;
      }
      continue;
    }
    if (endsMove(c, endChar) || c == '=') {
      UngetChar(c);
      return count == 2 ? PGN_ShortCastle : count == 3 ? PGN_LongCastle : PGN_Word;
    }
    PutTokenChar(buf, size, len, c);
    ReadWordRest(buf, size, len, kOtherWordStops);
    return PGN_Word;
  }
}

int PgnParser::ReadPawnMove(char* buf, std::uint32_t size, std::uint32_t& len) {
  {
    const int c = GetChar();
    if (buf[0] == 'e' && (c == 'p' || c == '.')) {
      PutTokenChar(buf, size, len, c);
      ReadWordRest(buf, size, len, kOtherWordStops);
      return PGN_EnPassant;
    }
    UngetChar(c);
  }
  bool rankSeen = false;
  bool fileStored = false;  // the further file letter (capture target or destination file)
  for (;;) {
    const int c = GetChar();
    if (isRankDigit(c)) {
      PutTokenChar(buf, size, len, c);
      rankSeen = true;
      continue;
    }
    if (isFileLetter(c)) {
      if (rankSeen && c == 'e') {
        const int d = GetChar();
        if (d == 'p') continue;  // "ep" after the square: skipped ('p' dropped with it)
        UngetChar(d);
      }
      if (c == 'b' && fileStored) {  // lower-case promotion letter after a capture
        PutTokenChar(buf, size, len, '=');
        PutTokenChar(buf, size, len, 'B');
        return PGN_Promotion;
      }
      if (!fileStored) {
        fileStored = true;
        PutTokenChar(buf, size, len, c);
        continue;
      }
      PutTokenChar(buf, size, len, c);
      return PGN_Word;
    }
    if (rankSeen && (c == 'p' || c == '.')) continue;
    if (c == ':' || c == 'x') continue;
    if (c == '-') {
      const int d = GetChar();
      UngetChar(d);
      if (d == '+' || d == '/') {
        UngetChar('-');
        return PGN_PawnMove;
      }
      continue;
    }
    if (c == '=') {
      const int d = GetChar();
      if (d == 'Q' || d == 'R' || d == 'B' || d == 'N') {
        PutTokenChar(buf, size, len, '=');
        PutTokenChar(buf, size, len, d);
        return PGN_Promotion;
      }
      UngetChar(d);
      UngetChar('=');
      return PGN_PawnMove;
    }
    if (c == 'Q' || c == 'R' || c == 'B' || c == 'N' ||
        (fileStored && (c == 'q' || c == 'r' || c == 'n'))) {
      PutTokenChar(buf, size, len, '=');
      PutTokenChar(buf, size, len, c >= 'a' ? c - 'a' + 'A' : c);
      return PGN_Promotion;
    }
    if (endsMove(c, endChar)) {
      UngetChar(c);
      return PGN_PawnMove;
    }
    PutTokenChar(buf, size, len, c);
    return PGN_Word;
  }
}

namespace {
// What the quick tokenizer skips between tokens: blanks, tabs, vertical tabs,
// form feeds, '.' and A0 (kGapBlank), and the line ends, each of which
// counts a line except a '\n' right after a '\r'.
constexpr std::uint8_t kNotGap = 0, kGapBlank = 1, kGapLineFeed = 2, kGapCarriageReturn = 3;
constexpr struct GapChars {
  std::uint8_t v[256];
  constexpr GapChars() : v() {
    for (const int c : {int{' '}, int{'.'}, int{'\t'}, int{'\v'}, int{'\f'}, kNoBreakSpace})
      v[c] = kGapBlank;
    v['\n'] = kGapLineFeed;
    v['\r'] = kGapCarriageReturn;
  }
} kGapChars;

// The characters after which a move or a move number read in one piece ends
// exactly as the character-by-character reading would end it.
constexpr bool endsPlainToken(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '+' || c == '#' || c == '!' ||
         c == '?' || c == ')' || c == '$' || isSelfDelimiting(c);
}
}  // namespace

// The common tokens (move numbers, piece moves, plain pawn moves and
// captures) straight from the input when no character is pushed back and
// the token with its terminator lies in the text or the current block. White
// space before the token is consumed in any case. Answers the token kind,
// or -1 (nothing of the token consumed) for every other case, which the
// character-by-character reading then handles.
int PgnParser::FastToken(char* buf, std::uint32_t size) {
  if (size < 16) return -1;
  // The terminator of the previous token is usually back on the stack.
  while (pushBackCount > 0) {
    const int top = pushBack[pushBackCount - 1];
    if (top == endChar || !(isWhiteSpaceOrNoBreak(top) || top == '.')) return -1;
    GetChar();
  }
  // A text ends in its NUL and the stream's block in the NUL put after it
  // (see RefillStream); no scan below goes on over a NUL, so the scans need
  // no end test of their own, and a token cut by either end (or by a NUL in
  // the input) is left to the character reading.
  const unsigned char* p;
  if (TextInput()) {
    p = reinterpret_cast<const unsigned char*>(textCursor);
  } else {
    if (streamData_ == nullptr || streamPos_ >= streamEnd_) return -1;
    p = streamData_ + streamPos_;
  }
  auto consume = [&](std::size_t n) {
    if (TextInput())
      textCursor += n;
    else
      streamPos_ += static_cast<std::uint32_t>(n);
    charsConsumed += n;
  };

  // White space, '.' and A0.
  const unsigned char* q = p;
  int prev = previousChar_;
  std::uint8_t delta = 0;
  for (;;) {
    const int c = *q;
    const std::uint8_t gap = kGapChars.v[c];
    if (gap == kNotGap) break;
    if (gap != kGapBlank) {
      delta = gap == kGapCarriageReturn || prev != '\r';
      lineNumber += delta;
    } else {
      delta = 0;
    }
    prev = c;
    ++q;
  }
  if (q != p) {
    consume(static_cast<std::size_t>(q - p));
    previousChar_ = prev;
    lastLineDelta_ = delta;
  }

  p = q;
  const int c = *p;
  std::uint32_t n = 0;
  int kind;
  if (isDigit(c)) {
    while (isDigit(*q)) {
      if (n + 1 >= size) return -1;
      buf[n++] = static_cast<char>(*q++);
    }
    if (*q == 0 || (kWordStops.v[*q] & kSymbolWordStops) == 0) return -1;
    kind = PGN_MoveNumber;
  } else if (c == 'K' || c == 'Q' || c == 'R' || c == 'B' || c == 'N') {
    buf[n++] = static_cast<char>(*q++);
    for (;;) {
      if (*q == 'x') {
        ++q;
      } else if (isFileLetter(*q) || isRankDigit(*q)) {
        if (n + 1 >= size) return -1;
        buf[n++] = static_cast<char>(*q++);
      } else {
        break;
      }
    }
    if (n == 1 || !endsPlainToken(*q)) return -1;
    kind = PGN_PieceMove;
  } else if (isFileLetter(c)) {
    // "e4", "exd5", "ed5": a file, optionally 'x' and a second file, a rank.
    buf[n++] = static_cast<char>(*q++);
    if (*q == 'x') ++q;
    if (isFileLetter(*q)) buf[n++] = static_cast<char>(*q++);
    if (!isRankDigit(*q)) return -1;
    buf[n++] = static_cast<char>(*q++);
    if (!endsPlainToken(*q)) return -1;
    kind = PGN_PawnMove;
  } else {
    return -1;
  }
  buf[n] = '\0';
  consume(static_cast<std::size_t>(q - p));
  previousChar_ = q[-1];
  lastLineDelta_ = 0;
  quickTokenLength_ = n;
  return kind;
}

int PgnParser::NextToken(char* buf, std::uint32_t size) {
  const int fast = FastToken(buf, size);
  if (fast >= 0) return fast;
  quickTokenLength_ = 0;
  int c;
  do {
    c = GetChar();
  } while (c != endChar && (isWhiteSpaceOrNoBreak(c) || c == '.'));
  buf[0] = '\0';
  if (c == endChar) return PGN_End;
  std::uint32_t len = 0;
  tokenOverflow_ = false;
  PutTokenChar(buf, size, len, c);
  int token = PGN_Word;

  switch (c) {
    case '!':
    case '?':
      for (;;) {
        const int d = GetChar();
        if (d != '!' && d != '?') {
          UngetChar(d);
          break;
        }
        PutTokenChar(buf, size, len, d);
      }
      token = PGN_Symbol;
      break;
    case '-':
    case '=':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      buf[len] = '\0';
      token = std::strcmp(buf, "--") == 0 ? PGN_NullMove : PGN_Symbol;
      break;
    case '%':
    case ';':
      if (!ReadLine(buf + 1, size - 1)) {
        SkipRestOfLine();
        tokenOverflow_ = true;
      }
      len = static_cast<std::uint32_t>(std::strlen(buf));
      token = PGN_LineComment;
      break;
    case '(': token = PGN_VariationStart; break;
    case ')': token = PGN_VariationEnd; break;
    case '{': token = PGN_CommentStart; break;
    case '}': token = PGN_CommentEnd; break;
    case '[':
      UngetChar(c);
      len = 0;
      token = PGN_Tag;
      break;
    case 'K':
    case 'Q':
    case 'R':
    case 'B':
    case 'N': {
      bool nothingFollowed = false;
      token = ReadPieceMove(buf, size, len, nothingFollowed);
      break;
    }
    case 'O':
    case 'o': token = ReadCastling(buf, size, len); break;
    case 'P': {
      const int d = GetChar();
      if (isFileLetter(d)) {
        buf[0] = static_cast<char>(d);
        token = ReadPawnMove(buf, size, len);
      } else {
        UngetChar(d);
        ReadWordRest(buf, size, len, kOtherWordStops);
        token = PGN_Word;
      }
      break;
    }
    case 'n':
      for (;;) {
        const int d = GetChar();
        if (!isLetter(d)) {
          UngetChar(d);
          break;
        }
        PutTokenChar(buf, size, len, d);
      }
      buf[len] = '\0';
      token = std::strcmp(buf, "null") == 0 ? PGN_NullMove : PGN_Word;
      break;
    case 'Z': {
      const int d = GetChar();
      if (d == '0') {
        PutTokenChar(buf, size, len, d);
        token = PGN_NullMove;
      } else {
        UngetChar(d);
        ReadWordRest(buf, size, len, kOtherWordStops);
        token = PGN_Word;
      }
      break;
    }
    case '~':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      token = PGN_Symbol;
      break;
    case '*':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      token = len == 1 ? PGN_ResultNone : PGN_Word;
      break;
    case '+':
    case '#': {
      const int d = GetChar();
      if (c == '+' && d == '+') {
        PutTokenChar(buf, size, len, d);
        token = PGN_Check;
      } else if (d == endChar || isWhiteSpaceOrNoBreak(d) || d == '!' || d == '$' || d == ')' ||
                 d == '?' || isSelfDelimiting(d)) {
        UngetChar(d);
        token = c == '+' ? PGN_Check : PGN_Mate;
      } else {
        UngetChar(d);
        ReadWordRest(buf, size, len, kSymbolWordStops);
        token = PGN_Symbol;
      }
      break;
    }
    case '$':
    case 'D':
      ReadWordRest(buf, size, len, kSymbolWordStops);
      token = PGN_Nag;
      break;
    default:
      if (isDigit(c)) {
        ReadWordRest(buf, size, len, kSymbolWordStops);
        buf[len] = '\0';
        bool allDigits = true;
        for (std::uint32_t i = 0; i < len; ++i)
          if (!isDigit(static_cast<unsigned char>(buf[i]))) allDigits = false;
        if (allDigits)
          token = PGN_MoveNumber;
        else if (c == '0') {
          if (std::strcmp(buf, "0-1") == 0 || std::strcmp(buf, "0:1") == 0)
            token = PGN_ResultBlack;
          else if (std::strncmp(buf, "0-0-0", 5) == 0 || std::strncmp(buf, "000", 3) == 0)
            token = PGN_LongCastle;
          else if (std::strncmp(buf, "0-0", 3) == 0 || std::strncmp(buf, "00", 2) == 0)
            token = PGN_ShortCastle;
          else
            token = PGN_Word;
        } else if (c == '1') {
          if (std::strcmp(buf, "1-0") == 0 || std::strcmp(buf, "1:0") == 0)
            token = PGN_ResultWhite;
          else if (std::strcmp(buf, "1/2") == 0 || std::strcmp(buf, "1/2-1/2") == 0 ||
                   std::strcmp(buf, "1/2:1/2") == 0)
            token = PGN_ResultDraw;
          else
            token = PGN_Word;
        } else {
          token = PGN_Word;
        }
      } else if (isFileLetter(c)) {
        token = ReadPawnMove(buf, size, len);
      } else {
        ReadWordRest(buf, size, len, kOtherWordStops);
        token = PGN_Word;
      }
      break;
  }
  buf[len] = '\0';
  if (tokenOverflow_) {
    tokenOverflow_ = false;
    LogTokenTooLong(buf);
  }
  return token;
}

// ---------------------------------------------------------------------------
// Comments

namespace {
// Characters of a comment read in runs: the run stops at '}', a line end and
// NUL (the end of a text; in a stream it is read one by one).
constexpr std::uint8_t kCommentPlain = 0;
constexpr std::uint8_t kCommentWhite = 1;
constexpr std::uint8_t kCommentStop = 2;
struct CommentCharTable {
  std::uint8_t v[256];
};
constexpr CommentCharTable makeCommentChars() {
  CommentCharTable t{};
  for (int c = 0; c < 256; ++c)
    t.v[c] = (c == '}' || c == '\r' || c == '\n' || c == 0) ? kCommentStop
             : isWhiteSpace(c)                              ? kCommentWhite
                                                            : kCommentPlain;
  return t;
}
constexpr CommentCharTable kCommentChars = makeCommentChars();
}  // namespace

void PgnParser::ReadComment(char* buf, std::uint32_t size) { ReadCommentText(buf, size, false); }

std::uint32_t PgnParser::ReadCommentText(char* buf, std::uint32_t size, bool collapse) {
  const std::uint32_t startLine = lineNumber;
  std::uint32_t raw = 0;  // characters of the comment counted against the buffer
  std::uint32_t out = 0;  // characters stored
  bool pendingBlank = false;
  bool truncated = false;
  bool feed = false;  // a byte the detector would notice (0x7F and above)
  char detail[64];
  // One character of the comment; the buffer bounds the comment as written,
  // so a collapsed comment is cut where the written one would be.
  auto put = [&](int c) {
    if (raw + 1 >= size) {
      truncated = true;
      return;
    }
    ++raw;
    if (!collapse) {
      buf[out++] = static_cast<char>(c);
    } else if (isWhiteSpace(c)) {
      pendingBlank = out != 0;
    } else {
      if (pendingBlank) buf[out++] = ' ';
      pendingBlank = false;
      buf[out++] = static_cast<char>(c);
    }
  };
  for (;;) {
    // The plain characters of the comment straight from the input, in runs
    // up to the next '}', line end or end of the text.
    if (pushBackCount == 0) {
      const unsigned char* p;
      std::size_t avail;
      if (TextInput()) {
        p = reinterpret_cast<const unsigned char*>(textCursor);
        avail = ~std::size_t{0};  // the NUL at its end stops the run
      } else {
        p = streamData_ != nullptr ? streamData_ + streamPos_ : nullptr;
        avail = streamEnd_ - streamPos_;
      }
      std::size_t n = 0;
      while (n < avail) {
        const int c = p[n];
        const std::uint8_t kind = kCommentChars.v[c];
        if (kind == kCommentStop) break;
        ++n;
        feed |= c >= 0x7F;
        if (raw + 1 >= size) {
          truncated = true;
          continue;
        }
        ++raw;
        if (!collapse) {
          buf[out++] = static_cast<char>(c);
        } else if (kind == kCommentWhite) {
          pendingBlank = out != 0;
        } else {
          if (pendingBlank) buf[out++] = ' ';
          pendingBlank = false;
          buf[out++] = static_cast<char>(c);
        }
      }
      if (n > 0) {
        if (TextInput())
          textCursor += n;
        else
          streamPos_ += static_cast<std::uint32_t>(n);
        charsConsumed += n;
        previousChar_ = p[n - 1];
        lastLineDelta_ = 0;
      }
    }
    int c = GetChar();
    feed |= c >= 0x7F;
    if (c == endChar) {
      std::snprintf(detail, sizeof detail, "started on line %u\n", startLine);
      LogError("Error: Open Comment at end of input", detail);
      break;
    }
    if (c == '}') break;
    if (commentNewlinesAsBlanks && (c == '\r' || c == '\n')) {
      if (c == '\r') {
        const int d = GetChar();
        if (d != '\n') UngetChar(d);
      }
      c = ' ';
    }
    put(c);
  }
  if (size > 0) buf[out] = '\0';
  if (truncated) {
    std::snprintf(detail, sizeof detail, "started on line %u", startLine);
    LogError("Warning: comment too long, truncated: ", detail);
  }
  if (detector != nullptr && feed) detector->Feed(buf, out);
  return out;
}

// ---------------------------------------------------------------------------
// Move text

ErrorCode PgnParser::ParseMoves(Game* game) {
  if (!tokenBuffer_) tokenBuffer_.reset(new char[tokenBufferSize_]);
  return ParseMoveText(game, tokenBuffer_.get(), tokenBufferSize_);
}

ErrorCode PgnParser::ParseMoveText(Game* game, char* buf, std::uint32_t size) {
  if (game == nullptr || buf == nullptr || size < 2) return ERROR_GameSyntax;
  state = PGNSTATE_InMoves;
  // After a move that cannot be read, the later moves of its line are
  // dropped: in the main line the rest of the game, in a variation the rest
  // of that variation (the game goes on after its ')'), so that one bad move
  // in a side line does not cost the main line.
  std::uint32_t moveErrors = 0;
  std::uint32_t errorDepth = 0;         // variation depth of the bad move
  std::uint32_t droppedVariations = 0;  // '(' seen while dropping, not yet closed
  bool braceWarned = false;
  std::string text;

  for (;;) {
    const int token = NextToken(buf, size);
    switch (token) {
      case PGN_End:
        if (!reportMissingResult) return OK;
        LogError("End of input reached in game (result missing ?)", "");
        return ERROR_GameSyntax;

      case PGN_MoveNumber:
      case PGN_EnPassant:
      case PGN_Check:
      case PGN_Mate:
      case PGN_LineComment: break;

      case PGN_PawnMove:
      case PGN_Promotion:
      case PGN_PieceMove:
      case PGN_ShortCastle:
      case PGN_LongCastle:
      case PGN_NullMove: {
        if (moveErrors != 0) {  // after a bad move the rest of the game's moves are dropped
          ++moveErrors;
          break;
        }
        Position* pos = game->currentPosition.get();
        ChessMove move{};
        // A quick token is already reduced to what move reading keeps.
        ErrorCode code = quickTokenLength_ != 0
                             ? pos->ParseReducedMove(move, buf, quickTokenLength_, token)
                             : pos->ParseMove(move, buf, token);
        if (code != OK && token == PGN_ShortCastle)
          code = pos->ParseMove(move, buf, PGN_LongCastle);
        if (code != OK && (token == PGN_ShortCastle || token == PGN_LongCastle)) {
          const std::uint8_t strict = pos->strictCastling;
          pos->legalMoves.count = 0;
          pos->strictCastling = 0;
          code = pos->ParseMove(move, buf, token);
          pos->strictCastling = strict;
          pos->legalMoves.count = 0;
          if (code == OK) {
            text.clear();
            appendPrintf(text, "(%s) in game %s - %s, %u", buf, game->GetWhite(), game->GetBlack(),
                         GameYear(game));
            LogError("Warning: illegal castling ", text.c_str());
          }
        }
        if (code == OK) {
          game->AppendMove(move, nullptr);
        } else {
          text.clear();
          appendPrintf(text, "Error reading move: %.500s", buf);
          game->AppendComment(text.c_str());
          text.clear();
          appendPrintf(text, "Error reading move in game %.255s - %.255s, %u: ", game->GetWhite(),
                       game->GetBlack(), GameYear(game));
          LogError(text.c_str(), buf);
          moveErrors = 1;
          errorDepth = game->depth;
          droppedVariations = 0;
        }
        break;
      }

      case PGN_Tag:
        LogError("PGN header '[' seen inside game (result missing ?)", "");
        return ERROR_GameSyntax;

      case PGN_ResultWhite:
      case PGN_ResultBlack:
      case PGN_ResultDraw:
      case PGN_ResultNone: {
        const std::uint8_t result = token == PGN_ResultWhite   ? 1
                                    : token == PGN_ResultBlack ? 2
                                    : token == PGN_ResultDraw  ? 3
                                                               : 0;
        if (result != game->result) {
          game->result = result;
          if (reportResultMismatch) LogError("Result did not match the header result", "");
        }
        return OK;
      }

      case PGN_Nag:
      case PGN_Symbol: {
        const std::uint8_t nag = nagFromText(buf);
        if (nag != 0) {
          MoveNode* last = game->LastPlayedNode();
          if (moveErrors == 0 && last->IsMove()) last->AddNag(nag);
        } else if (token == PGN_Symbol) {
          LogError("Warning: Invalid annotation symbol: ", buf);
        }
        break;
      }

      case PGN_CommentStart:
        if (ReadCommentText(buf, size, true) != 0) game->AppendComment(buf);
        break;

      case PGN_VariationStart:
        if (moveErrors != 0) {
          ++droppedVariations;
          break;
        }
        if (game->OpenVariation() != OK) {
          LogError("Error: Unable to add variation", "");
          return ERROR_GameSyntax;
        }
        break;

      case PGN_VariationEnd:
        if (moveErrors != 0) {
          if (droppedVariations > 0) {
            --droppedVariations;
            break;
          }
          if (errorDepth == 0) break;  // the main line stays cut
          moveErrors = 0;              // the bad variation ends here
        }
        if (game->depth > 0) {
          game->LeaveVariation();
          game->StepForward();
        }
        break;

      case PGN_CommentEnd:
        if (!braceWarned) {
          braceWarned = true;
          text.clear();
          appendPrintf(text, " in game %.255s - %.255s, %u: ", game->GetWhite(), game->GetBlack(),
                       GameYear(game));
          LogError("Warning: \"}\" seen outside a comment", text.c_str());
        }
        break;

      default: LogError("Error: Unexpected symbol: ", buf); break;
    }
  }
}

// ---------------------------------------------------------------------------
// Conversion to UTF-8

void PgnParser::ToUtf8(const char* text, std::string& out) {
  out.clear();
  if (text == nullptr || text[0] == '\0') return;
  if (detector == nullptr || codec == nullptr) {
    out = text;
    return;
  }
  if (detector->choiceKind == ENCODING_Ascii && copyRepairedUtf8(text, out)) return;
  codec->ConvertToUtf8(text, out, kUtf8Replacement);
}

void PgnParser::ReencodeTags(Game* game) {
  if (codec == nullptr) return;
  codec->UseDetectedEncoding();
  for (const NameFieldAccessor& field : nameFieldTable) {
    const char* t = field.get(*game);
    if (t != nullptr && !isAsciiText(t)) {
      ToUtf8(t, convertScratch_);
      field.set(*game, convertScratch_.c_str());
    }
  }
  for (std::uint32_t i = 0; i < game->extraTagCount; ++i) {
    ExtraTag& tag = game->extraTags[i];
    if (!isAsciiText(tag.value.c_str())) {
      ToUtf8(tag.value.c_str(), convertScratch_);
      game->AddExtraTag(tag.name.c_str(), convertScratch_.c_str());  // replaces the value in place
    }
  }
  game->GoToPly(0);
  ReencodeComments(game);
  game->GoToPly(0xFFFF);
}

void PgnParser::ReencodeComments(Game* game) {
  // Every line of the tree, the main line first; an explicit stack keeps deep
  // nesting off the call stack.
  std::vector<MoveNode*> lines;
  lines.push_back(game->firstNode);
  while (!lines.empty()) {
    MoveNode* node = lines.back();
    lines.pop_back();
    for (; node != nullptr; node = node->next) {
      if (node->comment != nullptr && !isAsciiText(node->comment)) {
        ToUtf8(node->comment, convertScratch_);
        node->comment = game->comments->Duplicate(convertScratch_.c_str());
      }
      if (node->IsMove())
        for (MoveNode* v = node->nextVariation; v != nullptr; v = v->nextVariation)
          lines.push_back(v);
      if (node->IsLineEnd()) break;
    }
  }
}
