/*
 * Finds games that reach a given material balance, with optional piece placements, for a required
 * number of plies. The options become a set of conditions, completed after the last option is
 * read, and on request a second set with the colours exchanged. The search first walks the index,
 * on several threads where it may, and lists the games that could match; it then polls for a stop,
 * clears the games ruled out, and finally decodes the listed ones. Threads write to their own
 * part, result slot or range of filter bytes, and the shared count of selected games is settled on
 * the calling thread.
 */
#include "search/material_search.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/game_record.h"
#include "core/material_signature.h"
#include "core/pawn_home.h"
#include "core/piece_codes.h"
#include "core/string_helpers.h"
#include "slots/command_layer.h"

namespace {

// The options, in this order (findUniqueWord's index).
constexpr const char* kOptionNames[] = {
    "wq",    "bq",     "wr",      "br",   "wb",      "bb",           "wn",
    "bn",    "wp",     "bp",      "wm",   "bm",      "flip",         "filter",
    "range", "length", "bishops", "diff", "pattern", "matchendonly", nullptr};
// The count-table entries past the piece codes (see MaterialSet).
constexpr unsigned kWhiteMinors = 16, kBlackMinors = 17;
// Table entries of options 0-11.
constexpr unsigned kOptionCodes[12] = {
    WQ, BQ, WR, BR, WB, BB, WN, BN, WP, BP, kWhiteMinors, kBlackMinors,
};
// Positions in kOptionNames, following the twelve count options; the two lists must change
// together.
constexpr int kOptionFlip = 12, kOptionFilter = 13, kOptionRange = 14, kOptionLength = 15,
              kOptionBishops = 16, kOptionDiff = 17, kOptionPattern = 18, kOptionEndOnly = 19;

// The colour is the bit of value 8 in a piece code, so flipping it turns code 2 into 10 and back.
// The minor piece totals lie past the piece codes and have to be swapped by name, since 16 with
// that bit flipped would be 24.
constexpr unsigned exchanged(unsigned code) {
  return code == kWhiteMinors ? kBlackMinors : code == kBlackMinors ? kWhiteMinors : code ^ 8;
}

// The result is cleared first because Tcl_AppendResult adds to whatever is there.
int invalidPattern(Tcl_Interp* interp, const char* text) {
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, "Invalid pattern: ", text, nullptr);
  return TCL_ERROR;
}

// "must piece file rank", as in "yes wk g ?"; false for any other text.
bool parsePiecePattern(const char* text, PiecePattern* out, bool* anyPiece) {
  char words[4][32];
  char extra[2];
  // The fifth field is there to be missed: trailing text makes the count 5 and the pattern is
  // refused. The widths leave room for the terminating zero.
  if (std::sscanf(text, "%31s %31s %31s %31s %1s", words[0], words[1], words[2], words[3], extra) !=
      4)
    return false;
  PiecePattern p{};
  p.present = parseBooleanWord(words[0]) ? 1 : 0;
  const std::string piece = words[1];
  *anyPiece = piece == "?";
  if (!*anyPiece) {
    // Colour letter, then piece letter, both in either case. A letter that names no piece gives
    // type 0 and is refused.
    if (piece.size() != 2) return false;
    const char colour = static_cast<char>(std::tolower(static_cast<unsigned char>(piece[0])));
    const std::uint8_t type = pieceType(
        pieceOfLetter(static_cast<char>(std::toupper(static_cast<unsigned char>(piece[1])))));
    if ((colour != 'w' && colour != 'b') || type == 0) return false;
    p.piece = makePiece(colour == 'b' ? BLACK : WHITE, type);
  } else {
    p.piece = EMPTY;
  }
  const std::string file = words[2], rank = words[3];
  // Files and ranks are stored from 0 to 7: file g becomes 6 and rank 3 becomes 2.
  if (file == "?")
    p.file = kPatternAny;
  else if (file.size() == 1 && isFileLetter(file[0]))
    p.file = static_cast<std::uint8_t>(file[0] - 'a');
  else
    return false;
  if (rank == "?")
    p.rank = kPatternAny;
  else if (rank.size() == 1 && isRankDigit(rank[0]))
    p.rank = static_cast<std::uint8_t>(rank[0] - '1');
  else
    return false;
  *out = p;
  // The caller's pattern is written just before this point, so a refused text leaves it as it was.
  return true;
}

}  // namespace

