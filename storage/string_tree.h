// StringTree: the search structure for many short NUL-ended keys behind the
// name base (one NameTree per name type) and the position book (one
// PositionTree per piece count).
//
// Keys fall into 256 buckets by their first byte. In tree mode every bucket is
// a binary search tree; in list mode all nodes form one sorted list linked
// through their right link (the name file is written and read in that form).
//
// Key order: first by the first byte as an unsigned number (the bucket), then
// byte by byte as signed numbers; a proper prefix sorts first. The trees, the
// list and the name file all use this order.
//
// The tree is generic over its node type: Node must have the members
// `Node* left`, `Node* right` and the key member named by the second template
// argument. Nodes are allocated with `new Node()`; keys that the tree owns are
// allocated with `new char[]` and freed with `delete[]`. A tree that does not
// own its nodes takes them from its user (InsertNode) and frees nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error_codes.h"

// The key order described above: negative when a sorts before b.
inline int compareTreeKeys(const char* a, const char* b) {
  const unsigned char a0 = static_cast<unsigned char>(a[0]);
  const unsigned char b0 = static_cast<unsigned char>(b[0]);
  if (a0 != b0) return int(a0) - int(b0);
  if (a0 == 0) return 0;
  for (std::size_t i = 1;; ++i) {
    const signed char ca = static_cast<signed char>(a[i]);
    const signed char cb = static_cast<signed char>(b[i]);
    if (ca == cb) {
      if (ca == 0) return 0;
      continue;
    }
    // A proper prefix sorts first, even before a byte of 0x80 or above.
    if (ca == 0) return -1;
    if (cb == 0) return 1;
    return int(ca) - int(cb);
  }
}

// Compares a prefix of `prefixLength` bytes with the start of a key in the key
// order, the way a prefix search descends: 0 when the key starts with the
// prefix, negative when the prefix sorts before the key.
inline int comparePrefixWithKey(const char* prefix, std::size_t prefixLength, const char* key) {
  for (std::size_t i = 0; i < prefixLength; ++i) {
    int ca, cb;
    if (i == 0) {
      ca = static_cast<unsigned char>(prefix[0]);
      cb = static_cast<unsigned char>(key[0]);
    } else {
      ca = static_cast<signed char>(prefix[i]);
      cb = static_cast<signed char>(key[i]);
    }
    if (ca == cb) continue;
    if (cb == 0) return 1;  // the key ends inside the prefix: it sorts first
    return ca - cb;
  }
  return 0;
}

template <typename Node, char* Node::*Key>
class StringTree {
 public:
  static constexpr int kBuckets = 256;

  std::uint32_t bucketCounts[kBuckets];  // nodes whose key starts with that byte
  std::uint32_t total;                   // number of nodes
  std::uint32_t greatestDepth;           // deepest node since the last rebuild (bucket root = 1)
  std::uint8_t treeMode;                 // 1 tree per bucket, 0 one sorted list
  std::uint8_t ownsKeys;                 // the tree frees the nodes' keys
  std::uint8_t ownsNodes;                // the tree frees its nodes
  Node* buckets[kBuckets];               // tree roots, or first list node of each byte
  Node* head;
  Node* tail;
  Node* cursor;  // node last visited by a list walk

  explicit StringTree(bool owns = true) { Init(owns); }
  ~StringTree() { Destroy(); }
  StringTree(const StringTree&) = delete;
  StringTree& operator=(const StringTree&) = delete;

  // An empty tree in tree mode. Does not free anything (see Destroy).
  void Init(bool owns, bool ownNodes = true) {
    std::memset(bucketCounts, 0, sizeof bucketCounts);
    for (auto& b : buckets) b = nullptr;
    total = 0;
    greatestDepth = 0;
    treeMode = 1;
    ownsKeys = owns ? 1 : 0;
    ownsNodes = ownNodes ? 1 : 0;
    head = tail = cursor = nullptr;
  }

  // Frees every node (and owned key), leaving an empty tree in tree mode.
  void Destroy() {
    if (!ownsNodes) {
      // Nothing to free: the nodes belong to the tree's user.
    } else if (treeMode) {
      for (auto& b : buckets) {
        FreeSubtree(b);
        b = nullptr;
      }
    } else {
      Node* n = head;
      while (n) {
        Node* next = n->right;
        FreeNode(n);
        n = next;
      }
    }
    Init(ownsKeys != 0, ownsNodes != 0);
  }

