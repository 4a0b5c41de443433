/*
 * These tests drive StringPool through GetString, FindEntry and the byte counter. They check the
 * hash values, the sharing of equal texts, colliding hashes, eviction and the treatment of empty
 * input. Every pool here is local to a test or a loop pass, so use counts, bytes and creation
 * order start afresh. Budgets are kept tiny so that the overflow arithmetic can be followed by
 * hand.
 */
#include "core/string_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/debug.h"

namespace corvend::core {
namespace {

// Drops the hash, for tests that only care about which string object comes back.
PooledString Get(StringPool& pool, std::string_view text) {
  uint64_t hash = 0;
  return pool.GetString(text.data(), static_cast<int32_t>(text.size()), hash);
}

TEST(StringPoolTest, HashIsWrapping64BitDjb2) {
  struct Case {
    std::string text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"", 5381},
      {"abc", 193485963},
      // 5381 * 33^13 already wraps modulo 2^64.
      {"GetComponentInChildren", [] {
         // Recomputed with the same step in uint64_t, so the expected value wraps exactly where
         // the pool's hash must.
         uint64_t h = 5381;
         for (unsigned char c : std::string("GetComponentInChildren")) h = h * 33 + c;
         return h;
       }()},
      {"\xff\xfe", (5381ull * 33 + 255) * 33 + 254},  // bytes are taken unsigned
  };
  // For "\xff\xfe" the unsigned result is 5868578; adding the bytes as signed values, -1 and -2,
  // would give 5859874 instead.
  for (const Case& c : cases) {
    EXPECT_EQ(StringPool::MakeHash(c.text.data(), static_cast<int32_t>(c.text.size())), c.hash)
        << c.text;
    // A new pool for each case makes the lookup a miss, so the hash is checked on the path that
    // creates an entry.
    StringPool pool(1000);
    uint64_t hash = 0;
    auto pooled = pool.GetString(c.text.data(), static_cast<int32_t>(c.text.size()), hash);
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(*pooled, c.text);
  }
}

TEST(StringPoolTest, RepeatedBytesShareOneStringAndCountUses) {
  StringPool pool(1000);
  auto first = Get(pool, "position");
  auto second = Get(pool, std::string("position"));  // a different buffer, same bytes
  EXPECT_EQ(first.get(), second.get());
  // The first Get creates the entry with a count of 1 and the second raises it to 2; FindEntry
  // itself adds no use.
  EXPECT_EQ(pool.FindEntry("position")->UsageCount, 2);
  EXPECT_EQ(pool.currentMemory(), 8);

  auto empty = Get(pool, "");
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(pool.currentMemory(), 8);
}

// Both texts add 2242 to the same seed term, so they land in one bucket. Fetching them again in
// reverse order shows that the bytes pick the entry, not its position in the bucket.
TEST(StringPoolTest, CollidingHashesNeverConfuseTexts) {
  // "Aa" and "B@" have the same djb2 hash: 65 * 33 + 97 == 66 * 33 + 64.
  ASSERT_EQ(StringPool::MakeHash("Aa"), StringPool::MakeHash("B@"));
  StringPool pool(1000);
  uint64_t h1 = 0, h2 = 0;
  auto a = pool.GetString("Aa", h1);
  auto b = pool.GetString("B@", h2);
  EXPECT_EQ(h1, h2);
  EXPECT_EQ(*a, "Aa");
  EXPECT_EQ(*b, "B@");
  EXPECT_EQ(Get(pool, "B@").get(), b.get());
  EXPECT_EQ(Get(pool, "Aa").get(), a.get());
  EXPECT_EQ(pool.entryCount(), 2u);
}

// With a budget of 40 the eviction target is 0.75 * 40 = 30 bytes. Dropping the ten a's brings 40
// down to exactly 30, which is enough, and the new byte then makes 31.
TEST(StringPoolTest, OverflowEvictsLeastUsedOldestFirstDownToThreeQuarters) {
  std::vector<std::string> lines;
  engine::Debug::SetSink([&](engine::LogType, const std::string& line) { lines.push_back(line); });
  StringPool pool(40);
  Get(pool, "aaaaaaaaaa");                            // 10 bytes, used once, oldest
  Get(pool, "bbbbbbbbbb");                            // used once
  for (int i = 0; i < 3; ++i) Get(pool, "cccccccccc");  // used 3 times
  Get(pool, "dddddddddd");
  Get(pool, "dddddddddd");                            // used twice
  ASSERT_EQ(pool.currentMemory(), 40);                // exactly full: nothing evicted

  Get(pool, "e");  // 41 > 40: evict until at most 30 bytes remain
  EXPECT_EQ(pool.FindEntry("aaaaaaaaaa"), nullptr);
  EXPECT_NE(pool.FindEntry("bbbbbbbbbb"), nullptr);
  EXPECT_NE(pool.FindEntry("cccccccccc"), nullptr);
  EXPECT_NE(pool.FindEntry("dddddddddd"), nullptr);
  EXPECT_EQ(pool.currentMemory(), 31);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("String pool full, freeing up 25% of it!"), std::string::npos);

  // The b and e entries have one use each, so age decides: removing b leaves 21 bytes, and the ten
  // new ones make 31.
  Get(pool, "ffffffffff");  // 41 > 40 again: b goes before e, which is newer
  EXPECT_EQ(pool.FindEntry("bbbbbbbbbb"), nullptr);
  EXPECT_NE(pool.FindEntry("e"), nullptr);
  EXPECT_EQ(pool.currentMemory(), 31);
  engine::Debug::SetSink(nullptr);
}

TEST(StringPoolTest, EvictedStringStaysValidForItsHolder) {
  StringPool pool(10);
  auto held = Get(pool, "0123456789");
  Get(pool, "abcdefghij");
  EXPECT_EQ(pool.FindEntry("0123456789"), nullptr);
  EXPECT_EQ(*held, "0123456789");
}

// The target here is 6 bytes and "ab" takes only 2, so the 16-byte text is added on top for 18.
// The last lookup shows that it stays pooled and is shared like any other.
TEST(StringPoolTest, OversizedTextIsStillPooled) {
  StringPool pool(8);
  Get(pool, "ab");
  auto big = Get(pool, "0123456789abcdef");
  EXPECT_EQ(*big, "0123456789abcdef");
  // Already under three quarters: nothing to evict, the big text goes over budget.
  EXPECT_NE(pool.FindEntry("ab"), nullptr);
  EXPECT_EQ(pool.currentMemory(), 18);
  EXPECT_EQ(Get(pool, "0123456789abcdef").get(), big.get());
}

TEST(StringPoolTest, NullOrNegativeSizeIsTheEmptyText) {
  StringPool pool(100);
  uint64_t hash = 0;
  EXPECT_EQ(*pool.GetString(nullptr, 5, hash), "");
  EXPECT_EQ(hash, StringPool::kHashSeed);
  EXPECT_EQ(*pool.GetString("abc", -3, hash), "");
  EXPECT_EQ(pool.currentMemory(), 0);
}

TEST(StringPoolTest, CompareStringsIsByteExact) {
  EXPECT_TRUE(StringPool::CompareStrings("", nullptr, 0));
  EXPECT_TRUE(StringPool::CompareStrings("abc", "abc", 3));
  EXPECT_FALSE(StringPool::CompareStrings("abc", "abd", 3));
  // The bytes agree as far as they go, so only the length comparison can reject this pair.
  EXPECT_FALSE(StringPool::CompareStrings("abc", "abc", 2));
}

}  // namespace
}  // namespace corvend::core
