// The database slots of the GUI program: nine records in one block, database
// numbers 1 to 8 for files and 9 for the clipbase, a memory-only database that
// is always open. Commands reach a database only through these globals.
//
// This is the part of the slot record that does not depend on the storage
// objects. The pointers to the slot's GameIndex, NameBase, Game, GameFile,
// RecordBuffer, TextBuffer, Filters and TreeCaches, the undo history's games
// and the statistics join the record when those types exist; until then the
// index's description lives in `description`.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>

// The tree of the last opening-tree computation of a slot: only the row
// count and the total are read outside the tree command.
struct SlotTreeTotals {
    std::uint32_t rowCount = 0;
    std::uint32_t totalGames = 0;
};

constexpr int kSlotCount = 9;
constexpr int kClipbaseIndex = 8;
constexpr std::size_t kSlotNameSize = 512;
constexpr std::size_t kDescriptionSize = 108;  // first line, at most 107 bytes
constexpr std::int32_t kFileModeReadOnly = 1;
constexpr std::int32_t kFileModeReadWrite = 3;
constexpr std::uint32_t kNoGameNumber = 0xFFFFFFFFu;

struct BaseSlot {
    std::int32_t undoCursor;
    std::int32_t undoTop;
    std::int32_t savedUndoIndex;
    std::uint8_t savedAltered;
    std::uint32_t currentGameNumber;  // kNoGameNumber for a game not stored here
    std::uint8_t altered;
    std::uint8_t inUse;
    std::uint32_t numGames;
    std::uint8_t memoryOnly;
    SlotTreeTotals treeResult;
    std::uint32_t lastTreeTime;
    char baseName[kSlotNameSize];       // path without extension; "<empty>" after a failed open
    char indexFileName[kSlotNameSize];  // the name given to open plus ".ki4"
    std::int32_t fileMode;              // kFileModeReadOnly or kFileModeReadWrite
    std::uint32_t baseType;             // stand-in for the index header's base type
    char description[kDescriptionSize];  // stand-in for the index's description
};

// The slots (allocated once by initSlots; database number n is element n - 1).
extern BaseSlot* slotArray;
extern std::int32_t currentSlotIndex;
extern BaseSlot* currentSlot;      // always slotArray + currentSlotIndex
extern BaseSlot* clipbaseSlot;     // element 8, database number 9

// Sets every field of an empty slot; the description becomes the "ErrNotOpen"
// message of the script array `tr` (or its English fallback).
void initEmptySlot(Tcl_Interp* interp, BaseSlot* slot);

// Sets the index's description: its first line, at most 107 bytes.
void setSlotDescription(BaseSlot* slot, const char* text);

// Start-up: allocates the nine slots and initialises each as empty, in order
// (currentSlot points at each while it is initialised), sets up the clipbase
// (in use, memory-only, base type 2, "Temporary database, not kept on disk.")
// and makes database 1 current. Called once.
void initSlots(Tcl_Interp* interp);

// The 0-based index of the first slot not in use, or -1 (the clipbase is
// always in use, so the answer is 0 to 7 or -1).
int firstFreeSlot();

// The slot that a database-number argument names (1 to 9), or null after
// setting the result "Invalid database number.".
BaseSlot* slotFromDatabaseArgument(Tcl_Interp* interp, const char* text);

constexpr const char* kClipbaseDescription = "Temporary database, not kept on disk.";
