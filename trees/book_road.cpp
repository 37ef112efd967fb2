/*
 * Answers the move tree of a position from prepared book files. A book is first matched against
 * the base by game count and fingerprint, then the position's key is found by bisection in the
 * main book. Online and additions books are looked up with the same key and merged into that
 * answer. The merged moves are checked against the legal moves of the board before they enter the
 * slot's tree. A false answer leaves the tree to be found another way.
 */
#include "trees/book_road.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/utf8_file.h"
#include "storage/little_endian.h"
#include "storage/time_control.h"
#include "trees/tree_search.h"

namespace {

// Held in 64 bits so that products with record numbers are made in 64 bits too.
constexpr std::uint64_t kEntrySize = kBookEntrySize;
constexpr std::uint64_t kMoveRecordSize = kBookMoveRecordSize;
constexpr std::uint64_t kRefSize = kBookReferenceSize;

// The length is narrowed to 32 bits, so n must fit in them. Each read seeks first and does not
// depend on where the last one ended.
bool readAt(FILE* file, std::uint64_t offset, void* out, std::uint64_t n) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         fileReadBytes(file, out, static_cast<std::uint32_t>(n)) == OK;
}

// An open book file whose size is exactly what its header's counts make:
// header, E entries, M move records, R references.
struct CheckedBook {
  FILE* file = nullptr;
  BookFileHeader header{};
  std::uint64_t movesOffset = 0;
  std::uint64_t refsOffset = 0;

  // Closes the file on each early return of lookupBookPosition.
  ~CheckedBook() { fileClose(file); }
  bool Open(const char* path) {
    FileInfo info;
    if (!readBookHeader(path, &header) || !statUtf8File(path, &info)) return false;
    // A file of another size than its counts make is cut short or corrupt:
    // no index read from it could be trusted.
    if (bookFileSize(header) != info.size) return false;
    // The header's counts fix where both tables begin, so these offsets hold only after the size
    // test above.
    movesOffset = bookMoveRecordOffset(header.entries, 0);
    refsOffset = bookReferenceOffset(header.entries, header.moveRecords, 0);
    file = openUtf8File(path, "rb");
    return file != nullptr;
  }
};

// Counts and sums are kept apart because means could not be merged: 2 rated games with sum 4800
// and 1 with 2600 give 3 and 7400. The date is no sum, so the later one stays.
void addMove(BookMoveRecord& into, const BookMoveRecord& more) {
  for (int r = 0; r < 4; ++r) into.results[r] += more.results[r];
  into.games += more.games;
  into.moverElos += more.moverElos;
  into.opponentElos += more.opponentElos;
  into.years += more.years;
  into.moverEloSum += more.moverEloSum;
  into.opponentEloSum += more.opponentEloSum;
  into.yearSum += more.yearSum;
  into.latestDate = std::max(into.latestDate, more.latestDate);
}

bool sameMove(const BookMoveRecord& a, const BookMoveRecord& b) {
  return a.from == b.from && a.to == b.to && a.promotion == b.promotion;
}

// Overwrites both counts of the answer, so one BookAnswer can serve several lookups in turn.
void lookupInto(const std::string& path, std::uint64_t key, BookAnswer& answer) {
  answer.moveCount = lookupBookPosition(path.c_str(), key, answer.moves, kBookAnswerMoves,
                                        answer.refs, kBookAnswerRefs, &answer.refCount);
}

// The best games below the base's game count, by the mean of the two
// ratings of their index entries (highest first), then by game number.
std::vector<std::uint32_t> rankBestGames(BaseSlot* slot, const BookAnswer& answer) {
  std::vector<std::uint32_t> games;
  // Game numbers the base does not have are dropped, because the sort below reads an index entry
  // for each.
  for (std::uint32_t i = 0; i < answer.refCount; ++i)
    if (answer.refs[i] < slot->numGames) games.push_back(answer.refs[i]);
  if (games.size() < 2) return games;
  // Without the index entries there is nothing to rank by, and the games keep the order of the
  // books.
  if (!slot->index->entriesLoaded && slot->index->LoadAllEntries() != OK) return games;
  auto ratingSum = [&](std::uint32_t g) {
    const IndexEntry* e = slot->index->GetEntry(g);
    // A missing entry counts as 0 and sorts last. The sum orders games just as the mean would.
    return e == nullptr ? 0u : e->GetWhiteRating() + e->GetBlackRating();
  };
  std::stable_sort(games.begin(), games.end(), [&](std::uint32_t a, std::uint32_t b) {
    const unsigned ra = ratingSum(a), rb = ratingSum(b);
    // The game number settles equal sums: games 9 and 4, both at 5000, come out as 4, 9.
    return ra != rb ? ra > rb : a < b;
  });
  return games;
}

}  // namespace

const char* bookStateWord(BookState state) {
  // The state indexes the table directly, so the words must follow the enum values and a new state
  // needs a word here.
  static const char* const kWords[] = {"absent", "ok", "partiel", "perime"};
  return kWords[state];
}

