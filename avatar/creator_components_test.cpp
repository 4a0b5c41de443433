/*
 * Exercises the avatar creator components and their static helpers in a running test engine,
 * judging them by transforms, object liveness, log output and a few public fields. The fixture
 * registers the media, physics and avatar types once for the suite. The component tests build
 * scene objects, set public fields, then call a method directly or step the fixture's clock and
 * look at the result. Time moves only through those steps, so frame lengths and counts are part of
 * what is asserted.
 */
#include "avatar/creator_components.h"

#include <gtest/gtest.h>

#include <limits>

#include "avatar/avatar_registration.h"
#include "avatar/destroy_watcher.h"
#include "avatar/vorn_utils.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using engine::testing::ExpectNear;
using object::Ref;

class CreatorComponentsTest : public engine::testing::EngineTest {
 protected:
  // gtest runs this once before the first test of the suite, so the types are known before a test
  // adds one of the components.
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    physics::RegisterPhysicsTypes();
    RegisterAvatarTypes();
  }
  // A holder with n children, laid out by a grid aligner set up by `configure`.
  Ref<SceneObject> Grid(int n, Vector3Int elements, bool centre) {
    Ref<SceneObject> holder = SceneObject::Create("Grid");
    // Creation order becomes child order, which is the index that both the layout and ChildAt work
    // with. No Ref to a cell is kept, so the tests reach it through the holder.
    for (int i = 0; i < n; ++i) SceneObject::Create("cell")->transform()->SetParent(holder->transform());
    auto* grid = holder->AddComponent<VornGridAlign>();
    grid->numberOfGridElements = elements;
    grid->centerGrid = centre;
    // Lays the children out at once with the settings above, so callers can check positions
    // without stepping a frame.
    grid->Rebuild();
    return holder;
  }
  // Returns the world position, so a move of the holder shows in the result.
  Vector3 ChildAt(const Ref<SceneObject>& holder, int i) { return holder->transform()->GetChild(i)->position(); }
};

TEST_F(CreatorComponentsTest, LayerUtilities) {
  struct Case {
    std::int32_t value;
    int layer;
  };
  // The layer is the index of the highest set bit: 12 is 0b1100 and gives 3. The minimum value has
  // bit 31 alone. Zero has no set bit yet also gives 31, so the result cannot tell an empty mask
  // from layer 31.
  for (const Case& c : {Case{0, 31}, Case{std::numeric_limits<std::int32_t>::min(), 31}, Case{1, 0}, Case{12, 3},
                        Case{1 << 30, 30}})
    EXPECT_EQ(LayerUtil::LayerValueToLayerNumber(c.value), c.layer) << c.value;
  EXPECT_TRUE(LayerUtil::ContainsLayer(0b10, 33));  // 33 tests bit 1
  EXPECT_FALSE(LayerUtil::ContainsLayer(0b01, 33));
  // -1 has all 32 bits set, the sign bit of layer 31 included.
  EXPECT_TRUE(LayerUtil::ContainsLayer(-1, 31));

  // The second argument is the row width: x = 10 % 4 = 2 and y = 10 / 4 = 2. The inverse below is
  // 2 + 2 * 4 = 10.
  EXPECT_EQ(VornExtensions::ConvertToLinearToTile(10, 4), (engine::Vector2Int{2, 2}));
  EXPECT_EQ(VornExtensions::ConvertTileToLinear({2, 2}, 4), 10);
  // Script-given extremes neither trap nor overflow.
  EXPECT_EQ(VornExtensions::ConvertToLinearToTile(std::numeric_limits<int>::min(), -1).x, 0);
  // A width of 0 has no quotient or remainder, so the result is tile (0, 0).
  EXPECT_EQ(VornExtensions::ConvertToLinearToTile(7, 0), (engine::Vector2Int{0, 0}));
  // 1 + (2^31 - 1) * 2 is 2^32 - 1, which wraps to -1 in 32 bits.
  EXPECT_EQ(VornExtensions::ConvertTileToLinear({1, std::numeric_limits<int>::max()}, 2), -1);
}

