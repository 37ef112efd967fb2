// IndexEntry: one game's record in the index file. It carries what the game
// list, the sorts, the filters and the searches need without decoding the
// game: where its record lies in the game-data file, the ids of its names,
// dates, ratings, result, ECO code, flags, counts and position signatures.
//
// Disk form, 47 bytes, big-endian:
//
// | offset | size | content                                               |
// |--------|------|-------------------------------------------------------|
// | 0      | 4    | offset of the game record in the game-data file       |
// | 4      | 2    | lengthLow (record length bits 0-15)                    |
// | 6      | 1    | lengthHighAndFlags: bit 7 length bit 16, bits 0-5 flag |
// |        |      | bits 16-21, bit 6 carried unchanged                    |
// | 7      | 2    | flags (bits 0-15)                                      |
// | 9      | 1    | playerHigh: bits 4-7 White id 16-19, 0-3 Black id 16-19|
// | 10     | 2    | whiteId (low 16 bits)                                  |
// | 12     | 2    | blackId                                                |
// | 14     | 1    | otherHigh: bits 5-7 event 16-18, 2-4 site 16-18,       |
// |        |      | 0-1 round 16-17                                        |
// | 15     | 2    | eventId                                                |
// | 17     | 2    | siteId                                                 |
// | 19     | 2    | roundId                                                |
// | 21     | 2    | countCodes: 12-15 result, 8-11 NAG, 4-7 comment,       |
// |        |      | 0-3 variation count codes                              |
// | 23     | 2    | ecoCode                                                |
// | 25     | 4    | dates: 0-19 game PackedDate, 20-31 event date delta    |
// | 29     | 2    | whiteRating: 0-11 rating, 12-15 rating type            |
// | 31     | 2    | blackRating                                            |
// | 33     | 4    | materialWord: 0-23 MaterialSignature, 24-31 stored line|
// | 37     | 1    | plyCount bits 0-7                                      |
// | 38     | 1    | bits 6-7 plyCount bits 8-9, bits 0-5 pawnHomeCount     |
// | 39     | 8    | pawnHomeList (16 nibbles, high nibble first)           |
#pragma once

#include <cstdint>
#include <string>

#include "core/error_codes.h"
#include "core/packed_date.h"

class FileStream;
class NameBase;

constexpr unsigned kIndexEntryDiskSize = 47;
constexpr unsigned kMaxRecordLength = 131071;  // 17 bits of record length
constexpr unsigned kMaxStoredRating = 4000;
constexpr unsigned kMaxPlyCount = 1023;
constexpr unsigned kMaxPawnHomeCount = 16;  // nibbles of the pawn-home list

// Flag bits 0-21.
constexpr unsigned kFlagNonStandardStart = 0;
constexpr unsigned kFlagPromotions = 1;
constexpr unsigned kFlagUnderPromotions = 2;
constexpr unsigned kFlagDeleted = 3;        // letter D
constexpr unsigned kFlagWhiteOpening = 4;   // W
constexpr unsigned kFlagBlackOpening = 5;   // B
constexpr unsigned kFlagMiddlegame = 6;     // M
constexpr unsigned kFlagEndgame = 7;        // E
constexpr unsigned kFlagNovelty = 8;        // N
constexpr unsigned kFlagPawnStructure = 9;  // P
constexpr unsigned kFlagTactics = 10;       // T
constexpr unsigned kFlagKingside = 11;      // K
constexpr unsigned kFlagQueenside = 12;     // Q
constexpr unsigned kFlagBrilliancy = 13;    // !
constexpr unsigned kFlagBlunder = 14;       // ?
constexpr unsigned kFlagUser = 15;          // U
constexpr unsigned kFlagCustom1 = 16;       // custom flags 1-6: bits 16-21
constexpr unsigned kFlagCount = 22;
// The letters of flag bits 3-21 in bit order.
constexpr const char* kFlagLetters = "DWBMENPTKQ!?U123456";

// Results stored in the count codes.
constexpr unsigned kResultNone = 0;
constexpr unsigned kResultWhite = 1;
constexpr unsigned kResultBlack = 2;
constexpr unsigned kResultDraw = 3;

// Values of the 16 count codes (code 11 stands for 15 and so on).
constexpr unsigned kCountCodeValue[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 40, 50};

// The bit of a flag letter (taken in upper case): D 3 ... U 15, 1-6 give
// 16-21; every other character gives 0, which is bit 0.
unsigned flagBitOfLetter(char letter);

struct IndexEntry {
  std::uint32_t offset;
  std::uint16_t whiteId, blackId, eventId, siteId, roundId;  // low 16 bits
  std::uint8_t playerHigh;
  std::uint8_t otherHigh;
  std::uint16_t ecoCode;
  std::uint32_t dates;
  std::uint16_t whiteRating, blackRating;  // rating words with their type bits
  std::uint32_t materialWord;
  std::uint16_t flags;  // flag bits 0-15
  std::uint16_t countCodes;
  std::uint16_t plyCount;
  std::uint8_t pawnHomeCount;
  std::uint8_t pawnHomeList[8];
  std::uint16_t lengthLow;
  std::uint8_t lengthHighAndFlags;

