/*
 * Keeps chess positions with their opcode text, filled from an ECO classification file or an EPD
 * file and written back as EPD. Both readers turn their input into opcode lines and pass them to
 * Insert, which puts the node in the tree for its piece count, appends it to nodes_ and sets its
 * presence bit. Lookups by position test that bit before searching the tree, while stepping,
 * summaries, stripping and writing walk nodes_ and so follow insertion order. A node's index is
 * its place in nodes_, so that vector may only grow at its end.
 */
#include "storage/position_book.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/eco_code.h"
#include "core/file_stream.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"
#include "core/white_space.h"

namespace {

constexpr std::size_t kKeySize = 36;  // compact board and its NUL
// 8192 bytes are 65536 bits, one for each value of the low 16 bits of the hash; the mask 0x1FFF in
// Lookup and Insert must change together with this size.
constexpr std::size_t kPresenceBytes = 8192;

// Start of the value of the text's first line "name value", or null.
const char* findOpcodeLine(const char* text, const char* name, const char** end) {
  const std::size_t n = std::strlen(name);
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
    if (!*p) break;
    const char* lineEnd = std::strchr(p, '\n');
    if (!lineEnd) lineEnd = p + std::strlen(p);
    // The blank after the name is part of the match, so "eco" does not find a line starting with
    // "ecox", and a line holding the name alone counts as absent.
    if (std::strncmp(p, name, n) == 0 && p[n] == ' ') {
      // The end is the line's '\n' or the text's NUL, not included in the value; callers must cut
      // there, since the returned pointer runs on into the later lines.
      if (end) *end = lineEnd;
      return p + n + 1;
    }
    p = lineEnd;
  }
  return nullptr;
}

// The "eco" line's rest (code and bracketed name) and the "moves" value.
bool ecoParts(const std::string& text, std::string* ecoRest, std::string* moves) {
  const char* ecoEnd;
  const char* movesEnd;
  const char* eco = findOpcodeLine(text.c_str(), "eco", &ecoEnd);
  const char* mv = findOpcodeLine(text.c_str(), "moves", &movesEnd);
  if (!eco || !mv) return false;
  ecoRest->assign(eco, ecoEnd);
  moves->assign(mv, movesEnd);
  return true;
}

void appendEcoLine(DynamicString* out, const std::string& ecoRest, const std::string& moves) {
  out->Append3(ecoRest.c_str(), "  ", moves.c_str());
  out->AppendChar('\n');
}

}  // namespace

PositionBook::PositionBook() {
  for (auto& t : trees_) t = std::make_unique<PositionTree>(true);
  nodes_.reserve(1000);
}

PositionBook::~PositionBook() = default;

std::uint32_t PositionBook::Size() const {
  std::uint32_t n = 0;
  for (const auto& t : trees_) n += t->total;
  return n;
}

// Null covers both a position not in the book and one with more than 32 pieces. The cheap tests
// come first: an empty tree, no key with this first byte, then the presence bit. With low hash
// bits 0x1234 the byte is 0x246 and the bit is 4. A clear bit proves absence, but a set one may
// come from another position, so the tree decides.
BookNode* PositionBook::Lookup(const Position& pos) {
  const std::uint32_t pieces = PiecesOf(pos);
  if (pieces >= kTrees) return nullptr;
  std::uint8_t key[kKeySize];
  pos.WriteCompactBoard(key);
  PositionTree& tree = *trees_[pieces];
  if (tree.total == 0 || tree.bucketCounts[key[0]] == 0 || presence_.empty() ||
      !(presence_[(pos.hash >> 3) & 0x1FFF] & (1u << (pos.hash & 7))))
    return nullptr;
  return tree.Find(reinterpret_cast<const char*>(key));
}

void PositionBook::PrepareConcurrentLookups() {
  // A tree still in list form is sorted into its tree form at its first
  // lookup: done here, once, instead.
  for (auto& t : trees_)
    if (t->total != 0) t->ToTrees();
}

ErrorCode PositionBook::Find(const Position& pos, const char** text) {
  BookNode* n = Lookup(pos);
  if (!n) return ERROR_NotFound;
  // The pointer leads into the node's own string, so it holds only until Insert or StripOpcode
  // changes that text.
  if (text) *text = n->text.c_str();
  return OK;
}

ErrorCode PositionBook::FindOpcode(const Position& pos, const char* name, DynamicString* out) {
  BookNode* n = Lookup(pos);
  if (!n) return ERROR_NotFound;
  const char* end;
  const char* v = findOpcodeLine(n->text.c_str(), name, &end);
  if (!v) return ERROR_NotFound;
  out->Append(std::string(v, end).c_str());
  return OK;
}

