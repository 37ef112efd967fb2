// One chess game in memory: its standard tags, up to 40 extra tags, the tree
// of moves with variations, comments and NAGs, the start position, the
// current location inside the tree with the position reached there, one
// remembered location. How a game is written is not part of it: every
// writing call takes its own WriterSettings (core/game_writer.h).
//
// The move tree. A line (the main line or a variation) is a chain
//   start marker -> move node -> ... -> move node -> end marker
// linked by prev/next. A variation of a move M is played instead of M: it
// begins in the position before M, its start marker's `parent` is M, M's
// `nextVariation` leads to the first variation's start marker and the start
// markers are chained through their own `nextVariation` in variation order.
// An empty game is two nodes: `firstNode` (start marker) and an end marker.
//
// The current location is (`currentNode`, `currentPosition`) plus
// `currentPly` and `depth`: `currentPosition` is the position before
// `currentNode`'s move; `currentNode` is the end marker of the current line
// when no move follows. The location is never on a start marker.
//
// Nodes come from chunks of 100 with a free list; a node's address stays
// valid while the node is in the tree. A Game is used by one thread; it
// owns its memory and frees it when it is destroyed.
//
// Nothing here recurses on the nesting of variations: every walk over the
// tree (freeing, writing) keeps its own explicit stack, so a game nested
// thousands of variations deep is handled like any other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/chess_move.h"
#include "core/error_codes.h"
#include "core/game_writer.h"

class Position;
class TextBuffer;
class StringPool;
struct DynamicString;
// The game record codec (core/game_record.h).
class RecordBuffer;
struct RecordSummary;
// The game tests for searches (core/game_search.h).
struct PositionPattern;
struct PiecePattern;
struct vorqMotifT;

// Node kinds.
constexpr std::uint8_t NODE_Move = 0;
constexpr std::uint8_t NODE_LineStart = 1;
constexpr std::uint8_t NODE_LineEnd = 2;

constexpr unsigned kMaxNags = 7;   // NAGs kept per move
constexpr unsigned kSanSize = 10;  // SAN text kept per move: 9 characters and a NUL
constexpr unsigned kMaxExtraTags = 40;
constexpr unsigned kMaxTagNameLength = 240;                // longest extra-tag name kept (bytes)
constexpr unsigned kMaxTagValueLength = 255;               // longest extra-tag value kept (bytes)
constexpr unsigned kFlagLetterSize = 22;                   // index flag letters and their NUL
constexpr unsigned kCommentBlockSize = 8000;               // block size of a game's comment pool
constexpr std::uint32_t kStandardStartMaterial = 6981288;  // 0x6A86A8

// The result texts by result code (0 none, 1 White wins, 2 Black wins,
// 3 draw; RESULT_* of core/string_helpers.h).
inline constexpr const char* gameResultTexts[4] = {"*", "1-0", "0-1", "1/2-1/2"};

// The rating words by rating type.
constexpr unsigned kRatingTypeCount = 7;
inline constexpr const char* ratingWords[kRatingTypeCount] = {"Elo",  "Rating", "Rapid", "ICCF",
                                                              "USCF", "DWZ",    "ECF"};
// Index of the word among the rating words (exact, case-sensitive); 0 when
// it is none of them.
unsigned ratingTypeFromWord(const char* word);

// One node of the move tree.
struct MoveNode {
  ChessMove move;           // the move; meaningless in markers
  char san[kSanSize];       // SAN (check mode 2) computed on first need; empty until then
  char* comment;            // comment after this move (start marker: before the line's first
                            // move), in the game's comment pool; null when none
  MoveNode* prev;           // previous node of the line (null in a start marker)
  MoveNode* next;           // following node (null in an end marker); free list chain
  MoveNode* nextVariation;  // move: first variation's start marker; start marker: next sibling
  MoveNode* parent;         // start marker of a variation: the move it replaces
  std::uint8_t marker;      // NODE_Move, NODE_LineStart, NODE_LineEnd
  std::uint32_t variationCount;
  std::uint8_t nagCount;            // 0-7
  std::uint8_t nags[kMaxNags + 1];  // in order, 0 after the last

