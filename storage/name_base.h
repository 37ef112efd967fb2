// NameBase: the player, event, site and round names of a database, stored
// once per database in the name file (base name + ".kn4") and referred to by
// id from the index entries. Per name type it keeps an id table (id to node)
// and a NameTree keyed by the name's bytes. Ids are given in the order in
// which names are added and never change while the name base lives. AddName
// and AddNames (which saving a game calls with its five names) find names
// through a hash index kept beside the trees (the trees give the name file
// its order).
//
// Name file, big-endian:
//
// | offset | size  | content                                              |
// |--------|-------|------------------------------------------------------|
// | 0      | 8     | magic "Kord.kn" and a NUL                            |
// | 8      | 4     | timeStamp                                            |
// | 12     | 4 x 3 | count of players, events, sites, rounds              |
// | 24     | 4 x 3 | maxFrequency of players, events, sites, rounds       |
// | 36     |       | name records: players, then events, sites, rounds    |
//
// The records of a type follow in ascending key order (see string_tree.h),
// each front-coded against the one before:
//
// | field     | size                                                        |
// |-----------|-------------------------------------------------------------|
// | id        | 3 bytes when the type's count is above 65535, else 2        |
// | frequency | 3 bytes when maxFrequency > 65535, 2 when >= 256, else 1    |
// | length    | 1: the length of the name                                   |
// | prefix    | 1: bytes shared with the name before (not in the first one) |
// | rest      | length - prefix bytes                                       |
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_codes.h"
#include "storage/string_tree.h"

class FileStream;

constexpr std::uint32_t kNamePlayer = 0;
constexpr std::uint32_t kNameEvent = 1;
constexpr std::uint32_t kNameSite = 2;
constexpr std::uint32_t kNameRound = 3;
constexpr std::uint32_t kNameTypes = 4;
constexpr std::uint32_t kNameTypeNone = 99;  // nameTypeFromWord: no type
// The greatest number of names per type, so that every id fits its 20, 19,
// 19 or 18 bits of an index entry.
constexpr std::uint32_t kNameTypeLimit[kNameTypes] = {1048575, 524287, 524287, 262143};
constexpr std::uint32_t kMaxNameLength = 255;
constexpr unsigned kNameFileHeaderSize = 36;
constexpr const char* kNameFileMagic = "Kord.kn";
constexpr const char* kNameFileSuffix = ".kn4";

// One name.
struct NameNode {
  char* name;                // owned by the tree, at most 255 bytes
  std::uint32_t id;          // id within its type
  std::uint32_t frequency;   // games that use the name
  std::uint32_t firstDate;   // players: first and last game date (PackedDate),
  std::uint32_t lastDate;    //   kept by the name commands, 0 when added
  std::uint16_t peakRating;  // players: highest rating seen, 0 when added
  char country[4];           // cached country code, empty when added
  std::uint8_t photo;        // 0 when added
  NameNode* left;
  NameNode* right;  // in list mode: the next node
};

using NameTree = StringTree<NameNode, &NameNode::name>;

class NameBase {
 public:
  std::string fileName;  // base file name without extension
  char magic[8] = "Kord.kn";
  std::uint32_t timeStamp = 0;
  std::uint32_t count[kNameTypes] = {};
  std::uint32_t maxFrequency[kNameTypes] = {};
  std::vector<NameNode*> idTable[kNameTypes];  // size() is the capacity
  NameTree tree[kNameTypes];
  NameNode* mostFrequent[kNameTypes] = {};  // set by frequency recounts, else null
  std::uint8_t sortDescending = 0;          // reverses every index sort comparison
  std::unique_ptr<FileStream> file;         // the name file while it is read or written

  // Empty: no names, magic "Kord.kn", timeStamp 0, sortDescending 0,
  // fileName empty.
  NameBase();
  ~NameBase();
  NameBase(const NameBase&) = delete;
  NameBase& operator=(const NameBase&) = delete;

  // Closes an open file and frees every name and table: empty again, as
  // a new name base.
  void Clear();

  // Reads fileName + suffix (".kn4") into the name base, replacing any names
  // it held. ERROR_FileOpen, ERROR_BadMagic, ERROR_FileRead, ERROR_Corrupt:
  // truncated, counts above the type limits, an id not below the count or
  // given twice, a prefix longer than the name or the name before, a NUL in a
  // name, names out of order. On failure no names are kept (fileName stays).
  ErrorCode ReadFile(const char* suffix);
  // Opens fileName + suffix for reading and reads the 36-byte header into
  // magic, timeStamp, count and maxFrequency: ERROR_FileOpen, ERROR_BadMagic,
  // ERROR_Corrupt a count above its type's limit (the file then closed).
  ErrorCode ReadHeader(const char* suffix);
  // Writes fileName + ".kn4" whole: to fileName + ".kn4.tmp", then moved over
  // the old file, so a failure leaves the old file as it was. ERROR_FileOpen when the
  // file cannot be created, ERROR_FileWrite when a write, flush, close or the move fails.
  ErrorCode WriteFile();
  // Writes the 36-byte header at the start of the open file: ERROR_FileNotOpen without an
  // open file, ERROR_FileWrite when the write fails.
  ErrorCode WriteHeader();