ErrorCode PositionBook::DisplayValue(const Position& pos, DynamicString* out) {
  BookNode* n = Lookup(pos);
  if (!n) return ERROR_NotFound;
  const char* end;
  if (const char* ce = findOpcodeLine(n->text.c_str(), "ce", &end)) {
    // The value is in hundredths of a pawn from the side to move's view, hence the sign change for
    // Black: "ce 35" with Black to move is shown as "-0.35".
    double pawns = std::atof(std::string(ce, end).c_str()) / 100.0;
    if (pos.sideToMove == BLACK) pawns = -pawns;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.2f", pawns);
    out->Append(buf);
    return OK;
  }
  for (const char* op : {"eco", "nic", "pv", "pm", "bm", "id"}) {
    if (const char* v = findOpcodeLine(n->text.c_str(), op, &end)) {
      out->Append(std::string(v, end).c_str());
      return OK;
    }
  }
  return ERROR_NotFound;
}

// A position already in the book keeps its node and index and only has its text and en passant
// square replaced, so ERROR_Exists still means that the new text was stored. A null text is stored
// as an empty one.
ErrorCode PositionBook::Insert(const Position& pos, const char* text) {
  const std::uint32_t pieces = PiecesOf(pos);
  if (pieces >= kTrees) return ERROR_PieceCount;
  std::uint8_t key[kKeySize];
  pos.WriteCompactBoard(key);
  BookNode* n = nullptr;
  const ErrorCode err = trees_[pieces]->Insert(reinterpret_cast<const char*>(key), &n);
  // Only a new node gets an index, a place in nodes_ and a presence bit. Without the bit, Lookup
  // would miss a position that the tree holds.
  if (err == OK) {
    n->index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(n);
    if (presence_.empty()) presence_.assign(kPresenceBytes, 0);
    presence_[(pos.hash >> 3) & 0x1FFF] |= static_cast<std::uint8_t>(1u << (pos.hash & 7));
  }
  n->text = text ? text : "";
  n->epSquare = pos.epSquare;
  modified_ = true;
  if (pieces < lowestPieceCount_) lowestPieceCount_ = pieces;
  // Replacements count here too, so these counters can exceed Count(); the last element is the sum
  // over all piece counts.
  ++insertions_[pieces];
  ++insertions_[kTrees];
  return err == OK ? OK : ERROR_Exists;
}

int PositionBook::IndexOf(const Position& pos) {
  BookNode* n = Lookup(pos);
  return n ? static_cast<int>(n->index) : -1;
}

ErrorCode PositionBook::GetPosition(Position* pos, std::uint32_t index) const {
  if (nodes_.empty() || index >= nodes_.size()) return ERROR_NotFound;
  const BookNode* n = nodes_[index];
  Position tmp;
  tmp.Init();
  if (tmp.ReadCompactBoard(reinterpret_cast<const std::uint8_t*>(n->key)) != OK)
    return ERROR_Corrupt;
  // The square comes from the node because the key keeps it only when a capture is possible.
  tmp.epSquare = n->epSquare;
  tmp.legalMoves.count = 0;
  // Through the FEN so that every derived field is rebuilt.
  char fen[100];
  tmp.WriteFen(fen, 2);
  return pos->ReadFen(fen) == OK ? OK : ERROR_Corrupt;
}

ErrorCode PositionBook::StepPosition(Position* pos, bool forward) {
  if (nodes_.empty()) return ERROR_NotFound;
  const std::uint32_t count = Count();
  // Brings an index left beyond the end back to the last position before stepping.
  if (current_ >= count) current_ = count - 1;
  // Adding count - 1 steps back without going below zero in unsigned arithmetic: with 5 positions,
  // index 0 goes back to (0 + 4) % 5 = 4, and index 4 goes forward to 0.
  current_ = forward ? (current_ + 1) % count : (current_ + count - 1) % count;
  return GetPosition(pos, current_);
}

int PositionBook::SetCurrentIndex(std::uint32_t index) {
  if (index >= nodes_.size()) return -1;
  current_ = index;
  return static_cast<int>(index);
}

std::uint32_t PositionBook::StripOpcode(const char* name) {
  std::uint32_t changed = 0;
  for (BookNode* n : nodes_) {
    const char* end;
    const char* v = findOpcodeLine(n->text.c_str(), name, &end);
    if (!v) continue;
    // Steps back from the value over the blank and the name to the start of the line. For "ce
    // 35\nbm e4\n" and "ce", the value is at 3, so start is 0; stop is 5, then 6 with the line
    // end, and "bm e4\n" remains.
    const std::size_t start = static_cast<std::size_t>(v - n->text.c_str()) - std::strlen(name) - 1;
    std::size_t stop = static_cast<std::size_t>(end - n->text.c_str());
    if (stop < n->text.size()) ++stop;  // its line end
    n->text.erase(start, stop - start);
    ++changed;
  }
  if (changed) modified_ = true;
  return changed;
}