  bool IsMove() const { return marker == NODE_Move; }
  bool IsLineStart() const { return marker == NODE_LineStart; }
  bool IsLineEnd() const { return marker == NODE_LineEnd; }
  bool HasNag(std::uint8_t nag) const;
  // Appends a NAG when it is not 0 and fewer than 7 are kept; answers whether
  // it was appended. Used by the PGN parser, the record decoder and the
  // position command.
  bool AddNag(std::uint8_t nag);
};

// 100 nodes handed out from the last index down, then the count of nodes not
// yet handed out.
constexpr unsigned kNodesPerChunk = 100;
struct MoveChunk {
  MoveNode nodes[kNodesPerChunk];
  std::uint32_t remaining;
};

struct ExtraTag {
  std::string name;   // at most 240 bytes
  std::string value;  // at most 255 bytes
};

struct Game;

// Where FindMergePoint aligned two games: the ply of the other game and the
// ply of this game at which merging began. MergeGame walks on from there.
struct MergePoint {
  std::uint16_t otherPly = 0;
  std::uint16_t thisPly = 0;
};

// The answer of FindMergePoint: OK or ERROR_InvalidFEN, the number of moves
// the merge added, and the alignment.
struct MergeResult {
  ErrorCode code = OK;
  std::uint32_t added = 0;
  MergePoint point;
};

struct Game {
  std::uint32_t gameNumber = 0;       // 1-based number in its database, set by whoever loads it
  std::uint8_t altered = 0;           // 1 once a search changed a comment
  std::uint8_t nonStandardStart = 0;  // 1: the game starts from startPosition
  std::uint16_t plyCount = 0;         // moves of the main line
  std::uint16_t currentPly = 0;       // moves played from the start to the location
  std::uint8_t buildTree = 1;         // 1: DecodeNextMainMove appends to the tree
  Game* stackedGame = nullptr;        // game below this one on its slot's push stack (not owned)
  std::uint8_t stackedAltered = 0;    // the slot's altered flag when this game was pushed
  std::uint32_t finalMaterial = kStandardStartMaterial;  // MaterialSignature of the main line's end
  std::uint8_t hasPromotions = 0;                        // a main-line move promotes
  std::uint8_t hasUnderPromotions = 0;                   // a main-line move promotes to R, B or N
  char flagLetters[kFlagLetterSize] = {};                // index flag letters, NUL-ended
  // The chunks in use, oldest first; the oldest is never given back while
  // the game lives, so a game always has one.
  std::vector<std::unique_ptr<MoveChunk>> chunks;
  MoveChunk* newestChunk = nullptr;  // chunks.back(), at hand for NewNode (not owned)
  MoveNode* freeNodes = nullptr;     // returned nodes, chained through next
  // Emptied chunks kept for the next moves.
  std::vector<std::unique_ptr<MoveChunk>> spareChunks;
  std::string event = "?";  // the five name tags; "?" when unknown
  std::string site = "?";
  std::string white = "?";
  std::string black = "?";
  std::string round = "?";
  std::uint32_t date = 0;       // PackedDate
  std::uint32_t eventDate = 0;  // PackedDate
  std::uint8_t result = 0;      // 0-3, see gameResultTexts
  std::uint16_t eco = 0;        // ECO code, 0 none
  std::uint16_t whiteElo = 0;   // 0 none
  std::uint16_t blackElo = 0;
  std::uint8_t whiteRatingType = 0;  // index into ratingWords
  std::uint8_t blackRatingType = 0;
  std::unique_ptr<Position> startPosition;    // made on first use; meaningful when nonStandardStart
  std::unique_ptr<Position> currentPosition;  // the position at the location
  MoveNode* firstNode = nullptr;              // start marker of the main line
  MoveNode* currentNode = nullptr;            // node of the move that would be played next
  std::uint32_t depth = 0;                  // variation nesting of the location, 0 in the main line
  std::unique_ptr<Position> savedPosition;  // made by the first SaveLocation
  MoveNode* savedNode = nullptr;            // remembered currentNode; null when none
  std::uint16_t savedPly = 0;
  std::uint32_t savedDepth = 0;
  std::unique_ptr<StringPool> comments;  // 8000-byte blocks holding every comment
  ExtraTag extraTags[kMaxExtraTags];     // in insertion order
  std::uint32_t extraTagCount = 0;