// The tests run from cheap to costly: presence, game count, content, then the fingerprint. A base
// held in memory has no book files and is absent at once.
BookState checkBookHeader(BaseSlot* slot, BookFileHeader* header, bool* additions,
                          unsigned cadence) {
  *additions = false;
  *header = BookFileHeader{};
  if (!slot->inUse || slot->memoryOnly) return BOOK_Absent;
  renameOldBookFiles(slot->baseName);
  const std::string stem = bookFileStem(slot->baseName, cadence);
  if (!readBookHeader(stem + kBookSuffix, header)) {
    *header = BookFileHeader{};
    return BOOK_Absent;
  }
  const std::uint32_t games = slot->numGames;
  // The book counts more games than the base has, so it cannot describe this base.
  if (header->games > games) return BOOK_Perime;
  char flagName[kCustomFlagNameSize + 1] = {};
  std::memcpy(flagName, slot->index->header.customFlagNames[4], kCustomFlagNameSize);
  if (isOnlineBase(flagName) && header->content != kBookContentOnlineMain) return BOOK_Perime;
  // The fingerprint covers just the games the book was built from. With a book of 1000 games and a
  // base of 1200, the first 1000 are tested, so games appended later do not make the book stale.
  if (computeBaseFingerprint(*slot->index, header->games) != header->fingerprint)
    return BOOK_Perime;
  if (header->games == games) return BOOK_Ok;
  BookFileHeader added;
  // The additions must start from this very main book and reach the present end of the base: in
  // the example above, mainGames 1000 and games 1200. A second fingerprint covers the full 1200.
  if (readBookHeader(stem + kBookAdditionsSuffix, &added) && added.mainGames == header->games &&
      added.fingerprint == header->fingerprint && added.games == games &&
      added.allFingerprint == computeBaseFingerprint(*slot->index, games)) {
    *additions = true;
    return BOOK_Ok;
  }
  return BOOK_Partiel;
}

