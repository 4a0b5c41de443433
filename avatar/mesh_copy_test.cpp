/*
 * Checks the mesh copy in two groups. The first builds copies by hand from plain lists, so
 * cutting, merging, folding and unpacking run without any scene object; its fixture swaps the log
 * sink so that messages land in one shared list which the checks search by substring. The second
 * constructs copies from the rig's renderers and from generated meshes, to check what is settled
 * at construction: winding, tangents, materials, bone markers and world placement. Expected index
 * lists are mostly written out in full, because the order of triangles and vertices is part of
 * what is checked.
 */
#include "avatar/mesh_copy.h"

#include <gtest/gtest.h>

#include <limits>

#include "avatar/mesh_combiner.h"
#include "avatar/testing/rig_fixture.h"

namespace corvend::avatar {
namespace {

using engine::BoneWeight;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

// A copy of n separate vertices with every attribute list filled, skinned to `bones`.
MeshCopy Plain(int n, std::vector<std::string> boneNames = {}) {
  // Vertices lie at x = 0, 1, 2 and so on, so no two are equal in position and none folds into
  // another unless a test makes them alike.
  MeshCopy c;
  for (int i = 0; i < n; ++i) {
    c.vertices.push_back({static_cast<float>(i), 0, 0});
    c.normals.push_back({0, 1, 0});
    c.tangents.push_back({1, 0, 0, 1});
    c.uvs.push_back({0, 0});
    c.uvs2.push_back({0, 0});
    c.colors.push_back({1, 1, 1, 1});
    // The four bone indices come first, then their four weights: full weight on index 0, even when
    // no bone names are given.
    c.boneWeights.push_back(BoneWeight{0, 0, 0, 0, 1, 0, 0, 0});
  }
  c.skinnedMesh = true;
  // Identity handles: distinct addresses stand for distinct bones.
  static const int kBones[16] = {};
  // The handle array has 16 entries, which caps the number of names. It is static, so slot i has
  // the same address in every copy made here, whatever name the slot is given.
  for (size_t i = 0; i < boneNames.size(); ++i) {
    c.bones.push_back(reinterpret_cast<const engine::Transform*>(&kBones[i]));
    // emplace keeps the first index of a repeated name while the other lists still get one entry
    // per slot: {"Head", "Tail", "Head"} gives two mappings but three names, handles and bind
    // poses.
    c.boneMappings.emplace(boneNames[i], static_cast<int>(i));
    c.boneNames.push_back(boneNames[i]);
    c.bindPoses.push_back(engine::Matrix4x4::Translate({static_cast<float>(i), 0, 0}));
  }
  return c;
}

// The sink is a plain function pointer, so its lambda cannot capture the fixture; both reach the
// messages through this one static list.
std::vector<std::string>& Messages() {
  static std::vector<std::string> m;
  return m;
}

class MeshCopyListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Messages().clear();
    // The error flag is dropped, so checks tell messages apart by their text alone.
    MeshCopy::SetLogSink([](bool, const std::string& message) { Messages().push_back(message); });
  }
  // The sink is static state that outlives the test object; without this reset later tests in the
  // process would still write into the list.
  void TearDown() override { MeshCopy::SetLogSink(nullptr); }
  bool Said(const std::string& part) const {
    for (const auto& m : Messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(MeshCopyListTest, BodyMaskRegionsWithClampedEdges) {
  struct Row {
    float u, v;
    int region;
  };
  // A region is row * 8 + column, with rows counted down from v = 1. (0.2, 0.9) is column 1 of row
  // 0, so 1; (0.5, 0) is column 4 with the row clamped to 3, so 28. (0.125, 0.75) lies exactly on
  // a cell corner and belongs to the cell right and below, 8 + 1 = 9. u = 1 would be column 8 and
  // clamps to 7, and a NaN u lands in column 0.
  const Row rows[] = {{0.05f, 0.95f, 0}, {0.2f, 0.9f, 1},  {0.95f, 0.05f, 31}, {1.0f, 0.9f, 7},  {0.5f, 0.0f, 28},
                      {-0.5f, 2.0f, 0},  {7.0f, -3.0f, 31}, {0.125f, 0.75f, 9}, {std::numeric_limits<float>::quiet_NaN(), 0.9f, 0}};
  for (const Row& r : rows) EXPECT_EQ(MeshCopy::BodyMaskRegion(r.u, r.v), r.region) << r.u << "," << r.v;
}

TEST_F(MeshCopyListTest, BodyMaskCutRemovesWholeTrianglesWithAHiddenCorner) {
  MeshCopy c = Plain(6);
  c.uvs2 = {testing::RegionCentre(0), testing::RegionCentre(0), testing::RegionCentre(1),   // tri 0: one corner in 1
            testing::RegionCentre(0), testing::RegionCentre(31), testing::RegionCentre(0)};  // tri 1: region 31
  c.subMeshes.push_back({{0, 1, 2, 3, 4, 5}, nullptr, std::nullopt});
  MeshCopy hair = c;
  hair.DeleteFacesBasedOnBodyMask(static_cast<std::int32_t>(BodyMask::HAIR));
  // One hidden corner is enough to drop triangle 0. The survivor keeps indices 3, 4, 5, because
  // the cut shortens the triangle list and leaves the vertices where they are.
  EXPECT_EQ(hair.subMeshes[0].triangles, (std::vector<int>{3, 4, 5}));
  MeshCopy bit30 = c;
  // Bit 30 hides region 31, one above the bit's number, and so takes triangle 1 only.
  bit30.DeleteFacesBasedOnBodyMask(1 << 30);
  EXPECT_EQ(bit30.subMeshes[0].triangles, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(bit30.vertices.size(), 6u);  // vertices stay

  // Five coordinates for six vertices no longer pair up, so the cut reports it and removes
  // nothing, even with all mask bits set.
  c.uvs2.pop_back();
  c.DeleteFacesBasedOnBodyMask(-1);
  EXPECT_TRUE(Said("No uv1 data found on the mesh for body masking."));
  EXPECT_EQ(c.subMeshes[0].triangles.size(), 6u);
}

TEST_F(MeshCopyListTest, MergingIntoAnEmptyCopyAdoptsTheFirstSource) {
  MeshCopy first = Plain(3, {"Hips"});
  first.rootBone = first.bones[0];
  first.localToWorld = engine::Matrix4x4::Translate({5, 0, 0});
  first.worldToLocal = engine::Matrix4x4::Translate({-5, 0, 0});
  first.subMeshes.push_back({{0, 1, 2}, nullptr, std::nullopt});
  MeshCopy into;
  // A default copy is rigid, so the flag has to match the skinned source before the merge.
  into.skinnedMesh = true;
  into.MergeMeshCopy(first);
  EXPECT_EQ(into.rootBone, first.rootBone);
  EXPECT_EQ(into.localToWorld, first.localToWorld);
  EXPECT_EQ(into.vertices, first.vertices);  // not moved

  // The second is moved by the first one's world-to-local matrix.
  MeshCopy second = Plain(3, {"Hips"});
  second.localToWorld = engine::Matrix4x4::Translate({7, 0, 0});
  second.subMeshes.push_back({{0, 1, 2}, nullptr, std::nullopt});
  into.MergeMeshCopy(second);
  ASSERT_EQ(into.vertices.size(), 6u);
  // The source's own matrix takes x from 0 to 7, then the adopted world-to-local takes off 5,
  // which leaves 2.
  EXPECT_EQ(into.vertices[3], Vector3(2, 0, 0));
  EXPECT_EQ(into.subMeshes.size(), 1u);  // same (absent) material
  // Appended indices are shifted by the 3 vertices already there, so 0, 1, 2 become 3, 4, 5.
  EXPECT_EQ(into.subMeshes[0].triangles, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(MeshCopyListTest, BonesRemapByNameAndBadIndicesGoToBoneZero) {
  MeshCopy into = Plain(0, {"Root", "Hips", "Head"});
  into.rootBone = into.bones[0];
  MeshCopy src = Plain(4, {"Head", "Tail", "Head"});  // "Tail" is new; the second "Head" maps to the first
  src.boneMappings.clear();
  src.boneMappings = {{"Head", 0}, {"Tail", 1}};
  // Source slots 0 and 2 are both "Head", which the target holds at 2; "Tail" is appended at 3. So
  // indices 0, 1, 2 become 2, 3, 2, while 9 (past the three source bones) and -4 fall back to 0.
  src.boneWeights = {BoneWeight{0, 1, 2, 0, 1, 0, 0, 0}, BoneWeight{1, 0, 0, 0, 1, 0, 0, 0},
                     BoneWeight{2, 0, 0, 0, 1, 0, 0, 0}, BoneWeight{9, -4, 0, 0, 1, 0, 0, 0}};
  src.subMeshes.push_back({{0, 1, 2, 1, 2, 3}, nullptr, std::nullopt});
  into.MergeMeshCopy(src);
  ASSERT_EQ(into.boneNames, (std::vector<std::string>{"Root", "Hips", "Head", "Tail"}));
  EXPECT_EQ(into.bindPoses.size(), 4u);
  ASSERT_EQ(into.boneWeights.size(), 4u);
  EXPECT_EQ(into.boneWeights[0].boneIndex0, 2);
  EXPECT_EQ(into.boneWeights[0].boneIndex1, 3);
  EXPECT_EQ(into.boneWeights[0].boneIndex2, 2);
  EXPECT_EQ(into.boneWeights[1].boneIndex0, 3);
  EXPECT_EQ(into.boneWeights[3].boneIndex0, 0);
  EXPECT_EQ(into.boneWeights[3].boneIndex1, 0);
  EXPECT_TRUE(Said("does not have; bone 0 used"));

  // Skinned and rigid are not merged.
  MeshCopy rigid = Plain(3);
  rigid.skinnedMesh = false;
  rigid.sourceName = "Sword";
  into.MergeMeshCopy(rigid);
  EXPECT_TRUE(Said("Merging a skinned mesh with a non skinned meshSword False True"));
  // The refused merge adds nothing: these are still the 4 vertices of the earlier source.
  EXPECT_EQ(into.vertices.size(), 4u);
}

TEST_F(MeshCopyListTest, SubMeshesGroupByMaterialIdentityAndColour) {
  const int a = 0, b = 0;  // two materials: only their addresses matter
  auto* ma = reinterpret_cast<const engine::Material*>(&a);
  auto* mb = reinterpret_cast<const engine::Material*>(&b);
  MeshCopy into;
  into.skinnedMesh = true;
  auto src = [&](const engine::Material* m, std::optional<BatchableMaterialData> colour) {
    MeshCopy s = Plain(3);
    s.subMeshes.push_back({{0, 1, 2}, m, colour});
    return s;
  };
  into.MergeMeshCopy(src(ma, std::nullopt));
  into.MergeMeshCopy(src(ma, std::nullopt));
  into.MergeMeshCopy(src(mb, std::nullopt));
  into.MergeMeshCopy(src(ma, BatchableMaterialData{{1, 0, 0, 1}}));
  into.MergeMeshCopy(src(ma, BatchableMaterialData{{1, 0, 0, 1}}));
  into.MergeMeshCopy(src(ma, BatchableMaterialData{{1, 0.01f, 0, 1}}));
  // The groups are ma without colour, mb, ma in red, and ma in red with 0.01 of green. Having a
  // colour differs from having none, and a small colour difference is enough to split a group.
  ASSERT_EQ(into.subMeshes.size(), 4u);
  EXPECT_EQ(into.subMeshes[0].triangles, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(into.subMeshes[1].material, mb);
  EXPECT_EQ(into.subMeshes[2].triangles.size(), 6u);
}

TEST_F(MeshCopyListTest, FoldingKeepsOneOfEqualVerticesAndNeverMergesCollisions) {
  MeshCopy c = Plain(10);
  c.vertices[4] = c.vertices[1];  // identical to 1 in every attribute
  c.vertices[5] = Vector3(-0.0f, 0, 0);
  c.vertices[0] = Vector3(0.0f, 0, 0);  // both zeros count as one
  // Same hash, different attributes: pos.x and normal.x swapped.
  c.vertices[6] = Vector3(3, 0, 0);
  c.normals[6] = Vector3(2, 1, 0);
  c.vertices[7] = Vector3(2, 0, 0);
  c.normals[7] = Vector3(3, 1, 0);
  c.subMeshes.push_back({{0, 1, 4, 5, 6, 7}, nullptr, std::nullopt});  // 2, 3, 8, 9 unreferenced
  // Guards the test's own data: if the two hashes differed, the fold below would no longer meet a
  // collision. Attributes left at their defaults are the same in both records and cannot make them
  // differ.
  VertexData r6, r7;
  r6.pos = c.vertices[6], r6.normal = c.normals[6], r7.pos = c.vertices[7], r7.normal = c.normals[7];
  ASSERT_EQ(r6.MakeHash(), r7.MakeHash());
  c.RepackVertices();
  EXPECT_EQ(c.vertices.size(), 4u);
  // New indices follow first use in the triangles: 0 and 1 stay, 4 folds into 1, 5 into 0, and 6
  // and 7 become 2 and 3. Dropping four unreferenced and two folded vertices from ten leaves four.
  EXPECT_EQ(c.subMeshes[0].triangles, (std::vector<int>{0, 1, 1, 0, 2, 3}));
  EXPECT_EQ(c.normals.size(), 4u);
  EXPECT_EQ(c.boneWeights.size(), 4u);

  MeshCopy bad = Plain(3);
  bad.tangents.pop_back();
  bad.subMeshes.push_back({{0, 1, 2}, nullptr, std::nullopt});
  bad.RepackVertices();
  EXPECT_TRUE(Said("Vertex data is not all the same size!"));
  EXPECT_EQ(bad.vertices.size(), 3u);
}

TEST_F(MeshCopyListTest, UnpackedCloneGivesSharedIndicesTheirOwnVertex) {
  MeshCopy c = Plain(4);
  c.subMeshes.push_back({{0, 1, 2, 2, 1, 3}, nullptr, std::nullopt});
  MeshCopy u = c.ManualCloneUnpacked();
  EXPECT_TRUE(u.unpacked);
  // Indices 1 and 2 are each used twice. Each gets one appended vertex, 4 and 5, that all its uses
  // point to, so the two triangles still share them; 0 and 3 are used once and stay. The old
  // vertices 1 and 2 remain in the list unreferenced, which makes six.
  EXPECT_EQ(u.subMeshes[0].triangles, (std::vector<int>{0, 4, 5, 5, 4, 3}));
  EXPECT_EQ(u.vertices.size(), 6u);
  EXPECT_EQ(u.boneWeights.size(), 6u);
  EXPECT_EQ(u.vertices[4], c.vertices[1]);
  u.RepackVertices();
  // Only 0, 3, 4 and 5 are referenced and they all differ, so repacking brings the count back to
  // four.
  EXPECT_EQ(u.vertices.size(), 4u);

  const engine::Bounds b = Plain(3).CalculateBoundsFromVertexData();
  EXPECT_EQ(b.min(), Vector3(0, 0, 0));
  EXPECT_EQ(b.max(), Vector3(2, 0, 0));
}

TEST_F(MeshCopyListTest, BoneCutsUseTheHalfWeightCutoff) {
  MeshCopy c = Plain(6, {"Hips", "Head"});
  // Corner 1 has 0.6 on "Head", which removes triangle 0. Corner 4 has exactly 0.5 and its
  // triangle stays, so a corner counts only above half.
  c.boneWeights[1] = BoneWeight{0, 1, 0, 0, 0.4f, 0.6f, 0, 0};
  c.boneWeights[4] = BoneWeight{1, 0, 0, 0, 0.5f, 0.5f, 0, 0};
  c.subMeshes.push_back({{0, 1, 2, 3, 4, 5}, nullptr, std::nullopt});
  c.DeleteFacesBasedOnBone("Head");
  EXPECT_EQ(c.subMeshes[0].triangles, (std::vector<int>{3, 4, 5}));
  c.DeleteFacesBasedOnBone("Nothing");
  EXPECT_EQ(c.subMeshes[0].triangles.size(), 3u);
}

class MeshCopyEngineTest : public testing::RigTest {};

TEST_F(MeshCopyEngineTest, AMirroredHostReversesTheWinding) {
  const auto& r = *rig->armsMesh;
  MeshCopy plain(*r.sharedMesh(), r.sharedMaterials(), r.transform(), &r.bones, r.rootBone.get(), true);
  // Mesh, materials and bones are the same for both copies; only the sign of the x scale changes,
  // so any difference in winding comes from it.
  r.transform()->SetLocalScale({-1, 1, 1});
  MeshCopy mirrored(*r.sharedMesh(), r.sharedMaterials(), r.transform(), &r.bones, r.rootBone.get(), true);
  EXPECT_FALSE(plain.invertedMesh);
  EXPECT_TRUE(mirrored.invertedMesh);
  const auto& a = plain.subMeshes[0].triangles;
  const auto& b = mirrored.subMeshes[0].triangles;
  ASSERT_EQ(a.size(), b.size());
  // Reversal swaps the first and third corner inside a triangle; the middle corner and the order
  // of the triangles stay.
  for (size_t i = 0; i < a.size(); i += 3) {
    EXPECT_EQ(a[i], b[i + 2]);
    EXPECT_EQ(a[i + 1], b[i + 1]);
  }
  EXPECT_EQ(plain.subMeshes[0].material, skin.get());
  EXPECT_EQ(plain.boneNames.size(), bones.size());
  EXPECT_EQ(plain.uvs2.size(), plain.vertices.size());
}

TEST_F(MeshCopyEngineTest, MissingTangentsAreComputedIntoTheCopyOnly) {
  Ref<engine::Mesh> mesh = testing::RegionMesh("Bare", {1, 2}, 1);
  mesh->SetTangents(std::vector<Vector4>{});
  Ref<engine::SceneObject> o = engine::SceneObject::Create("Bare");
  MeshCopy c(*mesh, {}, o->transform(), nullptr, nullptr, true);
  EXPECT_EQ(c.tangents.size(), c.vertices.size());
  EXPECT_TRUE(mesh->tangents().empty());
  EXPECT_TRUE(Logged(engine::LogType::Warning, "Mesh Bare has no tangents, generating them"));
  // The source mesh is still without tangents, so the second copy meets the same gap, yet the
  // warning is logged once for both.
  MeshCopy again(*mesh, {}, o->transform(), nullptr, nullptr, true);
  int warnings = 0;
  for (const auto& l : logged) warnings += l.second.find("has no tangents") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  // A client fills missing slots with a new standard lit material.
  ASSERT_EQ(c.subMeshes.size(), 1u);
  EXPECT_NE(c.subMeshes[0].material, nullptr);
}

TEST_F(MeshCopyEngineTest, ARigidMeshUnderABoneMarkerMergesSkinnedToThatBone) {
  Ref<engine::SceneObject> holder = engine::SceneObject::Create("Holder");
  auto* marker = holder->AddComponent<MeshCombinerBone>();
  marker->boneName = "Head";
  marker->positionOffset = {0, 1, 0};
  Ref<engine::SceneObject> part = engine::SceneObject::Create("Visor");
  part->transform()->SetParent(holder->transform(), false);
  Ref<engine::Mesh> mesh = testing::RegionMesh("Visor", {3}, 0);
  // No bones are passed: the marker on the parent makes the copy skinned. The bone is known by
  // name only, with the handle list empty, until a merge finds the name in the target.
  MeshCopy visor(*mesh, {skin}, part->transform(), nullptr, nullptr, true);
  EXPECT_TRUE(visor.skinnedMesh);
  EXPECT_EQ(visor.boneNames, std::vector<std::string>{"Head"});
  EXPECT_TRUE(visor.bones.empty());
  const auto& r = *rig->headMesh;
  MeshCopy into(*r.sharedMesh(), r.sharedMaterials(), r.transform(), &r.bones, r.rootBone.get(), true);
  const size_t before = into.vertices.size();
  into.MergeMeshCopy(visor);
  ASSERT_EQ(into.vertices.size(), before + 3);
  const int head = into.boneMappings.at("Head");
  EXPECT_EQ(into.boneWeights[before].boneIndex0, head);
  EXPECT_EQ(into.boneWeights[before].weight0, 1.0f);
  EXPECT_EQ(into.vertices[before], Vector3(0, 1, 0));  // moved by the marker's offset (identity bind)

  Ref<engine::SceneObject> loose = engine::SceneObject::Create("Loose");
  loose->transform()->SetPosition({1, 2, 3});
  MeshCopy rigid(*mesh, {skin}, loose->transform(), nullptr, nullptr, true);
  EXPECT_FALSE(rigid.skinnedMesh);
  // With no marker above it the mesh stays rigid and its transform is applied to the vertices, so
  // the one at the origin reads (1, 2, 3).
  EXPECT_EQ(rigid.vertices[0], Vector3(1, 2, 3));  // moved to world space
}

}  // namespace
}  // namespace corvend::avatar
