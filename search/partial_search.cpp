/*
 * Turns the option words of a partial-position search into a pattern, widens it to at most four
 * variants (mirrored, colours reversed, both), and marks in the slot's filter the games that reach
 * one of them. Two cheap tests come before any record is read: a bitmap per block of games,
 * combined from the planes of the positions file, and pawn bounds checked against the index entry.
 * What passes goes to the game scan, whose per-candidate bytes are copied into the filter at the
 * end. One set of threads serves the hashing of blocks, the walk over the filter and the scan, and
 * the filter operation has to be applied before that walk.
 */
#include "search/partial_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/material_signature.h"
#include "core/piece_codes.h"
#include "core/string_helpers.h"
#include "slots/command_layer.h"
#include "storage/positions_file.h"

namespace {

constexpr const char* kPartialUsage =
    "Usage: ko_search partial -pieces {{P d4} ...} [-empty {e5 ...}] [-oneof {{N {d5 f5}} ...}] "
    "[-pawnsexact 0|1] [-mirror 0|1] [-flip 0|1] [-wq|-wr|-wb|-wn|-wp|-bq|-br|-bb|-bn|-bp {min "
    "max}] [-wunits|-bunits {min max}] [-wminor|-bminor {min max}] [-diff {min max}] [-length n] "
    "[-filter RESET|AND|OR]";

// The piece code of a word of one piece letter, else 0.
int pieceOfWord(const char* text) {
  // The first character is tested before the second, so an empty word never has text[1] read
  // beyond its end.
  if (text[0] == '\0' || text[1] != '\0') return 0;
  return pieceOfLetter(text[0]);
}

// The square of a word that is just its name, else -1.
int squareOfText(const char* text) {
  // text[2] is looked at only once the square is below 64; a word with a third character is
  // refused even if its start names a square.
  const int square = parseSquareName(text);
  return square < 64 && text[2] == '\0' ? square : -1;
}

// A {min max} value; TCL_ERROR with `error` when it is not two elements.
int readRange(Tcl_Interp* interp, const char* value, const char* error, std::int32_t* low,
              std::int32_t* high) {
  // The two outputs are written only after the list is known to have two elements, so a failed
  // call leaves the caller's values as they were.
  SplitList range;
  if (range.Split(interp, value) != TCL_OK) return TCL_ERROR;
  if (range.count != 2) return errorResult(interp, error);
  *low = parseSigned(range.items[0]);
  *high = parseSigned(range.items[1]);
  return TCL_OK;
}

// A square is rank * 8 + file. Square 21 is file 5, rank 2: mirrored it becomes 18, reversed 45,
// with both 42. Values of 64 and above are no squares and come back unchanged.
unsigned mirrorSquare(unsigned square, bool mirror, bool reverse) {
  if (square >= 64) return square;
  unsigned file = square % 8, rank = square / 8;
  if (mirror) file = 7 - file;
  if (reverse) rank = 7 - rank;
  return rank * 8 + file;
}

// The codes of the two colours differ by 8, so 1 becomes 9 and 9 becomes 1. The codes 0 and 8 and
// those above 14 name no piece and pass through.
std::uint8_t otherColour(std::uint8_t piece) {
  return piece >= 1 && piece <= 14 && (piece & 7) != 0 ? static_cast<std::uint8_t>(piece ^ 8)
                                                       : piece;
}

}  // namespace

PositionPattern openPositionPattern() {
  // The empty braces clear what is not set below, so the lists of pieces, empty squares and groups
  // start without entries and the lower limits at 0.
  PositionPattern p{};
  std::fill(std::begin(p.maxCounts), std::end(p.maxCounts), std::uint8_t(16));
  p.whitePiecesMax = p.blackPiecesMax = 1000;
  p.whiteMinorsMax = p.blackMinorsMax = 1000;
  // The difference can be below zero, so its lower limit needs a value of its own; left at 0 it
  // would shut out positions with a negative difference.
  p.balanceMin = -1000;
  p.balanceMax = 1000;
  return p;
}

