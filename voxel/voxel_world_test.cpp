/*
 * Drives the voxel world and its chunks through their public calls and checks stored values, dirty
 * flags, raised events and thrown exceptions. Tests on plain values need no world, while the
 * fixture tests share one world and an event log, which a test clears when it wants to see just
 * the next step. A world write floors its position, finds or makes the chunk, stores a 16-bit
 * value and marks geometry or collision as dirty, so most checks look at one stage of that path.
 * Several tests reset flags first, since a new or changed chunk may already be dirty.
 */
#include "voxel/voxel_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "voxel/testing/voxel_fixture.h"

namespace corvend::voxel {
namespace {

using namespace testing;

// A position splits into a chunk key, by flooring division by 16, and an index x + 16 * (y + 16 *
// z) of the local part. For (-16, 31, -17) the key is (-1, 1, -2) and the local position (0, 15,
// 15); truncating division would give z key -1 instead of -2.
TEST(VoxelValues, KeysIndexesAndFlooring) {
  struct Case {
    Vector3Int p, key;
    int index;
  };
  for (const Case& c : {Case{{-1, -1, -1}, {-1, -1, -1}, 4095}, Case{{16, 0, 0}, {1, 0, 0}, 0},
                        Case{{-16, 31, -17}, {-1, 1, -2}, 0 + 16 * (15 + 16 * 15)},
                        Case{{5, 5, 5}, {0, 0, 0}, 5 + 16 * (5 + 16 * 5)}}) {
    EXPECT_EQ(VoxelWorld::WorldPosToChunkKey(c.p), c.key);
    EXPECT_EQ(Chunk::WorldPosToVoxelIndex(c.p), c.index);
    const Vector3Int local = Chunk::GetLocalPositionVector(c.index);
    // Turning the index back into a local position and then into a key must give the same index,
    // so the two directions cannot drift apart.
    EXPECT_EQ(Chunk::GetLocalPositionKey(local.x, local.y, local.z), c.index);
  }
  // Negative fractions go down and not towards zero: -0.5 becomes -1, so the voxel just below the
  // origin is not merged with voxel 0.
  EXPECT_EQ(VoxelWorld::FloorToVoxel({-0.5f, 3.2f, 15.99f}, "t"), (Vector3Int{-1, 3, 15}));
  EXPECT_EQ(VoxelWorld::ChunkKeyToWorldPos({-1, 2, 0}), (Vector3Int{-16, 32, 0}));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The last two values are finite but outside int32, where a plain cast to int would be undefined
  // behaviour, so they must be refused like NaN and infinity. The bad value moves between
  // components to show that all three are checked.
  for (Vector3 bad : {Vector3(nan, 0, 0), Vector3(0, inf, 0), Vector3(0, 0, -inf), Vector3(3e9f, 0, 0),
                      Vector3(0, -2.2e9f, 0)})
    EXPECT_THROW(VoxelWorld::FloorToVoxel(bad, "t"), std::invalid_argument);
}

// The inline floor answers exactly what a floor in double precision with an int32 range
// check answers, refusals included, over the edges and a sweep of float bit patterns.
TEST(VoxelValues, FlooringMatchesTheDoubleFloorEverywhere) {
  auto reference = [](float v, int& out) {
    const double f = std::floor(static_cast<double>(v));
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // too. Both limits are exact in double, whereas a float cannot hold 2147483647.
    if (!(f >= -2147483648.0 && f <= 2147483647.0)) return false;
    out = static_cast<int>(f);
    return true;
  };
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.99999994f, -0.99999994f, 1e-45f, -1e-45f,
                               8388607.5f, -8388607.5f, 8388608.0f, 16777217.0f, -16777217.0f, 2147483520.0f,
                               2147483648.0f, -2147483648.0f, -2147483904.0f, 3e9f, -3e9f, 15.99f, -16.0f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest(), std::numeric_limits<float>::denorm_min()};
  // A fixed start value makes the sweep the same on each run, so a failure can be repeated. The
  // multiplication relies on unsigned wrap-around.
  std::uint32_t bits = 0x12345678u;
  for (int i = 0; i < 200000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    // Half the patterns near the voxel range, half anywhere (NaNs and infinities too).
    const std::uint32_t b = (i & 1) ? bits : (bits & 0x80FFFFFFu) | ((0x7Du + (bits >> 24) % 0x24u) << 23);
    float f;
    // Copying the bytes reads the bit pattern as a float without breaking the aliasing rules.
    std::memcpy(&f, &b, sizeof f);
    values.push_back(f);
  }
  for (float v : values) {
    int want = 0;
    const bool ok = reference(v, want);
    if (!ok) {
      EXPECT_THROW(VoxelWorld::FloorToVoxel({v, 0.25f, -3.5f}, "t"), std::invalid_argument) << v;
      EXPECT_THROW(VoxelWorld::FloorToVoxel({1, 1, v}, "t"), std::invalid_argument) << v;
      continue;
    }
    // The tested value goes through the first and then the last component, next to constants with
    // known floors (0.25 to 0, -3.5 to -4). A mismatch ends the test at once, so a broken floor
    // does not print thousands of failures.
    ASSERT_EQ(VoxelWorld::FloorToVoxel({v, 0.25f, -3.5f}, "t"), (Vector3Int{want, 0, -4})) << v;
    ASSERT_EQ(VoxelWorld::FloorToVoxel({1, 1, v}, "t"), (Vector3Int{1, 1, want})) << v;
  }
}

TEST(VoxelValues, BitOperationsAndHashes) {
  // Bits 0 to 11 hold the block id, bits 12 to 14 the flips and bit 15 the solid flag. Flips are
  // cut to three bits: 9 & 7 is 1, which adds 0x1000 and leaves the solid bit and id alone.
  // Reading 0xD123 gives 5, as the top digit 1101 loses its solid bit.
  EXPECT_EQ(VoxelWorld::SetVoxelFlippedBits(0x8001, 9), 0x9001);
  EXPECT_EQ(VoxelWorld::GetVoxelFlippedBits(0xD123), 5);
  EXPECT_EQ(VoxelWorld::VoxelDataToBlockId(0xFFFF), 0xFFF);
  EXPECT_EQ(VoxelWorld::VoxelDataToExtraBits(0x9ABC), 0x9000);
  EXPECT_EQ(VoxelWorld::SetVoxelSolidBit(0x1234, true), 0x9234);
  EXPECT_EQ(VoxelWorld::SetVoxelSolidBit(0x9234, false), 0x1234);
  struct Scale {
    int flips;
    Vector3 scale;
  };
  // Flip values pick the axis that is halved: y for 0 and 4, x for 1, z for 6. For 3 and the
  // negative values the scale stays full.
  for (const Scale& s : {Scale{0, {1, 0.5f, 1}}, Scale{1, {0.5f, 1, 1}}, Scale{6, {1, 1, 0.5f}}, Scale{3, {1, 1, 1}},
                         Scale{-1, {1, 1, 1}}, Scale{-2, {1, 1, 1}}, Scale{4, {1, 0.5f, 1}}})
    EXPECT_EQ(VoxelWorld::GetScaleFromFlipBits(s.flips), s.scale) << s.flips;
  const engine::Quaternion id = engine::Quaternion::identity;
  EXPECT_EQ(VoxelWorld::FlipBitsToQuaternion(8), id);
  EXPECT_EQ(VoxelWorld::FlipBitsToQuaternion(0), id);
  // 260 & 7 is 4 and 8 & 7 is 0, so these results agree with the three-bit flip field.
  EXPECT_EQ(VoxelWorld::FlipBitsToQuaternion(260), VoxelWorld::FlipBitsToQuaternion(4));
  // Rotations are checked by what they do to a vector, with a tolerance, because a quaternion and
  // its negation describe the same turn and trigonometry leaves rounding errors.
  const Vector3 up = VoxelWorld::FlipBitsToQuaternion(4) * Vector3(0, 1, 0);
  EXPECT_NEAR(up.y, -1, 1e-5);
  const Vector3 fwd = VoxelWorld::FlipBitsToQuaternion(1) * Vector3(0, 0, 1);
  EXPECT_NEAR(fwd.x, 1, 1e-5);
  // Hashes wrap in 32 bits.
  EXPECT_EQ(VoxelWorld::HashCoordinates(1, 2, 3),
            static_cast<std::int32_t>(73856093u ^ (2u * 19349663u) ^ (3u * 83492791u)));
  // The expected value is computed in unsigned arithmetic, since the same products in signed int
  // would overflow, which is undefined in C++.
  EXPECT_EQ(VoxelWorld::HashCoordinates(std::numeric_limits<int>::max(), -7, 1 << 30),
            static_cast<std::int32_t>((0x7FFFFFFFu * 73856093u) ^ (static_cast<std::uint32_t>(-7) * 19349663u) ^
                                      ((1u << 30) * 83492791u)));
  Vector3IntEqualityComparer cmp;
  // The hash starts at 47 and folds in x, y and z with a factor of 53. For (1, 2, 3) the steps are
  // 2492, 132078 and 7000137.
  EXPECT_EQ(cmp(Vector3Int{1, 2, 3}), ((47u * 53u + 1u) * 53u + 2u) * 53u + 3u);
  EXPECT_EQ(cmp(Vector3Int{std::numeric_limits<int>::min(), -1, 5}),
            static_cast<std::uint32_t>(((47u * 53u + 0x80000000u) * 53u + 0xFFFFFFFFu) * 53u + 5u));
}

TEST_F(VoxelWorldTest, WritesStoreTheSolidBitAndRaiseTheirEventsInOrder) {
  world().WriteVoxelAt({3.7f, 0.2f, 0}, 1.9, false);  // 1.9 writes 1
  EXPECT_EQ(world().ReadVoxelAt({3, 0, 0}), 0x8001);
  EXPECT_EQ(world().GetVoxelAt({3.5f, 0.9f, 0.1f}), 0x8001);
  // Events carry the floored voxel position and the block id without the solid bit, and the one
  // before the write comes first.
  EXPECT_EQ(events(), (std::vector<std::string>{"before 1 @3,0,0", "placed 1 @3,0,0"}));
  world().WriteVoxelAt({4, 0, 0}, kGlass, false);
  EXPECT_EQ(world().ReadVoxelAt({4, 0, 0}), kGlass) << "not solid: bit 15 clear";
  world().WriteVoxelAt({5, 0, 0}, kSlab | 0x3000, false);
  EXPECT_EQ(world().ReadVoxelAt({5, 0, 0}), kSlab | 0x3000) << "half block: bit 15 clear, flips kept";
  // Bulk reads answer in the order of the request, and a position without a chunk gives 0 instead
  // of being left out.
  const auto values = world().BulkReadVoxels({{3, 0, 0}, {100, 100, 100}, {5, 0, 0}});
  EXPECT_EQ(values, (std::vector<std::uint16_t>{0x8001, 0, kSlab | 0x3000}));
}

TEST_F(VoxelWorldTest, TheSameValueTwiceStoresNothingButResetsDamage) {
  world().WriteVoxelAt({5, 5, 5}, kStone, false);
  world().DamageVoxelAt({5, 5, 5}, 0.5f, false);
  Chunk& c = *world().GetChunkByVoxel({5, 5, 5});
  // The first write and the damage have already dirtied the chunk, so both flags are cleared to
  // make sure that what is seen below comes from the repeated write.
  c.geometryDirty = c.collisionDirty = false;
  clearEvents();
  world().WriteVoxelAt({5, 5, 5}, kStone, true);
  EXPECT_TRUE(events().empty());
  // The damage entry must still exist, because at() throws on a missing key: the write sets it to
  // 0 and does not erase it. The key is the voxel index, here 5 + 16 * (5 + 16 * 5) = 1365.
  EXPECT_FLOAT_EQ(c.damageMap().at(static_cast<std::uint16_t>(Chunk::WorldPosToVoxelIndex({5, 5, 5}))), 0.0f);
  EXPECT_TRUE(c.geometryDirty);
  EXPECT_FALSE(c.geometryDirtyPriorityUpdate) << "damage dirties at normal priority";
  EXPECT_FALSE(c.collisionDirty);
}

// The mesh snapshot reads the damage map only when some entry reads as damage: anything
// but +0 (the entry every voxel write leaves), -0 and NaN included.
TEST(ChunkDamage, CountsTheEntriesThatReadAsDamage) {
  Ref<Chunk> c = VoxelWorld::CreateChunk({0, 0, 0});
  EXPECT_FALSE(c->HasDamage());
  struct Step {
    std::uint16_t index;
    float damage;
    bool damaged;
  };
  // The steps share one map, so order matters. Clearing index 3 while 4 is still damaged must keep
  // the answer true, and replacing NaN with 1 on index 6 must not count that entry twice, or the
  // final 0 would leave it reading as damaged.
  const Step steps[] = {{3, 0.0f, false}, {3, 0.5f, true},  {4, 0.25f, true},
                        {3, 0.0f, true},  {4, 0.0f, false}, {5, -0.0f, true},
                        {5, 0.0f, false}, {6, std::numeric_limits<float>::quiet_NaN(), true},
                        {6, 1.0f, true},  {6, 0.0f, false}};
  for (const Step& s : steps) {
    c->SetDamage(s.index, s.damage);
    EXPECT_EQ(c->HasDamage(), s.damaged) << s.index << " set to " << s.damage;
  }
  // Indexes 3, 4, 5 and 6 were touched, and all now hold 0. The size of the map therefore says
  // nothing about damage; HasDamage does.
  EXPECT_EQ(c->damageMap().size(), 4u) << "entries of 0 stay";
}

TEST_F(VoxelWorldTest, AirWhereNoChunkIsLeavesAnEmptyChunk) {
  // Air equals what a new chunk already holds, so no voxel changes and no event is raised, yet the
  // chunk is made and bound to the world. Other tests use this to get an empty chunk at a chosen
  // place.
  world().WriteVoxelAt({40, 40, 40}, 0, false);
  ASSERT_EQ(world().chunkCount(), 1u);
  Ref<Chunk> c = world().GetChunkByVoxel({40, 40, 40});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->chunkKey(), (Vector3Int{2, 2, 2}));
  EXPECT_EQ(c->world(), &world());
  EXPECT_FALSE(c->HasVoxels());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(world().ReadVoxelAt({40, 40, 40}), 0);
}

