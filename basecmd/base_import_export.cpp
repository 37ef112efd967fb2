#include "basecmd/base_import_export.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "basecmd/cmd_base.h"
#include "basecmd/import_pool.h"
#include "core/file_stream.h"
#include "core/game.h"
#include "core/game_record.h"
#include "core/game_writer.h"
#include "core/record_buffer.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "core/utf8_file.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "slots/progress_bar.h"
#include "slots/save_game.h"
#include "storage/filter.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/game_standard_tags.h"
#include "storage/index_entry.h"
#include "storage/name_base.h"
#include "storage/pgn_parser.h"
#include "storage/text_codec.h"

namespace {

constexpr const char* kImportUsage = "Usage: ko_base import file|data <pgnFile|pgnData>";
constexpr const char* kExportUsage =
    "Usage: ko_base export current|filter|all PGN|HTML|Latex <pgn_filename> options...";

// Import and export look for a stop every 100 games, and report progress
// there too, but at most every 50 ms: a report runs all pending events of the
// interpreter, which waits for the display, and reports every 100 games
// would take a good part of the time of a fast import.
constexpr std::uint32_t kProgressEveryGames = 100;
constexpr auto kReportInterval = std::chrono::milliseconds(50);

// Whether a report is due at a report point: the first always is (it draws
// the bar at once), later ones once the interval has passed.
class ReportPacer {
 public:
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (reported_ && now - last_ < kReportInterval) return false;
    reported_ = true;
    last_ = now;
    return true;
  }

 private:
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_;
};

// The detail of a log line about a game: "White - Black", cut to 299 bytes.
constexpr std::size_t kGameDetailLength = 299;

constexpr const char* kTooLargeMessage[4] = {
    nullptr,
    "Warning: game too large for Vorq (128 KB), variations removed: ",
    "Warning: game too large for Vorq (128 KB), variations and comments removed: ",
    "Error: game too large for Vorq (128 KB), skipped: ",
};
constexpr int kFallbackSkipped = 3;

// What an export option sets: a writer option added when its value is true,
// or a setting of the export itself.
enum class ExportOptionKind { WriterBit, Append, StartText, EndText, Newlines, Utf8, Bom };

struct ExportOption {
  const char* name;
  ExportOptionKind kind;
  std::uint32_t bit;  // the writer option of a WriterBit option
};

// In the order of the list that an unknown option answers.
constexpr ExportOption kExportOptions[] = {
    {"-append", ExportOptionKind::Append, 0},
    {"-starttext", ExportOptionKind::StartText, 0},
    {"-endtext", ExportOptionKind::EndText, 0},
    {"-comments", ExportOptionKind::WriterBit, WRITE_Comments},
    {"-variations", ExportOptionKind::WriterBit, WRITE_Variations},
    {"-spaces", ExportOptionKind::WriterBit, WRITE_SpaceAfterNumber},
    {"-symbols", ExportOptionKind::WriterBit, WRITE_Symbols},
    {"-indentComments", ExportOptionKind::WriterBit, WRITE_IndentComments},
    {"-indentVariations", ExportOptionKind::WriterBit, WRITE_IndentVariations},
    {"-newlines", ExportOptionKind::Newlines, 0},
    {"-column", ExportOptionKind::WriterBit, WRITE_Column},
    {"-noMarkCodes", ExportOptionKind::WriterBit, WRITE_NoMarkCodes},
    {"-kordFlags", ExportOptionKind::WriterBit, WRITE_KordFlags},
    {"-convertNullMoves", ExportOptionKind::WriterBit, WRITE_ConvertNullMoves},
    {"-utf8", ExportOptionKind::Utf8, 0},
    {"-bom", ExportOptionKind::Bom, 0},
    {"-noClocks", ExportOptionKind::WriterBit, WRITE_NoClocks},
};
constexpr auto kExportOptionNames = rowNames(kExportOptions);

constexpr std::uint32_t kExportLineWidth = 75;
constexpr std::uint32_t kNoWrapLineWidth = 99999;
constexpr unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
// Lines of an appended HTML or LaTeX file are read in pieces of this size
// while looking for the document's closing line.
constexpr int kAppendLineSize = 1024;

// The HTML board style of the diagrams of exported games: the HTML writer's
// default style.
constexpr std::uint32_t kExportHtmlBoardStyle = 0;

