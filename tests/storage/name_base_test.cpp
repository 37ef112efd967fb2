#include "storage/name_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/string_tree.h"
#include "tests/storage/storage_files.h"

namespace {

// A node of another shape, as the position book uses the tree.
struct KeyNode {
  char* key;
  int value;
  KeyNode* left;
  KeyNode* right;
};
using KeyTree = StringTree<KeyNode, &KeyNode::key>;

int sign(int v) { return (v > 0) - (v < 0); }

TEST(StringTreeOrder, FirstByteUnsignedThenSignedBytesPrefixFirst) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"M\xC3\xA9", "Ma", -1},  // 0xC3 is negative as a signed byte
      {"M", "M\xC3\xA9", -1},   // a proper prefix sorts first, even before high bytes
      {"Ma", "Ma", 0},         {"Z", "\xC3x", -1},  // buckets: the first byte compares unsigned
      {"", "A", -1},           {"Abel", "Aaron", 1}, {"ab", "aB", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(compareTreeKeys(c.a, c.b)), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(sign(compareTreeKeys(c.b, c.a)), -c.want) << c.b << " / " << c.a;
  }
}

// Checks the list of a tree in list mode: sorted, counted per bucket, bucket
// pointers at the first node of their byte.
void expectSortedList(KeyTree& t, std::size_t n) {
  ASSERT_EQ(t.treeMode, 0);
  std::size_t seen = 0;
  std::uint32_t counts[256] = {};
  KeyNode* prev = nullptr;
  for (KeyNode* node = t.head; node; node = node->right) {
    const unsigned b = static_cast<unsigned char>(node->key[0]);
    if (!prev || static_cast<unsigned char>(prev->key[0]) != b) {
      EXPECT_EQ(t.buckets[b], node);
    }
    if (prev) {
      EXPECT_LT(compareTreeKeys(prev->key, node->key), 0) << prev->key << " " << node->key;
    }
    ++counts[b];
    prev = node;
    ++seen;
  }
  EXPECT_EQ(seen, n);
  EXPECT_EQ(t.total, n);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(t.bucketCounts[b], counts[b]) << b;
}

TEST(StringTree, InsertFindListTreesRoundTrip) {
  KeyTree t(true);
  std::mt19937 rng(7);
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) {
    std::string k;
    const int len = 1 + int(rng() % 6);
    for (int j = 0; j < len; ++j) k.push_back(char("AaBb\xC3\xA9Zz"[rng() % 8]));
    keys.push_back(k);
  }
  std::map<std::string, int> unique;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    KeyNode* node = nullptr;
    const ErrorCode err = t.Insert(keys[i].c_str(), &node);
    if (unique.count(keys[i])) {
      EXPECT_EQ(err, ERROR_Exists);
      EXPECT_EQ(node->value, unique[keys[i]]);
    } else {
      ASSERT_EQ(err, OK);
      EXPECT_NE(node->key, keys[i].c_str());  // an owned copy
      node->value = int(i);
      unique[keys[i]] = int(i);
    }
  }
  t.ToList();
  expectSortedList(t, unique.size());
  t.ToTrees();
  EXPECT_EQ(t.treeMode, 1);
  // Perfectly balanced: no bucket holds more than about a third of the keys.
  EXPECT_LE(t.greatestDepth, 12u);
  for (const auto& [k, v] : unique) {
    KeyNode* node = t.Find(k.c_str());
    ASSERT_NE(node, nullptr) << k;
    EXPECT_EQ(node->value, v);
  }
  EXPECT_EQ(t.Find("nope"), nullptr);
}