void PositionBook::EcoSummary(const char* prefix, DynamicString* out) const {
  const std::size_t len = std::strlen(prefix);
  std::string last;
  std::string ecoRest, moves;
  for (const BookNode* n : nodes_) {
    if (!ecoParts(n->text, &ecoRest, &moves)) continue;
    if (ecoRest.compare(0, len, prefix) != 0) continue;
    if (len <= 2) {
      // Only the first entry of each code one level below the prefix.
      std::size_t shared = 0;
      while (shared < last.size() && shared < ecoRest.size() && last[shared] == ecoRest[shared])
        ++shared;
      // Entries are compared with the last one printed. Under the prefix "B", after "B20" the
      // entry "B21" shares two characters and is skipped, while "B30" shares one and is printed.
      // This gives one line per group only while entries of a group follow each other in the book.
      if (!last.empty() && shared >= len + 1) continue;
    }
    appendEcoLine(out, ecoRest, moves);
    last = ecoRest;
  }
}

void PositionBook::EcoFind(const char* text, DynamicString* out) const {
  std::string ecoRest, moves;
  for (const BookNode* n : nodes_) {
    if (!ecoParts(n->text, &ecoRest, &moves)) continue;
    const char* from = findOpcodeLine(n->text.c_str(), "eco", nullptr);
    // The search starts at the code and runs to the end of the whole text, which is how it reaches
    // the name and the moves as well; it is case-sensitive.
    if (!std::strstr(from, text)) continue;
    appendEcoLine(out, ecoRest, moves);
  }
}

// The file ending between entries is the normal end; ending inside one is ERROR_Corrupt. Entries
// inserted before an error stay in the book.
ErrorCode PositionBook::ReadEcoFile(const char* name) {
  FileStream fs;
  if (fs.Open(name, FMODE_Read) != OK) return ERROR_FileOpen;
  readOnly_ = true;
  lineNumber_ = 1;
  auto get = [&fs]() { return fs.ReadByte(); };
  for (;;) {
    std::int32_t c = get();
    if (c < 0) return OK;
    if (c == '\n') {
      ++lineNumber_;
      continue;
    }
    if (c == '#') {
      while ((c = get()) >= 0 && c != '\n') {
      }
      if (c < 0) return OK;
      ++lineNumber_;
      continue;
    }
    // Skips blanks and whatever else stands between entries until a code letter turns up.
    if (c < 'A' || c > 'E') continue;
    // The code: letter, two digits, an optional sub-letter and digit 1-4.
    char code[8] = {static_cast<char>(c), 0};
    for (int i = 1; i <= 2; ++i) {
      c = get();
      if (c < '0' || c > '9') return ERROR_Corrupt;
      code[i] = static_cast<char>(c);
    }
    c = get();
    if (c >= 'a' && c <= 'z') {
      code[3] = static_cast<char>(c);
      c = get();
      if (c >= '1' && c <= '4') code[4] = static_cast<char>(c);
    }
    char normal[kEcoTextSize];
    ecoToString(ecoFromString(code), normal, true);
    // The name, between the next two double quotes.
    while ((c = get()) >= 0 && c != '"') {
    }
    if (c < 0) return ERROR_Corrupt;
    std::string ecoName;
    while ((c = get()) >= 0 && c != '"') ecoName.push_back(static_cast<char>(c));
    if (c < 0) return ERROR_Corrupt;
    // The move text, to the next '*', its line ends as single blanks.
    std::string movesText;
    while ((c = get()) >= 0 && c != '*') {
      // The moves are stored as one opcode line, so a line end kept here would cut the value short
      // for findOpcodeLine. "1. e4\n  c5 *" becomes "1. e4 c5 ".
      if (c == '\n') {
        ++lineNumber_;
        c = ' ';
      }
      if (c == ' ' && !movesText.empty() && movesText.back() == ' ') continue;
      movesText.push_back(static_cast<char>(c));
    }
    if (c < 0) return ERROR_Corrupt;
    Position pos;
    pos.SetStandardStart();
    // The key is the position after the last move, so two openings that transpose into each other
    // share one node, and the later entry's text remains.
    if (pos.PlayMoveText(movesText.c_str()) != OK) return ERROR_Corrupt;
    std::size_t first = 0;
    while (first < movesText.size() && isWhiteSpace(movesText[first])) ++first;
    const std::string text = std::string("eco ") + normal + " [" + ecoName + "]\nmoves " +
                             movesText.substr(first) + "\n";
    Insert(pos, text.c_str());
  }
}

