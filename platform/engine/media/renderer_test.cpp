/*
 * Exercises the renderer components on scene objects, without drawing anything. Each test builds
 * its own objects, adds components to them and ends with DestroyImmediate, called directly or by
 * RenderedObject's destructor. The first checks are about ownership: a shared material or mesh is
 * seen by its other users, while reading material() or mesh() swaps in a private copy. The rest
 * cover property blocks, bounds, line and trail points, level-of-detail choice and mesh baking,
 * with refused input mixed in.
 */
#include "platform/engine/media/renderer.h"

#include <gtest/gtest.h>

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

// object must stay the first member: members are initialised in declaration order, and both
// references come from components added to it.
struct RenderedObject {
  Ref<SceneObject> object = SceneObject::Create("box");
  MeshFilter& filter = *object->AddComponent<MeshFilter>();
  MeshRenderer& renderer = *object->AddComponent<MeshRenderer>();
  ~RenderedObject() { EngineObject::DestroyImmediate(object.get()); }
};

Ref<Material> Named(const char* name) {
  auto m = MakeRef<Material>(Shader::Find(Shader::kStandardLit));
  m->SetName(name);
  return m;
}

TEST(RendererTest, SharedVersusInstanceMaterial) {
  RenderedObject a, b;
  auto shared = Named("Skin");
  a.renderer.SetSharedMaterial(shared);
  b.renderer.SetSharedMaterial(shared);

  // Changing the shared material shows on every renderer that uses it.
  a.renderer.sharedMaterial()->SetColor("_BaseColor", Color(0, 1, 0, 1));
  EXPECT_EQ(b.renderer.sharedMaterial()->GetColor("_BaseColor"), Color(0, 1, 0, 1));

  // The instance is a's own copy; b and the shared one keep their colour.
  Ref<Material> instance = a.renderer.material();
  ASSERT_NE(instance, shared);
  EXPECT_EQ(instance->name(), "Skin (Instance)");
  instance->SetColor("_BaseColor", Color(1, 0, 0, 1));
  EXPECT_EQ(shared->GetColor("_BaseColor"), Color(0, 1, 0, 1));
  EXPECT_EQ(b.renderer.sharedMaterial(), shared);
  EXPECT_EQ(a.renderer.sharedMaterial(), instance) << "the copy takes the slot";
  EXPECT_EQ(a.renderer.material(), instance) << "later reads give the same copy";
  EXPECT_TRUE(a.renderer.IsInstanceMaterial(instance.get()));
  EXPECT_FALSE(b.renderer.IsInstanceMaterial(shared.get()));

  // materials copies every slot once and keeps empty slots empty.
  b.renderer.SetSharedMaterials({shared, nullptr, Named("Eyes")});
  auto copies = b.renderer.materials();
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_NE(copies[0], shared);
  EXPECT_EQ(copies[1], nullptr);
  EXPECT_EQ(copies[2]->name(), "Eyes (Instance)");
  // Compares the handles: a second round of copying would give new objects and fail here.
  EXPECT_EQ(b.renderer.materials(), copies);
}

TEST(RendererTest, PropertyBlocksPerRendererAndPerSlot) {
  RenderedObject o;
  o.renderer.SetSharedMaterials({Named("A"), Named("B")});
  EXPECT_FALSE(o.renderer.HasPropertyBlock());
  auto block = MakeRef<MaterialPropertyBlock>();
  block->SetColor("_BaseColor", Color(0.5f, 0.5f, 0.5f, 1));
  o.renderer.SetPropertyBlock(block.get(), 1);
  EXPECT_TRUE(o.renderer.HasPropertyBlock());
  block->SetColor("_BaseColor", Color(1, 1, 1, 1));  // the renderer kept a copy
  auto read = MakeRef<MaterialPropertyBlock>();
  o.renderer.GetPropertyBlock(*read, 1);
  EXPECT_EQ(read->GetColor("_BaseColor"), Color(0.5f, 0.5f, 0.5f, 1));
  // read still holds slot 1's grey here, so an empty result shows that GetPropertyBlock replaces
  // the destination and does not merge into it.
  o.renderer.GetPropertyBlock(*read, 0);
  EXPECT_TRUE(read->isEmpty());
  o.renderer.GetPropertyBlock(*read);
  EXPECT_TRUE(read->isEmpty());
  o.renderer.SetPropertyBlock(block.get(), 5);  // no such slot: refused
  o.renderer.SetPropertyBlock(nullptr, 1);
  // Passing null cleared slot 1. Had the block for slot 5 been kept, this would still be true.
  EXPECT_FALSE(o.renderer.HasPropertyBlock());
}