TEST_F(CreatorComponentsTest, GridLayouts) {
  // (3, 2, 1) with 7 children: the 7th goes on a second layer.
  Ref<SceneObject> layered = Grid(7, {3, 2, 1}, false);
  // The index fills x, then y, then z: 2 is the last cell of the first row, 3 starts the second
  // row, and 6 = 3 * 2 starts the next layer.
  ExpectNear(ChildAt(layered, 0), {0, 0, 0});
  ExpectNear(ChildAt(layered, 2), {2, 0, 0});
  ExpectNear(ChildAt(layered, 3), {0, 1, 0});
  ExpectNear(ChildAt(layered, 6), {0, 0, 1});

  // Centred: 4 children in a 10^3 grid sit at -1.5 .. 1.5 on x.
  Ref<SceneObject> centred = Grid(4, {10, 10, 10}, true);
  // Centring goes by the cells in use, not by the configured size: (4 - 1) / 2 = 1.5, where a full
  // row of ten would start at -4.5.
  for (int i = 0; i < 4; ++i) ExpectNear(ChildAt(centred, i), {-1.5f + static_cast<float>(i), 0, 0});

  // Counts below 1 count as 1: every child its own row, then layer.
  Ref<SceneObject> degenerate = Grid(3, {0, -2, 1}, false);
  // With one cell per row and one row per layer, the index goes straight into z, which runs on
  // past its own count of 1.
  ExpectNear(ChildAt(degenerate, 1), {0, 0, 1});
  ExpectNear(ChildAt(degenerate, 2), {0, 0, 2});

  // The holder's transform applies; later frames re-lay only on a changed setting.
  Ref<SceneObject> moved = Grid(2, {2, 1, 1}, false);
  auto* grid = moved->GetComponent<VornGridAlign>();
  grid->rebuildMode = EngineRunMode::PLAY;
  moved->transform()->SetPosition({10, 0, 0});
  clock.StepFrame(0.02);
  ExpectNear(ChildAt(moved, 1), {11, 0, 0});  // children moved with their parent, not re-laid
  // A child placed by hand must survive a frame in which no setting changed: 10 + 5 = 15 on x.
  moved->transform()->GetChild(1)->SetLocalPosition({5, 5, 5});
  clock.StepFrame(0.02);
  ExpectNear(ChildAt(moved, 1), {15, 5, 5});
  // The new cell size triggers a layout that overwrites the hand-set position: 10 + 1 * 2 = 12.
  grid->localGridElementSize = {2, 1, 1};
  clock.StepFrame(0.02);
  ExpectNear(ChildAt(moved, 1), {12, 0, 0});
}

TEST_F(CreatorComponentsTest, ShakeDrawsTargetsOnGameTimeAndStopRestoresTheRestPose) {
  Ref<SceneObject> o = SceneObject::Create("Shaken");
  o->transform()->SetLocalPosition({1, 2, 3});
  auto* shake = o->AddComponent<VornShake>();
  shake->movementLerpMod = 0;  // jump to each target, so a new target shows at once
  shake->ShakeForever();
  int changes = 0;
  Vector3 last = o->transform()->localPosition();
  for (int i = 0; i < 100; ++i) {  // 1 s of game time in 10 ms frames
    clock.StepFrame(0.01);
    const Vector3 now = o->transform()->localPosition();
    if ((now - last).sqrMagnitude() > 0) ++changes;
    last = now;
    // Offsets reach at most 0.5 on an axis, so their length is at most sqrt(0.75), about 0.866.
    // The small addend absorbs rounding.
    EXPECT_LE((now - Vector3(1, 2, 3)).magnitude(), Vector3(0.5f, 0.5f, 0.5f).magnitude() + 1e-4f);
  }
  // Eight to ten changes in 1 s mean a new target roughly every 0.1 s, not one per frame. The
  // slack allows for frame times that do not add up exactly.
  EXPECT_GE(changes, 8);
  EXPECT_LE(changes, 10);
  EXPECT_TRUE(shake->started);  // endless: never ends by itself
  // A negative remaining duration is what marks the shake as endless.
  EXPECT_LT(shake->remainingDuration, 0);

  // The rest pose must be back as soon as the call returns, as no frame is stepped before the
  // check.
  shake->StopShake();
  ExpectNear(o->transform()->localPosition(), {1, 2, 3});
  EXPECT_FALSE(shake->started);

  // A timed shake runs out, restores the pose and, when asked, removes itself.
  shake->destroyComponentOnEnd = true;
  shake->Shake(0.05f);
  // Ten frames make 0.1 s, twice the shake's 0.05 s, which leaves room for both the end and the
  // removal.
  clock.Step(10, 0.01);
  ExpectNear(o->transform()->localPosition(), {1, 2, 3});
  // The component is looked up again because `shake` now points to one that has been removed.
  EXPECT_EQ(o->GetComponent<VornShake>(), nullptr);
}