// ---- import --------------------------------------------------------------

std::string gameDetail(const Game& game) {
  std::string detail = game.GetWhite() ? game.GetWhite() : "";
  detail += " - ";
  detail += game.GetBlack() ? game.GetBlack() : "";
  if (detail.size() > kGameDetailLength) detail.resize(kGameDetailLength);
  return detail;
}

void appendText(Tcl_Interp* interp, const char* text) { Tcl_AppendResult(interp, text, nullptr); }
// Appends a message on a line of its own: the messages of a failed import
// come from several writers, and not all of them end their line.
void appendLine(Tcl_Interp* interp, const char* text) {
  int length = 0;
  const char* result = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
  if (length > 0 && result[length - 1] != '\n' && *text != '\0') appendText(interp, "\n");
  appendText(interp, text);
}

const char* commitImport(Tcl_Interp* interp, BaseSlot* slot, SaveBatch& batch);

// Brings the slot's files up to date after an import, whichever way it
// ended: the last commit (commitImport). An import "-later" writes the
// records and their entries only: its names, header and statistics are left
// for a later command (every way of leaving the database writes them; until
// then the files on disk still describe the database as it was before).
// When a write fails, the slot's memory returns to what the files hold. The
// tree caches and the tree cache file no longer describe the database.
// Answers TCL_OK or TCL_ERROR with the message appended to the result.
int finishImport(Tcl_Interp* interp, BaseSlot* slot, SaveBatch& batch, bool later) {
  int code = TCL_OK;
  const char* error = nullptr;
  if (later) {
    GameFile& games = *slot->gameFile;
    if (games.stream && games.cache.dirty && games.fileMode != FMODE_Read &&
        games.FlushBlock(games.cache) != OK)
      error = "Error writing game file.";
    else if (flushSaveBatch(interp, batch) != 0)
      error = "";  // flushSaveBatch told it
  } else {
    error = commitImport(interp, slot, batch);
  }
  if (error != nullptr) {
    appendLine(interp, error);
    code = TCL_ERROR;
    if (const char* lost = reloadSlotFromFiles(interp, slot)) {
      appendText(interp, "\n");
      appendText(interp, lost);
    }
  }
  if (!later && slot->inUse) slot->RecomputeStatistics();
  discardTrees(slot);
  return code;
}

// Makes the games saved so far part of the database on disk, in the order
// that keeps the files consistent at every instant, so that a crash at any
// moment leaves a database that opens with every game up to the last
// commit: the game records reach the game-data file, then the name file
// (written whole to a ".tmp" and renamed over the old one) holds every name
// they use, then their index entries are written, and only then does the
// header count them. Answers null, or the text of the write that failed to
// append to the result ("" when it is there already).
const char* commitImport(Tcl_Interp* interp, BaseSlot* slot, SaveBatch& batch) {
  GameFile& games = *slot->gameFile;
  if (games.stream && games.cache.dirty && games.fileMode != FMODE_Read &&
      games.FlushBlock(games.cache) != OK)
    return "Error writing game file.";
  if (slot->namesDirty && !slot->memoryOnly) {
    if (slot->nameBase->WriteFile() != OK) return "Error writing name file.";
  }
  slot->namesDirty = 0;
  if (flushSaveBatch(interp, batch) != 0) return "";  // it appended "Error writing index file."
  GameIndex& index = *slot->index;
  if (index.stream && index.headerDirty && index.fileMode != FMODE_Read &&
      index.WriteHeader() != OK)
    return "Error writing index file.";
  return nullptr;
}

// How often a long import commits: after commitInterval, or once
// commitGames games wait, whichever comes first. The environment can change
// both (VORQ_IMPORT_COMMIT_SECONDS, 0 for no commits before the end, and
// VORQ_IMPORT_COMMIT_GAMES): the tests commit often, and the import
// benchmark measures the import without commits beside it.
struct CommitPolicy {
  bool enabled = true;
  std::chrono::steady_clock::duration interval = std::chrono::seconds(2);
  std::uint32_t games = 100000;
};

