// ko_book load|close|moves|positions|movesupdate|update: each minor command
// its own handler, reached through the table at the end in its fixed order.
// Slots outside 0-3 and slots without a book give no answer. A read or write
// error of a book answers an error; the book file stays as it was, or, after
// a failed movesupdate, the temporary file holds the whole new book.
#include "trees/cmd_book.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "host/slots/base_slot.h"
#include "host/slots/command_layer.h"
#include "trees/polyglot_book.h"

namespace {

constexpr int kBookSlots = 4;
// Words of an update's weight or move list beyond this refuse the update.
constexpr std::size_t kMaxUpdateWords = 100;

struct BookSlot {
  std::FILE* file = nullptr;
  std::int32_t count = 0;
  Position lastBoard{};
  std::uint64_t lastKey = 0;
};
// The book slots live on the interpreter's thread only.
BookSlot bookSlots[kBookSlots];

constexpr const char* kReadError = "Error reading book";
constexpr const char* kWriteError = "Error writing book";

int bookError(Tcl_Interp* interp, const char* message) {
  Tcl_SetResult(interp, const_cast<char*>(message), TCL_STATIC);
  return TCL_ERROR;
}

// The slot of an argument that holds a book, or null (no answer then).
BookSlot* loadedSlot(const char* text) {
  const std::uint32_t n = parseUnsigned(text);
  if (n >= kBookSlots || bookSlots[n].file == nullptr) return nullptr;
  return &bookSlots[n];
}

Position& currentPosition() { return *currentSlot->game->currentPosition; }

void closeSlot(BookSlot& slot, bool* failed) {
  if (slot.file != nullptr && fileClose(slot.file) != OK && failed != nullptr) *failed = true;
  slot = BookSlot{};
}

std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  for (const char* p = text;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    out.emplace_back(p, std::size_t(end - p));
    p = end;
  }
  return out;
}

int bookLoad(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_book load bookfile slot");
  const std::uint32_t n = parseUnsigned(argv[3]);
  if (n >= kBookSlots) return TCL_OK;
  BookSlot& slot = bookSlots[n];
  closeSlot(slot, nullptr);
  bool readOnly = false;
  slot.file = openUtf8File(argv[2], "r+b");
  if (slot.file == nullptr) {
    slot.file = openUtf8File(argv[2], "rb");
    readOnly = true;
  }
  if (slot.file == nullptr || fseeko(slot.file, 0, SEEK_END) != 0)
    return bookError(interp, "Unable to load book");
  const off_t size = ftello(slot.file);
  slot.count = size < 0 ? 0 : std::int32_t(std::min<off_t>(size / kPolyglotEntrySize, INT32_MAX));
  if (slot.count == 0) return bookError(interp, "Unable to load book");
  if (readOnly) Tcl_SetResult(interp, const_cast<char*>("1"), TCL_STATIC);
  return TCL_OK;
}

int bookClose(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_book close slot");
  const std::uint32_t n = parseUnsigned(argv[2]);
  if (n >= kBookSlots) return TCL_OK;
  bool failed = false;
  closeSlot(bookSlots[n], &failed);
  return failed ? bookError(interp, "Error closing book") : TCL_OK;
}

// " e4 25%" for each book move of the current position that is legal there;
// every entry's weight counts in the sum, shown or not.
int bookMoves(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_book moves slot");
  BookSlot* slot = loadedSlot(argv[2]);
  if (slot == nullptr) return TCL_OK;
  slot->lastBoard.CopyFrom(currentPosition());
  slot->lastKey = polyglotKey(slot->lastBoard);
  std::uint32_t first = 0;
  const std::uint32_t count = std::uint32_t(slot->count);
  if (findPolyglotPosition(slot->file, count, slot->lastKey, &first) != OK)
    return bookError(interp, kReadError);
  if (first == count) return TCL_OK;
  std::vector<PolyglotEntry> entries;
  for (std::uint32_t i = first; i < count; ++i) {
    PolyglotEntry e;
    if (readPolyglotEntry(slot->file, i, &e) != OK) return bookError(interp, kReadError);
    if (e.key != slot->lastKey) break;
    entries.push_back(e);
  }
  double sum = 0;
  for (const PolyglotEntry& e : entries) sum += e.weight;
  std::string text;
  Position& board = slot->lastBoard;
  for (const PolyglotEntry& e : entries) {
    ChessMove move{};
    if (e.weight == 0 || e.move == 0 || !polyglotLegalMove(board, e.move, &move)) continue;
    char san[16];
    board.WriteSan(move, san, 2);
    char piece[48];
    std::snprintf(piece, sizeof piece, " %s %.0f%%", san, double(e.weight) / sum * 100.0);
    text += piece;
  }
  Tcl_AppendResult(interp, text.c_str(), nullptr);
  return TCL_OK;
}