TEST_F(CreatorComponentsTest, TimedDestroy) {
  Ref<SceneObject> now = SceneObject::Create("Now");
  now->AddComponent<VornDestroy>();  // default 1 s: added enabled, so scheduled
  Ref<SceneObject> at0 = SceneObject::Create("AtZero");
  // While the object is inactive the component is not enabled, so its time and mode can be set
  // before the first enable reads them. Added to an active object it would be scheduled with the
  // default 1 s, as above.
  at0->SetActive(false);
  at0->AddComponent<VornDestroy>()->timeUntilDeathInSeconds = 0;
  at0->GetComponent<VornDestroy>()->destroyMode = VornDestroy::DestroyMode::DEACTIVATE;
  at0->SetActive(true);
  EXPECT_FALSE(at0->activeSelf());  // deactivated on the first enable

  // 40 frames reach 0.8 s, short of the default 1 s. The 15 that follow reach 1.1 s.
  clock.Step(40, 0.02);
  EXPECT_TRUE(engine::EngineObject::IsAlive(now.get()));
  clock.Step(15, 0.02);
  // The Ref still holds the object, so its pointer can be passed here although the engine has
  // destroyed it.
  EXPECT_FALSE(engine::EngineObject::IsAlive(now.get()));
}

TEST_F(CreatorComponentsTest, LookAtAndAnchorFollowTheirTargetsAndIgnoreAMissingOne) {
  Ref<SceneObject> target = SceneObject::Create("Target");
  target->transform()->SetPosition({0, 0, 5});
  Ref<SceneObject> looker = SceneObject::Create("Looker");
  auto* look = looker->AddComponent<VornLookAt>();
  look->forwardAxis = VornAxis::Y;
  look->scaleToTarget = true;
  clock.StepFrame(0.02);  // no target: nothing, no error
  EXPECT_TRUE(logged.empty());
  look->lookTarget = Ref<engine::Transform>(target->transform());
  clock.StepFrame(0.02);
  ExpectNear(looker->transform()->up(), {0, 0, 1});  // the Y axis points at the target
  // The distance of 5 goes into the local z scale even though Y is the axis that points at the
  // target.
  EXPECT_NEAR(looker->transform()->localScale().z, 5, 1e-4f);

  Ref<SceneObject> follower = SceneObject::Create("Follower");
  auto* anchor = follower->AddComponent<VornTransformAnchor>();
  // One frame with the anchor unset, which must neither fail nor log.
  clock.StepFrame(0.02);
  anchor->anchor = Ref<engine::Transform>(target->transform());
  clock.StepFrame(0.02);
  ExpectNear(follower->transform()->position(), {0, 0, 5});
  EXPECT_TRUE(logged.empty());
}