// Chains the patterns through pointers into the vector itself. Call it after the last pattern is
// added, since a growing or copied vector would leave the pointers aimed at the old elements. An
// empty set gives null.
const PiecePattern* MaterialSet::Link() {
  for (std::size_t i = 0; i < patterns.size(); ++i)
    patterns[i].next = i + 1 < patterns.size() ? &patterns[i + 1] : nullptr;
  return patterns.empty() ? nullptr : patterns.data();
}

// The options may come in any order, so values that depend on several of them are worked out after
// the loop: first the ranges, then the plies and pawn squares, and last the exchanged set, which
// copies the finished ones.
int parseMaterialOptions(Tcl_Interp* interp, int argc, const char* argv[], int first,
                         MaterialSearchRequest* request) {
  MaterialSearchRequest& r = *request;
  if ((argc - first) % 2 != 0) return usageError(interp, "Odd number of parameters.");
  MaterialSet& set = r.normal;
  // A starting cap for the minor piece totals; it is lowered below when the bishop and knight
  // maxima add up to less.
  set.maxCounts[kWhiteMinors] = set.maxCounts[kBlackMinors] = 9;
  unsigned firstMove = 0, lastMove = 999;
  bool opposite = false, same = false;
  for (int i = first; i < argc; i += 2) {
    const char* word = argv[i];
    const int option = word[0] == '-' ? findUniqueWord(word + 1, kOptionNames) : -1;
    if (option < 0) return minorCommandError(interp, "ko_search material", kOptionNames);
    const char* value = argv[i + 1];
    std::uint32_t pair[2] = {0, 0};
    if (option < 12) {
      parseUnsignedList(value, pair, 2);
      // Capped because the counts are bytes: 256 would otherwise be stored as 0.
      set.minCounts[kOptionCodes[option]] = static_cast<std::uint8_t>(std::min(pair[0], 255u));
      set.maxCounts[kOptionCodes[option]] = static_cast<std::uint8_t>(std::min(pair[1], 255u));
      continue;
    }
    switch (option) {
      case kOptionFlip: r.flip = parseBooleanWord(value); break;
      case kOptionFilter: r.op = filterOpOfWord(value); break;
      case kOptionRange:
        parseUnsignedList(value, pair, 2);
        firstMove = pair[0];
        lastMove = pair[1];
        break;
      case kOptionLength:
        // At least one ply is required, so a length of 0 is taken as 1.
        r.length = std::max<int>(1, std::min<std::uint32_t>(parseUnsigned(value), 9999));
        break;
      case kOptionBishops: {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        opposite = c == 'O';
        same = c == 'S';
        break;
      }
      case kOptionDiff: {
        std::int32_t d[2] = {0, 0};
        parseSignedList(value, d, 2);
        r.diffMin = d[0];
        r.diffMax = d[1];
        break;
      }
      case kOptionPattern: {
        PiecePattern p;
        bool anyPiece = false;
        if (!parsePiecePattern(value, &p, &anyPiece)) return invalidPattern(interp, value);
        // A pattern for any piece is checked for its form and then dropped, as it sets no
        // condition.
        if (!anyPiece) set.patterns.push_back(p);
        break;
      }
      case kOptionEndOnly: r.matchEndOnly = parseBooleanWord(value); break;
      default: break;
    }
  }
  // Complete the ranges.
  for (unsigned code : kOptionCodes)
    set.maxCounts[code] = std::max(set.maxCounts[code], set.minCounts[code]);
  // The total of minor pieces is tightened to what bishops and knights allow. With 1 to 2 bishops,
  // exactly 1 knight and no total given, the minimum rises from 0 to 2 and the maximum falls from
  // 9 to 3.
  for (unsigned side : {0u, 8u}) {
    const unsigned minors = side == 0 ? kWhiteMinors : kBlackMinors;
    const int minSum = set.minCounts[WB + side] + set.minCounts[WN + side];
    const int maxSum = set.maxCounts[WB + side] + set.maxCounts[WN + side];
    if (set.minCounts[minors] < minSum) set.minCounts[minors] = static_cast<std::uint8_t>(minSum);
    if (set.maxCounts[minors] > maxSum) set.maxCounts[minors] = static_cast<std::uint8_t>(maxSum);
  }
  if (r.diffMax < r.diffMin) std::swap(r.diffMin, r.diffMax);
  // The wish is stored as its opposite: asking for bishops of opposite colours excludes those of
  // the same colour, and the reverse.
  r.excludeSameBishops = opposite;
  r.excludeOppositeBishops = same;
  if (r.matchEndOnly) {
    // Testing the end alone overrides the range and length options, wherever they stood on the
    // command line.
    r.length = 1;
    r.firstPly = 1;
    r.lastPly = 1998;
    r.firstMove = 1;
  } else {
    // Move m covers plies 2m - 1 and 2m, so moves 10 to 20 become plies 19 to 40. The cap keeps
    // the doubling within an int.
    r.firstPly = 2 * static_cast<int>(std::min(firstMove, 100000u)) - 1;
    r.lastPly = 2 * static_cast<int>(std::min(lastMove, 100000u));
    r.firstMove = firstMove;
  }
  // Pawns that must be absent from a file: the game must have moved the
  // pawn off its home square on that file.
  for (const PiecePattern& p : set.patterns)
    if (!p.present && pieceType(p.piece) == PAWN && p.rank == kPatternAny && p.file < 8)
      set.pawnHomes.push_back((p.piece == WP ? 8 : 48) + p.file);
  // Has to follow the completion of the ranges and the list of pawn squares, both of which are
  // mirrored here.
  if (r.flip) {
    MaterialSet& rev = r.reversed;
    for (unsigned code : kOptionCodes) {
      rev.minCounts[exchanged(code)] = set.minCounts[code];
      rev.maxCounts[exchanged(code)] = set.maxCounts[code];
    }
    for (PiecePattern p : set.patterns) {
      // The colour flips and the rank is mirrored while the file stays: a white piece on g3
      // becomes a black one on g6. Patterns for any piece, whose EMPTY has no colour to flip,
      // never reached the set.
      p.piece = static_cast<std::uint8_t>(p.piece ^ 8);
      if (p.rank != kPatternAny) p.rank = static_cast<std::uint8_t>(7 - p.rank);
      rev.patterns.push_back(p);
    }
    // Moves a home square between the second and the seventh rank of its file: e2 is 12 and
    // becomes 52, e7.
    for (int square : set.pawnHomes)
      rev.pawnHomes.push_back(square < 16 ? square + 40 : square - 40);
  }
  return TCL_OK;
}

