#include "search/move_search.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/position.h"
#include "core/string_helpers.h"
#include "slots/command_layer.h"
#include "storage/accel_file.h"

namespace {

constexpr const char* kMovesUsage =
    "Usage: ko_search moves <filterOp> <moves> <checkTest> <sideToMove> ?mode? ?maxMoves? "
    "?afterPosition? ?material?";
constexpr std::size_t kMoveTextMax = 31;

// The piece type of a queen, rook, bishop or knight letter, else 0.
int promotionPiece(char c) {
  switch (c) {
    case 'Q': return QUEEN;
    case 'R': return ROOK;
    case 'B': return BISHOP;
    case 'N': return KNIGHT;
    default: return 0;
  }
}
bool endsWith(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

vorqMotifT defaultMotif() {
  vorqMotifT m{};
  m.anyMove = 0;
  m.pieceType = PAWN;
  m.fromSquare = m.fromFile = m.fromRank = m.toSquare = m.toRank = -1;
  m.capture = -1;
  m.capturedType = 0;
  m.promotion = 0;
  m.check = 0;
  m.castling = 0;
  return m;
}

}  // namespace

bool parseMoveText(const char* input, vorqMotifT* out) {
  std::string text(input, std::min(std::strlen(input), kMoveTextMax));
  vorqMotifT m = defaultMotif();
  if (text == "?") {
    m.anyMove = 1;
    *out = m;
    return true;
  }
  while (!text.empty() && std::strchr("!?+#", text.back()) != nullptr) {
    if (text.back() == '#') m.check = 2;
    if (text.back() == '+' && m.check == 0) m.check = 1;
    text.pop_back();
  }
  if (text == "O-O" || text == "0-0" || text == "O-O-O" || text == "0-0-0") {
    m.pieceType = 0;
    m.castling = text.size() == 3 ? 1 : 2;
    *out = m;
    return true;
  }
  bool explicitPawn = false;
  std::string rest = text;
  if (!text.empty() && std::strchr("KQRBN", text[0]) != nullptr) {
    m.pieceType = promotionPiece(text[0]) != 0 ? promotionPiece(text[0]) : KING;
    rest = text.substr(1);
  } else if (!text.empty() && text[0] == 'P') {
    explicitPawn = true;
    rest = text.substr(1);
  }
  const bool pawn = m.pieceType == PAWN;
  bool underPromotion = false;
  for (const char* ending : {"=/=Q", "\xE2\x89\xA0Q", "!=Q"}) {
    if (endsWith(rest, ending)) {
      rest.resize(rest.size() - std::strlen(ending));
      m.promotion = -1;
      underPromotion = true;
      break;
    }
  }
  // Short pawn forms: a promotion rank, a promotion piece, or both.
  if (pawn && !explicitPawn) {
    if (underPromotion && (rest == "8" || rest == "1")) {
      m.toRank = rest[0] == '8' ? 7 : 0;
      *out = m;
      return true;
    }
    if (rest.size() == 3 && (rest[0] == '8' || rest[0] == '1') && rest[1] == '=' &&
        promotionPiece(rest[2]) != 0) {
      m.toRank = rest[0] == '8' ? 7 : 0;
      m.promotion = promotionPiece(rest[2]);
      *out = m;
      return true;
    }
    if (rest.size() == 2 && rest[0] == '=' && promotionPiece(rest[1]) != 0) {
      m.promotion = promotionPiece(rest[1]);
      *out = m;
      return true;
    }
  }
  if (pawn && underPromotion && rest.empty()) {
    *out = m;
    return true;
  }
  // The general form.
  if (rest.size() >= 2 && rest[rest.size() - 2] == '=' && promotionPiece(rest.back()) != 0) {
    m.promotion = promotionPiece(rest.back());
    rest.resize(rest.size() - 2);
  } else if (pawn && rest.size() > 2 && promotionPiece(rest.back()) != 0 &&
             isRankDigit(rest[rest.size() - 2])) {
    m.promotion = promotionPiece(rest.back());
    rest.pop_back();
  }
  if (rest.size() == 5 && isFileLetter(rest[0]) && isRankDigit(rest[1]) &&
      (rest[2] == '-' || rest[2] == 'x') && isFileLetter(rest[3]) && isRankDigit(rest[4])) {
    m.fromSquare = (rest[1] - '1') * 8 + (rest[0] - 'a');
    m.fromFile = rest[0] - 'a';
    m.fromRank = rest[1] - '1';
    m.toSquare = (rest[4] - '1') * 8 + (rest[3] - 'a');
    m.capture = rest[2] == 'x' ? 1 : 0;
    *out = m;
    return true;
  }
  const std::size_t x = rest.find('x');
  if (x != std::string::npos && x + 1 < rest.size() &&
      std::strchr("PNBRQpnrq", rest[x + 1]) != nullptr) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[x + 1])));
    m.capturedType = letter == 'P' ? PAWN : promotionPiece(letter);
    m.capture = 1;
    rest.erase(x + 1, 1);
    if (x + 1 == rest.size()) {
      for (std::size_t i = 0; i < x; ++i) {
        if (isFileLetter(rest[i]))
          m.fromFile = rest[i] - 'a';
        else if (isRankDigit(rest[i]))
          m.fromRank = rest[i] - '1';
        else
          return false;
      }
      *out = m;
      return true;
    }
  }
  if (rest.size() < 2 || !isFileLetter(rest[rest.size() - 2]) || !isRankDigit(rest.back()))
    return false;
  m.toSquare = (rest.back() - '1') * 8 + (rest[rest.size() - 2] - 'a');
  for (std::size_t i = 0; i + 2 < rest.size(); ++i) {
    const char c = rest[i];
    if (c == 'x')
      m.capture = 1;
    else if (c == '-')
      m.capture = 0;
    else if (isFileLetter(c))
      m.fromFile = c - 'a';
    else if (isRankDigit(c))
      m.fromRank = c - '1';
    else
      return false;
  }
  if (pawn && !explicitPawn && m.fromFile < 0 && m.capture != 1) {
    m.fromFile = m.toSquare % 8;
    m.capture = 0;
  }
  *out = m;
  return true;
}