TEST(StringTree, RemoveKeepsOrderInEveryShape) {
  // Keys of one bucket inserted so that the tree is
  //            xM
  //       xF         xT
  //     xC   xH    xP    xW
  //            xI xN xR
  // Removing covers a leaf (xC), one child (xH), two children whose right
  // child has no left child (xF once xH has only xI), two children with a
  // deeper successor (xM, whose successor xN sits under xP).
  const char* order[] = {"xM", "xF", "xT", "xC", "xH", "xP", "xW", "xI", "xN", "xR"};
  KeyTree t(true);
  for (const char* k : order) {
    KeyNode* n = nullptr;
    ASSERT_EQ(t.Insert(k, &n), OK);
  }
  EXPECT_EQ(t.greatestDepth, 4u);
  std::vector<std::string> left(std::begin(order), std::end(order));
  for (const char* k : {"xC", "xH", "xF", "xM", "xT", "xW", "xP", "xI", "xN", "xR"}) {
    KeyNode* n = t.Remove(k);
    ASSERT_NE(n, nullptr) << k;
    EXPECT_EQ(n->key, nullptr);  // the owned key is freed by Remove
    EXPECT_EQ(n->left, nullptr);
    EXPECT_EQ(n->right, nullptr);
    delete n;
    left.erase(std::find(left.begin(), left.end(), std::string(k)));
    EXPECT_EQ(t.Remove(k), nullptr);
    EXPECT_EQ(t.bucketCounts[unsigned('x')], left.size());
    EXPECT_EQ(t.total, left.size());
    for (const std::string& s : left)
      EXPECT_NE(t.Find(s.c_str()), nullptr) << "after " << k << ": " << s;
    // In-order walk stays sorted.
    std::vector<std::string> seen;
    std::vector<KeyNode*> stack;
    for (KeyNode* node = t.buckets[unsigned('x')]; node || !stack.empty();) {
      while (node) {
        stack.push_back(node);
        node = node->left;
      }
      node = stack.back();
      stack.pop_back();
      seen.push_back(node->key);
      node = node->right;
    }
    std::vector<std::string> sorted = left;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted) << "after " << k;
  }
}

TEST(StringTree, DegenerateTreesNeedNoDeepRecursion) {
  // A bucket that is one long chain, as sorted keys make it without rebuilds:
  // the sorted list linked through right links is exactly such a tree.
  constexpr int kN = 200000;
  KeyTree t(true);
  t.ToList();
  char key[16];
  for (int i = 0; i < kN; ++i) {
    std::snprintf(key, sizeof key, "K%06d", i);
    KeyNode* n = new KeyNode();
    n->key = new char[8];
    std::memcpy(n->key, key, 8);
    t.AppendToList(n);
  }
  t.buckets[unsigned('K')] = t.head;
  t.head = t.tail = nullptr;
  t.treeMode = 1;
  t.greatestDepth = kN;
  std::uint32_t count = 0;
  KeyNode* out[20];
  KeyTree::CollectPrefix("K19999", 6, t.buckets[unsigned('K')], &count, 20, out);
  ASSERT_EQ(count, 10u);
  EXPECT_STREQ(out[0]->key, "K199990");
  EXPECT_STREQ(out[9]->key, "K199999");
  t.ToList();
  int n = 0;
  for (KeyNode* node = t.WalkNext(); node; node = t.WalkNext()) ++n;
  EXPECT_EQ(n, kN);
  EXPECT_EQ(t.cursor, nullptr);
  t.ToTrees();
  EXPECT_EQ(t.greatestDepth, 18u);  // perfectly balanced: ceil(log2(200001))
  ASSERT_NE(t.Find("K123456"), nullptr);
  // Back to one chain, freed by the destructor without deep recursion.
  t.ToList();
  t.buckets[unsigned('K')] = t.head;
  t.head = t.tail = nullptr;
  t.treeMode = 1;
}

