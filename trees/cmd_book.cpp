// ko_book load|close|moves|positions|movesupdate|update: each minor command
// its own handler, reached through the table at the end in its fixed order.
// A slot outside 0-3, or a slot without a book for moves, positions and the
// updates, answers an error. A read or write error of a book answers an
// error; the book file stays as it was (movesupdate writes the new book
// beside it and moves it over the old one in one rename).
#include "trees/cmd_book.h"

#include <algorithm>
#include <charconv>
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
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "trees/polyglot_book.h"

namespace {

constexpr int kBookSlots = 4;
// Words of an update's weight or move list beyond this refuse the update.
constexpr std::size_t kMaxUpdateWords = 100;

struct BookSlot {
  std::FILE* file = nullptr;
  std::string path;  // to write a changed book beside the old and reopen it
  bool readOnly = false;
  std::int32_t count = 0;
  Position lastBoard{};
  std::uint64_t lastKey = 0;
};
// The book slots live on the interpreter's thread only.
BookSlot bookSlots[kBookSlots];

constexpr const char* kReadError = "Error reading book";
constexpr const char* kWriteError = "Error writing book";
constexpr const char* kBadSlot = "Invalid book slot";
constexpr const char* kEmptySlot = "No book is loaded in this slot";
constexpr const char* kReadOnly = "The book is read-only";
constexpr const char* kBadWeights = "Invalid book weights";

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

// The slot of an argument that holds a book, or null with the error set.
BookSlot* loadedSlot(Tcl_Interp* interp, const char* text) {
  const std::uint32_t n = parseUnsigned(text);
  if (n >= kBookSlots || bookSlots[n].file == nullptr) {
    errorResult(interp, n >= kBookSlots ? kBadSlot : kEmptySlot);
    return nullptr;
  }
  return &bookSlots[n];
}

// Weight words read from their start as decimal integers (a fraction is cut
// off); false for a word that is no number or is negative, or too many.
bool readWeights(const char* text, std::vector<std::uint32_t>* out) {
  for (const std::string& w : words(text)) {
    if (out->size() == kMaxUpdateWords) return false;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    if (ec != std::errc{} || end == w.data()) return false;
    out->push_back(value);
  }
  return true;
}

// A stored weight: never 0 (that would hide the move), never above 65535.
std::uint16_t bookWeight(double value) {
  return std::uint16_t(std::clamp(std::trunc(value), 1.0, 65535.0));
}

Position& currentPosition() { return *currentSlot->game->currentPosition; }

void closeSlot(BookSlot& slot, bool* failed) {
  if (slot.file != nullptr && fileClose(slot.file) != OK && failed != nullptr) *failed = true;
  slot = BookSlot{};
}

// Opens the book in the (empty) slot, for update or else read-only; a book
// that cannot be opened or measured, or holds no entry, leaves it empty.
bool openSlot(BookSlot& slot, const char* path) {
  slot.file = openUtf8File(path, "r+b");
  slot.readOnly = slot.file == nullptr;
  if (slot.file == nullptr) slot.file = openUtf8File(path, "rb");
  off_t size = -1;
  if (slot.file != nullptr && fseeko(slot.file, 0, SEEK_END) == 0) size = ftello(slot.file);
  if (size < off_t(kPolyglotEntrySize)) {
    closeSlot(slot, nullptr);
    return false;
  }
  slot.count = std::int32_t(std::min<off_t>(size / kPolyglotEntrySize, INT32_MAX));
  slot.path = path;
  return true;
}

int bookLoad(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_book load bookfile slot");
  const std::uint32_t n = parseUnsigned(argv[3]);
  if (n >= kBookSlots) return errorResult(interp, kBadSlot);
  BookSlot& slot = bookSlots[n];
  closeSlot(slot, nullptr);
  if (!openSlot(slot, argv[2])) return errorResult(interp, "Unable to load book");
  if (slot.readOnly) return textResult(interp, "1");
  return TCL_OK;
}

int bookClose(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_book close slot");
  const std::uint32_t n = parseUnsigned(argv[2]);
  if (n >= kBookSlots) return errorResult(interp, kBadSlot);
  bool failed = false;
  closeSlot(bookSlots[n], &failed);
  return failed ? errorResult(interp, "Error closing book") : TCL_OK;
}

// " e4 25%" for each book move of the current position that is legal there;
// every entry's weight counts in the sum, shown or not.
int bookMoves(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 3) return usageError(interp, "Usage: ko_book moves slot");
  BookSlot* slot = loadedSlot(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
  slot->lastBoard.CopyFrom(currentPosition());
  slot->lastKey = polyglotKey(slot->lastBoard);
  std::uint32_t first = 0;
  const std::uint32_t count = std::uint32_t(slot->count);
  if (findPolyglotPosition(slot->file, count, slot->lastKey, &first) != OK)
    return errorResult(interp, kReadError);
  if (first == count) return TCL_OK;
  std::vector<PolyglotEntry> entries;
  for (std::uint32_t i = first; i < count; ++i) {
    PolyglotEntry e;
    if (readPolyglotEntry(slot->file, i, &e) != OK) return errorResult(interp, kReadError);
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
  BookSlot* slot = loadedSlot(interp, argv[2]);
  if (slot == nullptr) return TCL_ERROR;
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
      return errorResult(interp, kReadError);
    if (found != count) text += std::string(" ") + san;
  }
  Tcl_AppendResult(interp, text.c_str(), nullptr);
  return TCL_OK;
}

// New weights for the entries of the last position looked up, in file
// order: 10000 / S x w for a word w (S their sum), 1 for a word 0.
int bookUpdate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 4) return usageError(interp, "Usage: ko_book update <probs> slot");
  BookSlot* slot = loadedSlot(interp, argv[3]);
  if (slot == nullptr) return TCL_ERROR;
  if (slot->readOnly) return errorResult(interp, kReadOnly);
  std::vector<std::uint32_t> weights;
  if (!readWeights(argv[2], &weights)) return errorResult(interp, kBadWeights);
  // With no word above 0 every entry gets 1, and the sum is never divided by.
  double sum = 0;
  for (std::uint32_t w : weights) sum += double(w);
  const std::uint32_t count = std::uint32_t(slot->count);
  std::uint32_t at = 0;
  if (findPolyglotPosition(slot->file, count, slot->lastKey, &at) != OK)
    return errorResult(interp, kReadError);
  for (std::size_t k = 0; k < weights.size() && at < count; ++k, ++at) {
    PolyglotEntry e;
    if (readPolyglotEntry(slot->file, at, &e) != OK) return errorResult(interp, kReadError);
    if (e.key != slot->lastKey) break;
    e.weight = weights[k] == 0 ? 1 : bookWeight(10000.0 / sum * double(weights[k]));
    if (writePolyglotEntry(slot->file, at, e) != OK || fileFlush(slot->file) != OK)
      return errorResult(interp, kWriteError);
  }
  return TCL_OK;
}

