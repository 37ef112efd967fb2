// Working objects shared by the commands that need a temporary board or decode,
// search or export games one at a time. Built by start-up, never freed.
#pragma once

#include <cstdint>
#include <memory>

#include "core/game.h"
#include "core/position.h"
#include "storage/position_book.h"

extern Position* scratchPosition;
extern Game* scratchGame;

// The ECO classification book (ko_eco), null while none is loaded.
extern std::unique_ptr<PositionBook> ecoBook;
// The EPD files open at once (ko_epd); an empty slot is null.
constexpr int kEpdSlotCount = 4;
extern std::unique_ptr<PositionBook> epdSlots[kEpdSlotCount];
// The decimal separator of shares and scores (ko_info decimal): in
// `ko_filter stats`, the opening tree and the search answer line.
extern char filterDecimalSeparator;
// The style of the diagrams in HTML game texts, set by `ko_info html` and
// read by the commands that write games as HTML.
extern std::uint32_t htmlBoardStyle;
