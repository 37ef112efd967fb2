// Fills a game's standard tags from its index entry and the database's names.
// It lives in storage because the entry and the name base are storage types.
#pragma once

struct Game;
struct IndexEntry;
class NameBase;

// The five name texts by the entry's ids (an id at or beyond the names of its
// type gives an empty text), the date, event date, both ratings with their
// rating types, the result, ECO code and flag letters. Cannot fail.
void gameLoadStandardTags(Game& game, const IndexEntry& entry, const NameBase& names);
