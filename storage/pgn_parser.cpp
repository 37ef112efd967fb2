// The PGN reader's game reading: sources and options, the error log, tags,
// move text and the conversion of finished games to UTF-8; the characters
// and tokens come from storage/pgn_input.h and storage/pgn_tokenizer.h. See
// storage/pgn_parser.h for the guarantees.
#include "storage/pgn_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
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

constexpr int kMaxRating = 4000;

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

// FNV-1a of a tag name (up to white space or the end).
constexpr std::uint32_t nameHash(const char* p) {
  std::uint32_t h = 2166136261u;
  for (; *p && !isWhiteSpaceOrNoBreak(static_cast<unsigned char>(*p)); ++p)
    h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h;
}
constexpr std::uint32_t kEventTagHash = nameHash("Event");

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
  copyCutUtf8(name, out.data(), out.size(), capacity - 1);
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
  errorText = new DynamicString;
  errorText->Init(kPgnErrorTextInitial);
  errorLogFull_ = false;
  Restart();
}

void PgnParser::Restart() {
  ResetInput();
  ResetTokens();
  gameNumber = 0;
  errorCount = 0;
  errorFile = nullptr;
  keepPreGameText = reportMissingResult = reportResultMismatch = 1;
  ClearIgnoredTags();
}

void PgnParser::InitStream(FileStream* stream) {
  Init();
  StartStream(stream);
  ResetCodec();
}

void PgnParser::InitText(const char* text) {
  Init();
  StartText(text);
  ResetCodec();
}

void PgnParser::SetSourceText(const char* text) {
  Restart();
  StartText(text);
  ResetCodec();
}

void PgnParser::SetSource(FileStream* stream) {
  Restart();
  StartStream(stream);
  if (SkipByteOrderMark())
    DestroyCodec();  // the input says it is UTF-8
  else
    ResetCodec();
}