TEST(NameBase, AddNameFindExactIdsAndCuts) {
  NameBase nb;
  std::uint32_t id = 99;
  ASSERT_EQ(nb.AddName(kNamePlayer, "Kasparov", &id), OK);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(nb.AddName(kNamePlayer, "Karpov", &id), OK);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(nb.AddName(kNamePlayer, "Kasparov", &id), OK);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(nb.count[kNamePlayer], 2u);
  ASSERT_EQ(nb.AddName(kNameEvent, "Kasparov", &id), OK);  // types are separate
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(nb.FindExact(kNamePlayer, "Karpov", &id), OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(nb.FindExact(kNamePlayer, "Karpo", &id), ERROR_NotFound);
  EXPECT_EQ(nb.FindExact(kNameSite, "Karpov", &id), ERROR_NotFound);
  EXPECT_STREQ(nb.GetName(kNamePlayer, 1), "Karpov");
  EXPECT_STREQ(nb.GetName(kNamePlayer, 2), "");  // beyond the count
  const NameNode* node = nb.GetNode(kNamePlayer, 1);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->frequency, 0u);
  EXPECT_EQ(node->peakRating, 0u);

  std::string longName(300, 'x');
  longName[0] = 'L';
  ASSERT_EQ(nb.AddName(kNamePlayer, longName.c_str(), &id), OK);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(std::strlen(nb.GetName(kNamePlayer, 2)), 255u);
  EXPECT_EQ(nb.AddName(kNamePlayer, longName.c_str(), &id), OK);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(nb.count[kNamePlayer], 3u);
}

TEST(NameBase, FullTypeAnswers201) {
  NameBase nb;
  std::uint32_t id = 0;
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    nb.count[t] = kNameTypeLimit[t];
    EXPECT_EQ(nb.AddName(t, "new", &id), ERROR_Full) << t;
    nb.count[t] = kNameTypeLimit[t] - 1;
    nb.GrowIdTable(t, kNameTypeLimit[t]);
    EXPECT_EQ(nb.AddName(t, "new", &id), OK) << t;
    EXPECT_EQ(id, kNameTypeLimit[t] - 1);
    EXPECT_EQ(nb.AddName(t, "other", &id), ERROR_Full) << t;
    id = 0;
    EXPECT_EQ(nb.AddName(t, "new", &id), OK) << t;  // a known name needs no new id
    EXPECT_EQ(id, kNameTypeLimit[t] - 1) << t;
    nb.count[t] = 0;
  }
}

// A full type still gives every name it holds its id back, so a game whose
// names are all known can be saved; only a new name is refused. Also after
// the names are read back from the file, when the lookups start afresh.
TEST(NameBase, FullTypeStillFindsItsNames) {
  ScratchDir dir;
  NameBase nb;
  nb.fileName = dir.File("full");
  const std::uint32_t limit = kNameTypeLimit[kNameRound];
  std::uint32_t id = 0;
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::string name = "round " + std::to_string(i);
    ASSERT_EQ(nb.AddName(kNameRound, name.c_str(), &id), OK) << i;
    ASSERT_EQ(id, i);
  }
  ASSERT_EQ(nb.WriteFile(), OK);
  NameBase back;
  back.fileName = nb.fileName;
  ASSERT_EQ(back.ReadFile(kNameFileSuffix), OK);
  for (NameBase* names : {&nb, &back}) {
    for (const std::uint32_t known : {0u, 1u, limit / 2, limit - 1}) {
      const std::string name = "round " + std::to_string(known);
      id = 0;
      EXPECT_EQ(names->AddName(kNameRound, name.c_str(), &id), OK) << known;
      EXPECT_EQ(id, known);
    }
    EXPECT_EQ(names->AddName(kNameRound, "round new", &id), ERROR_Full);
    EXPECT_EQ(names->count[kNameRound], limit);
    EXPECT_EQ(names->AddName(kNamePlayer, "round new", &id), OK);  // other types are not full
  }
}