ErrorCode PositionBook::ReadEpdFile(const char* name) {
  FileStream fs;
  if (fs.Open(name, FMODE_Read) != OK) return ERROR_FileOpen;
  // Read-write when the file may be written; otherwise it is kept read-only.
  readOnly_ = ::access(name, W_OK) != 0;
  lineNumber_ = 1;
  std::string line;
  bool more = true;
  while (more) {
    line.clear();
    std::int32_t c;
    bool tooLong = false;
    while ((c = fs.ReadByte()) >= 0 && c != '\n') {
      if (c == '\r') continue;
      if (line.size() < kEpdMaxLineLength)
        line.push_back(static_cast<char>(c));
      else
        tooLong = true;  // read through to its end, but not kept
    }
    more = c >= 0;
    // A last line without a line end is still read; only an empty remainder stops the loop here.
    if (!more && line.empty()) break;
    if (tooLong) {
      // No EPD line is this long: it is skipped like a line that is no FEN,
      // and the book is not to be written back over the file, which would
      // lose it.
      std::fprintf(stderr, "Error reading line: %u\n", lineNumber_);
      readOnly_ = true;
      ++lineNumber_;
      continue;
    }
    // The four FEN fields, then the opcodes.
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    const char* fieldsStart = p;
    for (int f = 0; f < 4 && *p; ++f) {
      while (*p && *p != ' ' && *p != '\t') ++p;
      while (*p == ' ' || *p == '\t') ++p;
    }
    const std::string fen(fieldsStart, p);
    Position pos;
    pos.Init();
    if (pos.ReadFen(fen.c_str()) != OK) {
      std::fprintf(stderr, "Error reading line: %u\n", lineNumber_);
      ++lineNumber_;
      continue;
    }
    while (*p == ';' || *p == ' ' || *p == '\t') ++p;
    std::string text;
    while (*p) {
      while (*p == ';' || *p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      while (*p && *p != ';') {
        // "\s" stands for a semicolon, which would otherwise end the opcode, and a backslash
        // before another character yields that character. `ce 35; id "a\sb";` becomes the lines
        // `ce 35` and `id "a;b"`.
        if (*p == '\\' && p[1]) {
          text.push_back(p[1] == 's' ? ';' : p[1]);
          p += 2;
        } else {
          text.push_back(*p++);
        }
      }
      text.push_back('\n');
    }
    Insert(pos, text.c_str());
    ++lineNumber_;
  }
  // Insert has set this flag for each line read, though the book still only mirrors the file.
  modified_ = false;
  // Stands on the last position, so the first step forward wraps to index 0.
  current_ = nodes_.empty() ? 0 : Count() - 1;
  return fs.DataError() == OK ? OK : ERROR_FileRead;
}

// Writes positions in insertion order. The byte counters and modified_ change only after the
// replacement succeeds, so a failed write leaves the book marked as modified.
ErrorCode PositionBook::WriteEpdFile(const char* name) {
  const std::string tmpName = std::string(name) + ".tmp";
  FILE* f = openUtf8File(tmpName.c_str(), "w");
  if (!f) return ERROR_FileOpen;
  std::uint32_t fenBytes = 0, opBytes = 0;
  bool ok = true;
  auto put = [&](const std::string& s, std::uint32_t* counter) {
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) ok = false;
    *counter += static_cast<std::uint32_t>(s.size());
  };
  for (const BookNode* n : nodes_) {
    Position pos;
    if (GetPosition(&pos, n->index) != OK) {
      std::fclose(f);
      removeUtf8File(tmpName.c_str());
      return ERROR_Corrupt;
    }
    char fen[100];
    pos.WriteFen(fen, 2);
    put(fen, &fenBytes);
    std::string ops;
    const char* p = n->text.c_str();
    while (*p) {
      while (*p == ' ') ++p;
      if (!*p) break;
      if (*p == '\n') {
        ++p;
        continue;
      }
      ops.push_back(' ');
      for (; *p && *p != '\n'; ++p) {
        // The reverse of the unescaping in ReadEpdFile: the backslash must be doubled too, or a
        // text holding a literal "\s" would come back as a semicolon.
        if (*p == ';')
          ops += "\\s";
        else if (*p == '\\')
          ops += "\\\\";
        else
          ops.push_back(*p);
      }
      if (*p == '\n') {
        ops.push_back(';');
        ++p;
      }
    }
    ops.push_back('\n');
    put(ops, &opBytes);
  }
  // Buffered output may fail only when it is flushed or closed, so both results are checked before
  // the old file is replaced.
  if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
  if (std::fclose(f) != 0) ok = false;
  if (!ok || replaceUtf8File(tmpName.c_str(), name) != OK) {
    removeUtf8File(tmpName.c_str());
    return ERROR_FileWrite;
  }
  fenBytesWritten_ = fenBytes;
  opcodeBytesWritten_ = opBytes;
  modified_ = false;
  return OK;
}
