// libFuzzer target over the game record decoder: every input is a record
// (the bytes of one game as the game-data file holds them). It is read whole
// with tags and comments, whole without them, and by the incremental
// main-line reader the searches use. A record that decodes must also
// survive the writer: its game is encoded, decoded and encoded again, and
// the two encodings must be the same bytes; the incremental reader must see
// the same main line as the full decoder, and the position search over the
// record must find the final position. A decoded game is also written in
// each writer format, and when its main line is legal chess, its PGN text
// must read back with the same main line.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/game.h"
#include "core/game_record.h"
#include "core/game_search.h"
#include "core/game_writer.h"
#include "core/position.h"
#include "core/record_buffer.h"
#include "core/text_buffer.h"
#include "fuzz_support.h"
#include "storage/pgn_parser.h"

namespace {

std::vector<ChessMove> mainLine(const Game& game) {
  std::vector<ChessMove> moves;
  for (const MoveNode* n = game.firstNode->next; n != nullptr && n->IsMove(); n = n->next)
    moves.push_back(n->move);
  return moves;
}

bool sameMove(const ChessMove& a, const ChessMove& b) {
  return a.from == b.from && a.to == b.to && a.piece == b.piece && a.promotion == b.promotion;
}

// Every main-line move is a legal move of its position (and none is a null
// move): only then can the PGN text of the game name each of them.
bool legalMainLine(const Game& game, const std::vector<ChessMove>& moves) {
  Position pos;
  if (game.nonStandardStart)
    pos.CopyFrom(*game.startPosition);
  else
    pos.SetStandardStart();
  for (ChessMove m : moves) {
    if (m.IsNullMove()) return false;
    MoveList legal;
    pos.GenerateMoves(&legal);
    const ChessMove* found = nullptr;
    for (std::uint32_t i = 0; i < legal.count && found == nullptr; ++i)
      if (sameMove(legal.moves[i], m)) found = &legal.moves[i];
    if (found == nullptr) return false;
    ChessMove play = *found;
    pos.PlayMove(play);
  }
  return true;
}

struct Games {
  Game full, other;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Tcl_FindExecutable(nullptr);  // the PGN parser converts text through Tcl's encodings
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kRecordMaxLength) return 0;
  static Games games;  // reused: a fuzzing process runs one input at a time
  Game& game = games.full;
  Game& other = games.other;

  // Without tags and comments first: the same bytes must give the same moves.
  RecordBuffer in;
  in.WrapBytes(data, static_cast<std::uint32_t>(size));
  const ErrorCode plain = other.DecodeRecord(in, 0);
  fuzz::check(other.CheckTree(), "tree consistent after a decode without tags");

  in.WrapBytes(data, static_cast<std::uint32_t>(size));
  const ErrorCode full = game.DecodeRecord(in, DECODE_All);
  fuzz::check(game.CheckTree(), "tree consistent after a full decode");
  // The comments are all that the plain decode does not read: it fails
  // exactly where the full decode fails before them.
  if (plain != OK) fuzz::check(full == plain, "same error with and without tags and comments");

  // The incremental reader, as the searches run it.
  other.Clear();
  other.buildTree = 0;
  in.WrapBytes(data, static_cast<std::uint32_t>(size));
  std::vector<ChessMove> incremental;
  ErrorCode step = other.DecodeStartBoard(in);
  while (step == OK) {
    ChessMove m;
    step = other.DecodeNextMainMove(in, &m);
    if (step == OK) incremental.push_back(m);
    if (incremental.size() > size) fuzz::fail("incremental reader made more moves than bytes");
  }
  if (full != OK) return 0;

  const std::vector<ChessMove> moves = mainLine(game);

  fuzz::check(step == ERROR_EndOfMoveList, "incremental reader ends where the full decoder did");
  fuzz::check(incremental.size() == moves.size(), "incremental reader: same number of moves");
  for (std::size_t i = 0; i < moves.size(); ++i)
    fuzz::check(sameMove(incremental[i], moves[i]), "incremental reader: same moves");

  // The position search over the record, as the board search runs it: the
  // final position of the main line is found.
  {
    Position final;
    final.CopyFrom(*game.currentPosition);
    in.WrapBytes(data, static_cast<std::uint32_t>(size));
    ChessMove next;
    std::uint8_t gaveUp = 0;
    fuzz::check(other.FindPosition(final, &in, &next, FINDPOS_Exact, &gaveUp) == 1,
                "the position search finds the final position");
  }

  // The writers, in each format; then the PGN text read back.
  static TextBuffer& text = *[] {
    auto* tb = new TextBuffer;  // allocated once: a fresh megabyte per input is slow
    tb->Allocate(1u << 20);
    return tb;
  }();
  // Each format with the default options, PGN also with every option on.
  constexpr std::uint32_t kEveryOption = 0x1FFFF;
  const struct {
    TextFormat format;
    std::uint32_t options;
  } passes[] = {{TextFormat::Html, kDefaultWriterOptions},
                {TextFormat::Latex, kDefaultWriterOptions},
                {TextFormat::Colour, kDefaultWriterOptions},
                {TextFormat::Plain, kEveryOption},
                {TextFormat::Plain, kDefaultWriterOptions}};
  for (const auto& pass : passes) {
    text.Clear();
    WriterSettings settings;
    settings.format = pass.format;
    settings.options = pass.options;
    if (pass.format == TextFormat::Latex)
      game.WriteLatex(text, settings, 0);
    else
      game.WritePgn(text, settings, 0);
  }
  // Tag names and values, comments and variations of a record are bytes
  // that PGN cannot always carry; the moves of a legal main line it can.
  if (legalMainLine(game, moves)) {
    game.ClearExtraTags();
    WriterSettings settings;
    settings.options = WRITE_Tags;
    text.Clear();
    game.WritePgn(text, settings, 0);
    fuzz::check(text.Length() < text.Capacity(), "the main line fits the text buffer");
    PgnParser parser;
    parser.InitText(text.Text());
    fuzz::check(parser.ParseGame(&other) == OK, "the PGN text of a legal game reads back");
    const std::vector<ChessMove> reread = mainLine(other);
    fuzz::check(reread.size() == moves.size(), "the PGN text holds every main-line move");
    for (std::size_t i = 0; i < moves.size(); ++i)
      fuzz::check(sameMove(reread[i], moves[i]), "the PGN text holds the same main line");
    // Decode again for the round trip below, tags and comments included.
    in.WrapBytes(data, static_cast<std::uint32_t>(size));
    fuzz::check(game.DecodeRecord(in, DECODE_All) == OK, "a record decodes the same way twice");
  }

  // Write it back, read that, write again: the bytes must agree.
  static RecordBuffer first, second;
  if (first.Capacity() == 0) {
    first.Allocate(2 * kRecordMaxLength);
    second.Allocate(2 * kRecordMaxLength);
  }
  const ErrorCode e1 = game.EncodeRecord(first);
  fuzz::check(e1 == OK || e1 == ERROR_GameTooLarge, "a decoded game encodes");
  if (e1 != OK) return 0;
  first.Rewind();
  fuzz::check(other.DecodeRecord(first, DECODE_All) == OK, "an encoded game decodes");
  fuzz::check(other.EncodeRecord(second) == OK, "a re-decoded game encodes");
  fuzz::check(first.Length() == second.Length(), "encode, decode, encode: same length");
  for (std::uint32_t i = 0; i < first.Length(); ++i)
    fuzz::check(first.Data()[i] == second.Data()[i], "encode, decode, encode: same bytes");
  return 0;
}