// AddNames gives each name what AddName one by one would: the same ids in
// the same order, a name twice in one call (new or known) one id, long names
// cut, and its nodes are the name base's. Enough names that the hash index
// grows several times, and names of every length, so that nodes take one to
// five cache lines.
TEST(NameBase, AddNamesMatchesAddNameOneByOne) {
  std::mt19937 rng(5);
  std::vector<std::string> pool[kNameTypes];
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    for (int i = 0; i < (t == kNameRound ? 300 : 6000); ++i) {
      std::string s(1 + rng() % (i % 50 == 0 ? 300 : 20), 'a');
      for (char& c : s) c = char(1 + rng() % 255);
      pool[t].push_back(s);
    }
  }
  NameBase batched, single;
  const std::uint32_t types[5] = {kNamePlayer, kNamePlayer, kNameEvent, kNameSite, kNameRound};
  for (int game = 0; game < 20000; ++game) {
    std::string texts[5];
    for (int k = 0; k < 5; ++k) texts[k] = pool[types[k]][rng() % pool[types[k]].size()];
    if (game % 7 == 0) texts[1] = texts[0];  // one player on both sides
    const char* names[5];
    for (int k = 0; k < 5; ++k) names[k] = texts[k].c_str();
    std::uint32_t ids[5];
    NameNode* nodes[5];
    std::size_t done = 0;
    ASSERT_EQ(batched.AddNames(5, types, names, ids, nodes, &done), OK);
    ASSERT_EQ(done, 5u);
    for (int k = 0; k < 5; ++k) {
      std::uint32_t id = 0;
      ASSERT_EQ(single.AddName(types[k], names[k], &id), OK);
      ASSERT_EQ(ids[k], id) << game << " " << k;
      ASSERT_EQ(nodes[k], batched.GetNode(types[k], id));
      EXPECT_EQ(std::string(nodes[k]->name), texts[k].substr(0, kMaxNameLength));
    }
  }
  for (std::uint32_t t = 0; t < kNameTypes; ++t) EXPECT_EQ(batched.count[t], single.count[t]);
  EXPECT_GT(batched.count[kNamePlayer], 5000u);
}

// Names read from the file are found by AddNames as by AddName (the lookup
// index is built afresh from the nodes read), whatever their length.
TEST(NameBase, AddNamesFindsNamesReadFromTheFile) {
  ScratchDir dir;
  NameBase nb;
  nb.fileName = dir.File("read");
  std::vector<std::string> names;
  for (std::size_t length = 1; length <= kMaxNameLength; ++length)
    names.push_back(std::string(length, char('A' + length % 26)));
  for (const std::string& name : names) {
    std::uint32_t id = 0;
    ASSERT_EQ(nb.AddName(kNameEvent, name.c_str(), &id), OK);
  }
  ASSERT_EQ(nb.WriteFile(), OK);
  NameBase back;
  back.fileName = nb.fileName;
  ASSERT_EQ(back.ReadFile(kNameFileSuffix), OK);
  for (std::uint32_t first = 0; first < names.size(); first += 5) {
    const char* texts[5];
    std::uint32_t types[5], ids[5];
    NameNode* nodes[5];
    const std::size_t n = std::min<std::size_t>(5, names.size() - first);
    for (std::size_t k = 0; k < n; ++k) {
      texts[k] = names[first + k].c_str();
      types[k] = kNameEvent;
    }
    std::size_t done = 0;
    ASSERT_EQ(back.AddNames(n, types, texts, ids, nodes, &done), OK);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(ids[k], first + k);
      EXPECT_EQ(nodes[k], back.GetNode(kNameEvent, first + k));
    }
  }
  EXPECT_EQ(back.count[kNameEvent], names.size());
}