  // ---- construction ---------------------------------------------------------
  // An empty game from the standard start: standard tags "?", no extra tags,
  // no comments, an empty move tree.
  Game();
  // A game owns its nodes, tag texts, positions and comment pool through its
  // members, so it is never copied, only moved. A moved-from game has given
  // its chunks, positions and comment pool away (its node pointers name the
  // new owner's nodes): it may only be destroyed or assigned to. Defined
  // where Position and StringPool are complete.
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
  Game(Game&& other) noexcept;
  Game& operator=(Game&& other) noexcept;

  // Back to the state of a new game: no remembered location, standard tags
  // reset, extra tags and comments freed, empty move tree. Chunks beyond the
  // first are freed; stackedGame and stackedAltered stay.
  void Clear();
  // Empty tree from the standard start; startPosition is kept for reuse.
  // The remembered location is forgotten too, since it would name freed nodes.
  void ClearMoves();

  // ---- navigation (0, or ERROR_EndOfMoveList end of line, ERROR_StartOfMoveList start of line,
  // ERROR_NoVariation no such variation / not in one; on an error the location is unchanged)
  // ----------
  ErrorCode StepForward();
  ErrorCode StepBack();
  // To the start of the main line, then up to n main-line moves.
  void GoToPly(std::uint16_t n);
  ErrorCode EnterVariation(std::uint32_t n);
  ErrorCode LeaveVariation();
  void SaveLocation();
  // 1 when no location is remembered, else 0; the location stays remembered.
  ErrorCode RestoreLocation();
  // 0-based number of the current line among its parent's variations; 0 in
  // the main line.
  std::uint32_t GetVariationNumber() const;
  // The main-line ply whose board and side equal the text ("board side",
  // see writeBoardSideFen), the location left there; -1 (location at the end
  // of the main line) when none does.
  int FindFenPly(const char* boardSideFen);
  // Move texts; out needs kSanSize (SAN) or 6 (coordinates) bytes. Empty
  // when there is no such move.
  void GetNextMoveSan(char* out);
  void GetPrevMoveSan(char* out);
  void GetPrevMoveCoord(char* out);
  void GetNextMoveCoord(char* out);
  // The last played move of the location: currentNode->prev, which is the
  // line's start marker at the start of a line.
  MoveNode* LastPlayedNode() const { return currentNode->prev; }
  bool AtLineEnd() const { return currentNode->marker == NODE_LineEnd; }

  // ---- moves and variations -------------------------------------------------
  // Adds the move at the location (dropping any continuation) and plays it.
  // A SAN text longer than 9 characters is not kept (it is computed again
  // when needed). Always 0.
  ErrorCode AppendMove(const ChessMove& move, const char* san);
  // ERROR_StartOfMoveList at the start of a line; else a new, empty variation of the last
  // played move, entered (the move is taken back). 0.
  ErrorCode OpenVariation();
  // On the variations of currentNode: ERROR_NoVariation when n is out of range.
  ErrorCode MoveVariationFirst(std::uint32_t n);
  ErrorCode UnlinkVariation(std::uint32_t n);
  ErrorCode DeleteVariation(std::uint32_t n);
  ErrorCode PromoteVariation(std::uint32_t n);
  // The game ends at the location. In the main line the ply count and final
  // material follow the new end.
  void Truncate();
  void TruncateAndFree();
  // Every node after p on its line and all their variations (and p's own)
  // go to the free list; p becomes an end marker. For a line's start marker
  // the line is emptied and keeps its place.
  void FreeLine(MoveNode* p);