  // Exact byte comparison: 0 with the id, or ERROR_NotFound.
  ErrorCode FindExact(std::uint32_t type, const char* name, std::uint32_t* id);
  // The id of the name, added when absent (cut to 255 bytes; new names get
  // the next id, frequency 0): 0, or ERROR_Full for a new name when the type
  // is full (a name it holds still gets its id).
  ErrorCode AddName(std::uint32_t type, const char* name, std::uint32_t* id);
  // AddName for n names at once (the five of a saved game), in order: ids[i]
  // and nodes[i] for each name. The names' hash slots and nodes are fetched
  // together, so that their cache misses overlap instead of following one
  // another. *done is how many names got their ids: n with 0, or the index of
  // the first name refused with ERROR_Full (the names after it are not added).
  ErrorCode AddNames(std::size_t n, const std::uint32_t* types, const char* const* names,
                     std::uint32_t* ids, NameNode** nodes, std::size_t* done);
  // Ids of at most max names of the type that start with the prefix, in name
  // order; answers how many.
  std::uint32_t FindPrefix(std::uint32_t type, const char* prefix, std::uint32_t max,
                           std::uint32_t* ids);
  // Enlarges the type's id table by extra slots, keeping its contents.
  void GrowIdTable(std::uint32_t type, std::uint32_t extra);

  // The node or name text of an id; null / "" for an id not below the count.
  NameNode* GetNode(std::uint32_t type, std::uint32_t id) const;
  const char* GetName(std::uint32_t type, std::uint32_t id) const;

 private:
  // The nodes of a type and their names, in large chunks that live as long
  // as the names (the trees own neither). Each node starts a cache line; a
  // node's handle is its chunk and line, which the hash index keeps in 24
  // bits.
  struct NodeArena {
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    std::vector<unsigned char*> starts;  // each chunk's first cache line
    std::vector<std::uint32_t> used;     // bytes taken of each chunk
  };
  NodeArena arena_[kNameTypes];
  // A zeroed node of the type with a copy of the name's first length bytes
  // behind it; *handle is where it lies in the type's arena.
  NameNode* NewNode(std::uint32_t type, const char* name, std::size_t length,
                    std::uint32_t* handle);
  NameNode* NodeAt(std::uint32_t type, std::uint32_t handle) const;

  // A type's hash index: open addressing over `slots`, a power of two in
  // size and at most half full. A slot is 4 bytes: the node's handle plus 1
  // in the low 24 bits (0: a free slot) and the top 8 bits of the name's hash
  // above them, so that a lookup reads a node only when its name is most
  // likely the one sought. Small slots keep the index of 60,000 players in
  // half a megabyte. It holds `names` names; when that falls behind the count
  // (names read from the file), AddName rebuilds it from the arena. Whatever
  // frees or renames nodes must empty it (FreeNames does).
  struct HashIndex {
    std::vector<std::uint32_t> slots;
    std::uint32_t names = 0;
  };
  HashIndex hashIndex[kNameTypes];
  // Per type, the node AddName answered last: GetNode gives it without the
  // id table, as saving a game raises the frequency of the names it just
  // looked up. Written only by AddName and AddNames; null when the names are
  // freed.
  NameNode* recent_[kNameTypes] = {};

  // The node of a name in the type's hash index, or null.
  NameNode* FindHashed(std::uint32_t type, std::uint32_t hash, const char* name,
                       std::size_t length) const;
  // Adds a name that the hash index does not hold: ERROR_Full when the type is full.
  ErrorCode AddAbsent(std::uint32_t type, std::uint32_t hash, const char* name, std::size_t length,
                      NameNode** node);
  // The slot to read first for a hash (the index is not empty).
  const std::uint32_t* FirstSlot(std::uint32_t type, std::uint32_t hash) const;
  void ForgetHashIndex(std::uint32_t type);
  void RebuildHashIndex(std::uint32_t type);
  void HashInsert(std::uint32_t type, std::uint32_t hash, std::uint32_t handle);
  void FreeNames();
  ErrorCode ReadRecords();
  void CloseFile();
};

// The type of a word: 0-3 for player, event, site, round (a prefix of the
// word first, then a text that begins with it; case-blind, blanks skipped),
// 99 when none.
std::uint32_t nameTypeFromWord(const char* text);
