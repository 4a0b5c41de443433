/*
 * Gives the scene tests a clean engine, component types known to reflection, and bundles built in
 * memory. SetUp registers the types, starts the engine and clears what an earlier test may have
 * left; Frames then steps a manual clock. Movers write their lifecycle calls to one journal shared
 * by the whole process, while error lines from the log sink collect in the fixture.
 */
#include "platform/engine/scene/scene_test_support.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/engine/scene/scene_registration.h"
#include "platform/object/registration.h"

namespace corvend::engine::testing_support {

std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
}

// Speed is read at the moment of the call, so the line shows what the field held by then.
void Mover::Awake() { Journal().push_back(fmt::format("Awake {} speed={}", sceneObject()->name(), speed)); }
void Mover::OnEnable() { Journal().push_back(fmt::format("OnEnable {} speed={}", sceneObject()->name(), speed)); }
void Mover::OnDestroy() { Journal().push_back(fmt::format("OnDestroy {} speed={}", sceneObject()->name(), speed)); }

void RegisterTestTypes() {
    // The static's initializer runs once per process, so every SetUp can call this without
    // registering a type twice.
    static const bool registered = [] {
        using namespace object;
        RegisterSceneTypes();
        Module& m = DefineModule("Corvend.SceneTests");
        Register<Gait>(m, "SceneTests", "Gait").EnumValue("Walk", Gait::Walk).EnumValue("Run", Gait::Run).EnumValue(
            "Swim", Gait::Swim);
        Register<Range>(m, "SceneTests", "Range").Constructor<>().Field<&Range::min>("min").Field<&Range::max>("max");
        Register<Mover>(m, "SceneTests", "Mover")
            .Base<Behaviour>()
            .Constructor<>()
            .Field<&Mover::speed>("speed")
            .Field<&Mover::steps>("steps")
            .Field<&Mover::label>("label")
            .Field<&Mover::gait>("gait")
            .Field<&Mover::range>("range")
            .Field<&Mover::direction>("direction")
            .Field<&Mover::target>("target")
            .Field<&Mover::partner>("partner")
            .Field<&Mover::waypoints>("waypoints")
            .Field<&Mover::note>("note")
            .Property<&Mover::lives, &Mover::SetLives>("lives");
        // Both properties use the same string, but only the getter of label raises labelReads,
        // which lets a test count reads made through it.
        Register<Marker>(m, "SceneTests", "Marker")
            .Base<Component>()
            .Constructor<>()
            .Field<&Marker::other>("other")
            .Field<&Marker::code>("code")
            .Property<&Marker::label, &Marker::SetLabel>("label")
            .Property<&Marker::sharedLabel, &Marker::SetSharedLabel>("sharedLabel");
        return true;
    }();
    (void)registered;
}

std::vector<uint8_t> MakeBundle(const BundleContent& content) {
    BundleWriter writer(content.name);
    for (const auto& [path, type, text] : content.assets) writer.AddAsset(path, type, std::string_view(text));
    for (const auto& [path, text] : content.scenes) writer.AddScene(path, text);
    return writer.WriteMemory();
}

void EngineTest::SetUp() {
    RegisterTestTypes();
    Engine::Initialize();
    clock_ = std::make_unique<ManualClock>();
    AssetBundle::UnloadAllAssetBundles(true);
    AssetTypeRegistry::Reset();
    SceneManager::Reset();
    Resources::Reset();
    // Cleared after the resets above, so lifecycle lines they may cause do not show up in the
    // test.
    Journal().clear();
    errors_.clear();
    Debug::SetSink([this](LogType type, const std::string& line) {
        if (type == LogType::Error || type == LogType::Exception) errors_.push_back(line);
    });
}

void EngineTest::TearDown() {
    AssetBundle::UnloadAllAssetBundles(true);
    Resources::Reset();
    // The sink holds this fixture's address, so it has to be removed before the fixture is
    // destroyed.
    Debug::SetSink(nullptr);
    clock_.reset();
    Engine::Shutdown();
}

bool EngineTest::FramesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds runs no frame. Each
    // round gives workers a millisecond of real time, then steps one frame of 1/60 second on the
    // manual clock.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frames(1);
    }
    return true;
}

int EngineTest::ErrorsContaining(std::string_view text) const {
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const std::string& e : errors_) n += e.find(text) != std::string::npos;
    return n;
}

}  // namespace corvend::engine::testing_support
