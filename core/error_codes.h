// Result codes of the core and storage libraries. Every function that can fail
// answers one of these; 0 is success. The numbers are part of what the scripts
// see (some commands print them), so they never change.
#pragma once

#include <cstdint>

using ErrorCode = std::uint32_t;

constexpr ErrorCode OK = 0;

// Files and streams.
constexpr ErrorCode ERROR_FileOpen = 101;     // cannot open
constexpr ErrorCode ERROR_FileWrite = 102;    // write error
constexpr ErrorCode ERROR_FileRead = 103;     // read error (also a short read)
constexpr ErrorCode ERROR_FileSeek = 104;     // seek error
constexpr ErrorCode ERROR_BadMagic = 105;     // bad file magic
constexpr ErrorCode ERROR_FileNotOpen = 106;  // not open
constexpr ErrorCode ERROR_FileInUse = 107;    // already open
constexpr ErrorCode ERROR_FileMode = 108;     // bad mode, read-only, rename or remove failed
constexpr ErrorCode ERROR_OldVersion = 109;   // file version too old
constexpr ErrorCode ERROR_NewVersion = 110;   // file version too new

constexpr ErrorCode ERROR_Corrupt = 152;  // corrupt or malformed data

// Tables.
constexpr ErrorCode ERROR_Full = 201;       // table full (names, sort fields, players)
constexpr ErrorCode ERROR_NotFound = 202;   // not found, or end of input
constexpr ErrorCode ERROR_Exists = 203;     // already present
constexpr ErrorCode ERROR_IndexFull = 251;  // index full

// Chess.
constexpr ErrorCode ERROR_InvalidFEN = 301;   // bad FEN
constexpr ErrorCode ERROR_InvalidMove = 302;  // move text naming no single legal move
constexpr ErrorCode ERROR_PieceCount = 303;   // impossible position: 17th piece, second king

// Games and records.
constexpr ErrorCode ERROR_GameSyntax = 400;       // PGN or record syntax error
constexpr ErrorCode ERROR_EndOfMoveList = 401;    // end of a line of moves
constexpr ErrorCode ERROR_StartOfMoveList = 402;  // start of a line
constexpr ErrorCode ERROR_NoVariation = 403;      // no such variation, or not in one
constexpr ErrorCode ERROR_BadMoveByte = 406;      // bad move byte in a record
constexpr ErrorCode ERROR_GameTooLarge = 407;     // record longer than 131071 bytes

// PGN tags.
constexpr ErrorCode ERROR_PgnTag = 501;
constexpr ErrorCode ERROR_PgnTagValue = 502;

// Buffers.
constexpr ErrorCode ERROR_BufferFull = 601;  // buffer full
constexpr ErrorCode ERROR_BufferRead = 602;  // read past the end of a buffer