TEST_F(CreatorComponentsTest, BoneSetterRemapsEachTargetByItsOwnBoneNames) {
  // A target armature: Root > Hips > (Spine, LEG_L); the bones found below the root's parent.
  Ref<SceneObject> rig = SceneObject::Create("Rig");
  // Returns a bare pointer after its local Ref is gone, so the bone depends on its place in the
  // hierarchy to stay alive.
  auto bone = [](const char* name, engine::Transform* parent) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetParent(parent);
    return o->transform();
  };
  engine::Transform* root = bone("Root", rig->transform());
  engine::Transform* hips = bone("Hips", root);
  engine::Transform* spine = bone("Spine", hips);
  engine::Transform* leg = bone("LEG_L", hips);
  // Two meshes skinned to bones of another copy of the skeleton, named in other cases.
  Ref<SceneObject> source = SceneObject::Create("Source");
  // These bones sit under Source, outside the rig, so their names are the one link to the target
  // armature.
  auto named = [&](const char* name) { return Ref<engine::Transform>(bone(name, source->transform())); };
  Ref<SceneObject> body = SceneObject::Create("Body");
  auto* bodyMesh = body->AddComponent<engine::SkinnedMeshRenderer>();
  bodyMesh->bones = {named("hips"), named("spine"), named("Tail")};
  Ref<SceneObject> legs = SceneObject::Create("Legs");
  auto* legMesh = legs->AddComponent<engine::SkinnedMeshRenderer>();
  legMesh->bones = {named("leg_l")};

  auto* setter = rig->AddComponent<SkinnedMeshBoneSetter>();
  setter->targetRootBone = Ref<engine::Transform>(root);
  setter->targetSkinnedMeshRenderers = {Ref<engine::SkinnedMeshRenderer>(bodyMesh),
                                        Ref<engine::SkinnedMeshRenderer>(legMesh)};
  setter->ApplyBones();
  // Matching ignores case, so "hips" finds "Hips". ASSERT is used because the next lines index the
  // list and must not run if it is too short.
  ASSERT_EQ(bodyMesh->bones.size(), 2u);  // "Tail" is missing: logged and left out
  EXPECT_EQ(bodyMesh->bones[0].get(), hips);
  EXPECT_EQ(bodyMesh->bones[1].get(), spine);
  // The legs end up with their own single bone. Remapping them from the body's names would give
  // two.
  ASSERT_EQ(legMesh->bones.size(), 1u);
  EXPECT_EQ(legMesh->bones[0].get(), leg);
  EXPECT_EQ(legMesh->rootBone.get(), root);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Unable to find bone \"tail\" in target armature"));

  // Copying from a source renderer hands over its bones and root.
  setter->remappingMode = SkinnedMeshBoneSetter::RemappingMode::EXISTING_SKINNED_MESH;
  // The body mesh already holds the rig's Hips and Spine from the first pass, so the legs go from
  // one bone to those two.
  setter->sourceSkinnedMeshRenderer = Ref<engine::SkinnedMeshRenderer>(bodyMesh);
  setter->targetSkinnedMeshRenderers = {Ref<engine::SkinnedMeshRenderer>(legMesh)};
  setter->ApplyBones();
  EXPECT_EQ(legMesh->bones.size(), 2u);
  EXPECT_EQ(legMesh->bones[1].get(), spine);
}

TEST_F(CreatorComponentsTest, WatchersHearRealContactsAndSphereCastsShareOneHitArray) {
  Ref<SceneObject> ground = SceneObject::Create("Ground");
  ground->transform()->SetPosition({0, -0.5f, 0});
  // One unit thick and centred at y = -0.5, so the top surface lies at y = 0.
  ground->AddComponent<physics::BoxCollider>()->SetSize({50, 1, 50});
  Ref<SceneObject> zone = SceneObject::Create("Zone");
  zone->transform()->SetPosition({0, 3, 0});
  zone->AddComponent<physics::BoxCollider>()->SetIsTrigger(true);
  Ref<SceneObject> crate = SceneObject::Create("Crate");
  crate->transform()->SetPosition({0, 5, 0});
  crate->AddComponent<physics::Rigidbody>();
  crate->AddComponent<physics::BoxCollider>();
  std::vector<std::string> seen;
  crate->AddComponent<CollisionWatcher>()->OnCollide.Add(
      [&](physics::Collision* c) { seen.push_back("collide:" + c->sceneObject()->name()); });
  zone->AddComponent<TriggerWatcher>()->OnEnter.Add(
      [&](physics::Collider* c) { seen.push_back("enter:" + c->sceneObject()->name()); });
  clock.Step(150, 0.02);  // falls through the trigger and comes to rest
  // The exact comparison also shows the order, that passing the trigger is no collision for the
  // crate, and that resting on the ground for the remainder of the 3 s raises no repeats.
  EXPECT_EQ(seen, (std::vector<std::string>{"enter:Crate", "collide:Ground"}));

  // The direction has length 5, so callers need not normalise it first.
  Ref<SphereCastReturnData> down = PhysicsExt::VornSphereCast({0, 10, 0}, {0, -5, 0}, 0.25f, 20, ~0);
  ASSERT_GE(down->HitCount(), 1);
  // A zero direction must give no hits. The start at x = 100 is also well beyond the ground's edge
  // at 25.
  Ref<SphereCastReturnData> none = PhysicsExt::VornSphereCast({100, 10, 0}, {0, 0, 0}, 0.25f, 20, ~0);
  EXPECT_EQ(none->HitCount(), 0);
  // Both results refer to the same array, so a caller must read the hits of one cast before making
  // the next.
  EXPECT_EQ(&down->hits(), &none->hits());
}

}  // namespace
}  // namespace corvend::avatar