// Works on a copy, so the source can serve for several variants. Reversing turns a white pawn on
// e4 (square 28) into a black pawn on e5 (square 36); mirroring alone leaves colours and ranges as
// they are.
PositionPattern transformPositionPattern(const PositionPattern& source, bool mirror, bool reverse) {
  PositionPattern p = source;
  // The list lengths are capped here and in the loops below, at the same limits the option parser
  // keeps, so the indexes stay within them whatever the pattern's counts say.
  const unsigned pieces = std::min<std::uint32_t>(p.pieceCount, 64);
  for (unsigned i = 0; i < pieces; ++i) {
    p.pieceSquares[i] = static_cast<std::uint8_t>(mirrorSquare(p.pieceSquares[i], mirror, reverse));
    if (reverse) p.pieces[i] = otherColour(p.pieces[i]);
  }
  for (unsigned i = 0; i < std::min<unsigned>(p.emptyCount, 64); ++i)
    p.emptySquares[i] = static_cast<std::uint8_t>(mirrorSquare(p.emptySquares[i], mirror, reverse));
  for (unsigned g = 0; g < std::min<std::uint32_t>(p.groupCount, kMaxPatternGroups); ++g) {
    for (unsigned i = 0; i < std::min<unsigned>(p.groupSizes[g], 64); ++i)
      p.groupSquares[g][i] =
          static_cast<std::uint8_t>(mirrorSquare(p.groupSquares[g][i], mirror, reverse));
    if (reverse) p.groupPieces[g] = otherColour(p.groupPieces[g]);
  }
  // Ranges belong to a colour just as pieces do: once the pieces have changed sides, a range left
  // behind would be tested against the wrong side.
  if (reverse) {
    std::swap(p.whitePawns, p.blackPawns);
    for (unsigned code = 1; code <= 6; ++code) {
      std::swap(p.minCounts[code], p.minCounts[code + 8]);
      std::swap(p.maxCounts[code], p.maxCounts[code + 8]);
    }
    std::swap(p.whitePiecesMin, p.blackPiecesMin);
    std::swap(p.whitePiecesMax, p.blackPiecesMax);
    std::swap(p.whiteMinorsMin, p.blackMinorsMin);
    std::swap(p.whiteMinorsMax, p.blackMinorsMax);
    // Negating a range also exchanges its ends: 1 to 3 becomes -3 to -1. The old minimum is saved
    // because the first assignment overwrites it.
    const std::int32_t low = p.balanceMin;
    p.balanceMin = -p.balanceMax;
    p.balanceMax = -low;
  }
  return p;
}

