// The physics and layer API overrides on a real script thread of the real plugin,
// against a Bullet scene: what each answers for its parameter counts, the values it
// pushes, and the layer-mask cache's life.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/collider_api.h"
#include "api/layer_mask_api.h"
#include "api/nav_mesh_api.h"
#include "api/physics_api.h"
#include "api/rigidbody_api.h"
#include "api/wheel_collider_api.h"
#include "content/asset_bridge.h"
#include "content/asset_bridge_injector.h"
#include "content/system_root.h"
#include "core/core_registration.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/testing/log_capture.h"
#include "core/testing/plugin_test_host.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/collider.h"
#include "platform/physics/nav_mesh.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"
#include "platform/physics/wheel_collider.h"

namespace corvend::api {
namespace {

using core::LuauContext;
using core::testing::PluginTestHost;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;

// Script values as the plugin hands them to the host.
class Params {
 public:
  // Numbers travel as doubles, including masks, layers and modes.
  Params& Num(double d) { return Add(POD_DOUBLE, &d, sizeof d); }
  Params& Vec(Vector3 v) {
    const float f[3] = {v.x, v.y, v.z};
    return Add(POD_VECTOR3, f, sizeof f);
  }
  Params& Rot(engine::Quaternion q) {
    const float f[4] = {q.x, q.y, q.z, q.w};
    return Add(POD_QUATERNION, f, sizeof f);
  }
  // A ray is one parameter of six floats, origin first, so it adds one to the count where two Vec
  // calls would add two.
  Params& Ray(Vector3 o, Vector3 d) {
    const float f[6] = {o.x, o.y, o.z, d.x, d.y, d.z};
    return Add(POD_RAY, f, sizeof f);
  }
  Params& Str(const std::string& s) { return Add(POD_STRING, s.data(), s.size()); }

  int32_t count() const { return static_cast<int32_t>(kinds.size()); }
  // Rebuilt on each call because a copied Params has its own byte buffers, and pointers copied
  // along with it would still lead to the source's. The span views a member, so the Params must
  // outlive the override call.
  std::span<const void* const> ptrs() {
    pointers.clear();
    for (auto& b : bytes) pointers.push_back(b.data());
    return pointers;
  }

  std::vector<int32_t> kinds;
  std::vector<int32_t> sizes;

 private:
  Params& Add(int32_t kind, const void* p, size_t n) {
    kinds.push_back(kind);
    // The size leaves out the extra zero byte appended below, so a string's length is its real
    // one.
    sizes.push_back(static_cast<int32_t>(n));
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.emplace_back(b, b + n);
    bytes.back().push_back(0);  // strings are read up to their size; never empty buffers
    return *this;
  }
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<const void*> pointers;
};

// What one override call answered and the values it pushed, read back from the thread.
struct Answer {
  // Starts at a value that is neither the -1 of a refused call nor a count, so an answer that was
  // never filled in stands out.
  int32_t result = -2;
  std::vector<int32_t> kinds;
  std::vector<std::vector<uint8_t>> data;

