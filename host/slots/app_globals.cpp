/*
 * Defines the working board and game, null until start-up builds them.
 */
#include "host/slots/app_globals.h"

Position* scratchPosition = nullptr;
Game* scratchGame = nullptr;