  // ---- comments and NAGs (on the last played move) -------------------------
  void SetComment(const char* text);
  void AppendComment(const char* text);
  void MergeAnnotations(MoveNode* receiving, const MoveNode* giving);

  // ---- start position -------------------------------------------------------
  void SetStartPosition(const Position& pos);
  // ERROR_InvalidFEN (game unchanged) for a bad FEN, else 0.
  ErrorCode SetStartFen(const char* fen);

  // ---- standard tags --------------------------------------------------------
  void ClearStandardTags();
  void SetEvent(const char* text);
  void SetSite(const char* text);
  void SetWhite(const char* text);
  void SetBlack(const char* text);
  void SetRound(const char* text);
  const char* GetEvent() const { return event.c_str(); }
  const char* GetSite() const { return site.c_str(); }
  const char* GetWhite() const { return white.c_str(); }
  const char* GetBlack() const { return black.c_str(); }
  const char* GetRound() const { return round.c_str(); }
  void CopyStandardTags(const Game& other);
  std::uint32_t GetAverageElo() const { return (std::uint32_t{whiteElo} + blackElo) / 2; }

  // ---- extra tags -----------------------------------------------------------
  // Replaces the value of the tag of exactly that name, else adds the pair.
  // Names are cut to 240 and values to 255 bytes, at a UTF-8 character
  // boundary. 0, or ERROR_Full (nothing changed) when a new tag would be the
  // 41st.
  ErrorCode AddExtraTag(const char* name, const char* value);
  const char* FindExtraTag(const char* name) const;
  // Whether there was such a tag (it is removed).
  bool RemoveExtraTag(const char* name);
  void ClearExtraTags();

  // ---- main-line recount ----------------------------------------------------
  // For a game from the standard start: walks the main line from its start,
  // recounting plyCount, both promotion flags and finalMaterial, and fills
  // the pawn-home list (count byte + 8 bytes) when one is given; the location
  // is left at the end of the main line. Answers the number of list entries.
  // Any other game: 0, nothing changes.
  unsigned ComputePawnHomeList(std::uint8_t* out);

  // ---- game writers (core/game_writer.cpp, core/latex_writer.cpp) ----------
  // Header, moves and result as the settings say (LaTeX: WriteLatex). Limit
  // 0: the location is remembered and restored; otherwise the walk stops
  // after the item of that number and the location stays there. Answers the
  // item numbers it gave to the location it started from.
  WriterPlace WritePgn(TextBuffer& tb, const WriterSettings& settings, std::uint32_t limit);
  WriterPlace WritePgnFull(TextBuffer& tb, const WriterSettings& settings) {
    return WritePgn(tb, settings, 0);
  }
  WriterPlace WritePgnLimited(TextBuffer& tb, const WriterSettings& settings, std::uint32_t limit) {
    return WritePgn(tb, settings, limit);
  }
  // True when the comment is null, empty, or (with WRITE_NoMarkCodes or
  // WRITE_NoClocks among the options) only white space after the option
  // processing.
  static bool IsCommentBlank(const char* comment, std::uint32_t options);
  // Appends " " and up to `count` main-line moves from ply `ply`
  // ("12.e4 e5 13.Nf3"); the location is unchanged.
  void AppendMoveText(DynamicString& out, std::uint16_t ply, std::uint32_t count);

  // LaTeX; the settings' format is not looked at.
  WriterPlace WriteLatex(TextBuffer& tb, const WriterSettings& settings, std::uint32_t limit);
  // The board commands of the comment's drawing commands ("draw", "cal", "csl").
  void WriteLatexMarkup(TextBuffer& tb, const char* comment);
  // The score graph of the evaluations in the main line's comments.
  void WriteScoreGraph(TextBuffer& tb);