  // Also used on the hit flag of a cast, where nonzero means true. A missing index throws from
  // at() and fails the test instead of reading past the end.
  double Num(size_t i) const {
    double d = 0;
    std::memcpy(&d, data.at(i).data(), sizeof d);
    return d;
  }
  Vector3 Vec(size_t i) const { return core::luau_values::NewVector3FromPointer(data.at(i).data()); }
  // An object arrives as an int32 reference id, which is looked up in the thread data manager. Any
  // other kind, such as a pushed nil, gives an empty value.
  object::Value Obj(size_t i) const {
    if (kinds.at(i) != POD_OBJECT) return nullptr;
    int32_t id = 0;
    std::memcpy(&id, data.at(i).data(), sizeof id);
    return core::ThreadDataManager::GetObjectReference(nullptr, id);
  }
  template <class T>
  T Record(size_t i) const {
    return Obj(i).Get<T>();
  }
};

// Gives every test a fresh engine, a clock it moves by hand, a captured log and a ground box.
// Tests call an override through Static or Member, which run it on a raw script thread by way of
// Call and hand back an Answer.
class PhysicsApiTest : public ::testing::Test {
 protected:
  // Type registration is done once for the whole suite, before the first SetUp needs the types.
  static void SetUpTestSuite() {
    core::RegisterCoreTypes();
    content::AssetBridgeInjector::Register();
  }
  void SetUp() override {
    engine::Engine::Initialize();
    clock = std::make_unique<engine::ManualClock>();
    log = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log);
    // Called for every test, but only the first call in the process registers anything.
    RegisterPhysicsApi(m());
    // The asset bridge, the mask cache, the thread data and the test host are static and outlive a
    // test, so they are put back here; otherwise layers or references from one test could show up
    // in the next.
    content::AssetBridge::Reset();
    LayerMaskAPI::ClearCache();
    core::ThreadDataManager::OnStartup();
    PluginTestHost::Get().Clear();
    ground = SceneObject::Create("ground");
    // A box one unit high centred at y -0.5 has its top face at y 0, the ground level the tests
    // count on.
    ground->transform()->SetPosition({0, -0.5f, 0});
    ground->AddComponent<physics::BoxCollider>()->SetSize({50, 1, 50});
  }
  // Navigation data and bundles are dropped while the engine is still up. The log handler is taken
  // off after Shutdown, so messages logged on the way down still go to the capture.
  void TearDown() override {
    physics::NavMesh::RemoveAllNavMeshData();
    engine::AssetBundle::UnloadAllAssetBundles(true);
    clock.reset();
    engine::Engine::Shutdown();
    engine::Debug::logger().SetLogHandler(nullptr);
    core::ThreadDataManager::OnStartup();
  }
  // The function-local static defines the module on first use and hands the same one to later
  // tests.
  static object::Module& m() {
    static object::Module& mod = object::DefineModule("Corvend.ApiPhysicsTests");
    return mod;
  }

  // Runs one override on a fresh thread and reads back what it pushed.
  template <class F>
  Answer Call(F&& call) {
    PluginTestHost& host = PluginTestHost::Get();
    // Calls left by an earlier override would break the check below for exactly one.
    host.calls.clear();
    // The script passes its own arguments on to one host call, so whatever the override pushed on
    // the thread is recorded as that call's parameters.
    void* thread = host.NewRawThread("rt.namecall(Probe, 'Take', ...)");
    Answer a;
    a.result = call(thread);
    // A refused call pushed nothing, so the thread is not run and the answer stays without values.
    if (a.result < 0) return a;
    // The override's result is the number of arguments the script starts with. A count that
    // differs from the real pushes would show up as wrong or missing values.
    EXPECT_EQ(core::LuauPlugin::RunThread(thread, a.result), 0) << host.Printed();
    // With no single recorded call, kinds stays empty and the caller's own checks on the values
    // fail.
    if (host.calls.size() != 1) return a;
    a.kinds = host.calls[0].types;
    a.data = host.calls[0].data;
    return a;
  }
  template <class Api>
  Answer Static(const char* method, Params p) {
    // The override object lives for one call. The parameters are taken by value, so they stay
    // valid through the call and a test can use the same set again.
    Api api;
    return Call([&](void* t) {
      return api.OverrideStaticMethod(LuauContext::Game, t, method, p.count(), p.kinds, p.ptrs(), p.sizes);
    });
  }
  template <class Api>
  Answer Member(const object::Value& target, const char* method, Params p) {
    // The same as Static, with the object the method is called on passed along as the target.
    Api api;
    return Call([&](void* t) {
      return api.OverrideMemberMethod(LuauContext::Game, t, target, method, p.count(), p.kinds, p.ptrs(), p.sizes);
    });
  }

  // The collider keeps its default size, a cube of side 1, so its near face is half a unit before
  // the given position.
  Ref<SceneObject> Box(const std::string& name, Vector3 at, int layer) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetPosition(at);
    o->SetLayer(layer);
    o->AddComponent<physics::BoxCollider>();
    return o;
  }

