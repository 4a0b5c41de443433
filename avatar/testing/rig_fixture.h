/*
 * Builds a whole character in memory before each test, then offers ways to make accessories for it
 * and to wait for a merged result. SetUp works in order of dependence: skeleton, rig and base
 * meshes, combiner, builder, each stage using references made by the earlier ones. The bones list
 * is the shared key, since vertex weights are positions in it and the base renderers copy it in
 * the same order. Tests then call Template for an accessory and RunUntil to step frames until a
 * condition holds.
 */
#pragma once
// A small character for the avatar tests: a skeleton of a few bones, skinned body, arms
// and head meshes whose triangles each sit in one region of the 8 x 4 body-mask grid of
// texture channel 1, a rig with every attach transform, a builder and a combiner with
// three outputs. Accessory templates are made beside it.

#include <string>
#include <vector>

#include "avatar/accessory.h"
#include "avatar/avatar_registration.h"
#include "avatar/material_color.h"
#include "avatar/mesh_combiner.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar::testing {

using engine::SceneObject;
using engine::Transform;

// The channel-1 coordinate at the centre of a body-mask region.
inline engine::Vector2 RegionCentre(int region) {
  // Regions count left to right, with row 0 at the top where v is near 1. Region 10 is column 2,
  // row 1, which gives (2.5 / 8, 1 - 1.5 / 4) = (0.3125, 0.625).
  const int col = region % 8, row = region / 8;
  return {(static_cast<float>(col) + 0.5f) / 8.0f, 1.0f - (static_cast<float>(row) + 0.5f) / 4.0f};
}

// One triangle per listed region, each corner weighted fully to bone (region % bones).
inline Ref<engine::Mesh> RegionMesh(const std::string& name, const std::vector<int>& regions, int bones,
                                    float x = 0) {
  auto mesh = MakeRef<engine::Mesh>(name);
  std::vector<engine::Vector3> v, n;
  std::vector<engine::Vector4> t;
  std::vector<engine::Vector2> uv, uv2;
  std::vector<engine::BoneWeight> w;
  std::vector<int> tris;
  for (size_t k = 0; k < regions.size(); ++k) {
    const float y = static_cast<float>(k);
    // Each triangle sits one unit above the previous one and is half a unit tall, so neighbours
    // share no corner. The x argument shifts the whole mesh; callers pass different values, which
    // lets a vertex in merged output be traced to its source.
    const engine::Vector3 corners[3] = {{x, y, 0}, {x + 1, y, 0}, {x, y + 0.5f, 0}};  // no two alike
    for (const auto& c : corners) {
      tris.push_back(static_cast<int>(v.size()));
      v.push_back(c);
      n.push_back({0, 0, -1});
      t.push_back({1, 0, 0, 1});
      uv.push_back({c.x, c.y});
      uv2.push_back(RegionCentre(regions[k]));
      engine::BoneWeight bw;
      // With the six skeleton bones, region 10 goes to bone 10 % 6 = 4, which is ArmL. A count of
      // zero would divide by zero, so such a mesh names bone 0 and gets an empty bind-pose list.
      bw.boneIndex0 = bones > 0 ? regions[k] % bones : 0;
      bw.weight0 = 1;
      w.push_back(bw);
    }
  }
  // Three vertices per region can outgrow 16-bit indices when a test lists very many regions. The
  // wider format is chosen before the triangles are set, so that large indices fit.
  if (v.size() > static_cast<size_t>(engine::Mesh::kMaxVertices16)) mesh->SetIndexFormat(engine::IndexFormat::UInt32);
  mesh->SetVertices(v);
  mesh->SetNormals(n);
  mesh->SetTangents(t);
  mesh->SetUVs(0, std::span<const engine::Vector2>(uv));
  mesh->SetUVs(1, std::span<const engine::Vector2>(uv2));
  mesh->SetBoneWeights(w);
  // Identity bind poses mean a skinned vertex is moved by its bone's matrix alone.
  std::vector<engine::Matrix4x4> binds(static_cast<size_t>(bones), engine::Matrix4x4::identity);
  mesh->SetBindposes(binds);
  mesh->SetTriangles(tris, 0);
  return mesh;
}

class RigTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    engine::RegisterSceneTypes();
    RegisterAvatarTypes();
  }

  void SetUp() override {
    EngineTest::SetUp();
    skin = MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit));
    skin->SetName("Skin");
    character = SceneObject::Create("Character");
    // A layer other than the default 0 makes it visible whether a layer was carried over to
    // another object.
    character->SetLayer(3);
    // Skeleton: Root > Hips > (Spine > Head, ArmL, ArmR)
    auto bone = [&](const char* n, Transform* parent) {
      Ref<SceneObject> o = SceneObject::Create(n);
      o->transform()->SetParent(parent, false);
      // Creation order fixes the index that vertex weights use: Root 0, Hips 1, Spine 2, Head 3,
      // ArmL 4, ArmR 5. Reordering the calls below would change which bone every region follows.
      bones.emplace_back(o->transform());
      return o->transform();
    };
    Transform* root = bone("Root", character->transform());
    Transform* hips = bone("Hips", root);
    Transform* spine = bone("Spine", hips);
    bone("Head", spine);
    bone("ArmL", spine);
    bone("ArmR", spine);

    rigObject = SceneObject::Create("Rig");
    rigObject->transform()->SetParent(character->transform(), false);
    rig = rigObject->AddComponent<CharacterRig>();
    auto point = [&](const char* n) {
      Ref<SceneObject> o = SceneObject::Create(n);
      o->transform()->SetParent(rigObject->transform(), false);
      return Ref<Transform>(o->transform());
    };
// The field name is also turned into the object's name, so a rig point and its scene object cannot
// drift apart.
#define RIG_POINT(f) rig->f = point(#f);
    RIG_POINT(rigHolder) RIG_POINT(rootMotion) RIG_POINT(master) RIG_POINT(hips) RIG_POINT(spine) RIG_POINT(head)
    RIG_POINT(upperArmL) RIG_POINT(forearmL) RIG_POINT(handL) RIG_POINT(fingersL) RIG_POINT(thumbL)
    RIG_POINT(upperArmR) RIG_POINT(forearmR) RIG_POINT(handR) RIG_POINT(fingersR) RIG_POINT(thumbR)
    RIG_POINT(thighL) RIG_POINT(shinL) RIG_POINT(footL) RIG_POINT(thighR) RIG_POINT(shinR) RIG_POINT(footR)
    RIG_POINT(headTop) RIG_POINT(neck) RIG_POINT(spineChest) RIG_POINT(chestBack) RIG_POINT(chestFront)
    RIG_POINT(heldItemL) RIG_POINT(heldItemR) RIG_POINT(shoulderItemL) RIG_POINT(shoulderItemR)
