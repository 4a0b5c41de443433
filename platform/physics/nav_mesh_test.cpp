// Navigation meshes: queries with area masks on a small built mesh, the serialised form
// and its refusal of corrupt data, and a mesh built from the scene's colliders.
#include "platform/physics/nav_mesh.h"

#include <DetourNavMesh.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"

namespace corvend::physics {
namespace {

// The mask has bit 3 set (value 8), and its complement keeps every other bit, so walkable ground
// in area 0 still passes kNoWater.
constexpr int kWater = 3;
constexpr std::int32_t kWaterBit = 1 << kWater;
constexpr std::int32_t kNoWater = ~kWaterBit;

// Two triangles over a flat rectangle at y 0, z -5 to 5. With x0 below x1 the winding gives a
// normal along +y; swapping the corner order would turn the ground face down.
NavMeshBuildSource Quad(float x0, float x1, int area) {
  NavMeshBuildSource s;
  s.vertices = {{x0, 0, -5}, {x0, 0, 5}, {x1, 0, 5}, {x1, 0, -5}};
  s.indices = {0, 1, 2, 0, 2, 3};
  s.area = area;
  return s;
}

// Ground from x -5 to 5 and z -5 to 5, with a strip of water from x 1 to 3. The agent's
// radius (0.5) keeps the mesh that far inside the outer border.
engine::Ref<NavMeshData> StripMesh() {
  // One source carries one area, so the strip takes three. Their edges meet exactly at x 1 and x
  // 3, which lets a walk cross from ground to water and back.
  return NavMeshData::Build({Quad(-5, 1, kNavMeshWalkableArea), Quad(1, 3, kWater), Quad(3, 5, kNavMeshWalkableArea)});
}

class NavMeshQueries : public ::testing::Test {
 protected:
  // An empty mesh is a valid build result, so the polygon count is asserted first; otherwise the
  // queries would fail without showing that the build was at fault. The id is dropped because
  // TearDown removes by clearing everything.
  void SetUp() override {
    data = StripMesh();
    ASSERT_GT(data->polygonCount(), 0);
    NavMesh::AddNavMeshData(data.get());
  }
  // Runs before the fixture is destroyed, so data is still referenced when the mesh leaves the
  // queries. The queries are static state shared by all tests, and a mesh left behind would answer
  // in the next one.
  void TearDown() override { NavMesh::RemoveAllNavMeshData(); }