void PgnParser::SetSourceBlocks(BlockSource next, bool utf8) {
  Restart();
  StartBlocks(std::move(next));
  if (utf8)
    DestroyCodec();
  else
    ResetCodec();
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
  copyCutUtf8(cut, detail, std::strlen(detail), kMaxErrorDetailLength);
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

void PgnParser::LogSourceDamage(const char* text) {
  if (errorText != nullptr && errorFile == nullptr && errorText->Length() >= kMaxErrorTextLength) {
    ++errorCount;
    char head[64];
    std::snprintf(head, sizeof head, "(game %u, line %u) ", gameNumber, lineNumber);
    errorText->Append3(head, text, "\n");
    return;
  }
  LogError(text, "");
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
// Tags

namespace {

// A tag value as the readers get it: cut to 255 bytes, in room for a player
// name that grows by a blank after each comma when normalised.
constexpr std::size_t kTagValueCapacity = 2 * kPgnMaxTagPartLength + 2;

struct TagHandler;
// Reads the value of a tag of a known name into the game: OK or the tag's
// error (see PgnParser::ReadTag).
using TagReader = ErrorCode (*)(PgnParser& parser, Game& game, const TagHandler& tag, char* value);
struct TagHandler {
  std::string_view name;
  TagReader read;
  std::uint8_t side = 0;        // players and ratings: 0 White, 1 Black
  std::uint8_t nameField = 0;   // players, event, site, round: the index in nameFieldTable
  std::uint8_t ratingType = 0;  // ratings: the index in ratingWords
};

constexpr std::uint8_t kWhite = 0;
constexpr std::uint8_t kBlack = 1;
constexpr std::uint8_t kEventField = 0, kSiteField = 1, kWhiteField = 2, kBlackField = 3,
                       kRoundField = 4;

// The tag of an unknown name, or of a known one whose value the game holds
// already (a second rating of a player): an extra tag, unless it is ignored.
ErrorCode keepExtraTag(PgnParser& parser, Game& game, const char* name, const char* value) {
  if (!parser.IsIgnoredTag(name) && game.AddExtraTag(name, value) == ERROR_Full)
    parser.LogError(kPgnTooManyTags, name);
  return OK;
}

void setRating(PgnParser& parser, Game& game, std::uint8_t side, std::uint32_t rating,
               std::uint8_t type, const char* value) {
  if (rating > kMaxRating) {
    parser.LogError("Warning: rating too large: ", value);
    rating = kMaxRating;
  }
  if (side == kWhite) {
    game.whiteElo = static_cast<std::uint16_t>(rating);
    game.whiteRatingType = type;
  } else {
    game.blackElo = static_cast<std::uint16_t>(rating);
    game.blackRatingType = type;
  }
}

// White and Black: the name normalised; a rating written after it, as in
// "Carlsen, Magnus (2882)", is the player's Elo rating.
ErrorCode readPlayer(PgnParser& parser, Game& game, const TagHandler& tag, char* value) {
  if (value[0] == '\0') return ERROR_PgnTagValue;
  normalizePlayerName(value, kTagValueCapacity);
  const std::size_t n = std::strlen(value);
  if (n > 7 && value[n - 7] == ' ' && value[n - 6] == '(' && isDigit(value[n - 5]) &&
      isDigit(value[n - 4]) && isDigit(value[n - 3]) && isDigit(value[n - 2]) &&
      value[n - 1] == ')') {
    setRating(parser, game, tag.side, parseRating(value + n - 5), 0, value);
    value[n - 7] = '\0';
  }
  nameFieldTable[tag.nameField].set(game, value);
  return OK;
}

// Event, Site and Round.
ErrorCode readName(PgnParser&, Game& game, const TagHandler& tag, char* value) {
  if (value[0] == '\0') return ERROR_PgnTagValue;
  nameFieldTable[tag.nameField].set(game, value);
  return OK;
}

// WhiteElo, BlackRating, ...: the player's rating of that type, unless the
// player has one already.
ErrorCode readRating(PgnParser& parser, Game& game, const TagHandler& tag, char* value) {
  if ((tag.side == kWhite ? game.whiteElo : game.blackElo) != 0)
    return keepExtraTag(parser, game, tag.name.data(), value);
  setRating(parser, game, tag.side, parseRating(value), tag.ratingType, value);
  return OK;
}

ErrorCode readResult(PgnParser&, Game& game, const TagHandler&, char* value) {
  game.result = static_cast<std::uint8_t>(std::strncmp(value, "0-1", 3) == 0   ? RESULT_Black
                                          : std::strncmp(value, "1-0", 3) == 0 ? RESULT_White
                                          : std::strncmp(value, "1/2", 3) == 0 ? RESULT_Draw
                                                                               : RESULT_None);
  return OK;
}

ErrorCode readDate(PgnParser&, Game& game, const TagHandler&, char* value) {
  game.date = dateFromText(value);
  return OK;
}

ErrorCode readEventDate(PgnParser&, Game& game, const TagHandler&, char* value) {
  game.eventDate = dateFromText(value);
  return OK;
}

ErrorCode readEco(PgnParser&, Game& game, const TagHandler&, char* value) {
  game.eco = ecoFromString(value);
  return OK;
}

ErrorCode readFlags(PgnParser&, Game& game, const TagHandler&, char* value) {
  copyCutUtf8(game.flagLetters, value, std::strlen(value), kFlagLetterSize - 1);
  return OK;
}

// FEN: the start position; a FEN that cannot be read is said in the game's
// opening comment and in the log.
ErrorCode readFen(PgnParser& parser, Game& game, const TagHandler&, char* value) {
  if (game.SetStartFen(value) == OK) return OK;
  char comment[520];
  std::snprintf(comment, sizeof comment, "Error Invalid FEN: %.500s", value);
  game.AppendComment(comment);
  parser.LogError("Error Invalid FEN: ", value);
  return ERROR_InvalidFEN;
}

constexpr TagHandler kTagHandlers[] = {
    {"Event", readName, 0, kEventField},
    {"Site", readName, 0, kSiteField},
    {"Date", readDate},
    {"Round", readName, 0, kRoundField},
    {"White", readPlayer, kWhite, kWhiteField},
    {"Black", readPlayer, kBlack, kBlackField},
    {"Result", readResult},
    {"EventDate", readEventDate},
    {"ECO", readEco},
    {"KordFlags", readFlags},
    {"FEN", readFen},
    {"WhiteElo", readRating, kWhite, 0, 0},
    {"BlackElo", readRating, kBlack, 0, 0},
    {"WhiteRating", readRating, kWhite, 0, 1},
    {"BlackRating", readRating, kBlack, 0, 1},
    {"WhiteRapid", readRating, kWhite, 0, 2},
    {"BlackRapid", readRating, kBlack, 0, 2},
    {"WhiteICCF", readRating, kWhite, 0, 3},
    {"BlackICCF", readRating, kBlack, 0, 3},
    {"WhiteUSCF", readRating, kWhite, 0, 4},
    {"BlackUSCF", readRating, kBlack, 0, 4},
    {"WhiteDWZ", readRating, kWhite, 0, 5},
    {"BlackDWZ", readRating, kBlack, 0, 5},
    {"WhiteECF", readRating, kWhite, 0, 6},
    {"BlackECF", readRating, kBlack, 0, 6},
};
constexpr std::size_t kTagHandlerCount = std::size(kTagHandlers);

// Every rating tag is the side's name and a rating word, and every rating
// word has its two tags.
constexpr bool ratingTagsMatchTheWords() {
  unsigned count = 0;
  for (const TagHandler& tag : kTagHandlers) {
    if (tag.read != readRating) continue;
    ++count;
    if (tag.ratingType >= kRatingTypeCount ||
        tag.name.substr(0, 5) != (tag.side == kWhite ? "White" : "Black") ||
        tag.name.substr(5) != ratingWords[tag.ratingType])
      return false;
  }
  return count == 2 * kRatingTypeCount;
}
static_assert(ratingTagsMatchTheWords());

// The handlers are found through a perfect hash of the name's length and its
// first, last and third-last bytes: one slot lookup and one comparison, for
// the tags of every game and for the extra tags that match no handler.
constexpr std::size_t kShortestTagName = 3;
constexpr std::size_t kLongestTagName = 11;
constexpr unsigned kTagSlotBits = 6;

constexpr std::uint32_t tagNameKey(std::string_view name) {
  const auto byte = [name](std::size_t i) {
    return std::uint32_t{static_cast<unsigned char>(name[i])};
  };
  return static_cast<std::uint32_t>(name.size()) | byte(0) << 8 | byte(name.size() - 1) << 16 |
         byte(name.size() - 3) << 24;
}
constexpr std::uint32_t tagSlot(std::uint32_t key, std::uint32_t multiplier) {
  return (key * multiplier) >> (32 - kTagSlotBits);
}

// The multiplier: the first multiple of 2^32 / golden ratio that gives every
// handler a slot of its own (0 when none below 10000 does, or a name is
// shorter or longer than the key allows).
constexpr std::uint32_t findTagMultiplier() {
  for (const TagHandler& tag : kTagHandlers)
    if (tag.name.size() < kShortestTagName || tag.name.size() > kLongestTagName) return 0;
  for (std::uint32_t i = 1; i < 10000; ++i) {
    const std::uint32_t multiplier = i * 2654435761u;
    bool used[1u << kTagSlotBits] = {};
    bool distinct = true;
    for (const TagHandler& tag : kTagHandlers) {
      const std::uint32_t slot = tagSlot(tagNameKey(tag.name), multiplier);
      distinct = distinct && !used[slot];
      used[slot] = true;
    }
    if (distinct) return multiplier;
  }
  return 0;
}
constexpr std::uint32_t kTagMultiplier = findTagMultiplier();
static_assert(kTagMultiplier != 0, "every tag handler needs a name of 3 to 11 bytes and a slot");

struct TagSlots {
  std::uint8_t v[1u << kTagSlotBits];  // 1 + the handler's index, 0 none
};
constexpr TagSlots makeTagSlots() {
  TagSlots t{};
  for (std::size_t i = 0; i < kTagHandlerCount; ++i)
    t.v[tagSlot(tagNameKey(kTagHandlers[i].name), kTagMultiplier)] =
        static_cast<std::uint8_t>(i + 1);
  return t;
}
constexpr TagSlots kTagSlots = makeTagSlots();

// The handler of a tag name, or null.
const TagHandler* findTagHandler(std::string_view name) {
  if (name.size() < kShortestTagName || name.size() > kLongestTagName) return nullptr;
  const std::uint8_t slot = kTagSlots.v[tagSlot(tagNameKey(name), kTagMultiplier)];
  if (slot == 0 || kTagHandlers[slot - 1].name != name) return nullptr;
  return &kTagHandlers[slot - 1];
}

}  // namespace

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

  // Names and values longer than their 255 bytes are cut, not dropped. The
  // value runs to the first quote that is not escaped; PGN escapes a quote
  // and a backslash inside a value as \" and \\. One byte beyond the 255
  // is kept, where the cut looks for the start of a UTF-8 character.
  char value[kTagValueCapacity];
  std::size_t valueLength = 0;
  const char* valueEnd = q + 1;
  for (; *valueEnd != '\0' && *valueEnd != '"'; ++valueEnd) {
    if (*valueEnd == '\\' && (valueEnd[1] == '"' || valueEnd[1] == '\\')) ++valueEnd;
    if (valueLength <= kPgnMaxTagPartLength) value[valueLength] = *valueEnd;
    ++valueLength;
  }
  if (*valueEnd == '\0') return ERROR_PgnTag;  // no closing quote
  std::size_t keptValueLength = valueLength;
  if (valueLength > kPgnMaxTagPartLength) {
    keptValueLength = kPgnMaxTagPartLength;
    while (keptValueLength > 0 &&
           (static_cast<unsigned char>(value[keptValueLength]) & 0xC0) == 0x80)
      --keptValueLength;
  }
  value[keptValueLength] = '\0';

  char name[kPgnMaxTagPartLength + 1];
  const std::size_t nameLength = static_cast<std::size_t>(p - nameStart);
  const std::size_t keptNameLength = copyCutUtf8(name, nameStart, nameLength, kPgnMaxTagPartLength);
  if (nameLength > kPgnMaxTagPartLength || valueLength > kPgnMaxTagPartLength)
    LogError(kPgnTagValueTooLong, name);
  if (detector != nullptr && mayFeed(value, keptValueLength))
    detector->Feed(value, keptValueLength);

  const TagHandler* tag = findTagHandler(std::string_view(name, keptNameLength));
  if (tag != nullptr) return tag->read(*this, *game, *tag, value);
  return keepExtraTag(*this, *game, name, value);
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
        if (state == PGNSTATE_InTags && BlankLineBeforeToken() &&
            (hash == kEventTagHash || std::find(tagNameHashes_.begin(), tagNameHashes_.end(),
                                                hash) != tagNameHashes_.end())) {
          KeepTagLineForNextGame(buf);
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
        ErrorCode code = QuickTokenLength() != 0
                             ? pos->ParseReducedMove(move, buf, QuickTokenLength(), token)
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
        const std::uint8_t result = token == PGN_ResultWhite   ? RESULT_White
                                    : token == PGN_ResultBlack ? RESULT_Black
                                    : token == PGN_ResultDraw  ? RESULT_Draw
                                                               : RESULT_None;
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

      case PGN_CommentStart: {
        bool highBytes = false;
        const std::uint32_t length = ReadComment(buf, size, true, &highBytes);
        if (detector != nullptr && highBytes) detector->Feed(buf, length);
        if (length != 0) game->AppendComment(buf);
        break;
      }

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
