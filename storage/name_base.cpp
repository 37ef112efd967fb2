#include "storage/name_base.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/big_endian.h"
#include "core/file_stream.h"
#include "core/string_helpers.h"
#include "core/utf8_file.h"

namespace {

constexpr std::uint32_t kIdTableGrowth = 1000;  // slots added when AddName finds the table full
constexpr std::uint32_t kReadSlack = 10;        // extra slots after reading a name file
constexpr std::uint32_t kRebuildDepth = 30;     // AddName rebalances a deeper tree

// Header offsets (see the table in name_base.h).
constexpr unsigned kHdrMagic = 0;
constexpr unsigned kHdrTimeStamp = 8;
constexpr unsigned kHdrCounts = 12;
constexpr unsigned kHdrMaxFrequencies = 24;
static_assert(kHdrMaxFrequencies + 3 * kNameTypes == kNameFileHeaderSize);

constexpr std::uint32_t kMaxStoredFrequency = 0xFFFFFF;  // 3 bytes

// A hash of the name's first bytes, at most kMaxNameLength, eight at a time
// (a byte at a time cost a dependent multiply per byte, five names a game);
// *length is the name's length, or kMaxNameLength + 1 when it is longer.
std::uint32_t nameHash(const char* name, std::size_t* length) {
  const std::size_t n = strnlen(name, kMaxNameLength + 1);
  *length = n;
  const std::size_t used = std::min<std::size_t>(n, kMaxNameLength);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = used * kMultiplier;
  std::size_t i = 0;
  for (; i + 8 <= used; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  if (i < used) {  // the last 1 to 7 bytes, as pieces of 4, 2 and 1
    const std::size_t rest = used - i;
    std::uint64_t word = 0;
    unsigned shift = 0;
    if (rest & 4) {
      std::uint32_t piece;
      std::memcpy(&piece, p + i, 4);
      word = piece;
      i += 4;
      shift = 32;
    }
    if (rest & 2) {
      std::uint16_t piece;
      std::memcpy(&piece, p + i, 2);
      word |= std::uint64_t(piece) << shift;
      i += 2;
      shift += 16;
    }
    if (rest & 1) word |= std::uint64_t(p[i]) << shift;
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return std::uint32_t(h);
}

// Whether a node's name is the first length bytes of name, eight bytes at a
// time. Nothing at or past length is read of name. The reads of the node's
// name stop at the first piece that differs, so they pass its end by at most
// 7 bytes, which every chunk leaves room for (kChunkSlack); a name of up to 15
// bytes is compared within its node's first cache line.
bool sameName(const char* nodeName, const char* name, std::size_t length) {
  const auto load8 = [](const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (length >= 8) {
    for (std::size_t i = 0; i + 8 < length; i += 8)
      if (load8(nodeName + i) != load8(name + i)) return false;
    if (load8(nodeName + length - 8) != load8(name + length - 8)) return false;
  } else if (length >= 4) {
    if (load4(nodeName) != load4(name) || load4(nodeName + length - 4) != load4(name + length - 4))
      return false;
  } else {
    for (std::size_t i = 0; i < length; ++i)
      if (nodeName[i] != name[i]) return false;
  }
  return nodeName[length] == 0;
}

// Nodes and names come from chunks of this size (a node with the longest
// name takes 320 bytes). Each node starts a cache line, so that its id,
// frequency and the first bytes of its name arrive together.
constexpr std::size_t kCacheLine = 64;
constexpr unsigned kLineBits = 10;
constexpr std::size_t kNodeChunkSize = kCacheLine << kLineBits;
static_assert(kCacheLine % alignof(NameNode) == 0);
// Bytes after a chunk's last node that sameName may read.
constexpr std::size_t kChunkSlack = 8;

std::size_t nodeSize(std::size_t length) {
  return (sizeof(NameNode) + length + 1 + kCacheLine - 1) / kCacheLine * kCacheLine;
}

// A hash slot: the node's handle plus 1 below kTagShift, the hash's top bits
// above it.
constexpr unsigned kTagShift = 24;
constexpr std::uint32_t kHandleMask = (1u << kTagShift) - 1;
constexpr std::uint32_t slotTag(std::uint32_t hash) { return hash >> kTagShift; }
// Every handle of the largest type fits: at most 5 lines a node, and a chunk
// leaves at most 4 lines unused at its end.
constexpr std::size_t kMaxNodeLines = (sizeof(NameNode) + kMaxNameLength + 1 + 63) / 64;
static_assert(std::uint64_t(kNameTypeLimit[kNamePlayer]) * kMaxNodeLines *
                      (std::size_t(1) << kLineBits) /
                      ((std::size_t(1) << kLineBits) - kMaxNodeLines + 1) +
                  (std::size_t(1) << kLineBits) <
              kHandleMask);

constexpr std::size_t kFirstHashSlots = 1024;

unsigned idWidth(std::uint32_t count) { return count > 65535 ? 3 : 2; }
unsigned frequencyWidth(std::uint32_t maxFrequency) {
  return maxFrequency > 65535 ? 3 : maxFrequency >= 256 ? 2 : 1;
}

// Reads the records of the name file through the stream in large pieces;
// Get answers false when the data ends before n more bytes.
class RecordReader {
 public:
  explicit RecordReader(FileStream& s) : stream_(s), buffer_(kChunk) {}
  bool Get(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (next_ == end_ && !Refill()) return false;
      const std::size_t k = std::min(n, end_ - next_);
      std::memcpy(out, buffer_.data() + next_, k);
      next_ += k;
      out += k;
      n -= k;
    }
    return true;
  }
  ErrorCode Error() const { return error_; }

 private:
  static constexpr std::uint32_t kChunk = 1 << 16;
  bool Refill() {
    if (ended_) return false;
    std::uint32_t got = 0;
    stream_.ReadBytes(buffer_.data(), kChunk, &got);
    if (stream_.DataError() != OK) error_ = ERROR_FileRead;
    if (got < kChunk) ended_ = true;
    next_ = 0;
    end_ = got;
    return got > 0;
  }
  FileStream& stream_;
  std::vector<std::uint8_t> buffer_;
  std::size_t next_ = 0, end_ = 0;
  bool ended_ = false;
  ErrorCode error_ = OK;
};

// Collects the bytes of the name file and writes them in large pieces
// through the file layer; the first failure is kept.
class RecordWriter {
 public:
  explicit RecordWriter(FILE* f) : file_(f) { buffer_.reserve(kChunk); }
  void Put(const void* bytes, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    buffer_.insert(buffer_.end(), p, p + n);
    if (buffer_.size() >= kChunk) Drain();
  }
  ErrorCode Finish() {
    Drain();
    return error_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  void Drain() {
    if (error_ == OK && !buffer_.empty())
      error_ = fileWriteBlock(file_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  FILE* file_;
  std::vector<std::uint8_t> buffer_;
  ErrorCode error_ = OK;
};

}  // namespace

static_assert(sizeof "Kord.kn" == sizeof NameBase::magic);

NameBase::NameBase() {
  for (NameTree& t : tree) t.Init(false, false);  // the nodes and names are the name base's
}

NameBase::~NameBase() { CloseFile(); }

void NameBase::FreeNames() {
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    tree[t].Destroy();
    idTable[t].clear();
    idTable[t].shrink_to_fit();
    count[t] = 0;
    maxFrequency[t] = 0;
    mostFrequent[t] = nullptr;
    ForgetHashIndex(t);
  }
  for (NameNode*& node : recent_) node = nullptr;
  for (NodeArena& arena : arena_) arena = NodeArena();
}

NameNode* NameBase::NewNode(std::uint32_t type, const char* name, std::size_t length,
                            std::uint32_t* handle) {
  NodeArena& arena = arena_[type];
  const std::size_t size = nodeSize(length);
  if (arena.starts.empty() || arena.used.back() + size > kNodeChunkSize) {
    // Zeroed: sameName may read a few bytes past a name.
    arena.chunks.emplace_back(new unsigned char[kNodeChunkSize + kCacheLine + kChunkSlack]());
    unsigned char* raw = arena.chunks.back().get();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw);
    arena.starts.push_back(raw + (kCacheLine - at % kCacheLine) % kCacheLine);
    arena.used.push_back(0);
  }
  const std::uint32_t chunk = std::uint32_t(arena.starts.size() - 1);
  unsigned char* at = arena.starts.back() + arena.used.back();
  *handle = (chunk << kLineBits) | std::uint32_t(arena.used.back() / kCacheLine);
  arena.used.back() += std::uint32_t(size);
  NameNode* node = new (at) NameNode();
  node->name = reinterpret_cast<char*>(at + sizeof(NameNode));
  std::memcpy(node->name, name, length);
  node->name[length] = 0;
  return node;
}

NameNode* NameBase::NodeAt(std::uint32_t type, std::uint32_t handle) const {
  return reinterpret_cast<NameNode*>(arena_[type].starts[handle >> kLineBits] +
                                     (handle & ((1u << kLineBits) - 1)) * kCacheLine);
}

void NameBase::ForgetHashIndex(std::uint32_t type) {
  HashIndex& index = hashIndex[type];
  index.slots.clear();
  index.slots.shrink_to_fit();
  index.names = 0;
}

const std::uint32_t* NameBase::FirstSlot(std::uint32_t type, std::uint32_t hash) const {
  const std::vector<std::uint32_t>& slots = hashIndex[type].slots;
  return &slots[hash & (slots.size() - 1)];
}

void NameBase::HashInsert(std::uint32_t type, std::uint32_t hash, std::uint32_t handle) {
  HashIndex& index = hashIndex[type];
  if (std::size_t(index.names + 1) * 2 > index.slots.size()) {
    // The slots keep only the hash's top bits: the names are hashed again.
    std::vector<std::uint32_t> bigger(index.slots.empty() ? kFirstHashSlots
                                                          : index.slots.size() * 2);
    const std::size_t mask = bigger.size() - 1;
    for (const std::uint32_t slot : index.slots) {
      if (slot == 0) continue;
      std::size_t length = 0;
      std::size_t i = nameHash(NodeAt(type, (slot & kHandleMask) - 1)->name, &length) & mask;
      while (bigger[i] != 0) i = (i + 1) & mask;
      bigger[i] = slot;
    }
    index.slots.swap(bigger);
  }
  const std::size_t mask = index.slots.size() - 1;
  std::size_t i = hash & mask;
  while (index.slots[i] != 0) i = (i + 1) & mask;
  index.slots[i] = (slotTag(hash) << kTagShift) | (handle + 1);
  ++index.names;
}

void NameBase::RebuildHashIndex(std::uint32_t type) {
  ForgetHashIndex(type);
  // Sized once for all the names, so that none is hashed twice.
  std::size_t size = kFirstHashSlots;
  while (size < (std::size_t(count[type]) + 1) * 2) size *= 2;
  hashIndex[type].slots.assign(size, 0);
  // Every node of the type's arena that its id names (a node that an insert
  // did not take stays out).
  const NodeArena& arena = arena_[type];
  for (std::uint32_t chunk = 0; chunk < arena.starts.size(); ++chunk) {
    for (std::uint32_t at = 0; at < arena.used[chunk];) {
      const NameNode* node = reinterpret_cast<const NameNode*>(arena.starts[chunk] + at);
      std::size_t length = 0;
      const std::uint32_t hash = nameHash(node->name, &length);
      if (node->id < count[type] && node->id < idTable[type].size() &&
          idTable[type][node->id] == node)
        HashInsert(type, hash, (chunk << kLineBits) | (at / kCacheLine));
      at += std::uint32_t(nodeSize(std::strlen(node->name)));
    }
  }
  // Ids without a node (none in a sound name base) would make the index
  // look short for ever: count it complete once rebuilt.
  hashIndex[type].names = count[type];
}

void NameBase::Clear() {
  CloseFile();
  FreeNames();
  fileName.clear();
  std::memset(magic, 0, sizeof magic);
  std::memcpy(magic, kNameFileMagic, std::strlen(kNameFileMagic));
  timeStamp = 0;
  sortDescending = 0;
}

NameNode* NameBase::GetNode(std::uint32_t type, std::uint32_t id) const {
  if (type >= kNameTypes || id >= count[type] || id >= idTable[type].size()) return nullptr;
  if (recent_[type] != nullptr && recent_[type]->id == id) return recent_[type];
  return idTable[type][id];
}

const char* NameBase::GetName(std::uint32_t type, std::uint32_t id) const {
  const NameNode* n = GetNode(type, id);
  return n ? n->name : "";
}

void NameBase::GrowIdTable(std::uint32_t type, std::uint32_t extra) {
  if (type >= kNameTypes) return;
  idTable[type].resize(idTable[type].size() + extra, nullptr);
}

ErrorCode NameBase::FindExact(std::uint32_t type, const char* name, std::uint32_t* id) {
  if (type >= kNameTypes) return ERROR_NotFound;
  const NameNode* n = tree[type].Find(name);
  if (!n) return ERROR_NotFound;
  *id = n->id;
  return OK;
}

NameNode* NameBase::FindHashed(std::uint32_t type, std::uint32_t hash, const char* name,
                               std::size_t length) const {
  const std::vector<std::uint32_t>& slots = hashIndex[type].slots;
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  const std::uint32_t tag = slotTag(hash);
  for (std::size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
    if (slots[i] >> kTagShift != tag) continue;
    NameNode* node = NodeAt(type, (slots[i] & kHandleMask) - 1);
    if (sameName(node->name, name, length)) return node;
  }
  return nullptr;
}

ErrorCode NameBase::AddAbsent(std::uint32_t type, std::uint32_t hash, const char* name,
                              std::size_t length, NameNode** out) {
  if (count[type] >= kNameTypeLimit[type]) return ERROR_Full;
  if (count[type] >= idTable[type].size()) GrowIdTable(type, kIdTableGrowth);
  std::uint32_t handle = 0;
  NameNode* fresh = NewNode(type, name, length, &handle);
  NameNode* node = nullptr;
  if (tree[type].InsertNode(fresh, &node) == OK) {
    node->id = count[type];
    idTable[type][count[type]] = node;
    ++count[type];
    HashInsert(type, hash, handle);
  }
  if (tree[type].greatestDepth > kRebuildDepth) {
    tree[type].ToList();
    tree[type].ToTrees();
  }
  *out = node;
  return OK;
}

ErrorCode NameBase::AddName(std::uint32_t type, const char* name, std::uint32_t* id) {
  if (type >= kNameTypes) return ERROR_Full;
  std::size_t length = 0;
  const std::uint32_t hash = nameHash(name, &length);
  if (length > kMaxNameLength) length = kMaxNameLength;  // cut to 255 bytes
  if (hashIndex[type].names != count[type]) RebuildHashIndex(type);
  // A name already held keeps its id, even when the type is full.
  NameNode* node = FindHashed(type, hash, name, length);
  if (node == nullptr) {
    if (ErrorCode e = AddAbsent(type, hash, name, length, &node)) return e;
  }
  recent_[type] = node;
  *id = node->id;
  return OK;
}

ErrorCode NameBase::AddNames(std::size_t n, const std::uint32_t* types, const char* const* names,
                             std::uint32_t* ids, NameNode** nodes, std::size_t* done) {
  constexpr std::size_t kBatch = 8;
  for (std::size_t first = 0; first < n; first += kBatch) {
    const std::size_t m = std::min(kBatch, n - first);
    std::uint32_t hashes[kBatch];
    std::size_t lengths[kBatch];
    // Hash every name, then ask for the slots, then for the nodes they
    // point at: each step's loads go out together.
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t type = types[first + i];
      if (type >= kNameTypes) continue;
      hashes[i] = nameHash(names[first + i], &lengths[i]);
      if (lengths[i] > kMaxNameLength) lengths[i] = kMaxNameLength;  // cut to 255 bytes
      if (hashIndex[type].names != count[type]) RebuildHashIndex(type);
      if (!hashIndex[type].slots.empty()) __builtin_prefetch(FirstSlot(type, hashes[i]));
    }
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t type = types[first + i];
      if (type >= kNameTypes || hashIndex[type].slots.empty()) continue;
      const std::uint32_t slot = *FirstSlot(type, hashes[i]);
      if (slot != 0 && slot >> kTagShift == slotTag(hashes[i]))
        __builtin_prefetch(NodeAt(type, (slot & kHandleMask) - 1));
    }
    // In order, as AddName one by one: a name that an earlier one of the
    // batch added is found, and nothing after a refused name is added.
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t type = types[first + i];
      if (type >= kNameTypes) {
        *done = first + i;
        return ERROR_Full;
      }
      const char* name = names[first + i];
      NameNode* node = FindHashed(type, hashes[i], name, lengths[i]);
      if (node == nullptr) {
        if (ErrorCode e = AddAbsent(type, hashes[i], name, lengths[i], &node)) {
          *done = first + i;
          return e;
        }
      }
      recent_[type] = node;
      ids[first + i] = node->id;
      nodes[first + i] = node;
    }
  }
  *done = n;
  return OK;
}

