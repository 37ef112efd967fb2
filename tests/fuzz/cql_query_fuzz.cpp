// libFuzzer target over the query engine's lexer and parser: every input
// (up to its first NUL) is parsed as a query and, when it parses, matched
// against a small game with variations, comments, a promotion, an en-passant
// capture and castling. A crash, a sanitizer report, a hang, or a run that
// leaves objects or bound variables behind is a finding.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/game.h"
#include "cql/cql_run.h"
#include "cql_fuzz_run.h"
#include "fuzz_support.h"
#include "storage/pgn_parser.h"

namespace {

constexpr const char* kGame =
    "[Event \"fuzz\"]\n\n1. e4 {start} d5 (1... e5 2. Nf3 (2. f4 exf4) Nc6 3. Bc4) 2. e5 f5 3. "
    "exf6 Nxf6 4. Nf3 e6 5. Be2 Be7 6. O-O O-O 7. d4 b5 8. a4 bxa4 9. b3 a3 10. c4 a2 11. Nc3 "
    "axb1=N 12. Rxb1 *\n";

Game* game = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Tcl_FindExecutable(nullptr);
  game = new Game;  // for the life of the process
  PgnParser parser;
  parser.InitText(kGame);
  if (parser.ParseGame(game) != OK) fuzz::fail("the fuzz game does not parse");
  game->gameNumber = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A runaway query stops at a small budget here.
  fuzzQueryOnGame(text.c_str(), *game, 1u << 20);
  return 0;
}