CommitPolicy commitPolicy() {
  CommitPolicy policy;
  if (const char* text = std::getenv("VORQ_IMPORT_COMMIT_SECONDS")) {
    const double seconds = std::strtod(text, nullptr);
    policy.enabled = seconds > 0;
    if (policy.enabled)
      policy.interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
  }
  if (const char* text = std::getenv("VORQ_IMPORT_COMMIT_GAMES")) {
    const unsigned long games = std::strtoul(text, nullptr, 10);
    if (games > 0) policy.games = games > 0xFFFFFFFFul ? 0xFFFFFFFFu : std::uint32_t(games);
  }
  return policy;
}

// How many workers parse and encode a file's games: min(processors - 1, 16)
// with at least three processors, else none (the serial import).
// VORQ_IMPORT_PROCESSORS stands in for the processor count, and
// VORQ_IMPORT_CHUNK_BYTES for the size of the pieces the file is cut into
// (the tests cut small files into many pieces). A file smaller than one
// piece is imported serially.
unsigned importWorkers() {
  unsigned processors = importProcessors();
  if (const char* text = std::getenv("VORQ_IMPORT_PROCESSORS")) {
    const unsigned long n = std::strtoul(text, nullptr, 10);
    if (n > 0) processors = n > 1024 ? 1024u : unsigned(n);
  }
  if (processors < kImportMinimumProcessors) return 0;
  return std::min(processors - 1, kImportMaxWorkers);
}

std::size_t importChunkBytes() {
  if (const char* text = std::getenv("VORQ_IMPORT_CHUNK_BYTES")) {
    const unsigned long long n = std::strtoull(text, nullptr, 10);
    if (n > 0) return n > (1ull << 30) ? std::size_t(1) << 30 : std::size_t(n);
  }
  return kImportChunkBytes;
}

// ---- export --------------------------------------------------------------

int exportFileError(Tcl_Interp* interp, const char* what, const char* fileName, int error) {
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, what, fileName, " (", std::strerror(error), ")", nullptr);
  return TCL_ERROR;
}

// Where an appended HTML, LaTeX or colour file gets its new games: at the
// start of its first line that begins (after blanks, case-blind) with the
// closing marker, else at its end. The old tail from there is cut off, so
// the end text must restore the closing lines. Answers false (errno set)
// when the file cannot be read, positioned or cut.
bool cutAppendedTail(FILE* file, const char* marker) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  const std::size_t markerLength = std::strlen(marker);
  char line[kAppendLineSize];
  long position = 0;
  for (;;) {
    const long lineStart = std::ftell(file);
    if (lineStart < 0) return false;
    if (std::fgets(line, sizeof line, file) == nullptr) {
      if (std::ferror(file)) return false;
      position = lineStart;
      break;
    }
    const char* text = line;
    while (*text == ' ' || *text == '\t') ++text;
    if (strncasecmp(text, marker, markerLength) == 0) {
      position = lineStart;
      break;
    }
  }
  if (std::fseek(file, position, SEEK_SET) != 0) return false;
  return ftruncate(fileno(file), position) == 0;
}

struct ExportSettings {
  bool append = false;
  const char* startText = "";
  const char* endText = "";
  bool newlines = true;
  bool utf8 = false;
  bool bom = true;
  std::uint32_t options = WRITE_Tags;
};

// The option pairs from argv[5] on; TCL_ERROR with the option list in the
// result for an unknown option.
int parseExportSettings(Tcl_Interp* interp, int argc, const char* argv[],
                        ExportSettings& settings) {
  for (int i = 5; i + 1 < argc; i += 2) {
    const int index = findUniqueWord(argv[i], kExportOptionNames.data());
    if (index < 0) return minorCommandError(interp, "ko_base export", kExportOptionNames.data());
    const ExportOption& option = kExportOptions[index];
    const char* value = argv[i + 1];
    const bool on = parseBooleanWord(value) != 0;
    switch (option.kind) {
      case ExportOptionKind::WriterBit:
        if (on) settings.options |= option.bit;
        break;
      case ExportOptionKind::Append: settings.append = on; break;
      case ExportOptionKind::StartText: settings.startText = value; break;
      case ExportOptionKind::EndText: settings.endText = value; break;
      case ExportOptionKind::Newlines: settings.newlines = on; break;
      case ExportOptionKind::Utf8: settings.utf8 = settings.utf8 || on; break;
      case ExportOptionKind::Bom: settings.bom = on; break;
    }
  }
  if (!settings.newlines) settings.options |= WRITE_OneLine;
  return TCL_OK;
}