// The position's entries replaced by the moves of the text with weights
// scaled so that the largest is 65520. The new book is written whole beside
// the old one and moved over it in one rename, then the slot reopens it; the
// old book stays as it was on any failure. A refused list (too many words,
// counts that differ, a weight or a move that cannot be read) changes
// nothing and answers empty. The scripts' temporary file name is accepted
// but not written: the new book's own ".tmp" beside it takes its place.
int bookMovesUpdate(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 6)
    return usageError(interp, "Usage: ko_book movesupdate <moves> <probs> slot tempfile");
  BookSlot* slot = loadedSlot(interp, argv[4]);
  if (slot == nullptr) return TCL_ERROR;
  if (slot->readOnly) return errorResult(interp, kReadOnly);
  const std::vector<std::string> moveWords = words(argv[2]);
  std::vector<std::uint32_t> weights;
  if (!readWeights(argv[3], &weights) || moveWords.size() > kMaxUpdateWords ||
      moveWords.size() != weights.size())
    return TCL_OK;
  std::uint32_t largest = 0;
  for (std::uint32_t w : weights) largest = std::max(largest, w);
  const double scale = largest == 0 ? 1.0 : 65520.0 / double(largest);
  std::vector<PolyglotEntry> fresh;
  Position& board = slot->lastBoard;
  MoveList moves;
  if (board.HasBothKings()) board.GenerateMoves(&moves);
  for (std::size_t i = 0; i < moveWords.size(); ++i) {
    PolyglotEntry e;
    e.key = slot->lastKey;
    // The move whose SAN (without check signs) is the word's.
    std::string wanted = moveWords[i];
    while (!wanted.empty() && (wanted.back() == '+' || wanted.back() == '#')) wanted.pop_back();
    for (std::uint32_t m = 0; m < moves.count; ++m) {
      char san[16];
      board.WriteSan(moves.moves[m], san, 0);
      if (wanted == san) e.move = polyglotMoveOf(board, moves.moves[m]);
    }
    if (e.move == 0) return TCL_OK;  // not a legal move here: refused
    e.weight = weights[i] == 0 ? 1 : bookWeight(double(weights[i]) * scale);
    fresh.push_back(e);
  }

  const std::uint32_t count = std::uint32_t(slot->count);
  std::uint32_t written = 0;
  bool readFailed = false;
  const ErrorCode code = writeFileAtomically(slot->path.c_str(), [&](std::FILE* temp) {
    auto put = [&](const PolyglotEntry& e) {
      std::uint8_t bytes[kPolyglotEntrySize];
      packPolyglotEntry(e, bytes);
      ++written;
      return fileWriteBlock(temp, bytes, kPolyglotEntrySize);
    };
    bool inserted = false;
    for (std::uint32_t i = 0; i < count; ++i) {
      PolyglotEntry e;
      if (readPolyglotEntry(slot->file, i, &e) != OK) {
        readFailed = true;
        return ERROR_FileRead;
      }
      if (e.key == slot->lastKey) continue;
      if (!inserted && e.key > slot->lastKey) {
        for (const PolyglotEntry& n : fresh)
          if (ErrorCode c = put(n); c != OK) return c;
        inserted = true;
      }
      if (ErrorCode c = put(e); c != OK) return c;
    }
    if (!inserted)
      for (const PolyglotEntry& n : fresh)
        if (ErrorCode c = put(n); c != OK) return c;
    return OK;
  });
  if (code != OK) return errorResult(interp, readFailed ? kReadError : kWriteError);
  // The slot's file is the old, now unlinked, book: open the new one. A new
  // book of no entries leaves the slot empty.
  const std::string path = slot->path;
  const Position lastBoard = slot->lastBoard;
  const std::uint64_t lastKey = slot->lastKey;
  closeSlot(*slot, nullptr);
  if (written == 0) return TCL_OK;
  if (!openSlot(*slot, path.c_str())) return errorResult(interp, "Unable to load book");
  slot->lastBoard = lastBoard;
  slot->lastKey = lastKey;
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