// Options come in pairs after the two command words. A repeated -pieces, -empty or -oneof adds to
// the lists, while a repeated range or switch replaces the earlier one. On an error the request
// may be partly filled, so the caller has to drop it.
int parsePartialOptions(Tcl_Interp* interp, int argc, const char* argv[],
                        PartialSearchRequest* request) {
  PositionPattern& p = request->pattern;
  // This table and kCountCodes run in parallel: the same index gives an option and its piece code.
  // A new entry must go into both at the same place, and the loop limit of 10 below must follow.
  static constexpr const char* kCountOptions[] = {"-wq", "-wr", "-wb", "-wn", "-wp",
                                                  "-bq", "-br", "-bb", "-bn", "-bp"};
  static constexpr int kCountCodes[] = {WQ, WR, WB, WN, WP, BQ, BR, BB, BN, BP};
  // A last word without a value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    // Held as a std::string so that the comparisons below compare the text and not the addresses
    // of two C strings.
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    std::int32_t low = 0, high = 0;
    bool known = true;
    if (option == "-pieces") {
      SplitList items;
      if (items.Split(interp, value) != TCL_OK) return TCL_ERROR;
      for (int k = 0; k < items.count; ++k) {
        SplitList pair;
        if (pair.Split(interp, items.items[k]) != TCL_OK) return TCL_ERROR;
        // The element count is tested before the elements are used, so a pair with one or three
        // words ends in the same error as an unknown letter or square.
        const int piece = pair.count == 2 ? pieceOfWord(pair.items[0]) : 0;
        const int square = pair.count == 2 ? squareOfText(pair.items[1]) : -1;
        if (piece == 0 || square < 0) return errorResult(interp, "Invalid piece/square in -pieces");
        // Pieces after the 64th are still checked for a valid letter and square, but no longer
        // stored.
        if (p.pieceCount >= 64) continue;
        p.pieceSquares[p.pieceCount] = static_cast<std::uint8_t>(square);
        p.pieces[p.pieceCount] = static_cast<std::uint8_t>(piece);
        ++p.pieceCount;
        // The pawns named on squares are counted apart: planesOf takes them as the least number of
        // pawns, and with -pawnsexact they also limit the largest number.
        if (piece == WP) ++p.whitePawns;
        if (piece == BP) ++p.blackPawns;
      }
    } else if (option == "-empty") {
      SplitList items;
      if (items.Split(interp, value) != TCL_OK) return TCL_ERROR;
      for (int k = 0; k < items.count; ++k) {
        const int square = squareOfText(items.items[k]);
        if (square < 0) return errorResult(interp, "Invalid square in -empty");
        if (p.emptyCount < 64) p.emptySquares[p.emptyCount++] = static_cast<std::uint8_t>(square);
      }
    } else if (option == "-oneof") {
      SplitList groups;
      if (groups.Split(interp, value) != TCL_OK) return TCL_ERROR;
      for (int k = 0; k < groups.count; ++k) {
        SplitList group;
        if (group.Split(interp, groups.items[k]) != TCL_OK) return TCL_ERROR;
        if (group.count != 2) return errorResult(interp, "Invalid group in -oneof");
        const int piece = pieceOfWord(group.items[0]);
        // Unlike surplus pieces or squares, which are dropped, a group too many is an error. The
        // test also has to come before the group's arrays are written at index g.
        if (piece == 0 || p.groupCount >= kMaxPatternGroups)
          return errorResult(interp,
                             "Invalid group in -oneof (piece, squares, or more than 6 groups)");
        SplitList squares;
        if (squares.Split(interp, group.items[1]) != TCL_OK) return TCL_ERROR;
        const unsigned g = p.groupCount;
        p.groupPieces[g] = static_cast<std::uint8_t>(piece);
        p.groupSizes[g] = 0;
        for (int s = 0; s < squares.count; ++s) {
          const int square = squareOfText(squares.items[s]);
          if (square < 0) return errorResult(interp, "Invalid square in -oneof");
          if (p.groupSizes[g] < 64) p.groupSquares[g][p.groupSizes[g]++] = std::uint8_t(square);
        }
        // The count rises only when the whole group has been read, so a group with a bad square is
        // never counted.
        ++p.groupCount;
      }
    } else if (option == "-pawnsexact") {
      p.exactPawns = parseBooleanWord(value) ? 1 : 0;
    } else if (option == "-mirror") {
      request->mirror = parseBooleanWord(value);
    } else if (option == "-flip") {
      request->flip = parseBooleanWord(value);
    } else if (option == "-wunits" || option == "-bunits") {
      if (readRange(interp, value, "Invalid units range", &low, &high) != TCL_OK) return TCL_ERROR;
      (option == "-wunits" ? p.whitePiecesMin : p.blackPiecesMin) = low;
      (option == "-wunits" ? p.whitePiecesMax : p.blackPiecesMax) = high;
    } else if (option == "-wminor" || option == "-bminor") {
      if (readRange(interp, value, "Invalid range", &low, &high) != TCL_OK) return TCL_ERROR;
      (option == "-wminor" ? p.whiteMinorsMin : p.blackMinorsMin) = low;
      (option == "-wminor" ? p.whiteMinorsMax : p.blackMinorsMax) = high;
    } else if (option == "-diff") {
      if (readRange(interp, value, "Invalid range", &low, &high) != TCL_OK) return TCL_ERROR;
      p.balanceMin = low;
      p.balanceMax = high;
    } else if (option == "-length") {
      // Zero, negative values and a text read as 0 give a length of 1, the shortest run of plies.
      request->length = std::max(1, parseSigned(value));
    } else if (option == "-filter") {
      request->op = filterOpOfWord(value);
    } else {
      known = false;
      // What is left is either one of the ten count options or an unknown word; `known` stays
      // false for the latter and leads to the usage text.
      for (int k = 0; k < 10; ++k) {
        if (option != kCountOptions[k]) continue;
        known = true;
        if (readRange(interp, value, "Invalid piece range", &low, &high) != TCL_OK)
          return TCL_ERROR;
        p.minCounts[kCountCodes[k]] =
            static_cast<std::uint8_t>(std::clamp<std::uint32_t>(low, 0, 255));
        p.maxCounts[kCountCodes[k]] =
            static_cast<std::uint8_t>(std::clamp<std::uint32_t>(high, 0, 255));
      }
    }
    if (!known) return usageError(interp, kPartialUsage);
  }
  return TCL_OK;
}