  static const char* KeyOf(const Node* n) { return n->*Key; }

  // Finds or adds a key. ERROR_Exists with the existing node, or 0 with a new node
  // whose key is a copy (when the tree owns keys; otherwise the key pointer
  // itself) and whose other fields the caller sets.
  ErrorCode Insert(const char* key, Node** out) {
    std::uint32_t depth = 0;
    Node** link = FindLink(key, &depth);
    if (*link) {
      *out = *link;
      return ERROR_Exists;
    }
    Node* n = new Node();
    if (ownsKeys) {
      const std::size_t len = std::strlen(key);
      char* copy = new char[len + 1];
      std::memcpy(copy, key, len + 1);
      n->*Key = copy;
    } else {
      n->*Key = const_cast<char*>(key);
    }
    Link(link, n, depth);
    *out = n;
    return OK;
  }

  // Insert for a node the caller made, its key already set: ERROR_Exists
  // with the node already holding that key (the caller's node is then not
  // linked), or 0 with the caller's node linked.
  ErrorCode InsertNode(Node* node, Node** out) {
    std::uint32_t depth = 0;
    Node** link = FindLink(KeyOf(node), &depth);
    if (*link) {
      *out = *link;
      return ERROR_Exists;
    }
    Link(link, node, depth);
    *out = node;
    return OK;
  }

  // The node with that key, or null (switching to tree mode first).
  Node* Find(const char* key) {
    if (!treeMode) ToTrees();
    Node* n = buckets[static_cast<unsigned char>(key[0])];
    while (n) {
      const int c = compareTreeKeys(key, KeyOf(n));
      if (c == 0) return n;
      n = c < 0 ? n->left : n->right;
    }
    return nullptr;
  }

  // Detaches the node with that key and answers it (the caller frees the
  // node; an owned key is freed here and the key pointer cleared), or null.
  Node* Remove(const char* key) {
    if (!treeMode) ToTrees();
    const unsigned b = static_cast<unsigned char>(key[0]);
    Node** link = &buckets[b];
    while (*link) {
      const int c = compareTreeKeys(key, KeyOf(*link));
      if (c == 0) break;
      link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    Node* n = *link;
    if (!n) return nullptr;
    if (!n->left) {
      *link = n->right;
    } else if (!n->right) {
      *link = n->left;
    } else if (!n->right->left) {
      // The right child itself takes the removed node's place and its left subtree.
      n->right->left = n->left;
      *link = n->right;
    } else {
      // The leftmost node of the right subtree leaves its place to its own
      // right child and takes over both children of the removed node.
      Node** succLink = &n->right;
      while ((*succLink)->left) succLink = &(*succLink)->left;
      Node* succ = *succLink;
      *succLink = succ->right;
      succ->left = n->left;
      succ->right = n->right;
      *link = succ;
    }
    --bucketCounts[b];
    --total;
    if (ownsKeys) {
      delete[](n->*Key);
      n->*Key = nullptr;
    }
    n->left = n->right = nullptr;
    return n;
  }

  // To list mode: all nodes in key order, linked through their right link.
  void ToList() {
    if (!treeMode) return;
    head = tail = nullptr;
    Node* roots[kBuckets];
    for (int b = 0; b < kBuckets; ++b) {
      roots[b] = buckets[b];
      buckets[b] = nullptr;
    }
    for (int b = 0; b < kBuckets; ++b) {
      Node* oldTail = tail;
      FlattenSubtree(roots[b]);
      if (tail != oldTail) buckets[b] = oldTail ? oldTail->right : head;
    }
    cursor = nullptr;
    greatestDepth = 0;
    treeMode = 0;
  }

  // To tree mode: a perfectly balanced tree per bucket, built from the list.
  void ToTrees() {
    if (treeMode) return;
    for (int b = 0; b < kBuckets; ++b) {
      buckets[b] = nullptr;
      if (bucketCounts[b] == 0) continue;
      Node* first = head;
      buckets[b] = BuildBalanced(bucketCounts[b], 1);
      if (!first || static_cast<unsigned char>(KeyOf(first)[0]) != unsigned(b))
        std::fputs("warning: namebase is denormalized\n", stderr);
    }
    cursor = head = tail = nullptr;
    treeMode = 1;
  }

  // Appends a subtree's nodes, in order, to the list.
  void FlattenSubtree(Node* node) {
    std::vector<Node*> stack;
    while (node || !stack.empty()) {
      while (node) {
        stack.push_back(node);
        node = node->left;
      }
      node = stack.back();
      stack.pop_back();
      Node* right = node->right;
      node->left = node->right = nullptr;
      if (tail)
        tail->right = node;
      else
        head = node;
      tail = node;
      node = right;
    }
  }

  // A balanced tree of the next n list nodes (taken from the head).
  Node* BuildBalanced(std::uint32_t n, std::uint32_t depth) {
    if (n == 0 || !head) return nullptr;
    Node* left = BuildBalanced((n - 1) / 2, depth + 1);
    Node* root = head;
    if (!root) return left;
    head = root->right;
    if (!head) tail = nullptr;
    root->left = left;
    root->right = BuildBalanced(n - 1 - (n - 1) / 2, depth + 1);
    if (depth > greatestDepth) greatestDepth = depth;
    return root;
  }

  // Frees a subtree's nodes and, when the tree owns keys, their keys.
  void FreeSubtree(Node* node) {
    std::vector<Node*> stack;
    if (node) stack.push_back(node);
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      if (n->left) stack.push_back(n->left);
      if (n->right) stack.push_back(n->right);
      FreeNode(n);
    }
  }