  // A game bundle whose configuration names the game's layers.
  void UseGameLayers(const std::string& json, const std::string& bundleName) {
    // The bundle is written and loaded in memory and holds one asset, the game's configuration, so
    // no file is needed.
    engine::BundleWriter w(bundleName);
    w.AddAsset("assets/gameconfig.asset", content::GameConfig::kAssetTypeName, std::string_view(json));
    Ref<engine::AssetBundle> bundle = engine::AssetBundle::LoadFromMemory(w.WriteMemory());
    // A failed assertion here leaves this helper only; the test itself goes on, without the
    // configuration.
    ASSERT_TRUE(bundle);
    content::SystemRoot* root = content::SystemRoot::Instance();
    // The configuration is offered as the shared resources of the game package "mygame".
    root->AddLoadedAssetBundle(content::SystemRoot::GetLoadedAssetBundleKey("mygame", "shared/resources"),
                               content::LoadedAssetBundle("mygame", content::CorvendPackageType::Game,
                                                          "shared/resources", bundle, 1));
  }

  // Drops the current configuration and uses another.
  void SwitchGameLayers(const std::string& json, const std::string& bundleName) {
    // The old bundle is unloaded and the bridge reset before the new one is added, because both
    // configurations go under the same key.
    engine::AssetBundle::UnloadAllAssetBundles(true);
    content::AssetBridge::Reset();
    UseGameLayers(json, bundleName);
  }

  // One frame of one fixed step: behaviours' FixedUpdate, then the physics step.
  void Step() { clock->Step(1, 0.02); }

  std::unique_ptr<engine::ManualClock> clock;
  std::shared_ptr<core::testing::LogCapture> log;
  Ref<SceneObject> ground;
};

TEST_F(PhysicsApiTest, CastsAnswerFourValuesOnAHitOneFalseOnAMissAndMinusOneForOtherCounts) {
  // The box is centred at z 5, so its near face is at z 4.5. A ray from the origin side at the
  // same height meets it after 4.5 units.
  Ref<SceneObject> target = Box("target", {0, 0.5f, 5}, 0);
  Box("hidden", {3, 0.5f, 5}, 2);  // "Ignore Raycast": out of the default mask
  const Vector3 from{0, 0.5f, 0}, ahead{0, 0, 1};
  const auto* targetCollider = target->GetComponent<physics::BoxCollider>();

  struct Case {
    const char* method;
    Params params;
    int32_t result;
  };
  // The expected result tells the outcome: 4 for a hit, 1 for a miss and -1 for a count that is
  // refused. A ray of length 3 stops before the face at 4.5, and the mask 1 << 5 leaves out layer
  // 0, where the target is. The sphere of radius 0.2 touches after 4.3 units, so a reach of 2
  // misses too.
  const Case cases[] = {
      {"Raycast", Params().Vec(from).Vec({0, 0, 7}).Num(100), 4},  // the direction is normalised
      {"VornRaycast", Params().Vec(from).Vec(ahead).Num(100), 4},
      {"Raycast", Params().Vec(from).Vec(ahead).Num(3), 1},  // short of it
      {"Raycast", Params().Vec(from).Vec(ahead).Num(100).Num(1 << 5), 1},  // wrong layer
      {"Raycast", Params().Vec(from).Vec(ahead).Num(100).Num(-1).Num(1), 4},
      {"Raycast", Params().Vec(from).Vec({0, 0, 1e-6f}).Num(100), 1},  // no direction
      {"Raycast", Params().Vec(from).Vec(ahead), -1},
      {"Raycast", Params().Vec(from).Vec(ahead).Num(1).Num(1).Num(1).Num(1), -1},
      {"SphereCast", Params().Vec(from).Num(0.2f).Vec(ahead), 4},
      {"SphereCast", Params().Vec(from).Num(0.2f).Vec(ahead).Num(2), 1},
      {"SphereCast", Params().Vec(from).Num(0.2f).Vec(ahead).Num(50).Num(-5).Num(0), 4},
      {"SphereCast", Params().Vec(from).Num(0.2f), -1},
      {"SphereCast", Params().Vec(from).Num(0.2f).Vec(ahead).Num(50).Num(-5).Num(0).Num(0), -1},
      {"BoxCast", Params().Vec(from).Vec({0.1f, 0.1f, 0.1f}).Vec(ahead), 4},
      {"BoxCast", Params().Vec(from).Vec({0.1f, 0.1f, 0.1f}).Vec(ahead).Rot({0, 0, 0, 1}).Num(2), 1},
      {"BoxCast", Params().Vec(from).Vec({0.1f, 0.1f, 0.1f}), 1},  // zero direction
      {"Nope", Params().Vec(from).Vec(ahead).Num(100), -1},
  };
  for (const Case& c : cases) {
    // Static copies the parameters, which is why the const table can be used here.
    const Answer a = Static<PhysicsAPI>(c.method, c.params);
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.params.kinds.size()));
    // Stops the test on a wrong result, since the reads below rely on the number of values.
    ASSERT_EQ(a.result, c.result);
    if (c.result < 0) continue;
    ASSERT_EQ(a.kinds.size(), static_cast<size_t>(c.result));
    // The first value is the hit flag, and it must agree with the count: true with four values,
    // false when alone.
    EXPECT_EQ(a.Num(0) != 0, c.result == 4);
    if (c.result != 4) continue;
    EXPECT_NEAR(a.Vec(1).z, 4.5f, 0.02f) << "the hit point on the near face";
    EXPECT_NEAR(a.Vec(2).z, -1, 1e-3f) << "the face's normal";
    // Compares identity: the script must get the target's own collider, not merely one at the same
    // place.
    EXPECT_EQ(a.Obj(3).AsObject(), targetCollider);
  }

  // BoxCast with three parameters reaches any distance on the default layers.
  Box("far", {0, 0.5f, 400}, 0);
  // The target stands on the same line at z 5 and would stop the cast before it reached the far
  // box.
  target->SetActive(false);
  const Answer far = Static<PhysicsAPI>("BoxCast", Params().Vec(from).Vec({0.1f, 0.1f, 0.1f}).Vec(ahead));
  ASSERT_EQ(far.result, 4);
  // The far box is centred at z 400, so its near face is at 399.5. A hit there shows that the
  // omitted distance does not cut the cast short.
  EXPECT_NEAR(far.Vec(1).z, 399.5f, 0.05f);
}

