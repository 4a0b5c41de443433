/*
 * Checks the voxel ray queries of the world: the hit a script ray reports, the code a lighting ray
 * returns and the yes or no of a sight line. The tests place single blocks with Put and shoot
 * mostly along one axis from a cell centre, so the expected distances can be worked out by hand. A
 * block written at integer x spans x to x + 1.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "voxel/testing/voxel_fixture.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel {
namespace {

using namespace testing;

class VoxelRaycastTest : public VoxelWorldTest {
 protected:
  void Put(int x, int y, int z, std::uint16_t id) {
    world().WriteVoxelAt({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, id, false);
  }
};

TEST_F(VoxelRaycastTest, HitsReportDistancePositionAndTheEnteredFace) {
  // The near face lies at x = 3, so from 0.5 the distance is 2.5. A miss gives back maxDistance
  // itself, even -3, with zero position and normal.
  Put(3, 0, 0, kStone);
  struct Case {
    float maxDistance;
    bool hit;
    float distance;
  };
  // The voxel entered at 2.5 is still tested when maxDistance is 2; with 1 the walk stops
  // after testing the voxel entered at 1.5.
  for (const Case& c : {Case{10, true, 2.5f}, Case{2, true, 2.5f}, Case{1, false, 1}, Case{0, false, 0},
                        Case{-3, false, -3}}) {
    const VoxelRaycastResult r = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, {1, 0, 0}, c.maxDistance);
    EXPECT_EQ(r.Hit, c.hit) << c.maxDistance;
    EXPECT_FLOAT_EQ(r.Distance, c.distance) << c.maxDistance;
    if (c.hit) {
      EXPECT_EQ(r.HitPosition, Vector3(3, 0.5f, 0.5f));
      EXPECT_EQ(r.HitNormal, Vector3(-1, 0, 0));
    } else {
      EXPECT_EQ(r.HitPosition, Vector3());
      EXPECT_EQ(r.HitNormal, Vector3());
    }
  }
  // From the other side, and along the other axes.
  EXPECT_EQ(world().RaycastVoxel({6.5f, 0.5f, 0.5f}, {-1, 0, 0}, 10).HitNormal, Vector3(1, 0, 0));
  // This block spans y -4 to -3, so its top face is 3.5 below the start at 0.5.
  Put(0, -4, 0, kStone);
  const VoxelRaycastResult down = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, {0, -1, 0}, 10);
  EXPECT_TRUE(down.Hit);
  EXPECT_FLOAT_EQ(down.Distance, 3.5f);
  EXPECT_EQ(down.HitNormal, Vector3(0, 1, 0));
}

TEST_F(VoxelRaycastTest, TheStartVoxelIsNeverTestedAndTiesStepY) {
  Put(0, 0, 0, kStone);
  EXPECT_FALSE(world().RaycastVoxel({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 5).Hit);
  // 2 is the lighting answer for a solid start voxel; the next test shows 1 for a solid block on
  // the way and 0 for neither.
  EXPECT_EQ(world().RaycastVoxelForLighting({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 5), 2);
  EXPECT_EQ(world().RaycastVoxelForLighting({0.5f, 0.5f, 0.5f}, {1, 0, 0}, -1), 2) << "even without a walk";
  world().WriteVoxelAt({0, 0, 0}, 0, false);
  // Along (1, 1, 0) the x-y tie steps y first: (0, 1, 0), then (1, 1, 0).
  const Vector3 diagonal = Vector3(1, 1, 0).normalized();
  Put(1, 1, 0, kStone);
  VoxelRaycastResult r = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, diagonal, 10);
  EXPECT_TRUE(r.Hit);
  EXPECT_EQ(r.HitNormal, Vector3(-1, 0, 0)) << "entered (1, 1, 0) by an x step";
  Put(0, 1, 0, kStone);
  r = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, diagonal, 10);
  EXPECT_EQ(r.HitNormal, Vector3(0, -1, 0)) << "the first step went to (0, 1, 0)";
  // The plane y = 1 is 0.5 above the start, and along the diagonal that is 0.5 * sqrt(2) =
  // sqrt(0.5), about 0.707.
  EXPECT_NEAR(r.Distance, std::sqrt(0.5f), 1e-5);
}

TEST_F(VoxelRaycastTest, SolidBitDecidesLightingButAnyBlockStopsTheScriptRay) {
  Put(2, 0, 0, kGlass);  // not solid
  Put(4, 0, 0, kStone);
  EXPECT_FLOAT_EQ(world().RaycastVoxel({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 10).Distance, 1.5f);
  EXPECT_EQ(world().RaycastVoxelForLighting({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 10), 1);
  EXPECT_EQ(world().RaycastVoxelForLighting({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 3), 1) << "entered at 3.5, still tested";
  // The voxel before the stone is entered at exactly 2.5, so the walk ends there; with 3 it takes
  // one more step and tests the stone.
  EXPECT_EQ(world().RaycastVoxelForLighting({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 2.5f), 0);
  // Line of sight: the last two units before the target are not searched.
  EXPECT_TRUE(world().CanSeePoint({0.5f, 0.5f, 0.5f}, {4, 0.5f, 0.5f}, {-1, 0, 0}));
  // A target 8.5 away leaves 6.5 to search, which covers the stone at 3.5; the target at x = 4
  // above leaves only 1.5.
  EXPECT_FALSE(world().CanSeePoint({0.5f, 0.5f, 0.5f}, {9, 0.5f, 0.5f}, {-1, 0, 0}));
  EXPECT_FALSE(world().CanSeePoint({0.5f, 0.5f, 0.5f}, {4, 0.5f, 0.5f}, {1, 0, 0})) << "surface faces away";
  // One unit away leaves nothing to search, yet the next check shows that a solid start voxel
  // still blocks the view.
  EXPECT_TRUE(world().CanSeePoint({0.5f, 0.5f, 0.5f}, {1.5f, 0.5f, 0.5f}, {-1, 0, 0}));
  EXPECT_FALSE(world().CanSeePoint({4.5f, 0.5f, 0.5f}, {5.5f, 0.5f, 0.5f}, {-1, 0, 0})) << "solid start";
}

TEST_F(VoxelRaycastTest, MissingChunksAreCrossedAndFarRaysEnd) {
  Put(0, 0, 0, 0);  // the start chunk
  Put(101 * 16 + 3, 0, 0, kStone);  // 100 missing chunks between
  VoxelRaycastResult r = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, {1, 0, 0}, 5000);
  EXPECT_TRUE(r.Hit);
  // The block is in cell 101 * 16 + 3 = 1619 and the ray starts at 0.5, hence 1618.5.
  EXPECT_FLOAT_EQ(r.Distance, 101 * 16 + 2.5f);
  // Starting outside the chunks and heading away: a miss at once.
  r = world().RaycastVoxel({-50, 0.5f, 0.5f}, {-1, 0, 0}, 1e30f);
  EXPECT_FALSE(r.Hit);
  EXPECT_FLOAT_EQ(r.Distance, 1e30f);
  // Inside the box forever (y never changes): the step cap ends it.
  world().maxRaycastSteps = 1000;
  r = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, {0, 0, 1}, 1e30f);
  EXPECT_FALSE(r.Hit);
  EXPECT_FLOAT_EQ(r.Distance, 1e30f);
  // The default cap is put back so that the timed ray below runs under it; 1e30 is too far for the
  // distance limit to end that walk.
  world().maxRaycastSteps = VoxelWorld::kDefaultMaxRaycastSteps;
  const auto start = std::chrono::steady_clock::now();
  r = world().RaycastVoxel({0.5f, 0.5f, 0.5f}, Vector3(0.3f, 0.0f, 0.7f).normalized(), 1e30f);
  EXPECT_FALSE(r.Hit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(VoxelRaycastTest, NonFiniteInputsMiss) {
  // The block lies on the path of the rays that go from 0.5 along +x, so those cases could hit if
  // their input were accepted.
  Put(3, 0, 0, kStone);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    Vector3 pos, dir;
    float maxDistance;
  };
  // Besides NaN and infinity, the list holds a finite start at 3e9, past the int32 limit of about
  // 2.147e9, and a zero direction.
  for (const Case& c : {Case{{nan, 0.5f, 0.5f}, {1, 0, 0}, 10}, Case{{0.5f, 0.5f, 0.5f}, {inf, 0, 0}, 10},
                        Case{{0.5f, 0.5f, 0.5f}, {nan, 0, 0}, 10}, Case{{0.5f, 0.5f, 0.5f}, {1, 0, 0}, inf},
                        Case{{0.5f, 0.5f, 0.5f}, {1, 0, 0}, nan}, Case{{3e9f, 0.5f, 0.5f}, {-1, 0, 0}, 10},
                        Case{{0.5f, 0.5f, 0.5f}, {0, 0, 0}, 10}}) {
    EXPECT_FALSE(world().RaycastVoxel(c.pos, c.dir, c.maxDistance).Hit);
    EXPECT_EQ(world().RaycastVoxelForLighting(c.pos, c.dir, c.maxDistance), 0);
  }
  // A sight line that is not a line sees nothing.
  EXPECT_FALSE(world().CanSeePoint({nan, 0, 0}, {1, 1, 1}, {0, -1, 0}));
  EXPECT_FALSE(world().CanSeePoint({0, 0, 0}, {1, inf, 1}, {0, -1, 0}));
}

}  // namespace
}  // namespace corvend::voxel