namespace {

// What a set demands, boiled down to a form that an index entry can be held against without
// reading the record.
struct SetTest {
  bool signatureTest = false;
  MaterialSignature signature = 0;
  PawnHomeMask homes = 0;  // bits of the home pawns that must have left
};

SetTest setTest(const MaterialSet& set) {
  SetTest t;
  bool fits = true;
  // The signature test is used just when the maxima of these eight piece codes are below 4;
  // otherwise material rules out no game and the records decide.
  for (unsigned code : {2u, 3u, 4u, 5u, 10u, 11u, 12u, 13u}) fits = fits && set.maxCounts[code] < 4;
  if (fits) {
    std::uint8_t counts[16] = {};
    // The kings have no option, so their counts are set here.
    counts[1] = counts[9] = 1;
    for (unsigned code : kOptionCodes)
      if (code < 16) counts[code] = set.maxCounts[code];
    // Built from the maxima, because material shrinks as a game goes on unless a pawn promotes: a
    // game that ends with more than a maximum was never within it. The promotion flags handed over
    // in setPossible cover the exception.
    t.signatureTest = true;
    t.signature = materialFromCounts(counts);
  }
  for (int square : set.pawnHomes)
    t.homes = static_cast<PawnHomeMask>(t.homes | (1u << pawnHomeBitOfSquare(square)));
  return t;
}

// False means that the index entry alone rules the game out. True is no match yet, just a reason
// to decode the record.
bool setPossible(const SetTest& t, const IndexEntry& entry) {
  if (t.signatureTest &&
      !materialCanBecome(t.signature, entry.GetMaterial(), entry.GetFlag(kFlagPromotions),
                         entry.GetFlag(kFlagUnderPromotions)))
    return false;
  if (t.homes != 0) {
    // The entry's count and packed list are copied into the form from which pawnHomeMask builds
    // its bits.
    PawnHomeList list;
    list.count = static_cast<std::uint8_t>(entry.GetPawnHomeCount());
    std::memcpy(list.nibbles, entry.pawnHomeList, sizeof list.nibbles);
    // A marked pawn still at home at the end never left it.
    if ((pawnHomeMask(list) & t.homes) != 0 && !entry.GetFlag(kFlagNonStandardStart)) return false;
  }
  return true;
}

// Tests one candidate with the reader, buffer and game of the context it is given. Bit 1 of the
// mode asks for the normal set, bit 2 for the exchanged one. Answers -1 when the record cannot be
// read, 0 for no match, otherwise the filter byte of the ply where the match began.
std::int16_t materialSearchJob(MaterialSearchRequest& r, const PiecePattern* normal,
                               const PiecePattern* reversed, ScanJob& job, ScanContext& context,
                               std::uint32_t item, std::uint8_t mode) {
  const IndexEntry& entry = *job.slot->index->GetEntry(job.candidates[item]);
  if (context.reader.ReadRecord(context.buffer, entry.GetOffset(), entry.GetLength()) != OK)
    return -1;
  Game& game = context.game;
  // With a buffer the moves are decoded while matching; without one the game already decoded is
  // matched from where it stands.
  auto match = [&](RecordBuffer* buffer, const MaterialSet& set, const PiecePattern* patterns) {
    return game.MatchMaterial(buffer, set.minCounts, set.maxCounts, patterns, r.firstPly, r.lastPly,
                              r.length, r.excludeSameBishops, r.excludeOppositeBishops, r.diffMin,
                              r.diffMax);
  };
  bool found = false;
  if (!r.matchEndOnly) {
    if (mode & 1) found = match(&context.buffer, r.normal, normal);
    if (!found && (mode & 2)) {
      // The first attempt has read from the buffer, so the second must start at its front.
      context.buffer.Rewind();
      found = match(&context.buffer, r.reversed, reversed);
    }
  } else {
    // Decoding errors leave what was decoded: its end is tested.
    (void)game.DecodeRecord(context.buffer, DECODE_Tags | DECODE_Comments);
    // The largest 16-bit ply leads to the end, so that currentPly tells the game's length. With 60
    // plies the test starts at 59; a game without moves starts at 0 instead of wrapping to 65535.
    game.GoToPly(0xFFFF);
    const std::uint16_t last = game.currentPly > 0 ? game.currentPly - 1 : 0;
    game.GoToPly(last);
    if (mode & 1) found = match(nullptr, r.normal, normal);
    if (!found && (mode & 2)) {
      // The first match may have moved the game, so it is put back to the same starting ply.
      game.GoToPly(last);
      found = match(nullptr, r.reversed, reversed);
    }
  }
  if (!found) return 0;
  // The match is noticed at its last ply, so the length is taken off again: seen at ply 30 with a
  // length of 3, it began at ply 28. The signed type keeps the subtraction from wrapping.
  return plyFilterByte(static_cast<long long>(game.currentPly) - r.length + 1);
}

}  // namespace

