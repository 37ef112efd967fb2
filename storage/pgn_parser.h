// PgnParser reads PGN text, one game per call, into a Game. The source is a
// FileStream (disk file, memory buffer or gzip file), input that comes in
// blocks, or a NUL-ended text. The characters come from its PgnInput, the
// tokens from its PgnTokenizer; the parser reads games from them.
//
// It is tolerant: move numbers, check and mate signs, annotation symbols,
// NAGs, brace and line comments, nested variations, the usual spellings of
// castling, null moves and results are all accepted, and what it cannot use
// goes to an error log ("(game %u, line %u) message detail") while parsing
// goes on. Tag values and comments are fed to a CharsetDetector; after each
// game that was not decided as UTF-8 its names, extra tag values and comments
// are converted to UTF-8.
//
// Token kinds: core/pgn_token.h.
//
// Hostile input: every word, tag and token is bounded by its buffer (cut and
// logged, never written past), lines too long for the line buffer are cut,
// and the error log stops growing at kMaxErrorTextLength (errorCount keeps
// counting). Nothing here recurses on the nesting of variations.
//
// Beyond the plain reading, the parser keeps games apart and whole where a
// literal reading would not: a byte-order mark of a file joined into the
// middle of a stream does not hide the next game's first tag; after an empty
// line, an Event tag or a tag the game already has starts a new game (games
// of tags alone, as broadcast files hold them); a bad move inside a
// variation drops the rest of that variation only; a comment or variation
// written right after a move ("e4{...}", "Bb5+(...)") is not swallowed into
// the move's word.
//
// One parser belongs to one thread; the interpreter's encodings are used
// through its TextCodec, so Tcl_FindExecutable must have been called first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/dynamic_string.h"
#include "core/error_codes.h"
#include "core/file_stream.h"
#include "core/pgn_token.h"
#include "storage/pgn_input.h"
#include "storage/pgn_tokenizer.h"

class CharsetDetector;
struct Game;
struct TextCodec;

// Buffer sizes.
constexpr std::uint32_t kPgnTokenBufferSize = 64000;    // token text, tag lines, comments
constexpr std::uint32_t kPgnPreGameBufferSize = 64000;  // text before the first tag
constexpr std::uint32_t kPgnMaxTagPartLength = 255;     // a tag's name and its value
constexpr std::uint32_t kPgnMaxIgnoredTags = 16;
constexpr std::uint32_t kPgnErrorTextInitial = 64;
// The error log stops growing here; errorCount goes on counting.
constexpr std::uint32_t kMaxErrorTextLength = 1u << 20;
// Longest detail text that one log line quotes from the input.
constexpr std::uint32_t kMaxErrorDetailLength = 1000;

// The texts of the error log (the tokenizer's: kPgnTokenTooLong, kPgnLineTooLong).
inline constexpr const char* kPgnLogFull =
    "Warning: too many errors, the rest are counted but not logged";
inline constexpr const char* kPgnTagValueTooLong = "Warning: tag too long, truncated: ";
inline constexpr const char* kPgnTooManyTags = "Warning: too many tags, dropped: ";
inline constexpr const char* kPgnTagsWithoutMoves =
    "Warning: PGN header tags section without moves";

// One entry of the error log as it was logged: the game and line numbers
// of its head and the message with its detail.
struct PgnRemark {
  std::uint32_t game = 0;
  std::uint32_t line = 0;
  std::string text;
};

// The detector's sticky encoding choices as bits (Latin-1 1, cp1252 2,
// cp850 4): all the state of the encoding detection that passes from one
// game to the next.
constexpr std::uint8_t STICKY_Latin1 = 1;
constexpr std::uint8_t STICKY_Cp1252 = 2;
constexpr std::uint8_t STICKY_Cp850 = 4;

// Besides its own data below, a parser shows its input's (source, the text
// cursor, lineNumber, endChar, charsConsumed, the push-back stack) and its
// tokenizer's (state, option 4 commentNewlinesAsBlanks).
class PgnParser final : public PgnTokenizer {
 public:
  // ---- data -----------------------------------------------------------------------
  std::uint32_t gameNumber = 0;           // ParseGame calls since the source was set
  std::FILE* errorFile = nullptr;         // when set, errors are printed there
  DynamicString* errorText = nullptr;     // the error log
  std::uint32_t errorCount = 0;           // entries logged (also those beyond the cap)
  TextCodec* codec = nullptr;             // null when charset handling is off
  CharsetDetector* detector = nullptr;    // the codec's detector
  std::uint8_t keepPreGameText = 1;       // option 1: text before the first tag -> opening comment
  std::uint8_t reportMissingResult = 1;   // option 2: end of input before a result is an error
  std::uint8_t reportResultMismatch = 1;  // option 3: log a result differing from the Result tag
  std::uint32_t ignoredTagCount = 0;
  char* ignoredTags[kPgnMaxIgnoredTags] = {};

  PgnParser();
  ~PgnParser() { Destroy(); }

