#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_hooks.h"
#include "content/corvend_package.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/vector.h"

namespace corvend::content {

// A game's configuration asset ("Assets/GameConfig.asset" in its resources bundle): its
// id, packages, tags, layer names, and its 3D and 2D physics settings and collision
// matrices. Its JSON form uses the field names below.
class GameConfig final : public engine::EngineObject, public api::IGameConfig {
  CORVEND_OBJECT(GameConfig)

 public:
  static constexpr const char* kRuntimeTagPrefix = "CorvendTag";
  // Runtime tags are numbered below this.
  static constexpr size_t kMaxRuntimeTags = 64;
  static constexpr const char* kAssetTypeName = "GameConfig";
  // Entries of one collision-matrix row: one per engine layer.
  static constexpr size_t kMatrixRowLength = 32;

  GameConfig() = default;

  std::string gameId;
  std::vector<std::string> gameScenes;  // tooling only
  std::string startingSceneName;        // tooling only
  std::vector<CorvendPackageDocument> packages;
  std::vector<std::string> tags;  // tooling only
  // Index = engine layer.
  std::vector<std::string> gameLayers;
  // Index = the number of the tag's runtime tag.
  std::vector<std::string> gameTags;
  // Row r (32 entries, layers 0-31) belongs to layer 17 + r; true = ignore collisions.
  std::vector<bool> physicsMatrix;
  std::vector<bool> physicsMatrix2D;

  engine::Vector3 gravity{0.0f, -9.81f, 0.0f};
  float bounceThreshold = 2.0f;
  float defaultMaxDepenetrationVelocity = 10.0f;
  float sleepThreshold = 0.005f;
  float defaultContactOffset = 0.01f;
  int32_t defaultSolverIterations = 6;
  int32_t defaultSolverVelocityIterations = 1;
  bool queriesHitBackfaces = false;
  bool queriesHitTriggers = true;
  float fixedDeltaTime = 0.025f;

  engine::Vector3 gravity2D{0.0f, -9.81f, 0.0f};
  int32_t velocityIterations2D = 8;
  int32_t positionIterations2D = 3;
  float bounceThreshold2D = 1.0f;
  float maxLinearCorrection2D = 0.2f;
  float maxAngularCorrection2D = 8.0f;
  float maxTranslationSpeed2D = 100.0f;
  float maxRotationSpeed2D = 360.0f;
  float baumgarteScale2D = 0.2f;
  float baumgarteTOIScale2D = 0.75f;
  float timeToSleep2D = 0.5f;
  float linearSleepTolerance2D = 0.01f;
  float angularSleepTolerance2D = 2.0f;
  float defaultContactOffset2D = 0.01f;
  float contactThreshold2D = 0.0f;
  bool queriesHitTriggers2D = true;
  bool queriesStartInColliders2D = true;
  bool callbacksOnDisable2D = true;
  bool reuseCollisionCallbacks2D = true;
  bool autoSyncTransforms2D = false;

  bool supportsMobile = false;          // tooling only
  bool compilePipelineShaders = false;  // tooling only

  // "CorvendTag" + the index of the tag's first occurrence in gameTags (below 64).
  std::optional<std::string> TryGetRuntimeTag(std::string_view creatorTag) const override;
  // The gameTags entry a runtime tag stands for.
  std::optional<std::string> TryGetUserTag(std::string_view runtimeTag) const override;

  int32_t ConfigId() const override { return GetInstanceID(); }
  const std::vector<std::string>& GameLayers() const override { return gameLayers; }

  // {"gameId", "packages"}: the form of the game's "gameConfig.json".
  std::string ToJson() const;
  // Applies the matrices and physics settings to the engine's physics. A malformed matrix
  // or an unusable step or solver count stops it with the error "Error in Deserialize Game
  // Config: " + why (what was applied before stays); a configuration without a 2D matrix
  // applies the 3D part and logs "Game hasn't generated a 2D game config yet".
  void DeserializeSettings() const;

  // From the asset's JSON form; throws std::invalid_argument on a malformed object or a
  // field of the wrong type.
  static object::Ref<GameConfig> FromJson(std::string_view json);
  // Registers the type with the object layer and the bundle asset types (once).
  static void Register();
};

// The platform's fixed layer rules and defaults, and the game's settings, applied to the
// engine's physics after every package load.
class PhysicsSetup {
 public:
  static constexpr int NumberOfCoreLayers = 13;
  static constexpr int GameLayerStartIndex = 17;
  static constexpr float kDefaultFixedDeltaTime = 0.025f;
  static inline const engine::Vector3 defaultGravity{0.0f, -9.81f, 0.0f};

  // The game's configuration when there is one (the fixed rules, then its settings), else
  // the platform defaults.
  static void SetupFromGameConfig();
  // The platform's fixed layer rules.
  static void Setup();
  // The platform's defaults for a game without a configuration.
  static void ResetDefaults();

  static const std::vector<int32_t>& corelayers() { return corelayers_; }
  static const std::vector<int32_t>& gameLayers() { return gameLayers_; }

 private:
  static void InitLayerCollection();
  static void IgnoreAllLayers(int layer, bool ignoreGameLayers);
  static void CollideWithAllLayers(int layer, bool collideWithGameLayers);

  static inline std::vector<int32_t> corelayers_;
  static inline std::vector<int32_t> gameLayers_;
};

}  // namespace corvend::content
