/*
 * Converts a game's index entry between its in-memory fields and the 47 big-endian bytes of the
 * index file, and does the packing too long for the header's inline accessors. ReadRecord and
 * WriteRecord move one record through a stream and leave the byte layout to FromDisk and ToDisk,
 * which share the offsets below and have to change together. Reading caps ratings and the
 * pawn-home count, while name ids are checked separately by FixNameIds, which needs the name base.
 * The event date is stored relative to the game's year, so the game date has to be set first.
 */
#include "storage/index_entry.h"

#include <cctype>
#include <cstring>

#include "core/big_endian.h"
#include "core/file_stream.h"
#include "storage/name_base.h"

namespace {

// Offsets of the disk form (see the table in index_entry.h).
constexpr unsigned kOffOffset = 0;
constexpr unsigned kOffLengthLow = 4;
constexpr unsigned kOffLengthHigh = 6;
constexpr unsigned kOffFlags = 7;
constexpr unsigned kOffPlayerHigh = 9;
constexpr unsigned kOffWhiteId = 10;
constexpr unsigned kOffBlackId = 12;
constexpr unsigned kOffOtherHigh = 14;
constexpr unsigned kOffEventId = 15;
constexpr unsigned kOffSiteId = 17;
constexpr unsigned kOffRoundId = 19;
constexpr unsigned kOffCountCodes = 21;
constexpr unsigned kOffEco = 23;
constexpr unsigned kOffDates = 25;
constexpr unsigned kOffWhiteRating = 29;
constexpr unsigned kOffBlackRating = 31;
constexpr unsigned kOffMaterial = 33;
constexpr unsigned kOffPlyLow = 37;
constexpr unsigned kOffPlyHighPawnCount = 38;
constexpr unsigned kOffPawnHomeList = 39;
static_assert(kOffPawnHomeList + 8 == kIndexEntryDiskSize);

// Event date inside the dates word.
constexpr unsigned kEventYearShift = 29;  // event year - game year + 4 (1-7; 0 none)
constexpr unsigned kEventMonthShift = 25;
constexpr unsigned kEventDayShift = 20;

// Only the low 12 bits are compared and replaced, so the rating type survives: 0x1FFF (type 1,
// rating 4095) becomes 0x1FA0 (type 1, rating 4000).
std::uint16_t capRating(std::uint16_t word) {
  if ((word & 0x0FFF) > kMaxStoredRating) return std::uint16_t((word & 0xF000) | kMaxStoredRating);
  return word;
}

}  // namespace

unsigned flagBitOfLetter(char letter) {
  const char up = char(std::toupper(static_cast<unsigned char>(letter)));
  // strchr also finds the terminating NUL; without this test a zero character would give 19 + 3 =
  // 22, one past the last flag bit.
  if (up == 0) return 0;
  const char* p = std::strchr(kFlagLetters, up);
  // The position in the letter string is the bit's distance from kFlagDeleted: 'W' is at index 1
  // and gives bit 4.
  return p ? unsigned(p - kFlagLetters) + kFlagDeleted : 0;
}

// Clearing raw bytes works only while the struct holds plain data; a member with a constructor,
// such as a std::string, would rule it out.
void IndexEntry::Init() { std::memset(this, 0, sizeof *this); }

std::uint32_t IndexEntry::GetNameId(unsigned nameType) const {
  switch (nameType) {
    case kNamePlayer: return GetWhite();
    case kNameEvent: return GetEvent();
    case kNameSite: return GetSite();
    case kNameRound: return GetRound();
    // An unknown type answers 0, which is also an ordinary id, so callers cannot tell the two
    // apart.
    default: return 0;
  }
}

PackedDate IndexEntry::GetEventDate() const {
  const unsigned field = dates >> kEventYearShift;
  if (field == 0) return 0;
  // Signed arithmetic lets a result below zero show: game year 2 with field 1 gives -1, which the
  // next test turns into no date.
  const int year = int(GetYear()) + int(field) - 4;
  // Only a corrupt entry can name a year outside the date's 11 bits.
  if (year < 0 || year > int(kDateMaxYear)) return 0;
  const unsigned month = (dates >> kEventMonthShift) & 0xF;
  const unsigned day = (dates >> kEventDayShift) & 0x1F;
  return makeDate(unsigned(year), month, day);
}

void IndexEntry::SetEventDate(PackedDate date) {
  const unsigned y = GetYear();
  const unsigned e = dateYear(date);
  // The old event date goes first, so a date outside the window leaves the entry with none.
  dates &= 0xFFFFF;
  // Within three years of the game year, compared as unsigned numbers: never
  // for a game year below 3 or an event year of 0.
  if (e >= y - 3 && e - 1 < y + 3) {
    // The window keeps this between 1 and 7, which fits the three top bits and leaves 0 for
    // "none": game year 1995 and event year 1994 store 3, read back as 1995 + 3 - 4.
    dates |= (e - y + 4) << kEventYearShift;
    dates |= dateMonth(date) << kEventMonthShift;
    dates |= dateDay(date) << kEventDayShift;
  }
}

void IndexEntry::SetFlagLetters(const char* text) {
  std::uint32_t f = GetFlags() & 0x7;
  for (const char* p = text; *p; ++p) f |= 1u << flagBitOfLetter(*p);
  SetFlags(f);
}