std::uint32_t lookupBookPosition(const char* path, std::uint64_t key, BookMoveRecord* moves,
                                 std::uint32_t maxMoves, std::uint32_t* refs, std::uint32_t maxRefs,
                                 std::uint32_t* refCount) {
  *refCount = 0;
  // Opened anew for each lookup, so its header and size are checked each time.
  CheckedBook book;
  if (!book.Open(path)) return 0;
  // Bisection over [lo, hi): an empty book finds nothing.
  std::uint64_t lo = 0;
  std::uint64_t hi = book.header.entries;
  BookPositionEntry entry{};
  bool found = false;
  while (lo < hi) {
    // Written this way, the midpoint cannot overflow. The entries must be sorted by key in rising
    // order, or the bisection would miss keys that are there.
    const std::uint64_t mid = lo + (hi - lo) / 2;
    std::uint8_t bytes[kEntrySize];
    if (!readAt(book.file, bookEntryOffset(mid), bytes, sizeof bytes)) return 0;
    entry = decodeBookEntry(bytes);
    if (entry.key == key) {
      found = true;
      break;
    }
    if (entry.key < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (!found) return 0;
  // An entry that points past its file's records is corrupt: nothing of it is used.
  if (std::uint64_t(entry.firstMove) + entry.moveCount > book.header.moveRecords ||
      std::uint64_t(entry.firstReference) + entry.referenceCount > book.header.references)
    return 0;
  // A maxMoves of 0, like an entry without moves, answers 0 and leaves the best games unread.
  const std::uint32_t n = std::min<std::uint32_t>(maxMoves, entry.moveCount);
  if (n == 0) return 0;
  std::vector<std::uint8_t> bytes(std::size_t(n) * kMoveRecordSize);
  if (!readAt(book.file, book.movesOffset + kMoveRecordSize * entry.firstMove, bytes.data(),
              bytes.size()))
    return 0;
  for (std::uint32_t i = 0; i < n; ++i)
    moves[i] = decodeBookMoveRecord(bytes.data() + std::size_t(i) * kMoveRecordSize);
  const std::uint32_t r = std::min<std::uint32_t>(maxRefs, entry.referenceCount);
  if (r > 0) {
    std::vector<std::uint8_t> refBytes(std::size_t(r) * kRefSize);
    // A failed read here costs the best games alone: *refCount stays 0 and the moves already read
    // still count.
    if (readAt(book.file, book.refsOffset + kRefSize * entry.firstReference, refBytes.data(),
               refBytes.size())) {
      for (std::uint32_t i = 0; i < r; ++i) refs[i] = loadLittleEndian32(refBytes.data() + 4 * i);
      *refCount = r;
    }
  }
  return n;
}

void mergeBookAnswer(BookAnswer& answer, const BookAnswer& more) {
  for (std::uint32_t i = 0; i < more.moveCount; ++i) {
    const BookMoveRecord& m = more.moves[i];
    BookMoveRecord* same = nullptr;
    // A plain search is enough, as each side holds at most 60 moves, or 3600 comparisons.
    for (std::uint32_t j = 0; j < answer.moveCount && same == nullptr; ++j)
      if (sameMove(answer.moves[j], m)) same = &answer.moves[j];
    if (same != nullptr)
      addMove(*same, m);
    else if (answer.moveCount < kBookAnswerMoves)
      answer.moves[answer.moveCount++] = m;
  }
  // Numbers are appended without comparison, and those already present keep their place. An answer
  // with 199 takes one more and ignores the rest.
  for (std::uint32_t i = 0; i < more.refCount && answer.refCount < kBookAnswerRefs; ++i)
    answer.refs[answer.refCount++] = more.refs[i];
}

bool answerTreeFromBooks(BaseSlot* slot, const Position& position, unsigned cadence,
                         unsigned noFlag) {
  BookFileHeader header;
  bool additions = false;
  const BookState state = checkBookHeader(slot, &header, &additions, cadence);
  // A partial state still answers, but the games added since the book was built are then not
  // counted.
  if (state != BOOK_Ok && state != BOOK_Partiel) return false;
  bool online = false;
  // Without a flag, an online base gets its main and online books merged. Flag 5 on such a base is
  // answered from the main book without the online one; other flags are refused, since the books
  // cannot filter by them.
  if (noFlag == 0)
    online = header.content == kBookContentOnlineMain;
  else if (noFlag != 5 || header.content != kBookContentOnlineMain)
    return false;

  const std::string stem = bookFileStem(slot->baseName, cadence);
  const std::uint64_t key = positionKey(position);
  // Two answers of 60 moves each are too large for the stack of a nested search.
  auto answer = std::make_unique<BookAnswer>();
  auto more = std::make_unique<BookAnswer>();
  lookupInto(stem + kBookSuffix, key, *answer);
  if (online) {
    BookFileHeader onlineHeader;
    const std::string path = stem + kBookOnlineSuffix;
    // An online book with another fingerprint was built from other games, and merging it would mix
    // two states of the base.
    if (!readBookHeader(path, &onlineHeader) || onlineHeader.fingerprint != header.fingerprint)
      return false;
    lookupInto(path, key, *more);
    mergeBookAnswer(*answer, *more);
  }
  // A position the books above do not hold is not looked up in the additions; it ends at the empty
  // test below and is left to the caller.
  if (additions && answer->moveCount > 0) {
    lookupInto(stem + kBookAdditionsSuffix, key, *more);
    mergeBookAnswer(*answer, *more);
    if (online) {
      lookupInto(stem + kBookOnlineAdditionsSuffix, key, *more);
      mergeBookAnswer(*answer, *more);
    }
  }
  if (answer->moveCount == 0) return false;
  std::vector<std::uint32_t> best = rankBestGames(slot, *answer);

  Position board;
  board.CopyFrom(position);
  MoveList legal;
  board.GenerateMoves(&legal);
  TreeResult& tree = slot->treeResult;
  // From here the slot's old tree is gone, so a false answer after the loop leaves it empty.
  tree.count = 0;
  tree.total = 0;
  for (std::uint32_t i = 0; i < answer->moveCount && tree.count < kTreeMaxMoves; ++i) {
    const BookMoveRecord& m = answer->moves[i];
    const ChessMove* move = nullptr;
    for (std::uint32_t k = 0; k < legal.count && move == nullptr; ++k) {
      const ChessMove& c = legal.moves[k];
      // The matching legal move is kept because the node stores a full ChessMove, of which the
      // book record gives just these three fields.
      if (c.from == m.from && c.to == m.to && c.promotion == m.promotion) move = &c;
    }
    // A move the position does not allow comes from a corrupt book.
    if (move == nullptr) continue;
    TreeNode& node = tree.nodes[tree.count++];
    std::memset(static_cast<void*>(&node), 0, sizeof node);
    node.move = *move;
    ChessMove written = *move;
    char san[16] = {};
    board.WriteSan(written, san, 2);
    std::snprintf(node.san, sizeof node.san, "%s", san);
    for (int r = 0; r < 4; ++r) node.results[r] = m.results[r];
    node.games = m.games;
    node.moverRated = m.moverElos;
    node.moverEloSum = m.moverEloSum;
    node.opponentRated = m.opponentElos;
    node.opponentEloSum = m.opponentEloSum;
    node.datedGames = m.years;
    node.yearSum = m.yearSum;
    node.latestDate = m.latestDate;
    // Sums only the moves that entered the tree, so a skipped move does not count in the total.
    tree.total += m.games;
  }
  if (tree.count == 0) return false;
  // These slot fields change only once at least one move stands in the tree; the false returns
  // above leave them as they were.
  slot->bookBestGames = std::move(best);
  slot->treeSource.bookServed = 1;
  slot->treeFilter()->savedFlag = 0;
  return true;
}
