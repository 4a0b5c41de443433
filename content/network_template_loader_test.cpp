// Template collections of real bundles registered through the loader's registry interface.
#include "content/network_template_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "content/asset_bridge_injector.h"
#include "core/testing/log_capture.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene_object.h"

namespace corvend::content {
namespace {

// Stands in for the framework and records names and ids in call order, so a test can compare both
// the contents and the sequence.
class RecordingRegistry final : public INetworkTemplateRegistry {
 public:
  bool IsClientConnected() override { return true; }
  void RegisterTemplate(engine::SceneObject& t, std::string_view id) override {
    registered.push_back(t.name());
    ids.emplace_back(id);
  }
  void UnregisterTemplate(engine::SceneObject& t) override { unregistered.push_back(t.name()); }
  std::vector<std::pair<std::string, uint32_t>> RegisteredTemplates() override { return {}; }
  size_t CountTrackedIdentities() override { return 0; }
  std::vector<std::string> registered, unregistered, ids;
};

// Returns the JSON of a template with one object. The name is pasted in unescaped, so it must not
// contain quotes or backslashes.
std::string Template(const char* name) {
  return std::string(R"({"format": "corvend-template", "version": 1, "objects": [{"id": 1, "name": ")") + name +
         R"("}]})";
}

// Runs the loader against a real engine and in-memory bundles, with the recording registry as the
// current one and log output captured. Each test gets a fresh engine, registry and loader.
class NetworkTemplateLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { AssetBridgeInjector::Register(); }
  void SetUp() override {
    engine::Engine::Initialize();
    log_ = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    INetworkTemplateRegistry::current = &registry_;
    // Routines are started on a component, so a host object is needed to run the loader's routine.
    host_ = engine::SceneObject::Create("host")->AddComponent<AssetBridgeInjector>();
  }
  void TearDown() override {
    // The registry is a member of the fixture, so the global pointer is cleared before the fixture
    // goes. Bundles are unloaded while the engine is still running, ahead of its shutdown.
    INetworkTemplateRegistry::current = nullptr;
    engine::Debug::logger().SetLogHandler(nullptr);
    engine::AssetBundle::UnloadAllAssetBundles(true);
    engine::Engine::Shutdown();
  }
  // Builds a bundle in memory with one prefab per given name, a text asset that is not a scene
  // object, and the collection JSON as passed in. The collection may list any of these paths.
  object::Ref<engine::AssetBundle> Bundle(const std::string& name, const std::string& collection,
                                          std::initializer_list<const char*> templates) {
    engine::BundleWriter writer(name);
    for (const char* t : templates)
      writer.AddAsset(std::string("assets/net/") + t + ".prefab", "SceneObject", Template(t));
    writer.AddAsset("assets/net/readme.txt", "TextAsset", std::string_view("not a template"));
    writer.AddAsset("assets/net/game.networktemplatecollection.asset", NetworkTemplateCollection::kAssetTypeName,
                    collection);
    return engine::AssetBundle::LoadFromMemory(writer.WriteMemory());
  }
  // Drives the routine to its end by stepping frames by hand, since nothing else advances the
  // player loop here. The short sleep leaves time for loading done off this thread, and the
  // ten-second limit turns a stuck routine into a failure instead of a hang.
  void Register(const object::Ref<engine::AssetBundle>& bundle, uint16_t id) {
    engine::RoutineHandle h = host_->StartRoutine(loader_.RegisterNetworkObjects(bundle, id));
    engine::ManualClock clock;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!h.isDone() && std::chrono::steady_clock::now() < deadline) {
      clock.StepFrame(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(h.isDone());
  }

  RecordingRegistry registry_;
  NetworkTemplateLoader loader_;
  engine::Behaviour* host_ = nullptr;
  std::shared_ptr<core::testing::LogCapture> log_;
};

TEST_F(NetworkTemplateLoaderTest, SceneObjectTemplatesRegisterUnderTheirCollectionId) {
  // The text asset sits between the two prefabs on purpose: it loads, so it takes index 1, but the
  // cast to a scene object drops it. The id of b shows that index 2 still pairs with its own path.
  Register(Bundle("two", R"({"$type": "NetworkTemplateCollection", "networkTemplates":
                   ["assets/net/a.prefab", "assets/net/readme.txt", "assets/net/b.prefab"]})", {"a", "b"}),
           4);
  EXPECT_EQ(registry_.registered, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(registry_.ids, (std::vector<std::string>{"two/assets/net/a.prefab", "two/assets/net/b.prefab"}));
  EXPECT_TRUE(log_->Has("[NetworkTemplateLoader]: Registering template: a"));
  EXPECT_TRUE(log_->Has("[NetworkTemplateLoader]: Finished registering 2 network templates for \"two\" in "));
  ASSERT_EQ(loader_.packageNetworkTemplates.count(4), 1u);
  EXPECT_EQ(loader_.packageNetworkTemplates[4].size(), 2u);

  // A single template checks the singular wording of the log line, and a second collection id
  // checks that unloading 4 later leaves c registered.
  Register(Bundle("one", R"({"$type": "NetworkTemplateCollection", "networkTemplates": ["assets/net/c.prefab"]})",
                  {"c"}),
           5);
  EXPECT_TRUE(log_->Has("Finished registering 1 network template for \"one\" in "));

  // Cleared so that the emptiness check below sees only what the unknown id produces.
  log_->lines.clear();
  loader_.UnloadNetCollectionId(9);  // never registered
  EXPECT_TRUE(log_->lines.empty());
  EXPECT_TRUE(registry_.unregistered.empty());
  loader_.UnloadNetCollectionId(4);
  // Just a and b, in registration order; c belongs to id 5 and must not appear.
  EXPECT_EQ(registry_.unregistered, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(log_->Has("[NetworkTemplateLoader]: Unregistered 2 templates in collection 4"));
  EXPECT_EQ(loader_.packageNetworkTemplates.count(4), 0u);
}

}  // namespace
}  // namespace corvend::content