// The buffer needs room for every character of `letters` and the NUL, 20 bytes for the default
// set.
unsigned IndexEntry::GetFlagLetters(char* out, const char* letters) const {
  if (!letters) letters = kFlagLetters;
  unsigned n = 0;
  for (const char* p = letters; *p; ++p) {
    if (GetFlag(flagBitOfLetter(*p))) out[n++] = *p;
  }
  out[n] = 0;
  return n;
}

void IndexEntry::ToDisk(std::uint8_t* out) const {
  storeBigEndian32(out + kOffOffset, offset);
  storeBigEndian16(out + kOffLengthLow, lengthLow);
  out[kOffLengthHigh] = lengthHighAndFlags;
  storeBigEndian16(out + kOffFlags, flags);
  out[kOffPlayerHigh] = playerHigh;
  storeBigEndian16(out + kOffWhiteId, whiteId);
  storeBigEndian16(out + kOffBlackId, blackId);
  out[kOffOtherHigh] = otherHigh;
  storeBigEndian16(out + kOffEventId, eventId);
  storeBigEndian16(out + kOffSiteId, siteId);
  storeBigEndian16(out + kOffRoundId, roundId);
  storeBigEndian16(out + kOffCountCodes, countCodes);
  storeBigEndian16(out + kOffEco, ecoCode);
  storeBigEndian32(out + kOffDates, dates);
  storeBigEndian16(out + kOffWhiteRating, whiteRating);
  storeBigEndian16(out + kOffBlackRating, blackRating);
  storeBigEndian32(out + kOffMaterial, materialWord);
  out[kOffPlyLow] = std::uint8_t(plyCount & 0xFF);
  // A ply count of 300 (0x12C) puts 0x2C in the byte before and its high bits, 1, in bits 6-7
  // here; with 16 pawn-home entries this byte is 0x50.
  out[kOffPlyHighPawnCount] = std::uint8_t(((plyCount >> 8) & 3) << 6 | (pawnHomeCount & 0x3F));
  std::memcpy(out + kOffPawnHomeList, pawnHomeList, 8);
}

void IndexEntry::FromDisk(const std::uint8_t* in) {
  offset = loadBigEndian32(in + kOffOffset);
  lengthLow = loadBigEndian16(in + kOffLengthLow);
  lengthHighAndFlags = in[kOffLengthHigh];
  flags = loadBigEndian16(in + kOffFlags);
  playerHigh = in[kOffPlayerHigh];
  whiteId = loadBigEndian16(in + kOffWhiteId);
  blackId = loadBigEndian16(in + kOffBlackId);
  otherHigh = in[kOffOtherHigh];
  eventId = loadBigEndian16(in + kOffEventId);
  siteId = loadBigEndian16(in + kOffSiteId);
  roundId = loadBigEndian16(in + kOffRoundId);
  countCodes = loadBigEndian16(in + kOffCountCodes);
  ecoCode = loadBigEndian16(in + kOffEco);
  dates = loadBigEndian32(in + kOffDates);
  whiteRating = capRating(loadBigEndian16(in + kOffWhiteRating));
  blackRating = capRating(loadBigEndian16(in + kOffBlackRating));
  materialWord = loadBigEndian32(in + kOffMaterial);
  plyCount = std::uint16_t(in[kOffPlyLow] | ((in[kOffPlyHighPawnCount] >> 6) << 8));
  pawnHomeCount = in[kOffPlyHighPawnCount] & 0x3F;
  if (pawnHomeCount > kMaxPawnHomeCount) pawnHomeCount = kMaxPawnHomeCount;
  std::memcpy(pawnHomeList, in + kOffPawnHomeList, 8);
}

// All five ids are tested even after a bad one is found, so ERROR_Corrupt reports a finished
// repair rather than an early stop.
ErrorCode IndexEntry::FixNameIds(const NameBase& names) {
  bool changed = false;
  if (GetWhite() >= names.count[kNamePlayer]) {
    SetWhite(0);
    changed = true;
  }
  if (GetBlack() >= names.count[kNamePlayer]) {
    SetBlack(0);
    changed = true;
  }
  if (GetEvent() >= names.count[kNameEvent]) {
    SetEvent(0);
    changed = true;
  }
  if (GetSite() >= names.count[kNameSite]) {
    SetSite(0);
    changed = true;
  }
  if (GetRound() >= names.count[kNameRound]) {
    SetRound(0);
    changed = true;
  }
  return changed ? ERROR_Corrupt : OK;
}

ErrorCode IndexEntry::WriteRecord(FileStream& stream) const {
  std::uint8_t buf[kIndexEntryDiskSize];
  ToDisk(buf);
  return stream.WriteBytes(buf, kIndexEntryDiskSize) == OK ? OK : ERROR_FileWrite;
}

ErrorCode IndexEntry::ReadRecord(FileStream& stream) {
  std::uint8_t buf[kIndexEntryDiskSize];
  // After a short read the bytes not filled decode as zero instead of stack contents. The entry is
  // overwritten even when ERROR_FileRead is answered.
  std::memset(buf, 0, sizeof buf);
  std::uint32_t got = 0;
  stream.ReadBytes(buf, kIndexEntryDiskSize, &got);
  FromDisk(buf);
  return got == kIndexEntryDiskSize ? OK : ERROR_FileRead;
}
