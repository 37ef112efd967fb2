// The kinds of token the PGN parser hands on. The move kinds are also what
// Position::ParseMove takes, so that the parser and the move reader in core
// agree on them:
//   0 end of input        1 other word        3 move number
//   4 en-passant marker   5 pawn move         6 pawn promotion
//   7 piece move          8 short castling    9 long castling   10 null move
//   20 tag                21 start of move text (header reading only)
//   41 "1-0"  42 "0-1"  43 draw  44 "*"
//   51 NAG ("$n", "D...")  52 annotation symbol  53 check sign  54 mate sign
//   55 "{"  56 line comment / header-section line that is not a tag
//   57 "("  58 ")"  59 "}" outside a comment
#pragma once

constexpr int PGN_End = 0;
constexpr int PGN_Word = 1;
constexpr int PGN_MoveNumber = 3;
constexpr int PGN_EnPassant = 4;
constexpr int PGN_PawnMove = 5;
constexpr int PGN_Promotion = 6;
constexpr int PGN_PieceMove = 7;
constexpr int PGN_ShortCastle = 8;
constexpr int PGN_LongCastle = 9;
constexpr int PGN_NullMove = 10;
constexpr int PGN_Tag = 20;
constexpr int PGN_MoveTextStart = 21;
constexpr int PGN_ResultWhite = 41;
constexpr int PGN_ResultBlack = 42;
constexpr int PGN_ResultDraw = 43;
constexpr int PGN_ResultNone = 44;
constexpr int PGN_Nag = 51;
constexpr int PGN_Symbol = 52;
constexpr int PGN_Check = 53;
constexpr int PGN_Mate = 54;
constexpr int PGN_CommentStart = 55;
constexpr int PGN_LineComment = 56;
constexpr int PGN_VariationStart = 57;
constexpr int PGN_VariationEnd = 58;
constexpr int PGN_CommentEnd = 59;
