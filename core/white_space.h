#pragma once
// The three kinds of white space the readers and writers tell apart. Each is
// a plain byte test, independent of the locale (std::isspace is not), and
// safe to call from any thread.

// The six white-space characters of the C locale (space, tab, line feed,
// vertical tab, form feed, carriage return): what separates words in move
// text, FEN, tag values, comments and command arguments.
constexpr bool isWhiteSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space or the no-break space byte 0xA0, which some programs write
// between a move number and its move: what separates PGN tokens. Callers pass
// the byte as unsigned char.
constexpr bool isWhiteSpaceOrNoBreak(int c) { return isWhiteSpace(c) || c == 0xA0; }

// Space and tab: what separates the fields within one line of a spelling file.
constexpr bool isSpaceOrTab(int c) { return c == ' ' || c == '\t'; }

// Space, tab and the two line ends: what is trimmed from both ends of a line
// read from a text file.
constexpr bool isLineTrimSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