int bookPositions(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_book positions slot");
  BookSlot* slot = loadedSlot(argv[2]);
  if (slot == nullptr) return TCL_OK;
  Position board;
  board.CopyFrom(currentPosition());
  if (!board.HasBothKings()) return TCL_OK;
  MoveList moves;
  board.GenerateMoves(&moves);
  std::string text;
  const std::uint32_t count = std::uint32_t(slot->count);
  for (std::uint32_t i = 0; i < moves.count; ++i) {
    ChessMove& m = moves.moves[i];
    char san[16];
    board.WriteSan(m, san, 2);
    Position after;
    after.CopyFrom(board);
    after.PlayMove(m);
    std::uint32_t found = 0;
    if (findPolyglotPosition(slot->file, count, polyglotKey(after), &found) != OK)
      return bookError(interp, kReadError);
    if (found != count) text += std::string(" ") + san;
  }
  Tcl_AppendResult(interp, text.c_str(), nullptr);
  return TCL_OK;
}

// New weights for the entries of the last position looked up, in file
// order: 10000 / S x w for a word w (S their sum), 1 for a word 0.
int bookUpdate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_book update <probs> slot");
  BookSlot* slot = loadedSlot(argv[3]);
  if (slot == nullptr) return TCL_OK;
  std::vector<long> weights;
  for (const std::string& w : words(argv[2])) {
    if (weights.size() == kMaxUpdateWords) break;
    weights.push_back(std::strtol(w.c_str(), nullptr, 10));
  }
  double sum = 0;
  for (long w : weights) sum += double(w);
  const std::uint32_t count = std::uint32_t(slot->count);
  std::uint32_t at = 0;
  if (findPolyglotPosition(slot->file, count, slot->lastKey, &at) != OK)
    return bookError(interp, kReadError);
  for (std::size_t k = 0; k < weights.size() && at < count; ++k, ++at) {
    PolyglotEntry e;
    if (readPolyglotEntry(slot->file, at, &e) != OK) return bookError(interp, kReadError);
    if (e.key != slot->lastKey) break;
    e.weight = weights[k] == 0 ? 1 : std::uint16_t(std::trunc(10000.0 / sum * double(weights[k])));
    if (writePolyglotEntry(slot->file, at, e) != OK || fileFlush(slot->file) != OK)
      return bookError(interp, kWriteError);
  }
  return TCL_OK;
}