TEST(RendererTest, MeshFilterInstanceAndWorldBounds) {
  RenderedObject o;
  auto mesh = MakeRef<Mesh>("Cube");
  // Corners at -1 and 1 give local extents of 1 around the origin. The scale doubles x to 2 and
  // the position moves the centre to x = 10, so the checks below catch a bounds() that skips
  // either step.
  mesh->SetVertices(std::vector<Vector3>{{-1, -1, -1}, {1, 1, 1}});
  mesh->RecalculateBounds();
  o.filter.SetSharedMesh(mesh);
  o.object->transform()->SetPosition(Vector3(10, 0, 0));
  o.object->transform()->SetLocalScale(Vector3(2, 1, 1));
  const Bounds b = o.renderer.bounds();
  EXPECT_EQ(b.center, Vector3(10, 0, 0));
  EXPECT_EQ(b.extents, Vector3(2, 1, 1));

  Ref<Mesh> own = o.filter.mesh();
  EXPECT_NE(own, mesh);
  EXPECT_EQ(own->name(), "Cube Instance");
  EXPECT_EQ(o.filter.mesh(), own);
  own->SetVertices(std::vector<Vector3>{{0, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(mesh->vertices()[1], Vector3(1, 1, 1));
}

TEST(RendererTest, LinesTrailsAndLevelsOfDetail) {
  Ref<SceneObject> object = SceneObject::Create("fx");
  auto* line = object->AddComponent<LineRenderer>();
  line->SetPositionCount(2);
  line->SetPosition(1, Vector3(0, 3, 0));
  line->SetPosition(2, Vector3(9, 9, 9));  // out of range: refused
  EXPECT_EQ(line->GetPosition(1), Vector3(0, 3, 0));
  line->style.SetWidths(0.5f, 0.1f);
  EXPECT_FLOAT_EQ(line->style.startWidth(), 0.5f);
  EXPECT_FLOAT_EQ(line->style.endWidth(), 0.1f);

  auto* trail = object->AddComponent<TrailRenderer>();
  trail->time = 1.0f;
  trail->minVertexDistance = 0.5f;
  // Keeps the origin, stamped 0.0. The next sample is 0.2 away, under the 0.5 minimum, and adds
  // nothing; the one at x = 1 is far enough and is stamped 0.2.
  trail->Sample(0.0);
  object->transform()->SetPosition(Vector3(0.2f, 0, 0));
  trail->Sample(0.1);  // moved less than the minimum distance
  object->transform()->SetPosition(Vector3(1, 0, 0));
  trail->Sample(0.2);
  EXPECT_EQ(trail->positionCount(), 2);
  // The ages are now 1.1 and 0.9 seconds against a limit of 1, so one point goes. The object has
  // not moved since, so no new point replaces it.
  trail->Sample(1.1);  // the first point is older than a second now
  EXPECT_EQ(trail->positionCount(), 1);

  auto* group = object->AddComponent<LODGroup>();
  EXPECT_FALSE(group->SetLODs({{0.3f, 0, {}}, {0.5f, 0, {}}}));
  ASSERT_TRUE(group->SetLODs({{0.6f, 0, {}}, {0.2f, 0, {}}, {0.05f, 0, {}}}));
  EXPECT_EQ(group->SelectLOD(0.7f), 0);
  // 0.1 is below the heights of levels 0 and 1 (0.6 and 0.2) but above level 2's 0.05. 0.01 is
  // below all three, hence culled.
  EXPECT_EQ(group->SelectLOD(0.1f), 1 + 1);
  EXPECT_EQ(group->SelectLOD(0.01f), -1);
  // A forced level wins over the height: 0.7 alone would pick level 0.
  group->ForceLOD(1);
  EXPECT_EQ(group->SelectLOD(0.7f), 1);
  EngineObject::DestroyImmediate(object.get());
}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST(RendererTest, SkinnedMeshRendererKeepsItsSkeletonAndBakes) {
  Ref<SceneObject> object = SceneObject::Create("body");
  Ref<SceneObject> hips = SceneObject::Create("Hips");
  auto* skinned = object->AddComponent<SkinnedMeshRenderer>();
  auto mesh = MakeRef<Mesh>("Body");
  mesh->SetVertices(std::vector<Vector3>{{0, 0, 0}, {0, 2, 0}, {1, 0, 0}});
  mesh->SetTriangles(std::vector<int>{0, 1, 2}, 0);
  mesh->SetBoneWeights(std::vector<BoneWeight>(3, BoneWeight{0, 0, 0, 0, 1, 0, 0, 0}));
  mesh->SetBindposes(std::vector<Matrix4x4>{Matrix4x4::identity});
  skinned->SetSharedMesh(mesh);
  skinned->bones = {Ref<Transform>(hips->transform())};
  skinned->rootBone = Ref<Transform>(hips->transform());
  EXPECT_EQ(skinned->localBounds().max(), Vector3(1, 2, 0)) << "the mesh's bounds until set";
  // Bounds takes a centre and a full size, so 4 becomes extents of 2. From here the set value
  // hides the mesh's own bounds.
  skinned->SetLocalBounds(Bounds(Vector3(), Vector3(4, 4, 4)));
  EXPECT_EQ(skinned->localBounds().extents, Vector3(2, 2, 2));

  auto baked = MakeRef<Mesh>();
  skinned->BakeMesh(*baked);
  EXPECT_EQ(baked->vertices(), mesh->vertices());
  EXPECT_EQ(baked->GetTriangles(0), (std::vector<int>{0, 1, 2}));
  EngineObject::DestroyImmediate(object.get());
  EngineObject::DestroyImmediate(hips.get());
}

}  // namespace
}  // namespace corvend::engine