#undef RIG_POINT
    // Head: regions 0-7 (row 0), body: rows 1-2, arms: row 3.
    rig->headMesh = BaseMesh("HeadMesh", {0, 1, 2, 3, 4, 5, 6, 7}, 0);
    // The base meshes start at x = 0, 10, 20 and 30. They must be made after the skeleton, because
    // BaseMesh takes its bone count and bone list from it.
    rig->bodyMesh = BaseMesh("BodyMesh", {8, 9, 10, 11, 16, 17, 18}, 10);
    rig->armsMesh = BaseMesh("ArmsMesh", {24, 25, 31}, 20);
    rig->viewmodelArmsMesh = BaseMesh("ViewArms", {24, 31}, 30);
    for (int i = 0; i < 3; ++i) {
      // All three detail levels point at the same renderer, so changing level alters neither the
      // geometry nor the regions it covers.
      rig->headMeshLOD.push_back(rig->headMesh);
      rig->bodyMeshLOD.push_back(rig->bodyMesh);
      rig->armsMeshLOD.push_back(rig->armsMesh);
    }
    rig->headColor = Ref<MaterialColor>(rig->headMesh->sceneObject()->AddComponent<MaterialColor>());

    combinerObject = SceneObject::Create("Combiner");
    combinerObject->transform()->SetParent(character->transform(), false);
    // The object stays inactive while its fields are filled, so that the component starts up with
    // its rig, root bone and outputs in place. The builder below is handled the same way.
    combinerObject->SetActive(false);
    combiner = combinerObject->AddComponent<MeshCombiner>();
    combiner->rig = Ref<CharacterRig>(rig);
    combiner->rootBone = Ref<Transform>(root);
    for (int i = 0; i < 3; ++i) {
      Ref<SceneObject> out = SceneObject::Create("Output" + std::to_string(i));
      out->transform()->SetParent(character->transform(), false);
      // Renderer and colour are appended together, so index i in both lists refers to the same
      // output object.
      combiner->outputSkinnedMeshRenderers.emplace_back(out->AddComponent<engine::SkinnedMeshRenderer>());
      combiner->outputBaseMeshMatColors.emplace_back(out->AddComponent<MaterialColor>());
    }
    combinerObject->SetActive(true);

    builderObject = SceneObject::Create("Builder");
    builderObject->transform()->SetParent(character->transform(), false);
    builderObject->SetActive(false);
    builder = builderObject->AddComponent<AccessoryBuilder>();
    builder->rig = Ref<CharacterRig>(rig);
    builder->meshCombiner = Ref<MeshCombiner>(combiner);
    builderObject->SetActive(true);
  }

  void TearDown() override {
    // The template references are let go before the base fixture shuts down.
    templates.clear();
    EngineTest::TearDown();
  }

  Ref<engine::SkinnedMeshRenderer> BaseMesh(const char* name, const std::vector<int>& regions, float x) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetParent(character->transform(), false);
    auto* r = o->AddComponent<engine::SkinnedMeshRenderer>();
    r->SetSharedMesh(RegionMesh(name, regions, static_cast<int>(bones.size()), x));
    // The base meshes share this one material, unlike the templates, which each get their own.
    r->SetSharedMaterials({skin});
    for (auto& b : bones) r->bones.push_back(b);
    r->rootBone = bones[0];
    return Ref<engine::SkinnedMeshRenderer>(r);
  }

  // An inactive-free template: root with AccessoryComponent and one renderer child.
  SceneObject* Template(const std::string& name, AccessorySlot slot, bool skinned, int lodMeshes = 0,
                        VisibilityMode mode = VisibilityMode::Both, std::int32_t mask = 0,
                        const std::vector<int>& regions = {3}) {
    Ref<SceneObject> t = SceneObject::Create(name);
    auto* info = t->AddComponent<AccessoryComponent>();
    info->accessorySlot = slot;
    info->skinnedToCharacter = skinned;
    info->visibilityMode = mode;
    info->bodyMask = mask;
    // Detail meshes start at x = 100, 101 and so on, apart from the accessory's main mesh at 50 or
    // 60, so the level in use can be read from the positions.
    for (int k = 0; k < lodMeshes; ++k) info->meshLods.push_back(RegionMesh(name + " lod", regions, 2, 100.0f + k));
    Ref<SceneObject> part = SceneObject::Create(name + " mesh");
    part->transform()->SetParent(t->transform(), false);
    auto material = MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit));
    material->SetName(name + " material");
    if (skinned) {
      auto* r = part->AddComponent<engine::SkinnedMeshRenderer>();
      r->SetSharedMesh(RegionMesh(name, regions, 2, 50));
      r->SetSharedMaterials({material});
      // The accessory has its own two-entry bone list, so its indices differ from the skeleton's.
      // The default region 3 is weighted to 3 % 2 = 1, which is Head here but index 3 in the full
      // list; merging has to translate it.
      r->bones = {bones[1], bones[3]};  // Hips, Head
      r->rootBone = bones[0];
    } else {
      // A rigid part is meshed with zero bones, so it has no bind poses and needs no bone list.
      part->AddComponent<engine::MeshFilter>()->SetSharedMesh(RegionMesh(name, regions, 0, 60));
      part->AddComponent<engine::MeshRenderer>()->SetSharedMaterials({material});
    }
    // This list holds a reference until TearDown, which keeps the returned plain pointer valid for
    // the length of the test.
    templates.push_back(t);
    return t.get();
  }

  // Runs frames until `done` holds (the merge runs on a worker), at most a few seconds.
  template <class F>
  bool RunUntil(F done, int maxFrames = 4000) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      clock.StepFrame(0.016);
      // The first eleven frames run without a pause so quick conditions finish fast. After that
      // each frame sleeps 1 ms to give the worker real time, because stepping the clock advances
      // only simulated time: 4000 frames are 64 simulated seconds but about 4 real ones.
      if (i > 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop tests before it steps, so the last frame's result still needs this check.
    return done();
  }

  Ref<engine::Material> skin;
  Ref<SceneObject> character, rigObject, combinerObject, builderObject;
  std::vector<Ref<Transform>> bones;
  // These plain pointers do not own their components; they are usable while the scene objects held
  // above exist.
  CharacterRig* rig = nullptr;
  MeshCombiner* combiner = nullptr;
  AccessoryBuilder* builder = nullptr;
  std::vector<Ref<SceneObject>> templates;
};

}  // namespace corvend::avatar::testing
