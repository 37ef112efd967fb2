/*
 * Runs EPD position books held in a fixed set of slots and answers scripts about them. cmdEpd
 * finds the subcommand's row in kMinors, turns argv[2] into an open book where the row asks for
 * one, and hands both to the handler, so those handlers get a non-null book. Lookups and edits use
 * the current game's position as the key, while load, next and prev replace the current game
 * through replaceGame. scratchPosition is a work board shared by replaceGame and epdMoves, so its
 * content does not last between commands.
 */
#include "gamecmd/cmd_epd.h"

#include <memory>
#include <string>

#include "core/game.h"
#include "core/string_helpers.h"
#include "slots/app_globals.h"
#include "slots/base_slot.h"
#include "slots/command_layer.h"
#include "storage/position_book.h"

namespace {

constexpr int kEpdSlots = kEpdSlotCount;  // the books themselves: slots/app_globals.h

// Returns TCL_ERROR, so a caller can fail in a single return statement; bookArgument ignores that
// value and signals failure with null instead.
int setText(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_ERROR;
}

Position& currentPosition() { return *currentSlot->game->currentPosition; }

// The book named by argv[2], or null after the invalid-id answer.
PositionBook* bookArgument(Tcl_Interp* interp, int argc, const char* argv[]) {
  // A missing id becomes 0, which the range test below rejects along with out-of-range numbers.
  const int id = argc > 2 ? parseSigned(argv[2]) : 0;
  // The range tests must come before the slot test, because they guard the index id - 1. Ids start
  // at 1, so id 1 means epdSlots[0].
  if (id < 1 || id > kEpdSlots || !epdSlots[id - 1]) {
    setText(interp, std::string("Error: ko_epd ") + argv[1] + ": invalid EPD ID number");
    return nullptr;
  }
  // The slot keeps ownership; the pointer is good until epdClose resets that slot.
  return epdSlots[id - 1].get();
}

// The book goes into a slot after its file has been read or written, so a failed open or create
// leaves the slots as they were and the unique_ptr frees the book.
int epdOpen(Tcl_Interp* interp, int argc, const char* argv[], bool create) {
  if (argc != 3) return usageError(interp, "Usage: ko_epd create|open <filename>");
  const char* name = argv[2];
  for (const auto& b : epdSlots)
    if (b && b->FileName() == name)
      return usageError(interp, "The EPD file you selected is already open.");
  // Takes the lowest free slot, so the other books keep their ids: with ids 1 and 2 open, closing
  // 1 and opening another file gives id 1 again.
  int slot = 0;
  while (slot < kEpdSlots && epdSlots[slot]) ++slot;
  if (slot == kEpdSlots) return usageError(interp, "Too many EPD files are open; close one first.");
  auto book = std::make_unique<PositionBook>();
  book->SetFileName(name);
  // Create writes the new book at once, so a file that cannot be written is reported here and not
  // at a later write.
  const ErrorCode err = create ? book->WriteEpdFile(name) : book->ReadEpdFile(name);
  // The answer keeps the ".epd" that the scripts' messages always showed.
  if (err != OK)
    return setText(interp, std::string("Unable to ") + (create ? "create" : "open") +
                               " EPD file: " + name + ".epd");
  epdSlots[slot] = std::move(book);
  return resultFromUnsigned(interp, static_cast<std::uint32_t>(slot + 1));
}

// Makes the book's position the start of a new, unsaved current game; a
// position that cannot be fetched changes nothing.
int replaceGame(PositionBook* book, int how, std::int32_t index) {
  // The fetch works on a copy, so a failure leaves the current game's own board untouched.
  scratchPosition->CopyFrom(currentPosition());
  ErrorCode err;
  // With how at 0 the position is fetched by index; a positive value steps forward and a negative
  // one back, and index is then ignored.
  if (how == 0)
    err = index < 0 ? ERROR_NotFound
                    : book->GetPosition(scratchPosition, static_cast<std::uint32_t>(index));
  else
    err = book->StepPosition(scratchPosition, how > 0);
  // To the script a failed fetch is no error: load with index -1, for instance, returns TCL_OK and
  // the game stays.
  if (err != OK) return TCL_OK;
  Game* game = currentSlot->game.get();
  // The new start comes from scratchPosition and not from the game's board, so clearing the game
  // first does not lose it.
  game->Clear();
  currentSlot->ClearUndoHistory();
  currentSlot->currentGameNumber = kNoGameNumber;
  game->SetStartPosition(*scratchPosition);
  currentSlot->altered = 1;
  return TCL_OK;
}

int epdAvailable(Tcl_Interp* interp, int, const char*[], PositionBook*) {
  std::uint32_t free = 0;
  for (const auto& b : epdSlots) free += b ? 0 : 1;
  return resultFromUnsigned(interp, free);
}
int epdCreate(Tcl_Interp* interp, int argc, const char* argv[], PositionBook*) {
  return epdOpen(interp, argc, argv, true);
}
int epdOpenFile(Tcl_Interp* interp, int argc, const char* argv[], PositionBook*) {
  return epdOpen(interp, argc, argv, false);
}
int epdAltered(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  return resultFromUnsigned(interp, book->Modified() ? 1 : 0);
}
int epdReadonly(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  return resultFromUnsigned(interp, book->ReadOnly() ? 1 : 0);
}
int epdClose(Tcl_Interp*, int, const char*[], PositionBook* book) {
  // The reset destroys the book without asking Modified, so a script that wants to keep changes
  // must call write first. The book pointer must not be used after this loop.
  for (auto& b : epdSlots)
    if (b.get() == book) b.reset();
  return TCL_OK;
}
int epdName(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  Tcl_AppendResult(interp, book->FileName().c_str(), nullptr);
  return TCL_OK;
}
int epdSize(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  return resultFromUnsigned(interp, book->Size());
}
int epdExists(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  return resultFromUnsigned(interp, book->Find(currentPosition(), nullptr) == OK ? 1 : 0);
}
int epdGet(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  const char* text = nullptr;
  // A position without an entry gives an empty answer, not an error; text is read after a
  // successful Find, since it may still be null otherwise.
  if (book->Find(currentPosition(), &text) == OK) Tcl_AppendResult(interp, text, nullptr);
  return TCL_OK;
}
int epdSet(Tcl_Interp* interp, int argc, const char* argv[], PositionBook* book) {
  if (argc != 4) return usageError(interp, "Usage: ko_epd set <epdID> <text>");
  book->Insert(currentPosition(), argv[3]);
  return TCL_OK;
}
int epdStrip(Tcl_Interp* interp, int argc, const char* argv[], PositionBook* book) {
  if (argc != 4) return usageError(interp, "Usage: ko_epd strip <epdID> <epdcode>");
  return resultFromUnsigned(interp, book->StripOpcode(argv[3]));
}
int epdWrite(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  if (book->WriteEpdFile(book->FileName().c_str()) != OK)
    return usageError(interp, "Error writing EPD file.");
  return TCL_OK;
}
int epdIndex(Tcl_Interp* interp, int argc, const char* argv[], PositionBook* book) {
  if (argc > 4) return usageError(interp, "Usage: ko_epd index <epdID> [<index>]");
  // With an index argument the book's current index is set; without one the current game's
  // position is looked up. The answer goes out as a signed integer, so a negative value stays
  // negative.
  const int answer =
      argc == 4 ? book->SetCurrentIndex(parseUnsigned(argv[3])) : book->IndexOf(currentPosition());
  Tcl_SetObjResult(interp, Tcl_NewIntObj(answer));
  return TCL_OK;
}
int epdLoad(Tcl_Interp* interp, int argc, const char* argv[], PositionBook* book) {
  if (argc != 4) return usageError(interp, "Usage: ko_epd load <epdID> <index>");
  // Parsed as signed so that a negative index reaches replaceGame as such and is refused there,
  // instead of turning into a huge unsigned one.
  return replaceGame(book, 0, parseSigned(argv[3]));
}
int epdNext(Tcl_Interp*, int, const char*[], PositionBook* book) { return replaceGame(book, 1, 0); }
int epdPrev(Tcl_Interp*, int, const char*[], PositionBook* book) {
  return replaceGame(book, -1, 0);
}
// Walks the game from its start and keeps the last ply whose position is in the book: hits at
// plies 0, 4 and 7 give 7. The answer is 0 as well when no position is found.
int epdDeepest(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  Game* game = currentSlot->game.get();
  game->SaveLocation();
  game->GoToPly(0);
  std::uint32_t deepest = 0;
  for (;;) {
    // Testing before stepping covers both the start position and the position after the last move.
    if (book->Find(*game->currentPosition, nullptr) == OK) deepest = game->currentPly;
    if (game->StepForward() != OK) break;
  }
  game->RestoreLocation();
  return resultFromUnsigned(interp, deepest);
}
// Tries the generated moves on the scratch board and lists those whose resulting position is in
// the book, so the current game is not moved.
int epdMoves(Tcl_Interp* interp, int, const char*[], PositionBook* book) {
  Position& pos = currentPosition();
  scratchPosition->CopyFrom(pos);
  MoveList moves;
  scratchPosition->GenerateMoves(&moves, ALL_PIECES, GEN_ALL, true);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (std::uint32_t i = 0; i < moves.count; ++i) {
    char san[10];
    // The SAN must be written before the move is played, as it describes the move from the
    // position before it. Taking the move back below restores the board for the next one.
    scratchPosition->WriteSan(moves.moves[i], san, 2);
    scratchPosition->PlayMove(moves.moves[i]);
    if (book->Find(*scratchPosition, nullptr) == OK)
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(san, -1));
    scratchPosition->TakeBackMove(moves.moves[i]);
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

struct EpdMinor {
  const char* name;
  int (*handler)(Tcl_Interp*, int, const char*[], PositionBook*);
  bool needsFile;  // takes an open file's id as its first argument
};

constexpr EpdMinor kMinors[] = {
    {"altered", epdAltered, true},   {"available", epdAvailable, false},
    {"close", epdClose, true},       {"create", epdCreate, false},
    {"deepest", epdDeepest, true},   {"get", epdGet, true},
    {"load", epdLoad, true},         {"moves", epdMoves, true},
    {"name", epdName, true},         {"next", epdNext, true},
    {"open", epdOpenFile, false},    {"prev", epdPrev, true},
    {"readonly", epdReadonly, true}, {"set", epdSet, true},
    {"size", epdSize, true},         {"strip", epdStrip, true},
    {"write", epdWrite, true},       {"exists", epdExists, true},
    {"index", epdIndex, true},
};
// Built from kMinors, so an index found among the names also selects the matching row.
constexpr auto kMinorNames = rowNames(kMinors);

}  // namespace

int cmdEpd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  const int index = findMinorCommand(interp, argc, argv, "ko_epd", kMinorNames.data());
  if (index < 0) return TCL_ERROR;
  const EpdMinor& minor = kMinors[index];
  PositionBook* book = nullptr;
  // Handlers whose row has needsFile false are given a null book and must not use it.
  if (minor.needsFile && !(book = bookArgument(interp, argc, argv))) return TCL_ERROR;
  return minor.handler(interp, argc, argv, book);
}