  // ---- helpers for the record codec and tests -------------------------------
  // A fresh, zeroed node from the free list, the newest chunk or a new chunk.
  MoveNode* NewNode();
  // Walks to the start of the main line (ply 0, depth 0).
  void GoToStart();
  // Recounts plyCount, promotion flags and finalMaterial from the main line,
  // for any start; the location is remembered and restored.
  void RecountMainLine();
  // Consistency of the move tree (links, markers, variation counts and
  // parents, NAG lists) and of the location; for tests and debugging.
  bool CheckTree() const;

 private:
  void ReturnNode(MoveNode* node);
  // A spare or new chunk becomes the newest, all its nodes free. Apart from
  // NewNode, so that the path taken once per 100 nodes does not keep
  // NewNode from being inlined.
  [[gnu::noinline]] void TakeChunk();

  // ==== game record codec ======================================================
  // Added by the record codec (core/game_record.h, core/game_record*.cpp).
  // The forms that also fill an index entry are storage's
  // (storage/game_record_entry.h).
 public:
  // Empties the buffer (ResetForWrite), writes the tags section, then
  // EncodeMoves. 0, ERROR_BufferFull or ERROR_GameTooLarge (record longer than 131071
  // bytes, or variations nested deeper than kRecordMaxVariationDepth).
  ErrorCode EncodeRecord(RecordBuffer& buffer);
  ErrorCode EncodeRecord(RecordBuffer& buffer, RecordSummary& summary);
  // Flags byte, start position, move section and comments section at the
  // buffer's end. With a summary, a standard-start game's main
  // line is recounted (ComputePawnHomeList: the location ends at the end of
  // the main line) and the summary filled, unless the first three
  // sections overflowed (ERROR_BufferFull, nothing filled). Then ERROR_GameTooLarge when the buffer
  // holds more than 131071 bytes, else the buffer's error.
  ErrorCode EncodeMoves(RecordBuffer& buffer);
  ErrorCode EncodeMoves(RecordBuffer& buffer, RecordSummary& summary);
  // Encodes, shrinking a game that does not fit: 0 it fitted as it was, 1
  // after dropping the main line's variations, 2 after also dropping the
  // main line's comments, 3 it does not fit at all. The buffer is left empty.
  int EncodeWithFallback(RecordBuffer& buffer);

  // Clears the game (as Clear) and reads the whole record at the buffer's
  // position; flags DECODE_Tags, DECODE_Comments. 0, or the first error: ERROR_BufferRead
  // past the end, ERROR_BadMoveByte a bad move byte, misplaced end marker or nesting
  // deeper than kRecordMaxVariationDepth, ERROR_GameSyntax a malformed tag entry, ERROR_InvalidFEN
  // a bad FEN, ERROR_StartOfMoveList/ERROR_NoVariation a malformed variation. On success the
  // location is at the end of the main line; after an error the game holds what was decoded and the
  // location is at the start of the main line.
  ErrorCode DecodeRecord(RecordBuffer& buffer, unsigned flags);
  // The tags section; with add each entry becomes an extra tag; an entry 255
  // sets eventDate. 0, ERROR_BufferRead or ERROR_GameSyntax.
  ErrorCode DecodeTags(RecordBuffer& buffer, bool add);
  // A line into the tree at the location, up to its end marker (14 when
  // depth is above 0, else 15), variations included, without recursion.
  // With DECODE_Comments the nodes with a comment are only marked:
  // decodeComments must follow (DecodeRecord does).
  ErrorCode DecodeMoves(RecordBuffer& buffer, unsigned flags, std::uint32_t depth = 0);
  // For the incremental reader (the game cleared by the caller): skips the
  // tags, reads the flags byte and, for a non-standard start, the FEN into
  // startPosition and currentPosition. 0, ERROR_BufferRead, ERROR_GameSyntax or ERROR_InvalidFEN.
  ErrorCode DecodeStartBoard(RecordBuffer& buffer);
  // Reads up to and including the next main-line move, skipping NAGs,
  // comment markers and whole variations, plays it (appended to the tree
  // when buildTree is 1, else only on currentPosition with currentPly + 1)
  // and copies it to *out when given. ERROR_EndOfMoveList at the end of the game, ERROR_GameSyntax
  // on bad data or when the buffer ran out or was already in error, ERROR_BadMoveByte on a bad move
  // byte or variations nested deeper than kRecordMaxVariationDepth.
  ErrorCode DecodeNextMainMove(RecordBuffer& buffer, ChessMove* out);
  // ==== end of game record codec ===============================================