namespace {

// One required pair of signature bits: a game passes when either is set.
struct BitPair {
  unsigned first;
  unsigned second;
};

std::vector<BitPair> requiredBits(const MoveSearchRequest& request) {
  std::vector<BitPair> pairs;
  const std::size_t n = request.motifs.size();
  const bool oneColour = request.white != request.black;
  const bool consecutive = request.mode == MOTIF_Consecutive;
  // The two code sequences (0 where a motif has no code).
  std::vector<std::uint32_t> first(n, 0), second(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const vorqMotifT& m = request.motifs[k];
    if (m.anyMove != 0 || m.castling != 0 || m.toSquare < 0) continue;
    const unsigned type = m.pieceType == 0 ? PAWN : static_cast<unsigned>(m.pieceType);
    const unsigned to = static_cast<unsigned>(m.toSquare);
    const std::uint32_t white = moveSignatureCode(WHITE, type, to);
    const std::uint32_t black = moveSignatureCode(BLACK, type, to);
    if (oneColour) {
      bool isWhite = request.white;
      if (consecutive && k % 2 == 1) isWhite = !isWhite;
      first[k] = second[k] = isWhite ? white : black;
      pairs.push_back({moveSignatureBit(first[k]), moveSignatureBit(first[k])});
    } else {
      pairs.push_back({moveSignatureBit(white), moveSignatureBit(black)});
      if (consecutive) {
        first[k] = k % 2 == 0 ? white : black;
        second[k] = k % 2 == 0 ? black : white;
      } else {
        first[k] = white;
        second[k] = black;
      }
    }
  }
  if (consecutive && n > 1) {
    for (std::size_t k = 0; k + 1 < n; ++k) {
      if (first[k] == 0 || first[k + 1] == 0) continue;
      pairs.push_back({movePairSignatureBit(first[k], first[k + 1]),
                       movePairSignatureBit(second[k], second[k + 1])});
    }
  }
  return pairs;
}

// The accelerator prefilter of one search: the games whose signature lacks
// a required pair cannot match and are dropped without being read. The
// signatures are tested part by part on the walk's threads, each with a
// reader of its own; the filter is written afterwards on the interpreter's
// thread.
class Prefilter {
 public:
  static constexpr std::size_t kNone = ~std::size_t(0);

