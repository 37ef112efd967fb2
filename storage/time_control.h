// Time-control classes of games, decided from the event text (and, for
// databases of online games, from four custom flags of the index entry), for
// the per-class ratings.
#pragma once

#include <string_view>

// Answers of timeControlOfText.
constexpr int kTimeControlNone = -1;
constexpr int kTimeControlRapid = 1;
constexpr int kTimeControlBlitz = 2;
constexpr int kTimeControlContradictory = 99;

// Answers of classifyEvent.
constexpr int kEventExcluded = -1;
constexpr int kEventClassical = 0;
constexpr int kEventRapid = 1;
constexpr int kEventBlitz = 2;

// The time-control words of a lower-case text: -1 none, 1 rapid, 2 blitz,
// 99 contradictory.
int timeControlOfText(std::string_view lowerText);

// The class of a game: -1 when it must not count (simultaneous, odds,
// blindfold, Fischer-random and similar events, online or correspondence play
// in an ordinary database, contradictory words), 0 classical, 1 rapid,
// 2 blitz. `event` may be null. The four flags are the game's custom flags 2,
// 3, 4 and 5; they count only in an online database.
int classifyEvent(const char* event, bool onlineDatabase, bool rapidFlag, bool blitzFlag,
                  bool excludeFlagA, bool excludeFlagB);

// True when the event names a kind of play that never counts for ratings
// (simultaneous, armageddon, blindfold, odds, consultation, Fischer random,
// freestyle), whatever the database. `event` may be null.
bool eventHasExcludedWord(const char* event);

// A database of online games is one whose fifth custom flag is named
// "online" or "en ligne" (capitals allowed), compared over its first 15
// characters. `fifthFlagName` may be null.
bool isOnlineBase(const char* fifthFlagName);
