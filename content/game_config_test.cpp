/*
 * Checks tag lookups in both directions, reading and writing the JSON form, and what reaches
 * physics and the time step when settings are applied. The tag and JSON cases work on a bare
 * configuration; the physics cases share a fixture that starts an engine for each test and
 * captures its log, because applying a configuration reports failure by logging. In either matrix
 * the flag for game layer 17 + r against layer c sits at r * 32 + c, which is how the cases pick
 * their entries. The last case borrows the fixture to run one frame of a scene component.
 */
#include "content/game_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "content/asset_bridge.h"
#include "core/testing/log_capture.h"
#include "platform/engine/engine.h"
#include "platform/engine/layers.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics2d.h"

namespace corvend::content {
namespace {

// The two directions are not exact inverses. "Late" at index 65 gets no runtime tag because of the
// limit of 64, yet "CorvendTag65" still leads back to it.
TEST(GameConfigTest, TagsMapToRuntimeTagsByIndexAndBack) {
  GameConfig config;
  config.gameTags = {"Enemy", "Pickup", "", "Enemy"};
  // resize keeps the four entries above and fills indexes 4 to 69, so the list reaches past the
  // limit of 64 and index 70 is the first one outside it.
  config.gameTags.resize(70, "Filler");
  config.gameTags[65] = "Late";

  // Serves both tables: tag is the input and runtime the expected answer, so in the second table
  // runtime holds a user tag.
  struct Case {
    const char* tag;
    std::optional<std::string> runtime;
  };
  const Case toRuntime[] = {
      {"Enemy", "CorvendTag0"},  // the first occurrence
      {"Pickup", "CorvendTag1"},
      {"pickup", std::nullopt},  // exact text only
      {"Late", std::nullopt},    // index 64 and above has no runtime tag
      {"Missing", std::nullopt},
  };
  for (const Case& c : toRuntime) EXPECT_EQ(config.TryGetRuntimeTag(c.tag), c.runtime) << c.tag;

  // The text after the prefix has to be a plain number inside the list: no digits, a trailing
  // letter and a minus sign are all refused. The empty entry at index 2 answers as if there were
  // no tag.
  const Case toUser[] = {
      {"CorvendTag1", "Pickup"},
      {"CorvendTag65", "Late"},
      {"CorvendTag2", std::nullopt},   // an empty entry
      {"CorvendTag70", std::nullopt},  // past the list
      {"CorvendTag", std::nullopt},
      {"CorvendTag1x", std::nullopt},
      {"CorvendTag-1", std::nullopt},
      {"Untagged", std::nullopt},
  };
  for (const Case& c : toUser) EXPECT_EQ(config.TryGetUserTag(c.tag), c.runtime) << c.tag;
}

// The refusals cover a root that is not an object, text that breaks off, a string where a list
// belongs and a word inside a vector. Each has to surface as std::invalid_argument.
TEST(GameConfigTest, ReadsItsJsonFormAndRefusesMalformedOnes) {
  object::Ref<GameConfig> config = GameConfig::FromJson(
      R"({"gameId": "mygame", "gameTags": ["A", "B"], "gameLayers": ["", "Water"], "fixedDeltaTime": 0.02})");
  EXPECT_EQ(config->gameId, "mygame");
  EXPECT_EQ(config->gameTags, (std::vector<std::string>{"A", "B"}));
  // The empty first name must survive reading, since the position is the engine layer; dropping it
  // would move Water from layer 1 to layer 0.
  EXPECT_EQ(config->gameLayers, (std::vector<std::string>{"", "Water"}));
  EXPECT_FLOAT_EQ(config->fixedDeltaTime, 0.02f);
  EXPECT_THROW(GameConfig::FromJson("[]"), std::invalid_argument);
  EXPECT_THROW(GameConfig::FromJson("{"), std::invalid_argument);
  EXPECT_THROW(GameConfig::FromJson(R"({"gameTags": "A"})"), std::invalid_argument);
  EXPECT_THROW(GameConfig::FromJson(R"({"gravity": [0, "down", 0]})"), std::invalid_argument);
}

}  // namespace
}  // namespace corvend::content

