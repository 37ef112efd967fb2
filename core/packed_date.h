// Packed dates: year * 512 + month * 32 + day in the low 20 bits, with 0 in a
// part meaning that part is unknown.
//
//   bits 9-19  year  (0-2047)
//   bits 5-8   month (0-12)
//   bits 0-4   day   (0-31)
#pragma once

#include <cstdint>

using PackedDate = std::uint32_t;

constexpr unsigned kDateYearShift = 9;
constexpr unsigned kDateMonthShift = 5;
constexpr PackedDate kDateYearMask = 0x7FF;
constexpr PackedDate kDateMonthMask = 0xF;
constexpr PackedDate kDateDayMask = 0x1F;
constexpr unsigned kDateMaxYear = 2047;
// Size of the text of `dateToText`: "YYYY.MM.DD" and its NUL.
constexpr unsigned kDateTextSize = 11;

constexpr PackedDate makeDate(unsigned year, unsigned month, unsigned day) {
  return (year << kDateYearShift) | ((month & kDateMonthMask) << kDateMonthShift) |
         (day & kDateDayMask);
}
constexpr unsigned dateYear(PackedDate d) { return (d >> kDateYearShift) & kDateYearMask; }
constexpr unsigned dateMonth(PackedDate d) { return (d >> kDateMonthShift) & kDateMonthMask; }
constexpr unsigned dateDay(PackedDate d) { return d & kDateDayMask; }

// "YYYY.MM.DD", each unknown part written as question marks ("????", "??").
// out must hold kDateTextSize bytes; answers out.
char* dateToText(PackedDate date, char* out);

// The year is the decimal number at the start (0 when 2048 or more), the month
// the number after the next '.' (above 12: the year alone is answered), the day
// the number after the following '.' (taken only when below 32). A part
// without digits, such as "??", reads as 0.
PackedDate dateFromText(const char* text);

// True for a valid date text: at most three parts cut at '.', each empty, all
// digits or all '?', the digit parts at most 2047, 12 and 31.
bool dateTextIsValid(const char* text);

// The date moved by a signed number of months; the day stays. An unknown month
// steps forward to January of the same year and back to December of the year
// before. The year may grow past 2047 (its bits then reach above bit 19); it
// never goes below 0.
PackedDate dateAddMonths(PackedDate date, int months);