TEST_F(VoxelWorldTest, BorderWritesMarkFaceNeighboursOnly) {
  struct Case {
    Vector3Int voxel;
    std::vector<Vector3Int> marked;
  };
  // A corner voxel touches seven other chunks, but just the three that share a face with it are
  // marked. For (-16, 7, 31) the local position is (0, 7, 15), so chunk (-1, 0, 1) marks its
  // neighbours at x - 1 and z + 1, and none along y.
  const std::vector<Case> cases{
      {{5, 5, 5}, {{0, 0, 0}}},
      {{0, 0, 0}, {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
      {{15, 15, 15}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {{-16, 7, 31}, {{-1, 0, 1}, {-2, 0, 1}, {-1, 0, 2}}},
  };
  for (const Case& c : cases) {
    world().ClearChunks();
    world().WriteVoxelAt({static_cast<float>(c.voxel.x), static_cast<float>(c.voxel.y), static_cast<float>(c.voxel.z)},
                         0, false);  // makes the chunk, stores nothing
    Ref<Chunk> own = world().GetChunkByVoxelInt(c.voxel);
    // A freshly made chunk may already be dirty, so its flags are cleared to tie the later checks
    // to the stone write.
    own->geometryDirty = own->collisionDirty = false;
    world().WriteVoxelAt({static_cast<float>(c.voxel.x), static_cast<float>(c.voxel.y), static_cast<float>(c.voxel.z)},
                         kStone, false);
    // Marking creates a missing neighbour, so the chunk count also shows that no diagonal
    // neighbour was touched.
    EXPECT_EQ(world().chunkCount(), c.marked.size()) << c.voxel.x << "," << c.voxel.y << "," << c.voxel.z;
    for (const Vector3Int& k : c.marked) {
      Ref<Chunk> m = world().GetChunkByChunkPos(k);
      ASSERT_TRUE(m) << k.x << "," << k.y << "," << k.z;
      EXPECT_TRUE(m->geometryDirty);
    }
    EXPECT_TRUE(own->collisionDirty) << "air to stone changes the collision type";
  }
}

TEST_F(VoxelWorldTest, PriorityWritesRebuildCollisionOnlyWhenItsTypeChanges) {
  world().WriteVoxelAt({1, 1, 1}, kStone, false);
  clearEvents();
  // Glass leaves bit 15 clear yet has the same collision type as stone. The decision to rebuild
  // thus follows the registered type and not the solid bit, and no chunk events appear.
  world().WriteVoxelAt({1, 1, 1}, kGlass, true);  // both Solid
  EXPECT_EQ(events(), (std::vector<std::string>{"before 2 @1,1,1", "placed 2 @1,1,1"}));
  EXPECT_TRUE(world().GetChunkByVoxel({1, 1, 1})->geometryDirtyPriorityUpdate);
  clearEvents();
  world().WriteVoxelAt({1, 1, 1}, kFlower, true);  // Solid to None
  // On a single priority write the collision rebuild runs inside the call, so its pair of chunk
  // events falls between the voxel's before and placed events. Group writes order them
  // differently.
  EXPECT_EQ(events(), (std::vector<std::string>{"before 4 @1,1,1", "chunk before 0,0,0", "chunk after 0,0,0",
                                                "placed 4 @1,1,1"}));
}

TEST_F(VoxelWorldTest, GroupWritesRaiseOnePairPerChangedChunkAfterStoringAll) {
  // The fourth entry repeats the first with the same value, so it raises nothing. Two voxels share
  // chunk (0, 0, 0), which still gets one pair of chunk events, raised once the whole group is
  // stored.
  world().WriteVoxelGroupAt({{1, 1, 1}, {2, 1, 1}, {17, 1, 1}, {1, 1, 1}}, {kStone, kStone, kStone, kStone}, true);
  EXPECT_EQ(events(), (std::vector<std::string>{"before 1 @1,1,1", "placed 1 @1,1,1", "before 1 @2,1,1",
                                                "placed 1 @2,1,1", "before 1 @17,1,1", "placed 1 @17,1,1",
                                                "chunk before 0,0,0", "chunk after 0,0,0", "chunk before 1,0,0",
                                                "chunk after 1,0,0"}));
  clearEvents();
  // The second position has no value, so the call throws while storing. The chunk stage is never
  // reached, which is why the log below has no chunk events although the write had priority.
  EXPECT_THROW(world().WriteVoxelGroupAt({{3, 3, 3}, {4, 3, 3}}, {kStone}, true), std::out_of_range);
  EXPECT_EQ(world().ReadVoxelAt({3, 3, 3}), 0x8001) << "entries before the missing value stay written";
  EXPECT_EQ(events(), (std::vector<std::string>{"before 1 @3,3,3", "placed 1 @3,3,3"}));
}

TEST_F(VoxelWorldTest, BadValuesAndPositionsAreRefusedBeforeAnythingChanges) {
  const double nan = std::nan("");
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  // -1 is 0xFFFF: id 4095 is not registered.
  EXPECT_THROW(world().WriteVoxelAt({1, 1, 1}, -1, false), std::out_of_range);
  // The refusal type depends on the cause: an unregistered id or a finite number too large to
  // convert is out_of_range, while NaN, infinity or an unusable position is invalid_argument.
  EXPECT_THROW(world().WriteVoxelAt({1, 1, 1}, 7, false), std::out_of_range);
  EXPECT_THROW(world().WriteVoxelAt({1, 1, 1}, nan, false), std::invalid_argument);
  EXPECT_THROW(world().WriteVoxelAt({1, 1, 1}, 1e300, false), std::out_of_range);
  EXPECT_THROW(world().WriteVoxelAt({fnan, 1, 1}, 1, false), std::invalid_argument);
  EXPECT_THROW(world().WriteVoxelAt({1e10f, 1, 1}, 1, false), std::invalid_argument);
  EXPECT_THROW(world().ReadVoxelAt({1, fnan, 1}), std::invalid_argument);
  EXPECT_THROW(world().WriteVoxelGroupAt({{1, 1, 1}}, {std::numeric_limits<double>::infinity()}, false),
               std::invalid_argument);
  // A refused write must not leave an empty chunk behind, so the checks have to come before the
  // chunk is looked up or made.
  EXPECT_EQ(world().chunkCount(), 0u);
  EXPECT_TRUE(events().empty());
  // The low 16 bits of the truncated value: 65537 is 1.
  world().WriteVoxelAt({1, 1, 1}, 65537.7, false);
  EXPECT_EQ(world().ReadVoxelAt({1, 1, 1}), 0x8001);
  // Without a registry the write fails once its chunk exists.
  world().voxelBlocks.reset();
  // This failure comes later than the ones above, so unlike them it does leave a chunk behind.
  // Reading a collision type without a registry does not throw and answers None.
  EXPECT_THROW(world().WriteVoxelAt({100, 0, 0}, 1, false), std::runtime_error);
  EXPECT_TRUE(world().GetChunkByVoxel({100, 0, 0}));
  EXPECT_EQ(world().GetCollisionType(0x8001), CollisionType::None);
}

TEST_F(VoxelWorldTest, ColourAndDamageNeedABlock) {
  // Colour and damage on air are ignored without an error, and neither call makes a chunk.
  world().ColorVoxelAt({2, 2, 2}, engine::Color(1, 0, 0, 1), false);
  world().DamageVoxelAt({2, 2, 2}, 1, false);
  EXPECT_EQ(world().chunkCount(), 0u);
  world().WriteVoxelAt({0, 2, 2}, kStone, false);
  // Channels are clamped before scaling to bytes: -3 becomes 0 and the alpha of 2 becomes 255.
  world().ColorVoxelAt({0, 2, 2}, engine::Color(1, 0.5f, -3, 2), false);  // 127.5 rounds to even 128
  const engine::Color32 c = world().GetVoxelColorAt({0, 2, 2});
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 128);
  EXPECT_EQ(c.b, 0);
  EXPECT_EQ(c.a, 255);
  Ref<Chunk> left = world().GetChunkByChunkPos({-1, 0, 0});
  ASSERT_TRUE(left) << "x = 0 marks the chunk below in x";
  Ref<Chunk> own = world().GetChunkByVoxel({0, 2, 2});
  // The stone write left collision dirty, so the flag must be cleared before the colour write can
  // be judged.
  own->collisionDirty = false;
  world().ColorVoxelAt({0, 2, 2}, engine::Color(0, 0, 0, 1), true);
  EXPECT_FALSE(own->collisionDirty) << "colour never dirties collision";
  // A colour outlives its block.
  world().WriteVoxelAt({0, 2, 2}, 0, false);
  world().WriteVoxelAt({0, 2, 2}, kStone, false);
  // The last colour was opaque black, so alpha is the one channel that can tell a kept colour from
  // a cleared one.
  EXPECT_EQ(world().GetVoxelColorAt({0, 2, 2}).a, 255);
  EXPECT_EQ(Chunk::UIntToColor32(Chunk::Color32ToUInt(engine::Color32(1, 2, 3, 4))).b, 3);
  // Red sits in the highest byte and alpha in the lowest.
  EXPECT_EQ(Chunk::Color32ToUInt(engine::Color32(1, 2, 3, 4)), 0x01020304u);
}

TEST_F(VoxelWorldTest, TheOccupiedSetStaysExact) {
  world().WriteVoxelAt({1, 1, 1}, kStone, false);
  world().WriteVoxelAt({2, 1, 1}, kStone, false);
  Chunk& c = *world().GetChunkByVoxel({1, 1, 1});
  // The list of occupied keys is kept up to date by world writes, both when blocks appear and when
  // they turn to air, including removals from the front and the middle of its history.
  EXPECT_EQ(c.GetKeysWithVoxels().size(), 2u);
  world().WriteVoxelAt({3, 1, 1}, kGlass, false);
  world().WriteVoxelAt({1, 1, 1}, 0, false);
  world().WriteVoxelAt({2, 1, 1}, 0, false);
  ASSERT_EQ(c.GetKeysWithVoxels().size(), 1u);
  EXPECT_EQ(c.GetKeysWithVoxels()[0], Chunk::WorldPosToVoxelIndex({3, 1, 1}));
  world().WriteVoxelAt({3, 1, 1}, 0, false);
  EXPECT_TRUE(c.GetKeysWithVoxels().empty());
  // Filled wholesale, then rebuilt from the voxels; flip-only values count as empty.
  c.readWriteVoxel[7] = 0x8001;
  c.readWriteVoxel[4000] = 0x2003;
  c.readWriteVoxel[9] = 0x7000;
  // Writing to the voxel array directly bypasses that bookkeeping, so the list must be marked
  // dirty or it would keep its old content. On rebuild 0x2003 counts because its id is 3, while
  // 0x7000 has flips but id 0.
  c.MarkKeysWithVoxelsDirty();
  std::vector<std::int32_t> keys = c.GetKeysWithVoxels();
  // The order of the keys is not promised, so a sorted copy is compared.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::int32_t>{7, 4000}));
}

TEST_F(VoxelWorldTest, ChunkTableOperations) {
  EXPECT_EQ(VoxelWorld::GetFirstInstance(), &world());
  auto a = VoxelWorld::CreateChunk({0, 0, 0});
  a->geometryDirty = a->collisionDirty = false;
  // AddChunk dirties the chunk, refuses a key already in use and leaves the world pointer unset.
  // WriteChunkAt binds the chunk, accepts a used key and leaves the geometry flag as it was.
  world().AddChunk({0, 0, 0}, a);
  EXPECT_TRUE(a->geometryDirty);
  EXPECT_TRUE(a->collisionDirty);
  EXPECT_EQ(a->world(), nullptr) << "AddChunk does not bind";
  EXPECT_THROW(world().AddChunk({0, 0, 0}, VoxelWorld::CreateChunk({0, 0, 0})), std::invalid_argument);
  world().WriteChunkAt({5, 0, 0}, VoxelWorld::CreateChunk({5, 0, 0}));
  auto b = VoxelWorld::CreateChunk({0, 0, 0});
  b->geometryDirty = false;
  world().WriteChunkAt({0, 0, 0}, b);  // replaces, keeps its place in the order
  EXPECT_FALSE(b->geometryDirty);
  EXPECT_EQ(b->world(), &world());
  ASSERT_EQ(world().chunksInOrder().size(), 2u);
  EXPECT_EQ(world().chunksInOrder()[0].get(), b.get());
  world().InitializeChunksAroundChunk({0, 0, 0});
  // The block of 27 chunks already has its centre, so 26 are added. The chunk at (5, 0, 0) lies
  // outside the block and accounts for the other one.
  EXPECT_EQ(world().chunkCount(), 2u + 26u);
  EXPECT_EQ(world().GetChunkByChunkPos({0, 0, 0}).get(), b.get());
  EXPECT_EQ(world().chunksInOrder()[2]->chunkKey(), (Vector3Int{-1, -1, -1})) << "x outermost, then y, then z";
  EXPECT_EQ(b->bottomLeftInt(), (Vector3Int{0, 0, 0}));
  // The chunk starts at -16 on each axis and is 16 wide, so its centre is at -16 + 8 = -8.
  EXPECT_EQ(world().chunksInOrder()[2]->bounds().center, Vector3(-8, -8, -8));
  world().RegenerateAllMeshes();
  for (const auto& c : world().chunksInOrder()) EXPECT_TRUE(c->geometryDirty && c->collisionDirty);
}

// One task per chunk, however many waits: nothing grows while a wait never completes.
// Every way a chunk can leave (replaced, cleared, its world destroyed) ends its waits.
TEST_F(VoxelWorldTest, ChunkWaitsShareOneTaskAndEndWhenTheChunkOrWorldGoes) {
  auto none = world().WaitForChunkToLoad({100.5f, 0, 0});
  ASSERT_TRUE(none->IsCompleted());
  EXPECT_FALSE(none->Result()) << "no chunk there: nothing to wait for";
  EXPECT_EQ(world().chunkCount(), 0u) << "waiting creates no chunk";
  EXPECT_THROW(world().WaitForChunkToLoad({std::numeric_limits<float>::quiet_NaN(), 0, 0}), std::invalid_argument);

  world().WriteVoxelAt({1, 1, 1}, kStone, false);
  Ref<Chunk> chunk = world().GetChunkByChunkPos({0, 0, 0});
  auto first = world().WaitForChunkToLoad({1.5f, 1.5f, 1.5f});
  EXPECT_FALSE(first->IsCompleted());
  // Both positions floor into chunk (0, 0, 0), so the same task object must come back, and asking
  // the chunk itself gives it too.
  EXPECT_EQ(world().WaitForChunkToLoad({15, 15, 15}).get(), first.get());
  EXPECT_EQ(chunk->WaitForLoaded().get(), first.get());
  chunk->SetLoaded();
  ASSERT_TRUE(first->IsCompleted());
  EXPECT_TRUE(first->Result());
  EXPECT_TRUE(world().WaitForChunkToLoad({0, 0, 0})->Result());

  // A replaced chunk's waits fault and it no longer points at the world.
  world().WriteVoxelAt({40, 0, 0}, kStone, false);
  Ref<Chunk> old = world().GetChunkByChunkPos({2, 0, 0});
  auto oldWait = old->WaitForLoaded();
  // Writing a chunk over itself must be recognised, or its waits would be faulted although it
  // never left the world.
  world().WriteChunkAt({2, 0, 0}, old);  // itself again: no change
  EXPECT_FALSE(oldWait->IsCompleted());
  world().WriteChunkAt({2, 0, 0}, VoxelWorld::CreateChunk({2, 0, 0}));
  ASSERT_TRUE(oldWait->IsFaulted());
  EXPECT_NE(oldWait->ErrorMessage().find("replaced"), std::string::npos) << oldWait->ErrorMessage();
  EXPECT_NE(oldWait->ErrorMessage().find("(2, 0, 0) never loaded"), std::string::npos) << oldWait->ErrorMessage();
  EXPECT_EQ(old->world(), nullptr);
  EXPECT_TRUE(old->WaitForLoaded()->IsFaulted()) << "a later wait on the dropped chunk answers at once";
  auto replacement = world().WaitForChunkToLoad({40, 0, 0});
  EXPECT_FALSE(replacement->IsCompleted()) << "the new chunk is waited for afresh";
  // Entered again, the dropped chunk can be waited for again.
  world().WriteChunkAt({2, 0, 0}, old);
  // Putting the old chunk back evicts the replacement, whose wait now faults, while the old one
  // gets a new pending wait in place of its faulted one.
  EXPECT_TRUE(replacement->IsFaulted());
  EXPECT_FALSE(old->WaitForLoaded()->IsCompleted());

  world().ClearChunks();
  auto cleared = old->WaitForLoaded();
  ASSERT_TRUE(cleared->IsFaulted());
  EXPECT_NE(cleared->ErrorMessage().find("cleared"), std::string::npos) << cleared->ErrorMessage();
  // Leaving the world faults waits that are still pending, but it does not undo a load that
  // already finished.
  EXPECT_TRUE(chunk->WaitForLoaded()->Result()) << "a loaded chunk stays loaded";

  world().WriteVoxelAt({0, 0, 0}, kStone, false);
  Ref<Chunk> kept = world().GetChunkByChunkPos({0, 0, 0});
  auto pending = world().WaitForChunkToLoad({0, 0, 0});
  // Destroying the world must end pending waits, or a caller would wait forever. Later waits are
  // refused at once, even at (500, 0, 0), where a live world would have answered false.
  engine::EngineObject::DestroyImmediate(&world());
  ASSERT_TRUE(pending->IsFaulted());
  EXPECT_NE(pending->ErrorMessage().find("VoxelWorld was destroyed"), std::string::npos) << pending->ErrorMessage();
  EXPECT_TRUE(world().WaitForChunkToLoad({500, 0, 0})->IsFaulted()) << "even where no chunk is";
}

// The chunk index through many growths, with keys at the int32 edges and in clusters.
// Chunk storage is recycled: a chunk released on another thread gives its block back, and
// every new chunk still starts as air with no colours, damage or occupied keys.
TEST(ChunkStorage, RecycledChunksStartEmptyWhereverTheOldOnesWereReleased) {
  std::vector<Ref<Chunk>> used;
  for (int i = 0; i < 64; ++i) {
    Ref<Chunk> c = VoxelWorld::CreateChunk({i, 0, 0});
    // Voxels, colours and damage are filled with non-zero values so that anything left over in a
    // reused block would show up.
    c->readWriteVoxel.fill(0x8001);
    c->color.fill(0xDEADBEEF);
    c->SetDamage(3, 0.5f);
    c->WriteVoxelIndex(7, 2);
    used.push_back(std::move(c));
  }
  std::thread release([&used] { used.clear(); });
  // The join makes sure the chunks are released before new ones are made, so that their storage
  // can be reused below.
  release.join();
  // Twice as many chunks are made as were released, so reuse alone cannot serve them all and newly
  // allocated storage is checked as well.
  for (int i = 0; i < 128; ++i) {
    Ref<Chunk> c = VoxelWorld::CreateChunk({0, i, 0});
    EXPECT_FALSE(c->HasVoxels()) << i;
    EXPECT_EQ(c->chunkKey(), (Vector3Int{0, i, 0}));
    EXPECT_TRUE(c->damageMap().empty());
    EXPECT_TRUE(c->GetKeysWithVoxels().empty());
    bool colours = false;
    for (std::uint32_t v : c->color) colours |= v != 0;
    EXPECT_FALSE(colours) << i;
  }
}

TEST_F(VoxelWorldTest, TheChunkIndexFindsEveryKeyAndOnlyThose) {
  constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
  std::vector<Vector3Int> keys = {{kMin, kMin, kMin}, {kMax, kMax, kMax}, {kMin, 0, kMax}, {0, 0, 0}, {-1, -1, -1}};
  // The grid adds 12 * 12 * 12 - 1 = 1727 keys to the five above. Its x values are 7x + 1, such as
  // -6, 1 and 8, and thus never 0 or -1, so no key repeats; a repeated one would make AddChunk
  // throw.
  for (int x = -6; x < 6; ++x)
    for (int y = -6; y < 6; ++y)
      for (int z = -6; z < 6; ++z)
        if (x || y || z) keys.push_back({x * 7 + 1, y, z * 1024});
  std::vector<Ref<Chunk>> made;
  for (const Vector3Int& k : keys) {
    made.push_back(VoxelWorld::CreateChunk(k));
    world().AddChunk(k, made.back());
  }
  ASSERT_EQ(world().chunkCount(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(world().FindChunk(keys[i]), made[i].get()) << i;
    EXPECT_EQ(world().chunksInOrder()[i].get(), made[i].get());
  }
  // These absent keys are close to present ones or mix their components, so a lookup that compared
  // hashes or some of the coordinates could wrongly find a chunk.
  for (Vector3Int k : {Vector3Int{kMin, kMin, kMax}, Vector3Int{2, 0, 0}, Vector3Int{1, 0, 1}, Vector3Int{0, 0, 1024}})
    EXPECT_EQ(world().FindChunk(k), nullptr) << k.x << "," << k.y << "," << k.z;
  auto again = VoxelWorld::CreateChunk(keys[7]);
  world().WriteChunkAt(keys[7], again);
  EXPECT_EQ(world().FindChunk(keys[7]), again.get());
  EXPECT_EQ(world().chunksInOrder()[7].get(), again.get()) << "a replacement keeps its place";
  EXPECT_EQ(world().chunkCount(), keys.size());
  world().ClearChunks();
  EXPECT_EQ(world().chunkCount(), 0u);
  // Clearing has to empty the index as well as the ordered list. The write that follows shows that
  // the table can be used again.
  for (const Vector3Int& k : keys) ASSERT_EQ(world().FindChunk(k), nullptr);
  EXPECT_EQ(world().ReadVoxelAt({-0.5f, 0, 0}), 0);
  world().WriteVoxelAt({-0.5f, 0, 0}, kStone, false);
  EXPECT_EQ(world().ReadVoxelAt({-0.5f, 0.9f, 0.1f}), 0x8000 | kStone);
}

TEST_F(VoxelWorldTest, QueriesAndVectorOperations) {
  EXPECT_THROW(world().GetRandomVoxelInWorld(), std::logic_error);
  world().WriteVoxelAt({-3, 4, 20}, kStone, false);
  // Local position (13, 4, 4) is away from the chunk borders, so no empty neighbour is made and
  // the single stone is the sole possible answer.
  EXPECT_EQ(world().GetRandomVoxelInWorld(), Vector3(-3, 4, 20));
  world().WriteVoxelAt({0, 0, 0}, 0, false);  // an empty chunk joins the draw
  bool sawEmpty = false;
  // The draw picks a chunk before a voxel, so it throws when it lands on the empty one. If both
  // chunks are equally likely, the chance of missing it in 64 tries is 1 in 2^64.
  for (int i = 0; i < 64 && !sawEmpty; ++i) {
    try {
      EXPECT_EQ(world().GetRandomVoxelInWorld(), Vector3(-3, 4, 20));
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "GetRandomVoxel");
      sawEmpty = true;
    }
  }
  EXPECT_TRUE(sawEmpty);

  // The first component in x, y, z order whose size exceeds 0.5 wins, not the largest: 0.6 in x
  // beats 0.9 in y. Exactly 0.5 is not enough, so the second case gives zero.
  EXPECT_EQ(VoxelWorld::CardinalVector({0.6f, 0.9f, 0}), Vector3(1, 0, 0));
  EXPECT_EQ(VoxelWorld::CardinalVector({0.5f, 0.5f, 0.5f}), Vector3(0, 0, 0));
  EXPECT_EQ(VoxelWorld::CardinalVector({0, -0.7f, 0.9f}), Vector3(0, -1, 0));
  // Zero counts as positive, negative zero included.
  EXPECT_EQ(VoxelWorld::Sign({0, -0.0f, -2}), Vector3(1, 1, -1));
  EXPECT_EQ(VoxelWorld::FloorInt({-0.5f, 1.5f, 2}), (Vector3Int{-1, 1, 2}));
  // The ray starts at y = 5 and points down, and the plane passes through y = 1 with its normal
  // up, so they meet 4 units along the ray.
  EXPECT_EQ(world().CalculatePlaneIntersection({0, 5, 0}, {0, -1, 0}, {0, 1, 0}, {3, 1, 3}), Vector3(0, 1, 0));
  // The box reaches 1 from its centre, so its nearest point to the sphere is 1 away. A radius of
  // 1.5 overlaps, while a radius of exactly 1 just touches and does not count.
  EXPECT_TRUE(Chunk::TestAABBSphere(engine::Bounds({0, 0, 0}, {2, 2, 2}), {2, 0, 0}, 1.5f));
  EXPECT_FALSE(Chunk::TestAABBSphere(engine::Bounds({0, 0, 0}, {2, 2, 2}), {2, 0, 0}, 1.0f));

  // Open air: no cell has 26 open cells, so the first of the table wins.
  Ref<Chunk> far = world().GetChunkByChunkPos({0, 0, 0});
  Vector3 cell;
  // The start floors to voxel 100 on each axis. The first cell tried is one further along all
  // three, and the answer is its centre: 100 + 1 + 0.5.
  ASSERT_TRUE(far->FindFirstEmpty({100.2f, 100.7f, 100}, cell));
  EXPECT_EQ(cell, Vector3(101.5f, 101.5f, 101.5f));
  // One solid neighbour makes the first cell 26-open: the search ends there.
  world().WriteVoxelAt({202, 202, 202}, kStone, false);
  world().WriteVoxelAt({200, 200, 201}, kSlab, false);
  ASSERT_TRUE(far->FindFirstEmpty({200, 200, 200}, cell));
  EXPECT_EQ(cell, Vector3(201.5f, 201.5f, 201.5f));
  EXPECT_EQ(Chunk::CountAirVoxelsAround(world(), {200, 200, 200}), 27) << "a half block counts as air";
  // The count covers the 3 by 3 by 3 block with the middle cell included, so open air gives 27 and
  // the one stone at (202, 202, 202) brings it to 26.
  EXPECT_EQ(Chunk::CountAirVoxelsAround(world(), {201, 201, 201}), 26);
  // Nothing open anywhere near: no cell.
  Vector3 none;
  for (int x = 299; x <= 303; ++x)
    for (int y = 299; y <= 303; ++y)
      for (int z = 299; z <= 303; ++z)
        world().WriteVoxelAt({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, kStone, false);
  EXPECT_FALSE(far->FindFirstEmpty({300, 300, 300}, none));
  EXPECT_TRUE(far->AnyVoxelsNearby(196, 196, 196));
  EXPECT_FALSE(far->AnyVoxelsNearby(150, 150, 150));
}

TEST_F(VoxelWorldTest, TestTerrains) {
  world().FillFlatGround();
  EXPECT_EQ(world().ReadVoxelAt({-64, 0, -64}), 0x8000 | kGrass);
  EXPECT_EQ(world().ReadVoxelAt({63, 0, 63}), 0x8000 | kGrass);
  // The ground covers -64 to 63 in x and z, so 64 is the first position outside it.
  EXPECT_EQ(world().ReadVoxelAt({64, 0, 0}), 0);
  EXPECT_TRUE(world().hasUnsavedChanges);
  EXPECT_TRUE(events().empty()) << "terrains write without events";
  world().ClearChunks();
  world().FillRandomTerrain();
  int grassColumns = 0;
  for (int x = -64; x < 64; x += 9)
    for (int z = -64; z < 64; z += 7)
      for (int y = -40; y <= 56; ++y)
        if (world().ReadVoxelAt({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}) ==
            (0x8000 | kGrass)) {
          ++grassColumns;
          // Where the surface lies above 0, the voxel at height 0 must be dirt, which shows that
          // the column is filled below its grass.
          if (y > 0) {
            EXPECT_EQ(world().ReadVoxelAt({static_cast<float>(x), 0, static_cast<float>(z)}), 0x8000 | kDirt);
          }
        }
  // Steps of 9 from -64 give 15 x values up to 62, and steps of 7 give 19 z values up to 62, so
  // 285 columns are sampled.
  EXPECT_EQ(grassColumns, 15 * 19) << "one grass voxel per column";
  world().ClearChunks();
  world().CreateSingleStarterBlock();
  EXPECT_EQ(world().ReadVoxelAt({0, 0, 0}), 0x8001);
}

}  // namespace
}  // namespace corvend::voxel
