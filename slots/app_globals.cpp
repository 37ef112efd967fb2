/*
 * Defines the program-wide pointers as null and gives the two settings their defaults.
 */
#include "slots/app_globals.h"

Position* scratchPosition = nullptr;
Game* scratchGame = nullptr;
std::unique_ptr<PositionBook> ecoBook;
std::unique_ptr<PositionBook> epdSlots[kEpdSlotCount];
char filterDecimalSeparator = '.';
std::uint32_t htmlBoardStyle = 0;