  void Init();

  // Record position and length.
  std::uint32_t GetOffset() const { return offset; }
  void SetOffset(std::uint32_t v) { offset = v; }
  std::uint32_t GetLength() const {
    return lengthLow | (std::uint32_t(lengthHighAndFlags & 0x80) << 9);
  }
  void SetLength(std::uint32_t length) {
    lengthLow = std::uint16_t(length & 0xFFFF);
    lengthHighAndFlags = std::uint8_t((lengthHighAndFlags & 0x7F) | ((length >> 9) & 0x80));
  }

  // Name ids: 20 bits for players, 19 for events and sites, 18 for rounds.
  std::uint32_t GetWhite() const { return whiteId | (std::uint32_t(playerHigh >> 4) << 16); }
  std::uint32_t GetBlack() const { return blackId | (std::uint32_t(playerHigh & 0x0F) << 16); }
  std::uint32_t GetEvent() const { return eventId | (std::uint32_t(otherHigh >> 5) << 16); }
  std::uint32_t GetSite() const { return siteId | (std::uint32_t((otherHigh >> 2) & 7) << 16); }
  std::uint32_t GetRound() const { return roundId | (std::uint32_t(otherHigh & 3) << 16); }
  void SetWhite(std::uint32_t id) {
    whiteId = std::uint16_t(id);
    playerHigh = std::uint8_t((playerHigh & 0x0F) | (((id >> 16) & 0x0F) << 4));
  }
  void SetBlack(std::uint32_t id) {
    blackId = std::uint16_t(id);
    playerHigh = std::uint8_t((playerHigh & 0xF0) | ((id >> 16) & 0x0F));
  }
  void SetEvent(std::uint32_t id) {
    eventId = std::uint16_t(id);
    otherHigh = std::uint8_t((otherHigh & 0x1F) | (((id >> 16) & 7) << 5));
  }
  void SetSite(std::uint32_t id) {
    siteId = std::uint16_t(id);
    otherHigh = std::uint8_t((otherHigh & 0xE3) | (((id >> 16) & 7) << 2));
  }
  void SetRound(std::uint32_t id) {
    roundId = std::uint16_t(id);
    otherHigh = std::uint8_t((otherHigh & 0xFC) | ((id >> 16) & 3));
  }
  // The id of the name of a type (0 White player, 1 event, 2 site, 3 round);
  // Black is reached through GetBlack.
  std::uint32_t GetNameId(unsigned nameType) const;

  // ECO code number (0 none).
  std::uint16_t GetEcoCode() const { return ecoCode; }
  void SetEcoCode(std::uint16_t v) { ecoCode = v; }

  // Dates: the game date in bits 0-19, the event date delta-coded above.
  PackedDate GetDate() const { return dates & 0xFFFFF; }
  void SetDate(PackedDate d) { dates = (dates & 0xFFF00000u) | (d & 0xFFFFF); }
  unsigned GetYear() const { return dateYear(GetDate()); }
  PackedDate GetEventDate() const;
  void SetEventDate(PackedDate date);

  // Rating words: bits 0-11 rating, bits 12-15 rating type.
  std::uint16_t GetWhiteRatingWord() const { return whiteRating; }
  std::uint16_t GetBlackRatingWord() const { return blackRating; }
  void SetWhiteRatingWord(std::uint16_t w) { whiteRating = w; }
  void SetBlackRatingWord(std::uint16_t w) { blackRating = w; }
  unsigned GetWhiteRating() const { return whiteRating & 0x0FFF; }
  unsigned GetBlackRating() const { return blackRating & 0x0FFF; }
  unsigned GetWhiteRatingType() const { return whiteRating >> 12; }
  unsigned GetBlackRatingType() const { return blackRating >> 12; }
  void SetWhiteRating(unsigned r) {
    whiteRating = std::uint16_t((whiteRating & 0xF000) | (r & 0x0FFF));
  }
  void SetBlackRating(unsigned r) {
    blackRating = std::uint16_t((blackRating & 0xF000) | (r & 0x0FFF));
  }
  void SetWhiteRatingType(unsigned t) {
    whiteRating = std::uint16_t((whiteRating & 0x0FFF) | ((t & 0xF) << 12));
  }
  void SetBlackRatingType(unsigned t) {
    blackRating = std::uint16_t((blackRating & 0x0FFF) | ((t & 0xF) << 12));
  }

  // Final material and stored opening line.
  std::uint32_t GetMaterial() const { return materialWord & 0xFFFFFF; }
  void SetMaterial(std::uint32_t m) {
    materialWord = (materialWord & 0xFF000000u) | (m & 0xFFFFFF);
  }
  unsigned GetStoredLine() const { return materialWord >> 24; }
  void SetStoredLine(unsigned n) {
    materialWord = (materialWord & 0xFFFFFF) | (std::uint32_t(n & 0xFF) << 24);
  }

