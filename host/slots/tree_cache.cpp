/*
 * Manages the storage of a slot's cached trees: sizing allocates blank entries, clearing keeps
 * them for reuse.
 */
#include "host/slots/tree_cache.h"

#include <cstring>

void TreeCache::Init() {
  capacity = 0;
  entries.reset();
  used = 0;
  policy = kTreeCacheKeepHighest;
  cursor = 0;
  lowestTotal = 0;
  lowestIndex = 0;
}

void TreeCache::Destroy() {
  entries.reset();  // the entries' filters go with them
  capacity = 0;
  used = 0;
  cursor = 0;
}

// The old entries are lost even when n is unchanged; 0 leaves no storage.
void TreeCache::SetSize(std::uint32_t n) {
  Destroy();
  if (n > 0) {
    entries.reset(new TreeCacheEntry[n]);
    for (std::uint32_t i = 0; i < n; ++i) {
      TreeCacheEntry& entry = entries[i];
      std::memset(entry.board, 0, sizeof entry.board);
      entry.side = 0;
      std::memset(static_cast<void*>(&entry.tree), 0, sizeof entry.tree);
    }
  }
  capacity = n;
}

// Frees the filters of the used entries but keeps the array and its capacity.
void TreeCache::Clear() {
  for (std::uint32_t i = 0; i < used && i < capacity; ++i) entries[i].filter.reset();
  used = 0;
  cursor = 0;
}