namespace {

// The largest number of pawns of a colour a variant allows.
unsigned pawnBound(const PositionPattern& p, bool white) {
  // With -pawnsexact, pawns can stand only on named squares, so those squares limit the number.
  // One pawn on d4 and a pawn group of e4 and e5 give 1 + 2 = 3, or the -wp maximum if that is
  // smaller. Without it the maximum alone counts.
  const int code = white ? WP : BP;
  unsigned bound = p.maxCounts[code];
  if (p.exactPawns) {
    unsigned named = white ? p.whitePawns : p.blackPawns;
    for (unsigned g = 0; g < std::min<std::uint32_t>(p.groupCount, kMaxPatternGroups); ++g)
      if (p.groupPieces[g] == code) named += p.groupSizes[g];
    bound = std::min(bound, named);
  }
  return bound;
}

// The planes a variant needs: every piece plane, and one of each group.
struct VariantPlanes {
  // A game must have its bit in each of these planes.
  std::vector<std::uint32_t> pieces;
  // One inner list holds alternatives: a bit in any of its planes is enough, but each list has to
  // be met.
  std::vector<std::vector<std::uint32_t>> groups;
};

// Leaves out what has no plane here: empty squares and the ranges of units, minor pieces and
// difference. Leaving a condition out only lets more games through, and the match on the record
// still tests the full pattern.
VariantPlanes planesOf(const PositionPattern& p) {
  VariantPlanes v;
  for (unsigned i = 0; i < std::min<std::uint32_t>(p.pieceCount, 64); ++i) {
    const unsigned code = p.pieces[i];
    if (p.pieceSquares[i] < 64 && isPieceCode(code))
      v.pieces.push_back(positionsPiecePlane(code, p.pieceSquares[i]));
  }
  for (unsigned g = 0; g < std::min<std::uint32_t>(p.groupCount, kMaxPatternGroups); ++g) {
    const unsigned code = p.groupPieces[g];
    if (!isPieceCode(code)) continue;
    std::vector<std::uint32_t> planes;
    for (unsigned i = 0; i < std::min<unsigned>(p.groupSizes[g], 64); ++i)
      if (p.groupSquares[g][i] < 64)
        planes.push_back(positionsPiecePlane(code, p.groupSquares[g][i]));
    // A group without squares is kept as an empty list. The OR over it is zero, so the variant
    // then selects no game of a block served by the file.
    v.groups.push_back(planes);
  }
  // The pawn counts some position must have had.
  auto range = [&](bool white, unsigned* low, unsigned* high) {
    const int code = white ? WP : BP;
    // Named pawns must all be present at once, so they raise the lower end: two named white pawns
    // and a minimum of 0 give 2. The upper end stops at 8 pawns for a colour.
    const unsigned named = white ? p.whitePawns : p.blackPawns;
    *low = std::max<unsigned>(p.minCounts[code], named);
    *high = std::min<unsigned>(p.maxCounts[code], 8);
    if (p.exactPawns) *high = std::min(*high, pawnBound(p, white));
  };
  unsigned wLow, wHigh, bLow, bHigh;
  range(true, &wLow, &wHigh);
  range(false, &bLow, &bHigh);
  // The full range, 0 to 8 for both colours, covers all 81 pairs and asks nothing, so it gets no
  // group. A narrower range has at most 9 * 8 = 72 pairs, within the limit of 80 below. White 2 to
  // 3 with black exactly 8 gives two planes.
  if (!(wLow == 0 && bLow == 0 && wHigh == 8 && bHigh == 8)) {
    std::vector<std::uint32_t> planes;
    for (unsigned w = wLow; w <= wHigh; ++w)
      for (unsigned b = bLow; b <= bHigh; ++b) planes.push_back(positionsPawnPlane(w, b));
    if (planes.empty()) planes = {positionsPawnPlane(0, 0), positionsPawnPlane(0, 1)};
    if (planes.size() <= 80) v.groups.push_back(planes);
  }
  return v;
}

// The bitmaps of the usable blocks of the positions file (empty for a block
// that is not usable); false when the file does not serve at all.
bool readPositionsFile(const BaseSlot* slot, const std::vector<PositionPattern>& variants,
                       std::vector<std::unique_ptr<std::uint8_t[]>>* bitmaps, ScanThreads& threads,
                       unsigned lanes) {
  std::vector<VariantPlanes> planes;
  for (const PositionPattern& v : variants) {
    planes.push_back(planesOf(v));
    // Variants are alternatives: one without any plane would let every game through, and then the
    // file could rule out nothing. This is seen before the file is opened.
    if (planes.back().pieces.empty() && planes.back().groups.empty()) return false;
  }
  PositionsReader reader;
  if (!reader.Open(slot->baseName + kPositionsSuffix)) return false;
  const std::uint32_t games = slot->numGames;
  // Written for a larger base; otherwise every block holds some of its games.
  if (reader.Blocks() > positionsBlockCount(games)) return false;
  // The blocks' hashes over the current entries, summed from the shares of
  // walk parts taken on the pool's threads.
  static_assert(kPositionsBlockGames % kWalkPartGames == 0);
  // The assertion above makes a block a whole number of walk parts, so no share straddles two
  // blocks and a block's sum is taken over complete shares.
  constexpr std::uint32_t kPartsPerBlock = kPositionsBlockGames / kWalkPartGames;
  // Only games covered by the file's blocks are hashed; games added after it was written have no
  // block. The product is formed in 64 bits so that it cannot wrap.
  const std::uint32_t hashed = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(games, std::uint64_t(reader.Blocks()) * kPositionsBlockGames));
  std::vector<std::uint64_t> shares((hashed + kWalkPartGames - 1) / kWalkPartGames, 0);
  // Each call writes only its own element of `shares`, so no lock is needed, and the sums below do
  // not depend on which thread took which part.
  runWalkParts(
      threads, static_cast<std::uint32_t>(shares.size()), lanes, [&](std::uint32_t k, unsigned) {
        const std::uint32_t first = k * kWalkPartGames;
        shares[k] = positionsHashShare(*slot->index, first,
                                       static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                           hashed, std::uint64_t(first) + kWalkPartGames)));
      });
  auto blockHash = [&](std::uint32_t b) {
    std::uint64_t sum = 0;
    const std::size_t end =
        std::min<std::size_t>(shares.size(), std::size_t(b + 1) * kPartsPerBlock);
    for (std::size_t k = std::size_t(b) * kPartsPerBlock; k < end; ++k) sum += shares[k];
    // The block count was checked above, so `first` lies below `games` and the subtraction cannot
    // wrap. A last block that is not full is hashed with its real number of games.
    const std::uint64_t first = std::uint64_t(b) * kPositionsBlockGames;
    return positionsBlockHashOfShares(std::min<std::uint64_t>(kPositionsBlockGames, games - first),
                                      sum);
  };
  bool served = false;
  // New entries are null, which the caller reads as no verdict: games of such a block go on to the
  // test of the index entry.
  bitmaps->resize(reader.Blocks());
  // These three buffers are reused for all blocks; `result` is allocated anew because a finished
  // block's bitmap is handed over to the caller.
  auto plane = std::make_unique<std::uint8_t[]>(kPositionsPlaneBytes);
  auto variant = std::make_unique<std::uint8_t[]>(kPositionsPlaneBytes);
  auto group = std::make_unique<std::uint8_t[]>(kPositionsPlaneBytes);
  for (std::uint32_t b = 0; b < reader.Blocks(); ++b) {
    // The hash is taken over the current index entries, so a block whose games have changed since
    // it was written does not fit and stays null.
    if (!reader.BlockFits(games, b, blockHash(b))) continue;
    auto result = std::make_unique<std::uint8_t[]>(kPositionsPlaneBytes);
    std::memset(result.get(), 0, kPositionsPlaneBytes);
    bool good = true;
    for (const VariantPlanes& v : planes) {
      // All ones is the neutral start for the ANDs below, as zero is for the ORs into `group` and
      // `result`.
      std::memset(variant.get(), 0xFF, kPositionsPlaneBytes);
      for (std::uint32_t k : v.pieces) {
        // After the first failed read `good` stays false, which skips the remaining reads and byte
        // loops of this block.
        good = good && reader.ReadPlane(b, k, plane.get());
        for (std::uint32_t i = 0; good && i < kPositionsPlaneBytes; ++i) variant[i] &= plane[i];
      }
      // The alternatives are joined first, then the group narrows the variant. A set bit means a
      // game had the planes at some time, not necessarily in one position, so its record must
      // still be matched.
      for (const std::vector<std::uint32_t>& alternatives : v.groups) {
        std::memset(group.get(), 0, kPositionsPlaneBytes);
        for (std::uint32_t k : alternatives) {
          good = good && reader.ReadPlane(b, k, plane.get());
          for (std::uint32_t i = 0; good && i < kPositionsPlaneBytes; ++i) group[i] |= plane[i];
        }
        for (std::uint32_t i = 0; good && i < kPositionsPlaneBytes; ++i) variant[i] &= group[i];
      }
      for (std::uint32_t i = 0; good && i < kPositionsPlaneBytes; ++i) result[i] |= variant[i];
    }
    // A failed read costs only this block its bitmap; blocks already done keep theirs.
    if (!good) continue;
    (*bitmaps)[b] = std::move(result);
    served = true;
  }
  return served;
}