  // Active when the search has required pairs and the file serves the base.
  Prefilter(BaseSlot* slot, const MoveSearchRequest& request, unsigned threads)
      : slot_(slot), pairs_(requiredBits(request)), readers_(threads) {
    if (pairs_.empty() || slot->memoryOnly) return;
    path_ = slot->baseName + kAccelSuffix;
    readers_[0] = std::make_unique<AccelReader>();
    if (!readers_[0]->Open(path_, *slot->index, slot->numGames)) return;
    header_ = readers_[0]->Header();
    active_ = true;
  }
  bool Active() const { return active_; }

  // Tests the candidates of walk part k (games k × kWalkPartGames onward):
  // pass[i] 0 for a candidate dropped. Answers the position of the first
  // candidate whose signature could not be read (the rest of the base is
  // then searched without the prefilter), or kNone. Where the file holds a
  // read block only in part, that is the first candidate tested in it, as
  // when the block's reading comes short.
  std::size_t TestPart(std::uint32_t k, unsigned lane, const std::vector<std::uint32_t>& games,
                       std::vector<std::uint8_t>& pass) {
    pass.assign(games.size(), 1);
    AccelReader* reader = Reader(lane);
    const std::uint32_t first = k * kWalkPartGames;
    bool loaded = false;
    for (std::size_t i = 0; i < games.size(); ++i) {
      const std::uint32_t g = games[i];
      const IndexEntry& entry = *slot_->index->GetEntry(g);
      // Only games whose bytes the file holds and describes are tested.
      if (g >= header_.games || entry.GetOffset() >= header_.gameDataEnd) continue;
      if (!loaded) {
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kWalkPartGames, header_.games - first));
        if (!reader->BlockInFile(g / kAccelReadBlockGames) || !reader->LoadGames(first, count))
          return i;
        loaded = true;
      }
      const std::uint8_t* signature = reader->Signature(g);
      for (const BitPair& p : pairs_) {
        if (!moveSignatureHasBit(signature, p.first) && !moveSignatureHasBit(signature, p.second)) {
          pass[i] = 0;
          break;
        }
      }
    }
    return kNone;
  }

 private:
  // The lane's own reader of the file; one that finds another header (the
  // file replaced meanwhile) reads nothing.
  AccelReader* Reader(unsigned lane) {
    if (readers_[lane] == nullptr) {
      readers_[lane] = std::make_unique<AccelReader>();
      const AccelHeader& h = readers_[lane]->Header();
      if (!readers_[lane]->Open(path_, *slot_->index, slot_->numGames) ||
          h.games != header_.games || h.fingerprint != header_.fingerprint ||
          h.gameDataEnd != header_.gameDataEnd)
        readers_[lane] = std::make_unique<AccelReader>();
    }
    return readers_[lane].get();
  }

  BaseSlot* slot_;
  std::vector<BitPair> pairs_;
  std::string path_;
  AccelHeader header_;
  bool active_ = false;
  std::vector<std::unique_ptr<AccelReader>> readers_;  // one per lane
};

