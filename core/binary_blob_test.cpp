/*
 * Checks the byte format of BinaryBlob diffs and the blob's equality and move behaviour.
 * CreateDiff on a base takes the target, and ApplyDiff on the same base must give that target
 * back. As the expected bytes show, a diff is a count of mask bytes, the mask with its lowest bit
 * first, and then the new bytes for marked positions the target still has. Hand-written cases fix
 * the layout, seeded random pairs test the round trip, and further tests cover the size limit and
 * malformed input.
 */
#include "core/binary_blob.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace corvend::core {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BinaryBlobTest, DiffLayoutAndRoundTrip) {
  struct Case {
    const char* name;
    Bytes base;
    Bytes target;
    Bytes diff;
  };
  // The mask spans the longer blob. For {1, 2, 3} to {1, 9, 3} only position 1 differs, so the
  // diff is one mask byte, 0b010, and then 9. Shortening five bytes to two marks positions 2 to 4
  // (0b11100) and carries no bytes.
  const Case cases[] = {
      {"both empty", {}, {}, {0}},
      {"equal ten bytes", Bytes(10, 7), Bytes(10, 7), {2, 0, 0}},
      {"one byte changed", {1, 2, 3}, {1, 9, 3}, {1, 0b010, 9}},
      {"three bytes shorter", {1, 2, 3, 4, 5}, {1, 2}, {1, 0b11100}},
      {"two bytes longer", {1, 2}, {1, 2, 3, 4}, {1, 0b1100, 3, 4}},
      {"from empty", {}, {5, 6}, {1, 0b11, 5, 6}},
      {"to empty", {5, 6}, {}, {1, 0b11}},
      {"crosses a mask byte", Bytes(9, 0), {0, 0, 0, 0, 0, 0, 0, 1, 1}, {2, 0x80, 0x01, 1, 1}},
  };
  for (const Case& c : cases) {
    BinaryBlob base(c.base), target(c.target);
    auto diff = base.CreateDiff(target);
    ASSERT_TRUE(diff.has_value()) << c.name;
    EXPECT_EQ(*diff, c.diff) << c.name;
    BinaryBlob rebuilt = base.ApplyDiff(*diff);
    EXPECT_EQ(rebuilt.data(), c.target) << c.name;
    EXPECT_EQ(rebuilt.dataSize(), static_cast<int32_t>(c.target.size())) << c.name;
    EXPECT_EQ(base.data(), c.base) << c.name << ": the base is left unchanged";
  }
}

TEST(BinaryBlobTest, RandomPairsUpToTheFormatLimitRebuildExactly) {
  // The fixed seed makes a failing pair come back on every run.
  std::mt19937 random(1234);
  auto randomBlob = [&](size_t maxLength) {
    Bytes bytes(random() % (maxLength + 1));
    for (auto& b : bytes) b = static_cast<uint8_t>(random() % 4);  // many equal bytes
    return BinaryBlob(std::move(bytes));
  };
  for (int i = 0; i < 300; ++i) {
    // The first 250 rounds stay at 64 bytes or fewer, and the last 50 may reach the limit.
    BinaryBlob base = randomBlob(i < 250 ? 64 : BinaryBlob::kMaxDiffableSize);
    BinaryBlob target = randomBlob(i < 250 ? 64 : BinaryBlob::kMaxDiffableSize);
    auto diff = base.CreateDiff(target);
    ASSERT_TRUE(diff.has_value());
    EXPECT_EQ(base.ApplyDiff(*diff), target);
  }
}

TEST(BinaryBlobTest, BlobsBeyondTheFormatHaveNoDiff) {
  BinaryBlob limit(Bytes(BinaryBlob::kMaxDiffableSize, 1));
  BinaryBlob over(Bytes(BinaryBlob::kMaxDiffableSize + 1, 1));
  auto atLimit = BinaryBlob().CreateDiff(limit);
  ASSERT_TRUE(atLimit.has_value());
  // The count is a single byte, so 255 mask bytes, covering at most 2040 positions, is the largest
  // mask a diff can announce.
  EXPECT_EQ((*atLimit)[0], 255);
  EXPECT_EQ(BinaryBlob().ApplyDiff(*atLimit), limit);

  EXPECT_FALSE(BinaryBlob().CreateDiff(over).has_value());
  // The limit holds for the base as well as for the target.
  EXPECT_FALSE(over.CreateDiff(BinaryBlob()).has_value());
  EXPECT_FALSE(over.CanDiff(limit));
}

TEST(BinaryBlobTest, MalformedDiffsFailCleanlyOrEmitOnlyWhatTheyCarry) {
  BinaryBlob base(Bytes{1, 2, 3, 4});
  EXPECT_THROW(base.ApplyDiff(Bytes{}), std::out_of_range);
  EXPECT_THROW(base.ApplyDiff(Bytes{3, 0xFF}), std::out_of_range);  // 3 mask bytes promised
  EXPECT_THROW(base.ApplyDiff(Bytes{255}), std::out_of_range);

  // Four set bits but two bytes: the surplus positions count as removed.
  EXPECT_EQ(base.ApplyDiff(Bytes{1, 0b1111, 8, 9}).data(), (Bytes{8, 9}));
  // Left-over bytes after the mask is done are ignored.
  EXPECT_EQ(base.ApplyDiff(Bytes{1, 0b0001, 8, 9, 10}).data(), (Bytes{8, 2, 3, 4}));
  // A mask shorter than the base drops the base's tail.
  BinaryBlob longBase(Bytes(20, 5));
  // One mask byte covers eight positions, so eight of the 20 bytes remain.
  EXPECT_EQ(longBase.ApplyDiff(Bytes{1, 0}).data(), Bytes(8, 5));
}

TEST(BinaryBlobTest, EqualityIsByBytes) {
  BinaryBlob a(Bytes{1, 2, 3}), b(Bytes{1, 2, 3}), c(Bytes{1, 2, 4});
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(&c));
  EXPECT_FALSE(a.Equals(nullptr));
  const BinaryBlob empty = BinaryBlob::CopyOf({});
  EXPECT_TRUE(BinaryBlob().Equals(&empty));
}

TEST(BinaryBlobTest, BlobAndBufferTakeArraysWithoutCopying) {
  Bytes bytes{1, 2, 3};
  // Taken before the move, since the moved-from vector no longer owns this storage.
  const uint8_t* storage = bytes.data();
  BinaryBlob blob(std::move(bytes));
  EXPECT_EQ(blob.data().data(), storage);

  Bytes raw{4, 5};
  const uint8_t* rawStorage = raw.data();
  LuauBuffer buffer = std::move(raw);
  Bytes back = std::move(buffer);
  EXPECT_EQ(back.data(), rawStorage);
}

}  // namespace
}  // namespace corvend::core