  // The in-order walk of one bucket tree behind a prefix search: at a node
  // whose key starts with the prefix, the left subtree first, then the node,
  // then the right subtree; otherwise left when the prefix sorts before the
  // key, else right. Stops when max nodes are taken; *count grows per node.
  static void CollectPrefix(const char* prefix, std::size_t length, Node* node,
                            std::uint32_t* count, std::uint32_t max, Node** out) {
    // An explicit stack: a tree that was never rebalanced may be deep.
    struct Frame {
      Node* node;
      bool leftDone;
    };
    std::vector<Frame> stack;
    if (node) stack.push_back({node, false});
    while (!stack.empty() && *count < max) {
      Frame& f = stack.back();
      Node* n = f.node;
      const int c = comparePrefixWithKey(prefix, length, KeyOf(n));
      if (c != 0) {
        stack.pop_back();
        Node* next = c < 0 ? n->left : n->right;
        if (next) stack.push_back({next, false});
        continue;
      }
      if (!f.leftDone) {
        f.leftDone = true;
        if (n->left) stack.push_back({n->left, false});
        continue;
      }
      stack.pop_back();
      out[(*count)++] = n;
      if (n->right) stack.push_back({n->right, false});
    }
  }

  // List mode: appends a node that sorts after every node already listed
  // (the caller checks the order); the bucket of its first byte records its
  // first node and counts it.
  void AppendToList(Node* node) {
    if (treeMode) ToList();
    node->left = node->right = nullptr;
    if (tail)
      tail->right = node;
    else
      head = node;
    tail = node;
    const unsigned b = static_cast<unsigned char>(KeyOf(node)[0]);
    if (!buckets[b]) buckets[b] = node;
    ++bucketCounts[b];
    ++total;
  }

  // One step of a list walk: the head when the cursor is null, else the
  // cursor's next node; the cursor moves to it. Null at the end.
  Node* WalkNext() {
    cursor = cursor ? cursor->right : head;
    return cursor;
  }
  void WalkReset() { cursor = nullptr; }

 private:
  // In tree mode: the link where the key is or belongs, and its depth.
  Node** FindLink(const char* key, std::uint32_t* depth) {
    if (!treeMode) ToTrees();
    Node** link = &buckets[static_cast<unsigned char>(key[0])];
    *depth = 1;
    while (*link) {
      const int c = compareTreeKeys(key, KeyOf(*link));
      if (c == 0) break;
      link = c < 0 ? &(*link)->left : &(*link)->right;
      ++*depth;
    }
    return link;
  }
  void Link(Node** link, Node* n, std::uint32_t depth) {
    n->left = n->right = nullptr;
    *link = n;
    ++bucketCounts[static_cast<unsigned char>(KeyOf(n)[0])];
    ++total;
    if (depth > greatestDepth) greatestDepth = depth;
  }
  void FreeNode(Node* n) {
    if (!ownsNodes) return;
    if (ownsKeys) delete[](n->*Key);
    delete n;
  }
};