MaterialSearchOutcome runMaterialSearch(SearchFrame& frame, BaseSlot* slot,
                                        MaterialSearchRequest& request, const ScanHost& host) {
  MaterialSearchOutcome outcome;
  const FilterOp op = applyFilterOp(slot, request.op);
  Filter& filter = *slot->databaseFilter();
  outcome.tested = gamesToTest(slot, op);
  // Both tests are worked out once, before the walk, and the threads just read them.
  const SetTest normalTest = setTest(request.normal);
  const SetTest reversedTest = setTest(request.reversed);

  // The walk, part by part on the pool's threads: each part lists its
  // candidates with their modes and writes nothing, so that a stop seen at a
  // progress point can still leave every game from there on as it was.
  KeptScanThreads kept;
  // The same threads serve both walks and the scan of the records.
  ScanThreads& threads = kept.Set();
  const unsigned lanes = slot->memoryOnly ? 1 : walkThreads(host);
  const std::uint32_t n = slot->numGames;
  // Rounded up so that a short last part is counted; an empty base has no parts.
  const std::uint32_t parts = (n + kWalkPartGames - 1) / kWalkPartGames;
  // The two lists run in step, and the games in them ascend, which the second walk relies on.
  struct Part {
    std::vector<std::uint32_t> games;
    std::vector<std::uint8_t> modes;
  };
  // One entry per part, sized before the threads start, so that they can fill their entries
  // without a lock.
  std::vector<Part> found(parts);
  // OR: a candidate keeps its 0 until its result is written.
  auto walked = [&](std::uint32_t g) { return (op == FilterOp::And) == (filter.Get(g) != 0); };
  runWalkParts(threads, parts, lanes, [&](std::uint32_t k, unsigned) {
    Part& part = found[k];
    // Multiplied in 64 bits, since the end of the last part could pass the 32-bit range before it
    // is cut to n.
    const std::uint32_t end = std::min<std::uint64_t>(n, std::uint64_t(k + 1) * kWalkPartGames);
    for (std::uint32_t g = k * kWalkPartGames; g < end; ++g) {
      if (!walked(g)) continue;
      const IndexEntry& entry = *slot->index->GetEntry(g);
      // A move number above the game's count of plies cannot have been reached, so such games need
      // no decoding. Those from another starting position are kept whatever their length.
      if (entry.GetLength() == 0 ||
          (entry.GetPlyCount() < request.firstMove && !entry.GetFlag(kFlagNonStandardStart)))
        continue;
      std::uint8_t mode = 0;
      if (!request.indexTests || setPossible(normalTest, entry)) mode |= 1;
      if (request.flip && (!request.indexTests || setPossible(reversedTest, entry))) mode |= 2;
      // Neither set can match; a game left off the list here is cleared by the second walk.
      if (mode == 0) continue;
      part.games.push_back(g);
      part.modes.push_back(mode);
    }
  });
  // The progress points, in order on the interpreter's thread, every
  // kMaterialWalkInterval games: a stop seen at one leaves every game from
  // there on as it was.
  std::uint32_t stopAt = n;
  for (std::uint32_t g = kMaterialWalkInterval; g < n; g += kMaterialWalkInterval) {
    if (frame.Stop(g, n)) {
      stopAt = g;
      break;
    }
  }
  // Before that point, the games walked that are no candidates leave the
  // filter, part by part; each part counts how `selected` changes.
  std::vector<std::int64_t> selectedChange(parts, 0);
  runWalkParts(threads, parts, lanes, [&](std::uint32_t k, unsigned) {
    const Part& part = found[k];
    // Both the games and the part's list ascend, so one cursor is enough to tell candidates from
    // the rest.
    std::size_t next = 0;
    std::int64_t change = 0;
    // For a part that starts at or after the stop this end is not above its start, and its loop
    // does nothing.
    const std::uint32_t end =
        std::min<std::uint64_t>(stopAt, std::uint64_t(k + 1) * kWalkPartGames);
    for (std::uint32_t g = k * kWalkPartGames; g < end; ++g) {
      if (next < part.games.size() && part.games[next] == g) {
        ++next;
      } else if (walked(g)) {
        // The byte is written directly because the filter's count is shared between threads. The
        // comparison takes off 1 for a game that was selected and 0 for one that was not.
        change -= filter.values[g] != 0;
        filter.values[g] = 0;
      }
    }
    selectedChange[k] = change;
  });
  // Signed and wide, since the changes are negative or zero.
  std::int64_t selected = filter.selected;
  for (const std::int64_t change : selectedChange) selected += change;
  filter.selected = static_cast<std::uint32_t>(selected);
  // The bytes were changed without going through Set, so what the filter remembers about them may
  // no longer hold.
  filter.ForgetCachedIndex();
  std::size_t total = 0;
  for (const Part& part : found) total += part.games.size();
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint8_t> modes;
  candidates.reserve(total);
  modes.reserve(total);
  for (const Part& part : found) {
    // Joining the parts in order keeps the candidates ascending; those from the stop on are left
    // out.
    for (std::size_t i = 0; i < part.games.size() && part.games[i] < stopAt; ++i) {
      candidates.push_back(part.games[i]);
      modes.push_back(part.modes[i]);
    }
  }
  outcome.candidates = static_cast<std::uint32_t>(candidates.size());
  if (stopAt < n) {
    // Stopped: the candidates keep their old bytes.
    frame.Finish();
    outcome.stopped = true;
    return outcome;
  }

  // The chains point into the request, which gets no further patterns while the scan runs.
  const PiecePattern* normalPatterns = request.normal.Link();
  const PiecePattern* reversedPatterns = request.reversed.Link();
  // A negative result stands for unanswered, which is what the pending rule below looks at.
  std::vector<std::int16_t> results(candidates.size(), -1);
  ScanJob job;
  job.slot = slot;
  job.candidates = candidates.data();
  job.count = static_cast<std::uint32_t>(candidates.size());
  ScanRules rules;
  rules.poolMinimum = kMaterialPoolMinimum;
  rules.poolAllowed = !slot->memoryOnly;
  rules.serialInterval = kMaterialProgressInterval;
  rules.progress = frame.Armed();
  rules.progressTotal = job.count;
  rules.pending = [&results](std::uint32_t i) { return results[i] < 0; };
  outcome.scan = runGameScan(
      job, rules, host,
      [&](ScanJob& j, ScanContext& c, std::uint32_t i) {
        results[i] =
            materialSearchJob(request, normalPatterns, reversedPatterns, j, c, i, modes[i]);
      },
      &threads);
  // Results reach the filter after the scan, on the calling thread. Negative ones, from unreadable
  // records or candidates not reached before a stop, leave the old byte in place.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (results[i] >= 0) filter.Set(candidates[i], static_cast<std::uint8_t>(results[i]));
  frame.Finish();
  outcome.stopped = !outcome.scan.completed;
  return outcome;
}

// The options are parsed and a busy slot is refused before the filter is touched. The guards below
// then hold until the function returns, so the answer line is built while the slot is still marked
// busy.
int searchMaterial(Tcl_Interp* interp, int argc, const char* argv[]) {
  MaterialSearchRequest request;
  if (parseMaterialOptions(interp, argc, argv, 2, &request) != TCL_OK) return TCL_ERROR;
  if (refuseSearchWhileBusy(interp, currentSlot) != TCL_OK) return TCL_ERROR;
  RunningSearch running;
  SlotBusyGuard busy(currentSlot);
  SearchFrame frame(interp);
  const MaterialSearchOutcome outcome =
      runMaterialSearch(frame, currentSlot, request, interpreterScanHost(interp));
  const std::string line =
      frame.AnswerLine(outcome.stopped, currentSlot->databaseFilter()->selected, outcome.tested);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
  return TCL_OK;
}