std::uint8_t moveSearchJob(const MoveSearchRequest& request, ScanJob& job, ScanContext& context,
                           std::uint32_t item, const std::vector<std::uint8_t>& startPlies) {
  const IndexEntry& entry = *job.slot->index->GetEntry(job.candidates[item]);
  if (context.reader.ReadRecord(context.buffer, entry.GetOffset(), entry.GetLength()) != OK) {
    job.errors.fetch_add(1);
    return 0;
  }
  if (context.game.DecodeRecord(context.buffer, 0) != OK) return 0;
  Game& game = context.game;
  // Consecutive motifs alternate in colour: the side chosen is the one of the
  // first motif, the others are the opponent's and the next mover's in turn.
  // The game test applies the side to every motif, so it is asked for either
  // side and the first motif's mover is checked here.
  const bool alternating = request.mode == MOTIF_Consecutive && request.white != request.black;
  const std::uint8_t startSide = game.nonStandardStart && game.startPosition != nullptr
                                     ? game.startPosition->sideToMove
                                     : WHITE;
  int start = startPlies.empty() ? 0 : startPlies[item];
  for (;;) {
    const int d = game.MoveMatchVorq(static_cast<int>(request.motifs.size()), request.motifs.data(),
                                     request.mode, alternating || request.white,
                                     alternating || request.black, request.plyLimit, start);
    if (d == 0) return 0;
    const bool whiteFirst = ((d - 1) % 2 == 0) == (startSide == WHITE);
    const bool sideOk = !alternating || whiteFirst == request.white;
    if (sideOk && (!request.material ||
                   game.MatchPatternsAtPly(static_cast<std::uint16_t>(d - 1), *request.material)))
      return plyFilterByte(d);
    // The next attempt must start further on, or the game does not match.
    if (d <= start) return 0;
    start = d;
  }
}

}  // namespace

