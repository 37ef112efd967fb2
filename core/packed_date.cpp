#include "core/packed_date.h"

#include <cstdint>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at *p, moving past them; saturates far above every
// limit tested so that long digit runs cannot overflow.
std::uint32_t readNumber(const char*& p) {
  std::uint32_t value = 0;
  while (isDigit(*p)) {
    if (value < 100000) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  return value;
}

void putTwo(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

char* dateToText(PackedDate date, char* out) {
  unsigned year = dateYear(date), month = dateMonth(date), day = dateDay(date);
  if (year == 0) {
    out[0] = out[1] = out[2] = out[3] = '?';
  } else {
    putTwo(out, year / 100);
    putTwo(out + 2, year % 100);
  }
  out[4] = '.';
  if (month == 0)
    out[5] = out[6] = '?';
  else
    putTwo(out + 5, month);
  out[7] = '.';
  if (day == 0)
    out[8] = out[9] = '?';
  else
    putTwo(out + 8, day);
  out[10] = '\0';
  return out;
}

PackedDate dateFromText(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  std::uint32_t year = readNumber(p);
  if (year > kDateMaxYear) year = 0;
  PackedDate date = year << kDateYearShift;
  while (*p != '\0' && *p != '.') ++p;
  if (*p != '.') return date;
  ++p;
  std::uint32_t month = readNumber(p);
  if (month > 12) return date;
  date |= month << kDateMonthShift;
  while (*p != '\0' && *p != '.') ++p;
  if (*p != '.') return date;
  ++p;
  std::uint32_t day = readNumber(p);
  if (day < 32) date |= day;
  return date;
}

bool dateTextIsValid(const char* text) {
  if (text == nullptr) return false;
  static constexpr std::uint32_t limits[3] = {kDateMaxYear, 12, 31};
  const char* p = text;
  for (int part = 0;; ++part) {
    if (part == 3) return false;  // a fourth part
    if (isDigit(*p)) {
      if (readNumber(p) > limits[part]) return false;
    } else {
      while (*p == '?') ++p;
    }
    if (*p == '\0') return true;
    if (*p != '.') return false;  // another character, or digits mixed with '?'
    ++p;
  }
}

PackedDate dateAddMonths(PackedDate date, int months) {
  std::int64_t year = date >> kDateYearShift;  // whole upper part: the year is not bounded above
  std::int64_t month = dateMonth(date);
  std::int64_t n = months;
  if (month == 0 && n != 0) {
    // An unknown month takes its first step to January of this year or to
    // December of the year before.
    if (n > 0) {
      month = 1;
      --n;
    } else {
      month = 12;
      --year;
      ++n;
    }
  }
  if (month != 0) {
    std::int64_t total = year * 12 + (month - 1) + n;
    if (total < 0) total = 0;  // no year below 0
    year = total / 12;
    month = total % 12 + 1;
  }
  if (year < 0) year = 0;
  if (year > (0xFFFFFFFFu >> kDateYearShift)) year = 0xFFFFFFFFu >> kDateYearShift;
  return (static_cast<PackedDate>(year) << kDateYearShift) |
         (static_cast<PackedDate>(month) << kDateMonthShift) | dateDay(date);
}
