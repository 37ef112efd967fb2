// The spelling data of the GUI program: one NameSpellChecker per name type
// (0 players, 1 events, 2 sites, 3 rounds), read from a spelling file either
// at once or in the background on four threads, one per type, so that the
// scripts can start the load while the program starts up.
//
// A background load is installed only by joinSpellLoaders, on the
// interpreter's thread: every command that reads the spelling data calls it
// first. The loader threads touch nothing but their job: each builds its own
// checker from the file and publishes it with an atomic decrement of the
// job's pending count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/name_spell_checker.h"

constexpr int kSpellTypes = 4;

// The installed spelling data by name type; null while a type has none.
// Interpreter thread only.
extern std::unique_ptr<NameSpellChecker> spellCheckers[kSpellTypes];

// Background loaders running: raised by 4 when a load starts, lowered by 1
// as each loader ends. The database pre-reader waits while it is above 0.
extern std::atomic<std::int32_t> spellLoadsPending;

// Milliseconds that joinSpellLoaders has spent waiting since start-up.
std::int64_t spellLoadWaitMs();

// Waits (2 ms steps) for a background load that has not been installed yet
// and installs its four checkers in place of the old ones, or drops them all
// when any loader failed. Nothing without such a load.
void joinSpellLoaders();

// Starts a background load of the spelling file at `path` (cut to 1023
// bytes) after joining any earlier one. When a thread cannot be started,
// that type is loaded at once on the calling thread.
void startSpellLoaders(const char* path);

// True while a started load has not been installed by joinSpellLoaders.
bool spellLoadOutstanding();