std::uint32_t NameBase::FindPrefix(std::uint32_t type, const char* prefix, std::uint32_t max,
                                   std::uint32_t* ids) {
  if (max == 0 || type >= kNameTypes) return 0;
  NameTree& t = tree[type];
  const std::size_t length = std::strlen(prefix);
  const unsigned bucket = static_cast<unsigned char>(prefix[0]);
  std::uint32_t n = 0;
  if (t.treeMode) {
    std::vector<NameNode*> nodes(std::min<std::uint32_t>(max, t.bucketCounts[bucket]));
    if (nodes.empty()) return 0;
    NameTree::CollectPrefix(prefix, length, t.buckets[bucket], &n, std::uint32_t(nodes.size()),
                            nodes.data());
    for (std::uint32_t i = 0; i < n; ++i) ids[i] = nodes[i]->id;
    return n;
  }
  // List mode: the list is sorted, so the matches follow one another.
  for (NameNode* node = t.buckets[bucket]; node && n < max; node = node->right) {
    const int c = comparePrefixWithKey(prefix, length, node->name);
    if (c == 0)
      ids[n++] = node->id;
    else if (c < 0)
      break;
  }
  return n;
}

std::uint32_t nameTypeFromWord(const char* text) {
  static constexpr const char* kWords[kNameTypes] = {"player", "event", "site", "round"};
  if (!text || !*text) return kNameTypeNone;
  for (std::uint32_t t = 0; t < kNameTypes; ++t)
    if (stringIsPrefixLoose(text, kWords[t])) return t;
  for (std::uint32_t t = 0; t < kNameTypes; ++t)
    if (stringIsPrefixLoose(kWords[t], text)) return t;
  return kNameTypeNone;
}