// The file an export writes, the codec that converts each game's text from
// UTF-8 (none: written as it is), and the first write failure, which the
// export reports once it has closed the file.
struct ExportFile {
  FILE* file = nullptr;
  std::unique_ptr<TextCodec> codec;
  bool writeFailed = false;
  int failure = 0;  // errno of the first failure

  void UseEncoding(const char* encoding) {
    codec = std::make_unique<TextCodec>();
    codec->InitForExport(encoding);
  }
  void Check(ErrorCode code) {
    if (code != OK && !writeFailed) {
      writeFailed = true;
      failure = errno != 0 ? errno : EIO;
    }
  }
};

// Makes the opened file ready for the games and chooses the encoding. An
// appended PGN file keeps the encoding it has; an appended HTML, LaTeX or
// colour file loses its closing lines (cutAppendedTail); a new file gets the
// byte-order mark (UTF-8 PGN) and the start text. Answers 0, or the errno of
// an appended file that could not be cut.
int startExportFile(ExportFile& out, TextFormat format, const ExportSettings& settings) {
  if (settings.append) {
    if (format == TextFormat::Plain) {
      // UTF-8 when the file starts with the byte-order mark, else ISO 8859-1.
      unsigned char head[3] = {0, 0, 0};
      const std::size_t got = std::fread(head, 1, sizeof head, out.file);
      const bool utf8 = got == 3 && std::memcmp(head, kByteOrderMark, 3) == 0;
      if (std::fseek(out.file, 0, SEEK_END) != 0) out.Check(ERROR_FileSeek);
      out.UseEncoding(utf8 ? "utf-8" : "iso8859-1");
    } else {
      const char* marker = format == TextFormat::Html    ? "</body>"
                           : format == TextFormat::Latex ? "\\end{document}"
                                                         : "";
      errno = 0;
      if (!cutAppendedTail(out.file, marker)) return errno != 0 ? errno : EIO;
      if (settings.utf8) out.UseEncoding("utf-8");
    }
    return 0;
  }
  if (format == TextFormat::Plain && settings.utf8 && settings.bom)
    out.Check(fileWriteBytes(out.file, kByteOrderMark, sizeof kByteOrderMark));
  out.Check(
      fileWriteBytes(out.file, settings.startText, std::uint32_t(std::strlen(settings.startText))));
  if (format == TextFormat::Plain)
    out.UseEncoding(settings.utf8 ? "utf-8" : "iso8859-1");
  else if (settings.utf8)
    out.UseEncoding("utf-8");
  return 0;
}

}  // namespace

ErrorCode writeGameForExport(Game* game, FILE* file, TextFormat format, std::uint32_t options,
                             TextCodec* codec, TextBuffer& textBuffer,
                             std::uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  // Exports write English piece letters whatever language the user chose.
  WriterSettings settings;
  settings.format = format;
  settings.language = 0;

  textBuffer.Clear();
  if (format == TextFormat::Html) {
    settings.htmlDiagramStyle = kExportHtmlBoardStyle;
    textBuffer.newlineAsSpace = false;
    settings.options = options | WRITE_ShortHeader;
  } else if (format == TextFormat::Latex) {
    textBuffer.newlineAsSpace = false;
    settings.options = options | WRITE_ShortHeader;
  } else {
    settings.options = options | WRITE_StripBraces;
  }
  game->WritePgnFull(textBuffer, settings);
  textBuffer.NewLine();
  if (codec != nullptr) codec->ConvertTextBuffer(&textBuffer);
  const ErrorCode written = textBuffer.DumpToFile(file);

  if (written != OK) return ERROR_FileWrite;
  if (bytesWritten != nullptr) *bytesWritten = textBuffer.Length();
  return OK;
}