namespace corvend::content {
namespace {

// Gives each test a started engine, an empty asset bridge and a log it can inspect.
class PhysicsSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Engine::Initialize();
    // Held as a member as well as handed to the logger, so a test can read or clear the captured
    // lines while the engine is writing to it.
    log_ = std::make_shared<core::testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
    // Leaves no loader in place, which is what sends SetupFromGameConfig down its path for a
    // missing configuration.
    AssetBridge::Reset();
  }
  void TearDown() override {
    // Taken out before the engine stops, so that messages from the shutdown do not land in the
    // capture.
    engine::Debug::logger().SetLogHandler(nullptr);
    engine::Engine::Shutdown();
  }
  static bool Ignored(int a, int b) { return physics::Physics::GetIgnoreLayerCollision(a, b); }
  static bool Ignored2D(int a, int b) { return physics::Physics2D::GetIgnoreLayerCollision(a, b); }
  // A config whose 3D and 2D matrices have `rows` rows, all colliding.
  static object::Ref<GameConfig> Config(size_t rows) {
    auto config = object::MakeRef<GameConfig>();
    // Whole rows of 32 keep the matrix well formed: one row covers layer 17 alone, two rows cover
    // layers 17 and 18.
    config->physicsMatrix.assign(rows * 32, false);
    config->physicsMatrix2D.assign(rows * 32, false);
    return config;
  }
  std::shared_ptr<core::testing::LogCapture> log_;
};

TEST_F(PhysicsSetupTest, WithoutAConfigThePlatformDefaultsApply) {
  // The step, one layer pair and gravity are moved off their defaults first; otherwise the checks
  // could pass without the defaults having been written.
  engine::Time::SetFixedDeltaTime(0.1f);
  physics::Physics::IgnoreLayerCollision(20, 25, true);
  physics::Physics::SetGravity({0, -1, 0});
  PhysicsSetup::SetupFromGameConfig();  // no loader, so no configuration
  EXPECT_FLOAT_EQ(engine::Time::fixedDeltaTime(), 0.025f);
  EXPECT_FLOAT_EQ(physics::Physics::gravity().y, -9.81f);
  // Covers each game layer against a sample of six layers. The pair 20 and 25, set to ignore
  // above, is among them and must be colliding again.
  for (int g = 17; g < 32; ++g) {
    for (int other : {0, 3, 12, 17, 25, 31}) EXPECT_FALSE(Ignored(g, other)) << g << " " << other;
  }
  // Then the fixed rules: Water ignores every core layer but meets the character.
  EXPECT_TRUE(Ignored(engine::Layers::Water, engine::Layers::Default));
  EXPECT_FALSE(Ignored(engine::Layers::Character, engine::Layers::Water));
  EXPECT_TRUE(Ignored(engine::Layers::Viewmodel, engine::Layers::Default));
  // Fixed rules may reach into the game layers or leave them colliding: Viewmodel ignores layer
  // 20, while Character still meets it.
  EXPECT_TRUE(Ignored(engine::Layers::Viewmodel, 20));
  EXPECT_FALSE(Ignored(engine::Layers::Character, 20));
  EXPECT_TRUE(Ignored(engine::Layers::Character, engine::Layers::UI));
  EXPECT_FALSE(Ignored(engine::Layers::Character, engine::Layers::Default));
  EXPECT_FALSE(Ignored2D(engine::Layers::StencilMask, engine::Layers::Water));
  EXPECT_EQ(PhysicsSetup::corelayers().size(), 13u);
  EXPECT_EQ(PhysicsSetup::gameLayers().front(), 17);
  // Layers 17 to 31 inclusive make 15, which is also the largest number of rows a matrix may have.
  EXPECT_EQ(PhysicsSetup::gameLayers().size(), 15u);
}

// The order is the point here: defaults, then fixed rules, then the game's settings. Fixed rules
// also touch game layers, so running them last could undo what the matrix decided.
TEST_F(PhysicsSetupTest, TheGameMatrixDecidesItsRowsOverTheFixedRules) {
  PhysicsSetup::ResetDefaults();
  auto config = Config(2);  // 64 entries: layers 17 and 18
  config->physicsMatrix[0 * 32 + 5] = true;   // 17 ignores UI, a core layer Setup left colliding
  // Index 1 * 32 + 18 = 50 is row 1, column 18, so it stands for layer 18 against itself.
  config->physicsMatrix[1 * 32 + 18] = true;  // 18 ignores itself
  // Set only in the 2D matrix, to show the two are kept apart: layers 17 and 3 must end up
  // ignoring each other in 2D and colliding in 3D.
  config->physicsMatrix2D[0 * 32 + 3] = true;
  physics::Physics::IgnoreLayerCollision(19, 0, true);  // row 19 is not in the matrix: left alone
  config->fixedDeltaTime = 0.02f;
  config->gravity = {0, -3, 0};
  config->velocityIterations2D = 11;
  config->gravity2D = {1, -2, 0};
  PhysicsSetup::Setup();
  config->DeserializeSettings();
  EXPECT_TRUE(Ignored(17, 5));
  EXPECT_TRUE(Ignored(18, 18));
  EXPECT_FALSE(Ignored(17, 6));
  EXPECT_TRUE(Ignored(19, 0));
  EXPECT_TRUE(Ignored2D(17, 3));
  EXPECT_FALSE(Ignored(17, 3));
  EXPECT_FLOAT_EQ(engine::Time::fixedDeltaTime(), 0.02f);
  EXPECT_FLOAT_EQ(physics::Physics::gravity().y, -3.0f);
  EXPECT_EQ(physics::Physics2D::settings().velocityIterations, 11);
  EXPECT_FLOAT_EQ(physics::Physics2D::settings().gravity.x, 1.0f);
  // Success is silent. A line here would mean that applying stopped partway or took the branch for
  // a missing 2D matrix.
  EXPECT_TRUE(log_->lines.empty());
}

