/*
 * Checks the global table of database slots that initSlots builds, the search for a free slot, and
 * the trimming of slot descriptions. The fixture's tests call initSlots with the interpreter
 * first, then read or change the global array directly. Teardown releases that array, so each of
 * these tests starts from a newly built table.
 */
#include "host/base_slot.h"

#include <cstring>

#include "tcl_fixture.h"

namespace {

class Slots : public TclTest {
protected:
    void TearDown() override
    {
        // The clipbase is element 8 of this same array, so one delete[] releases it too.
        delete[] slotArray;
        // All three point into the freed array and would dangle if left set.
        slotArray = currentSlot = clipbaseSlot = nullptr;
        TclTest::TearDown();
    }
};

TEST_F(Slots, StartUpBuildsEightEmptySlotsAndTheClipbase)
{
    initSlots(interp_);
    ASSERT_NE(slotArray, nullptr);
    EXPECT_EQ(currentSlotIndex, 0);
    EXPECT_EQ(currentSlot, slotArray);
    EXPECT_EQ(clipbaseSlot, slotArray + 8);
    for (int i = 0; i < 8; ++i) {
        const BaseSlot& slot = slotArray[i];
        EXPECT_EQ(slot.inUse, 0) << i;
        EXPECT_EQ(slot.memoryOnly, 0) << i;
        EXPECT_EQ(slot.numGames, 0u) << i;
        EXPECT_EQ(slot.currentGameNumber, kNoGameNumber) << i;
        EXPECT_EQ(slot.fileMode, kFileModeReadWrite) << i;
        EXPECT_EQ(slot.undoCursor, -1) << i;
        EXPECT_EQ(slot.undoTop, -1) << i;
        EXPECT_EQ(slot.savedUndoIndex, -1) << i;
        EXPECT_STREQ(slot.baseName, "") << i;
        EXPECT_STREQ(slot.indexFileName, "") << i;
        EXPECT_STREQ(slot.description, "This is not an open database.") << i;
        EXPECT_EQ(slot.treeResult.rowCount, 0u);
        EXPECT_EQ(slot.treeResult.totalGames, 0u);
    }
    EXPECT_EQ(clipbaseSlot->inUse, 1);
    EXPECT_EQ(clipbaseSlot->memoryOnly, 1);
    EXPECT_EQ(clipbaseSlot->numGames, 0u);
    EXPECT_EQ(clipbaseSlot->baseType, 2u);
    EXPECT_STREQ(clipbaseSlot->description, "Temporary database, not kept on disk.");
}

TEST_F(Slots, EmptySlotDescriptionComesFromTheScriptArray)
{
    // Set before initSlots, which fills in the descriptions; without this entry the first test
    // gets the English text.
    ASSERT_EQ(Eval("set tr(ErrNotOpen) {Base fermee.}"), TCL_OK);
    initSlots(interp_);
    EXPECT_STREQ(slotArray[0].description, "Base fermee.");
    EXPECT_STREQ(clipbaseSlot->description, "Temporary database, not kept on disk.");
}

TEST_F(Slots, FirstFreeSlot)
{
    initSlots(interp_);
    EXPECT_EQ(firstFreeSlot(), 0);
    slotArray[0].inUse = 1;
    slotArray[1].inUse = 1;
    EXPECT_EQ(firstFreeSlot(), 2);
    // With 0 to 7 taken the answer is -1, so the clipbase at 8 is never offered.
    for (int i = 0; i < 8; ++i) slotArray[i].inUse = 1;
    EXPECT_EQ(firstFreeSlot(), -1);
    slotArray[7].inUse = 0;
    EXPECT_EQ(firstFreeSlot(), 7);
}

TEST(SlotDescription, FirstLineAtMost107Bytes)
{
    BaseSlot slot;
    // The cut falls before the newline, which is not kept.
    setSlotDescription(&slot, "first line\nsecond line");
    EXPECT_STREQ(slot.description, "first line");
    const std::string longText(300, 'd');
    setSlotDescription(&slot, longText.c_str());
    EXPECT_EQ(std::strlen(slot.description), 107u);
}

}  // namespace