int baseImport(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  bool later = false;
  if (argc == 5 && std::strcmp(argv[4], "-later") == 0)
    later = true;
  else if (argc != 4)
    return usageError(interp, kImportUsage);

  BaseSlot* slot = currentSlot;
  if (!slot->inUse) return notOpenError(interp);
  if (slot->fileMode == kFileModeReadOnly && !slot->memoryOnly)
    return errorResult(interp, trMessage(interp, "ErrReadOnly"));

  static const char* const kSources[] = {"data", "file", nullptr};
  const int source = findUniqueWord(argv[2], kSources);
  if (source < 0) return usageError(interp, kImportUsage);
  if (slotIsBusy(slot)) return refuseBusySlot(interp);

  FileStream stream;
  PgnParser parser;
  parser.InitText("");
  // A large file on disk is parsed and encoded by the workers of a pool;
  // its games come back in file order and are saved here as below.
  std::unique_ptr<ImportPool> pool;
  // Progress counts bytes of the file as it lies on disk: a gzip file's
  // compressed bytes (the length its trailer stores is only its last
  // member's, modulo 2^32), else the characters read. Both are 64-bit, so
  // files over 4 GB are shifted down to the bar's 32-bit range.
  std::uint64_t total = 1;
  if (source == 1) {
    FileInfo info;
    if (statUtf8File(argv[3], &info)) total = info.size;
    const unsigned workers = slot->memoryOnly ? 0 : importWorkers();
    const std::size_t chunkBytes = importChunkBytes();
    if (workers > 0 && total >= chunkBytes) {
      auto owned = std::make_unique<FileStream>();
      if (owned->Open(argv[3], FMODE_Read) != OK)
        return errorResult(interp, "Error opening PGN file.");
      pool = std::make_unique<ImportPool>(std::move(owned), workers, chunkBytes);
    } else {
      if (stream.Open(argv[3], FMODE_Read) != OK)
        return errorResult(interp, "Error opening PGN file.");
      parser.SetSource(&stream);
    }
    if (total == 0) total = 1;
  } else {
    parser.SetSourceText(argv[3]);
    const std::size_t length = std::strlen(argv[3]);
    total = length == 0 ? 1 : length;
  }
  unsigned progressShift = 0;
  while ((total >> progressShift) > 0xFFFFFFFFu) ++progressShift;
  const auto total32 = static_cast<std::uint32_t>(total >> progressShift);
  parser.keepPreGameText = 0;

  // Commands run from the progress reports cannot close or replace this
  // database's files while games are being added to them.
  SlotBusyGuard busy(slot);
  Tcl_ResetResult(interp);
  // A game of the import's own: a command run from a progress report may use
  // the host's scratch game, which would change this one under the parser.
  const auto ownGame = std::make_unique<Game>();
  Game* game = ownGame.get();
  std::uint32_t count = 0;
  bool failed = false;
  SaveBatch batch;
  ReportPacer pacer;
  // "-later" leaves the name file for later, so nothing can be committed.
  const CommitPolicy policy = commitPolicy();
  const bool commits = policy.enabled && !later && !slot->memoryOnly;
  auto lastCommit = std::chrono::steady_clock::now();
  std::uint32_t sinceCommit = 0;
  // Saves a parsed game: 0 saved, 1 skipped (too large even without its
  // comments), -1 failed.
  auto saveParsed = [&](Game* parsed) {
    // A game with a PGN error is still stored with what was read.
    ErrorCode encodeError = OK;
    int saved = saveGameToSlotReporting(interp, parsed, 0, slot, &encodeError, true, &batch);
    if (saved != 0 && encodeErrorIsTooLarge(encodeError)) {
      const int shrunk = parsed->EncodeWithFallback(*slot->recordBuffer);
      if (shrunk > 0) parser.LogError(kTooLargeMessage[shrunk], gameDetail(*parsed).c_str());
      if (shrunk >= kFallbackSkipped) return 1;
      saved = saveGameToSlotReporting(interp, parsed, 0, slot, nullptr, false, &batch);
    }
    return saved != 0 ? -1 : 0;
  };
  // After a saved game: the commits and, every 100 games, the stop checks
  // and the progress report, with `done` of the total. 0 goes on, 1 stops,
  // -1 failed.
  auto afterSave = [&](std::uint64_t done) {
    ++count;
    ++sinceCommit;
    if (commits && (sinceCommit >= policy.games ||
                    (count % kProgressEveryGames == 0 &&
                     std::chrono::steady_clock::now() - lastCommit >= policy.interval))) {
      // A failed commit ends the import; the last commit below tries the
      // writes once more and tells what failed.
      if (commitImport(interp, slot, batch) != nullptr) return -1;
      sinceCommit = 0;
      lastCommit = std::chrono::steady_clock::now();
    }
    // The stop checks are made without a bar too: a watchdog stop must end
    // the import, which then answers the games it kept.
    if (count % kProgressEveryGames == 0) {
      if (progressStopRequested()) return 1;
      if (armed && pacer.Due()) {
        // Commands run from the report see the index as it is on
        // disk and may change the names.
        if (flushSaveBatch(interp, batch) != 0) return -1;
        progressUpdate(interp, static_cast<std::uint32_t>(std::min(done, total) >> progressShift),
                       total32, false);
        batch.ForgetNames();
      }
    }
    return 0;
  };
  if (pool) {
    ImportedGame item;
    for (;;) {
      const bool more = pool->Next(item);
      for (const PgnRemark& remark : item.remarks) parser.AppendRemark(remark);
      if (!more) break;
      int saved = 0;
      if (item.game) {
        // Its log lines name the game and line the parser stood at.
        parser.gameNumber = item.gameNumber;
        parser.lineNumber = item.lineNumber;
        saved = saveParsed(item.game.get());
        if (saved == 1) continue;
      } else {
        const char* names[5];
        for (int i = 0; i < 5; ++i) names[i] = item.names[i].c_str();
        saved = appendEncodedGame(interp, slot, item.record.data(),
                                  static_cast<std::uint32_t>(item.record.size()), item.entry, names,
                                  &batch) != 0
                    ? -1
                    : 0;
      }
      const int next = saved < 0 ? -1 : afterSave(item.progress);
      if (next < 0) failed = true;
      if (next != 0) break;
    }
    pool.reset();
  } else {
    while (parser.ParseGame(game) != ERROR_NotFound) {
      const int saved = saveParsed(game);
      if (saved == 1) continue;
      const int next = saved < 0
                           ? -1
                           : afterSave(stream.Kind() == StreamKind::Gzip ? stream.FileOffset()
                                                                         : parser.charsConsumed);
      if (next < 0) failed = true;
      if (next != 0) break;
    }
  }
  stream.Close();

  if (failed) {
    // The games saved before the failure stay, when they can be written.
    finishImport(interp, slot, batch, false);
    appendLine(interp, "Error saving game in database.\n");
    if (armed) progressFinish(interp);
    return TCL_ERROR;
  }
  const int written = finishImport(interp, slot, batch, later);
  if (armed) progressFinish(interp);
  if (written != TCL_OK) return TCL_ERROR;

  Tcl_Obj* answer[2] = {Tcl_NewWideIntObj(count), Tcl_NewStringObj(parser.ErrorText(), -1)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, answer));
  return TCL_OK;
}