void NameBase::CloseFile() {
  if (file) {
    file->Close();
    file.reset();
  }
}

ErrorCode NameBase::ReadHeader(const char* suffix) {
  CloseFile();
  std::string path;
  if (!joinPath(fileName.c_str(), suffix, &path)) return ERROR_FileOpen;
  file = std::make_unique<FileStream>();
  if (file->OpenDatabaseFile(path.c_str(), FMODE_Read, FileLock::Regular) != OK) {
    file.reset();
    return ERROR_FileOpen;
  }
  std::uint8_t buf[kNameFileHeaderSize];
  std::memset(buf, 0, sizeof buf);
  std::uint32_t got = 0;
  file->ReadBytes(buf, kNameFileHeaderSize, &got);
  // The magic compares as a NUL-ended text.
  if (got < 8 || std::memcmp(buf + kHdrMagic, kNameFileMagic, 8) != 0) {
    CloseFile();
    return ERROR_BadMagic;
  }
  if (got < kNameFileHeaderSize) {  // the header is cut short
    CloseFile();
    return ERROR_Corrupt;
  }
  std::memcpy(magic, buf + kHdrMagic, 8);
  timeStamp = loadBigEndian(buf + kHdrTimeStamp, 4);
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    count[t] = loadBigEndian(buf + kHdrCounts + 3 * t, 3);
    maxFrequency[t] = loadBigEndian(buf + kHdrMaxFrequencies + 3 * t, 3);
  }
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    // More names than an index entry's id bits can name.
    if (count[t] > kNameTypeLimit[t]) {
      CloseFile();
      for (auto& c : count) c = 0;
      return ERROR_Corrupt;
    }
  }
  return OK;
}