  // Flag bits 0-21 (bits 16-21 live in lengthHighAndFlags).
  std::uint32_t GetFlags() const {
    return flags | (std::uint32_t(lengthHighAndFlags & 0x3F) << 16);
  }
  void SetFlags(std::uint32_t f) {
    flags = std::uint16_t(f & 0xFFFF);
    lengthHighAndFlags = std::uint8_t((lengthHighAndFlags & 0xC0) | ((f >> 16) & 0x3F));
  }
  bool GetFlag(unsigned bit) const { return bit < kFlagCount && ((GetFlags() >> bit) & 1); }
  void SetFlag(unsigned bit, bool on) {
    if (bit >= kFlagCount) return;
    const std::uint32_t f = GetFlags();
    SetFlags(on ? (f | (1u << bit)) : (f & ~(1u << bit)));
  }
  bool GetDeleted() const { return GetFlag(kFlagDeleted); }
  void SetDeleted(bool on) { SetFlag(kFlagDeleted, on); }
  // Clears flag bits 3-21, then sets the bit of each character of the text.
  void SetFlagLetters(const char* text);
  // Writes, in the order of `letters` (null: kFlagLetters), each letter whose
  // flag is set, then a NUL; answers their number.
  unsigned GetFlagLetters(char* out, const char* letters) const;

  // Result and count codes.
  unsigned GetResult() const { return countCodes >> 12; }
  void SetResult(unsigned r) {
    countCodes = std::uint16_t((countCodes & 0x0FFF) | ((r & 0xF) << 12));
  }
  unsigned GetNagCode() const { return (countCodes >> 8) & 0xF; }
  unsigned GetCommentCode() const { return (countCodes >> 4) & 0xF; }
  unsigned GetVariationCode() const { return countCodes & 0xF; }
  void SetNagCode(unsigned c) {
    countCodes = std::uint16_t((countCodes & 0xF0FF) | ((c & 0xF) << 8));
  }
  void SetCommentCode(unsigned c) {
    countCodes = std::uint16_t((countCodes & 0xFF0F) | ((c & 0xF) << 4));
  }
  void SetVariationCode(unsigned c) {
    countCodes = std::uint16_t((countCodes & 0xFFF0) | (c & 0xF));
  }
  unsigned GetNagCount() const { return kCountCodeValue[GetNagCode()]; }
  unsigned GetCommentCount() const { return kCountCodeValue[GetCommentCode()]; }
  unsigned GetVariationCount() const { return kCountCodeValue[GetVariationCode()]; }

  // Main-line length in half-moves (10 bits) and the pawn-home list.
  unsigned GetPlyCount() const { return plyCount; }
  void SetPlyCount(unsigned n) { plyCount = std::uint16_t(n & 0x3FF); }
  unsigned GetPawnHomeCount() const { return pawnHomeCount; }
  void SetPawnHomeCount(unsigned n) { pawnHomeCount = std::uint8_t(n & 0x3F); }

  // The 47-byte disk form. FromDisk caps ratings above 4000 at 4000 (keeping
  // the rating type) and a pawn-home count above 16 at 16, so that no reader
  // of the list runs past its 8 bytes.
  void ToDisk(std::uint8_t* out) const;
  void FromDisk(const std::uint8_t* in);

  // One line of the game list (storage/game_list_line.cpp), appended to out:
  // the format's letter codes with their widths filled from this entry and
  // the names; numberA and numberB are the codes f and g (the list's line
  // number and the game number). openingText, when not empty, stands for
  // the code O; flagSymbols is null or six characters shown in place of the
  // custom flag digits 1-6 (a NUL keeps the digit).
  void FormatListLine(std::string& out, std::uint32_t numberA, std::uint32_t numberB,
                      const NameBase& names, const char* format, const char* openingText,
                      const char* flagSymbols) const;
  void FormatListLineBasic(std::string& out, std::uint32_t numberA, std::uint32_t numberB,
                           const NameBase& names, const char* format,
                           const char* openingText) const {
    FormatListLine(out, numberA, numberB, names, format, openingText, nullptr);
  }
  // Through a stream at its position. WriteRecord answers ERROR_FileWrite when the write
  // fails; ReadRecord answers ERROR_FileRead when fewer than 47 bytes could be read.
  ErrorCode WriteRecord(FileStream& stream) const;
  ErrorCode ReadRecord(FileStream& stream);

  // Each of the five ids that is not below its type's number of names becomes
  // 0; ERROR_Corrupt when any id changed, else 0.
  ErrorCode FixNameIds(const NameBase& names);

  // Sorting (criteria: field codes ended by a code of 20 or more). Negative
  // when this entry sorts before b, 0 when no criterion separates them.
  std::int32_t CompareByCriteria(const IndexEntry& b, const std::uint32_t* criteria,
                                 const NameBase& names) const;
};