// The position's entries replaced by the moves of the text with weights
// scaled so that the largest is 65520; the new book is written whole into
// the temporary file first, then copied over the book.
int bookMovesUpdate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 6)
    return usageError(interp, "Usage: ko_book movesupdate <moves> <probs> slot tempfile");
  BookSlot* slot = loadedSlot(argv[4]);
  if (slot == nullptr) return TCL_OK;
  const std::vector<std::string> moveWords = words(argv[2]);
  const std::vector<std::string> weightWords = words(argv[3]);
  if (moveWords.size() > kMaxUpdateWords || weightWords.size() > kMaxUpdateWords ||
      moveWords.size() != weightWords.size())
    return TCL_OK;
  long largest = 0;
  std::vector<long> weights;
  for (const std::string& w : weightWords) {
    weights.push_back(std::strtol(w.c_str(), nullptr, 10));
    if (weights.back() > largest) largest = weights.back();
  }
  const double scale = largest == 0 ? 1.0 : 65520.0 / double(largest);
  std::vector<PolyglotEntry> fresh;
  Position& board = slot->lastBoard;
  for (std::size_t i = 0; i < moveWords.size(); ++i) {
    PolyglotEntry e;
    e.key = slot->lastKey;
    e.move = 0;
    // The move whose SAN (without check signs) is the word's.
    std::string wanted = moveWords[i];
    while (!wanted.empty() && (wanted.back() == '+' || wanted.back() == '#')) wanted.pop_back();
    if (board.HasBothKings()) {
      MoveList moves;
      board.GenerateMoves(&moves);
      for (std::uint32_t m = 0; m < moves.count; ++m) {
        char san[16];
        board.WriteSan(moves.moves[m], san, 0);
        if (wanted == san) e.move = polyglotMoveOf(board, moves.moves[m]);
      }
    }
    e.weight = weights[i] == 0 ? 1 : std::uint16_t(std::trunc(double(weights[i]) * scale));
    fresh.push_back(e);
  }

  std::FILE* temp = openUtf8File(argv[5], "w+b");
  if (temp == nullptr) return TCL_OK;
  const std::uint32_t count = std::uint32_t(slot->count);
  std::uint32_t written = 0;
  bool inserted = false;
  ErrorCode code = OK;
  auto put = [&](const PolyglotEntry& e) {
    std::uint8_t bytes[kPolyglotEntrySize];
    packPolyglotEntry(e, bytes);
    if (code == OK) code = fileWriteBlock(temp, bytes, kPolyglotEntrySize);
    ++written;
  };
  for (std::uint32_t i = 0; i < count && code == OK; ++i) {
    PolyglotEntry e;
    if (readPolyglotEntry(slot->file, i, &e) != OK) {
      code = ERROR_FileRead;
      break;
    }
    if (e.key == slot->lastKey) continue;
    if (!inserted && e.key > slot->lastKey) {
      for (const PolyglotEntry& n : fresh) put(n);
      inserted = true;
    }
    put(e);
  }
  if (!inserted)
    for (const PolyglotEntry& n : fresh) put(n);
  if (code == OK) code = fileSync(temp);
  if (code != OK) {
    fileClose(temp);
    return bookError(interp, code == ERROR_FileRead ? kReadError : kWriteError);
  }
  // Copy the new book over the old one from its start.
  std::vector<std::uint8_t> block(kPolyglotEntrySize * 4096);
  if (fseeko(temp, 0, SEEK_SET) != 0 || fseeko(slot->file, 0, SEEK_SET) != 0)
    code = ERROR_FileWrite;
  for (std::uint32_t done = 0; code == OK && done < written;) {
    const std::uint32_t n = std::min<std::uint32_t>(written - done, 4096);
    if (fileReadBytes(temp, block.data(), n * kPolyglotEntrySize) != OK ||
        fileWriteBlock(slot->file, block.data(), n * kPolyglotEntrySize) != OK)
      code = ERROR_FileWrite;
    done += n;
  }
  fileClose(temp);
  if (code == OK) code = fileFlush(slot->file);
  if (code == OK && written < count &&
      ftruncate(fileno(slot->file), off_t(written) * kPolyglotEntrySize) != 0)
    code = ERROR_FileWrite;
  if (code != OK) return bookError(interp, kWriteError);
  slot->count = std::int32_t(written);
  return TCL_OK;
}

struct BookMinor {
  const char* name;
  int (*handler)(Tcl_Interp* interp, int argc, const char* argv[]);
};

constexpr BookMinor kMinors[] = {
    {"load", bookLoad},
    {"close", bookClose},
    {"moves", bookMoves},
    {"positions", bookPositions},
    {"movesupdate", bookMovesUpdate},
    {"update", bookUpdate},
};

constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int cmdBook(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_book", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  return kMinors[index].handler(interp, argc, argv);
}