  engine::Ref<NavMeshData> data;
};

constexpr float kTol = 0.2f;  // a voxel or two

TEST_F(NavMeshQueries, SamplePositionFindsTheNearestPointOfTheAreasInTheMask) {
  NavMeshHit hit;
  // The source hangs 1.5 above flat ground, so the nearest point is straight below and the
  // distance is the height, inside the reach of 2.
  ASSERT_TRUE(NavMesh::SamplePosition({0, 1.5f, 0}, hit, 2, NavMesh::AllAreas));
  EXPECT_TRUE(hit.hit);
  EXPECT_NEAR(hit.position.x, 0, kTol);
  EXPECT_NEAR(hit.position.y, 0, kTol);
  EXPECT_NEAR(hit.distance, 1.5f, kTol);
  EXPECT_EQ(hit.mask, 1 << kNavMeshWalkableArea);
  EXPECT_NEAR(hit.normal.y, 1, 1e-4f);

  ASSERT_TRUE(NavMesh::SamplePosition({2, 0.5f, 0}, hit, 2, NavMesh::AllAreas));
  EXPECT_EQ(hit.mask, kWaterBit);
  // The same source over the middle of the water, with water masked out: the shores at x 1 and x 3
  // are equally near, about 1.12 away (1 across, 0.5 down). Either may be answered, hence the
  // absolute offset below.
  ASSERT_TRUE(NavMesh::SamplePosition({2, 0.5f, 0}, hit, 2, kNoWater));
  EXPECT_EQ(hit.mask, 1);
  EXPECT_NEAR(std::fabs(hit.position.x - 2), 1, kTol) << "the nearest walkable ground beside the water";

  EXPECT_FALSE(NavMesh::SamplePosition({0, 5, 0}, hit, 2, NavMesh::AllAreas)) << "out of reach";
  // The hit is reused from the successful query above, so this shows that a failed query clears
  // the flag.
  EXPECT_FALSE(hit.hit);
  EXPECT_FALSE(NavMesh::SamplePosition({2, 0, 0}, hit, 0.5f, kWaterBit & 0)) << "an empty mask finds nothing";
  // An infinite distance is accepted as a reach. The answer is the eroded outer border, 5 - 0.5 =
  // 4.5.
  EXPECT_TRUE(NavMesh::SamplePosition({100, 0, 0}, hit, kInfinity, NavMesh::AllAreas)) << "unbounded reach";
  EXPECT_NEAR(hit.position.x, 4.5f, kTol);
  // A finite but huge coordinate and a NaN are both answered with false, even when the reach would
  // allow any distance.
  EXPECT_FALSE(NavMesh::SamplePosition({1e30f, 0, 0}, hit, kInfinity, NavMesh::AllAreas)) << "beyond any mesh";
  EXPECT_FALSE(NavMesh::SamplePosition({std::nanf(""), 0, 0}, hit, 10, NavMesh::AllAreas));
}

TEST_F(NavMeshQueries, FindClosestEdgeTreatsMaskedOutAreasAsBorders) {
  NavMeshHit hit;
  // From x -3 the border at -4.5 is 1.5 away, while those at z -4.5 and 4.5 are 4.5 away. The
  // normal points from the edge back into the mesh, here +x.
  ASSERT_TRUE(NavMesh::FindClosestEdge({-3, 0, 0}, hit, NavMesh::AllAreas));
  EXPECT_NEAR(hit.distance, 1.5f, kTol) << "the outer border, eroded by the agent's radius";
  EXPECT_NEAR(hit.position.x, -4.5f, kTol);
  EXPECT_NEAR(hit.normal.x, 1, 0.05f);

  // With water masked out its shore at x 1 counts as an edge and beats the outer border, 4.5 away.
  // The normal points back to the source's side, so it is -x.
  ASSERT_TRUE(NavMesh::FindClosestEdge({0, 0, 0}, hit, kNoWater));
  EXPECT_NEAR(hit.position.x, 1, kTol) << "the water's shore";
  EXPECT_NEAR(hit.distance, 1, kTol);
  EXPECT_NEAR(hit.normal.x, -1, 0.05f);

  // The position lies over the mesh in x and z; its height of 10 is what puts it off.
  EXPECT_FALSE(NavMesh::FindClosestEdge({0, 10, 0}, hit, NavMesh::AllAreas)) << "off the mesh";
}

TEST_F(NavMeshQueries, RaycastIsBlockedByBordersAndMaskedOutAreas) {
  NavMeshHit hit;
  // False means the target was reached. The hit then holds the target itself and not a point on a
  // voxelised edge, so the tolerance can be far tighter than kTol.
  EXPECT_FALSE(NavMesh::Raycast({-3, 0, 0}, {4, 0, 0}, hit, NavMesh::AllAreas)) << "across the water";
  EXPECT_NEAR(hit.position.x, 4, 1e-4f);

  // The same walk without water stops at the shore: from x -3 to x 1 is a distance of 4.
  ASSERT_TRUE(NavMesh::Raycast({-3, 0, 0}, {4, 0, 0}, hit, kNoWater));
  EXPECT_NEAR(hit.position.x, 1, kTol);
  EXPECT_NEAR(hit.distance, 4, kTol);
  EXPECT_NEAR(hit.normal.x, -1, 0.05f);

  ASSERT_TRUE(NavMesh::Raycast({-3, 0, 0}, {-8, 0, 0}, hit, NavMesh::AllAreas));
  EXPECT_NEAR(hit.position.x, -4.5f, kTol);

  // The hit keeps the source's height of 10 and is not pulled down to the ground.
  ASSERT_TRUE(NavMesh::Raycast({0, 10, 0}, {4, 10, 0}, hit, NavMesh::AllAreas)) << "a source off the mesh";
  EXPECT_NEAR(hit.position.y, 10, 1e-4f);
}

TEST_F(NavMeshQueries, RemovedDataAnswersNoMore) {
  NavMesh::RemoveAllNavMeshData();
  NavMeshHit hit;
  EXPECT_FALSE(NavMesh::SamplePosition({0, 0, 0}, hit, 5, NavMesh::AllAreas));
  // Removal leaves the data itself intact: the same object can be added again, and the new id
  // takes it out.
  const int id = NavMesh::AddNavMeshData(data.get());
  EXPECT_TRUE(NavMesh::SamplePosition({0, 0, 0}, hit, 5, NavMesh::AllAreas));
  NavMesh::RemoveNavMeshData(id);
  EXPECT_FALSE(NavMesh::SamplePosition({0, 0, 0}, hit, 5, NavMesh::AllAreas));
}

TEST(NavMeshBuild, ASampleOnARampAnswersTheRampsNormal) {
  // A slope of 20 degrees, under the default agentSlope of 45, rises about 3.64 over 10 units.
  const float rise = 10 * std::tan(20 * 3.14159265f / 180);
  NavMeshBuildSource ramp;
  ramp.vertices = {{0, 0, -5}, {0, 0, 5}, {10, rise, 5}, {10, rise, -5}};
  ramp.indices = {0, 1, 2, 0, 2, 3};
  engine::Ref<NavMeshData> data = NavMeshData::Build({ramp});
  const int id = NavMesh::AddNavMeshData(data.get());
  NavMeshHit hit;
  // The source is 1 above the ramp's middle, about 0.94 from its plane. The plane's unit normal is
  // (-sin 20, cos 20, 0), roughly (-0.34, 0.94, 0), which a flat (0, 1, 0) would fail.
  ASSERT_TRUE(NavMesh::SamplePosition({5, rise / 2 + 1, 0}, hit, 2, NavMesh::AllAreas));
  EXPECT_NEAR(hit.normal.x, -std::sin(20 * 3.14159265f / 180), 0.03f);
  EXPECT_NEAR(hit.normal.y, std::cos(20 * 3.14159265f / 180), 0.03f);
  // There is no fixture here to clear the queries, so the mesh is taken out by its id.
  NavMesh::RemoveNavMeshData(id);
}

TEST(NavMeshBuild, BadSourcesAreRefused) {
  // Each case breaks one thing in a valid quad of 4 vertices and 6 indices. For "too large", x 1e6
  // at a voxel of 0.1666667 is about 6 million voxels by 60 in z, some 360 million against a
  // kMaxBuildCells of 16,777,216.
  const struct {
    const char* what;
    std::function<void(NavMeshBuildSource&)> spoil;
  } cases[] = {
      {"area 16", [](NavMeshBuildSource& s) { s.area = 16; }},
      {"negative area", [](NavMeshBuildSource& s) { s.area = -1; }},
      {"index out of range", [](NavMeshBuildSource& s) { s.indices[4] = 9; }},
      {"partial triangle", [](NavMeshBuildSource& s) { s.indices.pop_back(); }},
      {"NaN vertex", [](NavMeshBuildSource& s) { s.vertices[1].y = std::nanf(""); }},
      {"too large", [](NavMeshBuildSource& s) { s.vertices[2].x = 1e6f; }},
  };
  for (const auto& c : cases) {
    NavMeshBuildSource s = Quad(0, 1, 0);
    c.spoil(s);
    EXPECT_THROW(NavMeshData::Build({s}), std::invalid_argument) << c.what;
  }
  // Ground that is all "Not Walkable" is not an error: the build succeeds with no polygons.
  EXPECT_EQ(NavMeshData::Build({Quad(-5, 5, kNavMeshNotWalkableArea)})->polygonCount(), 0);
}

// ---- the serialised form

std::string RefusalOf(const std::vector<std::uint8_t>& bytes) {
  // Returns the refusal's text, or "accepted", which matches none of the expected reasons and so
  // shows up in the failure message. Other exception types pass through and fail the test.
  try {
    NavMeshData::FromBytes(bytes);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "accepted";
}

TEST(NavMeshDataBytes, RoundTripsAndRefusesCorruptData) {
  const std::vector<std::uint8_t> good = StripMesh()->ToBytes();
  engine::Ref<NavMeshData> back = NavMeshData::FromBytes(good);
  // The mesh is built a second time for the comparison, so this also relies on equal input giving
  // an equal polygon count.
  EXPECT_EQ(back->polygonCount(), StripMesh()->polygonCount());
  EXPECT_EQ(back->ToBytes(), good);

  constexpr std::size_t kTile = 12;  // our prefix before Detour's tile
  dtMeshHeader header;
  // Copied out because the byte buffer promises no alignment for the header.
  std::memcpy(&header, good.data() + kTile, sizeof header);
  // The offsets follow the order of Detour's tile: header, vertices (12 bytes each), polygons,
  // links, detail meshes, detail vertices, detail triangles, with sections padded to 4 bytes. They
  // must change together with that layout.
  const std::size_t verts = kTile + ((sizeof(dtMeshHeader) + 3) & ~3u);
  const std::size_t polys = verts + ((12u * header.vertCount + 3) & ~3u);
  const std::size_t details = polys + sizeof(dtPoly) * header.polyCount + sizeof(dtLink) * header.maxLinkCount;
  // Each case must be refused for its own reason, so a spoiled field has to get past the checks
  // before it. In a dtPoly the vertex indices start at byte 4 and the neighbours at byte 16.
  // Neighbours are stored as index + 1: 0x0ff0 names a polygon far past the end, and 1 in the
  // first polygon names itself.
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
    const char* reason;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "not navmesh data"},
      {"magic", [](auto& b) { b[0] = 'X'; }, "not navmesh data"},
      {"version", [](auto& b) { b[4] = 9; }, "format version 9"},
      {"truncated", [](auto& b) { b.resize(b.size() - 5); }, "length does not match"},
      {"short tile", [](auto& b) { b.resize(kTile + 8); b[8] = 8; b[9] = b[10] = b[11] = 0; }, "shorter than its header"},
      {"tile magic", [](auto& b) { b[kTile] ^= 0xff; }, "bad magic"},
      {"polygon count", [](auto& b) {
         dtMeshHeader h;
         std::memcpy(&h, b.data() + kTile, sizeof h);
         // Both counts rise together so they still agree with each other, leaving the unchanged
         // detail mesh count as the mismatch.
         h.polyCount += 1;
         h.offMeshBase += 1;
         std::memcpy(b.data() + kTile, &h, sizeof h);
       }, "detail meshes do not match"},
      {"vertex count", [](auto& b) {
         dtMeshHeader h;
         std::memcpy(&h, b.data() + kTile, sizeof h);
         // A thousand more vertices would take 12,000 bytes that the tile does not have.
         h.vertCount += 1000;
         std::memcpy(b.data() + kTile, &h, sizeof h);
       }, "its counts need"},
      // Detour would visit every tile position a query covers, billions for a thin tile.
      {"thin tile", [](auto& b) {
         dtMeshHeader h;
         std::memcpy(&h, b.data() + kTile, sizeof h);
         h.bmax[0] = h.bmin[0] + 1e-6f;
         std::memcpy(b.data() + kTile, &h, sizeof h);
       }, "narrower than 10 cm"},
      {"vertex index", [polys](auto& b) { b[polys + 4] = 0xff; b[polys + 5] = 0xff; }, "vertex index out of range"},
      {"neighbour", [polys](auto& b) { b[polys + 16] = 0xf0; b[polys + 17] = 0x0f; }, "neighbour out of range"},
      // Detour's raycast would walk in a circle on these.
      {"self neighbour", [polys](auto& b) { b[polys + 16] = 1; b[polys + 17] = 0; }, "does not share its edge"},
      {"twisted polygon", [polys](auto& b) { std::swap(b[polys + 4], b[polys + 6]); std::swap(b[polys + 5], b[polys + 7]); },
       "not convex"},
      {"far vertex", [verts](auto& b) {
         const float far = 1e30f;
         std::memcpy(&b[verts + 4], &far, sizeof far);
       }, "vertex out of range"},
      // Detour's closest-point search reads through a null pointer without outline edges.
      {"no detail triangles", [details](auto& b) { b[details + offsetof(dtPolyDetail, triCount)] = 0; },
       "without outline edges"},
      {"no outline flags", [details, header](auto& b) {
         // The detail triangles follow the detail meshes and detail vertices. Each takes 4 bytes:
         // three vertex indices, then the edge flags that the loop clears.
         const std::size_t tris = details + sizeof(dtPolyDetail) * header.detailMeshCount +
                                  12u * header.detailVertCount;
         for (int t = 0; t < header.detailTriCount; ++t) b[tris + 4 * t + 3] = 0;
       }, "without outline edges"},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one case's damage out of the next.
    std::vector<std::uint8_t> bytes = good;
    c.spoil(bytes);
    const std::string why = RefusalOf(bytes);
    EXPECT_NE(why.find("navmesh data refused"), std::string::npos) << c.what << ": " << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

// ---- in the engine: a bundle asset and a surface built from colliders

class NavMeshScene : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    // The meshes leave the queries before the base fixture takes the engine down.
    NavMesh::RemoveAllNavMeshData();
    EngineTest::TearDown();
  }
};

TEST_F(NavMeshScene, BundleAssetLoadsAndACorruptOneIsRefusedWithTheReason) {
  std::vector<std::uint8_t> bad = StripMesh()->ToBytes();
  // Byte 4 is the format version. The bundle stores the bytes as given, so the damage is found at
  // LoadAsset, which returns null and logs the reason where FromBytes would throw.
  bad[4] = 7;
  engine::BundleWriter w("nav");
  w.AddAsset("assets/level.navmesh", NavMeshData::kAssetTypeName, StripMesh()->ToBytes());
  w.AddAsset("assets/broken.navmesh", NavMeshData::kAssetTypeName, bad);
  engine::Ref<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromMemory(w.WriteMemory());
  ASSERT_TRUE(bundle);

  engine::Ref<NavMeshData> level = bundle->LoadAsset<NavMeshData>("assets/level.navmesh");
  ASSERT_TRUE(level);
  NavMesh::AddNavMeshData(level.get());
  NavMeshHit hit;
  EXPECT_TRUE(NavMesh::SamplePosition({0, 1, 0}, hit, 2, NavMesh::AllAreas));

  EXPECT_FALSE(bundle->LoadAsset<NavMeshData>("assets/broken.navmesh"));
  EXPECT_TRUE(Logged(engine::LogType::Error, "navmesh data refused: format version 7"));
  bundle->Unload(true);
}

TEST_F(NavMeshScene, SurfaceBuildsFromCollidersWithModifierAreasAndObstacles) {
  engine::Ref<engine::SceneObject> ground = engine::SceneObject::Create("ground");
  // Half the height of 1 below zero puts the top of the ground at y 0.
  ground->transform()->SetPosition({0, -0.5f, 0});
  ground->AddComponent<BoxCollider>()->SetSize({10, 1, 10});
  // A wall across the middle, with a gap at z > 3.
  engine::Ref<engine::SceneObject> wall = engine::SceneObject::Create("wall");
  // The wall covers x -0.2 to 0.2 and z -5 to 2. With the agent's radius of 0.5 on both sides, the
  // passage left is about z 2.5 to 4.5.
  wall->transform()->SetPosition({0, 1, -1.5f});
  wall->AddComponent<BoxCollider>()->SetSize({0.4f, 2, 7});
  // A pad of water, raised a little so it covers the ground there.
  engine::Ref<engine::SceneObject> pad = engine::SceneObject::Create("pad");
  // The pad's top is at y 0.1, a step well under the default agentClimb of 0.4, so it stays
  // connected to the ground.
  pad->transform()->SetPosition({-3, 0.05f, 3});
  pad->AddComponent<BoxCollider>()->SetSize({2, 0.1f, 2});
  pad->AddComponent<NavMeshModifier>()->area = kWater;
  // Triggers and ignored objects are not ground.
  engine::Ref<engine::SceneObject> zone = engine::SceneObject::Create("zone");
  zone->transform()->SetPosition({3, 0, -3});
  BoxCollider* trigger = zone->AddComponent<BoxCollider>();
  trigger->SetSize({2, 2, 2});
  trigger->SetIsTrigger(true);

  engine::Ref<engine::SceneObject> host = engine::SceneObject::Create("nav");
  NavMeshSurface* surface = host->AddComponent<NavMeshSurface>();
  // Called after the colliders and the modifier are in place, since the build takes the scene as
  // it is at this moment.
  surface->BuildNavMesh();
  ASSERT_TRUE(surface->navMeshData());

  NavMeshHit hit;
  EXPECT_TRUE(NavMesh::Raycast({-3, 0, -3}, {3, 0, -3}, hit, NavMesh::AllAreas)) << "the wall blocks";
  // The wall's face at x -0.2 less the radius of 0.5 gives -0.7.
  EXPECT_NEAR(hit.position.x, -0.7f, 0.25f);
  EXPECT_FALSE(NavMesh::Raycast({-3, 0, 4.3f}, {3, 0, 4.3f}, hit, NavMesh::AllAreas)) << "through the gap";
  ASSERT_TRUE(NavMesh::SamplePosition({-3, 1, 3}, hit, 2, NavMesh::AllAreas));
  EXPECT_EQ(hit.mask, kWaterBit);
  ASSERT_TRUE(NavMesh::SamplePosition({3, 1, -3}, hit, 2, NavMesh::AllAreas));
  EXPECT_EQ(hit.mask, 1) << "the trigger is no obstacle";
  // The trigger box reaches up to y 1, right at the sampled point; had it been built in, the
  // answer would not lie on the ground at y 0.
  EXPECT_NEAR(hit.position.y, 0, kTol);

  // Disabling takes the data out of the queries but the surface keeps it, so enabling brings back
  // the same mesh without another build.
  surface->SetEnabled(false);
  EXPECT_FALSE(NavMesh::SamplePosition({3, 1, -3}, hit, 2, NavMesh::AllAreas)) << "a disabled surface is out";
  surface->SetEnabled(true);
  EXPECT_TRUE(NavMesh::SamplePosition({3, 1, -3}, hit, 2, NavMesh::AllAreas));
}

}  // namespace
}  // namespace corvend::physics