// Gives the filter byte for one candidate, 0 for no match. It may run on several threads at once:
// reader, buffer and game come from the worker's own context, and the variants are only read.
std::uint8_t partialSearchJob(const std::vector<PositionPattern>& variants, int length,
                              ScanJob& job, ScanContext& context, std::uint32_t item) {
  const IndexEntry& entry = *job.slot->index->GetEntry(job.candidates[item]);
  if (context.reader.ReadRecord(context.buffer, entry.GetOffset(), entry.GetLength()) != OK) {
    // A pooled run that ends with errors is repeated serially by runGameScan, so this 0 is
    // provisional there; in a serial run it stands.
    job.errors.fetch_add(1);
    return 0;
  }
  if (!context.game.MatchPatterns(context.buffer, variants.data(),
                                  static_cast<unsigned>(variants.size()), length))
    return 0;
  // The game stops at the last ply of the matching run, so the first one is length - 1 plies
  // earlier: ply 20 with length 3 gives 18. Signed arithmetic keeps the difference from wrapping.
  const long long first = static_cast<long long>(context.game.currentPly) - length + 1;
  // A byte of 0 means not selected, so a match yields at least 1.
  return std::max<std::uint8_t>(1, plyFilterByte(first));
}

}  // namespace

// The steps build on each other: variants, filter operation, block bitmaps, the walk that picks
// candidates, the scan of their records, and last the copying of results into the filter. The
// filter is changed even when the run is stopped.
PartialSearchOutcome runPartialSearch(SearchFrame& frame, BaseSlot* slot,
                                      const PartialSearchRequest& request, const ScanHost& host) {
  PartialSearchOutcome outcome;
  std::vector<PositionPattern> variants{request.pattern};
  if (request.mirror) variants.push_back(transformPositionPattern(request.pattern, true, false));
  if (request.flip) variants.push_back(transformPositionPattern(request.pattern, false, true));
  if (request.mirror && request.flip)
    variants.push_back(transformPositionPattern(request.pattern, true, true));

  // The operation returned here, not the one requested, steers both the count of games to test and
  // the walk.
  const FilterOp op = applyFilterOp(slot, request.op);
  Filter& filter = *slot->databaseFilter();
  outcome.tested = gamesToTest(slot, op);

  // A game may match any variant, so the largest bound counts for each colour. At most 2 white and
  // 8 black pawns, with -flip, give 8 and 8: the test gets looser, but loses no match of the
  // reversed pattern.
  unsigned whiteBound = 0, blackBound = 0;
  for (const PositionPattern& v : variants) {
    whiteBound = std::max(whiteBound, pawnBound(v, true));
    blackBound = std::max(blackBound, pawnBound(v, false));
  }
  // Must live to the end of the function, since `threads` refers into it and is used by the
  // hashing, the walk and the scan.
  KeptScanThreads kept;
  ScanThreads& threads = kept.Set();
  const unsigned lanes = slot->memoryOnly ? 1 : walkThreads(host);
  std::vector<std::unique_ptr<std::uint8_t[]>> bitmaps;
  if (request.usePositionsFile && !slot->memoryOnly && slot->numGames > 0)
    outcome.positionsFileServed = readPositionsFile(slot, variants, &bitmaps, threads, lanes);

  // The candidates, part by part on the pool's threads: each part writes the
  // filter bytes of its own games and counts how `selected` changes.
  const std::uint32_t n = slot->numGames;
  const std::uint32_t parts = (n + kWalkPartGames - 1) / kWalkPartGames;
  std::vector<std::vector<std::uint32_t>> found(parts);
  std::vector<std::int64_t> selectedChange(parts, 0);
  // A part touches only its own list, its own counter and the filter bytes of its own games.
  // `filter.selected` is shared and therefore left alone until the threads are done.
  auto walkPart = [&](std::uint32_t k, unsigned) {
    std::vector<std::uint32_t>& mine = found[k];
    const std::uint32_t end = std::min<std::uint64_t>(n, std::uint64_t(k + 1) * kWalkPartGames);
    selectedChange[k] = chooseCandidates(filter, op, k * kWalkPartGames, end, [&](std::uint32_t g) {
      const std::uint32_t block = g / kPositionsBlockGames;
      // Games beyond the file's last block, or in a block without a bitmap, skip this test.
      if (block < bitmaps.size() && bitmaps[block] != nullptr) {
        const std::uint32_t j = g % kPositionsBlockGames;
        // Bit j % 8 of byte j / 8 belongs to game j of the block: game 13 is bit 5 of byte 1.
        if (((bitmaps[block][j / 8] >> (j % 8)) & 1) == 0) return false;
      }
      const IndexEntry& entry = *slot->index->GetEntry(g);
      const MaterialSignature material = entry.GetMaterial();
      // A game without a record is never a candidate. The pawn bounds are not applied to a game
      // with a non-standard start; it goes straight to the scan.
      if (entry.GetLength() != 0 && (entry.GetFlag(kFlagNonStandardStart) ||
                                     (material_sig::whitePawns(material) <= whiteBound &&
                                      material_sig::blackPawns(material) <= blackBound))) {
        mine.push_back(g);
        return true;
      }
      return false;
    });
  };
  runWalkParts(threads, parts, lanes, walkPart);
  std::size_t total = 0;
  for (const std::vector<std::uint32_t>& mine : found) total += mine.size();
  std::vector<std::uint32_t> candidates;
  candidates.reserve(total);
  // Signed and 64 bits wide, because a part can lower the count as well as raise it.
  std::int64_t selected = filter.selected;
  // Joined in the order of the parts, so the candidate list is the same whichever thread took
  // which part.
  for (std::uint32_t k = 0; k < parts; ++k) {
    candidates.insert(candidates.end(), found[k].begin(), found[k].end());
    selected += selectedChange[k];
  }
  filter.selected = static_cast<std::uint32_t>(selected);
  filter.ForgetCachedIndex();

  // One byte per candidate, written by whichever thread computes it; the filter itself is set
  // afterwards on this thread alone. Candidates a stop left untested keep their 0 and so drop out
  // of the filter.
  std::vector<std::uint8_t> output(candidates.size(), 0);
  ScanJob job;
  job.slot = slot;
  // The job only points into the vector, so `candidates` must not grow or shrink until the scan
  // has returned.
  job.candidates = candidates.data();
  job.count = static_cast<std::uint32_t>(candidates.size());
  ScanRules rules;
  rules.poolMinimum = kPartialPoolMinimum;
  rules.poolAllowed = !slot->memoryOnly;
  rules.serialInterval = kPartialProgressInterval;
  rules.progress = frame.Armed();
  rules.progressTotal = job.count;
  // The parser already ensures this, but a request can also be filled in directly.
  const int length = std::max(1, request.length);
  outcome.scan = runGameScan(
      job, rules, host,
      [&](ScanJob& j, ScanContext& c, std::uint32_t i) {
        output[i] = partialSearchJob(variants, length, j, c, i);
      },
      &threads);
  for (std::size_t i = 0; i < candidates.size(); ++i) filter.Set(candidates[i], output[i]);
  outcome.read = job.count;
  frame.Finish();
  // A stop seen in the poll in which the workers finished every game left
  // nothing untested: the run is complete. (A serial run stops only before
  // a game; it counts nothing in done.)
  outcome.stopped = !outcome.scan.completed && job.done.load() < job.count;
  return outcome;
}