ErrorCode NameBase::ReadFile(const char* suffix) {
  CloseFile();
  FreeNames();
  ErrorCode err = ReadHeader(suffix);
  if (err == OK) err = ReadRecords();
  CloseFile();
  if (err != OK) FreeNames();
  return err;
}

ErrorCode NameBase::ReadRecords() {
  RecordReader in(*file);
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    const std::uint32_t n = count[t];
    idTable[t].assign(std::size_t(n) + kReadSlack, nullptr);
    NameTree& tr = tree[t];
    tr.ToList();
    const unsigned idW = idWidth(n);
    const unsigned freqW = frequencyWidth(maxFrequency[t]);
    char name[kMaxNameLength + 1];
    std::uint32_t previousLength = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t fixed[3 + 3 + 2];
      const unsigned fixedLength = idW + freqW + 1 + (i > 0 ? 1 : 0);
      if (!in.Get(fixed, fixedLength))
        return in.Error() != OK ? in.Error() : ERROR_Corrupt;  // truncated
      const std::uint32_t id = loadBigEndian(fixed, idW);
      const std::uint32_t frequency = loadBigEndian(fixed + idW, freqW);
      const std::uint32_t length = fixed[idW + freqW];
      const std::uint32_t prefix = i > 0 ? fixed[idW + freqW + 1] : 0;
      if (id >= n) return ERROR_Corrupt;         // id beyond the count
      if (idTable[t][id]) return ERROR_Corrupt;  // id given twice
      if (prefix > length || prefix > previousLength)
        return ERROR_Corrupt;  // prefix longer than the name
      // The shared prefix is still in `name` from the name before.
      if (!in.Get(reinterpret_cast<std::uint8_t*>(name) + prefix, length - prefix))
        return in.Error() != OK ? in.Error() : ERROR_Corrupt;
      name[length] = 0;
      if (std::memchr(name, 0, length)) return ERROR_Corrupt;  // no name holds a NUL
      // Names stand in ascending key order, across buckets too; a name out of
      // order or given twice would break the trees built from the list.
      if (tr.tail && compareTreeKeys(name, tr.tail->name) <= 0) return ERROR_Corrupt;
      std::uint32_t handle = 0;
      NameNode* node = NewNode(t, name, length, &handle);
      node->id = id;
      node->frequency = frequency;
      tr.AppendToList(node);
      idTable[t][id] = node;
      previousLength = length;
    }
    tr.ToTrees();
  }
  return in.Error();
}