namespace {

// Writes the games of the database (filterOnly: of its current filter) in
// game order, laid out at the given width, until the end, a stop or a write
// failure. Answers the number of games whose records could not be read or
// decoded (left out).
std::uint32_t exportSlotGames(Tcl_Interp* interp, BaseSlot* slot, bool filterOnly,
                              TextFormat format, std::uint32_t options, ExportFile& out,
                              std::uint32_t width, bool armed) {
  GameIndex& index = *slot->index;
  TextBuffer& text = *slot->textBuffer;
  const std::uint32_t games = slot->numGames;
  const std::uint32_t total = filterOnly ? slot->currentFilter()->selected : games;
  RecordBuffer& record = *slot->recordBuffer;
  // A game of the export's own, out of reach of commands run from a report.
  const auto ownGame = std::make_unique<Game>();
  Game* game = ownGame.get();
  std::uint32_t count = 0;
  std::uint32_t skipped = 0;
  ReportPacer pacer;
  for (std::uint32_t i = 0; i < games && !out.writeFailed; ++i) {
    if (filterOnly) {
      // Read afresh for each game: a command run from a progress report
      // may have replaced the filter.
      const Filter* filter = slot->currentFilter();
      if (i >= filter->count || filter->Get(i) == 0) continue;
    }
    ++count;
    // The stop checks are made without a bar too (a watchdog stop).
    if (count % kProgressEveryGames == 0) {
      if (armed && pacer.Due()) progressUpdate(interp, count, total, false);
      if (progressStopRequested()) break;
    }
    const IndexEntry* entry = index.GetEntry(i);
    if (entry == nullptr || entry->GetLength() == 0) continue;
    record.ResetForWrite();
    if (slot->gameFile->ReadRecord(record, entry->GetOffset(), entry->GetLength()) != OK ||
        game->DecodeRecord(record, DECODE_Tags | DECODE_Comments) != OK) {
      ++skipped;
      continue;
    }
    gameLoadStandardTags(*game, *entry, *slot->nameBase);
    // A command run from a progress report may have used the buffer.
    text.wrapWidth = width;
    errno = 0;
    out.Check(writeGameForExport(game, out.file, format, options, out.codec.get(), text));
  }
  return skipped;
}

}  // namespace