// A full type refuses its first new name: the names before it have their
// ids (new ones added), the names after it are not added, and *done says
// where it stopped. A bad type is refused the same way.
TEST(NameBase, AddNamesStopsAtTheFirstRefusedName) {
  NameBase nb;
  const std::uint32_t limit = kNameTypeLimit[kNameRound];
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::string name = "r" + std::to_string(i);
    std::uint32_t id = 0;
    ASSERT_EQ(nb.AddName(kNameRound, name.c_str(), &id), OK);
  }
  struct Case {
    const char* names[5];
    std::uint32_t types[5];
    std::size_t done;
  };
  const Case cases[] = {
      {{"White", "r7", "Black", "r new", "Site"},
       {kNamePlayer, kNameRound, kNamePlayer, kNameRound, kNameSite},
       3},
      {{"r new", "Other", "", "", ""}, {kNameRound, kNamePlayer, 0, 0, 0}, 0},
      {{"White", "r9", "Event", "x", "Late"},
       {kNamePlayer, kNameRound, kNameEvent, kNameTypes, kNamePlayer},
       3},
  };
  for (const Case& c : cases) {
    std::uint32_t ids[5];
    NameNode* nodes[5];
    std::size_t done = 99;
    EXPECT_EQ(nb.AddNames(5, c.types, c.names, ids, nodes, &done), ERROR_Full);
    EXPECT_EQ(done, c.done);
  }
  std::uint32_t id = 0;
  EXPECT_EQ(nb.FindExact(kNamePlayer, "White", &id), OK);
  EXPECT_EQ(nb.FindExact(kNamePlayer, "Black", &id), OK);
  EXPECT_EQ(nb.FindExact(kNameEvent, "Event", &id), OK);
  EXPECT_EQ(nb.FindExact(kNameSite, "Site", &id), ERROR_NotFound);
  EXPECT_EQ(nb.FindExact(kNamePlayer, "Other", &id), ERROR_NotFound);
  EXPECT_EQ(nb.FindExact(kNamePlayer, "Late", &id), ERROR_NotFound);
  EXPECT_EQ(nb.count[kNamePlayer], 2u);
  EXPECT_EQ(nb.count[kNameRound], limit);
}

TEST(NameBase, SortedAddsRebuildDeepTrees) {
  NameBase nb;
  char name[16];
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(name, sizeof name, "P%05d", i);
    std::uint32_t id = 0;
    ASSERT_EQ(nb.AddName(kNamePlayer, name, &id), OK);
    ASSERT_EQ(id, std::uint32_t(i));
    ASSERT_LE(nb.tree[kNamePlayer].greatestDepth, 30u);
  }
  std::uint32_t id = 0;
  EXPECT_EQ(nb.FindExact(kNamePlayer, "P04321", &id), OK);
  EXPECT_EQ(id, 4321u);
}

TEST(NameBase, FindPrefixInTreeAndListMode) {
  NameBase nb;
  const char* names[] = {"Karpov", "Kasparov",      "Kramnik", "Ka",
                         "Anand",  "M\xC3\xA9ndez", "Ma",      "M"};
  for (const char* n : names) {
    std::uint32_t id = 0;
    ASSERT_EQ(nb.AddName(kNamePlayer, n, &id), OK);
  }
  for (int mode = 0; mode < 2; ++mode) {
    if (mode == 1) nb.tree[kNamePlayer].ToList();
    std::uint32_t ids[8];
    ASSERT_EQ(nb.FindPrefix(kNamePlayer, "Ka", 8, ids), 3u) << mode;
    EXPECT_EQ(ids[0], 3u);  // Ka, Karpov, Kasparov in name order
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(ids[2], 1u);
    EXPECT_EQ(nb.FindPrefix(kNamePlayer, "Ka", 2, ids), 2u);
    EXPECT_EQ(ids[1], 0u);
    EXPECT_EQ(nb.FindPrefix(kNamePlayer, "Ka", 0, ids), 0u);
    ASSERT_EQ(nb.FindPrefix(kNamePlayer, "M\xC3", 8, ids), 1u) << mode;
    EXPECT_EQ(ids[0], 5u);
    ASSERT_EQ(nb.FindPrefix(kNamePlayer, "M", 8, ids), 3u) << mode;
    EXPECT_EQ(ids[0], 7u);  // M, then M\xC3\xA9ndez (0xC3 before 'a'), then Ma
    EXPECT_EQ(ids[1], 5u);
    EXPECT_EQ(ids[2], 6u);
    EXPECT_EQ(nb.FindPrefix(kNamePlayer, "Kz", 8, ids), 0u);
    EXPECT_EQ(nb.FindPrefix(kNamePlayer, "Q", 8, ids), 0u);
  }
}

