/*
 * Holds the block of database slots and the globals through which commands reach them. Start-up
 * fills the block once; after that a slot is found by its number or as the first one free.
 */
#include "host/base_slot.h"

#include <cstring>

#include "host/command_layer.h"

BaseSlot* slotArray = nullptr;
std::int32_t currentSlotIndex = 0;
BaseSlot* currentSlot = nullptr;
BaseSlot* clipbaseSlot = nullptr;

void setSlotDescription(BaseSlot* slot, const char* text)
{
    // The count stops at the end of the first line or at 107 bytes, which leaves the last of the
    // 108 bytes for the NUL.
    std::size_t length = 0;
    while (text[length] != '\0' && text[length] != '\n' && text[length] != '\r' &&
           length < kDescriptionSize - 1)
        ++length;
    std::memcpy(slot->description, text, length);
    slot->description[length] = '\0';
}

void initEmptySlot(Tcl_Interp* interp, BaseSlot* slot)
{
    slot->undoCursor = -1;
    slot->undoTop = -1;
    slot->savedUndoIndex = -1;
    slot->savedAltered = 0;
    slot->currentGameNumber = kNoGameNumber;
    slot->altered = 0;
    slot->inUse = 0;
    slot->numGames = 0;
    slot->memoryOnly = 0;
    slot->baseName[0] = '\0';
    slot->indexFileName[0] = '\0';
    slot->fileMode = kFileModeReadWrite;
    slot->baseType = 0;
    setSlotDescription(slot, trMessage(interp, "ErrNotOpen"));
    slot->treeResult = SlotTreeTotals{};
    slot->lastTreeTime = 0;
}

void initSlots(Tcl_Interp* interp)
{
    // The plain fields are not initialised by new, so initEmptySlot has to set them.
    slotArray = new BaseSlot[kSlotCount];
    for (int i = 0; i < kSlotCount; ++i) {
        currentSlotIndex = i;
        currentSlot = slotArray + i;
        initEmptySlot(interp, currentSlot);
    }
    // Done after the loop, since emptying the slot would overwrite these values.
    clipbaseSlot = slotArray + kClipbaseIndex;
    clipbaseSlot->baseType = 2;
    setSlotDescription(clipbaseSlot, kClipbaseDescription);
    clipbaseSlot->inUse = 1;
    clipbaseSlot->memoryOnly = 1;
    currentSlotIndex = 0;
    currentSlot = slotArray;
}

int firstFreeSlot()
{
    for (int i = 0; i < kSlotCount; ++i)
        if (slotArray[i].inUse == 0) return i;
    return -1;
}

BaseSlot* slotFromDatabaseArgument(Tcl_Interp* interp, const char* text)
{
    const std::int32_t number = parseDatabaseNumber(text);
    if (number < 1 || number > kSlotCount) {
        Tcl_SetResult(interp, const_cast<char*>(kInvalidDatabaseNumber), TCL_STATIC);
        return nullptr;
    }
    // Number 1 is element 0 and number 9 is element 8, the clipbase.
    return slotArray + (number - 1);
}