// Each case breaks one field of a valid one-row configuration, then checks the single error logged
// and how far the settings got. The 3D matrix, the step and the solver counts are refused before
// the step changes; a bad 2D matrix is noticed only after the 3D part is in.
TEST_F(PhysicsSetupTest, BadConfigurationsStopWithAClearError) {
  struct Case {
    const char* what;
    std::function<void(GameConfig&)> change;
    const char* error;
    bool stepApplied;  // the 3D settings went in before the failure
  };
  // 40 entries are one row and 8 left over. 16 rows divide evenly, but the last would belong to
  // layer 17 + 15 = 32, past the highest layer, 31. NaN and infinity have their own cases because
  // a test for "zero or less" catches neither.
  const Case cases[] = {
      {"no 2D matrix", [](GameConfig& c) { c.physicsMatrix2D.clear(); }, "Game hasn't generated a 2D game config yet",
       true},
      {"matrix of 40", [](GameConfig& c) { c.physicsMatrix.resize(40); }, "Error in Deserialize Game Config: physicsMatrix has 40",
       false},
      {"16 rows", [](GameConfig& c) { c.physicsMatrix.assign(16 * 32, false); }, "more than the 15 game layers", false},
      {"2D matrix of 33", [](GameConfig& c) { c.physicsMatrix2D.resize(33); }, "physicsMatrix2D has 33", true},
      {"zero step", [](GameConfig& c) { c.fixedDeltaTime = 0; }, "Error in Deserialize Game Config: fixedDeltaTime", false},
      {"NaN step", [](GameConfig& c) { c.fixedDeltaTime = std::nanf(""); }, "fixedDeltaTime", false},
      {"infinite step", [](GameConfig& c) { c.fixedDeltaTime = INFINITY; }, "fixedDeltaTime", false},
      {"no solver pass", [](GameConfig& c) { c.defaultSolverIterations = 0; }, "solver iterations", false},
      {"no velocity pass", [](GameConfig& c) { c.defaultSolverVelocityIterations = -2; }, "solver iterations", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The engine lives through the whole loop, so the log and both marker values are put back for
    // each case. Without that, the 0.02 step applied by the first case would look like a result of
    // the next.
    log_->lines.clear();
    engine::Time::SetFixedDeltaTime(0.05f);
    physics::Physics2D::settings().velocityIterations = 99;
    auto config = Config(1);
    // Set before the change runs, so the cases about the step can overwrite it. It differs from
    // the marker 0.05, which lets the final step show whether the 3D settings went in.
    config->fixedDeltaTime = 0.02f;
    c.change(*config);
    config->DeserializeSettings();
    // Stops the test on a wrong count, because the checks below index the first line.
    ASSERT_EQ(log_->lines.size(), 1u);
    EXPECT_EQ(log_->lines[0].type, engine::LogType::Error);
    EXPECT_NE(log_->lines[0].text.find(c.error), std::string::npos) << log_->lines[0].text;
    EXPECT_FLOAT_EQ(engine::Time::fixedDeltaTime(), c.stepApplied ? 0.02f : 0.05f);
    EXPECT_EQ(physics::Physics2D::settings().velocityIterations, 99);  // no 2D setting went in
  }
}

// The values checked one by one all differ from the field defaults, so a field the reader skipped
// would fail its check.
TEST(GameConfigJsonTest, EveryFieldReadsAndToJsonWritesTheGameConfigFile) {
  object::Ref<GameConfig> config = GameConfig::FromJson(R"({
    "gameId": "g1", "gameScenes": ["Main"], "startingSceneName": "Main", "tags": ["t"],
    "packages": [{"id": "@Vorn/Core", "assetVersion": "3", "codeVersion": "4", "publishVersionNumber": "5"},
                 {"id": "g1", "assetVersion": "1", "codeVersion": "2", "game": true}],
    "physicsMatrix": [true, false], "physicsMatrix2D": [],
    "gravity": [0, -20, 0], "bounceThreshold": 3, "defaultMaxDepenetrationVelocity": 11, "sleepThreshold": 0.5,
    "defaultContactOffset": 0.02, "defaultSolverIterations": 7, "defaultSolverVelocityIterations": 2,
    "queriesHitBackfaces": true, "queriesHitTriggers": false, "fixedDeltaTime": 0.02,
    "gravity2D": [0, -1, 0], "velocityIterations2D": 9, "positionIterations2D": 4, "bounceThreshold2D": 1.5,
    "maxLinearCorrection2D": 0.3, "maxAngularCorrection2D": 9, "maxTranslationSpeed2D": 101,
    "maxRotationSpeed2D": 361, "baumgarteScale2D": 0.25, "baumgarteTOIScale2D": 0.8, "timeToSleep2D": 0.6,
    "linearSleepTolerance2D": 0.02, "angularSleepTolerance2D": 3, "defaultContactOffset2D": 0.03,
    "contactThreshold2D": 0.1, "queriesHitTriggers2D": false, "queriesStartInColliders2D": false,
    "callbacksOnDisable2D": false, "reuseCollisionCallbacks2D": false, "autoSyncTransforms2D": true,
    "supportsMobile": true, "compilePipelineShaders": true})");
  EXPECT_EQ(config->packages.size(), 2u);
  // Two entries are far from a full row, yet they load: matrix sizes are judged when the settings
  // are applied, not when the JSON is read.
  EXPECT_EQ(config->physicsMatrix, (std::vector<bool>{true, false}));
  EXPECT_FLOAT_EQ(config->gravity.y, -20.0f);
  EXPECT_EQ(config->defaultSolverVelocityIterations, 2);
  EXPECT_FALSE(config->queriesHitTriggers);
  EXPECT_EQ(config->positionIterations2D, 4);
  EXPECT_FLOAT_EQ(config->contactThreshold2D, 0.1f);
  EXPECT_TRUE(config->autoSyncTransforms2D);
  EXPECT_FALSE(config->reuseCollisionCallbacks2D);
  EXPECT_TRUE(config->compilePipelineShaders);
  // Compared as exact text, so field order and spacing count. Fields left out of the input are
  // still written: the second package gets an empty publishVersionNumber, and unset flags appear
  // as false.
  EXPECT_EQ(config->ToJson(),
            R"({"gameId":"g1","packages":[)"
            R"({"id":"@Vorn/Core","assetVersion":"3","codeVersion":"4","publishVersionNumber":"5","game":false,)"
            R"("localSource":false,"disabled":false,"defaultPackage":false,"forceLatestVersion":false},)"
            R"({"id":"g1","assetVersion":"1","codeVersion":"2","publishVersionNumber":"","game":true,)"
            R"("localSource":false,"disabled":false,"defaultPackage":false,"forceLatestVersion":false}]})");
  // gameConfig.json reads back as the same record.
  const GameConfigDto dto = PackageRecords::ParseGameConfigDto(config->ToJson());
  EXPECT_EQ(dto.gameId, "g1");
  ASSERT_EQ(dto.packages.size(), 2u);
  EXPECT_TRUE(dto.packages[1].game);

  // Nothing is converted to fit: 1 and 0 are not booleans, 1.5 is not an integer, and a quoted
  // number is not a number. 9999999999 is an integer but exceeds the int32_t maximum of
  // 2147483647.
  for (const char* bad : {R"({"physicsMatrix": [1, 0]})", R"({"defaultSolverIterations": 1.5})",
                          R"({"defaultSolverIterations": 9999999999})", R"({"queriesHitTriggers": "yes"})",
                          R"({"packages": {}})", R"({"packages": [{"id": 3}]})", R"({"fixedDeltaTime": "0.02"})"}) {
    EXPECT_THROW(GameConfig::FromJson(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace corvend::content

#include "content/prewarm_shader_variants.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"

namespace corvend::content {
namespace {

// The collection is assigned after the component is added and must still be cold at that point; a
// single frame step is then enough to warm it.
TEST_F(PhysicsSetupTest, PrewarmShaderVariantsWarmsItsCollectionWhenItStarts) {
  auto collection = object::MakeRef<engine::ShaderVariantCollection>();
  collection->Add("Universal Render Pipeline/Lit", 0, {});
  auto* prewarm = engine::SceneObject::Create("prewarm")->AddComponent<PrewarmShaderVariants>();
  prewarm->shaderVariantCollection = collection;
  EXPECT_FALSE(collection->isWarmedUp());
  engine::ManualClock clock;
  clock.StepFrame(1.0 / 60);
  EXPECT_TRUE(collection->isWarmedUp());
}

}  // namespace
}  // namespace corvend::content
