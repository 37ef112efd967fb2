// Making a game's current position its start: the game is cut before the
// location, written out as PGN from the new start (a FEN header) and read
// back, so that the move tree, the SAN texts and every derived count are
// rebuilt by the same code that imports games.
//
// Nothing may be lost or half-done: the text is written with English piece
// letters and every option that keeps tags, flag letters, comments, NAGs and
// variations (NAGs as numbers, so that they read back as they were); the
// text buffer grows until the writer had room for everything; the text is
// read into a temporary game, and only a complete reading (no parse error,
// every kept move and comment back) replaces the game. Otherwise the game is left exactly
// as it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/game.h"
#include "core/game_writer.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/text_buffer.h"
#include "storage/pgn_parser.h"

namespace {

constexpr std::uint32_t kInitialTextCapacity = 1280000;
constexpr std::uint32_t kMaxTextCapacity = 1u << 30;
// Room for the longest single write of the header or a move besides
// comments: a tag line (240-byte name, 255-byte value), a FEN, a move with
// its NAGs.
constexpr std::uint32_t kLongestPlainWrite = 1024;

// Options of the copy: tags, flag letters, comments with NAGs as numbers,
// variations. Braces inside comments become parentheses, so a comment typed
// with a '}' cannot end early and spill its text into the moves.
constexpr std::uint32_t kKeepEverything =
    WRITE_Tags | WRITE_Comments | WRITE_Variations | WRITE_KordFlags | WRITE_StripBraces;

struct TreeCounts {
  std::uint32_t moves = 0;
  std::uint32_t longestComment = 0;
  // Comments as a reading gives them back: white space collapsed, blank
  // ones gone (the writer leaves them out).
  std::uint32_t comments = 0;
  std::uint64_t commentBytes = 0;

  bool SameTree(const TreeCounts& o) const {
    return moves == o.moves && comments == o.comments && commentBytes == o.commentBytes;
  }
};

// Moves and comments of every line reachable from a start marker.
TreeCounts countTree(MoveNode* start) {
  TreeCounts counts;
  std::vector<MoveNode*> lines{start};
  std::string text;
  while (!lines.empty()) {
    MoveNode* node = lines.back();
    lines.pop_back();
    for (; node != nullptr; node = node->next) {
      if (node->comment != nullptr && node->comment[0] != '\0') {
        text = node->comment;
        counts.longestComment =
            std::max(counts.longestComment, static_cast<std::uint32_t>(text.size()));
        const int n = strCollapseSpace(text.data());
        if (n > 0) {
          ++counts.comments;
          counts.commentBytes += static_cast<std::uint64_t>(n);
        }
      }
      if (node->IsMove()) {
        ++counts.moves;
        for (MoveNode* v = node->nextVariation; v != nullptr; v = v->nextVariation)
          lines.push_back(v);
      }
      if (node->IsLineEnd()) break;
    }
  }
  return counts;
}

// Writes the game (already cut at the location) into tb, growing the buffer
// until no write can have failed: a write fails only when the text so far
// plus the write would reach the capacity, and no write is longer than
// `longestWrite`, so a final length below capacity - longestWrite proves
// that nothing was dropped. Answers false when the text would not fit even
// in the largest buffer.
bool writeWholeGame(Game* game, TextBuffer& tb, std::uint32_t longestWrite) {
  WriterSettings settings;
  settings.format = TextFormat::Plain;
  settings.options = kKeepEverything;
  settings.language = 0;  // read back by the parser, which knows English letters only
  std::uint32_t capacity = kInitialTextCapacity;
  for (;;) {
    tb.Allocate(capacity);
    tb.wrapWidth = 99999;
    tb.indent = 0;
    game->WritePgnFull(tb, settings);
    if (static_cast<std::uint64_t>(tb.Length()) + longestWrite < capacity) return true;
    if (capacity >= kMaxTextCapacity) return false;
    capacity *= 2;
  }
}

}  // namespace

ErrorCode gameMakeCurrentPositionStart(Game* game) {
  if (game == nullptr) return ERROR_Corrupt;

  // The location, to put back when anything fails.
  MoveNode* const origNode = game->currentNode;
  const std::uint16_t origPly = game->currentPly;
  const std::uint32_t origDepth = game->depth;
  Position origPosition;
  origPosition.CopyFrom(*game->currentPosition);

  // 1. Back to the main line: the game continues from the position before
  // the move that the outermost variation replaces.
  while (game->depth > 0) game->LeaveVariation();

  // 2. The new start, keeping the old one to put back.
  const std::uint8_t origNonStandard = game->nonStandardStart;
  const bool hadStart = game->startPosition != nullptr;
  Position origStart;
  if (hadStart) origStart.CopyFrom(*game->startPosition);
  if (!hadStart) {
    game->startPosition = std::make_unique<Position>();
    game->startPosition->Init();
  }
  game->startPosition->CopyFrom(*game->currentPosition);
  game->nonStandardStart = 1;

  // 3. The main line begins at the location; the node before it becomes an
  // end marker (remembered as it was, to undo the cut).
  MoveNode* const location = game->currentNode;
  MoveNode* const before = location->prev;
  const bool cut = before != game->firstNode;
  MoveNode savedBefore{};
  MoveNode* const origFirstNext = game->firstNode->next;
  if (cut) {
    savedBefore = *before;
    before->marker = NODE_LineEnd;
    before->next = nullptr;
    before->nextVariation = nullptr;
    before->variationCount = 0;
    game->firstNode->next = location;
    location->prev = game->firstNode;
  }
  const TreeCounts kept = countTree(game->firstNode);

  // 4. The text, in PGN with English piece letters.
  TextBuffer tb;
  const bool written = writeWholeGame(game, tb, kept.longestComment + kLongestPlainWrite);

  // Undo steps 1-3: the game is whole again whatever the reading gives.
  if (cut) {
    *before = savedBefore;
    game->firstNode->next = origFirstNext;
    location->prev = before;
  }
  if (hadStart) game->startPosition->CopyFrom(origStart);
  game->nonStandardStart = origNonStandard;
  game->currentNode = origNode;
  game->currentPly = origPly;
  game->depth = origDepth;
  game->currentPosition->CopyFrom(origPosition);
  if (!written) return ERROR_BufferFull;

  // 5. Read the text back into a temporary game; every move and every
  // comment must come back whole.
  Game fresh;
  PgnParser parser;
  parser.InitText(tb.Text());
  parser.SetTokenBufferSize(kept.longestComment + 2);
  ErrorCode code = parser.ParseGame(&fresh);
  if (code == OK && !countTree(fresh.firstNode).SameTree(kept)) code = ERROR_GameSyntax;
  if (code != OK) {
    return code == ERROR_NotFound ? ERROR_GameSyntax : code;
  }

  // 6. Swap it in. What belongs to the game's place rather than to its
  // contents stays: the push stack link.
  Game* const stacked = game->stackedGame;
  const std::uint8_t stackedAltered = game->stackedAltered;
  std::swap(*game, fresh);
  game->stackedGame = stacked;
  game->stackedAltered = stackedAltered;
  game->GoToPly(0);
  return OK;
}
