/*
 * Converts opening codes between text and a 16-bit number, and finds the bounds of the range a
 * code covers. A stored code is one above its zero-based position, because 0 is kept for no code;
 * so the functions that take a code subtract 1 before they divide.
 */
#include "core/eco_code.h"

EcoCode ecoFromString(const char* s) {
  if (s == nullptr) return kNoEco;
  unsigned code;
  if (s[0] >= 'A' && s[0] <= 'E')
    code = static_cast<unsigned>(s[0] - 'A') * kEcoCodesPerLetter;
  else if (s[0] >= 'a' && s[0] <= 'e')
    code = static_cast<unsigned>(s[0] - 'a') * kEcoCodesPerLetter;
  else
    return kNoEco;
  if (s[1] == '\0') return static_cast<EcoCode>(code + 1);
  if (s[1] < '0' || s[1] > '9') return kNoEco;
  code += static_cast<unsigned>(s[1] - '0') * 10 * kEcoCodesPerNumber;
  if (s[2] == '\0') return static_cast<EcoCode>(code + 1);
  if (s[2] < '0' || s[2] > '9') return kNoEco;
  code += static_cast<unsigned>(s[2] - '0') * kEcoCodesPerNumber;
  if (s[3] >= 'a' && s[3] <= 'z') {
    // Each sub-letter owns five values, itself and digits 1-4, after the bare number's 0. For
    // B12c3, 14672 + 11 + 3, plus the final 1, gives 14687.
    code += 1 + 5 * static_cast<unsigned>(s[3] - 'a');
    if (s[4] >= '1' && s[4] <= '4') code += static_cast<unsigned>(s[4] - '0');
  }
  return static_cast<EcoCode>(code + 1);
}

char* ecoToString(EcoCode code, char* out, bool extended) {
  char* p = out;
  if (code != kNoEco) {
    unsigned n = code - 1u;
    unsigned number = (n / kEcoCodesPerNumber) % 100;
    *p++ = static_cast<char>('A' + n / kEcoCodesPerLetter);
    *p++ = static_cast<char>('0' + number / 10);
    *p++ = static_cast<char>('0' + number % 10);
    unsigned sub = n % kEcoCodesPerNumber;
    if (extended && sub != 0) {
      *p++ = static_cast<char>('a' + (sub - 1) / 5);
      // For B12c3 sub is 14: 13 / 5 = 2 gives the c and 13 % 5 = 3 the digit; remainder 0 is a
      // letter alone.
      if ((sub - 1) % 5 != 0) *p++ = static_cast<char>('0' + (sub - 1) % 5);
    }
  }
  *p = '\0';
  return out;
}

EcoCode ecoBasicCode(EcoCode code) {
  if (code == kNoEco) return kNoEco;
  return static_cast<EcoCode>((code - 1u) / kEcoCodesPerNumber * kEcoCodesPerNumber + 1);
}

EcoCode ecoLastSubCode(EcoCode code) {
  if (code == kNoEco) return kNoEco;
  unsigned sub = (code - 1u) % kEcoCodesPerNumber;
  unsigned last;
  // B12 (14673) ends at 14803, B12c (14684) at 14688.
  if (sub == 0)
    last = code + 130u;  // the z4 end of that number
  else if ((sub - 1) % 5 == 0)
    last = code + 4u;  // the digit-4 end of that sub-letter
  else
    last = code;
  // Codes of a corrupt index can exceed E99z4; the range never wraps past 16 bits.
  return static_cast<EcoCode>(last > 0xFFFF ? 0xFFFF : last);
}