ErrorCode NameBase::WriteHeader() {
  if (!file) return ERROR_FileNotOpen;
  std::uint8_t buf[kNameFileHeaderSize];
  std::memcpy(buf + kHdrMagic, magic, 8);
  storeBigEndian(buf + kHdrTimeStamp, timeStamp, 4);
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    storeBigEndian(buf + kHdrCounts + 3 * t, count[t], 3);
    storeBigEndian(buf + kHdrMaxFrequencies + 3 * t, std::min(maxFrequency[t], kMaxStoredFrequency),
                   3);
  }
  if (file->Seek(0) != OK) return ERROR_FileSeek;
  return file->WriteBytes(buf, kNameFileHeaderSize) == OK ? OK : ERROR_FileWrite;
}

ErrorCode NameBase::WriteFile() {
  std::string path;
  if (!joinPath(fileName.c_str(), kNameFileSuffix, &path)) return ERROR_FileOpen;
  // The frequency width must hold every frequency, even when a caller did
  // not raise maxFrequency.
  std::uint32_t maxFreq[kNameTypes];
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    std::uint32_t m = maxFrequency[t];
    for (std::uint32_t id = 0; id < count[t]; ++id)
      if (idTable[t][id] && idTable[t][id]->frequency > m) m = idTable[t][id]->frequency;
    maxFreq[t] = std::min(m, kMaxStoredFrequency);
    maxFrequency[t] = std::max(maxFrequency[t], maxFreq[t]);
  }
  return writeFileAtomically(path.c_str(), [&](FILE* f) -> ErrorCode {
    RecordWriter out(f);
    std::uint8_t buf[kNameFileHeaderSize];
    std::memcpy(buf + kHdrMagic, magic, 8);
    storeBigEndian(buf + kHdrTimeStamp, timeStamp, 4);
    for (std::uint32_t t = 0; t < kNameTypes; ++t) {
      storeBigEndian(buf + kHdrCounts + 3 * t, count[t], 3);
      storeBigEndian(buf + kHdrMaxFrequencies + 3 * t, maxFreq[t], 3);
    }
    out.Put(buf, sizeof buf);
    for (std::uint32_t t = 0; t < kNameTypes; ++t) {
      NameTree& tr = tree[t];
      tr.ToList();
      tr.WalkReset();
      const unsigned idW = idWidth(count[t]);
      const unsigned freqW = frequencyWidth(maxFreq[t]);
      const char* previous = nullptr;
      for (NameNode* node = tr.WalkNext(); node; node = tr.WalkNext()) {
        std::uint8_t fixed[3 + 3 + 2];
        storeBigEndian(fixed, node->id, idW);
        storeBigEndian(fixed + idW, std::min(node->frequency, kMaxStoredFrequency), freqW);
        const std::uint32_t length = std::uint32_t(std::strlen(node->name));
        fixed[idW + freqW] = std::uint8_t(length);
        std::uint32_t prefix = 0;
        unsigned fixedLength = idW + freqW + 1;
        if (previous) {
          prefix = std::uint32_t(commonPrefixLength(previous, node->name));
          fixed[fixedLength++] = std::uint8_t(prefix);
        }
        out.Put(fixed, fixedLength);
        out.Put(node->name + prefix, length - prefix);
        previous = node->name;
      }
      tr.WalkReset();
    }
    return out.Finish();
  });
}