// Option errors and a busy slot are answered before runPartialSearch changes the filter, so either
// refusal leaves the previous selection in place.
int searchPartial(Tcl_Interp* interp, int argc, const char* argv[]) {
  PartialSearchRequest request;
  if (parsePartialOptions(interp, argc, argv, &request) != TCL_OK) return TCL_ERROR;
  if (refuseSearchWhileBusy(interp, currentSlot) != TCL_OK) return TCL_ERROR;
  RunningSearch running;
  SlotBusyGuard busy(currentSlot);
  SearchFrame frame(interp);
  const PartialSearchOutcome outcome =
      runPartialSearch(frame, currentSlot, request, interpreterScanHost(interp));
  std::string line =
      frame.AnswerLine(outcome.stopped, currentSlot->databaseFilter()->selected, outcome.tested);
  // The note is added only when the pool or the positions file took part; otherwise the answer
  // line stays bare. A pooled run with seven threads adds, for example, "  [read 25000, threads 7,
  // nvp]".
  const bool pooled = outcome.scan.threads > 1 || outcome.scan.redoneSerially;
  if (pooled || outcome.positionsFileServed) {
    const unsigned threads = outcome.scan.redoneSerially ? 1 : outcome.scan.threads;
    // The longest note, two ten-digit numbers and the nvp mark, has 44 characters.
    char note[80];
    std::snprintf(note, sizeof note, "  [read %u, threads %u%s]", outcome.read, threads,
                  outcome.positionsFileServed ? ", nvp" : "");
    line += note;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
  return TCL_OK;
}
