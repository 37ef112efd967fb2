// ko_base import and ko_base export: moving games between the current
// database and PGN text.
//
//   ko_base import file|data <pgnFile|pgnData> ?-later?
//     Reads a PGN file (plain, or gzip-compressed when its name ends ".gz")
//     or a PGN text and appends every game to the current database; a game
//     too large for a record loses its variations, then its comments, and is
//     skipped only when even that does not fit. Answers {count errorText}.
//     The name file, the index header and the statistics are brought up to
//     date at the end whichever way the import stops (done, cancelled,
//     failed). With "-later" only the game records are written: the names,
//     the header and the statistics are left for a later command, and the
//     database's close writes them at the latest; until then the files
//     describe the database as it was before the import.
//
//   ko_base export current|filter|all PGN|HTML|Latex|Color <file> ?option value ...?
//     Writes the current game, the games of the current filter or all games
//     to a file, created or (with -append) added to, in UTF-8 or ISO 8859-1.
//     Every write and the close are checked: a full disk is an error.
//
// Both are long commands: they take the armed progress bar, report every 100
// games and stop on a cancel request. While one runs on a database it holds
// the slot's busy guard, so commands started from its progress reports
// cannot close, rewrite or replace that database's files.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <cstdio>

#include "core/error_codes.h"
#include "core/text_format.h"

struct Game;
class TextBuffer;
struct TextCodec;

// The minor-command handlers; argv[0] is "ko_base", argv[1] the minor command.
int baseImport(Tcl_Interp* interp, int argc, const char* argv[]);
int baseExport(Tcl_Interp* interp, int argc, const char* argv[]);

// Writes one game to an open file in a writer format (Plain is PGN) with the
// writer options, through the text buffer and,
// when given, the codec's conversion to the export encoding. Exported SAN
// uses English piece letters whatever the display language. The game's own
// writer settings are restored afterwards. Answers OK or ERROR_FileWrite when the write
// failed; *bytesWritten (when given) gets the number of bytes written.
ErrorCode writeGameForExport(Game* game, FILE* file, TextFormat format, std::uint32_t options,
                             TextCodec* codec, TextBuffer& textBuffer,
                             std::uint32_t* bytesWritten = nullptr);