TEST_F(PhysicsApiTest, ADestroyedColliderIsPushedAsNilAndRaycastLegacyAnswersTheRecordOrNothing) {
  Ref<SceneObject> target = Box("target", {0, 0.5f, 5}, 0);
  const Params ray = Params().Vec({0, 0.5f, 0}).Vec({0, 0, 1}).Num(100);
  const Answer legacy = Static<PhysicsAPI>("RaycastLegacy", ray);
  ASSERT_EQ(legacy.result, 1);
  // The record is read back as a value, so its distance and collider can be checked like those of
  // a direct engine query.
  const auto hit = legacy.Record<physics::RaycastHit>(0);
  EXPECT_NEAR(hit.distance, 4.5f, 0.02f);
  EXPECT_EQ(hit.collider(), target->GetComponent<physics::BoxCollider>());
  // Nothing stands behind the origin, and the ray runs half a unit above the ground. The miss
  // answers no values at all, where Raycast would answer false.
  EXPECT_EQ(Static<PhysicsAPI>("RaycastLegacy", Params().Vec({0, 0.5f, 0}).Vec({0, 0, -1}).Num(100)).result, 0);
  // The distance is missing, so the count is refused.
  EXPECT_EQ(Static<PhysicsAPI>("RaycastLegacy", Params().Vec({0, 0.5f, 0}).Vec({0, 0, 1})).result, -1);

  // The collider goes while the hit is being answered: pushed as nil.
  const Answer a = Call([&](void* t) {
    physics::RaycastHit h;
    EXPECT_TRUE(physics::Physics::Raycast({0, 0.5f, 0}, {0, 0, 1}, &h, 100));
    // The object is destroyed at once, between the query and the push, so the hit record is left
    // with a collider that is gone.
    engine::EngineObject::DestroyImmediate(target.get());
    return PhysicsAPI::WriteRaycastResultToThread(t, true, h);
  });
  // The count stays at four, so a script that unpacks the results still finds the collider's
  // place, with nil in it.
  ASSERT_EQ(a.result, 4);
  EXPECT_EQ(a.kinds[3], POD_NULL);
}

