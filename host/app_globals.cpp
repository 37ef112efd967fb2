/*
 * Defines two shared pointers, both null until other code sets them.
 */
#include "host/app_globals.h"

Position* scratchPosition = nullptr;
Game* scratchGame = nullptr;
