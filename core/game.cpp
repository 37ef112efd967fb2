// The game model: node store, construction, navigation, editing, comments,
// NAGs and tags.
#include "core/game.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/material_signature.h"
#include "core/pawn_home.h"
#include "core/position.h"
#include "core/string_helpers.h"
#include "core/string_pool.h"

namespace {

// The length of a text cut to at most maxLength bytes without splitting a
// UTF-8 sequence: a cut that would fall inside a sequence moves back to the
// sequence's first byte.
std::size_t utf8CutLength(const char* text, std::size_t maxLength) {
  std::size_t n = std::strlen(text);
  if (n <= maxLength) return n;
  n = maxLength;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

unsigned ratingTypeFromWord(const char* word) {
  if (word == nullptr) return 0;
  for (unsigned i = 0; i < kRatingTypeCount; ++i)
    if (std::strcmp(word, ratingWords[i]) == 0) return i;
  return 0;
}

bool MoveNode::HasNag(std::uint8_t nag) const {
  for (unsigned i = 0; i < nagCount && i < kMaxNags; ++i)
    if (nags[i] == nag) return true;
  return false;
}

bool MoveNode::AddNag(std::uint8_t nag) {
  if (nag == 0 || nagCount >= kMaxNags) return false;
  nags[nagCount++] = nag;
  nags[nagCount] = 0;
  return true;
}

char* writeBoardSideFen(const Position& pos, char* out) {
  pos.WriteFen(out, 2);
  char* blank = std::strchr(out, ' ');
  if (blank != nullptr) {
    blank = std::strchr(blank + 1, ' ');
    if (blank != nullptr) *blank = '\0';
  }
  return out;
}

// ---------------------------------------------------------------------------
// Node store

// Emptied chunks a game keeps for reuse: 6,400 nodes, more than the main
// line and variations of nearly every game.
namespace {
constexpr std::uint32_t kSpareChunks = 64;
}  // namespace

MoveNode* Game::NewNode() {
  MoveNode* node;
  if (freeNodes != nullptr) {
    node = freeNodes;
    freeNodes = node->next;
  } else {
    if (newestChunk->remaining == 0) TakeChunk();
    node = &newestChunk->nodes[--newestChunk->remaining];
  }
  *node = MoveNode{};
  return node;
}

void Game::TakeChunk() {
  if (spareChunks.empty()) {
    chunks.push_back(std::make_unique<MoveChunk>());
  } else {
    chunks.push_back(std::move(spareChunks.back()));
    spareChunks.pop_back();
  }
  newestChunk = chunks.back().get();
  newestChunk->remaining = kNodesPerChunk;
}

void Game::ReturnNode(MoveNode* node) {
  node->comment = nullptr;
  node->next = freeNodes;
  freeNodes = node;
}

// ---------------------------------------------------------------------------
// Construction

Game::Game()
    : currentPosition(std::make_unique<Position>()),
      comments(std::make_unique<StringPool>(kCommentBlockSize)) {
  chunks.push_back(std::make_unique<MoveChunk>());
  newestChunk = chunks.back().get();
  newestChunk->remaining = kNodesPerChunk;
  currentPosition->Init();
  Clear();
}

Game::~Game() = default;
Game::Game(Game&& other) noexcept = default;
Game& Game::operator=(Game&& other) noexcept = default;

void Game::Clear() {
  savedNode = nullptr;
  altered = 0;
  buildTree = 1;
  comments->Clear();
  hasPromotions = hasUnderPromotions = 0;
  ClearStandardTags();
  ClearExtraTags();
  ClearMoves();
}

void Game::ClearMoves() {
  // Keep the oldest chunk (the one the constructor made) in use, and the
  // others, up to a limit, for the next moves: most games need several, and
  // an import clears its game for every game it reads.
  while (chunks.size() > 1) {
    if (spareChunks.size() < kSpareChunks) spareChunks.push_back(std::move(chunks.back()));
    chunks.pop_back();
  }
  newestChunk = chunks.front().get();
  newestChunk->remaining = kNodesPerChunk;
  freeNodes = nullptr;
  savedNode = nullptr;

  firstNode = NewNode();
  firstNode->marker = NODE_LineStart;
  MoveNode* end = NewNode();
  end->marker = NODE_LineEnd;
  firstNode->next = end;
  end->prev = firstNode;
  currentNode = end;

  plyCount = currentPly = 0;
  depth = 0;
  nonStandardStart = 0;
  hasPromotions = hasUnderPromotions = 0;
  finalMaterial = kStandardStartMaterial;
  comments->Clear();
  currentPosition->SetStandardStart();
  buildTree = 1;
}

// ---------------------------------------------------------------------------
// Navigation

ErrorCode Game::StepForward() {
  if (currentNode->marker != NODE_Move) return ERROR_EndOfMoveList;
  currentPosition->PlayMove(currentNode->move);
  ++currentPly;
  currentNode = currentNode->next;
  return OK;
}

ErrorCode Game::StepBack() {
  MoveNode* p = currentNode->prev;
  if (p == nullptr || p->marker != NODE_Move) return ERROR_StartOfMoveList;
  currentNode = p;
  currentPosition->TakeBackMove(p->move);
  --currentPly;
  return OK;
}

void Game::GoToStart() {
  currentNode = firstNode->next;
  depth = 0;
  if (nonStandardStart && startPosition != nullptr)
    currentPosition->CopyFrom(*startPosition);
  else
    currentPosition->SetStandardStart();
  currentPly = 0;
}

void Game::GoToPly(std::uint16_t n) {
  GoToStart();
  while (currentPly < n && StepForward() == OK) {
  }
}

ErrorCode Game::EnterVariation(std::uint32_t n) {
  if (currentNode->marker == NODE_LineEnd) return ERROR_EndOfMoveList;
  if (n >= currentNode->variationCount) return ERROR_NoVariation;
  MoveNode* start = currentNode;
  for (std::uint32_t i = 0; i <= n; ++i) start = start->nextVariation;
  currentNode = start->next;
  ++depth;
  return OK;
}

ErrorCode Game::LeaveVariation() {
  if (depth == 0) return ERROR_NoVariation;
  while (StepBack() == OK) {
  }
  currentNode = currentNode->prev->parent;
  --depth;
  return OK;
}

void Game::SaveLocation() {
  if (savedPosition == nullptr) {
    savedPosition = std::make_unique<Position>();
    savedPosition->Init();
  }
  savedPosition->CopyFrom(*currentPosition);
  savedNode = currentNode;
  savedPly = currentPly;
  savedDepth = depth;
}

ErrorCode Game::RestoreLocation() {
  if (savedNode == nullptr) return 1;
  currentPosition->CopyFrom(*savedPosition);
  currentNode = savedNode;
  currentPly = savedPly;
  depth = savedDepth;
  return OK;
}

std::uint32_t Game::GetVariationNumber() const {
  if (depth == 0) return 0;
  const MoveNode* start = currentNode;
  while (start->marker != NODE_LineStart) start = start->prev;
  const MoveNode* v = start->parent->nextVariation;
  std::uint32_t n = 0;
  while (v != nullptr && v != start) {
    v = v->nextVariation;
    ++n;
  }
  return n;
}

int Game::FindFenPly(const char* text) {
  GoToStart();
  char fen[256];
  for (int n = 0;; ++n) {
    currentPly = static_cast<std::uint16_t>(n);
    if (std::strcmp(writeBoardSideFen(*currentPosition, fen), text) == 0) return n;
    if (currentNode->marker != NODE_Move) return -1;
    StepForward();
  }
}

void Game::GetNextMoveSan(char* out) {
  out[0] = '\0';
  if (currentNode->marker != NODE_Move) return;
  if (currentNode->san[0] == '\0')
    currentPosition->WriteSan(currentNode->move, currentNode->san, 2);
  std::memcpy(out, currentNode->san, kSanSize);
}

void Game::GetPrevMoveSan(char* out) {
  out[0] = '\0';
  MoveNode* p = currentNode->prev;
  if (p == nullptr || p->marker != NODE_Move) return;
  if (p->san[0] == '\0') {
    StepBack();
    currentPosition->WriteSan(p->move, p->san, 2);
    StepForward();
  }
  std::memcpy(out, p->san, kSanSize);
}

void Game::GetPrevMoveCoord(char* out) {
  out[0] = '\0';
  MoveNode* p = currentNode->prev;
  if (p == nullptr || p->marker != NODE_Move) return;
  StepBack();
  currentPosition->WriteCoordMove(p->move, out);
  StepForward();
}

void Game::GetNextMoveCoord(char* out) {
  out[0] = '\0';
  if (currentNode->marker != NODE_Move) return;
  currentPosition->WriteCoordMove(currentNode->move, out);
}

// ---------------------------------------------------------------------------
// Moves and variations

ErrorCode Game::AppendMove(const ChessMove& move, const char* san) {
  MoveNode* end = currentNode;
  const bool cut = end->marker == NODE_Move;
  if (cut) {
    // The line goes on after the location: it now ends here; the old
    // continuation is dropped (its nodes stay idle in their chunks).
    end->marker = NODE_LineEnd;
    end->next = nullptr;
    end->nextVariation = nullptr;
    end->variationCount = 0;
    end->comment = nullptr;
    end->nagCount = 0;
    end->nags[0] = 0;
    end->san[0] = '\0';
  }
  MoveNode* node = NewNode();
  node->move.pieceIndex = move.pieceIndex;
  node->move.piece = move.piece;
  node->move.from = move.from;
  node->move.to = move.to;
  node->move.captured = move.captured;
  node->move.promotion = move.promotion;
  node->move.captureSquare = move.to;
  node->move.savedEpSquare = NO_SQUARE;
  if (san != nullptr && std::strlen(san) < kSanSize) std::strcpy(node->san, san);
  node->marker = NODE_Move;
  node->prev = end->prev;
  node->next = end;
  end->prev->next = node;
  end->prev = node;

  if (depth == 0 && move.IsPromotion()) {
    hasPromotions = 1;
    if (move.promotion != QUEEN) hasUnderPromotions = 1;
  }
  currentPosition->PlayMove(node->move);
  ++currentPly;
  if (depth == 0) {
    plyCount = currentPly;
    // The main line's final material changes only with a capture or a
    // promotion, unless the line was cut at the location.
    if (cut || node->move.captured != EMPTY || move.IsPromotion())
      finalMaterial = materialFromCounts(currentPosition->material);
  }
  // currentNode stays the end marker: the location is after the new move.
  return OK;
}

ErrorCode Game::OpenVariation() {
  MoveNode* m = currentNode->prev;
  if (m == nullptr || m->marker != NODE_Move) return ERROR_StartOfMoveList;
  MoveNode* start = NewNode();
  MoveNode* end = NewNode();
  start->marker = NODE_LineStart;
  start->parent = m;
  start->next = end;
  end->marker = NODE_LineEnd;
  end->prev = start;
  // Append as the last variation.
  if (m->nextVariation == nullptr) {
    m->nextVariation = start;
  } else {
    MoveNode* v = m->nextVariation;
    while (v->nextVariation != nullptr) v = v->nextVariation;
    v->nextVariation = start;
  }
  ++m->variationCount;
  currentPosition->TakeBackMove(m->move);
  --currentPly;
  ++depth;
  currentNode = end;
  return OK;
}

namespace {

// The link that points at variation n of move m (m's own nextVariation for
// variation 0), or null when n is out of range.
MoveNode** variationLink(MoveNode* m, std::uint32_t n) {
  if (m->marker != NODE_Move || n >= m->variationCount) return nullptr;
  MoveNode** link = &m->nextVariation;
  for (std::uint32_t i = 0; i < n && *link != nullptr; ++i) link = &(*link)->nextVariation;
  return *link != nullptr ? link : nullptr;
}

}  // namespace

ErrorCode Game::MoveVariationFirst(std::uint32_t n) {
  MoveNode** link = variationLink(currentNode, n);
  if (link == nullptr) return ERROR_NoVariation;
  if (n == 0) return OK;
  MoveNode* v = *link;
  *link = v->nextVariation;
  v->nextVariation = currentNode->nextVariation;
  currentNode->nextVariation = v;
  return OK;
}

ErrorCode Game::UnlinkVariation(std::uint32_t n) {
  MoveNode** link = variationLink(currentNode, n);
  if (link == nullptr) return ERROR_NoVariation;
  MoveNode* v = *link;
  *link = v->nextVariation;
  v->nextVariation = nullptr;
  --currentNode->variationCount;
  return OK;
}

ErrorCode Game::DeleteVariation(std::uint32_t n) {
  MoveNode** link = variationLink(currentNode, n);
  if (link == nullptr) return ERROR_NoVariation;
  MoveNode* start = *link;
  *link = start->nextVariation;
  start->nextVariation = nullptr;
  --currentNode->variationCount;
  // The variation's own line goes to the free list; its sub-variations are
  // only dropped.
  MoveNode* node = start;
  while (node != nullptr) {
    MoveNode* next = node->marker == NODE_LineEnd ? nullptr : node->next;
    ReturnNode(node);
    node = next;
  }
  return OK;
}

ErrorCode Game::PromoteVariation(std::uint32_t n) {
  MoveNode* m = currentNode;
  MoveNode** link = variationLink(m, n);
  // An empty variation has no line to promote.
  if (link == nullptr || (*link)->next->marker != NODE_Move) return ERROR_NoVariation;
  if (n != 0) MoveVariationFirst(n);
  MoveNode* s = m->nextVariation;
  MoveNode* v = s->next;
  if (s->comment != nullptr && s->comment[0] != '\0') {
    std::string text = "(";
    text += s->comment;
    text += ")";
    if (v->comment != nullptr && v->comment[0] != '\0') {
      text += " ";
      text += v->comment;
    }
    v->comment = comments->Duplicate(text.c_str());
  }
  s->comment = nullptr;

  std::swap(m->move, v->move);
  std::swap(m->san, v->san);
  std::swap(m->comment, v->comment);
  std::swap(m->nagCount, v->nagCount);
  std::swap(m->nags, v->nags);
  std::swap(m->next, v->next);
  m->next->prev = m;
  v->next->prev = v;

  SaveLocation();
  RecountMainLine();
  RestoreLocation();
  return OK;
}

void Game::Truncate() {
  MoveNode* p = currentNode;
  p->marker = NODE_LineEnd;
  p->next = nullptr;
  p->nextVariation = nullptr;
  p->variationCount = 0;
  p->comment = nullptr;
  p->nagCount = 0;
  p->nags[0] = 0;
  p->san[0] = '\0';
  if (depth == 0) {
    plyCount = currentPly;
    finalMaterial = materialFromCounts(currentPosition->material);
  }
}

void Game::TruncateAndFree() {
  FreeLine(currentNode);
  Truncate();
}

void Game::FreeLine(MoveNode* p) {
  // An explicit stack of chains still to free, so that deep nesting costs
  // heap, not call stack. Unlike a plain truncation, p's own variations are
  // returned too: once p ends the line nothing can reach them.
  std::vector<MoveNode*> pending;
  if (p->marker == NODE_LineStart) {
    // A line emptied from its start keeps its start marker (and with it its
    // place among its siblings) and gets a fresh end marker.
    pending.push_back(p->next);
    MoveNode* end = NewNode();
    end->marker = NODE_LineEnd;
    end->prev = p;
    p->next = end;
  } else {
    if (p->marker == NODE_Move) {
      for (MoveNode* v = p->nextVariation; v != nullptr; v = v->nextVariation) pending.push_back(v);
      pending.push_back(p->next);
    }
    p->marker = NODE_LineEnd;
    p->next = nullptr;
    p->nextVariation = nullptr;
    p->variationCount = 0;
  }
  while (!pending.empty()) {
    MoveNode* node = pending.back();
    pending.pop_back();
    while (node != nullptr) {
      MoveNode* next = node->marker == NODE_LineEnd ? nullptr : node->next;
      if (node->marker == NODE_Move)
        for (MoveNode* v = node->nextVariation; v != nullptr; v = v->nextVariation)
          pending.push_back(v);
      ReturnNode(node);
      node = next;
    }
  }
}

// ---------------------------------------------------------------------------
// Comments and NAGs

void Game::SetComment(const char* text) {
  MoveNode* node = currentNode->prev;
  node->comment = text != nullptr ? comments->Duplicate(text) : nullptr;
}

void Game::AppendComment(const char* text) {
  if (text == nullptr) return;
  MoveNode* node = currentNode->prev;
  if (node->comment == nullptr) {
    node->comment = comments->Duplicate(text);
    return;
  }
  const std::size_t n = std::strlen(node->comment);
  const bool endsWithSpace = n > 0 && std::strchr(" \t\n\v\f\r", node->comment[n - 1]) != nullptr;
  node->comment = comments->Concat(node->comment, text, endsWithSpace ? '\0' : ' ');
}

void Game::MergeAnnotations(MoveNode* receiving, const MoveNode* giving) {
  if (giving->comment != nullptr && giving->comment[0] != '\0' &&
      (receiving->comment == nullptr || receiving->comment[0] == '\0'))
    receiving->comment = comments->Duplicate(giving->comment);
  for (unsigned i = 0; i < giving->nagCount && i < kMaxNags; ++i)
    if (!receiving->HasNag(giving->nags[i])) receiving->AddNag(giving->nags[i]);
}

// ---------------------------------------------------------------------------
// Start position

void Game::SetStartPosition(const Position& pos) {
  const bool emptyAtStart = currentNode == firstNode->next && currentNode->marker == NODE_LineEnd;
  if (!emptyAtStart) ClearMoves();
  depth = 0;
  if (startPosition == nullptr) {
    startPosition = std::make_unique<Position>();
    startPosition->Init();
  }
  startPosition->CopyFrom(pos);
  currentPosition->CopyFrom(pos);
  finalMaterial = materialFromCounts(pos.material);
  nonStandardStart = 1;
}

ErrorCode Game::SetStartFen(const char* fen) {
  Position pos;
  pos.Init();
  const ErrorCode err = pos.ReadFen(fen);
  if (err != OK) return ERROR_InvalidFEN;
  SetStartPosition(pos);
  return OK;
}

// ---------------------------------------------------------------------------
// Standard tags

void Game::ClearStandardTags() {
  // assign keeps each text's buffer, so clearing a game per game read costs
  // no allocation.
  for (std::string* f : {&event, &site, &white, &black, &round}) f->assign("?");
  date = eventDate = 0;
  result = 0;
  eco = 0;
  whiteElo = blackElo = 0;
  whiteRatingType = blackRatingType = 0;
  flagLetters[0] = '\0';
}

namespace {

// A null text is kept as the empty text.
void setTagText(std::string& field, const char* text) { field.assign(text != nullptr ? text : ""); }

}  // namespace

void Game::SetEvent(const char* text) { setTagText(event, text); }
void Game::SetSite(const char* text) { setTagText(site, text); }
void Game::SetWhite(const char* text) { setTagText(white, text); }
void Game::SetBlack(const char* text) { setTagText(black, text); }
void Game::SetRound(const char* text) { setTagText(round, text); }

void Game::CopyStandardTags(const Game& other) {
  if (&other == this) return;
  event = other.event;
  site = other.site;
  white = other.white;
  black = other.black;
  round = other.round;
  date = other.date;
  eventDate = other.eventDate;
  whiteElo = other.whiteElo;
  blackElo = other.blackElo;
  whiteRatingType = other.whiteRatingType;
  blackRatingType = other.blackRatingType;
  result = other.result;
  eco = other.eco;
  std::memcpy(flagLetters, other.flagLetters, kFlagLetterSize);
  flagLetters[kFlagLetterSize - 1] = '\0';
}

// ---------------------------------------------------------------------------
// Extra tags

ErrorCode Game::AddExtraTag(const char* name, const char* value) {
  if (name == nullptr) return ERROR_Corrupt;
  if (value == nullptr) value = "";
  // Names are compared as they are kept, so a long name added twice stays one tag.
  const std::string_view keptName(name, utf8CutLength(name, kMaxTagNameLength));
  const std::size_t valueLength = utf8CutLength(value, kMaxTagValueLength);
  for (std::uint32_t i = 0; i < extraTagCount; ++i) {
    ExtraTag& tag = extraTags[i];
    if (tag.name == keptName) {
      tag.value.assign(value, valueLength);
      return OK;
    }
  }
  if (extraTagCount >= kMaxExtraTags) return ERROR_Full;
  ExtraTag& tag = extraTags[extraTagCount++];
  tag.name.assign(keptName);
  tag.value.assign(value, valueLength);
  return OK;
}

const char* Game::FindExtraTag(const char* name) const {
  if (name == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < extraTagCount; ++i)
    if (extraTags[i].name == name) return extraTags[i].value.c_str();
  return nullptr;
}

bool Game::RemoveExtraTag(const char* name) {
  if (name == nullptr) return false;
  ExtraTag* const end = extraTags + extraTagCount;
  ExtraTag* const found =
      std::find_if(extraTags, end, [name](const ExtraTag& tag) { return tag.name == name; });
  if (found == end) return false;
  // The removed tag moves behind the others, its texts emptied for reuse.
  std::rotate(found, found + 1, end);
  --extraTagCount;
  extraTags[extraTagCount].name.clear();
  extraTags[extraTagCount].value.clear();
  return true;
}

void Game::ClearExtraTags() {
  for (std::uint32_t i = 0; i < extraTagCount; ++i) {
    extraTags[i].name.clear();
    extraTags[i].value.clear();
  }
  extraTagCount = 0;
}

// ---------------------------------------------------------------------------
// Main-line recount

namespace {

// Walks the main line from its start to its end, recounting the ply count
// and the promotion flags; the location is left at the end of the main line.
void walkMainLine(Game& g) {
  g.plyCount = 0;
  g.currentPly = 0;
  g.depth = 0;
  g.hasPromotions = g.hasUnderPromotions = 0;
  g.GoToStart();
  while (g.currentNode->marker == NODE_Move) {
    const ChessMove& m = g.currentNode->move;
    if (m.IsPromotion()) {
      g.hasPromotions = 1;
      if (m.promotion != QUEEN) g.hasUnderPromotions = 1;
    }
    g.StepForward();
    ++g.plyCount;
  }
  g.finalMaterial = materialFromCounts(g.currentPosition->material);
}

}  // namespace

namespace {

// The bit of the home pawn that a main-line move takes off its start square,
// or kNoHomePawn. Only a pawn on its own second rank leaves home, and it
// leaves either by moving or by being captured there; pawns never return, so
// the board need not be consulted. An en-passant capture lands on the third
// or sixth rank and takes no home pawn.
constexpr unsigned kNoHomePawn = 0xFF;

unsigned homePawnLeaving(const ChessMove& m) {
  if (m.piece == WP && m.from >= 8 && m.from < 16) return pawnHomeBitOfSquare(m.from);
  if (m.piece == BP && m.from >= 48 && m.from < 56) return pawnHomeBitOfSquare(m.from);
  if (m.captured == WP && m.to >= 8 && m.to < 16) return pawnHomeBitOfSquare(m.to);
  if (m.captured == BP && m.to >= 48 && m.to < 56) return pawnHomeBitOfSquare(m.to);
  return kNoHomePawn;
}

}  // namespace

unsigned Game::ComputePawnHomeList(std::uint8_t* out) {
  if (nonStandardStart) {
    if (out != nullptr) out[0] = 0;
    return 0;
  }
  // The list, the ply count and the promotion flags follow from the moves
  // themselves; only the location needs the board, and a game whose location
  // already is the main line's end (every game the PGN parser has just read)
  // has it.
  PawnHomeList list;
  std::uint16_t plies = 0;
  hasPromotions = hasUnderPromotions = 0;
  const MoveNode* node = firstNode->next;
  for (; node->marker == NODE_Move; node = node->next) {
    const ChessMove& m = node->move;
    if (m.IsPromotion()) {
      hasPromotions = 1;
      if (m.promotion != QUEEN) hasUnderPromotions = 1;
    }
    const unsigned bit = homePawnLeaving(m);
    if (bit != kNoHomePawn) pawnHomeListAppend(list, bit);
    ++plies;
  }
  if (depth != 0 || currentNode != node || currentPly != plies) {
    GoToStart();
    while (StepForward() == OK) {
    }
  }
  plyCount = plies;
  finalMaterial = materialFromCounts(currentPosition->material);
  if (out != nullptr) {
    out[0] = list.count;
    std::memcpy(out + 1, list.nibbles, 8);
  }
  return list.count;
}

void Game::RecountMainLine() {
  SaveLocation();
  walkMainLine(*this);
  RestoreLocation();
}

bool Game::CheckTree() const {
  if (firstNode == nullptr || firstNode->marker != NODE_LineStart || firstNode->prev != nullptr)
    return false;
  if (currentNode == nullptr || currentNode->marker == NODE_LineStart) return false;
  // Every node lives in a chunk, so a walk longer than all chunks together
  // has met a cycle.
  std::size_t budget = chunks.size() * kNodesPerChunk;
  bool locationSeen = false;
  std::vector<const MoveNode*> lines{firstNode};
  while (!lines.empty()) {
    const MoveNode* node = lines.back();
    lines.pop_back();
    for (;;) {
      if (budget-- == 0) return false;
      if (node == currentNode) locationSeen = true;
      if (node->marker == NODE_LineEnd) {
        if (node->next != nullptr) return false;
        break;
      }
      if (node->marker == NODE_Move) {
        if (node->nagCount > kMaxNags || node->nags[node->nagCount] != 0) return false;
        std::uint32_t count = 0;
        for (const MoveNode* v = node->nextVariation; v != nullptr; v = v->nextVariation) {
          if (v->marker != NODE_LineStart || v->parent != node || ++count > node->variationCount)
            return false;
          lines.push_back(v);
        }
        if (count != node->variationCount) return false;
      }
      const MoveNode* next = node->next;
      if (next == nullptr || next->prev != node || next->marker == NODE_LineStart) return false;
      node = next;
    }
  }
  return locationSeen;
}