MoveSearchOutcome runMoveSearch(SearchFrame& frame, BaseSlot* slot,
                                const MoveSearchRequest& request, const ScanHost& host) {
  MoveSearchOutcome outcome;
  const FilterOp op = applyFilterOp(slot, request.op);
  Filter& filter = *slot->databaseFilter();
  outcome.tested = gamesToTest(slot, op);
  const bool afterPosition = request.afterPosition && op != FilterOp::Or;

  // The candidates, part by part on the pool's threads: each part writes the
  // filter bytes of its own games, counts how `selected` changes and tests
  // its candidates' signatures.
  KeptScanThreads kept;
  ScanThreads& threads = kept.Set();
  const unsigned lanes = slot->memoryOnly ? 1 : walkThreads(host);
  const std::uint32_t n = slot->numGames;
  const std::uint32_t parts = (n + kWalkPartGames - 1) / kWalkPartGames;
  struct Part {
    std::vector<std::uint32_t> games;
    std::vector<std::uint8_t> plies;
    std::vector<std::uint8_t> pass;
    std::size_t failedAt = Prefilter::kNone;
    std::int64_t selectedChange = 0;
  };
  std::vector<Part> found(parts);
  Prefilter prefilter(slot, request, std::max(1u, lanes));
  const bool prefiltering = request.useAccelerator && prefilter.Active();
  runWalkParts(threads, parts, lanes, [&](std::uint32_t k, unsigned lane) {
    Part& part = found[k];
    const std::uint32_t end = std::min<std::uint64_t>(n, std::uint64_t(k + 1) * kWalkPartGames);
    part.selectedChange =
        chooseCandidates(filter, op, k * kWalkPartGames, end, [&](std::uint32_t g) {
          if (slot->index->GetEntry(g)->GetLength() == 0) return false;
          part.games.push_back(g);
          if (afterPosition) part.plies.push_back(static_cast<std::uint8_t>(filter.values[g] - 1));
          return true;
        });
    if (prefiltering) part.failedAt = prefilter.TestPart(k, lane, part.games, part.pass);
  });
  // Before the first signature that could not be read, those the prefilter
  // dropped leave the filter: every candidate of the parts before the one
  // where it failed, and that part's candidates before it. Each part drops
  // its own; then the candidates are taken in order.
  std::uint32_t failedPart = parts;
  std::vector<std::size_t> droppedIn(parts, 0);
  if (prefiltering) {
    for (std::uint32_t k = 0; k < parts && failedPart == parts; ++k)
      if (found[k].failedAt != Prefilter::kNone) failedPart = k;
    runWalkParts(threads, parts, lanes, [&](std::uint32_t k, unsigned) {
      Part& part = found[k];
      const std::size_t limit = k < failedPart    ? part.games.size()
                                : k == failedPart ? part.failedAt
                                                  : 0;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < part.games.size(); ++i) {
        if (i < limit && part.pass[i] == 0) {
          filter.values[part.games[i]] = 0;  // a candidate's byte is not 0
          continue;
        }
        part.games[kept] = part.games[i];
        if (afterPosition) part.plies[kept] = part.plies[i];
        ++kept;
      }
      droppedIn[k] = part.games.size() - kept;
      part.games.resize(kept);
      if (afterPosition) part.plies.resize(kept);
    });
  }
  std::size_t dropped = 0;
  for (const std::size_t d : droppedIn) dropped += d;
  std::int64_t selected = filter.selected - static_cast<std::int64_t>(dropped);
  for (const Part& part : found) selected += part.selectedChange;
  filter.selected = static_cast<std::uint32_t>(selected);
  filter.ForgetCachedIndex();
  const bool failed = failedPart < parts;
  std::size_t total = 0;
  for (const Part& part : found) total += part.games.size();
  std::vector<std::uint32_t> candidates;
  std::vector<std::uint8_t> startPlies;
  candidates.reserve(total);
  if (afterPosition) startPlies.reserve(total);
  for (const Part& part : found) {
    candidates.insert(candidates.end(), part.games.begin(), part.games.end());
    if (afterPosition) startPlies.insert(startPlies.end(), part.plies.begin(), part.plies.end());
  }
  if (prefiltering && !(failed && dropped == 0))
    outcome.accelLeft = static_cast<std::int64_t>(candidates.size());

  std::vector<std::uint8_t> output(candidates.size(), 0);
  ScanJob job;
  job.slot = slot;
  job.candidates = candidates.data();
  job.count = static_cast<std::uint32_t>(candidates.size());
  ScanRules rules;
  rules.poolMinimum = kMoveSearchPoolMinimum;
  rules.poolAllowed = !slot->memoryOnly;
  rules.claim = 64;
  rules.serialInterval = kMoveSearchProgressInterval;
  rules.progress = frame.Armed();
  rules.progressTotal = job.count;
  outcome.scan = runGameScan(
      job, rules, host,
      [&](ScanJob& j, ScanContext& c, std::uint32_t i) {
        output[i] = moveSearchJob(request, j, c, i, startPlies);
      },
      &threads);
  // After a stop the candidates no one computed hold 0 and leave the filter.
  for (std::size_t i = 0; i < candidates.size(); ++i) filter.Set(candidates[i], output[i]);
  frame.Finish();
  outcome.stopped = !outcome.scan.completed;
  return outcome;
}