TEST_F(PhysicsApiTest, InvertMaskOnBothTypesAndOnlyWithOneParameter) {
  // The complement of n is -n - 1. The pair -5 and 4 is the default mask and the single bit of
  // layer 2 that it leaves out.
  for (const auto& [mask, inverted] : {std::pair{0, -1}, {-5, 4}, {6, -7}}) {
    const Answer p = Static<PhysicsAPI>("InvertMask", Params().Num(mask));
    const Answer l = Static<LayerMaskAPI>("InvertMask", Params().Num(mask));
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(p.Num(0), inverted);
    EXPECT_EQ(l.Num(0), inverted);
  }
  // Too few and too many parameters are refused alike, and so is an unknown method name.
  EXPECT_EQ(Static<LayerMaskAPI>("InvertMask", Params()).result, -1);
  EXPECT_EQ(Static<PhysicsAPI>("InvertMask", Params().Num(1).Num(2)).result, -1);
  EXPECT_EQ(Static<LayerMaskAPI>("Nope", Params().Num(1)).result, -1);
}

TEST_F(PhysicsApiTest, GetMaskUsesTheGameLayersAndForgetsThemWhenTheConfigurationOrContextChanges) {
  // Has to come before the first UseGameLayers call, while no layer names are known.
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("Cars")).Num(0), 0) << "no configuration: no bits";

  UseGameLayers(R"({"gameId": "g", "gameLayers": ["Default", "Cars", "Walls"]})", "config_a");
  // "Cars" is at index 1 and "Walls" at index 2, so their bits are 2 and 4 and the mask is 6.
  const Answer six = Static<LayerMaskAPI>("GetMask", Params().Str("Cars").Str("Walls"));
  ASSERT_EQ(six.result, 1);
  EXPECT_EQ(six.Num(0), 6);
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("Cars").Str("Walls").Str("Clouds").Num(3)).Num(0), 6)
      << "names not listed, and non-text, add nothing";
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("cars")).Num(0), 0) << "exact case";
  // No names at all is a valid call and gives an empty mask, not a refusal.
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params()).Num(0), 0);
  // Only "Cars" and "Walls" are counted. "Clouds" and "cars" were asked for but not found, and
  // "Default" is in the list but was never asked for.
  EXPECT_EQ(LayerMaskAPI::CachedNameCount(), 2u);

  // A new configuration: "Cars" moves to layer 3.
  SwitchGameLayers(R"({"gameId": "g", "gameLayers": ["Default", "Walls", "x", "Cars"]})", "config_b");
  // Index 3 gives bit 8. An answer of 2 would mean that the index from the old configuration was
  // still in use.
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("Cars")).Num(0), 8);
  // "Walls" moved from index 2 to index 1, so its bit goes from 4 to 2.
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("Walls")).Num(0), 2);

  // Raises the reset event by hand for the game context, without tearing down the script state.
  core::LuauCore::onResetInstance.Raise(LuauContext::Game);
  EXPECT_EQ(LayerMaskAPI::CachedNameCount(), 0u) << "a context reset empties the cache";
  // The configuration is still loaded, so the emptied cache fills again with the same answer.
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("Cars")).Num(0), 8);
}

TEST_F(PhysicsApiTest, GameLayersPastThirtyOneAddNoBitAndAreWarnedAbout) {
  std::string layers = R"({"gameId": "g", "gameLayers": [)";
  // Builds the names L0 to L33, 34 in all, with a comma before every one but the first.
  for (int i = 0; i < 34; ++i) layers += (i ? ",\"L" : "\"L") + std::to_string(i) + "\"";
  UseGameLayers(layers + "]}", "config_wide");
  // Index 31 is the last that fits. Its bit is the sign bit of an int32, so the mask reaches the
  // script as a negative number.
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("L31")).Num(0), static_cast<double>(INT32_MIN));
  EXPECT_EQ(Static<LayerMaskAPI>("GetMask", Params().Str("L33").Str("L1")).Num(0), 2) << "no wrap to bit 1";
  // The warning names the layer and its index, so a game's author can find the entry.
  EXPECT_TRUE(log->Has("game layer \"L33\" is at index 33"));
  // Being in the game's list is not enough: an index past 31 has no engine layer, so the answer is
  // -1.
  EXPECT_EQ(Static<LayerMaskAPI>("NameToLayer", Params().Str("L33")).Num(0), -1);
}