  // ==== game tests for searches and merging ====================================
  // Added with the search tests (core/game_search.h, core/game_search.cpp) and
  // the merging of games (core/game_merge.cpp). None of them recurses on the
  // nesting of variations.
 public:
  // Zeroes the 64-byte signature and sets the bits of every main-line move
  // (core/game_search.h); answers the code of the last move, 0 for none.
  std::uint32_t ComputeMoveSignature(std::uint8_t* out) const;
  // 0 when the motif sequence does not occur in the first 2048 main-line
  // moves from ply `start` on, else 1 + the ply of the match (MOTIF_* modes;
  // window < 1: no window). The location may be moved.
  int MoveMatchVorq(int motifCount, const vorqMotifT* motifs, int mode, bool whiteMoves,
                    bool blackMoves, int window, int start);
  // Whether the target occurs from the location on, variations included
  // (FINDPOS_* modes). The location is then the matching position, or, for
  // a match inside a variation, before the branching move of the outermost
  // variation involved; without a match, the end of the line walked.
  bool ContainsPosition(const Position& target, int mode);
  // Whether a main-line position matches the target (FINDPOS_* modes), with
  // currentPly its ply and *move (when given) the move played from it (from
  // and to 65, promotion 7 when none follows). With a buffer the game is
  // cleared and the main line read from the record at the buffer's
  // position, without building a tree. *gaveUp (when given) is 1 when the
  // game stopped because the target could no longer occur.
  bool FindPosition(const Position& target, RecordBuffer* buffer, ChessMove* move, unsigned mode,
                    std::uint8_t* gaveUp);
  // Material search over the main line read from the record (with a
  // buffer) or over the current line from the location. The count arrays
  // have 18 entries: piece codes 2-6 and 10-14, 16 White's and 17 Black's
  // minor pieces. True on a match (currentPly its ply).
  bool MatchMaterial(RecordBuffer* buffer, const std::uint8_t* minCounts,
                     const std::uint8_t* maxCounts, const PiecePattern* patterns, int firstPly,
                     int lastPly, int consecutive, bool excludeSameBishops,
                     bool excludeOppositeBishops, int balanceMin, int balanceMax);
  // Piece-placement search over the main line read from the record: whether
  // `consecutive` positions in a row each match one of the patterns
  // (currentPly the ply that completed the run).
  bool MatchPatterns(RecordBuffer& buffer, const PositionPattern* patterns, unsigned count,
                     int consecutive);
  bool MatchPatternsAtPly(std::uint16_t ply, const PositionPattern& pattern);

  // Aligns this game and the other (one's start position must occur in the
  // other's main line), then merges the other game's moves, variations,
  // comments and NAGs into this game's tree. Answers OK with the number of
  // moves added and where the games were aligned, or ERROR_InvalidFEN
  // (nothing merged). Both games end at the start of their main lines.
  MergeResult FindMergePoint(Game& other);
  // Merges the other game's line from `node` (with every variation hanging
  // on its moves) into this game at the location; the location is left as
  // it was. `added` grows by one per move added.
  void CollectBoards(const MoveNode* node, std::uint32_t& added);
  // Follows the other game's main line through this game's tree from the
  // plies where FindMergePoint aligned them, and puts the text into the
  // comment of the last move reached. This game ends at the start of its
  // main line.
  void MergeGame(Game& other, const char* text, const MergePoint& point);
  // ==== end of game tests for searches and merging =============================
};

// The FEN of a position cut after the side to move (board and side only);
// out needs 256 bytes. Answers out.
char* writeBoardSideFen(const Position& pos, char* out);
