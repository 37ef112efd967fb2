// The two ways in which single games enter an open database: saving a game
// from memory (appended, or replacing a stored game) and copying an already
// encoded record from another slot with its index entry and names. Every
// command that stores games goes through them: ko_game save, the PGN import,
// the clipbase and filter copies, the tag commands, the merge.
//
// Both keep the slot's index, name base, game-data file and filters in step.
// They leave the statistics and the tree caches to the caller, which
// recomputes and clears them after a batch. Names they add are marked
// unwritten on the slot (namesDirty), so that the name file is written by the
// command that saved them or, at the latest, when the database is closed.
//
// Failure never leaves an index entry without its record: the record is
// appended before the entry is added, and an entry whose write fails is
// withdrawn again. Name frequencies change only once the entry is written.
//
// A crash never does either: a game's record is written to the game file
// before its entry is written (for a replaced game, whose entry takes effect
// at once, also the names it adds to the name file), so that a crash at any
// moment leaves each game readable in its old or its new form. A record that
// cannot be written is taken back, and a failed save leaves the slot's
// memory as its files are. A batch (the import, the merge, the filter copy)
// writes its records a block at a time instead, each block before the
// entries that point into it and the header that counts their games.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>

#include "core/error_codes.h"

struct BaseSlot;
struct Game;
class NameBase;
class RecordBuffer;
struct IndexEntry;

// The clipbase holds at most this many games.
constexpr std::uint32_t kClipbaseGameLimit = 5000000;

// For a caller that appends many games in a row (the PGN import, the merge,
// the filter copy). It keeps
// the ids of the names saved last (White, Black, event, site, round), since
// games of one event or one player's collection name the same players,
// event and site again and again, and it lets the index entries of the
// appended games collect in memory, to be written to the index file in one
// piece by flushSaveBatch. Both hold for one slot while nothing else changes
// it: the caller flushes the batch before other commands may run (before
// every progress report) and before it ends, whichever way.
struct SaveBatch {
  const NameBase* names = nullptr;  // the name base the cached ids belong to
  std::string text[5];
  std::uint32_t id[5] = {};
  bool valid[5] = {};
  BaseSlot* slot = nullptr;        // the slot of the entries not written yet
  std::uint32_t pendingStart = 0;  // the first of them
  std::uint32_t pendingCount = 0;

  // Forgets the cached names (pending entries must be flushed first).
  void ForgetNames() { names = nullptr; }
};

// Entries collected in a batch are written once this many are pending.
constexpr std::uint32_t kSaveBatchEntries = 1024;

// Writes the game file's block (the records of the pending games), then the
// batch's pending index entries. When that fails, the games they describe
// are taken out of the slot again (index count, filters, name frequencies;
// their records stay behind, unreferenced), so that memory and the index
// file agree and nothing counts a game the file does not hold. Answers 0,
// or 1 with "Error writing game file." or "Error writing index file."
// appended to the result.
int flushSaveBatch(Tcl_Interp* interp, SaveBatch& batch);

// Saves the game into the slot: game number 0 appends it as a new game, a
// number n from 1 to the slot's numGames replaces stored game n (1-based),
// which keeps its letter flags (deleted, opening, user ...). Answers 0, or 1
// with the message appended to the interpreter's result (so a caller may put
// text before it). A replacement number beyond the stored games is refused
// with "Invalid game number.\n".
int saveGameToSlot(Tcl_Interp* interp, Game* game, std::uint32_t gameNumber, BaseSlot* slot);

// The same, for callers that can recover from a game too large to encode:
// when the encoder fails, *encodeError gets its code, and for a game too
// large (ERROR_GameTooLarge, or ERROR_BufferFull when it overflowed the slot's record buffer) no
// message is appended when quietWhenTooLarge is true: the caller shrinks the game and saves it
// again. *encodeError is OK when encoding succeeded (whatever failed later). With a batch, an
// appended game's index entry waits in it (when the index has its entries in memory) and the batch
// is flushed when it is full.
int saveGameToSlotReporting(Tcl_Interp* interp, Game* game, std::uint32_t gameNumber,
                            BaseSlot* slot, ErrorCode* encodeError, bool quietWhenTooLarge,
                            SaveBatch* batch = nullptr);

// Whether an encoder error means the game is too large for a record.
inline bool encodeErrorIsTooLarge(ErrorCode code) {
  return code == ERROR_GameTooLarge || code == ERROR_BufferFull;
}

// The last steps of appending a game, for a caller that encoded it itself
// (encodeRecordWithEntry, elsewhere; the pooled PGN import encodes on its
// workers): the record's bytes, the entry the encoder filled and the
// game's five names (White, Black, event, site, round; "?" for a name the
// game lacks) are appended as saveGameToSlotReporting appends a game
// encoded from memory, with the same refusals and messages. Answers 0, or
// 1 with the message appended to the result.
int appendEncodedGame(Tcl_Interp* interp, BaseSlot* slot, const std::uint8_t* record,
                      std::uint32_t length, const IndexEntry& encodedEntry,
                      const char* const names[5], SaveBatch* batch);

// Appends to the target slot the encoded game held in sourceRecord (one
// record, as read from the source slot's game-data file), with a copy of
// every field of its index entry and its five names looked up in the source
// slot's name base. Answers 0, or 1 with the message appended to the result.
// With a batch (a merge, a filter copy), the record waits in the game file's
// block and the entry in the batch, as an import's do.
int copyGameRecord(Tcl_Interp* interp, BaseSlot* source, const RecordBuffer& sourceRecord,
                   const IndexEntry& sourceEntry, BaseSlot* target, SaveBatch* batch = nullptr);