  // ---- construction and sources ---------------------------------------------
  // Common part of construction: empty error log, no source, counters 0, all
  // options on, no codec, no ignored tags. (The constructor does this.)
  void Init();
  // Over a stream (end character -1), with a codec; no byte-order-mark test.
  void InitStream(FileStream* stream);
  // Over a NUL-ended text (end character 0), with a codec.
  void InitText(const char* text);
  // Restart on a new text: counters, push-back and options reset, ignored tags
  // forgotten, error file cleared, codec reset. The error log is kept.
  void SetSourceText(const char* text);
  // The same restart on a stream, then the byte-order-mark test: a stream that
  // starts with EF BB BF is read as UTF-8 with charset handling off.
  void SetSource(FileStream* stream);
  // The same restart on input that comes in blocks (PgnInput::BlockSource).
  // No byte-order-mark test; `utf8` takes the input as UTF-8 (charset
  // handling off). A parser whose codec exists already makes no call of the
  // interpreter here, so a parser made on the interpreter's thread can be
  // restarted on another.
  void SetSourceBlocks(BlockSource next, bool utf8 = false);
  // Creates the codec when there is none, else restarts its detector (the
  // detector's sticky choices survive).
  void ResetCodec();
  // The detector's sticky choices (STICKY_ bits; 0 without a codec).
  std::uint8_t StickyEncodings() const;
  void SetStickyEncodings(std::uint8_t bits);

  // ---- ignored tags (exact byte comparison; at most 16, empty names ignored) --
  void AddIgnoredTag(const char* name);
  void ClearIgnoredTags();
  bool IsIgnoredTag(const char* name) const;

  // ---- error log ---------------------------------------------------------------
  // errorCount + 1 and "(game %u, line %u) %s%s\n" to the error file (after
  // "%s:" and the stream's file name) or to the error text.
  void LogError(const char* message, const char* detail) override;
  const char* ErrorText() const { return errorText ? errorText->Text() : ""; }
  // With a sink, LogError puts each entry there instead (errorCount still
  // counts it); null puts them in the log again.
  void CollectRemarks(std::vector<PgnRemark>* sink) { remarkSink_ = sink; }
  // An entry collected elsewhere, added to the log as LogError would have
  // added it with the entry's game and line numbers.
  void AppendRemark(const PgnRemark& remark);

  // ---- reading -------------------------------------------------------------------
  // The next game: OK, ERROR_NotFound (202) when no game is left (the game is
  // then untouched), ERROR_GameSyntax (400) on a PGN error that ended the game.
  // A game may be complete and still have logged errors.
  ErrorCode ParseGame(Game* game);
  // Move text only, into the game at its location, with the caller's token
  // buffer: OK at the result or the end of input, ERROR_GameSyntax on an error that stops.
  ErrorCode ParseMoveText(Game* game, char* buffer, std::uint32_t size);
  // ParseMoveText with the parser's own 64000-byte buffer.
  ErrorCode ParseMoves(Game* game);
  // The size of that buffer (64000, the least), which bounds a comment: a
  // caller reading back a text it wrote itself makes room for its longest.
  void SetTokenBufferSize(std::uint32_t size);

  // ---- the pieces of ParseGame (public for the tests) ---------------------------
  // One tag line into the game: OK, ERROR_InvalidFEN (301), ERROR_PgnTag (501)
  // malformed tag line, ERROR_PgnTagValue (502) empty player, event, site or round.
  ErrorCode ReadTag(Game* game, const char* line);
  // Converts the game's names, extra tag values and comments from the detected
  // encoding to UTF-8; the game is left at the end of its main line.
  void ReencodeTags(Game* game);
  void ReencodeComments(Game* game);
  // The UTF-8 form of a text in the detected encoding.
  void ToUtf8(const char* text, std::string& out);

 private:
  // Frees the error log, the codec and the ignored tag names (the
  // destructor's and every Init's first step).
  void Destroy();
  // What every new source resets: the input, the tokenizer, the counters,
  // the options, the ignored tags and the error file (not the log).
  void Restart();
  void DestroyCodec();
  void LogSourceDamage(const char* text) override;
  void AppendToLog(std::uint32_t game, std::uint32_t line, const char* message, const char* detail);
  // After the move text (or the tags of a game without moves): the
  // detector decides and the game is converted to UTF-8 when needed.
  void FinishGameText(Game* game);
  static std::uint32_t tagNameHash(const char* line);  // of the name in a tag line
  std::uint32_t GameYear(const Game* game) const;

  std::vector<PgnRemark>* remarkSink_ = nullptr;
  std::uint32_t tokenBufferSize_ = kPgnTokenBufferSize;
  std::unique_ptr<char[]> tokenBuffer_;  // reused by every game
  std::unique_ptr<char[]> preGameBuffer_;
  std::uint32_t preGameLength_ = 0;
  bool errorLogFull_ = false;
  std::string convertScratch_;
  std::vector<std::uint32_t> tagNameHashes_;  // names of the game's tags so far
};

// Player names as the database keeps them (in place, in storage of `capacity`
// bytes): leading blanks dropped, exactly one blank after a comma, trailing
// blanks and tabs cut, "van " written "Van ", and "Van Der ", "Van Den ",
// "Van De " with a lower-case 'd'. The blank after a comma can lengthen the
// name; what would not fit the capacity is cut.
void normalizePlayerName(char* name, std::size_t capacity);

// The name fields of a game, each a getter and a setter, in the order Event,
// Site, White, Black, Round; the parser re-encodes them through this table.
struct NameFieldAccessor {
  const char* (*get)(const Game& game);
  void (*set)(Game& game, const char* text);
};
extern const NameFieldAccessor nameFieldTable[5];

// Makes the game continue from its current position: everything before it is
// dropped, every later move, variation and comment is kept, and the game's
// start becomes the current position. The game is written out as PGN (English
// piece letters, every tag, comment and variation) and read back into a
// temporary game, which replaces the game only when that succeeds. OK, or the
// parser's error (the game is then unchanged). The location ends at the start
// of the main line.
ErrorCode gameMakeCurrentPositionStart(Game* game);
