// Working objects shared by the commands that need a temporary board or decode,
// search or export games one at a time. Built by start-up, never freed.
#pragma once

#include "core/game.h"
#include "core/position.h"

extern Position* scratchPosition;
extern Game* scratchGame;