TEST_F(PhysicsApiTest, NameToLayerGoesThroughTheGameLayersToTheEngineNames) {
  UseGameLayers(R"({"gameId": "g", "gameLayers": ["a", "b", "c", "Cars"]})", "config_n");
  // A name in the game's list is answered by its index there; one that is not listed is tried as
  // an engine layer name, and -1 means that neither knows it.
  const struct {
    const char* name;
    double layer;
  } cases[] = {
      {"Cars", 3},       // game index 3 is the engine's layer 3, "Character"
      {"c", 2},          // "Ignore Raycast"
      {"Water", 11},     // an engine name not in the game's list
      {"Nothing", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Static<LayerMaskAPI>("NameToLayer", Params().Str(c.name)).Num(0), c.layer)
      << c.name;
  // Fourteen names, a to n, fill the indexes 0 to 13, which puts "Unnamed" at index 14.
  SwitchGameLayers(
      R"({"gameId": "g", "gameLayers": ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "Unnamed"]})",
      "config_u");
  EXPECT_EQ(Static<LayerMaskAPI>("NameToLayer", Params().Str("Unnamed")).Num(0), -1)
      << "engine layer 14 has no name";
  // The lookup takes exactly one name.
  EXPECT_EQ(Static<LayerMaskAPI>("NameToLayer", Params().Str("a").Str("b")).result, -1);
}

TEST_F(PhysicsApiTest, ColliderAndControllerRaycastAnswerTheRecordOrNil) {
  Ref<SceneObject> target = Box("target", {0, 0.5f, 5}, 2);  // layers do not apply
  const object::Value collider(target->GetComponent<physics::BoxCollider>());
  // The query asks this one collider, so the box is hit although its layer is left out of the
  // default mask.
  const Answer hit = Member<ColliderAPI>(collider, "Raycast", Params().Ray({0, 0.5f, 0}, {0, 0, 1}).Num(10));
  ASSERT_EQ(hit.result, 1);
  EXPECT_NEAR(hit.Record<physics::RaycastHit>(0).distance, 4.5f, 0.02f);
  // A reach of 2 ends before the face at 4.5. The miss still pushes one value, nil, where
  // RaycastLegacy pushes none.
  const Answer miss = Member<ColliderAPI>(collider, "Raycast", Params().Ray({0, 0.5f, 0}, {0, 0, 1}).Num(2));
  ASSERT_EQ(miss.result, 1);
  EXPECT_EQ(miss.kinds[0], POD_NULL);
  // The distance is required here as well.
  EXPECT_EQ(Member<ColliderAPI>(collider, "Raycast", Params().Ray({0, 0.5f, 0}, {0, 0, 1})).result, -1);
  // A method the class does not override is declined with -1.
  EXPECT_EQ(Member<ColliderAPI>(collider, "ClosestPoint", Params().Vec({0, 0, 0})).result, -1);

  Ref<SceneObject> mover = SceneObject::Create("mover");
  // The controller stands at z 10 and the ray runs at the height of its centre. Its surface is
  // half a unit nearer, hence the expected distance of 9.5.
  mover->transform()->SetPosition({0, 1, 10});
  const object::Value cc(mover->AddComponent<physics::CharacterController>());
  const Answer ccHit = Member<CharacterControllerAPI>(cc, "Raycast", Params().Ray({0, 1, 0}, {0, 0, 1}).Num(20));
  ASSERT_EQ(ccHit.result, 1);
  EXPECT_NEAR(ccHit.Record<physics::RaycastHit>(0).distance, 9.5f, 0.05f);
  // Pins the number of descendant types, so adding or removing one has to be matched here.
  EXPECT_EQ(ColliderAPI().GetDescendantTypes().size(), 4u);
}

TEST_F(PhysicsApiTest, AddForceModeAppliesTheModeOrReportsTheError) {
  Ref<SceneObject> crate = SceneObject::Create("crate");
  crate->transform()->SetPosition({0, 5, 0});
  crate->AddComponent<physics::BoxCollider>();
  auto* body = crate->AddComponent<physics::Rigidbody>();
  // With a mass of 2 an impulse and a velocity change give different speeds, so the two modes can
  // be told apart.
  body->SetMass(2);
  // Keeps gravity out of the velocities, so what is read below comes from the calls under test.
  body->SetUseGravity(false);
  const object::Value target(body);

  // Mode 1 is the impulse: 4 divided by the mass of 2 gives a speed of 2, readable at once without
  // a physics step.
  EXPECT_EQ(Member<RigidbodyAPI>(target, "AddForce_ForceMode", Params().Vec({4, 0, 0}).Num(1)).result, 0);
  EXPECT_NEAR(body->velocity().x, 2, 1e-4f) << "an impulse of 4 on 2 kg";
  // Mode 2 sets the change in velocity directly: y gains 3, where an impulse would have given 1.5.
  EXPECT_EQ(Member<RigidbodyAPI>(target, "AddForce_ForceMode", Params().Vec({0, 3, 0}).Num(2)).result, 0);
  EXPECT_NEAR(body->velocity().y, 3, 1e-4f) << "a velocity change ignores the mass";

  // The mode is missing, then followed by an extra parameter, then outside the known modes. All
  // three answer 0 and log an error, so the call counts as handled.
  for (Params bad : {Params().Vec({9, 0, 0}), Params().Vec({9, 0, 0}).Num(1).Num(1), Params().Vec({9, 0, 0}).Num(3)}) {
    // Cleared each time round, so the error found below belongs to this set of parameters.
    log->lines.clear();
    EXPECT_EQ(Member<RigidbodyAPI>(target, "AddForce_ForceMode", bad).result, 0);
    EXPECT_TRUE(log->Has("Error: AddForce_ForceMode")) << bad.kinds.size();
  }
  // Reads the log left by the last round of the loop, so the set with mode 3 has to stay last.
  EXPECT_TRUE(log->Has("3 is not a force mode"));
  EXPECT_NEAR(body->velocity().x, 2, 1e-4f) << "nothing applied";
  // Plain AddForce is not overridden and is declined.
  EXPECT_EQ(Member<RigidbodyAPI>(target, "AddForce", Params().Vec({9, 0, 0})).result, -1);
}

TEST_F(PhysicsApiTest, WheelGroundHitAndPoseOnTheGroundAndInTheAir) {
  Ref<SceneObject> cart = SceneObject::Create("cart");
  cart->transform()->SetPosition({0, 0.5f, 0});
  cart->AddComponent<physics::BoxCollider>()->SetSize({1, 0.2f, 1});
  // The mass decides the load on the wheels, which the force check below depends on.
  cart->AddComponent<physics::Rigidbody>()->SetMass(80);
  physics::WheelCollider* wheels[4];
  int i = 0;
  for (Vector3 at : {Vector3{-0.4f, 0, 0.4f}, {0.4f, 0, 0.4f}, {-0.4f, 0, -0.4f}, {0.4f, 0, -0.4f}}) {
    Ref<SceneObject> w = SceneObject::Create("wheel");
    // The wheel is parented without keeping its world position, and the next line then places it
    // relative to the cart.
    w->transform()->SetParent(cart->transform(), false);
    w->transform()->SetLocalPosition(at);
    wheels[i] = w->AddComponent<physics::WheelCollider>();
    // The index moves on here, after the radius is set on the wheel just stored.
    wheels[i++]->SetRadius(0.3f);
  }
  // One hundred steps of 0.02 seconds are two seconds, time for the cart to drop and settle on its
  // wheels.
  for (int f = 0; f < 100; ++f) Step();
  const object::Value wheel(wheels[0]);
  const Answer contact = Member<WheelColliderAPI>(wheel, "GetGroundHit", Params());
  ASSERT_EQ(contact.result, 1);
  const auto hit = contact.Record<physics::WheelHit>(0);
  // The contact lies on the top face of the ground, at y 0.
  EXPECT_NEAR(hit.point.y, 0, 1e-3f);
  // A quarter of 80 kg is 20 kg, close to 196 newtons under ordinary gravity. The low bound leaves
  // room for the cart still moving a little.
  EXPECT_GT(hit.force, 100);
  EXPECT_EQ(hit.collider(), ground->GetComponent<physics::BoxCollider>());
  const Answer pose = Member<WheelColliderAPI>(wheel, "GetWorldPose", Params());
  // The pose comes as two values, position first and then rotation.
  ASSERT_EQ(pose.result, 2);
  EXPECT_EQ(pose.kinds[1], POD_QUATERNION);
  // A wheel resting on the ground has its centre one radius, 0.3, above it.
  EXPECT_NEAR(pose.Vec(0).y, 0.3f, 0.02f);
  // The method takes no parameters, and one too many is refused.
  EXPECT_EQ(Member<WheelColliderAPI>(wheel, "GetWorldPose", Params().Num(1)).result, -1);

  // Lifts the cart far out of the wheels' reach. The step that follows comes before the question,
  // so the answer is for the new height.
  cart->transform()->SetPosition({0, 30, 0});
  Step();
  EXPECT_EQ(Member<WheelColliderAPI>(wheel, "GetGroundHit", Params()).result, 0) << "off the ground: nothing";
  // The pose does not depend on contact, so it still gives both values in the air.
  EXPECT_EQ(Member<WheelColliderAPI>(wheel, "GetWorldPose", Params()).result, 2);
}

TEST_F(PhysicsApiTest, NavMeshQueriesAnswerTheirHitRecordOrNil) {
  physics::NavMeshBuildSource floor;
  // A flat square of 10 by 10 units at height 0, cut into two triangles along the diagonal from
  // vertex 0 to vertex 2.
  floor.vertices = {{-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {5, 0, -5}};
  floor.indices = {0, 1, 2, 0, 2, 3};
  Ref<physics::NavMeshData> data = physics::NavMeshData::Build({floor});
  // The data is added to the global navigation mesh, which TearDown empties again for the next
  // test.
  physics::NavMesh::AddNavMeshData(data.get());

  // The point is 1 above the floor, inside the search distance of 2. The mask -1 has every bit
  // set, so no area is left out.
  const Answer sample = Static<NavMeshAPI>("SamplePosition", Params().Vec({1, 1, 1}).Num(2).Num(-1));
  ASSERT_EQ(sample.result, 1);
  const auto s = sample.Record<physics::NavMeshHit>(0);
  EXPECT_TRUE(s.hit);
  EXPECT_NEAR(s.position.y, 0, 0.2f);
  // Nine units above the floor is beyond the search distance of 2, so the one pushed value is nil.
  EXPECT_EQ(Static<NavMeshAPI>("SamplePosition", Params().Vec({1, 9, 1}).Num(2).Num(-1)).kinds[0], POD_NULL);
  EXPECT_EQ(Static<NavMeshAPI>("SamplePosition", Params().Vec({1, 1, 1}).Num(2).Num(0)).kinds[0], POD_NULL)
      << "an empty area mask";

  const Answer edge = Static<NavMeshAPI>("FindClosestEdge", Params().Vec({3, 0, 0}).Num(-1));
  ASSERT_EQ(edge.result, 1);
  // The floor ends at x 5, but the walkable mesh stops about half a unit before that, near 4.5,
  // which is 1.5 from x 3.
  EXPECT_NEAR(edge.Record<physics::NavMeshHit>(0).distance, 1.5f, 0.2f);

  const Answer blocked = Static<NavMeshAPI>("Raycast", Params().Vec({0, 0, 0}).Vec({9, 0, 0}).Num(-1));
  ASSERT_EQ(blocked.result, 1);
  // The walk towards x 9 is stopped at the same edge, near x 4.5. Here a record means blocked, and
  // nil means that the way is free.
  EXPECT_NEAR(blocked.Record<physics::NavMeshHit>(0).position.x, 4.5f, 0.2f);
  EXPECT_EQ(Static<NavMeshAPI>("Raycast", Params().Vec({0, 0, 0}).Vec({2, 0, 0}).Num(-1)).kinds[0], POD_NULL)
      << "the walk reaches its target";
  // CalculatePath is not answered by this class.
  EXPECT_EQ(Static<NavMeshAPI>("CalculatePath", Params()).result, -1);
}

}  // namespace
}  // namespace corvend::api
