#pragma once
// Component types, bundle helpers and an engine fixture shared by the scene tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/text_asset.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine::testing_support {

enum class Gait { Walk = 0, Run = 1, Swim = 7 };

struct Range {
    float min = 0;
    float max = 1;
    bool operator==(const Range&) const = default;
};

// Every lifecycle call, as "<Awake|OnEnable|OnDestroy> <object name> speed=<speed>".
std::vector<std::string>& Journal();

class Mover : public Behaviour {
    CORVEND_OBJECT(Mover)

public:
    float speed = 1.0f;
    int32_t steps = 0;
    std::string label;
    Gait gait = Gait::Walk;
    Range range;
    Vector3 direction{0, 0, 1};
    SceneObject* target = nullptr;
    Mover* partner = nullptr;
    std::vector<SceneObject*> waypoints;
    TextAsset* note = nullptr;

    int lives() const { return lives_; }
    void SetLives(int lives) { lives_ = lives; }

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDestroy() override;

private:
    int lives_ = 3;
};

// A second type, to tell components apart and to hold a reference out of a template.
class Marker : public Component {
    CORVEND_OBJECT(Marker)

public:
    SceneObject* other = nullptr;
    uint8_t code = 0;
    int labelReads = 0;

    std::string label() const {
        ++const_cast<Marker*>(this)->labelReads;
        return sharedLabel_;
    }
    void SetLabel(std::string label) { sharedLabel_ = std::move(label); }
    std::string sharedLabel() const { return sharedLabel_; }
    void SetSharedLabel(std::string label) { sharedLabel_ = std::move(label); }

private:
    std::string sharedLabel_;
};

// Registers the types above once.
void RegisterTestTypes();

// One bundle in memory from (path, type, text) assets and (path, text) scenes.
struct BundleContent {
    std::string name = "test";
    std::vector<std::tuple<std::string, std::string, std::string>> assets;
    std::vector<std::pair<std::string, std::string>> scenes;
};
std::vector<uint8_t> MakeBundle(const BundleContent& content);

// A fresh engine for each test, with a manual clock and log lines captured.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Frames(int n = 1) { clock_->Step(n, 1.0 / 60.0); }
    // Runs frames until `done` holds, giving worker threads real time between frames;
    // false when it still does not hold after a few seconds.
    bool FramesUntil(const std::function<bool()>& done);
    // Log lines of error level seen so far that contain `text`.
    int ErrorsContaining(std::string_view text) const;
    std::vector<std::string> errors_;

private:
    std::unique_ptr<ManualClock> clock_;
};

}  // namespace corvend::engine::testing_support
