// PositionBook: chess positions mapped to a text of opcode lines ("opcode
// value\n" each). One structure serves the ECO classification book (each
// position's text is "eco CODE [Name]\nmoves MOVETEXT\n") and the EPD files.
//
// Positions are keyed by their compact board in one string tree per piece
// count; a 65536-bit presence bitmap over the position hash answers most
// misses with one bit test, which matters because classification looks up
// every position of every game, stepping back from its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dynamic_string.h"
#include "core/error_codes.h"
#include "core/position.h"
#include "storage/string_tree.h"

// The longest EPD line kept: far beyond a position with its opcodes.
constexpr std::size_t kEpdMaxLineLength = std::size_t(1) << 20;

struct BookNode {
  char* key = nullptr;      // compact board (35 bytes and a NUL), owned by the tree
  std::uint32_t index = 0;  // in the book's insertion order
  std::string text;         // opcode lines
  std::uint8_t epSquare =
      NO_SQUARE;  // as inserted; the key keeps it only when a capture is possible
  BookNode* left = nullptr;
  BookNode* right = nullptr;
};

using PositionTree = StringTree<BookNode, &BookNode::key>;

class PositionBook {
 public:
  static constexpr int kTrees = 33;  // piece counts 0 to 32

  PositionBook();
  ~PositionBook();
  PositionBook(const PositionBook&) = delete;
  PositionBook& operator=(const PositionBook&) = delete;

  void SetFileName(const char* name) { fileName_ = name ? name : ""; }
  const std::string& FileName() const { return fileName_; }
  bool Modified() const { return modified_; }
  bool ReadOnly() const { return readOnly_; }
  std::uint32_t LineNumber() const { return lineNumber_; }
  std::uint32_t LowestPieceCount() const { return lowestPieceCount_; }
  std::uint32_t Size() const;  // positions, summed over the trees
  std::uint32_t Count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t CurrentIndex() const { return current_; }
  std::uint32_t FenBytesWritten() const { return fenBytesWritten_; }
  std::uint32_t OpcodeBytesWritten() const { return opcodeBytesWritten_; }

  // The text of the position: 0, or ERROR_NotFound.
  ErrorCode Find(const Position& pos, const char** text);
  // Appends the value of the position's first line "name value": 0, or ERROR_NotFound.
  ErrorCode FindOpcode(const Position& pos, const char* name, DynamicString* out);
  // After this, and until the next change, Find, FindOpcode and IndexOf
  // only read the book, so that several threads may look positions up at
  // once (the classification of a base's games on worker threads).
  void PrepareConcurrentLookups();
  // The "ce" value as "%+.2f" pawns from White's view, else the first of
  // eco, nic, pv, pm, bm, id: 0, or ERROR_NotFound.
  ErrorCode DisplayValue(const Position& pos, DynamicString* out);
  // Sets the position's text: 0 when new, ERROR_Exists when replaced.
  ErrorCode Insert(const Position& pos, const char* text);
  int IndexOf(const Position& pos);
  // Fills pos from the position at index: 0, ERROR_NotFound, or ERROR_Corrupt.
  ErrorCode GetPosition(Position* pos, std::uint32_t index) const;
  // Moves the current index one step, wrapping, and loads that position.
  ErrorCode StepPosition(Position* pos, bool forward);
  // Answers the index, or -1 (current index kept) when not below the count.
  int SetCurrentIndex(std::uint32_t index);
  // Removes each text's first line of that opcode; answers the texts changed.
  std::uint32_t StripOpcode(const char* name);

  // One line "CODE [Name]  MOVES\n" per opening under the prefix (one per
  // next code level for prefixes up to two characters).
  void EcoSummary(const char* prefix, DynamicString* out) const;
  // The same lines for the openings whose code, name or moves hold the text.
  void EcoFind(const char* text, DynamicString* out) const;

  // 0, ERROR_FileOpen, or ERROR_Corrupt with LineNumber() at the error.
  ErrorCode ReadEcoFile(const char* name);
  // 0 or ERROR_FileOpen; lines that are no FEN are reported on stderr.
  // Lines longer than kEpdMaxLineLength are reported and skipped too, so
  // that the memory of a read stays bounded whatever the file holds; the
  // book is then read-only, since writing it back would lose them.
  ErrorCode ReadEpdFile(const char* name);
  // Writes the file through "name.tmp", replacing the old file only when
  // every byte was written: 0, ERROR_FileOpen, ERROR_FileWrite or ERROR_Corrupt.
  ErrorCode WriteEpdFile(const char* name);

 private:
  BookNode* Lookup(const Position& pos);
  static std::uint32_t PiecesOf(const Position& pos) {
    return pos.pieceCount[WHITE] + pos.pieceCount[BLACK];
  }

  std::unique_ptr<PositionTree> trees_[kTrees];
  bool modified_ = false;
  bool readOnly_ = false;
  std::string fileName_;
  std::uint32_t lineNumber_ = 0;
  std::vector<BookNode*> nodes_;
  std::uint32_t current_ = 0;
  std::uint32_t lowestPieceCount_ = 32;
  std::vector<std::uint8_t> presence_;  // 8192 bytes from the first insertion
  std::uint32_t fenBytesWritten_ = 0;
  std::uint32_t opcodeBytesWritten_ = 0;
  std::uint32_t insertions_[kTrees + 1] = {};
};
