// The tree caches every slot owns: sizing and emptying.
#include "host/slots/tree_cache.h"

#include <gtest/gtest.h>

namespace {

TEST(TreeCache, SizedEmptiedAndDestroyed) {
  TreeCache cache;
  cache.Init();
  EXPECT_EQ(cache.capacity, 0u);
  EXPECT_EQ(cache.entries, nullptr);
  cache.SetSize(kTreeCacheSize);
  ASSERT_NE(cache.entries, nullptr);
  EXPECT_EQ(cache.capacity, 1000u);
  EXPECT_EQ(cache.used, 0u);
  for (std::uint32_t i = 0; i < cache.capacity; ++i) {
    EXPECT_EQ(cache.entries[i].tree.count, 0u);
    EXPECT_EQ(cache.entries[i].tree.total, 0u);
    EXPECT_EQ(cache.entries[i].filter, nullptr);
  }

  // Two trees in use, as a tree search leaves them.
  Filter games;
  games.Init(5);
  for (std::uint32_t i = 0; i < 2; ++i) {
    cache.entries[i].filter = std::make_unique<CompressedFilter>();
    cache.entries[i].filter->CompressFrom(games);
    cache.entries[i].tree.total = 10 + i;
  }
  cache.used = 2;
  cache.cursor = 1;
  cache.policy = kTreeCacheRoundRobin;
  cache.lowestTotal = 10;
  cache.lowestIndex = 0;
  cache.Clear();
  EXPECT_EQ(cache.used, 0u);
  EXPECT_EQ(cache.cursor, 0u);
  EXPECT_EQ(cache.entries[0].filter, nullptr);
  EXPECT_EQ(cache.entries[1].filter, nullptr);
  EXPECT_EQ(cache.capacity, 1000u);
  EXPECT_EQ(cache.policy, kTreeCacheRoundRobin);
  EXPECT_EQ(cache.lowestTotal, 10u);

  cache.SetSize(kRecentTreeCacheSize);
  EXPECT_EQ(cache.capacity, 100u);
  EXPECT_EQ(cache.policy, kTreeCacheRoundRobin);  // the policy is the caller's
  cache.Destroy();
  EXPECT_EQ(cache.capacity, 0u);
  EXPECT_EQ(cache.entries, nullptr);
  cache.Clear();  // harmless on a destroyed cache
}

}  // namespace
