// Shared pieces of the game writers (Game::WritePgn and Game::WriteLatex in
// core/game.h): the settings every writing call takes, the option bits, NAG
// texts, the piece-letter languages, the format words, and the escaping of a
// PGN tag value (the other mark-ups' escaping is in core/text_format.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/text_format.h"

// Option bits of WriterSettings::options (7 by default). The same table
// serves `ko_game pgn` and `ko_base export`.
constexpr std::uint32_t WRITE_Tags = 0x1;      // optional header tags
constexpr std::uint32_t WRITE_Comments = 0x2;  // comments and NAGs
constexpr std::uint32_t WRITE_Variations = 0x4;
constexpr std::uint32_t WRITE_IndentComments = 0x8;     // main-line comments on own lines
constexpr std::uint32_t WRITE_IndentVariations = 0x10;  // each variation on its own line
constexpr std::uint32_t WRITE_Symbols = 0x20;           // NAGs as symbols
constexpr std::uint32_t WRITE_ShortHeader = 0x40;
constexpr std::uint32_t WRITE_SpaceAfterNumber = 0x80;
constexpr std::uint32_t WRITE_Column = 0x100;       // move pairs in columns; forces 0x8, 0x10
constexpr std::uint32_t WRITE_KordFlags = 0x200;    // KordFlags tag; LaTeX: board from Black
constexpr std::uint32_t WRITE_NoMarkCodes = 0x400;  // drop "[%...]" commands from comments
constexpr std::uint32_t WRITE_ConvertNullMoves =
    0x800;                                           // PGN: a line from a null move on as a comment
constexpr std::uint32_t WRITE_Unicode = 0x1000;      // colour: figurines
constexpr std::uint32_t WRITE_StripBraces = 0x2000;  // braces in comments become parentheses
constexpr std::uint32_t WRITE_OneLine = 0x4000;      // no line breaks in header and comments
constexpr std::uint32_t WRITE_KeepClocks = 0x8000;   // with 0x400: keep the clock value
constexpr std::uint32_t WRITE_NoClocks = 0x10000;    // drop clock and elapsed-time commands
constexpr std::uint32_t kDefaultWriterOptions = 7;

// How one writing call writes a game. Every call is given its own, so
// nothing of one writing stays in the game or in a global for the next, and
// a script that runs while an export writes cannot change what it writes.
struct WriterSettings {
  TextFormat format = TextFormat::Plain;          // Plain is PGN
  std::uint32_t options = kDefaultWriterOptions;  // WRITE_* bits
  std::uint32_t htmlDiagramStyle = 0;             // style for Position::WriteHtmlDiagram
  std::int32_t language = 0;                      // piece-letter language, 0 English
};

// The item numbers that a writing call gave to the game's location: to its
// last played move and to the move that follows it (1 when there is none).
// Writing again with currentMoveNumber as the limit comes back there.
struct WriterPlace {
  std::uint32_t currentMoveNumber = 1;
  std::uint32_t nextMoveNumber = 1;
};

// The process-wide piece-letter language, 0 English to 12, that
// `ko_info language` sets. Writers never read it: commands read it and
// pass it in WriterSettings (exports pass 0).
extern std::atomic<std::int32_t> languageIndex;

// Replaces, in place, every upper-case English piece letter of a SAN text by
// the local letter of the language (nothing for language 0 or one out of
// range).
void translateSanPieces(char* san, std::int32_t language);
// The local letter of one English piece letter in the language (unchanged
// when not found, for language 0 or one out of range).
char translatePieceLetter(char letter, std::int32_t language);

// The text of a NAG in a writer format, with or without symbols; out needs
// 48 bytes. NAG 0 gives "". Answers out.
const char* nagToText(std::uint8_t nag, TextFormat format, bool symbols, char* out);
// The NAG of an annotation text ("!", "$13", "+-", ...); 0 for none.
std::uint8_t nagFromText(const char* text);

// True, and the format, when the word is a case-blind prefix of "Plain" or
// "PGN" (Plain), "HTML", "Latex" or "Color" (Colour), tried in that order:
// the format words of `ko_game pgn` and `ko_base export`.
bool gameFormatFromWord(const char* word, TextFormat* format);

// A PGN tag value with each '"' and '\\' preceded by a backslash, as PGN writes them.
std::string escapePgnTagValue(const char* text);

// The LaTeX colour of a mark-up colour name ("black" for an unknown name).
const char* latexColourName(const char* name);
// Whether the comment holds a "[%" command whose name starts with "draw ",
// "cal " or "csl ".
bool commentHasDrawing(const char* comment);
