// The opening and player reports: what the games of the database filter
// played from the position the current game shows, with their results,
// players, ECO groups, themes and final material, and the sections the
// scripts lay out from them. Texts come in the four mark-ups of
// core/text_format.h (`ko_report format` names them text, html, latex and
// ctext).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/packed_date.h"
#include "core/text_format.h"

struct Game;
class PositionBook;

constexpr std::uint32_t kReportMaxLines = 100000;
constexpr std::uint32_t kReportMaxTableLines = 10000;
constexpr std::uint32_t kReportMaxBasePlies = 100;
constexpr std::uint32_t kReportStoredMoves = 36;
constexpr std::uint32_t kReportThemes = 10;
constexpr std::uint32_t kReportThemeMoves = 20;
constexpr std::uint32_t kReportMaterialClasses = 8;
constexpr std::uint32_t kReportSanSize = 10;

// One stored game of a report.
struct ReportLine {
  std::string white, black, site;
  std::uint32_t gameNumber = 0;  // 1-based
  std::uint32_t whiteId = 0, blackId = 0;
  std::uint16_t whiteElo = 0, blackElo = 0;
  std::uint16_t sortKey = 0;  // average rating
  PackedDate date = 0;
  std::uint8_t result = 0;
  std::uint32_t moves = 0;
  std::uint16_t eco = 0;
  bool endsEarly = false;
  std::uint32_t moveOrderId = 0;
  std::uint32_t storedCount = 0;
  char stored[kReportStoredMoves][kReportSanSize] = {};
  std::uint32_t noteNumber = 0;
  ReportLine* noteLink = nullptr;  // the note chain of a theory row
  std::uint32_t divergencePly = 0;
  std::uint32_t themes[kReportThemes] = {};
  std::uint32_t reportPly = 0;
  std::uint8_t endMaterial = 0;
};

// The class 0-7 of a final material signature: bit 0 minor pieces, bit 1
// rooks, bit 2 queens on either side.
std::uint8_t endMaterialClass(std::uint32_t materialSignature);

// Theme flags of a position's board (66 piece codes), bit i for theme i.
std::uint32_t positionThemes(const std::uint8_t* board);

// A SAN text without '-' and '='.
std::string reportMoveText(const char* san);

class OpeningReport {
 public:
  // Reads the base line from the game's location (left as it was) and the
  // ECO text of its deepest position the book knows (book may be null).
  OpeningReport(int baseNumber, const char* kind, Game& game, const PositionBook* book);

  int baseNumber;
  std::string kind;
  std::string baseKey;  // the slot's database when the report was made
  TextFormat format = TextFormat::Plain;
  std::uint32_t maxTableGames = kReportMaxTableLines;
  std::uint32_t maxGames = kReportMaxLines;
  std::string excludedMove;  // without '-' and '='; empty for none

  std::vector<std::string> baseLine;  // first move first
  std::string ecoText;
  bool whiteToMove = true;

  std::uint32_t reportGames = 0;
  std::uint32_t resultCounts[4] = {};
  std::uint32_t tableGames = 0;
  std::uint32_t tableResults[4] = {};
  std::uint32_t themeCounts[kReportThemes] = {};
  std::uint32_t reportMaterial[kReportMaterialClasses] = {};
  std::uint32_t allMaterial[kReportMaterialClasses] = {};

  std::vector<std::unique_ptr<ReportLine>> lines;

  // A line of the game at the report position (its location is kept).
  std::unique_ptr<ReportLine> MakeLine(Game& game, std::uint32_t gameNumber,
                                       std::uint32_t extraMoves) const;
  // Counts the line and stores it (or drops it); true when it replaced one.
  bool AddLine(std::unique_ptr<ReportLine> line);
  // The id of the game's move order to the report position; 0 when full.
  std::uint32_t AddMoveOrder(Game& game);
  // The same in two steps: the move order's text (which only reads the
  // report, so that it may be made on another thread), then its id.
  std::string MoveOrderText(Game& game) const;
  std::uint32_t AddMoveOrderText(const std::string& order);
  void CountEndMaterial(std::uint32_t materialSignature, bool added);

  // Sections.
  std::string WriteLine(bool withExcluded) const;
  std::string WriteGame(const ReportLine& line, bool fullDate, bool forceMoves) const;
  std::string WriteBest(char kind, std::uint32_t count) const;
  std::string WritePlayers(bool black, std::uint32_t count) const;
  std::string WriteEco(std::uint32_t count) const;
  std::string WriteMoveOrders(std::uint32_t count) const;
  std::string WriteThemes(const char* title, const char* const names[kReportThemes]) const;
  std::string WriteEndMaterial(const char* reportLabel, const char* allLabel) const;
  // {average, count, percentage, performance} over White's or Black's ratings.
  void EloStats(bool black, std::uint32_t out[4]) const;
  std::uint32_t MoveOrderCount() const { return std::uint32_t(moveOrders_.size()); }

  // The theory table: the lines the table may hold, the rows it shows by
  // default, and the table with its notes (rows, notes and the lines' order
  // are rebuilt each time).
  std::uint32_t TableLineCount() const;
  std::uint32_t DefaultRows() const;
  void ClearNotes();
  std::string Print(std::uint32_t wantedRows, const char* title, const char* comment);

 private:
  struct MoveOrder {
    std::uint32_t id;
    std::uint32_t games;
    std::string text;
  };
  std::string Escape(const std::string& text) const;
  std::string Move(const std::string& san) const;
  std::string SelectRun(const std::string& what) const;
  struct Row {
    ReportLine* line;
    std::uint32_t games;
    std::uint32_t halfPoints;  // White's
  };
  void PrepareTable(std::uint32_t wantedRows);
  std::string TableRow(std::size_t r);
  std::string ScoreHeader() const;
  std::string MoveNumber(std::uint32_t index, bool always) const;
  std::uint32_t MarkNotes(const Row& row, std::uint32_t k);
  std::string WriteNotes() const;

  std::vector<Row> rows_;
  std::uint32_t noteCounter_ = 0;

  std::vector<MoveOrder> moveOrders_;                       // games descending, then text
  std::unordered_map<std::string, std::uint32_t> orderAt_;  // text -> place in moveOrders_
  // When full: the lines' sort keys (high half) and places (low half), a
  // min-heap.
  std::vector<std::uint64_t> lowHeap_;
};