namespace {

// The material condition of a move search: counts of pieces, minor pieces of
// a side and the material difference, nothing on squares.
struct MaterialOption {
  const char* name;
  int code;  // piece code, or one of the three below
};
constexpr int kWhiteMinors = 16, kBlackMinors = 17, kMaterialDifference = 18;
constexpr MaterialOption kMaterialOptions[] = {
    {"-wq", WQ},
    {"-wr", WR},
    {"-wb", WB},
    {"-wn", WN},
    {"-wp", WP},
    {"-bq", BQ},
    {"-br", BR},
    {"-bb", BB},
    {"-bn", BN},
    {"-bp", BP},
    {"-wminor", kWhiteMinors},
    {"-bminor", kBlackMinors},
    {"-diff", kMaterialDifference},
};

PositionPattern openPattern() {
  PositionPattern p{};
  std::fill(std::begin(p.maxCounts), std::end(p.maxCounts), std::uint8_t(16));
  p.whitePiecesMin = p.blackPiecesMin = 0;
  p.whitePiecesMax = p.blackPiecesMax = 1000;
  p.whiteMinorsMin = p.blackMinorsMin = 0;
  p.whiteMinorsMax = p.blackMinorsMax = 1000;
  p.balanceMin = -1000;
  p.balanceMax = 1000;
  return p;
}

int invalid(Tcl_Interp* interp, const char* text) { return errorResult(interp, text); }

// Fills the pattern from the material list; an empty list leaves it unset.
int parseMaterial(Tcl_Interp* interp, const char* text, std::optional<PositionPattern>* out) {
  SplitList words;
  if (words.Split(nullptr, text) != TCL_OK || words.count % 2 != 0)
    return invalid(interp, "Invalid material");
  if (words.count > 0) *out = openPattern();
  for (int i = 0; i < words.count; i += 2) {
    SplitList range;
    if (range.Split(nullptr, words.items[i + 1]) != TCL_OK || range.count != 2)
      return invalid(interp, "Invalid material range");
    const int low = parseSigned(range.items[0]);
    const int high = parseSigned(range.items[1]);
    for (const MaterialOption& o : kMaterialOptions) {
      if (std::strcmp(o.name, words.items[i]) != 0) continue;
      PositionPattern& p = **out;
      if (o.code == kWhiteMinors) {
        p.whiteMinorsMin = low, p.whiteMinorsMax = high;
      } else if (o.code == kBlackMinors) {
        p.blackMinorsMin = low, p.blackMinorsMax = high;
      } else if (o.code == kMaterialDifference) {
        p.balanceMin = low, p.balanceMax = high;
      } else {
        p.minCounts[o.code] = static_cast<std::uint8_t>(std::clamp(low, 0, 255));
        p.maxCounts[o.code] = static_cast<std::uint8_t>(std::clamp(high, 0, 255));
      }
    }
  }
  return TCL_OK;
}

}  // namespace

int searchMoves(Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 6 || argc > 10) return usageError(interp, kMovesUsage);
  MoveSearchRequest request;
  request.op = filterOpOfWord(argv[2]);
  SplitList texts;
  if (texts.Split(interp, argv[3]) != TCL_OK) {
    Tcl_AppendResult(interp, "Error splitting movelist.", nullptr);
    return TCL_ERROR;
  }
  for (int i = 0; i < texts.count; ++i) {
    vorqMotifT motif;
    if (!parseMoveText(texts.items[i], &motif)) {
      Tcl_ResetResult(interp);
      Tcl_AppendResult(interp, "Coup illisible / unreadable move: ", texts.items[i], nullptr);
      return TCL_ERROR;
    }
    request.motifs.push_back(motif);
  }
  const char* side = argv[5];
  const bool white = std::strpbrk(side, "wW") != nullptr;
  const bool black = std::strpbrk(side, "bB") != nullptr;
  request.white = white || !black;
  request.black = black || !white;
  if (argc > 6) request.mode = parseSigned(argv[6]);
  if (argc > 7) {
    const std::uint32_t moves = parseUnsigned(argv[7]);
    request.plyLimit = (moves & (1u << 30)) != 0 ? 0 : static_cast<int>(2u * moves);
  }
  if (argc > 8) request.afterPosition = parseSigned(argv[8]) != 0;
  if (argc > 9 && parseMaterial(interp, argv[9], &request.material) != TCL_OK) return TCL_ERROR;
  if (refuseSearchWhileBusy(interp, currentSlot) != TCL_OK) return TCL_ERROR;
  RunningSearch running;
  SlotBusyGuard busy(currentSlot);

  SearchFrame frame(interp);
  const MoveSearchOutcome outcome =
      runMoveSearch(frame, currentSlot, request, interpreterScanHost(interp));
  std::string line =
      frame.AnswerLine(outcome.stopped, currentSlot->databaseFilter()->selected, outcome.tested);
  if (outcome.accelLeft >= 0) line += "  [accel " + std::to_string(outcome.accelLeft) + "]";
  Tcl_SetObjResult(interp, Tcl_NewStringObj(line.data(), static_cast<int>(line.size())));
  return TCL_OK;
}
