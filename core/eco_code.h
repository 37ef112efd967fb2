// ECO codes: an opening classification such as B12c3 packed into 16 bits so
// that a range of codes is a range of openings.
//
// For a letter L ("A"-"E", index 0-4), a number N (00-99) and an optional
// sub-code of a letter l ("a"-"z", index 0-25) and an optional digit d (1-4):
//   code = L * 13100 + N * 131 + sub + 1,
//   sub  = 0 without a sub-code, else 1 + 5 * l + d (d = 0 when absent).
// 0 means no code. A00 is 1, B12 is 14673, B12c3 is 14687, E99z4 is 65500.
#pragma once

#include <cstdint>

using EcoCode = std::uint16_t;

constexpr EcoCode kNoEco = 0;
constexpr unsigned kEcoCodesPerNumber = 131;
constexpr unsigned kEcoCodesPerLetter = 13100;
// Longest text of `ecoToString`: letter, two digits, sub-letter, digit, NUL.
constexpr unsigned kEcoTextSize = 6;

// The code of a text, 0 when the text is not one. Read letter by letter: a
// letter alone reads as its 00 code, a letter and one digit as that digit's
// 0 code (B1 reads like B10); after the two digits an optional lower-case
// letter and a digit 1-4 follow, and anything else there is ignored.
EcoCode ecoFromString(const char* text);

// Writes the text of a code into out (at least kEcoTextSize bytes), with the
// sub-code only when `extended`; 0 gives the empty text. Answers out.
char* ecoToString(EcoCode code, char* out, bool extended);

// The code of the code's letter and number without sub-code (0 for 0).
EcoCode ecoBasicCode(EcoCode code);

// The last code of the range a code names: a plain letter and number gives its
// z4 code, a sub-letter without digit its digit-4 code, a full sub-code itself.
EcoCode ecoLastSubCode(EcoCode code);