int baseExport(Tcl_Interp* interp, int argc, const char* argv[]) {
  const bool armed = progressTakeArmed();
  if (argc < 5 || argc % 2 == 0) return usageError(interp, kExportUsage);
  enum Scope { SCOPE_Current, SCOPE_Filter, SCOPE_All } scope;
  if (stringIsPrefix(argv[2], "current"))
    scope = SCOPE_Current;
  else if (stringIsPrefix(argv[2], "filter"))
    scope = SCOPE_Filter;
  else if (std::strcmp(argv[2], "all") == 0)
    scope = SCOPE_All;
  else
    return usageError(interp, kExportUsage);
  TextFormat format = TextFormat::Plain;
  if (!gameFormatFromWord(argv[3], &format)) return usageError(interp, kExportUsage);

  BaseSlot* slot = currentSlot;
  if (scope != SCOPE_Current && !slot->inUse) return notOpenError(interp);

  ExportSettings settings;
  if (parseExportSettings(interp, argc, argv, settings) != TCL_OK) return TCL_ERROR;

  const char* fileName = argv[4];
  if (const int owner = slotOwningFile(fileName); owner >= 0) {
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "Cannot export games onto ", fileName,
                     ": it is a file of an open database.", nullptr);
    return TCL_ERROR;
  }
  constexpr const char* kOpenError = "Error opening file for exporting games: ";
  constexpr const char* kWriteError = "Error writing file for exporting games: ";
  ExportFile out;
  out.file = openUtf8File(fileName, settings.append ? "r+b" : "wb");
  if (out.file == nullptr) return exportFileError(interp, kOpenError, fileName, errno);
  if (const int error = startExportFile(out, format, settings); error != 0) {
    fileClose(out.file);
    return exportFileError(interp, kOpenError, fileName, error);
  }
  // Every export lays its games out the same way, whatever the slot's text
  // buffer was last used for.
  TextBuffer& text = *slot->textBuffer;
  const std::uint32_t savedWidth = text.wrapWidth;
  const std::uint32_t width = settings.newlines ? kExportLineWidth : kNoWrapLineWidth;
  text.wrapWidth = width;

  // Ends the export: the end text, the close, completion of the bar.
  auto finish = [&]() {
    out.Check(
        fileWriteBytes(out.file, settings.endText, std::uint32_t(std::strlen(settings.endText))));
    out.Check(fileClose(out.file));
    out.file = nullptr;
    text.wrapWidth = savedWidth;
    if (armed) progressFinish(interp);
    if (out.writeFailed) return exportFileError(interp, kWriteError, fileName, out.failure);
    Tcl_ResetResult(interp);
    return TCL_OK;
  };

  if (scope == SCOPE_Current) {
    errno = 0;
    if (!out.writeFailed)
      out.Check(writeGameForExport(slot->game.get(), out.file, format, settings.options,
                                   out.codec.get(), text));
    return finish();
  }

  // Commands run from the progress reports cannot close this database or
  // replace its files under the export.
  SlotBusyGuard busy(slot);
  GameIndex& index = *slot->index;
  if (!index.entriesLoaded && index.LoadAllEntries() != OK) {
    // Nothing can be read: the file holds the start and end texts only.
    finish();
    return errorResult(interp, "Error reading index file.");
  }
  const std::uint32_t skipped = exportSlotGames(interp, slot, scope == SCOPE_Filter, format,
                                                settings.options, out, width, armed);
  // The unreadable games are left out, and the caller is told how many:
  // the file holds every game that could be read, but the export is not
  // whole, so it answers an error.
  if (skipped > 0)
    std::fprintf(stderr, "vorq: export of %s: %u unreadable games skipped\n",
                 slot->baseName.c_str(), skipped);
  const int code = finish();
  if (code != TCL_OK || skipped == 0) return code;
  char message[80];
  std::snprintf(message, sizeof message, "Export: %u unreadable game%s left out.", skipped,
                skipped == 1 ? "" : "s");
  return errorResult(interp, message);
}
