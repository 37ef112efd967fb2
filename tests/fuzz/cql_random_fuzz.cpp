// libFuzzer target over the query engine's matching: the input drives a
// generator of random legal games (main lines with variations, comments and
// the odd null move) and of random queries from the grammar's forms (set,
// position, header, transform, sequence and relation filters). Each game is
// read back through the PGN parser and every query parsed and matched on it
// twice. A crash, a sanitizer report, a hang, a failed parse without a
// message, or a run that leaves objects, bound variables or indentation
// behind is a finding; a runaway query ends at a small step budget.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/game.h"
#include "core/position.h"
#include "cql/cql_run.h"
#include "cql_fuzz_run.h"
#include "fuzz_support.h"
#include "storage/pgn_parser.h"

namespace {

// Choices taken from the input's bytes, then from a generator seeded by
// them once the bytes run out, so every input gives one fixed game and query.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
    for (std::size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001b3ULL;
  }
  unsigned below(unsigned n) {
    if (n <= 1) return 0;
    if (at_ < size_) return data_[at_++] % n;
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<unsigned>(state_ % n);
  }
  bool chance(unsigned inEight) { return below(8) < inEight; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// Appends the moves of one line from the position, with variations of its
// own below the given depth.
void writeLine(Choices& c, Position pos, int ply, int plies, int depth, std::string& out) {
  for (int i = 0; i < plies; ++i, ++ply) {
    MoveList generated, list;
    pos.GenerateMoves(&generated);
    for (std::uint32_t k = 0; k < generated.count; ++k)
      if (pos.IsLegalMove(generated.moves[k])) list.Add(generated.moves[k]);
    if (list.count == 0) return;
    const unsigned pick = c.below(list.count);
    ChessMove m = list.moves[pick];
    char san[16];
    pos.WriteSan(m, san, 2);
    const std::string prefix = std::to_string(ply / 2 + 1) + (ply % 2 == 0 ? ". " : "... ");
    out += prefix + san + " ";
    if (c.chance(1)) out += "{c} ";
    if (depth < 2 && c.chance(1) && list.count > 1) {
      ChessMove alt = list.moves[(pick + 1) % list.count];
      Position side = pos;
      char altSan[16];
      side.WriteSan(alt, altSan, 2);
      out += "(" + prefix + altSan + " ";
      side.PlayMove(alt);
      writeLine(c, side, ply + 1, static_cast<int>(c.below(6)), depth + 1, out);
      out += ") ";
    }
    pos.PlayMove(m);
  }
}

const char* const kSets[] = {"K",      "k", "A", "a",         "Nd5", "Pe4", "[Qq]",    "_e4",
                             "[a-h2]", "R", "b", "[Ra1,Bc4]", ".",   "_",   "[a-d1-4]"};
const char* const kSimple[] = {"check",    "mate",           "stalemate", "wtm",
                               "btm",      "initial",        "terminal",  "variation",
                               "mainline", "beginvariation", "."};
const char* const kTransforms[] = {"flip",     "flipcolor",       "flipvertical",  "fliphorizontal",
                                   "rotate90", "shifthorizontal", "shiftvertical", "dihedral"};
const char* const kEchoTransforms[] = {"echoflip",     "echoflipvertical",  "echofliphorizontal",
                                       "echorotate90", "echoshiftvertical", "echoshifthorizontal",
                                       "echoshift",    "echodihedral"};

std::string range(Choices& c, int max) {
  const unsigned a = c.below(static_cast<unsigned>(max) + 1);
  return std::to_string(a) + " " + std::to_string(a + c.below(static_cast<unsigned>(max) + 1));
}

std::string set(Choices& c) { return kSets[c.below(std::size(kSets))]; }

std::string filter(Choices& c, int depth);

std::string spec(Choices& c, int depth) {
  switch (c.below(depth > 2 ? 9 : 10)) {
    case 0: return c.chance(4) ? "(tomove match)" : "(tomove mismatch)";
    case 1: return "(ancestor)";
    case 2: return "(descendant)";
    case 3: return "(lcasum " + range(c, 6) + ")";
    case 4: return "(lcamax " + range(c, 6) + ")";
    case 5: return std::string("(sort \"d\" lcasource ") + range(c, 6) + ")";
    case 6: return "(lcatarget " + range(c, 6) + ")";
    case 7: return "(lcasubstring " + std::to_string(1 + c.below(3)) + " 100)";
    case 8: {
      std::string s = "(";
      if (c.chance(4)) s += "sourcesquares " + set(c) + " ";
      if (c.chance(4)) s += "targetsquares " + set(c) + " ";
      s += c.chance(4) ? "match " + range(c, 32) : "mismatch " + range(c, 8);
      return s + ")";
    }
    default:
      return std::string(kEchoTransforms[c.below(std::size(kEchoTransforms))]) + " " +
             spec(c, depth + 1);
  }
}

std::string filter(Choices& c, int depth) {
  const unsigned kinds = depth > 3 ? 3 : 16;
  switch (c.below(kinds)) {
    case 0: return kSimple[c.below(std::size(kSimple))];
    case 1: return set(c);
    case 2: return "countsquares " + range(c, 3) + " " + set(c);
    case 3: return "not " + filter(c, depth + 1);
    case 4: return "{" + filter(c, depth + 1) + " " + filter(c, depth + 1) + "}";
    case 5: return filter(c, depth + 1) + " or " + filter(c, depth + 1);
    case 6: return "attack (" + set(c) + " " + set(c) + ")";
    case 7: return "ray (" + set(c) + " " + set(c) + ")";
    case 8: return "move " + std::string(c.chance(4) ? "to " : "from ") + set(c);
    case 9:
      return std::string(kTransforms[c.below(std::size(kTransforms))]) + " " + filter(c, depth + 1);
    case 10: return "next (" + filter(c, depth + 1) + " " + filter(c, depth + 1) + "*)";
    case 11: return "previous (" + filter(c, depth + 1) + "+ " + filter(c, depth + 1) + "?)";
    case 12: return "next* " + filter(c, depth + 1);
    case 13: return "power " + range(c, 20) + " " + set(c);
    default: {
      std::string s = c.chance(2) ? "silent relation " : "relation ";
      for (unsigned i = c.below(3); i > 0; --i) s += filter(c, depth + 2) + " ";
      for (unsigned i = 1 + c.below(3); i > 0; --i) s += spec(c, depth) + " ";
      return s;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Tcl_FindExecutable(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  Choices c(data, size);
  Position start;
  start.SetStandardStart();
  std::string pgn = "[Event \"fuzz\"]\n[White \"w\"]\n[Black \"b\"]\n\n";
  writeLine(c, start, 0, static_cast<int>(c.below(70)), 0, pgn);
  pgn += "*\n";
  Game game;
  PgnParser parser;
  parser.InitText(pgn.c_str());
  if (parser.ParseGame(&game) != OK) fuzz::fail("a generated game does not parse");
  game.gameNumber = 1;
  std::string query = "cql(";
  if (c.chance(4)) query += "variations ";
  if (c.chance(1)) query += "silent ";
  query += ")";
  for (unsigned i = 1 + c.below(2); i > 0; --i) query += " " + filter(c, 0);
  // To read a finding: VORQ_FUZZ_SHOW=1 <target> <input> prints its game
  // and query.
  if (std::getenv("VORQ_FUZZ_SHOW") != nullptr)
    std::fprintf(stderr, "%s\n%s\n", pgn.c_str(), query.c_str());
  fuzzQueryOnGame(query.c_str(), game, 1u << 18);
  return 0;
}