TEST(NameBase, NameTypeFromWord) {
  struct Case {
    const char* word;
    std::uint32_t want;
  };
  const Case cases[] = {{"P", 0},  {"rounds", 3}, {"Event", 1}, {"eventful", 1}, {"", 99},
                        {"x", 99}, {"S i", 2},    {"ro", 3},    {"players", 0}};
  for (const Case& c : cases) EXPECT_EQ(nameTypeFromWord(c.word), c.want) << c.word;
}

// The 36-byte header of a name file with the given counts and greatest
// frequencies, spelled out from the table.
ByteBuilder nameHeader(std::initializer_list<int> counts, std::initializer_list<int> maxFreqs) {
  ByteBuilder b;
  b.text("Kord.kn").bytes({0}).bytes({0, 0, 0, 0});
  for (int c : counts) b.bytes({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF});
  for (int f : maxFreqs) b.bytes({(f >> 16) & 0xFF, (f >> 8) & 0xFF, f & 0xFF});
  return b;
}

TEST(NameFile, AaronAndAbelAreFrontCoded) {
  ScratchDir dir;
  NameBase nb;
  nb.fileName = dir.File("db");
  std::uint32_t id = 0;
  ASSERT_EQ(nb.AddName(kNamePlayer, "Abel", &id), OK);
  ASSERT_EQ(nb.AddName(kNamePlayer, "Aaron", &id), OK);
  ASSERT_EQ(nb.WriteFile(), OK);
  ByteBuilder want = nameHeader({2, 0, 0, 0}, {0, 0, 0, 0});
  want.bytes({0x00, 0x01, 0x00, 5}).text("Aaron");   // id 1, frequency 0, length 5
  want.bytes({0x00, 0x00, 0x00, 4, 1}).text("bel");  // id 0, length 4, prefix 1
  EXPECT_TRUE(sameBytes(readWholeFile(dir.File("db.kn4")), want.get()));
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"db.kn4"});
}

TEST(NameFile, WidthsFollowCountAndGreatestFrequency) {
  ScratchDir dir;
  NameBase nb;
  nb.fileName = dir.File("wide");
  // P00000 and P00001 first (ids 0 and 1), the rest shuffled: sorted adds
  // would keep rebuilding the trees.
  std::vector<int> numbers(70000);
  for (int i = 0; i < 70000; ++i) numbers[i] = i;
  std::shuffle(numbers.begin() + 2, numbers.end(), std::mt19937(5));
  char name[16];
  for (int i : numbers) {
    std::snprintf(name, sizeof name, "P%05d", i);
    std::uint32_t id = 0;
    ASSERT_EQ(nb.AddName(kNamePlayer, name, &id), OK);
  }
  nb.GetNode(kNamePlayer, 0)->frequency = 300;
  nb.maxFrequency[kNamePlayer] = 300;
  nb.GetNode(kNamePlayer, 1)->frequency = 7;
  std::uint32_t id = 0;
  ASSERT_EQ(nb.AddName(kNameEvent, "Open", &id), OK);
  nb.GetNode(kNameEvent, 0)->frequency = 70000;
  nb.maxFrequency[kNameEvent] = 70000;
  ASSERT_EQ(nb.WriteFile(), OK);
  const Bytes file = readWholeFile(dir.File("wide.kn4"));
  ByteBuilder want = nameHeader({70000, 1, 0, 0}, {300, 70000, 0, 0});
  want.bytes({0, 0, 0, 0x01, 0x2C, 6}).text("P00000");  // 3-byte id, 2-byte frequency
  want.bytes({0, 0, 1, 0x00, 0x07, 6, 5}).text("1");    // P00001: prefix 5
  ASSERT_GT(file.size(), want.size());
  EXPECT_TRUE(sameBytes(Bytes(file.begin(), file.begin() + long(want.size())), want.get()));
  // The event record closes the file: 2-byte id, 3-byte frequency.
  const Bytes tail = ByteBuilder().bytes({0, 0, 0x01, 0x11, 0x70, 4}).text("Open").get();
  EXPECT_TRUE(sameBytes(Bytes(file.end() - long(tail.size()), file.end()), tail));

  NameBase back;
  back.fileName = nb.fileName;
  ASSERT_EQ(back.ReadFile(".kn4"), OK);
  EXPECT_EQ(back.count[kNamePlayer], 70000u);
  for (std::uint32_t id = 0; id < 70000; ++id) {
    char want[16];
    std::snprintf(want, sizeof want, "P%05d", numbers[id]);
    ASSERT_STREQ(back.GetName(kNamePlayer, id), want);
  }
  EXPECT_EQ(back.GetNode(kNamePlayer, 0)->frequency, 300u);
  EXPECT_EQ(back.GetNode(kNameEvent, 0)->frequency, 70000u);
  EXPECT_GE(back.idTable[kNamePlayer].size(), 70010u);
}

