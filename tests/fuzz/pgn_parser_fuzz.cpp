// libFuzzer target over PgnParser::ParseGame: every input is read as a text
// (up to its first NUL), as a memory stream (all bytes, byte-order mark test
// included) and with a small caller buffer through ParseMoveText; the first
// game read is also made to start at a middle position, which writes it out
// and reads it back. A crash, a sanitizer report or a hang is a finding.
#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/file_stream.h"
#include "core/game.h"
#include "storage/pgn_parser.h"

namespace {
constexpr int kMaxGames = 200;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Tcl_FindExecutable(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Game game;

  {
    PgnParser parser;
    parser.InitText(text.c_str());
    for (int i = 0; i < kMaxGames && parser.ParseGame(&game) != ERROR_NotFound; ++i) {
      if (i == 0 && game.plyCount > 1) {
        game.GoToPly(static_cast<std::uint16_t>(game.plyCount / 2));
        gameMakeCurrentPositionStart(&game);
      }
    }
  }
  {
    FileStream stream;
    if (size > 0) stream.WriteBytes(data, static_cast<std::uint32_t>(size));
    stream.Seek(0);
    PgnParser parser;
    parser.SetSource(&stream);
    parser.keepPreGameText = 0;
    for (int i = 0; i < kMaxGames && parser.ParseGame(&game) != ERROR_NotFound; ++i) {
    }
  }
  {
    game.Clear();
    PgnParser parser;
    parser.InitText(text.c_str());
    parser.reportMissingResult = 0;
    parser.reportResultMismatch = 0;
    char small[16];
    parser.ParseMoveText(&game, small, sizeof small);
  }
  return 0;
}
