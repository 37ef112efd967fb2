// The GUI program's side of the book files that vqbiblio builds beside a
// database: whether a base's books still fit its games, the lookup of one
// position, and the book road of the tree search, which answers a tree from
// the books instead of scanning the games.
//
// A book answer is the main book's, merged with the online book's (an online
// base) and with the additions books' (games added since the book was
// built) when those fit too. At most 60 moves and 200 best games count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/position.h"
#include "slots/base_slot.h"
#include "storage/book_file.h"

// Book states, in the order of their values.
enum BookState : int { BOOK_Absent = 0, BOOK_Ok = 1, BOOK_Partiel = 2, BOOK_Perime = 3 };
const char* bookStateWord(BookState state);

constexpr std::uint32_t kBookAnswerMoves = 60;
constexpr std::uint32_t kBookAnswerRefs = 200;

// The state of the base's main book of a cadence (0 all games, 1-3 the
// classical, rapid and blitz books). *header gets the main book's header
// (zeroed when none could be read); *additions is true when an additions
// book covers the games added since the main book was built (state ok).
BookState checkBookHeader(BaseSlot* slot, BookFileHeader* header, bool* additions,
                          unsigned cadence);

// Reads the moves (at most maxMoves) and the best games (at most maxRefs,
// their number in *refCount) of the position of this key from a book file;
// answers the number of moves read, 0 when the file cannot be read, is no
// book, is not whole or does not hold the key.
std::uint32_t lookupBookPosition(const char* path, std::uint64_t key, BookMoveRecord* moves,
                                 std::uint32_t maxMoves, std::uint32_t* refs, std::uint32_t maxRefs,
                                 std::uint32_t* refCount);

// One answer of the book road: moves and best games.
struct BookAnswer {
  BookMoveRecord moves[kBookAnswerMoves];
  std::uint32_t refs[kBookAnswerRefs];
  std::uint32_t moveCount = 0;
  std::uint32_t refCount = 0;
};
// Adds the moves of `more` to those of `answer` (the same move's counts and
// sums add up; a new move is appended while there is room) and appends its
// best games while there is room.
void mergeBookAnswer(BookAnswer& answer, const BookAnswer& more);

// The book road of the tree search for the current position: true when the
// base's books (cadence 0-3, noFlag the -noflag value or 0) gave the tree,
// which then stands in the slot's tree result, with the best games in
// bookBestGames; false when the tree must come from the caches or a scan.
bool answerTreeFromBooks(BaseSlot* slot, const Position& position, unsigned cadence,
                         unsigned noFlag);