TEST(NameFile, RoundTripKeepsIdsNamesAndFrequencies) {
  ScratchDir dir;
  NameBase nb;
  nb.fileName = dir.File("rt");
  nb.timeStamp = 0x01020304;
  std::mt19937 rng(11);
  std::vector<std::string> names[kNameTypes];
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    for (int i = 0; i < 700; ++i) {
      std::string s;
      const int len = int(rng() % 12);
      for (int j = 0; j < len; ++j) s.push_back(char(1 + rng() % 255));  // any byte but NUL
      std::uint32_t id = 0;
      ASSERT_EQ(nb.AddName(t, s.c_str(), &id), OK);
      if (id == names[t].size()) names[t].push_back(s);
      NameNode* node = nb.GetNode(t, id);
      node->frequency += 1 + rng() % 1000;
      nb.maxFrequency[t] = std::max(nb.maxFrequency[t], node->frequency);
    }
  }
  ASSERT_EQ(nb.WriteFile(), OK);
  NameBase back;
  back.fileName = nb.fileName;
  ASSERT_EQ(back.ReadFile(".kn4"), OK);
  EXPECT_EQ(back.timeStamp, 0x01020304u);
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    ASSERT_EQ(back.count[t], names[t].size());
    EXPECT_EQ(back.maxFrequency[t], nb.maxFrequency[t]);
    for (std::uint32_t id = 0; id < back.count[t]; ++id) {
      EXPECT_EQ(back.GetName(t, id), names[t][id]);
      EXPECT_EQ(back.GetNode(t, id)->frequency, nb.GetNode(t, id)->frequency);
      std::uint32_t found = 0;
      ASSERT_EQ(back.FindExact(t, names[t][id].c_str(), &found), OK);
      EXPECT_EQ(found, id);
    }
  }
  // Adding the names read finds them (ids kept, nothing added); a new name
  // gets the next id.
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    const std::uint32_t n = back.count[t];
    for (std::uint32_t id = 0; id < n; ++id) {
      std::uint32_t found = 0;
      ASSERT_EQ(back.AddName(t, names[t][id].c_str(), &found), OK);
      EXPECT_EQ(found, id);
    }
    EXPECT_EQ(back.count[t], n);
    std::uint32_t added = 0;
    ASSERT_EQ(back.AddName(t, "\x01 a name no draw gives", &added), OK);
    EXPECT_EQ(added, n);
  }
  // Writing what was read gives the same file.
  ASSERT_EQ(back.ReadFile(".kn4"), OK);
  const Bytes first = readWholeFile(dir.File("rt.kn4"));
  ASSERT_EQ(back.WriteFile(), OK);
  EXPECT_EQ(readWholeFile(dir.File("rt.kn4")), first);
}

TEST(NameFile, CorruptAndHostileFilesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    ErrorCode want;
  };
  auto file = [](ByteBuilder b) { return b.get(); };
  const Case cases[] = {
      {"bad magic", file(ByteBuilder().text("Kord.kx").zeros(29)), ERROR_BadMagic},
      {"short file", file(ByteBuilder().text("Kord")), ERROR_BadMagic},
      {"header cut short", file(ByteBuilder().text("Kord.kn").zeros(15)), ERROR_Corrupt},
      {"names out of order",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 4})
                .text("Abel")
                .bytes({0, 1, 0, 5, 1})
                .text("aron")),
       ERROR_Corrupt},
      {"out of order across buckets",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 1})
                .text("B")
                .bytes({0, 1, 0, 1, 0})
                .text("A")),
       ERROR_Corrupt},
      {"a name twice",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 4})
                .text("Abel")
                .bytes({0, 1, 0, 4, 4})),
       ERROR_Corrupt},
      {"id beyond the count",
       file(nameHeader({1, 0, 0, 0}, {0, 0, 0, 0}).bytes({0, 5, 0, 4}).text("Abel")),
       ERROR_Corrupt},
      {"id given twice",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 5})
                .text("Aaron")
                .bytes({0, 0, 0, 4, 1})
                .text("bel")),
       ERROR_Corrupt},
      {"prefix longer than the name before",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 2})
                .text("Ab")
                .bytes({0, 1, 0, 4, 3})
                .text("l")),
       ERROR_Corrupt},
      {"prefix longer than the name",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 5})
                .text("Aaron")
                .bytes({0, 1, 0, 2, 3})),
       ERROR_Corrupt},
      {"rounds above their limit", file(nameHeader({0, 0, 0, 262144}, {0, 0, 0, 0})),
       ERROR_Corrupt},
      {"players above their limit", file(nameHeader({0x100000, 0, 0, 0}, {0, 0, 0, 0})),
       ERROR_Corrupt},
      {"records cut short",
       file(nameHeader({2, 0, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 5})
                .text("Aaron")
                .bytes({0, 1, 0, 4})),
       ERROR_Corrupt},
      {"name cut short",
       file(nameHeader({1, 0, 0, 0}, {0, 0, 0, 0}).bytes({0, 0, 0, 5}).text("Aa")), ERROR_Corrupt},
      {"NUL inside a name",
       file(nameHeader({1, 0, 0, 0}, {0, 0, 0, 0}).bytes({0, 0, 0, 3, 'A', 0, 'b'})),
       ERROR_Corrupt},
      {"event ids beyond their count",
       file(nameHeader({1, 1, 0, 0}, {0, 0, 0, 0})
                .bytes({0, 0, 0, 1})
                .text("A")
                .bytes({0, 1, 0, 1})
                .text("E")),
       ERROR_Corrupt},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    writeWholeFile(dir.File("bad.kn4"), c.bytes);
    NameBase nb;
    std::uint32_t id = 0;
    ASSERT_EQ(nb.AddName(kNamePlayer, "old", &id), OK);
    nb.fileName = dir.File("bad");
    EXPECT_EQ(nb.ReadFile(".kn4"), c.want) << c.what;
    EXPECT_EQ(nb.file, nullptr) << c.what;
    EXPECT_EQ(nb.fileName, dir.File("bad")) << c.what;
    for (std::uint32_t t = 0; t < kNameTypes; ++t) EXPECT_EQ(nb.count[t], 0u) << c.what;
    EXPECT_STREQ(nb.GetName(kNamePlayer, 0), "") << c.what;
    // The name base is usable again.
    EXPECT_EQ(nb.AddName(kNamePlayer, "new", &id), OK) << c.what;
    EXPECT_EQ(id, 0u) << c.what;
    EXPECT_EQ(nb.AddName(kNamePlayer, "old", &id), OK) << c.what;  // gone with the failed read
    EXPECT_EQ(id, 1u) << c.what;
  }
  NameBase nb;
  nb.fileName = dir.File("missing");
  EXPECT_EQ(nb.ReadFile(".kn4"), ERROR_FileOpen);
  nb.fileName = dir.File("no-such-dir/db");
  EXPECT_EQ(nb.WriteFile(), ERROR_FileOpen);
}

}  // namespace
